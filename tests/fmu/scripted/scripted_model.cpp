/*
 * Supplies the compiled model for tests that script the equation pass: its sizes take states,
 * relations and auxiliaries from the header's constants plus one sample call, it has no start
 * values, string declarations, discrete variables or Jacobian tables, and its only equation
 * routine forwards each pass to the test's script.
 */
#include "tests/fmu/scripted/scripted_model.hpp"

#include "fmu/model/structure/section_protocol.hpp"

namespace scripted {

std::function<void(altivex::EquationFrame&)> pass;

namespace {

// The script may be empty; chunkTail still runs on every pass, so the model status set by a script
// is always acted on.
void equations(altivex::EquationFrame& f) {
    if (pass) pass(f);
    altivex::chunkTail(f);
}

}  // namespace

}  // namespace scripted

const altivex::CompiledModel altivex::kCompiledModel = {
    scripted::kGuid,
    {
        .states = scripted::kStates,
        .nonlinearHookSize = 0,
        .inputs = 0,
        .outputs = 0,
        .auxiliaries = scripted::kAuxiliaries,
        .realParameters = 0,
        .stringParameters = 0,
        .relations = scripted::kRelations,
        .extraArray1 = 0,
        .extraArray2 = 0,
        .sampleCalls = 1,
        .equationTemporaries = 0,
        .eventSizePosition7 = 0,
        .nonlinearSystems = 0,
        .eventSizePosition9 = 0,
        .stepMemoryValues = 0,
    },
    nullptr,
    0,
    nullptr,
    &scripted::equations,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
};
