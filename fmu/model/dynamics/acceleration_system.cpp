#include "fmu/model/dynamics/acceleration_system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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
const char* const kUnknownNames[N] = {kUnknowns[0].name, kUnknowns[1].name, kUnknowns[2].name, kUnknowns[3].name,
                                      kUnknowns[4].name, kUnknowns[5].name, kUnknowns[6].name, kUnknowns[7].name,
                                      kUnknowns[8].name, kUnknowns[9].name};
constexpr int kStepMemoryStart = 12;

// Equation temporaries of the system.
constexpr int kMatrix = 3141;
constexpr int kRealWork = 3241;
constexpr int kRightHandSide = 3401;
constexpr int kStartVector = 3411;
constexpr int kSystem4 = 4;
// Scratch temporaries that the expanded assembly leaves free: whether this
// evaluation may keep the results of the last one (noteLevelTwoCurrent) and
// whether that one completed.
constexpr int kKeepResults = 2147;
constexpr int kResultsComplete = 2148;
constexpr int kSolverMode = 3;

// Bodies. A chassis body turns with T and has the chassis angular velocity
// and acceleration; a rotor body turns with its rotor frame.
enum BodyIndex : int {
    kRoot, kShape1, kShape2, kShape3, kHub,
    kRotor1a, kRotor1b, kRotor3a, kRotor3b, kRotorRev1a, kRotorRev1b, kRotorRev2a, kRotorRev2b,
    kBodies
};
struct Body {
    int mass, center, inertia;  // inertia: 9 slots row by row, or with diagonal the first of I11 (stride 4)
    bool diagonal;
    int gravity;                // third world component of gravity at the body
    int origin;                 // acceleration of the body's origin, world frame
    int force;                  // inertial force, body frame
    int torque[3];              // inertial torque about the origin, body frame
    int rotor;                  // index in kRotorMembers, -1 for a chassis body
};
constexpr int kRootOrigin = 1244;  // a_0 of the root body: an unknown, passed apart
constexpr Body kBodyTable[kBodies] = {
    {1237, 1234, 1275, false, 1301, kRootOrigin, 1227, {1230, 1231, 1232}, -1},
    {1483, 1480, 1521, false, 1547, 1490, 1473, {1476, 1477, 1478}, -1},
    {1729, 1726, 1767, false, 1793, 1736, 1719, {1722, 1723, 1724}, -1},
    {1975, 1972, 2013, false, 2039, 1982, 1965, {1968, 1969, 1970}, -1},
    {2216, 2213, 2254, true, 2280, 2223, 2207, {2210, 2211, 2127}, -1},
    {2864, 2861, 2902, false, 2931, kRootOrigin, 2755, {2758, 2759, 2760}, 0},
    {3116, 3113, 3154, false, 3180, kRootOrigin, 3007, {3010, 3011, 3012}, 0},
    {4290, 4287, 4328, false, 4357, 1736, 4181, {4184, 4185, 4186}, 1},
    {4542, 4539, 4580, false, 4606, 1736, 4433, {4436, 4437, 4438}, 1},
    {5716, 5713, 5754, false, 5783, 1490, 5607, {5610, 5611, 5612}, 2},
    {5968, 5965, 6006, false, 6032, 1490, 5859, {5862, 5863, 5864}, 2},
    {7143, 7140, 7181, false, 7210, 1982, 7034, {7037, 7038, 7039}, 3},
    {7395, 7392, 7433, false, 7459, 1982, 7286, {7289, 7290, 7291}, 3},
};

// Rotors, in the order of kRotorMembers: angular acceleration (first two
// components computed, the third an unknown), the two bodies, the arm body,
// and the rotor sums F1, F2, Fz (then G1, G2 at +3, H1, H2 at -3).
struct RotorLoads {
    int acceleration, unknown, bodyA, bodyB, arm, sums;
};
constexpr RotorLoads kRotorLoads[kRotorCount] = {
    {2926, 7, kRotor1a, kRotor1b, kRoot, 3263},
    {4352, 4, kRotor3a, kRotor3b, kShape2, 4689},
    {5778, 5, kRotorRev1a, kRotorRev1b, kShape1, 6115},
    {7205, 3, kRotorRev2a, kRotorRev2b, kShape3, 7542},
};

// Chassis point mass.
constexpr int kPointMass = 183;          // DP: its mass
constexpr int kGravityConstant = 0;      // DP
constexpr int kPointMassAcceleration = 2399;
constexpr int kPointMassForce = 2128;    // stored negated
constexpr int kPointMassTorque = 2316;   // about axes 1 and 2 at the hub

using V3 = double[3];

void crossInto(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// to = from + T^T (z x r + w x (w x r)): a point fixed in the chassis at r
// from the point with acceleration from.
void chassisPoint(const double* T, const double* z, const double* w, const double* from, const double* r,
                  double* to) {
    V3 zr, wr, h;
    crossInto(z, r, zr);
    crossInto(w, r, wr);
    crossInto(w, wr, h);
    for (int k = 0; k < 3; ++k) {
        double s = 0.0;
        for (int i = 0; i < 3; ++i) s += T[3 * i + k] * (zr[i] + h[i]);
        to[k] = from[k] + s;
    }
}

// Newton-Euler inertial force and torque of one body in its own frame: R
// its rotation (world to body, row by row), a its origin's acceleration, z
// and w its angular acceleration and velocity in its frame.
void bodyLoads(double* W, const Body& b, const double* R, const double* a, const double* z, const double* w) {
    const double m = W[b.mass];
    const double* r = W + b.center;
    const double g3 = W[b.gravity];
    V3 zr, wr, h;
    crossInto(z, r, zr);
    crossInto(w, r, wr);
    crossInto(w, wr, h);
    double* f = W + b.force;
    for (int k = 0; k < 3; ++k) {
        const double* Rk = R + 3 * k;
        f[k] = m * (((Rk[0] * a[0] + Rk[1] * a[1]) + Rk[2] * a[2]) - Rk[2] * g3 + zr[k] + h[k]);
    }
    V3 Iw, Iz;
    for (int k = 0; k < 3; ++k) {
        if (b.diagonal) {
            Iw[k] = W[b.inertia + 4 * k] * w[k];
            Iz[k] = W[b.inertia + 4 * k] * z[k];
        } else {
            const double* I = W + b.inertia + 3 * k;
            Iw[k] = (I[0] * w[0] + I[1] * w[1]) + I[2] * w[2];
            Iz[k] = (I[0] * z[0] + I[1] * z[1]) + I[2] * z[2];
        }
    }
    V3 G, rf;
    crossInto(w, Iw, G);
    crossInto(r, f, rf);
    for (int k = 0; k < 3; ++k) W[b.torque[k]] = Iz[k] + G[k] + rf[k];
}

const double* forceOf(const double* W, int body) { return W + kBodyTable[body].force; }
double torqueOf(const double* W, int body, int k) { return W[kBodyTable[body].torque[k]]; }

// Sign copies: each target is the negation of its source.
struct SignCopy {
    int target, source, count;
};
constexpr SignCopy kSignCopies[] = {
    {2313, 2128, 3}, {1190, 1136, 3}, {1194, 1140, 1}, {1433, 1377, 4}, {1679, 1623, 3}, {1683, 1627, 1},
    {1925, 1872, 4}, {3226, 2688, 3}, {4652, 4114, 3},  {6078, 5540, 3}, {7505, 6967, 3}, {3506, 3338, 1},
    {4932, 4764, 1}, {6359, 6190, 1}, {7786, 7617, 1},  {3499, 2444, 6}, {4925, 2450, 6}, {6351, 2438, 6},
    {7778, 2456, 6}, {3839, 3863, 1}, {5265, 5289, 1},  {6690, 6714, 1}, {8117, 8141, 1}, {3259, 3265, 1},
    {4685, 4691, 1}, {6111, 6117, 1}, {7538, 7544, 1},
};

// Below this share of the rounding of its row's largest coefficient a
// coefficient is noise of the expansion.
constexpr double kNegligibleShare = 1.0 / 1024.0;

// Each coefficient a is taken as (K + a) - K with K = C_r(0) the known part
// of its balance: the rounding the balance itself gives a when it adds it
// to K. Combinations of balances that vanish identically (the axial
// momentum of chassis and rotors) then stay exact through the solve;
// coefficients computed apart from K break them by rounding that the
// integrator accumulates. A coefficient below the resolution of K that
// vanishes for an orthogonal rotation keeps the rotation's rounding,
// unless it is negligible even against that.
void onKnownPartGrid(double* A, const double* b) {
    for (int r = 0; r < N; ++r) {
        double largest = 0.0;
        for (int c = 0; c < N; ++c) largest = std::max(largest, std::abs(A[r + N * c]));
        const double negligible = kNegligibleShare * std::numeric_limits<double>::epsilon() * largest;
        const double K = -b[r];
        for (int c = 0; c < N; ++c) {
            const double a = A[r + N * c];
            const double onGrid = (K + a) - K;
            A[r + N * c] = onGrid != 0.0 || std::abs(a) <= negligible ? onGrid : a;
        }
    }
}

}  // namespace

void assembleFromResiduals(EquationFrame& f, double* A, double* b) {
    double zero[N] = {};
    double C0[N];
    accelerationResidual(f, zero, C0);
    for (int c = 0; c < N; ++c) {
        double e[N] = {};
        e[c] = 1.0;
        double Cc[N];
        accelerationResidual(f, e, Cc);
        for (int r = 0; r < N; ++r) A[r + N * c] = Cc[r] - C0[r];
    }
    for (int r = 0; r < N; ++r) b[r] = -C0[r];
}

void accelerationResidual(EquationFrame& f, const double* x, double* C) {
    double* W = f.auxiliaries;
    const double* X = f.states;
    const double* DP = f.realParameters;
    const double* T = W + kChassisRows;
    const double* w = X + kAngularVelocityState;
    const double z[3] = {x[9], x[8], x[6]};
    const double aRoot[3] = {x[2], x[1], x[0]};

    // Chassis points, from the root over the hub.
    static constexpr double kRootToHub[3] = {0, 0.25, 0};
    static constexpr double kHubToShape3[3] = {0.25, 0, 0};
    static constexpr double kHubToShape2[3] = {0, 0.25, 0};
    static constexpr double kHubToShape1[3] = {-0.25, 0, 0};
    static constexpr double kHubToPointMass[3] = {0, 0, -0.25};
    double* hub = W + kBodyTable[kHub].origin;
    chassisPoint(T, z, w, aRoot, kRootToHub, hub);
    chassisPoint(T, z, w, hub, kHubToShape3, W + kBodyTable[kShape3].origin);
    chassisPoint(T, z, w, hub, kHubToShape2, W + kBodyTable[kShape2].origin);
    chassisPoint(T, z, w, hub, kHubToShape1, W + kBodyTable[kShape1].origin);
    double* aPoint = W + kPointMassAcceleration;
    chassisPoint(T, z, w, hub, kHubToPointMass, aPoint);

    for (int i = kRoot; i <= kHub; ++i) {
        const Body& b = kBodyTable[i];
        bodyLoads(W, b, T, b.origin == kRootOrigin ? aRoot : W + b.origin, z, w);
    }
    for (int p = 0; p < kRotorCount; ++p) {
        const RotorMember& m = kRotorMembers[p];
        const RotorLoads& l = kRotorLoads[p];
        const double c = W[m.c], s = W[m.s], ms = W[m.ms], c2 = W[m.c2];
        const double wRel = X[m.relativeSpeed];
        double* zp = W + l.acceleration;
        zp[0] = c * z[0] + s * z[1] + wRel * (ms * w[0] + c2 * w[1]);
        zp[1] = ms * z[0] + c2 * z[1] - wRel * (c * w[0] + s * w[1]);
        const double zRotor[3] = {zp[0], zp[1], x[l.unknown]};
        double R[9];
        for (int k = 0; k < 3; ++k) {
            R[k] = W[m.row1 + k];
            R[3 + k] = W[m.row2 + k];
            R[6 + k] = T[6 + k];
        }
        const Body& arm = kBodyTable[l.arm];
        const double* a = arm.origin == kRootOrigin ? aRoot : W + arm.origin;
        bodyLoads(W, kBodyTable[l.bodyA], R, a, zRotor, W + m.omega);
        bodyLoads(W, kBodyTable[l.bodyB], R, a, zRotor, W + m.omega);

        // What the rotor passes to its arm, turned back into the chassis frame.
        double* F = W + l.sums;
        double* G = F + 3;
        double* H = F - 3;
        const double* fa = forceOf(W, l.bodyA);
        const double* fb = forceOf(W, l.bodyB);
        for (int k = 0; k < 2; ++k) {
            F[k] = -(fa[k] + fb[k]);
            G[k] = -(torqueOf(W, l.bodyA, k) + torqueOf(W, l.bodyB, k) + W[m.driveInRotor + k]);
        }
        double* mount = W + m.mountRun;
        mount[0] = c * F[0] + ms * F[1];
        mount[1] = s * F[0] + c2 * F[1];
        H[0] = -(c * G[0] + ms * G[1]);
        H[1] = -(s * G[0] + c2 * G[1]);
        mount[3] = -(H[0] + W[m.driveOnChassis] + W[m.dragOnChassis]);
        mount[4] = -(H[1] + W[m.driveOnChassis + 1] + W[m.dragOnChassis + 1]);
    }

    // Point mass: its inertial force minus gravity, negated, and the
    // moments of that force about the hub.
    const double b3[3] = {aPoint[0], aPoint[1], aPoint[2] + DP[kGravityConstant]};
    for (int k = 0; k < 3; ++k)
        W[kPointMassForce + k] = -DP[kPointMass] * ((T[3 * k] * b3[0] + T[3 * k + 1] * b3[1]) + T[3 * k + 2] * b3[2]);
    W[kPointMassTorque] = -0.25 * W[kPointMassForce + 1];
    W[kPointMassTorque + 1] = 0.25 * W[kPointMassForce];

    // Arm sums: arm body and what its propeller transmits, carried to the hub.
    struct ArmSums {
        double f1, f2, f3, t1, t2, t3;
    };
    auto arm = [&](int p) {
        const RotorMember& m = kRotorMembers[p];
        const RotorLoads& l = kRotorLoads[p];
        const double* fArm = forceOf(W, l.arm);
        const double* H = W + l.sums - 3;
        const double* mount = W + m.mountRun;
        const double K1 = W[m.driveOnChassis] + W[m.dragOnChassis];
        const double K2 = W[m.driveOnChassis + 1] + W[m.dragOnChassis + 1];
        return ArmSums{fArm[0] - mount[0],
                       fArm[1] - mount[1],
                       forceOf(W, l.bodyA)[2] + forceOf(W, l.bodyB)[2] + W[m.thrust] + fArm[2],
                       H[0] + K1 + torqueOf(W, l.arm, 0),
                       H[1] + K2 + torqueOf(W, l.arm, 1),
                       W[m.mountTorque] - torqueOf(W, l.arm, 2)};
    };
    // propeller3 on bodyShape2, r = (0, 0.25, 0) from the hub.
    const ArmSums s2 = arm(1);
    W[1623] = s2.f1, W[1624] = s2.f2, W[1625] = s2.f3;
    W[1682] = -s2.t1, W[1627] = s2.t2, W[1684] = s2.t3;
    W[1626] = 0.25 * W[1625] - W[1682];
    W[1628] = -(W[1684] + 0.25 * W[1623]);
    // propellerRev1 on bodyShape1, r = (-0.25, 0, 0).
    const ArmSums s1 = arm(2);
    W[1377] = s1.f1, W[1378] = s1.f2, W[1379] = s1.f3;
    W[1380] = s1.t1, W[1437] = -s1.t2, W[1438] = s1.t3;
    W[1381] = 0.25 * W[1379] - W[1437];
    W[1382] = -(W[1438] + 0.25 * W[1378]);
    // propellerRev2 on bodyShape3, r = (0.25, 0, 0).
    const ArmSums s3 = arm(3);
    W[1872] = s3.f1, W[1873] = s3.f2, W[1874] = s3.f3;
    W[1875] = s3.t1, W[1929] = -s3.t2, W[1930] = s3.t3;
    W[1876] = -(W[1929] + 0.25 * W[1874]);
    W[1877] = 0.25 * W[1873] - W[1930];

    // Hub: what the hub and everything beyond it pass to the root body.
    const double* fHub = forceOf(W, kHub);
    W[2122] = fHub[0] - W[kPointMassForce];
    W[2123] = fHub[1] - W[kPointMassForce + 1];
    W[2124] = fHub[2] - W[kPointMassForce + 2];
    W[2125] = torqueOf(W, kHub, 0) + W[kPointMassTorque];
    W[2126] = torqueOf(W, kHub, 1) + W[kPointMassTorque + 1];
    W[1136] = -(W[2122] + W[1377] + W[1623] + W[1872]);
    W[1137] = -(W[2123] + W[1378] + W[1624] + W[1873]);
    W[1138] = -(W[2124] + W[1379] + W[1625] + W[1874]);
    W[1139] = -(W[2125] + W[1380] + W[1626] + W[1875]);
    W[1140] = -(W[2126] + W[1381] + W[1627] + W[1876]);
    W[1141] = -(torqueOf(W, kHub, 2) + W[1382] + W[1628] + W[1877]);

    // Root body and propeller1; the axial forces of the mounts.
    const RotorMember& p1 = kRotorMembers[0];
    W[1193] = -(W[3260] + W[p1.driveOnChassis] + W[p1.dragOnChassis] + torqueOf(W, kRoot, 0));
    W[1195] = W[p1.mountTorque] - torqueOf(W, kRoot, 2);
    W[3265] = W[p1.thrust] + forceOf(W, kRoot)[2] + fHub[2] - W[kPointMassForce + 2] + W[1379] + W[1625] + W[1874];
    for (int p = 0; p < kRotorCount; ++p) {
        const RotorMember& m = kRotorMembers[p];
        const RotorLoads& l = kRotorLoads[p];
        double* Fz = W + l.sums + 2;
        if (p != 0) {
            const double armSum = p == 1 ? W[1625] : p == 2 ? W[1379] : W[1874];
            *Fz = W[m.thrust] + forceOf(W, l.arm)[2] - armSum;
        }
        W[m.mountRun + 2] = *Fz - W[m.thrust];
    }

    // The ten balances.
    C[0] = -(W[1193] + W[1139] + 0.25 * W[1138]);
    C[1] = 0.25 * W[1136] - (W[1195] + W[1141]);
    C[2] = W[1136] + W[2444] - W[1227];
    C[3] = W[1137] + W[2445] - W[1228];
    C[4] = W[1231] - W[2448] - W[1140];
    C[5] = W[3265] + W[2757] + W[3009];
    for (int p = 0; p < kRotorCount; ++p) {
        const RotorMember& m = kRotorMembers[p];
        const RotorLoads& l = kRotorLoads[p];
        C[6 + p] = torqueOf(W, l.bodyA, 2) + torqueOf(W, l.bodyB, 2) + W[m.driveInRotor + 2] + W[m.axialTorque] -
                   W[m.dragTorque];
    }
}

void noteLevelTwoCurrent(EquationFrame& f) {
    const bool current = *f.request == krt::kRequestCrossings && *f.level >= krt::kRequestDerivatives &&
                         !f.data->eventFlag;
    double* TMP = f.data->equationTemporaries;
    TMP[kKeepResults] = current ? 1.0 : 0.0;
    // An evaluation that opens level 1 anew outdates the last results until
    // its own level 2 completes (a failure on the way keeps nothing).
    if (!current && levelGate(f, 1)) TMP[kResultsComplete] = 0.0;
}

bool levelTwoResultsKept(const ModelInstanceData* d) {
    return d->equationTemporaries[kKeepResults] != 0.0 && d->equationTemporaries[kResultsComplete] != 0.0;
}

bool levelTwoDynamics(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    double* TMP = d->equationTemporaries;
    // The indicators at a point whose derivatives are evaluated: nothing
    // here has changed since. The note holds for this evaluation only.
    const bool keep = levelTwoResultsKept(d);
    TMP[kKeepResults] = 0.0;
    d->crossingsKeptLevel = keep ? krt::kRequestDerivatives : 0;
    if (keep) return true;
    TMP[kResultsComplete] = 0.0;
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
    RealFill(matrix, 0.0);
    accelerationCoefficients(W, f.realParameters, A);
    accelerationKnownParts(W, X, f.realParameters, b);
    onKnownPartGrid(A, b);
    for (int i = 0; i < N; ++i) x0[i] = d->stepMemory[kStepMemoryStart + i];
    *store.parameterStamp = f.flags->parameterChangeCounter;
    const int system = kSystem4, mode = kSolverMode, n = N;
    int error = 0;
    vtrli5_(&system, &mode, A, &n, &n, b, x0, &modelTime(d), &d->eventFlag, &f.flags->logFlags, TMP + kRealWork,
            store.integerWork, state, kUnknownNames, &error, nullptr);
    RealAssign(start, rightHandSide);
    if (error != 0) {
        *f.status = error;
        return false;
    }
    for (int i = 0; i < N; ++i) (kUnknowns[i].derivative ? F : W)[kUnknowns[i].slot] = x0[i];

    // The loads at the solution, their sign copies and the state derivatives.
    double C[N];
    accelerationResidual(f, x0, C);
    for (const SignCopy& s : kSignCopies)
        for (int i = 0; i < s.count; ++i) W[s.target + i] = -W[s.source + i];
    const double* T = W + kChassisRows;
    for (int k = 0; k < 3; ++k) F[kVelocityState + k] = W[kBodyTable[kShape3].origin + k];
    for (int p = 0; p < kRotorCount; ++p) {
        const RotorMember& m = kRotorMembers[p];
        F[m.angle] = X[m.relativeSpeed];
        F[m.relativeSpeed] = x0[kRotorLoads[p].unknown] - F[5];
    }
    for (int k = 0; k < 3; ++k) {
        W[2148 + k] = X[kVelocityState + k] - 0.25 * (T[3 + k] * X[5] - T[6 + k] * X[4]);
        F[kPositionState + k] = W[2148 + k] + 0.25 * (T[k] * X[5] - T[6 + k] * X[3]);
    }
    TMP[kResultsComplete] = 1.0;
    return true;
}

}  // namespace altivex::drone
