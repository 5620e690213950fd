/*
 * Checks the krt LINPACK-style LU routines against LAPACK: dgefa_/dgesl_ for general matrices,
 * dgbfa_/dgbsl_ for band matrices and dgeco_ for condition estimates. Each test factors two copies
 * of one seeded random or hand-built matrix, one with krt and one with LAPACK. It then requires
 * the same info code and the same pivot vector, meaning the same row interchanges. It solves with
 * the krt factors and measures the residual against the original, unfactored matrix, so a wrong
 * factor or a wrong solve both show up.
 */
#include "runtime/solvers/linpack_lu.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/base/lapack.hpp"
#include "tests/runtime/solvers/solver_test_support.hpp"

// Band LU with every argument passed by pointer in Fortran style; ab has leading dimension ldab,
// which must hold 2*kl+ku+1 rows so the extra kl rows can take fill-in.
extern "C" void dgbtrf_(const int* m, const int* n, const int* kl, const int* ku, double* ab, const int* ldab,
                        int* ipiv, int* info);

using namespace solvertest;

namespace {

// Machine epsilon for double; residual checks accept up to 100 times this.
constexpr double kEps = 2.220446049250313e-16;

// Relative residual of A x = b in the max norm.
double relativeResidual(const Matrix& a, int n, const std::vector<double>& x, const std::vector<double>& b,
                        bool transposed) {
    // Works on a copy so the caller's matrix stays intact; with transposed set, the copy becomes
    // the transpose and the same multiply checks A^T x = b.
    Matrix at = a;
    if (transposed)
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) el(at, n, i, j) = el(a, n, j, i);
    const std::vector<double> ax = multiply(at, n, n, n, x);
    // Scaled by n*max|x| + max|b|, so larger systems and larger solutions tolerate a larger
    // absolute error; e.g. n = 40 with max|x| = max|b| = 1 divides the error by 41.
    return maxAbsDiff(ax, b) / (maxAbs(x) * n + maxAbs(b));
}

TEST(LinpackLu, FullFactorsChooseLapackPivotsAndSolveToRounding) {
    for (int n : {1, 2, 7, 40}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            // Seed mixes seed and n, so every (n, seed) pair gets its own matrix.
            const Matrix a = randomMatrix(n, n, seed * 100 + n);
            Matrix f = a, l = a;
            std::vector<int> ipvt(n), lp(n);
            // Both codes start at -1 so a routine that never writes info fails the assertions
            // below.
            int info = -1, linfo = -1;
            krt::dgefa_(f.data(), &n, &n, ipvt.data(), &info);
            dgetrf_(&n, &n, l.data(), &n, lp.data(), &linfo);
            ASSERT_EQ(info, 0);
            ASSERT_EQ(linfo, 0);
            // Equal pivot vectors mean krt picked the same partial-pivoting rows as LAPACK at
            // every step.
            EXPECT_EQ(ipvt, lp) << "n=" << n << " seed=" << seed;
            const std::vector<double> b = randomMatrix(n, 1, seed + 7);
            // job 0 solves A x = b and a nonzero job solves the transposed system, which is why
            // the residual is taken against A^T when job != 0.
            for (int job : {0, 1}) {
                std::vector<double> x = b;
                krt::dgesl_(f.data(), &n, &n, ipvt.data(), x.data(), &job);
                EXPECT_LT(relativeResidual(a, n, x, b, job != 0), 100 * kEps) << "n=" << n << " job=" << job;
            }
        }
    }
}

TEST(LinpackLu, LeadingDimensionLargerThanOrder) {
    // Columns are lda = 8 apart but only the leading 5x5 block is the system; the 3 extra rows per
    // column must be skipped by both routines.
    const int n = 5, lda = 8;
    const Matrix a = randomMatrix(lda, n, 11);
    Matrix f = a;
    std::vector<int> ipvt(n);
    int info = -1;
    krt::dgefa_(f.data(), &lda, &n, ipvt.data(), &info);
    ASSERT_EQ(info, 0);
    // Copies the leading n-by-n block into tight storage so the residual helper, which assumes
    // leading dimension n, can check it.
    Matrix square(n * n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) el(square, n, i, j) = el(a, lda, i, j);
    std::vector<double> b{1, 2, 3, 4, 5}, x = b;
    const int job = 0;
    krt::dgesl_(f.data(), &lda, &n, ipvt.data(), x.data(), &job);
    EXPECT_LT(relativeResidual(square, n, x, b, false), 100 * kEps);
    for (int j = 1; j <= n; ++j)  // rows beyond n untouched
        for (int i = n + 1; i <= lda; ++i) EXPECT_EQ(el(f, lda, i, j), el(a, lda, i, j));
}

TEST(LinpackLu, SingularCases) {
    {  // n = 1: info 1 exactly when the element is 0
        const int n = 1;
        double z = 0.0, o = 3.0;
        int ipvt = 0, info = -1;
        krt::dgefa_(&z, &n, &n, &ipvt, &info);
        // Even a singular 1x1 factor records pivot row 1.
        EXPECT_EQ(ipvt, 1);
        EXPECT_EQ(info, 1);
        krt::dgefa_(&o, &n, &n, &ipvt, &info);
        EXPECT_EQ(info, 0);
    }
    {  // a zero column k: info k, and the later columns are still eliminated like LAPACK's
        const int n = 4;
        Matrix a = randomMatrix(n, n, 5);
        // Zeroing column 2 makes the second pivot zero; info reports the first zero pivot index,
        // and elimination still continues over columns 3 and 4.
        for (int i = 1; i <= n; ++i) el(a, n, i, 2) = 0.0;
        Matrix f = a, l = a;
        std::vector<int> ipvt(n), lp(n);
        int info = -1, linfo = -1;
        krt::dgefa_(f.data(), &n, &n, ipvt.data(), &info);
        dgetrf_(&n, &n, l.data(), &n, lp.data(), &linfo);
        EXPECT_EQ(info, 2);
        EXPECT_EQ(linfo, 2);
        EXPECT_EQ(ipvt, lp);
        // Compares the diagonal of U, so the continued elimination after the zero pivot must match
        // LAPACK's.
        for (int k = 1; k <= n; ++k) EXPECT_NEAR(el(f, n, k, k), el(l, n, k, k), 1e-14) << k;
    }
    {  // dgeco_ of the zero matrix
        const int n = 3;
        Matrix z(9, 0.0);
        std::vector<int> ipvt(n);
        std::vector<double> work(n);
        double rcond = -1.0;
        krt::dgeco_(z.data(), &n, &n, ipvt.data(), &rcond, work.data());
        // The estimate must be exactly zero, not merely small, for an all-zero matrix.
        EXPECT_EQ(rcond, 0.0);
    }
}

TEST(LinpackLu, BandFactorsChooseLapackPivotsAndSolveToRounding) {
    struct Case {
        int n, ml, mu;
    };
    for (const Case c : {Case{1, 0, 0}, Case{6, 1, 1}, Case{30, 2, 1}, Case{25, 0, 3}, Case{20, 3, 0}}) {
        // Band storage needs ml extra rows above the mu + ml + 1 band rows for the fill-in created
        // by row interchanges.
        const int lda = 2 * c.ml + c.mu + 1;
        // Element (i, j) lives in band row m + i - j; e.g. ml = 2, mu = 1 gives lda = 6 and m = 4,
        // so a(3, 2) goes to row 5 and a(1, 2) to row 3.
        const int m = c.ml + c.mu + 1;  // row of the diagonal in band storage
        Matrix full = randomMatrix(c.n, c.n, 40 + c.n);
        // Rows 1..ml (fill-in) hold garbage on entry: the factorisations clear them.
        Matrix band(static_cast<std::size_t>(lda) * c.n, 7.0);
        for (int j = 1; j <= c.n; ++j)
            for (int i = 1; i <= c.n; ++i) {
                // Zeroes entries outside the band in the full copy so that it equals the band
                // matrix being factored.
                if (i - j > c.ml || j - i > c.mu) el(full, c.n, i, j) = 0.0;
                else el(band, lda, m + i - j, j) = el(full, c.n, i, j);
            }
        // Slots of the band rows that map to i < 1 or i > n are zeroed; e.g. ml = 2, mu = 1, j =
        // 1, r = 3 gives i = 0.
        for (int j = 1; j <= c.n; ++j)  // band positions outside the matrix
            for (int r = c.ml + 1; r <= lda; ++r) {
                const int i = r - m + j;
                if (i < 1 || i > c.n) el(band, lda, r, j) = 0.0;
            }
        Matrix f = band, l = band;
        std::vector<int> ipvt(c.n), lp(c.n);
        int info = -1, linfo = -1;
        krt::dgbfa_(f.data(), &lda, &c.n, &c.ml, &c.mu, ipvt.data(), &info);
        // Factors the same garbage-laden band copy, so both libraries must ignore or clear the
        // fill-in rows in the same way.
        dgbtrf_(&c.n, &c.n, &c.ml, &c.mu, l.data(), &lda, lp.data(), &linfo);
        ASSERT_EQ(info, 0);
        ASSERT_EQ(linfo, 0);
        EXPECT_EQ(ipvt, lp) << "n=" << c.n;
        const std::vector<double> b = randomMatrix(c.n, 1, 99);
        for (int job : {0, 1}) {
            std::vector<double> x = b;
            krt::dgbsl_(f.data(), &lda, &c.n, &c.ml, &c.mu, ipvt.data(), x.data(), &job);
            EXPECT_LT(relativeResidual(full, c.n, x, b, job != 0), 100 * kEps) << "n=" << c.n << " job=" << job;
        }
    }
}

TEST(LinpackLu, ConditionEstimateCloseToLapack) {
    std::vector<Matrix> cases;
    std::vector<int> sizes;
    for (int n : {3, 10, 30}) {
        cases.push_back(randomMatrix(n, n, 7 * n));
        sizes.push_back(n);
    }
    // The 7x7 Hilbert matrix makes rcond tiny, testing the estimator far from the well-conditioned
    // random cases.
    const int h = 7;  // Hilbert matrix: badly conditioned
    Matrix hilbert(h * h);
    for (int i = 1; i <= h; ++i)
        for (int j = 1; j <= h; ++j) el(hilbert, h, i, j) = 1.0 / (i + j - 1);
    cases.push_back(hilbert);
    sizes.push_back(h);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const int n = sizes[c];
        Matrix f = cases[c], l = cases[c];
        std::vector<int> ipvt(n), lp(n), iwork(n);
        std::vector<double> z(n), work(4 * n);
        double rcond = 0.0, lrcond = 0.0;
        // dgeco_ factors f in place and returns the reciprocal-condition estimate; z is its work
        // vector.
        krt::dgeco_(f.data(), &n, &n, ipvt.data(), &rcond, z.data());
        int info = 0;
        // The 1-norm is taken before dgetrf_ overwrites l with its factors, as dgecon_ needs the
        // norm of the original matrix.
        const double anorm = dlange_("1", &n, &n, l.data(), &n, work.data(), 1);
        dgetrf_(&n, &n, l.data(), &n, lp.data(), &info);
        dgecon_("1", &n, l.data(), &n, &anorm, &lrcond, work.data(), iwork.data(), &info, 1);
        // The estimates are only required to agree within a factor of 10 either way, since both
        // are estimates.
        EXPECT_GT(rcond, lrcond / 10) << "case " << c;
        EXPECT_LT(rcond, lrcond * 10) << "case " << c;
    }
}

}  // namespace
