/*
 * Computes rotation-related kinematics and torques for the four propellers from the chassis
 * rotation rows and the states. rotorKinematics first copies the three chassis rows into nine
 * adjacent slots; rotor then reads them for each table entry. rotor builds the rotor rows turned
 * by the rotor angle about chassis axis 3, and the rotor angular velocity. It then forms a spin
 * from the difference between that velocity and the rotated chassis velocity, a drag torque
 * proportional to the spin, and a drive torque from the motor speed, each expressed in several
 * frames. It ends with the mount torque.
 */
#include "fmu/model/dynamics/rotor_kinematics.hpp"

#include <cmath>

#include "fmu/model/dynamics/drone_frames.hpp"

namespace altivex::drone {

const RotorMember kRotorMembers[kRotorCount] = {
    {"propeller1", 9, 10, 11, 3284, 3285, 3287, 3288, 2688, 2691, 2697, 3563, 3566, 3569, 3570, 3525, 234, 3863,
     3868, 3597, 233, -1, 2726, 2726, 2731, 2478, 2472, 3268, 228, 2449, 3338, 2444},
    {"propeller3", 12, 13, 14, 4710, 4711, 4713, 4714, 4114, 4117, 4123, 4989, 4992, 4995, 4996, 4951, 284, 5289,
     5294, 5023, 283, -1, 4152, 4152, 4157, 3904, 3898, 4694, 278, 2455, 4764, 2450},
    {"propellerRev1", 15, 16, 17, 6136, 6137, 6139, 6140, 5540, 5543, 5549, 6414, 6417, 6420, 6421, 6376, 334, 6714,
     6719, 6448, 333, 335, 6357, 5578, 5583, 5330, 5324, 6120, 328, 2443, 6190, 2438},
    {"propellerRev2", 18, 19, 20, 7563, 7564, 7566, 7567, 6967, 6970, 6976, 7841, 7844, 7847, 7848, 7803, 385, 8141,
     8146, 7875, 384, 386, 7784, 7005, 7010, 6757, 6751, 7547, 379, 2461, 7617, 2456},
};

// Rows go to kChassisRows, kChassisRows + 3 and kChassisRows + 6, the layout rotor reads as T1, T2
// and T3.
void copyChassisRotation(double* W) {
    for (int k = 0; k < 3; ++k) {
        W[kChassisRows + k] = W[kChassisRow1Source + k];
        W[kChassisRows + 3 + k] = W[kChassisRow2Source + k];
        W[kChassisRows + 6 + k] = W[kChassisRow3Source + k];
    }
}

namespace {

// a.b of two slot triples, added left to right.
double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void rotor(double* W, const double* X, const double* DP, const RotorMember& m, AxialTorqueSource axial) {
    const double* T1 = W + kChassisRows;
    const double* T2 = T1 + 3;
    const double* T3 = T1 + 6;
    const double w1 = X[kAngularVelocityState], w2 = X[kAngularVelocityState + 1], w3 = X[kAngularVelocityState + 2];

    const double phi = X[m.angle];
    W[m.c] = std::cos(phi);
    W[m.s] = std::sin(phi);
    W[m.ms] = -W[m.s];
    W[m.c2] = W[m.c];
    const double c = W[m.c], s = W[m.s], ms = W[m.ms], c2 = W[m.c2];

    // Ra1 and Ra2 are chassis rows 1 and 2 turned by the angle; with phi = 0 they equal T1 and T2.
    double* Ra1 = W + m.row1;
    double* Ra2 = W + m.row2;
    for (int k = 0; k < 3; ++k) {
        Ra1[k] = c * T1[k] + s * T2[k];
        Ra2[k] = ms * T1[k] + c2 * T2[k];
    }
    double* wr = W + m.omega;
    wr[0] = c * w1 + s * w2;
    wr[1] = ms * w1 + c2 * w2;
    wr[2] = w3 + X[m.relativeSpeed];

    // q1 to q3 are T3 projected on Ra1, Ra2 and T3. The spin weights the difference d by these
    // projections.
    W[m.q1] = dot(Ra1, T3);
    W[m.q2] = dot(Ra2, T3);
    W[m.q3] = dot(T3, T3);
    // Chassis angular velocity in world coordinates.
    double w0[3];
    for (int k = 0; k < 3; ++k) w0[k] = (T1[k] * w1 + T2[k] * w2) + T3[k] * w3;
    double* d = W + m.relative;
    d[0] = wr[0] - dot(Ra1, w0);
    d[1] = wr[1] - dot(Ra2, w0);
    d[2] = wr[2] - dot(T3, w0);
    W[m.spin] = (W[m.q1] * d[0] + W[m.q2] * d[1]) + W[m.q3] * d[2];

    W[m.dragTorque] = DP[m.dragGain] * W[m.spin];
    double* td = W + m.dragVector;
    for (int k = 0; k < 3; ++k) td[k] = (-T3[k]) * W[m.dragTorque];
    double* ad = W + m.dragOnChassis;
    ad[0] = -dot(T1, td);
    ad[1] = -dot(T2, td);
    ad[2] = -dot(T3, td);

    W[m.driveProduct] = X[m.motorSpeed] * DP[m.driveGain];
    // With a negative direction index the drive torque slot is not written here and keeps its
    // earlier value.
    if (m.direction >= 0) W[m.driveTorque] = DP[m.direction] * W[m.driveProduct];
    double* tm = W + m.driveVector;
    for (int k = 0; k < 3; ++k) tm[k] = (-T3[k]) * W[m.driveTorque];
    double* bm = W + m.driveInRotor;
    bm[0] = dot(Ra1, tm);
    bm[1] = dot(Ra2, tm);
    bm[2] = dot(T3, tm);
    double* am = W + m.driveOnChassis;
    am[0] = -dot(T1, tm);
    am[1] = -dot(T2, tm);
    am[2] = -dot(T3, tm);

    // For any other axial source the axial torque slot keeps what was already stored there.
    if (axial == AxialTorqueSource::kFromParameter) W[m.axialTorque] = -DP[m.axialParameter];
    W[m.mountTorque] = -((am[2] - W[m.axialTorque]) + ad[2]);
}

}  // namespace

void rotorKinematics(double* W, const double* X, const double* DP, AxialTorqueSource axial) {
    copyChassisRotation(W);
    // The chassis rows must be copied before any rotor reads them.
    for (const RotorMember& m : kRotorMembers) rotor(W, X, DP, m, axial);
}

}  // namespace altivex::drone
