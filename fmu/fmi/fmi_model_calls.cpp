// The one path of model calls, the error exit, initialisation and
// termination.
#include "fmu/fmi/cosim_solver.hpp"
#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmi_model_exchange.hpp"
#include "fmu/fmi/fmi_state_rules.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/fmi/fmu_results.hpp"
#include "fmu/model/structure/evaluation.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/model/event_log.hpp"

namespace {

// The event log follows the instance whose model call runs on the thread;
// outside model calls there is none.
krt::EventLogState* instanceEventLog() {
    FmuInstance* instance = instanceInModelCall();
    return instance ? &instance->eventLog : nullptr;
}

__attribute__((constructor)) void installEventLogSource() { krt::setEventLogStateSource(&instanceEventLog); }

int callDsblock(FmuInstance* instance, int request) {
    int QiErr = 0;
    storeExtraArrays(instance->modelData, instance->spare1, instance->spare2);
    FmuInstance* outer = enterModelCall(instance);
    krt::DelayTable* outerDelays = krt::bindDelayTable(&instance->delays);
    dsblock_(&request, &instance->levelReached, &instance->time, instance->x, nullptr, instance->u, instance->p,
             nullptr, nullptr, instance->xd, instance->y, instance->w, instance->z, instance->modelTimeEvents,
             instance->modelFlags, instance->stringParameters, instance->modelData, &QiErr, 0);
    krt::bindDelayTable(outerDelays);
    enterModelCall(outer);
    loadExtraArrays(instance->modelData, instance->spare1, instance->spare2);
    return QiErr;
}

bool eventHandlingSuccess(int QiErr) { return krt::isEventResult(QiErr); }

fmi2Status initialize(FmuInstance* instance) {
    instance->terminatedByModel = 0;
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
    int QiErr = callDsblock(instance, krt::kRequestTerminal);
    if (eventHandlingSuccess(QiErr)) QiErr = 0;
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
    if (!instance->flags->inlineIntegration) altivex::cosimPrintStatistics(instance);
    if (altivex::fmuResultClose(instance) != fmi2OK) result = fmi2Error;
    resetModelData(instance->modelData);
    krt::freeDelaySlots(&instance->delays);
    instance->fmiState = kFmiTerminated;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s completed", name);
    return result;
}

}  // namespace

int fmiCallModel(FmuInstance* instance, int request, const char* name, int* converged) {
    ModelInstanceData* data = instance->modelData;
    switch (instance->fmiState) {
        case kFmiInstantiated:
        case kFmiInitializationMode:
            if (getRunState(data) == krt::kRunNormal) setRunState(data, krt::kRunNoEventPrep);
            break;
        case kFmiEventMode:
        case kFmiEventModeIterate:
        case kFmiEventModeConverged:
            if (instance->freshEventMode) {
                setRunState(data, krt::kRunFirstPass);
                instance->freshEventMode = 0;
            } else if (getRunState(data) == krt::kRunNormal) {
                setRunState(data, krt::kRunNoEventPrep);
            }
            request = krt::kRequestEvent;
            break;
        default:
            break;
    }
    int QiErr = callDsblock(instance, request);
    if (converged) *converged = getRunState(data) == krt::kRunNormal ? 1 : 0;
    setRunState(data, krt::kRunNormal);
    instance->inputsChanged = 0;
    if (eventHandlingSuccess(QiErr)) QiErr = 0;
    instance->QiErr = QiErr;
    if (QiErr != 0 && name)
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", name, QiErr);
    return QiErr;
}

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
        fmiSetTime(instance, instance->startTime);
        // No outputs are saved before the first step: output derivatives are 0.
        if (instance->ioDerivatives) instance->ioDerivatives->previousOutputTime = instance->startTime;
        fmi2Status status = initialize(instance);
        if (status != fmi2OK) return status;
        instance->inputsChanged = 0;
        instance->cosimInputChanged = 0;
        constexpr double kDefaultTolerance = 1e-5;
        const double tolerance = instance->toleranceDefined ? instance->tolerance : kDefaultTolerance;
        // The solver set-up has logged the cause; the instance ends
        // terminated and the host can still free it.
        if (!instance->flags->inlineIntegration && altivex::cosimSetupSolver(instance, tolerance) != 0)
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
    if (cosim && instance->solver && !instance->flags->inlineIntegration && altivex::cosimReInit(instance, false) != 0)
        return fmiErrorExit(instance);
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s completed", name);
    return fmi2OK;
}

fmi2Status fmiEventUpdate(FmuInstance* instance, int* terminated) {
    int converged = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            setRunState(instance->modelData, krt::kRunNormal);
            instance->levelReached = 0;
        }
        const int QiErr = fmiCallModel(instance, pass == 0 ? krt::kRequestOutputPoint : krt::kRequestEvent, nullptr,
                                       &converged);
        *terminated = 0;
        if (QiErr == krt::kResultTerminate) {
            fmiLog(instance, instance->instanceName, fmi2OK, "", "event updating: simulation terminated by model");
            *terminated = 1;
            return fmi2OK;
        }
        if (QiErr != 0) {
            fmiLog(instance, instance->instanceName, fmi2Error, "", "event updating: dsblock_ failed, QiErr = %d",
                   QiErr);
            return fmiErrorExit(instance);
        }
    }
    instance->linearisationStale = 1;
    instance->newDiscreteStatesNeeded = converged ? 0 : 1;
    return fmi2OK;
}

fmi2Status fmiTerminate(FmuInstance* instance) {
    // There is nothing to end before initialisation, nor after termination;
    // the instance stays as it is.
    if (const fmi2Status refused = fmiCheckState(instance, kNameTerminate); refused != fmi2OK) return refused;
    return instance->fmuType == fmi2CoSimulation ? terminateCS(instance) : terminateME(instance);
}
