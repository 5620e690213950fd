// GRK4T: a linearly implicit four-stage Rosenbrock-type method of order 4
// with an embedded order-3 error estimate, for stiff ODEs. Output points are
// reached by shortened steps, never by interpolation.
#pragma once

#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Method 7 in the common calling convention, with the analytic Jacobian
// callback jac (used when INFO(5) = 1). RWORK needs 2N(N+3) + 3 doubles,
// IWORK N + 13 ints.
int RPDOR1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol,
           double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
           int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac, IntegrationContext* ctx);

namespace grk4t {

// The method's coefficients in the form the step uses: with E = I/(gamma h) - J,
//   K1 = E\(F0/gamma + FT)
//   K2 = E\(f(t + alpha2 h, y + a21 K1)/gamma + c21 K1/h + d2 FT)
//   S  = f(t + alpha3 h, y + a31 K1 + a32 K2)/gamma
//   K3 = E\(S + (c31 K1 + c32 K2)/h + d3 FT)
//   K4 = E\(S + (c41 K1 + c42 K2 + c43 K3)/h + d4 FT)
//   ynew = y + sum b_i K_i,  error = sum e_i K_i
// where FT is h times the time derivative of f.
struct Coefficients {
    double gamma, alpha2, alpha3, a21, a31, a32;
    double c21, c31, c32, c41, c42, c43;
    double d2, d3, d4;
    double b[4], e[4];
};

inline constexpr Coefficients kCoefficients = {
    0.231, 0.462, 0.8802083333333334, 0.462, 1.0452075959031895, 0.9617751501660563,
    -5.071675338776316, 6.020152728650809, 0.15975068467270248,
    -1.8563436186860984, -8.505380858179802, -2.084075136023188,
    -0.17155700325732898, 2.3843244137615325, -0.23961465182046704,
    {0.9141833654740184, 1.0683501417119239, 0.14263724795512756, 0.2962835903571477},
    {-0.5317978980775235, -0.7100095661256977, 0.20172786521684036, 0.2962835903571477},
};

inline constexpr int realWorkLength(int n) { return 2 * n * (n + 3) + 3; }
inline constexpr int intWorkLength(int n) { return n + 13; }

}  // namespace grk4t
}  // namespace krt
