// Method-table routines of LSODE1 and LSODE2: each calls the LSODE driver on
// the current instance with the model's callbacks.
#pragma once

#include "runtime/control/control_state.hpp"

namespace krt {

int lsodeMethod(ControlState& c, int* idid);

}  // namespace krt
