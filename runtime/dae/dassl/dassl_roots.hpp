// DASSL with root finding: after every step, and at the start of every
// continuation call, the crossing functions are checked for sign changes over
// the step and the first root is located by a secant search that survives
// failing model evaluations.
#pragma once

#include <cstdint>

#include "runtime/control/integrator_convention.hpp"

namespace krt {

// Method 8 with crossing functions: RPDAA1's arguments, then G, NG, JCROSS
// and JROOT. IDID adds 4 (a root at T) and 14 (the search stopped at the last
// point where the crossing functions could be evaluated).
int RPDAB1(SolverCallbackRes res, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
           double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
           double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ2 jac,
           SolverCallbackG g, int* ng, int* jcross, int* jroot);

// The root check. job 1 start, 2 start of a continuation call, 3 after a
// step. irt: 0 nothing, 1 root at RWORK(41), 14 stopped at the last good
// point, -1 (job 1) zero at and just after the start. Returns 1 when g
// failed in job 1 or 2.
int RPDAB2(const int* job, int* info, SolverCallbackG g, const int* ng, const int* neq, const double* tn,
           const double* tout, double* y, double* yp, const double* phi, const double* psi, const int* kold,
           double* g0, double* g1, double* gx, const int* jcross, int* jroot, int* irt, const double* uround,
           const int* info3, double* rwork, int* iwork, double* rpar, int* ipar);

// Reverse-communication secant search with Illinois-type weights on
// [x0, x1]: jflag 0 first call; out 1 (wants gx = g(x)), 2 (x is a root),
// 3 (zeros at x1 without a sign change), 4 (no root). state 1 marks the
// last evaluation as failed, 2 a success after a failure.
int dasslRootSearch_(const int* ng, const double* hmin, int* jflag, double* x0, double* x1, double* g0,
                     double* g1, double* gx, double* x, const int* jcross, int* jroot, int* imax, int* last,
                     double* alpha, double* x2, const double* tolx, const double* tout, int* state);

}  // namespace krt
