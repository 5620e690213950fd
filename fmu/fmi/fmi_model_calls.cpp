// The model-call layer: the one path of model calls, the evaluation to a
// level, the time of the next evaluation and the event update. Everything
// above it (FMI functions, lifecycle, co-simulation solver) reaches the model
// through these.
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/model/structure/evaluation.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/model/event_log.hpp"

namespace {

// The event log follows the instance whose model call runs on the thread;
// outside model calls there is none.
krt::EventLogState* instanceEventLog() {
    // The event log belongs to whichever instance has a model call running on this thread, so two
    // instances used on different threads never share a log.
    FmuInstance* instance = instanceInModelCall();
    return instance ? &instance->eventLog : nullptr;
}

// The constructor attribute installs the lookup when the library loads, before any FMI call, so
// every model call already finds its instance's event log.
__attribute__((constructor)) void installEventLogSource() { krt::setEventLogStateSource(&instanceEventLog); }

bool eventHandlingSuccess(int QiErr) { return krt::isEventResult(QiErr); }

}  // namespace

// The model data is loaded from the spare arrays before the call and stored back after it. For the
// call's duration, the instance is made the current one and its delay table is bound. Both are
// restored afterwards, so a nested call for another instance on the same thread leaves the outer
// binding as it was. QiErr comes back unchanged.
int fmiCallDsblock(FmuInstance* instance, int request) {
    int QiErr = 0;
    storeExtraArrays(instance->modelData, instance->spare1, instance->spare2);
    FmuInstance* outer = enterModelCall(instance);
    krt::DelayTable* outerDelays = krt::bindDelayTable(&instance->delays);
    dsblock_(&request, &instance->levelReached, &instance->time, instance->x, nullptr, instance->u, instance->p,
             nullptr, nullptr, instance->xd, instance->y, instance->w, instance->z, instance->modelTimeEvents,
             instance->modelFlags, instance->stringParameters, instance->modelData, &QiErr, 0);
    // Restores in reverse order of binding: first the delay table, then the instance in the model
    // call.
    krt::bindDelayTable(outerDelays);
    enterModelCall(outer);
    loadExtraArrays(instance->modelData, instance->spare1, instance->spare2);
    return QiErr;
}

// The FMI state picks the run state. In any event mode the caller's request is replaced by
// kRequestEvent, and the first call after fmiEnterEventMode runs as a first pass and clears
// freshEventMode. Without a name, a failure is returned but not logged.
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
    int QiErr = fmiCallDsblock(instance, request);
    // This is read before the reset on the next line: the call counts as converged only when the
    // model left the run state at normal.
    if (converged) *converged = getRunState(data) == krt::kRunNormal ? 1 : 0;
    setRunState(data, krt::kRunNormal);
    instance->inputsChanged = 0;
    // Event results count as success, so callers and instance->QiErr see 0 for them.
    if (eventHandlingSuccess(QiErr)) QiErr = 0;
    instance->QiErr = QiErr;
    if (QiErr != 0 && name)
        fmiLog(instance, instance->instanceName, fmiModelFailureStatus(instance, QiErr), "",
               "%s: dsblock_ failed, QiErr = %d", name, QiErr);
    return QiErr;
}

// For example, with levelReached 3 a request for level 2 returns 0 without calling the model,
// while level 4 calls it with request 4.
int fmiEvaluateTo(FmuInstance* instance, int level, const char* name) {
    if (instance->levelReached >= level) return 0;
    return fmiCallModel(instance, level, name, nullptr);
}

void fmiSetModelTime(FmuInstance* instance, double time) {
    instance->time = time;
    // Clearing the reached level makes the next fmiEvaluateTo call the model again at any positive
    // level.
    instance->levelReached = 0;
    instance->linearisationStale = 1;
}

// The first pass asks for an output point. The second starts from run state normal and level 0 and
// asks for an event. Only the second pass's converged flag sets newDiscreteStatesNeeded.
fmi2Status fmiEventUpdate(FmuInstance* instance, int* terminated) {
    int converged = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            setRunState(instance->modelData, krt::kRunNormal);
            instance->levelReached = 0;
        }
        // Passing no name keeps fmiCallModel from logging, so each failure is logged once, here.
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
            return fmi2Error;
        }
    }
    instance->linearisationStale = 1;
    instance->newDiscreteStatesNeeded = converged ? 0 : 1;
    return fmi2OK;
}
