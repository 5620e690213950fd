/*
 * Holds the machinery shared by the array family. Counts and flat indices are formed in 64 bits
 * and held at the Integer maximum. Dimension vectors are read from variadic size lists into the
 * buffer of a given allocator, and subscript lists are decoded into a caller's table. Each check
 * goes through modelAssert, which raises a model error carrying the condition text. The String
 * specialisation of ArrayTraits lets the generic allocLike, allocDimsVNon and reverseDims
 * templates serve String arrays.
 */
#include "fmu/support/array_core.hpp"

#include <limits>

#include "fmu/support/array_family.hpp"

#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"

namespace {

// This cap for counts and indices is the largest int32 value, 2147483647.
constexpr std::int64_t kLargestCount = std::numeric_limits<std::int32_t>::max();

void checkSizes(int ndims, const std::int32_t* dims) {
    modelAssert(ndims >= 0, "ndims>=0", "Number of array dimensions must not be negative");
    for (int k = 0; k < ndims; ++k)
        modelAssert(dims[k] >= 0, "dims[i]>=0", "Array dimension sizes must not be negative");
}

// alloc picks the dimension buffer (allocSizes or allocSizesNon); each size is read from the list
// as an int.
RealArray dimsFrom(int ndims, va_list sizes, std::int32_t* (*alloc)(int)) {
    modelAssert(ndims >= 0, "ndims>=0", "Number of array dimensions must not be negative");
    RealArray r{ndims, alloc(ndims), nullptr};
    for (int k = 0; k < ndims; ++k) r.dims[k] = va_arg(sizes, int);
    // Sizes are checked only after all ndims of them have been read from the list.
    checkSizes(ndims, r.dims);
    return r;
}

}  // namespace

std::int32_t productOfDims(int n, const std::int32_t* dims) {
    std::int64_t p = 1;
    for (int k = 0; k < n; ++k) {
        // A zero size makes the whole product 0, so dims {3, 0, 5} give 0.
        if (dims[k] <= 0) return 0;  // sizes are checked where arrays are made; never a negative count
        p *= dims[k];
        // For dims {65536, 65536} the product reaches 4294967296 at the second size, and
        // 2147483647 is returned.
        if (p > kLargestCount) return static_cast<std::int32_t>(kLargestCount);
    }
    return static_cast<std::int32_t>(p);
}

std::int32_t flatIndexV(int ndims, const std::int32_t* dims, va_list indices) {
    std::int64_t f = 0;
    for (int k = 0; k < ndims; ++k) {
        const int j = va_arg(indices, int);
        modelAssert(j >= 1 && j <= dims[k], "(j>=1)&&(j<=dim)", "Index out of bounds");
        // This is the Horner form of row-major order: for dims {2, 3} and indices (2, 3), f = (0*2
        // + 1)*3 + 2 = 5, the last of six elements.
        f = f * dims[k] + (j - 1);
        if (f > kLargestCount) f = kLargestCount;  // no array of this library holds so many elements
    }
    return static_cast<std::int32_t>(f);
}

std::int32_t flatIndex(int ndims, const std::int32_t* dims, ...) {
    va_list indices;
    va_start(indices, dims);
    const std::int32_t f = flatIndexV(ndims, dims, indices);
    va_end(indices);
    return f;
}

RealArray dimsFromArgs(int ndims, va_list sizes) { return dimsFrom(ndims, sizes, allocSizes); }

RealArray dimsFromArgsNon(int ndims, va_list sizes) { return dimsFrom(ndims, sizes, allocSizesNon); }

void checkArrayShape(int ndims, const std::int32_t* dims) { checkSizes(ndims, dims); }

std::int32_t rangeElementCount(std::int64_t start, std::int64_t step, std::int64_t stop) {
    modelAssert(step != 0, "step!=0", "range requires non-zero stride");
    const std::int64_t d = stop - start;
    // Floor division: empty when the stop lies before the start in the
    // direction of the step.
    std::int64_t q = d / step;
    // Integer division truncates toward zero, so q is lowered by one when there is a remainder and
    // d and step differ in sign. For start 1, step 2, stop 0: d = -1, q goes from 0 to -1, and n =
    // 0. For start 5, step -2, stop 0: d = -5, q = 2, and n = 3 (5, 3, 1).
    if ((d % step != 0) && ((d < 0) != (step < 0))) --q;
    const std::int64_t n = q + 1;
    if (n <= 0) return 0;
    return static_cast<std::int32_t>(n > kLargestCount ? kLargestCount : n);
}

altivex::SubscriptEntry* decodeSubscripts(va_list items, altivex::SubscriptEntry* table, int capacity) {
    using namespace altivex;
    for (int i = 0;; ++i) {
        // The check runs before each item and keeps four entries spare, so with capacity 100 at
        // most 96 entries (the end item included) are decoded.
        modelAssert(i + 4 < capacity, "i+4<num_VA_handler", "Out of memory for va_list");
        SubscriptEntry& e = table[i];
        e.kind = va_arg(items, int);
        switch (e.kind) {
            case kSubscriptEnd:
                // The end item stays in the table, so readers can stop at its kind.
                return table;
            case kSubscriptRange:
            case kSubscriptStepRange:
                e.start = va_arg(items, int);
                // For a plain range the step is 1 and only start and stop are read; the reads
                // follow the argument order start, step, stop.
                e.step = e.kind == kSubscriptStepRange ? va_arg(items, int) : 1;
                e.stop = va_arg(items, int);
                modelAssert(e.step != 0, "step!=0", "range requires non-zero stride");
                break;
            case kSubscriptIndexVector:
                e.vector = va_arg(items, IntegerArray);
                break;
            case kSubscriptScalar:
                e.index = va_arg(items, int);
                break;
            case kSubscriptWhole:
                break;
            default:
                modelAssert(0, "(kind>=0)&&(kind<=5)", "Unknown kind of array subscript");
        }
    }
}

namespace altivex {

// The String member here only allocates and moves pointers; its string
// functions live with the strings.
template <>
struct ArrayTraits<StringArray> {
    static char** alloc(int n) { return allocStrings(n); }
    static char** allocNon(int n) { return allocStringsNon(n); }
};

}  // namespace altivex

StringArray StringAllocLike(StringArray a) { return altivex::arrays::allocLike(a); }

StringArray StringAllocDimsNon(int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const StringArray r = altivex::arrays::allocDimsVNon<StringArray>(ndims, sizes);
    va_end(sizes);
    return r;
}

StringArray StringReverseDims(StringArray a) { return altivex::arrays::reverseDims(a); }
