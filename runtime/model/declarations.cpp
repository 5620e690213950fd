// Signal and parameter declarations of a model, counted against the numbers
// it announced and entered into the signal registry.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/fixed_strings.hpp"
#include "runtime/base/interrupt.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/work_storage.hpp"

namespace {

// One letter per signal kind 1 to 7, read at kind - 1 for the messages; kind 4, which blo3tz_
// declares, shows as Z.
constexpr const char* kKindLetters = "XUYZWDA";
constexpr int kFieldLength = 80;
// Written into each parameter slot before its allocation and again when that allocation fails.
constexpr int kPlaceholderIndex = 10000;

KorvaneThreadData* data() { return korvaneGetThreadData(); }

// Blank-padded 80-character message fields holding the given texts.
struct Fields {
    // Three 80-character fields side by side; the callers here add at most two, and message adds a
    // blank one only when there is none.
    char text[3 * kFieldLength];
    int count = 0;
    void add(const char* s, ftnlen length) {
        char* field = text + count * kFieldLength;
        std::memset(field, ' ', kFieldLength);
        std::size_t n = 0;
        if (s) {
            // A positive length limits the copy to that many characters, 80 at most; otherwise up
            // to 80 are taken. strnlen stops early at a terminator, and the rest of the field
            // stays blank.
            const std::size_t bound = length > 0 ? std::min<std::size_t>(length, kFieldLength) : kFieldLength;
            n = strnlen(s, bound);
            std::memcpy(field, s, n);
        }
        ++count;
    }
};

void message(int number, int* ints, Fields& fields, int kind = KRT_ERROR) {
    double value = 0.0;
    // dserru_ always gets at least one field, a blank one when the caller has none.
    if (fields.count == 0) fields.add(" ", 1);
    krt::dserru_(&kind, &number, &value, ints, fields.text, kFieldLength);
}

void letterField(Fields& f, int kind) {
    const char letter[2] = {kKindLetters[kind - 1], '\0'};
    f.add(letter, 1);
}

// Counts one signal declaration of kind 1..7; false when it is refused.
bool countSignal(int kind, const char* name, ftnlen nameLength, int ndim, const int* dims) {
    // The checks run in order: dimension count 0..6, each extent at least 1, room for one more
    // declaration of this kind, then room for its elements. The first failure reports, sets
    // errorFlag and makes every later signal declaration a no-op until dsuseSignalInit clears the
    // flag.
    krt::SignalDeclarationCounters& c = data()->model.signals;
    if (c.errorFlag) return false;
    const int k = kind - 1;
    if (ndim > 6 || ndim < 0) {
        Fields f;
        letterField(f, kind);
        f.add(name, nameLength);
        int ints[1] = {ndim};
        message(1045, ints, f);
        c.errorFlag = 1;
        return false;
    }
    std::int64_t elements = 1;
    for (int i = 0; i < ndim; ++i) {
        if (dims[i] < 1) {
            Fields f;
            letterField(f, kind);
            f.add(name, nameLength);
            int ints[2] = {i + 1, dims[i]};
            message(1046, ints, f);
            c.errorFlag = 1;
            return false;
        }
        // The product is capped at 2^32 so that six large extents cannot overflow; a capped
        // product still exceeds any int requirement, so the check below refuses it. Example:
        // extents 2 and 3 give 6.
        elements = std::min<std::int64_t>(elements * dims[i], std::int64_t{1} << 32);
    }
    // Example: with 2 X declarations required, the third is refused and message 1047 carries the
    // 2.
    if (c.declarationsMade[k] + 1 > c.requiredDeclarations[k]) {
        Fields f;
        letterField(f, kind);
        f.add(name, nameLength);
        int ints[1] = {c.requiredDeclarations[k]};
        message(1047, ints, f);
        c.errorFlag = 1;
        return false;
    }
    if (c.elementsDeclared[k] + elements > c.requiredElements[k]) {
        Fields f;
        f.add(name, nameLength);
        int ints[1] = {c.elementsDeclared[k]};
        message(1048, ints, f);
        c.errorFlag = 1;
        return false;
    }
    ++c.declarationsMade[k];
    // The cast cannot truncate, because the check above kept the elements within an int
    // requirement.
    c.elementsDeclared[k] += static_cast<int>(elements);
    return true;
}

// A plain int product, reached only after countSignal accepted the same extents, so every factor
// is at least 1 and the product fits the required elements.
int elementCount(int ndim, const int* dims) {
    int n = 1;
    for (int i = 0; i < ndim; ++i) n *= dims[i];
    return n;
}

// Counting comes first, so a refused declaration never reaches the registry; a registry failure
// sets the same flag and stops the declarations that follow.
void scalar(int kind, const char* name, const char* description, ftnlen nameLength) {
    if (!countSignal(kind, name, nameLength, 0, nullptr)) return;
    int status = 0;
    krt::registryAddSignal(name, description, kind, &status);
    if (status) data()->model.signals.errorFlag = 1;
}

}  // namespace

extern "C" {

// Scalar declarations by kind: X 1, U 2, Y 3, W 5, D 6; the second hidden length is ignored.
void blo3sx_(const char* name, const char* description, ftnlen nameLength, ftnlen) {
    scalar(1, name, description, nameLength);
}
void blo3su_(const char* name, const char* description, ftnlen nameLength, ftnlen) {
    scalar(2, name, description, nameLength);
}
void blo3sy_(const char* name, const char* description, ftnlen nameLength, ftnlen) {
    scalar(3, name, description, nameLength);
}
void blo3sw_(const char* name, const char* description, ftnlen nameLength, ftnlen) {
    scalar(5, name, description, nameLength);
}
void blo3sd_(const char* name, const char* description, ftnlen nameLength, ftnlen) {
    scalar(6, name, description, nameLength);
}

// Kind 4 is declared only as arrays; the registry gets the element count of the accepted extents.
void blo3tz_(const char* name, const char* description, int* ndim, int* dims, ftnlen nameLength, ftnlen) {
    if (!countSignal(4, name, nameLength, *ndim, dims)) return;
    int status = 0;
    krt::registryAddSignalArray(name, description, 4, *ndim, dims, elementCount(*ndim, dims), &status);
    if (status) data()->model.signals.errorFlag = 1;
}

// Aliases count as kind 7 whatever their target; here, and in blo3sb_ by reference name, one alias
// is one element.
void blo3sa_(const char* name, const char* description, int* type, int* index, short* sign, ftnlen nameLength,
             ftnlen) {
    if (!countSignal(7, name, nameLength, 0, nullptr)) return;
    int status = 0;
    krt::registryAddAlias(name, description, *type, *index, *sign, &status);
    if (status) data()->model.signals.errorFlag = 1;
}

void blo3sb_(const char* name, const char* description, const char* referenceName, short* sign, ftnlen nameLength,
             ftnlen, ftnlen) {
    if (!countSignal(7, name, nameLength, 0, nullptr)) return;
    int status = 0;
    krt::registryAddAliasByName(name, description, referenceName, *sign, &status);
    if (status) data()->model.signals.errorFlag = 1;
}

// An alias array counts all its elements against kind 7.
void blo3ta_(const char* name, const char* description, int* ndim, int* dims, int* type, int* start, short* sign,
             ftnlen nameLength, ftnlen) {
    if (!countSignal(7, name, nameLength, *ndim, dims)) return;
    int status = 0;
    krt::registryAddAliasArray(name, description, *type, *ndim, dims, elementCount(*ndim, dims), *start, *sign,
                          &status);
    if (status) data()->model.signals.errorFlag = 1;
}

// Does nothing once a signal declaration has failed.
void blo3co_(double* value) {
    if (data()->model.signals.errorFlag) return;
    int status = 0;
    krt::registryMarkConstant(*value, &status);
}

void blo3st_(int* flags) {
    if (data()->model.signals.errorFlag) return;
    krt::registrySetTypeFlags(*flags);
}

// Double parameters are counted in element slot 0 and registered as kind 3, the same kind number
// dsuseParameterInit uses for the double store.
void blo3pd_(const char* name, const char* description, ftnlen nameLength, ftnlen) {
    krt::ParameterDeclarationCounters& c = data()->model.parameters;
    if (c.errorFlag) return;
    if (c.parametersDeclared + 1 > c.requiredParameters) {
        Fields f;
        f.add("DOUBLE", 6);
        f.add(name, nameLength);
        int ints[1] = {c.requiredParameters};
        message(1040, ints, f);
        c.errorFlag = 1;
        return;
    }
    if (c.elementsDeclared[0] + 1 > c.requiredElements[0]) {
        Fields f;
        f.add("DOUBLE", 6);
        f.add(name, nameLength);
        int ints[3] = {1, c.elementsDeclared[0], c.requiredElements[0]};
        message(1041, ints, f);
        c.errorFlag = 1;
        return;
    }
    ++c.parametersDeclared;
    ++c.elementsDeclared[0];
    int status = 0;
    krt::registryAddParameter(name, description, 3, &status);
    if (status) c.errorFlag = 1;
}

void blo3pt_(int* flags) {
    if (data()->model.parameters.errorFlag) return;
    krt::registrySetTypeFlags(*flags);
}

// String parameters go straight to the registry, neither counted nor gated by errorFlag.
void blo3psd_(const char* name, const char* description) {
    int status = 0;
    krt::registryAddStringParameter(name, description, &status);
}
}  // extern "C"

namespace krt {

// Starts a signal declaration pass: clears errorFlag and the counters, and sizes the registry one
// larger than all required elements together; for example, {2, 0, 1, 0, 0, 0, 0} gives 4.
void dsuseSignalInit(const int requiredDeclarations[7], const int requiredElements[7], int* ierr) {
    krt::SignalDeclarationCounters& c = data()->model.signals;
    *ierr = 0;
    c.errorFlag = 0;
    std::int64_t total = 1;
    for (int k = 0; k < 7; ++k) {
        c.requiredDeclarations[k] = requiredDeclarations[k];
        c.requiredElements[k] = requiredElements[k];
        c.declarationsMade[k] = 0;
        c.elementsDeclared[k] = 0;
        total += requiredElements[k];
    }
    registryAlloc(total, requiredElements, ierr);
    if (*ierr) c.errorFlag = 1;
}

// Only kinds 1 to 5 are compared, so D and alias counts are not checked here; the first
// mismatching kind is reported, a declaration count ahead of an element count.
void dsuseSignalCheck(int* ierr) {
    krt::SignalDeclarationCounters& c = data()->model.signals;
    *ierr = c.errorFlag;
    if (*ierr) return;
    for (int k = 0; k < 5; ++k) {
        const bool declarations = c.declarationsMade[k] != c.requiredDeclarations[k];
        if (declarations || c.elementsDeclared[k] != c.requiredElements[k]) {
            Fields f;
            letterField(f, k + 1);
            int ints[2] = {declarations ? c.declarationsMade[k] : c.elementsDeclared[k],
                           declarations ? c.requiredDeclarations[k] : c.requiredElements[k]};
            message(declarations ? 1051 : 1052, ints, f);
            *ierr = 1;
            return;
        }
    }
}

void dsuseSignalsFree(void) { registryFree(); }

// sig6 is the number of parameter declarations required, and dim6to8 holds the double, integer and
// logical element counts.
void dsuseParameterInit(const char*, int*, int* sig6, const int dim6to8[3], int* stringCount, int* ierr) {
    KorvaneThreadData* d = data();
    krt::ParameterDeclarationCounters& c = d->model.parameters;
    *ierr = 0;
    c.errorFlag = 0;
    c.requiredParameters = *sig6;
    for (int i = 0; i < 3; ++i) {
        c.requiredElements[i] = dim6to8[i];
        c.elementsDeclared[i] = 0;
    }
    c.parametersDeclared = 0;
    // A negative count sets errorFlag for dsuseParameterCheck to report, before anything is
    // allocated.
    if (*sig6 < 0) {
        c.errorFlag = 1;
        return;
    }
    registrySetParameterCounts(dim6to8[0], dim6to8[1], dim6to8[2], *stringCount);
    krt::ModelInterfaceState& m = d->model;
    // dp holds all three kinds, ip the integers and logicals, lp the logicals; for example, counts
    // 2, 3, 1 give lengths 6, 4 and 1.
    const int lengths[3] = {dim6to8[0] + dim6to8[1] + dim6to8[2], dim6to8[1] + dim6to8[2], dim6to8[2]};
    std::int64_t* slots[3] = {&m.slots.dp, &m.slots.ip, &m.slots.lp};
    std::int32_t* recorded[3] = {&m.lengthDp, &m.lengthIp, &m.lengthLp};
    const int kinds[3] = {3, 1, 2};
    for (int i = 0; i < 3; ++i) {
        *slots[i] = kPlaceholderIndex;
        *recorded[i] = 0;
        // A kind with nothing to hold keeps the placeholder and a recorded length of 0, which the
        // later functions read as no store.
        if (lengths[i] <= 0) continue;
        int one = 1, kind = kinds[i], length = lengths[i];
        // length is passed by address and is recorded only after a successful call.
        krt::workStorageAlloc(slots[i], &length, &one, &kind, ierr);
        if (*ierr) {
            *slots[i] = kPlaceholderIndex;
            c.errorFlag = 1;
            return;
        }
        *recorded[i] = length;
    }
}

// Checks the counts, then fills the stores so that dp holds doubles, integers and logicals and ip
// holds integers and logicals, copying each tail from the smaller store.
void dsuseParameterCheck(int* ierr) {
    KorvaneThreadData* d = data();
    krt::ParameterDeclarationCounters& c = d->model.parameters;
    *ierr = c.errorFlag;
    if (*ierr) return;
    Fields f;
    if (c.parametersDeclared != c.requiredParameters) {
        int ints[2] = {c.parametersDeclared, c.requiredParameters};
        message(1042, ints, f);
        *ierr = 1;
        return;
    }
    // Element counts are compared integers first, then doubles, then logicals; the first mismatch
    // ends the check.
    for (int i : {1, 0, 2}) {
        if (c.elementsDeclared[i] != c.requiredElements[i]) {
            int ints[2] = {c.elementsDeclared[i], c.requiredElements[i]};
            message(1043, ints, f);
            *ierr = 1;
            return;
        }
    }
    const int nInt = c.requiredElements[1], nLog = c.requiredElements[2], nDouble = c.requiredElements[0];
    int* ip = d->model.lengthIp > 0 ? krt::workInts(d, d->model.slots.ip) : nullptr;
    int* lp = d->model.lengthLp > 0 ? krt::workInts(d, d->model.slots.lp) : nullptr;
    double* dp = d->model.lengthDp > 0 ? krt::workDoubles(d, d->model.slots.dp) : nullptr;
    // Logicals become 0 or 1 after the integers in ip, and dp then takes ip's integers and
    // logicals after its doubles; with counts 2, 3, 1, ip[3] gets lp[0] and dp[2..5] get ip[0..3].
    if (ip && lp)
        for (int j = 0; j < nLog; ++j) ip[nInt + j] = lp[j] != 0 ? 1 : 0;
    if (ip && dp)
        for (int j = 0; j < nInt + nLog; ++j) dp[nDouble + j] = ip[j];
}

// Refreshes dp's integer and logical tail from ip and lp directly, turning logicals into 0.0 or
// 1.0, so the result does not depend on ip's logical tail being current.
void dsuseParameterCopyIntLog(void) {
    KorvaneThreadData* d = data();
    const krt::ParameterDeclarationCounters& c = d->model.parameters;
    const int nInt = c.requiredElements[1], nLog = c.requiredElements[2], nDouble = c.requiredElements[0];
    double* dp = d->model.lengthDp > 0 ? krt::workDoubles(d, d->model.slots.dp) : nullptr;
    int* ip = d->model.lengthIp > 0 ? krt::workInts(d, d->model.slots.ip) : nullptr;
    int* lp = d->model.lengthLp > 0 ? krt::workInts(d, d->model.slots.lp) : nullptr;
    // Without a double store there is nowhere to copy to; a missing ip or lp skips only its own
    // part.
    if (!dp) return;
    if (ip)
        for (int j = 0; j < nInt; ++j) dp[nDouble + j] = ip[j];
    if (lp)
        for (int j = 0; j < nLog; ++j) dp[nDouble + nInt + j] = lp[j] != 0 ? 1.0 : 0.0;
}

void dsuseParametersFree(void) {
    KorvaneThreadData* d = data();
    krt::ModelInterfaceState& m = d->model;
    std::int64_t* slots[3] = {&m.slots.dp, &m.slots.ip, &m.slots.lp};
    std::int32_t* lengths[3] = {&m.lengthDp, &m.lengthIp, &m.lengthLp};
    const int kinds[3] = {3, 1, 2};
    for (int i = 0; i < 3; ++i) {
        // Only stores that were allocated are freed; every slot and length is zeroed either way,
        // not set back to the placeholder.
        if (*lengths[i] > 0) {
            int one = 1, kind = kinds[i];
            krt::workStorageFree(slots[i], nullptr, &one, &kind);
        }
        *slots[i] = 0;
        *lengths[i] = 0;
    }
}

}  // namespace krt
