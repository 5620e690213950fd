// In which states of the FMI state machine each FMI function may be called,
// and how a call in any other state is refused.
#pragma once

#include "fmu/fmi/fmi2_types.hpp"
#include "fmu/fmi/fmi_functions.hpp"

struct FmuInstance;

// fmi2OK when function may be called in the instance's state; otherwise the
// refusal is logged and its status (fmi2Warning or fmi2Error) returned.
fmi2Status fmiCheckState(FmuInstance* instance, FmiFunction function);
// The same check for the instance taken as being in state.
fmi2Status fmiCheckStateAs(FmuInstance* instance, FmiFunction function, int state);
// Whether value is one of the states of the state machine.
bool fmiIsState(int value);
