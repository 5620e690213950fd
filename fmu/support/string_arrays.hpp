// String arrays of generated model code: the String member of the array
// family. Each operation takes the arguments and makes the checks of its
// Real twin; elements are pointers to NUL-terminated texts, and every copy,
// fill, slice and subscript copies pointers, never characters, so two arrays
// may share one text. An array owns only its pointer vector.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "fmu/support/array_descriptors.hpp"

std::int32_t StringNrElements(StringArray a);
std::int32_t StringMatchingSizes(StringArray a, StringArray b);

// Construction (the element pointers of a new array are not set unless the
// operation fills them).
StringArray StringAllocDims(int ndims, ...);
StringArray StringAllocDimsV(int ndims, va_list sizes);
StringArray StringAllocDimsNon(int ndims, ...);
StringArray StringAllocDimsVNon(int ndims, va_list sizes);
StringArray StringAllocLike(StringArray a);
StringArray StringAllocMatrix(int rows, int columns);
StringArray StringAllocVector(int n);
// The n texts that follow, as char pointers.
StringArray StringVectorLiteral(int n, ...);
StringArray StringArrayOfArrays(int n, ...);
StringArray StringFillScalar(char* s, int ndims, ...);
StringArray StringFillArray(StringArray a, int n, ...);
StringArray StringClone(StringArray a);
StringArray StringArrayView(char** data, int ndims, ...);

// In place and element access.
StringArray StringFill(StringArray a, char* s);
void StringAssign(StringArray dst, StringArray src);
char* StringGetElement(StringArray a, ...);
void StringSetElement(char* s, StringArray a, ...);
std::int32_t StringSize(StringArray a, int i);
IntegerArray StringSizes(StringArray a);
// The dims and then every element text, each as its own information line.
void StringPrint(StringArray a);

// Subscripting, record slices and shape operations.
StringArray StringSubscript(StringArray a, ...);
void StringAssignSubscript(StringArray a, StringArray out, ...);
StringArray StringRecordScalarSlice(RealArray records, std::uint64_t fieldOffset);
StringArray StringRecordSlice(RealArray records, std::uint64_t fieldOffset);
StringArray StringCat(int k, int n, ...);
StringArray StringPromote(StringArray a, int n);
StringArray StringPromoteScalar(char* s, int n);
char* StringScalar(StringArray a);
StringArray StringVector(StringArray a);
StringArray StringMatrix(StringArray a);
StringArray StringReverseDims(StringArray a);
// Block j (from 0) after the first k dimensions of a, sharing a's sizes and
// data; no check.
StringArray StringBlockView(int k, int j, StringArray a);
StringArray StringTranspose(StringArray a);
StringArray StringSymmetric(StringArray a);
