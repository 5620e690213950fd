// The world's derived visual lengths, the sampled controllers' sample
// periods and transfer-function numerators, and the limiters' lower limits.
#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/structure/section_protocol.hpp"

namespace altivex::drone {

void bindWorld(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    W[29] = guardedDivide("world.axisLength", W[28], "world.defaultFrameDiameterFraction", DP[8]);
    W[41] = guardedDivide("world.gravityArrowLength", W[40], "world.defaultWidthFraction", DP[7]);
    W[58] = 5 * W[29] > W[28] ? W[28] : 5 * W[29];    // headLength
    W[59] = W[29] * 3;                                  // headWidth
    W[60] = 0 > W[28] - W[58] ? 0 : W[28] - W[58];     // lineLength
    W[61] = W[29];                                      // lineWidth
    W[62] = 3 * W[29];                                  // scaledLabel
    W[853] = 4 * W[41] > W[40] ? W[40] : 4 * W[41];    // gravityHeadLength
    W[854] = W[41] * 3;                                 // gravityHeadWidth
    W[855] = 0 > W[40] - W[853] ? 0 : W[40] - W[853];  // gravityLineLength
}

// b are the numerator coefficients of kp + ki*(Ts/2)*(z+1)/(z-1) +
// (kd/Ts)*(z-1)/z over z^2 - z.
void bindController(EquationFrame& f, const ControllerMember& m) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const int S = m.samplePeriod;
    W[S] = DP[12];
    W[S + 1] = (DP[m.kp] + (0.5 * DP[m.ki]) * W[S]) + guardedDivide(m.kdText, DP[m.kd], m.samplePeriodText, W[S]);
    W[S + 2] = ((0.5 * DP[m.ki]) * W[S] - DP[m.kp]) -
               guardedDivide(m.twoKdText, 2 * DP[m.kd], m.samplePeriodText, W[S]);
    W[S + 3] = guardedDivide(m.kdText, DP[m.kd], m.samplePeriodText, W[S]);
    W[S + 4] = W[S];
    W[m.samplerPeriod] = W[S];
    W[m.holdPeriod] = W[S];
}

void bindLimiterMinimum(EquationFrame& f, int uMin, int uMaxParameter) {
    f.auxiliaries[uMin] = -f.realParameters[uMaxParameter];
}

void bindTorqueScale(EquationFrame& f, int slot) { f.auxiliaries[slot] = f.realParameters[11]; }

}  // namespace altivex::drone
