/*
 * Routes runtime messages from C, Fortran and LAPACK callers to a per-thread log kept in
 * KorvaneThreadData, which holds the LogState (streams, owned log file, program base name), a
 * message callback and a noLog flag. aprintInit opens the log file and aprintClose closes it.
 * Between them every writer funnels into aprintLine, which hands the text to the callback if one
 * is set and otherwise writes and flushes it to the error or normal stream, echoing to the
 * console. aprint adds a warning or error header, while the Korvane* and print* helpers first
 * format labelled numbers, vectors and blank-padded Fortran names into bounded lines. Under
 * KRT_VARIANT_ALTIVEX, a process-wide bridge set by setModelMessageBridge takes precedence for
 * some messages.
 */
#include "runtime/base/messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/base/clocale.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/thread_data.hpp"

namespace {

// Room for the warning or error header line; a longer program base name is cut to fit.
constexpr int kHeaderSize = 512;
constexpr int kF77TextMax = 998;
constexpr int kNumberMessageSize = 208;
constexpr int kVectorMessageSize = 2000;
// Line buffer of the print* helpers; copyTrimmed keeps each line to at most 198 characters.
constexpr int kPrinterLine = 200;
constexpr std::size_t kRoutineNameMax = 32;  // of a LAPACK routine name in an argument report

#if defined(KRT_VARIANT_ALTIVEX)
// Process-wide, not per thread: once set, KorvaneMessageKorvane, KorvaneMessageReal and xerbla_
// hand their text to it in place of the thread's callback and log.
krt::ModelMessageBridge g_modelMessageBridge = nullptr;
#endif

int writeText(FILE* stream, const char* text) { return std::fputs(text, stream); }

// Writes text with the program-name prefix at the start and after every
// newline that is followed by more text.
int writePrefixed(FILE* stream, const char* base, const char* text) {
    int result = std::fprintf(stream, "%s | ", base);
    for (const char* p = text; *p; ++p) {
        result = std::fputc(*p, stream);
        // With base "sim", "a\nb\n" becomes "sim | a\nsim | b\n". The final newline gets no
        // prefix, so the next call starts its own. The returned value is that of the last
        // character or prefix written.
        if (*p == '\n' && p[1] != '\0') result = std::fprintf(stream, "%s | ", base);
    }
    return result;
}

#if !defined(KRT_VARIANT_ALTIVEX)
// The log file opened but does not take the text (a full disk, a file size
// limit): say so once on standard error and go on there, so that no
// message is lost without a word.
int logWriteFailed(krt::LogState& log, FILE* stream, int why, const char* text) {
    // Only the first failure is reported. The streams that pointed at the log switch to stderr
    // below, so aprintLine's ferror check, which requires the stream to be the owned file, no
    // longer matches. The owned file stays open for aprintClose.
    std::fprintf(stderr, "%s: the log file \"%s\" cannot be written (%s); messages go to standard error.\n",
                 log.programBaseName ? log.programBaseName : "", log.logFileName ? log.logFileName : "",
                 std::strerror(why));
    if (log.normalStream == stream) log.normalStream = stderr;
    if (log.errorStream == stream) log.errorStream = stderr;
    const int result = writeText(stderr, text);
    std::fflush(stderr);
    return result;
}
#endif

void formatLabelledReal(char* buf, std::size_t size, const char* label, double value) {
    // The label is capped at 160 characters so that the label, a space and a 16-digit %G value fit
    // the 208-byte buffers of the callers.
    krt::snprintfC(buf, size, "%.160s %.16G", label ? label : "", value);
}

}  // namespace

namespace krt {

void calendarText(std::time_t when, char* text, std::size_t size) {
    if (!text || size == 0) return;
    text[0] = '\0';
    std::tm local{};
    // The text stays empty when local time cannot be computed or the date does not fit in size
    // bytes, because strftime then returns 0.
    if (localtime_r(&when, &local) && std::strftime(text, size, "%a %b %e %H:%M:%S %Y", &local) == 0) text[0] = '\0';
}

}  // namespace krt

extern "C" {

const char* aprintGetFile(const char* path) {
    if (!path) return path;
    // The base name begins after the last '/' or '\\': "C:\\bin\\sim" gives "sim", and a path
    // ending in a separator gives an empty name.
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

int aprintInit(const char* programName, const char* logFileName) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    krt::LogState& log = d->log;
    if (log.ownedLogFile) {  // a second init must not leak the first log file
        std::fclose(log.ownedLogFile);
        log.ownedLogFile = nullptr;
    }
    // The streams are cleared before any new log is opened. With no log file, aprintLine finds no
    // stream and writes nothing unless a callback or stream is set.
    log.normalStream = nullptr;
    log.errorStream = nullptr;
    std::free(log.logFileNameCopy);
    // The name is copied, so the caller's string need not outlive the log. logFileName points into
    // this copy, which aprintClose frees.
    log.logFileNameCopy = logFileName ? strdup(logFileName) : nullptr;
    log.logFileName = log.logFileNameCopy;
    log.programBaseName = aprintGetFile(programName ? programName : "?????");
    // A null name and "nolog" both leave the thread without a log and return 0, the same as a
    // failed open.
    if (!logFileName || std::strcmp(logFileName, "nolog") == 0) return 0;
    // A device, FIFO or socket is never taken as the log.
    FILE* f = krt::platform::openOutputFile(logFileName, nullptr);
    if (!f) return 0;
    log.ownedLogFile = f;
    log.normalStream = f;
    log.errorStream = f;
    char when[64];
    krt::calendarText(std::time(nullptr), when, sizeof when);
    krt::fprintfC(f, "Log-file of program %s\n(generated: %s)\n\n", programName ? programName : "", when);
    return 1;
}

void aprintClose(int mode) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (d) {
        krt::LogState& log = d->log;
        const bool namedLog = log.logFileName && std::strcmp(log.logFileName, "nolog") != 0;
        if (log.errorStream && namedLog) {
            // With a named log, the error stream is dropped before the file is closed, and the
            // normal stream too if it is the same, so no later message reaches a closed FILE.
            if (log.normalStream == log.errorStream) log.normalStream = nullptr;
            log.errorStream = nullptr;
        }
        // Only the log file this module opened is closed (also when a caller
        // replaced the streams); a caller's stream, stderr say, stays open.
        if (log.ownedLogFile && namedLog) {
            if (log.normalStream == log.ownedLogFile) log.normalStream = nullptr;
            std::fclose(log.ownedLogFile);
            log.ownedLogFile = nullptr;
        }
        // logFileName is cleared only when it points into the copy about to be freed.
        if (log.logFileName == log.logFileNameCopy) log.logFileName = nullptr;
        std::free(log.logFileNameCopy);
        log.logFileNameCopy = nullptr;
    }
    // Mode 2 skips flushing; any other mode flushes every open output stream of the process.
    if (mode != 2) std::fflush(nullptr);
}

int aprintLine(int kind, const char* text) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !text) return 0;
    // The count rises before the callback and noLog checks, so errors are counted even when they
    // are not written.
    if (kind == KRT_ERROR) ++d->log.errorTexts;
    if (d->messageCallback) return d->messageCallback(kind, text);
    if (d->noLog) return 0;
    // Kinds 1 and 2, warnings and errors in aprint's headers, go to the error stream; every other
    // kind goes to the normal stream.
    FILE* stream = (kind == 1 || kind == 2) ? d->log.errorStream : d->log.normalStream;
    if (!stream) return 0;
    // Every text reaches the log when it is written: a run that is killed
    // leaves its log complete up to that moment.
    if (d->log.sharedPrefix) {
        // Prefixed text is not echoed to the console.
        const int result = writePrefixed(stream, d->log.programBaseName, text);
        std::fflush(stream);
#if !defined(KRT_VARIANT_ALTIVEX)
        if (stream == d->log.ownedLogFile && std::ferror(stream)) return logWriteFailed(d->log, stream, errno, text);
#endif
        return result;
    }
    int result = writeText(stream, text);
    std::fflush(stream);
#if !defined(KRT_VARIANT_ALTIVEX)
    if (stream == d->log.ownedLogFile && std::ferror(stream)) return logWriteFailed(d->log, stream, errno, text);
#endif
#if defined(KRT_VARIANT_ALTIVEX)
    // Kind 0 echoes to stdout and every other kind to stderr; the echo is skipped when the log
    // already is that stream.
    FILE* echo = kind == 0 ? stdout : stderr;
    if (stream != echo) result = writeText(echo, text);
#else
    // A log that is a standard stream already reaches the console.
    if (stream != stdout && stream != stderr) result = writeText(stdout, text);
#endif
    return result;
}

int aprint(int kind, const char* text) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    if (kind == 1 || kind == 2) {
        // Warnings and errors get a header naming the program, e.g. "\n... Error message from
        // sim\n"; kind 0 gets none.
        char header[kHeaderSize];
        krt::snprintfC(header, sizeof header,
                       kind == 1 ? "\n... Warning message from %s\n" : "\n... Error message from %s\n",
                       d->log.programBaseName ? d->log.programBaseName : "?????");
        aprintLine(kind, header);
    }
    int result = aprintLine(kind, text ? text : "");
    // Non-zero kinds end with an extra newline, whose write gives the returned value.
    if (kind != 0) result = aprintLine(kind, "\n");
    return result;
}

void aprintf77_(const int* kind, const char* text, ftnlen length) {
    char buf[kF77TextMax + 2];
    int n = 0;
    // At most 998 characters are copied, stopping at a NUL, which leaves room for the newline and
    // terminator in the 1000-byte buffer. A negative length prints a bare newline.
    int limit = std::min<int>(length < 0 ? 0 : length, kF77TextMax);
    while (text && n < limit && text[n] != '\0') {
        buf[n] = text[n];
        ++n;
    }
    buf[n++] = '\n';
    buf[n] = '\0';
    aprint(kind ? *kind : 0, buf);
}

void aprintShare(void) {
    // From then on, aprintLine prefixes each line with the program name and does not echo it to
    // the console.
    if (KorvaneThreadData* d = korvaneGetThreadData()) d->log.sharedPrefix = 1;
}

const char* aprintGetName(void) {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? d->log.programBaseName : nullptr;
}

void* aprintGetStream(void) {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? d->log.normalStream : nullptr;
}

void disstr_(const char* text, ftnlen length) {
    // This Fortran-style entry prints the blank-padded text as kind 0, with a newline appended by
    // aprintf77_.
    const int kind = 0;
    aprintf77_(&kind, text, length);
}

int KorvaneMessageKorvane(const char* text) {
    if (!text) text = "";
#if defined(KRT_VARIANT_ALTIVEX)
    // The bridge takes precedence over the thread's callback and log.
    if (g_modelMessageBridge) {
        g_modelMessageBridge(KRT_INFO, text);
        return 0;
    }
#endif
    KorvaneThreadData* d = korvaneGetThreadData();
    // The callback gets the text unchanged; otherwise disstr_ adds a newline and writes it as kind
    // 0.
    if (d && d->messageCallback) return d->messageCallback(0, text);
    disstr_(text, static_cast<ftnlen>(std::strlen(text)));
    return 0;
}

int KorvaneMessageKorvaneSev(int kind, const char* text) {
    if (!text) text = "";
    KorvaneThreadData* d = korvaneGetThreadData();
    if (d && d->messageCallback) return d->messageCallback(kind, text);
    if (kind == 0) {
        disstr_(text, static_cast<ftnlen>(std::strlen(text)));
        return 0;
    }
    // Unlike aprint, non-zero kinds are written without the warning or error header and are
    // followed by a newline.
    aprintLine(kind, text);
    return aprintLine(kind, "\n");
}

}  // extern "C"

namespace krt {

int KorvaneMessageError(const char* text) {
    if (!text) text = "";
    KorvaneThreadData* d = korvaneGetThreadData();
    int result = 0;
    if (d && d->messageCallback) {
        // With a callback the text goes out unchanged as kind 2. Otherwise aprintf77_ adds the
        // error header and a newline and cuts the text to 998 characters.
        result = d->messageCallback(2, text);
    } else {
        const int kind = 2;
        aprintf77_(&kind, text, static_cast<ftnlen>(std::strlen(text)));
    }
    // The hook runs after the message in both paths.
    if (d && d->interface.errorHook) d->interface.errorHook();
    return result;
}

#if defined(KRT_VARIANT_ALTIVEX)
int KorvaneMessageReal(int level, const char* label, double value) {
    char buf[kNumberMessageSize];
    formatLabelledReal(buf, sizeof buf, label, value);
    if (g_modelMessageBridge) {
        // The level passes straight to the bridge. Without the bridge, KorvaneMessageKorvaneSev
        // writes non-zero levels without a header.
        g_modelMessageBridge(level, buf);
        return 0;
    }
    return KorvaneMessageKorvaneSev(level, buf);
}
#else
int KorvaneMessageReal(const char* label, double value) {
    char buf[kNumberMessageSize];
    formatLabelledReal(buf, sizeof buf, label, value);
    return KorvaneMessageKorvane(buf);
}
#endif

int KorvaneMessageInt(const char* label, int value) {
    char buf[kNumberMessageSize];
    // %.160s keeps the label plus the widest int within the 208-byte buffer.
    std::snprintf(buf, sizeof buf, "%.160s %i", label ? label : "", value);
    return KorvaneMessageKorvane(buf);
}

int KorvaneMessageVector(const char* label, const double* values, int count) {
    std::string text = label ? label : "";
    text += " = {";
    char number[64];
    // A null values pointer gives just "label = {}".
    for (int i = 0; i < count && values; ++i) {
        if (i > 0) text += ", ";
        std::snprintf(number, sizeof number, "%G", values[i]);
        text += number;
    }
    text += "}";
    // The text is capped at 1999 characters, which can cut off the closing brace of a long vector.
    if (text.size() >= kVectorMessageSize) text.resize(kVectorMessageSize - 1);
    return KorvaneMessageKorvane(text.c_str());
}

int copyTrimmed(const char* source, int sourceLength, char* destination, int destinationSize) {
    if (!destination || destinationSize <= 0) return 0;
    // Two bytes of destinationSize stay spare, so a 200-byte line takes at most 198 characters. A
    // negative sourceLength copies nothing and yields an empty string.
    int limit = std::min(destinationSize - 2, sourceLength);
    int n = 0;
    while (source && n < limit && source[n] != '\0') {
        destination[n] = source[n];
        ++n;
    }
    while (n > 1 && destination[n - 1] == ' ') --n;
    destination[n > 0 ? n : 0] = '\0';
    return n;
}

int printToKind(int kind, const char* text) {
    // Kind 0 goes through KorvaneMessageKorvane (bridge, callback or log). Other kinds are written
    // directly, with no header and a trailing newline.
    if (kind == 0) return KorvaneMessageKorvane(text);
    aprintLine(kind, text);
    return aprintLine(kind, "\n");
}

int printTrimmedKind(int kind, const char* text, int length) {
    char line[kPrinterLine];
    copyTrimmed(text, length, line, kPrinterLine);  // at most 198 characters
    return printToKind(kind, line);
}

int printTrimmed(const char* text, int length) { return printTrimmedKind(0, text, length); }

int printNameInteger(int kind, const char* name, int value, int nameLength) {
    char line[kPrinterLine];
    // The name is capped at 183 characters so that " %d" of any int still fits in the 200-byte
    // line.
    int n = copyTrimmed(name, std::min(nameLength, 183), line, kPrinterLine);
    std::snprintf(line + n, kPrinterLine - n, " %d", value);
    return printToKind(kind, line);
}

int printNameIntegerMessage(const char* name, int value, int nameLength) {
    return printNameInteger(0, name, value, nameLength);
}

int printNameReal(int kind, const char* name, double value, int nameLength) {
    char line[kPrinterLine];
    // Capping the name at 178 characters leaves room for the " %G" text.
    int n = copyTrimmed(name, std::min(nameLength, 178), line, kPrinterLine);
    std::snprintf(line + n, kPrinterLine - n, " %G", value);
    return printToKind(kind, line);
}

int printNameRealMessage(const char* name, double value, int nameLength) {
    return printNameReal(0, name, value, nameLength);
}

int printNameRealUnitKind(int kind, const char* name, double value, const char* unit, int nameLength,
                          int unitLength) {
    char line[kPrinterLine];
    int n = copyTrimmed(name, std::min(nameLength, 178), line, kPrinterLine);
    n += std::snprintf(line + n, kPrinterLine - n, " %G", value);
    // snprintf returns the length it wanted, not what it wrote, so n is clamped to stay inside
    // line.
    n = std::min(n, kPrinterLine - 1);
    char unitText[kPrinterLine];
    // The unit follows the number with no separator of its own: name "T", value 300 and unit " K"
    // give "T 300 K".
    copyTrimmed(unit, unitLength, unitText, kPrinterLine);
    std::snprintf(line + n, std::max(0, 199 - n), "%s", unitText);  // line ends at 198 characters
    return printToKind(kind, line);
}

int printNameRealUnit(const char* name, double value, const char* unit, int nameLength, int unitLength) {
    return printNameRealUnitKind(0, name, value, unit, nameLength, unitLength);
}

int printIndentedVector(int kind, const char* name, const double* values, const int* count, int nameLength,
                        int indentation) {
    // Any indentation outside 0..100 becomes 100.
    if (indentation < 0 || indentation > 100) indentation = 100;
    std::string line(static_cast<std::size_t>(indentation), ' ');
    char trimmed[kPrinterLine];
    copyTrimmed(name, nameLength, trimmed, kPrinterLine);
    line += trimmed;
    line += "{";
    int n = count ? *count : 0;
    int onLine = 0;
    char number[64];
    for (int i = 0; i < n && values; ++i) {
        if (i > 0) line += ",";
        // After every five numbers, the line, ending in the comma just added, is printed and
        // continues one column deeper. Name "x" with values 1..7 gives "x{ 1, 2, 3, 4, 5," and "
        // 6, 7 }".
        if (onLine == 5) {
            printToKind(kind, line.c_str());
            line.assign(static_cast<std::size_t>(indentation) + 1, ' ');
            onLine = 0;
        }
        // Once a line reaches 180 characters, the remaining values are left out.
        if (line.size() >= 180) break;
        std::snprintf(number, sizeof number, " %G", values[i]);
        line += number;
        ++onLine;
    }
    line += " }";
    return printToKind(kind, line.c_str());
}

int printNameVector(int kind, const char* name, const double* values, const int* count, int nameLength) {
    return printIndentedVector(kind, name, values, count, nameLength, 0);
}

int printNameVectorMessage(const char* name, const double* values, const int* count, int nameLength) {
    return printNameVector(0, name, values, count, nameLength);
}

// Ignores both arguments, writes nothing and returns 0.
int lapackErrorStub_(const char*, const int*) { return 0; }

}  // namespace krt

#if defined(KRT_VARIANT_ALTIVEX)
namespace krt {
// The bridge is a global, so setting it affects every thread.
void setModelMessageBridge(ModelMessageBridge bridge) { g_modelMessageBridge = bridge; }
}  // namespace krt

void xerbla_(const char* routineName, const int* argument, std::size_t nameLength) {
    int n = 0;
    // The name is limited to 32 characters or the first NUL, and trailing blanks are trimmed.
    // "DGETRF  " with argument 4 gives "On entry to DGETRF parameter number 4 had an illegal
    // value".
    const int limit = static_cast<int>(std::min<std::size_t>(nameLength, kRoutineNameMax));
    while (routineName && n < limit && routineName[n] != '\0') ++n;
    while (n > 0 && routineName[n - 1] == ' ') --n;
    char text[kRoutineNameMax + 64];
    krt::snprintfC(text, sizeof text, "On entry to %.*s parameter number %d had an illegal value", n,
                   routineName ? routineName : "", argument ? *argument : 0);
    // It is reported as an error through the bridge if one is set; otherwise
    // KorvaneMessageKorvaneSev writes it without a header.
    if (g_modelMessageBridge) g_modelMessageBridge(KRT_ERROR, text);
    else KorvaneMessageKorvaneSev(KRT_ERROR, text);
}
#endif
