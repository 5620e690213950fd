// Helpers shared by the matrix-file reader, writer and table functions.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/base/amat.hpp"

namespace krt::amat {

inline constexpr const char* kEofText = "End-Of-File reached.";

// Text for "%s" placeholders: never a null pointer.
inline const char* str(const char* text) { return text ? text : ""; }

// The system's text for the current errno.
const char* systemErrorText();

// Bytes left in a stream after its current position, or -1 when unknown
// (not a regular file).
std::int64_t remainingBytes(FILE* stream);

// "voidMatrix" ... "doubleRowMatrix", or "unknown".
const char* typeName(int type);

// Copy of a text with malloc, or null.
char* duplicate(const char* text);

// Decodes backslash-n and backslash-backslash in place.
void decodeEscapes(char* text);

// Writes a text, escaping newline and backslash when it holds either;
// returns false on a write error.
bool writeEscaped(FILE* stream, const char* text);

// Frees the row pointers of a char or row matrix's data (count entries).
void freeRows(void** rows, std::int64_t count);

}  // namespace krt::amat
