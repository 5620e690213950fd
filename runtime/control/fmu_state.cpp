// FMU states: the instance's work arrays copied one by one, then the scalar
// part of the instance record with the owned buffers copied by content.
#include "runtime/control/fmu_state.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/control/derivatives.hpp"
#include "runtime/control/fmu_state_fields.hpp"
#include "runtime/control/run_api.hpp"
#include "runtime/model/model_interface.hpp"

namespace krt {

namespace {

// One work array of the live instance: where it is, how many elements of
// which size, and the group of arrays that share its count.
struct ArrayRef {
    void* data;
    std::int64_t count;
    int elementSize;
    // Arrays of one group share one entry of the block's storedCounts, so their count is compared
    // and recorded once per group; Y, YPRIME, ATOL and RTOL, for example, are all group 3 with
    // count nx.
    int group;
};

// Negative lengths in the instance count as empty arrays, so no negative count reaches bytesOf.
std::int64_t nonNegative(std::int64_t n) { return n > 0 ? n : 0; }

// The saved arrays of the instance, in processing order.
std::array<ArrayRef, kFmuStateArrays> instanceArrays(KorvaneThreadData* d) {
    ControlState& c = d->simControl;
    ModelInterfaceState& m = d->model;
    const std::int64_t nx = nonNegative(c.nxMax), nz = nonNegative(c.nzMax);
    // signal holds ns plus inlineLimit doubles, e.g. ns 10 and inlineLimit 4 give 14; a null
    // signal array is saved as empty whatever ns says.
    const std::int64_t signal = c.signal ? nonNegative(c.ns) + nonNegative(c.inlineLimit) : 0;
    // F has nx doubles, except for an HDAE model where it takes the larger of hdaeTotal and nx,
    // e.g. nx 3 and hdaeTotal 5 give 5; with no states F is empty.
    const std::int64_t fLength = nx == 0 ? 0 : c.modelKind == kModelHdae ? std::max<std::int64_t>(c.hdaeTotal, nx) : nx;
    const std::int64_t states = nonNegative(m.lengthStates);
    constexpr int kDouble = sizeof(double), kInt = sizeof(std::int32_t);
    // Entry i of this list is stored in block.arrays[i], so a saved block only matches the
    // instance while the list keeps its order.
    return {{
        {c.signal, signal, kDouble, 0},
        {c.preEvent, c.preEvent ? nonNegative(c.ns) : 0, kDouble, 1},
        {c.F, fLength, kDouble, 2},
        {c.Y, nx, kDouble, 3},
        {c.YPRIME, nx, kDouble, 3},
        {c.ATOL, nx, kDouble, 3},
        {c.RTOL, nx, kDouble, 3},
        {c.JCROSS, nz, kInt, 4},
        {c.JROOT, nz, kInt, 4},
        {c.IWORK, nonNegative(c.LIW), kInt, 5},
        {c.RWORK, nonNegative(c.LRW), kDouble, 6},
        {workDoubles(d, d->work.states), states, kDouble, 7},
        {workDoubles(d, d->work.derivatives), states, kDouble, 7},
        {workDoubles(d, d->work.scales), states, kDouble, 7},
        {workDoubles(d, m.slots.f), nonNegative(m.lengthF), kDouble, 8},
        {workInts(d, m.slots.iuser), nonNegative(m.lengthIuser), kInt, 9},
        {workDoubles(d, m.slots.dp), nonNegative(m.lengthDp), kDouble, 10},
        {workInts(d, m.slots.ip), nonNegative(m.lengthIp), kInt, 11},
        {workInts(d, m.slots.lp), nonNegative(m.lengthLp), kInt, 12},
    }};
}
// The groups used above run from 0 to 12, each an index into storedCounts.
static_assert(kFmuStateGroups >= 13);

std::size_t bytesOf(const ArrayRef& a) { return static_cast<std::size_t>(a.count) * a.elementSize; }

const char* modeName(int mode) {
    switch (mode) {
        case kFmuStateSet: return "setFMUState";
        case kFmuStateGet: return "getFMUState";
        // Every mode other than set and get, including an unknown one, is reported under the free
        // name.
        default: return "freeFMUstate";
    }
}

// Reports a failed call as an error and returns its result.
int report(int mode, int result) {
    const char* name = modeName(mode);
    // Any result other than the three named codes gets the fatal text.
    const char* format = result == kFmuStateOk         ? "%s: Error returned with OK\n"
                         : result == kFmuStateNoMemory ? "%s: allocation error, out of memory?\n"
                         : result == kFmuStateMismatch ? "%s: Dimension mismatch between fmuStates"
                                                       : "%s Fatal error, should not happen";
    aprint(KRT_ERROR, formatC(format, name).c_str());
    return result;
}

// Whether every array of the block fits the instance: 0, 2 a count differs,
// 99 an array is missing. Nothing is copied before all arrays are checked.
int arraysFit(const std::array<ArrayRef, kFmuStateArrays>& arrays, const FmuStateBlock& block) {
    for (int i = 0; i < kFmuStateArrays; ++i) {
        const ArrayRef& a = arrays[static_cast<std::size_t>(i)];
        const std::int64_t stored = block.storedCounts[a.group];
        // A state taken from an instance of other dimensions is refused here with the mismatch
        // code, before anything is copied.
        if (a.count != stored) return kFmuStateMismatch;
        // A non-empty array needs both its live buffer and the block's copy; a block emptied by a
        // failed get stops here.
        if (a.count != 0 && (!a.data || !block.arrays[i])) return kFmuStateBadArgument;
    }
    return kFmuStateOk;
}

void arraysFree(FmuStateBlock& block) {
    for (void*& copy : block.arrays) {
        std::free(copy);
        copy = nullptr;
    }
    // With all counts zero the emptied block only fits an instance whose arrays are all empty.
    std::fill(std::begin(block.storedCounts), std::end(block.storedCounts), 0);
}

// Copies the instance's arrays into the block, reallocating a copy only when
// its count changed. 0 or 1 (out of memory).
int arraysSave(const std::array<ArrayRef, kFmuStateArrays>& arrays, FmuStateBlock& block) {
    for (int i = 0; i < kFmuStateArrays; ++i) {
        const ArrayRef& a = arrays[static_cast<std::size_t>(i)];
        void*& copy = block.arrays[i];
        // An absent or empty live array drops any copy left from an earlier get.
        if (a.count == 0 || !a.data) {
            std::free(copy);
            copy = nullptr;
            continue;
        }
        // storedCounts are only updated after the loop, so this compares with the count of the
        // previous get; a changed count or a missing copy means a new allocation.
        if (a.count != block.storedCounts[a.group] || !copy) {
            std::free(copy);
            copy = std::malloc(bytesOf(a));
            // On failure the earlier copies stay and storedCounts keep the previous get's values;
            // fmuStateEngine then frees every array of the block.
            if (!copy) return kFmuStateNoMemory;
        }
        std::memcpy(copy, a.data, bytesOf(a));
    }
    // Written only after every copy succeeded; a null live array records 0, and a later array of
    // the same group overwrites an earlier one's count.
    for (const ArrayRef& a : arrays) block.storedCounts[a.group] = a.data ? a.count : 0;
    return kFmuStateOk;
}

// A copy of n elements of source into *slot, reusing it when it already
// holds n; a null source frees the slot. False when out of memory.
template <typename T>
bool bufferCopy(T*& slot, std::int64_t slotCount, const T* source, std::int64_t count) {
    // A non-positive count frees too, so an empty source leaves a null slot rather than a
    // zero-size allocation.
    if (!source || count <= 0) {
        std::free(slot);
        slot = nullptr;
        return true;
    }
    // slotCount is what the slot holds now: 6 doubles copied into a slot of 6 reuse it, 8 into a
    // slot of 6 reallocate.
    if (!slot || slotCount != count) {
        std::free(slot);
        slot = static_cast<T*>(std::calloc(static_cast<std::size_t>(count), sizeof(T)));
        if (!slot) return false;
    }
    std::memcpy(slot, source, static_cast<std::size_t>(count) * sizeof(T));
    return true;
}

template <class T>
void assignField(T& to, const T& kept) {
    // Built-in arrays cannot be assigned, so they are copied byte by byte.
    if constexpr (std::is_array_v<T>)
        std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&kept), sizeof(T));
    else
        to = kept;
}

template <class R, auto... M>
void keepMembers(R& to, const R& kept, record_fields::Members<M...>) {
    (assignField(to.*M, kept.*M), ...);
}

template <class R>
void keepFields(R& to, const R& kept);

template <class R, auto... M>
void keepGroups(R& to, const R& kept, record_fields::Members<M...>) {
    (keepFields(to.*M, kept.*M), ...);
}

template <class R, class... B>
void keepBases(R& to, const R& kept, record_fields::Bases<B...>) {
    (keepFields<B>(to, kept), ...);
}

// After the whole record was copied from the source: the fields classified
// as kept are the destination's again, group by group.
template <class R>
void keepFields(R& to, const R& kept) {
    using Fields = FmuStateFields<R>;
    // A field added to a record without a place in the classification stops the build here, as
    // does a copied field that is not a plain value.
    static_assert(record_fields::classifiesEveryField<R, Fields>(),
                  "a field of this record has no place in fmu_state_fields.hpp (Kept, Copied or Groups)");
    static_assert(record_fields::copiesOnlyValues<Fields>(),
                  "a field copied from the source is not a value: keep it, or classify it as a group");
    // Kept members first, then the groups, then the bases; Copied fields keep the source's values.
    keepMembers(to, kept, typename Fields::Kept{});
    keepGroups(to, kept, typename Fields::Groups{});
    keepBases(to, kept, record_fields::basesOf<Fields>());
}

// The string-parameter copies by content; restored into the instance the
// model's string parameters point at the instance's copies.
bool stringCopiesCopy(KorvaneThreadData& to, const KorvaneThreadData& from, int mode) {
    const RunApiState& src = from.runApi;
    RunApiState& dst = to.runApi;
    // Without source copies the destination's copies stay as they are.
    if (!src.stringCopies) return true;
    // A different count makes the destination's texts and table be freed and rebuilt at the
    // source's count.
    if (dst.stringCopies && dst.stringCopyCount != src.stringCopyCount) {
        for (int i = 0; i < dst.stringCopyCount; ++i) std::free(dst.stringCopies[i]);
        std::free(dst.stringCopies);
        dst.stringCopies = nullptr;
        dst.stringCopyCount = 0;
    }
    if (!dst.stringCopies) {
        const auto n = static_cast<std::size_t>(std::max(src.stringCopyCount, 0));
        // One pointer more than the count, zero-filled, so the table ends with a null entry.
        dst.stringCopies = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
        if (!dst.stringCopies) return false;
        dst.stringCopyCount = src.stringCopyCount;
    }
    for (int i = 0; i < src.stringCopyCount; ++i) {
        // Each copy has the fixed size kStringCopySize; a null source entry leaves the
        // destination's text, zero-filled when new.
        if (!dst.stringCopies[i]) dst.stringCopies[i] = static_cast<char*>(std::calloc(kStringCopySize, 1));
        if (!dst.stringCopies[i]) return false;
        if (src.stringCopies[i]) std::memcpy(dst.stringCopies[i], src.stringCopies[i], kStringCopySize);
        // The last byte is forced to NUL, so every copy is terminated even when the source filled
        // all of it.
        dst.stringCopies[i][kStringCopySize - 1] = '\0';
    }
    // Only a restore into the live instance repoints the model's string parameters, and at most
    // lengthStrpar of them, to the instance's own copies rather than the block's.
    if (mode == kFmuStateSet) {
        auto** strings = reinterpret_cast<const char**>(workDoubles(&to, to.model.slots.strpar));
        const int n = std::min(dst.stringCopyCount, to.model.lengthStrpar);
        for (int i = 0; strings && i < n; ++i) strings[i] = dst.stringCopies[i];
    }
    return true;
}

// The input values and derivatives set by the caller: base row and one row
// per derivative order, n inputs each.
bool inputDerivativesCopy(KorvaneThreadData& to, const KorvaneThreadData& from) {
    const InputSignalsState& src = from.inputs;
    InputSignalsState& dst = to.inputs;
    // Without a source table the destination's table stays.
    if (!src.derivatives) return true;
    const auto n = static_cast<std::size_t>(std::max(src.derivativeInputs, 0));
    // For n inputs the table holds kMaxInputDerivativeOrder + 1 rows of n doubles.
    const std::size_t elements = (kMaxInputDerivativeOrder + 1) * n;
    if (dst.derivatives && dst.derivativeInputs != src.derivativeInputs) {
        std::free(dst.derivatives);
        dst.derivatives = nullptr;
    }
    if (!dst.derivatives) {
        // At least one element is allocated, so zero inputs still give a non-null table.
        dst.derivatives = static_cast<double*>(std::calloc(std::max<std::size_t>(elements, 1), sizeof(double)));
        if (!dst.derivatives) return false;
        dst.derivativeInputs = src.derivativeInputs;
    }
    std::memcpy(dst.derivatives, src.derivatives, elements * sizeof(double));
    return true;
}

// The texts a signal registry points at (names, descriptions, the name
// tables), which belong to the instance that made them. A copied registry
// keeps the destination's texts, so that a state taken from another
// instance of the model leaves no pointer into that instance.
class RegistryTexts {
public:
    // capacity_ is -1 when the registry has no entries, and then no entry texts are taken.
    explicit RegistryTexts(const SignalRegistry& r)
        : capacity_(r.entries ? r.nonAliasCount + r.aliasCount : -1), initial_(r.initialLength) {
        if (capacity_ > 0)
            for (int i = 0; i < capacity_; ++i)
                entries_.push_back({r.entries[i].name, r.entries[i].description, r.entries[i].nameOwned});
        // resultNames holds two pointers per entry.
        if (r.resultNames && capacity_ > 0) resultNames_.assign(r.resultNames, r.resultNames + 2 * capacity_);
        if (r.initialNames && initial_ > 0) initialNames_.assign(r.initialNames, r.initialNames + initial_);
        if (r.initialDescriptions && initial_ > 0)
            initialDescriptions_.assign(r.initialDescriptions, r.initialDescriptions + initial_);
    }
    // Puts the kept texts back where the copy has the same shape.
    void restore(SignalRegistry& r) const {
        // The shape is checked by entry count; otherwise the texts left by the copy stay in place.
        if (r.entries && capacity_ == r.nonAliasCount + r.aliasCount)
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                r.entries[i].name = entries_[i].name;
                r.entries[i].description = entries_[i].description;
                r.entries[i].nameOwned = entries_[i].owned;
            }
        if (r.resultNames && capacity_ == r.nonAliasCount + r.aliasCount && !resultNames_.empty())
            std::copy(resultNames_.begin(), resultNames_.end(), r.resultNames);
        // The initial-value tables are restored only when the initial length is unchanged.
        if (initial_ == r.initialLength) {
            if (r.initialNames && !initialNames_.empty())
                std::copy(initialNames_.begin(), initialNames_.end(), r.initialNames);
            if (r.initialDescriptions && !initialDescriptions_.empty())
                std::copy(initialDescriptions_.begin(), initialDescriptions_.end(), r.initialDescriptions);
        }
    }

private:
    struct EntryTexts {
        const char* name;
        const char* description;
        std::uint8_t owned;
    };
    int capacity_;
    int initial_;
    std::vector<EntryTexts> entries_;
    std::vector<const char*> resultNames_, initialNames_, initialDescriptions_;
};

// The registry copied by content into the destination's memory, with the
// destination's texts.
int registryCopy(SignalRegistry& to, const SignalRegistry& from, Trajectory* trajectory) {
    // The texts are captured before stateArraysCopy overwrites the destination.
    const RegistryTexts texts(to);
    const int result = stateArraysCopy(&to, &from);
    // The trajectory is the one the caller passes in, the destination's own, not the source's.
    to.resultTrajectory = trajectory;
    texts.restore(to);
    return result;
}

void ownedBuffersFree(KorvaneThreadData& block) {
    stateArraysFree(&block.model.registry);
    std::free(block.driverRun.savedOutputs);
    block.driverRun.savedOutputs = nullptr;
    block.driverRun.savedOutputCount = 0;
    RunApiState& api = block.runApi;
    if (api.stringCopies)
        for (int i = 0; i < api.stringCopyCount; ++i) std::free(api.stringCopies[i]);
    std::free(api.stringCopies);
    api.stringCopies = nullptr;
    api.stringCopyCount = 0;
    JacobianBlocks& j = api.jacobian;
    // A null source with a zero shape frees each Jacobian block through bufferCopy.
    for (double** p : {&j.a, &j.b, &j.c, &j.d}) fmuStateArrayCopy(p, nullptr, 0, 0, 0, 0);
    std::free(block.inputs.derivatives);
    block.inputs.derivatives = nullptr;
    block.inputs.derivativeInputs = 0;
}

}  // namespace

int fmuStateArrayCopy(double** slot, const double* source, int rows, int columns, int sourceRows,
                      int sourceColumns) {
    // Only a null slot address is refused; a null source frees the slot.
    if (!slot) return kFmuStateBadArgument;
    const std::int64_t have = static_cast<std::int64_t>(std::max(rows, 0)) * std::max(columns, 0);
    const std::int64_t want = static_cast<std::int64_t>(std::max(sourceRows, 0)) * std::max(sourceColumns, 0);
    // When the shapes differ the slot's current element count decides reuse: a 2x3 slot taking 3x2
    // keeps its 6 doubles, while 3x4 needs a new buffer of 12.
    const bool sameShape = rows == sourceRows && columns == sourceColumns;
    return bufferCopy(*slot, sameShape ? want : have, source, want) ? kFmuStateOk : kFmuStateNoMemory;
}

int fmuStateCopyScalars(KorvaneThreadData* destination, const KorvaneThreadData* source, int mode) {
    // A null destination is refused in every mode, free included.
    if (!destination) return kFmuStateBadArgument;
    // Freeing only releases the buffers the record owns; source is not read.
    if (mode == kFmuStateFree) {
        ownedBuffersFree(*destination);
        return kFmuStateOk;
    }
    if (!source) return kFmuStateBadArgument;
    KorvaneThreadData& to = *destination;
    const KorvaneThreadData& from = *source;
    // The record is large; the kept fields are taken from a heap copy.
    auto* kept = static_cast<KorvaneThreadData*>(std::malloc(sizeof(KorvaneThreadData)));
    if (!kept) return kFmuStateNoMemory;
    // kept holds the destination's record so that its kept fields can be restored after the source
    // overwrites the whole record.
    std::memcpy(static_cast<void*>(kept), &to, sizeof to);
    std::memcpy(static_cast<void*>(&to), &from, sizeof to);
    keepFields(to, *kept);

    int result = kFmuStateOk;
    try {
        // The vectors in RegistryTexts can throw bad_alloc; it becomes the no-memory code instead
        // of leaving the function.
        result = registryCopy(to.model.registry, from.model.registry, kept->model.registry.resultTrajectory);
    } catch (const std::bad_alloc&) {
        result = kFmuStateNoMemory;
    }
    // The run record's initial-value tables follow the registry's, where they were its.
    const SignalRegistry& oldRegistry = kept->model.registry;
    const SignalRegistry& registry = to.model.registry;
    // Repointed only when the run record pointed at the old registry's initial entries, so that it
    // follows the newly copied tables.
    if (to.runRecord.entries && to.runRecord.entries == oldRegistry.initialEntries) {
        to.runRecord.entries = registry.initialEntries;
        to.runRecord.names = const_cast<char**>(registry.initialNames);
        to.runRecord.descriptions = const_cast<char**>(registry.initialDescriptions);
    }
    // std::free runs no destructors; the copy was filled byte by byte.
    std::free(kept);

    DriverRunState& dr = to.driverRun;
    // A failure does not stop the function: the later copies still run and the result ends as
    // no-memory.
    if (!bufferCopy(dr.savedOutputs, dr.savedOutputCount, from.driverRun.savedOutputs, from.driverRun.savedOutputCount))
        result = kFmuStateNoMemory;
    // The count is zero whenever no buffer was kept.
    dr.savedOutputCount = dr.savedOutputs ? from.driverRun.savedOutputCount : 0;

    JacobianBlocks& j = to.runApi.jacobian;
    const JacobianBlocks& s = from.runApi.jacobian;
    // The codes are OR-ed, so any non-zero code from one block marks the whole as failed.
    const int blocksOk = fmuStateArrayCopy(&j.a, s.a, j.nx, j.nx, s.nx, s.nx) |
                         fmuStateArrayCopy(&j.b, s.b, j.nx, j.nu, s.nx, s.nu) |
                         fmuStateArrayCopy(&j.c, s.c, j.ny, j.nx, s.ny, s.nx) |
                         fmuStateArrayCopy(&j.d, s.d, j.ny, j.nu, s.ny, s.nu);
    if (blocksOk != 0) result = kFmuStateNoMemory;
    // The dimensions take the source's values only after all four blocks were copied with the old
    // ones.
    j.nx = s.nx, j.nu = s.nu, j.ny = s.ny;

    // With || a failed string copy skips the input derivatives.
    if (!stringCopiesCopy(to, from, mode) || !inputDerivativesCopy(to, from)) result = kFmuStateNoMemory;
    return result;
}

int fmuStateEngine(KorvaneThreadData* instance, FmuStateBlock** address, FmuStateBlock* state, int mode) {
    if (!instance) return kFmuStateBadArgument;
    CurrentInstance current(instance);
    // Computed before the mode is known; free does not use them.
    const std::array<ArrayRef, kFmuStateArrays> arrays = instanceArrays(instance);
    switch (mode) {
        case kFmuStateSet: {
            if (!state) return report(mode, kFmuStateBadArgument);
            // All counts are compared before anything is copied, so that a
            // refused state leaves the instance as it was.
            if (const int fit = arraysFit(arrays, *state); fit != kFmuStateOk) return report(mode, fit);
            for (int i = 0; i < kFmuStateArrays; ++i) {
                const ArrayRef& a = arrays[static_cast<std::size_t>(i)];
                // Empty arrays are skipped; the arrays are written before the scalars, so a failed
                // scalar copy leaves the arrays already restored.
                if (a.count != 0) std::memcpy(a.data, state->arrays[i], bytesOf(a));
            }
            // The block's record is the source and the live instance the destination.
            const int copied = fmuStateCopyScalars(instance, &state->record, mode);
            return copied == kFmuStateOk ? kFmuStateOk : report(mode, copied);
        }
        case kFmuStateGet: {
            if (!address) return report(mode, kFmuStateBadArgument);
            FmuStateBlock* block = *address;
            // Only a block allocated here is freed on failure; a block passed in is reused and
            // stays with the caller.
            const bool fresh = block == nullptr;
            if (fresh) {
                // calloc leaves every copy null and every count zero, which arraysSave treats as
                // nothing saved yet.
                block = static_cast<FmuStateBlock*>(std::calloc(1, sizeof(FmuStateBlock)));
                if (!block) return report(mode, kFmuStateNoMemory);
            }
            int result = arraysSave(arrays, *block);
            // The scalars are copied only after all arrays were saved.
            if (result == kFmuStateOk) result = fmuStateCopyScalars(&block->record, instance, mode);
            if (result == kFmuStateOk) {
                *address = block;
                return kFmuStateOk;
            }
            // A block that could not be filled holds no arrays: it fits no
            // instance with work arrays until a later get succeeds.
            arraysFree(*block);
            if (fresh) {
                fmuStateCopyScalars(&block->record, nullptr, kFmuStateFree);
                std::free(block);
            }
            return report(mode, result);
        }
        case kFmuStateFree: {
            // A null address or a null block is nothing to free and counts as success.
            if (!address || !*address) return kFmuStateOk;
            FmuStateBlock* block = *address;
            arraysFree(*block);
            fmuStateCopyScalars(&block->record, nullptr, kFmuStateFree);
            std::free(block);
            *address = nullptr;
            return kFmuStateOk;
        }
        default: return report(mode, kFmuStateBadArgument);
    }
}

}  // namespace krt

extern "C" {

int KorvaneGetFMUState(KorvaneThreadData* instance, FmuStateBlock** state) {
    // The state pointer serves as both the address and its current block; a null pointer gives a
    // null block and a refused call.
    return krt::fmuStateEngine(instance, state, state ? *state : nullptr, krt::kFmuStateGet);
}

int KorvaneSetFMUState(KorvaneThreadData* instance, FmuStateBlock* state) {
    // Set passes no address, only the block to read from.
    return krt::fmuStateEngine(instance, nullptr, state, krt::kFmuStateSet);
}

int KorvaneFreeFMUState(KorvaneThreadData* instance, FmuStateBlock** state) {
    return krt::fmuStateEngine(instance, state, state ? *state : nullptr, krt::kFmuStateFree);
}

// Serialization is not supported: these three calls return 1 and leave their arguments untouched.
int KorvaneSerializedFMUstateSize(KorvaneThreadData*, FmuStateBlock*, std::size_t*) { return 1; }

int KorvaneSerializeFMUstate(KorvaneThreadData*, FmuStateBlock*, char*, std::size_t) { return 1; }

int KorvaneDeSerializeFMUstate(KorvaneThreadData*, const char*, std::size_t, FmuStateBlock**) { return 1; }

}  // extern "C"
