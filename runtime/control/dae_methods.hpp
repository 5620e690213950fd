// The method-table routines of the DAE methods: they hand the instance's
// vectors, option records and work arrays to the method with the solver
// callbacks, and give the method its model-data update hook.
#pragma once

#include "runtime/control/control_state.hpp"

namespace krt {

// DASSL, with root finding whenever the model declares crossing functions.
int dasslMethod(ControlState& c, IntegrationContext& ctx, int* idid);
// ODASSL on the index-reduced system of NEQTOT equations, with root finding
// whenever the model declares crossing functions.
int odasslMethod(ControlState& c, IntegrationContext& ctx, int* idid);
// IDASSL for a model translated for inline integration.
int idasslMethod(ControlState& c, IntegrationContext& ctx, int* idid);

// MEXX on the index-reduced form of the model (NF1', NF4', NF5').
int mexxMethod(ControlState& c, IntegrationContext& ctx, int* idid);

}  // namespace krt
