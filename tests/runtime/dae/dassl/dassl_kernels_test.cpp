// The kernels against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/dae/dassl/dassl_kernels.hpp"

namespace {

// The weighted norm is the root mean square of v_i / wt_i, so the test checks the zero vector, a
// single nonzero component and a mixed vector against values worked by hand.
TEST(DasslKernels, NormOfZeroAndOfOneComponent) {
    const int n = 4;
    const std::vector<double> wt = {1.0, 2.0, 0.5, 4.0};
    const std::vector<double> zero(n, 0.0);
    // The fourth argument is passed as null; a zero vector must give exactly 0, so an exact
    // comparison is used.
    EXPECT_EQ(krt::dasslNorm_(&n, zero.data(), wt.data(), nullptr), 0.0);
    const std::vector<double> one = {0.0, 0.0, 3.0, 0.0};  // scaled component 6
    // One nonzero scaled value s gives |s| / sqrt(n); here 3 / 0.5 = 6, and 6 / sqrt(4) = 3.
    EXPECT_DOUBLE_EQ(krt::dasslNorm_(&n, one.data(), wt.data(), nullptr), 6.0 / 2.0);
    // RMS of the scaled vector (1, 1, 2, 1): sqrt(7/4).
    const std::vector<double> v = {1.0, -2.0, 1.0, 4.0};
    EXPECT_NEAR(krt::dasslNorm_(&n, v.data(), wt.data(), nullptr), std::sqrt(7.0 / 4.0), 1e-15);
}

TEST(DasslKernels, NormOfANonFiniteVectorIsNotFinite) {
    const int n = 2;
    const std::vector<double> wt = {1.0, 1.0};
    const std::vector<double> v = {1.0, NAN};
    // A NaN in any component must carry through to a result that is not finite.
    EXPECT_FALSE(std::isfinite(krt::dasslNorm_(&n, v.data(), wt.data(), nullptr)));
    const std::vector<double> w = {INFINITY, 1.0};
    // An infinite component must give a result that is not finite as well.
    EXPECT_FALSE(std::isfinite(krt::dasslNorm_(&n, w.data(), wt.data(), nullptr)));
}

// The weight is rtol * |y| + atol; the second argument selects scalar (0) or per-component (1)
// tolerances.
TEST(DasslKernels, WeightsScalarAndVector) {
    const int n = 2;
    const std::vector<double> y = {-2.0, 3.0};
    const std::vector<double> rtol = {0.1, 0.01};
    const std::vector<double> atol = {1e-3, 1e-4};
    std::vector<double> wt(n);
    const int scalar = 0, vector = 1;
    krt::dasslWeights_(&n, &scalar, rtol.data(), atol.data(), y.data(), wt.data());
    // In scalar mode only the first tolerances are used: 0.1 * |-2| + 1e-3.
    EXPECT_DOUBLE_EQ(wt[0], 0.2 + 1e-3);
    // Component 1 still uses rtol[0] and atol[0] in scalar mode: 0.1 * 3 + 1e-3.
    EXPECT_DOUBLE_EQ(wt[1], 0.3 + 1e-3);
    krt::dasslWeights_(&n, &vector, rtol.data(), atol.data(), y.data(), wt.data());
    // In vector mode component 1 uses its own entries: 0.01 * 3 + 1e-4.
    EXPECT_DOUBLE_EQ(wt[1], 0.03 + 1e-4);
}

// Differences of a quadratic with steps psi: y(x - s) is reproduced exactly.
TEST(DasslKernels, InterpolationCases) {
    const int n = 1;
    const double x = 2.0;
    // At XOUT = X: YOUT = PHI(.,1), YPOUT = sum PHI(.,J) / PSI(J-1).
    const std::vector<double> phi = {5.0, 0.4, -0.1, 0.02};
    const std::vector<double> psi = {0.1, 0.25, 0.45, 0.7, 1.0, 1.3};
    const int kold = 3;
    double yout = 0.0, ypout = 0.0;
    // X is passed as both the current point and the output point, so the offset is zero.
    krt::dasslInterpolate_(&x, &x, &yout, &ypout, &n, &kold, phi.data(), psi.data());
    EXPECT_DOUBLE_EQ(yout, 5.0);
    // With kold 3 the derivative sums PHI columns 2 to 4, each divided by PSI(1) to PSI(3).
    EXPECT_NEAR(ypout, 0.4 / 0.1 + -0.1 / 0.25 + 0.02 / 0.45, 1e-14);

    // Order 1: linear in (XOUT - X) / PSI(1).
    const int k1 = 1;
    const double xout = 1.95;
    // Here XOUT - X = -0.05, so yout = 5 + (-0.5) * 0.4 = 4.8 and ypout = 0.4 / 0.1 = 4.
    krt::dasslInterpolate_(&x, &xout, &yout, &ypout, &n, &k1, phi.data(), psi.data());
    EXPECT_NEAR(yout, 5.0 + (-0.05 / 0.1) * 0.4, 1e-15);
    EXPECT_NEAR(ypout, 0.4 / 0.1, 1e-14);
}

}  // namespace
