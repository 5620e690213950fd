// DEABM: the variable-order (1 to 12), variable-step Adams-Bashforth-Moulton
// method in PECE form with local extrapolation on modified divided
// differences, with its own starting step and interpolation at output points.
#pragma once

#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Method 1 in the common calling convention. RWORK needs 130 + 21N doubles,
// IWORK 50 ints; RTOL and ATOL are vectors when INFO(2) = 1.
int RPDOA1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol,
           double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
           int* iwork, int* liw, double* rpar, int* ipar, IntegrationContext* ctx);

namespace deabm {

inline constexpr int realWorkLength(int n) { return 130 + 21 * n; }
inline constexpr int kIntWorkLength = 50;

}  // namespace deabm
}  // namespace krt
