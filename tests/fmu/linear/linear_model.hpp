// A linear test model built with the same frame as the drone: its Jacobians
// are its constant matrices.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

// Test-only hook of the linear model: called from its equations with the
// request, so that a test can make evaluations fail. Null in normal use.
using LinearTestHook = void (*)(int request);
extern LinearTestHook linearTestHook;

namespace linear {

inline constexpr int kStates = 3;
inline constexpr int kInputs = 1;
inline constexpr int kOutputs = 2;
// Row-major matrices of der(x) = A x + B u, y = C x + D u.
inline constexpr double kA[kStates][kStates] = {{-1, 0, 0}, {1, -2, 0}, {0, 0, -3}};
inline constexpr double kB[kStates][kInputs] = {{1}, {0}, {2}};
inline constexpr double kC[kOutputs][kStates] = {{1, 0, 1}, {0, 2, 0}};
inline constexpr double kD[kOutputs][kInputs] = {{0}, {0.5}};

void modelEquations(altivex::EquationFrame& frame);

}  // namespace linear
