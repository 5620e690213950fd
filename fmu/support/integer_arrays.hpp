// Integer and Boolean arrays of generated model code (Boolean arrays are
// Integer arrays holding 0 and 1). The twins of the Real members take the
// same arguments and make the same checks, with 32-bit elements whose
// arithmetic wraps around (two's complement) on overflow.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "fmu/support/array_descriptors.hpp"

std::int32_t IntegerNrElements(IntegerArray a);
std::int32_t IntegerMatchingSizes(IntegerArray a, IntegerArray b);

// Construction.
IntegerArray IntegerAllocDims(int ndims, ...);
IntegerArray IntegerAllocDimsV(int ndims, va_list sizes);
IntegerArray IntegerAllocDimsNon(int ndims, ...);
IntegerArray IntegerAllocDimsVNon(int ndims, va_list sizes);
IntegerArray IntegerAllocLike(IntegerArray a);
IntegerArray IntegerAllocMatrix(int rows, int columns);
IntegerArray IntegerAllocVector(int n);
IntegerArray IntegerVectorLiteral(int n, ...);
IntegerArray IntegerArrayOfArrays(int n, ...);
IntegerArray IntegerFillScalar(int v, int ndims, ...);
IntegerArray IntegerFillArray(IntegerArray s, int n, ...);
IntegerArray IntegerClone(IntegerArray a);
IntegerArray IntegerArrayView(std::int32_t* data, int ndims, ...);
namespace altivex {
// An integral double as an Integer. Outside the Integer range [-2^31, 2^31)
// (or NaN) the model assertion with the caller's condition text and message
// fails, which ends the evaluation.
std::int32_t integerInRange(double integral, const char* conditionText, const char* message);
}  // namespace altivex

// integer(x) of every element: floor, then a value outside the Integer range
// (or NaN) is a model error.
IntegerArray IntegerFromReal(RealArray a);
// The stored doubles of an Integer vector, truncated toward zero; a value
// outside the Integer range (or NaN) is a model error.
IntegerArray IntegerFromRealData(const double* values, int ndims, ...);

// In place and element access.
IntegerArray IntegerFill(IntegerArray a, int v);
void IntegerAssign(IntegerArray a, IntegerArray b);
std::int32_t IntegerGetElement(IntegerArray a, ...);
void IntegerSetElement(std::int32_t v, IntegerArray a, ...);
std::int32_t IntegerSize(IntegerArray a, int i);
IntegerArray IntegerSizes(IntegerArray a);
void IntegerPrint(IntegerArray a);

// Subscripting, record slices and shape operations.
IntegerArray IntegerSubscript(IntegerArray a, ...);
void IntegerAssignSubscript(IntegerArray a, IntegerArray out, ...);
IntegerArray IntegerRecordScalarSlice(RealArray records, std::uint64_t fieldOffset);
IntegerArray IntegerRecordSlice(RealArray records, std::uint64_t fieldOffset);
IntegerArray IntegerCat(int k, int n, ...);
IntegerArray IntegerPromote(IntegerArray a, int n);
IntegerArray IntegerPromoteScalar(std::int32_t v, int n);
std::int32_t IntegerScalar(IntegerArray a);
IntegerArray IntegerVector(IntegerArray a);
IntegerArray IntegerMatrix(IntegerArray a);
IntegerArray IntegerReverseDims(IntegerArray a);
// Block j (from 0) after the first k dimensions of a, sharing a's sizes and
// data; no check.
IntegerArray IntegerBlockView(int k, int j, IntegerArray a);

// Arithmetic (wrapping).
IntegerArray IntegerAddRes(IntegerArray res, IntegerArray a, IntegerArray b);
IntegerArray IntegerSubtractRes(IntegerArray res, IntegerArray a, IntegerArray b);
IntegerArray IntegerScaleRes(IntegerArray res, IntegerArray a, std::int32_t s);
IntegerArray IntegerNegateRes(IntegerArray res, IntegerArray a);
IntegerArray IntegerAdd(IntegerArray a, IntegerArray b);
IntegerArray IntegerSubtract(IntegerArray a, IntegerArray b);
IntegerArray IntegerScale(IntegerArray a, std::int32_t s);
IntegerArray IntegerNegate(IntegerArray a);
std::int32_t IntegerSum(IntegerArray a);
std::int32_t IntegerSumAbs(IntegerArray a);
std::int32_t IntegerProduct(IntegerArray a);
std::int32_t IntegerMax(IntegerArray a);
std::int32_t IntegerMin(IntegerArray a);

// Matrix functions and products.
IntegerArray IntegerTranspose(IntegerArray a);
IntegerArray IntegerOuterProduct(IntegerArray a, IntegerArray b);
IntegerArray IntegerSymmetric(IntegerArray a);
IntegerArray IntegerDiagonal(IntegerArray v);
IntegerArray IntegerCross(IntegerArray x, IntegerArray y);
IntegerArray IntegerSkew(IntegerArray x);
IntegerArray IntegerIdentity(int n);
IntegerArray IntegerRange(int start, int stop, int stride);
IntegerArray IntegerMatMulRes(IntegerArray res, IntegerArray a, IntegerArray b);
IntegerArray IntegerMatVecRes(IntegerArray res, IntegerArray a, IntegerArray b);
IntegerArray IntegerVecMatRes(IntegerArray res, IntegerArray a, IntegerArray b);
std::int32_t IntegerScalarProduct(IntegerArray a, IntegerArray b);
IntegerArray IntegerMatMul(IntegerArray a, IntegerArray b);
IntegerArray IntegerMatVec(IntegerArray a, IntegerArray b);
IntegerArray IntegerVecMat(IntegerArray a, IntegerArray b);
IntegerArray IntegerMatPower(IntegerArray a, int n);

// Boolean arrays: every non-zero element counts as true; results hold 0 and 1.
IntegerArray IntegerNot(IntegerArray a);
IntegerArray IntegerAnd(IntegerArray a, IntegerArray b);
IntegerArray IntegerOr(IntegerArray a, IntegerArray b);
