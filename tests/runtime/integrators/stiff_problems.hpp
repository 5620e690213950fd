// Right-hand sides and Jacobians of the standard stiff test problems, shared
// by the integrator problem library and the benchmarks. Jacobians are dense,
// column-major with leading dimension ld.
#pragma once

namespace stiff {

// Robertson's chemical kinetics.
constexpr double kK1 = 0.04, kK2 = 3e7, kK3 = 1e4;

// The three rates sum to zero, so y[0] + y[1] + y[2] stays constant along any exact solution.
inline void robertsonRhs(const double* y, double* dy) {
    dy[0] = -kK1 * y[0] + kK3 * y[1] * y[2];
    dy[1] = kK1 * y[0] - kK3 * y[1] * y[2] - kK2 * y[1] * y[1];
    dy[2] = kK2 * y[1] * y[1];
}

// Entry (i, j) is the derivative of dy[i] with respect to y[j], stored at pd[j * ld + i]; ld must
// be at least 3, and all nine entries are written, so pd need not be cleared first.
inline void robertsonJacobian(const double* y, double* pd, int ld) {
    auto at = [pd, ld](int i, int j) -> double& { return pd[j * ld + i]; };
    at(0, 0) = -kK1;
    at(0, 1) = kK3 * y[2];
    at(0, 2) = kK3 * y[1];
    at(1, 0) = kK1;
    // The square term -kK2 * y[1] * y[1] gives -2 * kK2 * y[1] here and its mirror in row 2.
    at(1, 1) = -kK3 * y[2] - 2.0 * kK2 * y[1];
    at(1, 2) = -kK3 * y[1];
    at(2, 0) = 0.0;
    at(2, 1) = 2.0 * kK2 * y[1];
    at(2, 2) = 0.0;
}

// HIRES, the plant-physiology problem of eight components.
inline void hiresRhs(const double* y, double* dy) {
    // The constant source 0.0007 has no derivative, so it never shows up in the Jacobian.
    dy[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007;
    dy[1] = 1.71 * y[0] - 8.75 * y[1];
    dy[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4];
    dy[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3];
    dy[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6];
    dy[5] = -280.0 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6];
    dy[6] = 280.0 * y[5] * y[7] - 1.81 * y[6];
    // dy[6] and dy[7] are negatives of each other, so y[6] + y[7] is conserved.
    dy[7] = -280.0 * y[5] * y[7] + 1.81 * y[6];
}

// The 8 by 8 block is zeroed first because only the non-zero entries are set afterwards; rows 8 to
// ld - 1 are never touched.
inline void hiresJacobian(const double* y, double* pd, int ld) {
    auto at = [pd, ld](int i, int j) -> double& { return pd[j * ld + i]; };
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) at(i, j) = 0.0;
    at(0, 0) = -1.71, at(0, 1) = 0.43, at(0, 2) = 8.32;
    at(1, 0) = 1.71, at(1, 1) = -8.75;
    at(2, 2) = -10.03, at(2, 3) = 0.43, at(2, 4) = 0.035;
    at(3, 1) = 8.32, at(3, 2) = 1.71, at(3, 3) = -1.12;
    at(4, 4) = -1.745, at(4, 5) = 0.43, at(4, 6) = 0.43;
    // The product 280 * y[5] * y[7] gives y[7]-terms in column 5 and y[5]-terms in column 7 of
    // rows 5, 6 and 7.
    at(5, 3) = 0.69, at(5, 4) = 1.71, at(5, 5) = -280.0 * y[7] - 0.43, at(5, 6) = 0.69, at(5, 7) = -280.0 * y[5];
    at(6, 5) = 280.0 * y[7], at(6, 6) = -1.81, at(6, 7) = 280.0 * y[5];
    at(7, 5) = -280.0 * y[7], at(7, 6) = 1.81, at(7, 7) = -280.0 * y[5];
}

}  // namespace stiff
