// The initialisation nonlinear system of the chassis quaternion (nonlinear
// system 1): unknowns x = (Q1, Q4, Q2, Q3) = W[2044], W[2047], W[2045],
// W[2046]; residuals f0 = 1 - |Q|^2 and f(1+i) = P row i . x - X[21+i].
// The solver keeps its state in the record's temporaries between calls, so
// event iterations and homotopy steps of one initialisation go on from it.
#include "fmu/model/initialisation/quaternion_system.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/solvers/newton_entries.hpp"

namespace altivex::drone {

const char* const kQuaternionNames[kQuaternionUnknowns] = {
    "droneChassis1.bodyShape3.body.Q[1]", "droneChassis1.bodyShape3.body.Q[4]",
    "droneChassis1.bodyShape3.body.Q[2]", "droneChassis1.bodyShape3.body.Q[3]"};

namespace {

// The tag text that vtrnon8_ receives for this system.
constexpr const char* kTag = "Tag: extended initialization.nonlinear[1]";

// Positions in the equation temporaries.
constexpr int kJacobianAt = 1842;
// The realWork offset lies 16 slots after the Jacobian, which is exactly the 4 x 4 matrix.
constexpr int kRealWorkAt = 1858;
// The residuals start 58 slots after realWork, which is kQuaternionRealWork.
constexpr int kResidualsAt = 1916;
constexpr int kUnknownsAt = 1920;
constexpr int kSavedUnknownsAt = 1928;
constexpr int kSavedResidualsAt = 1932;
// Slots 1940..1955 hold the sixteen products t[1940..1955] that evaluateQuaternionResiduals
// writes.
constexpr int kProductsAt = 1940;
constexpr int kSelectionWorkAt = 1956;

// Solver statuses: start with residual and Jacobian given, restart from x,
// the offset that reports a failed evaluation.
constexpr int kStartGiven = -11;
// afterFailedEvaluation returns this status when the first evaluation fails, so the solver starts
// again from x.
constexpr int kRestart = -1;
// This offset is added to the status at which a later evaluation failed; for example, a failure at
// status 2 is reported to the solver as 102.
constexpr int kEvaluationFailed = 100;

// Homotopy factor of one call: no solve yet, first solve under way.
constexpr double kNoSolveYet = -2.0;
// Set at the first solving status. Only in this state does a solver failure from 1 to 4 hand the
// problem over to the global homotopy.
constexpr double kFirstSolve = -1.0;

constexpr int kQuiet = krt::kNewtonFlagQuiet;
constexpr int kCountCalls = krt::kNewtonFlagCollectTags;
constexpr double kInvalidStepTime = -1e40;

// kStartGiven (-11) lies in the -19..-11 range, so the first evaluation of every call also builds
// the Jacobian and a new state selection.
bool asksJacobian(int status) { return status == 2 || status == 32 || (status >= -19 && status <= -11); }
bool solverFailure(int QiErr) { return QiErr >= 1 && QiErr <= 4; }

void say(const ModelFlagRecord* flags, const char* text) {
    // A null flags record does not silence the message.
    if (!flags || (flags->logFlags & kQuiet) == 0) modelMessage(text);
}

// One evaluation under the system's own trap: 1 when a model error unwound
// to it. Nothing here changes after setjmp, so no local needs volatile; the
// caller keeps its changing values outside this frame.
int evaluateTrapped(EquationFrame& f, const QuaternionSystem& q, int status) {
    ThreadRuntimeContext* const ctx = getThreadContext();
    // The previous arming is restored on both the normal and the unwinding exit, so an outer trap
    // state survives this evaluation.
    const std::int32_t armed = ctx->trapArmed;
    // This overwrites ctx->errorJump, which is why the caller copies its saved jump buffer back
    // after each evaluation.
    if (setjmp(ctx->errorJump) != 0) {
        ctx->trapArmed = armed;
        return 1;
    }
    ctx->trapArmed = 1;
    evaluateQuaternionResiduals(f, q);
    if (asksJacobian(status)) {
        evaluateQuaternionJacobian(f, q);
        // The selection runs after the Jacobian because it reads the Jacobian's constraint row. It
        // then rewrites residual rows 1..3 and Jacobian rows 1..3 from the new P.
        selectQuaternionStates(f, q);
    }
    ctx->trapArmed = armed;
    return 0;
}

// The status after an evaluation that failed at `status`.
int afterFailedEvaluation(EquationFrame& f, int status) {
    ModelInstanceData* d = f.data;
    // Clearing the model status lets the solver continue instead of the error propagating.
    resetMarksAndStack();
    d->modelStatus = 0;
    if (status < 1) {
        say(f.flags, "First evaluation failed for non-linear solver.\n");
        if (f.flags && f.flags->stepFlag) {
            d->stepMemoryTime = kInvalidStepTime;
            stepMemorySavedTime(d) = kInvalidStepTime;
        }
        // A failure at status 0, after the solver has already set *f.status, returns 0, which ends
        // the loop. Every other first-evaluation failure restarts from x.
        return (status == 0 && *f.status != 0) ? 0 : kRestart;
    }
    say(f.flags, "Non-linear solver will attempt to handle this problem.\n");
    return status + kEvaluationFailed;
}

}  // namespace

// Only pointers into the record's temporaries are built, so writes through q persist in the record
// between calls.
QuaternionSystem quaternionSystem(ModelInstanceData* d) {
    double* T = d->equationTemporaries;
    return {T + kJacobianAt,      T + kRealWorkAt,       T + kResidualsAt, T + kUnknownsAt,
            T + kSavedUnknownsAt, T + kSavedResidualsAt, T + kProductsAt,  T + kSelectionWorkAt};
}

void evaluateQuaternionResiduals(EquationFrame& f, const QuaternionSystem& q) {
    double* W = f.auxiliaries;
    const double* X = f.states;
    // Shifting the base makes t[1940] equal q.products[0]. This requires that q was built by
    // quaternionSystem for the same record as f.
    double* t = q.products - kProductsAt;  // indexed as the equation temporaries
    const double Q1 = W[2044], Q2 = W[2045], Q3 = W[2046], Q4 = W[2047];
    // The chassis rotation matrix from Q, rows W[1421..1423], W[1181..1183], W[1959..1961].
    t[1940] = Q3 * Q3;
    t[1941] = Q4 * Q4;
    W[1961] = 2 * (t[1940] + t[1941]) - 1;
    t[1942] = Q3 * Q2;
    t[1943] = Q1 * Q4;
    W[1960] = 2 * (t[1942] - t[1943]);
    t[1944] = Q3 * Q1;
    t[1945] = Q2 * Q4;
    W[1959] = 2 * (t[1944] + t[1945]);
    W[1183] = 2 * (t[1942] + t[1943]);
    W[1423] = 2 * (t[1944] - t[1945]);
    t[1946] = Q2 * Q2;
    W[1182] = 2 * (t[1946] + t[1941]) - 1;
    t[1947] = Q1 * Q2;
    t[1948] = Q3 * Q4;
    W[1422] = 2 * (t[1947] + t[1948]);
    W[1181] = 2 * (t[1947] - t[1948]);
    t[1949] = Q1 * Q1;
    W[1421] = 2 * (t[1949] + t[1941]) - 1;
    // Frames fixed on the chassis, 0.25 along its axes from the origin X[0..2].
    t[1950] = 0.25 * W[1183];
    W[2194] = X[2] + t[1950];
    W[2395] = W[2194] - 0.25 * W[1961];
    t[1951] = 0.25 * W[1182];
    W[2193] = X[1] + t[1951];
    W[2394] = W[2193] - 0.25 * W[1960];
    t[1952] = 0.25 * W[1181];
    W[2192] = X[0] + t[1952];
    W[2393] = W[2192] - 0.25 * W[1959];
    t[1953] = 0.25 * W[1423];
    W[1460] = W[2194] - t[1953];
    W[1706] = W[2194] + t[1950];
    W[1952] = W[2194] + t[1953];
    t[1954] = 0.25 * W[1422];
    W[1459] = W[2193] - t[1954];
    W[1705] = W[2193] + t[1951];
    W[1951] = W[2193] + t[1954];
    t[1955] = 0.25 * W[1421];
    W[1458] = W[2192] - t[1955];
    W[1704] = W[2192] + t[1952];
    W[1950] = W[2192] + t[1955];

    // The squares computed above are reused here, so Q = (1, 0, 0, 0) gives exactly 0.
    q.residuals[0] = 1 - (((t[1949] + t[1946]) + t[1940]) + t[1941]);
    const double* P = W + kSelectionMatrix;
    for (int i = 0; i < 3; ++i) {
        const double* row = P + kQuaternionUnknowns * i;
        // For example, a P row of (0, 1, 0, 0) makes this residual Q4 - X[21 + i].
        q.residuals[1 + i] = row[0] * Q1 + row[1] * Q4 + row[2] * Q2 + row[3] * Q3 - X[kSelectedStates + i];
    }
}

void evaluateQuaternionJacobian(EquationFrame& f, const QuaternionSystem& q) {
    const double* W = f.auxiliaries;
    double* J = q.jacobian;
    std::fill(J, J + kQuaternionUnknowns * kQuaternionUnknowns, 0.0);
    // Entry J[i + 4j] is df_i/dx_j. Row 0 is -2 x_j; at Q = (1, 0, 0, 0) it is (-2, 0, 0, 0).
    for (int j = 0; j < kQuaternionUnknowns; ++j) J[kQuaternionUnknowns * j] = -2 * W[kQuaternionSlots[j]];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < kQuaternionUnknowns; ++j)
            J[(i + 1) + kQuaternionUnknowns * j] = W[kSelectionMatrix + kQuaternionUnknowns * i + j];
}

void solveInitialQuaternionSystem(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    ModelFlagRecord* flags = f.flags;
    double* W = f.auxiliaries;
    const QuaternionSystem q = quaternionSystem(d);
    const NonlinearSystemStore store = nonlinearSystemStore(d, kQuaternionSystemNumber);
    const int n = kQuaternionUnknowns;
    const int jacobianMode = flags ? flags->jacobianEvaluation : 0;
    const int logFlags = flags ? flags->logFlags : 0;
    int systems = 0;
    int *residualCounts = nullptr, *jacobianCounts = nullptr, *callCounts = nullptr;
    getNonlinearStatistics(d, &systems, &residualCounts, &jacobianCounts, &callCounts, nullptr);

    double s = kNoSolveYet;
    // When the record's stamp differs from the current initialisation counter, the stored work
    // belongs to an earlier initialisation and is discarded.
    if (*store.initStamp != initCallCounter(d)) {
        // A new initialisation: the solver starts from zeroed work.
        *store.jacobianSaved = 0;
        std::fill(q.unknowns, q.unknowns + n, 0.0);
        std::fill(q.residuals, q.residuals + n, 0.0);
        std::fill(store.integerWork, store.integerWork + krt::newtonIntWorkLength(n), 0);
        std::fill(q.realWork, q.realWork + kQuaternionRealWork, 0.0);
    }

    // The solve attempt.
    if (d->homotopyActive) s = 1 - d->homotopyLambda;
    *store.initStamp = initCallCounter(d);
    ThreadRuntimeContext* ctx = getThreadContext();
    std::jmp_buf savedJump;
    // The saved buffer is restored after every evaluation, because evaluateTrapped's setjmp
    // replaces it.
    std::memcpy(&savedJump, &ctx->errorJump, sizeof(std::jmp_buf));
    if ((logFlags & kCountCalls) && callCounts && systems >= 1) callCounts[kQuaternionSystemNumber - 1] += 1;
    int status = kStartGiven;
    // In Jacobian mode, the first call records x and f as a baseline. Later calls restart x from
    // that baseline, and jacobianSaved is cleared once the mode is off.
    if (jacobianMode && !*store.jacobianSaved) {
        std::copy(q.unknowns, q.unknowns + n, q.savedUnknowns);
        std::copy(q.residuals, q.residuals + n, q.savedResiduals);
        *store.jacobianSaved = 1;
    } else if (*store.jacobianSaved) {
        std::copy(q.savedUnknowns, q.savedUnknowns + n, q.unknowns);
        *store.jacobianSaved = jacobianMode;
    }
    // In Jacobian mode, W is loaded from the baseline x; otherwise x starts from the current Q
    // held in W.
    for (int i = 0; i < n; ++i) {
        if (jacobianMode)
            W[kQuaternionSlots[i]] = q.unknowns[i];
        else
            q.unknowns[i] = W[kQuaternionSlots[i]];
    }

    // This is a reverse-communication loop. Each round evaluates at W, and vtrnon8_ then updates
    // the status and x. A status of 0 ends the loop.
    for (;;) {
        const int failed = evaluateTrapped(f, q, status);
        std::memcpy(&ctx->errorJump, &savedJump, sizeof(std::jmp_buf));
        if (failed) status = afterFailedEvaluation(f, status);
        if (status == 0) break;

        double tolerance1 = nonlinearTolerance(d);
        // For example, a tolerance of 1e-6 and an epsilon of 1e-10 give min(1e-8, 5e-11) = 5e-11.
        const double tolerance2 = std::min(0.01 * nonlinearTolerance(d), 0.5 * hysteresisEpsilon(d));
        // Outside any homotopy step, both tolerances use the tighter value.
        if (s < 0 && !jacobianMode) tolerance1 = tolerance2;
        // Status 1, or any status below -1, marks the first solve as under way.
        if (s == kNoSolveYet && !jacobianMode && (status == 1 || status < -1)) s = kFirstSolve;
        if (jacobianMode && *store.jacobianSaved)
            for (int i = 0; i < n; ++i) q.residuals[i] -= q.savedResiduals[i];
        // The statistics arrays are indexed by system number minus 1, so at least one system slot
        // is needed.
        if (systems < kQuaternionSystemNumber) {
            modelMessage("Internal error: The capacity for solving nonlinear systems of equations, QNLmax, "
                         "needs to be increased");
            return;
        }
        // This flag is set only at initialisation with request 0 and level 0, after a homotopy
        // that is no longer active.
        const int tight = d->initFlag && *f.request == 0 && *f.level == 0 && d->homotopyUsed && !d->homotopyActive;
        // Unit nominal values leave the unknowns unscaled.
        double nominal[kQuaternionUnknowns] = {1.0, 1.0, 1.0, 1.0};
        int stopCode = 0;
        vtrnon8_(&status, 1, n, q.unknowns, q.residuals, q.jacobian, nullptr, nullptr, 0, tolerance1, tolerance2,
                 &stopCode, q.realWork, kQuaternionRealWork, store.integerWork, logFlags, jacobianMode,
                 kQuaternionSystemNumber, modelTime(d), residualCounts, jacobianCounts, systems, kQuaternionNames,
                 nominal, f.status, kTag, *f.request, &nonlinearFailureReported(d), tight);
        // Each iterate is written back to W, so the next evaluation sees it.
        for (int i = 0; i < n; ++i) W[kQuaternionSlots[i]] = q.unknowns[i];
        // A solver failure from 1 to 4 during the first solve does not return, so the loop goes on
        // and the homotopy handover below can take place.
        if (*f.status != 0 && !(solverFailure(*f.status) && s == kFirstSolve)) {
            if (s >= 0) solverProgressHook(1.0, 0);
            return;
        }
        // The request is normalised to 0 or 1.
        if (flags) flags->stepEventRequested = flags->stepEventRequested != 0 ? 1 : 0;
    }

    if (solverFailure(*f.status) && s == kFirstSolve) {
        // The first solve failed: the global homotopy takes the problem over.
        *f.status = 0;
        say(flags, "Trying to solve non-linear system using global homotopy-method.");
        d->homotopyActive = 1;
        d->modelStatus = krt::kResultHomotopyStart;
        return;
    }
    // This is reached only after the loop ends with status 0 and no handover.
    storeSelectedStateDerivative(f);
}

}  // namespace altivex::drone
