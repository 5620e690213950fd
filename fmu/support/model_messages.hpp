// Messages, assertions and the error path of model code. Every line ends in
// the model message sink that the FMI layer registers (setModelMessageSink). An error does not return: it
// prints a report with the model time and the function stack, sets the
// record's modelStatus to 1 and longjmps to the evaluation routine (see the
// unwinding rule in runtime_context.hpp: no destructor-owning C++ frame may
// lie on that path).
#pragma once

#include <cstdarg>
#include <cstdint>

namespace altivex {
// Receives every message line: text, immediate (1) or deferred into the
// prefix of the next message (0), and level (0 information, 1 warning, other
// error). Null: messages are dropped.
using ModelMessageSink = void (*)(const char* text, int immediate, int level);
void setModelMessageSink(ModelMessageSink sink);
}  // namespace altivex

// Reports.
void reportWithTime(const char* text, int level);
[[noreturn]] void modelError(const char* text);
void modelAssert(int condition, const char* conditionText, const char* message);
void modelAssertLevel(int condition, const char* conditionText, const char* message, int level,
                      std::int32_t* once);
double modelDivisionByZero(const char* numeratorText, double numerator, const char* denominatorText,
                           double denominator);
void modelDomainError(const char* argumentText, double argument, const char* functionName);
void reportSingularScalarSystem(const char* variable, const char* numeratorText, const char* denominatorText,
                                double numerator, double denominator, int flags);
void reportMinimumNormScalar(const char* variable, double value);
void reportStateSelectAlways(const char* const* names, const double* matrix, double time, int fixedRows, int n,
                             int flags);

// Messages (immediate at level 0 unless said otherwise).
void modelMessage(const char* text);
void modelMessageLevel(int level, const char* text);
void modelMessageDeferred(const char* text);
void modelMessageReal(const char* label, double value);
double modelPrintReal(const char* label, double value);
double modelMessageVariable(const char* name, double value, double time);
void modelMessageMatrixElement(const char* name, int i, int j, double value);
void modelMessageMatrix(const char* name, const double* values, int rows, int columns, int leadingDimension);
int appendMatrixColumn(double* matrix, int leadingDimension, int n, int* column, const double* vector,
                       int vectorLength);

// Utility interface for external C functions.
extern "C" {
void extMessage(const char* text);
void extFormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void extVFormatMessage(const char* format, va_list args);
void extWarning(const char* text);
void extFormatWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void extVFormatWarning(const char* format, va_list args);
[[noreturn]] void extError(const char* text);
[[noreturn]] void extFormatError(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void extVFormatError(const char* format, va_list args);
}

// Time and status word of the record bound to the calling thread (the default
// record when none is bound).
double currentTime();
std::int32_t* getStatusWord();
