// The 44 exported FMI 2.0 functions. Each forwards to the body of its role;
// nothing else of the library is visible outside it.
#include "fmu/fmi/cosim_solver.hpp"
#include "fmu/fmi/cosim_step.hpp"
#include "fmu/fmi/fmi2_types.hpp"
#include "fmu/fmi/fmi_derivatives.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmi_model_exchange.hpp"
#include "fmu/fmi/fmi_states.hpp"
#include "fmu/fmi/fmi_variables.hpp"
#include "fmu/fmi/fmu_instance.hpp"

// extern "C" keeps the exported names unmangled, so a host can resolve them by their plain FMI
// names. The visibility attribute exports each symbol even when the rest of the library is built
// hidden.
#define FMI2_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// static_cast from void* performs no check, so any non-null pointer is treated as an instance.
FmuInstance* asInstance(fmi2Component c) { return static_cast<FmuInstance*>(c); }

// A null component has no instance to act on or to log through: every
// function that takes one refuses it (fmi2FreeInstance ignores it).
#define REFUSE_NULL_COMPONENT(c) \
    if (!(c)) return fmi2Error

}  // namespace

// The two query functions take no component and forward without any check.
FMI2_EXPORT const char* fmi2GetTypesPlatform(void) { return fmiGetTypesPlatform(); }

FMI2_EXPORT const char* fmi2GetVersion(void) { return fmiGetVersion(); }

FMI2_EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                                           const fmi2String categories[]) {
    // The null check returns fmi2Error before the cast, so the bodies never receive a null
    // instance from this layer.
    REFUSE_NULL_COMPONENT(c);
    return fmiSetDebugLogging(asInstance(c), loggingOn, nCategories, categories);
}

FMI2_EXPORT fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String guid,
                                          fmi2String resourceLocation, const fmi2CallbackFunctions* functions,
                                          fmi2Boolean visible, fmi2Boolean loggingOn) {
    // Instantiation has no component to check. It also passes the co-simulation solver hooks, and
    // passes them whatever fmuType is requested.
    return fmiInstantiate(instanceName, fmuType, guid, resourceLocation, functions, visible, loggingOn,
                          altivex::cosimSolverCalls());
}

// fmi2FreeInstance returns nothing, so a null component goes straight to fmiFreeInstance rather
// than through the refusal macro.
FMI2_EXPORT void fmi2FreeInstance(fmi2Component c) { fmiFreeInstance(asInstance(c)); }

FMI2_EXPORT fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                                           fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    REFUSE_NULL_COMPONENT(c);
    // The experiment values are forwarded in the same order as the C signature.
    return fmiSetupExperiment(asInstance(c), toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
}

FMI2_EXPORT fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    REFUSE_NULL_COMPONENT(c);
    return fmiEnterInitializationMode(asInstance(c));
}

FMI2_EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    REFUSE_NULL_COMPONENT(c);
    return fmiExitInitializationMode(asInstance(c));
}

FMI2_EXPORT fmi2Status fmi2Terminate(fmi2Component c) {
    REFUSE_NULL_COMPONENT(c);
    return fmiTerminate(asInstance(c));
}

FMI2_EXPORT fmi2Status fmi2Reset(fmi2Component c) {
    REFUSE_NULL_COMPONENT(c);
    // fmi2Reset maps onto fmiResetModelInstance.
    return fmiResetModelInstance(asInstance(c));
}

FMI2_EXPORT fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    REFUSE_NULL_COMPONENT(c);
    // Counts and arrays pass through unchecked here. Checks on them belong to each body.
    return fmiGetReal(asInstance(c), vr, n, value);
}

FMI2_EXPORT fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Integer value[]) {
    REFUSE_NULL_COMPONENT(c);
    return fmiGetInteger(asInstance(c), vr, n, value);
}

FMI2_EXPORT fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Boolean value[]) {
    REFUSE_NULL_COMPONENT(c);
    return fmiGetBoolean(asInstance(c), vr, n, value);
}

FMI2_EXPORT fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2String value[]) {
    REFUSE_NULL_COMPONENT(c);
    return fmiGetString(asInstance(c), vr, n, value);
}

FMI2_EXPORT fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
    REFUSE_NULL_COMPONENT(c);
    // fmiSetReal and fmiGetReal are the same bodies the finite differences use to perturb and read
    // the knowns and unknowns.
    return fmiSetReal(asInstance(c), vr, n, value);
}

FMI2_EXPORT fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                      const fmi2Integer value[]) {
    REFUSE_NULL_COMPONENT(c);
    return fmiSetInteger(asInstance(c), vr, n, value);
}

FMI2_EXPORT fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                      const fmi2Boolean value[]) {
    REFUSE_NULL_COMPONENT(c);
    return fmiSetBoolean(asInstance(c), vr, n, value);
}

FMI2_EXPORT fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                     const fmi2String value[]) {
    REFUSE_NULL_COMPONENT(c);
    return fmiSetString(asInstance(c), vr, n, value);
}

FMI2_EXPORT fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* state) {
    REFUSE_NULL_COMPONENT(c);
    // The state handle is an out parameter that the body fills.
    return fmiGetFMUstate(asInstance(c), state);
}

FMI2_EXPORT fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate state) {
    REFUSE_NULL_COMPONENT(c);
    return fmiSetFMUstate(asInstance(c), state);
}

FMI2_EXPORT fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* state) {
    REFUSE_NULL_COMPONENT(c);
    // The handle is passed by pointer, so the body can act on the caller's handle variable itself.
    return fmiFreeFMUstate(asInstance(c), state);
}

FMI2_EXPORT fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate state, size_t* size) {
    REFUSE_NULL_COMPONENT(c);
    // The size is written through the out pointer by the body.
    return fmiSerializedFMUstateSize(asInstance(c), state, size);
}

FMI2_EXPORT fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate state, fmi2Byte bytes[], size_t size) {
    REFUSE_NULL_COMPONENT(c);
    return fmiSerializeFMUstate(asInstance(c), state, bytes, size);
}

FMI2_EXPORT fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte bytes[], size_t size,
                                               fmi2FMUstate* state) {
    REFUSE_NULL_COMPONENT(c);
    // Deserialization takes the byte array and its size, and produces a new handle through the out
    // pointer.
    return fmiDeSerializeFMUstate(asInstance(c), bytes, size, state);
}

FMI2_EXPORT fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference unknown[],
                                                    size_t nUnknown, const fmi2ValueReference known[], size_t nKnown,
                                                    const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
    REFUSE_NULL_COMPONENT(c);
    // The exported unknown and known arrays map onto vUnknown and vKnown in
    // fmiGetDirectionalDerivative.
    return fmiGetDirectionalDerivative(asInstance(c), unknown, nUnknown, known, nKnown, dvKnown, dvUnknown);
}

FMI2_EXPORT fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                                   const fmi2Integer order[], const fmi2Real value[]) {
    REFUSE_NULL_COMPONENT(c);
    // The input and output derivative calls run their interface, state and argument checks in
    // their own bodies.
    return fmiSetRealInputDerivatives(asInstance(c), vr, n, order, value);
}

FMI2_EXPORT fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t n,
                                                    const fmi2Integer order[], fmi2Real value[]) {
    REFUSE_NULL_COMPONENT(c);
    return fmiGetRealOutputDerivatives(asInstance(c), vr, n, order, value);
}

FMI2_EXPORT fmi2Status fmi2EnterEventMode(fmi2Component c) {
    REFUSE_NULL_COMPONENT(c);
    return fmiEnterEventMode(asInstance(c));
}

FMI2_EXPORT fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* info) {
    REFUSE_NULL_COMPONENT(c);
    // The event record is forwarded as given, for the body to fill.
    return fmiNewDiscreteStates(asInstance(c), info);
}

FMI2_EXPORT fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
    REFUSE_NULL_COMPONENT(c);
    return fmiEnterContinuousTimeMode(asInstance(c));
}

FMI2_EXPORT fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                                   fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
    REFUSE_NULL_COMPONENT(c);
    // Both out pointers are forwarded for the body to write.
    return fmiCompletedIntegratorStep(asInstance(c), noSetFMUStatePriorToCurrentPoint, enterEventMode,
                                      terminateSimulation);
}

FMI2_EXPORT fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    REFUSE_NULL_COMPONENT(c);
    // The time is forwarded unchanged.
    return fmiSetTime(asInstance(c), time);
}

FMI2_EXPORT fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    REFUSE_NULL_COMPONENT(c);
    return fmiSetContinuousStates(asInstance(c), x, nx);
}

FMI2_EXPORT fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
    REFUSE_NULL_COMPONENT(c);
    return fmiGetDerivatives(asInstance(c), derivatives, nx);
}

FMI2_EXPORT fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real indicators[], size_t ni) {
    REFUSE_NULL_COMPONENT(c);
    return fmiGetEventIndicators(asInstance(c), indicators, ni);
}

FMI2_EXPORT fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    REFUSE_NULL_COMPONENT(c);
    return fmiGetContinuousStates(asInstance(c), x, nx);
}

FMI2_EXPORT fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real nominals[], size_t nx) {
    REFUSE_NULL_COMPONENT(c);
    return fmiGetNominalsOfContinuousStates(asInstance(c), nominals, nx);
}

FMI2_EXPORT fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                                  fmi2Boolean noSetFMUStatePriorToCurrentCommunicationPoint) {
    REFUSE_NULL_COMPONENT(c);
    // The step and status bodies live in namespace altivex, so each call here is qualified.
    return altivex::fmiDoStep(asInstance(c), currentCommunicationPoint, communicationStepSize,
                              noSetFMUStatePriorToCurrentCommunicationPoint);
}

FMI2_EXPORT fmi2Status fmi2CancelStep(fmi2Component c) {
    REFUSE_NULL_COMPONENT(c);
    // fmiCancelStep is forwarded like the other step calls, and its status comes back unchanged.
    return altivex::fmiCancelStep(asInstance(c));
}

FMI2_EXPORT fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Status* value) {
    REFUSE_NULL_COMPONENT(c);
    // Each status getter forwards the kind as given, and the body decides which kinds it answers.
    return altivex::fmiGetStatus(asInstance(c), kind, value);
}

FMI2_EXPORT fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Real* value) {
    REFUSE_NULL_COMPONENT(c);
    return altivex::fmiGetRealStatus(asInstance(c), kind, value);
}

FMI2_EXPORT fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Integer* value) {
    REFUSE_NULL_COMPONENT(c);
    return altivex::fmiGetIntegerStatus(asInstance(c), kind, value);
}

FMI2_EXPORT fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Boolean* value) {
    REFUSE_NULL_COMPONENT(c);
    return altivex::fmiGetBooleanStatus(asInstance(c), kind, value);
}

FMI2_EXPORT fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind kind, fmi2String* value) {
    REFUSE_NULL_COMPONENT(c);
    // The string status getter writes a string pointer through value.
    return altivex::fmiGetStringStatus(asInstance(c), kind, value);
}
