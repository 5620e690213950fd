/*
 * Gives String arrays the shared array-family templates by specialising ArrayTraits with the
 * element type, the allocators and the condition texts the checks report. Each exported function
 * is a thin wrapper forwarding to the matching altivex::arrays template, so behaviour and checks
 * come from there. Variadic wrappers open a va_list on their last named parameter, hand it on, and
 * close it before returning the result already copied out. Element access turns the variadic
 * subscripts into one flat position with flatIndexV and reads or writes the pointer stored there.
 */
#include "fmu/support/string_arrays.hpp"

#include "fmu/support/array_family.hpp"

namespace altivex {

// Elements are text pointers: no arithmetic, no reductions.
template <>
struct ArrayTraits<StringArray> {
    using VaElement = char*;
    // Both allocators return a vector of n char pointers; the traits route every new String array
    // through them.
    static char** alloc(int n) { return allocStrings(n); }
    static char** allocNon(int n) { return allocStringsNon(n); }
    // Texts the shared checks report when a condition fails, written in terms of the String
    // functions.
    static constexpr ArrayConditionTexts texts{"StringMatchingSizes(a,b)",
                                               "StringMatchingSizes(res,a)",
                                               "StringMatchingSizes(first,next)",
                                               "StringMatchingSizes(elemi,elem)",
                                               "StringNrElements(a)==1",
                                               "StringNrElements(a)==StringNrElements(res)"};
};

}  // namespace altivex

namespace ar = altivex::arrays;

std::int32_t StringNrElements(StringArray a) { return ar::nrElements(a); }
// Turns the template's bool into 1 or 0 for callers expecting an integer.
std::int32_t StringMatchingSizes(StringArray a, StringArray b) { return ar::matchingSizes(a, b) ? 1 : 0; }

StringArray StringAllocDims(int ndims, ...) {
    va_list sizes;
    // va_start must see the last named parameter, so the list is opened here and passed on; va_end
    // runs before returning since the result is already in r.
    va_start(sizes, ndims);
    const StringArray r = ar::allocDimsV<StringArray>(ndims, sizes);
    va_end(sizes);
    return r;
}

// The V forms take a list the caller opened and leave closing it to the caller.
StringArray StringAllocDimsV(int ndims, va_list sizes) { return ar::allocDimsV<StringArray>(ndims, sizes); }

StringArray StringAllocDimsNon(int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const StringArray r = ar::allocDimsVNon<StringArray>(ndims, sizes);
    va_end(sizes);
    return r;
}

StringArray StringAllocDimsVNon(int ndims, va_list sizes) { return ar::allocDimsVNon<StringArray>(ndims, sizes); }
StringArray StringAllocLike(StringArray a) { return ar::allocLike(a); }
StringArray StringAllocMatrix(int rows, int columns) { return ar::allocMatrix<StringArray>(rows, columns); }
StringArray StringAllocVector(int n) { return ar::allocVector<StringArray>(n); }

// The traits declare char* as the variadic element type, so the n arguments must be char pointers.
StringArray StringVectorLiteral(int n, ...) {
    va_list values;
    va_start(values, n);
    const StringArray r = ar::vectorLiteral<StringArray>(n, values);
    va_end(values);
    return r;
}

StringArray StringArrayOfArrays(int n, ...) {
    va_list arrays;
    va_start(arrays, n);
    const StringArray r = ar::arrayOfArrays<StringArray>(n, arrays);
    va_end(arrays);
    return r;
}

StringArray StringFillScalar(char* s, int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const StringArray r = ar::fillScalar<StringArray>(s, ndims, sizes);
    va_end(sizes);
    return r;
}

StringArray StringFillArray(StringArray a, int n, ...) {
    va_list sizes;
    va_start(sizes, n);
    const StringArray r = ar::fillArray(a, n, sizes);
    va_end(sizes);
    return r;
}

StringArray StringClone(StringArray a) { return ar::clone(a); }

StringArray StringArrayView(char** data, int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const StringArray r = ar::view<StringArray>(data, ndims, sizes);
    va_end(sizes);
    return r;
}

StringArray StringFill(StringArray a, char* s) { return ar::fill(a, s); }
void StringAssign(StringArray dst, StringArray src) { ar::assign(dst, src); }

// The indices follow a, one per dimension; the pointer found at the flat position is returned as
// is, without copying the text.
char* StringGetElement(StringArray a, ...) {
    va_list indices;
    va_start(indices, a);
    const std::int32_t f = flatIndexV(a.ndims, a.dims, indices);
    va_end(indices);
    return a.data[f];
}

// Stores the pointer s itself, so the array and the caller share the text; the pointer previously
// at that place is overwritten.
void StringSetElement(char* s, StringArray a, ...) {
    va_list indices;
    va_start(indices, a);
    const std::int32_t f = flatIndexV(a.ndims, a.dims, indices);
    va_end(indices);
    a.data[f] = s;
}

std::int32_t StringSize(StringArray a, int i) { return ar::size(a, i); }
IntegerArray StringSizes(StringArray a) { return ar::sizes(a); }

// The dims go out as integer messages, one for the count then one per dimension, and each element
// text as one message: a 2-by-3 array gives 3 integer messages and 6 texts.
void StringPrint(StringArray a) {
    krt::KorvaneMessageInt("Dims: ", a.ndims);
    for (int k = 0; k < a.ndims; ++k) krt::KorvaneMessageInt(" ", a.dims[k]);
    const std::int32_t n = ar::nrElements(a);
    for (std::int32_t i = 0; i < n; ++i) modelMessage(a.data[i]);
}

StringArray StringSubscript(StringArray a, ...) {
    va_list items;
    va_start(items, a);
    const StringArray r = ar::subscript(a, items);
    va_end(items);
    return r;
}

// The subscript items follow out, the last named parameter, so va_start is given out.
void StringAssignSubscript(StringArray a, StringArray out, ...) {
    va_list items;
    va_start(items, out);
    ar::assignSubscript(a, out, items);
    va_end(items);
}

StringArray StringRecordScalarSlice(RealArray records, std::uint64_t fieldOffset) {
    return ar::recordScalarSlice<StringArray>(records, fieldOffset);
}

StringArray StringRecordSlice(RealArray records, std::uint64_t fieldOffset) {
    return ar::recordSlice<StringArray>(records, fieldOffset);
}

// va_start is given n although k comes first, because n is the last named parameter; the n arrays
// follow it.
StringArray StringCat(int k, int n, ...) {
    va_list arrays;
    va_start(arrays, n);
    const StringArray r = ar::cat<StringArray>(k, n, arrays);
    va_end(arrays);
    return r;
}

StringArray StringPromote(StringArray a, int n) { return ar::promote(a, n); }
StringArray StringPromoteScalar(char* s, int n) { return ar::promoteScalar<StringArray>(s, n); }
// Returns the single element's pointer, not a copy of its text.
char* StringScalar(StringArray a) { return ar::scalar(a); }
StringArray StringVector(StringArray a) { return ar::vector(a); }
StringArray StringMatrix(StringArray a) { return ar::matrix(a); }
StringArray StringReverseDims(StringArray a) { return ar::reverseDims(a); }
StringArray StringBlockView(int k, int j, StringArray a) { return ar::blockView(k, j, a); }
StringArray StringTranspose(StringArray a) { return ar::transpose(a); }
StringArray StringSymmetric(StringArray a) { return ar::symmetric(a); }
