// fmi2DoStep: from one communication point to the next, stopping at every
// time event and every event the model asks for, with an event iteration and
// a solver restart at each.
#include "fmu/fmi/cosim_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fmu/fmi/cosim_solver.hpp"
#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmi_state_rules.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/fmi/fmu_results.hpp"

namespace altivex {

namespace {

constexpr double kTimeEpsilon = 8.881784197001252e-16;  // 2^-50: "same time" relative to |t| + 1
constexpr double kInlinePointSlack = 1.5;               // inline steps a communication point may be off
constexpr double kInlineEndSlack = 0.1;                 // inline steps the last one may pass the end

// Is currentCommunicationPoint the instance's time?
bool atCommunicationPoint(const FmuInstance* instance, double tc) {
    const double d = std::fabs(instance->time - tc);
    const double rounding = (std::fabs(instance->time) + 1.0) * kTimeEpsilon;
    if (instance->flags->inlineIntegration)
        return !(d > kInlinePointSlack * instance->timeEvents->inlineStepSize && d >= rounding);
    return !(d > 0.0 && d >= rounding);
}

// A model that integrates itself: event iterations at fixed multiples of
// its inline step up to tEnd. flush: the host will not go back before tEnd.
fmi2Status inlineSteps(FmuInstance* instance, double tEnd, bool flush) {
    const double s = instance->timeEvents->inlineStepSize;
    if (!(s > 0.0) || !std::isfinite(s)) {  // the steps would never reach tEnd
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: inline step size %g is not a positive finite number",
               fmiFunctionNames[kNameDoStep], s);
        return fmiErrorExit(instance);
    }
    const std::uint64_t first = instance->inlineStepCounter;
    ++instance->inlineStepCounter;
    double t = static_cast<double>(instance->inlineStepCounter) * s;
    while (t < tEnd + kInlineEndSlack * s) {
        fmiSetModelTime(instance, t);
        if (const fmi2Status status = fmiDoStepEvent(instance); status != fmi2OK) return status;
        ++instance->inlineStepCounter;
        t = static_cast<double>(instance->inlineStepCounter) * s;
    }
    --instance->inlineStepCounter;  // the counter holds the last step performed
    if (instance->inlineStepCounter != first && fmuResultPoint(instance, true, flush) != fmi2OK)
        return fmiErrorExit(instance);
    return fmi2OK;
}

// CVODE from the instance's time to tEnd, stopping at time events, model
// step events and the result points of internal result generation.
fmi2Status cvodeSteps(FmuInstance* instance, double tEnd, bool flush) {
    const char* name = fmiFunctionNames[kNameDoStep];
    bool eventAtEndHandled = false;
    for (;;) {
        const double next = instance->timeEvents->nextTimeEvent;
        if (tEnd <= instance->time && !(tEnd == next && !eventAtEndHandled)) break;
        if (next > instance->time) {
            double target = std::min(next, tEnd);
            // A result point that is not ahead (the result interval is 0
            // while nothing sets it) is no target.
            const bool resultPointAhead = instance->internalResults && instance->nextResultTime > instance->time;
            if (resultPointAhead) target = std::min(target, instance->nextResultTime);
            const int r = integration_step(instance, target);
            if (r == 1) {
                fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: integration_step failed", name);
                return fmiErrorExit(instance);
            }
            if (r == 2) {
                fmiLog(instance, instance->instanceName, fmi2Discard, "", "%s: simulation terminated by model", name);
                instance->terminatedByModel = 1;
                return fmi2Discard;
            }
            fmiSetModelTime(instance, target);
            cosimExtrapolateInputs(instance, target);
            if (!cosimStepHook(instance)) {
                if (resultPointAhead && target == instance->nextResultTime && target != next &&
                    fmuResultPoint(instance, false, flush) != fmi2OK)
                    return fmiErrorExit(instance);
                continue;
            }
        } else {
            // A time event is due now. One overdue by more than rounding (a
            // state restored from elsewhere) is handled where the instance
            // is: time never goes back, or the steps would run again.
            const bool overdue = instance->time - next > (std::fabs(instance->time) + 1.0) * kTimeEpsilon;
            fmiSetModelTime(instance, overdue ? instance->time : next);
            if (instance->time == tEnd) eventAtEndHandled = true;
        }
        if (fmuResultPoint(instance, true, flush) != fmi2OK) return fmiErrorExit(instance);
        const fmi2Status status = fmiDoStepEvent(instance);
        if (status != fmi2OK) return status;
        if (fmuResultPoint(instance, true, flush) != fmi2OK) return fmiErrorExit(instance);
    }
    if (instance->ioDerivatives) instance->ioDerivatives->valid = 0;
    instance->time = tEnd;
    return fmi2OK;
}

}  // namespace

fmi2Status fmiDoStepEvent(FmuInstance* instance) {
    int terminated = 0;
    if (fmiEventUpdate(instance, &terminated) != fmi2OK) return fmiErrorExit(instance);
    if (terminated) {
        fmiLog(instance, instance->instanceName, fmi2Discard, "", "fmiDoStep: simulation terminated by model");
        instance->terminatedByModel = 1;
        return fmi2Discard;
    }
    if (instance->flags->inlineIntegration) return fmi2OK;
    if (cosimReInit(instance, true) != 0) return fmiErrorExit(instance);
    return fmi2OK;
}

fmi2Status fmiDoStep(FmuInstance* instance, double tc, double h, int noSetFMUStatePriorToCurrentPoint) {
    const char* name = fmiFunctionNames[kNameDoStep];
    if (const fmi2Status refused = fmiCheckState(instance, kNameDoStep); refused != fmi2OK) return refused;
    // A model that ended the simulation itself is refused as a terminated one.
    if (instance->terminatedByModel) return fmiCheckStateAs(instance, kNameDoStep, kFmiTerminated);
    // A NaN or infinite time is never reached: the step would not end.
    if (!std::isfinite(tc)) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: currentCommunicationPoint = %g must be finite",
               name, tc);
        return fmi2Error;
    }
    if (!atCommunicationPoint(instance, tc)) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "",
               "%s: currentCommunicationPoint = %.16f, expected %.16f", name, tc, instance->time);
        return fmi2Warning;
    }
    if (h < 0.0) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: communicationStepSize = %g must not be negative",
               name, h);
        return fmi2Error;
    }
    if (!std::isfinite(tc + h)) {  // h NaN or infinite, or the end beyond the doubles
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: communicationStepSize = %g must be finite", name,
               h);
        return fmi2Error;
    }
    if (h == 0.0) return fmiDoStepEvent(instance);
    double tEnd = tc + h;
    if (instance->stopTimeDefined && tEnd > instance->stopTime) {
        const double e = tEnd - instance->stopTime;
        if (e > 2.0 * (std::fabs(instance->stopTime) + 1.0) * kTimeEpsilon) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "",
                   "%s: trying to compute past tStop = %f, to %.16f,  at t = %f", name, instance->stopTime, tEnd,
                   instance->time);
            return fmi2Warning;
        }
        fmiLog(instance, instance->instanceName, fmi2OK, "",
               "t = %f: Reducing communicationStepSize %.16e s to avoid passing tStop.\n", instance->time, e);
        tEnd = instance->stopTime;
    }
    // A step whose length (from the instance's time) is not a normal double,
    // tc + h == tc and steps below 2.2e-308 alike, is too short to integrate:
    // CVODE compares the distance to its target with the rounding of t, a
    // product that underflows there, and steps on in subnormal steps without
    // reaching it. Such a step is a step of 0, the event iteration, at its
    // end (or at the instance's time when that is not before it).
    if (!instance->flags->inlineIntegration && !(tEnd - instance->time >= std::numeric_limits<double>::min())) {
        if (tEnd > instance->time) fmiSetModelTime(instance, tEnd);
        return fmiDoStepEvent(instance);
    }
    if (instance->cosimInputChanged) {
        const fmi2Status r = fmiDoStepEvent(instance);
        instance->cosimInputChanged = 0;
        if (r != fmi2OK) return r;
    } else if (instance->levelReached < 2) {
        DiscardedModelErrors discarded(instance);
        const int QiErr = fmiCallModel(instance, 2, name, nullptr);
        if (QiErr == 1) return fmi2Discard;
        if (QiErr != 0) return fmiErrorExit(instance);
    }
    const bool flush = noSetFMUStatePriorToCurrentPoint != 0;
    const fmi2Status status = instance->flags->inlineIntegration ? inlineSteps(instance, tEnd, flush)
                                                                 : cvodeSteps(instance, tEnd, flush);
    if (status != fmi2OK) return status;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    return fmi2OK;
}

fmi2Status fmiCancelStep(FmuInstance* instance) {
    if (const fmi2Status refused = fmiCheckState(instance, kNameCancelStep); refused != fmi2OK) return refused;
    fmiLog(instance, instance->instanceName, fmi2Discard, "",
           "%s: asynchronous execution of fmiDoStep is not supported", fmiFunctionNames[kNameCancelStep]);
    return fmi2Discard;
}

namespace {
// The status functions without a value to give.
fmi2Status notSupported(FmuInstance* instance, FmiFunction slot) {
    fmiLog(instance, instance->instanceName, fmi2Discard, "",
           "%s: not supported since asynchronous execution of fmiDoStep is not supported", fmiFunctionNames[slot]);
    return fmi2Discard;
}

fmi2Status unknownKind(FmuInstance* instance, FmiFunction slot, fmi2StatusKind kind) {
    fmiLog(instance, instance->instanceName, fmi2Discard, "", "%s: fmiStatusKind %d unknown", fmiFunctionNames[slot],
           static_cast<int>(kind));
    return fmi2Discard;
}
}  // namespace

fmi2Status fmiGetStatus(FmuInstance* instance, fmi2StatusKind, fmi2Status*) {
    if (const fmi2Status refused = fmiCheckState(instance, kNameGetStatus); refused != fmi2OK) return refused;
    return notSupported(instance, kNameGetStatus);
}

fmi2Status fmiGetRealStatus(FmuInstance* instance, fmi2StatusKind kind, fmi2Real* value) {
    if (const fmi2Status refused = fmiCheckState(instance, kNameGetRealStatus); refused != fmi2OK) return refused;
    if (kind != fmi2LastSuccessfulTime || !value) return unknownKind(instance, kNameGetRealStatus, kind);
    *value = instance->time;
    return fmi2OK;
}

fmi2Status fmiGetIntegerStatus(FmuInstance* instance, fmi2StatusKind kind, fmi2Integer*) {
    if (const fmi2Status refused = fmiCheckState(instance, kNameGetIntegerStatus); refused != fmi2OK) return refused;
    return unknownKind(instance, kNameGetIntegerStatus, kind);
}

fmi2Status fmiGetBooleanStatus(FmuInstance* instance, fmi2StatusKind kind, fmi2Boolean* value) {
    if (const fmi2Status refused = fmiCheckState(instance, kNameGetBooleanStatus); refused != fmi2OK) return refused;
    if (kind != fmi2Terminated || !value) return unknownKind(instance, kNameGetBooleanStatus, kind);
    *value = instance->terminatedByModel ? fmi2True : fmi2False;
    return fmi2OK;
}

fmi2Status fmiGetStringStatus(FmuInstance* instance, fmi2StatusKind, fmi2String*) {
    if (const fmi2Status refused = fmiCheckState(instance, kNameGetStringStatus); refused != fmi2OK) return refused;
    return notSupported(instance, kNameGetStringStatus);
}

}  // namespace altivex
