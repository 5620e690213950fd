// Method-table routines of the ODE methods DEABM, DOPRI5, DOPRI8 and GRK4T:
// each calls its method routine on the current instance with the model's
// callbacks.
#pragma once

#include "runtime/control/control_state.hpp"

namespace krt {

int deabmMethod(ControlState& c, IntegrationContext& ctx, int* idid);
int dopri5Method(ControlState& c, IntegrationContext& ctx, int* idid);
int dopri8Method(ControlState& c, IntegrationContext& ctx, int* idid);
int grk4tMethod(ControlState& c, IntegrationContext& ctx, int* idid);

}  // namespace krt
