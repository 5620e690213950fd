// Rotor kinematics and rotor torques of the drone's four propellers: the
// joint rotation, the rotor frame's first two rows, the rotor's angular
// velocity, its spin relative to the chassis, the drag and drive torques and
// the axial torque at the mount. The initialisation and the derivative
// section evaluate the same formulas from the same slots.
#pragma once

namespace altivex::drone {

// Slots of one propeller: X states, W auxiliaries (a first slot of three
// where the quantity is a vector) and DP parameters.
struct RotorMember {
    const char* name;
    int angle, relativeSpeed, motorSpeed;  // X: joint angle, joint speed, motor speed
    int c, s, ms, c2;                      // cos, sin, -sin and cos again of the joint angle
    int row1, row2;                        // rotor frame rows 1 and 2 (world to rotor)
    int omega;                             // rotor angular velocity, rotor frame
    int q1, q2, q3;                        // row1.T3, row2.T3, T3.T3
    int relative;                          // angular velocity relative to the chassis, rotor frame
    int spin;                              // relative spin rate about the joint axis
    int dragGain, dragTorque;              // DP, W
    int dragVector;                        // drag torque, world frame
    int dragOnChassis;                     // drag torque on the chassis side, chassis frame
    int driveGain, direction;              // DP; direction -1: no direction parameter
    int driveProduct, driveTorque;         // motor speed times gain, then the torque (same slot without direction)
    int driveVector;                       // drive torque, world frame
    int driveInRotor;                      // drive torque, rotor frame
    int driveOnChassis;                    // drive torque on the chassis side, chassis frame
    int axialTorque, axialParameter;       // W = -DP
    int mountTorque;                       // axial torque at the mount, chassis frame
    int thrust;                            // force.frame_b.f[3] (W)
    int mountRun;                          // six mount components, chassis frame
};

inline constexpr int kRotorCount = 4;

// propeller1, propeller3, propellerRev1, propellerRev2.
extern const RotorMember kRotorMembers[kRotorCount];

// Where the axial torque parameter comes from: the derivative section reads
// the slot the bound-parameter section wrote; the initialisation writes it.
enum class AxialTorqueSource { kBoundSlot, kFromParameter };

// Copies the chassis rotation rows of the orientation records into the
// master chassis rows W[8368..8376].
void copyChassisRotation(double* W);

// The whole family for the four propellers, from the master chassis rows,
// the chassis angular velocity X[3..5] and the propeller states.
void rotorKinematics(double* W, const double* X, const double* DP, AxialTorqueSource axial);

}  // namespace altivex::drone
