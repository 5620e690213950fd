// The explicit Runge-Kutta methods DOPRI5 (Dormand-Prince 5(4), seven stages,
// first same as last) and DOPRI8 (Prince-Dormand 8(7), thirteen stages), both
// with the step-size control and status protocol of one shared step core.
#pragma once

#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Method 5: the driver of DOPRI5 in the common calling convention; only
// RTOL(1) and ATOL(1) are read. RWORK: YP, H, HOLD, five stage vectors,
// SAVRE, SAVAE (6N + 4); IWORK: NFE, KOP, INIT, JFLAG, KFLAG, status (6).
int RPDOL1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol,
           double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
           int* iwork, int* liw, double* rpar, int* ipar, IntegrationContext* ctx);

// Method 6: the driver of DOPRI8, as RPDOL1 with seven stage vectors, SAVRE
// and SAVAE, then three more stage vectors (11N + 4 doubles).
int RPDOM1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol,
           double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
           int* iwork, int* liw, double* rpar, int* ipar, IntegrationContext* ctx);

namespace dopri {

// Stage-routine entries.
inline constexpr int kStageStep = 0;
inline constexpr int kStageInit = 1;

// One step of size h from (t, y) with k1 = yp; fv are the stage vectors (F1,
// F2, ... of the work array). DOPRI5 leaves the new solution in F5, the error
// estimate (without the factor h) in F4 and f at the new point in F2; DOPRI8
// leaves the new solution in F4 and the error estimate in F7. Entry 1 does
// nothing. Result 0, or 1 when a callback returned 1.
int dopri5Stages(int entry, int* info, SolverCallbackF f, int n, double t, double h, const double* y,
                 const double* yp, double* const* fv);
int dopri8Stages(int entry, int* info, SolverCallbackF f, int n, double t, double h, const double* y,
                 const double* yp, double* const* fv);

// Real work needed for n equations.
inline constexpr int dopri5WorkLength(int n) { return 6 * n + 4; }
inline constexpr int dopri8WorkLength(int n) { return 11 * n + 4; }

}  // namespace dopri
}  // namespace krt
