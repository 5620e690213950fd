// Variable access by value reference: which variable a reference addresses,
// who may set it in which state, how a change is recorded, and how far a read
// evaluates the model first.
#include "fmu/fmi/fmi_variables.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmi_state_rules.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/fmi/solver_calls.hpp"
#include "fmu/fmi/value_references.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace {

using namespace altivex;

// The texts of one typed family of Set and Get functions.
struct Family {
    const char* set;   // "fmiSetReal"
    const char* get;   // "fmiGetReal"
    char tag;          // the type letter in "#r%u#"
    // The function identity that fmiCheckState is asked about before a read of this family.
    FmiFunction getter;
};
// getNumeric tells Real reads apart by comparing a Family's address with &kReal, so callers must
// pass these objects themselves and not copies of them.
constexpr Family kReal{fmiFunctionNames[kNameSetReal], fmiFunctionNames[kNameGetReal], 'r', kNameGetReal};
constexpr Family kInteger{fmiFunctionNames[kNameSetInteger], fmiFunctionNames[kNameGetInteger], 'i', kNameGetInteger};
constexpr Family kBoolean{fmiFunctionNames[kNameSetBoolean], fmiFunctionNames[kNameGetBoolean], 'b', kNameGetBoolean};

// OutOfRange means the category exists but the slot does not: there is no array, the index is too
// large, or it is a category-15 reference other than time. Getters warn on NoVariable but fail
// with an error on OutOfRange.
enum class Found { Value, NoVariable, OutOfRange };

struct Target {
    Found found;
    // Points into one of the instance's value arrays, or at its time; it is null unless found is
    // Value.
    double* value;
};

// The numeric variable a reference addresses. An index at or beyond the size
// of its category, and a category-15 reference other than the time itself,
// address nothing.
Target numericTarget(FmuInstance* i, fmi2ValueReference vr) {
    // Time is tested before the category switch because its reference lies in category 15, which
    // otherwise yields OutOfRange.
    if (vr == kTimeReference) return {Found::Value, &i->time};
    double* array = nullptr;
    std::int64_t size = 0;
    switch (referenceCategory(vr)) {
        case kCategoryParameter:
        // Fixed parameters share p with parameters, fixed inputs share u with inputs, and both
        // spare categories share spare1, so the same index reaches the same slot from either
        // category.
        case kCategoryFixedParameter: array = i->p; size = i->np; break;
        case kCategoryState: array = i->x; size = i->nx; break;
        // Derivatives are sized by nx, one per state.
        case kCategoryDerivative: array = i->xd; size = i->nx; break;
        case kCategoryOutput: array = i->y; size = i->ny; break;
        case kCategoryInput:
        case kCategoryFixedInput: array = i->u; size = i->nu; break;
        case kCategoryAuxiliary: array = i->w; size = i->nw; break;
        case kCategorySpare1:
        case kCategorySpare2: array = i->spare1; size = i->nSpare1; break;
        case kCategoryTime: return {Found::OutOfRange, nullptr};
        default: return {Found::NoVariable, nullptr};
    }
    const std::uint32_t index = referenceIndex(vr);
    // The index is widened to the signed 64-bit type of the sizes before comparing. For example,
    // nx = 3 makes indices 0 to 2 valid and index 3 OutOfRange.
    if (!array || static_cast<std::int64_t>(index) >= size) return {Found::OutOfRange, nullptr};
    return {Found::Value, array + index};
}

// StateOfCoSimulation is the only rule that makes a set fail with fmi2Error. Refused and
// NoVariable only warn and skip the element.
enum class SetRule { Allowed, Refused, NoVariable, StateOfCoSimulation };

// Past initialisation a co-simulation's states belong to its integrator,
// which steps on from its own copy: only inputs and parameters may be set.
// A directional derivative perturbs them itself and puts them back.
bool coSimulationStepping(const FmuInstance* i) {
    // This is true in every state after initialisation, terminated included, unless a Jacobian
    // evaluation is running.
    return i->fmuType == fmi2CoSimulation && i->fmiState != kFmiInstantiated &&
           i->fmiState != kFmiInitializationMode && !i->flags->jacobianEvaluation;
}

// Decides for each element, from its category and the instance's phase, whether setNumeric may
// store it. Derivatives and outputs may be set only while instantiated. Auxiliaries may also be
// set in initialisation mode, under inline integration, or when modeFlag is set. Fixed categories
// may never be set.
SetRule setRule(const FmuInstance* i, unsigned category) {
    switch (category) {
        case kCategoryState: return coSimulationStepping(i) ? SetRule::StateOfCoSimulation : SetRule::Allowed;
        case kCategoryParameter:
        case kCategoryInput:
        case kCategorySpare1:
        case kCategorySpare2: return SetRule::Allowed;
        case kCategoryDerivative:
        case kCategoryOutput: return i->fmiState == kFmiInstantiated ? SetRule::Allowed : SetRule::Refused;
        case kCategoryAuxiliary:
            return i->fmiState == kFmiInstantiated || i->fmiState == kFmiInitializationMode ||
                           i->flags->inlineIntegration || i->modeFlag
                       ? SetRule::Allowed
                       : SetRule::Refused;
        case kCategoryFixedInput:
        case kCategoryFixedParameter: return SetRule::Refused;
        default: return SetRule::NoVariable;
    }
}

void recordChange(FmuInstance* i, unsigned category, fmi2ValueReference vr) {
    // Only parameters bump the counter here; fmiSetString bumps it for strings.
    if (category == kCategoryParameter) i->flags->parameterChangeCounter += 1;
    // A co-simulation step extrapolates from the last input that was set.
    if (category == kCategoryInput && i->fmuType == fmi2CoSimulation) {
        i->cosimInputChanged = 1;
        // The solver-call hooks are told which input index changed.
        i->solverCalls->inputChanged(i, referenceIndex(vr));
    }
}

// Null arrays are accepted when n is 0; otherwise both must be non-null. Returns true, after
// logging an error, when the call must fail.
bool nullArguments(FmuInstance* i, const char* name, size_t n, const void* vr, const void* value) {
    if (n == 0 || (vr && value)) return false;
    fmiLog(i, i->instanceName, fmi2Error, "", "%s: null value reference or value array", name);
    return true;
}

template <class T>
fmi2Status setNumeric(FmuInstance* i, const Family& f, const fmi2ValueReference vr[], size_t n, const T value[]) {
    if (nullArguments(i, f.set, n, vr, value)) return fmi2Error;
    bool changed = false;
    fmi2Status result = fmi2OK;
    // The loop stops after the first element whose result is not fmi2OK. A warning on element 2 of
    // 5 leaves elements 3 to 5 unset, while elements 0 and 1 stay stored.
    for (size_t e = 0; e < n && result == fmi2OK; ++e) {
        const unsigned category = referenceCategory(vr[e]);
        const SetRule rule = setRule(i, category);
        if (rule == SetRule::NoVariable) {
            fmiLog(i, i->instanceName, fmi2Warning, "", "%s: cannot set #%c%u#  ", f.set, f.tag, vr[e]);
            result = fmi2Warning;
        } else if (rule == SetRule::Refused) {
            fmiLog(i, i->instanceName, fmi2Warning, "",
                   "%s: may not change #%c%u# at this stage, setting of variable ignored", f.set, f.tag, vr[e]);
            result = fmi2Warning;
        } else if (rule == SetRule::StateOfCoSimulation) {
            fmiLog(i, i->instanceName, fmi2Error, "",
                   "%s: may not change state #%c%u# of a co-simulation after initialization", f.set, f.tag, vr[e]);
            result = fmi2Error;
        } else if (Target t = numericTarget(i, vr[e]); t.found != Found::Value) {
            fmiLog(i, i->instanceName, fmi2Error, "", "%s: #%c%u# is not a valid value reference", f.set, f.tag,
                   vr[e]);
            result = fmi2Error;
        } else {
            // Integer and Boolean values are stored as doubles, so fmi2True becomes 1.0.
            const double v = static_cast<double>(value[e]);
            // Storing only on a real change means that setting an equal value does not force the
            // next read to re-evaluate.
            if (fmiValueDiffers(*t.value, v)) {
                *t.value = v;
                changed = true;
                recordChange(i, category, vr[e]);
            }
            fmiLog(i, i->instanceName, fmi2OK, "", "%s: #%c%u# = %g", f.set, f.tag, vr[e], v);
        }
    }
    // What was stored before a refusal stays stored: reads must see it.
    if (changed) fmiMarkValuesChanged(i);
    return result;
}

// Returns the highest evaluation level any requested reference needs, with time at kTimeLevel. An
// empty request gives 0, which triggers an evaluation only when forcedEvaluation is set.
int demandLevel(const fmi2ValueReference vr[], size_t n) {
    int level = 0;
    for (size_t e = 0; e < n; ++e) level = std::max(level, vr[e] == kTimeReference ? kTimeLevel : referenceLevel(vr[e]));
    return level;
}

// A stored value as an FMI Integer: truncated toward zero, NaN as 0 and
// values beyond the range at its ends.
int toInteger(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    // Conversion truncates toward zero: 2.9 gives 2, -2.9 gives -2, and 1e10 is clamped to the int
    // maximum.
    return static_cast<int>(v);
}

double toReal(double v) { return v; }
// Any non-zero stored value is true.
int toBoolean(double v) { return v != 0.0 ? fmi2True : fmi2False; }

template <class T>
fmi2Status getNumeric(FmuInstance* i, const Family& f, const fmi2ValueReference vr[], size_t n, T value[],
                      T (*convert)(double)) {
    // The state check runs before the null-argument check, so a call in a forbidden state returns
    // that status even when its arrays are null.
    if (const fmi2Status refused = fmiCheckState(i, f.getter); refused != fmi2OK) return refused;
    if (nullArguments(i, f.get, n, vr, value)) return fmi2Error;
    int demand = demandLevel(vr, n);
    const bool initialising = i->fmiState == kFmiInitializationMode;
    // The model is evaluated unless the instance is terminated, in three cases: outside
    // initialisation when levelReached is below demand, in initialisation after inputs changed, or
    // whenever evaluation is forced. For example, levelReached 1 with demand 2 outside
    // initialisation evaluates up to level 2.
    if (i->fmiState != kFmiTerminated &&
        ((i->levelReached < demand && !initialising) || (initialising && i->inputsChanged) || i->forcedEvaluation)) {
        // A forced evaluation with no demanded level still runs at output-point level.
        if (i->forcedEvaluation && demand < 1) demand = krt::kRequestOutputPoint;
        // A Real read answers a model error with fmi2Discard.
        const int QiErr = [&] {
            if (&f != &kReal) return fmiCallModel(i, demand, nullptr, nullptr);
            DiscardedModelErrors discarded(i);
            return fmiCallModel(i, demand, nullptr, nullptr);
        }();
        if (QiErr != 0) {
            // Only kResultError on a Real read becomes fmi2Discard. Any other code, or any failure
            // on an Integer or Boolean read, goes through fmiErrorExit.
            const bool discard = QiErr == krt::kResultError && &f == &kReal;
            fmiLog(i, i->instanceName, discard ? fmi2Discard : fmi2Error, "", "%s: dsblock_ failed, QiErr = %d",
                   f.get, QiErr);
            return discard ? fmi2Discard : fmiErrorExit(i);
        }
    }
    // Reading returns at the first bad reference, and entries before it in value are already
    // filled.
    for (size_t e = 0; e < n; ++e) {
        const Target t = numericTarget(i, vr[e]);
        if (t.found == Found::NoVariable) {
            fmiLog(i, i->instanceName, fmi2Warning, "", "%s: cannot get #%c%u#", f.get, f.tag, vr[e]);
            return fmi2Warning;
        }
        if (t.found == Found::OutOfRange) {
            fmiLog(i, i->instanceName, fmi2Error, "", "%s: #%c%u# is not a valid value reference", f.get, f.tag,
                   vr[e]);
            return fmi2Error;
        }
        value[e] = convert(*t.value);
        // Every type is logged as a double so that one %g format serves all three.
        fmiLog(i, i->instanceName, fmi2OK, "", "%s: #%c%u# = %g", f.get, f.tag, vr[e], static_cast<double>(value[e]));
    }
    return fmi2OK;
}

// The 501-byte buffer of a String variable, or null when the reference
// addresses none (wrong category, index beyond the strings).
char* stringBuffer(const FmuInstance* i, fmi2ValueReference vr, bool forSet) {
    const unsigned category = referenceCategory(vr);
    if (category != kCategoryStringParameter && (forSet || category != kCategoryFixedString)) return nullptr;
    const std::uint32_t index = referenceIndex(vr);
    if (!i->stringParameters || static_cast<std::int64_t>(index) >= i->nString) return nullptr;
    return i->stringParameters[index];
}

// Tests the category only. Together with stringBuffer this splits failures: a wrong category
// warns, while a bad index or a null value is an error.
bool isStringCategory(fmi2ValueReference vr, bool forSet) {
    const unsigned category = referenceCategory(vr);
    return category == kCategoryStringParameter || (!forSet && category == kCategoryFixedString);
}

}  // namespace

bool fmiValueDiffers(double stored, double value) {
    // A NaN on either side counts as a difference, so setting NaN over a stored NaN still marks
    // values changed.
    return stored != value || std::isnan(stored) || std::isnan(value);
}

// Resetting levelReached to 0 makes the next numeric or string read re-evaluate the model.
// setNumeric calls this once after its loop if any element changed.
void fmiMarkValuesChanged(FmuInstance* instance) {
    instance->levelReached = 0;
    instance->inputsChanged = 1;
    instance->linearisationStale = 1;
}

fmi2Status fmiSetReal(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
    return setNumeric(instance, kReal, vr, n, value);
}

fmi2Status fmiSetInteger(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, const fmi2Integer value[]) {
    return setNumeric(instance, kInteger, vr, n, value);
}

fmi2Status fmiSetBoolean(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, const fmi2Boolean value[]) {
    return setNumeric(instance, kBoolean, vr, n, value);
}

fmi2Status fmiGetReal(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    return getNumeric(instance, kReal, vr, n, value, &toReal);
}

fmi2Status fmiGetInteger(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, fmi2Integer value[]) {
    return getNumeric(instance, kInteger, vr, n, value, &toInteger);
}

fmi2Status fmiGetBoolean(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, fmi2Boolean value[]) {
    return getNumeric(instance, kBoolean, vr, n, value, &toBoolean);
}

fmi2Status fmiSetString(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, const fmi2String value[]) {
    // Unlike the numeric setters, this neither checks the phase nor compares with the old value.
    // Every accepted element bumps the parameter counter, no values are marked changed, and the
    // call returns at the first failure.
    const char* name = fmiFunctionNames[kNameSetString];
    if (nullArguments(instance, name, n, vr, value)) return fmi2Error;
    for (size_t e = 0; e < n; ++e) {
        if (!isStringCategory(vr[e], true)) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: cannot set #s%u#  ", name, vr[e]);
            return fmi2Warning;
        }
        char* buffer = stringBuffer(instance, vr[e], true);
        if (!buffer || !value[e]) {
            fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: #s%u# is not a valid value reference%s",
                   name, vr[e], buffer ? " or its value is null" : "");
            return fmi2Error;
        }
        // Copies at most kStringParameterSize - 1 characters and always terminates; with the
        // 501-byte buffer, a 600-character value keeps its first 500.
        std::strncpy(buffer, value[e], kStringParameterSize - 1);
        buffer[kStringParameterSize - 1] = '\0';
        instance->flags->parameterChangeCounter += 1;
        fmiLog(instance, instance->instanceName, fmi2OK, "", "%s: #s%u# = %s", name, vr[e], buffer);
    }
    return fmi2OK;
}

fmi2Status fmiGetString(FmuInstance* instance, const fmi2ValueReference vr[], size_t n, fmi2String value[]) {
    const char* name = fmiFunctionNames[kNameGetString];
    if (const fmi2Status refused = fmiCheckState(instance, kNameGetString); refused != fmi2OK) return refused;
    if (nullArguments(instance, name, n, vr, value)) return fmi2Error;
    const int demand = demandLevel(vr, n);
    // Unlike numeric reads, this test has no terminated-state exception and no forced-evaluation
    // case.
    if (instance->levelReached < demand || (instance->fmiState == kFmiInitializationMode && instance->inputsChanged)) {
        const int QiErr = fmiCallModel(instance, demand, nullptr, nullptr);
        if (QiErr != 0) {
            fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", name, QiErr);
            return fmiErrorExit(instance);
        }
    }
    for (size_t e = 0; e < n; ++e) {
        if (!isStringCategory(vr[e], false)) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: cannot get #s%u#", name, vr[e]);
            return fmi2Warning;
        }
        const char* buffer = stringBuffer(instance, vr[e], false);
        if (!buffer) {
            fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: #s%u# is not a valid value reference", name,
                   vr[e]);
            return fmi2Error;
        }
        // The caller receives the instance's buffer itself, not a copy, so a later fmiSetString on
        // the same reference changes what this pointer shows.
        value[e] = buffer;
        fmiLog(instance, instance->instanceName, fmi2OK, "", "%s: #s%u# = %s", name, vr[e], buffer);
    }
    return fmi2OK;
}
