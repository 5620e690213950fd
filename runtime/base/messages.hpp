// The one message path of the run-time: the instance's message callback when
// one is registered, else the instance's log streams.
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

// Message kinds.
enum { KRT_INFO = 0, KRT_WARNING = 1, KRT_ERROR = 2 };

KRT_API int aprintInit(const char* programName, const char* logFileName);
KRT_API void aprintClose(int mode);
KRT_API int aprint(int kind, const char* text);
KRT_API int aprintLine(int kind, const char* text);
KRT_API void aprintf77_(const int* kind, const char* text, ftnlen length);
KRT_API void aprintShare(void);
KRT_API const char* aprintGetName(void);
KRT_API void* aprintGetStream(void);
KRT_API const char* aprintGetFile(const char* path);
KRT_API void disstr_(const char* text, ftnlen length);

KRT_API int KorvaneMessageKorvane(const char* text);
KRT_API int KorvaneMessageKorvaneSev(int kind, const char* text);

}  // extern "C"

namespace krt {

int KorvaneMessageError(const char* text);
// The line "<label> <value>" (label cut to 160 characters, value "%.16G").
#if defined(KRT_VARIANT_ALTIVEX)
// The model library's form sends it at once at the given message level.
int KorvaneMessageReal(int level, const char* label, double value);
#else
// An information message.
int KorvaneMessageReal(const char* label, double value);
#endif
int KorvaneMessageInt(const char* label, int value);
int KorvaneMessageVector(const char* label, const double* values, int count);

// Printers of the equation solvers (names and units blank-padded).
int copyTrimmed(const char* source, int sourceLength, char* destination, int destinationSize);
int printToKind(int kind, const char* text);
int printTrimmedKind(int kind, const char* text, int length);
int printTrimmed(const char* text, int length);
int printNameInteger(int kind, const char* name, int value, int nameLength);
int printNameIntegerMessage(const char* name, int value, int nameLength);
int printNameReal(int kind, const char* name, double value, int nameLength);
int printNameRealMessage(const char* name, double value, int nameLength);
int printNameRealUnitKind(int kind, const char* name, double value, const char* unit, int nameLength,
                          int unitLength);
int printNameRealUnit(const char* name, double value, const char* unit, int nameLength, int unitLength);
int printNameVector(int kind, const char* name, const double* values, const int* count, int nameLength);
int printNameVectorMessage(const char* name, const double* values, const int* count, int nameLength);
int printIndentedVector(int kind, const char* name, const double* values, const int* count, int nameLength,
                        int indentation);
int lapackErrorStub_(const char* routine, const int* info);

}  // namespace krt

#include <cstddef>
#include <ctime>

namespace krt {
// The local calendar text of a time as the log header writes it, the day of
// the month blank-padded: "Sat Dec  5 09:04:03 2026".
void calendarText(std::time_t when, char* text, std::size_t size);
}  // namespace krt

#if defined(KRT_VARIANT_ALTIVEX)
namespace krt {
// The model library routes its messages, with their level, to the model
// message bridge that the library's upper layer installs. Null: the log path
// is used.
using ModelMessageBridge = void (*)(int level, const char* text);
void setModelMessageBridge(ModelMessageBridge bridge);
}  // namespace krt

extern "C" {
// The model library's XERBLA, the handler that LAPACK and BLAS call on an
// illegal argument, in place of the library's default one, which prints and
// ends the whole process: it reports "On entry to <routine> parameter number
// <n> had an illegal value" as an error (through the bridge, so to the host of
// the model call) and returns; the routine then returns its negative INFO.
// The routine name is a blank-padded Fortran string of nameLength characters.
void xerbla_(const char* routineName, const int* argument, std::size_t nameLength);
}
#endif
