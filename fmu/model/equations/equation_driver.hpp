// The drone's equation routine and its driver: one evaluation pass opens the
// constant section and runs the equation chunks in their fixed order.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

// One pass: opens the constant section (initialisation only), runs its
// first statements and hands over to the driver.
void modelEquations(EquationFrame& frame);
// Runs the chunks in order while no restart is pending and the status is 0
// or terminate(); then passes a non-zero model status on to QiErr.
void equationDriver(EquationFrame& frame);

}  // namespace altivex::drone
