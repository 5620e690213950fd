// MEXX step routines: one row of the extrapolation tableau (half-explicit
// midpoint rule with Gragg smoothing), the half-explicit substep with its
// simplified Newton iteration for the multipliers, the projection onto the
// constraints with the matrices of the step, the difference Jacobian and
// the scaled norm.
#pragma once

#include "runtime/dae/mexx/mexx_state.hpp"
#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Step numbers of the columns and the step-control constants.
inline constexpr int kMexxStepNumbers[kMexxMaxColumns] = {2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48};
inline constexpr double kMexxRound = 1e-14;       // unit round-off of the method
inline constexpr double kMexxErrTarget = 0.8;     // error aimed at (times the tolerance)
inline constexpr double kMexxFac1 = 0.1;          // step growth at most 1/FAC1^expo ...
inline constexpr double kMexxFac2 = 4.0;          // ... and shrink at most FAC2/FAC1^expo
inline constexpr double kMexxSafe = 0.93;
inline constexpr double kMexxUnstableCut = 0.5;   // step factor after an unstable row
inline constexpr double kMexxRateStart = 1e5;     // Newton rate estimate at the start

// One call of MEXX: the arguments and the areas of RWORK (0-based pointers).
struct MexxCall {
    SolverCallbackFM fm;
    SolverCallbackJ1 jac;
    int ny1, ny2, ny3, ntot;
    double* t;
    double* y;
    double* yprime;
    double tout;
    int* info;
    double* rtol;
    double* atol;
    IntegratorRealArgs* rargs;
    IntegratorIntArgs* iargs;
    int* iwork;
    double* rpar;
    int* ipar;
    MexxState& s;
    // RWORK areas
    double* tableau;     // kmax rows per component: y (ny1), lambda (ny2), y' (ny1)
    double* jacobian;    // ntot x ntot, leading dimension ntot; the projection matrix
    double* constraint;  // ny1 x (ny2 + ny3): copy of (B, C3^T)
    double* lambdaLu;    // ny2 x ny2: C2 B, factored
    double* scal;        // ny1
    double* fv;          // callback results (ntot)
    double* proj;        // projected solution (ntot)
    double* w1;          // work vectors (ntot each)
    double* w2;
    std::int32_t* modelWords = nullptr;  // the model's basic integer record (evaluation mode)

    double rtolOf(int i) const { return rtol[s.vectorTol ? i : 0]; }
    double atolOf(int i) const { return atol[s.vectorTol ? i : 0]; }
    int components() const { return 2 * ny1 + ny2; }
    // Tableau entry of component i (0-based) in column j (1-based).
    double& tab(int j, int i) { return tableau[i * s.kmax + (j - 1)]; }
};

// The callback FM with the three mask words at (t, y) into out; counts one
// evaluation. Result 0, or 1 after a failure the callback reported.
int mexxEvaluate_(MexxCall& c, int f, int g2, int g3, double t, double* y, double* out);

// sqrt(1/NY1 * sum over the NY1 components of min(1e20, |v(i)| / (RTOL SCAL + ATOL))^2);
// NaN when a component is NaN.
double mexxNorm_(const MexxCall& c, const double* v);

// The Jacobian blocks B = df/dlambda (rows 1..NY1) and C2, C3 (columns
// 1..NY1) at (t, y) by differences. Result 0, or 1 after a callback failure.
int mexxJacobian_(MexxCall& c, double t, double* y);

// Projects v (y in 0..NY1-1, lambda behind it) onto the constraints at t and
// factorises the matrices of the next step. Result 0, 1 no convergence,
// 2 singular matrix, 3 callback failure.
int mexxProject_(MexxCall& c, double t, double* v);

// One half-explicit substep of length hs from prev (time of prev + hs is
// tNew) with f taken at (tk, cur); the new vector goes into next, the
// multipliers of cur are updated. Result 0 converged, 1 iteration failed,
// 2 callback failure.
int mexxSubstep_(MexxCall& c, double tk, double tNew, double hs, const double* prev, double* cur, double* next);

// Outcome of one tableau row.
enum MexxRowResult : int { kMexxRowDone = 0, kMexxRowRejected = 1, kMexxRowCallbackFailure = 2 };

// Row j (1-based) of the tableau at the current step H, its extrapolation,
// *err and the step proposal HH(j), W(j). A rejected row has set the reject
// flag, raised the consecutive rejections and halved H.
int mexxTableauRow_(MexxCall& c, int j, double* err);

}  // namespace krt
