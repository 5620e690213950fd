#include "runtime/integration/step_diagnostics.hpp"

#include "runtime/base/thread_data.hpp"

namespace krt {

void reportStepRow(double t, double h, int order, int kind, int n, const double* a, const double* b, double err,
                   double scale, int mode) {
    const KorvaneThreadData* d = korvaneGetThreadData();
    if (d && d->stepDiagnostics.row) d->stepDiagnostics.row(t, h, order, kind, n, a, b, err, scale, mode);
}

void reportCorrectorTrouble(double t, int n, const double* w, const double* d, double norm, int mode) {
    const KorvaneThreadData* td = korvaneGetThreadData();
    if (td && td->stepDiagnostics.correctorTrouble) td->stepDiagnostics.correctorTrouble(t, n, w, d, norm, mode);
}

}  // namespace krt
