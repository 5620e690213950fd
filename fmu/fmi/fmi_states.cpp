// FMU states: get, set and free, and their serialisation.
//
// A state is an FmuInstance record that holds copies of the instance's values
// (arrays, flags, the two small records and the model data record) and, for
// co-simulation with CVODE, a copy of the solver. Nothing in a state points
// into the instance that made it: the model data record of a state is bound
// to the state's own records, and every copy into an instance binds it to
// the instance's, so a state outlives its source and fits any instance.
#include "fmu/fmi/fmi_states.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fmu/fmi/cosim_solver.hpp"
#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmi_state_rules.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/model/structure/model_data.hpp"

namespace {

using altivex::TplBinaryItem;
using altivex::TplMapNode;

// The size of a state image: it depends only on the dimensions and the model
// data size while the model has no string parameters, so it is computed once.
std::atomic<std::size_t> g_serializedSize{0};

const char* nameOf(FmiFunction slot) { return fmiFunctionNames[slot]; }

FmuInstance* stateOf(fmi2FMUstate state) { return static_cast<FmuInstance*>(state); }

bool usesCvode(const FmuInstance* instance) {
    return instance->fmuType == fmi2CoSimulation && !instance->flags->inlineIntegration;
}

// A state acts through the instance that works with it now: its allocator,
// its logger and its name (the instance that made it may be gone). The
// solver copy logs through the state, so it gets an empty message prefix.
void bindState(FmuInstance* state, const FmuInstance* instance) {
    state->callbacks = instance->callbacks;
    state->instanceName = instance->instanceName;
    state->fmuType = instance->fmuType;
    state->messagePrefix[0] = '\0';
    state->prefixEnd = state->messagePrefix;
}

bool refusedForInternalResults(FmuInstance* instance, FmiFunction slot) {
    if (!instance->internalResults) return false;
    fmiLog(instance, instance->instanceName, fmi2Warning, "",
           "%s failed, FMU uses internal result generation; this is not possible to combine with %s", nameOf(slot),
           nameOf(slot));
    return true;
}

// Returns every block of a state (but its solver copy) to the allocator.
void releaseStateMemory(const FmuInstance* instance, FmuInstance* state) {
    fmiReleaseValueArrays(instance, state);
    fmiRelease(instance, state->timeEvents);
    fmiRelease(instance, state->flags);
    fmiRelease(instance, state->modelData);
    instance->callbacks->freeMemory(state);
}

// Frees a state and its solver copy.
void destroyState(FmuInstance* instance, FmuInstance* state) {
    bindState(state, instance);
    if (state->solver) altivex::cosimFreeSolver(state);
    releaseStateMemory(instance, state);
}

void copyReals(const double* from, double* to, std::int64_t n) {
    if (n > 0) std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(double));
}

struct MapRelease {
    void operator()(TplMapNode* root) const { altivex::tplReleaseMap(root); }
};
using MapHandle = std::unique_ptr<TplMapNode, MapRelease>;

// The highest evaluation level a model call leaves behind (the terminal
// section); -1 marks an initialisation not yet evaluated.
constexpr int kLowestLevel = -1;
constexpr int kHighestLevel = 7;

bool isFlag(std::int32_t v) { return v == 0 || v == 1; }

// The first value of a state from an image that steers what the FMI layer
// or the model does next and that no state can hold (an unknown state-machine
// value, a flag neither 0 nor 1, a time that is not a number, an inline
// step that would not advance), by name; null when there is none.
const char* stateFault(const FmuInstance* s) {
    if (!fmiIsState(s->fmiState)) return "FMI state";
    const struct {
        int value;
        const char* name;
    } flags[] = {{s->toleranceDefined, "toleranceDefined"},
                 {s->terminatedByModel, "terminatedByModel"},
                 {s->internalResults, "internalResults"},
                 {s->inputsChanged, "inputsChanged"},
                 {s->newDiscreteStatesNeeded, "newDiscreteStatesNeeded"},
                 {s->linearisationStale, "linearisationStale"},
                 {s->forcedEvaluation, "forcedEvaluation"},
                 {s->cosimInputChanged, "cosimInputChanged"},
                 {s->freshEventMode, "freshEventMode"},
                 {s->eventIterationBegun, "eventIterationBegun"},
                 {s->modeFlag, "modeFlag"},
                 {s->flags->inlineIntegration, "inlineIntegration"},
                 {s->flags->stepFlag, "stepFlag"},
                 {s->flags->stepEventRequested, "stepEventRequested"},
                 {s->flags->eventCallFlag, "eventCallFlag"}};
    for (const auto& f : flags)
        if (!isFlag(f.value)) return f.name;
    if (s->levelReached < kLowestLevel || s->levelReached > kHighestLevel) return "levelReached";
    if (!std::isfinite(s->time)) return "time";
    if (!std::isfinite(s->tolerance)) return "tolerance";
    const TimeEventRecord& t = *s->timeEvents;
    // Inline integration steps by multiples of its step: only a positive one advances.
    if (!std::isfinite(t.inlineStepSize) || t.inlineStepSize < 0.0 ||
        (s->flags->inlineIntegration && t.inlineStepSize <= 0.0))
        return "inlineStepSize";
    if (!std::isfinite(t.stepFactor)) return "stepFactor";
    if (std::isnan(t.nextTimeEvent)) return "nextTimeEvent";
    if (!std::isfinite(t.timeScale) || t.timeScale < 0.0) return "timeScale";
    if (!std::isfinite(t.resultInterval)) return "resultInterval";
    return s->modelData ? modelDataFault(s->modelData) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocation and copies

fmi2Status fmiNewFMUstate(FmuInstance** handle, FmuInstance* instance) {
    auto* state = static_cast<FmuInstance*>(fmiAllocate(instance, 1, sizeof(FmuInstance)));
    *handle = state;
    auto failed = [&]() {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "memory allocation failed");
        if (state) releaseStateMemory(instance, state);
        *handle = nullptr;
        return fmiErrorExit(instance);
    };
    if (!state) return failed();
    std::memset(static_cast<void*>(state), 0, sizeof *state);  // hosts need not zero-fill
    bindState(state, instance);
    state->nx = instance->nx;
    state->nu = instance->nu;
    state->ny = instance->ny;
    state->nw = instance->nw;
    state->np = instance->np;
    state->nString = instance->nString;
    state->nz = instance->nz;
    state->nSpare1 = instance->nSpare1;
    state->nSpare2 = instance->nSpare2;
    auto reals = [&](double*& array, std::int64_t n) {
        array = static_cast<double*>(fmiAllocate(instance, n + 1, 8));
        return array != nullptr;
    };
    if (!reals(state->x, state->nx) || !reals(state->previousStates, state->nx) || !reals(state->xd, state->nx) ||
        !reals(state->p, state->np) || !reals(state->u, state->nu) || !reals(state->y, state->ny) ||
        !reals(state->w, state->nw) || !reals(state->z, state->nz) || !reals(state->nominals, state->nx))
        return failed();
    state->stringParameters = static_cast<char**>(fmiAllocate(instance, state->nString + 1, 8));
    if (!state->stringParameters) return failed();
    std::memset(state->stringParameters, 0, static_cast<std::size_t>(state->nString + 1) * sizeof(char*));
    if (!reals(state->spare1, state->nSpare1) || !reals(state->spare2, state->nSpare2)) return failed();
    for (std::int64_t i = 0; i < state->nString; ++i) {
        state->stringParameters[i] = static_cast<char*>(fmiAllocate(instance, altivex::kStringParameterSize, 1));
        if (!state->stringParameters[i]) return failed();
        state->stringParameters[i][0] = '\0';
    }
    state->timeEvents = static_cast<TimeEventRecord*>(fmiAllocate(instance, 1, sizeof(TimeEventRecord)));
    if (!state->timeEvents) return failed();
    std::memset(state->timeEvents, 0, sizeof *state->timeEvents);
    state->flags = static_cast<ModelFlagRecord*>(fmiAllocate(instance, 1, sizeof(ModelFlagRecord)));
    if (!state->flags) return failed();
    std::memset(state->flags, 0, sizeof *state->flags);
    if (getModelDataSize() != 0) {
        state->modelData = static_cast<ModelInstanceData*>(fmiAllocate(instance, 1, sizeof(ModelInstanceData)));
        if (!state->modelData) return failed();
        initModelData(state->modelData);
        // The state's record belongs to the state: it has no resources folder.
        state->modelData->timeEvents = state->timeEvents;
        state->modelData->flags = state->flags;
        state->modelData->resourcesLocation = nullptr;
        std::memset(&state->modelData->derivativeWorkspace, 0, sizeof state->modelData->derivativeWorkspace);
        state->modelData->externalObjects = ExternalObjectEntry{};
    }
    return fmi2OK;
}

void fmiCopyState(const FmuInstance* source, FmuInstance* destination) {
    destination->toleranceDefined = source->toleranceDefined;
    destination->tolerance = source->tolerance;
    destination->loggingOn = source->loggingOn;
    copyReals(source->x, destination->x, source->nx);
    copyReals(source->xd, destination->xd, source->nx);
    copyReals(source->p, destination->p, source->np);
    copyReals(source->u, destination->u, source->nu);
    copyReals(source->y, destination->y, source->ny);
    copyReals(source->w, destination->w, source->nw);
    copyReals(source->z, destination->z, source->nz);
    copyReals(source->nominals, destination->nominals, source->nx);
    copyReals(source->spare1, destination->spare1, source->nSpare1);
    copyReals(source->spare2, destination->spare2, source->nSpare2);
    for (std::int64_t i = 0; i < destination->nString; ++i) {
        char* to = destination->stringParameters[i];
        const char* from = source->stringParameters[i];
        if (!to || !from) continue;
        std::memcpy(to, from, altivex::kStringParameterSize);
        to[altivex::kStringParameterSize - 1] = '\0';
    }
    destination->time = source->time;
    destination->levelReached = source->levelReached;
    destination->fmiState = source->fmiState;
    destination->terminatedByModel = source->terminatedByModel;
    destination->internalResults = source->internalResults;
    destination->inlineStepCounter = source->inlineStepCounter;
    destination->nextResultTime = source->nextResultTime;
    destination->modeFlag = source->modeFlag;
    destination->inputsChanged = source->inputsChanged;
    destination->newDiscreteStatesNeeded = source->newDiscreteStatesNeeded;
    destination->linearisationStale = source->linearisationStale;
    destination->forcedEvaluation = source->forcedEvaluation;
    destination->cosimInputChanged = source->cosimInputChanged;
    destination->freshEventMode = source->freshEventMode;
    destination->eventIterationBegun = source->eventIterationBegun;
    *destination->timeEvents = *source->timeEvents;
    *destination->flags = *source->flags;
    if (destination->modelData && getModelDataSize() != 0 && source->modelData)
        copyModelData(destination->modelData, source->modelData);
}

// ---------------------------------------------------------------------------
// Get, set, free

fmi2Status fmiGetFMUstate(FmuInstance* instance, fmi2FMUstate* handle) {
    if (refusedForInternalResults(instance, kNameGetFMUstate)) return fmi2Warning;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", nameOf(kNameGetFMUstate));
    if (!handle) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: FMUstate == NULL", nameOf(kNameGetFMUstate));
        return fmi2Warning;
    }
    if (!*handle) {
        FmuInstance* fresh = nullptr;
        const fmi2Status status = fmiNewFMUstate(&fresh, instance);
        if (status != fmi2OK) return status;
        *handle = fresh;
    }
    FmuInstance* state = stateOf(*handle);
    bindState(state, instance);
    fmiCopyState(instance, state);
    if (usesCvode(instance)) {
        if (altivex::cosimSaveSolverState(instance, state) != fmi2OK) {
            fmiLog(instance, instance->instanceName, fmi2Error, "", "%s failed", nameOf(kNameGetFMUstate));
            return fmiErrorExit(instance);
        }
    } else if (state->solver) {
        // Refilled through an instance without a solver: an older solver copy
        // is not part of the state any more.
        altivex::cosimFreeSolver(state);
    }
    state->stateCopy = 1;
    return fmi2OK;
}

fmi2Status fmiSetFMUstate(FmuInstance* instance, fmi2FMUstate handle) {
    if (refusedForInternalResults(instance, kNameSetFMUstate)) return fmi2Warning;
    if (!handle) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: FMUstate == NULL", nameOf(kNameSetFMUstate));
        return fmi2Warning;
    }
    FmuInstance* state = stateOf(handle);
    bindState(state, instance);
    fmiCopyState(state, instance);
    if (usesCvode(instance)) return altivex::cosimRestoreSolverState(state, instance);
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", nameOf(kNameSetFMUstate));
    return fmi2OK;
}

fmi2Status fmiFreeFMUstate(FmuInstance* instance, fmi2FMUstate* handle) {
    if (!handle || !*handle) return fmi2OK;
    destroyState(instance, stateOf(*handle));
    *handle = nullptr;
    fmiLog(instance, instance->instanceName, fmi2OK, "", "%s", nameOf(kNameFreeFMUstate));
    return fmi2OK;
}

// ---------------------------------------------------------------------------
// Serialisation

TplMapNode* createTplMap(FmuInstance* s, TplBinaryItem* view, char** strings) {
    view->address = s->modelData;
    view->length = s->modelData ? static_cast<std::uint32_t>(sizeof(ModelInstanceData)) : 0;
    auto count = [](std::int64_t n) { return static_cast<int>(n + 1); };
    return altivex::tpl_map(
        kFmuStateFormat, &s->toleranceDefined, &s->tolerance, &s->loggingOn, s->x, count(s->nx), s->xd, count(s->nx),
        s->p, count(s->np), s->u, count(s->nu), s->y, count(s->ny), s->w, count(s->nw), s->z, count(s->nz),
        s->nominals, count(s->nx), s->spare1, count(s->nSpare1), s->spare2, count(s->nSpare2), strings,
        count(s->nString), &s->time, &s->levelReached, &s->fmiState, &s->terminatedByModel, &s->internalResults,
        &s->inputsChanged, &s->newDiscreteStatesNeeded, &s->linearisationStale, &s->forcedEvaluation,
        &s->cosimInputChanged, &s->freshEventMode, &s->eventIterationBegun, &s->inlineStepCounter,
        &s->nextResultTime, &s->modeFlag, s->timeEvents, s->flags, view);
}

namespace {

TplBinaryItem* viewOf(FmuInstance* instance) { return static_cast<TplBinaryItem*>(instance->modelDataView); }

// Runs body; an internal error of the image code (out of memory included)
// becomes a logged fmi2Error. The instance's model data view, which maps
// the states' records meanwhile, describes the instance's own record again
// afterwards.
template <class Body>
fmi2Status guarded(FmuInstance* instance, FmiFunction slot, Body body) {
    fmi2Status status = fmi2Error;
    try {
        status = body();
    } catch (const std::bad_alloc&) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: memory allocation failed", nameOf(slot));
    } catch (const std::exception& e) {
        std::string text = e.what();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: %s", nameOf(slot), text.c_str());
    }
    if (TplBinaryItem* view = viewOf(instance))
        *view = TplBinaryItem{instance->modelData, static_cast<std::uint32_t>(sizeof(ModelInstanceData))};
    return status;
}

// The heap addresses a model data record holds (its two small records and
// its string slot table) are cleared while the record is packed: they mean
// nothing outside this process, and a restore repoints them anyway, so an
// image depends only on the state's values.
class AddressesCleared {
public:
    explicit AddressesCleared(ModelInstanceData* record) : record_(record) {
        if (!record_) return;
        timeEvents_ = std::exchange(record_->timeEvents, nullptr);
        flags_ = std::exchange(record_->flags, nullptr);
        for (int k = 0; k < altivex::kStringSlots; ++k)
            slotPointers_[k] = std::exchange(record_->strings.slotPointers[k], nullptr);
    }
    ~AddressesCleared() {
        if (!record_) return;
        record_->timeEvents = timeEvents_;
        record_->flags = flags_;
        for (int k = 0; k < altivex::kStringSlots; ++k) record_->strings.slotPointers[k] = slotPointers_[k];
    }
    AddressesCleared(const AddressesCleared&) = delete;
    AddressesCleared& operator=(const AddressesCleared&) = delete;

private:
    ModelInstanceData* record_;
    TimeEventRecord* timeEvents_ = nullptr;
    ModelFlagRecord* flags_ = nullptr;
    char* slotPointers_[altivex::kStringSlots] = {};
};

// Packs state into a new map; null after a logged failure.
MapHandle packedMap(FmuInstance* instance, FmuInstance* state, FmiFunction slot) {
    MapHandle map(createTplMap(state, viewOf(instance), state->stringParameters));
    const AddressesCleared cleared(state->modelData);
    if (!map || altivex::tpl_pack(map.get(), 0) != 0) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: tpl_pack failed", nameOf(slot));
        return nullptr;
    }
    return map;
}

// Strings unpacked by the image code, released through its hook.
struct UnpackedStrings {
    std::vector<char*> texts;
    ~UnpackedStrings() {
        for (char* t : texts)
            if (t) altivex::tplHooks().release(t);
    }
};

// Fills the new state from a loaded image; a message and false when the
// image's values cannot be taken.
bool unpackInto(FmuInstance* instance, FmuInstance* state, const fmi2Byte buffer[], size_t size) {
    const char* name = nameOf(kNameDeSerializeFMUstate);
    TplBinaryItem* view = viewOf(instance);
    UnpackedStrings strings;
    strings.texts.assign(static_cast<std::size_t>(state->nString + 1), nullptr);
    MapHandle map(createTplMap(state, view, strings.texts.data()));
    // The image is checked here first, so that the reason for refusing it
    // reaches the host's logger rather than the image code's report stream.
    const int check = map ? altivex::tplValidateImage(map.get(), buffer, size, false) : altivex::kTplImageValid;
    if (check != altivex::kTplImageValid)
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: %s", name,
               check == altivex::kTplImageFormatMismatch ? "format signature mismatch" : "not a valid tpl file");
    if (!map || check != altivex::kTplImageValid ||
        altivex::tpl_load(map.get(), altivex::kTplMemory, buffer, size) != 0) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: tpl_load failed", name);
        return false;
    }
    if (altivex::tplMapFlags(map.get()) & altivex::kTplCrossEndianBit) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "",
               "%s: the state image was written on a machine of the other byte order", name);
        return false;
    }
    // The model data block is unpacked straight into the state's record (no
    // block of its own, no second copy); the record's bindings are taken
    // first and given back after.
    std::optional<ModelDataBindings> bindings;
    if (state->modelData) bindings = modelDataBindings(state->modelData);
    altivex::tplUnpackBinaryInPlace(map.get());
    if (altivex::tpl_unpack(map.get(), 0) < 0) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: tpl_unpack failed", name);
        return false;
    }
    // The unpacked model data block: exactly one record, in the state's own
    // record already (a block of another length got a block of its own).
    const TplBinaryItem block = *view;
    std::unique_ptr<void, void (*)(void*)> blockOwner(block.address == state->modelData ? nullptr : block.address,
                                                      [](void* p) {
                                                          if (p) altivex::tplHooks().release(p);
                                                      });
    const std::size_t expected = state->modelData ? sizeof(ModelInstanceData) : 0;
    if (block.length != expected) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "",
               "%s: model data block of %u bytes in the state image, expected %zu", name, block.length, expected);
        return false;
    }
    if (expected && block.address == state->modelData)
        rebindModelData(state->modelData, *bindings);
    else if (expected)
        copyModelData(state->modelData, static_cast<const ModelInstanceData*>(block.address));
    for (std::int64_t i = 0; i < state->nString; ++i) {
        const char* text = strings.texts[static_cast<std::size_t>(i)];
        std::strncpy(state->stringParameters[i], text ? text : "", altivex::kStringParameterSize - 1);
        state->stringParameters[i][altivex::kStringParameterSize - 1] = '\0';
    }
    if (const char* fault = stateFault(state)) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: invalid %s in the state image", name, fault);
        return false;
    }
    return true;
}

}  // namespace

fmi2Status fmiSerializedFMUstateSize(FmuInstance* instance, fmi2FMUstate handle, size_t* size) {
    if (refusedForInternalResults(instance, kNameSerializedFMUstateSize)) return fmi2Warning;
    const char* name = nameOf(kNameSerializedFMUstateSize);
    if (!handle) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: FMUstate == NULL", name);
        return fmi2Warning;
    }
    if (!size) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: size == NULL", name);
        return fmi2Warning;
    }
    return guarded(instance, kNameSerializedFMUstateSize, [&]() {
        FmuInstance* state = stateOf(handle);
        std::size_t length = state->nString == 0 ? g_serializedSize.load() : 0;
        fmi2Status status = fmi2OK;
        if (length == 0) {
            MapHandle map = packedMap(instance, state, kNameSerializedFMUstateSize);
            if (!map) {
                status = fmi2Warning;
            } else if (altivex::tpl_dump(map.get(), altivex::kTplSizeOnly, &length) != 0) {
                fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: tpl_dump failed", name);
                length = 0;
                status = fmi2Warning;
            } else if (state->nString == 0) {
                g_serializedSize.store(length);
            }
        }
        *size = length;
        return status;
    });
}

fmi2Status fmiSerializeFMUstate(FmuInstance* instance, fmi2FMUstate handle, fmi2Byte buffer[], size_t size) {
    if (refusedForInternalResults(instance, kNameSerializeFMUstate)) return fmi2Warning;
    const char* name = nameOf(kNameSerializeFMUstate);
    if (!handle) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: FMUstate == NULL", name);
        return fmi2Warning;
    }
    if (!buffer) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: serializedState == NULL", name);
        return fmi2Warning;
    }
    return guarded(instance, kNameSerializeFMUstate, [&]() {
        MapHandle map = packedMap(instance, stateOf(handle), kNameSerializeFMUstate);
        if (!map) return fmi2Warning;
        if (altivex::tpl_dump(map.get(), altivex::kTplMemory | altivex::kTplPreallocated, buffer, size) != 0) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: tpl_dump failed", name);
            return fmi2Warning;
        }
        return fmi2OK;
    });
}

fmi2Status fmiDeSerializeFMUstate(FmuInstance* instance, const fmi2Byte buffer[], size_t size,
                                  fmi2FMUstate* handle) {
    if (refusedForInternalResults(instance, kNameDeSerializeFMUstate)) return fmi2Warning;
    const char* name = nameOf(kNameDeSerializeFMUstate);
    if (!buffer) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: serializedState == NULL", name);
        return fmi2Warning;
    }
    if (!handle) {
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "%s: FMUstate == NULL", name);
        return fmi2Warning;
    }
    // The new state goes to the host only when it is complete: after a
    // refusal the host's handle is as it was and nothing is left allocated.
    FmuInstance* state = nullptr;
    const fmi2Status allocated = fmiNewFMUstate(&state, instance);
    if (allocated != fmi2OK) return allocated;
    bool complete = false;
    const fmi2Status status = guarded(instance, kNameDeSerializeFMUstate, [&]() {
        complete = unpackInto(instance, state, buffer, size);
        return complete ? fmi2OK : fmi2Warning;
    });
    if (!complete) {
        destroyState(instance, state);
        return status;
    }
    state->internalResults = 0;  // a state never carries the internal result buffer
    state->stateCopy = 1;
    *handle = state;
    return fmi2OK;
}
