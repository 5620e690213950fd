/*
 * Runs after each pass of the equations as three steps on the instance record, always in this
 * order: the comparison of the discrete variables, the step memory and the sample commit. All
 * three take the variable list, the step-memory sources, the value count and the sample count from
 * kCompiledModel. The comparison sets discreteChanged and eventChangeMarker, which ask for another
 * pass. The hooks at the end do nothing, and the altivex wrappers unpack an EquationFrame into the
 * long argument lists.
 */
#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "fmu/support/model_messages.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace {

using altivex::DiscreteVariable;

// Values of `type`: after start values, end of a pass, and an initial event pass.
enum CheckType : int { kAfterStartValues = 0, kEndOfPass = 1, kInitialEventPass = 2 };

// Bits of flags->logFlags; a null flags record counts as no bits.
constexpr int kLogEvents = 0x2;
constexpr int kLogInitialisation = 0x4;

bool oneOf(int v, int a, int b) { return v == a || v == b; }

// The comparison: compare, report and store the discrete variables.
void compareDiscrete(double time, const double* W, ModelFlagRecord* flags, ModelInstanceData* d, int type) {
    const int runState = d->runState;
    // Outside initialisation, events and the no-event-prep run state, nothing is compared or
    // stored.
    if (!(d->initFlag || d->eventFlag || runState == krt::kRunNoEventPrep)) return;
    if (type == kInitialEventPass && !oneOf(runState, krt::kRunNormal, krt::kRunFirstPass)) return;
    const int logFlags = flags ? flags->logFlags : 0;
    const altivex::CompiledModel& model = altivex::kCompiledModel;
    for (int i = 0; i < model.discreteVariableCount; ++i) {
        const DiscreteVariable& var = model.discreteVariables[i];
        double& stored = d->discretePreviousValues[var.slot];
        const double v = W[var.auxiliary];
        // During initialisation in the normal run state, or after start values in the first pass,
        // each stored value is reset to 0 without comparing or logging, and any variable that is
        // not kLogOnly asks for another pass.
        if (d->initFlag && (runState == krt::kRunNormal || (type == kAfterStartValues && runState == krt::kRunFirstPass))) {
            stored = 0;
            if (var.effect != DiscreteVariable::kLogOnly) d->discreteChanged = 1;
            continue;
        }
        if (stored == v) continue;  // a NaN on either side counts as a change
        // Outside initialisation, a check after start values in the no-event-prep state ignores
        // changes: no flag, no log, no store.
        if (!d->initFlag && runState == krt::kRunNoEventPrep && type == kAfterStartValues) continue;
        if (var.effect != DiscreteVariable::kLogOnly) d->discreteChanged = 1;
        if (var.effect == DiscreteVariable::kNextPassMarked) d->eventChangeMarker = 1;
        // Changes are logged only with the events bit set, and during initialisation only if the
        // initialisation bit is set as well.
        if ((logFlags & kLogEvents) && (!d->initFlag || (logFlags & kLogInitialisation)))
            modelMessageVariable(var.name, v, time);
        // A pass whose event iteration continues in a later call keeps the old value.
        const bool keep = !d->initFlag && type == kEndOfPass &&
                          (runState == krt::kRunFirstPass || runState == krt::kRunFurtherPass ||
                           runState == krt::kRunNoEventPrep);
        if (!keep) stored = v;
    }
    if (type == kAfterStartValues && runState == krt::kRunFurtherPass && (logFlags & kLogEvents))
        modelMessage("Iterating to find consistent restart conditions.");
}

double sourceValue(const altivex::StepMemorySource& s, const double* W, const double* F) {
    return s.array == altivex::StepMemorySource::kDerivative ? F[s.index] : W[s.index];
}

// The step memory of the last two accepted points. Entries below
// stepMemoryCount use the first pair of time stamps, the others the second.
void keepStepMemory(double time, const double* W, const double* F, const ModelFlagRecord* flags,
                    ModelInstanceData* d, int type, int accepted) {
    const altivex::CompiledModel& model = altivex::kCompiledModel;
    const int n = model.sizes.stepMemoryValues;
    // During initialisation stepMemoryCount becomes n, so every value uses the first pair of time
    // stamps and none the second.
    if (d->initFlag) d->stepMemoryCount = n;
    const int stepFlag = flags ? flags->stepFlag : 0;
    const int jacobian = flags ? flags->jacobianEvaluation : 0;
    // Nothing is kept unless the point is accepted, or this is initialisation, or an event or
    // plain call (no step flag, no Jacobian) is made after the start-value check.
    if (!(accepted || d->initFlag || (d->eventFlag && type != kAfterStartValues) ||
          (!stepFlag && !jacobian && type != kAfterStartValues)))
        return;
    double& previousTime2 = d->secondStepMemoryTimes[0];
    double& time2 = d->secondStepMemoryTimes[1];
    if (accepted || (d->eventFlag && stepFlag)) {
        // The first part moves to its previous copy only when time has advanced past the stored
        // time, so a repeated call at the same time keeps the older copy.
        if (time > d->stepMemoryTime) {
            d->stepMemoryPreviousTime = d->stepMemoryTime;
            for (int j = 0; j < d->stepMemoryCount; ++j) d->stepMemoryPrevious[j] = d->stepMemory[j];
        }
        if (!accepted && (time > time2 || d->eventFlag)) {
            previousTime2 = time2;
            for (int j = d->stepMemoryCount; j < n; ++j) d->stepMemoryPrevious[j] = d->stepMemory[j];
        }
    }
    d->stepMemoryTime = time;
    // Example: with n = 5 and stepMemoryCount = 3, an accepted call refreshes entries 0 to 2 and
    // leaves time2 alone, while any other call refreshes all five entries and sets time2.
    if (!accepted) time2 = time;
    for (int j = 0; j < n; ++j)
        if (!accepted || j < d->stepMemoryCount) d->stepMemory[j] = sourceValue(model.stepMemorySources[j], W, F);
}

// The sample commit: an accepted event commits its sample ticks and flags.
void commitSamples(ModelInstanceData* d, int type) {
    const int runState = d->runState;
    if (!d->eventFlag) return;
    // Ticks and flags are committed only during an event, and only in the run states this check
    // type allows.
    const bool commit = type == kAfterStartValues ? oneOf(runState, krt::kRunFurtherPass, krt::kRunLeaveInit)
                                                  : oneOf(runState, krt::kRunNormal, krt::kRunLeaveInit);
    if (!commit) return;
    for (int s = 0; s < altivex::kCompiledModel.sizes.sampleCalls; ++s) {
        d->nextTick[s] = d->currentTick[s];
        d->committedSampleFlags[s] = d->sampleEventFlags[s];
    }
}

}  // namespace

// Only time, F, W, flags and the record are read; the other positions keep the shape of the
// evaluation routine's argument list.
void checkDiscreteChanges(double* time, double*, double*, double*, double*, int*, int*, double* F, double*,
                          double* W, double*, TimeEventRecord*, ModelFlagRecord* flags, char**,
                          ModelInstanceData* record, int type, int accepted) {
    compareDiscrete(*time, W, flags, record, type);
    keepStepMemory(*time, W, F, flags, record, type, accepted);
    commitSamples(record, type);
}

void nonlinearSystemHook(int, int, int, int, void*, void*) {}

void solverProgressHook(double, int) {}

void homotopyStepHook(double*, double*, double*, double*, double*, int*, int*, double*, double*, double*, double*,
                      TimeEventRecord*, ModelFlagRecord*, char**, ModelInstanceData*, int) {}

namespace altivex {

void runDiscreteCheck(EquationFrame& f, int type, int accepted) {
    ::checkDiscreteChanges(f.time, f.states, f.stateDerivativeInputs, f.inputs, f.realParameters,
                           f.integerParameters, f.booleanParameters, f.derivatives, f.outputs, f.auxiliaries,
                           f.crossings, f.timeEvents, f.flags, f.stringParameters, f.data, type, accepted);
}

void callHomotopyStepHook(EquationFrame& f, int flag) {
    ::homotopyStepHook(f.time, f.states, f.stateDerivativeInputs, f.inputs, f.realParameters, f.integerParameters,
                       f.booleanParameters, f.derivatives, f.outputs, f.auxiliaries, f.crossings, f.timeEvents,
                       f.flags, f.stringParameters, f.data, flag);
}

}  // namespace altivex
