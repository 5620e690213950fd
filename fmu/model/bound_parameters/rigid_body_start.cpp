// The start state of a rigid body: copies of its start parameters, the
// start orientation R_start (matrix from three axis rotations), the start
// angular acceleration resolved by it, the start quaternion and the start
// values of the angle states.
#include <cmath>

#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/structure/library_functions.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/real_arrays.hpp"
#include "fmu/support/runtime_context.hpp"

namespace altivex::drone {

namespace {

// Offsets from the body's startAngles (A).
constexpr int kStartSequence = 3;
constexpr int kSequenceAngleStates = 24;
constexpr int kMatrix = 36;
constexpr int kVector = 45;
constexpr int kResolvedAcceleration = 48;
constexpr int kStartAcceleration = 11;
// Where parameter copy i goes: angles A..A+2, angular velocity A+7..A+9,
// angular acceleration A+11..A+13.
constexpr int kCopyOffsets[9] = {0, 1, 2, 7, 8, 9, 11, 12, 13};

constexpr int kGuessTemporaries = 0;  // the null-rotation quaternion, stored by the first body

// E(k, x): the rotation about axis k (compared as a double with 1.0, then
// 2.0; any other value is axis 3) by angle x.
void axisRotation(double k, double x, double E[3][3]) {
    const double c = std::cos(x);
    const double s = std::sin(x);
    const double first[3][3] = {{1.0, 0.0, 0.0}, {0.0, c, s}, {0.0, -s, c}};
    const double second[3][3] = {{c, 0.0, -s}, {0.0, 1.0, 0.0}, {s, 0.0, c}};
    const double third[3][3] = {{c, s, 0.0}, {-s, c, 0.0}, {0.0, 0.0, 1.0}};
    const double(*r)[3] = k == 1.0 ? first : k == 2.0 ? second : third;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) E[i][j] = r[i][j];
}

// The orientation record over the body's R_start in W; nothing is copied.
MatrixVectorRecord startRecord(double* W, int A) {
    RealArray vector = RealArrayView(&W[A + kVector], 1, 3);
    RealArray matrix = RealArrayView(&W[A + kMatrix], 2, 3, 3);
    return makeMatrixVectorRecord(matrix, vector);
}

}  // namespace

void copyStartParameter(EquationFrame& f, const RigidBodyMember& m, int i) {
    f.auxiliaries[m.startAngles + kCopyOffsets[i]] = f.realParameters[m.parameters + i];
}

void storeStartRotation(double* W, int A) {
    // R_start.matrix = E(s3, a3) * E(s2, a2) * E(s1, a1), summed left to right.
    double G[3][3], H[3][3], F[3][3], P[3][3];
    axisRotation(W[A + kStartSequence + 2], W[A + 2], G);
    axisRotation(W[A + kStartSequence + 1], W[A + 1], H);
    axisRotation(W[A + kStartSequence], W[A], F);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) P[i][k] = (G[i][0] * H[0][k] + G[i][1] * H[1][k]) + G[i][2] * H[2][k];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            W[A + kMatrix + 3 * i + j] = (P[i][0] * F[0][j] + P[i][1] * F[1][j]) + P[i][2] * F[2][j];
}

void bindStartOrientation(EquationFrame& f, const RigidBodyMember& m) {
    double* W = f.auxiliaries;
    double* temporaries = f.data->equationTemporaries;
    const int A = m.startAngles;
    storeStartRotation(W, A);

    // resolvedStartAngularAcceleration = R_start.matrix * startAngularAcceleration.
    const double* T = &W[A + kMatrix];
    const double* z = &W[A + kStartAcceleration];
    for (int i = 0; i < 3; ++i)
        W[A + kResolvedAcceleration + i] = (T[3 * i] * z[0] + T[3 * i + 1] * z[1]) + T[3 * i + 2] * z[2];

    if (m.computesNullRotation) {
        makeEquationTextCurrent("Modelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation()");
        RealAssign(RealArrayView(&temporaries[kGuessTemporaries], 1, 4),
                   Modelica_Mechanics_MultiBody_Frames_Quaternions_nullRotation());
        clearEquationText();
    }

    makeEquationTextCurrent(m.toQText);
    {
        RealArray guess = RealArrayView(&temporaries[kGuessTemporaries], 1, 4);
        MatrixVectorRecord R = startRecord(W, A);
        RealAssign(RealArrayView(&W[m.startQuaternion], 1, 4), Modelica_Mechanics_MultiBody_Frames_to_Q(&R, &guess));
    }
    resetMarksAndStack();

    // The angle states start at the start angles when both sequences agree
    // (a NaN disagrees); else they are the angles of R_start for their sequence.
    const bool sameSequence = W[A + kStartSequence] == W[A + kSequenceAngleStates] &&
                              W[A + kStartSequence + 1] == W[A + kSequenceAngleStates + 1] &&
                              W[A + kStartSequence + 2] == W[A + kSequenceAngleStates + 2];
    if (sameSequence) {
        RealAssign(RealArrayView(&W[m.startAngleStates], 1, 3), RealArrayView(&W[A], 1, 3));
    } else {
        makeEquationTextCurrent(m.anglesText);
        IntegerArray sequence = IntegerFromRealData(&W[A + kSequenceAngleStates], 1, 3);
        MatrixVectorRecord R = startRecord(W, A);
        RealAssign(RealArrayView(&W[m.startAngleStates], 1, 3),
                   Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(&R, &sequence, 0.0));
    }
    resetMarksAndStack();
}

}  // namespace altivex::drone
