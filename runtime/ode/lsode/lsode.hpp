// LSODE: variable-order, variable-step Adams (orders 1 to 12) or BDF (orders
// 1 to 5) integration on a Nordsieck history, with functional iteration or a
// chord Newton iteration on a full or banded iteration matrix.
#pragma once

#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Methods 2 and 3 in the common calling convention (with the analytic
// Jacobian JAC). Returns 0 when IDID tells the outcome, 1 after illegal input
// or a failure of a callback.
int RPDOB1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol, double* atol,
           IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw, int* iwork,
           int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac, IntegrationContext* ctx);

namespace lsode {

// The work lengths for N equations, method flag MF and maximum order MAXORD
// (band widths ML, MU for MITER 4 and 5).
int realWorkLength(int n, int mf, int maxord, int ml = 0, int mu = 0);
int intWorkLength(int n, int mf);

}  // namespace lsode
}  // namespace krt
