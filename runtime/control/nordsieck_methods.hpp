// Method-table routines of LSODE1, LSODE2 and LSODAR: each calls its driver on
// the current instance with the model's callbacks.
#pragma once

#include "runtime/control/control_state.hpp"

namespace krt {

int lsodeMethod(ControlState& c, IntegrationContext& ctx, int* idid);
// LSODAR with the model's crossing functions.
int lsodarMethod(ControlState& c, IntegrationContext& ctx, int* idid);

}  // namespace krt
