// The signal registry: one row per time, signal, parameter, string parameter
// and alias of the model, with the initial-value tables built from it.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "runtime/base/clocale.hpp"
#include "runtime/base/error_tables.hpp"
#include "runtime/base/fixed_strings.hpp"
#include "runtime/base/interrupt.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/work_storage.hpp"

namespace {

using krt::SignalEntry;
using krt::SignalRegistry;

// Maps a group (kind - 1) to the category stored in its rows: states 0 → 2, group 1 → 5, group 2 →
// 4, group 3 → 0, group 4 → 6, group 5 → 3, parameters 6 → 1. Categories 7 (alias) and 8 (string
// parameter) have no group.
constexpr int kGroupToCategory[7] = {2, 5, 4, 0, 6, 3, 1};
// Inverse of kGroupToCategory for categories 0..6. Category 0 also maps to group 0, because the
// time row and the indicator rows share it. groupOfRow and blo3val therefore treat category 0 on
// their own, and group 3 never round-trips through this table.
constexpr int kCategoryToGroup[7] = {0, 6, 0, 5, 2, 1, 4};
// Group whose rows carry category 0. groupOfRow tells them from the time row by their row number.
constexpr int kIndicatorGroup = 3;

// Each thread has its own registry inside its thread data. The result is null only when there is
// no thread data.
SignalRegistry* registry() {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? &d->model.registry : nullptr;
}

// Equals the capacity computed in registryAlloc. It is the upper bound for rowsFilled in every add
// function.
int capacityOf(const SignalRegistry* r) { return r->nonAliasCount + r->aliasCount; }

const char* safe(const char* text) { return text ? text : ""; }

// Constant flag and result matrix share one word of non-alias rows.
void setConstant(SignalEntry& e) { e.elementOrFlags = (e.elementOrFlags & ~0xFFFF) | 1; }

// Low half of the packed word, sign-extended, so an unresolved reference stored as group -1 reads
// back as -1.
int aliasGroup(const SignalEntry& e) { return static_cast<std::int16_t>(e.groupSignOrColumn & 0xFFFF); }
// High half of the packed word, sign-extended. For example, sign -1 and group 2 pack to
// 0xFFFF0002; aliasGroup gives 2 and aliasSign gives -1.
int aliasSign(const SignalEntry& e) { return static_cast<std::int16_t>((e.groupSignOrColumn >> 16) & 0xFFFF); }
// Alias rows reuse elementOrFlags for the 0-based element. Group and sign share groupSignOrColumn
// at 16 bits each, so both must fit in a short.
void setAliasReference(SignalEntry& e, int group, int element, int sign) {
    e.elementOrFlags = element;
    e.groupSignOrColumn = static_cast<std::int32_t>((static_cast<std::uint32_t>(sign & 0xFFFF) << 16) |
                                                    static_cast<std::uint32_t>(group & 0xFFFF));
}

void wrongCounters(const char* tag, int kind, int total, int filled, const char* name) {
    // dserrPrint takes the integer arguments as an array, in the order of the %d fields in the
    // format.
    int ints[3] = {kind, total, filled};
    // Copying through safe() gives dserrPrint a valid string even when the name is null.
    std::string s = safe(name);
    krt::dserrPrint(KRT_ERROR, tag,
               "Error should never occur. Wrong counters.\ntyp = %d, ndim = %d, idim = %d, name = %s\n", nullptr,
               ints, s.data(), 0);
}

void wrongArrayCounters(const char* tag, int kind, int total, int filled, int elements, const char* name) {
    // Same as wrongCounters, with the element count of the array declaration added as a fourth
    // integer.
    int ints[4] = {kind, total, filled, elements};
    std::string s = safe(name);
    krt::dserrPrint(KRT_ERROR, tag,
               "Error should never occur. Wrong counters.\ntyp = %d, ndim = %d, idim = %d, nelem = %d, name = %s\n",
               nullptr, ints, s.data(), 0);
}

// The format attribute lets the compiler check each call's arguments against its format string.
void warnf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warnf(const char* fmt, ...) {
    // Every warning is formatted into this fixed 600-byte buffer before it is printed.
    char text[600];
    va_list args;
    va_start(args, fmt);
    krt::vsnprintfC(text, sizeof text, fmt, args);
    va_end(args);
    aprint(KRT_WARNING, text);
}

// Name of element i (1-based) of an array: the name followed by its subscripts,
// the first running fastest. Null when storage is short.
char* elementName(const char* name, int ndim, const int* dims, int i) {
    std::string text = safe(name);
    text += '(';
    // j is the 0-based flat index. Each pass takes the remainder for one subscript and divides it
    // away. For example, "x" with dims {2,3} and i = 4 gives j = 3, so 3 % 2 + 1 = 2 and j = 1,
    // then 1 % 3 + 1 = 2, which yields "x(2,2)".
    long long j = i - 1;
    for (int m = 0; m < ndim; ++m) {
        // A zero or negative extent counts as 1, so the modulo and the division never divide by
        // zero.
        const long long dm = dims[m] > 0 ? dims[m] : 1;
        char number[24];
        krt::snprintfC(number, sizeof number, "%lld", j % dm + 1);
        if (m > 0) text += ',';
        text += number;
        j /= dm;
    }
    text += ')';
    // The caller takes ownership of the heap copy and flags the row with kOwnsName so that
    // registryFree releases it.
    char* owned = static_cast<char*>(std::malloc(text.size() + 1));
    if (owned) std::memcpy(owned, text.c_str(), text.size() + 1);
    return owned;
}

// The group of a non-alias row; indicators (category 0 past the time row)
// form their own group.
int groupOfRow(const SignalRegistry* r, int row) {
    const int category = r->entries[row].category;
    // Row 0 is the time, group 0. Any other category-0 row is an indicator.
    if (category == 0) return row == 0 ? 0 : kIndicatorGroup;
    if (category >= 1 && category <= 6) return kCategoryToGroup[category];
    // Aliases (7), string parameters (8) and any other category have no group. Callers skip these
    // rows.
    return -1;
}

// Position of a non-alias row within its group; -1 for the time.
int elementOfRow(const SignalRegistry* r, int row, int group) {
    // The time row is never added to a group, so its element comes from its position less base[0].
    if (row == 0) return r->entries[0].position - r->base[0];
    // This is a linear search through the group's rows in declaration order, so each lookup costs
    // time proportional to the group's size.
    for (int i = 0; i < r->filled[group]; ++i)
        if (r->rowOf[group][i] == row) return i;
    return -1;
}

void beginRow(SignalRegistry* r, int row, const char* name, const char* description, int category) {
    SignalEntry& e = r->entries[row];
    // The whole entry is reset first. Ownership bits, typeWord, position and flags from an earlier
    // use of the row do not survive.
    e = SignalEntry{};
    e.name = name;
    e.description = description;
    e.category = static_cast<std::int8_t>(category);
}

// A heap copy of a text (null stays null); false when storage is short.
bool copyText(const char* text, char** copy) {
    *copy = nullptr;
    // A null text is not an error. The row keeps a null pointer and no ownership bit.
    if (!text) return true;
    const std::size_t n = std::strlen(text) + 1;
    *copy = static_cast<char*>(std::malloc(n));
    if (!*copy) return false;
    std::memcpy(*copy, text, n);
    return true;
}

void noStorageForNames(int* status) {
    aprint(KRT_ERROR, "Not enough storage in order to store all the signal names\n");
    *status = 1;
}

// Starts a row with copies of the model's texts: a model may declare them
// from buffers that it reuses. False (nothing kept) when storage is short.
bool beginCopiedRow(SignalRegistry* r, int row, const char* name, const char* description, int category) {
    // Both copies are made before the row is touched, so a failure leaves the row and rowsFilled
    // unchanged.
    char *nameCopy = nullptr, *descriptionCopy = nullptr;
    if (!copyText(name, &nameCopy) || !copyText(description, &descriptionCopy)) {
        // Only the name can be allocated at this point, since the description copy is what failed.
        std::free(nameCopy);
        return false;
    }
    beginRow(r, row, nameCopy, descriptionCopy, category);
    // Ownership bits are set only for texts actually copied, so registryFree never frees a null or
    // a static text.
    r->entries[row].nameOwned = static_cast<std::uint8_t>((nameCopy ? krt::kOwnsName : 0) |
                                                          (descriptionCopy ? krt::kOwnsDescription : 0));
    return true;
}

void addGroupRow(SignalRegistry* r, int group, int row) {
    const int k = r->filled[group];
    // Rows are appended to the group's slice of groupBuffer. registryAlloc sized each slice to
    // total[group], and callers check filled against total before calling.
    r->rowOf[group][k] = row;
    // A grouped row with a non-zero category gets the next slot of the initial-value tables.
    // registryInitialAlloc lists rows in the same order and skips the same category-0 rows, so its
    // index matches this value.
    if (r->entries[row].category != 0) r->initialPosOf[group][k] = r->categorisedCount++;
    ++r->filled[group];
}

bool validKind(int kind) { return kind >= 1 && kind <= 6; }

// Starts the row of element i of an array signal under its indexed name,
// with the array's copied description (owned by the row of element 1).
// False when storage is short.
bool beginElementRow(SignalRegistry* r, int row, const char* name, int ndim, const int* dims, int i,
                     char* description, int category) {
    // Every element gets its own allocated indexed name. The description pointer is shared by all
    // rows of the array.
    char* owned = elementName(name, ndim, dims, i);
    if (!owned) return false;
    beginRow(r, row, owned, description, category);
    // Only element 1 owns the shared description, so registryFree releases it exactly once.
    r->entries[row].nameOwned =
        static_cast<std::uint8_t>(krt::kOwnsName | (i == 1 && description ? krt::kOwnsDescription : 0));
    return true;
}

// Why no further parameter row fits (full: all of its kind are defined), or
// null when one does.
const char* parameterRoomError(const SignalRegistry* r, bool full) {
    // When there is no registry table, or all declared rows of this kind exist, the fault is
    // reported as too many parameters.
    if (!r->entries || full) return "Error should never occur, too many parameters.\n";
    // Otherwise the kind still has room but the registry as a whole is full.
    if (r->rowsFilled >= capacityOf(r))
        return "Error should never occur, too many of something detected for parameters\n";
    return nullptr;
}

// Frees the tables registryAlloc makes and clears their pointers.
void freeTables(SignalRegistry* r) {
    // Each table is cleared after freeing. This lets a failed registryAlloc and a later
    // registryFree both call this without freeing twice.
    std::free(r->entries);
    std::free(r->groupBuffer);
    std::free(r->resultNames);
    std::free(r->resultInts);
    krt::atrajFree(r->resultTrajectory);
    r->entries = nullptr;
    r->groupBuffer = nullptr;
    r->resultNames = nullptr;
    r->resultInts = nullptr;
    r->resultTrajectory = nullptr;
}

}  // namespace

namespace krt {

// Must run before registryAlloc, because the capacity includes these counts. Real, integer and
// logical parameters all share group 6.
void registrySetParameterCounts(int realCount, int integerCount, int logicalCount, int stringCount) {
    SignalRegistry* r = registry();
    r->parameterCount = realCount + integerCount + logicalCount;
    r->stringParameterCount = stringCount;
}

void registryAlloc(std::int64_t signalElements, const int counts[7], int* status) {
    SignalRegistry* r = registry();
    *status = 0;
    // The count is computed in 64 bits so that adding the parts cannot overflow before the range
    // check.
    const std::int64_t capacity = static_cast<std::int64_t>(r->stringParameterCount) + signalElements +
                                  r->parameterCount;
    if (capacity <= 0) {
        aprint(KRT_ERROR, "No signal elements defined.\n");
        *status = 1;
        return;
    }
    // counts[6] is the number of alias rows. They take registry rows but no group slots, so
    // groupBuffer is sized by nonAlias only.
    const std::int64_t nonAlias = capacity - counts[6];
    // The limit keeps capacity and nonAlias representable as int, including the doubled sizes used
    // below.
    bool ok = capacity <= INT_MAX / 2 && nonAlias > 0;
    if (ok) {
        const auto n = static_cast<std::size_t>(capacity);
        r->entries = static_cast<SignalEntry*>(std::calloc(n, sizeof(SignalEntry)));
        r->resultNames = static_cast<const char**>(std::calloc(2 * n, sizeof(char*)));
        r->resultInts = static_cast<std::int32_t*>(
            std::calloc(4 * n + static_cast<std::size_t>(nonAlias), sizeof(std::int32_t)));
        // One buffer serves both halves. The first nonAlias ints hold the rowOf slices and the
        // next nonAlias hold the initialPosOf slices.
        r->groupBuffer = static_cast<std::int32_t*>(
            std::calloc(static_cast<std::size_t>(2 * nonAlias), sizeof(std::int32_t)));
        r->resultTrajectory = krt::atrajNew(2, 1);
        ok = r->entries && r->resultNames && r->resultInts && r->groupBuffer && r->resultTrajectory;
    }
    if (!ok) {
        aprint(KRT_ERROR, "Not enough storage in order to store all the signal names\n");
        // Any table that was allocated is released, so a failed call leaves no partial tables.
        freeTables(r);
        *status = 1;
        return;
    }
    r->aliasCount = counts[6];
    r->nonAliasCount = static_cast<int>(nonAlias);
    for (int g = 0; g < 6; ++g) r->total[g] = counts[g];
    // Group 6 (parameters) is sized by the counts given to registrySetParameterCounts, not by
    // counts[6].
    r->total[6] = r->parameterCount;
    // Signal-vector position 0 is the time, so group 0 starts at 1 and each later group follows
    // the one before it. For example, totals 3, 2, 4 give base 1, 4, 6, 10.
    r->base[0] = 1;
    for (int g = 1; g < 6; ++g) r->base[g] = r->base[g - 1] + r->total[g - 1];
    // Parameters are numbered from 0 in their own vector.
    r->base[6] = 0;
    std::int32_t* rows = r->groupBuffer;
    std::int32_t* initial = r->groupBuffer + nonAlias;
    // Each group's slices are cut in group order, with total[g] ints each, from both halves of
    // groupBuffer.
    for (int g = 0; g < 7; ++g) {
        r->filled[g] = 0;
        r->rowOf[g] = rows;
        r->initialPosOf[g] = initial;
        rows += r->total[g];
        initial += r->total[g];
    }
    // Row 0 is always the time row. Its texts are static and not owned.
    beginRow(r, 0, "Time", "Time in [s]", 0);
    r->rowsFilled = 1;
    r->categorisedCount = 0;
    // lastFirst, lastCount and currentGroup describe the latest declaration for
    // registryMarkConstant and registrySetTypeFlags. They start with none.
    r->lastFirst = 0;
    r->lastCount = 0;
    r->currentGroup = -1;
    r->stringParametersFilled = 0;
}

void registryAddSignal(const char* name, const char* description, int kind, int* status) {
    SignalRegistry* r = registry();
    *status = 0;
    const int g = kind - 1;
    // On a bad kind or a full group or registry, nothing is added and status is set to 1.
    if (!validKind(kind) || !r->entries || r->filled[g] >= r->total[g] || r->rowsFilled >= capacityOf(r)) {
        // Zeros are reported for an invalid kind so that total and filled are never read out of
        // range.
        wrongCounters("aadcs_s__", kind, validKind(kind) ? r->total[g] : 0, validKind(kind) ? r->filled[g] : 0,
                      name);
        *status = 1;
        return;
    }
    const int row = r->rowsFilled;
    // A copy failure reports the storage error and leaves the registry unchanged.
    if (!beginCopiedRow(r, row, name, description, kGroupToCategory[g])) return noStorageForNames(status);
    // This is the signal-vector position across all groups. For example, the third signal of a
    // group with base 4 gets position 6.
    r->entries[row].position = r->base[g] + r->filled[g];
    addGroupRow(r, g, row);
    // Remembers this row as the latest declaration, for a following constant marking or type-flag
    // setting.
    r->lastFirst = row;
    r->lastCount = 1;
    r->currentGroup = g;
    ++r->rowsFilled;
}

void registryAddSignalArray(const char* name, const char* description, int kind, int ndim, const int* dims,
                            int elements, int* status) {
    SignalRegistry* r = registry();
    *status = 0;
    const int g = kind - 1;
    // The sums are formed in 64 bits so that a large element count cannot overflow past the
    // checks.
    if (!validKind(kind) || !r->entries || elements < 0 ||
        static_cast<std::int64_t>(r->filled[g]) + elements > r->total[g] ||
        static_cast<std::int64_t>(r->rowsFilled) + elements > capacityOf(r)) {
        wrongArrayCounters("aadcs_s__", kind, validKind(kind) ? r->total[g] : 0,
                           validKind(kind) ? r->filled[g] : 0, elements, name);
        *status = 1;
        return;
    }
    // One copy of the description is shared by every element row.
    char* shared = nullptr;
    if (!copyText(description, &shared)) return noStorageForNames(status);
    // The latest declaration covers the whole array. lastCount grows with each row that is added.
    r->lastFirst = r->rowsFilled;
    r->lastCount = 0;
    r->currentGroup = g;
    for (int i = 1; i <= elements; ++i) {
        const int row = r->rowsFilled;
        if (!beginElementRow(r, row, name, ndim, dims, i, shared, kGroupToCategory[g])) {
            // Before element 1 exists no row owns the shared description. After that, row 1 owns
            // it, and rows already added stay in the registry.
            if (i == 1) std::free(shared);
            return noStorageForNames(status);
        }
        r->entries[row].position = r->filled[g];
        addGroupRow(r, g, row);
        ++r->rowsFilled;
        ++r->lastCount;
    }
    // With zero elements no row takes ownership of the description copy.
    if (elements == 0) std::free(shared);
}

void registryAddParameter(const char* name, const char* description, int type, int* status) {
    SignalRegistry* r = registry();
    *status = 0;
    // currentGroup and lastCount are set before the checks. Even a rejected parameter therefore
    // leaves registryMarkConstant and registrySetTypeFlags with no rows to act on.
    r->currentGroup = 6;
    r->lastCount = 0;
    const char* error = parameterRoomError(r, r->filled[6] >= r->total[6]);
    // Only types 3, 1 and -1 are accepted.
    if (!error && type != 3 && type != 1 && type != -1)
        error = "Error should never occur, typ information of parameter is wrong.\n";
    if (error) {
        aprint(KRT_ERROR, error);
        *status = 1;
        return;
    }
    const int row = r->rowsFilled;
    if (!beginCopiedRow(r, row, name, description, 1)) return noStorageForNames(status);
    SignalEntry& e = r->entries[row];
    // Maps the type codes to the base type kept in the low bits of typeWord: 3 → 0, 1 → 2 and -1 →
    // 1.
    e.typeWord = type == 3 ? 0u : (type == 1 ? 2u : 1u);
    // Every parameter row is flagged constant.
    setConstant(e);
    // The position is the parameter's index among parameters, in declaration order.
    e.position = r->filled[6];
    addGroupRow(r, 6, row);
    r->lastFirst = row;
    r->lastCount = 1;
    ++r->rowsFilled;
}

void registryAddStringParameter(const char* name, const char* description, int* status) {
    SignalRegistry* r = registry();
    *status = 0;
    // currentGroup 0 makes a following registryMarkConstant warn and change nothing.
    r->currentGroup = 0;
    r->lastCount = 0;
    const char* error = parameterRoomError(r, r->stringParametersFilled >= r->stringParameterCount);
    if (error) {
        aprint(KRT_ERROR, error);
        *status = 1;
        return;
    }
    const int row = r->rowsFilled;
    // Category 8 rows are not added to any group. They appear only in the registry and the
    // initial-value tables.
    if (!beginCopiedRow(r, row, name, description, 8)) return noStorageForNames(status);
    SignalEntry& e = r->entries[row];
    e.typeWord = 539;
    setConstant(e);
    // The position counts string parameters only, from 0.
    e.position = r->stringParametersFilled++;
    // Without addGroupRow the counter is advanced here. This keeps later rows' initialPosOf
    // aligned with registryInitialAlloc, which also lists category-8 rows.
    ++r->categorisedCount;
    ++r->rowsFilled;
    r->lastFirst = row;
    r->lastCount = 1;
}

void registryAddAlias(const char* name, const char* description, int kind, int element, short sign, int* status) {
    SignalRegistry* r = registry();
    *status = 0;
    // An alias still takes a registry row, so it is refused when the registry is full.
    if (!r->entries || r->rowsFilled >= capacityOf(r)) {
        wrongCounters("aadcs_sa__", 7, r->entries ? capacityOf(r) : 0, r->rowsFilled, name);
        *status = 1;
        return;
    }
    bool resolved = false;
    // Kinds 1..7 are accepted, so an alias may refer to a parameter (group 6). The element is
    // 1-based and is checked against the group's declared total.
    if (kind >= 1 && kind <= 7) {
        const int size = r->total[kind - 1];
        if (element >= 1 && element <= size)
            resolved = true;
        else
            warnf("Index (= %d) of alias signal \"%s\" is not in\nrange 1..%d\n", element, safe(name), size);
    } else if (kind != 9999) {
        warnf("Type (= %d) of alias signal \"%s\" not in range 1..7\n", kind, safe(name));
    }
    const int row = r->rowsFilled;
    if (!beginCopiedRow(r, row, name, description, 7)) return noStorageForNames(status);
    // An unresolved alias is still stored, with group and element -1 and sign 0, so a lookup by
    // its name finds it but gets no target.
    if (resolved)
        setAliasReference(r->entries[row], kind - 1, element - 1, sign);
    else
        setAliasReference(r->entries[row], -1, -1, 0);
    // With the alias as the latest declaration, registryMarkConstant sees category 7 and ignores
    // its call.
    r->lastFirst = row;
    r->lastCount = 1;
    ++r->rowsFilled;
}

void registryAddAliasArray(const char* name, const char* description, int kind, int ndim, const int* dims,
                           int elements, int start, short sign, int* status) {
    SignalRegistry* r = registry();
    *status = 0;
    // The alias rows are checked against the registry's free rows only. No group slots are used.
    if (!r->entries || elements < 0 || static_cast<std::int64_t>(r->rowsFilled) + elements > capacityOf(r)) {
        wrongArrayCounters("aadcs_s__", 7, r->entries ? capacityOf(r) : 0, r->rowsFilled, elements, name);
        *status = 1;
        return;
    }
    bool resolved = false;
    // Unlike registryAddAlias, parameters (kind 7) are not accepted here.
    if (kind >= 1 && kind <= 6) {
        const int size = r->total[kind - 1];
        // An array may end at the group's last element.
        if (start >= 0 && static_cast<std::int64_t>(start) + elements <= size)
            resolved = true;
        else
            warnf("Index (= %d..%d) of alias signal \"%s\" not in\nrange 1..%d\n", start, start + elements,
                  safe(name), size);
    } else if (kind != 9999) {
        warnf("Type (= %d) of alias signal \"%s\" not in range 1..6\n", kind, safe(name));
    }
    char* shared = nullptr;
    if (!copyText(description, &shared)) return noStorageForNames(status);
    // With zero elements no row will own the copy. The loop then does not run.
    if (elements == 0) std::free(shared);
    for (int i = 1; i <= elements; ++i) {
        const int row = r->rowsFilled;
        if (!beginElementRow(r, row, name, ndim, dims, i, shared, 7)) {
            if (i == 1) std::free(shared);
            return noStorageForNames(status);
        }
        if (resolved)
            setAliasReference(r->entries[row], kind - 1, start + i - 1, sign);
        else
            setAliasReference(r->entries[row], -1, -1, 0);
        ++r->rowsFilled;
    }
}

void registryAddAliasByName(const char* name, const char* description, const char* referenceName, short sign,
                            int* status) {
    int group = -1, element = -1;
    // The lookup matches names exactly and ignores aliases, so an alias cannot refer to another
    // alias.
    registryFindByName(referenceName, &group, &element);
    if (group >= 0) {
        // The 0-based group and element found are turned back into the 1-based kind and element
        // that registryAddAlias expects.
        registryAddAlias(name, description, group + 1, element + 1, sign, status);
    } else {
        warnf("Reference name \"%s\" for alias \"%s\" is unknown.\n", safe(referenceName), safe(name));
        registryAddAlias(name, description, 9999, 0, sign, status);
    }
}

void registryMarkConstant(double value, int* status) {
    SignalRegistry* r = registry();
    *status = 0;
    // The call is ignored when there is no latest declaration or it was an alias, because an alias
    // row keeps its element where the constant flag would go.
    if (!r->entries || r->lastCount <= 0 || r->entries[r->lastFirst].category == 7) {
        // An alias holds its reference where other rows hold the flag.
        aprint(KRT_WARNING,
               "Function \"blo3co\" in DSblock is called without a preceding signal\n"
               "declaration that can be marked constant. The call is ignored.\n");
        return;
    }
    // Only groups 1 to 4 can be marked. Groups 0, 5 and 6, and string parameters (currentGroup 0),
    // reach the warning below.
    if (r->currentGroup >= 1 && r->currentGroup <= 4) {
        // Marks every row of the latest declaration, so a whole array becomes constant at once.
        for (int i = 0; i < r->lastCount; ++i) setConstant(r->entries[r->lastFirst + i]);
        return;
    }
    warnf("Function \"blo3co\" in DSblock is called to define a\nstate or state derivative constant (\"%s=%e\").\n"
          "This is not possible.\n",
          safe(r->entries[r->lastFirst].name), value);
}

void registrySetTypeFlags(int flags) {
    SignalRegistry* r = registry();
    // A non-positive value leaves the rows as they are.
    if (flags <= 0 || !r->entries) return;
    // The whole typeWord is replaced, including the base type registryAddParameter stored.
    for (int i = 0; i < r->lastCount; ++i) r->entries[r->lastFirst + i].typeWord = static_cast<std::uint32_t>(flags);
}

void registryFree(void) {
    SignalRegistry* r = registry();
    if (!r) return;
    // The result trajectory is cleared first, because registryClearResultInfo takes the tables
    // back from it before freeTables releases them.
    registryClearResultInfo();
    if (r->entries) {
        // Rows past rowsFilled were never started. Within the filled rows, the ownership bits
        // decide what is freed.
        for (int i = 0; i < r->rowsFilled; ++i) {
            const SignalEntry& e = r->entries[i];
            if (e.nameOwned & kOwnsName) std::free(const_cast<char*>(e.name));
            if (e.nameOwned & kOwnsDescription) std::free(const_cast<char*>(e.description));
        }
    }
    freeTables(r);
    // All counters and slice pointers are reset, so registryAlloc can build a new registry
    // afterwards. The initial-value tables are left to registryInitialFree.
    r->resultColumns = 0;
    for (int g = 0; g < 7; ++g) {
        r->rowOf[g] = nullptr;
        r->initialPosOf[g] = nullptr;
        r->total[g] = r->filled[g] = r->base[g] = 0;
    }
    r->rowsFilled = 0;
    r->nonAliasCount = r->aliasCount = 0;
    r->lastCount = 0;
    r->currentGroup = -1;
}

int registryInitialAlloc(void) {
    SignalRegistry* r = registry();
    // The tables hold the string parameters, the parameters and groups 0 (counted twice), 1, 2 and
    // 4.
    const int length = r->stringParameterCount + r->parameterCount + 2 * r->total[0] + r->total[1] + r->total[2] +
                       r->total[4];
    // Existing tables are kept as they are, so a second call returns success without rebuilding
    // them.
    if (r->initialNames) return 0;
    // At least one slot is requested, so a zero length does not look like an allocation failure.
    const std::size_t n = static_cast<std::size_t>(length > 0 ? length : 1);
    r->initialNames = static_cast<const char**>(std::calloc(n, sizeof(char*)));
    if (!r->initialNames) {
        aprint(KRT_ERROR, "Not enough storage for initial variable names\n");
        return 1;
    }
    r->initialEntries = static_cast<InitialValueEntry*>(std::calloc(n, sizeof(InitialValueEntry)));
    if (!r->initialEntries) {
        std::free(r->initialNames);
        r->initialNames = nullptr;
        aprint(KRT_ERROR, "Not enough storage for initial variable data\n");
        return 1;
    }
    r->initialDescriptions = static_cast<const char**>(std::calloc(n, sizeof(char*)));
    if (!r->initialDescriptions) {
        aprint(KRT_ERROR, "Not enough storage for description strings\n");
        return 1;
    }
    r->initialLength = length;
    int next = 0;
    // Row 0 (time) is skipped, and filling stops at the computed length even if more rows qualify.
    for (int row = 1; row < r->rowsFilled && next < length; ++row) {
        const SignalEntry& e = r->entries[row];
        // Indicators and aliases are skipped. The remaining rows come in the same order in which
        // categorisedCount numbered them. For example, with time, a state, an indicator, an alias
        // and a parameter, the state gets slot 0 and the parameter slot 1.
        if (e.category == 0 || e.category == 7) continue;
        r->initialNames[next] = e.name;
        r->initialDescriptions[next] = e.description;
        InitialValueEntry& v = r->initialEntries[next];
        const int c = e.category;
        // The kind starts at 1 for categories 3, 4 and 6 and at 0 otherwise. blo3val can change it
        // later.
        v.kind = (c == 3 || c == 4 || c == 6) ? 1 : 0;
        v.category = static_cast<std::uint8_t>(c);
        // The low 16 bits of typeWord hold the row's base type.
        v.baseType = static_cast<std::int16_t>(e.typeWord & 0xFFFF);
        ++next;
    }
    return 0;
}

const char** registryInitialTables(int* parameterCount, int* nx, int* ny, int* nu, int* nw, int* stringCount,
                                   InitialValueEntry** entries) {
    SignalRegistry* r = registry();
    *parameterCount = r->parameterCount;
    *nx = r->total[0];
    *ny = r->total[2];
    *nu = r->total[1];
    *nw = r->total[4];
    *stringCount = r->stringParameterCount;
    *entries = r->initialEntries;
    // The arrays stay owned by the registry and remain valid until registryInitialFree.
    return r->initialNames;
}

const char** registryInitialDescriptions(void) { return registry()->initialDescriptions; }

void registryInitialFree(void) {
    SignalRegistry* r = registry();
    std::free(r->initialNames);
    std::free(r->initialEntries);
    std::free(r->initialDescriptions);
    r->initialNames = nullptr;
    r->initialEntries = nullptr;
    r->initialDescriptions = nullptr;
    r->initialLength = 0;
}

void registryStartDerivatives(double* xd) {
    SignalRegistry* r = registry();
    if (!r->initialEntries || !xd) return;
    // The i-th row of group 5 gives xd[i] the start value stored for it in the initial-value
    // tables.
    for (int i = 0; i < r->filled[5]; ++i) {
        const int k = r->initialPosOf[5][i];
        // Slots outside the tables are skipped, which leaves that xd entry unchanged.
        if (k >= 0 && k < r->initialLength) xd[i] = r->initialEntries[k].value;
    }
}
}  // namespace krt

extern "C" {

void blo3val(int category, int element, double value, double minimum, double maximum, double nominal,
             int startKind) {
    SignalRegistry* r = registry();
    // Nothing happens until registryInitialAlloc has built the tables. Category 0 maps to group 0
    // through kCategoryToGroup.
    if (!r || !r->initialEntries || category < 0 || category > 6) return;
    const int g = kCategoryToGroup[category];
    // element is 1-based and must name a row already declared in the group.
    if (element < 1 || element > r->filled[g]) return;
    const int k = r->initialPosOf[g][element - 1];
    if (k < 0 || k >= r->initialLength) return;
    InitialValueEntry& v = r->initialEntries[k];
    // startKind 1 sets kind 0, 2 sets kind 2 with a weight of 1 when none was set, and 3 sets kind
    // 1. Any other value keeps the kind, but the values are written in every case.
    if (startKind == 1) {
        v.kind = 0;
    } else if (startKind == 2) {
        v.kind = 2;
        if (v.weight == 0.0) v.weight = 1.0;
    } else if (startKind == 3) {
        v.kind = 1;
    }
    v.value = value;
    v.min = minimum;
    v.max = maximum;
    v.nominal = nominal;
}
}  // extern "C"

namespace krt {

// Blanks are skipped in both strings at every step, so "a b" equals "ab". The strings are equal
// only when both reach their terminator together.
int registryNameEqual(const char* a, const char* b) {
    for (;;) {
        while (*a == ' ') ++a;
        while (*b == ' ') ++b;
        if (*a != *b) return 0;
        if (*a == '\0') return 1;
        ++a;
        ++b;
    }
}
}  // namespace krt

extern "C" {

int getVariableAllIndex(const char* name, int* group, int* element, int* sign) {
    SignalRegistry* r = registry();
    *group = -1;
    *element = -1;
    // On any failure the result is 0, with group and element -1 and sign unchanged.
    if (!r || !r->entries || !name) return 0;
    for (int row = 0; row < r->rowsFilled; ++row) {
        const SignalEntry& e = r->entries[row];
        // The first row whose name matches, ignoring blanks, wins. Rows are searched in
        // declaration order, aliases included.
        if (!e.name || !krt::registryNameEqual(e.name, name)) continue;
        // For an alias, the stored reference is returned as it is. An unresolved alias gives group
        // -1, element -1 and sign 0, and the function returns that sign.
        if (e.category == 7) {
            *group = aliasGroup(e);
            *element = e.elementOrFlags;
            *sign = aliasSign(e);
            return *sign;
        }
        const int g = groupOfRow(r, row);
        if (g < 0) continue;  // string parameters have no group
        *group = g;
        *element = elementOfRow(r, row, g);
        *sign = 1;
        return g;
    }
    return 0;
}
}  // extern "C"

namespace krt {

void registryFindByName(const char* name, int* group, int* element) {
    SignalRegistry* r = registry();
    *group = -1;
    *element = -1;
    if (!r || !r->entries || !name) return;
    for (int row = 0; row < r->rowsFilled; ++row) {
        const SignalEntry& e = r->entries[row];
        // Unlike getVariableAllIndex, names must match exactly, and alias rows are skipped.
        if (e.category == 7 || !e.name || std::strcmp(e.name, name) != 0) continue;
        const int g = groupOfRow(r, row);
        if (g < 0) continue;
        *group = g;
        *element = elementOfRow(r, row, g);
        return;
    }
}

// This is the declared number of inputs, which can exceed the number filled so far.
int registryInputCount(void) { return registry()->total[1]; }

const char* registryInputName(int input) {
    SignalRegistry* r = registry();
    // Indices are 0-based and limited to the inputs already declared.
    if (input < 0 || input >= r->filled[1]) return nullptr;
    return r->entries[r->rowOf[1][input]].name;
}

const char* registryStateName(int state) {
    SignalRegistry* r = registry();
    if (state < 0 || state >= r->filled[0]) return nullptr;
    return r->entries[r->rowOf[0][state]].name;
}

const char** registryStateInputOutputNames(int skipFirst) {
    SignalRegistry* r = registry();
    const int n = r->filled[0] + r->filled[1] + r->filled[2];
    // The caller frees the array only. The names stay owned by the registry, and at least one slot
    // is allocated.
    auto** names = static_cast<const char**>(std::calloc(static_cast<std::size_t>(n > 0 ? n : 1), sizeof(char*)));
    if (!names) return nullptr;
    int k = 0;
    // When set, the very first name found is dropped, which is the first state if there are
    // states.
    bool skip = skipFirst != 0;
    for (int g : {0, 1, 2}) {
        for (int i = 0; i < r->filled[g]; ++i) {
            if (skip) {
                skip = false;
                continue;
            }
            names[k++] = r->entries[r->rowOf[g][i]].name;
        }
    }
    return names;
}

const char** registryParameterNames(void) {
    SignalRegistry* r = registry();
    // Parameter names are listed in declaration order, using the group 6 row list.
    const int n = r->filled[6];
    auto** names = static_cast<const char**>(std::calloc(static_cast<std::size_t>(n > 0 ? n : 1), sizeof(char*)));
    if (!names) return nullptr;
    for (int i = 0; i < n; ++i) names[i] = r->entries[r->rowOf[6][i]].name;
    return names;
}

int registryExcludedFromResult(int row, int lperf, int markedOnly) {
    SignalRegistry* r = registry();
    const SignalEntry& e = r->entries[row];
    // Bits 0x200 and 0x400 of typeWord decide first: 0x200 alone always excludes the row, 0x400
    // alone excludes it unless lperf is non-zero, and both together fall through to the checks
    // below.
    const unsigned p = e.typeWord & 0x600u;
    if (p == 0x200u) return 1;
    if (p == 0x400u) return lperf != 0 ? 0 : 1;
    // In marked-only mode, rows of categories 3, 6 and 7 without bit 0x800 are excluded. A return
    // of 1 means excluded.
    if (markedOnly && (e.typeWord & 0x800u) == 0 && (e.category == 3 || e.category == 6 || e.category == 7))
        return 1;
    return 0;
}

}  // namespace krt

namespace {

// Copies n elements into *target, reusing it when reuse is set and it exists.
template <typename T>
bool copyArray(T*& target, const T* source, std::size_t n, bool reuse) {
    // A null source leaves the target null. The old buffer is freed unless it is being reused.
    if (!source) {
        if (!reuse) std::free(const_cast<std::remove_const_t<T>*>(target));
        target = nullptr;
        return true;
    }
    // A reused buffer is overwritten in place, which assumes it is already the same size.
    // Otherwise a fresh buffer of at least one byte is allocated.
    if (!reuse || !target) {
        if (!reuse) std::free(const_cast<std::remove_const_t<T>*>(target));
        target = static_cast<T*>(std::malloc(n > 0 ? n * sizeof(T) : 1));
        if (!target) return false;
    }
    std::memcpy(const_cast<std::remove_const_t<T>*>(target), source, n * sizeof(T));
    return true;
}

}  // namespace

namespace krt {

int stateArraysCopy(krt::SignalRegistry* target, const krt::SignalRegistry* source) {
    if (!target || !source) return 1;
    // Buffers are reused only when the row counts, or the initial-table lengths, are equal, since
    // those counts set every buffer's size.
    const bool sameRegistry =
        target->nonAliasCount == source->nonAliasCount && target->aliasCount == source->aliasCount;
    const bool sameTables = target->initialLength == source->initialLength;
    // The target's own buffers are saved because the whole-record assignment below overwrites
    // them.
    SignalEntry* entries = target->entries;
    const char** resultNames = target->resultNames;
    std::int32_t* resultInts = target->resultInts;
    std::int32_t* groupBuffer = target->groupBuffer;
    const char** initialNames = target->initialNames;
    InitialValueEntry* initialEntries = target->initialEntries;
    const char** initialDescriptions = target->initialDescriptions;
    const auto capacity = static_cast<std::size_t>(source->nonAliasCount + source->aliasCount);
    const auto nonAlias = static_cast<std::size_t>(source->nonAliasCount);
    const auto length = static_cast<std::size_t>(source->initialLength > 0 ? source->initialLength : 0);
    // The copies stop at the first allocation failure. The target still takes the source's
    // counters, and 1 is returned.
    const bool ok = copyArray(entries, source->entries, capacity, sameRegistry) &&
                    copyArray(resultNames, source->resultNames, 2 * capacity, sameRegistry) &&
                    copyArray(resultInts, source->resultInts, 4 * capacity + nonAlias, sameRegistry) &&
                    copyArray(groupBuffer, source->groupBuffer, 2 * nonAlias, sameRegistry) &&
                    copyArray(initialNames, source->initialNames, length, sameTables) &&
                    copyArray(initialEntries, source->initialEntries, length, sameTables) &&
                    copyArray(initialDescriptions, source->initialDescriptions, length, sameTables);
    *target = *source;
    // The copied record keeps its own tables. The other fields, including any other pointers, are
    // the source's values as they are.
    target->entries = entries;
    target->resultNames = resultNames;
    target->resultInts = resultInts;
    target->groupBuffer = groupBuffer;
    target->initialNames = initialNames;
    target->initialEntries = initialEntries;
    target->initialDescriptions = initialDescriptions;
    // The group index arrays point into the copy's own buffer.
    for (int g = 0; g < 7; ++g) {
        // Each slice keeps its offset. For example, a source rowOf at buffer + 3 becomes the
        // copy's groupBuffer + 3.
        target->rowOf[g] = source->rowOf[g] && groupBuffer ? groupBuffer + (source->rowOf[g] - source->groupBuffer)
                                                          : nullptr;
        target->initialPosOf[g] = source->initialPosOf[g] && groupBuffer
                                      ? groupBuffer + (source->initialPosOf[g] - source->groupBuffer)
                                      : nullptr;
    }
    return ok ? 0 : 1;
}

// Only the copied arrays are freed. The names and descriptions their rows point to belong to the
// registry that made them.
void stateArraysFree(krt::SignalRegistry* record) {
    if (!record) return;
    std::free(record->entries);
    std::free(record->resultNames);
    std::free(record->resultInts);
    std::free(record->groupBuffer);
    std::free(record->initialNames);
    std::free(record->initialEntries);
    std::free(record->initialDescriptions);
    record->entries = nullptr;
    record->resultNames = nullptr;
    record->resultInts = nullptr;
    record->groupBuffer = nullptr;
    record->initialNames = nullptr;
    record->initialEntries = nullptr;
    record->initialDescriptions = nullptr;
    // The slice pointers are cleared too, since they pointed into the freed groupBuffer.
    for (int g = 0; g < 7; ++g) record->rowOf[g] = record->initialPosOf[g] = nullptr;
}

}  // namespace krt
