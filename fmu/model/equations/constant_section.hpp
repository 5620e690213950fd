// The drone's constant section: the auxiliaries whose values are fixed when
// the model is built. Share 0 stands in the equation routine, shares 1 to 9
// in the first nine equation chunks.
#pragma once

#include "fmu/model/structure/constant_section.hpp"

namespace altivex::drone {

inline constexpr int kConstantShares = 10;
extern const ConstantShare kConstantSection[kConstantShares];

}  // namespace altivex::drone
