// The sensors' fixed shapes, and the head of the visual-geometry section
// (gravity slots and the GPS reference) that follows the bound parameters.
#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/section_protocol.hpp"

namespace altivex::drone {

void bindSensorShape(EquationFrame& f, const SensorShapeMember& m) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    double* t = &f.data->equationTemporaries[m.temporaries];
    const int D = m.lengthDirection;
    for (int i = 0; i < 3; ++i) W[D + i] = DP[m.r + i] - DP[m.rShape + i];
    for (int i = 0; i < 3; ++i) t[i] = DP[m.r + i] - DP[m.rShape + i];
    const double s = (t[0] * t[0] + t[1] * t[1]) + t[2] * t[2];
    W[D + 3] = guardedSqrt(m.squaredLengthText, s);                                          // length
    W[D + 4] = guardedDivide(m.lengthText, W[D + 3], "world.defaultWidthFraction", DP[7]);  // width
    W[D + 5] = W[D + 4];                                                                     // height
}

namespace {

// Gravity of the four propellers' visual arrows, and the GPS reference point.
struct NegatedParameter {
    int slot;
    int parameter;
};
constexpr NegatedParameter kPropellerGravity[] = {{3268, 228}, {4694, 278}, {6120, 328}, {7547, 379}};
constexpr int kGpsReference = 8265;
constexpr int kGpsPosition = 387;  // gPS.fixed.r

}  // namespace

void storeVisualGeometryHead(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    for (int slot : kGravitySlots) W[slot] = -DP[0];
    for (const NegatedParameter& g : kPropellerGravity) W[g.slot] = -DP[g.parameter];
    for (int i = 0; i < 3; ++i) W[kGpsReference + i] = DP[kGpsPosition + i];
}

}  // namespace altivex::drone
