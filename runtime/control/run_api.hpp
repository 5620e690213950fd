// The model-run API: an instance of the run-time for one compiled model,
// created, configured, initialised, run, read, linearised and freed by a
// caller that embeds the run-time. Every export takes the instance handle
// first (the record getters return their record by value). When the model's
// interface block carries a dispatch table, an export with a slot calls that
// slot instead and returns its result.
#pragma once

#include <cstdio>

#include "runtime/base/export.hpp"
#include "runtime/base/input_file.hpp"
#include "runtime/base/linear_system.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/interface_block.hpp"
#include "runtime/control/run_api_state.hpp"

extern "C" {

// Creation: interface block, log file (null or "nolog": none), result file
// (null: none), program name (null: "????"), normal and error streams,
// message callback, no-status-files flag, base folder of relative external
// libraries, embedded flag. Null on failure.
KRT_API KorvaneThreadData* KorvaneNew2(InterfaceBlock* block, const char* logFile, const char* resultFile,
                                       const char* programName, FILE* normalStream, FILE* errorStream,
                                       KorvaneMessageCallback callback, int noStatusFiles, const char* libraryBase,
                                       int embedded);
KRT_API KorvaneThreadData* KorvaneNew(InterfaceBlock* block, const char* logFile, const char* resultFile,
                                      const char* programName, FILE* normalStream, FILE* errorStream,
                                      KorvaneMessageCallback callback, int noStatusFiles);

// 1 initialised, 0 failure.
KRT_API int KorvaneInitialize(KorvaneThreadData* instance);
// 1 when the first result row is written (or was), else 0.
KRT_API int KorvaneExitInitialize(KorvaneThreadData* instance);
// Run results: 0 failure, 1 stop time reached, 2 target reached, 3 stopped at
// an intermediate output point (time written back), 4 terminate() of the model.
KRT_API int KorvaneRun(KorvaneThreadData* instance, double step);
KRT_API int KorvaneRunTo(KorvaneThreadData* instance, double target);
KRT_API int KorvaneRunToEvent(KorvaneThreadData* instance, double* target, int stopAtEvent);
// Ends the run and makes the instance start afresh at its next run call: 1,
// or 0 for a null handle or when the result file of the run it ended lost
// rows (reported); the instance is reset in either case.
KRT_API int KorvaneResetModel(KorvaneThreadData* instance, int callTerminal);
// Ends the run and frees the instance; returns status (bit 0 success, bit 1
// ended by terminate()) with bit 0 cleared when the end failed (a result or
// final-state file that could not be written, a failing terminal section), 2
// for a null handle.
KRT_API int KorvaneTerminateAndFree(KorvaneThreadData* instance, int status, const char* finalStateFile,
                                    int binary);
KRT_API void KorvaneSetStoreIncrement(KorvaneThreadData* instance, double increment);

// The run record's parts (all zero for a null handle); grid bit 8 of the
// method stands for running past the stop time.
KRT_API InputExperiment KorvaneGetExperiment(KorvaneThreadData* instance);
KRT_API void KorvaneSetExperiment(KorvaneThreadData* instance, InputExperiment experiment);
KRT_API InputMethod KorvaneGetMethod(KorvaneThreadData* instance);
KRT_API void KorvaneSetMethod(KorvaneThreadData* instance, InputMethod method);
KRT_API InputSettings KorvaneGetSettings(KorvaneThreadData* instance);
KRT_API void KorvaneSetSettings(KorvaneThreadData* instance, InputSettings settings);
// kind 0 information, 1 warning, 2 error.
KRT_API void KorvanePrint(KorvaneThreadData* instance, int kind, const char* text);
KRT_API double KorvaneGetTime(KorvaneThreadData* instance);
// String parameters (kind 8) by index; the text or null, 1 set or 0.
KRT_API const char* KorvaneGetString(KorvaneThreadData* instance, int kind, int index);
KRT_API int KorvaneSetString(KorvaneThreadData* instance, int kind, int index, const char* text);
// 0 done, 1 already initialised (nothing done).
KRT_API int KorvaneSetInitialized(KorvaneThreadData* instance, int continueAll, int continueStates);
// 1 ok, 0 failure.
KRT_API int KorvaneLoadSnapshot(KorvaneThreadData* instance, const char* fileName);
KRT_API int KorvaneSaveSnapshot(KorvaneThreadData* instance, const char* fileName, int binary);
KRT_API KorvaneSnapshotHook KorvaneGetLoadSnapshotHook(KorvaneThreadData* instance);
KRT_API KorvaneSnapshotHook KorvaneGetSaveSnapshotHook(KorvaneThreadData* instance);
KRT_API void KorvaneSetLoadSnapshotHook(KorvaneThreadData* instance, KorvaneSnapshotHook hook);
KRT_API void KorvaneSetSaveSnapshotHook(KorvaneThreadData* instance, KorvaneSnapshotHook hook);

// Products of the Jacobian with a seed: 0 ok, 1 a reference of a wrong kind
// or index, 2 the Jacobian could not be computed.
KRT_API int KorvaneGetDirectionalDerivatives(KorvaneThreadData* instance, const unsigned* unknowns, int unknownCount,
                                             const unsigned* knowns, int knownCount, const double* seeds,
                                             double* results);
// 1 ok, 0 a value could not be stored.
KRT_API int KorvaneSetRealInputDerivatives(KorvaneThreadData* instance, const unsigned* references, int count,
                                           const int* orders, const double* values);
KRT_API int KorvaneGetRealOutputDerivatives(KorvaneThreadData* instance, const unsigned* references, int count,
                                            const int* orders, double* results);
// 1 linearised into *system (which owns the matrix afterwards), 0 failure.
KRT_API int KorvaneLinearize(KorvaneThreadData* instance, LinearSystem* system);

}  // extern "C"

namespace krt {

// One-time initialisation of the current instance: 1 initialised, 0 failure.
int simInitializeOnce();
// Copies of the string parameters for an embedded instance: 0, -1 a table
// exists already, -2 allocation failure.
int stringParametersCopy(KorvaneThreadData* instance);
void stringParametersFree(KorvaneThreadData* instance);

// The instance current for the calling thread while it lives; the slot is
// empty again (or holds the previous instance, when asked) afterwards.
class CurrentInstance {
public:
    explicit CurrentInstance(KorvaneThreadData* instance, bool restorePrevious = false);
    ~CurrentInstance();
    CurrentInstance(const CurrentInstance&) = delete;
    CurrentInstance& operator=(const CurrentInstance&) = delete;

private:
    KorvaneThreadData* previous_;
    bool restore_;
};

}  // namespace krt
