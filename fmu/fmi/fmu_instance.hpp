// The FMI instance record behind an fmi2Component. All its memory comes from
// the host's allocateMemory (zero-filled) and goes back through freeMemory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fmu/fmi/fmi2_types.hpp"
#include "fmu/support/evaluation_records.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/model/delay_buffers.hpp"
#include "runtime/model/event_state.hpp"

struct ModelInstanceData;
namespace altivex {
struct CosimSolver;
struct SolverCalls;
}

namespace altivex {
inline constexpr int kMessagePrefixSize = 256;
inline constexpr int kStringParameterSize = 501;
}  // namespace altivex

// FMI state-machine values.
enum FmiState {
    kFmiInstantiated = 0,
    kFmiInitializationMode = 1,
    kFmiEventMode = 3,
    kFmiEventModeIterate = 4,
    kFmiEventModeConverged = 5,
    kFmiContinuousTimeMode = 6,
    kFmiTerminated = 7,
};

// Input and output derivatives of a co-simulation instance: the input
// derivatives the host set for the next step with the inputs and time they
// start from, and the outputs at the start of the last integration from which
// output derivatives are estimated.
struct CosimIoDerivatives {
    double* du;                 // nu input derivatives
    double* u0;                 // nu inputs when they were set
    double t0;                  // time when they were set
    int valid;                  // the input derivatives hold for the next step
    double* previousOutputs;    // ny outputs at the start of the last integration
    double previousOutputTime;
};

struct FmuInstance {
    double startTime;
    int stopTimeDefined;
    double stopTime;
    int toleranceDefined;
    double tolerance;
    int fmuType;                          // 0 model exchange, 1 co-simulation
    char* instanceName;
    int loggingOn;
    std::int64_t nx, nu, ny, nw, np, nString, nz, nSpare1, nSpare2;
    double* x;
    double* p;
    double* xd;
    double* u;
    double* y;
    double* w;
    double* z;
    double* spare1;
    double* spare2;
    double* nominals;
    char** stringParameters;              // each entry a 501-byte buffer
    char** declaredStartStrings;          // null until the first reset
    double* previousStates;
    const fmi2CallbackFunctions* callbacks;
    double time;
    int levelReached;
    char messagePrefix[altivex::kMessagePrefixSize];
    char* prefixEnd;
    int fmiState;
    int terminatedByModel;
    int internalResults;
    void* resultBuffer;
    TimeEventRecord* timeEvents;
    ModelFlagRecord* flags;
    TimeEventRecord* modelTimeEvents;
    ModelFlagRecord* modelFlags;
    altivex::CosimSolver* solver;         // co-simulation with CVODE only
    const altivex::SolverCalls* solverCalls;  // co-simulation only; null for model exchange
    int stateCopy;
    int inputsChanged;
    int newDiscreteStatesNeeded;
    int linearisationStale;
    int forcedEvaluation;
    int cosimInputChanged;
    int matrixCapacity[4];
    double* matrixA;
    double* matrixB;
    double* matrixC;
    double* matrixD;
    std::int64_t knownCapacity;
    std::int64_t unknownCapacity;
    double* known[3];
    double* unknown[3];
    fmi2FMUstate perturbationState;
    int freshEventMode;
    int eventIterationBegun;
    void** externalLibraryHandles;
    int QiErr;
    ModelInstanceData* modelData;
    std::uint64_t inlineStepCounter;
    double nextResultTime;
    int modeFlag;
    int* eventResetValues;
    void* modelDataView;
    char* resourcesLocation;              // absolute folder path ending in '/', or null
    krt::DelayTable delays;               // the model's delay and transport buffers
    krt::EventLogState eventLog;          // the model's event log ("eventlog.txt")
    CosimIoDerivatives* ioDerivatives;    // co-simulation only; null for model exchange
    int modelErrorsDiscarded;             // the running call answers a model error with fmi2Discard
};

// Memory for count elements of size bytes from the host's allocator.
inline void* fmiAllocate(const FmuInstance* instance, std::int64_t count, std::size_t size) {
    return instance->callbacks->allocateMemory(static_cast<std::size_t>(count), size);
}

// Returns p's block to the host's allocator and clears p.
template <class T>
void fmiRelease(const FmuInstance* instance, T*& p) {
    if (p) instance->callbacks->freeMemory(const_cast<void*>(static_cast<const void*>(p)));
    p = nullptr;
}

// Bodies of the exported functions (same roles as the fmi2 names).
const char* fmiGetTypesPlatform();
const char* fmiGetVersion();
fmi2Status fmiSetDebugLogging(FmuInstance* instance, int loggingOn, size_t count, const fmi2String categories[]);
// cosimSolver: the calls of the co-simulation solver, kept by a
// co-simulation instance.
FmuInstance* fmiInstantiate(fmi2String instanceName, int fmuType, fmi2String guid, fmi2String resourceLocation,
                            const fmi2CallbackFunctions* callbacks, int visible, int loggingOn,
                            const altivex::SolverCalls* cosimSolver);
void fmiFreeInstance(FmuInstance* instance);
// Returns the value arrays of record (an instance or an FMU state: states,
// derivatives, parameters, inputs, outputs, auxiliaries, indicators,
// nominals, spare arrays, string buffers) through owner's freeMemory.
void fmiReleaseValueArrays(const FmuInstance* owner, FmuInstance* record);
fmi2Status fmiSetupExperiment(FmuInstance* instance, int toleranceDefined, double tolerance, double startTime,
                              int stopTimeDefined, double stopTime);
fmi2Status fmiResetModelInstance(FmuInstance* instance);
fmi2Status fmiEnterInitializationMode(FmuInstance* instance);
fmi2Status fmiExitInitializationMode(FmuInstance* instance);
fmi2Status fmiTerminate(FmuInstance* instance);
// Ends the instance after a failure (terminated; an instance never
// initialised just marked so); fmi2Error.
fmi2Status fmiErrorExit(FmuInstance* instance);

// The spine of model calls: 0, or the QiErr of the failed call, logged under
// name when name is given, at the status the caller answers it with (see
// DiscardedModelErrors).
int fmiCallModel(FmuInstance* instance, int request, const char* name, int* converged);
// Within its scope the caller answers a model error (QiErr 1) of the
// instance's model calls with fmi2Discard: the model's error report and the
// failure line come at that status. Outside it, and for every other failure,
// they come at fmi2Error.
class DiscardedModelErrors {
public:
    explicit DiscardedModelErrors(FmuInstance* instance)
        : instance_(instance), outer_(instance->modelErrorsDiscarded) {
        instance->modelErrorsDiscarded = 1;
    }
    ~DiscardedModelErrors() { instance_->modelErrorsDiscarded = outer_; }
    DiscardedModelErrors(const DiscardedModelErrors&) = delete;
    DiscardedModelErrors& operator=(const DiscardedModelErrors&) = delete;

private:
    FmuInstance* instance_;
    int outer_;
};
// The status a failure of the instance's model call is reported with.
inline fmi2Status fmiModelFailureStatus(const FmuInstance* instance, int QiErr) {
    return QiErr == krt::kResultError && instance->modelErrorsDiscarded ? fmi2Discard : fmi2Error;
}
// The model's entry for one request as it stands: no run-state handling, the
// QiErr the model returned.
int fmiCallDsblock(FmuInstance* instance, int request);
// Evaluates the model up to level unless the instance has reached it: 0, or
// the QiErr of the failed call (logged under name when name is given).
int fmiEvaluateTo(FmuInstance* instance, int level, const char* name);
// Moves the instance to time: the next read evaluates the model there.
void fmiSetModelTime(FmuInstance* instance, double time);
// The event update of co-simulation: an evaluation before the event, then one
// event pass. *terminated is 1 when the model called terminate(). A failed
// call is logged and gives fmi2Error; the caller ends the instance.
fmi2Status fmiEventUpdate(FmuInstance* instance, int* terminated);

// Parses a "file:" URI (file:///p, file:/p, file://localhost/p, percent
// escapes) into an absolute folder path ending in '/', in memory from the
// host's allocateMemory. *folder is null when the location is not such a URI.
// Returns false only when the allocation failed.
bool fileUriToFolder(const char* location, const fmi2CallbackFunctions* callbacks, char** folder);
