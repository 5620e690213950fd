// The run-time instance record: everything that belongs to one simulation.
// Each group's fields carry their reset values as default member
// initialisers; a reset makes the record its default.
//
// No run-time code keeps a pointer to it between calls. A function that
// touches it gets it (or the group it touches) as an argument; the calling
// thread's instance slot (korvaneGetThreadData) serves the entry points that
// a model or a host calls without a handle. The record is a sequence of
// field groups, each owned by one module; a module that needs more state
// adds fields to its own group.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/base/export.hpp"
#include "runtime/base/input_file.hpp"
#include "runtime/base/result_state.hpp"
#include "runtime/control/control_state.hpp"
#include "runtime/control/driver_state.hpp"
#include "runtime/control/interface_block.hpp"
#include "runtime/control/run_api_state.hpp"
#include "runtime/control/standalone_state.hpp"
#include "runtime/integration/inline_corrector.hpp"
#include "runtime/integration/step_diagnostics_state.hpp"
#include "runtime/model/event_state.hpp"
#include "runtime/model/model_state.hpp"
#include "runtime/model/service_state.hpp"
#include "runtime/model/table_state.hpp"
#include "runtime/solvers/newton_state.hpp"
#include "runtime/solvers/sqp_state.hpp"

extern "C" {
// Message callback of an instance: (kind 0 info / 1 warning / 2 error, text).
typedef int (*KorvaneMessageCallback)(int kind, const char* text);
}

namespace krt {

inline constexpr int kErrorTextSize = 1500;

struct LogState {                 // messages and log
    FILE* normalStream;
    FILE* errorStream;
    const char* logFileName = "?????";
    const char* programBaseName = "?????";
    std::int32_t sharedPrefix;    // 1: prefix every line with the program base name
    FILE* ownedLogFile;           // the log file opened by aprintInit, or null
    char* logFileNameCopy;        // storage behind logFileName when copied
    std::int64_t errorTexts;      // error texts issued so far, written or not
};

struct RunRecordCopy {            // experiment and method values of the run
    double startTime, stopTime, increment, tolerance, maxFixedStep;
    double hmax, hmin, h0, teps, eveps;
    std::int32_t nInterval, algorithm, grid, eviter;
    std::int32_t gridIndex, gridCount;
};

struct WorkIndexes {              // positions in the double work storage
    std::int64_t states, derivatives, scales;
};

using Settings = InputSettings;   // the 13 output settings, in file order: the input file's record

struct DriverCommon {
    double time;                  // current time of the driver
    std::int32_t outputPointKind; // 0 none, 1 one row, 2 two rows after an event
    std::int64_t signalVector, savedSignalVector;
    std::int32_t integrationStarted;
    std::int32_t nInputs;
    double messageValues[8];      // values the driver passes to its messages
};

struct StorageManager {           // work storage base (see work_storage)
    alignas(8) unsigned char workBase[8];
};

struct ControlWords {
    std::int32_t binaryFinalState;
    const char* resultFileName;
    std::int32_t initialized;
    std::int32_t oldLayout;
};

struct InputSignalsState {
    std::int32_t noInputFile = 1; // 1 while inputs keep their start values
    std::int32_t nInputs;
    void* trajectory;             // the loaded input Trajectory (owned)
    // Values and time derivatives set by the caller of the run API: row 0 the
    // values at t0, row k the derivatives of order k (k = 1 .. order), n each.
    double* derivatives;
    std::int32_t derivativeInputs;  // n
    std::int32_t derivativeOrder;   // highest order set, 0: none
    double t0;
    double* work;                 // n doubles, allocated on first extrapolation
    double lastExtrapolationTime;
    std::int32_t runGrid;         // the run's output grid, given by the driver
};

struct RequestFiles {
    std::int32_t pollFlag = 1;
    std::int32_t requestFileState = 1; // 1: look for a request file at the next poll
    std::int64_t outputPointCounter;
    std::int32_t runNumber;
    std::int32_t stopFlag;
    std::int32_t stopRequested;  // non-zero: the last output point stopped the run on request
    std::int64_t statusWrittenAt = -1;  // status clock (ms) of the last "status." line, -1: none yet
    std::int32_t refusedReported;  // bits: a "stop." or "request." that is no regular file was reported
    // A "request." whose last line had no line end when it was last looked
    // at: its size, modification time, a hash of that last line (set: 1) and
    // the status clock (ms) when the file was first seen so.
    std::int32_t unfinishedSet;
    std::int64_t unfinishedSize;
    std::int64_t unfinishedSeconds;
    std::int64_t unfinishedNanoseconds;
    std::uint64_t unfinishedHash;
    std::int64_t unfinishedSinceMillis;
};

struct BasicRecords {
    void* basicD;                 // BasicDStruct of the model
    std::int32_t* basicI;         // BasicIStruct of the model
    void* stringParameters;
    double modelTime;
};

}  // namespace krt

extern "C" {

struct KorvaneThreadData {
    krt::LogState log;
    std::int32_t statusFilesOff;          // non-zero: no status/success/failure files
    krt::RunRecordCopy run;
    krt::WorkIndexes work;
    krt::Settings settings;
    krt::DriverCommon driver;
    std::int32_t lastErrorCode;           // by-reference error framework
    // Sees every routine tag handed to errorRoutineName_ (null: none; for tests).
    void (*routineTagObserver)(const char* tag, int length);
    std::int32_t optimiserErrorCode;
    krt::StorageManager storage;
    const char* finalStateFileName = "dsfinal.txt";
    krt::ControlWords control;
    std::int32_t noLog;                   // non-zero: no log output, no request/status files
    krt::InputSignalsState inputs;
    krt::RequestFiles requests;
    krt::InlineCorrectorBlock inlineCorrector;  // read and written by a model's inline code
    krt::BasicRecords basic;
    KorvaneMessageCallback messageCallback;
    InterfaceBlock interface;
    double pivotWeight = 0.9;
    krt::ImpulseState impulses;
    InputRecord runRecord;                // the embedded run record
    krt::ResultAndValueState resultAndValues;
    krt::ModelInterfaceState model;
    krt::ControlState simControl;
    krt::DriverRunState driverRun;
    krt::StepDiagnosticsHooks stepDiagnostics;
    krt::StandaloneState standalone;
    krt::CrossingMonitorState crossing;
    krt::EventLogState eventLog;
    krt::NewtonSolverState newton;
    krt::SqpOptimiserState sqp;
    krt::ExternalLibraryState externalLibraries;
    krt::TableState tables;
    krt::RunApiState runApi;
};

KRT_API KorvaneThreadData* korvaneGetThreadData(void);
KRT_API int korvaneSetThreadData(KorvaneThreadData* data);
KRT_API char* amatErrorFunction(void);
void korvaneResetThreadData(int noLog);
void korvaneResetThreadDataDefault(void);
KRT_API void setBasicStruct(void* basicD, void* basicI);
KRT_API void* getBasicDKorvaneStruct(void);
KRT_API void* getBasicIKorvaneStruct(void);
int getBasicIWord9(void);
double korvaneCurrentTime(void);
void snapshotReset(void* a, void* b, void* c);
int snapshotDue(char* fileName, unsigned bufferLength, double time, double stopTime,
                const char* snapshotFileName);
int realtimeOpen(void* a, void* b);
void realtimeClose(void);
int realtimeExchange(void* rowBuffer, void* inputBuffer, void* context);
int realtimeCheck(void* rowBuffer);

}  // extern "C"

namespace krt {

// Formats into the calling thread's error-text buffer (bounded, C locale)
// and returns the buffer.
char* errorTextPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Element `index` (1-based) of a work-storage vector with elements of
// `elementSize` bytes, relative to the record's work base; null for index 0.
inline void* workAddress(const KorvaneThreadData* d, std::int64_t index, int elementSize) {
    if (!d || index == 0) return nullptr;
    const auto base = reinterpret_cast<std::intptr_t>(d->storage.workBase);
    return reinterpret_cast<void*>(base + static_cast<std::intptr_t>(index - 1) * elementSize);
}
inline double* workDoubles(const KorvaneThreadData* d, std::int64_t index) {
    return static_cast<double*>(workAddress(d, index, 8));
}
inline int* workInts(const KorvaneThreadData* d, std::int64_t index) {
    return static_cast<int*>(workAddress(d, index, 4));
}

// Basic integer record words used by the run-time.
inline constexpr int kBasicIWordDiagnostics = 1;
inline constexpr int kBasicIWordEventFlag = 9;
inline constexpr int kBasicIWordSnapshotRequest = 13;

}  // namespace krt
