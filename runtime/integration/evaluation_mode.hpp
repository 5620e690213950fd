// The model's evaluation mode (BasicIStruct word 3) during difference
// Jacobians: 1 while the perturbed evaluations run, 0 again on every way out.
#pragma once

#include <cstdint>

#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"

namespace krt {

class PerturbedEvaluationMode {
public:
    PerturbedEvaluationMode() : word_(basicWord()) { set(1); }
    ~PerturbedEvaluationMode() { set(0); }
    PerturbedEvaluationMode(const PerturbedEvaluationMode&) = delete;
    PerturbedEvaluationMode& operator=(const PerturbedEvaluationMode&) = delete;

private:
    static std::int32_t* basicWord() {
        auto* basicI = static_cast<std::int32_t*>(getBasicIKorvaneStruct());
        return basicI ? basicI + kBasicIWordEvaluationMode : nullptr;
    }
    void set(int value) {
        if (word_) *word_ = value;
    }
    std::int32_t* word_;
};

}  // namespace krt
