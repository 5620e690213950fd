// What every member of the array family shares: counting elements, the
// row-major flat index, dimension vectors from argument lists and the
// decoded subscript list of a[...] and a[...] := b.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "fmu/support/array_descriptors.hpp"

namespace altivex {

// Kinds of the items of a subscript list; each item starts with its kind,
// its operands follow as further arguments.
enum SubscriptKind : int {
    kSubscriptWhole = 0,        // a[:]                       no operand
    kSubscriptRange = 1,        // a[start:stop]              int start, int stop
    kSubscriptStepRange = 2,    // a[start:step:stop]         int start, int step, int stop
    kSubscriptIndexVector = 3,  // a[{i, j, ...}]             IntegerArray (one dimension)
    kSubscriptScalar = 4,       // a[i]                       int index (the dimension is dropped)
    kSubscriptEnd = 5,          // end of the list
};

// Entries of the decoded subscript table (a fixed local table of the caller).
inline constexpr int kSubscriptTableSize = 100;

struct SubscriptEntry {
    int kind;
    int start;
    int step;
    int stop;
    IntegerArray vector;
    int index;
};

}  // namespace altivex

// Product of dims[0..n-1]; 1 when n <= 0, 0 when a size is 0 or less. A
// product beyond the Integer range is held at its largest value, so that the
// allocation of that many elements fails with the buffer's overflow report.
std::int32_t productOfDims(int n, const std::int32_t* dims);
// Row-major flat index of the element at the 1-based indices that follow;
// an index outside its dimension is a model error.
std::int32_t flatIndex(int ndims, const std::int32_t* dims, ...);
std::int32_t flatIndexV(int ndims, const std::int32_t* dims, va_list indices);
// ndims and a dimension vector (from the thread's or the static dimension
// buffer) of the sizes in the list; data is left null. A negative ndims or
// size is a model error.
RealArray dimsFromArgs(int ndims, va_list sizes);
RealArray dimsFromArgsNon(int ndims, va_list sizes);
// Checks a count of dimensions and sizes that a caller passes directly.
void checkArrayShape(int ndims, const std::int32_t* dims);
// Number of elements of start:step:stop (0 when empty); a zero step is a
// model error.
std::int32_t rangeElementCount(std::int64_t start, std::int64_t step, std::int64_t stop);
// Decodes subscript items up to and including the end item into table; a
// list too long for capacity, an unknown kind or a zero range step is a
// model error.
altivex::SubscriptEntry* decodeSubscripts(va_list items, altivex::SubscriptEntry* table, int capacity);

// The String members of the allocation and reversal family; the pointers of
// a new array are not set (the String array functions fill them).
StringArray StringAllocLike(StringArray a);
StringArray StringAllocDimsNon(int ndims, ...);
StringArray StringReverseDims(StringArray a);
