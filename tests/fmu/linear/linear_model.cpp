// The linear model's side of the frame: GUID, sizes, start values and its
// Jacobian column grouping.
#include "tests/fmu/linear/linear_model.hpp"

#include <iterator>

#include "model_guid.hpp"

namespace {

constexpr StartValue kStartValues[] = {
#include "start_values.inc"
};

// x1 changes der(x1) and der(x2), x3 only der(x3): one difference quotient
// serves both; x2 (changing der(x2)) has a group of its own.
constexpr int kJacobianGroups[] = {2, 2, 1, 3, 1, 2};
constexpr int kJacobianRows[] = {
    1, 1, 3,  // group 1: x1 for der(x1), der(x2); x3 for der(x3)
    0, 2, 0,  // group 2: x2 for der(x2)
};

}  // namespace

const altivex::CompiledModel altivex::kCompiledModel = {
    MODEL_GUID_TEXT,
    {
        .states = linear::kStates,
        .nonlinearHookSize = 0,
        .inputs = linear::kInputs,
        .outputs = linear::kOutputs,
        .auxiliaries = 0,
        .realParameters = 0,
        .stringParameters = 0,
        .relations = 0,
        .extraArray1 = 0,
        .extraArray2 = 0,
        .sampleCalls = 0,
        .equationTemporaries = 0,
        .eventSizePosition7 = 0,
        .nonlinearSystems = 0,
        .eventSizePosition9 = 0,
        .stepMemoryValues = 0,
    },
    kStartValues,
    std::size(kStartValues),
    nullptr,  // no strings
    &linear::modelEquations,
    nullptr,  // no external libraries
    nullptr,  // no discrete variables
    0,
    nullptr,  // no step memory
    kJacobianGroups,
    kJacobianRows,
};
