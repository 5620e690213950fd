// The ten balances of linear system 4 as one set of formulas over a number
// type: the accelerations of the chassis points and rotors, the Newton-Euler
// inertial force and torque of every body, the loads the parts transmit to
// each other and the balances themselves. Evaluated with double it is the
// residual of the system (accelerationResidual); evaluated with the affine
// expressions of gen_acceleration_expansion.cpp it writes the expanded
// coefficient and known-part units of acceleration_expansion.hpp.
#pragma once

#include "fmu/model/dynamics/drone_frames.hpp"
#include "fmu/model/dynamics/rotor_kinematics.hpp"

namespace altivex::drone::balances {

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
inline constexpr int kRootOrigin = 1244;  // a_0 of the root body: an unknown, passed apart
inline constexpr Body kBodyTable[kBodies] = {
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
inline constexpr RotorLoads kRotorLoads[kRotorCount] = {
    {2926, 7, kRotor1a, kRotor1b, kRoot, 3263},
    {4352, 4, kRotor3a, kRotor3b, kShape2, 4689},
    {5778, 5, kRotorRev1a, kRotorRev1b, kShape1, 6115},
    {7205, 3, kRotorRev2a, kRotorRev2b, kShape3, 7542},
};

// Chassis point mass.
inline constexpr int kPointMass = 183;          // DP: its mass
inline constexpr int kGravityConstant = 0;      // DP
inline constexpr int kPointMassAcceleration = 2399;
inline constexpr int kPointMassForce = 2128;    // stored negated
inline constexpr int kPointMassTorque = 2316;   // about axes 1 and 2 at the hub

// Chassis points, from the root over the hub (chassis frame).
inline constexpr double kRootToHub[3] = {0, 0.25, 0};
inline constexpr double kHubToShape3[3] = {0.25, 0, 0};
inline constexpr double kHubToShape2[3] = {0, 0.25, 0};
inline constexpr double kHubToShape1[3] = {-0.25, 0, 0};
inline constexpr double kHubToPointMass[3] = {0, 0, -0.25};

template <class A, class B, class Real>
void crossInto(const A* a, const B* b, Real* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// to = from + T^T (z x r + w x (w x r)): a point fixed in the chassis at r
// from the point with acceleration from.
template <class Real>
void chassisPoint(const Real* T, const Real* z, const Real* w, const Real* from, const double* r, Real* to) {
    Real zr[3], wr[3], h[3];
    crossInto(z, r, zr);
    crossInto(w, r, wr);
    crossInto(w, wr, h);
    for (int k = 0; k < 3; ++k) {
        Real s = 0.0;
        for (int i = 0; i < 3; ++i) s += T[3 * i + k] * (zr[i] + h[i]);
        to[k] = from[k] + s;
    }
}

// Newton-Euler inertial force and torque of one body in its own frame: R
// its rotation (world to body, row by row), a its origin's acceleration, z
// and w its angular acceleration and velocity in its frame.
template <class Real>
void bodyLoads(Real* W, const Body& b, const Real* R, const Real* a, const Real* z, const Real* w) {
    const Real m = W[b.mass];
    const Real* r = W + b.center;
    const Real g3 = W[b.gravity];
    Real zr[3], wr[3], h[3];
    crossInto(z, r, zr);
    crossInto(w, r, wr);
    crossInto(w, wr, h);
    Real* f = W + b.force;
    for (int k = 0; k < 3; ++k) {
        const Real* Rk = R + 3 * k;
        f[k] = m * (((Rk[0] * a[0] + Rk[1] * a[1]) + Rk[2] * a[2]) - Rk[2] * g3 + zr[k] + h[k]);
    }
    Real Iw[3], Iz[3];
    for (int k = 0; k < 3; ++k) {
        if (b.diagonal) {
            Iw[k] = W[b.inertia + 4 * k] * w[k];
            Iz[k] = W[b.inertia + 4 * k] * z[k];
        } else {
            const Real* I = W + b.inertia + 3 * k;
            Iw[k] = (I[0] * w[0] + I[1] * w[1]) + I[2] * w[2];
            Iz[k] = (I[0] * z[0] + I[1] * z[1]) + I[2] * z[2];
        }
    }
    Real G[3], rf[3];
    crossInto(w, Iw, G);
    crossInto(r, f, rf);
    for (int k = 0; k < 3; ++k) W[b.torque[k]] = Iz[k] + G[k] + rf[k];
}

template <class Real>
const Real* forceOf(const Real* W, int body) {
    return W + kBodyTable[body].force;
}
template <class Real>
const Real& torqueOf(const Real* W, int body, int k) {
    return W[kBodyTable[body].torque[k]];
}

// What an arm body and its propeller pass on, before the lever arm to the hub.
template <class Real>
struct ArmSums {
    Real f1, f2, f3, t1, t2, t3;
};
template <class Real>
ArmSums<Real> armSums(const Real* W, int p) {
    const RotorMember& m = kRotorMembers[p];
    const RotorLoads& l = kRotorLoads[p];
    const Real* fArm = forceOf(W, l.arm);
    const Real* H = W + l.sums - 3;
    const Real* mount = W + m.mountRun;
    const Real K1 = W[m.driveOnChassis] + W[m.dragOnChassis];
    const Real K2 = W[m.driveOnChassis + 1] + W[m.dragOnChassis + 1];
    return ArmSums<Real>{fArm[0] - mount[0],
                         fArm[1] - mount[1],
                         forceOf(W, l.bodyA)[2] + forceOf(W, l.bodyB)[2] + W[m.thrust] + fArm[2],
                         H[0] + K1 + torqueOf(W, l.arm, 0),
                         H[1] + K2 + torqueOf(W, l.arm, 1),
                         W[m.mountTorque] - torqueOf(W, l.arm, 2)};
}

}  // namespace altivex::drone::balances

namespace altivex::drone {

// Evaluates the bodies' accelerations, forces and torques and the
// transmitted loads at the ten accelerations x (the unknowns of system 4 in
// their order), writes them into W and returns the ten balances C(x). The
// slots of the ten unknowns themselves are neither read nor written. C is
// affine in x: no product of two quantities that depend on x.
template <class Real>
void accelerationBalances(Real* W, const Real* X, const Real* DP, const Real* x, Real* C) {
    using namespace balances;
    const Real* T = W + kChassisRows;
    const Real* w = X + kAngularVelocityState;
    const Real z[3] = {x[9], x[8], x[6]};
    const Real aRoot[3] = {x[2], x[1], x[0]};

    // Chassis points, from the root over the hub.
    Real* hub = W + kBodyTable[kHub].origin;
    chassisPoint(T, z, w, aRoot, kRootToHub, hub);
    chassisPoint(T, z, w, hub, kHubToShape3, W + kBodyTable[kShape3].origin);
    chassisPoint(T, z, w, hub, kHubToShape2, W + kBodyTable[kShape2].origin);
    chassisPoint(T, z, w, hub, kHubToShape1, W + kBodyTable[kShape1].origin);
    Real* aPoint = W + kPointMassAcceleration;
    chassisPoint(T, z, w, hub, kHubToPointMass, aPoint);

    for (int i = kRoot; i <= kHub; ++i) {
        const Body& b = kBodyTable[i];
        bodyLoads(W, b, T, b.origin == kRootOrigin ? aRoot : W + b.origin, z, w);
    }
    for (int p = 0; p < kRotorCount; ++p) {
        const RotorMember& m = kRotorMembers[p];
        const RotorLoads& l = kRotorLoads[p];
        const Real c = W[m.c], s = W[m.s], ms = W[m.ms], c2 = W[m.c2];
        const Real wRel = X[m.relativeSpeed];
        Real* zp = W + l.acceleration;
        zp[0] = c * z[0] + s * z[1] + wRel * (ms * w[0] + c2 * w[1]);
        zp[1] = ms * z[0] + c2 * z[1] - wRel * (c * w[0] + s * w[1]);
        const Real zRotor[3] = {zp[0], zp[1], x[l.unknown]};
        Real R[9];
        for (int k = 0; k < 3; ++k) {
            R[k] = W[m.row1 + k];
            R[3 + k] = W[m.row2 + k];
            R[6 + k] = T[6 + k];
        }
        const Body& arm = kBodyTable[l.arm];
        const Real* a = arm.origin == kRootOrigin ? aRoot : W + arm.origin;
        bodyLoads(W, kBodyTable[l.bodyA], R, a, zRotor, W + m.omega);
        bodyLoads(W, kBodyTable[l.bodyB], R, a, zRotor, W + m.omega);

        // What the rotor passes to its arm, turned back into the chassis frame.
        Real* F = W + l.sums;
        Real* G = F + 3;
        Real* H = F - 3;
        const Real* fa = forceOf(W, l.bodyA);
        const Real* fb = forceOf(W, l.bodyB);
        for (int k = 0; k < 2; ++k) {
            F[k] = -(fa[k] + fb[k]);
            G[k] = -(torqueOf(W, l.bodyA, k) + torqueOf(W, l.bodyB, k) + W[m.driveInRotor + k]);
        }
        Real* mount = W + m.mountRun;
        mount[0] = c * F[0] + ms * F[1];
        mount[1] = s * F[0] + c2 * F[1];
        H[0] = -(c * G[0] + ms * G[1]);
        H[1] = -(s * G[0] + c2 * G[1]);
        mount[3] = -(H[0] + W[m.driveOnChassis] + W[m.dragOnChassis]);
        mount[4] = -(H[1] + W[m.driveOnChassis + 1] + W[m.dragOnChassis + 1]);
    }

    // Point mass: its inertial force minus gravity, negated, and the
    // moments of that force about the hub.
    const Real b3[3] = {aPoint[0], aPoint[1], aPoint[2] + DP[kGravityConstant]};
    for (int k = 0; k < 3; ++k)
        W[kPointMassForce + k] = -DP[kPointMass] * ((T[3 * k] * b3[0] + T[3 * k + 1] * b3[1]) + T[3 * k + 2] * b3[2]);
    W[kPointMassTorque] = -0.25 * W[kPointMassForce + 1];
    W[kPointMassTorque + 1] = 0.25 * W[kPointMassForce];

    // Arm sums: arm body and what its propeller transmits, carried to the hub.
    // propeller3 on bodyShape2, r = (0, 0.25, 0) from the hub.
    const ArmSums<Real> s2 = armSums(W, 1);
    W[1623] = s2.f1, W[1624] = s2.f2, W[1625] = s2.f3;
    W[1682] = -s2.t1, W[1627] = s2.t2, W[1684] = s2.t3;
    W[1626] = 0.25 * W[1625] - W[1682];
    W[1628] = -(W[1684] + 0.25 * W[1623]);
    // propellerRev1 on bodyShape1, r = (-0.25, 0, 0).
    const ArmSums<Real> s1 = armSums(W, 2);
    W[1377] = s1.f1, W[1378] = s1.f2, W[1379] = s1.f3;
    W[1380] = s1.t1, W[1437] = -s1.t2, W[1438] = s1.t3;
    W[1381] = 0.25 * W[1379] - W[1437];
    W[1382] = -(W[1438] + 0.25 * W[1378]);
    // propellerRev2 on bodyShape3, r = (0.25, 0, 0).
    const ArmSums<Real> s3 = armSums(W, 3);
    W[1872] = s3.f1, W[1873] = s3.f2, W[1874] = s3.f3;
    W[1875] = s3.t1, W[1929] = -s3.t2, W[1930] = s3.t3;
    W[1876] = -(W[1929] + 0.25 * W[1874]);
    W[1877] = 0.25 * W[1873] - W[1930];

    // Hub: what the hub and everything beyond it pass to the root body.
    const Real* fHub = forceOf(W, kHub);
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
        Real* Fz = W + l.sums + 2;
        if (p != 0) {
            const Real armSum = p == 1 ? W[1625] : p == 2 ? W[1379] : W[1874];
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

}  // namespace altivex::drone
