// The drone's constant section: the auxiliaries whose values are fixed when
// the model is built. Share 0 stands in the equation routine, shares 1 to 9
// in the first nine equation chunks.
#pragma once

#include "fmu/model/structure/constant_section.hpp"

namespace altivex::drone {

inline constexpr int kConstantShares = 10;
extern const ConstantShare kConstantSection[kConstantShares];

// The texts of the model's String variables by slot: "x" and "y", then the
// shape types of the visual shapes. The constant section assigns them to the
// instance's String variable store once that store exists; until then this
// table is their only holder.
inline constexpr int kStringVariableSlots = 116;
extern const char* const kStringVariableTexts[kStringVariableSlots];

}  // namespace altivex::drone
