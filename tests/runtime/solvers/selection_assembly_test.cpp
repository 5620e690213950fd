/*
 * Checks the routines that build square systems from a selection of rows and columns.
 * CreateJacFull and its variants copy the rows flagged as kept and fill each free column with a
 * unit row. DummyLinearVar drops zero columns and appends selection rows, and NonLinearRoutine
 * builds the matching residual. Inputs are column-major, made by columnMajor, and each result is
 * compared whole against an expected array whose guard entries hold kSentinel, so any write past
 * the end shows. Each test watches messages through a MessageCapture, and the only error any test
 * expects is the loss-of-rank message of kind 2.
 */
#include "runtime/solvers/selection_assembly.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "runtime/solvers/state_selection.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace {

constexpr double kSentinel = -777.0;
constexpr char kLossOfRank[] = "Unexpected loss of rank for linear system.";

// Row-major literal to column-major storage (leading dimension = rows), plus guard entries.
std::vector<double> columnMajor(const std::vector<std::vector<double>>& rows, int guard = 0) {
    const int m = static_cast<int>(rows.size()), n = static_cast<int>(rows[0].size());
    // Guard entries past m*n keep kSentinel, the value the routines must leave untouched.
    std::vector<double> a(m * n + guard, kSentinel);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) a[i + j * m] = rows[i][j];
    return a;
}

bool onlyErrorIsLossOfRank(const krt_test::MessageCapture& c) {
    // True only when exactly one message was written, of kind 2, with the loss-of-rank text.
    return c.messages().size() == 1 && c.messages()[0].kind == 2 && c.messages()[0].text == kLossOfRank;
}

TEST(CreateJacFull, KeptRowsThenUnitRows) {
    krt_test::MessageCapture capture;
    const auto src = columnMajor({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    {  // rows 1 and 3 kept, column 2 not determined by them
        std::vector<double> dst(9 + 3, kSentinel);
        // The first three words flag the kept rows (1 and 3) and the last three flag the columns
        // those rows determine (1 and 3); the free column 2 gets the unit row (0, 1, 0), and the
        // three guards must stay kSentinel.
        const int flags[6] = {1, 0, 1, 1, 0, 1};
        EXPECT_EQ(CreateJacFull1(src.data(), 3, dst.data(), 3, 3, 3, flags), 2);
        EXPECT_EQ(dst, columnMajor({{1, 2, 3}, {7, 8, 9}, {0, 1, 0}}, 3));
    }
    {  // every row kept: rows copied only (bit 1 of each word counts)
        std::vector<double> dst(9, kSentinel);
        // Only the lowest bit of each word counts: 3, 1 and 5 all keep their row, so the copy is
        // exact and 0 is returned.
        const int flags[6] = {3, 1, 5, 0, 0, 0};
        EXPECT_EQ(CreateJacFull(src.data(), dst.data(), 3, 3, 3, flags), 0);
        EXPECT_EQ(dst, src);
    }
    EXPECT_TRUE(capture.messages().empty());
}

TEST(CreateJacFull, NeverWritesBeyondNRowsOrColumns) {
    {  // too few free columns: the row left over is cleared and the loss of rank reported
        krt_test::MessageCapture capture;
        const auto src = columnMajor({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
        std::vector<double> dst(9 + 3, kSentinel);
        // Row 1 is kept and columns 1 and 2 are determined, so only column 3 is free: one unit row
        // (0, 0, 1) follows, and the third row, with no free column left, is zeroed.
        const int flags[6] = {1, 0, 0, 1, 1, 0};
        EXPECT_EQ(CreateJacFull1(src.data(), 3, dst.data(), 3, 3, 3, flags), 3);
        EXPECT_EQ(dst, columnMajor({{1, 2, 3}, {0, 0, 1}, {0, 0, 0}}, 3));
        EXPECT_TRUE(onlyErrorIsLossOfRank(capture));
    }
    {  // more kept rows than unknowns: only n rows are copied
        krt_test::MessageCapture capture;
        const auto src = columnMajor({{1, 2}, {3, 4}, {5, 6}, {7, 8}});
        std::vector<double> dst(4 + 2, kSentinel);
        // All four rows are kept over two unknowns, so rows 3 and 4 are dropped; the 2 x 2
        // destination with leading dimension 2 plus two guards shows nothing is written past it.
        const int flags[6] = {1, 1, 1, 1, 0, 0};
        EXPECT_EQ(CreateJacFull1(src.data(), 4, dst.data(), 2, 4, 2, flags), 0);
        EXPECT_EQ(dst, columnMajor({{1, 2}, {3, 4}}, 2));
        EXPECT_TRUE(capture.messages().empty());
    }
}

TEST(CreateJacFull, LinearSystemGetsItsFillValues) {
    const int flags[6] = {1, 0, 1, 1, 0, 1};
    {
        krt_test::MessageCapture capture;
        auto a = columnMajor({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
        std::vector<double> b{10, 20, 30};
        const double v[1] = {99};
        // Works in place: a gets the kept rows and then the unit row, and b gets the kept entries
        // 10 and 30 followed by v[0] = 99 for the unit row.
        CreateJacFullLin(a.data(), b.data(), v, 3, 3, 3, flags);
        EXPECT_EQ(a, columnMajor({{1, 2, 3}, {7, 8, 9}, {0, 1, 0}}));
        EXPECT_EQ(b, (std::vector<double>{10, 30, 99}));
        EXPECT_TRUE(capture.messages().empty());
    }
    {  // without fill values: reported, the rest of b left as it was
        krt_test::MessageCapture capture;
        auto a = columnMajor({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
        std::vector<double> b{10, 20, 30};
        // Without fill values, b[2] keeps its old 30 and the loss of rank is reported.
        CreateJacFullLin(a.data(), b.data(), nullptr, 3, 3, 3, flags);
        EXPECT_EQ(b, (std::vector<double>{10, 30, 30}));
        EXPECT_TRUE(onlyErrorIsLossOfRank(capture));
    }
}

TEST(DummyLinearVar, ZeroColumnsAreDroppedAndCounted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int m = 2;
    {  // no zero column: nothing moves, the count is end
        auto a = columnMajor({{1, 0, 3}, {0, 2, 4}});
        const auto before = a;
        std::vector<int> iwork(3 * m + 1 + 3, 0);
        // Counting on, columns 0 to 3 are scanned; the count goes to iwork[3m], and the flag of
        // column j (from 0) goes to iwork[3m + 1 + j].
        DummyLinearVar1(1, a.data(), nullptr, nullptr, 0, 3, m, iwork.data());
        // With no zero column, the count is the end column, 3.
        EXPECT_EQ(iwork[3 * m], 3);
        EXPECT_EQ(a, before);
    }
    {  // column 2 is zero, column 4 holds a NaN (non-zero); column 1 lies before start
        auto a = columnMajor({{1, 0, 3, 0}, {2, 0, 4, nan}});
        std::vector<int> iwork(3 * m + 1 + 4, 0);
        std::vector<double> x{10, 20, 30, 40};
        std::vector<double> q(6, -1.0);
        // Columns from index 1 to 4 are scanned: column 2 (zero) is dropped, columns 3 and 4 and
        // their x entries move one place left, x's last entry keeps 40, and the count 3 is the new
        // end.
        DummyLinearVar1a(1, a.data(), nullptr, x.data(), 1, 4, m, iwork.data(), nullptr, q.data());
        EXPECT_EQ(iwork[3 * m], 3);
        EXPECT_EQ((std::vector<int>{iwork[3 * m + 2], iwork[3 * m + 3], iwork[3 * m + 4]}),
                  (std::vector<int>{0, 1, 1}));
        EXPECT_EQ(q, (std::vector<double>{0, 1, 1, 0, 0, 0}));  // columns 3 and 4 newly non-zero
        EXPECT_EQ(a[2], 3.0);
        EXPECT_EQ(a[3], 4.0);
        EXPECT_EQ(a[4], 0.0);
        EXPECT_TRUE(std::isnan(a[5]));
        EXPECT_EQ(x, (std::vector<double>{10, 30, 40, 40}));
        // A pass without counting reuses the stored flags.
        auto again = columnMajor({{1, 0, 5, 0}, {2, 0, 6, 7}});
        // With counting off, the flags stored in iwork by the call above decide what is dropped,
        // so column 2 goes again and columns 3 and 4 shift left.
        DummyLinearVar1(0, again.data(), nullptr, nullptr, 1, 4, m, iwork.data());
        EXPECT_EQ(again[2], 5.0);
        EXPECT_EQ(again[4], 0.0);
        EXPECT_EQ(again[5], 7.0);
    }
}

// One constraint row (1, 0.5, 0.2) over three candidates; the count stored behind the selection work.
struct Constraint {
    static constexpr int n = 3;
    // Rows 2 and 3 hold 9s for the selection routines to overwrite; the constructor puts the count
    // 1 at iwork[3n].
    std::vector<double> a = columnMajor({{1, 0.5, 0.2}, {9, 9, 9}, {9, 9, 9}});
    std::vector<double> w = std::vector<double>(n * n);
    std::vector<double> p = std::vector<double>(n * n, -1.0);
    std::vector<int> iwork = std::vector<int>(3 * n + 1 + n, 0);
    std::vector<double> x = std::vector<double>(n, -1.0);
    Constraint() { iwork[3 * n] = 1; }
};

TEST(DummyLinearVar, SelectionRowsAreAppended) {
    krt_test::MessageCapture capture;
    std::int32_t basicI[16] = {};
    // Installs basicI as the integer words in which the 2b call below sets its stop request.
    setBasicStruct(nullptr, basicI);
    Constraint c;
    const double s[3] = {1, 2, 3};
    std::vector<double> t(2, -1.0);
    // With count 1, the candidates after the first are selected: t and x[1..2] take s[1] and s[2],
    // and rows 2 and 3 of a become unit rows for columns 2 and 3; x[0] keeps -1.
    DummyLinearVar2a(c.a.data(), c.w.data(), c.x.data(), 1, nullptr, 3, c.iwork.data(), c.p.data(), s, t.data());
    EXPECT_EQ(t, (std::vector<double>{2, 3}));
    EXPECT_EQ(c.a, columnMajor({{1, 0.5, 0.2}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(c.x, (std::vector<double>{-1, 2, 3}));

    // The eliminated variable's entry vanishes: an event is requested; the
    // rows are rewritten only when the count changed.
    c.a[0] = 0.0;
    const double t2[2] = {7, 8};
    // a[0], the first candidate's coefficient in the constraint row, is now zero; the call sets
    // the stop request and still copies t2 into x[1..2].
    DummyLinearVar2b(c.a.data(), c.w.data(), c.x.data(), nullptr, 1, 3, c.iwork.data(), c.p.data(), t2);
    EXPECT_EQ(basicI[krt::kBasicIWordStopRequest], 1);
    EXPECT_EQ(c.x, (std::vector<double>{-1, 7, 8}));
    c.a[1] = 5.0;
    DummyLinearVar2b(c.a.data(), c.w.data(), c.x.data(), nullptr, 0, 3, c.iwork.data(), c.p.data(), t2);
    EXPECT_EQ(c.a[1], 0.0);  // row 2 rewritten from P
}

TEST(DummyLinearVar, ProductsOfTheCountedRows) {
    krt_test::MessageCapture capture;
    Constraint c;
    c.iwork[3 * Constraint::n + 1] = 1;  // column 1 counted
    const double s[3] = {1, 2, 3};
    std::vector<double> t(3, -1.0), d{1, -1};
    // x[0] = 1*1 + 0.5*2 + 0.2*3 = 2.6 and is also stored in d[1] while d[0] keeps 1; t gets s[1]
    // and s[2] and then 0.
    DummyLinearVar2c(c.a.data(), c.w.data(), c.x.data(), 0, 1, 3, c.iwork.data(), c.p.data(), s, t.data(), d.data());
    EXPECT_DOUBLE_EQ(c.x[0], 2.6);  // (1, 0.5, 0.2) . (1, 2, 3)
    EXPECT_DOUBLE_EQ(d[1], 2.6);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(t, (std::vector<double>{2, 3, 0}));
    EXPECT_EQ(c.x[1], 2.0);
    EXPECT_EQ(c.x[2], 3.0);
}

TEST(NonLinearRoutine, KeptResidualsThenSelectionRows) {
    const int flags[3] = {1, 0, 1};
    const double in[3] = {5, 6, 7};
    const double p[3] = {0, 1, 0};  // 3 x 1
    const double v[3] = {1, 2, 3};
    const double s[1] = {0.5};
    std::vector<double> out(3 + 1, kSentinel);
    // The kept residuals in[0] and in[2] come first (5, 7); the selection row adds P'v - s = (0*1
    // + 1*2 + 0*3) - 0.5 = 1.5; the guard stays kSentinel.
    NonLinearRoutine(3, 3, out.data(), flags, in, p, v, s);
    EXPECT_EQ(out, (std::vector<double>{5, 7, 1.5, kSentinel}));
    std::vector<double> copyOnly(3, kSentinel);
    // Without P, only the kept residuals are written and out[2] is left alone.
    NonLinearRoutine(3, 3, copyOnly.data(), flags, in, nullptr, v, s);
    EXPECT_EQ(copyOnly, (std::vector<double>{5, 7, kSentinel}));
    const int all[3] = {1, 1, 1};
    std::vector<double> short1(1 + 1, kSentinel);
    // The second argument caps the output: with all three rows kept and 1 given, only out[0] is
    // written.
    NonLinearRoutine(3, 1, short1.data(), all, in, nullptr, v, s);
    EXPECT_EQ(short1, (std::vector<double>{5, kSentinel}));
}

}  // namespace
