// The Powell hybrid method for square nonlinear systems in its published form,
// driven by reverse communication. Status on return: 1 evaluate f at x (start
// point), 2 evaluate the analytic Jacobian at x, 3 evaluate f at a point
// perturbed for a numeric Jacobian column, 4 evaluate f at the trial point,
// 0 finished (stop code set). The caller answers with the same status; any
// other value starts a new solve.
//
// Everything that lasts between two calls lives in the caller's
// PowellHybridState, so solves on different records run side by side.
#pragma once

namespace krt {

struct PowellHybridState {
    // saved reals
    double fnorm, fnorm1, delta, xnorm, pnorm;
    double columnValue, columnStep;  // numeric Jacobian column in progress
    // saved ints
    int phase, iter, ncsuc, ncfail, nslow1, nslow2, jeval, firstJacobian, column;
    // the set-up's own words: stop code and counters across calls
    int info, nfev, njev;
};

// Jacobian modes of the set-up.
enum PowellJacobianMode : int { kPowellAnalytic = 1, kPowellNumeric = 2, kPowellNumericFirstGiven = 3 };

// Real workspace length of the set-up for n unknowns: scales, Q-transposed
// residual, four work vectors and the packed factor.
inline constexpr int powellHybridWorkLength(int n) { return 6 * n + n * (n + 1) / 2; }

// Prepares the solver's arguments (call limit, tolerance, unit scales) and
// calls powellHybridSolve. result: stop code (5 returned as 4), residual
// calls, Jacobians.
void powellHybridSetup(int* status, int* mode, int* n, double* x, double* f, double* fjac, double* tol,
                       int* result, double* work, PowellHybridState* state);

// The solver. scaleMode 1 scales automatically from column norms, 2 uses the
// given scales (all positive).
void powellHybridSolve(int* status, int* jtype, int* n, double* x, double* f, double* fjac, int* ldfjac,
                       double* xtol, int* maxfev, int* ml, int* mu, double* epsfcn, double* scales, int* scaleMode,
                       double* factor, int* info, int* nfev, int* njev, double* R, int* lr, double* qtf,
                       double* wa1, double* wa2, double* wa3, double* wa4, int* firstGiven,
                       PowellHybridState* state);

}  // namespace krt
