// The co-simulation step: fmi2DoStep with CVODE or inline integration, the
// event iteration at a communication point, and the asynchronous-step and
// status functions (none offers more than the synchronous step).
#pragma once

#include "fmu/fmi/fmi2_types.hpp"

struct FmuInstance;

namespace altivex {

fmi2Status fmiDoStep(FmuInstance* instance, double currentCommunicationPoint, double communicationStepSize,
                     int noSetFMUStatePriorToCurrentPoint);
// One event update at the current time, then a solver re-initialisation.
fmi2Status fmiDoStepEvent(FmuInstance* instance);

fmi2Status fmiCancelStep(FmuInstance* instance);
fmi2Status fmiGetStatus(FmuInstance* instance, fmi2StatusKind kind, fmi2Status* value);
fmi2Status fmiGetRealStatus(FmuInstance* instance, fmi2StatusKind kind, fmi2Real* value);
fmi2Status fmiGetIntegerStatus(FmuInstance* instance, fmi2StatusKind kind, fmi2Integer* value);
fmi2Status fmiGetBooleanStatus(FmuInstance* instance, fmi2StatusKind kind, fmi2Boolean* value);
fmi2Status fmiGetStringStatus(FmuInstance* instance, fmi2StatusKind kind, fmi2String* value);

}  // namespace altivex
