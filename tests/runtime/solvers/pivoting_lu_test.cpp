/*
 * Checks the row-weighted LU factorizations against the reference LAPACK routines, the
 * complete-pivoting factorization dgeff2 with its row and column search limits, and the conversion
 * of pivot sequences into selection flags. With no row flagged, weightedGetf2 must match dgetf2_
 * byte for byte, and weightedGetrf must match dgetrf_ exactly in its pivots and to rounding in its
 * values. Each test first creates a MessageCapture, which collects the messages and also holds the
 * pivot weight the factorizations read; one test changes that weight through instance.data().
 * Matrices are column-major and pivot indices one-based, as in LAPACK.
 */
#include "runtime/solvers/pivoting_lu.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/base/lapack.hpp"
#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/solvers/solver_test_support.hpp"

using namespace solvertest;

namespace {

TEST(WeightedLu, WithoutFlagsUnblockedEqualsLapackExactly) {
    struct Case {
        int m, n;
    };
    krt_test::MessageCapture instance;  // pivot weight 0.9
    for (const Case c : {Case{1, 1}, Case{7, 5}, Case{5, 7}, Case{12, 12}}) {
        // The seed 10*m + n differs for each case, so each shape gets its own reproducible matrix.
        const Matrix a = randomMatrix(c.m, c.n, 10 * c.m + c.n);
        const int k = std::min(c.m, c.n);
        Matrix mine = a, noFlags = a, lapack = a;
        // zeros gives one unset flag per row; it must act exactly like passing nullptr on the
        // second call.
        std::vector<int> piv(k), piv2(k), lpiv(k), zeros(c.m, 0);
        // Starting at -1, an info the routine left unwritten would not match LAPACK's 0.
        int info = -1, info2 = -1, linfo = -1;
        krt::weightedGetf2(c.m, c.n, mine.data(), c.m, piv.data(), zeros.data(), &info);
        krt::weightedGetf2(c.m, c.n, noFlags.data(), c.m, piv2.data(), nullptr, &info2);
        // The Fortran interface takes every argument by pointer, hence &c.m and &c.n.
        dgetf2_(&c.m, &c.n, lapack.data(), &c.m, lpiv.data(), &linfo);
        EXPECT_EQ(info, linfo);
        EXPECT_EQ(piv, lpiv);
        EXPECT_EQ(piv2, lpiv);
        // memcmp compares bytes, so even the sign of a zero must agree with LAPACK.
        EXPECT_EQ(0, std::memcmp(mine.data(), lapack.data(), sizeof(double) * mine.size())) << c.m << "x" << c.n;
        EXPECT_EQ(0, std::memcmp(noFlags.data(), lapack.data(), sizeof(double) * mine.size()));
    }
}

TEST(WeightedLu, WithoutFlagsBlockedEqualsLapackToRounding) {
    struct Case {
        int m, n;
    };
    krt_test::MessageCapture instance;
    for (const Case c : {Case{150, 150}, Case{200, 130}, Case{130, 200}, Case{20, 20}}) {
        const Matrix a = randomMatrix(c.m, c.n, c.m + 3 * c.n);
        const int k = std::min(c.m, c.n);
        Matrix mine = a, lapack = a;
        std::vector<int> piv(k), lpiv(k), zeros(c.m, 0);
        int info = -1, linfo = -1;
        krt::weightedGetrf(c.m, c.n, mine.data(), c.m, piv.data(), zeros.data(), &info);
        dgetrf_(&c.m, &c.n, lapack.data(), &c.m, lpiv.data(), &linfo);
        EXPECT_EQ(info, linfo);
        EXPECT_EQ(piv, lpiv) << c.m << "x" << c.n;
        // The blocked path may sum in another order than dgetrf_, so values are held to 1e-11 of
        // the largest entry while the pivots must still match exactly.
        EXPECT_LT(maxAbsDiff(mine, lapack), 1e-11 * maxAbs(lapack)) << c.m << "x" << c.n;
    }
}

TEST(WeightedLu, FlaggedRowsCompeteWithTheWeightAndFlagsTravel) {
    krt_test::MessageCapture instance;
    struct Case {
        double first, second;  // column 1, rows 1 and 2; row 1 flagged
        int expectedPivot;
    };
    // A flagged row's magnitude counts times the weight 0.9: |1.0| counts as 0.9, so it loses to
    // 1.0 and 0.95, beats 0.85 and 0.899, and the sign of the entry makes no difference.
    for (const Case c : {Case{1.0, 1.0, 2}, Case{1.0, 0.95, 2}, Case{1.0, 0.85, 1}, Case{-1.0, 0.899, 1}}) {
        // Column-major 3 x 2: column 1 is (first, second, 0.5), column 2 is (3.0, 0.2, 0.7).
        std::vector<double> a{c.first, c.second, 0.5, 3.0, 0.2, 0.7};  // 3 x 2
        std::vector<int> piv(2), flags{1, 0, 0};
        int info = -1;
        krt::weightedGetrf(3, 2, a.data(), 3, piv.data(), flags.data(), &info);
        EXPECT_EQ(info, 0);
        EXPECT_EQ(piv[0], c.expectedPivot) << c.second;
        // The flag moved with its row: after the first interchange position 1 holds the pivot row's flag.
        EXPECT_EQ(flags[0], c.expectedPivot == 1 ? 1 : 0);
    }
    // Another weight in the instance changes the choice.
    instance.data().pivotWeight = 0.99;
    // With weight 0.99 the flagged 1.0 counts as 0.99 and beats 0.95, so row 1 stays the pivot.
    std::vector<double> a{1.0, 0.95, 0.5};
    std::vector<int> piv(1), flags{1, 0, 0};
    int info = -1;
    krt::weightedGetf2(3, 1, a.data(), 3, piv.data(), flags.data(), &info);
    EXPECT_EQ(piv[0], 1);
}

TEST(WeightedLu, ArgumentErrorsAndZeroPivot) {
    krt_test::MessageCapture instance;
    double a[4] = {0, 0, 0, 1};
    int piv[2] = {-7, -7}, info = 0;
    // Negative m gives -1 and negative n gives -2, following the argument positions.
    krt::weightedGetf2(-1, 2, a, 2, piv, nullptr, &info);
    EXPECT_EQ(info, -1);
    krt::weightedGetrf(2, -1, a, 2, piv, nullptr, &info);
    EXPECT_EQ(info, -2);
    // lda 2 is below m = 3, reported as -4, the position of lda.
    krt::weightedGetrf(3, 2, a, 2, piv, nullptr, &info);
    EXPECT_EQ(info, -4);
    EXPECT_EQ(piv[0], -7);  // nothing written
    // The first column of a is (0, 0), so the first pivot is zero and info is 1; this is a result,
    // not an error, and no message is written.
    krt::weightedGetf2(2, 2, a, 2, piv, nullptr, &info);
    EXPECT_EQ(info, 1);  // first column exactly zero
    EXPECT_TRUE(instance.messages().empty());
}

TEST(CompletePivotingLu, SearchRegionsLimitsAndRejection) {
    krt_test::MessageCapture instance;
    // 4 x 3; the largest entry lies in row 4, beyond the row limit 2.
    std::vector<double> a{1.0, 2.0, 0.0, 9.0,   //
                          0.5, 0.1, 0.0, 0.0,   //
                          0.0, 3.0, 1e-9, 0.0};
    std::vector<int> rp(3), cp(3);
    int info = -1;
    // Arguments as used here: m, n, column limit, row limit, number of steps, a, lda, row and
    // column pivots, row and column flags, info; a column limit of 0 restricts nothing, as the 3.0
    // from column 3 is picked.
    krt::dgeff2(4, 3, 0, 2, 3, a.data(), 4, rp.data(), cp.data(), nullptr, nullptr, &info);
    // Step 1 searches rows 1..2 only: the 3.0 at (2, 3).
    EXPECT_EQ(rp[0], 2);
    EXPECT_EQ(cp[0], 3);
    EXPECT_EQ(info, 0);
    EXPECT_GE(rp[2], 3);  // step 3 searches every remaining row

    // Beyond the row limit a pivot of 1e-8 or less is rejected; the steps go on.
    std::vector<double> b{1.0, 0.0, 0.0, 1e-9};  // 2 x 2
    std::vector<int> rp2(2, 0), cp2(2, 0);
    krt::dgeff2(2, 2, 0, 1, 2, b.data(), 2, rp2.data(), cp2.data(), nullptr, nullptr, &info);
    // info 2 names the step whose pivot was rejected, and that step still records row 2 as its
    // pivot.
    EXPECT_EQ(info, 2);
    EXPECT_EQ(rp2[1], 2);

    // Column limit: columns beyond it count as zero.
    std::vector<double> c{1.0, 0.0, 5.0, 0.0};  // 2 x 2, (1, 2) = 5 beyond column limit 1
    // Without the column limit, the 5 would be the pivot.
    krt::dgeff2(2, 2, 1, 2, 1, c.data(), 2, rp2.data(), cp2.data(), nullptr, nullptr, &info);
    EXPECT_EQ(cp2[0], 1);
}

TEST(CompletePivotingLu, FlagsWeightsAndZeroMatrix) {
    krt_test::MessageCapture instance;
    // Equal magnitudes; row 1 and column 1 flagged: the entry (2, 2) wins.
    std::vector<double> a{2.0, 2.0, 2.0, 2.0};
    std::vector<int> rp(1), cp(1), rf{1, 0}, cf{1, 0};
    int info = -1;
    // Every entry is 2.0, so only the flags decide: (2, 2) is the one entry whose row and column
    // are both unflagged.
    krt::dgeff2(2, 2, 0, 2, 1, a.data(), 2, rp.data(), cp.data(), rf.data(), cf.data(), &info);
    EXPECT_EQ(rp[0], 2);
    EXPECT_EQ(cp[0], 2);
    EXPECT_EQ(rf, (std::vector<int>{0, 1}));  // flags travel with the interchange
    EXPECT_EQ(cf, (std::vector<int>{0, 1}));

    std::vector<double> z(6, 0.0);
    std::vector<int> zr(2, -1), zc(2, -1);
    // In an all-zero 3 x 2 matrix, info 1 marks the first zero pivot; both steps still record
    // their own row and column, so the pivots come back as the identity.
    krt::dgeff2(3, 2, 0, 3, 2, z.data(), 3, zr.data(), zc.data(), nullptr, nullptr, &info);
    EXPECT_EQ(info, 1);
    EXPECT_EQ(zr, (std::vector<int>{1, 2}));
    EXPECT_EQ(zc, (std::vector<int>{1, 2}));
}

TEST(CompletePivotingLu, ArgumentChecksInOrder) {
    krt_test::MessageCapture instance;
    double a[4] = {1, 0, 0, 1};
    int rp[2], cp[2], info = 0;
    struct Case {
        int m, n, columnLimit, k, lda, expected;
    };
    // Each case breaks one argument: m gives -1, n gives -2, a column limit above n or below 0
    // gives -3, k above min(m, n) or below 0 gives -4, lda below m gives -6; a 0 x 0 matrix with
    // lda 1 is accepted.
    for (const Case c : {Case{-1, 2, 0, 1, 2, -1}, Case{2, -1, 0, 1, 2, -2}, Case{2, 2, 0, 3, 2, -4},
                         Case{2, 2, 0, -1, 2, -4}, Case{2, 2, 0, 2, 1, -6}, Case{2, 2, 3, 2, 2, -3},
                         Case{2, 2, -1, 2, 2, -3}, Case{0, 0, 0, 0, 1, 0}}) {
        krt::dgeff2(c.m, c.n, c.columnLimit, 2, c.k, a, c.lda, rp, cp, nullptr, nullptr, &info);
        EXPECT_EQ(info, c.expected) << c.m << " " << c.n << " " << c.k;
    }
}

TEST(SelectionFromPivots, MarksTheIndicesThatWereNotPivots) {
    struct Case {
        int count, n;
        std::vector<int> pivots, expected;
    };
    // The pivots are applied as interchanges to 1..n, and the first count positions are the
    // pivots: for {3, 4} over 4, [1,2,3,4] becomes [3,2,1,4] and then [3,4,1,2], so 1 and 2 get 1.
    // A zero pivot ends the sequence, and when the first one is zero every flag stays 0.
    const std::vector<Case> cases{
        {2, 4, {3, 4}, {1, 1, 0, 0}},
        {1, 3, {1}, {0, 1, 1}},
        {2, 3, {2, 2}, {0, 0, 1}},        // rows 2, then 1 (now at position 2)
        {3, 4, {2, 0, 0}, {1, 0, 1, 1}},  // only the first pivot defined
        {2, 3, {0, 0}, {0, 0, 0}},        // no previous selection
    };
    for (const Case& c : cases) {
        std::vector<int> flags(c.n + 1, 77);  // one guard entry behind
        krt::selectionFromPivots(c.count, c.n, c.pivots.data(), flags.data());
        EXPECT_EQ(std::vector<int>(flags.begin(), flags.begin() + c.n), c.expected);
        EXPECT_EQ(flags[c.n], 77);
    }
    std::vector<int> rows(3), cols(2);
    const int rowPivots[2] = {3, 3}, colPivots[2] = {2, 2};
    // Rows 1..3 under {3, 3} become [3,1,2], leaving row 2 unpicked; columns 1..2 under {2, 2}
    // become [2,1], leaving none unpicked.
    krt::selectionFromPivots2(2, 2, 3, rowPivots, colPivots, rows.data(), cols.data());
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(cols, (std::vector<int>{0, 0}));
}

}  // namespace
