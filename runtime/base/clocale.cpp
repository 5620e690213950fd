/*
 * Runs C library formatting, scanning, number conversion and character tests in one "C" locale,
 * created once per process. getCLocale builds it under call_once, which a load-time constructor
 * also triggers, and registers freeCLocale to run at unload. ScopedCLocale switches the calling
 * thread to that locale for one call and then restores the thread's previous locale. strtodC and
 * the character tests pass the locale to the _l functions directly instead.
 */
#include "runtime/base/clocale.hpp"

#include <cstdlib>
#include <mutex>

#include "runtime/base/platform.hpp"

namespace {

// Stays null after freeCLocale; call_once never runs again, so getCLocale then returns
// LC_GLOBAL_LOCALE.
locale_t g_cLocale = nullptr;
std::once_flag g_cLocaleOnce;

void freeCLocale() {
    if (g_cLocale) {
        freelocale(g_cLocale);
        g_cLocale = nullptr;
    }
}

// Created at load time so that first use from several threads is cheap.
__attribute__((constructor)) void createCLocaleAtLoad() { (void)krt::getCLocale(); }

}  // namespace

namespace krt {

locale_t getCLocale(void) {
    std::call_once(g_cLocaleOnce, [] {
        g_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        krt::platform::atUnload(&freeCLocale);
    });
    // newlocale("C") cannot fail in practice; fall back to the global one.
    return g_cLocale ? g_cLocale : LC_GLOBAL_LOCALE;
}

int vsnprintfC(char* buf, std::size_t size, const char* fmt, va_list args) {
    ScopedCLocale c;
    return std::vsnprintf(buf, size, fmt, args);
}

int snprintfC(char* buf, std::size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vsnprintfC(buf, size, fmt, args);
    va_end(args);
    return n;
}

int vfprintfC(FILE* stream, const char* fmt, va_list args) {
    ScopedCLocale c;
    return std::vfprintf(stream, fmt, args);
}

std::string formatC(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // Measures on a copy because vsnprintf consumes its va_list; for "%d" with 42, n is 2, and the
    // second pass gets size 3 so its NUL lands in the string's terminator slot.
    const int n = vsnprintfC(nullptr, 0, fmt, copy);
    va_end(copy);
    // A negative n (a format error) or zero gives an empty string.
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) vsnprintfC(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

double strtodC(const char* text, char** end) { return strtod_l(text, end, getCLocale()); }


int sprintfC(char* buf, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    krt::ScopedCLocale c;
    // Unbounded, so buf must hold the whole output.
    int n = std::vsprintf(buf, fmt, args);
    va_end(args);
    return n;
}

int fprintfC(FILE* stream, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = krt::vfprintfC(stream, fmt, args);
    va_end(args);
    return n;
}

int atoiC(const char* text) {
    krt::ScopedCLocale c;
    return std::atoi(text);
}

// Character tests take an unsigned char value or EOF, like their C models;
// anything else answers false instead of indexing outside the class table.
static bool inCharRange(int c) { return c >= -1 && c <= 255; }

int isspaceC(int c) {
    // A plain space answers without a locale lookup.
    if (c == ' ') return 1;
    if (!inCharRange(c)) return 0;
    return isspace_l(c, getCLocale()) ? 1 : 0;
}

int isalphaC(int c) { return inCharRange(c) && isalpha_l(c, getCLocale()) ? 1 : 0; }

int isdigitC(int c) { return inCharRange(c) && isdigit_l(c, getCLocale()) ? 1 : 0; }

int fscanfG(FILE* stream, float* value) {
    krt::ScopedCLocale c;
    // The leading space skips any white space; the result is 1, 0 on a mismatch, or EOF.
    return std::fscanf(stream, " %g", value);
}

int fscanfLg(FILE* stream, double* value) {
    krt::ScopedCLocale c;
    return std::fscanf(stream, " %lg", value);
}

int sscanfD(const char* text, int* value) {
    krt::ScopedCLocale c;
    return std::sscanf(text, " %d", value);
}

int sscanfLg(const char* text, double* value) {
    krt::ScopedCLocale c;
    return std::sscanf(text, " %lg", value);
}

int sscanfC4(const char* text, const char* fmt, void* a, void* b, void* c4, void* d) {
    krt::ScopedCLocale c;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // fmt comes from the caller, and its conversions fill a, b, c4 and d in order.
    return std::sscanf(text, fmt, a, b, c4, d);
#pragma GCC diagnostic pop
}

}  // namespace krt
