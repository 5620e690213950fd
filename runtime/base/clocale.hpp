// Formatting and scanning through one shared "C" locale, so that numbers in
// files and logs look the same whatever locale the host process has set.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <locale.h>
#include <string>

namespace krt {

locale_t getCLocale(void);
int sprintfC(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int fprintfC(FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int atoiC(const char* text);
int isspaceC(int c);
int isalphaC(int c);
int isdigitC(int c);
int fscanfG(FILE* stream, float* value);
int fscanfLg(FILE* stream, double* value);
int sscanfD(const char* text, int* value);
int sscanfLg(const char* text, double* value);
int sscanfC4(const char* text, const char* fmt, void* a, void* b, void* c, void* d);

// Bounded, truncating variants used for every fixed-size buffer. They return
// what vsnprintf returns (the untruncated length, or negative on error); the
// buffer always ends with a NUL when size > 0.
int snprintfC(char* buf, std::size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int vsnprintfC(char* buf, std::size_t size, const char* fmt, va_list args);
int vfprintfC(FILE* stream, const char* fmt, va_list args);

// The whole formatted text as a string, sized from its contents.
std::string formatC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// strtod in the "C" locale.
double strtodC(const char* text, char** end);

// Makes the shared "C" locale the calling thread's locale for one scope.
class ScopedCLocale {
public:
    ScopedCLocale() : previous_(uselocale(getCLocale())) {}
    ~ScopedCLocale() { uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

}  // namespace krt
