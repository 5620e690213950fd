// The integration context the driver hands to a method routine: filled from
// the instance before each call.
#pragma once

#include "runtime/integration/integration_context.hpp"

struct KorvaneThreadData;

namespace krt {

// The context for a call of the routine of `method` (the driver's: the
// selected one): its number, its own record, the driver's words it reads and
// the sinks it writes.
IntegrationContext methodContext(KorvaneThreadData& d, int method);

// Where the step point store of the instance takes the outputs from and
// keeps them.
StepPointSink stepPointSink(KorvaneThreadData& d);

}  // namespace krt
