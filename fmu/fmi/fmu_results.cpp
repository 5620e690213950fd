// Internal result generation: the ring of samples and the trajectory file.
//
// Every block comes from the host's allocator, so running out of memory is
// an ordinary failure: at set-up it skips result generation, later it cannot
// happen (the ring and the row buffers exist from set-up on; a ring that
// cannot grow is written out early instead). A failed write ends result
// generation with the rows written so far and gives fmi2Error.
#include "fmu/fmi/fmu_results.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "runtime/base/amat.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/thread_data.hpp"

namespace altivex {

namespace {

constexpr char kSource[] = "Result generation:";
constexpr int kFileNameSize = 256;
constexpr int kStreamIndex = 1;          // "data_2" is written row by row
constexpr int kFloatPrecision = 0;       // data matrices of floats
constexpr double kData1SecondTime = 1e-9;
constexpr double kNoTime = -1.0;
constexpr double kFloatMax = 3.4028234663852886e38;

// Numbers the file names of the set-ups in this process.
std::atomic<int> g_setupCount{0};

FmuResultBuffer* bufferOf(const FmuInstance* instance) {
    return static_cast<FmuResultBuffer*>(instance->resultBuffer);
}

std::int64_t lengthOf(const FmuInstance* i, int array) {
    switch (array) {
        case kResultParameters: return i->np;
        case kResultStates:
        case kResultDerivatives: return i->nx;
        case kResultOutputs: return i->ny;
        case kResultInputs: return i->nu;
        default: return i->nw;
    }
}

const double* valuesOf(const FmuInstance* i, int array) {
    const double* const arrays[kResultArrayCount] = {i->p, i->x, i->xd, i->y, i->u, i->w};
    return arrays[array];
}

// count elements of size bytes from the host (at least one element).
template <class T>
T* allocate(const FmuInstance* instance, std::int64_t count) {
    return static_cast<T*>(fmiAllocate(instance, std::max<std::int64_t>(count, 1), sizeof(T)));
}

int nextSlot(int k) { return (k + 1) % kResultSlots; }
int previousSlot(int k) { return (k + kResultSlots - 1) % kResultSlots; }

float toFloat(double v) {
    if (v >= kFloatMax) return 3.4028235e38f;
    if (v < -kFloatMax) return -3.4028235e38f;
    return static_cast<float>(v);  // NaN stays NaN
}

// ---------------------------------------------------------------------------
// The ring.

void freeSlotArrays(const FmuInstance* instance, FmuResultSample* slot) {
    if (!slot) return;
    for (double*& values : slot->values) fmiRelease(instance, values);
}

// Gives the next kResultSlotBlock slots their arrays; on failure the slots
// of this block lose theirs again.
bool extendSlots(const FmuInstance* instance, FmuResultBuffer* b) {
    const int from = b->slotsWithArrays;
    const int to = std::min(from + kResultSlotBlock, kResultSlots);
    for (int k = from; k < to; ++k) {
        FmuResultSample* slot = b->slots[k];
        b->slotsWithArrays = k + 1;
        for (int a = 0; a < kResultArrayCount; ++a) {
            slot->values[a] = allocate<double>(instance, lengthOf(instance, a));
            if (!slot->values[a]) {
                for (int j = from; j <= k; ++j) freeSlotArrays(instance, b->slots[j]);
                b->slotsWithArrays = from;
                return false;
            }
        }
    }
    return true;
}

void storeSample(const FmuInstance* instance, FmuResultBuffer* b) {
    FmuResultSample* slot = b->slots[b->tail];
    slot->time = instance->time;
    for (int a = 0; a < kResultArrayCount; ++a) {
        const std::int64_t n = lengthOf(instance, a);
        if (n > 0) std::memcpy(slot->values[a], valuesOf(instance, a), static_cast<std::size_t>(n) * sizeof(double));
    }
    b->newestTime = instance->time;
    b->tail = nextSlot(b->tail);
    ++b->count;
}

// The host went back to t: buffered samples after t are dropped.
void dropLaterThan(FmuResultBuffer* b, double t) {
    while (b->count > 0 && b->slots[previousSlot(b->tail)]->time > t) {
        b->tail = previousSlot(b->tail);
        --b->count;
    }
    b->newestTime = b->count > 0 ? b->slots[previousSlot(b->tail)]->time : kNoTime;
}

// ---------------------------------------------------------------------------
// The file.

// The signal names, in the order of the header.
int formatName(char* out, std::size_t size, int array, std::int64_t index) {
    static const char* const formats[kResultArrayCount] = {"p[%lld]", "x[%lld]", "der(x[%lld])",
                                                           "y[%lld]", "u[%lld]", "w[%lld]"};
    return krt::snprintfC(out, size, formats[array], static_cast<long long>(index));
}

char* description(int array) {
    static char texts[kResultArrayCount][24] = {"parameter", "state", "derivative of a state",
                                               "output",    "input", "auxiliary"};
    return texts[array];
}

char g_timeName[] = "Time";
char g_timeDescription[] = "Time in seconds";

// The trajectory header over the instance's arrays: names, descriptions and
// dataInfo, the "data_1" buffer and the row buffer of "data_2".
bool declareSignals(const FmuInstance* instance, FmuResultWriter& w) {
    const std::int64_t np = instance->np;
    const std::int64_t m2 = 2 * instance->nx + instance->ny + instance->nu + instance->nw;
    w.m1 = static_cast<int>(np);
    w.m2 = static_cast<int>(m2);
    const int T = 1 + w.m1 + w.m2;
    w.signals = T;

    std::size_t textSize = 0;
    char name[48];
    for (int a = 0; a < kResultArrayCount; ++a) {
        const std::int64_t n = a == kResultDerivatives ? instance->nx : lengthOf(instance, a);
        for (std::int64_t k = 0; k < n; ++k) textSize += static_cast<std::size_t>(formatName(name, sizeof name, a, k)) + 1;
    }
    w.names = allocate<char*>(instance, T);
    w.descriptions = allocate<char*>(instance, T);
    w.texts = allocate<char>(instance, static_cast<std::int64_t>(textSize));
    w.dataInfo = allocate<std::int32_t>(instance, 4 * static_cast<std::int64_t>(T));
    w.data1 = allocate<float>(instance, 2 * (w.m1 + 1));
    w.row = allocate<float>(instance, w.m2 + 1);
    if (!w.names || !w.descriptions || !w.texts || !w.dataInfo || !w.data1 || !w.row) return false;

    auto info = [&w, T](int signal, int matrix, int column, int extrapolation) {
        w.dataInfo[signal] = matrix;
        w.dataInfo[T + signal] = column;
        w.dataInfo[2 * T + signal] = 0;
        w.dataInfo[3 * T + signal] = extrapolation;
    };
    w.names[0] = g_timeName;
    w.descriptions[0] = g_timeDescription;
    info(0, 0, 1, -1);
    int longestName = static_cast<int>(std::strlen(g_timeName));
    char* text = w.texts;
    int signal = 1, column1 = 2, column2 = 2;
    for (int a = 0; a < kResultArrayCount; ++a) {
        const std::int64_t n = lengthOf(instance, a);
        for (std::int64_t k = 0; k < n; ++k, ++signal) {
            const int length = formatName(text, textSize - static_cast<std::size_t>(text - w.texts), a, k);
            w.names[signal] = text;
            w.descriptions[signal] = description(a);
            longestName = std::max(longestName, length);
            text += length + 1;
            if (a == kResultParameters)
                info(signal, 1, column1++, 0);
            else
                info(signal, 2, column2++, -1);
        }
    }

    Trajectory& t = w.trajectory;
    if (krt::atrajInit(&t, 2, kFloatPrecision) != 0) return false;
    t.name.data = w.names;
    t.name.nrow = T;
    t.name.ncol = longestName;
    t.description.data = w.descriptions;
    t.description.nrow = T;
    t.description.ncol = static_cast<int>(std::strlen(description(kResultDerivatives)));
    t.dataInfo.data = w.dataInfo;
    t.dataInfo.nrow = T;
    t.dataInfo.ncol = 4;
    t.data[0].nrow = 2;
    t.data[0].ncol = w.m1 + 1;
    t.data[0].type = realMatrix;
    t.data[1].nrow = 0;
    t.data[1].ncol = w.m2 + 1;
    t.data[1].type = realMatrix;
    return true;
}

// The instance name with the characters that do not belong in a file name
// replaced, "_internal" appended, numbered after the first set-up of the
// process. False when it does not fit.
bool chooseFileName(const FmuInstance* instance, int setupNumber, char (&out)[kFileNameSize]) {
    static constexpr char kReplaced[] = " \"()*,./:;<=>?[\\]|";
    const char* name = instance->instanceName ? instance->instanceName : "";
    char base[kFileNameSize];
    int n = 0;
    if (!*name) {
        n = krt::snprintfC(base, sizeof base, "%s", "dres_internal");
    } else {
        for (const char* p = name; *p && n < kFileNameSize - 1; ++p) base[n++] = std::strchr(kReplaced, *p) ? '_' : *p;
        base[n] = '\0';
        if (std::strlen(name) >= sizeof base) return false;
        n = krt::snprintfC(base + n, sizeof base - static_cast<std::size_t>(n), "%s", "_internal") + n;
    }
    if (n >= kFileNameSize) return false;
    const int length = setupNumber == 0 ? krt::snprintfC(out, sizeof out, "%s.mat", base)
                                        : krt::snprintfC(out, sizeof out, "%s%d.mat", base, setupNumber + 1);
    if (length < 0 || length >= kFileNameSize) return false;
    for (char* p = out; *p; ++p)
        if (*p == '/') *p = '_';
    return true;
}

// Opens the file: the header, "data_1" with the start time and the
// parameters, and row-wise writing of "data_2". Refuses to replace anything
// that is not a regular file.
bool openFile(FmuInstance* instance, FmuResultWriter& w) {
    struct stat info {};
    if (::lstat(w.fileName, &info) == 0 && !S_ISREG(info.st_mode)) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s \"%s\" exists and is not a regular file; not replaced",
               kSource, w.fileName);
        return false;
    }
    w.data1[0] = toFloat(instance->time);
    w.data1[1] = toFloat(kData1SecondTime);
    for (int k = 0; k < w.m1; ++k) w.data1[2 * (k + 1)] = w.data1[2 * (k + 1) + 1] = toFloat(instance->p[k]);
    Trajectory& t = w.trajectory;
    t.data[0].data = w.data1;
    const int failed = krt::atrajPutOpen(w.fileName, &t, kStreamIndex, amatBinary, &w.file);
    t.data[0].data = nullptr;  // written; the buffer stays the writer's
    if (failed) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "Failed to open result %s: %s", w.fileName,
               amatErrorFunction());
        return false;
    }
    w.fileOpen = 1;
    return true;
}

bool writeRow(FmuResultWriter& w, const FmuResultSample& s, const FmuInstance* instance) {
    float* out = w.row;
    *out++ = toFloat(s.time);
    for (int a = kResultStates; a < kResultArrayCount; ++a) {
        const std::int64_t n = lengthOf(instance, a);
        for (std::int64_t k = 0; k < n; ++k) *out++ = toFloat(s.values[a][k]);
    }
    return krt::atrajPutRreal(&w.file, w.row) == 0;
}

// Ends the file and lets the header go; false when ending the file failed.
bool closeWriter(FmuResultWriter& w) {
    Trajectory& t = w.trajectory;
    bool ok = true;
    if (w.fileOpen) {
        ok = krt::atrajPutClose(&w.file, &t, kStreamIndex) == 0;
        w.fileOpen = 0;
    }
    // The rows are the writer's: only the trajectory's own names go.
    t.name.data = nullptr;
    t.description.data = nullptr;
    t.dataInfo.data = nullptr;
    krt::atrajDel(&t);
    return ok;
}

// Everything of the buffer back to the host; the file is closed (and
// removed when asked: a set-up that failed leaves no file).
bool releaseBuffer(FmuInstance* instance, bool removeFile) {
    FmuResultBuffer* b = bufferOf(instance);
    if (!b) return true;
    FmuResultWriter& w = b->writer;
    const bool wasOpen = w.fileOpen != 0;
    const bool closed = closeWriter(w);
    if (removeFile && wasOpen && w.fileName) std::remove(w.fileName);
    fmiRelease(instance, w.fileName);
    fmiRelease(instance, w.names);
    fmiRelease(instance, w.descriptions);
    fmiRelease(instance, w.texts);
    fmiRelease(instance, w.dataInfo);
    fmiRelease(instance, w.data1);
    fmiRelease(instance, w.row);
    if (b->slots) {
        for (int k = 0; k < b->slotsWithArrays; ++k) freeSlotArrays(instance, b->slots[k]);
        for (int k = 0; k < kResultSlots; ++k) fmiRelease(instance, b->slots[k]);
        fmiRelease(instance, b->slots);
    }
    instance->callbacks->freeMemory(b);
    instance->resultBuffer = nullptr;
    return closed;
}

// A write failed: the file keeps the rows before it, result generation ends.
fmi2Status writeFailed(FmuInstance* instance) {
    FmuResultBuffer* b = bufferOf(instance);
    fmiLog(instance, instance->instanceName, fmi2Error, "", "%s writing \"%s\" failed: %s", kSource,
           b->writer.fileName ? b->writer.fileName : "", amatErrorFunction());
    releaseBuffer(instance, false);
    instance->internalResults = 0;
    return fmi2Error;
}

// Writes n samples from head on.
bool writeSamples(FmuInstance* instance, FmuResultBuffer* b, int n) {
    for (int k = 0; k < n; ++k) {
        const FmuResultSample& s = *b->slots[(b->head + k) % kResultSlots];
        if (!writeRow(b->writer, s, instance)) return false;
        b->writtenTime = s.time;
    }
    return true;
}

bool flushBlock(FmuInstance* instance, FmuResultBuffer* b) {
    if (!writeSamples(instance, b, kResultSlotBlock)) return false;
    b->count -= kResultSlotBlock;
    b->head = (b->head + kResultSlotBlock) % kResultSlots;
    return true;
}

bool flushAll(FmuInstance* instance, FmuResultBuffer* b) {
    if (b->count == 0) return true;
    if (!writeSamples(instance, b, b->count)) return false;
    b->head = b->tail = b->count = 0;
    return true;
}

// Room for one more sample: the ring grows, or when it is full (or cannot
// grow) the oldest samples go to the file first.
bool makeRoom(FmuInstance* instance, FmuResultBuffer* b) {
    if (b->count < b->slotsWithArrays) return true;
    if (b->slotsWithArrays == kResultSlots) {
        if (!b->bufferFullWarned && instance->fmuType == fmi2CoSimulation) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "",
                   "%s: buffer full at t = %.4f, forcing file output for interval t = %.4f ... %.4f. To avoid this "
                   "for FMI 2, set SetFMUStatePriorToCurrentPoint = fmiTrue in fmiDoStep. Will not warn about this "
                   "again.",
                   kSource, instance->time, b->slots[b->head]->time,
                   b->slots[(b->head + kResultSlotBlock - 1) % kResultSlots]->time);
            b->bufferFullWarned = 1;
        }
        return flushBlock(instance, b);
    }
    if (extendSlots(instance, b)) return true;
    // While the ring has not grown to its full size its samples start at
    // slot 0: all of them go, and the next sample takes slot 0 again.
    fmiLog(instance, instance->instanceName, fmi2Warning, "",
           "%s: buffer extension failed at t = %.4f, forcing file output for interval t = %.4f ... %.4f", kSource,
           instance->time, b->slots[0]->time, b->slots[previousSlot(b->tail)]->time);
    return flushAll(instance, b);
}

}  // namespace

bool fmuResultSetup(FmuInstance* instance) {
    const int setupNumber = g_setupCount.fetch_add(1);
    fmiLog(instance, instance->instanceName, fmi2OK, "", "Setting up result generation");
    auto fail = [instance](const char* cause) {
        if (cause) fmiLog(instance, instance->instanceName, fmi2Error, "", "%s %s", kSource, cause);
        fmiLog(instance, instance->instanceName, fmi2Warning, "", "Failed to setup result generation, skipping it");
        releaseBuffer(instance, true);
        instance->internalResults = 0;
        return false;
    };
    releaseBuffer(instance, false);  // none is expected; never two
    auto* b = allocate<FmuResultBuffer>(instance, 1);
    if (!b) return fail("out of memory");
    instance->resultBuffer = b;
    b->slots = allocate<FmuResultSample*>(instance, kResultSlots);
    if (!b->slots) return fail("out of memory");
    for (int k = 0; k < kResultSlots; ++k)
        if (!(b->slots[k] = allocate<FmuResultSample>(instance, 1))) return fail("out of memory");
    if (!extendSlots(instance, b)) return fail("out of memory");

    FmuResultWriter& w = b->writer;
    if (!declareSignals(instance, w)) return fail("out of memory");
    char fileName[kFileNameSize];
    if (!chooseFileName(instance, setupNumber, fileName)) return fail("the file name is too long");
    w.fileName = fmiStrDup(instance->callbacks, fileName);
    if (!w.fileName) return fail("out of memory");
    if (!openFile(instance, w)) return fail(nullptr);

    b->resultCounter = 0;
    b->newestTime = b->writtenTime = b->warnedTime = kNoTime;
    instance->nextResultTime = instance->time;
    if (fmuResultSample(instance, false) != fmi2OK) return false;  // ended with its message
    return true;
}

fmi2Status fmuResultSample(FmuInstance* instance, bool force) {
    FmuResultBuffer* b = bufferOf(instance);
    if (!b) return fmi2OK;
    const double t = instance->time;
    if (t < b->writtenTime || (t == b->writtenTime && !force)) {
        if (b->writtenTime > b->warnedTime) {
            fmiLog(instance, instance->instanceName, fmi2Warning, "",
                   "%s: duplicate sample point at t = %.4f (and others at t < %f) neglected.", kSource, t,
                   b->writtenTime);
            b->warnedTime = b->writtenTime;
        }
        return fmi2OK;
    }
    if (t < b->newestTime) dropLaterThan(b, t);
    bool store = force;
    const double interval = instance->timeEvents->resultInterval;
    if (instance->fmuType == fmi2CoSimulation) {
        if (t >= instance->nextResultTime) {
            ++b->resultCounter;
            instance->nextResultTime = static_cast<double>(b->resultCounter) * interval;
            store = true;
        }
    } else if (10.0 * (t - b->newestTime) >= interval) {
        store = true;
    }
    if (!store) return fmi2OK;
    if (!makeRoom(instance, b)) return writeFailed(instance);
    storeSample(instance, b);
    return fmi2OK;
}

fmi2Status fmuResultFlush(FmuInstance* instance) {
    FmuResultBuffer* b = bufferOf(instance);
    if (!b) return fmi2OK;
    return flushAll(instance, b) ? fmi2OK : writeFailed(instance);
}

fmi2Status fmuResultPoint(FmuInstance* instance, bool force, bool flush) {
    if (!instance->internalResults) return fmi2OK;
    const fmi2Status status = fmuResultSample(instance, force);
    return status == fmi2OK && flush ? fmuResultFlush(instance) : status;
}

fmi2Status fmuResultClose(FmuInstance* instance) {
    FmuResultBuffer* b = bufferOf(instance);
    if (!b) return fmi2OK;
    fmi2Status status = fmi2OK;
    if (instance->time > b->newestTime) {
        b->newestTime = kNoTime;
        status = fmuResultSample(instance, false);
    }
    if (status == fmi2OK) status = fmuResultFlush(instance);
    if (status != fmi2OK) return status;  // ended already
    if (!releaseBuffer(instance, false)) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s closing the result file failed: %s", kSource,
               amatErrorFunction());
        return fmi2Error;
    }
    return fmi2OK;
}

}  // namespace altivex
