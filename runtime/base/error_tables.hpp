// Numbered messages of the by-reference codes: the codes report a number and
// its values, a table supplies the text, dserrPrint fills the values in and
// prints the result through aprint. Also the stored error code, the
// severity-level wrappers and the display-line routines.
//
// By-reference convention: every argument by pointer; each blank-padded text
// has its length as a trailing by-value ftnlen. Arguments named "unused" are
// part of the callers' argument lists but are not read.
#pragma once

#include "runtime/base/export.hpp"

namespace krt {

// Expands text into a 2000-byte buffer and prints it with aprint(kind).
// "%d" takes the next of ints, "%e" the next of doubles, "%s" the next field
// of strings (fields of fieldLength characters, trailing white space dropped;
// with fieldLength 0 consecutive NUL-terminated texts). A placeholder whose
// array is null is printed as it stands. The routine name is not printed.
void dserrPrint(int kind, const char* routine, const char* text, const double* doubles, const int* ints,
                const char* strings, int fieldLength);

// dserru_ numbers 1001 .. 1053; result 0.
int dserru_(const int* kind, const int* number, const double* doubles, const int* ints, const char* strings,
            ftnlen fieldLength);
// dserru_ with kind = level + 1 (0 warning, 1 error) and no values.
int dserruNum_(const int* number, const char* description, const int* level);
// dserru_ with kind = level + 1 and the caller's values.
int dserruMsg_(const int* number, const char* description, const int* level, const int* ints,
               const void* unused1, const double* doubles, const char* strings, const void* unused2,
               const void* unused3, const void* unused4, const void* unused5, const void* unused6,
               const void* unused7, ftnlen fieldLength);

#if !defined(KRT_VARIANT_ALTIVEX)

// rpderr_ numbers 1 .. 50, printed as warnings (34, 36, 50) or errors; result 1.
int rpderr_(const int* number, const double* doubles, const int* ints);
// dserrs_ numbers 1 .. 80 with the caller's kind; result 0.
int dserrs_(const int* kind, const int* number, const double* doubles, const int* ints, const char* strings,
            ftnlen fieldLength);
// dserrr_ numbers 1 .. 7 (6 an empty line, 7 a text line); result 0.
int dserrr_(const int* kind, const int* number, const double* doubles, const int* ints, const char* strings,
            ftnlen fieldLength);

// dserrs_ with kind = level + 1 and the driver's message values.
int dserrsDrv_(const int* number, const char* description, const int* level);
// dserrs_ with kind = level + 1 and the caller's values.
int dserrsMsg_(const int* number, const char* description, const int* level, const int* ints,
               const void* unused1, const double* doubles, const char* strings, const void* unused2,
               const void* unused3, const void* unused4, const void* unused5, const void* unused6,
               ftnlen fieldLength);

// The last error code of the current instance.
int setErrorCode_(const int* code, const char* description);
// code = last error code when *flag is 1, else 0; text is blanked.
int getErrorCode_(const int* flag, int* code, char* text, ftnlen textLength);
// Hooks of the integrators' error framework; they do nothing, except that
// errorRoutineName_ shows the tag to the instance's routine-tag observer.
int errorModeSet_(const int* flag);
int errorRoutineName_(const char* name, ftnlen nameLength);
int errorModeReset_(const int* flag);

// count empty lines, then the text as one line (kind 0); status = 0.
void displayLines_(const int* count, const char* text, const void* unused1, const void* unused2, int* status,
                   ftnlen textLength);
void displayLines2_(const int* count, const char* text, const void* unused1, const void* unused2, int* status,
                    ftnlen textLength);
// displayLines_ when flags[0] is 1; otherwise nothing and status unchanged.
void displayLinesIf_(const int* flags, const int* count, const char* text, const void* unused1,
                     const void* unused2, int* status, ftnlen textLength);
// count empty lines; status = 0.
void displayBlank_(const int* count, const void* unused1, const void* unused2, int* status);
// The text as one line; status = 0.
void displayText_(const char* text, const void* unused1, const void* unused2, const void* unused3,
                  const void* unused4, const void* unused5, int* status, ftnlen textLength);

#endif  // !KRT_VARIANT_ALTIVEX

}  // namespace krt
