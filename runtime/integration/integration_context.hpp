// What an integration method may see of the run that calls it: the driver
// fills one record before each call of a method routine and hands it over as
// the routine's last argument (as CVODE passes its memory record). A method
// reads the driver's words and writes the sinks only through it.
#pragma once

#include <cstdint>

#include "runtime/integration/inline_corrector.hpp"
#include "runtime/integration/step_diagnostics_state.hpp"
#include "runtime/integration/step_point.hpp"

namespace krt {

// Words that the explicit methods keep between calls.
struct IntegratorWords {
    std::int32_t dopri5FirstCall = 1; // 1 until the code has set up its coefficients
    std::int32_t dopri8FirstCall = 1;
    std::int32_t deabmRepeatedCalls;
};

// The model's column groups for difference Jacobians with one evaluation per
// group; all null when the model gives none.
struct ColumnGroups {
    const std::int32_t* list;  // G, then per group its count and its columns (1-based)
    const void* rowMaps;       // one row map per group, its layout the method's
    double* saved;             // room for the unperturbed unknowns
};

struct IntegrationContext {
    int method;                // method number 1..15
    int modelKind;             // FTYPE: 0 ODE, 1 DAE, 2 HDAE, 3 inline DAE
    int nextStopKind;          // the driver's next stop: 2 or 3 a time event
    double nextTimeEvent;      // the driver's next time event and its bound
    double timeEventBound;
    void* state;               // the method's own record between calls (null: none)
    IntegratorWords* words;    // null: none
    InlineCorrectorBlock* inlineCorrector;  // IDASSL's exchange with the model's inline code
    ColumnGroups columnGroups;
    std::int32_t* modelWords;  // the model's basic integer record (null: none)
    StepDiagnosticsHooks diagnostics;
    StepPointSink stepPoint;
};

// The method's own record, of the type the method keeps there.
template <typename State>
State& methodState(const IntegrationContext& ctx) {
    return *static_cast<State*>(ctx.state);
}

}  // namespace krt
