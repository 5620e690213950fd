// Explicit Runge-Kutta methods of fixed step size and order 1 to 4 (EULER,
// RKFIX2, RKFIX3, RKFIX4) on a time grid anchored at the start of the run,
// with a sign-change check of the crossing functions after every step.
#pragma once

#include "runtime/control/control_state.hpp"
#include "runtime/integration/integrator_convention.hpp"

extern "C" {

// Method routine of methods 11 to 14 (calling convention of the driver);
// the crossing functions are evaluated with AADSFH.
int RPDOF1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, IntegratorRealArgs* rargs,
           IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw, double* rpar, int* ipar, double* gnew,
           double* gold, int* ng, int* ncross, double* t0);

}  // extern "C"

namespace krt {

// RPDOF1 with the crossing-function callback g given by the caller.
int fixedStepIntegrate(SolverCallbackF f, SolverCallbackG g, int* neq, double* t, double* y, double* tout,
                       int* info, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork,
                       int* lrw, double* gnew, double* gold, int* ng, int* ncross, double* t0);

// Routine of methods 11 to 14 in the method table: evaluates the crossing
// functions at a start, keeps them as the previous values and calls RPDOF1.
int fixedStepMethod(ControlState& c, IntegrationContext& ctx, int* idid);

}  // namespace krt
