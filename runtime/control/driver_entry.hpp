// Entries of the driver module: step diagnostics, iteration-variable names
// and nonlinear-equation tags, run statistics and CPU timing.
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

void diagnosticsStorageInit(int count);
void diagnosticsStorageFree(void);
void stepDiagnosticsRow(double t, double h, int order, int kind, int n, const double* a, const double* b,
                        double err, double scale, int mode);
void stepDiagnosticsConsole(double t, int mode);
void stepDiagnosticsSummary(int mode, double t);
const char* iterationVariableName(int i);

KRT_API void ZrkErrCountCollectIterationNamesAndNominals(int first, int capacity, int start, int count,
                                                          const char* const* names, const double* nominals);
KRT_API void ZrkDsResCollectNonlinearEquationTags(int systems, int system, const char* text);
void daeCorrectorDiagnosis(double t, int n, const double* w, const double* d, double norm, int mode);

int runStatistics(int* mode);
double cpuStopwatch(int stop, double* stopwatch);
KRT_API double myclock(void);
void trimBlankString(char* destination, const char* source, int length);

}  // extern "C"

namespace krt {

// Nominal value of iteration variable k (0-based): 1.0 unless registered.
double iterationVariableNominal(int k);

}  // namespace krt
