// The accelerometer's relative angles and the auxiliaries level 3 keeps for
// the results: frame-record copies, arm point velocities and the relative
// rotations of the propellers.
#include "fmu/model/level3/level3_section.hpp"
#include "fmu/model/structure/library_functions.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/real_arrays.hpp"

namespace altivex::drone {

namespace {

constexpr int kChassisMatrix = 8368;   // T row by row, then w
constexpr int kChassisRow3 = 8374;     // the spin axis of every rotor frame
constexpr int kAngles = 8362;
constexpr int kSequence = 8365;
constexpr int kAngleGuess = 397;

// A propeller frame record, its five copies, its spin-speed copy and its
// 3-vector copies.
struct PropellerCopies {
    int frame;
    int copies[5];
    int state, stateCopy;
    int vector, vectorCopy1, vectorCopy2;
};
constexpr PropellerCopies kPropellerCopies[kPropellerCount] = {
    {2688, {2805, 2848, 3057, 3100, 3822}, 10, 3295, 1244, 2871, 3123},
    {4114, {4231, 4274, 4483, 4526, 5248}, 13, 4721, 1736, 4297, 4549},
    {5540, {5657, 5700, 5909, 5952, 6673}, 16, 6147, 1490, 5723, 5975},
    {6967, {7084, 7127, 7336, 7379, 8100}, 19, 7574, 1982, 7150, 7402},
};

void copy3(double* W, int to, int from) {
    for (int j = 0; j < 3; ++j) W[to + j] = W[from + j];
}

// T[i][j] of the chassis matrix, 1-based.
double chassis(const double* W, int i, int j) { return W[kChassisMatrix + 3 * (i - 1) + (j - 1)]; }

void relativeRotation(double* W, const RelativeRotation& m) {
    // Row i of the propeller matrix; row 3 is the chassis row 3.
    auto row = [&](int i) { return i == 3 ? &W[kChassisRow3] : &W[m.frame + 3 * (i - 1)]; };
    auto entry = [&](int i, int j) {
        const double* r = row(i);
        W[m.first + 3 * (i - 1) + (j - 1)] =
            (r[0] * chassis(W, j, 1) + r[1] * chassis(W, j, 2)) + r[2] * chassis(W, j, 3);
    };
    for (int i = 3; i >= 1; --i) {
        entry(i, 2);
        entry(i, 1);
    }
    auto rel = [&](int i, int j) { return W[m.first + 3 * (i - 1) + (j - 1)]; };
    const double* q = &W[m.velocity];
    W[m.out2] = (rel(1, 2) * q[0] + rel(2, 2) * q[1]) + rel(3, 2) * q[2];
    W[m.out1] = (rel(1, 1) * q[0] + rel(2, 1) * q[1]) + rel(3, 1) * q[2];
}

}  // namespace

void computeAccelerometerAngles(EquationFrame& f) {
    double* W = f.auxiliaries;
    makeEquationTextCurrent(
        "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\naccelerometer.relativeAngles.R_rel, "
        "\naccelerometer.relativeAngles.sequence, \naccelerometer.relativeAngles.guessAngle1)");
    IntegerArray sequence = IntegerFromRealData(&W[kSequence], 1, 3);
    RealArray w = RealArrayView(&W[kChassisMatrix + 9], 1, 3);
    RealArray T = RealArrayView(&W[kChassisMatrix], 2, 3, 3);
    MatrixVectorRecord R = makeMatrixVectorRecord(T, w);
    RealAssign(RealArrayView(&W[kAngles], 1, 3),
               Modelica_Mechanics_MultiBody_Frames_axesRotationsAngles(&R, &sequence, f.realParameters[kAngleGuess]));
    resetMarksAndStack();
}

void runLevel3PropellerCopies(EquationFrame& f) {
    double* W = f.auxiliaries;
    for (const PropellerCopies& p : kPropellerCopies) {
        copy3(W, p.frame + 6, kChassisRow3);
        for (int q : p.copies) {
            for (int m = 0; m < 6; ++m) W[q + m] = W[p.frame + m];
            copy3(W, q + 6, kChassisRow3);
            copy3(W, q + 9, p.frame + 9);
        }
    }
    for (const PropellerCopies& p : kPropellerCopies) {
        W[p.stateCopy] = f.states[p.state];
        copy3(W, p.vectorCopy1, p.vector);
        copy3(W, p.vectorCopy2, p.vector);
    }
    copy3(W, 8286, 1950);
}

void runLevel3ArmsAndRotations(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* X = f.states;
    const double w1 = X[3], w2 = X[4], w3 = X[5];
    // Velocities of three points on the chassis arms, 0.25 m out.
    for (int j = 1; j <= 3; ++j)
        W[2395 + j] = W[2147 + j] - 0.25 * (chassis(W, 1, j) * w2 - chassis(W, 2, j) * w1);
    for (int j = 3; j >= 1; --j)
        W[1387 + j] = W[2147 + j] - 0.25 * (chassis(W, 2, j) * w3 - chassis(W, 3, j) * w2);
    for (int j = 1; j <= 3; ++j)
        W[1633 + j] = W[2147 + j] - 0.25 * (chassis(W, 1, j) * w3 - chassis(W, 3, j) * w1);
    for (const RelativeRotation& m : kRelativeRotations) relativeRotation(W, m);
}

}  // namespace altivex::drone
