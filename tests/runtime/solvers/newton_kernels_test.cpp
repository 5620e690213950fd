// Kernels of the Newton solver: the norm, the pivoted QR against LAPACK's
// dgeqp3, the rank-one update against a recomputed factorisation, the dogleg
// step and the numeric Jacobian.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "runtime/solvers/newton_kernels.hpp"
#include "runtime/base/lapack.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace {

using Vector = std::vector<double>;
using krt::kLargestDouble;

// Packed row-by-row upper triangle of the n x n factor left in a (column-major).
Vector packR(int n, const Vector& a, const Vector& rdiag) {
    // Row i of the packed triangle runs from column i to n-1: the diagonal comes from rdiag and
    // each entry above it from a[j * n + i] (row i, column j, column-major). For n = 3 the order
    // is (0,0), (0,1), (0,2), (1,1), (1,2), (2,2), six entries in all.
    Vector r;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) r.push_back(i == j ? rdiag[i] : a[j * n + i]);
    return r;
}

// Rows 0..i-1 hold n + (n-1) + ... + (n-i+1) = i(2n-i+1)/2 entries, so row i starts there. For n =
// 3, i = 1, j = 2 this gives 3 + 1 = 4, the fifth packed entry, which matches packR's order.
double packed(int n, const Vector& r, int i, int j) {  // 0-based, i <= j
    return r[i * (2 * n - i + 1) / 2 + (j - i)];
}

// A NaN or infinite entry among others gives kLargestDouble, while a lone NaN comes back as NaN.
// The 1e±300 cases would overflow or underflow if the squares were summed directly.
TEST(SafeEuclideanNorm, OverflowSafeCases) {
    const double nan = std::nan("");
    struct Case {
        Vector v;
        double expected;
    };
    const Case cases[] = {
        {{3.0, 4.0}, 5.0},
        {{1e300, 1e300}, std::sqrt(2.0) * 1e300},
        {{1e-300, 1e-300}, std::sqrt(2.0) * 1e-300},
        {{0.0, -2.0, 0.0}, 2.0},
        {{1.0, nan}, kLargestDouble},
        {{INFINITY, 1.0}, kLargestDouble},
        {{-7.0}, 7.0},
        {{}, 0.0},
    };
    for (const Case& c : cases) {
        const double got = krt::safeEuclideanNorm(static_cast<int>(c.v.size()), c.v.data());
        // The tolerance is relative, so the expected 0.0 for the empty vector demands an exact
        // zero. The vector length labels a failing case.
        EXPECT_NEAR(got, c.expected, 1e-15 * c.expected) << c.v.size();
    }
    // A lone NaN is checked on its own because EXPECT_NEAR cannot compare NaN with NaN, and it
    // differs from the {1.0, nan} case, which gives kLargestDouble.
    const double single = nan;
    EXPECT_TRUE(std::isnan(krt::safeEuclideanNorm(1, &single)));
}

// Random square matrices of order 3 to 8, factorised with pivoting, must give the same column
// order as LAPACK's dgeqp3 and the same |R| diagonal.
TEST(PivotedQrFactor, PivotsAndDiagonalMatchLapack) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        const int n = 3 + trial % 6;
        // Columns scaled 10^k in a random order: every pivot choice is clear.
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        // Each column gets a distinct power 10^0 to 10^(n-1), so each step's largest remaining
        // column is unambiguous and the two routines cannot differ on near ties.
        std::shuffle(order.begin(), order.end(), rng);
        Vector a(n * n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) a[j * n + i] = uniform(rng) * std::pow(10.0, order[j]);
        // This copy is needed because pivotedQrFactor overwrites a with its factor.
        Vector lapack = a;

        Vector rdiag(n), acnorm(n), work(n);
        std::vector<int> ipvt(n);
        krt::pivotedQrFactor(n, n, a.data(), n, true, ipvt.data(), n, rdiag.data(), acnorm.data(), work.data(),
                             nullptr, nullptr, 0);

        // A zero in jpvt leaves that column free for dgeqp3 to pivot. ipvt and jpvt are compared
        // directly, so both hold 1-based column numbers.
        std::vector<int> jpvt(n, 0);
        Vector tau(n);
        // Calling with lwork = -1 is LAPACK's workspace query: the optimal length comes back in
        // query, and the second call does the factorisation.
        int lwork = -1, info = 0;
        double query = 0.0;
        dgeqp3_(&n, &n, lapack.data(), &n, jpvt.data(), tau.data(), &query, &lwork, &info);
        lwork = static_cast<int>(query);
        Vector lwork_space(lwork);
        dgeqp3_(&n, &n, lapack.data(), &n, jpvt.data(), tau.data(), lwork_space.data(), &lwork, &info);
        ASSERT_EQ(info, 0);

        EXPECT_EQ(ipvt, jpvt) << "trial " << trial;
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(std::fabs(rdiag[j]), std::fabs(lapack[j * n + j]), 1e-12 * std::fabs(rdiag[0]))
                << "trial " << trial << " column " << j;
    }
}

TEST(PivotedQrFactor, TwoEqualColumnsReportTheSecondAsSmallPivot) {
    krt_test::MessageCapture capture;
    // Column-major storage makes the columns (1,2,3), (1,2,3) and (0,1,0). The second column adds
    // nothing to the first, so its remaining norm after elimination is about zero.
    Vector a{1.0, 2.0, 3.0, 1.0, 2.0, 3.0, 0.0, 1.0, 0.0};  // columns 1 and 2 equal
    Vector rdiag(3), acnorm(3), work(3), x{4.0, 5.0, 6.0};
    std::vector<int> ipvt(3);
    const char* names[] = {"a", "b", "c"};
    // The diagnostics flag, the variable names and the values in x are what let the routine name
    // the offending unknown in its message.
    krt::pivotedQrFactor(3, 3, a.data(), 3, true, ipvt.data(), 3, rdiag.data(), acnorm.data(), work.data(), names,
                         x.data(), krt::kNewtonFlagDiagnostics);
    const auto& m = capture.messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].text, "The non-linear system is difficult to solve, this could either be\n"
                         "due to a dependency between equations, or due to bad start-values.");
    EXPECT_EQ(m[1].text.rfind("Note: None of the columns are small on their own", 0), 0u);
    // The message names unknown 2 as "b" with its value x[1] = 5. ipvt[2] == 2 then shows that
    // this column was pivoted to the last place.
    EXPECT_EQ(m[2].text.rfind("Variable 2(b)=5 has small pivot ", 0), 0u);
    EXPECT_EQ(m[2].text.back(), '.');
    EXPECT_EQ(ipvt[2], 2);

    capture.clear();  // without the diagnostics flag nothing is said
    // The factorisation overwrote a, so a fresh copy of the same matrix is needed for the silent
    // run.
    Vector b{1.0, 2.0, 3.0, 1.0, 2.0, 3.0, 0.0, 1.0, 0.0};
    krt::pivotedQrFactor(3, 3, b.data(), 3, true, ipvt.data(), 3, rdiag.data(), acnorm.data(), work.data(), names,
                         x.data(), 0);
    EXPECT_TRUE(capture.messages().empty());
}

// Q (n x n, column-major) times packed R: the matrix the factorisation stands for.
Vector multiplyQR(int n, const Vector& q, const Vector& r) {
    // out(i,j) = sum of Q(i,k) R(k,j) for k <= j only; the entries of R below the diagonal are
    // zero and are not stored in the packed form.
    Vector out(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k <= j; ++k) out[j * n + i] += q[k * n + i] * packed(n, r, k, j);
    return out;
}

// For each size, with and without pivoting, the updated factors must reproduce A + (Q u) v^T. Q
// must stay orthogonal, and |R| must equal the |R| of a fresh factorisation of the updated matrix.
TEST(RankOneUpdate, MatchesARecomputedFactorisation) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n : {1, 2, 4, 7}) {
        for (bool pivoting : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " pivoting=" << pivoting);
            Vector a(n * n);
            for (double& v : a) v = uniform(rng) + 0.0;
            // Adding 3 moves each diagonal entry into [2, 4], which keeps the random matrix away
            // from singular so the 1e-12 checks are meaningful.
            for (int j = 0; j < n; ++j) a[j * n + j] += 3.0;
            Vector fac = a, rdiag(n), acnorm(n), work(n);
            std::vector<int> ipvt(n);
            krt::pivotedQrFactor(n, n, fac.data(), n, pivoting, ipvt.data(), n, rdiag.data(), acnorm.data(),
                                 work.data(), nullptr, nullptr, 0);
            // R is packed first because formOrthogonalQ then overwrites fac with the explicit Q.
            Vector r = packR(n, fac, rdiag);
            krt::formOrthogonalQ(n, n, fac.data(), n, work.data());
            Vector q = fac;

            // The update R + u v^T (v by unknowns) stands for A + (Q u) v^T.
            Vector u(n), v(n), w(n);
            for (double& e : u) e = uniform(rng);
            for (double& e : v) e = uniform(rng);
            Vector expected = a;
            for (int j = 0; j < n; ++j) {
                // ipvt is 1-based; factor column j stands for unknown ipvt[j] - 1, and v is
                // indexed by unknown rather than by factor column.
                const int column = pivoting ? ipvt[j] - 1 : j;  // unknown standing in column j
                for (int i = 0; i < n; ++i) {
                    double qu = 0.0;
                    for (int k = 0; k < n; ++k) qu += q[k * n + i] * u[k];
                    expected[column * n + i] += qu * v[column];
                }
            }
            // It starts true so that EXPECT_FALSE proves the update cleared it for this
            // non-singular R.
            bool sing = true;
            krt::rankOneUpdateR(n, n, r.data(), static_cast<int>(r.size()), v.data(), u.data(), w.data(), sing,
                                pivoting ? ipvt.data() : nullptr);
            // u and w, as rankOneUpdateR leaves them, are passed to applyRotationPairs, which
            // brings Q into step with the new R so that Q R again equals the updated matrix.
            krt::applyRotationPairs(n, n, q.data(), n, u.data(), w.data());
            EXPECT_FALSE(sing);

            // Column j of Q R is compared with the column of the unknown it stands for.
            const Vector product = multiplyQR(n, q, r);
            for (int j = 0; j < n; ++j) {
                const int column = pivoting ? ipvt[j] - 1 : j;
                for (int i = 0; i < n; ++i)
                    EXPECT_NEAR(product[j * n + i], expected[column * n + i], 1e-12);
            }
            // Q stays orthogonal and |R| equals a fresh factorisation's |R|.
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    double dot = 0.0;
                    // q[i * n + k] is row k of column i, so this is the dot product of columns i
                    // and j, which must be 1 on the diagonal and 0 elsewhere.
                    for (int k = 0; k < n; ++k) dot += q[i * n + k] * q[j * n + k];
                    EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-13);
                }
            // Reordering the columns into factor order lets a factorisation without pivoting reach
            // the same R. QR is unique only up to row signs, hence the fabs in the comparison.
            Vector permuted(n * n);
            for (int j = 0; j < n; ++j) {
                const int column = pivoting ? ipvt[j] - 1 : j;
                for (int i = 0; i < n; ++i) permuted[j * n + i] = expected[column * n + i];
            }
            Vector fresh = permuted, freshDiag(n);
            krt::pivotedQrFactor(n, n, fresh.data(), n, false, nullptr, 0, freshDiag.data(), acnorm.data(),
                                 work.data(), nullptr, nullptr, 0);
            const Vector freshR = packR(n, fresh, freshDiag);
            for (std::size_t k = 0; k < r.size(); ++k) EXPECT_NEAR(std::fabs(r[k]), std::fabs(freshR[k]), 1e-12);
        }
    }
}

TEST(DoglegStep, GaussNewtonInsideTheBoundAndOnTheBoundOutsideIt) {
    // R = [[2, 1], [0, 4]], qtb = (3, 8): Gauss-Newton g = (0.5, 2).
    const Vector r{2.0, 1.0, 4.0}, d{1.0, 1.0}, qtb{3.0, 8.0};
    Vector p(2), w1(2), w2(2);
    // Back substitution in R g = qtb gives g2 = 8/4 = 2 and 2 g1 + 1·2 = 3, so g1 = 0.5. Its
    // length is sqrt(4.25), about 2.06.
    const double gn = std::hypot(0.5, 2.0);

    // A bound of 10 exceeds the Gauss-Newton length, so that step comes back unchanged.
    krt::doglegStep(2, r.data(), 3, d.data(), qtb.data(), 10.0, p.data(), w1.data(), w2.data(), nullptr, false);
    EXPECT_NEAR(p[0], 0.5, 1e-15);
    EXPECT_NEAR(p[1], 2.0, 1e-15);

    // With d = (1, 1) the scaled norm is the Euclidean norm. Both bounds lie below 2.06, so the
    // step is cut to exactly delta in length.
    for (double delta : {1.5, 0.2}) {  // on the dogleg; on the gradient
        krt::doglegStep(2, r.data(), 3, d.data(), qtb.data(), delta, p.data(), w1.data(), w2.data(), nullptr, false);
        EXPECT_NEAR(std::hypot(p[0], p[1]), delta, 1e-12) << delta;
        EXPECT_GT(p[0] * 0.5 + p[1] * 2.0, 0.0) << "a descent direction";
    }
    // The full-Newton switch ignores the bound.
    krt::doglegStep(2, r.data(), 3, d.data(), qtb.data(), 0.2, p.data(), w1.data(), w2.data(), nullptr, true);
    EXPECT_NEAR(std::hypot(p[0], p[1]), gn, 1e-14);

    // With a pivot array the step comes back in the unknowns' order.
    const std::vector<int> ipvt{2, 1};
    krt::doglegStep(2, r.data(), 3, d.data(), qtb.data(), 10.0, p.data(), w1.data(), w2.data(), ipvt.data(), false);
    EXPECT_NEAR(p[1], 0.5, 1e-15);
    EXPECT_NEAR(p[0], 2.0, 1e-15);
}

TEST(NumericJacobianStep, UsesTheRelativeStepAtZeroAndRetriesBackwards) {
    // jac starts at -1 so that a correct value can only come from the routine having written it.
    double x = 0.0, f = 0.0, jac = -1.0, saved[2], reals[3];
    // sub is the stage of the reverse-communication exchange; each call reads it and advances it,
    // and the caller sets kNumJacFailed to report a failed evaluation.
    int ints[2], sub = krt::kNumJacStart;
    // reals and ints keep the routine's own values from one call to the next, together with saved.
    const krt::NumericJacobianSaved state{reals, ints};
    const double eps = std::sqrt(krt::kMachineEpsilon);
    int answer = krt::numericJacobianStep(sub, 1, 1, &x, &f, nullptr, &jac, 1, nullptr, saved, state, {}, nullptr);
    ASSERT_EQ(answer, krt::kNumJacEvaluate);
    // At x = 0 the step is sqrt(machine epsilon) itself. The forward difference of x² is then
    // (eps² - 0) / eps = eps, which is checked next.
    EXPECT_EQ(x, eps);
    f = x * x;
    answer = krt::numericJacobianStep(sub, 1, 1, &x, &f, nullptr, &jac, 1, nullptr, saved, state, {}, nullptr);
    EXPECT_EQ(answer, krt::kNumJacDone);
    EXPECT_NEAR(jac, eps, 1e-22);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(f, 0.0);  // the base residual is restored

    // A failed forward point is retried at x - h; a failed retry gives up.
    x = 2.0, f = 4.0, sub = krt::kNumJacStart;
    krt::numericJacobianStep(sub, 1, 1, &x, &f, nullptr, &jac, 1, nullptr, saved, state, {}, nullptr);
    sub = krt::kNumJacFailed;
    answer = krt::numericJacobianStep(sub, 1, 1, &x, &f, nullptr, &jac, 1, nullptr, saved, state, {}, nullptr);
    ASSERT_EQ(answer, krt::kNumJacEvaluate);
    EXPECT_LT(x, 2.0);
    f = x * x;
    answer = krt::numericJacobianStep(sub, 1, 1, &x, &f, nullptr, &jac, 1, nullptr, saved, state, {}, nullptr);
    EXPECT_EQ(answer, krt::kNumJacDone);
    EXPECT_NEAR(jac, 4.0, 1e-6);

    // Here both points fail: the forward failure leads to a backward point, and the NaN residual
    // reported there ends the attempt.
    x = 2.0, f = 4.0, sub = krt::kNumJacStart;
    krt::numericJacobianStep(sub, 1, 1, &x, &f, nullptr, &jac, 1, nullptr, saved, state, {}, nullptr);
    sub = krt::kNumJacFailed;
    krt::numericJacobianStep(sub, 1, 1, &x, &f, nullptr, &jac, 1, nullptr, saved, state, {}, nullptr);
    f = NAN;
    sub = krt::kNumJacFailed;
    answer = krt::numericJacobianStep(sub, 1, 1, &x, &f, nullptr, &jac, 1, nullptr, saved, state, {}, nullptr);
    EXPECT_EQ(answer, krt::kNumJacGaveUp);
    // Giving up restores the base residual 4, while x is left at the backward point.
    EXPECT_EQ(f, 4.0);
    EXPECT_LT(x, 2.0);  // x keeps its backward offset
}

}  // namespace
