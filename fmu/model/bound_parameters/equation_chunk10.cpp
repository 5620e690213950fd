// The parameter check, the world, the controllers and the first chassis
// shapes: the opening of the bound-parameter section.
#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "fmu/model/structure/section_protocol.hpp"

namespace altivex::drone {

// Fails through modelAssert unless parameter 172 is strictly below parameter 171, so equal values
// also fail.
void checkCylinderDiameters(const EquationFrame& f) {
    const double* DP = f.realParameters;
    modelAssert(DP[172] < DP[171], "droneChassis1.bodyCylinder.innerDiameter < droneChassis1.bodyCylinder.diameter",
                "parameter innerDiameter is greater than parameter diameter");
}

void bindParametersOpening(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    d->sectionActive = boundParameterGate(d);
    if (d->sectionActive) checkCylinderDiameters(f);
    // The gate is read again after the check instead of reusing the first result, so the binding
    // below sees the gate's current answer.
    d->sectionActive = boundParameterGate(d);
    if (!d->sectionActive) return;
    bindWorld(f);
    for (int i = 0; i < 4; ++i) bindController(f, kControllers[i]);
    // Each limiter minimum is the negated upper parameter, for example slot 1068 = -DP[54].
    bindLimiterMinimum(f, 1068, 54);
    bindLimiterMinimum(f, 1074, 59);
    for (int i = 4; i < 6; ++i) bindController(f, kControllers[i]);
    bindLimiterMinimum(f, 1133, 78);
    f.auxiliaries[kBoundShapeMass] = f.realParameters[kBoundShapeMassParameter];
    for (int i = 0; i < 3; ++i) bindBodyShape(f, kBodyShapes[i], kWholeBlock);
    // Only up to the seam here; equationChunk11 binds the rest of this shape.
    bindBodyShape(f, kBodyShapes[3], {0, kChassisShape3Seam});
}

}  // namespace altivex::drone
