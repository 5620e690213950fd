// Strings of model code: NUL-terminated texts allocated from the calling
// thread's character buffer (released with the other scratch memory), the
// conversions to String, and copies into the process-wide static character
// region for texts that must outlive every mark. A failed check is a model
// error and does not return.
#pragma once

#include "fmu/support/array_descriptors.hpp"

// Allocation in the thread's character buffer. allocStringChars reserves
// len + 1 characters (not cleared), allocString also writes the empty string;
// allocStringOrNull answers null instead of failing when there is no room.
char* allocStringChars(int len);
char* allocString(int len);
char* allocStringOrNull(unsigned len);

// Conversions; "left" selects left justification.
const char* StringConcat(const char* a, const char* b);
const char* StringOfReal(double x, int left, int minimumLength, int significantDigits);
const char* StringOfRealDefault(double x, int left, int minimumLength);
const char* StringOfRealWidth(double x, int minimumLength, int significantDigits);
const char* StringOfIntegerDigits(int i, int minimumLength, int digits);
const char* StringOfInteger(int i, int left, int minimumLength);
const char* StringOfBoolean(int b, int left, int minimumLength);
// format: the Modelica format text without the leading '%': flags of "-+ #0",
// a width, a '.' and a precision (each optional, below 100) and one
// conversion of e, E, f, F, g, G.
const char* StringOfRealFormat(double x, const char* format);
const char* StringOfEnumeration(int x, int left, int minimumLength, StringArray names);

// Static copies. A text outside the thread's character buffer is returned as
// it is.
char* copyStringToStatic(char* s);
StringArray StringArrayToStatic(StringArray a);
// The next free character of the static character region.
const char* getStaticStringMark();

// Copies the elements of a (8 bytes each) to destination.
void copyArrayElements(void* destination, RealArray a);
void copyArrayElements(void* destination, StringArray a);
