// MEXX: constrained systems in index-reduced form (y' = f(t, y, lambda),
// velocity constraints g2(y) = 0 that fix the multipliers lambda, position
// constraints g3(y) = 0 that the solution is projected onto), integrated by
// the half-explicit midpoint rule with Gragg smoothing, extrapolated in h^2,
// with order and step-size control. Output points are reached by steps that
// end there.
#pragma once

#include "runtime/dae/mexx/mexx_step.hpp"
#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Method 10 in the common calling convention: dims holds NY1, NY2, NY3.
// Result 0 with IDID set, or 1 after illegal input or a callback failure.
int mexx_(SolverCallbackFM fm, DaeDimensions* dims, double* t, double* y, double* yprime, double* tout, int* info,
          double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
          double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac,
          IntegrationContext* ctx);

// The integration with order and step-size control on the checked call;
// sets IDID; result 0, or 1 for the fatal outcomes -8 and -11.
int mexxExtrapolate_(MexxCall& c, int* idid);

namespace mexx {

// Columns of the tableau: 12, or min(12, max(2, MAXORD/2)) with MAXORD given.
int columns(bool maxordGiven, int maxord);
// Length of RWORK the method needs (LENRW).
long long realWorkLength(int ny1, int ny2, int ny3, int kmax);
// The first optimal column for the tolerance level tolmin, within the table.
int firstColumn(double tolmin, int kmax);

}  // namespace mexx
}  // namespace krt
