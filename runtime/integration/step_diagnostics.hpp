// The methods' side of the step diagnostics: each call goes to the hook the
// driver set in the instance, and does nothing without one.
#pragma once

namespace krt {

void reportStepRow(double t, double h, int order, int kind, int n, const double* a, const double* b, double err,
                   double scale, int mode);
void reportCorrectorTrouble(double t, int n, const double* w, const double* d, double norm, int mode);

}  // namespace krt
