// The rest of droneChassis1.bodyShape3, the chassis cylinder and the first
// propeller shapes with their torque scales.
#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/structure/section_protocol.hpp"

namespace altivex::drone {

void equationChunk11(EquationFrame& f) {
    runChunk(f, [&] {
        if (!f.data->sectionActive) return;
        bindBodyShape(f, kBodyShapes[3], {kChassisShape3Seam, kWholeBlock.end});
        bindChassisCylinder(f);
        bindTorqueScale(f, 2485);  // propeller1.torque
        bindBodyShape(f, kBodyShapes[4], kWholeBlock);
        bindBodyShape(f, kBodyShapes[5], kWholeBlock);
        bindTorqueScale(f, 3609);  // propeller1.torque1
        bindTorqueScale(f, 3911);  // propeller3.torque
        bindBodyShape(f, kBodyShapes[6], kWholeBlock);
        bindBodyShape(f, kBodyShapes[7], {0, kPropeller3Shape5Seam});
    });
}

}  // namespace altivex::drone
