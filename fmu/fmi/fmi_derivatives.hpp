// Directional derivatives by central differences through the instance's own
// Get and Set, and the input and output derivatives of co-simulation.
#pragma once

#include "fmu/fmi/fmi2_types.hpp"

struct FmuInstance;

fmi2Status fmiGetDirectionalDerivative(FmuInstance* instance, const fmi2ValueReference vUnknown[], size_t nUnknown,
                                       const fmi2ValueReference vKnown[], size_t nKnown, const fmi2Real dvKnown[],
                                       fmi2Real dvUnknown[]);
fmi2Status fmiSetRealInputDerivatives(FmuInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer order[], const fmi2Real value[]);
fmi2Status fmiGetRealOutputDerivatives(FmuInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], fmi2Real value[]);
