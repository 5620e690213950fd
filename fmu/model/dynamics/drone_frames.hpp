// Slots of the drone's chassis that the continuous dynamics share: the
// chassis rotation (world to chassis frame) as the orientation records hold
// it and as the master chassis run copies it, the chassis angular velocity,
// the orientation quaternion with its derivative and the state-selection
// matrix.
#pragma once

#include "fmu/model/initialisation/quaternion_system.hpp"

namespace altivex::drone {

// Rows 1, 2, 3 of the chassis rotation in the three orientation records
// that the orientation system writes.
inline constexpr int kChassisRow1Source = 1421;
inline constexpr int kChassisRow2Source = 1181;
inline constexpr int kChassisRow3Source = 1959;
// Master chassis run: the rotation row by row, then the angular velocity.
inline constexpr int kChassisRows = 8368;
inline constexpr int kChassisAngularVelocityCopy = 8377;

// X: origin of the root body (world), angular velocity (chassis frame) and
// velocity of the bodyShape3 origin (world). The selected orientation
// states X[21..23] and the selection matrix P (3 rows of 4, columns in the
// order Q[1], Q[4], Q[2], Q[3]) are those of the quaternion system.
inline constexpr int kPositionState = 0;
inline constexpr int kAngularVelocityState = 3;
inline constexpr int kVelocityState = 6;

// Quaternion Q[1..4] and der(Q[1..4]) of the chassis orientation.
inline constexpr int kQuaternion = 2044;
inline constexpr int kQuaternionDerivative = 2048;

// F[21+k] = row k of P times (der(Q[1]), der(Q[4]), der(Q[2]), der(Q[3])),
// summed in this order.
inline double selectedStateDerivative(const double* W, int k) {
    const double* p = W + kSelectionMatrix + 4 * k;
    const double* dq = W + kQuaternionDerivative;
    return p[0] * dq[0] + p[1] * dq[3] + p[2] * dq[1] + p[3] * dq[2];
}

}  // namespace altivex::drone
