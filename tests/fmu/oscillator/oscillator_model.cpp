// The oscillator's side of the frame: GUID, sizes and start values.
#include "tests/fmu/oscillator/oscillator_model.hpp"

#include <iterator>

#include "model_guid.hpp"

namespace {

constexpr StartValue kStartValues[] = {
#include "start_values.inc"
};

void declareStrings(char** strings) { strings[0] = const_cast<char*>("linear"); }

// The sampled value: a change asks for another event pass.
constexpr altivex::DiscreteVariable kDiscreteVariables[] = {
    {"xSample", 2, 0, altivex::DiscreteVariable::kNextPass},
};

// der(x) depends on v only, der(v) on both: no two columns can share a
// difference quotient, so each state is a group of its own.
constexpr int kJacobianGroups[] = {2, 1, 1, 1, 2};
constexpr int kJacobianRows[] = {
    0, 1,  // group 1 (x) changes der(v)
    2, 2,  // group 2 (v) changes both
};

}  // namespace

const altivex::CompiledModel altivex::kCompiledModel = {
    MODEL_GUID_TEXT,
    {
        .states = 2,
        .nonlinearHookSize = 0,
        .inputs = 1,
        .outputs = 1,
        .auxiliaries = 3,
        .realParameters = 2,
        .stringParameters = 1,
        .relations = 1,
        .extraArray1 = 0,
        .extraArray2 = 0,
        .sampleCalls = 1,
        .equationTemporaries = 0,
        .eventSizePosition7 = 0,
        .nonlinearSystems = 0,
        .eventSizePosition9 = 0,
        .stepMemoryValues = 0,
    },
    kStartValues,
    std::size(kStartValues),
    &declareStrings,
    &oscillator::modelEquations,
    nullptr,  // no external libraries
    kDiscreteVariables,
    1,
    nullptr,  // no step memory
    kJacobianGroups,
    kJacobianRows,
};
