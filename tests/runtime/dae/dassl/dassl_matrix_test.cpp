// The iteration matrix: difference quotients against the analytic matrix,
// grouped against column-wise differences, band against dense, the failure
// retries and the model's evaluation-mode word.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/base/protocol_codes.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_matrix.hpp"
#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/dae/dassl/dassl_problem.hpp"

namespace {

using krt_test::DaeProblem;

// f_i depends on y_i and y_(i-1) only (lower bidiagonal), residual f - y'.
constexpr int kN = 4;
// Row i uses only columns i and i-1, so columns {1, 3} and {2, 4} share no rows; the grouped tests
// rely on this.
void bidiagonal(const double* y, double* f) {
    f[0] = -2.0 * y[0] + 0.1 * y[0] * y[0];
    f[1] = y[0] * y[1] - 3.0 * y[1];
    f[2] = std::exp(-y[1]) - y[2];
    f[3] = y[2] * y[3] - y[3];
}
// Analytic dG/dy + cj dG/dy' = df/dy - cj I (column-wise).
std::vector<double> analytic(const double* y, double cj) {
    std::vector<double> pd(kN * kN, 0.0);
    // Storage is column-major: entry (row, col) is pd[col * kN + row].
    auto at = [&pd](int row, int col) -> double& { return pd[col * kN + row]; };
    at(0, 0) = -2.0 + 0.2 * y[0];
    at(1, 0) = y[1];
    at(1, 1) = y[0] - 3.0;
    at(2, 1) = -std::exp(-y[1]);
    at(2, 2) = -1.0;
    at(3, 2) = y[3];
    at(3, 3) = y[2] - 1.0;
    // The derivative of -y' scaled by cj; for example at y0 = 0.7 with cj = 10, entry (0, 0) is -2
    // + 0.14 - 10 = -11.86.
    for (int i = 0; i < kN; ++i) at(i, i) -= cj;
    return pd;
}

DaeProblem bidiagonalProblem() {
    DaeProblem p;
    p.n = kN;
    // No Jacobian is set here, so analytic-matrix tests must add one first.
    p.residual = [](double, const double* y, const double* yp, double* d, int*) {
        bidiagonal(y, d);
        for (int i = 0; i < kN; ++i) d[i] -= yp[i];
    };
    return p;
}

// One matrix evaluation of the given kind at a fixed point; the factored
// matrix and the solution of a fixed right-hand side.
struct Matrix {
    // The first kN * kN values are the entries the tests compare; band layouts need fewer.
    std::vector<double> wm;
    std::vector<double> solution;
    // The value starts at -1, so checks for 0 pass only when the evaluation writes it.
    int ier = -1;
    int ires = 0;
    int result = 0;
};

// The point, tolerances, cj and h are fixed, so two calls differ only in the matrix kind, the band
// widths and the problem callbacks.
Matrix evaluate(DaeProblem& p, int mtype, int ml = 0, int mu = 0) {
    krt_test::currentProblem() = &p;
    const int n = kN;
    std::vector<double> y = {0.7, -0.4, 1.3, 0.2};
    std::vector<double> yp = {0.3, 0.1, -0.2, 0.05};
    // Weights of 1e-6 set the scale the difference increments are taken from.
    std::vector<double> delta(n), e(n), wt(n, 1e-6);
    int ires = 0;
    // The base residual is computed directly, not through dasslTestResidual, so residualCalls
    // counts only the evaluations made inside RPDAZ8.
    p.residual(0.0, y.data(), yp.data(), delta.data(), &ires);
    // Words 0, 1 and 3 carry the lower and upper band widths and the matrix kind.
    std::vector<std::int32_t> iwm(20 + n, 0);
    iwm[0] = ml;
    iwm[1] = mu;
    iwm[3] = mtype;
    Matrix m;
    m.wm.assign(1000, 0.0);
    double x = 0.0, cj = 10.0, h = 0.1, uround = krt::kDasslUround, rpar = 0.0;
    int ipar = 0, info[3] = {0, 0, 0};
    // For a band with ml = 1 and mu = 0, this gives (2 + 0 + 1) * 4 = 12 entries; a dense matrix
    // needs 16.
    const int lenpd = (mtype >= 4) ? (2 * ml + mu + 1) * n : n * n;
    const int ntemp = lenpd + 1;
    const krt::IntegrationContext ctx = krt::methodContext(*korvaneGetThreadData(), krt::kMethodDassl);
    m.result = krt::RPDAZ8(&n, &x, y.data(), yp.data(), delta.data(), &cj, &h, &m.ier, wt.data(), e.data(),
                           m.wm.data(), iwm.data(), info, krt_test::dasslTestResidual, &m.ires, &uround,
                           krt_test::dasslTestJacobian, &rpar, &ipar, &ntemp, ctx);
    m.solution = {1.0, -2.0, 0.5, 3.0};
    // A solve is attempted only after a successful factorisation; otherwise the solution keeps its
    // right-hand side.
    if (m.result == 0 && m.ier == 0 && m.ires >= 0) krt::dasslSolve_(&n, m.solution.data(), m.wm.data(), iwm.data());
    return m;
}

void expectClose(const std::vector<double>& a, const std::vector<double>& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    // The tolerance grows with |b|, so it is absolute near zero and relative for large entries;
    // the failing index is printed.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol * (1.0 + std::fabs(b[i]))) << i;
}

TEST(DasslMatrix, ColumnDifferencesMatchTheAnalyticMatrix) {
    krt_test::MessageCapture capture;
    DaeProblem p = bidiagonalProblem();
    p.jacobian = [](double, const double* y, const double*, double cj, double* pd) {
        const std::vector<double> a = analytic(y, cj);
        // The analytic entries are added into pd, as the problem's Jacobian contract requires.
        for (int i = 0; i < kN * kN; ++i) pd[i] += a[i];
    };
    const Matrix exact = evaluate(p, krt::kMatrixDenseAnalytic);
    const Matrix column = evaluate(p, krt::kMatrixDenseDifferences);
    ASSERT_EQ(exact.ier, 0);
    ASSERT_EQ(column.ier, 0);
    // Both dense runs store the factored matrix in the same layout, so their first kN * kN words
    // can be compared entry by entry.
    expectClose(std::vector<double>(column.wm.begin(), column.wm.begin() + kN * kN),
                std::vector<double>(exact.wm.begin(), exact.wm.begin() + kN * kN), 1e-6);
    expectClose(column.solution, exact.solution, 1e-6);
}

// Columns {1, 3} and {2, 4} touch disjoint rows; group 1 reports its rows as
// records (kind 1), group 2 as one column per row (kind 0).
struct GroupedModel {
    // The list holds the group count, then each group's size followed by its 1-based columns: here
    // 2 groups, {1, 3} and {2, 4}.
    std::vector<std::int32_t> list = {2, 2, 1, 3, 2, 2, 4};
    std::vector<std::int32_t> pattern1 = {2, 1, 2, 1, 2, 3, 2, 3, 4};
    // Kind 0 gives, for each row, the group's column that touches it, or 0 if none does: row 1
    // none, rows 2 and 3 column 2, row 4 column 4.
    std::vector<std::int32_t> pattern2 = {0, 2, 2, 4};
    std::vector<krt::DasslGroupPattern> patterns;
    std::vector<double> save = std::vector<double>(kN, 0.0);

    // Raw pointers into the members are stored in the interface, so the model must outlive the
    // evaluations, and any reassigned vector must be re-pointed.
    explicit GroupedModel(KorvaneThreadData& d) {
        patterns = {{1, pattern1.data()}, {0, pattern2.data()}};
        d.interface.version = 5;
        d.interface.jacobianGroups = list.data();
        d.interface.jacobianRowMaps = patterns.data();
        d.interface.jacobianBase = save.data();
    }
};

TEST(DasslMatrix, GroupedDifferencesEqualColumnDifferences) {
    krt_test::MessageCapture capture;
    DaeProblem p = bidiagonalProblem();
    const Matrix column = evaluate(p, krt::kMatrixDenseDifferences);
    const int columnCalls = p.residualCalls;
    // The model is installed only after the plain column run, so that run sees no groups.
    GroupedModel model(capture.data());
    p.residualCalls = 0;
    const Matrix grouped = evaluate(p, krt::kMatrixDenseDifferences);
    // Without groups there is one perturbed residual call per column.
    EXPECT_EQ(columnCalls, kN);
    EXPECT_EQ(p.residualCalls, 2);
    ASSERT_EQ(grouped.ier, 0);
    expectClose(std::vector<double>(grouped.wm.begin(), grouped.wm.begin() + kN * kN),
                std::vector<double>(column.wm.begin(), column.wm.begin() + kN * kN), 1e-6);
    expectClose(grouped.solution, column.solution, 1e-6);

    // As many groups as columns: the description is not used.
    model.list = {4, 1, 1, 1, 2, 1, 3, 1, 4};
    // Assigning the list can reallocate its storage, so the interface pointer is refreshed.
    capture.data().interface.jacobianGroups = model.list.data();
    p.residualCalls = 0;
    evaluate(p, krt::kMatrixDenseDifferences);
    EXPECT_EQ(p.residualCalls, kN);
}

TEST(DasslMatrix, UnknownGroupPatternKindIsFatal) {
    krt_test::MessageCapture capture;
    DaeProblem p = bidiagonalProblem();
    GroupedModel model(capture.data());
    // Entry 1 describes the second group.
    model.patterns[1].kind = 7;
    EXPECT_EQ(evaluate(p, krt::kMatrixDenseDifferences).result, 1);
}

// A failed group evaluation: the whole matrix is formed column by column,
// with the evaluation mode 1 throughout, and 0 after the return.
TEST(DasslMatrix, FailedGroupFallsBackToColumnsInEvaluationMode) {
    krt_test::MessageCapture capture;
    std::int32_t basicI[20] = {};
    double basicD[10] = {};
    // This installs local arrays as the basic block, so the test can read the evaluation-mode word
    // the matrix routine writes.
    setBasicStruct(basicD, basicI);
    DaeProblem p = bidiagonalProblem();
    const Matrix column = evaluate(p, krt::kMatrixDenseDifferences);
    GroupedModel model(capture.data());
    std::vector<int> modes;
    int calls = 0;
    p.residual = [&](double, const double* y, const double* yp, double* d, int* ires) {
        modes.push_back(basicI[krt::kBasicIWordEvaluationMode]);
        bidiagonal(y, d);
        for (int i = 0; i < kN; ++i) d[i] -= yp[i];
        // The first call is the direct base evaluation, and the second and third are the two
        // groups.
        if (++calls == 3) *ires = -1;  // the second group
    };
    const Matrix fallback = evaluate(p, krt::kMatrixDenseDifferences);
    ASSERT_EQ(fallback.ires, 0);
    // Calls: 1 base, 2 groups, then kN columns after the fallback, 7 in all.
    ASSERT_EQ(modes.size(), 1u + 2u + kN);
    // Index 0 is the base call made before RPDAZ8, so it is not checked for mode 1.
    for (size_t i = 1; i < modes.size(); ++i) EXPECT_EQ(modes[i], 1) << i;
    EXPECT_EQ(basicI[krt::kBasicIWordEvaluationMode], 0);
    expectClose(fallback.solution, column.solution, 1e-6);
}

// A column whose evaluation fails is retried with other increments; four
// failures leave IRES < 0 without a factorisation.
TEST(DasslMatrix, FailedColumnEvaluationsAreRetried) {
    krt_test::MessageCapture capture;
    DaeProblem p = bidiagonalProblem();
    const Matrix column = evaluate(p, krt::kMatrixDenseDifferences);
    int failures = 0;
    int limit = 1;
    p.residual = [&](double, const double* y, const double* yp, double* d, int* ires) {
        bidiagonal(y, d);
        for (int i = 0; i < kN; ++i) d[i] -= yp[i];
        // Only a perturbation of column 2 changes y[1] from its base value, so failures happen in
        // that column alone.
        if (y[1] != -0.4 && failures < limit) {
            ++failures;
            *ires = -1;
        }
    };
    const Matrix retried = evaluate(p, krt::kMatrixDenseDifferences);
    EXPECT_EQ(retried.ires, 0);
    EXPECT_EQ(failures, 1);
    EXPECT_NE(capture.all().find("Failed to evaluate model for ODE-Jacobian"), std::string::npos);
    expectClose(retried.solution, column.solution, 1e-6);

    failures = 0;
    // With this limit every try on column 2 fails, so the four attempts all fail and each leaves
    // one message.
    limit = 100;
    capture.clear();
    const Matrix failed = evaluate(p, krt::kMatrixDenseDifferences);
    EXPECT_LT(failed.ires, 0);
    EXPECT_EQ(failures, 4);
    EXPECT_EQ(capture.messages().size(), 4u);
}

TEST(DasslMatrix, BandDifferencesEqualDenseDifferences) {
    krt_test::MessageCapture capture;
    DaeProblem p = bidiagonalProblem();
    const Matrix dense = evaluate(p, krt::kMatrixDenseDifferences);
    p.residualCalls = 0;
    // With ml = 1 and mu = 0, columns three apart share no rows, giving two groups of columns.
    const Matrix band = evaluate(p, krt::kMatrixBandDifferences, 1, 0);
    EXPECT_EQ(p.residualCalls, 2);  // ML + MU + 1 groups of columns
    ASSERT_EQ(band.ier, 0);
    // Band and dense storage differ in layout, so only the solutions are compared.
    expectClose(band.solution, dense.solution, 1e-9);
}

}  // namespace
