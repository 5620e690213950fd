// Initialisation and termination: entering and leaving initialisation mode,
// terminate and the error exit that ends an instance after a failure. The
// model is reached through the model-call layer, the co-simulation solver
// through the instance's solver record.
#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmi_state_rules.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/fmi/fmu_results.hpp"
#include "fmu/fmi/solver_calls.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace {

fmi2Status initialize(FmuInstance* instance) {
    instance->terminatedByModel = 0;
    // A co-simulation starts at the start time, with no outputs saved before
    // its first step (output derivatives 0).
    if (instance->fmuType == fmi2CoSimulation) {
        fmiSetModelTime(instance, instance->startTime);
        if (instance->ioDerivatives) instance->ioDerivatives->previousOutputTime = instance->startTime;
    }
    initTimeEventRecord(instance->timeEvents, instance->flags);
    setInlineIntegration(instance->modelData, instance->fmuType == fmi2CoSimulation && instance->flags->inlineIntegration);
    instance->levelReached = -1;
    setRunState(instance->modelData, krt::kRunFirstPass);
    instance->QiErr = fmiCallModel(instance, krt::kRequestStart, nullptr, nullptr);
    if (instance->QiErr == 0) {
        if (instance->internalResults) altivex::fmuResultSetup(instance);  // a failure only skips the results
        return fmi2OK;
    }
    fmiLog(instance, instance->instanceName, fmi2Error, "", "fmiInitialize: dsblock_ failed, QiErr = %d",
           instance->QiErr);
    fmiLog(instance, instance->instanceName, fmi2Error, "",
           "Unless otherwise indicated by error messages, possible errors are (non-exhaustive):\nThe model "
           "references external data that is not present on the target machine, at least not with the same "
           "location.\n");
    return fmiErrorExit(instance);
}

fmi2Status leaveInitializationMode(FmuInstance* instance, int newState) {
    setRunState(instance->modelData, krt::kRunLeaveInit);
    instance->QiErr = fmiCallModel(instance, krt::kRequestStart, nullptr, nullptr);
    if (instance->QiErr != 0) return fmiErrorExit(instance);
    setRunState(instance->modelData, krt::kRunNormal);
    if (altivex::fmuResultPoint(instance, true, false) != fmi2OK) return fmiErrorExit(instance);
    instance->fmiState = newState;
    return fmi2OK;
}

// The terminal section (request 7) when the last call succeeded. A model
// that was never initialised has none to run: its event iteration is not set
// up (no restart allowed yet), so an evaluation would fail.
fmi2Status runTerminalSection(FmuInstance* instance) {
    if (instance->QiErr != 0 || instance->terminatedByModel) return fmi2OK;
    if (instance->fmiState == kFmiInstantiated) return fmi2OK;
    int QiErr = fmiCallDsblock(instance, krt::kRequestTerminal);
    if (krt::isEventResult(QiErr)) QiErr = 0;
    instance->QiErr = QiErr;
    if (QiErr == krt::kResultOk || QiErr == krt::kResultTerminate) return fmi2OK;
    fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: calling terminal section of dsblock_ failed, QiErr = %d",
           fmiFunctionNames[kNameTerminate], QiErr);
    return fmi2Error;
}

fmi2Status terminateME(FmuInstance* instance) {
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", fmiFunctionNames[kNameTerminate]);
    fmi2Status result = runTerminalSection(instance);
    if (altivex::fmuResultClose(instance) != fmi2OK) result = fmi2Error;
    instance->fmiState = kFmiTerminated;
    return result;
}

fmi2Status terminateCS(FmuInstance* instance) {
    const char* name = fmiFunctionNames[kNameTerminate];
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s...", name);
    fmi2Status result = runTerminalSection(instance);
    if (!instance->flags->inlineIntegration) instance->solverCalls->printStatistics(instance);
    if (altivex::fmuResultClose(instance) != fmi2OK) result = fmi2Error;
    resetModelData(instance->modelData);
    krt::freeDelaySlots(&instance->delays);
    instance->fmiState = kFmiTerminated;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s completed", name);
    return result;
}

}  // namespace

fmi2Status fmiErrorExit(FmuInstance* instance) {
    if (instance->fmiState == kFmiInstantiated)
        instance->fmiState = kFmiTerminated;
    else if (instance->fmiState != kFmiTerminated)
        fmiTerminate(instance);
    return fmi2Error;
}

fmi2Status fmiEnterInitializationMode(FmuInstance* instance) {
    if (const fmi2Status refused = fmiCheckState(instance, kNameEnterInitializationMode); refused != fmi2OK)
        return refused;
    const char* name = fmiFunctionNames[kNameEnterInitializationMode];
    if (instance->fmuType == fmi2CoSimulation) {
        fmi2Status status = initialize(instance);
        if (status != fmi2OK) return status;
        instance->inputsChanged = 0;
        instance->cosimInputChanged = 0;
        const double tolerance = instance->toleranceDefined ? instance->tolerance : altivex::kDefaultTolerance;
        // The solver set-up has logged the cause; the instance ends
        // terminated and the host can still free it.
        if (!instance->flags->inlineIntegration && instance->solverCalls->setup(instance, tolerance) != 0)
            return fmiErrorExit(instance);
        instance->fmiState = kFmiInitializationMode;
        instance->inlineStepCounter = 0;
        fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
        return fmi2OK;
    }
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s...", name);
    fmi2Status status = initialize(instance);
    if (status != fmi2OK) return status;
    instance->fmiState = kFmiInitializationMode;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s completed", name);
    return fmi2OK;
}

fmi2Status fmiExitInitializationMode(FmuInstance* instance) {
    const bool cosim = instance->fmuType == fmi2CoSimulation;
    const FmiFunction function = cosim ? kNameExitInitializationModeCS : kNameExitInitializationMode;
    const char* name = fmiFunctionNames[function];
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s...", name);
    if (const fmi2Status refused = fmiCheckState(instance, function); refused != fmi2OK) return refused;
    fmi2Status status = leaveInitializationMode(instance, cosim ? kFmiContinuousTimeMode : kFmiEventMode);
    if (!cosim) instance->freshEventMode = 1;
    if (status != fmi2OK) return status;
    // The integrator was set up on entering initialisation: it starts from
    // the states as initialisation left them, set ones included.
    if (cosim && instance->solver && !instance->flags->inlineIntegration &&
        instance->solverCalls->reInit(instance, false) != 0)
        return fmiErrorExit(instance);
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s completed", name);
    return fmi2OK;
}

fmi2Status fmiTerminate(FmuInstance* instance) {
    // There is nothing to end before initialisation, nor after termination;
    // the instance stays as it is.
    if (const fmi2Status refused = fmiCheckState(instance, kNameTerminate); refused != fmi2OK) return refused;
    return instance->fmuType == fmi2CoSimulation ? terminateCS(instance) : terminateME(instance);
}
