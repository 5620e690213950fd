// Output points, event steps and the terminal call of the integration driver.
#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver.hpp"
#include "runtime/control/driver_views.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/control/request_files.hpp"
#include "runtime/control/solver_callbacks.hpp"
#include "runtime/integration/step_point.hpp"
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/event_log.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/model_interface.hpp"

namespace krt {
namespace {

constexpr std::int32_t kQuietBit = 0x400;

struct Slice {
    int pos, count;
};

void copySlice(double* to, const double* from, Slice s) {
    for (int i = 0; i < s.count; ++i) to[s.pos + i] = from[s.pos + i];
}

bool sliceDiffers(const double* a, const double* b, Slice s) {
    for (int i = 0; i < s.count; ++i)
        if (a[s.pos + i] != b[s.pos + i]) return true;
    return false;
}

void message(int kind, int number, const double* reals, const int* ints) {
    krt::dserrs_(&kind, &number, reals, ints, nullptr, 0);
}

// Derivatives at T after a restart (ODE and HDAE models); false on failure.
bool derivativesAfterEvent(KorvaneThreadData* d) {
    ControlState& c = d->simControl;
    double* x = c.signal + c.posX;
    double* xd = c.signal + c.posXd;
    double* u = c.signal + c.posU;
    int info[3] = {0, 0, 0};
    int err = 0;
    if (c.modelKind == krt::kModelHdae) c.hdaeSelector = 1;
    krt::dsblockDerivatives(&c.blockNumber, info, &c.T, x, xd, u, c.F, &err);
    if (err != 0) return false;
    const int nf1 = c.modelKind == krt::kModelHdae ? c.nfEff[0] : c.neq;
    for (int i = 0; i < c.neq; ++i) {
        if (i < nf1) {
            xd[i] = c.F[i];
            c.YPRIME[i] = c.F[i] / c.xScale[i];
        } else {
            xd[i] = 0.0;
            c.YPRIME[i] = 0.0;
        }
    }
    if (c.modelKind == krt::kModelHdae)
        for (int i = c.neq; i < c.nxMax; ++i) xd[i] = 0.0;
    return true;
}

void scaleUnknowns(ControlState& c) {
    const double* x = c.signal + c.posX;
    const double* xd = c.signal + c.posXd;
    for (int i = 0; i < c.neq; ++i) {
        c.Y[i] = x[i] / c.xScale[i];
        if (c.props.daeForm == krt::kModelDae) c.YPRIME[i] = xd[i] / c.xScale[i];
    }
}

}  // namespace
}  // namespace krt

namespace krt {

void aadsOutputPoint(int* kind, int* status, int* pending) {
    *status = 0;
    *pending = 0;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) {
        *status = 2;
        *pending = 2;
        return;
    }
    krt::ControlState& c = d->simControl;
    const krt::Settings& st = d->settings;
    c.signal[0] = c.T;
    double* x = c.signal + c.posX;
    double* xd = c.signal + c.posXd;
    double* u = c.signal + c.posU;
    bool failed = false;
    if (*kind == 2 && ((st.lxd == 1 && c.nxMax > 0) || c.derivativeNeeds[1] ||
                       (st.ly == 1 && c.ny > 0 && c.derivativeNeeds[0]))) {
        double* derivatives = nullptr;
        int err = 0;
        krt::methodInitialDerivatives(&derivatives, &err);
        if (err != 0 || !derivatives)
            failed = true;
        else
            for (int i = 0; i < c.neq; ++i) xd[i] = c.xScale[i] * derivatives[i];
    }
    if (!failed && st.ly == 1 && c.ny > 0) {
        int err = 0;
        krt::dsblockOutputs(&c.blockNumber, c.callbackInfo, &c.T, x, xd, u, c.signal + c.posY, &err);
        failed = err != 0;
    }
    if (failed) {
        const std::int32_t* basicI = d->basic.basicI;
        if (basicI && basicI[4] != 0) {
            if ((basicI[1] & krt::kQuietBit) == 0)
                KorvaneMessageKorvane("Skipping output point due to failure to evaluate model.\n");
            *status = 1;
        } else {
            *status = 2;
            *pending = 2;
            c.failedEvaluation = "outputs at an output point";
            c.failedEvaluationTime = c.T;
        }
        return;
    }
    c.callbackInfo[1] = st.lw ? 1 : 0;
    int pointResult = 0;
    krt::dsblockOutputPoint(&c.blockNumber, c.callbackInfo, &c.T, x, xd, u, c.signal + c.posW, &pointResult);
    if (c.method == krt::kMethodDassl) {
        std::int32_t* basicI = d->basic.basicI;
        if (basicI) basicI[12] = 1;
        if (c.modelKind == krt::kModelDae)
            aadsInitializeDataDae(&c.T);
        else
            aadsInitializeData(&c.T);
        if (basicI) basicI[12] = 0;
    }
    if (st.lperf == 1) krt::methodStepStatistics();
    c.resultPoints += 1;
    d->driver.outputPointKind = 1;
    // A stop the supervisor asked for ends the run at this point as its end;
    // anything else that the output point reports is a failure.
    // (The driver logs the requested end when it reports it.)
    if (pointResult == 0) {
        d->requests.stopRequested = kNoStopRequested;
    } else if (d->requests.stopRequested != kNoStopRequested) {
        *pending = kDriverEnd;
    } else {
        *pending = kDriverFailure;
        c.failedEvaluation = "output-point request";
        c.failedEvaluationTime = c.T;
    }
}

}  // namespace krt

namespace krt {

int evaluateAfterInputChange(KorvaneThreadData* instance) {
    if (!instance) return 0;
    instance->resultAndValues.change.inputChanged = 0;
    ControlState& c = instance->simControl;
    if (!instance->control.initialized || !c.signal) return 0;
    KorvaneThreadData* previous = korvaneGetThreadData();
    korvaneSetThreadData(instance);
    // The point is evaluated afresh (not at the level reached before the
    // change), and it is neither a result point nor a statistics row.
    const std::int64_t points = c.resultPoints;
    const std::int32_t rowKind = instance->driver.outputPointKind;
    const std::int32_t lperf = instance->settings.lperf;
    instance->settings.lperf = 0;
    c.callbackInfo[0] = 0;
    int kind = 2, status = 0, pending = 0;
    aadsOutputPoint(&kind, &status, &pending);
    instance->settings.lperf = lperf;
    instance->driver.outputPointKind = rowKind;
    c.resultPoints = points;
    korvaneSetThreadData(previous);
    return status == 0 ? 1 : 0;
}

}  // namespace krt

namespace krt {

namespace {

// One event step: the rows at the event, the input and model events, the
// restart of the method. Each part returns false when the step is over
// (the caller's words set).
struct EventStep {
    KorvaneThreadData* d;
    ControlState& c;
    DriverRunState& r;
    const Settings& st;
    const RunOptions& o;
    int* status;
    int* pending;
    double* sig;
    double* pre;
    const Slice sx, sxd, sy, sw, su;
    // The rows at the event: 2 an output point is due, 1 event rows of an
    // event grid, -1 a grid-3 point, 0 none; after the model's event 3 and 4
    // mark the due point that an event output request writes once.
    int rows = 0;
    bool rowMade = false;
    int keepOneRow = 1;
    int inputsChanged = 0;
    int result = 0;

    EventStep(KorvaneThreadData* data, int* statusOut, int* pendingOut)
        : d(data),
          c(data->simControl),
          r(data->driverRun),
          st(data->settings),
          o(data->simControl.options),
          status(statusOut),
          pending(pendingOut),
          sig(c.signal),
          pre(c.preEvent),
          sx{c.posX, c.neq},
          sxd{c.posXd, c.neq},
          sy{c.posY, c.ny},
          sw{c.posW, c.nw},
          su{c.posU, c.nu} {}

    bool stop(int statusValue, int pendingValue) {
        *status = statusValue;
        *pending = pendingValue;
        return false;
    }

    // A failed event: the signals go back to their values before it.
    bool fail() {
        *status = 0;
        *pending = 2;
        for (int i = 1; i < c.ns; ++i) sig[i] = pre[i];
        return false;
    }

    void begin() {
        *status = -1;
        *pending = 0;
        r.eventPriority = 1;
        d->driver.outputPointKind = 1;
    }

    // The row before the event, where one is written.
    bool rowBefore() {
        if (c.outputDue) {
            rows = 2;
        } else {
            if (o.grid == 3) c.gridCount += 1;
            rows = o.evgrid ? 1 : (o.grid == 3 ? -1 : 0);
            if (rows == 0) d->driver.outputPointKind = 0;
        }
        if (rows <= 0) return true;
        int kind = 2, pointStatus = 0, pointPending = 0;
        aadsOutputPoint(&kind, &pointStatus, &pointPending);
        if (pointStatus != 0) return stop(pointStatus, 2);
        if (pointPending != 0) return stop(pointStatus, pointPending);
        rowMade = true;
        return true;
    }

    // The end time is reached: the row made above is the last one (status 0,
    // so the caller writes it), the end follows at the next driver call.
    bool beforeEnd(int embedded) {
        if (!embedded && c.T >= c.tEnd && o.grid <= 4) return stop(rowMade ? 0 : 1, 1);
        return true;
    }

    // The crossing functions at a state event, unless evaluated at this time.
    bool crossingsAtEvent() {
        if (!c.stateEventNow || c.lastCrossingEvalTime == c.T) return true;
        c.callbackInfo[2] = 0;
        int err = 0;
        krt::dsblockCrossings(&c.blockNumber, c.callbackInfo, &c.T, sig + c.posX, sig + c.posXd, sig + c.posU,
                              sig + c.posZ, &err);
        c.lastCrossingEvalTime = c.T;
        if (err != 0) return stop(rowMade ? 0 : 2, 2);
        return true;
    }

    // The signals before the event, for the comparison and a failure.
    void keepBefore() {
        if (rows > 0) {
            if (st.lx) copySlice(pre, sig, sx);
            if (st.lxd) copySlice(pre, sig, sxd);
            if (st.ly) copySlice(pre, sig, sy);
            if (st.lw) copySlice(pre, sig, sw);
        }
        if (c.inputEventNow || rows > 0) copySlice(pre, sig, su);
    }

    // The input signals' event; iterate tells whether the model's event
    // iteration follows.
    bool inputEvent(bool& iterate) {
        if (d->basic.basicI && (d->basic.basicI[1] & 2)) ZrkLogEvents(-1, c.T, 2, nullptr, 0, 0.0);
        inputSignalsUpdateEvent(&d->inputs);
        inputSignalsNextEvent(&d->inputs, &r.nextInputEvent, &r.inputEventPending);
        shareRunWithServices(d);
        if (r.inputEventPending && r.nextInputEvent <= c.T) {
            const double reals[2] = {r.nextInputEvent, c.T};
            message(2, 61, reals, nullptr);
            return fail();
        }
        inputSignalsEval(&d->inputs, &c.T, sig + c.posU);
        if (sliceDiffers(pre, sig, su)) {
            inputsChanged = 1;
            if (o.evgrid) keepOneRow = st.lu != 1 ? 1 : 0;
        }
        c.lastEvalTime = c.T;
        r.eventPriority = 100;
        if (!c.timeEventNow && !c.stateEventNow && !c.stepEventNow && !inputsChanged) iterate = false;
        return true;
    }

    // The sizes the model's event returns, checked against the limits;
    // a changed size restarts the method.
    bool checkSizes(const int* dims) {
        const double T = c.T;
        if (dims[0] < 0 || dims[0] > c.nxMax) {
            const int ints[2] = {dims[0], c.nxMax};
            message(2, 63, &T, ints);
            return fail();
        }
        if (dims[0] != c.neq && result == 0) {
            const int ints[2] = {c.neq, dims[0]};
            message(1, 64, &T, ints);
            result = 1;
        }
        if (dims[1] < 0 || dims[1] > c.nzMax) {
            const int ints[2] = {dims[1], c.nzMax};
            message(2, 65, &T, ints);
            return fail();
        }
        if (dims[1] != c.nz && result == 0) {
            const int ints[2] = {c.nz, dims[1]};
            message(1, 66, &T, ints);
            result = 1;
        }
        if (r.eventPriority < 1 || r.eventPriority > 100) {
            message(1, 68, &T, &r.eventPriority);
            r.eventPriority = 50;
        }
        return true;
    }

    // The model's event iteration and what it returns: the next time
    // event, the new sizes, a restart or the end.
    bool modelEvent(int restartAfterRoot) {
        r.eventPriority = 50;
        double next[2] = {c.T, c.T};
        int dims[2] = {c.neq, c.nz};
        int level = 0;
        int timeNow = c.timeEventNow;
        const EventRequest request = r.eventRequest ? r.eventRequest : &dsblockEvent;
        request(&c.blockNumber, &level, &timeNow, &c.T, sig + c.posX, sig + c.posXd, sig + c.posU, sig + c.posZ,
                c.JROOT, next, c.JCROSS, dims, &r.eventPriority, &result);
        if (result == 0 && restartAfterRoot) result = 1;
        if (result == 2) return fail();
        if (result == 3) {
            *status = 3;
            scaleUnknowns(c);
            if (o.evgrid) resultWriteRow();
            *pending = 2;
            return false;
        }
        if (result >= 4 || result < 0) {
            const double T = c.T;
            message(2, 62, &T, &result);
            return fail();
        }
        if (!checkSizes(dims)) return false;
        if (next[0] > c.T) {
            c.modelEventPending = 1;
            c.modelNextTimeEvent[0] = next[0];
            c.modelNextTimeEvent[1] = std::max(next[0], next[1]);
        } else if (c.timeEventNow) {
            c.modelEventPending = 0;
        }
        shareRunWithServices(d);
        if (dims[0] != c.neq && st.lx) keepOneRow = 0;
        c.neq = dims[0];
        c.nz = dims[1];
        scaleUnknowns(c);
        return true;
    }

    void mergeTimeEvents() {
        double next[2];
        aadsMergeTimeEvents(&r.inputEventPending, &c.modelEventPending, &r.nextInputEvent, c.modelNextTimeEvent,
                            &r.eventMergeKind, &c.nextStopKind, next);
        r.nextTimeEvent = next[0];
        r.timeEventBound = next[1];
        shareRunWithServices(d);
    }

    // The method starts afresh after the event, with consistent derivatives
    // where they are stored or needed.
    bool restartMethod() {
        c.callbackInfo[0] = c.callbackInfo[1] = c.callbackInfo[2] = 0;
        c.lastCrossingEvalTime = c.T - 1;
        c.crossingEvaluations += c.iargs.NGE;
        c.jacobianEvaluations += c.iargs.NJE;
        c.acceptedSteps += c.iargs.NST;
        c.iargs.NFE = c.iargs.NGE = c.iargs.NJE = c.iargs.NST = 0;
        methodRestart();
        if ((st.lxd == 1 || c.props.consistentDerivatives) && c.neq >= 1 &&
            (c.modelKind == krt::kModelOde || c.modelKind == krt::kModelHdae)) {
            if (!derivativesAfterEvent(d)) return fail();
        }
        return true;
    }

    // Whether the stored signals moved across the event.
    bool rowChanged() const {
        return (st.lx && sliceDiffers(pre, sig, sx)) || (st.lxd && sliceDiffers(pre, sig, sxd)) ||
               (st.ly && sliceDiffers(pre, sig, sy)) || (st.lw && sliceDiffers(pre, sig, sw));
    }

    // The row after the event, and which of the rows at the event stay.
    void rowAfter(int restart) {
        if (rows == 2 && restart == 0 && d->model.eventOutputFlag == 1) rows = c.T >= c.tNextOutput ? 4 : 3;
        if (rows == 0) {
            d->driver.outputPointKind = 0;
            stop(st.levent == 1 ? 0 : -1, 0);
            return;
        }
        int kind = 1, pointStatus = 0, pointPending = 0;
        aadsOutputPoint(&kind, &pointStatus, &pointPending);
        if (pointStatus != 0) {
            fail();
            return;
        }
        if (keepOneRow && o.evgrid == 1 && rowChanged()) keepOneRow = 0;
        if (rows == 3) {
            c.resultPoints -= 2;
            d->driver.outputPointKind = 1;
            c.outputDue = 0;
            stop(-1, 0);
            return;
        }
        if (rows == -1) {
            d->driver.outputPointKind = 1;
        } else if (keepOneRow == 0 && o.evgrid && rows != 4) {
            d->driver.outputPointKind = 2;
        } else {
            c.resultPoints -= 1;
            d->driver.outputPointKind = 1;
        }
        stop(0, pointPending);
    }
};

}  // namespace

void aadsEventStep(int* status, int* pending, int restartAfterRoot, int embedded) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) {
        *status = 2;
        *pending = 2;
        return;
    }
    EventStep e(d, status, pending);
    e.begin();
    if (!e.rowBefore() || !e.beforeEnd(embedded) || !e.crossingsAtEvent()) return;
    e.keepBefore();
    bool iterate = true;
    if (d->simControl.inputEventNow && !e.inputEvent(iterate)) return;
    if (iterate && !e.modelEvent(restartAfterRoot)) return;
    const int restart = std::max(e.result, e.inputsChanged);
    e.mergeTimeEvents();
    if (restart == 1 && !e.restartMethod()) return;
    e.rowAfter(restart);
}

void requestStepAtOutputPoint(int* status, int* pending) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    ControlState& c = d->simControl;
    EventStep e(d, status, pending);
    // The point's row is the row before.
    e.rows = 2;
    e.rowMade = true;
    e.keepBefore();
    if (!requestFileApply(d, &c.T, c.signal + c.posX, workDoubles(d, d->model.slots.dp), c.signal + c.posW)) return;
    // A stop asked for here is the requested end, also when the row after
    // answers it (an answer of none clears the word).
    const bool stopAsked = d->requests.stopFlag != 0;
    if (stopAsked) d->requests.stopRequested = kStopByRequestFile;
    scaleUnknowns(c);
    if (!e.restartMethod()) return;
    e.rowAfter(1);
    if (stopAsked && *pending != kDriverFailure) {
        d->requests.stopRequested = kStopByRequestFile;
        *pending = kDriverEnd;
    }
}

int aadsTerminal(double* y) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    krt::ControlState& c = d->simControl;
    int phase = d->driverRun.runPhase;
    int result = 0;
    krt::dsblockTerminal(&c.blockNumber, &phase, &c.T, c.signal + c.posX, c.signal + c.posXd, c.signal + c.posU, y,
                    &result);
    if (d->driverRun.runPhase != 0) krt::methodFreeWork();
    return (result == krt::kResultOk || result == krt::kResultTerminate || krt::isEventResult(result)) ? 1 : 0;
}

}  // namespace krt
