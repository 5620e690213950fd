// The drone model's side of the frame: GUID, sizes, start values and its
// equation routine.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "fmu/model/drone/drone_sizes.hpp"
#include "fmu/model/equations/equation_driver.hpp"
#include "fmu/model/structure/compiled_model.hpp"
#include "model_guid.hpp"

namespace {

constexpr StartValue kStartValues[] = {
#include "start_values.inc"
};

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

// Column grouping of the Jacobian of the 24 state derivatives. Rows and
// columns count from 1 (derivative r, state c). Each state changes these
// derivatives through the drone's equations:
constexpr int kStates = altivex::drone::kSizes.states;
constexpr std::uint32_t rows(std::initializer_list<int> list) {
    std::uint32_t mask = 0;
    for (int r : list) mask |= 1u << (r - 1);
    return mask;
}
// The accelerations: the chassis's angular and linear accelerations (4-9)
// and the rotors' spin accelerations (11, 14, 17, 20), solved together.
constexpr std::uint32_t kAccelerations = rows({4, 5, 6, 7, 8, 9, 11, 14, 17, 20});
// Those and the position (1-3) and quaternion (22-24) derivatives.
constexpr std::uint32_t kBody = kAccelerations | rows({1, 2, 3, 22, 23, 24});
constexpr std::uint32_t kStateRows[kStates] = {
    kBody, kBody, kBody,                               // r_0 of the chassis
    kBody, kBody, kBody,                               // w_a of the chassis
    rows({1}), rows({2}), rows({3}),                   // v_0: der(r_0) only
    kAccelerations, kAccelerations | rows({10}), kAccelerations | rows({12}),  // propeller1: phi_rel, w_rel, motor w
    kAccelerations, kAccelerations | rows({13}), kAccelerations | rows({15}),  // propeller3
    kAccelerations, kAccelerations | rows({16}), kAccelerations | rows({18}),  // propellerRev1
    kAccelerations, kAccelerations | rows({19}), kAccelerations | rows({21}),  // propellerRev2
    kBody, kBody, kBody,                               // Q_selected
};

// The groups: states 7 to 10 share one (their rows do not meet), every other
// state has its own. The count, then per group its size and its states.
constexpr int kJacobianGroupCount = 21;
constexpr int kJacobianGroups[] = {
    kJacobianGroupCount,
    1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6,
    4, 7, 8, 9, 10,
    1, 11, 1, 12, 1, 13, 1, 14, 1, 15, 1, 16, 1, 17, 1, 18, 1, 19, 1, 20, 1, 21, 1, 22, 1, 23, 1, 24,
};

static_assert(std::size(kJacobianGroups) == 1 + 20 * 2 + 5, "every state in one group");

// Row table: per group, per derivative the state of the group that changes
// it, or 0.
constexpr std::array<int, kJacobianGroupCount * kStates> kJacobianRows = [] {
    std::array<int, kJacobianGroupCount * kStates> table{};
    const int* group = kJacobianGroups + 1;
    for (int g = 0; g < kJacobianGroupCount; ++g) {
        for (int k = 1; k <= group[0]; ++k) {
            const int state = group[k];
            for (int r = 0; r < kStates; ++r) {
                if (!(kStateRows[state - 1] & (1u << r))) continue;
                if (table[g * kStates + r] != 0) throw "two states of a group change the same derivative";
                table[g * kStates + r] = state;
            }
        }
        group += 1 + group[0];
    }
    return table;
}();
static_assert(kJacobianRows[0] == 1 && kJacobianRows[9] == 0 && kJacobianRows[21] == 1, "group 1");
static_assert(kJacobianRows[6 * kStates + 0] == 7 && kJacobianRows[6 * kStates + 3] == 10 &&
                  kJacobianRows[6 * kStates + 21] == 0,
              "group 7");

}  // namespace

const altivex::CompiledModel altivex::kCompiledModel = {
    MODEL_GUID_TEXT,
    altivex::drone::kSizes,
    kStartValues,
    std::size(kStartValues),
    nullptr,
    &altivex::drone::modelEquations,
    nullptr,  // no external libraries
    kDiscreteVariables,
    static_cast<int>(std::size(kDiscreteVariables)),
    kStepMemorySources,
    kJacobianGroups,
    kJacobianRows.data(),
};
