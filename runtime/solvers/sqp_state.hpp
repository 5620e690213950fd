// The SQP optimiser's group in the instance record: what lasts between two
// reverse-communication calls (the vectors live in the caller's work array).
#pragma once

#include <cstdint>

namespace krt {

struct SqpOptimiserState {
    // Layout of the caller's double work array (0-based offsets).
    std::int64_t lowerOffset, upperOffset, constraintOffset, gradientOffset, jacobianOffset, sqpOffset;
    std::int64_t sqpLength;
    std::int32_t objectives, equalities, inequalities;  // counts by function type
    std::int32_t rowsOfJacobian;                        // max(equalities + inequalities, 1)
    std::int32_t iterationLimit;
    // Finite differences: 0 idle, k > 0 variable k perturbed (central: sign of
    // the perturbation in differenceSide).
    std::int32_t differenceVariable, differenceSide;
    double savedCoordinate, differenceStep, stepFactor;
    double objective;                                   // f at the current point
    // The SQP iteration.
    std::int32_t sqpMode;                               // 0 start/converged, 1 values, -1 derivatives
    std::int32_t iterations, lineSteps, resets;
    std::int32_t subproblemVariables;                   // N, or N + 1 for the relaxed subproblem
    double meritStart, directional, stepLength, penaltyFactor, previousObjective, relaxation;
};

}  // namespace krt
