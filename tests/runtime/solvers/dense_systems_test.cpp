/*
 * Tests the dense linear-system solvers through their C entry points: the core solve with its
 * modes, tolerances and options, the entries that print reports for singular or rejected systems,
 * the reverse-communication driver, the matrix clearer, and the loop kernels against the LAPACK
 * path. Each test builds small column-stored systems and captures the printed messages for its own
 * scope. It then compares result codes, state words, flag arrays, solutions and message
 * transcripts with hand-derived expectations. Minimum-norm solutions from dgelsy and from an SVD
 * serve as independent references. A Workspace keeps the work arrays between calls wherever reuse
 * of held factors through the state word is under test.
 */
#include "runtime/solvers/dense_systems.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/lapack.hpp"
#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/solvers/solver_test_support.hpp"

extern "C" {
// Reference LAPACK routines declared with Fortran linkage: every argument is passed by address, so
// scalars such as sizes, rcond and lwork are passed as addresses of locals.
void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b, const int* ldb,
             int* jpvt, const double* rcond, int* rank, double* work, const int* lwork, int* info);
// The two trailing size_t parameters are the hidden lengths of the character arguments jobu and
// jobvt, each 1 for the one-letter strings passed below.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             std::size_t jobuLen, std::size_t jobvtLen);
}

using namespace solvertest;

namespace {

// Quiet NaN planted in right-hand sides and matrix entries to check that non-finite input ends in
// rejection with messages.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// System number handed to every call; it reappears in the expected messages as "system 7" and
// "number = 7".
constexpr int kSystem = 7;

// Messages as "kind:text", without the line ends the warning printers add.
std::vector<std::string> transcript(const krt_test::MessageCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& m : capture.messages())
        if (m.text != "\n") lines.push_back(std::to_string(m.kind) + ":" + m.text);
    return lines;
}

// The format receives component index, system number and value in that order, so each pattern must
// hold %d, %d and %e in that sequence; kSystem fills the middle slot.
std::string formatE(const char* fmt, int i, double v) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, i, kSystem, v);
    return buf;
}

// Work arrays of one system, kept between calls like a model keeps them.
struct Workspace {
    // dwork holds n*n + 6n + 4 doubles and iwork 2n + 1 ints; the first n + 1 ints serve as the
    // integer work area and the last n as the per-unknown flags. For n = 3 that is 31 doubles and
    // 7 ints, with the flags at iwork[4..6].
    explicit Workspace(int n) : dwork(n * n + 6 * n + 4, 0.0), iwork(2 * n + 1, 0), n(n) {}
    std::vector<double> dwork;
    std::vector<int> iwork;
    // State word carried between calls: 0 makes the next call factorise, while a kept nonzero
    // value makes it reuse the held factors, as FactorsAreReusedThroughTheStateWord checks.
    int state = 0;
    int n;
    // Copies the last n ints, the slice passed as the flag array; an entry of 1 marks an unknown
    // that the reports list as not uniquely computable.
    std::vector<int> flags() const { return std::vector<int>(iwork.begin() + n + 1, iwork.end()); }
};

// What one core call leaves behind: the result code, the overwritten right-hand side as solution,
// the flags and the final state. result starts at -1 so a value the call never set is visible.
struct CoreRun {
    int result = -1;
    std::vector<double> x;
    std::vector<int> flags;
    int state = 0;
};

// Solves a fresh system of order n in a new Workspace, so the state starts at 0 and the factors
// are always computed. b is copied in, the leading dimension equals n, and x0, options and tol go
// straight through.
CoreRun runCore(const Matrix& a, int n, std::vector<double> b, const std::vector<double>* x0, int mode,
                const int* options = nullptr, double tol = krt::kRankTolerance) {
    Workspace w(n);
    CoreRun r;
    // The first n + 1 ints of iwork form the integer work area and the slice from n + 1 receives
    // the flags; no unknown names are passed.
    vtrlqr5_(&mode, a.data(), &n, &n, b.data(), x0 ? x0->data() : nullptr, &tol, w.iwork.data(), w.dwork.data(),
             w.iwork.data() + n + 1, &w.state, &r.result, &kSystem, nullptr, options, nullptr);
    // The solve works on b in place, so its final contents are the solution.
    r.x = b;
    r.flags = w.flags();
    r.state = w.state;
    return r;
}

// Minimum-norm least-squares solution by LAPACK's complete orthogonal factorisation.
std::vector<double> gelsySolution(Matrix a, int n, std::vector<double> b, double rcond) {
    // Zeroed pivot entries leave every column free for dgelsy to pivot.
    std::vector<int> jpvt(n, 0);
    int rank = 0, info = 0;
    const int lwork = 4 * n * n + 64, one = 1;
    std::vector<double> work(lwork);
    // dgelsy overwrites a with factors and b with the solution, which is why both arrive by value.
    // rcond sets the rank threshold of its complete orthogonal factorisation; rank and info are
    // not inspected.
    dgelsy_(&n, &n, &one, a.data(), &n, b.data(), &n, jpvt.data(), &rcond, &rank, work.data(), &lwork, &info);
    return b;
}

// The same through the singular value decomposition, singular values below rcond * s1 dropped.
std::vector<double> svdSolution(Matrix a, int n, const std::vector<double>& b, double rcond) {
    std::vector<double> s(n), u(n * n), vt(n * n);
    int info = 0;
    const int lwork = 10 * n + 64;
    std::vector<double> work(lwork);
    // Full U and V^T are computed. a is destroyed, hence taken by value, and s comes back in
    // decreasing order, so s[0] is the largest singular value.
    dgesvd_("A", "A", &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(), &lwork, &info, 1, 1);
    std::vector<double> x(n, 0.0);
    for (int k = 0; k < n; ++k) {
        // Singular values at or below rcond * s[0] count as zero; when s[0] is 0 every term is
        // skipped and x stays the zero vector.
        if (s[k] <= rcond * s[0]) continue;
        double c = 0.0;
        // c is the component of b along column k of U, read column-major as u[i + k*n].
        for (int i = 0; i < n; ++i) c += u[i + k * n] * b[i];
        // Adds c / s[k] times row k of V^T, that is column k of V, so x = sum of v_k (u_k . b) /
        // s_k over the kept values. For diag(2, 0) and b = (4, 1) only k = 0 survives and x = (2,
        // 0).
        for (int j = 0; j < n; ++j) x[j] += vt[k + j * n] * c / s[k];
    }
    return x;
}

// Builds an n-by-n Matrix with each inner list read as one row; every inner list needs at least n
// entries.
Matrix fromRows(const std::vector<std::vector<double>>& rows) {
    const int n = static_cast<int>(rows.size());
    Matrix a(n * n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) el(a, n, i, j) = rows[i - 1][j - 1];
    return a;
}

// Symmetric with determinant 4*(3*2 - 1) - 1*2 = 18, so regular; for kRegularX = (1, -2, 3) the
// right-hand side is (2, -2, 4).
const Matrix kRegular = fromRows({{4, 1, 0}, {1, 3, 1}, {0, 1, 2}});
const std::vector<double> kRegularX{1, -2, 3};
// Rank 2: with b = (1, 4, 4) the first row fixes x1 = 1 and the others give x2 + x3 = 2, whose
// minimum-norm solution is (1, 1, 1) with x3 flagged.
const Matrix kRankOne = fromRows({{1, 0, 0}, {0, 2, 2}, {0, 2, 2}});     // columns 2 and 3 equal
// Rank 1: every row reads x1 + x2 + x3, so b = (1, 2, 3) is inconsistent. Least squares sets the
// sum to the mean 2, giving 2/3 each and residuals b - A x = (-1, 0, 1).
const Matrix kAllOnes = fromRows({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
// Diagonal 1, 1e-12, 0: the tiny pivot still counts toward the rank, so b = (1, 1, 0) gives x2 =
// 1e12 and only x3 is free.
const Matrix kTinyAndZero = fromRows({{1, 0, 0}, {0, 1e-12, 0}, {0, 0, 0}});
// All nine entries are zero: rank 0, so every unknown is flagged.
const Matrix kZero(9, 0.0);

// Multiplies row i of a 3-by-3 matrix by s[i-1]; the order is fixed at 3.
Matrix rowScaled(const Matrix& a, const std::vector<double>& s) {
    Matrix r = a;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) el(r, 3, i, j) *= s[i - 1];
    return r;
}

TEST(DenseSystems, TableOfSystems) {
    // Row scales 1e8, 1 and 1e-8 leave the solution unchanged but spread the row norms over 16
    // decades; mode 2 is expected to solve it with state 0x101.
    const Matrix scaled = rowScaled(kRegular, {1e8, 1.0, 1e-8});
    const Matrix rankOneScaled = rowScaled(kRankOne, {1e6, 1.0, 1.0});
    // Row 1 and b1 both grow by 1e6, so x1 = 1 still. Projecting (3, 0) onto x2 + x3 = 2 subtracts
    // (3 - 2)/2 = 0.5 from each, giving (2.5, -0.5).
    const std::vector<double> x0{0, 3, 0};
    // For the zero matrix the solution closest to x0 is x0 itself.
    const std::vector<double> x0Zero{0.5, -1, 2};
    // Options with the third entry set: the table expects the rejected inconsistent system to
    // become result 1, while its residual messages still appear.
    const int keepOption[3] = {0, 0, 1};
    struct Case {
        const char* name;
        Matrix a;
        std::vector<double> b;
        const std::vector<double>* x0;
        int mode;
        const int* options;
        int result;
        int state;
        std::vector<int> flags;
        std::vector<double> x;  // empty: not compared
        std::vector<std::string> messages;
    };
    // In these expectations result 0 is a regular solve, 1 a singular system accepted with a
    // minimum-norm or closest-to-x0 solution, and 2 a rejection. The state ends at 1 where the LU
    // path solved and at 2 for mode 1 and every singular case, plus 0x100 in the two row-scaled
    // cases.
    const std::vector<Case> cases{
        {"regular", kRegular, multiply(kRegular, 3, 3, 3, kRegularX), nullptr, 0, nullptr, 0, 1, {0, 0, 0}, kRegularX,
         {}},
        {"equilibrated", scaled, multiply(scaled, 3, 3, 3, kRegularX), nullptr, 2, nullptr, 0, 0x101, {0, 0, 0},
         kRegularX, {}},
        {"regular by QR", kRegular, multiply(kRegular, 3, 3, 3, kRegularX), nullptr, 1, nullptr, 0, 2, {0, 0, 0},
         kRegularX, {}},
        {"rank 1 deficient, minimum norm", kRankOne, {1, 4, 4}, nullptr, 0, nullptr, 1, 2, {0, 0, 1}, {1, 1, 1}, {}},
        {"rank 1 deficient, closest to x0, rows scaled", rankOneScaled, {1e6, 4, 4}, &x0, 3, nullptr, 1, 0x102, {0, 0, 1},
         {1, 2.5, -0.5}, {}},
        {"inconsistent, accepted at the precision rank", kTinyAndZero, {1, 1, 0}, nullptr, 0, nullptr, 1, 2,
         {0, 0, 1}, {1, 1e12, 0}, {}},
        {"inconsistent, rejected", kAllOnes, {1, 2, 3}, nullptr, 0, nullptr, 2, 2, {0, 1, 1},
         {2.0 / 3, 2.0 / 3, 2.0 / 3},
         {formatE("0:Residual component %d of system %d is %e", 1, -1.0),
          formatE("0:Residual component %d of system %d is %e", 3, 1.0)}},
        {"inconsistent, never rejected", kAllOnes, {1, 2, 3}, nullptr, 0, keepOption, 1, 2, {0, 1, 1},
         {2.0 / 3, 2.0 / 3, 2.0 / 3},
         {formatE("0:Residual component %d of system %d is %e", 1, -1.0),
          formatE("0:Residual component %d of system %d is %e", 3, 1.0)}},
        {"zero matrix, zero right-hand side", kZero, {0, 0, 0}, nullptr, 0, nullptr, 1, 2, {1, 1, 1}, {0, 0, 0}, {}},
        {"zero matrix with x0", kZero, {0, 0, 0}, &x0Zero, 2, nullptr, 1, 2, {1, 1, 1}, x0Zero, {}},
        {"zero matrix, inconsistent", kZero, {1, 0, 0}, nullptr, 0, nullptr, 2, 2, {1, 1, 1}, {0, 0, 0},
         {formatE("0:Residual component %d of system %d is %e", 1, 1.0)}},
    };
    // A fresh capture per case limits each transcript to one solve.
    for (const Case& c : cases) {
        krt_test::MessageCapture capture;
        const CoreRun r = runCore(c.a, 3, c.b, c.x0, c.mode, c.options);
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.flags, c.flags) << c.name;
        // An empty x skips the check. The bound is relative, 1e-12 times (1 + the largest expected
        // component), so x2 = 1e12 in the tiny-pivot case gets an absolute slack near 1.
        if (!c.x.empty()) {
            EXPECT_LT(maxAbsDiff(r.x, c.x), 1e-12 * (1 + maxAbs(c.x))) << c.name;
        }
        EXPECT_EQ(transcript(capture), c.messages) << c.name;
    }
}

TEST(DenseSystems, NonFiniteRightHandSide) {
    {  // full rank: every non-finite solution component is reported, the system rejected
        krt_test::MessageCapture capture;
        // The NaN in b2 passes through the LU substitution into every solution component, so one
        // Rhs line and three Solution lines are expected.
        const CoreRun r = runCore(kRegular, 3, {1, kNaN, 3}, nullptr, 0);
        EXPECT_EQ(r.result, 2);
        std::vector<std::string> expected{formatE("0:Rhs component %d of system %d is %e", 2, kNaN)};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(std::isnan(r.x[i]));
            // Each expected line is formatted from the returned value itself, so the text matches
            // however the C library prints NaN.
            expected.push_back(formatE("0:Solution component %d of system %d is %e", i + 1, r.x[i]));
        }
        EXPECT_EQ(transcript(capture), expected);
    }
    {  // rank deficient: a NaN residual fails the residual test
        krt_test::MessageCapture capture;
        // On the rank-deficient path the NaN reaches the residual of every row. Only the prefix
        // and the substring "nan" are checked, not a whole formatted line.
        const CoreRun r = runCore(kRankOne, 3, {1, kNaN, 4}, nullptr, 0);
        EXPECT_EQ(r.result, 2);
        const auto lines = transcript(capture);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], formatE("0:Rhs component %d of system %d is %e", 2, kNaN));
        for (int i = 1; i <= 3; ++i) {
            const std::string prefix = "0:Residual component " + std::to_string(i) + " of system 7 is ";
            // rfind(prefix, 0) == 0 is a starts-with test: it looks for prefix only at position 0.
            EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find("nan"), std::string::npos) << lines[i];
        }
    }
    {  // a non-finite matrix entry: rejected, whichever path the solve takes
        // Both mode 0 and mode 1 must reject a NaN planted in the matrix; the messages are
        // captured but not compared.
        for (int mode : {0, 1}) {
            krt_test::MessageCapture capture;
            Matrix a = kRegular;
            el(a, 3, 2, 2) = kNaN;
            const CoreRun r = runCore(a, 3, {1, 2, 3}, nullptr, mode);
            EXPECT_EQ(r.result, 2) << mode;
        }
    }
    {  // named unknowns in the solution message, names cut at 140 characters
        krt_test::MessageCapture capture;
        // 150 characters exceed the 140-character cut, so the expected line holds the first 140
        // followed by "...".
        const std::string longName(150, 'v');
        const char* names[3] = {"a", longName.c_str(), "c"};
        Workspace w(3);
        std::vector<double> x{kNaN, 1, 1};
        const int mode = 0, n = 3;
        int result = -1;
        // The full entry is called directly to pass names; iwork.data() + 4 is the flag slice for
        // n = 3, as in runCore.
        vtrlqr5_(&mode, kRegular.data(), &n, &n, x.data(), nullptr, &krt::kRankTolerance, w.iwork.data(),
                 w.dwork.data(), w.iwork.data() + 4, &w.state, &result, &kSystem, names, nullptr, nullptr);
        const auto lines = transcript(capture);
        ASSERT_EQ(lines.size(), 4u);
        char expected[400];
        // lines[2] is the line for the second unknown, printed by name instead of index; x[1] is
        // read after the call, so the value is whatever the solve left there.
        std::snprintf(expected, sizeof expected, "0:In system 7 %s... = %e", longName.substr(0, 140).c_str(), x[1]);
        EXPECT_EQ(lines[2], expected);
    }
}

TEST(DenseSystems, MinimumNormSolutionsAgreeWithLapackAndSvd) {
    struct Case {
        Matrix a;
        std::vector<double> b;
        std::vector<double> x0;  // empty: none
    };
    // Rank 2: row 3 is 2 * row 2 - row 1, and b = A (1, 1, 1) = (6, 15, 24) is consistent.
    Matrix rank2 = fromRows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    Matrix random4 = randomMatrix(4, 4, 17);
    // Column 4 becomes column 1 minus twice column 2, so the rank drops to at most 3 while b = A
    // (1, 2, 3, 4) stays consistent.
    for (int i = 1; i <= 4; ++i) el(random4, 4, i, 4) = el(random4, 4, i, 1) - 2 * el(random4, 4, i, 2);
    const std::vector<Case> cases{
        {kRankOne, {1, 4, 4}, {}},
        {kRankOne, {1, 4, 4}, {0, 3, 0}},
        {rank2, multiply(rank2, 3, 3, 3, {1, 1, 1}), {}},
        {rank2, multiply(rank2, 3, 3, 3, {1, 1, 1}), {5, -1, 2}},
        {random4, multiply(random4, 4, 4, 4, {1, 2, 3, 4}), {}},
        {random4, multiply(random4, 4, 4, 4, {1, 2, 3, 4}), {1, 0, 0, 1}},
    };
    // One capture spans all cases: every system is consistent, so no message at all is expected.
    krt_test::MessageCapture capture;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const int n = static_cast<int>(c.b.size());
        const CoreRun r = runCore(c.a, n, c.b, c.x0.empty() ? nullptr : &c.x0, 0);
        EXPECT_EQ(r.result, 1) << k;
        std::vector<double> rhs = c.b;
        // The references solve for the correction d = x - x0: the minimum-norm d with A d = b - A
        // x0 gives the solution closest to x0 once x0 is added back.
        if (!c.x0.empty()) {
            const std::vector<double> ax0 = multiply(c.a, n, n, n, c.x0);
            for (int i = 0; i < n; ++i) rhs[i] -= ax0[i];
        }
        // Both references use the tolerance value runCore passes by default, so they drop the same
        // small directions as the solver.
        std::vector<double> lsy = gelsySolution(c.a, n, rhs, krt::kRankTolerance);
        std::vector<double> svd = svdSolution(c.a, n, rhs, krt::kRankTolerance);
        for (int i = 0; i < n && !c.x0.empty(); ++i) {
            lsy[i] += c.x0[i];
            svd[i] += c.x0[i];
        }
        // Agreement with both dgelsy and the SVD to 1e-12 relative pins the solver to the unique
        // minimum-norm answer, whatever factorisation it uses.
        EXPECT_LT(maxAbsDiff(r.x, lsy), 1e-12 * (1 + maxAbs(lsy))) << k;
        EXPECT_LT(maxAbsDiff(r.x, svd), 1e-12 * (1 + maxAbs(svd))) << k;
    }
    EXPECT_TRUE(capture.messages().empty());
}

TEST(DenseSystems, LargerToleranceOption) {
    krt_test::MessageCapture capture;
    // diag(1, 1e-7, 1) is regular under the default tolerance, so mode 0 solves it by LU with
    // result 0 and state 1.
    const Matrix a = fromRows({{1, 0, 0}, {0, 1e-7, 0}, {0, 0, 1}});
    const int large[3] = {1, 0, 0};
    const CoreRun normal = runCore(a, 3, {1, 0, 1}, nullptr, 0);
    EXPECT_EQ(normal.result, 0);
    EXPECT_EQ(normal.state, 1);
    // The first option entry together with the larger tolerance makes the 1e-7 pivot count as
    // zero: x2 is flagged and, since b2 is 0, its minimum-norm value 0 is returned.
    const CoreRun lowered = runCore(a, 3, {1, 0, 1}, nullptr, 0, large, krt::kLargeRankTolerance);
    EXPECT_EQ(lowered.result, 1);
    EXPECT_EQ(lowered.flags, (std::vector<int>{0, 1, 0}));
    EXPECT_LT(maxAbsDiff(lowered.x, {1, 0, 1}), 1e-15);
}

TEST(DenseSystems, FactorsAreReusedThroughTheStateWord) {
    krt_test::MessageCapture capture;
    const int n = 3;
    {  // LU: a second call with the state kept ignores the (changed) matrix
        Workspace w(n);
        const int mode = 0;
        std::vector<double> x = multiply(kRegular, 3, 3, 3, kRegularX);
        int result = -1;
        // The first call factorises kRegular, leaving state 1 and the LU factors in the work
        // arrays.
        vtrlqr5_(&mode, kRegular.data(), &n, &n, x.data(), nullptr, &krt::kRankTolerance, w.iwork.data(),
                 w.dwork.data(), w.iwork.data() + 4, &w.state, &result, &kSystem, nullptr, nullptr, nullptr);
        ASSERT_EQ(w.state, 1);
        const std::vector<double> second{2, 0, -1};
        x = multiply(kRegular, 3, 3, 3, second);
        // The zero matrix goes in with state 1 kept. The solve still returns (2, 0, -1), so it
        // used the held factors and not the matrix.
        vtrlqr5_(&mode, kZero.data(), &n, &n, x.data(), nullptr, &krt::kRankTolerance, w.iwork.data(),
                 w.dwork.data(), w.iwork.data() + 4, &w.state, &result, &kSystem, nullptr, nullptr, nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(w.state, 1);
        EXPECT_LT(maxAbsDiff(x, second), 1e-14);
    }
    {  // QR: the stored rank and flags come back although the new matrix is regular
        Workspace w(n);
        const int mode = 2;
        std::vector<double> x{1, 4, 4};
        int result = -1;
        // kRankOne with b = (1, 4, 4) is rank deficient, so mode 2 ends with factor part 2 and x3
        // flagged.
        vtrlqr5_(&mode, kRankOne.data(), &n, &n, x.data(), nullptr, &krt::kRankTolerance, w.iwork.data(),
                 w.dwork.data(), w.iwork.data() + 4, &w.state, &result, &kSystem, nullptr, nullptr, nullptr);
        ASSERT_EQ(result, 1);
        const int kept = w.state;
        ASSERT_EQ(kept & krt::kStateFactorMask, 2);
        Matrix regular = kRankOne;  // (0, 1, 1) still solves it exactly
        el(regular, 3, 2, 2) = 2.001;
        el(regular, 3, 2, 3) = 1.999;
        // b = (0, 4, 4) is consistent with both matrices. The old factors give the minimum-norm
        // solution of x1 = 0, x2 + x3 = 2, namely (0, 1, 1), again with x3 flagged.
        x = {0, 4, 4};
        vtrlqr5_(&mode, regular.data(), &n, &n, x.data(), nullptr, &krt::kRankTolerance, w.iwork.data(),
                 w.dwork.data(), w.iwork.data() + 4, &w.state, &result, &kSystem, nullptr, nullptr, nullptr);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(w.state, kept);
        EXPECT_EQ(w.flags(), (std::vector<int>{0, 0, 1}));
        EXPECT_LT(maxAbsDiff(x, {0, 1, 1}), 1e-14);
        w.state = 0;  // the caller's matrix changed: factorise anew
        x = {0, 4, 4};
        vtrlqr5_(&mode, regular.data(), &n, &n, x.data(), nullptr, &krt::kRankTolerance, w.iwork.data(),
                 w.dwork.data(), w.iwork.data() + 4, &w.state, &result, &kSystem, nullptr, nullptr, nullptr);
        // Factorised afresh, the perturbed matrix is regular (determinant 2.001*2 - 1.999*2 =
        // 0.004), so the LU path gives result 0 and factor part 1.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(w.state & krt::kStateFactorMask, 1);
    }
    // No message for the whole test: both systems are consistent and no report switch is passed.
    EXPECT_TRUE(capture.messages().empty());
}

// --- Reports of the entries -------------------------------------------------

struct EntryCall {
    // Inputs for the entry points: a fresh order-3 Workspace, the right-hand side, and the
    // constants n and time, which the reports print as Time = 1.5.
    Workspace w{3};
    std::vector<double> x;
    // Starts at -1 so a call that never sets it is seen.
    int errorFlag = -1;
    const int n = 3;
    const double time = 1.5;
};

TEST(DenseSystemReports, AcceptedSingularSystemOnlyOnRequest) {
    // Longer than 50 characters; the report is expected to print only its first 50.
    static const char kLongEquation[] = "y = a + b + c; the equation text is cut after fifty characters";
    const char* names[3] = {"a", "b", "c"};
    const int mode = 0;
    struct Case {
        int reportSwitch, flagWord;
        const char* equation;
        std::vector<std::string> expected;
    };
    // Only report switch 1 with flag word 0x1000 produces the report lines; the flag words 0xfff
    // and 80, and switch 0, give none. errorFlag is 0 in every case. Equation text, when given,
    // replaces the numbered line.
    const std::vector<Case> cases{
        {1, 0x1000, nullptr,
         {"1:... System of equations is singular at Time = 1.5", "1:...    Linear system of equations number = 7",
          "1:... Variables which cannot be uniquely computed:", "1:c = 1",
          "1:... Simulation continues with minimum norm solution."}},
        {1, 0x1000, kLongEquation,
         {"1:... System of equations is singular at Time = 1.5",
          "1:...    Linear system of equations: " + std::string(kLongEquation).substr(0, 50),
          "1:... Variables which cannot be uniquely computed:", "1:c = 1",
          "1:... Simulation continues with minimum norm solution."}},
        {1, 0xfff, nullptr, {}},
        {1, 80, nullptr, {}},
        {0, 0x1000, nullptr, {}},
    };
    for (const Case& c : cases) {
        krt_test::MessageCapture capture;
        EntryCall call;
        // b = (1, 4, 4) makes kRankOne consistent, so the minimum-norm (1, 1, 1) is accepted and
        // the report prints c = 1 for the flagged x3.
        call.x = {1, 4, 4};
        vtrli5_(&kSystem, &mode, kRankOne.data(), &call.n, &call.n, call.x.data(), nullptr, &call.time,
                &c.reportSwitch, &c.flagWord, call.w.dwork.data(), call.w.iwork.data(), &call.w.state, names,
                &call.errorFlag, nullptr, nullptr, c.equation);
        EXPECT_EQ(call.errorFlag, 0);
        EXPECT_EQ(transcript(capture), c.expected) << c.flagWord;
    }
}

TEST(DenseSystemReports, EveryEntryReportsARejectedSystem) {
    const int mode = 0, on = 1, bit = 0x1000;
    const std::string longName(150, 'n');
    const char* names[3] = {"a", longName.c_str(), "c"};
    // Residual lines come first, as in TableOfSystems: b - A x = (-1, 0, 1), with the zero
    // component not reported.
    const std::vector<std::string> residuals{formatE("0:Residual component %d of system %d is %e", 1, -1.0),
                                             formatE("0:Residual component %d of system %d is %e", 3, 1.0)};
    const std::vector<std::string> head{"1:LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 1.5",
                                        "1:...    Linear system of equations number = 7"};
    // Only the flagged unknowns 2 and 3 are listed. Each value 2/3 prints with six significant
    // digits, and the 150-character name is cut to 140 plus "...".
    const std::vector<std::string> named{"1:... Variables which cannot be uniquely computed:",
                                         "1:" + longName.substr(0, 140) + "... = 0.666667", "1:c = 0.666667"};
    // Without names the report lists the indices of the flagged unknowns.
    const std::vector<std::string> indexed{"1:...    Variables X(i) which cannot be uniquely computed:", "0:... 2",
                                           "0:... 3"};
    const std::string tail = "1:... NOT ACCEPTING SINCE TOO LARGE RESDIUAL";
    // Expects residuals, heading, the named or indexed list and the rejection line in that order,
    // with errorFlag 1.
    auto expectReport = [&](const krt_test::MessageCapture& capture, const EntryCall& call, bool withNames) {
        std::vector<std::string> expected = residuals;
        expected.insert(expected.end(), head.begin(), head.end());
        const auto& list = withNames ? named : indexed;
        expected.insert(expected.end(), list.begin(), list.end());
        expected.push_back(tail);
        EXPECT_EQ(transcript(capture), expected);
        EXPECT_EQ(call.errorFlag, 1);
    };
    {
        krt_test::MessageCapture capture;
        EntryCall call;
        call.x = {1, 2, 3};
        vtrli5_(&kSystem, &mode, kAllOnes.data(), &call.n, &call.n, call.x.data(), nullptr, &call.time, &on, &bit,
                call.w.dwork.data(), call.w.iwork.data(), &call.w.state, names, &call.errorFlag, nullptr, nullptr,
                nullptr);
        expectReport(capture, call, true);
    }
    {
        krt_test::MessageCapture capture;
        EntryCall call;
        call.x = {1, 2, 3};
        // vtrli4_ also receives names, so its report carries the named list.
        vtrli4_(&kSystem, &mode, kAllOnes.data(), &call.n, &call.n, call.x.data(), &call.time, &on, &bit,
                call.w.dwork.data(), call.w.iwork.data(), &call.w.state, names, &call.errorFlag, nullptr);
        expectReport(capture, call, true);
    }
    {
        krt_test::MessageCapture capture;
        EntryCall call;
        call.x = {1, 2, 3};
        // vtrli3_ gets a null names pointer and falls back to indices.
        vtrli3_(&kSystem, &mode, kAllOnes.data(), &call.n, &call.n, call.x.data(), &call.time, &on, &bit,
                call.w.dwork.data(), call.w.iwork.data(), &call.w.state, nullptr, &call.errorFlag);
        expectReport(capture, call, false);
    }
    {
        krt_test::MessageCapture capture;
        EntryCall call;
        call.x = {1, 2, 3};
        // vtrli2_ has no names parameter and reports by index.
        vtrli2_(&kSystem, &mode, kAllOnes.data(), &call.n, &call.n, call.x.data(), &call.time, &on, &bit,
                call.w.dwork.data(), call.w.iwork.data(), &call.w.state, &call.errorFlag);
        expectReport(capture, call, false);
    }
}

TEST(DenseSystemReports, ResidualScaleRaisesTheTolerance) {
    // b = (1, 1, 1 + 1e-6) is inconsistent by 1e-6: rejected by the rank tolerance,
    // accepted with a residual scale of 1.
    const Matrix a = kAllOnes;
    // Neither a report switch nor a flag word is set, so only errorFlag is compared.
    const int mode = 0, off = 0;
    for (double scale : {-1.0, 1.0}) {
        krt_test::MessageCapture capture;
        EntryCall call;
        // Least squares puts each component at (3 + 1e-6)/3, leaving residuals -1e-6/3, -1e-6/3
        // and 2e-6/3.
        call.x = {1, 1, 1 + 1e-6};
        vtrli5_(&kSystem, &mode, a.data(), &call.n, &call.n, call.x.data(), nullptr, &call.time, &off, &off,
                call.w.dwork.data(), call.w.iwork.data(), &call.w.state, nullptr, &call.errorFlag, nullptr, &scale,
                nullptr);
        // A negative scale is expected to reject, as the rank tolerance alone does; a scale of 1
        // is expected to accept.
        EXPECT_EQ(call.errorFlag, scale < 0 ? 1 : 0) << scale;
    }
}

TEST(DenseSystems, ResidualBoundWeightsTheRightHandSide) {
    // Inconsistent by 3e-9 around b = 0: the residual 2e-9 of component 3 exceeds
    // (|b| + 1) tol / 2 = 1.1e-9.
    krt_test::MessageCapture capture;
    // The mean of b is 1e-9, so the residuals are -1e-9, -1e-9 and 2e-9. Only component 3 exceeds
    // the 1.1e-9 bound, hence a single line.
    const CoreRun r = runCore(kAllOnes, 3, {0, 0, 3e-9}, nullptr, 0);
    EXPECT_EQ(r.result, 2);
    const auto lines = transcript(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("0:Residual component 3 of system 7 is 2.0", 0), 0u) << lines[0];
}

TEST(DenseSystemReports, InvalidDimensionsAreRejected) {
    krt_test::MessageCapture capture;
    EntryCall call;
    call.x = {1, 2, 3};
    // lda 2 is below n = 3.
    const int mode = 0, lda = 2, off = 0;
    vtrli5_(&kSystem, &mode, kRegular.data(), &lda, &call.n, call.x.data(), nullptr, &call.time, &off, &off,
            call.w.dwork.data(), call.w.iwork.data(), &call.w.state, nullptr, &call.errorFlag, nullptr, nullptr,
            nullptr);
    EXPECT_EQ(call.errorFlag, 1);
    const auto lines = transcript(capture);
    ASSERT_FALSE(lines.empty());
    // Besides the dimension message the call ends with the rejection line, and x comes back
    // untouched.
    EXPECT_EQ(lines[0], "0:Linear system 7 has invalid dimensions: n = 3, leading dimension = 2");
    EXPECT_EQ(lines.back(), "1:... NOT ACCEPTING SINCE TOO LARGE RESDIUAL");
    EXPECT_EQ(call.x, (std::vector<double>{1, 2, 3}));
}

TEST(PlainDenseSolver, ResultsAndReports) {
    const int on = 1, bit = 0x1000, n = 3;
    // The plain solver gets n*n + 4n doubles and 3n ints, reused across the blocks below.
    std::vector<double> dwork(n * n + 4 * n);
    std::vector<int> iwork(3 * n);
    int errorFlag = -1;
    const double time = 1.5;
    {  // regular by LU, the matrix left as it was
        krt_test::MessageCapture capture;
        Matrix a = kRegular;
        std::vector<double> x = multiply(kRegular, 3, 3, 3, kRegularX);
        const int mode = 0;
        vtrli1_(&kSystem, &mode, a.data(), &n, &n, x.data(), &time, &on, &bit, dwork.data(), iwork.data(),
                &errorFlag, nullptr);
        EXPECT_EQ(errorFlag, 0);
        EXPECT_LT(maxAbsDiff(x, kRegularX), 1e-14);
        // The caller's matrix must come back unchanged from this entry.
        EXPECT_EQ(a, kRegular);
        EXPECT_TRUE(capture.messages().empty());
    }
    {  // consistent singular: minimum norm, flags in iwork(1..n), report on request
        krt_test::MessageCapture capture;
        Matrix a = kRankOne;
        std::vector<double> x{1, 4, 4};
        const int mode = 0;
        vtrli1_(&kSystem, &mode, a.data(), &n, &n, x.data(), &time, &on, &bit, dwork.data(), iwork.data(),
                &errorFlag, nullptr);
        EXPECT_EQ(errorFlag, 0);
        EXPECT_LT(maxAbsDiff(x, {1, 1, 1}), 1e-14);
        // Flags come back in the first n ints of iwork.
        EXPECT_EQ(std::vector<int>(iwork.begin(), iwork.begin() + 3), (std::vector<int>{0, 0, 1}));
        EXPECT_EQ(transcript(capture),
                  (std::vector<std::string>{"1:... System of equations is singular at Time = 1.5",
                                            "1:...    Linear system of equations number = 7",
                                            "1:...    Variables X(i) which cannot be uniquely computed:", "0:... 3",
                                            "1:... Simulation continues with minimum norm solution."}));
    }
    {  // inconsistent: rejected, with the equation text
        krt_test::MessageCapture capture;
        Matrix a = kAllOnes;
        std::vector<double> x{1, 2, 3};
        const int mode = 1;
        vtrli1_(&kSystem, &mode, a.data(), &n, &n, x.data(), &time, &on, &bit, dwork.data(), iwork.data(),
                &errorFlag, "x + y + z = b");
        EXPECT_EQ(errorFlag, 1);
        // Rejection here prints a shorter block: blank lines around the heading and the equation
        // text, with no residual lines and no variable list.
        EXPECT_EQ(transcript(capture),
                  (std::vector<std::string>{"1: ", "1:LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 1.5",
                                            "1:   linear system of equations: x + y + z = b", "1: "}));
    }
    {  // the all-zero matrix with a zero right-hand side: rank 0, accepted
        krt_test::MessageCapture capture;
        Matrix a = kZero;
        std::vector<double> x{0, 0, 0};
        const int mode = 0, off = 0;
        vtrli1_(&kSystem, &mode, a.data(), &n, &n, x.data(), &time, &off, &off, dwork.data(), iwork.data(),
                &errorFlag, nullptr);
        EXPECT_EQ(errorFlag, 0);
        EXPECT_EQ(x, (std::vector<double>{0, 0, 0}));
        // Rank 0: all three unknowns are flagged and x stays zero.
        EXPECT_EQ(std::vector<int>(iwork.begin(), iwork.begin() + 3), (std::vector<int>{1, 1, 1}));
    }
    {  // other modes leave x alone
        Matrix a = kRegular;
        std::vector<double> x{1, 2, 3};
        const int mode = 2;
        int result = -1;
        // iwork is split at n here, not at n + 1 as for the five-suffix core.
        vtrlqr_(&mode, a.data(), &n, &n, x.data(), &krt::kRankTolerance, iwork.data(), dwork.data(),
                iwork.data() + n, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
    }
    EXPECT_EQ(vtrmdp_(), 0);
}

// The reverse-communication driver: the caller evaluates r(x) = A x - b at
// every point the driver asks for; A is built column by column in the
// caller's matrix and A x = b is solved into x.
struct ResidualCaller {
    Matrix a;  // the system, leading dimension 3
    std::vector<double> b;
    // Leading dimension of built; above 3 it tests that rows below the system stay untouched.
    int lda;
    // Filled with -7 so any write outside the 3-by-3 block shows up.
    Matrix built;
    // x starts at 9 everywhere; the first requested point is expected to be 0, so the driver must
    // overwrite it.
    std::vector<double> x, r;
    // Same sizes as vtrli1_ uses: n*n + 4n = 21 doubles and 3n = 9 ints.
    std::vector<double> dwork;
    std::vector<int> iwork;
    int errorFlag = -1;
    std::vector<std::vector<double>> points;  // where the residual was asked for

    ResidualCaller(Matrix system, std::vector<double> rhs, int ld)
        : a(std::move(system)), b(std::move(rhs)), lda(ld), built(static_cast<std::size_t>(ld) * 3, -7.0),
          x(3, 9.0), r(3, 0.0), dwork(9 + 12, 0.0), iwork(9, 0) {}

    // State -1 starts the driver. Each return other than kVtrlinDone asks for r at the current x,
    // which is recorded and evaluated as A x - b before the next call. Returns the number of
    // evaluations, or -1 if ten calls never finish.
    int run(int mode, const int* reportSwitch, const int* flagWord) {
        const int n = 3;
        const double time = 1.5;
        int state = -1;
        for (int calls = 0; calls < 10; ++calls) {
            krt::VTRLIN(&state, &kSystem, &mode, built.data(), &lda, &n, x.data(), r.data(), &time, reportSwitch,
                        flagWord, dwork.data(), iwork.data(), &errorFlag, nullptr);
            if (state == krt::kVtrlinDone) return calls;
            points.push_back(x);
            r = multiply(a, 3, 3, 3, x);
            for (int i = 0; i < 3; ++i) r[i] -= b[i];
        }
        return -1;
    }
};

TEST(ReverseCommunicationDriver, BuildsTheMatrixFromResidualsAndSolves) {
    const int off = 0;
    ResidualCaller caller(kRegular, multiply(kRegular, 3, 3, 3, kRegularX), 5);
    krt_test::MessageCapture capture;
    // Four evaluations: r(0) = -b and r(e_j) = column j - b, so each column is r(e_j) - r(0); for
    // j = 1 that is (4, 1, 0).
    EXPECT_EQ(caller.run(0, &off, &off), 4);
    // r(0), then r(e_1), r(e_2), r(e_3).
    const std::vector<std::vector<double>> expected{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(caller.points, expected);
    // Rows 4 and 5 of each column of built must still hold -7.
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(el(caller.built, 5, i, j), i <= 3 ? el(kRegular, 3, i, j) : -7.0) << i << "," << j;
    EXPECT_LT(maxAbsDiff(caller.x, kRegularX), 1e-14);
    EXPECT_EQ(caller.errorFlag, 0);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(ReverseCommunicationDriver, SingularAndInconsistentSystemsAreReportedLikeThePlainSolver) {
    const int on = 1, bit = 0x1000;
    {  // consistent rank-one system: minimum-norm solution with its report
        // The consistent rank-one system yields (1, 1, 1), and the report ends with the continue
        // line.
        ResidualCaller caller(kRankOne, {1, 4, 4}, 3);
        krt_test::MessageCapture capture;
        EXPECT_EQ(caller.run(0, &on, &bit), 4);
        EXPECT_EQ(caller.errorFlag, 0);
        EXPECT_LT(maxAbsDiff(caller.x, {1, 1, 1}), 1e-14);
        const auto lines = transcript(capture);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "1:... Simulation continues with minimum norm solution.");
    }
    {  // inconsistent: rejected
        // Rows 2 and 3 are equal but b2 = 4 and b3 = 5, so the system is inconsistent; lines[1] is
        // the heading, as in the plain solver's rejection block.
        ResidualCaller caller(kRankOne, {1, 4, 5}, 3);
        krt_test::MessageCapture capture;
        EXPECT_EQ(caller.run(0, &on, &bit), 4);
        EXPECT_EQ(caller.errorFlag, 1);
        const auto lines = transcript(capture);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], "1:LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 1.5");
    }
}

TEST(ReverseCommunicationDriver, WrongStateIsReportedAndChangesNothing) {
    const int n = 3, mode = 0, off = 0;
    const double time = 0.0;
    // With iwork all zero these states are refused: the call must report, set errorFlag, and leave
    // state, x and the matrix as they were.
    for (int state : {0, 2, 4, 3}) {
        SCOPED_TRACE(state);
        Matrix a(9, 5.0);
        std::vector<double> x{1, 2, 3}, r{4, 5, 6}, dwork(21, 8.0);
        std::vector<int> iwork(9, 0);  // column 0: no column is being evaluated
        int errorFlag = 0, s = state;
        krt_test::MessageCapture capture;
        krt::VTRLIN(&s, &kSystem, &mode, a.data(), &n, &n, x.data(), r.data(), &time, &off, &off, dwork.data(),
                    iwork.data(), &errorFlag, nullptr);
        EXPECT_EQ(errorFlag, 1);
        EXPECT_EQ(s, state);
        EXPECT_EQ(transcript(capture),
                  (std::vector<std::string>{"1:... Wrong input argument of VTRLIN, InvRev = " +
                                            std::to_string(state)}));
        EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(a, Matrix(9, 5.0));
    }
}

TEST(MatrixClear, ClearsTheSystemOrRefusesASmallLeadingDimension) {
    {  // the n-by-n block and the right-hand side; rows beyond n are kept
        // lda 4 exceeds n = 3, so each column has a fourth row that must keep its 9.
        const int n = 3, lda = 4;
        Matrix a(12, 9.0);
        std::vector<double> b{1, 2, 3, 4};
        krt_test::MessageCapture capture;
        EXPECT_EQ(krt::VTRCLR(&n, &lda, a.data(), b.data()), 0);
        for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 4; ++i) EXPECT_EQ(el(a, 4, i, j), i <= 3 ? 0.0 : 9.0) << i << "," << j;
        // Only the first n entries of b are zeroed.
        EXPECT_EQ(b, (std::vector<double>{0, 0, 0, 4}));
        EXPECT_TRUE(capture.messages().empty());
        EXPECT_EQ(krt::VTRCLR(&n, &lda, a.data(), nullptr), 0);  // without a right-hand side
    }
    {
        const int n = 3, lda = 2;
        Matrix a(6, 9.0);
        std::vector<double> b{1, 2, 3};
        krt_test::MessageCapture capture;
        // lda 2 below n = 3 is refused with return 1 and a message, and neither array is touched.
        EXPECT_EQ(krt::VTRCLR(&n, &lda, a.data(), b.data()), 1);
        EXPECT_EQ(transcript(capture),
                  (std::vector<std::string>{"2:--- Too large matrix. MaxMat in dsmodel needs to be increased."}));
        EXPECT_EQ(a, Matrix(6, 9.0));
        EXPECT_EQ(b, (std::vector<double>{1, 2, 3}));
    }
}

// The loop kernels of small systems against the LAPACK calls: the same
// operations in the same order, so results, states, pivots, ranks, flags and
// messages agree and the solutions are bitwise equal, also when the held
// factors are reused for a second right-hand side.
struct KernelRun {
    int result = -1;
    int state = 0;
    // x from the first solve; x2 from a second solve that reuses the state and factors of the
    // first.
    std::vector<double> x, x2;
    std::vector<int> iwork;
    std::vector<std::string> messages;
};

// Runs the solve twice through solveDenseCore with the chosen kernels: first with b, then with b2
// while the workspace and state word are kept. iwork is copied after both calls, and the messages
// of both are collected.
KernelRun runKernels(krt::DenseKernels kernels, const Matrix& a, int n, const std::vector<double>& b,
                     const std::vector<double>& b2, const std::vector<double>* x0, int mode) {
    Workspace w(n);
    KernelRun r;
    const double tol = krt::kRankTolerance;
    krt_test::MessageCapture capture;
    r.x = b;
    krt::solveDenseCore(kernels, &mode, a.data(), &n, &n, r.x.data(), x0 ? x0->data() : nullptr, &tol,
                        w.iwork.data(), w.dwork.data(), w.iwork.data() + n + 1, &w.state, &r.result, &kSystem,
                        nullptr, nullptr, nullptr);
    r.state = w.state;
    r.x2 = b2;  // the held factors, a new right-hand side
    int result2 = -1;
    krt::solveDenseCore(kernels, &mode, a.data(), &n, &n, r.x2.data(), x0 ? x0->data() : nullptr, &tol,
                        w.iwork.data(), w.dwork.data(), w.iwork.data() + n + 1, &w.state, &result2, &kSystem,
                        nullptr, nullptr, nullptr);
    r.iwork = w.iwork;
    r.messages = transcript(capture);
    return r;
}

// Distance in units in the last place (0 for bitwise equal values).
long ulpDistance(double a, double b) {
    long ia, ib;
    // The double's bits are read as a signed integer, which grows with the value for non-negative
    // doubles.
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    // Negative doubles have the sign bit set and their magnitude bits grow away from zero; min -
    // ia mirrors them below zero so the integers order like the doubles. -0.0, whose bits equal
    // the minimum, maps to 0, like +0.0.
    if (ia < 0) ia = std::numeric_limits<long>::min() - ia;
    if (ib < 0) ib = std::numeric_limits<long>::min() - ib;
    // Adjacent doubles map to integers 1 apart, so 1.0 and the next double above it give 1.
    return ia > ib ? ia - ib : ib - ia;
}

Matrix scaledRandom(int n, unsigned seed, int rowDecades, int columnDecades) {
    Matrix a = randomMatrix(n, n, seed);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            el(a, n, i, j) *= std::pow(10.0, rowDecades * (i - 1) / std::max(1, n - 1) - rowDecades / 2) *
                              std::pow(10.0, columnDecades / 2 - columnDecades * (j - 1) / std::max(1, n - 1));
    return a;
}

// Column `target` replaced by a combination of two others (exactly, or
// nearly with a relative perturbation).
void dependentColumn(Matrix& a, int n, int target, int p, int q, double perturbation = 0.0) {
    // The noise comes from a fixed seed, so every call adds the same pattern, scaled by
    // perturbation.
    const Matrix noise = randomMatrix(n, 1, 99);
    for (int i = 1; i <= n; ++i)
        el(a, n, i, target) = 0.5 * el(a, n, i, p) - 2.0 * el(a, n, i, q) + perturbation * noise[i - 1];
}

// 3-by-3 matrices whose pivoted QR meets a tie that only rounding decides: a
// column of equal magnitudes (the first pivot) beside two integer columns
// whose norms are equal once that pivot's direction is taken out
// (3 |c|^2 - (s.c)^2 alike, s the pivot's signs) while their parts along it
// differ, so their norms are downdated from different values. The rows are
// then scaled by powers of two up to 2^+-100, which the equilibration undoes
// exactly. The column that comes next hangs on the last bits of the
// downdated norms.
std::vector<Matrix> tiedNormSystems(int count, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<Matrix> systems;
    using Column = std::array<int, 3>;
    while (static_cast<int>(systems.size()) < count) {
        Column s;
        // Random signs. The pivot column 16 s has norm 16*sqrt(3), above the at most 8*sqrt(3) of
        // any integer column with entries in -8..8.
        for (int& v : s) v = gen() % 2 ? -1 : 1;
        // |s . c|, the size of c's part along s up to a factor sqrt(3).
        auto along = [&](const Column& c) { return std::abs(s[0] * c[0] + s[1] * c[1] + s[2] * c[2]); };
        auto remainder = [&](const Column& c) {
            // Because |s|^2 = 3, this is 3 times the squared norm of c with its part along s
            // removed. For s = (1, 1, 1) and c = (1, 0, 0) it is 3 - 1 = 2.
            return 3 * (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) - along(c) * along(c);
        };
        const Column c{static_cast<int>(gen() % 17) - 8, static_cast<int>(gen() % 17) - 8,
                       static_cast<int>(gen() % 17) - 8};
        // A zero remainder means c is a multiple of s or zero, which leaves nothing for a partner
        // to tie with.
        if (remainder(c) == 0) continue;
        std::vector<Column> partners;  // entries -8..8
        // Scans all 17^3 = 4913 integer columns for partners with the same remainder but a
        // different projection on s.
        for (int i = -8; i <= 8; ++i)
            for (int j = -8; j <= 8; ++j)
                for (int k = -8; k <= 8; ++k) {
                    const Column d{i, j, k};
                    if (remainder(d) == remainder(c) && along(d) != along(c)) partners.push_back(d);
                }
        if (partners.empty()) continue;
        const Column d = partners[gen() % partners.size()];
        int order[3] = {0, 1, 2};
        // The three columns go to shuffled positions, so the pivot column is not always first.
        std::shuffle(order, order + 3, gen);
        Matrix a(9);
        for (int i = 0; i < 3; ++i) {
            // Row scale 2^k with k from -100 to 100; powers of two scale without rounding.
            const double rowScale = std::ldexp(1.0, static_cast<int>(gen() % 201) - 100);
            // Column-major storage: row i of column order[m] sits at a[i + 3 * order[m]].
            a[i + 3 * order[0]] = 16.0 * s[i] * rowScale;
            a[i + 3 * order[1]] = c[i] * rowScale;
            a[i + 3 * order[2]] = d[i] * rowScale;
        }
        systems.push_back(a);
    }
    return systems;
}

TEST(DenseSystemKernels, LoopKernelsMatchTheLapackPathBitwise) {
    struct Case {
        std::string name;
        int n;
        Matrix a;
        bool consistent;  // b in the range of A
    };
    std::vector<Case> cases;
    cases.push_back({"1x1", 1, {2.5}, true});
    cases.push_back({"1x1 zero", 1, {0.0}, true});
    cases.push_back({"random 4", 4, randomMatrix(4, 4, 11), true});
    cases.push_back({"random 10", 10, randomMatrix(10, 10, 12), true});
    cases.push_back({"rows and columns badly scaled", 10, scaledRandom(10, 13, 12, 8), true});
    {
        Matrix a = randomMatrix(6, 6, 14);
        // Column 6 becomes 0.5 col 1 - 2 col 3, lowering the rank by one; used with both a
        // consistent and a random right-hand side.
        dependentColumn(a, 6, 6, 1, 3);
        cases.push_back({"rank deficient by one", 6, a, true});
        cases.push_back({"rank deficient by one, inconsistent", 6, a, false});
    }
    {
        Matrix a = scaledRandom(8, 15, 4, 0);
        // Columns 7 and 8 both become combinations of columns 1 to 4, lowering the rank by two.
        dependentColumn(a, 8, 7, 1, 2);
        dependentColumn(a, 8, 8, 3, 4);
        cases.push_back({"rank deficient by two, rows scaled", 8, a, true});
    }
    {
        Matrix a = randomMatrix(5, 5, 16);
        // Column 5 is a copy of column 2, so the matrix is exactly singular.
        for (int i = 1; i <= 5; ++i) el(a, 5, i, 5) = el(a, 5, i, 2);
        cases.push_back({"exactly singular, equal columns", 5, a, true});
        cases.push_back({"exactly singular, inconsistent", 5, a, false});
    }
    {
        Matrix a = randomMatrix(4, 4, 17);
        // A zero row makes the matrix singular; the case uses a random right-hand side.
        for (int j = 1; j <= 4; ++j) el(a, 4, 2, j) = 0.0;
        cases.push_back({"zero row", 4, a, false});
    }
    {
        Matrix a = randomMatrix(6, 6, 18);
        // The second call rebuilds column 6 from columns 1 and 2 with a 1e-6 perturbation,
        // replacing the 1e-12 one rather than adding to it.
        dependentColumn(a, 6, 6, 1, 2, 1e-12);
        cases.push_back({"nearly singular, below the rank tolerance", 6, a, false});
        dependentColumn(a, 6, 6, 1, 2, 1e-6);
        cases.push_back({"nearly singular, above the rank tolerance", 6, a, true});
    }
    {  // beyond the range where norms sum unscaled squares; reflectors rescaled near underflow
        Matrix huge = randomMatrix(5, 5, 25), tiny = randomMatrix(5, 5, 26), mixed = randomMatrix(5, 5, 27);
        // small is copied before tiny is scaled, so both share one random pattern at 1e-200 and
        // 1e-300.
        Matrix small = tiny;
        for (double& v : huge) v *= 1e250;
        for (double& v : small) v *= 1e-200;
        for (double& v : tiny) v *= 1e-300;
        for (int i = 1; i <= 5; ++i) {
            el(mixed, 5, i, 1) *= 1e200;
            el(mixed, 5, i, 2) *= 1e-200;
        }
        cases.push_back({"huge entries", 5, huge, true});
        cases.push_back({"small entries", 5, small, true});
        cases.push_back({"tiny entries", 5, tiny, true});
        cases.push_back({"huge and tiny columns", 5, mixed, true});
    }
    cases.push_back({"largest order of the loop kernels", 16, scaledRandom(16, 19, 6, 6), true});
    // Orders 16 and 17 sit on either side of the largest order named for the loop kernels, so the
    // automatic choice is checked at both.
    cases.push_back({"one above it", 17, scaledRandom(17, 20, 6, 6), true});
    // Ties of norms after the first step: rows equilibrated, the third column
    // is (-1, -1, -1) and both others keep the squared norm 602/1728 after it;
    // and a generated set of such ties.
    cases.push_back({"tied norms after the first pivot", 3, fromRows({{8, 0, -64}, {-2, -2.5, -3}, {-1, -0.75, -2}}),
                     true});
    // 200 generated tie systems, all from seed 28, so the set is the same on every run.
    const std::vector<Matrix> tied = tiedNormSystems(200, 28);
    for (std::size_t k = 0; k < tied.size(); ++k)
        cases.push_back({"tied norms, rows scaled, system " + std::to_string(k + 1), 3, tied[k], true});

    for (const Case& c : cases) {
        const int n = c.n;
        // Separate fixed seeds for the solution, the second solution and x0 keep every case
        // reproducible.
        const std::vector<double> xTrue = randomMatrix(n, 1, 21);
        const std::vector<double> b = c.consistent ? multiply(c.a, n, n, n, xTrue) : randomMatrix(n, 1, 22);
        // For inconsistent cases the second right-hand side repeats b.
        const std::vector<double> b2 = c.consistent ? multiply(c.a, n, n, n, randomMatrix(n, 1, 23)) : b;
        const std::vector<double> x0 = randomMatrix(n, 1, 24);
        for (int mode : {1, 2, 3}) {
            for (const std::vector<double>* start : {static_cast<const std::vector<double>*>(nullptr), &x0}) {
                const std::string label = std::string(c.name) + ", mode " + std::to_string(mode) +
                                          (start ? ", with x0" : "");
                // automatic lets the solver pick the loop kernels, while lapack forces the LAPACK
                // calls; results, state, iwork and messages must be identical.
                const KernelRun loops = runKernels(krt::DenseKernels::automatic, c.a, n, b, b2, start, mode);
                const KernelRun lapack = runKernels(krt::DenseKernels::lapack, c.a, n, b, b2, start, mode);
                EXPECT_EQ(loops.result, lapack.result) << label;
                EXPECT_EQ(loops.state, lapack.state) << label;
                EXPECT_EQ(loops.iwork, lapack.iwork) << label;  // pivots, rank, flags
                EXPECT_EQ(loops.messages, lapack.messages) << label;
                for (int i = 0; i < n; ++i) {
                    // Zero ulp distance demands bitwise equality, apart from -0.0 and +0.0, which
                    // map to the same integer.
                    EXPECT_EQ(ulpDistance(loops.x[i], lapack.x[i]), 0) << label << ", x" << i + 1;
                    EXPECT_EQ(ulpDistance(loops.x2[i], lapack.x2[i]), 0) << label << ", second x" << i + 1;
                }
            }
        }
    }
}

// The LAPACK and BLAS routines that the kernels are compared with are the
// reference ones linked into this program, not whichever implementation the
// machine's shared liblapack / libblas stand for.
TEST(DenseSystemKernels, ComparedWithTheReferenceLapackLinkedIn) {
    // Finds the file that holds this test's own code from the address of ulpDistance.
    Dl_info self{}, routine{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&ulpDistance), &self), 0);
    const std::vector<std::pair<const char*, void*>> routines{
        {"dgeqpf_", reinterpret_cast<void*>(&dgeqpf_)}, {"dlaic1_", reinterpret_cast<void*>(&dlaic1_)},
        {"dgetrf_", reinterpret_cast<void*>(&dgetrf_)}, {"dnrm2_", reinterpret_cast<void*>(&dnrm2_)},
        {"dgemv_", reinterpret_cast<void*>(&dgemv_)}};
    for (const auto& [name, address] : routines) {
        ASSERT_NE(dladdr(address, &routine), 0) << name;
        // Each LAPACK or BLAS routine the kernels are compared with must resolve to that same
        // file, so it is linked into the test binary rather than loaded from a shared library.
        EXPECT_STREQ(routine.dli_fname, self.dli_fname) << name;
    }
}

// Every branch of the condition-estimate step against DLAIC1 itself.
TEST(DenseSystemKernels, ConditionStepMatchesLapackInEveryCase) {
    struct Case {
        const char* name;
        std::vector<double> x, w;
        double sest, gamma;
    };
    // 1e-20 makes one quantity negligible against the others, as each case name states.
    const double tiny = 1e-20;
    const std::vector<Case> cases{
        {"zero estimate, zero column", {1.0}, {0.0}, 0.0, 0.0},
        {"zero estimate", {0.6, 0.8}, {0.5, -1.5}, 0.0, 0.7},
        {"negligible diagonal", {0.6, 0.8}, {0.5, -1.5}, 2.0, tiny},
        {"negligible coupling, small diagonal", {1.0}, {tiny}, 2.0, 0.5},
        {"negligible coupling, large diagonal", {1.0}, {tiny}, 2.0, 5.0},
        {"negligible estimate, coupling dominates", {0.6, 0.8}, {3.0, 1.0}, tiny, 0.5},
        {"negligible estimate, diagonal dominates", {0.6, 0.8}, {3.0, 1.0}, tiny, 9.0},
        {"general", {0.6, 0.8}, {0.3, -0.2}, 1.5, 0.4},
        {"general, diagonal dominates", {0.6, 0.8}, {0.1, 0.05}, 1.0, 2.0},
        {"general, coupling dominates", {0.6, 0.8}, {2.0, 1.5}, 1.0, -0.3},
        {"general, five columns", {0.1, -0.3, 0.5, 0.7, 0.4}, {1.0, 2.0, -1.0, 0.5, 0.25}, 3.0, -0.75},
    };
    for (const Case& c : cases) {
        // The length of x and w, passed as DLAIC1's order.
        const int j = static_cast<int>(c.x.size());
        // job 1 asks DLAIC1 for the largest singular value estimate, job 2 for the smallest; both
        // are checked for every case.
        for (int job : {1, 2}) {
            double sestpr = 0, s = 0, cs = 0, refSestpr = 0, refS = 0, refC = 0;
            krt::incrementalConditionStep(job, j, c.x.data(), c.sest, c.w.data(), c.gamma, sestpr, s, cs);
            dlaic1_(&job, &j, c.x.data(), &c.sest, c.w.data(), &c.gamma, &refSestpr, &refS, &refC);
            // All three outputs, the new estimate and the sine and cosine, must match bitwise.
            EXPECT_EQ(ulpDistance(sestpr, refSestpr), 0) << c.name << ", job " << job;
            EXPECT_EQ(ulpDistance(s, refS), 0) << c.name << ", job " << job;
            EXPECT_EQ(ulpDistance(cs, refC), 0) << c.name << ", job " << job;
        }
    }
}

TEST(DenseSystemKernels, HandComputedSmallSystems) {
    // 2x + y = 3, x + 3y = 5: x = 0.8, y = 1.4.
    const CoreRun regular = runCore(fromRows({{2, 1}, {1, 3}}), 2, {3, 5}, nullptr, 3);
    EXPECT_EQ(regular.result, krt::kSolved);
    EXPECT_EQ(regular.flags, (std::vector<int>{0, 0}));
    EXPECT_NEAR(regular.x[0], 0.8, 1e-15);
    EXPECT_NEAR(regular.x[1], 1.4, 1e-15);
    // x + y = 2 twice: minimum-norm solution (1, 1); equal column norms keep
    // the first column as pivot, so the second unknown is the free one.
    const CoreRun singular = runCore(fromRows({{1, 1}, {1, 1}}), 2, {2, 2}, nullptr, 3);
    EXPECT_EQ(singular.result, krt::kSingularAccepted);
    EXPECT_EQ(singular.flags, (std::vector<int>{0, 1}));
    EXPECT_NEAR(singular.x[0], 1.0, 1e-15);
    EXPECT_NEAR(singular.x[1], 1.0, 1e-15);
    // Closest to x0 = (3, 0): x0 + (-0.5, -0.5) -> (2.5, -0.5).
    const std::vector<double> x0{3, 0};
    const CoreRun closest = runCore(fromRows({{1, 1}, {1, 1}}), 2, {2, 2}, &x0, 3);
    EXPECT_EQ(closest.result, krt::kSingularAccepted);
    EXPECT_NEAR(closest.x[0], 2.5, 1e-15);
    EXPECT_NEAR(closest.x[1], -0.5, 1e-15);
}

}  // namespace
