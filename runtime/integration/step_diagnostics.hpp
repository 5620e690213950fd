// The methods' side of the step diagnostics: each call goes to the hook the
// driver handed over in the integration context, and does nothing without one.
#pragma once

#include "runtime/integration/step_diagnostics_state.hpp"

namespace krt {

void reportStepRow(const StepDiagnosticsHooks& hooks, double t, double h, int order, int kind, int n, const double* a,
                   const double* b, double err, double scale, int mode);
void reportCorrectorTrouble(const StepDiagnosticsHooks& hooks, double t, int n, const double* w, const double* d,
                            double norm, int mode);

}  // namespace krt
