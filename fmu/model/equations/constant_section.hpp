// The drone's constant section: the auxiliaries whose values are fixed when
// the model is built. Share 0 stands in the equation routine, shares 1 to 9
// in the first nine equation chunks, share 10 (the tail) opens chunk 10.
#pragma once

#include "fmu/model/structure/constant_section.hpp"

struct ModelInstanceData;

namespace altivex::drone {

inline constexpr int kConstantShares = 11;
inline constexpr int kConstantTailShare = 10;
extern const ConstantShare kConstantSection[kConstantShares];

// The texts of the model's String variables by slot: "x" and "y", then the
// shape types of the visual shapes.
inline constexpr int kStringVariableSlots = 116;
extern const char* const kStringVariableTexts[kStringVariableSlots];

// Assigns the String variables of share n of the constant section to the
// record's slots (shares 0 to 2 hold them all; the others none).
void assignStringVariables(ModelInstanceData* record, int n);

}  // namespace altivex::drone
