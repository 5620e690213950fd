// What CVODE calls back during a co-simulation integration: the right-hand
// side and root functions, which evaluate the model through the model-call
// layer at CVODE's states and time with the inputs extrapolated to it, the
// error weights and the error handler; with the checks of SUNDIALS results
// and the input extrapolation they share with the solver.
#include "fmu/fmi/cosim_callbacks.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <cvode/cvode.h>

#include "fmu/fmi/cosim_solver.hpp"
#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace altivex {

namespace {


// Points the instance at states y and time t for one model evaluation, with
// the inputs extrapolated to t; puts everything back afterwards. The state
// array is swapped, not copied.
class EvaluationAt {
public:
    EvaluationAt(FmuInstance* instance, double t, N_Vector y)
        : instance_(instance), states_(instance->x), time_(instance->time) {
        cosimExtrapolateInputs(instance, t);
        instance->x = N_VGetArrayPointer(y);
        instance->levelReached = 0;
        instance->time = t;
    }
    ~EvaluationAt() {
        cosimExtrapolateInputs(instance_, time_);
        instance_->time = time_;
        instance_->x = states_;
        instance_->levelReached = 0;  // what was evaluated belongs to y, not to the instance's states
    }
    EvaluationAt(const EvaluationAt&) = delete;
    EvaluationAt& operator=(const EvaluationAt&) = delete;

private:
    FmuInstance* instance_;
    double* states_;
    double time_;
};

const char* returnFlagName(int flag, char** owned) {
    *owned = CVodeGetReturnFlagName(flag);
    return *owned ? *owned : "unknown";
}

// The model's vector for CVODE at the states and time EvaluationAt has set:
// the model evaluated to level through the model-call layer (the indicators
// of a model that terminated itself stay as they were), count values of the
// vector copied to out, and the trace line these evaluations have always
// written. 0, or the QiErr of a failed evaluation: a model error (1) leaves
// the instance for CVODE, which retries a right-hand side with a shorter step
// (the evaluation is discarded) and ends the integration on a failed root
// function; anything else ends the instance.
int modelVector(FmuInstance* instance, int level, const double* vector, double* out, std::int64_t count,
                FmiFunction slot) {
    const char* name = fmiFunctionNames[slot];
    const bool frozen = level == krt::kRequestCrossings && instance->terminatedByModel;
    if (!frozen) {
        const int QiErr = [&] {
            if (level != krt::kRequestDerivatives) return fmiEvaluateTo(instance, level, name);
            DiscardedModelErrors discarded(instance);
            return fmiEvaluateTo(instance, level, name);
        }();
        if (QiErr != 0) {
            if (QiErr != krt::kResultError) fmiErrorExit(instance);
            return QiErr;
        }
    }
    if (count > 0) std::memcpy(out, vector, static_cast<std::size_t>(count) * sizeof(double));
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    return 0;
}

}  // namespace

CosimSolver* cosimSolverOf(const FmuInstance* instance) { return instance->solver; }

bool fmiCheckSundialsPointer(FmuInstance* instance, const void* value, const char* function) {
    if (value) return false;
    fmiLog(instance, instance->instanceName, fmi2Error, "", "SUNDIALS_ERROR: %s() failed - returned NULL pointer",
           function);
    return true;
}

bool fmiCheckSundialsFlag(FmuInstance* instance, int flag, const char* function) {
    if (flag >= 0) return false;
    char* owned = nullptr;
    fmiLog(instance, instance->instanceName, fmi2Error, "", "SUNDIALS_ERROR: %s() failed with flag = %s", function,
           returnFlagName(flag, &owned));
    std::free(owned);
    return true;
}

// ---------------------------------------------------------------------------
// Input extrapolation

void cosimRememberInput(FmuInstance* instance, std::int64_t input) {
    CosimIoDerivatives* io = instance->ioDerivatives;
    if (io && io->u0 && input >= 0 && input < instance->nu) io->u0[input] = instance->u[input];
}

void cosimExtrapolateInputs(FmuInstance* instance, double t) {
    const CosimIoDerivatives* io = instance->ioDerivatives;
    if (!io || !io->valid) return;
    for (std::int64_t i = 0; i < instance->nu; ++i) instance->u[i] = io->u0[i] + (t - io->t0) * io->du[i];
}

}  // namespace altivex

// ---------------------------------------------------------------------------
// Callbacks of CVODE

extern "C" int cosimRhs(double t, N_Vector y, N_Vector ydot, void* userData) {
    auto* instance = static_cast<FmuInstance*>(userData);
    if (instance->fmiState == kFmiTerminated) return -1;  // an error exit inside this integration: stop CVode
    altivex::EvaluationAt at(instance, t, y);
    const std::int64_t n = std::min<std::int64_t>(N_VGetLength(ydot), instance->nx);
    return altivex::modelVector(instance, krt::kRequestDerivatives, instance->xd, N_VGetArrayPointer(ydot), n,
                                kNameGetDerivatives) == 0
               ? 0
               : 1;
}

extern "C" int cosimRootFunction(double t, N_Vector y, double* g, void* userData) {
    auto* instance = static_cast<FmuInstance*>(userData);
    if (instance->fmiState == kFmiTerminated) return -1;
    altivex::EvaluationAt at(instance, t, y);
    return altivex::modelVector(instance, krt::kRequestCrossings, instance->z, g, instance->nz,
                                kNameGetEventIndicators) == 0
               ? 0
               : -1;
}

extern "C" int cosimErrorWeights(N_Vector y, N_Vector ewt, void* userData) {
    auto* instance = static_cast<FmuInstance*>(userData);
    altivex::CosimSolver* s = instance->solver;
    if (!s || !s->absoluteTolerances || !s->relativeTolerances) return -1;
    const sunindextype n = N_VGetLength(y);
    if (N_VGetLength(ewt) != n || N_VGetLength(s->absoluteTolerances) != n ||
        N_VGetLength(s->relativeTolerances) != n)
        return -1;
    N_VAbs(y, ewt);
    N_VProd(s->relativeTolerances, ewt, ewt);
    N_VLinearSum(1.0, ewt, 1.0, s->absoluteTolerances, ewt);
    if (N_VMin(ewt) <= 0.0) return -1;
    N_VInv(ewt, ewt);
    return 0;
}

extern "C" void cosimErrorHandler(int errorCode, const char* module, const char* function, char* message,
                                  void* userData) {
    auto* instance = static_cast<FmuInstance*>(userData);
    char* name = CVodeGetReturnFlagName(errorCode);
    fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: %s failed with %s:\n %s", module, function,
           name ? name : "unknown", message);
    std::free(name);
}
