// The model-exchange functions: time, states, derivatives, event indicators,
// event mode and continuous-time mode.
#pragma once

#include "fmu/fmi/fmi2_types.hpp"

struct FmuInstance;

// Refused outside the states allowed by the rules. A time that is not finite is fmi2Error and
// changes nothing.
fmi2Status fmiSetTime(FmuInstance* instance, double time);
fmi2Status fmiSetContinuousStates(FmuInstance* instance, const fmi2Real x[], size_t n);
fmi2Status fmiEnterEventMode(FmuInstance* instance);
fmi2Status fmiEnterContinuousTimeMode(FmuInstance* instance);
// info must not be null. A termination by the model returns fmi2OK with terminateSimulation set.
fmi2Status fmiNewDiscreteStates(FmuInstance* instance, fmi2EventInfo* info);
fmi2Status fmiCompletedIntegratorStep(FmuInstance* instance, int noSetFMUStatePriorToCurrentPoint,
                                      fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation);
// Each read copies min(n, expected) values and warns on a wrong n. Derivatives and event
// indicators evaluate the model first.
fmi2Status fmiGetDerivatives(FmuInstance* instance, fmi2Real xd[], size_t n);
fmi2Status fmiGetEventIndicators(FmuInstance* instance, fmi2Real z[], size_t n);
fmi2Status fmiGetContinuousStates(FmuInstance* instance, fmi2Real x[], size_t n);
fmi2Status fmiGetNominalsOfContinuousStates(FmuInstance* instance, fmi2Real nominals[], size_t n);
