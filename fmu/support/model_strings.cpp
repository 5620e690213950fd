/*
 * Allocates NUL-terminated texts from the calling thread's character buffer by moving its
 * stringmark forward. It formats Integer, Real, Boolean and enumeration values into such texts,
 * and copies texts that must survive into a process-wide static region. Most conversions check
 * width and precision, format into a stack buffer, and then use keep to copy the result into the
 * thread buffer. Thread buffers are allocated on first use through contextWithBuffers. Copies into
 * the static region advance startstringmarkNon, which nothing here moves back, so that region only
 * fills.
 */
#include "fmu/support/model_strings.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fmu/support/array_core.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "fmu/support/string_arrays.hpp"
#include "runtime/base/clocale.hpp"

namespace {

// Every conversion formats into a local buffer of this size first.
constexpr int kFormatBuffer = 112;
// Widths and precisions of the conversions stay below this.
constexpr int kMaxWidth = 40;
// A formatted Real must be shorter than this.
constexpr int kMaxFormattedReal = 100;

constexpr const char* kNoRoom = "Room to allocate string";

// Process-wide static character region: zero at load, never reset.
char g_staticChars[altivex::kStaticCharBufferSize];
// Next free character of the static region; copyStringToStatic is the only code that advances it.
char* startstringmarkNon = g_staticChars;

ThreadRuntimeContext* contextWithBuffers() {
    ThreadRuntimeContext* ctx = getThreadContext();
    // Buffers are allocated on first use, which shows as a null EndRealbuffer.
    if (ctx && !ctx->EndRealbuffer) allocThreadBuffers();
    return ctx;
}

// Characters left in the thread's buffer, 0 without buffers.
std::ptrdiff_t charsLeft(const ThreadRuntimeContext* ctx) {
    // Without a context or a stringmark the answer is 0, so every room check below fails before
    // ctx is dereferenced.
    return ctx && ctx->stringmark ? ctx->Endsimplestring - ctx->stringmark : 0;
}

// A width counts by its magnitude: printf takes a negative width as a
// left-justified one.
bool widthOk(int w) { return w < kMaxWidth && w > -kMaxWidth; }

void checkWidthAndPrecision(int minwidth, int precision) {
    // Only the upper bound of precision is checked; printf treats a negative precision as if it
    // were omitted.
    if (!widthOk(minwidth) || precision >= kMaxWidth) modelAssert(0, "precision<40 && minwidth<40", "");
}

void checkWidth(int minwidth) {
    if (!widthOk(minwidth)) modelAssert(0, "minwidth<40", "");
}

// Copies a formatted text into the character buffer.
const char* keep(const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    char* s = allocStringChars(n);
    std::memcpy(s, text, static_cast<std::size_t>(n) + 1);
    return s;
}

// Reads the digits at *p (at most two: values below 100); -1 when there are
// more, 0 when there are none.
int readSmallNumber(const char*& p) {
    // Example: for "12.3" it returns 12 and leaves p at '.'; for "123" it stops after the third
    // digit and returns -1.
    int v = 0, digits = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        ++p;
        if (++digits > 2) return -1;
    }
    return v;
}

// A Modelica Real format: [flags][width][.precision]conversion, nothing else.
bool validRealFormat(const char* format) {
    const char* p = format;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    // Example: "-10.3e" passes with flag '-', width 10, precision 3 and conversion e; "100f" fails
    // here on its three-digit width; ".f" passes, because the empty precision reads as 0.
    if (readSmallNumber(p) < 0) return false;
    if (*p == '.') {
        ++p;
        if (readSmallNumber(p) < 0) return false;
    }
    if (!*p || !std::strchr("eEfFgG", *p)) return false;
    return p[1] == '\0';
}

void copyElements(void* destination, std::int32_t ndims, const std::int32_t* dims, const void* data) {
    // Each element is moved as 8 bytes; a count of zero or less copies nothing.
    const std::int32_t n = productOfDims(ndims, dims);
    if (n > 0) std::memcpy(destination, data, static_cast<std::size_t>(n) * 8);
}

}  // namespace

char* allocStringChars(int len) {
    ThreadRuntimeContext* ctx = contextWithBuffers();
    // len + 1 must stay below the characters left: the last one is never taken.
    if (len < 0 || static_cast<std::ptrdiff_t>(len) + 1 >= charsLeft(ctx))
        modelAssert(0, "stringmark+len+1<Endsimplestring", kNoRoom);
    char* s = ctx->stringmark;
    // Example: with 10 characters left, len 8 is granted (9 < 10) and leaves one character; len 9
    // fails.
    ctx->stringmark += static_cast<std::ptrdiff_t>(len) + 1;
    return s;
}

char* allocString(int len) {
    char* s = allocStringChars(len);
    s[0] = '\0';
    return s;
}

char* allocStringOrNull(unsigned len) {
    const std::ptrdiff_t left = charsLeft(contextWithBuffers());
    // Widening to 64 bits keeps len + 1 from wrapping for large len, and the test is the same
    // strict one that allocStringChars applies.
    if (static_cast<std::uint64_t>(len) + 1 >= static_cast<std::uint64_t>(left < 0 ? 0 : left)) return nullptr;
    return allocString(static_cast<int>(len));
}

const char* StringConcat(const char* a, const char* b) {
    const std::size_t la = std::strlen(a), lb = std::strlen(b);
    // The check is done in size_t before the sum is cast to int, so a huge sum cannot wrap to a
    // small or negative length.
    if (la + lb >= static_cast<std::size_t>(altivex::kCharBufferSize))
        modelAssert(0, "stringmark+len+1<Endsimplestring", kNoRoom);
    char* s = allocStringChars(static_cast<int>(la + lb));
    std::memcpy(s, a, la);
    std::memcpy(s + la, b, lb + 1);
    return s;
}

const char* StringOfReal(double x, int left, int minimumLength, int significantDigits) {
    checkWidthAndPrecision(minimumLength, significantDigits);
    char buf[kFormatBuffer];
    // Example: x 3.14159, left 0, minimumLength 8 and significantDigits 3 give "    3.14".
    krt::snprintfC(buf, sizeof buf, left ? "%-*.*g" : "%*.*g", minimumLength, significantDigits, x);
    return keep(buf);
}

const char* StringOfRealDefault(double x, int left, int minimumLength) {
    return StringOfReal(x, left, minimumLength, 6);
}

const char* StringOfRealWidth(double x, int minimumLength, int significantDigits) {
    return StringOfReal(x, 0, minimumLength, significantDigits);
}

const char* StringOfIntegerDigits(int i, int minimumLength, int digits) {
    checkWidthAndPrecision(minimumLength, digits);
    char buf[kFormatBuffer];
    krt::snprintfC(buf, sizeof buf, "%*.*d", minimumLength, digits, i);
    return keep(buf);
}

const char* StringOfInteger(int i, int left, int minimumLength) {
    checkWidth(minimumLength);
    char buf[kFormatBuffer];
    krt::snprintfC(buf, sizeof buf, left ? "%-*d" : "%*d", minimumLength, i);
    return keep(buf);
}

const char* StringOfBoolean(int b, int left, int minimumLength) {
    checkWidth(minimumLength);
    char buf[kFormatBuffer];
    krt::snprintfC(buf, sizeof buf, left ? "%-*s" : "%*s", minimumLength, b ? "true" : "false");
    return keep(buf);
}

const char* StringOfRealFormat(double x, const char* format) {
    if (!format || !validRealFormat(format)) {
        char message[kFormatBuffer + 64];
        // %.100s caps the echoed format so the message fits its buffer.
        krt::snprintfC(message, sizeof message, "Invalid format \"%.100s\" for a Real", format ? format : "");
        modelAssert(0, "format is [flags][width][.precision] and one of e, E, f, F, g, G", message);
    }
    // Builds the printf format: "10.3f" becomes "%10.3f". This text is itself taken from the
    // thread's character buffer.
    const char* full = StringConcat("%", format);
    char buf[kFormatBuffer];
    // The format was checked above: one double conversion and nothing else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = krt::snprintfC(buf, sizeof buf, full, x);
#pragma GCC diagnostic pop
    // A negative return is an encoding failure; results of 100 characters or more are rejected
    // even though buf could hold up to 111.
    if (n < 0 || n >= kMaxFormattedReal) modelAssert(0, "buf[99]=='\\0'", "");
    return keep(buf);
}

const char* StringOfEnumeration(int x, int left, int minimumLength, StringArray names) {
    checkWidth(minimumLength);
    if (!(names.ndims == 1 && x >= 1 && x <= names.dims[0]))
        modelAssert(0, "names.ndims==1 && x>=1 && x<=names.dims[0]", "");
    // The result is sized by the name, so a long name is kept whole.
    const char* name = names.data[x - 1];
    const std::size_t length = std::strlen(name);
    const std::size_t width = static_cast<std::size_t>(minimumLength < 0 ? -minimumLength : minimumLength);
    // Example: the name "on" with minimumLength -5 gives n 5 and "on   "; a name of 8 characters
    // with width 5 gives n 8.
    const std::size_t n = length > width ? length : width;
    if (n >= static_cast<std::size_t>(altivex::kCharBufferSize))
        modelAssert(0, "stringmark+len+1<Endsimplestring", kNoRoom);
    char* s = allocStringChars(static_cast<int>(n));
    krt::snprintfC(s, n + 1, left ? "%-*s" : "%*s", minimumLength, name);
    return s;
}

char* copyStringToStatic(char* s) {
    ThreadRuntimeContext* ctx = getThreadContext();
    // Only texts inside the thread's character buffer are copied; any other text comes back
    // unchanged, as does every text when there is no thread buffer.
    if (!ctx || !ctx->simplestring || s < ctx->simplestring || s >= ctx->Endsimplestring) return s;
    const std::size_t n = std::strlen(s) + 1;
    const std::size_t left = static_cast<std::size_t>(g_staticChars + altivex::kStaticCharBufferSize -
                                                      startstringmarkNon);
    // As in allocStringChars, at least one character of the region always stays free.
    if (n >= left) modelAssert(0, "startstringmarkNon+len+1<EndstringNon", kNoRoom);
    char* copy = startstringmarkNon;
    std::memcpy(copy, s, n);
    startstringmarkNon += n;
    return copy;
}

StringArray StringArrayToStatic(StringArray a) {
    const std::int32_t n = StringNrElements(a);
    // Writes through a.data, so the caller's element pointers are replaced as well.
    for (std::int32_t i = 0; i < n; ++i) a.data[i] = copyStringToStatic(a.data[i]);
    return a;
}

const char* getStaticStringMark() { return startstringmarkNon; }

void copyArrayElements(void* destination, RealArray a) { copyElements(destination, a.ndims, a.dims, a.data); }

void copyArrayElements(void* destination, StringArray a) { copyElements(destination, a.ndims, a.dims, a.data); }
