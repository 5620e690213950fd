/*
 * Solves linear system 4 for the drone's ten coupled accelerations and derives the state
 * derivatives from the solution. noteLevelTwoCurrent must run as level 1 opens, before
 * levelTwoDynamics, because the two share the record's levelTwoKeepNoted and levelTwoComplete
 * flags; together they decide whether the last level-2 results are reused. Otherwise
 * levelTwoDynamics runs the rotor kinematics and fills A and b from the expanded assembly. It
 * hands both to vtrli5_ and scatters the solution into W and F. It then re-evaluates the balances
 * at the solution to write the loads before forming the derivatives. assembleFromResiduals builds
 * the same system from residual differences.
 */
#include "fmu/model/dynamics/acceleration_system.hpp"

#include "fmu/model/dynamics/acceleration_balances.hpp"
#include "fmu/model/dynamics/acceleration_expansion.hpp"
#include "fmu/model/dynamics/drone_frames.hpp"
#include "fmu/model/dynamics/rotor_kinematics.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/real_arrays.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/solvers/dense_systems.hpp"

namespace altivex::drone {

namespace {

constexpr int N = kAccelerationUnknowns;

// Unknowns: where the solution is stored (W, or F for the three marked).
struct Unknown {
    const char* name;
    int slot;
    bool derivative;
};
constexpr Unknown kUnknowns[N] = {
    {"droneChassis1.bodyShape.body.a_0[3]", 1246, false},
    {"droneChassis1.bodyShape.body.a_0[2]", 1245, false},
    {"droneChassis1.bodyShape.body.a_0[1]", 1244, false},
    {"propellerRev2.bodyShape4.body.der(w_a[3])", 7207, false},
    {"propeller3.bodyShape4.body.der(w_a[3])", 4354, false},
    {"propellerRev1.bodyShape4.body.der(w_a[3])", 5780, false},
    {"droneChassis1.bodyShape.body.der(w_a[3])", 5, true},
    {"propeller1.bodyShape4.body.der(w_a[3])", 2928, false},
    {"droneChassis1.bodyShape.body.der(w_a[2])", 4, true},
    {"droneChassis1.bodyShape.body.der(w_a[1])", 3, true},
};
// The same names in the same order, passed to the solver with the system.
const char* const kUnknownNames[N] = {kUnknowns[0].name, kUnknowns[1].name, kUnknowns[2].name, kUnknowns[3].name,
                                      kUnknowns[4].name, kUnknowns[5].name, kUnknowns[6].name, kUnknowns[7].name,
                                      kUnknowns[8].name, kUnknowns[9].name};
// x0 starts from stepMemory[12..21], one slot per unknown in kUnknowns order.
constexpr int kStepMemoryStart = 12;

// Equation temporaries of the system.
constexpr int kMatrix = 3141;
constexpr int kRealWork = 3241;
constexpr int kRightHandSide = 3401;
constexpr int kStartVector = 3411;
constexpr int kSystem4 = 4;
constexpr int kSolverMode = 3;

// Sign copies: each target is the negation of its source.
struct SignCopy {
    int target, source, count;
};
// {1433, 1377, 4} sets W[1433..1436] to -W[1377..1380].
constexpr SignCopy kSignCopies[] = {
    {2313, 2128, 3}, {1190, 1136, 3}, {1194, 1140, 1}, {1433, 1377, 4}, {1679, 1623, 3}, {1683, 1627, 1},
    {1925, 1872, 4}, {3226, 2688, 3}, {4652, 4114, 3},  {6078, 5540, 3}, {7505, 6967, 3}, {3506, 3338, 1},
    {4932, 4764, 1}, {6359, 6190, 1}, {7786, 7617, 1},  {3499, 2444, 6}, {4925, 2450, 6}, {6351, 2438, 6},
    {7778, 2456, 6}, {3839, 3863, 1}, {5265, 5289, 1},  {6690, 6714, 1}, {8117, 8141, 1}, {3259, 3265, 1},
    {4685, 4691, 1}, {6111, 6117, 1}, {7538, 7544, 1},
};

}  // namespace

// C is affine in x, so C(e_c) - C(0) is column c. If C_r(x) = 2 x_c + 3, then C_r(e_c) = 5, C_r(0)
// = 3, A[r + 10c] = 2 and b_r = -3.
void assembleFromResiduals(EquationFrame& f, double* A, double* b) {
    double zero[N] = {};
    double C0[N];
    accelerationResidual(f, zero, C0);
    for (int c = 0; c < N; ++c) {
        double e[N] = {};
        e[c] = 1.0;
        double Cc[N];
        accelerationResidual(f, e, Cc);
        // Column-major: entry (2, 3) sits at 2 + 10·3 = 32.
        for (int r = 0; r < N; ++r) A[r + N * c] = Cc[r] - C0[r];
    }
    for (int r = 0; r < N; ++r) b[r] = -C0[r];
}

void accelerationResidual(EquationFrame& f, const double* x, double* C) {
    accelerationBalances(f.auxiliaries, f.states, f.realParameters, x, C);
}

void noteLevelTwoCurrent(EquationFrame& f) {
    // Current only for a crossings request at level 2 or higher while no event is being handled.
    const bool current = *f.request == krt::kRequestCrossings && *f.level >= krt::kRequestDerivatives &&
                         !f.data->eventFlag;
    ModelInstanceData* d = f.data;
    d->levelTwoKeepNoted = current ? 1 : 0;
    // An evaluation that opens level 1 anew outdates the last results until
    // its own level 2 completes (a failure on the way keeps nothing).
    if (!current && levelGate(f, 1)) d->levelTwoComplete = 0;
}

bool levelTwoResultsKept(const ModelInstanceData* d) { return d->levelTwoKeepNoted != 0 && d->levelTwoComplete != 0; }

bool levelTwoDynamics(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    double* TMP = d->equationTemporaries;
    // The indicators at a point whose derivatives are evaluated: nothing
    // here has changed since. The note holds for this evaluation only.
    const bool keep = levelTwoResultsKept(d);
    // The note serves this evaluation only; the next one must be noted again.
    d->levelTwoKeepNoted = 0;
    d->crossingsKeptLevel = keep ? krt::kRequestDerivatives : 0;
    if (keep) return true;
    // Cleared before computing, so a solver failure leaves nothing to be kept.
    d->levelTwoComplete = 0;
    double* W = f.auxiliaries;
    double* X = f.states;
    double* F = f.derivatives;
    rotorKinematics(W, X, f.realParameters, AxialTorqueSource::kBoundSlot);

    double* A = TMP + kMatrix;
    double* b = TMP + kRightHandSide;
    double* x0 = TMP + kStartVector;
    // Descriptors over the temporaries with constant dimension vectors: the
    // evaluation takes no scratch memory for them.
    std::int32_t matrixDims[2] = {N, N}, vectorDims[1] = {N};
    const RealArray matrix{2, matrixDims, A}, rightHandSide{1, vectorDims, b}, start{1, vectorDims, x0};
    RealFill(rightHandSide, 0.0);
    const LinearSystemStore store = linearSystemStore(d, kSystem4);
    std::int32_t* state = store.factorState;
    *state = 0;
    // A is cleared first because accelerationCoefficients writes only the 82 structural entries
    // and leaves the rest untouched.
    RealFill(matrix, 0.0);
    accelerationCoefficients(W, f.realParameters, A);
    accelerationKnownParts(W, X, f.realParameters, b);
    for (int i = 0; i < N; ++i) x0[i] = d->stepMemory[kStepMemoryStart + i];
    *store.parameterStamp = f.flags->parameterChangeCounter;
    const int system = kSystem4, mode = kSolverMode, n = N;
    int error = 0;
    vtrli5_(&system, &mode, A, &n, &n, b, x0, &modelTime(d), &d->eventFlag, &f.flags->logFlags, TMP + kRealWork,
            store.integerWork, state, kUnknownNames, &error, nullptr);
    RealAssign(start, rightHandSide);
    // On failure the error becomes the status and levelTwoComplete stays 0.
    if (error != 0) {
        *f.status = error;
        return false;
    }
    for (int i = 0; i < N; ++i) (kUnknowns[i].derivative ? F : W)[kUnknowns[i].slot] = x0[i];

    // The loads at the solution, their sign copies and the state derivatives.
    double C[N];
    // The call matters for its side effect: it writes the loads at x0 into W. The sign copies
    // below negate those loads, so they must follow it.
    accelerationResidual(f, x0, C);
    for (const SignCopy& s : kSignCopies)
        for (int i = 0; i < s.count; ++i) W[s.target + i] = -W[s.source + i];
    const double* T = W + kChassisRows;
    for (int k = 0; k < 3; ++k) F[kVelocityState + k] = W[balances::kBodyTable[balances::kShape3].origin + k];
    for (int p = 0; p < kRotorCount; ++p) {
        const RotorMember& m = kRotorMembers[p];
        F[m.angle] = X[m.relativeSpeed];
        // A rotor's relative-speed derivative is its solved acceleration minus the chassis
        // der(w_a[3]) in F[5].
        F[m.relativeSpeed] = x0[balances::kRotorLoads[p].unknown] - F[5];
    }
    for (int k = 0; k < 3; ++k) {
        W[2148 + k] = X[kVelocityState + k] - 0.25 * (T[3 + k] * X[5] - T[6 + k] * X[4]);
        F[kPositionState + k] = W[2148 + k] + 0.25 * (T[k] * X[5] - T[6 + k] * X[3]);
    }
    // Set only after every result above is written; levelTwoResultsKept requires it.
    d->levelTwoComplete = 1;
    return true;
}

}  // namespace altivex::drone
