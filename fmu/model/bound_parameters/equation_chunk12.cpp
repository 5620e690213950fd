// The last propeller shapes with their torque scales, the sensor shapes,
// and the head of the visual geometry.
#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/structure/section_protocol.hpp"

namespace altivex::drone {

void equationChunk12(EquationFrame& f) {
    runChunk(f, [&] {
        ModelInstanceData* d = f.data;
        if (d->sectionActive) {
            bindBodyShape(f, kBodyShapes[7], {kPropeller3Shape5Seam, kWholeBlock.end});
            bindTorqueScale(f, 5035);  // propeller3.torque1
            bindTorqueScale(f, 5337);  // propellerRev1.torque
            bindBodyShape(f, kBodyShapes[8], kWholeBlock);
            bindBodyShape(f, kBodyShapes[9], kWholeBlock);
            bindTorqueScale(f, 6460);  // propellerRev1.torque1
            bindTorqueScale(f, 6764);  // propellerRev2.torque
            bindBodyShape(f, kBodyShapes[10], kWholeBlock);
            bindBodyShape(f, kBodyShapes[11], kWholeBlock);
            bindTorqueScale(f, 7887);  // propellerRev2.torque1
            for (const SensorShapeMember& m : kSensorShapes) bindSensorShape(f, m);
        }
        // The visual geometry follows parameter changes, also during homotopy.
        d->sectionActive = d->parametersChanged;
        if (d->sectionActive) storeVisualGeometryHead(f);
    });
}

}  // namespace altivex::drone
