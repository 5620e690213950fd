#include "runtime/base/result_file.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/amat.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/signal_vectors.hpp"
#include "runtime/base/trajectory.hpp"

namespace {

constexpr int kStreamIndex = 1;  // "data_2" is streamed
constexpr int kBasicIWordResultSetting = 7;
// Rows of a binary file are collected and written, with the header that
// counts them, at most every kPublishMillis: a watcher sees the file grow
// that often, and a killed run loses at most the rows of that time. The
// first kRowsOneByOne rows are written one by one, so that the start of the
// run shows at once. A full buffer (about kPendingBytes) is written as well.
constexpr std::uint64_t kPublishMillis = 100;
constexpr std::int32_t kRowsOneByOne = 10;
constexpr std::size_t kPendingBytes = 128 * 1024;

krt::ResultFileWriter& writer(KorvaneThreadData* d) { return d->resultAndValues.result; }

void freeRowBuffers(krt::ResultFileWriter& r) {
    std::free(r.resultRowReal);
    std::free(r.resultRowDouble);
    std::free(r.pendingRows);
    r.resultRowReal = nullptr;
    r.resultRowDouble = nullptr;
    r.pendingRows = nullptr;
    r.pendingCount = 0;
    r.pendingCapacity = 0;
}

void fillDoubleRow(KorvaneThreadData* d, const double* signals, double* row) {
    const krt::ResultFileWriter& r = writer(d);
    row[0] = krt::currentTime(d);
    for (int c = 1; c < r.nResultColumns; ++c) row[c] = signals[r.resultColumnMap[c]];
}

// Rewrites the row count of the streamed matrix at its header position and
// returns to the end of the rows.
bool rewriteRowCount(AmatWriteFile& f, off_t rowsEnd) {
    if (std::fsetpos(f.stream, &f.headerPos) != 0) return false;
    bool ok;
    if (f.format == amatBinary) {
        ok = std::fwrite(f.header, sizeof f.header, 1, f.stream) == 1;
    } else {
        char text[40];
        int n = krt::snprintfC(text, sizeof text, "(%d,%d) ", f.rowCount, f.rowNcol);
        ok = n > 0 && std::fwrite(text, 1, static_cast<std::size_t>(n), f.stream) == static_cast<std::size_t>(n);
    }
    return fseeko(f.stream, rowsEnd, SEEK_SET) == 0 && ok && std::fflush(f.stream) == 0;
}

// A row that did not reach the file completely is taken back: the file is cut
// at the end of the last complete row and its row count says so, so that all
// rows before it stay readable and the next row continues at the right place.
bool dropFailedRow(AmatWriteFile& f, off_t rowsEnd, bool counted) {
    if (counted) {
        if (f.format == amatBinary) {
            if (f.header[2] > 0) --f.header[2];
        } else if (f.rowCount > 0) {
            --f.rowCount;
        }
    }
    const int fd = fileno(f.stream);
    // Cut first so that bytes still buffered can be flushed, then cut again.
    bool ok = ftruncate(fd, rowsEnd) == 0;
    std::clearerr(f.stream);
    ok = fseeko(f.stream, rowsEnd, SEEK_SET) == 0 && ok;
    std::clearerr(f.stream);
    ok = ftruncate(fd, rowsEnd) == 0 && ok;
    ok = fseeko(f.stream, rowsEnd, SEEK_SET) == 0 && ok;
    ok = rewriteRowCount(f, rowsEnd) && ok;
    std::clearerr(f.stream);
    return ok;
}

// Writes the collected rows of a binary file and counts them in its header.
// Rows that did not reach the file are dropped with a report; those before
// them stay readable.
int publishRows(krt::ResultFileWriter& r) {
    if (r.pendingCount == 0) return 0;
    AmatWriteFile& f = r.resultFile;
    int counted = 0;
    const int rc = krt::amatPutRrows(&f, r.pendingRows, r.pendingCount, &counted);
    r.rowsEnd += static_cast<std::int64_t>(counted) * r.rowBytes;
    r.pendingCount = 0;
    r.publishedAt = krt::platform::coarseMillis();
    if (rc == 0) return 0;
    r.writeFailed = 1;
    aprint(KRT_ERROR, amatErrorFunction());
    if (f.stream) (void)dropFailedRow(f, static_cast<off_t>(r.rowsEnd), false);
    return 1;
}

// Collects one row of a binary file; writes the rows collected when it is
// time to.
int collectBinaryRow(KorvaneThreadData* d, const double* signals) {
    krt::ResultFileWriter& r = writer(d);
    unsigned char* slot = r.pendingRows + static_cast<std::size_t>(r.pendingCount) * static_cast<std::size_t>(r.rowBytes);
    if (d->settings.lprec != 0) {
        fillDoubleRow(d, signals, reinterpret_cast<double*>(slot));
    } else {
        float* row = reinterpret_cast<float*>(slot);
        row[0] = krt::clampToFloat(krt::currentTime(d));
        for (int c = 1; c < r.nResultColumns; ++c) row[c] = krt::clampToFloat(signals[r.resultColumnMap[c]]);
    }
    ++r.pendingCount;
    if (r.pendingCount >= r.pendingCapacity || r.resultFile.header[2] < kRowsOneByOne ||
        krt::platform::coarseMillis() - r.publishedAt >= kPublishMillis) {
        if (publishRows(r) != 0) return 1;
    }
    r.resultRowWritten = 1;
    return 0;
}

// Writes one row from the given signal vector.
int writeOneRow(KorvaneThreadData* d, const double* signals) {
    krt::ResultFileWriter& r = writer(d);
    AmatWriteFile& f = r.resultFile;
    if (!signals) return 0;
    if (r.pendingRows) return collectBinaryRow(d, signals);
    int rc;
    if (d->settings.lprec != 0) {
        if (!r.resultRowDouble) return 0;
        fillDoubleRow(d, signals, r.resultRowDouble);
        rc = krt::atrajPutRdouble(&f, r.resultRowDouble);
    } else {
        if (!r.resultRowReal) return 0;
        r.resultRowReal[0] = krt::clampToFloat(krt::currentTime(d));
        for (int c = 1; c < r.nResultColumns; ++c) r.resultRowReal[c] = krt::clampToFloat(signals[r.resultColumnMap[c]]);
        rc = krt::atrajPutRreal(&f, r.resultRowReal);
    }
    // A buffered write can fail only when the stream is flushed after the
    // row; the stream's error flag tells.
    const bool streamFailed = f.stream && std::ferror(f.stream);
    if (rc != 0 || streamFailed) {
        if (rc == 0) {
            // The row was counted already: its number is the count.
            const int row = f.format == amatBinary ? f.header[2] : f.rowCount;
            krt::errorTextPrintf("Error when writing row %d of matrix \"%.400s\" row-wise\nto file \"%.400s\": %.400s\n",
                                 row, f.rowName ? f.rowName : "data_2", f.fileName ? f.fileName : "",
                                 std::strerror(errno ? errno : EIO));
        }
        r.writeFailed = 1;
        aprint(KRT_ERROR, amatErrorFunction());
        if (f.stream) (void)dropFailedRow(f, static_cast<off_t>(r.rowsEnd), rc == 0);
        return 1;
    }
    // Binary rows have a fixed size; a text row's length depends on its values.
    if (f.format == amatBinary) {
        r.rowsEnd += static_cast<std::int64_t>(r.nResultColumns) * (d->settings.lprec != 0 ? 8 : 4);
    } else if (f.stream) {
        r.rowsEnd = ftello(f.stream);
    }
    r.resultRowWritten = 1;
    return 0;
}

// The open file must still be the file under its name when it is closed:
// one removed, or replaced by another file, while the run went on leaves no
// result under that name. Reported; false then. What stands under the name
// now is not touched.
bool stillUnderItsName(const krt::ResultFileWriter& r) {
    const AmatWriteFile& f = r.resultFile;
    if (!f.stream || !r.checkedName) return true;
    const char* name = f.fileName ? f.fileName : r.checkedName;
    const char* what = nullptr;
    switch (krt::platform::fileUnderName(fileno(f.stream), r.checkedName)) {
        case krt::platform::NameHolds::kNoLink: what = "was removed while the run went on: the result is lost"; break;
        case krt::platform::NameHolds::kNothing:
            what = "was moved away from its name (or its folder was) while the run went on: no result is under "
                   "that name";
            break;
        case krt::platform::NameHolds::kOtherFile:
            what = "was replaced by another file while the run went on: the result is not under that name, and the "
                   "file there now is left as it is";
            break;
        default: return true;
    }
    char text[800];
    krt::snprintfC(text, sizeof text, "The result file \"%.400s\" %s.\n", name, what);
    aprint(KRT_ERROR, text);
    return false;
}

int writeRows(KorvaneThreadData* d) {
    if (d->settings.lres != 1) return 0;
    const int kind = d->driver.outputPointKind;
    if (kind == 0) return 0;
    if (kind == 2 && writeOneRow(d, krt::savedSignals(d)) != 0) return 1;
    return writeOneRow(d, krt::currentSignals(d));
}

}  // namespace

namespace krt {

float clampToFloat(double value) {
    constexpr double kFloatMax = 3.4028234663852886e38;
    if (value >= kFloatMax) return 3.4028235e38f;
    if (value < -kFloatMax) return -3.4028235e38f;
    return static_cast<float>(value);
}

int resultFileOpen(const char* fileName, int indexFlag, ResultSelectFunction select,
                   ResultReleaseFunction release) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 1;
    krt::ResultFileWriter& r = writer(d);
    r.releaseSelection = release;
    r.resultRowReal = nullptr;
    r.resultRowDouble = nullptr;
    r.pendingRows = nullptr;
    r.pendingCount = 0;
    r.pendingCapacity = 0;
    r.resultFileOpen = 0;
    r.resultRowWritten = 0;
    r.writeFailed = 0;
    d->driver.integrationStarted = 0;
    const int dataType = d->settings.lprec != 0 ? doubleMatrix : realMatrix;

    if (d->settings.lres == 0) {
        if (d->basic.basicI) d->basic.basicI[kBasicIWordResultSetting] = 0;
        r.resultRowWritten = 1;
        if (r.releaseSelection) r.releaseSelection();
        return 0;
    }

    r.resultTrajectory = select ? select(&r.nResultColumns, &r.resultColumnMap, indexFlag) : nullptr;
    if (!r.resultTrajectory) return 1;

    const std::size_t n = r.nResultColumns > 0 ? static_cast<std::size_t>(r.nResultColumns) : 1;
    r.resultRowReal = static_cast<float*>(std::calloc(n, sizeof(float)));
    r.resultRowDouble = static_cast<double*>(std::calloc(n, sizeof(double)));
    if (!r.resultRowReal || !r.resultRowDouble) {
        freeRowBuffers(r);
        aprint(KRT_ERROR, "Not enough storage for work arrays\n");
        if (r.releaseSelection) r.releaseSelection();
        r.resultTrajectory = nullptr;
        return 1;
    }

    if (d->basic.basicI) d->basic.basicI[kBasicIWordResultSetting] = d->settings.lw;

    Trajectory* t = r.resultTrajectory;
    t->data[kStreamIndex].ncol = r.nResultColumns;
    t->data[kStreamIndex].type = dataType;

    // A device, FIFO or socket is never taken as the result file.
    const char* special = krt::platform::specialFileKind(fileName);
    if (special) {
        char text[600];
        krt::snprintfC(text, sizeof text, "The result file \"%.400s\" is %s, not a regular file; it is left as it is.\n",
                       fileName, special);
        aprint(KRT_ERROR, text);
    }
    if (special || krt::atrajPutOpen(fileName, t, kStreamIndex, d->settings.lform != 0 ? 1 : 0, &r.resultFile) != 0) {
        if (!special) aprint(KRT_ERROR, amatErrorFunction());
        freeRowBuffers(r);
        if (r.releaseSelection) r.releaseSelection();
        r.resultTrajectory = nullptr;
        return 1;
    }
    r.rowsEnd = r.resultFile.stream ? ftello(r.resultFile.stream) : 0;
    if (r.resultFile.format == amatBinary) {
        r.rowBytes = static_cast<std::int32_t>(n * (d->settings.lprec != 0 ? sizeof(double) : sizeof(float)));
        const std::size_t rows = std::max<std::size_t>(1, kPendingBytes / static_cast<std::size_t>(r.rowBytes));
        r.pendingRows = static_cast<unsigned char*>(std::malloc(rows * static_cast<std::size_t>(r.rowBytes)));
        // Without the buffer every row is written at once.
        r.pendingCapacity = r.pendingRows ? static_cast<std::int32_t>(rows) : 0;
    }
    r.publishedAt = krt::platform::coarseMillis();
    // Absolute, so that a change of the working directory does not matter.
    std::free(r.checkedName);
    r.checkedName = krt::platform::absoluteName(fileName);
    r.resultFileOpen = 1;
    return 0;
}

int resultWriteRow(void) {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? writeRows(d) : 0;
}

int resultWriteFirstRow(KorvaneThreadData* instance) {
    if (!instance) return 0;
    if (writer(instance).resultRowWritten) return 0;
    if (instance->driver.outputPointKind == 0) instance->driver.outputPointKind = 1;
    return writeRows(instance);
}

int resultRowToHook(int* mode, void* context, int* answer) {
    if (!answer) return 0;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    krt::ResultFileWriter& r = writer(d);
    double* signals = krt::currentSignals(d);
    if (r.resultRowDouble && signals) fillDoubleRow(d, signals, r.resultRowDouble);
    if (!mode || *mode == 0) {
        *answer = 0;
        return realtimeCheck(r.resultRowDouble) != 0 ? 2 : 0;
    }
    // The model's inputs follow the time and the states in the signal vector.
    const int inputs = d->model.registry.entries ? d->model.registry.base[1] : 1;
    *answer = realtimeExchange(r.resultRowDouble, signals ? signals + inputs : nullptr, context);
    return 0;
}

int resultCloseAt(int patch, double endTime) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    krt::ResultFileWriter& r = writer(d);
    if (r.resultFileOpen && r.pendingRows) (void)publishRows(r);
    freeRowBuffers(r);
    if (d->settings.lres == 0) return 0;
    // Closing twice (end of the run, then termination) must not touch the
    // file or the trajectory again: the registry may have freed it. The
    // close that ends the file reports what it lost.
    int failed = 0;
    if (r.resultFileOpen) {
        AmatWriteFile& f = r.resultFile;
        if (patch != 0 && f.patchState == amatPatchRecorded) {
            f.patchValue = endTime;
            f.patchState = amatPatchPending;
        }
        if (!stillUnderItsName(r)) r.writeFailed = 1;
        std::free(r.checkedName);
        r.checkedName = nullptr;
        if (krt::atrajPutClose(&f, r.resultTrajectory, kStreamIndex) != 0) {
            r.writeFailed = 1;
            aprint(KRT_ERROR, amatErrorFunction());
        }
        r.resultFileOpen = 0;
        failed = r.writeFailed != 0 ? 1 : 0;
        r.writeFailed = 0;
    }
    if (r.releaseSelection) r.releaseSelection();
    r.resultTrajectory = nullptr;
    r.resultColumnMap = nullptr;
    return failed;
}

int resultClose(void) { return resultCloseAt(0, 0.0); }

}  // namespace krt
