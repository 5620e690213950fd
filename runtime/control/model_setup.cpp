#include "runtime/control/model_setup.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/base/clocale.hpp"
#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/control/request_files.hpp"
#include "runtime/control/run_checks.hpp"
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/work_storage.hpp"

namespace krt {

namespace {

template <typename T>
T* allocCleared(int n) {
    return n > 0 ? static_cast<T*>(std::calloc(size_t(n), sizeof(T))) : nullptr;
}

template <typename T>
void release(T*& p) {
    std::free(p);
    p = nullptr;
}

void message(int kind, int number, std::initializer_list<double> reals, std::initializer_list<int> ints,
             const char* chars = " ", int charsLength = 1) {
    double r[2] = {0.0, 0.0};
    int n[2] = {0, 0};
    std::copy_n(reals.begin(), std::min<size_t>(reals.size(), 2), r);
    std::copy_n(ints.begin(), std::min<size_t>(ints.size(), 2), n);
    krt::dserrs_(&kind, &number, r, n, chars, charsLength);
}

void note(const char* fmt, double a, double b) {
    char text[300];
    snprintfC(text, sizeof text, fmt, a, b);
    KorvaneMessageKorvane(text);
}

void freeIntegratorVectors(ControlState& c) {
    release(c.F);
    release(c.Y);
    release(c.YPRIME);
    release(c.ATOL);
    release(c.RTOL);
    release(c.JCROSS);
    release(c.JROOT);
}

// The default run options and settings; false when no default method exists.
bool writeDefaults(KorvaneThreadData* d, ControlState& c, const double* dd, const int* di) {
    RunOptions& o = c.options;
    o.StopTime = dd[0];
    o.Increment = dd[1];
    o.h0 = dd[2];
    o.hmin = dd[3];
    o.hmax = dd[4];
    o.Tolerance = dd[5];
    o.delaym = dd[6];
    o.MaxFixedStep = dd[7];
    o.teps = 100.0 * c.eps;
    o.eveps = 1e-10;
    o.tscale = 1.0;
    o.fmax = di[0];
    o.ordmax = di[1];
    o.dense = di[3];
    o.nInterval = di[5];
    o.grid = 1;
    o.nt = 1;
    o.evgrid = 1;
    o.evu = 1;
    o.error = 0;
    o.evuord = 0;
    o.xd0c = 0;
    o.debug = 0;
    o.pdebug = 100;
    o.eviter = 20;
    o.fexcep = 1;
    o.shared = 1;
    o.memkey = 2473;
    o.jac = c.modelKind == krt::kModelHdae ? 0 : c.analyticJacobianAvailable;
    o.f3 = c.nf[2] > 0 ? 1 : 0;
    o.f4 = c.nf[3] > 0 ? 1 : 0;
    o.f5 = c.nf[4] > 0 ? 1 : 0;
    c.stiffPreferred = di[2];
    int stiff = di[2];
    int err = 0;
    methodDefault(&stiff, &err);
    if (err != 0) return false;
    if (c.modelKind == krt::kModelHdae) o.jac = 0;
    methodDescription(&err);
    if (err != 0) return false;
    d->settings = Settings{di[4] == 2 ? 0 : 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 1};
    shareRunWithServices(d);
    return true;
}

// NCOM/DT reconciliation; false after message 40.
bool reconcileGrid(ControlState& c, double* interval) {
    RunOptions& o = c.options;
    const double span = o.StopTime - o.StartTime;
    if (o.nInterval < 1 && o.Increment <= 0.0) {
        message(2, 40, {}, {});
        return false;
    }
    if (o.nInterval < 1) {
        *interval = o.Increment;
    } else if (o.Increment > 0.0) {
        const double coarse = span / o.nInterval;
        if (coarse > o.Increment) {
            if (!countFits(span / o.Increment, "Increment", o.Increment, "output intervals from StartTime to StopTime"))
                return false;
            const int ncom = std::max(1, static_cast<int>(std::lround(span / o.Increment)));
            if (ncom != o.nInterval) {
                o.nInterval = ncom;
                reportIntervalsChanged("... number of communication intervals NCOM changed to ", ncom);
            }
        } else if (coarse < o.Increment) {
            const bool changed = std::fabs(coarse - o.Increment) > 100.0 * c.eps;
            o.Increment = coarse;
            if (changed) reportStepChanged("... communication stepsize DT changed to ", coarse);
        }
        *interval = o.Increment;
    } else {
        *interval = span / o.nInterval;
    }
    return true;
}

// The fixed step against the output interval; returns the steps per interval,
// 0 (after the message) when they do not fit the counter.
int fixedStepGrid(ControlState& c, const std::int32_t* basicI, const double* basicD) {
    RunOptions& o = c.options;
    const double interval = c.outputInterval;
    const double h = o.MaxFixedStep > 0.0 ? o.MaxFixedStep : interval;
    const double s = basicD ? basicD[0] : 0.0;
    if (basicI && basicI[5] == 2 && s > 0.0 && h > s) {
        if (h * 0.999 > s) note("NOTE: Decreasing fixed step-size\n from %g to sampling rate %g.", h, s);
        o.MaxFixedStep = s;
    }
    // A step that is not positive means "one step per output interval".
    if (!(o.MaxFixedStep > 0.0) || o.MaxFixedStep == interval) return 1;
    if (o.MaxFixedStep > interval) {
        note("NOTE: Increasing communication step-size\n from %g to fixed step-size %g.", interval, o.MaxFixedStep);
        c.outputInterval = o.MaxFixedStep;
        return 1;
    }
    if (!countFits(interval / o.MaxFixedStep + 0.5, "MaxFixedStep", o.MaxFixedStep, "fixed steps per output interval"))
        return 0;
    const int k = static_cast<int>(interval / o.MaxFixedStep + 0.5);
    if (std::fabs(interval / o.MaxFixedStep - k) > 1e-6)
        note("NOTE: Adjusting communication step-size\n from %g to %g which is closest multiple of fixed step-size",
             interval, k * o.MaxFixedStep);
    c.outputInterval = k * o.MaxFixedStep;
    return k;
}

}  // namespace

// Categories of a value set through the variable API.
enum ValueCategory { kValueState = 2, kValueDerivative = 3, kValueOutput = 4 };

void valueSetDuringRun(KorvaneThreadData* d, int category, int index, double value) {
    ControlState& c = d->simControl;
    const double* scale = c.xScale ? c.xScale : workDoubles(d, d->work.scales);
    switch (category) {
        case kValueState:
            if (c.Y) c.Y[index] = value / (scale ? scale[index] : 1.0);
            break;
        case kValueDerivative:
            // Only the DAE form keeps scaled derivatives.
            if (c.modelKind != kModelDae) return;
            if (c.YPRIME) c.YPRIME[index] = value / (scale ? scale[index] : 1.0);
            break;
        case kValueOutput:
            return;
        default:
            break;
    }
    if (category != kValueState && c.driverAction != kActionAfterStart) d->driverRun.pendingStatus = 1;
    if (c.eventPending == 0) {
        c.stepEventNow = 1;
        c.eventPending = 1;
    }
}

void shareRunWithServices(KorvaneThreadData* d) {
    const ControlState& c = d->simControl;
    const DriverRunState& r = d->driverRun;
    crossMonSetRunView(&d->crossing, CrossingRunView{c.outputInterval,
                                                     {c.modelNextTimeEvent[0], c.modelNextTimeEvent[1]},
                                                     r.nextInputEvent,
                                                     c.modelEventPending,
                                                     r.inputEventPending});
    inputSignalsSetGrid(&d->inputs, c.options.grid);
}

int analyticJacobianWord() {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? d->simControl.analyticJacobianWord : 0;
}

}  // namespace krt

namespace krt {

void modelSetup(int* blockNumber, int* /*mode*/, const char* nodeName, int* err, ftnlen nodeNameLength) {
    *err = 1;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    krt::ControlState& c = d->simControl;
    c.blockNumber = *blockNumber;
    d->model.inputChangedHook = &krt::evaluateAfterInputChange;
    d->model.control = {&atoutputpoint_, &ReceiveAndHandleRequest, &diagnosticsStorageInit, &valueSetDuringRun};
    d->stepDiagnostics = {&krt::stepDiagnosticsRow, &krt::daeCorrectorDiagnosis};
    std::memset(c.nodeName, ' ', sizeof c.nodeName);
    if (nodeName && nodeNameLength > 0)
        std::memcpy(c.nodeName, nodeName, size_t(std::min<int>(nodeNameLength, sizeof c.nodeName)));
    c.eps = 1e-14;

    int info[3] = {0, 0, 0};
    int dim[20] = {};
    double defaultDoubles[8] = {};
    int defaultInts[6] = {};
    std::int64_t xIndex = 0, xdIndex = 0, scaleIndex = 0;
    int queryError = 0;
    dsuseQuery(blockNumber, info, dim, &c.options.StartTime, &xIndex, &xdIndex, &scaleIndex, defaultDoubles,
               defaultInts, &c.derivativeNeeds[0], &c.derivativeNeeds[1], &queryError);
    if (queryError != 0) return;
    // An index-reduced model's NF3..NF5 are its own DIM(14..16), which the
    // description query rewrote for the string parameters.
    if (info[0] == krt::kModelHdae)
        for (int k = 2; k < 5; ++k) dim[11 + k] = d->model.hdaeCounts[k];
    c.x0 = krt::workDoubles(d, xIndex);
    c.xd0 = krt::workDoubles(d, xdIndex);
    c.xScale = krt::workDoubles(d, scaleIndex);

    int setupError = 0;
    integratorSetup(info, dim, defaultDoubles, defaultInts, &setupError);
    if (setupError != 0) {
        int reserved = 0, result = 0;
        krt::dsblockTerminalHook(blockNumber, &reserved, &result);
        return;
    }
    *err = 0;
}

void integratorSetup(const int* info, const int* dim, const double* defaultDoubles, const int* defaultInts,
                     int* err) {
    *err = 1;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    krt::ControlState& c = d->simControl;
    if (c.eps == 0.0) c.eps = 1e-14;
    for (int k = 0; k < 5; ++k) c.nf[k] = dim[11 + k];
    c.modelKind = (c.nf[0] + c.nf[1] > 0) ? info[0] : 0;
    // A DAE in residual form: the derivative request returns f - xd for the
    // differential part and the model's residuals for the rest; an HDAE
    // model's request returns its NF1 + .. + NF5 equation values.
    d->model.daeForm = (c.modelKind == krt::kModelDae || c.modelKind == krt::kModelHdae) ? c.modelKind : 0;
    c.stepEventQuery = info[1];
    c.analyticJacobianAvailable = info[2] != 0 ? 1 : 0;
    c.analyticJacobianWord = info[2];

    c.nxMax = c.neq = dim[0];
    c.nu = dim[1];
    d->driver.nInputs = c.nu;
    c.ny = dim[2];
    c.nzMax = c.nz = dim[3];
    c.nw = dim[4];
    for (int k = 0; k < 3; ++k) c.modelWorkSizes[k] = dim[8 + k];
    for (int k = 0; k < 5; ++k) c.nfEff[k] = c.nf[k];
    for (int k = 0; k < 4; ++k) c.dimExtra[k] = dim[16 + k];
    c.hdaeTotal = c.nf[0] + c.nf[1] + c.nf[2] + c.nf[3] + c.nf[4];
    c.ns = c.nu + 2 * c.nxMax + c.nw + c.nz + c.ny + 1;
    c.inlineLimit = 5 * c.nxMax + 1;

    signalVectorsFree();
    c.signal = krt::allocCleared<double>(c.ns + c.inlineLimit);
    c.preEvent = krt::allocCleared<double>(c.ns);
    c.posX = 1;
    c.posU = c.posX + c.nxMax;
    c.posY = c.posU + c.nu;
    c.posZ = c.posY + c.ny;
    c.posW = c.posZ + c.nz;
    c.posXd = c.posW + c.nw;
    if (!c.signal || !c.preEvent) return;

    krt::freeIntegratorVectors(c);
    if (c.nxMax > 0) {
        // MEXX keeps the multipliers of an index-reduced model behind the
        // states in Y: its unknowns may outnumber the states.
        const int unknowns = c.modelKind == krt::kModelHdae ? std::max(c.hdaeTotal, c.nxMax) : c.nxMax;
        c.F = krt::allocCleared<double>(unknowns);
        c.Y = krt::allocCleared<double>(unknowns);
        c.YPRIME = krt::allocCleared<double>(unknowns);
        c.ATOL = krt::allocCleared<double>(c.nxMax);
        c.RTOL = krt::allocCleared<double>(c.nxMax);
        if (!c.F || !c.Y || !c.YPRIME || !c.ATOL || !c.RTOL) return;
    }
    if (c.nzMax > 0) {
        c.JCROSS = krt::allocCleared<std::int32_t>(c.nzMax);
        c.JROOT = krt::allocCleared<std::int32_t>(c.nzMax);
        if (!c.JCROSS || !c.JROOT) return;
    }
    if (!krt::writeDefaults(d, c, defaultDoubles, defaultInts)) return;
    *err = 0;
}

void communicationGridSetup(int* err) {
    *err = 1;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    krt::ControlState& c = d->simControl;
    krt::RunOptions& o = c.options;
    const auto* basicI = static_cast<const std::int32_t*>(getBasicIKorvaneStruct());
    const auto* basicD = static_cast<const double*>(getBasicDKorvaneStruct());
    auto fail = [&] {
        krt::methodFreeWork();
        *err = 1;
    };

    c.driverAction = krt::kActionStart;
    // An end or failure left by the previous run on this instance is not this run's.
    d->driverRun.pendingStatus = 0;
    int number = o.Algorithm, byName = 0, e = 0;
    char name[krt::kMethodNameLength];
    krt::methodSelect(&number, name, &byName, &e, krt::kMethodNameLength);
    if (e != 0) return fail();

    double interval = 0.0;
    if (d->noLog != 0 && basicD && basicD[4] != 0.0) {
        interval = basicD[4];
    } else if (!krt::reconcileGrid(c, &interval)) {
        return fail();
    }
    c.outputInterval = interval;

    int stepsPerInterval = 1;
    if (c.props.fixedStep) {
        stepsPerInterval = krt::fixedStepGrid(c, basicI, basicD);
        if (stepsPerInterval < 1) return fail();
    } else {
        const double h = o.MaxFixedStep > 0.0 ? o.MaxFixedStep : interval;
        if (basicI && basicD && basicI[5] == 2 && basicD[0] > 0.0 && h > basicD[0]) o.h0 = basicD[0];
    }

    if (o.grid == 2 && o.ntgrid > 0 && o.tgrid) {
        c.tGridStart = o.tgrid[0];
        c.tEnd = o.tgrid[o.ntgrid - 1];
    } else {
        c.tGridStart = o.StartTime;
        c.tEnd = o.StopTime;
    }

    double* x = c.signal + c.posX;
    double* xd = c.signal + c.posXd;
    for (int i = 0; i < c.neq; ++i) {
        c.Y[i] = 0.0;
        c.YPRIME[i] = 0.0;
        x[i] = c.x0[i];
        xd[i] = c.xd0[i];
    }

    krt::methodFreeWork();
    krt::methodAllocWork(&e);
    if (e != 0) return fail();
    krt::methodSetOptions(&e);
    if (e != 0) return fail();
    if (c.props.fixedStep) {
        c.INFO[krt::kInfoInline - 1] = stepsPerInterval;
        c.INFO[krt::kInfoGridSteps - 1] = 0;
    }

    c.T = c.tGridStart;
    c.signal[0] = c.tGridStart;
    c.preEvent[0] = c.tGridStart;

    for (int i = 0; i < c.neq; ++i) {
        c.ATOL[i] = o.Tolerance;
        if (c.xScale[i] >= 0.0) {
            c.RTOL[i] = o.Tolerance;
        } else {  // a negative scale marks a state with absolute tolerance only
            c.RTOL[i] = 0.0;
            c.xScale[i] = -c.xScale[i];
        }
    }
    if (c.modelKind == krt::kModelHdae && o.f3 == 0 && o.f4 == 1 && c.method == krt::kMethodMexx) {
        const int first = c.nfEff[0] + c.nfEff[1];
        for (int i = first; i < first + c.nfEff[3] && i < c.neq; ++i) c.ATOL[i] = 1e8 * o.Tolerance;
    }

    c.resultPoints = 0;
    c.rhsEvaluations = c.dynamicsEvaluations = 0;
    c.crossingEvaluations = c.jacobianEvaluations = c.acceptedSteps = c.eventCount = 0;
    c.lastStatisticsCount = 0;
    c.lastCrossingEvalTime = c.tGridStart - 1.0;
    c.iargs.NFE = c.iargs.NGE = c.iargs.NJE = c.iargs.NST = 0;

    if (c.nz >= 1 && !c.props.stateEvents) {
        krt::message(2, 45, {}, {c.nz}, c.methodName, krt::kMethodNameLength);
        return fail();
    }

    c.modelEventPending = c.modelNextTimeEvent[0] > c.T ? 1 : 0;
    c.nextStopKind = 2;
    for (int i = 0; i < c.neq; ++i) {
        c.Y[i] = c.x0[i] / c.xScale[i];
        c.YPRIME[i] = c.xd0[i] / c.xScale[i];
        x[i] = c.x0[i];
        xd[i] = c.xd0[i];
    }
    if (o.grid == 4) {
        int flag = 0;
        double modelInterval = 0.0;
        blosit_(&flag, &modelInterval);
        if (flag != 0 && modelInterval != 0.0) {
            c.outputInterval = modelInterval;
        } else {
            krt::message(1, 72, {c.outputInterval}, {});
        }
    }
    c.maxOrder = std::max(c.props.order, 0);
    c.minStep = c.neq == 0 ? 0.0 : c.tEnd - c.tGridStart;
    c.maxStep = 0.0;
    c.tNextOutput = c.tPrevOut = c.tout = c.tGridStart;
    c.fmaxLimit = o.fmax;
    c.tgridPos = 0;
    c.failureCount = 0;
    c.gridCount = 0;
    c.eventPending = 0;
    c.outputDue = 1;
    c.timeEventNow = c.stateEventNow = c.stepEventNow = c.inputEventNow = 0;
    c.tEndThreshold = c.tEnd - std::fabs(c.tEnd) * 10.0 * c.eps;
    shareRunWithServices(d);
    *err = 0;
}

void integratorDimensionCheck(int* err) {
    *err = 1;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    krt::ControlState& c = d->simControl;
    krt::RunOptions& o = c.options;
    auto* basicI = static_cast<std::int32_t*>(getBasicIKorvaneStruct());

    const double reals[5] = {o.teps, o.delaym, o.StopTime, o.eveps, o.Tolerance};
    int flags = o.debug & ~1;
    if (o.debug & 1) {
        if (o.pdebug > 4) flags |= 2 | 4;
        if (o.pdebug > 9) flags |= 0x40;
        if (o.pdebug > 10) flags |= 0x80;
        if (o.pdebug >= 80) flags |= 0x1000;
    }
    const int ints[4] = {d->settings.lprec ? 3 : 2, flags, o.eviter, c.props.fixedStep ? 1 : 0};

    if (basicI) basicI[0] = (c.method == krt::kMethodEuler) ? 2 : 0;
    if (basicI && basicI[5] == 1 && basicI[0] == 0) {
        krt::message(1, 79, {}, {});
        return;
    }
    c.inlineStepRate = (c.props.fixedStep && o.MaxFixedStep != 0.0) ? 1.0 / o.MaxFixedStep : 0.0;
    dsuseSetSolverOptions(reals, ints);
    for (int i = 0; i < c.nzMax; ++i) c.JCROSS[i] = 0;
    double* xd = c.signal + c.posXd;
    for (int i = 0; i < c.nxMax; ++i) xd[i] = c.xd0[i];
    if (c.modelKind == krt::kModelInlineDae) {
        for (int i = 0; i < c.nxMax; ++i) xd[c.nxMax + i] = c.x0[i];
        xd[2 * c.nxMax] = 0.0;
    }
    c.modelNextTimeEvent[0] = c.modelNextTimeEvent[1] = c.T;

    int dims[2] = {c.nxMax, c.nzMax};
    int result = 0;
    krt::dsblockStart(&c.blockNumber, &c.T, c.x0, xd, c.signal + c.posU, c.JCROSS, c.modelNextTimeEvent, dims,
                 &result);
    if (result != 0) {
        *err = result;
        return;
    }
    for (int i = 0; i < c.nxMax; ++i) c.xd0[i] = xd[i];
    if (dims[0] < 0 || dims[0] > c.nxMax) {
        krt::message(2, 42, {}, {dims[0], c.nxMax});
        return;
    }
    c.neq = dims[0];
    if (dims[1] < 0 || dims[1] > c.nzMax) {
        krt::message(2, 43, {}, {dims[1], c.nzMax});
        return;
    }
    c.nz = dims[1];
    for (int i = 0; i < c.nz; ++i) {
        if (c.JCROSS[i] < -1 || c.JCROSS[i] > 1) {
            krt::message(2, 44, {}, {i + 1, c.JCROSS[i]});
            return;
        }
    }
    shareRunWithServices(d);
    *err = 0;
}

void signalVectorsFree(void) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    krt::release(d->simControl.signal);
    krt::release(d->simControl.preEvent);
}

void integratorFreeWork(void) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    krt::ControlState& c = d->simControl;
    krt::ModelInterfaceState& m = d->model;
    signalVectorsFree();
    krt::freeIntegratorVectors(c);
    krt::methodFreeWork();
    if (m.lengthStates > 0) {
        std::int64_t indexes[3] = {d->work.states, d->work.derivatives, d->work.scales};
        int count = 3, kind = 3;
        workStorageFree(indexes, nullptr, &count, &kind);
        m.lengthStates = 0;
    }
    d->work.states = d->work.derivatives = d->work.scales = 0;
    c.x0 = c.xd0 = c.xScale = nullptr;
    dsuseParametersFree();
    dsuseSignalsFree();
    struct Slot {
        std::int64_t* index;
        std::int32_t* length;
        int kind;
    } slots[] = {{&m.slots.f, &m.lengthF, 3}, {&m.slots.iuser, &m.lengthIuser, 1}, {&m.slots.strpar, &m.lengthStrpar, 3}};
    for (Slot& s : slots) {
        if (*s.length > 0) {
            int one = 1;
            workStorageFree(s.index, nullptr, &one, &s.kind);
        }
        *s.index = 0;
        *s.length = 0;
    }
    d->basic.basicD = nullptr;
    d->basic.basicI = nullptr;
    d->basic.stringParameters = nullptr;
}

void aadsInitializeData(double* t) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !d->simControl.signal) return;
    krt::ControlState& c = d->simControl;
    krt::dsblockInitializeData(t, c.signal + c.posX, c.preEvent + c.posXd, c.signal + c.posU, nullptr);
}

void aadsInitializeDataDae(double* t) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !d->simControl.signal) return;
    krt::ControlState& c = d->simControl;
    krt::dsblockInitializeData(t, c.signal + c.posX, c.signal + c.posXd, c.signal + c.posU, nullptr);
}

}  // namespace krt
