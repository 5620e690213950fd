// A test model built with the FMU frame whose equation pass is a script the
// test sets: it drives the evaluation routine's restart iteration, homotopy
// and event results directly.
#pragma once

#include <functional>

#include "fmu/model/structure/compiled_model.hpp"

namespace scripted {

// Called once per evaluation pass; null: the pass does nothing. The pass
// ends with the chunk tail (a non-zero model status becomes QiErr).
extern std::function<void(altivex::EquationFrame&)> pass;

inline constexpr int kStates = 1;
inline constexpr int kRelations = 2;
inline constexpr int kAuxiliaries = 4;
inline constexpr const char* kGuid = "{5c2a7e10-9b3d-4f61-a8e2-3d4c5b6a7f80}";

}  // namespace scripted
