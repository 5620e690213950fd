// One implementation of the array operations for every element type. Each
// member of the family (Real, Integer) supplies an ArrayTraits specialisation
// in its own source: the element buffer, the element arithmetic (Integer
// arithmetic wraps around), the reduction start values and the condition
// texts that name the member. The public functions of real_arrays.hpp and
// integer_arrays.hpp are thin forwarders to these templates.
//
// Every failed check is a model error (modelAssert) that does not return;
// no C++ object with a destructor lives in these frames (see the unwinding
// rule in runtime_context.hpp).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "fmu/support/array_core.hpp"
#include "fmu/support/array_descriptors.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "runtime/base/messages.hpp"

namespace altivex {

// The condition texts that name the member ("RealMatchingSizes(a,b)" ...).
struct ArrayConditionTexts {
    // Each text is passed to modelAssert as the condition string of a size or count check in this
    // file, so a failure names the member type: matchingAB in assign, addRes and subtractRes;
    // matchingResA in the Res forms; matchingFirstNext in arrayOfArrays; matchingElem in
    // recordSlice; scalarCount in scalar; matrixCount in matrix.
    const char* matchingAB;         // XMatchingSizes(a,b)
    const char* matchingResA;       // XMatchingSizes(res,a)
    const char* matchingFirstNext;  // XMatchingSizes(first,next)
    const char* matchingElem;       // XMatchingSizes(elemi,elem)
    const char* scalarCount;        // XNrElements(a)==1
    const char* matrixCount;        // XNrElements(a)==XNrElements(res)
};

// Declared only; every array type used with these templates needs a specialisation that supplies
// alloc, allocNon, VaElement, add, subtract, multiply, negate, maxStart, minStart and texts, or
// the template that names the missing member does not compile.
template <class A>
struct ArrayTraits;

namespace arrays {

// The element type is read off the type of the data member of a value-initialised A, so A must be
// default constructible and data must be a pointer; a data of type double* gives double.
template <class A>
using Element = std::remove_pointer_t<decltype(A{}.data)>;

// An element count held at the largest int32, so that its allocation fails
// with the buffer's overflow report instead of wrapping.
inline int countOf(std::int64_t n) {
    // Negative counts become 0 and counts above the int32 range become that range's largest value:
    // 3000000000 gives 2147483647.
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    return static_cast<int>(n < 0 ? 0 : (n > largest ? largest : n));
}

template <class A>
std::int32_t nrElements(const A& a) {
    // An array with no dimensions is a scalar and counts as one element; otherwise the count is
    // the product of the sizes, so dims {2,3} give 6 and any size of 0 gives 0.
    return a.ndims < 1 ? 1 : productOfDims(a.ndims, a.dims);
}

template <class A, class B>
bool matchingSizes(const A& a, const B& b) {
    // Only ndims and dims are read, so the two arguments may be descriptors of different element
    // types; equal shapes need equal ranks and equal sizes in the same order.
    if (a.ndims != b.ndims) return false;
    for (int k = 0; k < a.ndims; ++k)
        if (a.dims[k] != b.dims[k]) return false;
    return true;
}

template <class A>
void copyElements(Element<A>* to, const Element<A>* from, std::int64_t n) {
    // Element by element with assignment; n of zero or less copies nothing.
    for (std::int64_t i = 0; i < n; ++i) to[i] = from[i];
}

// A new array of the given sizes (checked), dims first, then data.
template <class A>
A allocShape(int ndims, const std::int32_t* sizes) {
    // The shape is checked before anything is allocated, and the sizes are copied into r's own
    // dims buffer, so the caller's sizes array is not kept.
    checkArrayShape(ndims, sizes);
    A r{ndims, allocSizes(ndims), nullptr};
    for (int k = 0; k < ndims; ++k) r.dims[k] = sizes[k];
    // The data is allocated only after r.dims is filled, because nrElements reads those sizes.
    r.data = ArrayTraits<A>::alloc(nrElements(r));
    return r;
}

template <class A>
A allocDimsV(int ndims, va_list sizes) {
    // Only the ndims and dims of the returned descriptor are used; its dims buffer becomes r's,
    // and r gets its own data.
    const RealArray d = dimsFromArgs(ndims, sizes);
    A r{d.ndims, d.dims, nullptr};
    r.data = ArrayTraits<A>::alloc(nrElements(r));
    return r;
}

template <class A>
A allocDimsVNon(int ndims, va_list sizes) {
    // Same as allocDimsV, but the sizes go through dimsFromArgsNon and the data through the
    // traits' allocNon.
    const RealArray d = dimsFromArgsNon(ndims, sizes);
    A r{d.ndims, d.dims, nullptr};
    r.data = ArrayTraits<A>::allocNon(nrElements(r));
    return r;
}

template <class A>
A allocLike(const A& a) {
    // Same shape as a with a fresh data buffer; the contents are not copied (clone does that).
    return allocShape<A>(a.ndims, a.dims);
}

template <class A>
A allocMatrix(int rows, int columns) {
    // The sizes are {rows, columns}; the functions below index such a matrix row by row, element
    // (i,j) at i*columns+j.
    const std::int32_t sizes[2] = {rows, columns};
    return allocShape<A>(2, sizes);
}

template <class A>
A allocVector(int n) {
    const std::int32_t sizes[1] = {n};
    return allocShape<A>(1, sizes);
}

template <class A>
A view(Element<A>* data, int ndims, va_list sizes) {
    const RealArray d = dimsFromArgs(ndims, sizes);
    // Nothing is allocated for the elements: the descriptor points at the caller's data, which
    // must already hold as many elements as the sizes give.
    return A{d.ndims, d.dims, data};
}

template <class A>
A vectorLiteral(int n, va_list values) {
    // The vector is allocated before any value is read, so the n values fill r.data[0] to
    // r.data[n-1] in order.
    A r = allocVector<A>(n);
    for (int k = 0; k < n; ++k)
        r.data[k] = static_cast<Element<A>>(va_arg(values, typename ArrayTraits<A>::VaElement));
    return r;
}

template <class A>
A fill(A a, Element<A> v) {
    // The descriptor is taken by value but its data is shared, so the fill changes the caller's
    // elements and the same array comes back.
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i) a.data[i] = v;
    return a;
}

template <class A>
A fillScalar(Element<A> v, int ndims, va_list sizes) {
    // A new array of the given sizes, with every element set to v.
    return fill(allocDimsV<A>(ndims, sizes), v);
}

template <class A>
A clone(const A& a) {
    // The copy has a's shape and exactly nrElements(a) elements taken from a.
    A r = allocLike(a);
    copyElements<A>(r.data, a.data, nrElements(a));
    return r;
}

// {a1, ..., an}: sizes (n, sizes of a1).
template <class A>
A arrayOfArrays(int n, va_list arrays) {
    // At least one array is needed, because the first array's shape fixes the shape of every
    // element of the result.
    modelAssert(n >= 1, "n>=1", "Array constructor requires at least one array");
    va_list look;
    // The first argument is read through a copy of the list, so the loop below still reads all n
    // arrays, starting again from the first one.
    va_copy(look, arrays);
    const A first = va_arg(look, A);
    va_end(look);
    // The new leading size is n and the rest are the sizes of the first array: three 2x2 arrays
    // give dims {3,2,2} and 12 elements, with array k starting at element 4k.
    A r{first.ndims + 1, allocSizes(first.ndims + 1), nullptr};
    r.dims[0] = n;
    for (int k = 0; k < first.ndims; ++k) r.dims[k + 1] = first.dims[k];
    const std::int32_t m = nrElements(first);
    // The count is formed in 64 bits and clamped by countOf, so n*m beyond the int32 range reaches
    // the allocator as its largest value and does not wrap.
    r.data = ArrayTraits<A>::alloc(countOf(std::int64_t{n} * m));
    for (int k = 0; k < n; ++k) {
        const A next = va_arg(arrays, A);
        // Every array, the first included, must have the first array's shape; the copy of an array
        // happens only after its check passes.
        modelAssert(matchingSizes(first, next), ArrayTraits<A>::texts.matchingFirstNext,
                    "Arrays in array must be of equal sizes");
        copyElements<A>(r.data + std::int64_t{k} * m, next.data, m);
    }
    return r;
}

// fill(s, d1, ..., dn): the sizes d followed by those of s, c copies of s.
template <class A>
A fillArray(const A& s, int n, va_list sizes) {
    // A negative count of leading sizes is a model error before anything is allocated.
    modelAssert(n >= 0, "ndims>=0", "Number of array dimensions must not be negative");
    const int ndims = n + s.ndims;
    A r{ndims, allocSizes(ndims), nullptr};
    // The n given sizes come first and the sizes of s after them, so for a 2-vector s and given
    // sizes 2,3 the result has dims {2,3,2}.
    for (int k = 0; k < n; ++k) r.dims[k] = va_arg(sizes, int);
    for (int k = 0; k < s.ndims; ++k) r.dims[n + k] = s.dims[k];
    // The whole shape is checked only once both parts are in place.
    checkArrayShape(ndims, r.dims);
    // c is the number of copies, the product of the given sizes; in the {2,3,2} example c is 6, m
    // is 2 and the result holds 12 elements, s repeated six times.
    const std::int32_t c = productOfDims(n, r.dims);
    const std::int32_t m = nrElements(s);
    r.data = ArrayTraits<A>::alloc(countOf(std::int64_t{c} * m));
    for (std::int32_t k = 0; k < c; ++k) copyElements<A>(r.data + std::int64_t{k} * m, s.data, m);
    return r;
}

template <class A>
void assign(A a, const A& b) {
    // The shapes must match exactly. a is a descriptor taken by value, but its data is shared, so
    // the copy lands in the caller's array.
    modelAssert(matchingSizes(a, b), ArrayTraits<A>::texts.matchingAB, "Array dimensions did not match");
    copyElements<A>(a.data, b.data, nrElements(b));
}

template <class A>
std::int32_t size(const A& a, int i) {
    // i is 1-based: size(a,1) is dims[0].
    modelAssert(i >= 1 && i <= a.ndims, "(i>=1)&&(i<=a.ndims)", "Size must be between 1 and ndims of array");
    return a.dims[i - 1];
}

template <class A>
IntegerArray sizes(const A& a) {
    // The result is a vector whose length is the number of dimensions; a zero-dimensional array
    // gives a vector of length 0.
    IntegerArray r{1, allocSizes(1), nullptr};
    r.dims[0] = a.ndims;
    r.data = allocIntegers(a.ndims);
    for (int k = 0; k < a.ndims; ++k) r.data[k] = a.dims[k];
    return r;
}

template <class A>
void print(const A& a) {
    // Prints the rank and each size first, then every element in storage order, converted to
    // double and passed with index i and 1.
    krt::KorvaneMessageInt("Dims: ", a.ndims);
    for (int k = 0; k < a.ndims; ++k) krt::KorvaneMessageInt(" ", a.dims[k]);
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i) modelMessageMatrixElement("", i, 1, static_cast<double>(a.data[i]));
}

// ---- subscripting -----------------------------------------------------

template <class A>
void subscriptGather(const SubscriptEntry* e, std::int64_t out, int outDim, std::int64_t src, int aDim, const A& a,
                     const A& r, std::int64_t block) {
    // Walks the subscript entries recursively, one entry per leading dimension of a. out is the
    // linear index into r over the result dimensions handled so far and src the linear index into
    // a; at the end item both count blocks of the trailing, unsubscripted dimensions, and one
    // block is copied.
    switch (e->kind) {
        case kSubscriptWhole: {
            // A whole-dimension entry takes every index of a's dimension, so the result dimension
            // has the same size and the same index as the source.
            const std::int32_t m = a.dims[aDim];
            for (std::int32_t i = 0; i < m; ++i)
                subscriptGather(e + 1, out * m + i, outDim + 1, src * m + i, aDim + 1, a, r, block);
            break;
        }
        case kSubscriptRange:
        case kSubscriptStepRange: {
            // The length of a range is the result size already worked out by subscript. The source
            // index is start-1 plus i steps: for a 4x3 a and a[2:3], block is 3; i=0 gives src 1
            // and copies a.data[3..5] to r.data[0..2], and i=1 gives src 2 and copies a.data[6..8]
            // to r.data[3..5].
            const std::int32_t n = r.dims[outDim];
            for (std::int32_t i = 0; i < n; ++i)
                subscriptGather(e + 1, out * n + i, outDim + 1,
                                src * a.dims[aDim] + (e->start - 1) + std::int64_t{i} * e->step, aDim + 1, a, r,
                                block);
            break;
        }
        case kSubscriptIndexVector:
            // Each vector element is a 1-based index into a's dimension and gives one position in
            // the result dimension, in vector order, so repeated indices copy the same block more
            // than once.
            for (std::int32_t i = 0; i < e->vector.dims[0]; ++i)
                subscriptGather(e + 1, out * r.dims[outDim] + i, outDim + 1,
                                src * a.dims[aDim] + e->vector.data[i] - 1, aDim + 1, a, r, block);
            break;
        case kSubscriptScalar:
            // A scalar index drops the dimension: out and outDim are left unchanged and only the
            // source moves to the selected index.
            subscriptGather(e + 1, out, outDim, src * a.dims[aDim] + e->index - 1, aDim + 1, a, r, block);
            break;
        // out and src are now block numbers, so the copy offsets are out*block and src*block.
        default:  // the end item
            copyElements<A>(r.data + out * block, a.data + src * block, block);
    }
}

// a[items]: a new array of the selected elements.
template <class A>
A subscript(const A& a, va_list items) {
    // decodeSubscripts fills the table from the variadic items, with at most kSubscriptTableSize
    // entries; the loops below stop at the first kSubscriptEnd entry.
    SubscriptEntry table[kSubscriptTableSize];
    decodeSubscripts(items, table, kSubscriptTableSize);
    int nargs = 0;
    int rdims = a.ndims;
    // A first pass counts the subscripts and the dimensions that scalar indices remove, because
    // r.dims must be allocated with the final rank before the second pass fills it.
    for (const SubscriptEntry* e = table; e->kind != kSubscriptEnd; ++e) {
        ++nargs;
        if (e->kind == kSubscriptScalar) {
            modelAssert(rdims > 0, "ndims>0", "Internal error in subscriptring of array");
            --rdims;
        }
    }
    // Fewer subscripts than dimensions are allowed; the dimensions without a subscript are kept
    // whole by the loop after the checks.
    modelAssert(nargs <= a.ndims, "nargs<=a.ndims", "Too many subscripts for array");
    A r{rdims, allocSizes(rdims), nullptr};
    int aDim = 0, outDim = 0;
    for (const SubscriptEntry* e = table; e->kind != kSubscriptEnd; ++e) {
        // The check on the subscript count keeps aDim below a.ndims here.
        const std::int32_t dim = a.dims[aDim];
        switch (e->kind) {
            case kSubscriptWhole:
                r.dims[outDim++] = dim;
                break;
            case kSubscriptRange:
            case kSubscriptStepRange: {
                // Only the two ends of a non-empty range are checked against the dimension; when
                // the range is empty no bound is checked and that result dimension gets size n.
                const std::int32_t n = rangeElementCount(e->start, e->step, e->stop);
                if (n > 0) {
                    modelAssert(e->start >= 1 && e->start <= dim, "(start>=1)&&(start<=a.dims[a_dim])",
                                "Range subscripting: start out of range");
                    modelAssert(e->stop >= 1 && e->stop <= dim, "(stop >=1)&&(stop <=a.dims[a_dim])",
                                "Range subscripting: end out of range");
                }
                r.dims[outDim++] = n;
                break;
            }
            case kSubscriptIndexVector: {
                const IntegerArray& v = e->vector;
                modelAssert(v.ndims == 1, "v.ndims==1",
                            "Array subscripting: only vectors (and scalars) allowed as indicies");
                r.dims[outDim++] = v.dims[0];
                // Every vector element is checked before anything is copied.
                for (std::int32_t i = 0; i < v.dims[0]; ++i)
                    modelAssert(v.data[i] >= 1 && v.data[i] <= dim, "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])",
                                "Array subscripting: vector index out of range");
                break;
            }
            default:  // scalar index: the dimension is dropped
                modelAssert(e->index >= 1 && e->index <= dim, "(i>=1)&&(i<=a.dims[a_dim])",
                            "Array subscripting: scalar index out of range");
                break;
        }
        ++aDim;
    }
    // The dimensions with no subscript are appended to the result unchanged.
    for (int k = nargs; k < a.ndims; ++k) r.dims[outDim++] = a.dims[k];
    // block is the element count of one trailing sub-array, the unit that subscriptGather copies
    // at its end item.
    const std::int32_t block = productOfDims(a.ndims - nargs, a.dims + nargs);
    r.data = ArrayTraits<A>::alloc(productOfDims(r.ndims, r.dims));
    // All checks are done by now, so the gather only reads positions inside a.
    subscriptGather(table, 0, 0, 0, 0, a, r, block);
    return r;
}

template <class A>
void subscriptScatter(const SubscriptEntry* e, std::int64_t out, int outDim, std::int64_t src, int aDim, const A& a,
                      const A& o, std::int64_t block) {
    // The mirror of subscriptGather: a is the value laid out in its own dimensions and o the
    // target; src indexes a and out indexes o, and at the end item one block of a is written into
    // o.
    switch (e->kind) {
        case kSubscriptWhole: {
            const std::int32_t m = a.dims[aDim];
            for (std::int32_t i = 0; i < m; ++i)
                subscriptScatter(e + 1, out * m + i, outDim + 1, src * m + i, aDim + 1, a, o, block);
            break;
        }
        case kSubscriptRange:
        case kSubscriptStepRange: {
            // The range runs over the value's dimension, which assignSubscript has already
            // required to equal the range length; each step lands at start-1 plus i steps in o's
            // dimension.
            const std::int32_t m = a.dims[aDim];
            for (std::int32_t i = 0; i < m; ++i)
                subscriptScatter(e + 1, out * o.dims[outDim] + (e->start - 1) + std::int64_t{i} * e->step,
                                 outDim + 1, src * m + i, aDim + 1, a, o, block);
            break;
        }
        case kSubscriptIndexVector:
            // Value position i goes to the 1-based target index held at vector position i.
            for (std::int32_t i = 0; i < e->vector.dims[0]; ++i)
                subscriptScatter(e + 1, out * o.dims[outDim] + e->vector.data[i] - 1, outDim + 1,
                                 src * a.dims[aDim] + i, aDim + 1, a, o, block);
            break;
        case kSubscriptScalar:
            // The value has no dimension for a scalar index, so only the target advances: src and
            // aDim stay unchanged while out moves to index-1 in o's dimension.
            subscriptScatter(e + 1, out * o.dims[outDim] + e->index - 1, outDim + 1, src, aDim, a, o, block);
            break;
        default:  // the end item
            copyElements<A>(o.data + out * block, a.data + src * block, block);
    }
}

// out[items] := value. Every check comes before the first write; the value
// is copied first, so that a value sharing out's data is read unchanged.
template <class A>
void assignSubscript(const A& value, const A& out, va_list items) {
    const A a = clone(value);
    SubscriptEntry table[kSubscriptTableSize];
    decodeSubscripts(items, table, kSubscriptTableSize);
    int outDim = 0, aDim = 0;
    // The checking pass walks the same entries as subscriptScatter: every entry except a scalar
    // index pairs one target dimension with one value dimension, and their sizes must agree before
    // anything is written.
    for (const SubscriptEntry* e = table; e->kind != kSubscriptEnd; ++e) {
        switch (e->kind) {
            case kSubscriptWhole:
                modelAssert(outDim < out.ndims, "out_dim<out.ndims", "Internal error in subscripting (:)");
                modelAssert(aDim < a.ndims, "a_dim<a.ndims", "Internal error in subscripting (:)");
                modelAssert(out.dims[outDim] == a.dims[aDim], "out.dims[out_dim]==a.dims[a_dim]",
                            "Assignment array subscripting: A[:]=B must have identical sizes");
                ++outDim;
                ++aDim;
                break;
            case kSubscriptRange:
            case kSubscriptStepRange: {
                modelAssert(outDim < out.ndims, "out_dim<out.ndims", "Internal error in subscripting: range");
                modelAssert(aDim < a.ndims, "a_dim<a.ndims", "Internal error in subscripting: range ");
                const std::int32_t num = rangeElementCount(e->start, e->step, e->stop);
                const std::int32_t dim = out.dims[outDim];
                // As in subscript, an empty range has its ends checked only when it is non-empty.
                if (num > 0) {
                    modelAssert(e->start >= 1 && e->start <= dim, "(start>=1)&&(start<=out.dims[out_dim])",
                                "Assignment array subscripting: start of range out of bounds");
                    modelAssert(e->stop >= 1 && e->stop <= dim, "(stop>=1)&&(stop<=out.dims[out_dim])",
                                "Assignment array subscripting: end of range out of bounds");
                }
                // The value's dimension must equal the range length even when the range is empty.
                modelAssert(a.dims[aDim] == num, "a.dims[a_dim]==num",
                            "Assignment array subscripting: A[a:b]=B must have identical sizes");
                ++outDim;
                ++aDim;
                break;
            }
            case kSubscriptIndexVector: {
                const IntegerArray& v = e->vector;
                modelAssert(outDim < out.ndims, "out_dim<out.ndims", "Internal error in vector subscripting");
                modelAssert(aDim < a.ndims, "a_dim<a.ndims", "Internal error in vector subscripting");
                modelAssert(v.ndims == 1, "v.ndims==1", "Assignment array subscripting: array index must be a vector");
                modelAssert(a.dims[aDim] == v.dims[0], "a.dims[a_dim]==v.dims[0]",
                            "Assignment array subscripting: A[vect]=B must have identical sizes");
                for (std::int32_t i = 0; i < v.dims[0]; ++i)
                    modelAssert(v.data[i] >= 1 && v.data[i] <= out.dims[outDim],
                                "(v.data[i]>=1)&&(v.data[i]<=out.dims[out_dim])",
                                "Assignment array subscripting: vector index out of bounds");
                ++outDim;
                ++aDim;
                break;
            }
            default:  // scalar index
                modelAssert(outDim < out.ndims, "out_dim<out.ndims", "Internal error in scalar subscripting");
                modelAssert(e->index >= 1 && e->index <= out.dims[outDim], "(i>=1)&&(i<=out.dims[out_dim])",
                            "Assignment array subscripting: scalar index out of bounds");
                ++outDim;
                break;
        }
    }
    // After the entries, the value and the target must have the same number of remaining
    // dimensions with equal sizes; these trailing dimensions make up the block.
    modelAssert(a.ndims - aDim == out.ndims - outDim, "a.ndims-a_dim==out.ndims-out_dim",
                "Assignment array subscripting: unequal number of dimensions");
    for (int i = aDim; i < a.ndims; ++i)
        modelAssert(a.dims[i] == out.dims[(i - aDim) + outDim], "a.dims[i]==out.dims[(i-a_dim)+out_dim]",
                    "Internal error in subscripting");
    // The scatter copies blocks of this many elements, the product of the value's dimensions that
    // have no subscript.
    const std::int32_t block = productOfDims(a.ndims - aDim, a.dims + aDim);
    subscriptScatter(table, 0, 0, 0, 0, a, out, block);
}

// ---- slices of arrays of records --------------------------------------

// The record array is a RealArray whose last size counts the 8-byte words
// of one record; the field lies at a byte offset inside each record.
inline const char* recordAt(const RealArray& records, std::int64_t k) {
    // w is the last size, the number of 8-byte words in one record, so record k starts k*w
    // elements into data: with w = 3, record 2 starts at element 6, byte 48.
    const std::int32_t w = records.dims[records.ndims - 1];
    return reinterpret_cast<const char*>(records.data + k * w);
}

template <class A>
A recordScalarSlice(const RealArray& records, std::uint64_t fieldOffset) {
    modelAssert(records.ndims >= 1, "a.ndims>=1", "Error in record logic");
    A r{records.ndims - 1, allocSizes(records.ndims - 1), nullptr};
    for (int k = 0; k < r.ndims; ++k) r.dims[k] = records.dims[k];
    // The count is the product of the leading sizes, which is the number of records.
    const std::int32_t count = nrElements(r);
    r.data = ArrayTraits<A>::alloc(count);
    // The field is copied bytewise from its byte offset inside each record, so it is read with
    // memcpy semantics whatever its alignment within the record.
    for (std::int32_t i = 0; i < count; ++i) std::memcpy(&r.data[i], recordAt(records, i) + fieldOffset, sizeof r.data[i]);
    return r;
}

template <class A>
A recordSlice(const RealArray& records, std::uint64_t fieldOffset) {
    // The first record must exist, because its field fixes the shape of every element of the
    // slice.
    modelAssert(nrElements(records) > 0 && records.ndims >= 1, "RealNrElements(a)>0",
                "Can only make record slices of non-empty arrays");
    A e;
    // Each field here holds an array descriptor; the first record's descriptor gives the element
    // shape that is appended after the record sizes.
    std::memcpy(&e, recordAt(records, 0) + fieldOffset, sizeof e);
    A r{records.ndims - 1 + e.ndims, nullptr, nullptr};
    r.dims = allocSizes(r.ndims);
    for (int k = 0; k < records.ndims - 1; ++k) r.dims[k] = records.dims[k];
    for (int k = 0; k < e.ndims; ++k) r.dims[records.ndims - 1 + k] = e.dims[k];
    const std::int32_t lenElem = nrElements(e);
    // The number of records is the total word count divided by the words per record: dims {4,5}
    // give 20/5 = 4 records.
    const std::int32_t lenA = nrElements(records) / records.dims[records.ndims - 1];
    const std::int32_t lenTemp = nrElements(r);
    modelAssert(std::int64_t{lenTemp} == std::int64_t{lenA} * lenElem, "lenTemp==lenA*lenElem", "Consistency");
    r.data = ArrayTraits<A>::alloc(lenTemp);
    for (std::int32_t l = 0; l < lenA; ++l) {
        A ei;
        std::memcpy(&ei, recordAt(records, l) + fieldOffset, sizeof ei);
        // Each record's field must have the first field's shape; its elements are copied to
        // position l*lenElem, so the slice is record after record.
        modelAssert(matchingSizes(ei, e), ArrayTraits<A>::texts.matchingElem,
                    "Can only slice homogenous record arrays");
        copyElements<A>(r.data + std::int64_t{l} * lenElem, ei.data, lenElem);
    }
    return r;
}

// ---- shape operations -------------------------------------------------

// cat(k, a1, ..., an).
template <class A>
A cat(int k, int n, va_list arrays) {
    // k is 1-based, and at least one array is needed because the first array's rank and sizes are
    // the reference for all the others.
    modelAssert(n >= 1, "n>=1", "cat requires at least one array");
    va_list look;
    // The first pass reads all n arrays through a copy of the list to check them and add up the
    // joined size; the copy loop then reads them again from the start of the original list.
    va_copy(look, arrays);
    const A first = va_arg(look, A);
    modelAssert(k >= 1 && k <= first.ndims, "(k>=1)&&(k<=first.ndims)",
                "cat requires a dimension between 1 and the number of dimensions of its arguments");
    A r{first.ndims, allocSizes(first.ndims), nullptr};
    for (int j = 0; j < first.ndims; ++j) r.dims[j] = first.dims[j];
    // The joined size is summed in 64 bits and clamped by countOf when stored.
    std::int64_t joined = first.dims[k - 1];
    for (int m = 1; m < n; ++m) {
        const A a = va_arg(look, A);
        modelAssert(a.ndims == first.ndims, "a.ndims==first.ndims", "Number of dimensions must match for cat");
        for (int j = 0; j < first.ndims; ++j)
            if (j != k - 1) modelAssert(first.dims[j] == a.dims[j], "first.dims[j]==a.dims[j]", "Sizes must match for cat");
        joined += a.dims[k - 1];
    }
    va_end(look);
    r.dims[k - 1] = countOf(joined);
    r.data = ArrayTraits<A>::alloc(productOfDims(r.ndims, r.dims));
    // outer is the product of the sizes before dimension k and inner the product after it. For
    // cat(2, a 2x3x2, b 2x1x2): R = 4, outer = 2, inner = 2; for i = 0, a's rows j = 0..2 go to
    // offsets 0, 2, 4 and b's row goes to offset 6, because offset has grown to 3 after a.
    const std::int64_t outer = productOfDims(k - 1, r.dims);
    const std::int64_t inner = productOfDims(r.ndims - k, r.dims + k);
    const std::int64_t R = r.dims[k - 1];
    std::int64_t offset = 0;
    for (int m = 0; m < n; ++m) {
        const A a = va_arg(arrays, A);
        const std::int64_t d = a.dims[k - 1];
        for (std::int64_t i = 0; i < outer; ++i)
            for (std::int64_t j = 0; j < d; ++j)
                copyElements<A>(r.data + ((i * R + offset + j) * inner), a.data + ((i * d + j) * inner), inner);
        offset += d;
    }
    return r;
}

template <class A>
A promote(const A& a, int n) {
    modelAssert(n >= a.ndims, "n>=a.ndims", "Promote cannot decrease number of dimensions");
    // No data is copied: the result shares a's data and gets new sizes with 1 for every added
    // dimension, so a 3-vector promoted to 3 dimensions has dims {3,1,1}.
    A r{n, allocSizes(n), a.data};
    for (int k = 0; k < n; ++k) r.dims[k] = k < a.ndims ? a.dims[k] : 1;
    return r;
}

template <class A>
A promoteScalar(Element<A> v, int n) {
    // A negative count of dimensions is a model error before anything is allocated.
    modelAssert(n >= 0, "ndims>=0", "Number of array dimensions must not be negative");
    // One element holding v, with n sizes all equal to 1; n = 0 gives a zero-dimensional array
    // that still counts as one element.
    Element<A>* data = ArrayTraits<A>::alloc(1);
    data[0] = v;
    A r{n, allocSizes(n), data};
    for (int k = 0; k < n; ++k) r.dims[k] = 1;
    return r;
}

template <class A>
Element<A> scalar(const A& a) {
    // Exactly one element is required, so both a zero-dimensional array and any array with all
    // sizes 1 qualify.
    modelAssert(nrElements(a) == 1, ArrayTraits<A>::texts.scalarCount, "scalar requires exactly one element");
    return a.data[0];
}

// Block j (from 0) after the first k dimensions of a: the remaining sizes
// (shared) and the data advanced by j blocks; no check.
template <class A>
A blockView(int k, int j, const A& a) {
    // The view shares a's dims and data: for a 2x3x4 a, k = 1 and j = 1 give dims {3,4} and data
    // advanced by 12 elements.
    return A{a.ndims - k, a.dims + k, a.data + std::int64_t{j} * productOfDims(a.ndims - k, a.dims + k)};
}

template <class A>
A vector(const A& a) {
    // At most one size may exceed 1; sizes of 0 and 1 are not counted, so {1,5,1} passes.
    bool found_non_one = false;
    for (int k = 0; k < a.ndims; ++k)
        if (a.dims[k] > 1) {
            modelAssert(!found_non_one, "!found_non_one", "vector requires exactly one vector non-unit dimension");
            found_non_one = true;
        }
    // The result shares a's data and is a single dimension of nrElements(a): {1,5,1} gives {5}.
    A r{1, allocSizes(1), a.data};
    r.dims[0] = nrElements(a);
    return r;
}

template <class A>
A matrix(const A& a) {
    modelAssert(a.ndims >= 1, "a.ndims>=1", "matrix requires an array argument");
    // The first two sizes are kept, a vector of size n becoming n x 1; the result shares a's data.
    A r{2, allocSizes(2), a.data};
    r.dims[0] = a.dims[0];
    r.dims[1] = a.ndims > 1 ? a.dims[1] : 1;
    // Equal counts mean that every size after the second is 1 (or that the array has no elements).
    modelAssert(nrElements(a) == nrElements(r), ArrayTraits<A>::texts.matrixCount,
                "matrix requires size(x,i)=1 for i>2");
    return r;
}

template <class A>
void reverseFill(const A& a, const A& r, std::int64_t o, std::int64_t s, std::int64_t t, int q) {
    const std::int32_t m = r.dims[q];
    if (q < a.ndims - 1) {
        for (std::int32_t i = 0; i < m; ++i) reverseFill(a, r, o * m + i, s + i * t, t * m, q + 1);
        return;
    }
    for (std::int32_t i = 0; i < m; ++i) r.data[o * m + i] = a.data[s + i * t];
}

// All dimensions reversed; for a matrix the transpose.
template <class A>
A reverseDims(const A& a) {
    // With at most one dimension nothing is reversed and a itself comes back, sharing its dims and
    // data.
    if (a.ndims <= 1) return a;
    // allocLike allocates the right element count; the sizes are then overwritten in reverse
    // order, which leaves the product unchanged.
    A r = allocLike(a);
    for (int k = 0; k < a.ndims; ++k) r.dims[k] = a.dims[a.ndims - 1 - k];
    reverseFill(a, r, 0, 0, 1, 0);
    return r;
}

// ---- elementwise arithmetic and reductions ----------------------------

template <class A>
A addRes(A res, const A& a, const A& b) {
    using T = ArrayTraits<A>;
    // Each result element is written only after its own two inputs are read at the same index, so
    // res may share data with a or b.
    modelAssert(matchingSizes(a, b), T::texts.matchingAB, "Add of arrays require arguments of matching size");
    modelAssert(matchingSizes(res, a), T::texts.matchingResA, "Add of arrays require result of matching size");
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i) res.data[i] = T::add(a.data[i], b.data[i]);
    return res;
}

template <class A>
A subtractRes(A res, const A& a, const A& b) {
    using T = ArrayTraits<A>;
    modelAssert(matchingSizes(a, b), T::texts.matchingAB, "Subtract of arrays require arguments of matching size");
    modelAssert(matchingSizes(res, a), T::texts.matchingResA, "Subtract of arrays require result of matching size");
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i) res.data[i] = T::subtract(a.data[i], b.data[i]);
    return res;
}

template <class A>
A scaleRes(A res, const A& a, Element<A> s) {
    using T = ArrayTraits<A>;
    // As in addRes, each element is read before its own position is written, so res may share a's
    // data.
    modelAssert(matchingSizes(res, a), T::texts.matchingResA, "Array times scalar require result of matching size");
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i) res.data[i] = T::multiply(s, a.data[i]);
    return res;
}

template <class A>
A negateRes(A res, const A& a) {
    using T = ArrayTraits<A>;
    modelAssert(matchingSizes(res, a), T::texts.matchingResA, "Negating a matrix require result of matching size");
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i) res.data[i] = T::negate(a.data[i]);
    return res;
}

template <class A>
Element<A> sum(const A& a) {
    // An array with no elements sums to 0.
    Element<A> s = 0;
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i) s = ArrayTraits<A>::add(s, a.data[i]);
    return s;
}

template <class A>
Element<A> sumAbs(const A& a) {
    using T = ArrayTraits<A>;
    Element<A> s = 0;
    const std::int32_t n = nrElements(a);
    // Negative elements are subtracted, which adds their magnitude; the arithmetic is the traits',
    // so Integer sums wrap around.
    for (std::int32_t i = 0; i < n; ++i) s = a.data[i] > 0 ? T::add(s, a.data[i]) : T::subtract(s, a.data[i]);
    return s;
}

template <class A>
Element<A> product(const A& a) {
    // An array with no elements has product 1.
    Element<A> p = 1;
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i) p = ArrayTraits<A>::multiply(p, a.data[i]);
    return p;
}

template <class A>
Element<A> max(const A& a) {
    // The traits' start value is the result when the array has no elements; otherwise only
    // elements above it can replace it.
    Element<A> m = ArrayTraits<A>::maxStart;
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i)
        if (a.data[i] > m) m = a.data[i];
    return m;
}

template <class A>
Element<A> min(const A& a) {
    // The traits' start value is the result when the array has no elements.
    Element<A> m = ArrayTraits<A>::minStart;
    const std::int32_t n = nrElements(a);
    for (std::int32_t i = 0; i < n; ++i)
        if (a.data[i] < m) m = a.data[i];
    return m;
}

// ---- matrix functions -------------------------------------------------

template <class A>
A transpose(const A& a) {
    // Swaps the first two dimensions and moves the trailing ones as blocks of c elements: for a
    // 2x3x2 a, c = 2 and the block at (j*3+i)*2 moves to (i*2+j)*2.
    modelAssert(a.ndims >= 2, "a.ndims>=2", "transpose requires ndims>=2");
    A r{a.ndims, allocSizes(a.ndims), nullptr};
    r.dims[0] = a.dims[1];
    r.dims[1] = a.dims[0];
    for (int k = 2; k < a.ndims; ++k) r.dims[k] = a.dims[k];
    r.data = ArrayTraits<A>::alloc(nrElements(r));
    const std::int64_t c = productOfDims(a.ndims - 2, a.dims + 2);
    for (std::int64_t i = 0; i < a.dims[1]; ++i)
        for (std::int64_t j = 0; j < a.dims[0]; ++j)
            copyElements<A>(r.data + (i * a.dims[0] + j) * c, a.data + (j * a.dims[1] + i) * c, c);
    return r;
}

template <class A>
A outerProduct(const A& a, const A& b) {
    modelAssert(a.ndims == 1, "a.ndims==1", "Outerproduct require a vector as first argument");
    modelAssert(b.ndims == 1, "b.ndims==1", "Outerproduct require a vector as second argument");
    A r = allocMatrix<A>(a.dims[0], b.dims[0]);
    // The result is a.dims[0] x b.dims[0] with r[i][j] = a[i]*b[j], stored row by row.
    for (std::int64_t i = 0; i < a.dims[0]; ++i)
        for (std::int64_t j = 0; j < b.dims[0]; ++j)
            r.data[i * b.dims[0] + j] = ArrayTraits<A>::multiply(a.data[i], b.data[j]);
    return r;
}

template <class A>
A symmetric(const A& a) {
    modelAssert(a.ndims == 2, "a.ndims==2", "symmetric requires ndims==2");
    modelAssert(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]", "symmetric requires square matrix");
    const std::int64_t n = a.dims[0];
    A r = allocMatrix<A>(a.dims[0], a.dims[0]);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j) r.data[i * n + j] = i <= j ? a.data[i * n + j] : a.data[j * n + i];
    return r;
}

template <class A>
A diagonal(const A& v) {
    modelAssert(v.ndims == 1, "a.ndims==1", "diagonal requires vector input");
    const std::int64_t n = v.dims[0];
    A r = allocMatrix<A>(v.dims[0], v.dims[0]);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j) r.data[i * n + j] = i == j ? v.data[i] : 0;
    return r;
}

template <class A>
A identity(int n) {
    A r = allocMatrix<A>(n, n);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j) r.data[i * n + j] = i == j ? 1 : 0;
    return r;
}

template <class A>
A cross(const A& x, const A& y) {
    using T = ArrayTraits<A>;
    A r = allocVector<A>(3);
    modelAssert(x.ndims == 1 && y.ndims == 1, "(x.ndims==1)&&(y.ndims==1)", "cross requires vector input");
    modelAssert(x.dims[0] == 3, "x.dims[0]==3", "cross requires 3-vector input for first argument");
    modelAssert(y.dims[0] == 3, "y.dims[0]==3", "cross requires 3-vector input for second argument");
    const Element<A>* p = x.data;
    const Element<A>* q = y.data;
    // The usual 3-vector cross product, x by y, component by component, using the traits'
    // arithmetic.
    r.data[0] = T::subtract(T::multiply(p[1], q[2]), T::multiply(p[2], q[1]));
    r.data[1] = T::subtract(T::multiply(p[2], q[0]), T::multiply(p[0], q[2]));
    r.data[2] = T::subtract(T::multiply(p[0], q[1]), T::multiply(p[1], q[0]));
    return r;
}

template <class A>
A skew(const A& x) {
    using T = ArrayTraits<A>;
    A r = allocMatrix<A>(3, 3);
    modelAssert(x.ndims == 1, "x.ndims==1", "skew requires vector input");
    modelAssert(x.dims[0] == 3, "x.dims[0]==3", "skew requires 3-vector input");
    const Element<A>* v = x.data;
    // The 3x3 matrix is written row by row so that skew(x) times y equals cross(x, y); for
    // example, row 0 times y gives v[1]*y[2] - v[2]*y[1].
    const Element<A> rows[9] = {0, T::negate(v[2]), v[1], v[2], 0, T::negate(v[0]), T::negate(v[1]), v[0], 0};
    copyElements<A>(r.data, rows, 9);
    return r;
}

// ---- products ---------------------------------------------------------

template <class A>
A matMulRes(A res, const A& a, const A& b) {
    using T = ArrayTraits<A>;
    modelAssert(res.ndims == 2, "res.ndims==2", "Matrix multiply gives a matrix as result");
    modelAssert(a.ndims == 2, "a.ndims==2", "Matrix multiply requires that first operand is a matrix");
    modelAssert(b.ndims == 2, "b.ndims==2", "Matrix multiply requires that second operand is a matrix");
    modelAssert(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
                "Matrix multiply requires that first dimension of result and first argument match");
    modelAssert(res.dims[1] == b.dims[1], "res.dims[1]==b.dims[1]",
                "Matrix multiply requires that second dimension of result and second argument match");
    modelAssert(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                "Matrix multiply requires that inner dimensions of operands match");
    // All three matrices are row-major: res[i][j] is the sum over k of a[i][k]*b[k][j], with a at
    // i*inner+k and b at k*columns+j.
    const std::int64_t rows = a.dims[0], inner = a.dims[1], columns = b.dims[1];
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t j = 0; j < columns; ++j) {
            Element<A> s = 0;
            for (std::int64_t k = 0; k < inner; ++k)
                s = T::add(s, T::multiply(a.data[i * inner + k], b.data[k * columns + j]));
            res.data[i * columns + j] = s;
        }
    return res;
}

template <class A>
A matVecRes(A res, const A& a, const A& b) {
    using T = ArrayTraits<A>;
    modelAssert(a.ndims == 2, "a.ndims==2", "Matrix times vector requires a matrix as first operand");
    modelAssert(b.ndims == 1, "b.ndims==1", "Matrix times vector requires a vector as second operand");
    modelAssert(res.ndims == 1, "res.ndims==1", "Matrix times vector gives a vector result");
    modelAssert(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
                "Matrix times vector: requires size(M*v,1)=size(M,1)");
    modelAssert(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]", "Matrix times vector: requires size(M,2)==size(v,1)");
    const std::int64_t rows = a.dims[0], inner = a.dims[1];
    for (std::int64_t i = 0; i < rows; ++i) {
        Element<A> s = 0;
        // res[i] is row i of a dotted with b.
        for (std::int64_t k = 0; k < inner; ++k) s = T::add(s, T::multiply(a.data[i * inner + k], b.data[k]));
        res.data[i] = s;
    }
    return res;
}

template <class A>
A vecMatRes(A res, const A& a, const A& b) {
    using T = ArrayTraits<A>;
    modelAssert(a.ndims == 1, "a.ndims==1", "Vector times matrix requires a vector as first operand");
    modelAssert(b.ndims == 2, "b.ndims==2", "Vector times matrix requires a matrix as second operand");
    modelAssert(res.ndims == 1, "res.ndims==1", "Vector times matrix gives a vector result");
    modelAssert(res.dims[0] == b.dims[1], "res.dims[0]==b.dims[1]",
                "Vector times matrix: requires size(v*M,1)=size(M,2)");
    modelAssert(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]", "Vector times matrix: requires size(v,1)=size(M,1)");
    const std::int64_t inner = b.dims[0], columns = b.dims[1];
    for (std::int64_t j = 0; j < columns; ++j) {
        Element<A> s = 0;
        // res[j] is a dotted with column j of b, read at stride columns.
        for (std::int64_t k = 0; k < inner; ++k) s = T::add(s, T::multiply(a.data[k], b.data[k * columns + j]));
        res.data[j] = s;
    }
    return res;
}

template <class A>
Element<A> scalarProduct(const A& a, const A& b) {
    using T = ArrayTraits<A>;
    modelAssert(a.ndims == 1, "a.ndims==1", "Scalar product requires vector as first operand");
    modelAssert(b.ndims == 1, "b.ndims==1", "Scalar product requires vector as second operand");
    modelAssert(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]", "Scalar product requires vectors of matching size");
    Element<A> s = 0;
    // The sum starts at 0 and uses the traits' arithmetic, so two vectors of length 0 give 0.
    for (std::int32_t k = 0; k < a.dims[0]; ++k) s = T::add(s, T::multiply(a.data[k], b.data[k]));
    return s;
}

// The plain products size their result only after the operand checks that
// guard the sizes they read; the messages are those of the Res forms.
template <class A>
A matMul(const A& a, const A& b) {
    modelAssert(a.ndims == 2, "a.ndims==2", "Matrix multiply requires that first operand is a matrix");
    modelAssert(b.ndims == 2, "b.ndims==2", "Matrix multiply requires that second operand is a matrix");
    return matMulRes(allocMatrix<A>(a.dims[0], b.dims[1]), a, b);
}

template <class A>
A matVec(const A& a, const A& b) {
    modelAssert(a.ndims == 2, "a.ndims==2", "Matrix times vector requires a matrix as first operand");
    // Only a's rank is needed to size the result; the checks on b and the remaining size checks
    // run inside matVecRes.
    return matVecRes(allocVector<A>(a.dims[0]), a, b);
}

template <class A>
A vecMat(const A& a, const A& b) {
    modelAssert(a.ndims == 1, "a.ndims==1", "Vector times matrix requires a vector as first operand");
    modelAssert(b.ndims == 2, "b.ndims==2", "Vector times matrix requires a matrix as second operand");
    return vecMatRes(allocVector<A>(b.dims[1]), a, b);
}

// a to the power n by repeated squaring; n = 1 returns a itself.
template <class A>
A matPower(const A& a, int n) {
    modelAssert(n >= 0, "n>=0", "Matrices can only be raised to positive integer");
    modelAssert(a.ndims == 2, "a.ndims==2", "Matrix raised to a positive integer requires a matrix as first operand");
    modelAssert(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]",
                "Matrix raised to a positive integer requires a square matrix as first operand");
    // For n = 1 the result is a itself, sharing its data, and no multiplication is done.
    if (n == 1) return a;
    if (n == 0) return identity<A>(a.dims[0]);
    // Odd powers take one factor off and even powers square a half power: n = 5 gives
    // matPower(a,4)*a, 4 gives h*h with h = matPower(a,2), and 2 gives a*a, three multiplications
    // in all.
    if (n % 2 == 1) return matMul(matPower(a, n - 1), a);
    const A h = matPower(a, n / 2);
    return matMul(h, h);
}

}  // namespace arrays
}  // namespace altivex
