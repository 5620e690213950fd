/*
 * Holds the process-wide default model record and the functions that create, reset, copy and check
 * instance records. At load time a constructor fills the default record with its start values and
 * registers it with the run-time support, together with bindingOf, which builds a binding of
 * pointers into any record's time, status and event fields. initModelData copies the default
 * record into a new instance, resetModelData clears the per-run arrays of a live one, and
 * copyModelData overwrites a record whole while restoring what ties it to its owner. Most
 * accessors read a null record as the default record, and modelDataFault screens a record from
 * outside before use.
 */
#include "fmu/model/structure/model_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/support/event_runtime.hpp"
#include "fmu/support/runtime_context.hpp"
#include "fmu/support/runtime_state.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace {

ModelInstanceData g_defaultRecord;

void applyDefaults(ModelInstanceData* r) {
    // Everything starts at zero, then the few fields with non-zero start values are set; both
    // step-memory time stamps start at -1e33, far below any model time.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->crossingPrediction[0] = 1e30;
    r->crossingPrediction[3] = 1.0;
    r->crossingPrediction[4] = 1.0;
    r->crossingPrediction[5] = -1e30;
    r->homotopyLambda = 1.0;
    r->homotopyStep = 0.1;
    r->stepMemoryPreviousTime = -1e33;
    r->stepMemoryTime = -1e33;
}

// A null record gives an empty binding. The two-dimensional relationScales and crossingHistory are
// passed as their first element plus their row length (kRelationSlots, kCrossingSlots), so the
// run-time support sees them as flat arrays.
altivex::ModelBinding bindingOf(ModelInstanceData* r) {
    if (!r) return altivex::ModelBinding{};
    altivex::EventFields events{
        .eventFlag = &r->eventFlag,
        .eventIteration = &r->eventIteration,
        .initFlag = &r->initFlag,
        .homotopyLambda = &r->homotopyLambda,
        .homotopyUsed = &r->homotopyUsed,
        .earliestTimeEvent = &r->earliestTimeEvent,
        .nextTick = r->nextTick,
        .currentTick = r->currentTick,
        .committedSampleFlags = r->committedSampleFlags,
        .sampleEventFlags = r->sampleEventFlags,
        .eventEpsilon = &r->eventEpsilon,
        .discreteChanged = &r->discreteChanged,
        .relationChanged = &r->relationChanged,
        .eventChangeMarker = &r->eventChangeMarker,
        .crossingFlags = r->crossingFlags,
        .relationStates = r->relationStates,
        .relationScales = &r->relationScales[0][0],
        .relationSlots = altivex::kRelationSlots,
        .crossingPrediction = r->crossingPrediction,
        .crossingHistory = &r->crossingHistory[0][0],
        .crossingSlots = altivex::kCrossingSlots,
    };
    return altivex::ModelBinding{r, &r->time, &r->modelStatus, r->timeEvents, r->flags, events};
}

// The default record serves the run-time support where no record is bound.
__attribute__((constructor)) void initDefaultRecord() {
    // The default record must be filled before its binding is taken, because the binding holds no
    // values, only pointers into the record.
    applyDefaults(&g_defaultRecord);
    setDefaultModelBinding(bindingOf(&g_defaultRecord));
    // Registering bindingOf lets the run-time support build a binding for whatever record it is
    // given, not only the default one.
    setModelBindingSource(&bindingOf);
    runtimeState().resetDefaultModel = &resetDefaultModelData;
}

// Every accessor below that accepts a null record goes through this, so null never gets
// dereferenced.
ModelInstanceData* orDefault(ModelInstanceData* record) { return record ? record : &g_defaultRecord; }

}  // namespace

ModelInstanceData* defaultModelData() { return &g_defaultRecord; }

// Binding a null record binds the empty binding that bindingOf returns for null.
ThreadRuntimeContext* bindModelData(ModelInstanceData* record) { return bindModel(bindingOf(record)); }

int getModelDataSize() { return static_cast<int>(sizeof(ModelInstanceData)); }

void initModelData(ModelInstanceData* record) {
    if (!record) return;
    // The thread's frame word and binding are cleared before the record is overwritten, so the
    // thread is left bound to no record; a thread without a context skips this.
    if (ThreadRuntimeContext* ctx = getThreadContext()) {
        ctx->frameWord = 0;
        ctx->model = altivex::ModelBinding{};
    }
    // The new record becomes a byte copy of the default record, so this depends on the load-time
    // constructor having filled it.
    std::memcpy(static_cast<void*>(record), &g_defaultRecord, sizeof *record);
}

// Clears only the per-run stores: time, run state, the flags and the homotopy values keep their
// current values. The step-memory stamps go back to -1e33 as in applyDefaults.
void resetModelData(ModelInstanceData* record) {
    ModelInstanceData* r = orDefault(record);
    std::memset(r->discretePreValues, 0, sizeof r->discretePreValues);
    std::memset(r->discretePreviousValues, 0, sizeof r->discretePreviousValues);
    std::memset(r->stepMemory, 0, sizeof r->stepMemory);
    std::memset(r->stepMemoryPrevious, 0, sizeof r->stepMemoryPrevious);
    std::memset(r->equationTemporaries, 0, sizeof r->equationTemporaries);
    std::memset(r->equationIntTemporaries, 0, sizeof r->equationIntTemporaries);
    r->levelTwoKeepNoted = 0;
    r->levelTwoComplete = 0;
    std::memset(r->storedCrossingValues, 0, sizeof r->storedCrossingValues);
    std::memset(r->crossingHistory, 0, sizeof r->crossingHistory);
    std::memset(r->relationScales, 0, sizeof r->relationScales);
    std::memset(r->relationStates, 0, sizeof r->relationStates);
    std::memset(r->crossingFlags, 0, sizeof r->crossingFlags);
    std::memset(r->nextTick, 0, sizeof r->nextTick);
    std::memset(r->currentTick, 0, sizeof r->currentTick);
    std::memset(r->committedSampleFlags, 0, sizeof r->committedSampleFlags);
    std::memset(r->sampleEventFlags, 0, sizeof r->sampleEventFlags);
    r->stepMemoryPreviousTime = -1e33;
    r->stepMemoryTime = -1e33;
    r->secondStepMemoryTimes[0] = r->secondStepMemoryTimes[1] = -1e33;
    r->stepMemoryCount = 0;
    ExternalObjectEntry& e = r->externalObjects;
    // The external object's destructor runs at most once: both pointers are cleared after the
    // call, so a second reset finds nothing to destroy.
    if (e.object && e.destructor) e.destructor(e.object);
    e.object = nullptr;
    e.destructor = nullptr;
    // Only the timer's call count is cleared; its total and maximum times are kept.
    r->blockTimers.calls = 0;
}

void resetDefaultModelData() { resetModelData(nullptr); }

void clearSampleEventFlags(ModelInstanceData* record) {
    std::memset(record->sampleEventFlags, 0, sizeof record->sampleEventFlags);
}

int getRunState(ModelInstanceData* record) { return orDefault(record)->runState; }

void setRunState(ModelInstanceData* record, int value) { orDefault(record)->runState = value; }

void setInlineIntegration(ModelInstanceData* record, int value) { orDefault(record)->inlineIntegration = value; }

void setPerturbationMode(ModelInstanceData* record, int value) { orDefault(record)->perturbationMode = value; }

// Reads the record bound to the calling thread, or the default record when the thread has none
// bound.
double getStartTime() {
    ModelInstanceData* bound = boundModelData();
    return orDefault(bound)->startTime;
}

int getEventRecordFlag(ModelInstanceData* record) { return orDefault(record)->eventHandled; }

void setDerivativeWorkspaceEx(ModelInstanceData* record, void* p0, void* p1, void* p2, void* p3, int i0, int i1,
                              int i2, void* q0, void* q1, void* q2, int last, int* result) {
    DerivativeWorkspace& w = orDefault(record)->derivativeWorkspace;
    w.pointers[0] = p0;
    w.pointers[1] = p1;
    w.pointers[2] = p2;
    w.pointers[3] = p3;
    w.ints[0] = i0;
    w.ints[1] = i1;
    w.ints[2] = i2;
    w.morePointers[0] = q0;
    w.morePointers[1] = q1;
    w.morePointers[2] = q2;
    w.lastInt = last;
    // present records whether the caller passed a result pointer, so setDerivativeWorkspace, which
    // passes none, always leaves it 0.
    w.present = result != nullptr;
    if (result) *result = 0;
}

void setDerivativeWorkspace(ModelInstanceData* record, void* p0, void* p1, void* p2, void* p3, int i0, int i1,
                            int i2, void* q0, void* q1, void* q2, int last) {
    setDerivativeWorkspaceEx(record, p0, p1, p2, p3, i0, i1, i2, q0, q1, q2, last, nullptr);
}

BlockTimer* getBlockTimers(ModelInstanceData* record, int* count) {
    ModelInstanceData* r = orDefault(record);
    // The count is optional, but the timer record is returned in every case.
    if (count) *count = r->blockTimerCount;
    return &r->blockTimers;
}

// Both extra arrays are empty for the models built here: nothing to copy.
void getNonlinearStatistics(ModelInstanceData* record, int* count, int** first, int** second, int** third,
                            int* extra) {
    ModelInstanceData* r = orDefault(record);
    // The count is capped at the counter arrays' length: a model with, say, 3 nonlinear systems
    // reports 2, so indexing the returned arrays up to count stays in bounds.
    if (count) *count = std::min(altivex::kCompiledModel.sizes.nonlinearSystems, altivex::kNonlinearSystemSlots);
    if (first) *first = r->nonlinearSystemCounters[0];
    if (second) *second = r->nonlinearSystemCounters[1];
    if (third) *third = r->nonlinearSystemCounters[2];
    if (extra) *extra = 0;
}

void storeExtraArrays(ModelInstanceData*, const double*, const double*) {}

void loadExtraArrays(ModelInstanceData*, double*, double*) {}

ExternalObjectEntry* getExternalObjectTable() { return &orDefault(boundModelData())->externalObjects; }

// Either pointer may be null; only the records given are initialised.
void initTimeEventRecord(TimeEventRecord* timeEvents, ModelFlagRecord* flags) {
    if (timeEvents) {
        timeEvents->inlineStepSize = 0.0;
        timeEvents->stepFactor = 1.0;
        timeEvents->timeScale = 0.0;
        timeEvents->resultInterval = 0.0;
    }
    if (flags) flags->inlineIntegration = 0;
}

ModelDataBindings modelDataBindings(const ModelInstanceData* record) {
    return ModelDataBindings{record->timeEvents, record->flags, record->resourcesLocation,
                             record->derivativeWorkspace, record->externalObjects};
}

void rebindModelData(ModelInstanceData* record, const ModelDataBindings& bindings) {
    record->timeEvents = bindings.timeEvents;
    record->flags = bindings.flags;
    record->resourcesLocation = bindings.resourcesLocation;
    record->derivativeWorkspace = bindings.derivativeWorkspace;
    record->externalObjects = bindings.externalObjects;
    // Copied slot pointers would point into the source record's slots, so each is aimed at this
    // record's own slot again.
    for (int i = 0; i < altivex::kStringSlots; ++i) {
        record->strings.slotPointers[i] = record->strings.slots[i];
        // With kStringSlotSize 500 the NUL goes at index 499, so text from a copied record ends
        // inside its slot.
        record->strings.slots[i][altivex::kStringSlotSize - 1] = '\0';  // a slot holds 499 characters
    }
}

void copyModelData(ModelInstanceData* destination, const ModelInstanceData* source) {
    if (!destination || !source || destination == source) return;
    // The bindings must be read before the memcpy, which overwrites them with the source's, and
    // given back after it. A copy onto itself or from or to null does nothing.
    const ModelDataBindings bindings = modelDataBindings(destination);
    std::memcpy(static_cast<void*>(destination), source, sizeof *destination);
    rebindModelData(destination, bindings);
}

namespace {

// Flags are stored as 32-bit ints, and only 0 and 1 are accepted.
bool isFlag(std::int32_t v) { return v == 0 || v == 1; }

// Sample ticks count sample periods from 1; 0 marks a sample not started.
bool isTick(double v) { return std::isfinite(v) && v >= 0.0 && v <= altivex::kLargestSampleTick; }

}  // namespace

// The record must not be null. The checks run in a fixed order and the first failing field's name
// is returned, so a record with several faults reports only the earliest.
const char* modelDataFault(const ModelInstanceData* record) {
    const ModelInstanceData& r = *record;
    // stepMemoryCount may equal kStepMemoryValues (22), which is a full step memory.
    if (r.stepMemoryCount < 0 || r.stepMemoryCount > altivex::kStepMemoryValues) return "stepMemoryCount";
    switch (r.runState) {
        case krt::kRunNormal:
        case krt::kRunFirstPass:
        case krt::kRunFurtherPass:
        case krt::kRunLeaveInit:
        case krt::kRunNoEventPrep:
            break;
        default:
            return "runState";
    }
    const struct {
        std::int32_t value;
        const char* name;
    } flags[] = {{r.eventHandled, "eventHandled"},
                 {r.inlineIntegration, "inlineIntegration"},
                 {r.eventFlag, "eventFlag"},
                 {r.initialCallFlag, "initialCallFlag"},
                 {r.restartFlag, "restartFlag"},
                 {r.homotopyUsed, "homotopyUsed"},
                 {r.homotopyActive, "homotopyActive"},
                 {r.initFlag, "initFlag"},
                 {r.discreteChanged, "discreteChanged"},
                 {r.relationChanged, "relationChanged"},
                 {r.stateSelectionChanged, "stateSelectionChanged"},
                 {r.eventChangeMarker, "eventChangeMarker"},
                 {r.parametersChanged, "parametersChanged"},
                 {r.perturbationMode, "perturbationMode"},
                 {r.sectionActive, "sectionActive"}};
    for (const auto& f : flags)
        if (!isFlag(f.value)) return f.name;
    // All kSampleSlots (19) slots are checked, including slot 18 beyond the highest sample()
    // index.
    for (int k = 0; k < altivex::kSampleSlots; ++k) {
        if (!isFlag(r.committedSampleFlags[k])) return "committedSampleFlags";
        if (!isFlag(r.sampleEventFlags[k])) return "sampleEventFlags";
        if (!isTick(r.nextTick[k])) return "nextTick";
        if (!isTick(r.currentTick[k])) return "currentTick";
    }
    // An event iteration runs at most maxRestarts passes after the first.
    if (r.maxRestarts < 0 || r.maxRestarts > altivex::kMaxEventRestarts) return "maxRestarts";
    // One event iteration holds the first pass plus at most kMaxEventRestarts (25) restarts, so
    // eventIteration may reach 26.
    if (r.eventIteration < 0 || r.eventIteration > altivex::kMaxEventRestarts + 1) return "eventIteration";
    // initCallCount has no upper bound, only a lower one of 0.
    if (r.initCallCount < 0) return "initCallCount";
    if (r.blockTimerCount < 0 || r.blockTimerCount > 1) return "blockTimerCount";  // one timer record
    if (!std::isfinite(r.time)) return "time";
    if (!std::isfinite(r.startTime)) return "startTime";
    // Only NaN is rejected here, so an infinite earliest time event passes, while time, startTime
    // and eventEpsilon must be finite.
    if (std::isnan(r.earliestTimeEvent)) return "earliestTimeEvent";
    if (!std::isfinite(r.eventEpsilon)) return "eventEpsilon";
    // Homotopy continuation moves lambda from 0 to 1 by positive increments.
    if (!(r.homotopyLambda >= 0.0 && r.homotopyLambda <= 1.0)) return "homotopyLambda";
    if (!(r.homotopyLastLambda >= 0.0 && r.homotopyLastLambda <= 1.0)) return "homotopyLastLambda";
    // The negated comparisons also reject NaN, and a step of exactly 0 fails because the step must
    // be positive.
    if (!(r.homotopyStep > 0.0 && r.homotopyStep <= 1.0)) return "homotopyStep";
    return nullptr;
}
