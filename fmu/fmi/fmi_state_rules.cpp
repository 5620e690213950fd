// The FMI state rules: one row of interface and legal-state masks per FMI
// function.
#include "fmu/fmi/fmi_state_rules.hpp"

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmu_instance.hpp"

namespace {

// A state's bit in a mask; a value outside the state machine has none.
constexpr unsigned bit(int state) { return state >= 0 && state < 32 ? 1u << state : 0u; }

constexpr unsigned kAnyState = bit(kFmiInstantiated) | bit(kFmiInitializationMode) | bit(kFmiEventMode) |
                               bit(kFmiEventModeIterate) | bit(kFmiEventModeConverged) |
                               bit(kFmiContinuousTimeMode) | bit(kFmiTerminated);
constexpr unsigned kInitialised = kAnyState & ~bit(kFmiInstantiated);
constexpr unsigned kEventModes = bit(kFmiEventMode) | bit(kFmiEventModeIterate) | bit(kFmiEventModeConverged);

// The interfaces a function belongs to, one bit per fmuType.
constexpr unsigned kModelExchange = 1u << fmi2ModelExchange;
constexpr unsigned kCoSimulation = 1u << fmi2CoSimulation;
constexpr unsigned kBothInterfaces = kModelExchange | kCoSimulation;

// What the refusal text is given: the function's name (for every "%s"), or
// the state the call came in (one "%d").
enum class Shows { Name, State };

// One test of a function's state: the states it passes, and the status and
// text of a refusal. A function has one or two tests, checked in order.
struct StateTest {
    unsigned legal;
    fmi2Status refusal;
    const char* text;
    Shows shows;
};

struct FunctionRules {
    FmiFunction function;
    StateTest tests[2];
    unsigned interfaces = kBothInterfaces;
};

constexpr StateTest kAlways{kAnyState, fmi2OK, nullptr, Shows::Name};

constexpr StateTest notBeforeInitialisation(const char* text) { return {kInitialised, fmi2Warning, text, Shows::Name}; }

constexpr const char* kGetBeforeInitialisation = "%s: Not allowed before call of fmi2EnterInitializationMode";
constexpr const char* kIoBeforeInitialisation = "%s: fmi2EnterInitializationMode must be called before calling %s";

// Every FMI function, in slot order. A call of the other interface is refused
// first, then calls outside these states, before they change anything; a
// function without a test in its row may be called in any state (the
// variable setters judge each variable by state).
constexpr FunctionRules kRules[kFmiFunctionCount] = {
    {kNameGetTypesPlatform, {kAlways}},
    {kNameGetVersion, {kAlways}},
    {kNameSetDebugLogging, {kAlways}},
    {kNameInstantiate, {kAlways}},
    {kNameFreeInstance, {kAlways}},
    {kNameSetupExperiment, {kAlways}},
    {kNameEnterInitializationMode,
     {{bit(kFmiInstantiated), fmi2Warning, "model cannot be initialized in current state(%d)", Shows::State}}},
    {kNameExitInitializationMode,
     {{bit(kFmiInitializationMode), fmi2Warning, "%s: may only called in initialization mode", Shows::Name}},
     kModelExchange},
    {kNameExitInitializationModeCS,
     {{bit(kFmiInitializationMode), fmi2Warning, "%s: may only called in initialization mode", Shows::Name}},
     kCoSimulation},
    {kNameTerminate,
     {{kInitialised, fmi2Error, "%s: model is not initialized", Shows::Name},
      {kAnyState & ~bit(kFmiTerminated), fmi2Warning, "%s: already terminated, ignoring call", Shows::Name}}},
    {kNameReset, {kAlways}},
    {kNameGetReal, {notBeforeInitialisation(kGetBeforeInitialisation)}},
    {kNameGetInteger, {notBeforeInitialisation(kGetBeforeInitialisation)}},
    {kNameGetBoolean, {notBeforeInitialisation(kGetBeforeInitialisation)}},
    {kNameGetString, {notBeforeInitialisation(kGetBeforeInitialisation)}},
    {kNameSetReal, {kAlways}},
    {kNameSetInteger, {kAlways}},
    {kNameSetBoolean, {kAlways}},
    {kNameSetString, {kAlways}},
    {kNameGetFMUstate, {kAlways}},
    {kNameSetFMUstate, {kAlways}},
    {kNameFreeFMUstate, {kAlways}},
    {kNameSerializedFMUstateSize, {kAlways}},
    {kNameSerializeFMUstate, {kAlways}},
    {kNameDeSerializeFMUstate, {kAlways}},
    {kNameGetDirectionalDerivative, {kAlways}},
    {kNameEnterEventMode,
     {{bit(kFmiContinuousTimeMode), fmi2Warning, "%s: may only be called in continuous time mode", Shows::Name}},
     kModelExchange},
    {kNameNewDiscreteStates,
     {{kEventModes, fmi2Warning, "%s: may only be called in event mode", Shows::Name}},
     kModelExchange},
    {kNameEnterContinuousTimeMode,
     {{bit(kFmiEventModeConverged), fmi2Warning, "%s: may only be called when exited event mode", Shows::Name}},
     kModelExchange},
    {kNameCompletedIntegratorStep, {kAlways}, kModelExchange},
    {kNameSetTime,
     {{kAnyState & ~bit(kFmiEventModeConverged), fmi2Warning,
       "%s: only allowed for discrete models when not in continuous time mode", Shows::Name},
      {bit(kFmiInstantiated) | bit(kFmiContinuousTimeMode), fmi2Warning, "%s: not allowed in this state",
       Shows::Name}}, kModelExchange},
    {kNameSetContinuousStates, {kAlways}, kModelExchange},
    {kNameGetDerivatives, {notBeforeInitialisation(kIoBeforeInitialisation)}, kModelExchange},
    {kNameGetEventIndicators,
     {{kInitialised & ~bit(kFmiInitializationMode), fmi2Warning,
       "%s: fmi2ExitInitializationMode must be called before calling %s", Shows::Name}}, kModelExchange},
    {kNameGetContinuousStates,
     {notBeforeInitialisation("%s: fmiEnterInitializationMode must be called before calling %s")}, kModelExchange},
    {kNameGetNominalsOfContinuousStates, {kAlways}, kModelExchange},
    {kNameSetRealInputDerivatives, {notBeforeInitialisation(kIoBeforeInitialisation)}, kCoSimulation},
    {kNameGetRealOutputDerivatives, {notBeforeInitialisation(kIoBeforeInitialisation)}, kCoSimulation},
    {kNameDoStep,
     {{kAnyState & ~bit(kFmiInstantiated) & ~bit(kFmiInitializationMode), fmi2Warning,
       "%s: Initialization must be finished before calling fmiDoStep", Shows::Name},
      {kAnyState & ~bit(kFmiTerminated), fmi2Warning, "%s: model is terminated", Shows::Name}}, kCoSimulation},
    {kNameCancelStep, {kAlways}, kCoSimulation},
    {kNameGetStatus, {kAlways}, kCoSimulation},
    {kNameGetRealStatus, {kAlways}, kCoSimulation},
    {kNameGetIntegerStatus, {kAlways}, kCoSimulation},
    {kNameGetBooleanStatus, {kAlways}, kCoSimulation},
    {kNameGetStringStatus, {kAlways}, kCoSimulation},
};

// Each row sits at its function's slot, and an empty second test passes
// every state.
constexpr bool rowsInSlotOrder() {
    for (int k = 0; k < kFmiFunctionCount; ++k) {
        if (kRules[k].function != k) return false;
        for (const StateTest& t : kRules[k].tests)
            if (!t.text && t.legal != kAnyState && t.legal != 0) return false;
    }
    return true;
}
static_assert(rowsInSlotOrder());

}  // namespace

fmi2Status fmiCheckInterface(FmuInstance* instance, FmiFunction function) {
    if (kRules[function].interfaces & (1u << instance->fmuType)) return fmi2OK;
    fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: not available for %s", fmiFunctionNames[function],
           instance->fmuType == fmi2CoSimulation ? "co-simulation" : "model exchange");
    return fmi2Error;
}

fmi2Status fmiCheckStateAs(FmuInstance* instance, FmiFunction function, int state) {
    if (const fmi2Status refused = fmiCheckInterface(instance, function); refused != fmi2OK) return refused;
    const char* name = fmiFunctionNames[function];
    for (const StateTest& t : kRules[function].tests) {
        if (!t.text || (t.legal & bit(state))) continue;
        if (t.shows == Shows::State)
            fmiLog(instance, instance->instanceName, t.refusal, "", t.text, state);
        else
            fmiLog(instance, instance->instanceName, t.refusal, "", t.text, name, name);
        return t.refusal;
    }
    return fmi2OK;
}

fmi2Status fmiCheckState(FmuInstance* instance, FmiFunction function) {
    return fmiCheckStateAs(instance, function, instance->fmiState);
}

bool fmiIsState(int value) { return (kAnyState & bit(value)) != 0; }
