// Which interface each FMI function belongs to and in which states of the FMI
// state machine it may be called, and how any other call is refused.
#pragma once

#include "fmu/fmi/fmi2_types.hpp"
#include "fmu/fmi/fmi_functions.hpp"

struct FmuInstance;

// fmi2OK when function belongs to the instance's interface (model exchange
// or co-simulation); otherwise the refusal is logged and fmi2Error returned.
fmi2Status fmiCheckInterface(FmuInstance* instance, FmiFunction function);
// fmi2OK when function belongs to the instance's interface and may be called
// in its state; otherwise the refusal is logged and its status (fmi2Warning
// or fmi2Error) returned.
fmi2Status fmiCheckState(FmuInstance* instance, FmiFunction function);
// The same check for the instance taken as being in state.
fmi2Status fmiCheckStateAs(FmuInstance* instance, FmiFunction function, int state);
// Whether value is one of the states of the state machine.
bool fmiIsState(int value);
