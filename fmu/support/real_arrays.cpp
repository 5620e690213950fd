/*
 * Implements the Real array operations of model code, mostly by forwarding calls to the shared
 * templates of the arrays namespace. Those templates get the Real-specific allocation, arithmetic,
 * starting values and check texts through the ArrayTraits<RealArray> specialization. Variadic
 * entry points open the va_list, pass it on to a template or to flatIndexV, and close it before
 * returning. A few operations are written out here: conversion from Integer, record indexing
 * checks, the relative difference, ranges, linspace, and the matrix inverse. The inverse solves
 * one dense system per row of the result inside a buffer mark, so its work arrays are released
 * afterward.
 */
#include "fmu/support/real_arrays.hpp"

#include <cfloat>
#include <cmath>

#include "fmu/support/array_family.hpp"
#include "runtime/solvers/dense_systems.hpp"

namespace altivex {

// maxStart and minStart are the starting values of max and min: no finite element is below
// -DBL_MAX or above DBL_MAX.
template <>
struct ArrayTraits<RealArray> {
    using VaElement = double;
    static double* alloc(int n) { return allocReals(n); }
    static double* allocNon(int n) { return allocRealsNon(n); }
    static double add(double a, double b) { return a + b; }
    static double subtract(double a, double b) { return a - b; }
    static double multiply(double a, double b) { return a * b; }
    static double negate(double a) { return -a; }
    static constexpr double maxStart = -DBL_MAX;
    static constexpr double minStart = DBL_MAX;
    // Condition texts, in the field order of ArrayConditionTexts, for the size checks the
    // templates perform.
    static constexpr ArrayConditionTexts texts{
        "RealMatchingSizes(a,b)",     "RealMatchingSizes(res,a)", "RealMatchingSizes(first,next)",
        "RealMatchingSizes(elemi,elem)", "RealNrElements(a)==1",  "RealNrElements(a)==RealNrElements(res)"};
};

}  // namespace altivex

namespace ar = altivex::arrays;

namespace {

// Arguments of the dense solver for one column of the inverse.
constexpr int kInverseSystemNumber = 0;
constexpr int kInverseSolverMode = 3;

// Element count of a range from the quotient (stop - start) / stride; a
// quotient beyond the Integer range gives a count whose allocation fails.
std::int32_t rangeCount(double q) {
    // The quotient is NaN when a limit or the stride is NaN, and also for inf - inf or inf / inf.
    modelAssert(!std::isnan(q), "!isnan((stop-start)/stride)", "range requires numeric limits and stride");
    // Example: q 2.5 gives 3 elements; q -0.5 gives floor -1 + 1 = 0 elements; counts of
    // 2147483647 and above are clamped to that value.
    const double n = std::floor(q) + 1.0;
    if (n <= 0.0) return 0;
    return n >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(n);
}

}  // namespace

std::int32_t RealNrElements(RealArray a) { return ar::nrElements(a); }
std::int32_t RealMatchingSizes(RealArray a, RealArray b) { return ar::matchingSizes(a, b) ? 1 : 0; }

RealArray RealAllocDims(int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const RealArray r = ar::allocDimsV<RealArray>(ndims, sizes);
    va_end(sizes);
    return r;
}

RealArray RealAllocDimsV(int ndims, va_list sizes) { return ar::allocDimsV<RealArray>(ndims, sizes); }

RealArray RealAllocDimsNon(int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const RealArray r = ar::allocDimsVNon<RealArray>(ndims, sizes);
    va_end(sizes);
    return r;
}

RealArray RealAllocDimsVNon(int ndims, va_list sizes) { return ar::allocDimsVNon<RealArray>(ndims, sizes); }
RealArray RealAllocLike(RealArray a) { return ar::allocLike(a); }
RealArray RealAllocMatrix(int rows, int columns) { return ar::allocMatrix<RealArray>(rows, columns); }
RealArray RealAllocVector(int n) { return ar::allocVector<RealArray>(n); }

RealArray RealVectorLiteral(int n, ...) {
    va_list values;
    va_start(values, n);
    const RealArray r = ar::vectorLiteral<RealArray>(n, values);
    va_end(values);
    return r;
}

RealArray RealArrayOfArrays(int n, ...) {
    va_list arrays;
    va_start(arrays, n);
    const RealArray r = ar::arrayOfArrays<RealArray>(n, arrays);
    va_end(arrays);
    return r;
}

RealArray RealFillScalar(double v, int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const RealArray r = ar::fillScalar<RealArray>(v, ndims, sizes);
    va_end(sizes);
    return r;
}

RealArray RealFillArray(RealArray s, int n, ...) {
    va_list sizes;
    va_start(sizes, n);
    const RealArray r = ar::fillArray(s, n, sizes);
    va_end(sizes);
    return r;
}

RealArray RealFromInteger(IntegerArray a) {
    // The result shares a.dims; only the data is newly allocated and converted element by element.
    RealArray r{a.ndims, a.dims, nullptr};
    const std::int32_t n = productOfDims(a.ndims, a.dims);
    r.data = allocReals(n);
    for (std::int32_t i = 0; i < n; ++i) r.data[i] = a.data[i];
    return r;
}

RealArray RealClone(RealArray a) { return ar::clone(a); }

RealArray RealArrayView(double* data, int ndims, ...) {
    va_list sizes;
    va_start(sizes, ndims);
    const RealArray r = ar::view<RealArray>(data, ndims, sizes);
    va_end(sizes);
    return r;
}

RealArray RealFill(RealArray a, double v) { return ar::fill(a, v); }
void RealAssign(RealArray a, RealArray b) { ar::assign(a, b); }

double RealGetElement(RealArray a, ...) {
    va_list indices;
    va_start(indices, a);
    // flatIndexV turns the trailing indices, one per dimension, into an offset into the row-major
    // data.
    const std::int32_t f = flatIndexV(a.ndims, a.dims, indices);
    va_end(indices);
    return a.data[f];
}

void RealSetElement(double v, RealArray a, ...) {
    va_list indices;
    va_start(indices, a);
    const std::int32_t f = flatIndexV(a.ndims, a.dims, indices);
    va_end(indices);
    a.data[f] = v;
}

double* RealElementAddress(RealArray a, ...) {
    va_list indices;
    va_start(indices, a);
    const std::int32_t f = flatIndexV(a.ndims, a.dims, indices);
    va_end(indices);
    return a.data + f;
}

std::int32_t RealSize(RealArray a, int i) { return ar::size(a, i); }
IntegerArray RealSizes(RealArray a) { return ar::sizes(a); }
void RealPrint(RealArray a) { ar::print(a); }

std::int32_t RecordArraySize(RealArray a, int i) { return ar::size(a, i); }

RealArray RecordArrayElement(int k, int j, RealArray a) {
    // k may equal ndims, and j must lie below the product of the first k sizes.
    modelAssert(k >= 0 && k <= a.ndims && j >= 0 && j < productOfDims(k, a.dims),
                "(k>=0)&&(k<=a.ndims)&&(j>=0)&&(j<count)", "Index out of bounds");
    return RealBlockView(k, j, a);
}

IntegerArray RecordArraySizes(RealArray a) {
    IntegerArray b = ar::sizes(a);
    // b is the one-dimensional vector of sizes, so b.dims[0] is its length; lowering it by one
    // leaves out the last size, and the check keeps that length from going below zero.
    modelAssert(b.ndims > 0 && b.dims[0] > 0, "b.ndims>0 && b.dims[0]>0", "Error in record logic");
    b.dims[0] -= 1;
    return b;
}

RealArray RealRecordScalarSlice(RealArray a, std::uint64_t fieldOffset) {
    return ar::recordScalarSlice<RealArray>(a, fieldOffset);
}

RealArray RealRecordSlice(RealArray a, std::uint64_t fieldOffset) { return ar::recordSlice<RealArray>(a, fieldOffset); }

RealArray RealSubscript(RealArray a, ...) {
    va_list items;
    va_start(items, a);
    const RealArray r = ar::subscript(a, items);
    va_end(items);
    return r;
}

void RealAssignSubscript(RealArray a, RealArray out, ...) {
    va_list items;
    va_start(items, out);
    ar::assignSubscript(a, out, items);
    va_end(items);
}

RealArray RealCat(int k, int n, ...) {
    va_list arrays;
    va_start(arrays, n);
    const RealArray r = ar::cat<RealArray>(k, n, arrays);
    va_end(arrays);
    return r;
}

RealArray RealPromote(RealArray a, int n) { return ar::promote(a, n); }
RealArray RealPromoteScalar(double v, int n) { return ar::promoteScalar<RealArray>(v, n); }
double RealScalar(RealArray a) { return ar::scalar(a); }
RealArray RealVector(RealArray a) { return ar::vector(a); }
RealArray RealMatrix(RealArray a) { return ar::matrix(a); }
RealArray RealReverseDims(RealArray a) { return ar::reverseDims(a); }
RealArray RealBlockView(int k, int j, RealArray a) { return ar::blockView(k, j, a); }

RealArray RealAddRes(RealArray res, RealArray a, RealArray b) { return ar::addRes(res, a, b); }
RealArray RealSubtractRes(RealArray res, RealArray a, RealArray b) { return ar::subtractRes(res, a, b); }
RealArray RealScaleRes(RealArray res, RealArray a, double s) { return ar::scaleRes(res, a, s); }
RealArray RealNegateRes(RealArray res, RealArray a) { return ar::negateRes(res, a); }
// The plain forms allocate a result shaped like a and then run the Res form into it.
RealArray RealAdd(RealArray a, RealArray b) { return ar::addRes(ar::allocLike(a), a, b); }
RealArray RealSubtract(RealArray a, RealArray b) { return ar::subtractRes(ar::allocLike(a), a, b); }
RealArray RealScale(RealArray a, double s) { return ar::scaleRes(ar::allocLike(a), a, s); }
RealArray RealNegate(RealArray a) { return ar::negateRes(ar::allocLike(a), a); }

RealArray RealScaleDiv(RealArray a, double t) {
    modelAssert(t != 0.0, "t!=0", "Division by zero in function RealScaleDiv");
    // Scales by the reciprocal, so a result can differ in the last bit from dividing each element
    // by t.
    return ar::scaleRes(ar::allocLike(a), a, 1.0 / t);
}

double RealSum(RealArray a) { return ar::sum(a); }
double RealSumAbs(RealArray a) { return ar::sumAbs(a); }
double RealProduct(RealArray a) { return ar::product(a); }
double RealMax(RealArray a) { return ar::max(a); }
double RealMin(RealArray a) { return ar::min(a); }

double RealRelativeDiff(RealArray a, RealArray b) {
    const std::int32_t max_elem = ar::nrElements(a);
    // Only element counts are compared, so arrays of different shapes with equal counts are
    // accepted.
    modelAssert(max_elem == ar::nrElements(b), "max_elem==RealNrElements(b)", "Diff");
    double s = 0.0;
    for (std::int32_t i = 0; i < max_elem; ++i) {
        // Each difference is scaled by |a[i]| + 1, so the divisor is never below 1; example: a [3]
        // and b [1] give 2 / 4 = 0.5.
        const double t = (a.data[i] - b.data[i]) / (std::fabs(a.data[i]) + 1.0);
        // Adds the magnitude of t: positive terms are added, the others subtracted.
        s = t > 0 ? s + t : s - t;
    }
    return s;
}

RealArray RealTranspose(RealArray a) { return ar::transpose(a); }
RealArray RealOuterProduct(RealArray a, RealArray b) { return ar::outerProduct(a, b); }
RealArray RealSymmetric(RealArray a) { return ar::symmetric(a); }
RealArray RealDiagonal(RealArray v) { return ar::diagonal(v); }
RealArray RealCross(RealArray x, RealArray y) { return ar::cross(x, y); }
RealArray RealSkew(RealArray x) { return ar::skew(x); }
RealArray RealIdentity(int n) { return ar::identity<RealArray>(n); }

// start:stride:stop for Real values. The tolerance term lifts a quotient
// that rounding left just below an integer (0.3 / 0.1 = 2.9999999999999996).
RealArray RealRange(double start, double stop, double stride) {
    modelAssert(stride != 0.0, "stride!=0", "range requires non-zero stride");
    double d = stop - start;
    double s = stride;
    // Negating both d and s keeps the sign of the quotient and lets the tests below use a positive
    // stride; the elements still use the signed stride.
    if (stride < 0) {
        d = -d;
        s = -stride;
    }
    double tol = 0.0;
    if (std::floor(s) != s) tol = std::fabs(d);
    if (std::floor(d) != d) tol = tol + std::fabs(stop) + std::fabs(start);
    // Example: 5:-2:1 gives d 4, s 2, tol 0 and q 2, so three elements: 5, 3, 1. For 0:0.1:0.3
    // both tests add to tol, which lifts the quotient from 2.9999999999999996 to at least 3, so
    // there are four elements k * 0.1.
    const std::int32_t n = rangeCount((tol * 1.11022302462516e-16 + d) / s);
    RealArray r = RealAllocVector(n);
    // Each element is computed from start directly rather than by summing strides, so rounding
    // does not accumulate.
    for (std::int32_t k = 0; k < n; ++k) r.data[k] = static_cast<double>(k) * stride + start;
    return r;
}

RealArray RealLinspace(double x1, double x2, int n) {
    modelAssert(n >= 2, "n>=2", "Linspace number of point>=2");
    RealArray r = RealAllocVector(n);
    // n >= 2 keeps n - 1 from being zero here.
    const double h = (x2 - x1) / (n - 1);
    for (int k = 0; k < n - 1; ++k) r.data[k] = k * h + x1;
    // The last point is set to x2 exactly, because k * h + x1 can round away from it; example: 0,
    // 1, n 5 gives h 0.25 and 0, 0.25, 0.5, 0.75, 1.
    r.data[n - 1] = x2;
    return r;
}

RealArray RealMatMulRes(RealArray res, RealArray a, RealArray b) { return ar::matMulRes(res, a, b); }
RealArray RealMatVecRes(RealArray res, RealArray a, RealArray b) { return ar::matVecRes(res, a, b); }
RealArray RealVecMatRes(RealArray res, RealArray a, RealArray b) { return ar::vecMatRes(res, a, b); }
double RealScalarProduct(RealArray a, RealArray b) { return ar::scalarProduct(a, b); }
RealArray RealMatMul(RealArray a, RealArray b) { return ar::matMul(a, b); }
RealArray RealMatVec(RealArray a, RealArray b) { return ar::matVec(a, b); }
RealArray RealVecMat(RealArray a, RealArray b) { return ar::vecMat(a, b); }
RealArray RealMatPower(RealArray a, int n) { return ar::matPower(a, n); }

// One dense solve per unit vector. The solver reads the row-major data as a
// column-major matrix, the transpose of A: the solution of transpose(A) x =
// e(i) is row i of the inverse, which is where the right-hand side lies.
RealArray RealInverse(RealArray A) {
    modelAssert(A.ndims == 2, "A.ndims==2", "Can only invert matrices");
    modelAssert(A.dims[0] == A.dims[1], "A.dims[0]==A.dims[1]", "Can only invert square matrices");
    const int n = A.dims[0];
    // r is allocated before the mark, so restoreMark releases only the work arrays.
    RealArray r = RealAllocLike(A);
    const BufferMark m = takeMark();
    // Sizes are computed in 64 bits before countOf, so n * (n + 6) cannot overflow int.
    double* work = allocReals(ar::countOf(std::int64_t{n} * (n + 6) + 4));
    int* iwork = allocIntegers(ar::countOf(2 * std::int64_t{n} + 1));
    const int systemNumber = kInverseSystemNumber;
    const int mode = kInverseSolverMode;
    const double time = 0.0;
    const int flagA = 0, flagB = 0;
    int columns = A.dims[1];
    int order = n;
    for (int i = 0; i < n; ++i) {
        double* row = r.data + std::int64_t{i} * n;
        // Row i of r starts as the unit vector e(i), and the solver overwrites it in place with
        // the solution.
        for (int j = 0; j < n; ++j) row[j] = i == j ? 1.0 : 0.0;
        int word = 0;
        int IError = 0;
        vtrli3_(&systemNumber, &mode, A.data, &order, &columns, row, &time, &flagA, &flagB, work, iwork, &word,
                &IError);
        // For n 1 a solver error is not fatal: the row is set to 0 and the error cleared.
        if (IError != 0 && n == 1) {
            row[0] = 0.0;  // a singular 1 x 1 matrix inverts to 0
            IError = 0;
        }
        // A failed solve for n above 1 is a model error that does not return, so restoreMark below
        // is then not reached.
        modelAssert(IError == 0, "IError==0", "Inverse failed");
    }
    restoreMark(m);
    return r;
}
