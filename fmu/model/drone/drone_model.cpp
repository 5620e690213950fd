// The drone model's side of the frame: GUID, sizes, start values and its
// equation routine.
#include "fmu/model/drone/drone_model.hpp"

#include <atomic>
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
// Instances on several threads count in them at the same time: every access
// is a relaxed atomic one, so no count is lost.
int g_nonlinearSystemCounters[3][kNonlinearSystems];

void clearNonlinearCounters() {
    for (auto& counters : g_nonlinearSystemCounters)
        for (int& c : counters) std::atomic_ref<int>(c).store(0, std::memory_order_relaxed);
}

using altivex::DiscreteVariable;
using altivex::StepMemorySource;

// The discrete variables of the six sampled controllers in the order of
// comparison. A changed zero-order-hold output asks for another event pass;
// the four that the derivatives read also mark the event result.
constexpr DiscreteVariable kDiscreteVariables[] = {
    {"controlModule.discretePID.transferFunction.x[1]", 963, 8, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID.transferFunction.x[2]", 964, 9, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID.zeroOrderHold.ySample", 979, 0, DiscreteVariable::kNextPassMarked},
    {"controlModule.discretePID1.transferFunction.x[1]", 992, 14, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID1.transferFunction.x[2]", 993, 15, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID1.zeroOrderHold.ySample", 1008, 4, DiscreteVariable::kNextPass},
    {"controlModule.discretePID2.transferFunction.x[1]", 1018, 12, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID2.transferFunction.x[2]", 1019, 13, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID2.zeroOrderHold.ySample", 1035, 1, DiscreteVariable::kNextPassMarked},
    {"controlModule.discretePID3.transferFunction.x[1]", 1051, 16, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID3.transferFunction.x[2]", 1052, 17, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID3.zeroOrderHold.ySample", 1067, 5, DiscreteVariable::kNextPass},
    {"controlModule.discretePID4.transferFunction.x[1]", 1088, 10, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID4.transferFunction.x[2]", 1089, 11, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID4.zeroOrderHold.ySample", 1104, 2, DiscreteVariable::kNextPassMarked},
    {"controlModule.discretePID5.transferFunction.x[1]", 1116, 6, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID5.transferFunction.x[2]", 1117, 7, DiscreteVariable::kLogOnly},
    {"controlModule.discretePID5.zeroOrderHold.ySample", 1132, 3, DiscreteVariable::kNextPassMarked},
};

constexpr StepMemorySource W(int i) { return {StepMemorySource::kAuxiliary, i}; }
constexpr StepMemorySource F(int i) { return {StepMemorySource::kDerivative, i}; }

// The step memory: the unknowns of the simulation nonlinear system (0-3),
// of linear system 3 (4-7), four motor-speed derivatives (8-11) and the
// unknowns of linear system 4 (12-21).
constexpr StepMemorySource kStepMemorySources[] = {
    W(2044), W(2047), W(2045), W(2046), W(2051), W(2050), W(2049), W(2048), F(14), F(11), F(20),
    F(17),   W(1246), W(1245), W(1244), W(7207), W(4354), W(5780), F(5),   W(2928), F(4),  F(3),
};
static_assert(std::size(kStepMemorySources) == 22);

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
    &clearNonlinearCounters,
    kDiscreteVariables,
    static_cast<int>(std::size(kDiscreteVariables)),
    kStepMemorySources,
    nullptr,  // no Jacobian column grouping yet
    nullptr,
};

void getNonlinearStatistics(int* count, int** first, int** second, int** third, int* extra) {
    if (count) *count = kNonlinearSystems;
    if (first) *first = g_nonlinearSystemCounters[0];
    if (second) *second = g_nonlinearSystemCounters[1];
    if (third) *third = g_nonlinearSystemCounters[2];
    if (extra) *extra = 0;
}
