// Views of the current instance that the driver module's routines share:
// the pending time event for the crossing monitor and the figures of the
// run statistics.
#include <algorithm>
#include <cstring>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_views.hpp"
#include "runtime/control/run_statistics.hpp"
#include "runtime/model/dsblock.hpp"

namespace krt {

int driverTimeEventWindow(double* eventTime, double* eventBound) {
    const KorvaneThreadData* d = korvaneGetThreadData();
    // Without thread data nothing is written to either output, so callers must test the return
    // value before reading them.
    if (!d) return 0;
    const int kind = d->simControl.nextStopKind;
    if (kind != 2 && kind != 3) return 0;
    *eventTime = d->driverRun.nextTimeEvent;
    *eventBound = d->driverRun.timeEventBound;
    return 1;
}

// Copies the run's figures into v and returns 1; returns 0 and leaves v untouched when there is no
// thread data.
int runStatisticsGather(RunStatisticsView* v) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    const ControlState& c = d->simControl;
    const DriverRunState& r = d->driverRun;
    v->startTime = c.tGridStart;
    v->currentTime = c.T;
    std::memcpy(v->methodName, c.methodName, sizeof v->methodName);
    std::memcpy(v->methodDescription, c.methodDescription, sizeof v->methodDescription);
    std::memcpy(v->nodeName, c.nodeName, sizeof v->nodeName);
    v->algorithm = c.method;
    v->fixedStep = c.props.fixedStep;
    v->grid = c.options.grid;
    v->shared = c.options.shared;
    v->memkey = c.options.memkey;
    v->modelKind = c.modelKind;
    v->nStates = c.nxMax;
    v->nCrossings = c.nzMax;
    // States and derivatives point into the live signal vector rather than being copied, and are
    // null before a signal vector exists.
    v->states = c.signal ? c.signal + c.posX : nullptr;
    v->derivatives = c.signal ? c.signal + c.posXd : nullptr;
    // These totals grow only when the method restarts after an event, which adds the running
    // counts and zeroes them, so a full count is a total plus its running counterpart.
    v->resultPoints = c.resultPoints;
    v->gridIntervals = c.gridCount;
    v->acceptedSteps = c.acceptedSteps;
    v->fEvaluations = c.dynamicsEvaluations;
    v->crossingEvaluations = c.crossingEvaluations;
    v->jacobianEvaluations = c.jacobianEvaluations;
    v->timeEvents = r.timeEvents;
    v->inputEvents = r.inputEvents;
    v->stateEvents = r.stateEvents;
    v->stepEvents = r.stepEvents;
    v->runningCrossings = c.iargs.NGE;
    v->runningJacobians = c.iargs.NJE;
    v->runningSteps = c.iargs.NST;
    v->minStep = c.minStep;
    v->maxStep = c.maxStep;
    // The whole interval length: start 0 and end 10 give 10.
    v->minStepStart = c.tEnd - c.tGridStart;
    v->maxOrder = c.maxOrder;
    v->runPhase = r.runPhase;
    return 1;
}

// Writes back only the accepted steps, the crossing and Jacobian evaluations and the run phase;
// every other field of v is ignored.
void runStatisticsCommit(const RunStatisticsView& v) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    ControlState& c = d->simControl;
    c.acceptedSteps = v.acceptedSteps;
    c.crossingEvaluations = v.crossingEvaluations;
    c.jacobianEvaluations = v.jacobianEvaluations;
    d->driverRun.runPhase = v.runPhase;
}

}  // namespace krt
