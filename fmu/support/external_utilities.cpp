// External utility functions: bodies on plain values and the wrappers that
// generated code calls.
#include "fmu/support/external_utilities.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmu/support/file_cache.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/model_strings.hpp"
#include "fmu/support/runtime_context.hpp"
#include "fmu/support/string_arrays.hpp"
#include "runtime/base/clocale.hpp"

namespace altivex {

namespace {

// noRoom covers both a line too long for an int length and a failed allocation; seekFailed and
// shortRead come from re-reading a long line.
enum class LineStatus { ok, noRoom, seekFailed, shortRead };

// Reads the line at the stream's position into the thread's character
// buffer: a final carriage return is dropped and the line feed consumed. The
// first kLineBufferSize characters are kept while the line is measured; a
// longer line is read again from its start.
LineStatus readOneLine(std::FILE* f, char** text) {
    // The start is kept so that a line longer than the local buffer can be read a second time
    // straight into its string.
    const long start = std::ftell(f);
    char buffer[kLineBufferSize];
    long raw = 0;
    int c;
    int last = 0;
    bool lineFeed = false;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            lineFeed = true;
            break;
        }
        // raw counts every character of the line, but only the first kLineBufferSize are stored.
        if (raw < kLineBufferSize) buffer[raw] = static_cast<char>(c);
        last = c;
        ++raw;
    }
    // A final carriage return is not part of the text: "ab\r\n" gives raw 3 and len 2.
    const long len = raw - (raw > 0 && last == '\r' ? 1 : 0);
    if (len >= INT_MAX) {
        // errno is cleared so that readLine reports a memory shortage instead of a stale system
        // error.
        errno = 0;
        return LineStatus::noRoom;
    }
    errno = 0;
    char* s = allocStringOrNull(static_cast<unsigned>(len));
    if (!s) {
        errno = 0;
        return LineStatus::noRoom;
    }
    // A short line is copied from the buffer; a dropped CR sits at index len and is overwritten by
    // the terminator.
    if (raw <= kLineBufferSize) {
        std::memcpy(s, buffer, static_cast<std::size_t>(len));
    } else {
        // s holds len + 1 >= raw characters: the raw line fits, its CR is
        // overwritten by the terminator.
        if (start < 0 || std::fseek(f, start, SEEK_SET) != 0) return LineStatus::seekFailed;
        if (std::fread(s, 1, static_cast<std::size_t>(raw), f) != static_cast<std::size_t>(raw))
            return LineStatus::shortRead;
        // A line that ended at end of file has no line feed to consume again.
        if (lineFeed && std::fgetc(f) != '\n') return LineStatus::shortRead;
    }
    s[len] = '\0';
    *text = s;
    return LineStatus::ok;
}

bool isIdentifierChar(int c) { return krt::isalphaC(c) || krt::isdigitC(c) || c == '_'; }

// Indexes are 1-based as in Modelica: at(s, 1) is s[0].
unsigned char at(const char* s, int index) { return static_cast<unsigned char>(s[index - 1]); }

}  // namespace

// Fills names with exactly nFiles entries, skipping "." and "..". Finding more or fewer entries is
// reported as an error, and the directory is closed before each report.
void readDirectory(const char* directory, int nFiles, char** names) {
    DirectoryStream* dir = opendirEmulation(directory);
    if (!dir) extFormatError("1: Not possible to get file names of \"%s\":\n%s", directory, std::strerror(errno));
    int found = 0;
    // Cleared so that a nonzero errno after the loop can only come from reading entries.
    errno = 0;
    while (DirectoryEntry* e = readdirEmulation(dir)) {
        if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
        if (found >= nFiles) {
            closedirEmulation(dir);
            extFormatError("Not possible to get file names of \"%s\":\nMore files in this directory as reported by "
                           "nFiles (= %i)",
                           directory, nFiles);
        }
        char* copy = allocStringOrNull(e->nameLength);
        if (!copy) {
            // errno is saved first because closing the directory may change it.
            const int err = errno;
            closedirEmulation(dir);
            if (err != 0)
                extFormatError("Not possible to get file names of \"%s\":\n%s", directory, std::strerror(err));
            extFormatError("Not possible to get file names of \"%s\":\nNot enough storage", directory);
        }
        std::memcpy(copy, e->name, e->nameLength);
        copy[e->nameLength] = '\0';
        names[found++] = copy;
    }
    if (errno != 0) {
        const int err = errno;
        closedirEmulation(dir);
        extFormatError("Not possible to get file names of \"%s\":\n%s", directory, std::strerror(err));
    }
    if (found < nFiles) {
        closedirEmulation(dir);
        extFormatError("Not possible to get file names of \"%s\":\nLess files (= %d) found as defined by argument "
                       "nNames (= %d)",
                       directory, found, nFiles);
    }
    if (closedirEmulation(dir) != 0)
        extFormatError("Not possible to get file names of \"%s\":\n%s", directory, std::strerror(errno));
}

// A line is counted at the first character and at each character after a line feed, so a final
// line feed adds nothing: "a\nb\n" and "a\nb" both give 2, and an empty file gives 0.
int countLines(const char* fileName) {
    std::FILE* f = fileCacheOpenAt(fileName, 0);
    int n = 0;
    int previous = '\n';
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (previous == '\n') ++n;
        previous = c;
    }
    std::fclose(f);
    return n;
}

void readFileLines(const char* fileName, char** lines, int nLines) {
    std::FILE* f = fileCacheOpenAt(fileName, 0);
    // i is 1-based for the messages; line i goes to lines[i - 1].
    for (int i = 1; i <= nLines; ++i) {
        char* text = nullptr;
        const LineStatus status = readOneLine(f, &text);
        if (status != LineStatus::ok) {
            // errno is saved before fclose can change it.
            const int err = errno;
            std::fclose(f);
            if (status == LineStatus::noRoom)
                extFormatError("Not enough memory to allocate string for reading line %i from file\n\"%s\".\n(this "
                               "file contains %i lines)\n",
                               i, fileName, nLines);
            if (status == LineStatus::seekFailed)
                extFormatError("Error when reading line %i from file\n\"%s\":\n%s\n", i, fileName, std::strerror(err));
            extFormatError("Error when reading line %i from file\n\"%s\"\n", i, fileName);
        }
        lines[i - 1] = text;
    }
    std::fclose(f);
}

char* readLine(const char* fileName, int lineNumber, int* endOfFile) {
    // The cache is keyed by the number of lines already read. The stream stored after reading line
    // n is the one requested for line n + 1.
    std::FILE* f = fileCacheOpenAt(fileName, lineNumber - 1);
    // One character is peeked to detect end of file, then pushed back.
    const int c = std::fgetc(f);
    if (c == EOF) {
        std::fclose(f);
        // At end of file the stream is dropped from the cache, and the result is an empty string
        // with *endOfFile set.
        fileCacheRemove(fileName);
        *endOfFile = 1;
        return allocString(0);
    }
    std::ungetc(c, f);
    char* text = nullptr;
    const LineStatus status = readOneLine(f, &text);
    if (status != LineStatus::ok) {
        const int err = errno;
        std::fclose(f);
        fileCacheRemove(fileName);
        extFormatError("Error when reading line %i from file\n\"%s\":\n%s", lineNumber, fileName,
                       err != 0 ? std::strerror(err) : "Not enough memory to allocate string for reading line.");
    }
    // The open stream is kept so that reading the next line continues from here without rescanning
    // the file.
    fileCacheStore(f, fileName, lineNumber);
    *endOfFile = 0;
    return text;
}

void getEnvironmentVariable(const char* name, int convertToSlash, char** content, int* exist) {
    const char* value = std::getenv(name);
    if (!value) {
        *content = allocString(0);
        *exist = 0;
        return;
    }
    const std::size_t len = std::strlen(value);
    // The length check keeps the cast to unsigned from wrapping.
    char* copy = len < UINT_MAX ? allocStringOrNull(static_cast<unsigned>(len)) : nullptr;
    if (!copy)
        extFormatError("Not enough memory to allocate string for copying environment variable \"%s\".\n", name);
    // len + 1 bytes copy the terminator too.
    std::memcpy(copy, value, len + 1);
    if (convertToSlash == 1) slashify(copy);
    *content = copy;
    *exist = 1;
}

// Returns the 1-based index of the first non-space character at or after i, which may be the
// terminator.
int skipWhiteSpace(const char* string, int i) {
    while (at(string, i) != 0 && krt::isspaceC(at(string, i))) ++i;
    return i;
}

// An identifier must start with a letter. On failure *nextIndex stays startIndex, leaving the
// skipped whitespace unconsumed, and the identifier is empty.
void scanIdentifier(const char* string, int startIndex, int* nextIndex, char** identifier) {
    const int k = skipWhiteSpace(string, startIndex);
    if (!krt::isalphaC(at(string, k))) {
        *nextIndex = startIndex;
        *identifier = allocString(0);
        return;
    }
    int len = 0;
    while (at(string, k + len) != 0 && isIdentifierChar(at(string, k + len))) ++len;
    char* copy = allocString(len);
    // string + (k - 1) turns the 1-based index k into a pointer.
    std::memcpy(copy, string + (k - 1), static_cast<std::size_t>(len));
    copy[len] = '\0';
    *identifier = copy;
    *nextIndex = k + len;
}

void scanInteger(const char* string, int startIndex, int isUnsigned, int* nextIndex, int* value) {
    const int k = skipWhiteSpace(string, startIndex);
    const int s = (at(string, k) == '+' || at(string, k) == '-') ? 1 : 0;
    // With isUnsigned 1 a leading sign makes the scan fail.
    if (isUnsigned == 0 || (isUnsigned == 1 && s == 0)) {
        const int d = digitRunLength(string, k + s);
        const int after = at(string, k + s + d);
        // A digit run followed by '.', 'e' or 'E' is refused, which leaves "12.5" to scanReal. The
        // sign and digits must fit in 99 characters.
        if (d > 0 && d + s < 100 && after != '.' && after != 'e' && after != 'E') {
            char number[100];
            std::memcpy(number, string + (k - 1), static_cast<std::size_t>(d + s));
            number[d + s] = '\0';
            int v = 0;
            // For "  -42x" from index 1: k = 3, s = 1, d = 2, so *nextIndex becomes 6.
            if (krt::sscanfD(number, &v) == 1) {
                *value = v;
                *nextIndex = k + s + d;
                return;
            }
        }
    }
    *nextIndex = startIndex;
    *value = 0;
}

void scanReal(const char* string, int startIndex, int isUnsigned, int* nextIndex, double* value) {
    const int k = skipWhiteSpace(string, startIndex);
    int n = 0;
    bool ok = true;
    if (at(string, k) == '+' || at(string, k) == '-') {
        if (isUnsigned == 1) ok = false;
        n = 1;
    }
    if (ok) {
        n += digitRunLength(string, k + n);
        if (at(string, k + n) == '.') {
            ++n;
            n += digitRunLength(string, k + n);
        }
        // An exponent needs at least one digit, or the whole scan fails: "1e" is not read as 1.
        // For "1.5e-3" the mantissa gives n = 3, the sign moves m to 5, and n becomes 6.
        if (at(string, k + n) == 'e' || at(string, k + n) == 'E') {
            int m = n + 1;
            if (at(string, k + m) == '+' || at(string, k + m) == '-') ++m;
            const int d = digitRunLength(string, k + m);
            if (d == 0)
                ok = false;
            else
                n = m + d;
        }
    }
    if (ok && n > 0 && n < 100) {
        char number[100];
        std::memcpy(number, string + (k - 1), static_cast<std::size_t>(n));
        number[n] = '\0';
        double v = 0;
        // A sign or point with no digits reaches here and fails to parse, falling back to the
        // failure result.
        if (krt::sscanfLg(number, &v) == 1) {
            *value = v;
            *nextIndex = k + n;
            return;
        }
    }
    *nextIndex = startIndex;
    *value = 0;
}

void scanString(const char* string, int startIndex, int* nextIndex, char** result) {
    const int k = skipWhiteSpace(string, startIndex);
    // The text runs up to the first quote not preceded by a backslash. Escapes are copied as they
    // stand, and an empty "" counts as no string.
    if (at(string, k) == '"') {
        int j = k + 1;
        while (at(string, j) != 0 && !(at(string, j) == '"' && at(string, j - 1) != '\\')) ++j;
        if (at(string, j) == '"' && j - k - 1 > 0) {
            const int len = j - k - 1;
            char* copy = allocString(len);
            // string + k points just past the opening quote, whose 1-based index is k.
            std::memcpy(copy, string + k, static_cast<std::size_t>(len));
            copy[len] = '\0';
            *result = copy;
            *nextIndex = j + 1;
            return;
        }
    }
    *result = allocString(0);
    *nextIndex = startIndex;
}

StringArray readDirectoryOutputs(const char* directory, int nFiles) {
    takeMark();
    StringArray names = StringAllocDims(1, nFiles);
    const BufferMark kept = takeMark();
    // Every entry starts as an empty string before readDirectory fills it.
    for (int i = 0; i < nFiles; ++i) names.data[i] = allocString(0);
    readDirectory(directory, nFiles, names.data);
    restoreMark(kept);
    return names;
}

StringArray readFileOutputs(const char* fileName) {
    // The file is read twice: once to size the vector, once for its lines.
    const int n = countLines(fileName);
    StringArray lines = StringAllocVector(n);
    readFileLines(fileName, lines.data, n);
    return lines;
}

LineOutputs readLineOutputs(const char* fileName, int lineNumber) {
    // The empty string is replaced by readLine's result.
    LineOutputs out{allocString(0), 0};
    out.text = readLine(fileName, lineNumber, &out.endOfFile);
    return out;
}

EnvironmentOutputs ModelicaInternal_getenv(const char* name, int convertToSlash) {
    ThreadRuntimeContext* ctx = getThreadContext();
    // The node links the previous top of the thread's function stack. It stays pushed only while
    // getEnvironmentVariable runs; the stack and the frame word are restored afterwards.
    FunctionNameNode node{"ModelicaInternal_getenv", ctx ? ctx->functionStack : nullptr};
    std::int32_t savedFrameWord = 0;
    if (ctx) {
        savedFrameWord = ctx->frameWord;
        ctx->functionStack = &node;
    }
    EnvironmentOutputs out{allocString(0), 0};
    getEnvironmentVariable(name, convertToSlash, &out.content, &out.exist);
    if (ctx) {
        ctx->functionStack = node.next;
        ctx->frameWord = savedFrameWord;
    }
    return out;
}

// On failure nextIndex equals startIndex, matching the scan functions.
TextScanOutputs scanIdentifierOutputs(const char* string, int startIndex) {
    TextScanOutputs out{};
    scanIdentifier(string, startIndex, &out.nextIndex, &out.text);
    return out;
}

IntegerScanOutputs scanIntegerOutputs(const char* string, int startIndex, int isUnsigned) {
    IntegerScanOutputs out{};
    scanInteger(string, startIndex, isUnsigned, &out.nextIndex, &out.value);
    return out;
}

RealScanOutputs scanRealOutputs(const char* string, int startIndex, int isUnsigned) {
    RealScanOutputs out{};
    scanReal(string, startIndex, isUnsigned, &out.nextIndex, &out.value);
    return out;
}

TextScanOutputs scanStringOutputs(const char* string, int startIndex) {
    TextScanOutputs out{};
    scanString(string, startIndex, &out.nextIndex, &out.text);
    return out;
}

}  // namespace altivex
