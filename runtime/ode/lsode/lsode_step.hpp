// One step of the Nordsieck-history integrators: predictor, corrector
// (functional or chord Newton iteration), local error test, order and step
// size for the next step; the iteration matrix P = I - H*EL(1)*J and its
// solve.
#pragma once

#include "runtime/control/integrator_convention.hpp"
#include "runtime/ode/lsode/lsode_state.hpp"

namespace krt {

// The model callbacks of one call with their information record.
struct NordsieckCallbacks {
    SolverCallbackF f;
    SolverCallbackJ1 jac;
    int* info;       // SolverCallbackInfo, three words
    double* rpar;
    int* ipar;
};

// Builds and factors the iteration matrix into WM(3..) (pivots in IWM(21..)):
// 0 with IERPJ = 0 or 1 (singular), 1 on a model failure that ends the step.
using NordsieckMatrixRoutine = int (*)(LsodeState& s, double* y, double* yh, double* ewt, double* ftem,
                                       double* savf, double* wm, int* iwm, const NordsieckCallbacks& cb);
// Solves P*x = b in place in x with the factors of the matrix routine.
using NordsieckSolveRoutine = int (*)(LsodeState& s, double* wm, int* iwm, double* x);

// One step with the history YH (NYH = N rows), weights EWT (inverted), SAVF
// and ACOR (N each), WM and IWM as the matrix routine needs. Returns 0 when
// the step is over (KFLAG 0 accepted, -1 repeated error-test failures, -2
// repeated convergence failures), 1 when a model evaluation failed where the
// step cannot go on.
int lsodeStep_(LsodeState& s, double* y, double* yh, double* ewt, double* savf, double* acor, double* wm,
               int* iwm, const NordsieckCallbacks& cb, NordsieckMatrixRoutine pjac, NordsieckSolveRoutine slvs);

int lsodeJac_(LsodeState& s, double* y, double* yh, double* ewt, double* ftem, double* savf, double* wm, int* iwm,
              const NordsieckCallbacks& cb);

int odeSolve_(LsodeState& s, double* wm, int* iwm, double* x);

// Leading dimension of the band storage of the iteration matrix.
inline int nordsieckBandRows(int ml, int mu) { return 2 * ml + mu + 1; }

// The model's evaluation mode (1 while difference quotients are evaluated).
void nordsieckEvaluationMode(int mode);

}  // namespace krt
