// Request and status files.
#include "runtime/control/request_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/model_interface.hpp"

extern "C" {
RequestHandlerFunction HandleRequest = requestHandlerDefault;
}

namespace krt {

int& requestPollStamp() {
    static int stamp = -2;
    return stamp;
}

namespace {

constexpr int kLineLength = 2000;  // 1999 characters and the terminator
constexpr int kPollInterval = 10;
constexpr int kPollMillis = 1000;
// Between polls "status." is rewritten at the output points that come at
// least this long after its last line, so that it is never much older.
constexpr std::int64_t kStatusMillis = 50;
constexpr int kWriteAttempts = 100;
constexpr int kTextLength = 128;

// Variable groups of getVariableAllIndex that a set command may change.
constexpr int kStateGroup = 0;
constexpr int kAuxiliaryGroup = 4;
constexpr int kParameterGroup = 6;

// Words of the model's basic integer record: the fixed-step word (non-zero
// when the model integrates inline or samples) and the parameter-change
// counter.
constexpr int kFixedStepWord = 5;
constexpr int kParameterChangeWord = 8;

// Wall-clock milliseconds since the library was loaded, on a monotonic
// clock: the age of the status line.
const std::uint64_t kClockStart = krt::platform::monotonicMillis();

std::int64_t statusClockMillis() { return static_cast<std::int64_t>(krt::platform::monotonicMillis() - kClockStart); }

// The poll clock: the same milliseconds, so that a run paced by waits (sleep,
// I/O, a real-time source) sees the files as often as a busy one. It wraps at
// 2^31 ms; the poll takes a value below its stamp as a wrap.
int clockMillis() { return static_cast<int>(statusClockMillis() % 2147483648LL); }

bool writingSuppressed(const KorvaneThreadData* d) { return !d || d->statusFilesOff != 0 || d->noLog != 0; }

// Bits of the instance's refusedReported word: a "stop." or "request."
// that is no regular file is reported once.
constexpr std::int32_t kStopFileReported = 1;
constexpr std::int32_t kRequestFileReported = 2;

// One log message per file and instance: name is left as it is, and the
// request or stop file (file) is not read.
void reportRefused(KorvaneThreadData* d, const char* name, const char* file, mode_t mode, std::int32_t bit) {
    if (!d || (d->requests.refusedReported & bit) != 0) return;
    d->requests.refusedReported |= bit;
    char text[512];
    if (std::strcmp(name, file) == 0)
        krt::snprintfC(text, sizeof text, "\"%.200s\" is %s, not a regular file; it is left as it is and not read.\n",
                       name, platform::fileKindOfMode(mode));
    else
        krt::snprintfC(text, sizeof text,
                       "\"%.200s\" is %s, not a regular file; it is left as it is, and \"%.200s\" is not read.\n", name,
                       platform::fileKindOfMode(mode), file);
    aprint(KRT_WARNING, text);
}

// Opens a request or stop file for reading without ever blocking: only a
// regular file is opened (never a link, FIFO, device, socket or folder,
// which are reported and left alone). st gets its status; -1 when it is
// absent or refused.
int openRegular(KorvaneThreadData* d, const char* fileName, std::int32_t bit, struct stat* st) {
    if (::lstat(fileName, st) != 0) return -1;
    if (!S_ISREG(st->st_mode)) {
        reportRefused(d, fileName, fileName, st->st_mode, bit);
        return -1;
    }
    // Replaced by something else since the look: still no wait.
    const int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) reportRefused(d, fileName, fileName, S_IFLNK, bit);
        return -1;
    }
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        reportRefused(d, fileName, fileName, st->st_mode, bit);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the last line of a request file is finished is told by at most
// this many bytes at its end (a line's length, as lines are read).
constexpr std::size_t kTailLength = kLineLength;
// The stream buffer a request file is read through.
constexpr std::size_t kReadBufferLength = 65536;

std::uint64_t bytesHash(const char* bytes, std::size_t n) {
    std::uint64_t h = 14695981039346656037ull;  // 64-bit FNV-1a
    for (std::size_t k = 0; k < n; ++k) h = (h ^ static_cast<unsigned char>(bytes[k])) * 1099511628211ull;
    return h;
}

// A request is read only when the supervisor has finished writing it: not
// while it is empty, at once when it ends with a line end, and, when its last
// line has none, only once the file has stayed the same (size, modification
// time and last line) for kPollMillis of the wall clock, however often it is
// looked at meanwhile. A changed unfinished file is noted with the time it
// was first seen so. Only the file's tail is read.
bool requestComplete(RequestFiles& r, int fd, const struct stat& st) {
    if (st.st_size <= 0) return false;
    char tail[kTailLength];
    const std::size_t wanted = std::min(static_cast<std::size_t>(st.st_size), sizeof tail);
    ssize_t n;
    do {
        n = ::pread(fd, tail, wanted, static_cast<off_t>(st.st_size) - static_cast<off_t>(wanted));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    const std::size_t got = static_cast<std::size_t>(n);
    if (tail[got - 1] == '\n') return true;
    std::size_t lineStart = got;
    while (lineStart > 0 && tail[lineStart - 1] != '\n') --lineStart;
    const std::uint64_t hash = bytesHash(tail + lineStart, got - lineStart);
    const std::int64_t now = statusClockMillis();
    const bool unchanged = r.unfinishedSet != 0 && r.unfinishedSize == static_cast<std::int64_t>(st.st_size) &&
                           r.unfinishedSeconds == static_cast<std::int64_t>(st.st_mtim.tv_sec) &&
                           r.unfinishedNanoseconds == static_cast<std::int64_t>(st.st_mtim.tv_nsec) &&
                           r.unfinishedHash == hash;
    if (!unchanged) {
        r.unfinishedSet = 1;
        r.unfinishedSize = static_cast<std::int64_t>(st.st_size);
        r.unfinishedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        r.unfinishedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        r.unfinishedHash = hash;
        r.unfinishedSinceMillis = now;
        return false;
    }
    return now - r.unfinishedSinceMillis >= kPollMillis;
}

// Whether "request." is there as a whole regular file.
bool requestWaiting(KorvaneThreadData* d, const char* fileName) {
    struct stat st {};
    const int fd = openRegular(d, fileName, kRequestFileReported, &st);
    if (fd < 0) return false;
    const bool whole = requestComplete(d->requests, fd, st);
    ::close(fd);
    return whole;
}

// Moves the file to its reading name ("<name>bak"), replacing only a
// leftover regular file; false when it was not moved (a leftover that is no
// regular file is reported and left, and the file is not read).
bool moveToReadingName(KorvaneThreadData* d, const char* fileName, char* readingName, std::size_t size,
                       std::int32_t bit) {
    krt::snprintfC(readingName, size, "%.190sbak", fileName);
    struct stat st {};
    if (::lstat(readingName, &st) == 0 && !S_ISREG(st.st_mode)) {
        reportRefused(d, readingName, fileName, st.st_mode, bit);
        return false;
    }
    return std::rename(fileName, readingName) == 0;
}

// Removes the reading name once read, when it still is the file that was
// read.
void removeRead(const char* readingName, const struct stat& read) {
    struct stat st {};
    if (::lstat(readingName, &st) == 0 && st.st_dev == read.st_dev && st.st_ino == read.st_ino) ::unlink(readingName);
}

enum class WriteResult { kWritten, kFailed, kRefused };

// Writes all n bytes at offset 0; false on an error.
bool writeAllAt(int fd, const char* text, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, text + done, n - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Only a regular file with no other name is ours to rewrite: never a link,
// a FIFO, a device or a hard link to another output.
bool ownRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Makes a file that does not exist yet appear with its whole text: written
// under a name of this writer, then linked to its name, which fails when
// the name exists (nothing is replaced). False when it was not created.
bool createWithText(const char* fileName, const char* text, std::size_t n) {
    char temporary[256];
    krt::snprintfC(temporary, sizeof temporary, "%.190s%ld-%ldtmp", fileName, static_cast<long>(::getpid()),
                   static_cast<long>(::gettid()));
    const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = writeAllAt(fd, text, n);
    ::close(fd);
    const bool linked = written && ::link(temporary, fileName) == 0;
    ::unlink(temporary);
    return linked;
}

// Rewrites the text of a file in place: the new text over the old one from
// the start, then the old tail cut off. A reader finds the old or the new
// text, never an empty file; the file keeps its identity.
WriteResult rewriteFile(const char* fileName, const char* text) {
    const std::size_t n = std::strlen(text);
    struct stat st {};
    if (::lstat(fileName, &st) == 0) {
        if (!ownRegularFile(st)) return WriteResult::kRefused;
    } else if (errno == ENOENT && createWithText(fileName, text, n)) {
        return WriteResult::kWritten;
    }
    // Created here only on a file system without hard links (or after a lost
    // race); a link or anything but a regular file is refused.
    const char* refused = nullptr;
    const int fd = krt::platform::openOutputDescriptor(fileName, krt::platform::OutputStart::kKept, true, &refused);
    if (fd < 0) return refused ? WriteResult::kRefused : WriteResult::kFailed;
    WriteResult result = WriteResult::kRefused;
    if (::fstat(fd, &st) == 0 && ownRegularFile(st)) {
        const off_t length = static_cast<off_t>(n);
        const bool written = writeAllAt(fd, text, n) && (st.st_size <= length || ::ftruncate(fd, length) == 0);
        result = written ? WriteResult::kWritten : WriteResult::kFailed;
    }
    ::close(fd);
    return result;
}

// Writes the status line of time t to "status." (now: the status clock).
// The protocol writes a request number as an unsigned number followed by the
// letter l, in the status line ("4l Simulating: ...") as in a set command
// ("set 4l x 2"): "%ul" here and in the command's scan is "%u" and that
// letter, not a length modifier.
void statusLineWrite(KorvaneThreadData* d, double t, std::int64_t now) {
    char status[kTextLength];
    if (d->standalone.highestRequest > 0)
        krt::snprintfC(status, sizeof status, "%ul Simulating: Time= %-10.4g\n", d->standalone.highestRequest, t);
    else
        krt::snprintfC(status, sizeof status, "Simulating: Time= %-10.4g\n", t);
    requestFileWrite("status.", status);
    d->requests.statusWrittenAt = now;
}

// Parses the value text of a set command; false when it is no number.
bool readValue(const char* text, double* value) {
    char* end = nullptr;
    const double v = krt::strtodC(text, &end);
    if (end == text) return false;
    *value = v;
    return true;
}

}  // namespace
}  // namespace krt

extern "C" {

void setHandleRequest(RequestHandlerFunction handler) { HandleRequest = handler; }

}  // extern "C"

namespace krt {

int requestFileWrite(const char* fileName, const char* text) {
    if (krt::writingSuppressed(korvaneGetThreadData())) return 1;
    std::string line = text ? text : "";
    line += '\n';
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const WriteResult result = rewriteFile(fileName, line.c_str());
        if (result != WriteResult::kFailed) return result == WriteResult::kWritten ? 1 : 0;
    }
    return 0;
}

void endFilesClear() {
    if (krt::writingSuppressed(korvaneGetThreadData())) return;
    for (const char* name : {"success.", "failure."}) {
        struct stat st{};
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) std::remove(name);
    }
}

int requestFileConsume(const char* fileName, double* time, double* x, double* dp, double* w,
                       RequestHandlerFunction handler, void (*lineCheck)(const char*)) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    struct stat st {};
    const int fd = krt::openRegular(d, fileName, krt::kRequestFileReported, &st);
    if (fd < 0) return 0;
    char readingName[256];
    const bool taken = krt::requestComplete(d->requests, fd, st) &&
                       krt::moveToReadingName(d, fileName, readingName, sizeof readingName, krt::kRequestFileReported);
    if (!taken) {
        ::close(fd);
        return 0;
    }
    d->requests.unfinishedSet = 0;
    // Line by line from the start, also what was written up to the move: at
    // most kLineLength - 1 characters at a time, the line end kept, so a
    // longer line comes in pieces and memory stays bounded by a line.
    FILE* f = fdopen(fd, "r");
    if (!f) {
        ::close(fd);
        return 1;  // left under the reading name, as a file that cannot be opened
    }
    // A fixed stream buffer sixteen times the default: a long request is
    // read with a sixteenth of the reads (the default one when it cannot be
    // had).
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[krt::kReadBufferLength]);
    if (buffer) std::setvbuf(f, buffer.get(), _IOFBF, krt::kReadBufferLength);
    char line[krt::kLineLength];
    while (std::fgets(line, sizeof line, f)) {
        if (handler) handler(line, time, x, dp, w);
        if (lineCheck) lineCheck(line);
    }
    std::fclose(f);
    krt::removeRead(readingName, st);
    return 1;
}

int stopFileCheck(const char* fileName, char* buffer) {
    KorvaneThreadData* d = korvaneGetThreadData();
    struct stat st {};
    const int fd = krt::openRegular(d, fileName, krt::kStopFileReported, &st);
    if (fd < 0) return 0;
    char readingName[256];
    if (!krt::moveToReadingName(d, fileName, readingName, sizeof readingName, krt::kStopFileReported)) {
        ::close(fd);
        return 0;
    }
    if (FILE* f = fdopen(fd, "r")) {
        if (buffer && !std::fgets(buffer, 100, f)) buffer[0] = '\0';
        std::fclose(f);
    } else {
        ::close(fd);
    }
    krt::removeRead(readingName, st);
    return 1;
}

void requestedStopMessage(int kind, double t) {
    char text[128];
    krt::snprintfC(text, sizeof text, "\nThe simulation was stopped at T = %.10g as requested by \"%s\".\n", t,
                   kind == kStopByStopFile ? "stop." : "request.");
    aprint(KRT_INFO, text);
}

bool requestFileApply(KorvaneThreadData* d, double* time, double* x, double* dp, double* w) {
    RequestFiles& r = d->requests;
    if (r.requestFileState != kRequestSeen) return false;
    r.requestFileState = kRequestReadNow;
    const int read = requestFileConsume("request.", time, x, dp, w, HandleRequest, requestStopLineCheck);
    r.requestFileState = kRequestLook;
    return read != 0;
}

}  // namespace krt

extern "C" {

void requestStopLineCheck(const char* line) {
    if (!line || (std::strcmp(line, "Stop\n") != 0 && std::strcmp(line, "Stop") != 0)) return;
    if (KorvaneThreadData* d = korvaneGetThreadData()) d->requests.stopFlag = 1;
}

void requestHandlerDefault(char* line, double* time, double* x, double* dp, double* w) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !line) return;
    if (!time) {
        char text[krt::kLineLength + 64];
        krt::snprintfC(text, sizeof text, "Ignoring message %s since no vectors\n", line);
        aprint(KRT_INFO, text);
        return;
    }
    bool pollEveryPoint = false;
    int stored = 0;
    const char* command = line;
    while (command && *command) {
        double ignored = 0.0;
        unsigned number = 0;
        char name[krt::kLineLength], value[krt::kLineLength];
        krt::ScopedCLocale cLocale;
        if (std::sscanf(command, "tscale_=%lg", &ignored) == 1 || std::sscanf(command, "realtime_=%lg", &ignored) == 1) {
            // accepted; no effect in this run-time
        } else if (std::sscanf(command, "set %ul %1999s %1999s", &number, name, value) == 3) {
            pollEveryPoint = true;
            int group = -1, index = 0, sign = 1;
            getVariableAllIndex(name, &group, &index, &sign);
            double* vector = group == krt::kStateGroup       ? x
                             : group == krt::kAuxiliaryGroup ? w
                             : group == krt::kParameterGroup ? dp
                                                             : nullptr;
            const bool settable =
                group == krt::kStateGroup || group == krt::kAuxiliaryGroup || group == krt::kParameterGroup;
            if (settable && !vector) {
                char text[krt::kLineLength + 96];
                krt::snprintfC(text, sizeof text, "Ignoring request to set %s since its values are not at hand\n",
                               name);
                aprint(KRT_INFO, text);
            } else if (settable) {
                if (number > d->standalone.highestRequest) d->standalone.highestRequest = number;
                double v = 0.0;
                if (krt::readValue(value, &v)) {
                    vector[index] = v * sign;
                    ++stored;
                }
            }
        }
        command = std::strchr(command, ';');
        if (command) {
            pollEveryPoint = true;
            ++command;
        }
    }
    if (pollEveryPoint) d->requests.pollFlag = 1;
    if (stored > 0 && d->basic.basicI) d->basic.basicI[krt::kParameterChangeWord] += 1;
}

int ReceiveAndHandleRequest(double* time, double* x, double* dp, double* w) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    if (d->requests.requestFileState == krt::kRequestReadNow) {
        krt::requestFileConsume("request.", time, x, dp, w, HandleRequest, requestStopLineCheck);
    } else if (d->requests.requestFileState == krt::kRequestLook) {
        if (krt::requestWaiting(d, "request.")) d->requests.requestFileState = krt::kRequestSeen;
    }
    return d->requests.stopFlag;
}

int atoutputpoint_(double* time) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    krt::RequestFiles& r = d->requests;
    int& stamp = krt::requestPollStamp();
    ++r.outputPointCounter;
    if (stamp == -2) stamp = krt::clockMillis();
    if (!r.pollFlag) {
        if (d->standalone.multiSimulation) return 0;
        if (d->basic.basicI && d->basic.basicI[krt::kFixedStepWord] != 0 && !(d->simControl.inlineStepRate <= 10.0)) return 0;
    }
    bool clockPassed = false;
    if (r.outputPointCounter >= krt::kPollInterval) {
        const int now = krt::clockMillis();
        if (now == -1 || now >= stamp + krt::kPollMillis || now < stamp) {
            clockPassed = true;
            stamp = now;
        }
        r.outputPointCounter = 0;
    }
    const bool polled = clockPassed || r.pollFlag;
    if (d->resultAndValues.result.resultFileOpen) {
        // Every poll writes the status line; between polls it is rewritten by
        // the wall clock.
        const std::int64_t now = krt::statusClockMillis();
        if (polled || r.statusWrittenAt < 0 || now - r.statusWrittenAt >= krt::kStatusMillis)
            krt::statusLineWrite(d, time ? *time : 0.0, now);
    }
    if (!polled) return 0;
    if (ReceiveAndHandleRequest(time, nullptr, nullptr, nullptr) != 0) {
        r.stopRequested = krt::kStopByRequestFile;
        return 1;
    }
    char buffer[100];
    if (clockPassed && krt::stopFileCheck("stop.", buffer)) {
        r.stopRequested = krt::kStopByStopFile;
        return 1;
    }
    return 0;
}

int terminating_(int* status) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || d->noLog) return 0;
    const bool ok = status && *status == 1;
    const char* text = ok ? "Finished\n" : "Failed\n";
    krt::requestFileWrite(ok ? "success." : "failure.", text);
    krt::requestFileWrite("status.", text);
    return 0;
}

}  // extern "C"
