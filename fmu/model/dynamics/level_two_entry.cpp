/*
 * Evaluates level 2 up to the motors. levelTwoEntry copies the angular velocity states. Unless
 * this point's level 2 results are kept, it then solves linear system 3 for the quaternion
 * derivative and sets the selected-state derivatives. The limiter clips the held discretePID5
 * output using relations 1 and 2. Four channels then mix the limited output with held controller
 * values, set any negative command to zero through relations 7 to 10, and each drive one DC motor.
 * A relation's value and nominal are written before its evaluator is called.
 */
#include "fmu/model/dynamics/level_two_entry.hpp"

#include "fmu/model/dynamics/acceleration_system.hpp"
#include "fmu/model/dynamics/drone_frames.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/real_arrays.hpp"
#include "fmu/support/relation_runtime.hpp"
#include "runtime/solvers/dense_systems.hpp"

namespace altivex::drone {

// Each entry's command slot equals the command of the kChannels entry whose motor index selects
// it, so motor reads the command its channel has just clipped.
const MotorMember kMotorMembers[kMotorCount] = {
    {"der(propeller3.dCmotor.w)", " -(propeller3.force.frame_b.f[3]+propeller3.dCmotor.bp*propeller3.dCmotor.w)",
     "propeller3.dCmotor.Jp", 4931, 281, 4764, 14, 14, 280, 282, 8},
    {"der(propeller1.dCmotor.w)", " -(propeller1.force.frame_b.f[3]+propeller1.dCmotor.bp*propeller1.dCmotor.w)",
     "propeller1.dCmotor.Jp", 3505, 231, 3338, 11, 11, 230, 232, 9},
    {"der(propellerRev2.dCmotor.w)",
     " -(propellerRev2.force.frame_b.f[3]+propellerRev2.dCmotor.bp*propellerRev2.dCmotor.w)",
     "propellerRev2.dCmotor.Jp", 7785, 382, 7617, 20, 20, 381, 383, 10},
    {"der(propellerRev1.dCmotor.w)",
     " -(propellerRev1.force.frame_b.f[3]+propellerRev1.dCmotor.bp*propellerRev1.dCmotor.w)",
     "propellerRev1.dCmotor.Jp", 6358, 331, 6190, 17, 17, 330, 332, 11},
};

namespace {

constexpr int kSolverMode = 3;
constexpr int kDirectionAbove = 0;  // relation "e > 0"
constexpr int kDirectionBelow = 1;  // relation "e < 0"

// Linear system 3: der(Q) from the chassis angular velocity.
constexpr int kSystem3 = 3;
constexpr int kMatrix = 2078;
constexpr int kRealWork = 2094;
constexpr int kRightHandSide = 2134;
constexpr int kSolution = 2138;
constexpr int kDoubledQuaternion = 2142;
// Step memory entries 4 to 7 give the solver's starting iterate for the quaternion derivative.
constexpr int kStepMemoryStart = 4;
const char* const kDerivativeNames[4] = {
    "droneChassis1.bodyShape3.body.der(Q[4])", "droneChassis1.bodyShape3.body.der(Q[3])",
    "droneChassis1.bodyShape3.body.der(Q[2])", "droneChassis1.bodyShape3.body.der(Q[1])"};
// x[i] is der(Q) in W[kDerivativeSlot[i]].
constexpr int kDerivativeSlot[4] = {2051, 2050, 2049, 2048};

// Control module.
constexpr int kLimiterInput = 1124;  // controlModule.discretePID5.y
constexpr int kLimiterMax = 78;      // DP
constexpr int kLimiterMin = 1133;    // W, -uMax
constexpr int kLimiterOutput = 1038;
constexpr int kHeldPid = 971;
constexpr int kHeldPid4 = 1096;
constexpr int kHeldPid2 = 1027;

// One control channel: first sum and its weights, output and its weights,
// the held input of the second stage, the relation and the clipped command.
struct Channel {
    int sum, w1, w2, output, v1, v2, heldInput, relation;
    const char* relationText;
    const char* crossingText;
    int command;
    int motor;  // index in kMotorMembers
};
// The first two channels use the held discretePID4 value and the last two the held discretePID2
// value. Each is loaded just before the channel whose relation is 7 or 9.
constexpr Channel kChannels[4] = {
    {1073, 57, 58, 952, 83, 84, kHeldPid4, 7, "controlModule.y2 < 0", "(controlModule.y2)-(0)", 4931, 0},
    {1072, 55, 56, 951, 79, 80, kHeldPid4, 8, "controlModule.y1 < 0", "(controlModule.y1)-(0)", 3505, 1},
    {1040, 43, 44, 953, 85, 86, kHeldPid2, 9, "controlModule.y3 < 0", "(controlModule.y3)-(0)", 7785, 2},
    {1039, 41, 42, 950, 81, 82, kHeldPid2, 10, "controlModule.y < 0", "(controlModule.y)-(0)", 6358, 3},
};
// discretePreviousValues entries of the held controller outputs.
constexpr int kHeldPidEntry = 0, kHeldPid2Entry = 1, kHeldPid4Entry = 2, kHeldPid5Entry = 3;

// Value and scale of relation k before it is evaluated.
RelationSlot prepareRelation(ModelInstanceData* d, int k, double left, double value) {
    // The nominal is |left| but at least 1: left = -3 gives 3, and left = 0.5 gives 1.
    const RelationSlot r = relationOf(d, k);
    *r.nominal = left > 1 ? left : (-left > 1 ? -left : 1.0);
    *r.value = value;
    return r;
}

// Relations 1 and 2 through the state-keeping evaluator.
bool limiterRelation(EquationFrame& f, int k, const char* text, const char* crossing, double left, double right,
                     int direction) {
    prepareRelation(f.data, k, left, left - right);
    // The evaluator gets the crossing array and whether crossing values are being requested. A
    // non-zero result means the relation holds.
    return handleevent5SInstance(f.data, text, crossing, f.crossings, k, *f.request == krt::kRequestCrossings,
                                 modelTime(f.data), f.flags->logFlags, direction, 0) != 0;
}

// Relations 7 to 10: the evaluator runs at events only; between events the
// stored truth word holds and the crossing values follow the value.
bool channelRelation(EquationFrame& f, const Channel& c, double left) {
    ModelInstanceData* d = f.data;
    const RelationSlot r = prepareRelation(d, c.relation, left, left - 0.0);
    if (d->eventFlag)
        handleevent5Instance(d, c.relationText, c.crossingText, c.relation, f.flags->logFlags, kDirectionBelow, 0);
    // Relation k owns crossing entries 2k - 2 and 2k - 1. Both get the value shifted by the stored
    // epsilon state.
    f.crossings[2 * c.relation - 2] = *r.value - *r.epsilonState;
    f.crossings[2 * c.relation - 1] = f.crossings[2 * c.relation - 2];
    *r.state = 1;
    return *r.crossingFlag != 0;  // any non-zero word is true, as at initialisation
}

void motor(EquationFrame& f, const MotorMember& m) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const double* X = f.states;
    double* F = f.derivatives;
    W[m.force] = -DP[m.gain] * W[m.command];
    // The stored step-memory value stays as the derivative when the inertia is zero and the
    // singular system is only reported.
    F[m.derivative] = f.data->stepMemory[m.stepMemory];
    // This is -(force + damping·speed), with force = -gain·command from the line above. It is
    // later divided by the inertia.
    const double n = -(W[m.force] + DP[m.damping] * X[m.speed]);
    if (DP[m.inertia] != 0.0)
        F[m.derivative] = n / DP[m.inertia];
    else
        reportSingularScalarSystem(m.derivativeName, m.numeratorText, m.inertiaText, n, DP[m.inertia], 3);
}

// Linear system 3; false when the solver rejects it.
bool quaternionDerivatives(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    double* W = f.auxiliaries;
    double* TMP = d->equationTemporaries;
    double* A = TMP + kMatrix;
    double* b = TMP + kRightHandSide;
    double* x = TMP + kSolution;
    // Descriptors with constant dimension vectors: no scratch memory.
    std::int32_t matrixDims[2] = {4, 4}, vectorDims[1] = {4};
    const RealArray matrix{2, matrixDims, A}, rightHandSide{1, vectorDims, b}, solution{1, vectorDims, x};
    RealFill(rightHandSide, 0.0);
    const LinearSystemStore store = linearSystemStore(d, kSystem3);
    std::int32_t* state = store.factorState;
    *state = 0;
    RealFill(matrix, 0.0);
    const double Q1 = W[kQuaternion], Q2 = W[kQuaternion + 1], Q3 = W[kQuaternion + 2], Q4 = W[kQuaternion + 3];
    double* q2 = TMP + kDoubledQuaternion;
    q2[0] = 2 * Q1;
    q2[1] = 2 * Q2;
    q2[2] = -2 * Q4;
    q2[3] = 2 * Q3;
    // rows holds the matrix row by row, and the loop stores it column-major as A[i + 4j].
    const double rows[4][4] = {{q2[0], q2[1], -2 * Q3, q2[2]},
                               {q2[1], -2 * Q1, q2[2], q2[3]},
                               {q2[3], q2[2], q2[0], -2 * Q2},
                               {q2[2], -2 * Q3, -2 * Q2, -2 * Q1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) A[i + 4 * j] = rows[i][j];
    // Only b[0] to b[2] get the negated angular velocity copy; b[3] keeps the 0 from RealFill.
    for (int i = 0; i < 3; ++i) b[i] = -W[kChassisAngularVelocityCopy + i];
    for (int i = 0; i < 4; ++i) x[i] = d->stepMemory[kStepMemoryStart + i];
    *store.parameterStamp = f.flags->parameterChangeCounter;
    const int system = kSystem3, mode = kSolverMode, n = 4;
    int error = 0;
    vtrli5_(&system, &mode, A, &n, &n, b, x, &modelTime(d), &d->eventFlag, &f.flags->logFlags,
            TMP + kRealWork, store.integerWork, state, kDerivativeNames, &error,
            nullptr);
    RealAssign(solution, rightHandSide);
    // A solver error is passed out through f.status and leaves the derivative slots untouched.
    if (error != 0) {
        *f.status = error;
        return false;
    }
    for (int i = 0; i < 4; ++i) W[kDerivativeSlot[i]] = x[i];
    return true;
}

}  // namespace

bool levelTwoEntry(EquationFrame& f) {
    if (!openLevel(f, 2)) return false;
    ModelInstanceData* d = f.data;
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const double* X = f.states;
    // The copy is needed before the solve because quaternionDerivatives reads it into the
    // right-hand side.
    for (int i = 0; i < 3; ++i) W[kChassisAngularVelocityCopy + i] = X[kAngularVelocityState + i];
    // At a point whose level 2 is evaluated the quaternion derivative stands.
    if (!levelTwoResultsKept(d)) {
        if (!quaternionDerivatives(f)) return false;
        for (int k = 0; k < 3; ++k) f.derivatives[kSelectedStates + k] = selectedStateDerivative(W, k);
    }

    W[kLimiterInput] = d->discretePreviousValues[kHeldPid5Entry];
    // Above uMax the output is uMax, below uMin it is uMin, and otherwise the input passes
    // through. Relation 2 is evaluated only when relation 1 is false.
    if (limiterRelation(f, 1, "controlModule.discretePID5.y > controlModule.limiter2.uMax",
                        "(controlModule.discretePID5.y) - (controlModule.limiter2.uMax)", W[kLimiterInput],
                        DP[kLimiterMax], kDirectionAbove))
        W[kLimiterOutput] = DP[kLimiterMax];
    else if (limiterRelation(f, 2, "controlModule.discretePID5.y < controlModule.limiter2.uMin",
                             "(controlModule.discretePID5.y) - (controlModule.limiter2.uMin)", W[kLimiterInput],
                             W[kLimiterMin], kDirectionBelow))
        W[kLimiterOutput] = W[kLimiterMin];
    else
        W[kLimiterOutput] = W[kLimiterInput];
    W[kHeldPid] = d->discretePreviousValues[kHeldPidEntry];

    // Channels run in table order, so each motor is evaluated right after its command is set.
    for (const Channel& c : kChannels) {
        W[c.sum] = DP[c.w1] * W[kLimiterOutput] + DP[c.w2] * W[kHeldPid];
        if (c.relation == 7) W[kHeldPid4] = d->discretePreviousValues[kHeldPid4Entry];
        if (c.relation == 9) W[kHeldPid2] = d->discretePreviousValues[kHeldPid2Entry];
        W[c.output] = DP[c.v1] * W[c.sum] + DP[c.v2] * W[c.heldInput];
        // A true relation (output below 0) makes the command 0; otherwise the command is the
        // output. An output of -2 gives 0, and 3 gives 3.
        W[c.command] = channelRelation(f, c, W[c.output]) ? 0.0 : W[c.output];
        motor(f, kMotorMembers[c.motor]);
    }
    return true;
}

}  // namespace altivex::drone
