/*
 * Integer arrays of 32-bit elements, built on the shared array code by giving it Integer traits:
 * allocation, wrapping arithmetic, seeds for max and min searches, and condition texts. Each
 * exported Integer function forwards to a generic routine in ar, turning its variadic sizes,
 * indices, values or arrays into a va_list that it ends before returning. The functions written
 * out here are the conversions from Real data, which range-check every element, the Integer range,
 * and the element-wise logical operations, which give 0 or 1.
 */
#include "fmu/support/integer_arrays.hpp"

#include <cmath>
#include <limits>

#include "fmu/support/array_family.hpp"

namespace altivex {

// Element arithmetic in unsigned 32 bits: overflow wraps around instead of
// being undefined.
template <>
struct ArrayTraits<IntegerArray> {
    using VaElement = int;
    static std::int32_t* alloc(int n) { return allocIntegers(n); }
    static std::int32_t* allocNon(int n) { return allocIntegersNon(n); }
    // Signed overflow is undefined in C++, so the sum is taken on unsigned values and cast back;
    // add(2147483647, 1) gives -2147483648.
    static std::int32_t add(std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    }
    static std::int32_t subtract(std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    }
    static std::int32_t multiply(std::int32_t a, std::int32_t b) {
        // Keeps the low 32 bits of the product; multiply(65536, 65536) gives 0.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    }
    static std::int32_t negate(std::int32_t a) {
        // Negating the most negative value gives the same value back, because 2^31 has no positive
        // 32-bit form.
        return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    }
    // Seed for a max search: every Integer element is at least this, so the first element always
    // replaces it; minStart does the same for a min search.
    static constexpr std::int32_t maxStart = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int32_t minStart = std::numeric_limits<std::int32_t>::max();
    // Condition texts handed to the shared array code, one for each kind of size check it makes
    // for Integer arrays.
    static constexpr ArrayConditionTexts texts{"IntegerMatchingSizes(a,b)",
                                               "IntegerMatchingSizes(res,a)",
                                               "IntegerMatchingSizes(first,next)",
                                               "IntegerMatchingSizes(elemi,elem)",
                                               "IntegerNrElements(a)==1",
                                               "IntegerNrElements(a)==IntegerNrElements(res)"};
};

}  // namespace altivex

namespace altivex {

// Accepts the half-open range [-2^31, 2^31): -2147483648.0 passes and 2147483648.0 fails. Callers
// pass values already floored or truncated, so the cast below drops no fraction.
std::int32_t integerInRange(double integral, const char* conditionText, const char* message) {
    constexpr double kLow = -2147483648.0;  // -2^31
    constexpr double kHigh = 2147483648.0;  // 2^31
    // Written so that NaN fails as well.
    modelAssert(integral >= kLow && integral < kHigh, conditionText, message);
    // Reached only when the assertion passes, so the value fits and the conversion is defined.
    return static_cast<std::int32_t>(integral);
}

}  // namespace altivex

namespace ar = altivex::arrays;
using IntegerOps = altivex::ArrayTraits<IntegerArray>;

namespace {

// The conversions of Real arrays to Integer arrays share one failure text.
std::int32_t toInteger(double integral) {
    // Each element of a Real-to-Integer conversion goes through this, so a single NaN or
    // out-of-range element fails the whole conversion with the same condition text and message.
    return altivex::integerInRange(integral, "(x>=-2147483648.0)&&(x<2147483648.0)",
                                   "Real value outside the Integer range (or not a number) converted to Integer");
}

}  // namespace

std::int32_t IntegerNrElements(IntegerArray a) { return ar::nrElements(a); }
// Gives the generic size comparison back as an Integer 1 or 0.
std::int32_t IntegerMatchingSizes(IntegerArray a, IntegerArray b) { return ar::matchingSizes(a, b) ? 1 : 0; }

// Each size follows ndims in the argument list; the list is ended before the array is returned.
IntegerArray IntegerAllocDims(int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const IntegerArray r = ar::allocDimsV<IntegerArray>(ndims, sizes);
    va_end(sizes);
    return r;
}

// The caller started the va_list and must end it; this form only reads the sizes from it.
IntegerArray IntegerAllocDimsV(int ndims, va_list sizes) { return ar::allocDimsV<IntegerArray>(ndims, sizes); }

IntegerArray IntegerAllocDimsNon(int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const IntegerArray r = ar::allocDimsVNon<IntegerArray>(ndims, sizes);
    va_end(sizes);
    return r;
}

IntegerArray IntegerAllocDimsVNon(int ndims, va_list sizes) { return ar::allocDimsVNon<IntegerArray>(ndims, sizes); }
IntegerArray IntegerAllocLike(IntegerArray a) { return ar::allocLike(a); }
IntegerArray IntegerAllocMatrix(int rows, int columns) { return ar::allocMatrix<IntegerArray>(rows, columns); }
IntegerArray IntegerAllocVector(int n) { return ar::allocVector<IntegerArray>(n); }

IntegerArray IntegerVectorLiteral(int n, ...) {
    va_list values;
    va_start(values, n);
    const IntegerArray r = ar::vectorLiteral<IntegerArray>(n, values);
    va_end(values);
    return r;
}

IntegerArray IntegerArrayOfArrays(int n, ...) {
    va_list arrays;
    va_start(arrays, n);
    const IntegerArray r = ar::arrayOfArrays<IntegerArray>(n, arrays);
    va_end(arrays);
    return r;
}

IntegerArray IntegerFillScalar(int v, int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const IntegerArray r = ar::fillScalar<IntegerArray>(v, ndims, sizes);
    va_end(sizes);
    return r;
}

IntegerArray IntegerFillArray(IntegerArray s, int n, ...) {
    va_list sizes;
    va_start(sizes, n);
    const IntegerArray r = ar::fillArray(s, n, sizes);
    va_end(sizes);
    return r;
}

IntegerArray IntegerClone(IntegerArray a) { return ar::clone(a); }

IntegerArray IntegerArrayView(std::int32_t* data, int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const IntegerArray r = ar::view<IntegerArray>(data, ndims, sizes);
    va_end(sizes);
    return r;
}

// The result reuses a's ndims and dims pointer instead of copying them, so it shares its size
// array with a. Elements are floored: -1.5 becomes -2 and 2.7 becomes 2.
IntegerArray IntegerFromReal(RealArray a) {
    IntegerArray r{a.ndims, a.dims, nullptr};
    const std::int32_t n = productOfDims(a.ndims, a.dims);
    r.data = allocIntegers(n);
    for (std::int32_t i = 0; i < n; ++i) r.data[i] = toInteger(std::floor(a.data[i]));
    return r;
}

// values must hold at least as many elements as the product of the sizes. Elements are truncated
// toward zero, unlike IntegerFromReal: -1.5 becomes -1.
IntegerArray IntegerFromRealData(const double* values, int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    IntegerArray r = ar::allocDimsV<IntegerArray>(ndims, sizes);
    va_end(sizes);
    const std::int32_t n = ar::nrElements(r);
    for (std::int32_t k = 0; k < n; ++k) r.data[k] = toInteger(std::trunc(values[k]));
    return r;
}

IntegerArray IntegerFill(IntegerArray a, int v) { return ar::fill(a, v); }
void IntegerAssign(IntegerArray a, IntegerArray b) { ar::assign(a, b); }

// The indices follow a in the argument list; flatIndexV turns them into the offset into data, and
// the element is read there with no further check.
std::int32_t IntegerGetElement(IntegerArray a, ...) {
    va_list indices;
    va_start(indices, a);
    const std::int32_t f = flatIndexV(a.ndims, a.dims, indices);
    va_end(indices);
    return a.data[f];
}

// The new value comes first so that the variadic indices can follow the array, as in
// IntegerGetElement.
void IntegerSetElement(std::int32_t v, IntegerArray a, ...) {
    va_list indices;
    va_start(indices, a);
    const std::int32_t f = flatIndexV(a.ndims, a.dims, indices);
    va_end(indices);
    a.data[f] = v;
}

std::int32_t IntegerSize(IntegerArray a, int i) { return ar::size(a, i); }
IntegerArray IntegerSizes(IntegerArray a) { return ar::sizes(a); }
void IntegerPrint(IntegerArray a) { ar::print(a); }

IntegerArray IntegerSubscript(IntegerArray a, ...) {
    va_list items;
    va_start(items, a);
    const IntegerArray r = ar::subscript(a, items);
    va_end(items);
    return r;
}

void IntegerAssignSubscript(IntegerArray a, IntegerArray out, ...) {
    va_list items;
    va_start(items, out);
    ar::assignSubscript(a, out, items);
    va_end(items);
}

IntegerArray IntegerRecordScalarSlice(RealArray records, std::uint64_t fieldOffset) {
    return ar::recordScalarSlice<IntegerArray>(records, fieldOffset);
}

IntegerArray IntegerRecordSlice(RealArray records, std::uint64_t fieldOffset) {
    return ar::recordSlice<IntegerArray>(records, fieldOffset);
}

IntegerArray IntegerCat(int k, int n, ...) {
    va_list arrays;
    va_start(arrays, n);
    const IntegerArray r = ar::cat<IntegerArray>(k, n, arrays);
    va_end(arrays);
    return r;
}

IntegerArray IntegerPromote(IntegerArray a, int n) { return ar::promote(a, n); }
IntegerArray IntegerPromoteScalar(std::int32_t v, int n) { return ar::promoteScalar<IntegerArray>(v, n); }
std::int32_t IntegerScalar(IntegerArray a) { return ar::scalar(a); }
IntegerArray IntegerVector(IntegerArray a) { return ar::vector(a); }
IntegerArray IntegerMatrix(IntegerArray a) { return ar::matrix(a); }
IntegerArray IntegerReverseDims(IntegerArray a) { return ar::reverseDims(a); }
IntegerArray IntegerBlockView(int k, int j, IntegerArray a) { return ar::blockView(k, j, a); }

IntegerArray IntegerAddRes(IntegerArray res, IntegerArray a, IntegerArray b) { return ar::addRes(res, a, b); }
IntegerArray IntegerSubtractRes(IntegerArray res, IntegerArray a, IntegerArray b) {
    return ar::subtractRes(res, a, b);
}
IntegerArray IntegerScaleRes(IntegerArray res, IntegerArray a, std::int32_t s) { return ar::scaleRes(res, a, s); }
IntegerArray IntegerNegateRes(IntegerArray res, IntegerArray a) { return ar::negateRes(res, a); }
// The forms without Res allocate a result shaped like a and fill it through the matching Res
// routine.
IntegerArray IntegerAdd(IntegerArray a, IntegerArray b) { return ar::addRes(ar::allocLike(a), a, b); }
IntegerArray IntegerSubtract(IntegerArray a, IntegerArray b) { return ar::subtractRes(ar::allocLike(a), a, b); }
IntegerArray IntegerScale(IntegerArray a, std::int32_t s) { return ar::scaleRes(ar::allocLike(a), a, s); }
IntegerArray IntegerNegate(IntegerArray a) { return ar::negateRes(ar::allocLike(a), a); }
std::int32_t IntegerSum(IntegerArray a) { return ar::sum(a); }
std::int32_t IntegerSumAbs(IntegerArray a) { return ar::sumAbs(a); }
std::int32_t IntegerProduct(IntegerArray a) { return ar::product(a); }
std::int32_t IntegerMax(IntegerArray a) { return ar::max(a); }
std::int32_t IntegerMin(IntegerArray a) { return ar::min(a); }

IntegerArray IntegerTranspose(IntegerArray a) { return ar::transpose(a); }
IntegerArray IntegerOuterProduct(IntegerArray a, IntegerArray b) { return ar::outerProduct(a, b); }
IntegerArray IntegerSymmetric(IntegerArray a) { return ar::symmetric(a); }
IntegerArray IntegerDiagonal(IntegerArray v) { return ar::diagonal(v); }
IntegerArray IntegerCross(IntegerArray x, IntegerArray y) { return ar::cross(x, y); }
IntegerArray IntegerSkew(IntegerArray x) { return ar::skew(x); }
IntegerArray IntegerIdentity(int n) { return ar::identity<IntegerArray>(n); }

// start:stride:stop with an exact element count; the elements step in
// wrapping Integer arithmetic.
IntegerArray IntegerRange(int start, int stop, int stride) {
    // Checked first so that a zero stride never reaches the element count.
    modelAssert(stride != 0, "stride!=0", "range requires non-zero stride");
    // The loop writes exactly n values from start in steps of stride; for start 1, stride 2 and a
    // count of 4 it writes 1, 3, 5, 7.
    const std::int32_t n = rangeElementCount(start, stride, stop);
    IntegerArray r = IntegerAllocVector(n);
    std::int32_t v = start;
    for (std::int32_t k = 0; k < n; ++k) {
        r.data[k] = v;
        // The step after the last element can pass the Integer limits, for a range ending near
        // 2147483647, so it uses the wrapping add rather than signed addition.
        v = IntegerOps::add(v, stride);
    }
    return r;
}

IntegerArray IntegerMatMulRes(IntegerArray res, IntegerArray a, IntegerArray b) { return ar::matMulRes(res, a, b); }
IntegerArray IntegerMatVecRes(IntegerArray res, IntegerArray a, IntegerArray b) { return ar::matVecRes(res, a, b); }
IntegerArray IntegerVecMatRes(IntegerArray res, IntegerArray a, IntegerArray b) { return ar::vecMatRes(res, a, b); }
std::int32_t IntegerScalarProduct(IntegerArray a, IntegerArray b) { return ar::scalarProduct(a, b); }
IntegerArray IntegerMatMul(IntegerArray a, IntegerArray b) { return ar::matMul(a, b); }
IntegerArray IntegerMatVec(IntegerArray a, IntegerArray b) { return ar::matVec(a, b); }
IntegerArray IntegerVecMat(IntegerArray a, IntegerArray b) { return ar::vecMat(a, b); }
IntegerArray IntegerMatPower(IntegerArray a, int n) { return ar::matPower(a, n); }

// Any nonzero element counts as true: 0 becomes 1, and 5 or -3 become 0.
IntegerArray IntegerNot(IntegerArray a) {
    IntegerArray r = ar::allocLike(a);
    const std::int32_t n = ar::nrElements(a);
    for (std::int32_t k = 0; k < n; ++k) r.data[k] = a.data[k] == 0 ? 1 : 0;
    return r;
}

namespace {

// The result takes a's shape and is allocated before b's sizes are checked against a's; message
// names the operation that failed. Elements are compared with zero, so 2 and -1 both count as
// true, and each result element is 1 or 0.
IntegerArray logical(IntegerArray a, IntegerArray b, bool conjunction, const char* message) {
    IntegerArray r = ar::allocLike(a);
    modelAssert(ar::matchingSizes(a, b), "IntegerMatchingSizes(a,b)", message);
    const std::int32_t n = ar::nrElements(a);
    for (std::int32_t k = 0; k < n; ++k)
        r.data[k] = conjunction ? (a.data[k] != 0 && b.data[k] != 0) : (a.data[k] != 0 || b.data[k] != 0);
    return r;
}

}  // namespace

IntegerArray IntegerAnd(IntegerArray a, IntegerArray b) {
    return logical(a, b, true, "and of arrays require arguments of matching size");
}

IntegerArray IntegerOr(IntegerArray a, IntegerArray b) {
    return logical(a, b, false, "or of arrays require arguments of matching size");
}
