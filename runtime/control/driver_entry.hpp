// Entries of the driver module: step diagnostics, iteration-variable names
// and nonlinear-equation tags, run statistics and CPU timing.
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

KRT_API void ZrkErrCountCollectIterationNamesAndNominals(int first, int capacity, int start, int count,
                                                          const char* const* names, const double* nominals);
KRT_API void ZrkDsResCollectNonlinearEquationTags(int systems, int system, const char* text);
KRT_API double myclock(void);

// Passed as a pointer to the model's control hooks.
void diagnosticsStorageInit(int count);

}  // extern "C"

namespace krt {

void diagnosticsStorageFree(void);
// diagnosticsStorageInit(count) for count >= 0; a negative count resets the
// run's diagnostics state (file, names, tags, event log, crossing monitor) as
// it does but keeps the counter table and its component count.
void diagnosticsStorageReset(int count);
void stepDiagnosticsRow(double t, double h, int order, int kind, int n, const double* a, const double* b,
                        double err, double scale, int mode);
void stepDiagnosticsConsole(double t, int mode);
void stepDiagnosticsSummary(int mode, double t);
const char* iterationVariableName(int i);
void daeCorrectorDiagnosis(double t, int n, const double* w, const double* d, double norm, int mode);

int runStatistics(int* mode);
double cpuStopwatch(int stop, double* stopwatch);
void trimBlankString(char* destination, const char* source, int length);

// Nominal value of iteration variable k (0-based): 1.0 unless registered.
double iterationVariableNominal(int k);

}  // namespace krt
