// Directional derivatives and the input and output derivatives.
#include "fmu/fmi/fmi_derivatives.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmi_state_rules.hpp"
#include "fmu/fmi/fmi_variables.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/fmi/value_references.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace {

using namespace altivex;

// The perturbation: at most this large, and relative to |value| + 1.
constexpr double kInitialPerturbationBound = 1e6;
// Worked example: for a known at 100 with seed 1, the candidate step is (100 + 1) * 1e-5 / 1 =
// 1.01e-3, far below the 1e6 bound.
constexpr double kRelativePerturbation = 1e-5;

// These are indices into each triple of buffers: the values at the base point, at base + delta *
// seed, and at base - delta * seed.
enum Buffer { kBase = 0, kPlus = 1, kMinus = 2 };

// The known or unknown buffers hold at least n doubles each.
bool ensureBuffers(FmuInstance* i, double* (&buffers)[3], std::int64_t& capacity, size_t n) {
    // A request for zero doubles succeeds without allocating or checking anything.
    const auto need = static_cast<std::int64_t>(n);
    if (need == 0) return true;
    // Buffers only ever grow. All three are freed and reallocated together at the new size, and
    // the capacity never shrinks.
    if (need > capacity) {
        for (double*& b : buffers) {
            if (b) i->callbacks->freeMemory(b);
            b = static_cast<double*>(i->callbacks->allocateMemory(n, sizeof(double)));
        }
        capacity = need;
    }
    // If any of the three allocations failed, all three are freed and the capacity drops to 0, so
    // the next request with n > 0 retries the whole set.
    if (buffers[0] && buffers[1] && buffers[2]) return true;
    for (double*& b : buffers) {
        if (b) i->callbacks->freeMemory(b);
        b = nullptr;
    }
    capacity = 0;
    return false;
}

// Central (or, when one side fails, one-sided) difference quotients of the
// unknowns along the seed. The knowns hold their values from before the call
// on every way out.
fmi2Status finiteDifferences(FmuInstance* i, const char* name, const fmi2ValueReference vUnknown[], size_t nUnknown,
                             const fmi2ValueReference vKnown[], size_t nKnown, const fmi2Real dvKnown[],
                             fmi2Real dvUnknown[]) {
    // Both buffer sets must be in place before any value is read or set.
    if (!ensureBuffers(i, i->known, i->knownCapacity, nKnown) ||
        !ensureBuffers(i, i->unknown, i->unknownCapacity, nUnknown)) {
        fmiLog(i, i->instanceName, fmi2Error, "", "%s: memory allocation failed", name);
        return fmi2Error;
    }
    double* base = i->known[kBase];
    double* plus = i->known[kPlus];
    double* minus = i->known[kMinus];
    // Both base reads happen before any Set, so a failure here returns with nothing to restore.
    if (fmi2Status s = fmiGetReal(i, vKnown, nKnown, base); s != fmi2OK) return s;
    if (fmi2Status s = fmiGetReal(i, vUnknown, nUnknown, i->unknown[kBase]); s != fmi2OK) return s;

    // delta is the smallest (|base| + 1) * 1e-5 / |seed| over the knowns with a nonzero seed, so
    // no known moves by more than (|base| + 1) * 1e-5. Example: base 2 and seed 4 give delta =
    // 7.5e-6 and a move of 3e-5. When every seed is 0, delta stays 1e6, but plus and minus both
    // equal base.
    double delta = kInitialPerturbationBound;
    for (size_t j = 0; j < nKnown; ++j)
        if (dvKnown[j] != 0.0)
            delta = std::min(delta, (std::fabs(base[j]) + 1.0) * kRelativePerturbation / std::fabs(dvKnown[j]));
    for (size_t j = 0; j < nKnown; ++j) {
        plus[j] = base[j] + delta * dvKnown[j];
        minus[j] = base[j] - delta * dvKnown[j];
    }

    // A failing Set ends the whole computation with its status. A failing Get is reported only
    // through evaluation, so the other side can still supply a one-sided quotient.
    // forcedEvaluation is raised only around that Get.
    auto evaluateAt = [&](const double* knowns, double* unknowns, fmi2Status& evaluation) {
        const fmi2Status set = fmiSetReal(i, vKnown, nKnown, knowns);
        if (set != fmi2OK) return set;
        i->forcedEvaluation = 1;
        evaluation = fmiGetReal(i, vUnknown, nUnknown, unknowns);
        i->forcedEvaluation = 0;
        return fmi2OK;
    };
    // The change flag is saved before the perturbing Sets can alter it.
    const int inputChanged = i->cosimInputChanged;
    // Both start as fmi2Error, so a side that never runs counts as failed.
    fmi2Status r1 = fmi2Error, r2 = fmi2Error;
    fmi2Status result = evaluateAt(plus, i->unknown[kPlus], r1);
    // The minus side runs only if setting the plus point succeeded.
    if (result == fmi2OK) result = evaluateAt(minus, i->unknown[kMinus], r2);
    if (result == fmi2OK) {
        const double* up = i->unknown[kPlus];
        const double* down = i->unknown[kMinus];
        const double* at = i->unknown[kBase];
        // Both sides succeeded: central quotient. One side succeeded: a quotient against the base
        // values. Neither succeeded: the entry keeps the 0 the caller wrote. Example: up 3, down 1
        // and delta 0.5 give (3 - 1) / 1 = 2.
        for (size_t k = 0; k < nUnknown; ++k) {
            if (r1 == fmi2OK && r2 == fmi2OK)
                dvUnknown[k] = (up[k] - down[k]) / (2.0 * delta);
            else if (r1 == fmi2OK)
                dvUnknown[k] = (up[k] - at[k]) / delta;
            else if (r2 == fmi2OK)
                dvUnknown[k] = (at[k] - down[k]) / delta;
        }
    }
    // The knowns go back to their base values whenever the base reads succeeded, even after a
    // failed Set or Get.
    const fmi2Status restored = fmiSetReal(i, vKnown, nKnown, base);
    // With the knowns back, an input the host did not change is no change
    // for the next co-simulation step either: it goes on as if not asked.
    if (restored == fmi2OK) i->cosimInputChanged = inputChanged;
    // The order of precedence is: a perturbing Set failure first, then the minus-side status when
    // both evaluations failed, and otherwise the status of the restoring Set.
    if (result != fmi2OK) return result;
    if (r1 != fmi2OK && r2 != fmi2OK) return r2;
    return restored;
}

// The refusals shared by the input and output derivatives.
bool refusedIoCall(FmuInstance* i, FmiFunction function, size_t nvr, std::int64_t count, bool inputs, const void* vr,
                   const void* order, const void* value, fmi2Status& status) {
    const char* name = fmiFunctionNames[function];
    // fmi2Warning is the default refusal status. Only a failed state check and a null argument
    // report something else.
    status = fmi2Warning;
    if (i->flags->inlineIntegration) {
        fmiLog(i, i->instanceName, fmi2Warning, "", "%s is not suported with inline integration", name);
        return true;
    }
    // The status from the state check is returned unchanged.
    if (const fmi2Status refused = fmiCheckState(i, function); refused != fmi2OK) {
        status = refused;
        return true;
    }
    // nvr must lie in 1..count. The count check comes before the null checks, so nvr = 0 with null
    // arrays yields a warning, not an error.
    if (nvr == 0 || static_cast<std::int64_t>(nvr) > count) {
        fmiLog(i, i->instanceName, fmi2Warning, "",
               inputs ? "%s: invalid nvr = %d (number of inputs = %d), ignoring call"
                      : "%s: invalid nvr = %d (number of outputs = %d)",
               name, static_cast<int>(nvr), static_cast<int>(count));
        return true;
    }
    if (!vr || !order || !value) {
        fmiLog(i, i->instanceName, fmi2Error, "", "%s: null argument", name);
        status = fmi2Error;
        return true;
    }
    return false;
}

// The index taken from the reference is widened to a signed 64-bit value before the comparison
// with the count. Any index at or above the count is logged and refused.
bool invalidIndex(FmuInstance* i, const char* name, fmi2ValueReference vr, std::int64_t count) {
    if (static_cast<std::int64_t>(referenceIndex(vr)) < count) return false;
    fmiLog(i, i->instanceName, fmi2Error, "", "%s: #r%u# is not a valid value reference", name, vr);
    return true;
}

}  // namespace

fmi2Status fmiGetDirectionalDerivative(FmuInstance* instance, const fmi2ValueReference vUnknown[], size_t nUnknown,
                                       const fmi2ValueReference vKnown[], size_t nKnown, const fmi2Real dvKnown[],
                                       fmi2Real dvUnknown[]) {
    const char* name = fmiFunctionNames[kNameGetDirectionalDerivative];
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    // A null array is refused only when its count is nonzero. With both counts zero, the null
    // arrays are passed on.
    if ((nUnknown > 0 && (!vUnknown || !dvUnknown)) || (nKnown > 0 && (!vKnown || !dvKnown))) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: null argument", name);
        return fmi2Error;
    }
    // Outputs are zeroed first, so entries that no quotient fills read 0.
    for (size_t k = 0; k < nUnknown; ++k) dvUnknown[k] = 0.0;
    // jacobianEvaluation stays raised for the whole difference computation and is cleared on every
    // return path from it.
    instance->flags->jacobianEvaluation = 1;
    const fmi2Status result =
        finiteDifferences(instance, name, vUnknown, nUnknown, vKnown, nKnown, dvKnown, dvUnknown);
    instance->flags->jacobianEvaluation = 0;
    // Only fmi2Error goes through fmiErrorExit. Warnings, discards and other statuses are returned
    // unchanged.
    return result == fmi2Error ? fmiErrorExit(instance) : result;
}

fmi2Status fmiSetRealInputDerivatives(FmuInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer order[], const fmi2Real value[]) {
    const char* name = fmiFunctionNames[kNameSetRealInputDerivatives];
    // Input and output derivatives live with the co-simulation solver.
    if (fmiCheckInterface(instance, kNameSetRealInputDerivatives) != fmi2OK) return fmi2Error;
    fmi2Status status = fmi2OK;
    if (refusedIoCall(instance, kNameSetRealInputDerivatives, nvr, instance->nu, true, vr, order, value, status))
        return status;
    CosimIoDerivatives* io = instance->ioDerivatives;
    // Entries are checked and stored in order. A refusal partway through leaves the earlier du
    // entries written, but leaves u0, t0 and valid untouched.
    for (size_t e = 0; e < nvr; ++e) {
        if (order[e] != 1) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: derivative order %d is not supported", name,
                   order[e]);
            return fmi2Warning;
        }
        if (referenceCategory(vr[e]) != kCategoryInput) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: variable is not input", name);
            return fmi2Warning;
        }
        if (invalidIndex(instance, name, vr[e], instance->nu)) return fmi2Error;
        io->du[referenceIndex(vr[e])] = value[e];
    }
    // The current inputs and time are stored as the base the stored derivatives apply from, and
    // valid is set only once every entry has been accepted.
    if (instance->nu > 0) std::memcpy(io->u0, instance->u, static_cast<size_t>(instance->nu) * sizeof(double));
    io->t0 = instance->time;
    io->valid = 1;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    return fmi2OK;
}

fmi2Status fmiGetRealOutputDerivatives(FmuInstance* instance, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], fmi2Real value[]) {
    const char* name = fmiFunctionNames[kNameGetRealOutputDerivatives];
    // Input and output derivatives live with the co-simulation solver.
    if (fmiCheckInterface(instance, kNameGetRealOutputDerivatives) != fmi2OK) return fmi2Error;
    fmi2Status status = fmi2OK;
    if (refusedIoCall(instance, kNameGetRealOutputDerivatives, nvr, instance->ny, false, vr, order, value, status))
        return status;
    const CosimIoDerivatives* io = instance->ioDerivatives;
    // dt is taken against the time before the model call.
    const double dt = instance->time - io->previousOutputTime;
    // Outputs are refreshed first, so y holds the values at the current time.
    if (fmiCallModel(instance, krt::kRequestOutputs, name, nullptr) != 0) return fmiErrorExit(instance);
    for (size_t e = 0; e < nvr; ++e) {
        // An order at or below 0 stops the loop. An order of 2 or more yields 0 without any check
        // of the reference.
        if (order[e] <= 0) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: derivative order 0 is not allowed", name);
            return fmi2Warning;
        }
        if (order[e] >= 2) {
            value[e] = 0.0;
            continue;
        }
        if (referenceCategory(vr[e]) != kCategoryOutput) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: variable is not output", name);
            return fmi2Warning;
        }
        if (invalidIndex(instance, name, vr[e], instance->ny)) return fmi2Error;
        const std::uint32_t k = referenceIndex(vr[e]);
        // A nonpositive interval gives 0 with a warning for each entry. Otherwise the value is a
        // backward difference: y 5, previous 3 and dt 0.5 give 4.
        if (dt <= 0.0) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "",
                   "%s: time interval for estimate is %f, returning 0", name, dt);
            value[e] = 0.0;
        } else {
            value[e] = (instance->y[k] - io->previousOutputs[k]) / dt;
        }
    }
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    return fmi2OK;
}
