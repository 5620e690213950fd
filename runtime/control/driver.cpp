// The integration driver. Each call continues where the previous one
// stopped (the action word), integrates to the next output time or time
// event with the selected method, turns the method's outcome into output
// points and events, and reports the method's failures.
#include "runtime/control/driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "runtime/base/clocale.hpp"
#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/driver_views.hpp"
#include "runtime/control/fixed_step.hpp"
#include "runtime/control/method_context.hpp"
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
#include "runtime/model/nonfinite.hpp"

namespace krt {
namespace {

constexpr std::int32_t kEventLogBit = 2;
constexpr std::int32_t kEventLogBits = 2 | 4;
constexpr const char* kTooSmallOutputInterval =
    "A too small choice of the output interval causes subroutine %s to work inefficiently.\n";

struct Driver {
    KorvaneThreadData* d;
    ControlState& c;
    DriverRunState& r;

    double* x() { return c.signal + c.posX; }
    double* u() { return c.signal + c.posU; }
    double* xd() { return c.signal + c.posXd; }
    double* z() { return c.signal + c.posZ; }
    double teps() const { return c.options.teps; }
    bool fixedStep() const { return c.props.fixedStep != 0; }
    std::int32_t* basicI() { return d->basic.basicI; }
    bool eventLog() { return basicI() && (basicI()[1] & kEventLogBit) != 0; }

    void writeBack() {
        double* xv = x();
        for (int i = 0; i < c.neq; ++i) xv[i] = c.xScale[i] * c.Y[i];
        if (c.props.daeForm == krt::kModelDae) {
            double* xdv = xd();
            for (int i = 0; i < c.neq; ++i) xdv[i] = c.xScale[i] * c.YPRIME[i];
        }
    }

    // Highest order and smallest and largest step of the method's accepted
    // steps (the DASSL family keeps its own extremes of the call).
    void stepStatistics() {
        if (c.method != krt::kMethodDopri5 && c.method != krt::kMethodDopri8)
            c.maxOrder = std::max(c.maxOrder, c.iargs.NQU);
        const bool ownExtremes = c.method == krt::kMethodDassl || c.method == krt::kMethodIdassl;
        const double lo = ownExtremes ? c.rargs.HMINUSED : c.rargs.HU;
        const double hi = ownExtremes ? c.rargs.HMAXUSED : c.rargs.HU;
        if (hi > 0.0) {
            c.minStep = std::min(c.minStep, lo);
            c.maxStep = std::max(c.maxStep, hi);
        }
    }

    void restart() {
        c.callbackInfo[0] = c.callbackInfo[1] = c.callbackInfo[2] = 0;
        c.crossingEvaluations += c.iargs.NGE;
        c.jacobianEvaluations += c.iargs.NJE;
        c.acceptedSteps += c.iargs.NST;
        c.iargs.NFE = c.iargs.NGE = c.iargs.NJE = c.iargs.NST = 0;
        methodRestart();
    }

    void message(int kind, int number, const double* reals, const int* ints, const char* chars = nullptr,
                 int length = 0) {
        krt::dserrs_(&kind, &number, reals, ints, chars, length);
    }

    void eventFlags() {
        c.timeEventNow = (c.modelEventPending == 1 && r.eventMergeKind != 1) ? 1 : 0;
        c.inputEventNow = (r.inputEventPending == 1 && r.eventMergeKind != 3) ? 1 : 0;
    }

    // Derivatives at T into F and YPRIME (and xd when asked); false on failure.
    bool startDerivatives(double* states) {
        int info[3] = {0, 0, 0};
        int err = 0;
        if (c.modelKind == krt::kModelHdae) c.hdaeSelector = 1;
        krt::dsblockDerivatives(&c.blockNumber, info, &c.T, states, xd(), u(), c.F, &err);
        if (err != 0) return false;
        const int nf1 = c.modelKind == krt::kModelHdae ? c.nfEff[0] : c.neq;
        for (int i = 0; i < c.neq; ++i) c.YPRIME[i] = i < nf1 ? c.F[i] / c.xScale[i] : 0.0;
        return true;
    }

    // The selected method once; result as the method's.
    int callMethod(int* idid) {
        if (r.methodStandIn) return r.methodStandIn(d, idid);
        IntegrationContext ctx = methodContext(*d, c.method);
        return methodRow(c.method).routine(c, ctx, idid);
    }

    int failure(int* status) {
        *status = kDriverFailure;
        r.runPhase = kDriverFailure;
        return 0;
    }

    int end(int* status) {
        *status = kDriverEnd;
        r.runPhase = kDriverEnd;
        if (d->requests.stopRequested != kNoStopRequested) {
            requestedStopMessage(d->requests.stopRequested, c.T);
            d->requests.stopRequested = kNoStopRequested;
        }
        return 0;
    }

    // Reports a negative outcome; true when the run goes on.
    bool negativeOutcome(int idid) {
        const double T = c.T;
        int code = idid;
        if (code < -12 && code != -110) code = -1;
        if (code > -1) code = -1;
        const bool warning = code == -1 || code == -2 || code == -4 || code == -5;
        if (warning) {
            const int count = ++r.failureCounts[-code - 1];
            if (code == -1) krt::stepDiagnosticsConsole(T, fixedStep() ? -1 : 0);
            if (c.options.error != 0 || count == 1) {
                const int kind = c.options.error == 2 ? 2 : 1;
                if (code == -1 || code == -4) {
                    const double reals[3] = {T, c.tPrevOut, c.tout};
                    message(kind, code == -1 ? 48 : 51, reals, nullptr);
                } else if (code == -2) {
                    const char* which = "TOLABS/TOLREL NOT MODIFIED";
                    int index = 0;
                    double value = 0.0;
                    for (int i = 0; i < c.nxMax && i < c.neq; ++i) {
                        if (c.RTOL[i] != c.options.Tolerance) {
                            which = "TolRel";
                            index = i + 1;
                            value = c.RTOL[i];
                            break;
                        }
                    }
                    if (index == 0) {
                        for (int i = 0; i < c.nxMax && i < c.neq; ++i) {
                            if (c.ATOL[i] != c.options.Tolerance) {
                                which = "TolAbs";
                                index = i + 1;
                                value = c.ATOL[i];
                                break;
                            }
                        }
                    }
                    const double reals[2] = {T, value};
                    message(kind, 49, reals, &index, which, static_cast<int>(std::strlen(which)));
                } else {
                    // The meaning of this outcome comes with its own text; the
                    // table entry of that number belongs to another message.
                    krt::dserrPrint(kind, "", kTooSmallOutputInterval, nullptr, nullptr, c.methodName,
                               kMethodNameLength);
                }
            }
            return true;
        }
        if (code != -110) ++r.failureCounts[-code - 1];
        errorOutcomeMessage(code);
        return false;
    }

    // The message of an error outcome -3, -6 .. -12 or -110.
    void errorOutcomeMessage(int code) {
        static const int numbers[12] = {48, 49, 50, 51, 52, 59, 53, 54, 55, 56, 57, 58};
        const int number = code == -110 ? 80 : numbers[-code - 1];
        const double reals[2] = {c.T, c.rargs.H};
        message(2, number, reals, nullptr);
    }

    // A run that fails names its cause. When no error was reported since the
    // run started, the driver names the model's failure it saw, or else the
    // method and the time.
    void nameUnreportedFailure() {
        if (d->log.errorTexts != r.errorTextsAtStart) return;
        char text[400];
        if (c.failedEvaluation) {
            krt::snprintfC(text, sizeof text,
                           "At time T = %e the model reported a failure, without a message\n"
                           "of its own, in the evaluation of its %s.\n"
                           "Integration is terminated.\n",
                           c.failedEvaluationTime, c.failedEvaluation);
        } else {
            krt::snprintfC(text, sizeof text,
                           "At time T = %e integration method %.*s failed without naming a reason.\n"
                           "Integration is terminated.\n",
                           c.T, nameLength(c.methodName), c.methodName);
        }
        aprint(KRT_ERROR, text);
    }

    // Length of a blank-padded method name without its blanks.
    static int nameLength(const char* name) {
        int n = 0;
        for (int i = 0; i < kMethodNameLength && name[i] && name[i] != ' '; ++i) n = i + 1;
        return n;
    }

    // Flags after a method return that reached its output time.
    void reachedTout() {
        c.stateEventNow = c.stepEventNow = 0;
        switch (c.nextStopKind) {
        case 3:
            c.outputDue = 1;
            c.eventPending = 1;
            eventFlags();
            break;
        case 2:
            c.eventPending = 1;
            eventFlags();
            c.outputDue = (c.tNextOutput - c.T < 0.0 || std::fabs(c.T) * 2 * teps() > std::fabs(c.tNextOutput - c.T))
                              ? 1
                              : 0;
            break;
        default:
            c.outputDue = 1;
            c.timeEventNow = c.inputEventNow = 0;
            break;
        }
    }

    // The time-event part of a root or step-event return.
    void eventAtRootOrStep() {
        if (c.nextStopKind != 0 && std::fabs(c.T) * teps() >= std::fabs(c.T - r.nextTimeEvent)) {
            r.nextTimeEvent = c.T;
            eventFlags();
        } else {
            c.timeEventNow = c.inputEventNow = 0;
        }
    }

    // After the method with outcome k; false on failure.
    bool afterMethod(int k) {
        c.eventPending = 0;
        r.outcome14 = k == 14 ? 1 : 0;
        if (k == 1) {
            c.outputDue = 1;
            c.timeEventNow = c.stateEventNow = c.stepEventNow = c.inputEventNow = 0;
        } else if (k == 4 || k == 14) {
            c.stateEventNow = 1;
            c.eventPending = 1;
            c.outputDue = (c.tNextOutput - c.T < 0.0 || std::fabs(c.T) * 2 * teps() > std::fabs(c.tNextOutput - c.T))
                              ? 1
                              : 0;
            eventAtRootOrStep();
            c.stepEventNow = 0;
            if (c.stepEventQuery) {
                int info[3] = {0, 0, 1};
                std::vector<double> dy(static_cast<std::size_t>(std::max(c.neq, 1)));
                if (aadsff(info, &c.T, c.Y, dy.data()) != 0) return false;
                if (info[2] == 1) c.stepEventNow = 1;
            }
        } else if (k == 5) {
            c.stepEventNow = 1;
            c.eventPending = 1;
            c.stateEventNow = 0;
            if (std::fabs(c.T) * teps() >= std::fabs(c.T - c.tNextOutput)) {
                c.tNextOutput = c.T;
                c.outputDue = 1;
            } else {
                c.outputDue = 0;
            }
            eventAtRootOrStep();
        } else {
            reachedTout();
        }
        return true;
    }

    void nextOutputTime() {
        c.tPrevOut = c.tout;
        c.gridCount += 1;
        if (c.options.dense == 1 || r.extRestart == 1) restart();
        const RunOptions& o = c.options;
        bool gridOne = false;
        switch (o.grid) {
        case 2:
            c.tgridPos += 1;
            c.tNextOutput = (o.tgrid && c.tgridPos < o.ntgrid) ? o.tgrid[c.tgridPos] : c.tEnd;
            break;
        case 3:
            c.tNextOutput = c.tEnd;
            break;
        case 4: {
            const double old = c.outputInterval;
            int flag = 0;
            double interval = 0.0;
            blosit_(&flag, &interval);
            if (flag == 0 || interval <= 0.0) {
                c.outputInterval = old;
                gridOne = true;
                break;
            }
            c.outputInterval = interval;
            shareRunWithServices(d);
            const bool fixedGrid = fixedStep() && o.MaxFixedStep != 0.0;
            const double perInterval = fixedGrid ? std::trunc(interval / o.MaxFixedStep + 0.5) : 1.0;
            const double h = fixedGrid ? o.MaxFixedStep : interval;
            const double slack = fixedGrid ? std::fabs(o.MaxFixedStep) / 2 : std::fabs(c.T) * 2 * teps();
            if (interval != r.grid4Interval) {
                r.grid4Count = 1;
                r.grid4Base = c.T;
                r.grid4Interval = interval;
            } else if (r.grid4Count * perInterval * h + r.grid4Base <= c.T + slack) {
                // A run to a target between output points leaves the point
                // it counted ahead; only a reached point is passed.
                r.grid4Count += 1;
            }
            c.tNextOutput = r.grid4Count * perInterval * h + r.grid4Base;
            if (c.tNextOutput >= c.tEndThreshold) c.tNextOutput = c.tEnd;
            break;
        }
        case 5:
            c.tNextOutput = r.extNextTime;
            break;
        default:
            gridOne = true;
            break;
        }
        if (gridOne) {
            double n = c.gridCount;
            double h = c.outputInterval;
            double m = 1;
            double slack = std::fabs(c.T) * 2 * teps();
            bool stoppedShort = false;
            if (fixedStep() && c.INFO[kInfoInline - 1] > 0 && o.MaxFixedStep > 0.0) {
                stoppedShort = c.tNextOutput > c.T * (1 + 2 * teps()) + o.MaxFixedStep / 2;
                m = c.INFO[kInfoInline - 1];
                h = o.MaxFixedStep;
                slack = o.MaxFixedStep / 2;
            }
            // A run to a target between grid points ended its last interval
            // short of the grid point it counted; that point is still ahead.
            if (!stoppedShort && o.grid == 1 && c.gridCount > 1 &&
                (c.gridCount - 1) * m * h + c.tGridStart > c.T + slack)
                stoppedShort = true;
            if (stoppedShort) c.gridCount -= 1;
            n = static_cast<double>(c.gridCount) * m;
            c.tNextOutput = n * h + c.tGridStart;
            if (c.T * 2 * teps() > std::fabs(c.T - c.tNextOutput)) {
                c.gridCount += 1;
                c.tNextOutput = (n + m) * h + c.tGridStart;
            }
            if (c.tNextOutput >= c.tEndThreshold) c.tNextOutput = c.tEnd;
        }
    }

    void intervalEnd() {
        const RunOptions& o = c.options;
        double tstop = o.dense == 3 ? c.tEnd : c.tNextOutput;
        const bool request = d->model.eventOutputFlag != 0;
        if (c.nextStopKind == 0) {
            c.tout = c.tNextOutput;
        } else {
            const double m = c.tNextOutput;
            const double e = r.nextTimeEvent;
            if (std::fabs(m - e) <= std::fabs(std::min(m, e)) * 2 * teps() || (m > e && fixedStep() && o.evgrid)) {
                c.nextStopKind = 3;
                c.tout = std::max(m, e);
                if (r.timeEventBound > e && m > r.timeEventBound) r.timeEventBound = m;
                r.nextTimeEvent = c.tout;
                if (o.dense == 3 && !request && c.tout <= r.timeEventBound) tstop = std::min(tstop, r.timeEventBound);
                if (fixedStep() && o.evgrid == 0) c.nextStopKind = 2;
            } else if (m > e) {
                c.nextStopKind = 2;
                c.tout = e;
                if (!request) tstop = std::min(tstop, r.timeEventBound);
            } else {
                c.tout = m;
                c.nextStopKind = 1;
                if (o.dense == 3 && !request) tstop = std::min(tstop, r.timeEventBound);
            }
        }
        tstop += std::fabs(tstop) * 100 * c.eps;
        if (d->noLog) tstop = o.StopTime;
        c.rargs.TSTOP = tstop;
    }

    // Whether an event iteration is to be expected in this run: the model has
    // crossing functions, or a time event is due before the end. (Step events
    // come only when a stop query asks for one; none is foreseen.)
    bool eventIterationAhead() const {
        if (c.nz > 0) return true;
        if (c.modelEventPending != 1 && r.inputEventPending != 1) return false;
        return r.nextTimeEvent <= std::max(c.tEnd, c.options.StopTime);
    }

    // Whether a "request." file that the output point just made has seen is
    // read there: no event iteration is to come and the run goes on from the
    // point.
    bool requestAtThisPoint(int pointStatus, int pending) const {
        return pointStatus == 0 && pending == 0 && d->requests.requestFileState == kRequestSeen &&
               !eventIterationAhead() && !(c.T >= c.tEndThreshold && c.options.grid <= 4);
    }

    // A "request." file that an output point has seen is read at an event
    // iteration; when none is coming it is read at that point (above), or,
    // when the run paused there, here when it goes on, and the method
    // restarts as after an event. False on failure; stopped tells that the
    // file asked for a stop.
    bool requestAtOutputPoint(bool& stopped) {
        stopped = false;
        if (d->requests.requestFileState != kRequestSeen || eventIterationAhead()) return true;
        double* w = c.signal + c.posW;
        if (!requestFileApply(d, &c.T, x(), workDoubles(d, d->model.slots.dp), w)) return true;
        if (d->requests.stopFlag != 0) {
            d->requests.stopRequested = kStopByRequestFile;
            stopped = true;
            return true;
        }
        const double* xv = x();
        for (int i = 0; i < c.neq; ++i) c.Y[i] = xv[i] / c.xScale[i];
        c.lastCrossingEvalTime = c.T - 1;
        restart();
        if ((d->settings.lxd == 1 || c.props.consistentDerivatives) && c.neq >= 1 &&
            (c.modelKind == krt::kModelOde || c.modelKind == krt::kModelHdae)) {
            if (!startDerivatives(x())) return false;
            const int nf1 = c.modelKind == krt::kModelHdae ? c.nfEff[0] : c.neq;
            double* xdv = xd();
            for (int i = 0; i < nf1; ++i) xdv[i] = c.F[i];
        }
        return true;
    }

    // Where the run goes next: a step of the loop, or back to the caller.
    enum class Step { FmaxCheck, NextOutput, IntervalEnd, Integrate, Points, Done };

    Step failed(int* status) {
        failure(status);
        return Step::Done;
    }

    Step ended(int* status) {
        end(status);
        return Step::Done;
    }

    // A failure before the integration: the method's work is given back.
    Step startFailed(int* status) {
        methodFreeWork();
        *status = 2;
        return Step::Done;
    }

    // A new run: the driver's own counts and words start afresh.
    void resetRunCounts() {
        r.runPhase = 0;
        r.errorTextsAtStart = d->log.errorTexts;
        c.failedEvaluation = nullptr;
        d->requests.stopRequested = kNoStopRequested;
        r.extRestart = 0;
        r.grid4Count = 0;
        r.grid4Base = r.grid4Interval = 0.0;
        std::fill(std::begin(r.failureCounts), std::end(r.failureCounts), 0);
        r.timeEvents = r.inputEvents = r.stateEvents = r.stepEvents = r.eventPoints = 0;
    }

    // Consistent derivatives at the start point, and xd where it is stored;
    // false on failure.
    bool derivativesAtStart() {
        bool computed = false;
        if (c.options.xd0c == 0 && c.props.consistentDerivatives && c.neq >= 1 &&
            (c.modelKind == krt::kModelOde || c.modelKind == krt::kModelHdae)) {
            if (!startDerivatives(c.x0)) return false;
            computed = true;
        }
        c.callbackInfo[2] = 0;
        if (!computed && c.neq > 0 && d->settings.lxd == 1) {
            if (!startDerivatives(x())) return false;
            double* xdv = xd();
            for (int i = 0; i < c.neq; ++i) xdv[i] = c.F[i];
        }
        return true;
    }

    // The first time events as the start point left them.
    void firstTimeEvents() {
        double model[2] = {c.modelNextTimeEvent[0], c.modelNextTimeEvent[1]};
        int modelPending = c.modelEventPending;
        inputSignalsNextEvent(&d->inputs, &r.nextInputEvent, &r.inputEventPending);
        double next[2];
        aadsMergeTimeEvents(&r.inputEventPending, &modelPending, &r.nextInputEvent, model, &r.eventMergeKind,
                            &c.nextStopKind, next);
        r.nextTimeEvent = next[0];
        r.timeEventBound = next[1];
        shareRunWithServices(d);
    }

    // The start point's row; the next call goes on after it.
    Step startPoint(int* status) {
        const int pendingBefore = r.pendingStatus;
        int kind = 1, pending = 0;
        aadsOutputPoint(&kind, status, &pending);
        if (requestAtThisPoint(*status, pending)) requestStepAtOutputPoint(status, &pending);
        if (pending != 0) r.pendingStatus = pending;
        c.driverAction = pendingBefore == kDriverEnd ? kActionIntegrate : kActionAfterStart;
        return Step::Done;
    }

    Step startRun(int* status) {
        resetRunCounts();
        if (!derivativesAtStart()) return startFailed(status);
        firstTimeEvents();
        return startPoint(status);
    }

    // A request file seen at the last output point is read; then next.
    Step afterRequestFile(int* status, Step next) {
        bool stopped = false;
        if (!requestAtOutputPoint(stopped)) return failed(status);
        if (stopped) return ended(status);
        return next;
    }

    // After the start point's row: the first output interval.
    Step continueAfterStart(int* status) {
        const RunOptions& o = c.options;
        if (r.pendingStatus == kDriverEnd) return ended(status);
        *status = r.pendingStatus;
        if (*status != 0) return Step::Done;
        if (o.grid == 5) {
            int mode = 0;
            if (resultRowToHook(&mode, &r.extNextTime, &r.extRestart) != 0) return startFailed(status);
            if (c.tGridStart >= r.extNextTime) return ended(status);
        }
        r.extRestart = 0;
        if (o.grid <= 4 && c.tGridStart >= c.tEnd) return ended(status);
        r.grid4Base = c.tGridStart;
        r.grid4Count = c.gridCount;
        return afterRequestFile(status, Step::NextOutput);
    }

    // After an output row: the end, or on from the point.
    Step continueAfterGrid(int* status) {
        if (r.pendingStatus == kDriverEnd) return ended(status);
        if (r.pendingStatus == kDriverFailure) return failed(status);
        if (c.T >= c.tEndThreshold && c.options.grid <= 4) return ended(status);
        return afterRequestFile(status, Step::FmaxCheck);
    }

    // After an event's rows: the end, a failure, or on from the event.
    Step continueAfterEvent(int* status) {
        if (r.pendingStatus == kDriverEnd) return ended(status);
        if (r.pendingStatus != 0) return failed(status);
        return Step::FmaxCheck;
    }

    Step badAction(int* status) {
        const int value = c.driverAction;
        message(2, 46, nullptr, &value);
        *status = kDriverBadAction;
        return Step::Done;
    }

    // Where this call takes up the run, by the action word the last call left.
    Step resume(int* status) {
        switch (c.driverAction) {
        case kActionStart:
            return startRun(status);
        case kActionAfterStart:
            return continueAfterStart(status);
        case kActionAfterGrid:
            return continueAfterGrid(status);
        case kActionAfterEvent:
            return continueAfterEvent(status);
        case kActionIntegrate:
            // A pending event (a value set between the calls) is handled there.
            return Step::Points;
        default:
            return badAction(status);
        }
    }

    // True (with its message, and the limit raised for a next run) when the
    // right-hand side evaluations have reached their limit.
    bool evaluationLimitReached() {
        if (c.fmaxLimit < 1 || c.rhsEvaluations < c.fmaxLimit) return false;
        const double T = c.T;
        const int ints[3] = {c.fmaxLimit, static_cast<int>(c.rhsEvaluations), c.options.fmax};
        message(2, 47, &T, ints);
        c.fmaxLimit += c.options.fmax;
        return true;
    }

    // From a point: the next output time, the end of the interval at an
    // event, or the method on the same interval.
    Step nextMove(int* status) {
        if (evaluationLimitReached()) return failed(status);
        if (c.outputDue == 1) {
            if (c.options.grid == 5) {
                int mode = 1;
                if (resultRowToHook(&mode, &r.extNextTime, &r.extRestart) != 0 || r.extRestart > 1)
                    return failed(status);
            }
            return Step::NextOutput;
        }
        if (c.eventPending || c.timeEventNow || c.inputEventNow) return Step::IntervalEnd;
        return Step::Integrate;
    }

    // A model without states reaches the interval's end at once.
    Step withoutStates(int* status, int& outcome) {
        c.T = c.tout;
        outcome = 3;
        if (!afterMethod(outcome)) return failed(status);
        return Step::Points;
    }

    // The method reported an error of its own: the run fails with the
    // error mode the error code asks for.
    Step methodError(int* status) {
        writeBack();
        int flag = 1, code = 0;
        char text[8];
        krt::getErrorCode_(&flag, &code, text, sizeof text);
        if (code == 12345 || code == -99)
            krt::errorModeSet_(&code);
        else
            krt::errorModeReset_(&code);
        return failed(status);
    }

    // A negative outcome: reported; a warning calls the method again, or
    // ends the interval when the method already stands at its output time.
    Step negativeReturn(int* status, int idid) {
        writeBack();
        if (!negativeOutcome(idid)) return failed(status);
        c.INFO[0] = 1;
        if (std::fabs(c.T) * teps() >= std::fabs(c.tout - c.T)) {
            c.eventPending = 0;
            reachedTout();
            return Step::Points;
        }
        return Step::Integrate;
    }

    // The selected method over the interval; its outcome decides the point.
    Step integrate(int* status, int& outcome) {
        if (c.neq == 0) return withoutStates(status, outcome);
        int idid = 0;
        c.nonFiniteCrossing = 0;
        c.failedEvaluation = nullptr;
        const std::int64_t errorTexts = d->log.errorTexts;
        const int result = callMethod(&idid);
        // A crossing function that was not finite ends the run, whatever the
        // method made of its failed evaluation.
        const bool crossingNotFinite = c.nonFiniteCrossing != 0;
        // A call that fails has still taken its accepted steps.
        if (result != 0 || idid < 0 || crossingNotFinite) stepStatistics();
        if (crossingNotFinite) {
            krt::reportNonFiniteCrossing(c.nonFiniteCrossingTime, c.nonFiniteCrossing - 1, c.nonFiniteCrossingValue);
            return methodError(status);
        }
        if (result != 0) {
            // A method that ends with an error outcome of its own and no
            // message (MEXX on a singular matrix) is named by that outcome.
            const bool errorOutcome = idid == -3 || (idid <= -6 && idid >= -12);
            if (d->log.errorTexts == errorTexts && !c.failedEvaluation && errorOutcome) errorOutcomeMessage(idid);
            return methodError(status);
        }
        if (idid < 0) return negativeReturn(status, idid);
        stepStatistics();
        writeBack();
        outcome = idid;
        if (!afterMethod(outcome)) return failed(status);
        return Step::Points;
    }

    // The inputs follow the time to a new point.
    void inputsAtNewTime() {
        if (c.T == c.lastEvalTime) return;
        c.callbackInfo[0] = 0;
        c.lastEvalTime = c.T;
        c.crossingEvaluated = 0;
        inputSignalsEval(&d->inputs, &c.T, u());
    }

    struct EventKinds {
        int time, input, state, step;
    };

    // Counts the event's kinds into the run's statistics; the kinds as the
    // event log writes them.
    int countEvents(const EventKinds& now) {
        int kinds = 0;
        if (now.time) {
            r.timeEvents += 1;
            kinds += 1;
        }
        if (now.state) {
            r.stateEvents += 1;
            kinds += 4;
        }
        if (now.step) {
            r.stepEvents += 1;
            kinds += 8;
        }
        if (now.input) {
            r.inputEvents += 1;
            kinds += 2;
        }
        if (d->settings.levent == 1) r.eventPoints += 1;
        return kinds;
    }

    // The event iteration at this point (logged only for an event of a
    // known kind); back to the caller when it has rows or ends the run.
    Step eventPoint(int* status, int outcome) {
        std::int32_t* bi = basicI();
        if (eventLog() && c.nzMax == 0) crossMonNearTimeEvent(c.T, nullptr);
        const std::int32_t savedFlags = bi ? bi[1] : 0;
        const bool anyKind = c.timeEventNow || c.inputEventNow || c.stateEventNow || c.stepEventNow;
        if (bi && !anyKind) bi[1] &= ~kEventLogBits;
        const EventKinds now{c.timeEventNow, c.inputEventNow, c.stateEventNow, c.stepEventNow};
        int evStatus = -1, pending = 0;
        aadsEventStep(&evStatus, &pending, outcome == 14 ? 1 : 0, d->noLog);
        const int kinds = countEvents(now);
        if (eventLog()) ZrkLogEvents(-2, c.T, kinds, nullptr, 0, 0.0);
        if (bi) bi[1] = savedFlags;
        r.pendingStatus = pending;
        if (evStatus == -1) return Step::FmaxCheck;
        c.driverAction = kActionAfterEvent;
        if (evStatus == 1) return ended(status);
        *status = evStatus;
        return Step::Done;
    }

    // An output point: its row goes to the caller; a skipped point goes on.
    Step outputPoint(int* status) {
        int kind = 2, pointStatus = 0, pending = 0;
        aadsOutputPoint(&kind, &pointStatus, &pending);
        if (pointStatus != 1) {
            if (fixedStep() && d->model.eventOutputFlag == 1 && c.T >= c.tEndThreshold) {
                c.outputDue = 0;
                d->driver.outputPointKind = 0;
                c.resultPoints -= 1;
            } else if (requestAtThisPoint(pointStatus, pending)) {
                requestStepAtOutputPoint(&pointStatus, &pending);
            }
            r.pendingStatus = pending;
            c.driverAction = kActionAfterGrid;
            *status = pointStatus;
            return Step::Done;
        }
        if (c.T >= c.tEndThreshold && c.options.grid <= 4) return ended(status);
        return Step::FmaxCheck;
    }

    // The point the method stopped at: an event, a grid point between the
    // rows of a grid-3 run, or an output point.
    Step stepPoint(int* status, int outcome) {
        const RunOptions& o = c.options;
        inputsAtNewTime();
        if (c.eventPending == 1) return eventPoint(status, outcome);
        if (o.grid == 3 && o.nt > 0 && c.gridCount % o.nt != 0 && c.T < c.tEndThreshold) return Step::FmaxCheck;
        return outputPoint(status);
    }

    int run(int* status);
};

int Driver::run(int* status) {
    int outcome = 0;  // the method's last outcome
    Step step = resume(status);
    while (step != Step::Done) {
        switch (step) {
        case Step::FmaxCheck:
            step = nextMove(status);
            break;
        case Step::NextOutput:
            nextOutputTime();
            step = Step::IntervalEnd;
            break;
        case Step::IntervalEnd:
            intervalEnd();
            step = Step::Integrate;
            break;
        case Step::Integrate:
            step = integrate(status, outcome);
            break;
        case Step::Points:
            step = stepPoint(status, outcome);
            break;
        case Step::Done:
            break;
        }
    }
    if (*status == kDriverFailure) nameUnreportedFailure();
    return 0;
}

}  // namespace
}  // namespace krt

namespace krt {

int aadsbs(int* status) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) {
        *status = 2;
        return 0;
    }
    krt::Driver drv{d, d->simControl, d->driverRun};
    return drv.run(status);
}

void aadsMergeTimeEvents(int* inputPending, int* modelPending, double* inputTime, double* modelTime,
                         int* mergeKind, int* stopKind, double* next) {
    if (modelTime[0] > modelTime[1]) modelTime[1] = modelTime[0];
    if (*inputPending == 0) {
        *mergeKind = 0;
        next[0] = modelTime[0];
        next[1] = modelTime[1];
        if (*modelPending == 0) *stopKind = 0;
        return;
    }
    if (*modelPending == 0) {
        *mergeKind = 0;
        next[0] = next[1] = *inputTime;
        return;
    }
    const double a = modelTime[0];
    const double b = *inputTime;
    KorvaneThreadData* d = korvaneGetThreadData();
    const double teps = d ? d->simControl.options.teps : 0.0;
    if (std::fabs(b - a) <= std::fabs(std::min(a, b)) * teps) {
        *mergeKind = 2;
        if (a <= b) {
            next[0] = a;
            next[1] = modelTime[1];
        } else {
            next[0] = b;
            next[1] = std::max(b, modelTime[1]);
        }
    } else if (b > a) {
        *mergeKind = 3;
        next[0] = a;
        next[1] = std::min(b, modelTime[1]);
    } else {
        *mergeKind = 1;
        next[0] = next[1] = b;
    }
}

}  // namespace krt
