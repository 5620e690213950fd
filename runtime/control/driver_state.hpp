// The instance fields of the driver module: the fixed-step methods' end
// flag, the step diagnostics, the collected iteration-variable names and
// nonlinear-equation tags, the step point store and the run stopwatch.
#pragma once

#include <cstdint>
#include <cstdio>

struct KorvaneThreadData;

namespace krt {

// Replacements of the method routine and of the model's event request that a
// test installs to script what they answer; null: the built-in ones.
using MethodStandIn = int (*)(KorvaneThreadData* instance, int* idid);
using EventRequest = void (*)(int* block, int* level, int* timeEventNow, double* time, double* x, double* xd,
                              double* u, double* z, int* rootsFound, double* nextTimeEvent, int* crossingTypes,
                              int* dims, int* priority, int* eventResult);

struct StepDiagnosticsCounter {
    std::int32_t limitsStepsize;     // share above the tolerance (v > 1)
    std::int32_t dominatesError;     // largest share among the listed components
    std::int32_t exceedsTenPercent;  // share above 10 % of the error norm
};

struct DriverRunState {
    // fixed-step methods: 1 when the latest evaluation was the stop query at a step end
    std::int32_t fixedStepEndEvaluated;

    // step diagnostics
    StepDiagnosticsCounter* diagCounters;
    std::int32_t diagComponentCount;
    std::int32_t diagFileOpened;
    FILE* diagFile;
    std::int32_t diagLastFlush;

    // iteration-variable names and nominal values registered by a DAE model
    char** iterVarNames;
    double* iterVarNominals;
    std::int32_t iterVarFirst = -1;  // -1: none registered
    std::int32_t iterVarCollected;
    std::int32_t iterVarCapacity;    // slots of both arrays

    // tags of the model's nonlinear systems
    char** nlTagTexts;
    std::int32_t nlTagSystems = -1;  // -1: none
    std::int32_t nlTagCollected;

    // step point store
    double* savedOutputs;
    std::int64_t savedOutputCount;
    double savedOutputTime;

    // CPU timing
    double stopwatch;
    double initCpuTime;

    // integration driver: time events, pending outcome, grid 4 and 5, counts
    double nextTimeEvent, timeEventBound;   // the merged next time event and its bound
    std::int32_t inputEventPending;
    double nextInputEvent;
    std::int32_t eventMergeKind;            // 0 one kind, 1 input first, 2 both, 3 model first
    std::int32_t pendingStatus;             // 0 none, 1 end reached, 2 failure
    std::int32_t runPhase;                  // 1 end reached, 2 failure
    std::int64_t errorTextsAtStart;         // the log's count of error texts when the run started
    double extNextTime;
    std::int32_t extRestart;
    double grid4Base, grid4Interval;
    std::int32_t grid4Count;
    std::int32_t failureCounts[12];         // codes -1 .. -12
    std::int64_t timeEvents, inputEvents, stateEvents, stepEvents, eventPoints;
    std::int32_t eventPriority;
    std::int32_t outcome14;                 // the method's last outcome was 14
    MethodStandIn methodStandIn;
    EventRequest eventRequest;
};

}  // namespace krt
