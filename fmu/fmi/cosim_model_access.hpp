// What the co-simulation solver needs of the model, reached through the
// instance: derivatives and event indicators at the instance's point, the
// time, one event update, and the model's Jacobian column grouping.
#pragma once

#include <cstdint>

#include "fmu/fmi/cosim_solver.hpp"
#include "fmu/fmi/fmi2_types.hpp"

struct FmuInstance;

namespace altivex {

fmi2Status cosimGetDerivatives(FmuInstance* instance, double* xd, std::int64_t n);
fmi2Status cosimGetEventIndicators(FmuInstance* instance, double* z, std::int64_t n);
fmi2Status cosimSetTime(FmuInstance* instance, double t);
// One event update at the instance's time; terminated tells whether the model
// called terminate(). A failure takes the error exit.
fmi2Status cosimEventUpdate(FmuInstance* instance, bool* terminated);
JacobianGroups modelJacobianGroups(const FmuInstance* instance);

}  // namespace altivex
