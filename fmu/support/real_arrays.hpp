// Real arrays of generated model code: construction, element access,
// subscripting, shape operations, arithmetic and matrix functions. Results
// live in the calling thread's scratch buffers (runtime_context.hpp) from
// the place where they were allocated; descriptors are passed by value.
// Variadic lists: sizes and indices are int, element values double, arrays
// descriptors by value; the count before a list says how many follow.
// Every failed check is a model error (modelAssert) that does not return.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "fmu/support/array_descriptors.hpp"

// Counting and comparing.
std::int32_t RealNrElements(RealArray a);
std::int32_t RealMatchingSizes(RealArray a, RealArray b);

// Construction.
RealArray RealAllocDims(int ndims, ...);
RealArray RealAllocDimsV(int ndims, va_list sizes);
RealArray RealAllocDimsNon(int ndims, ...);
RealArray RealAllocDimsVNon(int ndims, va_list sizes);
RealArray RealAllocLike(RealArray a);
RealArray RealAllocMatrix(int rows, int columns);
RealArray RealAllocVector(int n);
RealArray RealVectorLiteral(int n, ...);
RealArray RealArrayOfArrays(int n, ...);
RealArray RealFillScalar(double v, int ndims, ...);
RealArray RealFillArray(RealArray s, int n, ...);
RealArray RealFromInteger(IntegerArray a);
RealArray RealClone(RealArray a);
RealArray RealArrayView(double* data, int ndims, ...);

// In place and element access.
RealArray RealFill(RealArray a, double v);
void RealAssign(RealArray a, RealArray b);
double RealGetElement(RealArray a, ...);
void RealSetElement(double v, RealArray a, ...);
double* RealElementAddress(RealArray a, ...);
std::int32_t RealSize(RealArray a, int i);
IntegerArray RealSizes(RealArray a);
void RealPrint(RealArray a);

// Arrays of records: a RealArray whose last size counts the 8-byte words of
// one record.
std::int32_t RecordArraySize(RealArray a, int i);
RealArray RecordArrayElement(int k, int j, RealArray a);
IntegerArray RecordArraySizes(RealArray a);
RealArray RealRecordScalarSlice(RealArray a, std::uint64_t fieldOffset);
RealArray RealRecordSlice(RealArray a, std::uint64_t fieldOffset);

// Subscripting: items of altivex::SubscriptKind, ending with the end item.
RealArray RealSubscript(RealArray a, ...);
void RealAssignSubscript(RealArray a, RealArray out, ...);

// Shape operations.
RealArray RealCat(int k, int n, ...);
RealArray RealPromote(RealArray a, int n);
RealArray RealPromoteScalar(double v, int n);
double RealScalar(RealArray a);
RealArray RealVector(RealArray a);
RealArray RealMatrix(RealArray a);
RealArray RealReverseDims(RealArray a);
// Block j (from 0) after the first k dimensions of a, sharing a's sizes and
// data; no check.
RealArray RealBlockView(int k, int j, RealArray a);

// Elementwise.
RealArray RealAddRes(RealArray res, RealArray a, RealArray b);
RealArray RealSubtractRes(RealArray res, RealArray a, RealArray b);
RealArray RealScaleRes(RealArray res, RealArray a, double s);
RealArray RealNegateRes(RealArray res, RealArray a);
RealArray RealAdd(RealArray a, RealArray b);
RealArray RealSubtract(RealArray a, RealArray b);
RealArray RealScale(RealArray a, double s);
RealArray RealNegate(RealArray a);
RealArray RealScaleDiv(RealArray a, double t);

// Reductions.
double RealSum(RealArray a);
double RealSumAbs(RealArray a);
double RealProduct(RealArray a);
double RealMax(RealArray a);
double RealMin(RealArray a);
double RealRelativeDiff(RealArray a, RealArray b);

// Matrix functions.
RealArray RealTranspose(RealArray a);
RealArray RealOuterProduct(RealArray a, RealArray b);
RealArray RealSymmetric(RealArray a);
RealArray RealDiagonal(RealArray v);
RealArray RealCross(RealArray x, RealArray y);
RealArray RealSkew(RealArray x);
RealArray RealIdentity(int n);
RealArray RealRange(double start, double stop, double stride);
RealArray RealLinspace(double x1, double x2, int n);

// Products.
RealArray RealMatMulRes(RealArray res, RealArray a, RealArray b);
RealArray RealMatVecRes(RealArray res, RealArray a, RealArray b);
RealArray RealVecMatRes(RealArray res, RealArray a, RealArray b);
double RealScalarProduct(RealArray a, RealArray b);
RealArray RealMatMul(RealArray a, RealArray b);
RealArray RealMatVec(RealArray a, RealArray b);
RealArray RealVecMat(RealArray a, RealArray b);
RealArray RealMatPower(RealArray a, int n);
RealArray RealInverse(RealArray A);
