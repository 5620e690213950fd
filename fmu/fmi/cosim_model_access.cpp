// The model as the co-simulation solver sees it.
#include "fmu/fmi/cosim_model_access.hpp"

#include <algorithm>
#include <cstring>

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace altivex {

namespace {

// Evaluates the model up to level when it has not got there yet.
fmi2Status evaluateTo(FmuInstance* instance, int level, const char* name) {
    // levelReached records how far the model has been evaluated at the current point, so a request
    // at or below it costs no model call; cosimSetTime resets it to 0 to force a fresh evaluation.
    if (instance->levelReached >= level) return fmi2OK;
    const int QiErr = fmiCallModel(instance, level, name, nullptr);
    if (QiErr == 0) return fmi2OK;
    // A model error becomes fmi2Discard and leaves the instance usable; any other failure takes
    // the error exit.
    if (QiErr == krt::kResultError) return fmi2Discard;
    return fmiErrorExit(instance);
}

}  // namespace

fmi2Status cosimGetDerivatives(FmuInstance* instance, double* xd, std::int64_t n) {
    const fmi2Status status = evaluateTo(instance, krt::kRequestDerivatives, "fmi2GetDerivatives");
    if (status != fmi2OK) return status;
    // Copies min(n, nx) values, so a longer buffer keeps its tail untouched.
    std::memcpy(xd, instance->xd, static_cast<std::size_t>(std::min(n, instance->nx)) * sizeof(double));
    return fmi2OK;
}

fmi2Status cosimGetEventIndicators(FmuInstance* instance, double* z, std::int64_t n) {
    // After the model terminated itself the indicators are not recomputed; the last ones are
    // returned.
    if (!instance->terminatedByModel) {
        const fmi2Status status = evaluateTo(instance, krt::kRequestCrossings, "fmi2GetEventIndicators");
        if (status != fmi2OK) return status;
    }
    std::memcpy(z, instance->z, static_cast<std::size_t>(std::min(n, instance->nz)) * sizeof(double));
    return fmi2OK;
}

fmi2Status cosimSetTime(FmuInstance* instance, double t) {
    instance->time = t;
    instance->levelReached = 0;
    instance->linearisationStale = 1;
    return fmi2OK;
}

fmi2Status cosimEventUpdate(FmuInstance* instance, bool* terminated) {
    *terminated = false;
    int converged = 0;
    // Output point first, then the event. The run state and level are reset before the event call
    // so that it evaluates afresh.
    for (int request : {krt::kRequestOutputPoint, krt::kRequestEvent}) {
        if (request == krt::kRequestEvent) {
            setRunState(instance->modelData, krt::kRunNormal);
            instance->levelReached = 0;
        }
        const int QiErr = fmiCallModel(instance, request, nullptr, &converged);
        // Termination at either request ends the update with fmi2OK and terminated set, skipping
        // the event call if it came first.
        if (QiErr == krt::kResultTerminate) {
            fmiLog(instance, instance->instanceName, fmi2OK, "", "event updating: simulation terminated by model");
            *terminated = true;
            return fmi2OK;
        }
        if (QiErr != 0) {
            fmiLog(instance, instance->instanceName, fmi2Error, "", "event updating: dsblock_ failed, QiErr = %d",
                   QiErr);
            return fmiErrorExit(instance);
        }
    }
    instance->linearisationStale = 1;
    // Not converged means the host must ask for another update.
    instance->newDiscreteStatesNeeded = converged ? 0 : 1;
    return fmi2OK;
}

// Always an empty, value-initialised grouping.
JacobianGroups modelJacobianGroups(const FmuInstance*) { return {}; }

}  // namespace altivex
