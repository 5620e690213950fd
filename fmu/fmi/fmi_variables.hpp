// Reading and writing model variables by value reference.
#pragma once

#include "fmu/fmi/fmi2_types.hpp"

struct FmuInstance;

fmi2Status fmiSetReal(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]);
fmi2Status fmiSetInteger(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, const fmi2Integer value[]);
fmi2Status fmiSetBoolean(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, const fmi2Boolean value[]);
fmi2Status fmiSetString(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, const fmi2String value[]);
fmi2Status fmiGetReal(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, fmi2Real value[]);
fmi2Status fmiGetInteger(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, fmi2Integer value[]);
fmi2Status fmiGetBoolean(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, fmi2Boolean value[]);
fmi2Status fmiGetString(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, fmi2String value[]);

// Whether a new value counts as a change of the stored one. A NaN never
// equals anything, itself included: setting one is a change every time.
bool fmiValueDiffers(double stored, double value);

// Marks every evaluation result stale after a value changed: the next read,
// derivative or step evaluates the model again.
void fmiMarkValuesChanged(FmuInstance* instance);
