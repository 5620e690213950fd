// The model's evaluation mode (BasicIStruct word 3) during difference
// Jacobians: 1 while the perturbed evaluations run, 0 again on every way out.
#pragma once

#include <cstdint>

#include "runtime/base/protocol_codes.hpp"

namespace krt {

class PerturbedEvaluationMode {
public:
    // modelWords: the model's basic integer record (null: nothing to set).
    explicit PerturbedEvaluationMode(std::int32_t* modelWords)
        : word_(modelWords ? modelWords + kBasicIWordEvaluationMode : nullptr) {
        set(1);
    }
    ~PerturbedEvaluationMode() { set(0); }
    PerturbedEvaluationMode(const PerturbedEvaluationMode&) = delete;
    PerturbedEvaluationMode& operator=(const PerturbedEvaluationMode&) = delete;

private:
    void set(int value) {
        if (word_) *word_ = value;
    }
    std::int32_t* word_;
};

}  // namespace krt
