// Linear system 4 of the drone, A x = b, assembled directly from the ten
// balances expanded in the accelerations x (same order as the unknowns of
// accelerationResidual): A[r][c] is the coefficient of x_c in balance C_r,
// b_r = -C_r(0). Both units are written by gen_acceleration_expansion.cpp
// from the balance formulas of acceleration_balances.hpp, which also give
// accelerationResidual; their entries equal those of differences of the
// balances, C(e_c) - C(0), up to rounding.
#pragma once

namespace altivex::drone {

// Writes the 82 entries of A (10 x 10, column-major) that the balances
// contain; the other 18 are zero by structure and left as they are (the
// caller clears A).
void accelerationCoefficients(const double* W, const double* DP, double* A);

// Writes the ten entries of b.
void accelerationKnownParts(const double* W, const double* X, const double* DP, double* b);

}  // namespace altivex::drone
