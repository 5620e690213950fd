// Where the integration methods report their steps: the driver's writers of
// the diagnostics rows and of a corrector's convergence trouble. Set by the
// control layer's model set-up; null (nothing reported) until then.
#pragma once

namespace krt {

struct StepDiagnosticsHooks {
    // One step of a method: time, step, order, kind (0 accepted, 1 rejected
    // by the error test, >= 2 failed otherwise), the n weights and errors,
    // the error norm and its scale, mode 0 (a * b) or 1 (b / a).
    void (*row)(double t, double h, int order, int kind, int n, const double* a, const double* b, double err,
                double scale, int mode);
    // A DAE corrector that could not converge: its weights, changes and norm.
    void (*correctorTrouble)(double t, int n, const double* w, const double* d, double norm, int mode);
};

}  // namespace krt
