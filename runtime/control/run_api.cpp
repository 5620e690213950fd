// The model-run API: instance creation, initialisation, runs to a time or
// an event, reset and the end of an instance.
#include "runtime/control/run_api.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/interrupt.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/trajectory.hpp"
#include "runtime/control/derivatives.hpp"
#include "runtime/control/driver.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/initial_values.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/control/request_files.hpp"
#include "runtime/control/run_checks.hpp"
#include "runtime/control/run_end.hpp"
#include "runtime/model/external_libraries.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/tables.hpp"

namespace krt {

// Records the thread's current instance before installing the given one, so that krt functions
// reached during the call see this instance; each API entry below uses it as a scope guard.
CurrentInstance::CurrentInstance(KorvaneThreadData* instance, bool restorePrevious)
    : previous_(korvaneGetThreadData()), restore_(restorePrevious) {
    korvaneSetThreadData(instance);
}

// Without restorePrevious the thread is left with no current instance, even if one was set before
// the guard; KorvaneSetStoreIncrement is the only caller here that passes restorePrevious
// explicitly.
CurrentInstance::~CurrentInstance() { korvaneSetThreadData(restore_ ? previous_ : nullptr); }

}  // namespace krt

namespace {

using krt::CurrentInstance;
using krt::dispatchSlot;

// Outcomes of the integration driver's calls.
enum RunResult { kRunFailure = 0, kRunEnd = 1, kRunTarget = 2, kRunStopped = 3, kRunTerminated = 4 };

// Algorithm codes 11 to 14 inclusive form the range that fixedStepMethod tests; the step-multiple
// checks in KorvaneRun and runToEventBody apply only inside it.
constexpr int kFirstFixedStepMethod = 11;  // EULER, RKFIX2, RKFIX3, RKFIX4
constexpr int kLastFixedStepMethod = 14;
// The end of an instance whose reset reported a lost result file.
constexpr const char* kResultLostAtReset =
    "A result file of this instance was lost (reported at the reset): the instance ends as failed.\n";

bool fixedStepMethod(const krt::ControlState& c) {
    return c.options.Algorithm >= kFirstFixedStepMethod && c.options.Algorithm <= kLastFixedStepMethod;
}

// True when step is not an integer multiple of the fixed step h.
bool notAMultiple(double step, double h) {
    // The ratio is rounded to the nearest integer through trunc(ratio + 0.5), for positive ratios.
    // Example: step 0.3 and h 0.1 give a ratio of about 3.0000000000000004, which is off by far
    // less than 1e-6, so it counts as a multiple. Step 0.25 and h 0.1 give 2.5, which rounds to 3
    // and is off by 0.5, so it is not a multiple.
    const double ratio = step / h;
    return std::fabs(ratio - std::trunc(ratio + 0.5)) > 1e-6;
}

// The Newton solver's interrupt query: there is never an interrupt.
int newtonInterrupt(int residualCalls, int n, const double*, const char* const*) {
    // The result is whatever krt::interruptPending reports for the count of residual calls and the
    // system size; the value vector and the names are not looked at.
    return krt::interruptPending(residualCalls, n);
}

// Closes the result file and frees integrator, table, registry and log storage, then clears the
// thread's instance and frees the record itself; d must not be used afterwards.
void freeInstanceRecord(KorvaneThreadData* d) {
    krt::resultClose();
    krt::integratorFreeWork();
    krt::tableServicesFree();
    krt::registryInitialFree();
    krt::registryFree();
    aprintClose(0);
    korvaneSetThreadData(nullptr);
    std::free(d);
}

// The driver loop of a run call up to tEndThreshold; stopAtPoint ends at the
// first output point before it; endBeforeTarget tells that the end of the run
// lies before the caller's target, so that reaching it is the end, not the
// target. Returns the run result.
int driveTo(KorvaneThreadData* d, double* reached, bool stopAtPoint, bool endBeforeTarget = false) {
    // After an earlier call in which the driver ended, an action at or past the after-grid stage
    // is set back to integrating, so a later call can go on from where the last one stopped.
    krt::ControlState& c = d->simControl;
    if (d->driverRun.pendingStatus == krt::kDriverEnd && c.driverAction >= krt::kActionAfterGrid)
        c.driverAction = krt::kActionIntegrate;
    int status = 0;
    bool targetReached = false, stopped = false;
    // Each aadsbs call advances the driver to its next event, and only output points keep the loop
    // going. Each point first writes a result row, and a failed write ends the call as a failure.
    for (;;) {
        krt::aadsbs(&status);
        if (status != krt::kDriverOutputPoint) break;
        if (krt::resultWriteRow() != 0) {
            status = krt::kDriverFailure;
            break;
        }
        // Reaching the threshold at an output point ends the call even when the driver itself has
        // not ended. This test comes before stopAtPoint, so a point at the target counts as the
        // target and not as a stop.
        if (c.T >= c.tEndThreshold) {
            status = krt::kDriverEnd;
            targetReached = true;
            break;
        }
        if (stopAtPoint) {
            stopped = true;
            if (reached) *reached = c.T;
            break;
        }
    }
    if (stopped) return kRunStopped;
    if (status == krt::kDriverTerminated) return kRunTerminated;
    // A kDriverEnd that the driver reported by itself leaves targetReached false and gives
    // kRunEnd. With endBeforeTarget set, even reaching the threshold gives kRunEnd.
    if (status == krt::kDriverEnd) return targetReached && !endBeforeTarget ? kRunTarget : kRunEnd;
    return kRunFailure;
}

// The instance's tEnd and threshold are narrowed to the goal for this call only and are restored
// after driveTo, so the configured end stays the same between calls.
int runToEventBody(KorvaneThreadData* d, double* target, int stopAtEvent) {
    if (!krt::simInitializeOnce()) return kRunFailure;
    krt::ControlState& c = d->simControl;
    krt::RunApiState& api = d->runApi;
    const double savedEnd = c.tEnd, savedThreshold = c.tEndThreshold;
    d->resultAndValues.change.jacobianStale = 1;
    const double goal = *target;
    // Example: with tEnd 10 and goal 12 and runPastStop off, endBeforeTarget is true and the run
    // ends at 10, which is reported as kRunEnd. With runPastStop on, the end becomes 12.
    const bool endBeforeTarget = !api.runPastStop && c.tEnd < goal;
    c.tEnd = api.runPastStop ? goal : std::min(c.tEnd, goal);
    // The end counts as reached from just below the end actually run to.
    c.tEndThreshold = c.tEnd - std::fabs(c.tEnd) * 10 * c.eps;
    if (d->inputs.derivativeOrder > 0) krt::inputDerivativeBase(d, c.T);
    // fixedStepState here takes the values 0, 2 and 3, and KorvaneRun uses 1. State 3 means the
    // not-a-multiple error has been reported, and it stays set, so later calls stay silent.
    // Example: with h 0.1 and a step of 0.25, the error is printed once. With h larger than the
    // step, HMAX is narrowed to the step unless state is 2 or 3.
    if (fixedStepMethod(c)) {
        const double h = c.options.MaxFixedStep;
        const double step = goal - c.T;
        int& state = api.fixedStepState;
        if (step <= 0.0) {
            if (state != 2 && state != 3) state = 0;
        } else if (h <= 0.0) {
            state = 0;
        } else if (h > step && state != 2 && state != 3) {
            c.rargs.HMAX = step;
            state = 0;
        } else if (notAMultiple(step, h)) {
            if (state != 3) {
                KorvaneMessageKorvane(krt::formatC("Error: Communication step-size %g is not an exact multiple of "
                                                   "fixed step-size %g (not repeating)",
                                                   step, h)
                                          .c_str());
                state = 3;
            }
        } else if (state != 3) {
            state = 2;
        }
    }
    // The target is passed on so that a stop at an output point writes the time it reached back
    // into *target.
    const int result = driveTo(d, target, stopAtEvent != 0, endBeforeTarget);
    c.tEnd = savedEnd;
    c.tEndThreshold = savedThreshold;
    return result;
}

}  // namespace

namespace krt {

// Works on the thread's current instance and returns 1 at once after the first success, so every
// run entry can call it. The steps run in this order: apply the run record, check parameters,
// compute initial values (timed), open the result file, check the DAE solver on a copy, fix
// initial signs, set up the communication grid and snapshot times, then start statistics. Any
// failure returns 0 with initialized still 0, so the next call starts again from the beginning.
int simInitializeOnce() {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    if (d->control.initialized) return 1;
    endFilesClear();  // the end files of an earlier run must not speak for this one
    InputRecord* record = &d->runRecord;
    runRecordToInstance(record);
    int err = 0;
    simParameterChecks(&err);
    if (err != 0) return 0;
    double stopwatch = 0.0;
    cpuStopwatch(0, &stopwatch);
    const int initial = initialValueCalculation(record, 0, d->noLog);
    d->driverRun.initCpuTime = cpuStopwatch(1, &stopwatch);
    // Only a positive result of the initial-value calculation fails initialisation; zero or a
    // negative value goes on.
    if (initial > 0) return 0;
    const char* resultName = d->control.resultFileName;
    if (resultName && d->settings.lres) {
        aprint(KRT_INFO, formatC("... \"%s\" creating (simulation result file)\n", resultName).c_str());
    } else if (resultName) {
        aprint(KRT_INFO,
               formatC("results will NOT be written to file \"%s\", because \"lres=0\".\n", resultName).c_str());
    } else {
        d->settings.lres = 0;
        aprint(KRT_INFO, "results will NOT be written since no file given.\n");
    }
    // The file is opened whenever a name is given, whether lres is set or not; a failure to open
    // ends initialisation.
    if (resultName && resultOpen(resultName, 0) != 0) return 0;
    // daeSolverCheck gets a copy, so the record that initialValueSignFix then changes is not
    // touched by the check.
    InputRecord copy = *record;
    if (daeSolverCheck(&copy) != 0) return 0;
    initialValueSignFix(record);
    communicationGridSetup(&err);
    if (err != 0) return 0;
    snapshotTimesSetup(1);
    int start = 0;
    runStatistics(&start);
    d->control.initialized = 1;
    return 1;
}

// Returns -1 when copies already exist and -2 when an allocation fails. The count is the smaller
// of the declared count and lengthStrpar, and never less than 0. Example: 5 declared with a length
// of 3 gives 3 copies. The table has one extra null entry. Each copy has kStringCopySize bytes, is
// truncated and terminated, and replaces the model's own string pointer.
int stringParametersCopy(KorvaneThreadData* d) {
    RunApiState& api = d->runApi;
    if (api.stringCopies) return -1;
    const int declared = d->model.registry.stringParameterCount;
    const int n = declared < d->model.lengthStrpar ? declared : d->model.lengthStrpar;
    const int count = n > 0 ? n : 0;
    auto** table = static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
    if (!table) return -2;
    api.stringCopies = table;
    api.stringCopyCount = count;
    auto** strings = reinterpret_cast<const char**>(workDoubles(d, d->model.slots.strpar));
    for (int i = 0; i < count; ++i) {
        char* copy = static_cast<char*>(std::calloc(kStringCopySize, 1));
        if (!copy) return -2;
        const char* text = strings ? strings[i] : nullptr;
        if (text) std::strncpy(copy, text, kStringCopySize - 1);
        copy[kStringCopySize - 1] = '\0';
        table[i] = copy;
        if (strings) strings[i] = copy;
    }
    return 0;
}

// The model's string slots are set to null along with each freed copy, so none of them points at
// freed memory. The call does nothing when no copies exist.
void stringParametersFree(KorvaneThreadData* d) {
    RunApiState& api = d->runApi;
    if (!api.stringCopies) return;
    auto** strings = reinterpret_cast<const char**>(workDoubles(d, d->model.slots.strpar));
    for (int i = 0; i < api.stringCopyCount; ++i) {
        std::free(api.stringCopies[i]);
        api.stringCopies[i] = nullptr;
        if (strings) strings[i] = nullptr;
    }
    std::free(api.stringCopies);
    api.stringCopies = nullptr;
    api.stringCopyCount = 0;
}

}  // namespace krt

extern "C" {

// A newInstance slot in the interface block does all the work when present. Otherwise a zeroed
// record is made current for setup, and the thread's instance is cleared before returning on
// either path.
KorvaneThreadData* KorvaneNew2(InterfaceBlock* block, const char* logFile, const char* resultFile,
                               const char* programName, FILE* normalStream, FILE* errorStream,
                               KorvaneMessageCallback callback, int noStatusFiles, const char* libraryBase,
                               int embedded) {
    if (!block) return nullptr;
    using Fn = KorvaneThreadData* (*)(const char*, const char*, const char*, FILE*, FILE*, KorvaneMessageCallback,
                                      int, const char*, int);
    if (auto f = dispatchSlot<Fn>(*block, &InterfaceDispatchTable::newInstance))
        return f(logFile, resultFile, programName, normalStream, errorStream, callback, noStatusFiles, libraryBase,
                 embedded);
    auto* d = static_cast<KorvaneThreadData*>(std::calloc(1, sizeof(KorvaneThreadData)));
    if (!d) return nullptr;
    korvaneSetThreadData(d);
    korvaneResetThreadData(embedded);
    // The external library list is read from the block only from version 8 on.
    if (block->version >= 8) d->externalLibraries.names = block->externalLibraries;
    d->interface = *block;
    d->messageCallback = callback;
    d->control.resultFileName = resultFile;
    d->newton.interruptPending = newtonInterrupt;
    d->newton.collectTag = ZrkDsResCollectNonlinearEquationTags;
    aprintInit(programName ? programName : "????", logFile);
    // The given streams are kept only when there is no program name or the instance is embedded.
    if (!programName || embedded) {
        d->log.normalStream = normalStream;
        d->log.errorStream = errorStream;
    }
    if (programName) d->log.sharedPrefix = 1;
    d->statusFilesOff = noStatusFiles;
    d->requests.pollFlag = noStatusFiles;
    d->driverRun.runPhase = 0;
    d->control.initialized = 0;
    d->model.blockNumber = 1;
    if (programName) aprint(KRT_INFO, krt::formatC("%s started\n", programName).c_str());
    krt::extLibLoadAll(d->externalLibraries.names, &d->externalLibraries.handles, 1, libraryBase);
    int blockNumber = 1, mode = -1, err = 0;
    krt::modelSetup(&blockNumber, &mode, "++++", &err, 4);
    bool ok = err == 0;
    if (ok) {
        krt::runRecordFromInstance(&d->runRecord);
        d->control.initialized = 0;
        // Embedded instances also get their own string-parameter copies and a buffer of ny saved
        // outputs; a failure in either fails creation.
        if (embedded) {
            ok = krt::stringParametersCopy(d) == 0;
            const int ny = d->simControl.ny;
            if (ok && ny > 0) {
                d->driverRun.savedOutputs = static_cast<double*>(std::calloc(static_cast<std::size_t>(ny), sizeof(double)));
                ok = d->driverRun.savedOutputs != nullptr;
                if (ok) d->driverRun.savedOutputCount = ny;
            }
        }
    }
    korvaneSetThreadData(nullptr);
    if (ok) return d;
    // A failed creation is torn down with status 0; KorvaneTerminateAndFree makes d current again
    // and frees it.
    KorvaneTerminateAndFree(d, 0, nullptr, 0);
    return nullptr;
}

KorvaneThreadData* KorvaneNew(InterfaceBlock* block, const char* logFile, const char* resultFile,
                              const char* programName, FILE* normalStream, FILE* errorStream,
                              KorvaneMessageCallback callback, int noStatusFiles) {
    return KorvaneNew2(block, logFile, resultFile, programName, normalStream, errorStream, callback, noStatusFiles,
                       nullptr, 0);
}

int KorvaneInitialize(KorvaneThreadData* d) {
    if (!d) return 0;
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*)>(d->interface, &InterfaceDispatchTable::initialize))
        return f(d);
    CurrentInstance current(d);
    return krt::simInitializeOnce();
}

int KorvaneExitInitialize(KorvaneThreadData* d) {
    if (!d) return 0;
    CurrentInstance current(d);
    // Returns 1 when the first result row was written, which resultWriteFirstRow reports as 0.
    return krt::resultWriteFirstRow(d) == 0 ? 1 : 0;
}

int KorvaneRun(KorvaneThreadData* d, double step) {
    if (!d) return kRunFailure;
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*, double)>(d->interface, &InterfaceDispatchTable::run))
        return f(d, step);
    CurrentInstance current(d);
    // The input-change flag is cleared at the start of every run call.
    d->resultAndValues.change.inputChanged = 0;
    if (!krt::simInitializeOnce()) return kRunFailure;
    krt::ControlState& c = d->simControl;
    krt::RunApiState& api = d->runApi;
    d->resultAndValues.change.jacobianStale = 1;
    double target = c.T + step;
    if (d->inputs.derivativeOrder > 0) krt::inputDerivativeBase(d, c.T);
    if (fixedStepMethod(c)) {
        const double h = c.options.MaxFixedStep;
        if (step > 0.0 && h > 0.0) {
            if (h > step) {
                c.rargs.HMAX = step;
            } else if (api.fixedStepState != 1 && notAMultiple(step, h)) {
                KorvaneMessageKorvane(
                    krt::formatC("Error: Communication step-size %g is not an exact multiple of fixed step-size %g",
                                 step, h)
                        .c_str());
            }
        }
        // State 1 starts a chain whose base is the current time. Example: base 0 and step 0.5 give
        // targets 0.5 and then 1.0, each taken from the base and not from the T the last call
        // reached.
        if (api.fixedStepState != 1) {
            api.fixedStepState = 1;
            api.fixedStepBase = c.T;
        }
        // Targets are sums of steps from the base, so they do not drift.
        target = api.fixedStepBase + step;
        api.fixedStepBase = target;
    }
    const double savedEnd = c.tEnd, savedThreshold = c.tEndThreshold;
    // The target is capped at tEnd unless runPastStop is set. Example: target 1.0 with step 0.1
    // gives a threshold of 1.0 - 1e-10, and a step of 0 gives the target itself.
    if (!api.runPastStop) target = std::min(target, c.tEnd);
    c.tEnd = target;
    c.tEndThreshold = target - step * 1e-9;
    // endBeforeTarget stays false here, so reaching a target that was capped at tEnd is reported
    // as kRunTarget.
    const int result = driveTo(d, nullptr, false);
    c.tEnd = savedEnd;
    c.tEndThreshold = savedThreshold;
    return result;
}

int KorvaneRunToEvent(KorvaneThreadData* d, double* target, int stopAtEvent) {
    if (!d) return kRunFailure;
    if (const InterfaceDispatchTable* table = krt::dispatchTableOf(d->interface)) {
        using WithStop = int (*)(KorvaneThreadData*, double*, int);
        using WithoutStop = int (*)(KorvaneThreadData*, double);
        // The event-stopping slot is used only with stopAtEvent set, interface version 10 or later
        // and table revision 11 or later. Otherwise the runTo slot is used, which cannot stop at
        // events and gets 0.0 for a null target. When the chosen slot is empty, the local path
        // runs instead.
        if (stopAtEvent && d->interface.version >= 10 && table->revision >= 11) {
            if (auto f = dispatchSlot<WithStop>(d->interface, &InterfaceDispatchTable::runToEvent))
                return f(d, target, stopAtEvent);
        } else if (auto f = dispatchSlot<WithoutStop>(d->interface, &InterfaceDispatchTable::runTo)) {
            return f(d, target ? *target : 0.0);
        }
    }
    if (!target) return kRunFailure;
    CurrentInstance current(d);
    return runToEventBody(d, target, stopAtEvent);
}

int KorvaneRunTo(KorvaneThreadData* d, double target) {
    if (!d) return kRunFailure;
    if (auto f = dispatchSlot<int (*)(KorvaneThreadData*, double)>(d->interface, &InterfaceDispatchTable::runTo))
        return f(d, target);
    CurrentInstance current(d);
    return runToEventBody(d, &target, 0);
}

// The reset is delegated only from version 10 and revision 12 on, and only when the slot is set.
int KorvaneResetModel(KorvaneThreadData* d, int callTerminal) {
    if (!d) return 0;
    if (const InterfaceDispatchTable* table = krt::dispatchTableOf(d->interface))
        if (d->interface.version >= 10 && table->revision >= 12 && table->resetModel)
            return dispatchSlot<int (*)(KorvaneThreadData*, int)>(d->interface, &InterfaceDispatchTable::resetModel)(
                d, callTerminal);
    CurrentInstance current(d);
    // runPhase is 1 only while the terminal section runs.
    d->driverRun.runPhase = 1;
    krt::simTerminalSection(&callTerminal, 5);
    d->driverRun.runPhase = 0;
    const bool resultLost = d->settings.lres && krt::resultClose() != 0;
    if (resultLost) d->runApi.resultLost = 1;  // the instance's end says so as well
    if (auto* basicD = static_cast<double*>(d->basic.basicD)) basicD[3] = 0.0;
    krt::tableStoreReset();
    if (d->interface.version >= 2 && d->interface.terminal) d->interface.terminal();
    // With initialized cleared, the next run call initialises again: it clears end files, applies
    // the run record and opens the result file anew.
    d->control.initialized = 0;
    return resultLost ? 0 : 1;
}

int KorvaneTerminateAndFree(KorvaneThreadData* d, int status, const char* finalStateFile, int binary) {
    // A null instance returns 2.
    if (!d) return 2;
    using Fn = int (*)(KorvaneThreadData*, int, const char*, int);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::terminateAndFree))
        return f(d, status, finalStateFile, binary);
    korvaneSetThreadData(d);
    if (d->control.initialized) {
        // Statistics are closed in mode 1 for a nonzero status and mode 2 for zero, and only for
        // an instance that was initialised.
        int mode = status != 0 ? 1 : 2;
        krt::runStatistics(&mode);
    }
    d->finalStateFileName = finalStateFile;
    d->control.binaryFinalState = binary;
    krt::jacobianBuffersFree(d);
    krt::inputDerivativeFree(d);
    if (d->noLog) {
        krt::stringParametersFree(d);
        std::free(d->driverRun.savedOutputs);
        d->driverRun.savedOutputs = nullptr;
        d->driverRun.savedOutputCount = 0;
    }
    // An end that failed (result or final-state file not written, terminal
    // section failed) takes the success bit back.
    const int ended = krt::simEndOfRun(status, d->runRecord, 5, 0, nullptr,
                                       d->runApi.resultLost ? kResultLostAtReset : nullptr);
    std::free(d->runApi.snapshotTimeGrid);
    d->runApi.snapshotTimeGrid = nullptr;
    krt::diagnosticsStorageFree();
    krt::extLibFreeAll();
    freeInstanceRecord(d);
    // A failed end clears only the lowest bit. Example: status 1 becomes 0 and status 3 becomes 2.
    return ended ? status : status & ~1;
}

void KorvaneSetStoreIncrement(KorvaneThreadData* d, double increment) {
    if (d) {
        using Fn = void (*)(KorvaneThreadData*, double);
        // The store increment is delegated only from interface version 25 on and only when the
        // slot is set.
        if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::setStoreIncrement);
            f && d->interface.version >= 25) {
            f(d, increment);
            return;
        }
    }
    KorvaneThreadData* previous = korvaneGetThreadData();
    // With no instance, or with d already current, blosst_ runs on the current instance. Otherwise
    // d is made current only for the call, and the caller's instance is restored afterwards.
    if (!d || d == previous) {
        blosst_(&increment);
        return;
    }
    CurrentInstance current(d, true);
    blosst_(&increment);
}

}  // extern "C"
