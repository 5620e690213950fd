// The chassis at the start: its start orientation and quaternion, the start
// angular velocity of its reference body, its rotation matrix from the
// quaternion, the frame origins at its fixed offsets and the outputs.
#include <cfloat>
#include <cmath>

#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/initialisation/start_sections.hpp"
#include "fmu/model/structure/library_functions.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/builtins.hpp"
#include "fmu/support/real_arrays.hpp"

namespace altivex::drone {

namespace {

// Start angles (and after them the rotation sequence) of the two chassis
// bodies whose start orientation the initial equations compute again.
constexpr int kChassisShape3Angles = 1986;  // droneChassis1.bodyShape3.body
constexpr int kChassisShapeAngles = 1248;   // droneChassis1.bodyShape.body

// The chassis quaternion Q[1..4] and its start value.
constexpr int kQ = 2044;
constexpr int kStartQ = 2040;

// The start quaternion's first component solves the unit-norm constraint
// from the other three. Those come from to_Q, which divides by the root of
// c = 1 +- T[1,1] +- T[2,2] +- T[3,3], and the branch it takes has
// c >= 4 * 0.1^2: the rounding of the entries and of those sums, a few units
// of the last place, grows by up to 1 / c in q2^2 + q3^2 + q4^2. So
// 1 - (q2^2 + q3^2 + q4^2) is its exact value q1^2 only to within this bound;
// inside it the rotation's own component is the accurate one (exactly 0 for a
// rotation about the second or third axis alone), and below it the argument
// is a domain error.
constexpr double kStartSumRounding = 16 * DBL_EPSILON;
constexpr double kSmallestRootArgument = 4 * 0.1 * 0.1;
constexpr double kUnitNormResidue = kStartSumRounding / kSmallestRootArgument;

constexpr const char* kToQText =
    "Modelica.Mechanics.MultiBody.Frames.to_Q(\ndroneChassis1.bodyShape3.body.R_start, "
    "\nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())";
constexpr const char* kUnitNormText =
    "1-(droneChassis1.bodyShape3.body.Q[2]*droneChassis1.bodyShape3.body.Q[2]+droneChassis1.bodyShape3.body.Q[3]*"
    "droneChassis1.bodyShape3.body.Q[3]+droneChassis1.bodyShape3.body.Q[4]*droneChassis1.bodyShape3.body.Q[4])";

}  // namespace

void chassisStartOrientation(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    for (int i = 2; i >= 0; --i) W[kChassisShape3Angles + i] = DP[160 + i];
    storeStartRotation(W, kChassisShape3Angles);
}

void chassisStartQuaternion(EquationFrame& f) {
    double* W = f.auxiliaries;
    makeEquationTextCurrent(kToQText);
    {
        RealArray guess = Modelica_Mechanics_MultiBody_Frames_Quaternions_nullRotation();
        RealArray w = RealArrayView(&W[2031], 1, 3);
        RealArray T = RealArrayView(&W[2022], 2, 3, 3);
        MatrixVectorRecord R = makeMatrixVectorRecord(T, w);
        RealArray q = Modelica_Mechanics_MultiBody_Frames_to_Q(&R, &guess);
        RealAssign(RealArrayView(&W[kStartQ], 1, 4), q);
    }
    resetMarksAndStack();
    for (int i = 1; i < 4; ++i) W[kQ + i] = W[kStartQ + i];
    const double x = 1 - ((W[kQ + 1] * W[kQ + 1] + W[kQ + 2] * W[kQ + 2]) + W[kQ + 3] * W[kQ + 3]);
    const double r = std::fabs(x) <= kUnitNormResidue ? std::fabs(W[kStartQ]) : guardedSqrt(kUnitNormText, x);
    W[kQ] = inverseAbs(r, W[kQ], "droneChassis1.bodyShape3.body.Q[1]");
}

void chassisStartAngularVelocity(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    double* X = f.states;
    for (int i = 2; i >= 0; --i) W[kChassisShapeAngles + i] = DP[97 + i];
    for (int i = 0; i < 3; ++i) W[1255 + i] = DP[100 + i];
    storeStartRotation(W, kChassisShapeAngles);
    // X[3..5] = R_start * w_start, each row summed left to right.
    for (int i = 2; i >= 0; --i) {
        const double* T = &W[1284 + 3 * i];
        X[3 + i] = (T[0] * W[1255] + T[1] * W[1256]) + T[2] * W[1257];
    }
}

void chassisRotationHead(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* X = f.states;
    const double q1 = W[kQ], q2 = W[kQ + 1], q3 = W[kQ + 2], q4 = W[kQ + 3];
    W[1181] = 2 * (q2 * q1 - q3 * q4);
    W[2192] = X[0] + 0.25 * W[1181];
    W[1704] = W[2192] + 0.25 * W[1181];
    W[1421] = 2 * (q1 * q1 + q4 * q4) - 1;
    W[1458] = W[2192] - 0.25 * W[1421];
    W[1182] = 2 * (q2 * q2 + q4 * q4) - 1;
}

void chassisFramesAndOutputs(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* X = f.states;
    const double* DP = f.realParameters;
    double* Y = f.outputs;
    const double q1 = W[kQ], q2 = W[kQ + 1], q3 = W[kQ + 2], q4 = W[kQ + 3];
    W[2193] = X[1] + 0.25 * W[1182];
    W[1422] = 2 * (q1 * q2 + q3 * q4);
    W[1951] = W[2193] + 0.25 * W[1422];
    W[1705] = W[2193] + 0.25 * W[1182];
    W[1459] = W[2193] - 0.25 * W[1422];
    W[1183] = 2 * (q2 * q3 + q1 * q4);
    W[2194] = X[2] + 0.25 * W[1183];
    W[1423] = 2 * (q1 * q3 - q2 * q4);
    W[1952] = W[2194] + 0.25 * W[1423];
    W[1706] = W[2194] + 0.25 * W[1183];
    W[1460] = W[2194] - 0.25 * W[1423];
    W[1959] = 2 * (q3 * q1 + q2 * q4);
    W[2393] = W[2192] - 0.25 * W[1959];
    W[1960] = 2 * (q3 * q2 - q1 * q4);
    W[2394] = W[2193] - 0.25 * W[1960];
    W[1961] = 2 * (q3 * q3 + q4 * q4) - 1;
    W[2395] = W[2194] - 0.25 * W[1961];
    W[1950] = W[2192] + 0.25 * W[1421];
    // The outputs: the frame origin at (0.25, 0.25, 0) less the reference position.
    for (int i = 0; i < 3; ++i) {
        W[8265 + i] = DP[387 + i];
        Y[i] = W[1950 + i] - W[8265 + i];
    }
    for (int i = 0; i < 3; ++i) W[8377 + i] = X[3 + i];
}

}  // namespace altivex::drone
