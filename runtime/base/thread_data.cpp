/*
 * Keeps the run-time instance record and the error-text buffer reachable without a handle. With
 * KRT_VARIANT_ALTIVEX there is one process-wide record and buffer, reset at load time. Otherwise
 * each thread has a slot holding whatever record pointer korvaneSetThreadData stored, plus its own
 * buffer. The reset, the basic-record accessors and the snapshot check all look the record up
 * through currentRecord and do nothing, or return 0 or null, when no record is set.
 */
#include "runtime/base/thread_data.hpp"

#include <cstdarg>
#include <cstring>
#include <new>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"

namespace {

#if defined(KRT_VARIANT_ALTIVEX)

// The model library keeps one process-wide record shared by all its model
// instances, and one process-wide error-text buffer.
KorvaneThreadData g_processRecord;
char g_errorText[krt::kErrorTextSize] = "No message.";

KorvaneThreadData* currentRecord() { return &g_processRecord; }

#else

struct InstanceSlotTag {};
using InstanceSlot = krt::platform::ThreadSlot<InstanceSlotTag>;

// Each thread's error-text buffer: zero-filled when the thread starts,
// released when it ends, and always present.
thread_local char t_errorText[krt::kErrorTextSize];

// The slot holds the pointer last stored by korvaneSetThreadData on this thread, so it is null
// until then; every caller below checks for that.
KorvaneThreadData* currentRecord() { return static_cast<KorvaneThreadData*>(InstanceSlot::get()); }

#endif

void applyResetValues(KorvaneThreadData* d, int noLog) {
    // Padding included, so that a reset record compares equal byte by byte.
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    ::new (static_cast<void*>(d)) KorvaneThreadData{};
    d->noLog = noLog;
}

#if defined(KRT_VARIANT_ALTIVEX)
// Runs when the library is loaded, so the shared record holds its reset values before any entry
// point reads it.
__attribute__((constructor)) void resetProcessRecord() { applyResetValues(&g_processRecord, 0); }
#endif

}  // namespace

extern "C" {

KorvaneThreadData* korvaneGetThreadData(void) { return currentRecord(); }

int korvaneSetThreadData(KorvaneThreadData* data) {
#if defined(KRT_VARIANT_ALTIVEX)
    (void)data;  // one record for the whole process
#else
    InstanceSlot::set(data);
#endif
    // Returns 1 in both variants, even when the pointer is null.
    return 1;
}

char* amatErrorFunction(void) {
#if defined(KRT_VARIANT_ALTIVEX)
    return g_errorText;
#else
    return t_errorText;
#endif
}

void korvaneResetThreadData(int noLog) {
    if (KorvaneThreadData* d = currentRecord()) applyResetValues(d, noLog);
}

void korvaneResetThreadDataDefault(void) { korvaneResetThreadData(0); }

void setBasicStruct(void* basicD, void* basicI) {
    KorvaneThreadData* d = currentRecord();
    if (!d) return;
    d->basic.basicD = basicD;
    d->basic.basicI = static_cast<std::int32_t*>(basicI);
}

void* getBasicDKorvaneStruct(void) {
    KorvaneThreadData* d = currentRecord();
    return d ? d->basic.basicD : nullptr;
}

void* getBasicIKorvaneStruct(void) {
    KorvaneThreadData* d = currentRecord();
    return d ? d->basic.basicI : nullptr;
}

int getBasicIWord9(void) {
    KorvaneThreadData* d = currentRecord();
    return (d && d->basic.basicI) ? d->basic.basicI[krt::kBasicIWordEventFlag] : 0;
}

double korvaneCurrentTime(void) {
    KorvaneThreadData* d = currentRecord();
    return d ? d->basic.modelTime : 0.0;
}

void snapshotReset(void*, void*, void*) {
    KorvaneThreadData* d = currentRecord();
    if (d && d->basic.basicI) d->basic.basicI[krt::kBasicIWordSnapshotRequest] = 0;
}

// Returns 1 only when the model's request word is set, time < stopTime (a NaN time fails), the
// buffer has at least 100 bytes and fileName is given. The request word is cleared only in that
// case, so one request gives one snapshot. Example: request set, time 5, stop 10: the name is
// written, the notice printed, 1 returned; at time 10 it returns 0 and the request stays set.
int snapshotDue(char* fileName, unsigned bufferLength, double time, double stopTime,
                const char* snapshotFileName) {
    KorvaneThreadData* d = currentRecord();
    if (!d || !d->basic.basicI || d->basic.basicI[krt::kBasicIWordSnapshotRequest] == 0) return 0;
    if (!(time < stopTime) || bufferLength < 100 || !fileName) return 0;
    d->basic.basicI[krt::kBasicIWordSnapshotRequest] = 0;
    // At most 100 bytes are written whatever bufferLength is, which is why it must be at least
    // 100.
    krt::snprintfC(fileName, 100, "%s", snapshotFileName ? snapshotFileName : "dsfinal.txt");
    char line[300];
    krt::snprintfC(line, sizeof line, "... \"%s\" creating (snapshot at time t = %g)\n\n", fileName, time);
    aprint(0, line);
    return 1;
}

int realtimeOpen(void*, void*) {
    aprint(2,
           "The realtime-part of korvane is not available for the machine\n"
           "where korvane is running (i.e., grid=5 is not possible).\n");
    return 1;
}

void realtimeClose(void) {}

int realtimeExchange(void*, void*, void*) { return 1; }

int realtimeCheck(void*) { return 1; }

}  // extern "C"

namespace krt {

// The text is cut at kErrorTextSize bytes, so a long argument can lose its tail, but the buffer
// never overflows.
char* errorTextPrintf(const char* fmt, ...) {
    char* buf = amatErrorFunction();
    va_list args;
    va_start(args, fmt);
    vsnprintfC(buf, kErrorTextSize, fmt, args);
    va_end(args);
    return buf;
}

}  // namespace krt
