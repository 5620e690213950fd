// The drone model's side of the frame: GUID, sizes, start values and its
// equation routine.
#include "fmu/model/drone/drone_model.hpp"

#include <iterator>

#include "fmu/model/equations/equation_driver.hpp"
#include "fmu/model/structure/compiled_model.hpp"
#include "model_guid.hpp"

namespace {

constexpr StartValue kStartValues[] = {
#include "start_values.inc"
};

constexpr int kNonlinearSystems = 2;

// Process-wide counters of the nonlinear systems, cleared at initialisation.
int g_nonlinearSystemCounters[3][kNonlinearSystems];

}  // namespace

const altivex::CompiledModel altivex::kCompiledModel = {
    MODEL_GUID_TEXT,
    {
        .states = 24,
        .nonlinearHookSize = 4,
        .inputs = 3,
        .outputs = 3,
        .auxiliaries = 8457,
        .realParameters = 409,
        .stringParameters = 0,
        .relations = 10,
        .extraArray1 = 0,
        .extraArray2 = 0,
        .sampleCalls = 18,
        .equationTemporaries = 4150,
        .eventSizePosition7 = 66,
        .nonlinearSystems = kNonlinearSystems,
        .eventSizePosition9 = 18,
        .stepMemoryValues = 22,
    },
    kStartValues,
    std::size(kStartValues),
    nullptr,
    &altivex::drone::modelEquations,
    nullptr,  // no external libraries
};

void getNonlinearStatistics(int* count, int** first, int** second, int** third, int* extra) {
    if (count) *count = kNonlinearSystems;
    if (first) *first = g_nonlinearSystemCounters[0];
    if (second) *second = g_nonlinearSystemCounters[1];
    if (third) *third = g_nonlinearSystemCounters[2];
    if (extra) *extra = 0;
}
