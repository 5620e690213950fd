/*
 * Solves the chassis orientation for level 1 and ends the initial event iteration. levelOne runs a
 * reverse-communication Newton loop. Each pass evaluates the quaternion residuals into the
 * equation temporaries under a setjmp guard. When the pass needs a Jacobian, jacobianAndSelection
 * builds it and checks or recomputes the dynamic state selection. The status, iterate and
 * residuals then go to vtrnon8_, which returns the next status. The solver's memory lives in the
 * system store and the equation temporaries, and is cleared when the initialisation counter
 * changes. orientationStartValue gives extrapolated start values from the step memory; failedPass
 * turns this off by invalidating the stored times.
 */
#include "fmu/model/dynamics/level_one.hpp"

#include <csetjmp>
#include <cstring>

#include "fmu/model/dynamics/acceleration_system.hpp"
#include "fmu/model/dynamics/drone_frames.hpp"
#include "fmu/model/initialisation/quaternion_system.hpp"
#include "fmu/model/structure/library_functions.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/real_arrays.hpp"
#include "runtime/base/lapack.hpp"
#include "runtime/solvers/newton_entries.hpp"
#include "runtime/solvers/state_selection.hpp"

namespace altivex::drone {

namespace {

// Log flag bits.
constexpr int kLogEvents = 0x2;
constexpr int kLogInitialisation = 0x4;
constexpr int kLogQuiet = 0x400;
constexpr int kLogSelection = 0x2000;
constexpr int kLogSelectionAtEnd = 0x4000;
constexpr int kLogCountEvaluations = 0x20000;

// Solver status words of the reverse communication.
constexpr int kStatusJacobian = 2;
constexpr int kStatusJacobianOther = 32;
constexpr int kStatusFailedOffset = 100;
constexpr int kStatusStartWithJacobian = -11;
constexpr int kStatusRestart = -1;
constexpr int kRequestTerminal = 7;

// kSystem - 1 indexes the nonlinear statistics arrays, and kSystem must not exceed the system
// count from getNonlinearStatistics, which levelOne checks before each solver call.
constexpr int kSystem = 2;          // the simulation nonlinear system, counted from 1
constexpr int kSystems = 2;         // QNLmax
constexpr int kUnknowns = kQuaternionUnknowns;
// levelOne allows at most this many restarts for a new selection within one solve.
constexpr int kMaxReselections = 5;
// kInvalidTime lies below kValidTimeLimit, so writing it into a stored time makes
// orientationStartValue stop extrapolating.
constexpr double kInvalidTime = -1e40;
constexpr double kValidTimeLimit = -1e30;
constexpr double kExtrapolationCap = 4.0;

// Equation temporaries of the system.
constexpr int kJacobian = 1960;
constexpr int kRealWork = 1976;
constexpr int kResiduals = 2034;
constexpr int kIterate = 2038;
constexpr int kIterateCopy = 2046;
constexpr int kResidualCopy = 2050;
constexpr int kProducts = 2058;
constexpr int kSelectionWork = 2074;
// The build stops if the solver's real work length differs from the length the quaternion system
// reserves.
static_assert(kQuaternionRealWork == krt::newtonRealWorkLength(kUnknowns));
constexpr const int* kUnknownSlot = kQuaternionSlots;
constexpr const char* const* kUnknownNames = kQuaternionNames;
constexpr char kTag[] = "Tag: simulation.nonlinear[1]";

// Frame origins: propellerRev2 (the outputs), reference position.
constexpr int kOutputOrigin = 1950;
constexpr int kReferencePosition = 8265;

// World check of the initial tail.
constexpr int kWorldDirection = 25;

}  // namespace

double orientationStartValue(const EquationFrame& f, int i) {
    ModelInstanceData* d = f.data;
    const double a = d->stepMemoryPrevious[i];
    const double b = d->stepMemory[i];
    const double t0 = stepMemoryTimes(d, 0);
    const double t1 = stepMemoryTimes(d, 1);
    const double t = modelTime(d);
    // Only forward from the latest stored point: a host that sets an
    // earlier time starts from the stored value.
    if (f.flags->stepFlag && d->stepMemoryCount > i && t0 > kValidTimeLimit && t1 > t0 && t >= t1) {
        // With t0 = 0, t1 = 1 and t = 2 the factor is 2 and the result is 2b - a. At t = 10 the
        // factor is capped to 4, giving a + 4(b - a).
        double c = (t - t0) / (t1 - t0);
        if (c > kExtrapolationCap) c = kExtrapolationCap;
        return a + c * (b - a);
    }
    return b;
}

namespace {

// A new selection is computed on every initialisation pass. At an event it is computed only after
// levelOne has set reselect following a rejected selection.
bool newSelectionWanted(const EquationFrame& f, int reselect) {
    return f.data->initFlag || (f.data->eventFlag && reselect);
}

bool selectionReported(const EquationFrame& f) {
    const int log = f.flags->logFlags;
    // The selection is reported when selection logging is on. It is also reported with event
    // logging outside initialisation, or during initialisation when initialisation logging is also
    // set.
    return (log & kLogSelection) || ((log & kLogEvents) && (!f.data->initFlag || (log & kLogInitialisation)));
}

// The Jacobian of the residuals and the state selection, in a pass that
// evaluates the Jacobian. Returns whether the present selection is rejected.
bool jacobianAndSelection(EquationFrame& f, int reselect) {
    ModelInstanceData* d = f.data;
    double* W = f.auxiliaries;
    double* TMP = d->equationTemporaries;
    double* J = TMP + kJacobian;
    double* P = W + kSelectionMatrix;
    int* selection = nonlinearSystemStore(d, kSystem).selectionWork;
    // J is column-major 4 by 4, with entry row + 4·column. Row 0 gets -2 times each unknown, and
    // rows 1 to 3 get the selection matrix P, whose row k is stored at P[4k + j].
    RealFill(RealArrayView(J, 2, kUnknowns, kUnknowns), 0.0);
    for (int j = 0; j < kUnknowns; ++j) J[4 * j] = -2.0 * W[kUnknownSlot[j]];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < kUnknowns; ++j) J[k + 1 + 4 * j] = P[4 * k + j];
    bool rejected = false;
    if (newSelectionWanted(f, reselect)) {
        double u[kUnknowns];
        for (int j = 0; j < kUnknowns; ++j) u[j] = W[kUnknownSlot[j]];
        const RealArray q = RealVectorLiteral(kUnknowns, u[0], u[1], u[2], u[3]);
        // ComputeP derives a new P from J. The selected states are then reset to P·q so the three
        // selection residuals become zero, and rows 1 to 3 of J are refreshed from the new P.
        ComputeP(J, TMP + kSelectionWork, 1, 1, kUnknowns, selection, P);
        const char trans = 'T';
        const int m = kUnknowns, n = 3, inc = 1;
        const double one = 1.0, zero = 0.0;
        double* X = f.states;
        // With trans 'T' and leading dimension 4, dgemv reads P as a 4 by 3 matrix whose column k
        // is row k of P. Entry k of the result is therefore the sum of P[4k + j]·q[j].
        dgemv_(&trans, &m, &n, &one, P, &m, q.data, &inc, &zero, X + kSelectedStates, &inc, 1);
        for (int k = 0; k < 3; ++k) {
            double sum = 0.0;
            for (int j = 0; j < kUnknowns; ++j) sum += P[4 * k + j] * q.data[j];
            TMP[kResiduals + 1 + k] = -X[kSelectedStates + k] + sum;
            for (int j = 0; j < kUnknowns; ++j) J[k + 1 + 4 * j] = P[4 * k + j];
        }
        releaseToMark();
        if (selectionReported(f))
            reportStateSelectAlways(kUnknownNames, P, modelTime(d), 1, kUnknowns, f.flags->logFlags);
        d->stateSelectionChanged = 1;
    } else {
        // Without a new selection, CheckP tests the present P against J. A non-zero result makes
        // levelOne ask for a new selection.
        rejected = CheckP(J, TMP + kSelectionWork, 1, kUnknowns, selection, P) != 0;
    }
    // At the terminal request the final selection is logged when logging at the end is set,
    // whichever branch ran.
    if ((f.flags->logFlags & kLogSelectionAtEnd) && *f.request == kRequestTerminal)
        reportStateSelectAlways(kUnknownNames, P, modelTime(d), 1, kUnknowns, f.flags->logFlags);
    return rejected;
}

bool jacobianPass(int status) {
    // The start status -11 lies in the -19 to -11 band, so the first pass of every solve builds
    // the Jacobian.
    return status == kStatusJacobian || status == kStatusJacobianOther || (status > -20 && status <= -11);
}

// The error branch of a pass: the failed evaluation is handed to the solver.
void failedPass(EquationFrame& f, volatile int& status) {
    ModelInstanceData* d = f.data;
    const bool quiet = f.flags->logFlags & kLogQuiet;
    resetMarksAndStack();
    d->modelStatus = 0;
    // A failure after the first evaluation is passed on as a status above 100, which the solver is
    // left to handle.
    if (status > 0) {
        status = status + kStatusFailedOffset;
        if (!quiet) modelMessage("Non-linear solver will attempt to handle this problem.\n");
        return;
    }
    if (!quiet) modelMessage("First evaluation failed for non-linear solver.\n");
    // A failed first evaluation invalidates stored times 1 and 3, so orientationStartValue then
    // returns the stored value instead of extrapolating.
    if (f.flags->stepFlag) {
        stepMemoryTimes(d, 1) = kInvalidTime;
        stepMemoryTimes(d, 3) = kInvalidTime;
    }
    // The solve restarts, except when status is 0 and an outer status is already set; in that case
    // status stays 0.
    if (!(status == 0 && *f.status != 0)) status = kStatusRestart;
}

// The simulation system's arrays, laid out as the initialisation's system.
QuaternionSystem orientationSystem(ModelInstanceData* d) {
    double* T = d->equationTemporaries;
    return {T + kJacobian,     T + kRealWork,      T + kResiduals, T + kIterate,
            T + kIterateCopy,  T + kResidualCopy,  T + kProducts,  T + kSelectionWork};
}

}  // namespace

bool initialTail(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    // The derivative step uses the gate left in sectionActive by the preceding section. Each later
    // section reads its own gate first.
    if (d->sectionActive)
        for (int k = 1; k < 3; ++k) f.derivatives[kSelectedStates + k] = selectedStateDerivative(f.auxiliaries, k);
    d->sectionActive = startGate(d);
    if (d->sectionActive) *f.level = 0;
    d->sectionActive = initCall(d);
    if (d->sectionActive) {
        *f.level = 0;
        d->initFlag = 0;
        // initFlag is cleared around the discrete check so it runs as a non-initial pass, then
        // restored. Crossings are requested only with inline integration, the step flag and a
        // crossings request.
        runDiscreteCheck(f, 2, d->inlineIntegration && f.flags->stepFlag && *f.request == krt::kRequestCrossings);
        d->initFlag = 1;
    }
    d->sectionActive = initialGate(f);
    if (!d->sectionActive) return true;
    *f.level = 0;
    constexpr const char* kLengthText = "Modelica.Math.Vectors.length(world.n)";
    makeEquationTextCurrent(kLengthText);
    RealArray n = RealArrayView(f.auxiliaries + kWorldDirection, 1, 3);
    double length = Modelica_Math_Vectors_length(&n);
    // The negated test also catches a NaN length. The length is recomputed with the equation text
    // current, so the assertion reports against this equation.
    if (!(length > 1e-10)) {
        makeEquationTextCurrent(kLengthText);
        n = RealArrayView(f.auxiliaries + kWorldDirection, 1, 3);
        length = Modelica_Math_Vectors_length(&n);
        modelAssert(length > 1e-10, "Modelica.Math.Vectors.length(world.n) > 1E-10",
                    "Parameter n of World object is wrong (length(n) > 0 required)");
    }
    resetMarksAndStack();
    if (d->homotopyActive) {
        if (d->homotopyLambda < 1) {
            // The continuation is not at its end: the rest of this pass is skipped.
            if (d->modelStatus == 0) d->modelStatus = krt::kResultHomotopyNext;
            return false;
        }
        // At lambda 1 the homotopy is finished: it is switched off and lambda is pinned to 1, so
        // later passes skip this branch.
        d->homotopyActive = 0;
        d->homotopyLambda = 1.0;
    }
    return true;
}

bool levelOne(EquationFrame& f) {
    noteLevelTwoCurrent(f);
    if (!openLevel(f, 1)) return true;
    if (levelTwoResultsKept(f.data)) return true;  // this point's level 1 is evaluated
    ModelInstanceData* d = f.data;
    ModelFlagRecord* flags = f.flags;
    double* W = f.auxiliaries;
    double* TMP = d->equationTemporaries;
    double* x = TMP + kIterate;
    double* r = TMP + kResiduals;
    const NonlinearSystemStore store = nonlinearSystemStore(d, kSystem);
    std::int32_t* iwork = store.integerWork;
    std::int32_t& copyFlag = *store.jacobianSaved;
    std::int32_t& stamp = *store.initStamp;

    // First evaluation after an initialisation call: the kept solver state is void.
    if (stamp != initializationCounter(d)) {
        copyFlag = 0;
        std::memset(x, 0, sizeof(double) * kUnknowns);
        std::memset(r, 0, sizeof(double) * kUnknowns);
        std::memset(iwork, 0, sizeof(std::int32_t) * krt::newtonIntWorkLength(kUnknowns));
        std::memset(TMP + kRealWork, 0, sizeof(double) * kQuaternionRealWork);
    }
    // Storing the counter makes the reset happen once per initialisation call.
    stamp = initializationCounter(d);
    int* calls = nullptr;
    int* jacobians = nullptr;
    int* evaluations = nullptr;
    int systems = 0;
    getNonlinearStatistics(d, &systems, &calls, &jacobians, &evaluations, nullptr);
    if ((flags->logFlags & kLogCountEvaluations) && evaluations && systems >= kSystem) evaluations[kSystem - 1] += 1;

    // status, reselect and changeNeeded are volatile because they change inside the setjmp region
    // and must keep their values after a longjmp back.
    volatile int status = kStatusStartWithJacobian;
    const bool jacobianMode = flags->jacobianEvaluation != 0;
    // The first call in Jacobian-evaluation mode keeps the iterate and residuals as a base. Later
    // calls restore the iterate from that base. copyFlag follows jacobianEvaluation, so it clears
    // once that mode ends.
    if (jacobianMode && !copyFlag) {
        RealAssign(RealArrayView(TMP + kIterateCopy, 1, kUnknowns), RealArrayView(x, 1, kUnknowns));
        RealAssign(RealArrayView(TMP + kResidualCopy, 1, kUnknowns), RealArrayView(r, 1, kUnknowns));
        copyFlag = 1;
    } else if (copyFlag) {
        RealAssign(RealArrayView(x, 1, kUnknowns), RealArrayView(TMP + kIterateCopy, 1, kUnknowns));
        copyFlag = flags->jacobianEvaluation;
    }
    // While the homotopy is at its start, the extrapolated start value goes into W. In Jacobian
    // mode the kept iterate then overwrites W; otherwise the iterate is read from W.
    for (int i = 0; i < kUnknowns; ++i) {
        if (homotopyNotBeyondStart(d)) W[kUnknownSlot[i]] = orientationStartValue(f, i);
        if (jacobianMode)
            W[kUnknownSlot[i]] = x[i];
        else
            x[i] = W[kUnknownSlot[i]];
    }

    ThreadRuntimeContext* ctx = getThreadContext();
    std::jmp_buf saved;
    // The thread's error jump and recovery flag are saved, and restored after every pass. An error
    // outside a pass therefore reaches the outer handler, not this loop.
    std::memcpy(&saved, &ctx->errorJump, sizeof saved);
    const std::int32_t savedRecovered = ctx->errorsRecovered;
    volatile int reselect = 0;
    volatile int changeNeeded = 0;
    int reselections = 0;
    for (;;) {
        ctx->errorsRecovered = 1;
        // A longjmp from an error in the residual or Jacobian code lands here with status
        // unchanged, and failedPass turns it into a solver status.
        if (setjmp(ctx->errorJump) != 0) {
            ctx->errorsRecovered = savedRecovered;
            failedPass(f, status);
        } else {
            evaluateQuaternionResiduals(f, orientationSystem(d));
            if (jacobianPass(status)) {
                const bool rejected = jacobianAndSelection(f, reselect);
                if (newSelectionWanted(f, reselect)) reselect = 0;
                if (rejected) changeNeeded = 1;
            }
        }
        std::memcpy(&ctx->errorJump, &saved, sizeof saved);
        ctx->errorsRecovered = savedRecovered;

        // Status 0 means the solve converged. At a non-initial event with a rejected selection,
        // the solve restarts with reselect set. The post-increment allows five restarts; a sixth
        // rejection ends the loop with the latest iterate.
        if (status == 0) {
            if (!(d->eventFlag && !d->initFlag && changeNeeded)) break;
            reselect = 1;
            status = kStatusRestart;
            changeNeeded = 0;
            if (reselections++ >= kMaxReselections) break;
        }
        const double a = nonlinearToleranceBase(d);
        const double e = hysteresisEpsilon(d);
        // In Jacobian mode the solver sees residuals relative to those kept when the mode started.
        if (jacobianMode && copyFlag)
            RealSubtractRes(RealArrayView(r, 1, kUnknowns), RealArrayView(r, 1, kUnknowns),
                            RealArrayView(TMP + kResidualCopy, 1, kUnknowns));
        // The tolerance is the smaller of 1% of the base tolerance and half the hysteresis
        // epsilon. With a = 1e-6 and e = 1e-8 it is 5e-9.
        const double tol = 0.01 * a > 0.5 * e ? 0.5 * e : 0.01 * a;
        if (kSystem > systems) {
            modelMessage(
                "Internal error: The capacity for solving nonlinear systems of equations, QNLmax, needs to be "
                "increased");
            return false;
        }
        double nominal[kUnknowns] = {1.0, 1.0, 1.0, 1.0};
        int st = status;
        int info = 0;
        vtrnon8_(&st, 1, kUnknowns, x, r, TMP + kJacobian, nullptr, nullptr, 0, a, tol, &info, TMP + kRealWork,
                 kQuaternionRealWork, iwork, flags->logFlags, flags->jacobianEvaluation, kSystem, modelTime(d), calls,
                 jacobians, kSystems, kUnknownNames, nominal, f.status, kTag, *f.request, &failureAdviceFlag(d),
                 0);
        status = st;
        // The iterate is written back to W after every call, so the next pass evaluates the
        // residuals at the solver's new point.
        for (int i = 0; i < kUnknowns; ++i) W[kUnknownSlot[i]] = x[i];
        if (*f.status != 0) return false;
        // A selection rejected outside an event is not changed here, so a step event is requested
        // instead.
        if (changeNeeded && !d->eventFlag) flags->stepEventRequested = 1;
    }
    // Each output is the propellerRev2 frame origin minus the reference position, taken component
    // by component.
    for (int j = 0; j < 3; ++j) f.outputs[j] = W[kOutputOrigin + j] - W[kReferencePosition + j];
    return true;
}

}  // namespace altivex::drone
