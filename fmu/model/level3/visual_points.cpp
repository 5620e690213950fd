// World positions of points fixed in the chassis axes and of the five
// shapes fixed to each propeller frame, and the visual run of a propeller.
#include "fmu/model/level3/level3_section.hpp"

namespace altivex::drone {

namespace {

constexpr int kChassisRow1 = 8368;
constexpr int kChassisRow2 = 8371;
constexpr int kChassisRow3 = 8374;
constexpr double kBladeOffset = 0.154;   // S1 and S3 along the frame's first axis
constexpr double kHubDepth = 0.05;       // S5 against the third axis

const double* originOf(EquationFrame& f, bool isState, int index) {
    return isState ? &f.states[index] : &f.auxiliaries[index];
}

}  // namespace

void runLevel3ChassisPoints(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const double* c1 = &W[kChassisRow1];
    const double* c2 = &W[kChassisRow2];
    const double* c3 = &W[kChassisRow3];
    for (const ChassisPoint& m : kChassisPoints) {
        const double* o = originOf(f, m.originIsState, m.origin);
        for (int j = 0; j < 3; ++j)
            W[m.point + j] = ((o[j] + c1[j] * W[m.offset]) + c2[j] * DP[m.parameters]) + c3[j] * DP[m.parameters + 1];
    }
    // A chassis point moved 1/18 m against the chassis x axis.
    for (int j = 0; j < 3; ++j) W[2430 + j] = W[2393 + j] - 0.05555555555555555 * c1[j];
}

void computePropellerShapes(EquationFrame& f, const PropellerVisual& m) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const double* o = originOf(f, m.originIsState, m.origin);
    const double* r1 = &W[m.row1];
    const double* r2 = &W[m.row2];
    const double* r3 = &W[kChassisRow3];
    const int p = m.parameters;
    constexpr int kThirdFirst[] = {2, 0, 1};
    for (int j : kThirdFirst) W[m.shape1 + j] = o[j] + kBladeOffset * r1[j];
    for (int j = 0; j < 3; ++j) W[m.shape2 + j] = ((o[j] + r1[j] * W[m.offsetA]) + r2[j] * DP[p]) + r3[j] * DP[p + 1];
    for (int j : kThirdFirst) W[m.shape3 + j] = o[j] - kBladeOffset * r1[j];
    for (int j = 0; j < 3; ++j)
        W[m.shape4 + j] = ((o[j] + r1[j] * W[m.offsetB]) + r2[j] * DP[p + 21]) + r3[j] * DP[p + 22];
    for (int j = 0; j < 3; ++j) W[m.shape5 + j] = o[j] - kHubDepth * r3[j];
}

// Per propeller: its torque arrow, its shapes, its force arrow and its
// torque1 arrow.
void runLevel3PropellerVisuals(EquationFrame& f, int propeller) {
    computeArrow(f, kArrows[3 * propeller]);
    computePropellerShapes(f, kPropellerVisuals[propeller]);
    computeArrow(f, kArrows[3 * propeller + 1]);
    computeArrow(f, kArrows[3 * propeller + 2]);
}

}  // namespace altivex::drone
