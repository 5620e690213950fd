// The drone's equation routine: the equation sections run in order.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

void modelEquations(EquationFrame& frame);

}  // namespace altivex::drone
