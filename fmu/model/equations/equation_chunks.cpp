// The frames of the drone's equation chunks: each keeps its gate and tail
// and opens the sections that start in it. The statements of the sections
// join these frames as they are built; the constant section's are here.
#include "fmu/model/equations/equation_chunks.hpp"

#include "fmu/model/dynamics/acceleration_system.hpp"
#include "fmu/model/dynamics/level_one.hpp"
#include "fmu/model/dynamics/level_two_entry.hpp"
#include "fmu/model/dynamics/rotor_kinematics.hpp"
#include "fmu/model/equations/constant_section.hpp"
#include "fmu/model/initialisation/acceleration_system.hpp"
#include "fmu/model/initialisation/quaternion_system.hpp"
#include "fmu/model/initialisation/start_sections.hpp"
#include "fmu/model/initialisation/visual_geometry.hpp"
#include "fmu/model/level3/level3_section.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/runtime_context.hpp"

namespace altivex::drone {

namespace {

// Continues the constant section with share n while it is open.
void constantChunk(EquationFrame& f, int n) {
    runChunk(f, [&] {
        if (!f.data->sectionActive) return;
        storeConstants(f.auxiliaries, kConstantSection[n]);
        assignStringVariables(f.data, n);
    });
}

// A chunk that only continues the section that is open.
void continuingChunk(EquationFrame& f) { runChunk(f, [] {}); }

// A chunk that runs wholly inside the section that is open: its body runs
// only while that section's gate is set.
template <typename Body>
void sectionChunk(EquationFrame& f, Body&& body) {
    runChunk(f, [&] {
        if (f.data->sectionActive) body();
    });
}

// Opens a start-value or initial-equation section with its gate; an open
// one resets the computed level.
bool openSection(EquationFrame& f, int gate) {
    f.data->sectionActive = gate;
    if (gate) *f.level = 0;
    return gate != 0;
}

// The discrete check ends an accepted inline step on a crossing request.
int acceptedStep(const EquationFrame& f) {
    return f.data->inlineIntegration && f.flags && f.flags->stepFlag && *f.request == krt::kRequestCrossings;
}

}  // namespace

// Constant section.
void equationChunk01(EquationFrame& f) { constantChunk(f, 1); }
void equationChunk02(EquationFrame& f) { constantChunk(f, 2); }
void equationChunk03(EquationFrame& f) { constantChunk(f, 3); }
void equationChunk04(EquationFrame& f) { constantChunk(f, 4); }
void equationChunk05(EquationFrame& f) { constantChunk(f, 5); }
void equationChunk06(EquationFrame& f) { constantChunk(f, 6); }
void equationChunk07(EquationFrame& f) { constantChunk(f, 7); }
void equationChunk08(EquationFrame& f) { constantChunk(f, 8); }
void equationChunk09(EquationFrame& f) { constantChunk(f, 9); }

// The constant section's tail, then the bound parameters (chunks 10 to 12,
// fmu/model/bound_parameters).
void equationChunk10(EquationFrame& f) {
    runChunk(f, [&] {
        ModelInstanceData* d = f.data;
        if (d->sectionActive) {
            storeConstants(f.auxiliaries, kConstantSection[kConstantTailShare]);
            if (!d->homotopyActive) callHomotopyStepHook(f, 1);
        }
        bindParametersOpening(f);
    });
}

// The visual geometry of changed parameters.
void equationChunk13(EquationFrame& f) {
    sectionChunk(f, [&] { storeVisualGeometry(f); });
}

// End of the visual geometry; the start stage, the discrete check, the pre
// values and the initial equations up to the limiters; the first entries of
// the chassis rotation matrix.
void equationChunk14(EquationFrame& f) {
    runChunk(f, [&] {
        ModelInstanceData* d = f.data;
        if (d->sectionActive) {
            // Tail of the visual geometry.
            finishVisualGeometry(f);
        }
        d->sectionActive = boundParameterGate(d);
        if (openSection(f, startGate(d))) {
            storeStartValues(f);
        }
        openSection(f, startGate(d));
        openSection(f, startGateNotInSteps(d));
        if (openSection(f, initialGateNotInSteps(f))) {
            firstInitialEquations(f);
        }
        if (openSection(f, startGate(d)) && !d->homotopyActive) callHomotopyStepHook(f, 1);
        d->sectionActive = 1;
        runDiscreteCheck(f, 0, 0);
        if (openSection(f, startGateAtHomotopyStart(d))) {
            storePreValues(f);
        }
        openSection(f, startGate(d));
        if (openSection(f, initialGate(f))) {
            chassisStartOrientation(f);
            chassisStartQuaternion(f);
            restoreControllerStates(f);
            chassisStartAngularVelocity(f);
            restoreControllerRemainder(f);
            limitersAtStart(f);
        }
        openSection(f, startGate(d));
        if (openSection(f, initialGate(f))) {
            chassisRotationHead(f);
        }
    });
}

// Chunks 15 to 22 run inside the initial equations that chunk 14 opened.
void equationChunk15(EquationFrame& f) {
    sectionChunk(f, [&] {
        chassisFramesAndOutputs(f);
        if (!chassisQuaternionDerivative(f)) return;
        propellerDrivesAtStart(f);
        rotorKinematics(f.auxiliaries, f.states, f.realParameters, AxialTorqueSource::kFromParameter);
    });
}
void equationChunk16(EquationFrame& f) {
    sectionChunk(f, [&] {
        storeMassPropertiesChunk16(f);
    });
}
void equationChunk17(EquationFrame& f) {
    sectionChunk(f, [&] {
        storeMassPropertiesChunk17(f);
    });
}
void equationChunk18(EquationFrame& f) {
    sectionChunk(f, [&] {
        storeAccelerationTerms18(f);
    });
}
void equationChunk19(EquationFrame& f) {
    sectionChunk(f, [&] {
        storeAccelerationTerms19(f);
    });
}
void equationChunk20(EquationFrame& f) {
    sectionChunk(f, [&] {
        storeAccelerationTerms20(f);
    });
}
void equationChunk21(EquationFrame& f) {
    sectionChunk(f, [&] {
        solveAccelerationSystem(f);
    });
}
void equationChunk22(EquationFrame& f) {
    sectionChunk(f, [&] {
        storeBodyForces(f);
        solveInitialQuaternionSystem(f);
    });
}

// The initial event pass, the end of a homotopy pass, levels 1 and 2.
void equationChunk23(EquationFrame& f) {
    runChunk(f, [&] {
        if (initialTail(f) && levelOne(f)) levelTwoEntry(f);
    });
}

void equationChunk24(EquationFrame& f) { continuingChunk(f); }
void equationChunk25(EquationFrame& f) { continuingChunk(f); }
void equationChunk26(EquationFrame& f) { continuingChunk(f); }
void equationChunk27(EquationFrame& f) { continuingChunk(f); }
void equationChunk28(EquationFrame& f) {
    runChunk(f, [&] {
        if (f.data->sectionActive) levelTwoDynamics(f);
    });
}
void equationChunk29(EquationFrame& f) { continuingChunk(f); }

// End of level 2; level 3.
void equationChunk30(EquationFrame& f) {
    runChunk(f, [&] {
        openLevel(f, 3);
        if (!f.data->sectionActive) return;
        if (f.data->crossingsKeptLevel > 0) {
            // The crossings at a kept point: the rest of level 3 stays closed.
            runLevel3Relations(f);
            f.data->sectionActive = 0;
            return;
        }
        runLevel3Controllers(f);
    });
}

void equationChunk31(EquationFrame& f) {
    runChunk(f, [&] {
        if (f.data->sectionActive) runLevel3PropellerCopies(f);
    });
}
void equationChunk32(EquationFrame& f) {
    runChunk(f, [&] {
        if (f.data->sectionActive) runLevel3ArmsAndRotations(f);
    });
}
void equationChunk33(EquationFrame& f) {
    runChunk(f, [&] {
        if (f.data->sectionActive) runLevel3ChassisPoints(f);
        if (f.data->sectionActive) runLevel3PropellerVisuals(f, 0);
    });
}
void equationChunk34(EquationFrame& f) {
    runChunk(f, [&] {
        if (f.data->sectionActive) runLevel3PropellerVisuals(f, 1);
    });
}
void equationChunk35(EquationFrame& f) {
    runChunk(f, [&] {
        if (f.data->sectionActive) runLevel3PropellerVisuals(f, 2);
    });
}
void equationChunk36(EquationFrame& f) {
    runChunk(f, [&] {
        if (f.data->sectionActive) runLevel3PropellerVisuals(f, 3);
    });
}

// End of level 3; the discrete check at the end of every pass.
void equationChunk37(EquationFrame& f) {
    runChunk(f, [&] {
        if (f.data->sectionActive) runLevel3Tail(f);
        f.data->sectionActive = 1;
        runDiscreteCheck(f, 1, acceptedStep(f));
        resetMarksAndStack();
    });
}

}  // namespace altivex::drone
