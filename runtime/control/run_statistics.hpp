// What the start and end reports of a run read from, and write back to, the
// instance: the method, the grid, the counters and the run-phase word.
#pragma once

#include <cstdint>

namespace krt {

struct RunStatisticsView {
    double startTime;
    double currentTime;
    char methodName[8];            // blank-padded
    char methodDescription[132];   // blank-padded
    char nodeName[8];              // blank-padded, "++++" for none
    std::int32_t algorithm;
    std::int32_t fixedStep;        // EULER, RKFIX2, RKFIX3, RKFIX4
    std::int32_t grid, shared, memkey;
    std::int32_t modelKind;        // 1: DAE
    std::int32_t nStates, nCrossings;
    const double* states;          // nStates values, or null
    const double* derivatives;
    std::int64_t resultPoints, gridIntervals, acceptedSteps, fEvaluations, crossingEvaluations,
        jacobianEvaluations, timeEvents, inputEvents, stateEvents, stepEvents;
    std::int64_t runningCrossings, runningJacobians, runningSteps;  // the method's counts since its last start
    double minStep, maxStep;
    double minStepStart;           // the value the set-up started minStep at
    std::int32_t maxOrder;
    std::int32_t runPhase;         // out: 1 end reached, 2 failure
};

// Fills the view from the current instance; 0 when there is no run.
int runStatisticsGather(RunStatisticsView* view);
// Writes the run-phase word and the folded totals back.
void runStatisticsCommit(const RunStatisticsView& view);

// The reports themselves, on a view (mode as for runStatistics).
int runStatisticsReport(int mode, RunStatisticsView& view);

}  // namespace krt
