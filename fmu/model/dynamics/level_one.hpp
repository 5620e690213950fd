// The head of the continuous dynamics: the tail of the initial event
// iteration (the selected-state derivatives, the discrete check of the
// initial event pass, the world check and the end of a homotopy run) and
// level 1: the chassis orientation from the selected states by a Newton
// solve with dynamic state selection, the chassis rotation, the frame
// origins of the propellers and the outputs.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

// Runs the initial tail; false when the evaluation ends here (a homotopy
// step is asked for).
bool initialTail(EquationFrame& f);

// Level 1 (opens its own gate). false when the evaluation ends here: the
// solver failed or a status is pending.
bool levelOne(EquationFrame& f);

// The start value of iteration variable i (0..3: Q[1], Q[4], Q[2], Q[3])
// from the step memory: the stored value, or with the step flag the linear
// extrapolation from the first pair of stored times, its factor capped at 4;
// none for a time before the latest stored point.
double orientationStartValue(const EquationFrame& f, int i);

}  // namespace altivex::drone
