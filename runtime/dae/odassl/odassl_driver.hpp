// The ODASSL drivers for index-reduced (overdetermined) DAE systems of NEQTOT
// equations in NEQ unknowns: the DASSL driver with the ODASSL step, its
// checks and work-array layout, without and with root finding.
#pragma once

#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Method 9 without crossing functions: returns 0 with *idid the outcome, or 1
// after illegal input or a fatal callback failure (INFO(1) then -1). JAC is
// never called: the iteration matrix is built by differences.
int RPDAC1(SolverCallbackRes res, int* neqtot, int* neq, double* t, double* y, double* yprime, double* tout,
           int* info, double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
           double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ2 jac,
           IntegrationContext* ctx);

// Method 9 with crossing functions: RPDAC1's arguments, then G, NG, JCROSS
// and JROOT. IDID adds 4 (a root at T) and 14 (the root search stopped at
// the last point where the crossing functions could be evaluated).
int odasslrt_(SolverCallbackRes res, int* neqtot, int* neq, double* t, double* y, double* yprime, double* tout,
              int* info, double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs,
              int* idid, double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar,
              SolverCallbackJ2 jac, SolverCallbackG g, int* ng, int* jcross, int* jroot, IntegrationContext* ctx);

}  // namespace krt
