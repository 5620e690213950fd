// LSODAR: the Nordsieck integration of LSODE that switches by itself
// between Adams (non-stiff) and BDF (stiff) formulas and stops at the first
// root of the model's crossing functions.
#pragma once

#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Method 4 in the common calling convention: RPDOB1's arguments, then G, NG,
// JCROSS (crossing type of each function: +1 only upward, -1 only downward,
// 0 both) and JROOT. IDID adds 4 (a root at T, JROOT marks the functions)
// and 14 (the search stopped at the last point where the crossing functions
// could be evaluated). Returns 0 when IDID tells the outcome, 1 after illegal
// input or a failure of a callback.
int RPDOC1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol, double* atol,
           IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw, int* iwork,
           int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac, SolverCallbackG g, int* ng, int* jcross,
           int* jroot, IntegrationContext* ctx);

namespace lsodar {

// The work lengths for N equations, NG crossing functions, the maximum
// Adams and BDF orders (0: 12 and 5), the Jacobian type JT (1, 2, 4, 5) and
// its band widths.
int realWorkLength(int n, int ng, int mxordn, int mxords, int jt, int ml = 0, int mu = 0);
int intWorkLength(int n);

}  // namespace lsodar
}  // namespace krt
