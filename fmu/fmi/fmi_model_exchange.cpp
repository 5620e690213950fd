// Model exchange: the host integrates the model itself and drives its events.
#include "fmu/fmi/fmi_model_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmi_state_rules.hpp"
#include "fmu/fmi/fmi_variables.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/fmi/fmu_results.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace {

// A time event at or beyond this is none.
constexpr double kNoTimeEvent = 1e37;

// Only a null array with a nonzero count is an error. A null array with n == 0 passes.
bool nullArray(FmuInstance* i, const char* name, size_t n, const void* values) {
    if (n == 0 || values) return false;
    fmiLog(i, i->instanceName, fmi2Error, "", "%s: null array", name);
    return true;
}

// The count check of the vector functions: a wrong count is reported and
// min(n, expected) values are handled.
size_t checkedCount(FmuInstance* i, const char* name, const char* what, size_t n, std::int64_t expected,
                    fmi2Status& result) {
    // For example, n = 5 with expected 3 logs a warning, sets result to fmi2Warning and returns 3,
    // so the caller goes on with three values.
    const auto want = static_cast<size_t>(expected);
    if (n == want) return n;
    fmiLog(i, i->instanceName, fmi2Warning, "", "%s: argument %s = %u is incorrect, should be %u", name, what,
           static_cast<unsigned>(n), static_cast<unsigned>(want));
    result = fmi2Warning;
    return std::min(n, want);
}

// A failed evaluation for a vector read: QiErr 1 is a discard, anything else
// ends the instance.
fmi2Status evaluationFailed(FmuInstance* i, int QiErr) {
    // kResultError is fmi2Discard and leaves the instance usable. Any other failure goes through
    // fmiErrorExit.
    return QiErr == krt::kResultError ? fmi2Discard : fmiErrorExit(i);
}

// A change of mode, allowed from one state only.
fmi2Status switchMode(FmuInstance* i, FmiFunction slot, int to) {
    // On a refusal, the state is left as it was and "done" is not logged.
    const char* name = fmiFunctionNames[slot];
    fmiLog(i, i->instanceName, fmi2OK, "", "%s...", name);
    if (const fmi2Status refused = fmiCheckState(i, slot); refused != fmi2OK) return refused;
    i->fmiState = to;
    fmiLog(i, i->instanceName, fmi2OK, "", "%s done", name);
    return fmi2OK;
}

// One of the four vector reads: what a wrong count names, the level it
// evaluates to (0: none) and the array it copies.
struct VectorRead {
    // The member pointers pick the instance's array and its count, so a single readVector serves
    // all four reads.
    FmiFunction name;
    const char* countName;
    int level;
    double* FmuInstance::*source;
    std::int64_t FmuInstance::*size;
};

constexpr VectorRead kDerivativesRead{kNameGetDerivatives, "nx", krt::kRequestDerivatives, &FmuInstance::xd,
                                      &FmuInstance::nx};
// Event indicators are counted by nz, although a wrong count is reported as "ni".
constexpr VectorRead kEventIndicatorsRead{kNameGetEventIndicators, "ni", krt::kRequestCrossings, &FmuInstance::z,
                                          &FmuInstance::nz};
// A level of 0 copies the stored values without calling the model.
constexpr VectorRead kStatesRead{kNameGetContinuousStates, "nx", 0, &FmuInstance::x, &FmuInstance::nx};
constexpr VectorRead kNominalsRead{kNameGetNominalsOfContinuousStates, "nx", 0, &FmuInstance::nominals,
                                   &FmuInstance::nx};

// The order is state check, null check, count check, evaluation, copy. A failed evaluation returns
// before anything is written to out.
fmi2Status readVector(FmuInstance* i, const VectorRead& read, fmi2Real out[], size_t n) {
    const char* name = fmiFunctionNames[read.name];
    if (const fmi2Status refused = fmiCheckState(i, read.name); refused != fmi2OK) return refused;
    if (nullArray(i, name, n, out)) return fmi2Error;
    fmi2Status result = fmi2OK;
    const size_t count = checkedCount(i, name, read.countName, n, i->*read.size, result);
    // Indicators of a model that terminated itself stay as they were.
    const bool frozen = read.level == krt::kRequestCrossings && i->terminatedByModel;
    if (read.level > 0 && !frozen) {
        DiscardedModelErrors discarded(i);
        // Skips the model when the level is already reached, for example when derivatives were
        // evaluated at this time already.
        const int QiErr = fmiEvaluateTo(i, read.level, name);
        if (QiErr != 0) return evaluationFailed(i, QiErr);
    }
    // No copy for a count of 0, so a null out with n == 0 is never touched.
    if (count > 0) std::memcpy(out, i->*read.source, count * sizeof(double));
    fmiLog(i, i->instanceName, fmi2OK, "", "%s", name);
    return result;
}

}  // namespace

fmi2Status fmiSetTime(FmuInstance* instance, double time) {
    const char* name = fmiFunctionNames[kNameSetTime];
    // A model without states leaves converged event mode with the new time.
    const bool leavesEventMode = instance->fmiState == kFmiEventModeConverged && instance->nx == 0;
    // The rules pass only Instantiated and ContinuousTimeMode. So converged event mode is accepted
    // only with nx == 0, and then it is checked and stored as continuous time mode.
    const int state = leavesEventMode ? kFmiContinuousTimeMode : instance->fmiState;
    if (const fmi2Status refused = fmiCheckStateAs(instance, kNameSetTime, state); refused != fmi2OK)
        return refused;
    if (!std::isfinite(time)) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: invalid time = %g", name, time);
        return fmi2Error;
    }
    // The state and time change only after both checks pass. The time change also resets the
    // reached level.
    instance->fmiState = state;
    fmiSetModelTime(instance, time);
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s to %g", name, time);
    return fmi2OK;
}

fmi2Status fmiSetContinuousStates(FmuInstance* instance, const fmi2Real x[], size_t n) {
    const char* name = fmiFunctionNames[kNameSetContinuousStates];
    if (const fmi2Status refused = fmiCheckState(instance, kNameSetContinuousStates); refused != fmi2OK)
        return refused;
    if (nullArray(instance, name, n, x)) return fmi2Error;
    fmi2Status result = fmi2OK;
    // Only min(n, nx) states are copied; a wrong n still copies that many and returns fmi2Warning.
    const size_t count = checkedCount(instance, name, "nx", n, instance->nx, result);
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    if (count > 0) std::memcpy(instance->x, x, count * sizeof(double));
    fmiMarkValuesChanged(instance);
    return result;
}

fmi2Status fmiEnterEventMode(FmuInstance* instance) {
    const fmi2Status status = switchMode(instance, kNameEnterEventMode, kFmiEventMode);
    // This makes the first model call in event mode run as a first pass, in fmiCallModel.
    if (status == fmi2OK) instance->freshEventMode = 1;
    return status;
}

fmi2Status fmiEnterContinuousTimeMode(FmuInstance* instance) {
    const fmi2Status status = switchMode(instance, kNameEnterContinuousTimeMode, kFmiContinuousTimeMode);
    // The mode has already switched when the result point fails, and fmiErrorExit decides what
    // follows.
    if (status == fmi2OK && altivex::fmuResultPoint(instance, true, false) != fmi2OK) return fmiErrorExit(instance);
    return status;
}

fmi2Status fmiNewDiscreteStates(FmuInstance* instance, fmi2EventInfo* info) {
    const char* name = fmiFunctionNames[kNameNewDiscreteStates];
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s...", name);
    // A model without states enters event mode with the call. Nothing
    // changes before the call is found allowed.
    const bool entersEventMode = instance->fmiState == kFmiContinuousTimeMode && instance->nx == 0;
    // The rules allow only event modes, so continuous time mode passes only with nx == 0.
    const int state = entersEventMode ? kFmiEventMode : instance->fmiState;
    if (const fmi2Status refused = fmiCheckStateAs(instance, kNameNewDiscreteStates, state); refused != fmi2OK)
        return refused;
    if (!info) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: null event info", name);
        return fmi2Error;
    }
    // The result point comes before the model call.
    if (altivex::fmuResultPoint(instance, true, false) != fmi2OK) return fmiErrorExit(instance);
    // This snapshot of x is compared after the calls to set valuesOfContinuousStatesChanged, with
    // 8 bytes per state.
    if (instance->nx > 0) std::memcpy(instance->previousStates, instance->x, static_cast<size_t>(instance->nx) * 8);
    // A converged state re-enters plain event mode, which allows a further iteration after
    // convergence.
    instance->fmiState = state == kFmiEventModeConverged ? kFmiEventMode : state;

    int converged = 0;
    int QiErr = 0;
    // The extra pass runs only for changed inputs outside the first call after fmiEnterEventMode.
    // In that first call, fmiCallModel overrides the further-pass run state set below with a first
    // pass.
    if (instance->inputsChanged && !instance->freshEventMode) {
        setRunState(instance->modelData, krt::kRunNoEventPrep);
        QiErr = fmiCallModel(instance, krt::kRequestEvent, nullptr, &converged);
    }
    if (QiErr == 0) {
        setRunState(instance->modelData, krt::kRunFurtherPass);
        instance->levelReached = 0;
        QiErr = fmiCallModel(instance, krt::kRequestEvent, nullptr, &converged);
    }
    // This runs on every outcome, termination and failure included.
    info->valuesOfContinuousStatesChanged = fmi2False;
    for (std::int64_t k = 0; k < instance->nx; ++k)
        if (fmiValueDiffers(instance->previousStates[k], instance->x[k]))
            info->valuesOfContinuousStatesChanged = fmi2True;

    // terminatedByModel freezes later event indicator reads and makes fmiCompletedIntegratorStep
    // report termination. Leaving the state converged permits fmiEnterContinuousTimeMode.
    if (QiErr == krt::kResultTerminate) {
        fmiLog(instance, instance->instanceName, fmi2OK, "", "%s: simulation terminated by model", name);
        info->newDiscreteStatesNeeded = fmi2False;
        info->terminateSimulation = fmi2True;
        info->nominalsOfContinuousStatesChanged = fmi2False;
        info->nextEventTimeDefined = fmi2False;
        info->nextEventTime = kNoTimeEvent;
        instance->fmiState = kFmiEventModeConverged;
        instance->terminatedByModel = 1;
        return fmi2OK;
    }
    if (QiErr != 0) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", name, QiErr);
        return fmiErrorExit(instance);
    }
    // The model lists no event-reset booleans: nothing to set back here.
    instance->newDiscreteStatesNeeded = converged ? 0 : 1;
    // Only the converged state passes the rule for fmiEnterContinuousTimeMode. Iterate makes the
    // host call this function again.
    instance->fmiState = converged ? kFmiEventModeConverged : kFmiEventModeIterate;
    info->newDiscreteStatesNeeded = converged ? fmi2False : fmi2True;
    info->terminateSimulation = fmi2False;
    info->nominalsOfContinuousStatesChanged = fmi2False;
    const double next = instance->timeEvents->nextTimeEvent;
    // A value of 1e37 or more means no time event, and nextEventTime is then left as the host
    // passed it.
    info->nextEventTimeDefined = next < kNoTimeEvent ? fmi2True : fmi2False;
    if (info->nextEventTimeDefined) info->nextEventTime = next;
    instance->cosimInputChanged = 0;
    instance->linearisationStale = 1;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s completed", name);
    return fmi2OK;
}

fmi2Status fmiCompletedIntegratorStep(FmuInstance* instance, int noSetFMUStatePriorToCurrentPoint,
                                      fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
    const char* name = fmiFunctionNames[kNameCompletedIntegratorStep];
    if (const fmi2Status refused = fmiCheckState(instance, kNameCompletedIntegratorStep); refused != fmi2OK)
        return refused;
    if (!enterEventMode || !terminateSimulation) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: null argument", name);
        return fmi2Error;
    }
    // Whether the host promises no fmi2SetFMUstate before this point is passed to the result
    // point.
    if (altivex::fmuResultPoint(instance, false, noSetFMUStatePriorToCurrentPoint != 0) != fmi2OK)
        return fmiErrorExit(instance);
    *terminateSimulation = instance->terminatedByModel ? fmi2True : fmi2False;
    *enterEventMode = instance->flags->stepEventRequested != 0 ? fmi2True : fmi2False;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    return fmi2OK;
}

fmi2Status fmiGetDerivatives(FmuInstance* instance, fmi2Real xd[], size_t n) {
    return readVector(instance, kDerivativesRead, xd, n);
}

// Once the model has terminated itself, the indicators are returned as last computed, without a
// model call.
fmi2Status fmiGetEventIndicators(FmuInstance* instance, fmi2Real z[], size_t n) {
    return readVector(instance, kEventIndicatorsRead, z, n);
}

fmi2Status fmiGetContinuousStates(FmuInstance* instance, fmi2Real x[], size_t n) {
    return readVector(instance, kStatesRead, x, n);
}

fmi2Status fmiGetNominalsOfContinuousStates(FmuInstance* instance, fmi2Real nominals[], size_t n) {
    return readVector(instance, kNominalsRead, nominals, n);
}
