// The frames of the drone's equation chunks: each keeps its gate and tail
// and opens the sections that start in it. The statements of the sections
// join these frames as they are built; the constant section's are here.
#include "fmu/model/equations/equation_chunks.hpp"

#include "fmu/model/equations/constant_section.hpp"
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

// Start-value sections open in initialisation calls that are not further
// event passes; initial-equation sections unless the host skips them.
int startValueGate(ModelInstanceData* d) { return initCall(d) && d->runState < krt::kRunFurtherPass; }
int initialEquationGate(EquationFrame& f) {
    return initCall(f.data) && !(f.flags && f.flags->skipInitialEquations);
}

// The discrete check ends an accepted inline step on a crossing request.
int acceptedStep(const EquationFrame& f) {
    return f.data->inlineIntegration && f.flags && f.flags->stepFlag && *f.request == krt::kRequestCrossings;
}

void endOfSectionHook(EquationFrame& f) {
    if (!f.data->homotopyActive) callHomotopyStepHook(f, 1);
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

// Chunks 10 to 12: the bound parameters (fmu/model/bound_parameters).

void equationChunk13(EquationFrame& f) { continuingChunk(f); }

// End of the visual geometry; start values, the discrete check and the
// first initial equations.
void equationChunk14(EquationFrame& f) {
    runChunk(f, [&] {
        ModelInstanceData* d = f.data;
        d->sectionActive = boundParameterGate(d);
        d->sectionActive = startValueGate(d);
        if (d->sectionActive) {
            *f.level = 0;
            endOfSectionHook(f);
        }
        d->sectionActive = 1;
        runDiscreteCheck(f, 0, 0);
        d->sectionActive = initialEquationGate(f);
        if (d->sectionActive) *f.level = 0;
    });
}

void equationChunk15(EquationFrame& f) { continuingChunk(f); }
void equationChunk16(EquationFrame& f) { continuingChunk(f); }
void equationChunk17(EquationFrame& f) { continuingChunk(f); }
void equationChunk18(EquationFrame& f) { continuingChunk(f); }
void equationChunk19(EquationFrame& f) { continuingChunk(f); }
void equationChunk20(EquationFrame& f) { continuingChunk(f); }
void equationChunk21(EquationFrame& f) { continuingChunk(f); }
void equationChunk22(EquationFrame& f) { continuingChunk(f); }

// The initial event pass, the end of a homotopy pass, levels 1 and 2.
void equationChunk23(EquationFrame& f) {
    runChunk(f, [&] {
        ModelInstanceData* d = f.data;
        d->sectionActive = initCall(d);
        if (d->sectionActive) {
            *f.level = 0;
            d->initFlag = 0;
            runDiscreteCheck(f, 2, acceptedStep(f));
            d->initFlag = 1;
            if (d->homotopyActive && d->homotopyLambda < 1) {
                // The continuation is not at its end: the rest of this pass is skipped.
                if (d->modelStatus == 0) d->modelStatus = krt::kResultHomotopyNext;
                return;
            }
            if (d->homotopyActive) {
                d->homotopyActive = 0;
                d->homotopyLambda = 1;
            }
        }
        openLevel(f, 1);
        openLevel(f, 2);
    });
}

void equationChunk24(EquationFrame& f) { continuingChunk(f); }
void equationChunk25(EquationFrame& f) { continuingChunk(f); }
void equationChunk26(EquationFrame& f) { continuingChunk(f); }
void equationChunk27(EquationFrame& f) { continuingChunk(f); }
void equationChunk28(EquationFrame& f) { continuingChunk(f); }
void equationChunk29(EquationFrame& f) { continuingChunk(f); }

// End of level 2; level 3.
void equationChunk30(EquationFrame& f) {
    runChunk(f, [&] {
        openLevel(f, 3);
        if (f.data->sectionActive) runLevel3Controllers(f);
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
