/*
 * Answers the variable interface of a model instance: enumeration, lookup by name or number,
 * descriptions, and getting and setting values. Each export first asks the instance's dispatch
 * table for a replacement and, if there is one, hands the whole call to it. Otherwise it reads the
 * signal registry, whose rows carry category, position, type word, name and description, and whose
 * category-7 rows are aliases that point at a group element. Categories map to groups in the
 * signal vector through kCategoryToGroup, while parameters use their own vector. Enumerations keep
 * their place in a cursor owned by the caller.
 */
#include "runtime/model/variable_api.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/base/signal_vectors.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/model_state.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace {

// ---- dispatch table -------------------------------------------------------

// The caller's replacement of an export, or null.
template <typename F>
F dispatchSlot(const KorvaneThreadData* d, KrtAnyFunction InterfaceDispatchTable::*slot) {
    // Without an instance there is no table to ask, so the caller's own code runs.
    return d ? krt::dispatchSlot<F>(d->interface, slot) : nullptr;
}

// ---- registry and vectors of the instance ---------------------------------

constexpr int kCategoryToGroup[7] = {0, 6, 0, 5, 2, 1, 4};

using krt::workDoubles;

using krt::SignalEntry;

const krt::SignalRegistry& registryOf(const KorvaneThreadData* d) { return d->model.registry; }

int rowCapacity(const KorvaneThreadData* d) {
    const krt::SignalRegistry& r = registryOf(d);
    // Counts non-alias and alias rows together; it is 0 while the registry has no rows.
    return r.entries ? r.nonAliasCount + r.aliasCount : 0;
}
// Not bounds-checked: callers keep row in [0, rowCapacity).
const SignalEntry* rowEntry(const KorvaneThreadData* d, int row) { return &registryOf(d).entries[row]; }
int groupBase(const KorvaneThreadData* d, int g) { return registryOf(d).base[g]; }
int groupTotal(const KorvaneThreadData* d, int g) { return registryOf(d).entries ? registryOf(d).total[g] : 0; }
int parameterCount(const KorvaneThreadData* d) { return registryOf(d).entries ? registryOf(d).parameterCount : 0; }

// Row of element e of group g, or null when the registry has none for it.
const SignalEntry* groupRowEntry(const KorvaneThreadData* d, int g, int e) {
    const krt::SignalRegistry& r = registryOf(d);
    // A group without a row map, or a mapped row outside the table (such as -1), gives null.
    if (!r.rowOf[g]) return nullptr;
    const int row = r.rowOf[g][e];
    return (row >= 0 && row < rowCapacity(d)) ? &r.entries[row] : nullptr;
}

int entryCategory(const SignalEntry& e) { return e.category; }
int entryPosition(const SignalEntry& e) { return e.position; }
std::uint32_t entryTypeWord(const SignalEntry& e) { return e.typeWord; }
const char* entryName(const SignalEntry& e) { return e.name; }
const char* entryDescription(const SignalEntry& e) { return e.description; }
// groupSignOrColumn packs two signed 16-bit halves, the group below and the sign above; 0xFFFF0003
// gives group 3 and sign -1.
int aliasGroup(const SignalEntry& e) { return static_cast<std::int16_t>(e.groupSignOrColumn & 0xFFFF); }
int aliasSign(const SignalEntry& e) { return static_cast<std::int16_t>((e.groupSignOrColumn >> 16) & 0xFFFF); }
int aliasElement(const SignalEntry& e) { return e.elementOrFlags; }

double* parameterVector(KorvaneThreadData* d) { return workDoubles(d, d->model.slots.dp); }
double* signalVector(KorvaneThreadData* d) { return krt::currentSignals(d); }
// Null while the model has no F slot, and callers skip the write then.
double* fVector(KorvaneThreadData* d) { return d->model.slots.f ? workDoubles(d, d->model.slots.f) : nullptr; }

// nx and ny as the model set them in its dimension vector: the F vector holds
// the derivatives, then the outputs, then the auxiliaries.
int dsblockDimension(KorvaneThreadData* d, int k) {
    // 0 while the iuser slot is missing, so F indices then start at i.
    if (!d->model.slots.iuser) return 0;
    return krt::workInts(d, d->model.slots.iuser)[k];
}
int dsblockNx(KorvaneThreadData* d) { return dsblockDimension(d, 0); }
int dsblockNy(KorvaneThreadData* d) { return dsblockDimension(d, 1); }

int initialLength(const KorvaneThreadData* d) {
    return registryOf(d).initialEntries ? registryOf(d).initialLength : 0;
}
InitialValueEntry* initialEntries(const KorvaneThreadData* d) { return registryOf(d).initialEntries; }
int initialCategory(const InitialValueEntry& e) { return e.category; }
double& initialValue(InitialValueEntry& e) { return e.value; }

// The basicI word counted up on each parameter change during a run.
constexpr int kBasicIWordParameterChanges = 8;

bool groupIndexValid(const KorvaneThreadData* d, int group, int index) {
    return index >= 0 && index < groupTotal(d, group);
}

// ---- VariableInfo ---------------------------------------------------------

int indexOfRow(const KorvaneThreadData* d, const SignalEntry& e) {
    const int c = entryCategory(e);
    // The index is counted within the group: position 13 with a group base of 10 gives index 3.
    // Categories outside 0 to 6 keep their position.
    if (c >= 0 && c <= 6) return entryPosition(e) - groupBase(d, kCategoryToGroup[c]);
    return entryPosition(e);  // string parameters: their number
}

void fillInfo(const KorvaneThreadData* d, const SignalEntry& e, VariableInfo* info) {
    info->category = entryCategory(e);
    info->index = indexOfRow(d, e);
    info->typeFlags = entryTypeWord(e);
    info->name = entryName(e);
}

// Answers an alias row: its own name and sign, and the variable it refers
// to. An unresolved alias is answered as itself: category 7, index -1.
void fillAlias(const KorvaneThreadData* d, const SignalEntry& alias, VariableInfo* info, const char** aliasName,
               int* sign) {
    // The out-pointers are optional. The target is looked up only when group and element are
    // within range, so a bad alias cannot index past the registry.
    if (aliasName) *aliasName = entryName(alias);
    if (sign) *sign = aliasSign(alias);
    const int g = aliasGroup(alias);
    const int element = aliasElement(alias);
    const SignalEntry* target = (g >= 0 && g <= 6 && element >= 0 && element < groupTotal(d, g))
                                    ? groupRowEntry(d, g, element)
                                    : nullptr;
    if (target) {
        fillInfo(d, *target, info);
    } else {
        info->category = 7;
        info->index = -1;
        info->typeFlags = entryTypeWord(alias);
        info->name = entryName(alias);
    }
}

// ---- setting values -------------------------------------------------------

bool valuesDiffer(double a, double b) { return a != b || std::isnan(a) || std::isnan(b); }

// Before initialisation: the start data. The index and the initial-value
// entry are checked first, so that a refused call changes nothing.
int setStartValue(KorvaneThreadData* d, int c, int i, double v) {
    // The vector may not exist yet; the start value is then kept only in the
    // initial-value entry, from which the run starts.
    double* target = nullptr;
    if (c == 1) {
        if (i < 0 || i >= parameterCount(d)) return 0;
        if (double* dp = parameterVector(d)) target = dp + i;
    } else {
        const int g = kCategoryToGroup[c];
        if (!groupIndexValid(d, g, i)) return 0;
        if (double* signals = signalVector(d)) target = signals + groupBase(d, g) + i;
    }
    InitialValueEntry* entry = nullptr;
    int seen = 0;
    // The start value of element i is the i-th initial-value entry of category c. With entry
    // categories 1,6,1,6, category 6 and i = 1 select entry 3.
    for (int k = 0; k < initialLength(d); ++k) {
        InitialValueEntry& candidate = initialEntries(d)[k];
        if (initialCategory(candidate) != c) continue;
        if (seen++ == i) {
            entry = &candidate;
            break;
        }
    }
    // Without a matching entry the call is refused even though the vector exists, so the vector
    // and the start data stay in step.
    if (!entry) return 0;
    if (target) *target = v;
    initialValue(*entry) = v;
    return 1;
}

// After initialisation: the running simulation. The value goes into the
// signal vector (an auxiliary also into F) and the integration driver is
// told of the change through the control layer's hook.
int setRunningValue(KorvaneThreadData* d, int c, int i, double v) {
    if (c == 1) {
        double* dp = parameterVector(d);
        if (i < 0 || i >= parameterCount(d) || !dp) return 0;
        // The change is counted only when the basicI words exist; the value is written in any
        // case.
        if (d->basic.basicI) ++d->basic.basicI[kBasicIWordParameterChanges];
        dp[i] = v;
        return 1;
    }
    const int g = kCategoryToGroup[c];
    if (!groupIndexValid(d, g, i)) return 0;
    double* signals = signalVector(d);
    if (!signals) return 0;
    double& slot = signals[groupBase(d, g) + i];
    const double old = slot;
    slot = v;
    // Flags an input change for KorvaneGetValue, which then calls inputChangedHook before it
    // reads.
    if (c == 5 && valuesDiffer(v, old)) d->resultAndValues.change.inputChanged = 1;
    if (c == 6) {
        double* f = fVector(d);
        // Auxiliaries follow the derivatives and outputs in F: nx = 2, ny = 1 and i = 0 write
        // F[3].
        if (f) f[dsblockNx(d) + dsblockNy(d) + i] = v;
    }
    if (d->model.control.valueSetDuringRun) d->model.control.valueSetDuringRun(d, c, i, v);
    return 1;
}

}  // namespace

extern "C" {

// Skips alias rows. The cursor moves past every row looked at, so the next call resumes after the
// row returned; 0 means the end, and the cursor is not reset.
int KorvaneEnumerateVariables(KorvaneThreadData* instance, VariableInfo* info, int* cursor) {
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*, VariableInfo*, int*)>(instance, &InterfaceDispatchTable::enumerateVariables))
        return f(instance, info, cursor);
    if (!info || !instance || !cursor) return 0;
    const int capacity = rowCapacity(instance);
    while (*cursor >= 0 && *cursor < capacity) {
        const SignalEntry& e = *rowEntry(instance, (*cursor)++);
        if (entryCategory(e) == 7) continue;
        fillInfo(instance, e, info);
        return 1;
    }
    return 0;
}

// The counterpart of KorvaneEnumerateVariables that returns only alias rows.
int KorvaneEnumerateAliases(KorvaneThreadData* instance, VariableInfo* info, const char** aliasName, int* sign,
                            int* cursor) {
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*, VariableInfo*, const char**, int*, int*)>(
            instance, &InterfaceDispatchTable::enumerateAliases))
        return f(instance, info, aliasName, sign, cursor);
    if (!info || !instance || !cursor) return 0;
    const int capacity = rowCapacity(instance);
    while (*cursor >= 0 && *cursor < capacity) {
        const SignalEntry& e = *rowEntry(instance, (*cursor)++);
        if (entryCategory(e) != 7) continue;
        fillAlias(instance, e, info, aliasName, sign);
        return 1;
    }
    return 0;
}

// Returns exactly one row per call, of either kind. Non-alias rows get a null alias name and sign
// 1.
int KorvaneEnumerateAll(KorvaneThreadData* instance, VariableInfo* info, const char** aliasName, int* sign,
                        int* cursor) {
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*, VariableInfo*, const char**, int*, int*)>(
            instance, &InterfaceDispatchTable::enumerateAll))
        return f(instance, info, aliasName, sign, cursor);
    if (!info || !instance || !cursor) return 0;
    if (*cursor < 0 || *cursor >= rowCapacity(instance)) return 0;
    const SignalEntry& e = *rowEntry(instance, (*cursor)++);
    if (entryCategory(e) == 7) {
        fillAlias(instance, e, info, aliasName, sign);
    } else {
        if (aliasName) *aliasName = nullptr;
        if (sign) *sign = 1;
        fillInfo(instance, e, info);
    }
    return 1;
}

// A linear scan with an exact, case-sensitive match. Rows without a name are skipped, and with
// duplicate names the first row wins.
int KorvaneFindVariableByName(KorvaneThreadData* instance, const char* name, VariableInfo* info) {
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*, const char*, VariableInfo*)>(instance,
                                                                                         &InterfaceDispatchTable::findVariableByName))
        return f(instance, name, info);
    if (!info || !instance || !name) return 0;
    const int capacity = rowCapacity(instance);
    for (int r = 0; r < capacity; ++r) {
        const SignalEntry& e = *rowEntry(instance, r);
        if (entryCategory(e) == 7 || !entryName(e)) continue;
        if (std::strcmp(entryName(e), name) == 0) {
            fillInfo(instance, e, info);
            return 1;
        }
    }
    return 0;
}

// n counts from 0 within the category, in enumeration order. The scan goes through the
// KorvaneEnumerateVariables export, so a replacement for that export is used here too.
int KorvaneFindVariableByNumber(KorvaneThreadData* instance, int category, int n, VariableInfo* info) {
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*, int, int, VariableInfo*)>(instance,
                                                                                      &InterfaceDispatchTable::findVariableByNumber))
        return f(instance, category, n, info);
    if (!info || !instance) return 0;
    int cursor = 0;
    int seen = 0;
    while (KorvaneEnumerateVariables(instance, info, &cursor)) {
        if (info->category == category && seen++ == n) return 1;
    }
    return 0;
}

int KorvaneVariablesNr(KorvaneThreadData* instance, int category) {
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*, int)>(instance, &InterfaceDispatchTable::variablesNr))
        return f(instance, category);
    if (!instance) return 0;
    // Categories 0, 3 and others give 0 here even if the registry has such rows.
    switch (category) {
        case 1: return parameterCount(instance);
        case 2: return groupTotal(instance, 0);
        case 4: return groupTotal(instance, 2);
        case 5: return groupTotal(instance, 1);
        case 6: return groupTotal(instance, 4);
        default: return 0;
    }
}

// Null when KorvaneFindVariableByNumber finds no such variable.
const char* KorvaneVariablesName(KorvaneThreadData* instance, int category, int n) {
    if (auto f = dispatchSlot<const char* (*)(KorvaneThreadData*, int, int)>(instance, &InterfaceDispatchTable::variablesName))
        return f(instance, category, n);
    VariableInfo info{};
    return KorvaneFindVariableByNumber(instance, category, n, &info) ? info.name : nullptr;
}

const char* KorvaneVariableDescription2(KorvaneThreadData* instance, int category, int n, int rowHint) {
    // Interface version 9 with a dispatch table answers null. Versions 10 to 12 use the V10 slot
    // and 13 and above the V13 slot. An empty slot, or a version below 9, falls back to the
    // registry.
    if (instance && instance->interface.version >= 9 && instance->interface.dispatch) {
        using Fn = const char* (*)(KorvaneThreadData*, int, int, int);
        const int version = instance->interface.version;
        if (version == 9) return nullptr;
        if (auto f = dispatchSlot<Fn>(instance, version >= 13 ? &InterfaceDispatchTable::variableDescriptionV13 : &InterfaceDispatchTable::variableDescriptionV10))
            return f(instance, category, n, rowHint);
    }
    if (!instance) return nullptr;
    const int capacity = rowCapacity(instance);
    // rowHint counts rows from 1. It is used only when that row has the requested category;
    // otherwise the n-th row of the category is searched for.
    if (rowHint >= 1 && rowHint <= capacity) {
        const SignalEntry& e = *rowEntry(instance, rowHint - 1);
        if (entryCategory(e) == category) return entryDescription(e);
    }
    int seen = 0;
    for (int r = 0; r < capacity; ++r) {
        const SignalEntry& e = *rowEntry(instance, r);
        if (entryCategory(e) == category && seen++ == n) return entryDescription(e);
    }
    return nullptr;
}

const char* KorvaneVariableDescription(KorvaneThreadData* instance, int category, int n) {
    // A hint of -1 is out of range, so the row is always searched for.
    return KorvaneVariableDescription2(instance, category, n, -1);
}

double KorvaneGetValue(KorvaneThreadData* instance, int category, int index) {
    if (!instance) return 0.0;
    // After an input was set the model is evaluated again at the current
    // time (the control layer's hook), so that outputs follow the input.
    if (instance->resultAndValues.change.inputChanged && instance->model.inputChangedHook)
        instance->model.inputChangedHook(instance);
    if (auto f = dispatchSlot<double (*)(KorvaneThreadData*, int, int)>(instance, &InterfaceDispatchTable::getValue))
        return f(instance, category, index);
    // Read-only inputs are read like inputs, and read-only parameters like parameters. An index
    // out of range gives 0, the same as a stored zero.
    int c = category == krt::kCategoryInputReadOnly ? 5 : category;
    if (c == 1 || c == krt::kCategoryParameterReadOnly) {
        const double* dp = parameterVector(instance);
        return (dp && index >= 0 && index < parameterCount(instance)) ? dp[index] : 0.0;
    }
    if (c >= 2 && c <= 6) {
        const int g = kCategoryToGroup[c];
        const double* signals = signalVector(instance);
        return (signals && groupIndexValid(instance, g, index)) ? signals[groupBase(instance, g) + index] : 0.0;
    }
    if (c == krt::kCategoryTime) return index == krt::kTimeIndex ? krt::currentTime(instance) : 0.0;
    return 0.0;
}

int KorvaneSetValue(KorvaneThreadData* instance, int category, int index, double value) {
    if (!instance) return 0;
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*, int, int, double)>(instance, &InterfaceDispatchTable::setValue))
        return f(instance, category, index, value);
    // Marked stale before the category check, so a refused call marks it as well; a replaced
    // setValue does not.
    instance->resultAndValues.change.jacobianStale = 1;
    if (category < 1 || category > 6) return 0;
    // Returns 1 when stored and 0 when refused. Before initialisation it writes start data, after
    // it the running values.
    return instance->control.initialized ? setRunningValue(instance, category, index, value)
                                         : setStartValue(instance, category, index, value);
}

}  // extern "C"
