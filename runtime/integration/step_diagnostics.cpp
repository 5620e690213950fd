/*
 * Two forwarders from the integration methods to the driver's diagnostics hooks; each tests only
 * its own pointer, so step rows and corrector-trouble reports can be switched on separately.
 */
#include "runtime/integration/step_diagnostics.hpp"

namespace krt {

void reportStepRow(const StepDiagnosticsHooks& hooks, double t, double h, int order, int kind, int n, const double* a,
                   const double* b, double err, double scale, int mode) {
    if (hooks.row) hooks.row(t, h, order, kind, n, a, b, err, scale, mode);
}

void reportCorrectorTrouble(const StepDiagnosticsHooks& hooks, double t, int n, const double* w, const double* d,
                            double norm, int mode) {
    if (hooks.correctorTrouble) hooks.correctorTrouble(t, n, w, d, norm, mode);
}

}  // namespace krt
