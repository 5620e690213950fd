// Matrix files for model functions: named matrices read from, and written to,
// the run-time's matrix files (text "#1" files or binary level-4 MAT files).
//
// Results live in the calling thread's scratch buffers (no mark is taken by
// the readers); every failure is a model error (modelAssert) that does not
// return. Before an error unwinds, the file is closed and every matrix read
// from it freed. Matrix files are column-major, model arrays row-major: the
// readers and writers transpose.
#pragma once

#include "fmu/support/array_descriptors.hpp"

namespace altivex {

// Matrices that a model function names in one call of writeMatrices: each item
// is four arguments, the name (const char*), the element type code (int: 1
// Integer, 3 Real, 4 String), the number of dimensions (int: 0, 1 or 2) and
// the value: for a scalar the value itself (int, double or const char*), for
// an array a pointer to its IntegerArray, RealArray or StringArray.
enum MatrixItemType : int {
    kMatrixItemInteger = 1,
    kMatrixItemReal = 3,
    kMatrixItemString = 4,
};

RealArray readRealMatrix(const char* fileName, const char* matrixName, int rows, int cols);
IntegerArray readMatrixSize(const char* fileName, const char* matrixName);
// Every matrix of the file: n x 2 texts, its name and "Integer", "Real" or
// "Unknown".
StringArray readMatrixNames(const char* fileName);
// The matrix of the stored size; ndims 1 asks for a vector (a matrix of one
// row or one column), 2 for a matrix.
RealArray readRealArray(const char* fileName, const char* matrixName, int ndims);
double readRealScalar(const char* fileName, const char* matrixName);
IntegerArray readIntegerArray(const char* fileName, const char* matrixName, int ndims);
int readIntegerScalar(const char* fileName, const char* matrixName);
// The rows of a text matrix (trailing blanks kept); ndims must be 1.
StringArray readStringVector(const char* fileName, const char* matrixName, int ndims);
char* readStringScalar(const char* fileName, const char* matrixName);

// Writes a two-dimensional Real matrix as a binary file. append non-zero
// keeps the file's other matrices (a matrix of the same name is replaced; the
// new one comes last); the file is rewritten through a temporary file in its
// directory, so that it is either replaced whole or left unchanged. Returns
// 1 on success, 0 on failure.
int writeRealMatrix(const char* fileName, const char* matrixName, RealArray matrix, int append);
// Writes count items (see MatrixItemType) as a new binary file.
void writeMatrices(const char* fileName, int count, ...);

}  // namespace altivex
