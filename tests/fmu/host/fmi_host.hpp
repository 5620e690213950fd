// A small FMI 2.0 host for tests: loads an FMU's library with dlopen, hands
// it a recording logger and a counting allocator, and runs model-exchange
// (explicit Euler) and co-simulation loops.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "fmu/fmi/fmi2_types.hpp"

namespace fmitest {

struct LogRecord {
    std::string instanceName;
    fmi2Status status;
    std::string category;
    std::string message;  // after printf-style formatting by the host
};

// Collects what an FMU logs; one per instance (its componentEnvironment).
class RecordingLogger {
public:
    static void callback(fmi2ComponentEnvironment env, fmi2String instanceName, fmi2Status status,
                         fmi2String category, fmi2String message, ...);
    std::vector<LogRecord> records() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Allocator whose blocks are counted; it can be told to fail.
class CountingAllocator {
public:
    static void* allocate(std::size_t count, std::size_t size);
    static void release(void* block);
    static long outstanding() { return outstanding_.load(); }
    static long total() { return total_.load(); }
    // Allocations refused so far.
    static long refused() { return refused_.load(); }
    // The n-th allocation from now (1 = the next one) returns null.
    static void failAfter(long n) { failCountdown_.store(n); }

private:
    static std::atomic<long> outstanding_;
    static std::atomic<long> total_;
    static std::atomic<long> failCountdown_;
    static std::atomic<long> refused_;
};

// The 44 functions of a loaded FMU library.
struct FmiFunctions {
    fmi2GetTypesPlatformTYPE* GetTypesPlatform;
    fmi2GetVersionTYPE* GetVersion;
    fmi2SetDebugLoggingTYPE* SetDebugLogging;
    fmi2InstantiateTYPE* Instantiate;
    fmi2FreeInstanceTYPE* FreeInstance;
    fmi2SetupExperimentTYPE* SetupExperiment;
    fmi2EnterInitializationModeTYPE* EnterInitializationMode;
    fmi2ExitInitializationModeTYPE* ExitInitializationMode;
    fmi2TerminateTYPE* Terminate;
    fmi2ResetTYPE* Reset;
    fmi2GetRealTYPE* GetReal;
    fmi2GetIntegerTYPE* GetInteger;
    fmi2GetBooleanTYPE* GetBoolean;
    fmi2GetStringTYPE* GetString;
    fmi2SetRealTYPE* SetReal;
    fmi2SetIntegerTYPE* SetInteger;
    fmi2SetBooleanTYPE* SetBoolean;
    fmi2SetStringTYPE* SetString;
    fmi2GetFMUstateTYPE* GetFMUstate;
    fmi2SetFMUstateTYPE* SetFMUstate;
    fmi2FreeFMUstateTYPE* FreeFMUstate;
    fmi2SerializedFMUstateSizeTYPE* SerializedFMUstateSize;
    fmi2SerializeFMUstateTYPE* SerializeFMUstate;
    fmi2DeSerializeFMUstateTYPE* DeSerializeFMUstate;
    fmi2GetDirectionalDerivativeTYPE* GetDirectionalDerivative;
    fmi2EnterEventModeTYPE* EnterEventMode;
    fmi2NewDiscreteStatesTYPE* NewDiscreteStates;
    fmi2EnterContinuousTimeModeTYPE* EnterContinuousTimeMode;
    fmi2CompletedIntegratorStepTYPE* CompletedIntegratorStep;
    fmi2SetTimeTYPE* SetTime;
    fmi2SetContinuousStatesTYPE* SetContinuousStates;
    fmi2GetDerivativesTYPE* GetDerivatives;
    fmi2GetEventIndicatorsTYPE* GetEventIndicators;
    fmi2GetContinuousStatesTYPE* GetContinuousStates;
    fmi2GetNominalsOfContinuousStatesTYPE* GetNominalsOfContinuousStates;
    fmi2SetRealInputDerivativesTYPE* SetRealInputDerivatives;
    fmi2GetRealOutputDerivativesTYPE* GetRealOutputDerivatives;
    fmi2DoStepTYPE* DoStep;
    fmi2CancelStepTYPE* CancelStep;
    fmi2GetStatusTYPE* GetStatus;
    fmi2GetRealStatusTYPE* GetRealStatus;
    fmi2GetIntegerStatusTYPE* GetIntegerStatus;
    fmi2GetBooleanStatusTYPE* GetBooleanStatus;
    fmi2GetStringStatusTYPE* GetStringStatus;
};

class FmuLibrary {
public:
    // Loads the library and resolves all 44 functions; ok() tells success,
    // error() why not.
    explicit FmuLibrary(const std::string& path);
    ~FmuLibrary();
    FmuLibrary(const FmuLibrary&) = delete;
    FmuLibrary& operator=(const FmuLibrary&) = delete;

    bool ok() const { return handle_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }
    const FmiFunctions& fmi() const { return fmi_; }

private:
    void* handle_ = nullptr;
    std::string error_;
    FmiFunctions fmi_{};
};

// Callback record with the recording logger and the counting allocator.
fmi2CallbackFunctions makeCallbacks(RecordingLogger* logger);

// Result of a simulation loop: the status of the first call that did not
// return fmi2OK (fmi2OK when all did), the name of that call, and the states
// (model exchange) or the values read at the end.
struct LoopResult {
    fmi2Status status = fmi2OK;
    std::string failedCall;
    double time = 0.0;
    std::vector<double> values;
    // Model exchange: events handled, by what raised them, and the
    // fmi2NewDiscreteStates calls they took.
    int timeEvents = 0;
    int stateEvents = 0;
    int stepEvents = 0;
    int discreteStateCalls = 0;
};

// Model exchange with the classical Runge-Kutta method from startTime to
// stopTime in steps of at most h, each step ending at the next time event if
// that comes first; after each step, a sign change of an event indicator, a
// time event or a step event is handled with an event iteration. nz event
// indicators. Reads the continuous states at the end.
LoopResult runModelExchange(const FmiFunctions& fmi, fmi2Component c, std::size_t nx, std::size_t nz,
                            double startTime, double stopTime, double h);
// Co-simulation steps of h from startTime to stopTime; reads the given
// variables at the end.
LoopResult runCoSimulation(const FmiFunctions& fmi, fmi2Component c, double startTime, double stopTime, double h,
                           const std::vector<fmi2ValueReference>& outputs);

}  // namespace fmitest
