#include "runtime/solvers/state_selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/runtime/base/message_capture.hpp"

namespace {

// A pendulum of length 1 at angle theta (degrees): candidates x and y, one
// constraint x^2 + y^2 = 1 with the Jacobian (2x, 2y).
struct Pendulum {
    static constexpr int n = 2, nc = 1;
    std::vector<double> g = std::vector<double>(n * n, 0.0);
    std::vector<double> w = std::vector<double>(n * nc, 0.0);
    std::vector<int> iwork = std::vector<int>(3 * n, 0);
    std::vector<double> p = std::vector<double>(n * (n - nc), -1.0);

    void at(double degrees) {
        const double t = degrees * std::numbers::pi / 180.0;
        g[0] = 2 * std::sin(t);
        g[n] = -2 * std::cos(t);
    }
    int compute() { return ComputeP(g.data(), w.data(), nc, nc, n, iwork.data(), p.data()); }
    int check() { return CheckP(g.data(), w.data(), nc, n, iwork.data(), p.data()); }
    // First angle of the sweep at which the check asks for a new selection, or NaN.
    double firstSwitch(double from, double to, double step) {
        for (double d = from; step > 0 ? d <= to : d >= to; d += step) {
            at(d);
            if (check() == 1) return d;
        }
        return NAN;
    }
};

TEST(StateSelection, PendulumSweepKeepsTheSelectionUntilTheWeightIsOvercome) {
    krt_test::MessageCapture instance;  // evaluation mode 0, pivot weight 0.9
    Pendulum pd;
    pd.at(30.0);
    EXPECT_EQ(pd.compute(), 1);
    EXPECT_EQ(pd.iwork[0], 2);  // y, the larger entry, is eliminated
    EXPECT_EQ(pd.p, (std::vector<double>{1.0, 0.0}));  // x is the state
    // Past 45 degrees x has the larger entry, but the choice holds until
    // 0.9 |x| > |y|, at atan(1 / 0.9) = 48.01 degrees.
    pd.at(46.0);
    EXPECT_EQ(pd.check(), 0);
    EXPECT_EQ(pd.firstSwitch(30.0, 60.0, 0.5), 48.5);
    EXPECT_EQ(pd.compute(), 1);
    EXPECT_EQ(pd.iwork[0], 1);
    EXPECT_EQ(pd.p, (std::vector<double>{0.0, 1.0}));  // now y is the state
    EXPECT_EQ(pd.check(), 0);
    // Back down: 0.9 |y| > |x| below atan(0.9) = 41.99 degrees.
    EXPECT_EQ(pd.firstSwitch(48.5, 30.0, -0.5), 41.5);
    EXPECT_EQ(pd.p, (std::vector<double>{0.0, 1.0}));  // checks never change the selection
    EXPECT_EQ(pd.iwork[0], 1);
    EXPECT_TRUE(instance.messages().empty());
}

TEST(StateSelection, CheckIsInertWhileTheEvaluationModeIsNotZero) {
    krt_test::MessageCapture instance;
    std::int32_t basicI[16] = {};
    setBasicStruct(nullptr, basicI);
    Pendulum pd;
    pd.at(30.0);
    pd.compute();
    pd.at(70.0);
    basicI[krt::kBasicIWordEvaluationMode] = 1;
    pd.w.assign(pd.w.size(), 123.0);
    const std::vector<int> before = pd.iwork;
    EXPECT_EQ(pd.check(), 0);
    EXPECT_EQ(pd.w, std::vector<double>(pd.w.size(), 123.0));  // nothing factorised
    EXPECT_EQ(pd.iwork, before);
    basicI[krt::kBasicIWordEvaluationMode] = 0;
    EXPECT_EQ(pd.check(), 1);
    EXPECT_EQ(pd.iwork[2 * Pendulum::n], 1);  // trial pivot: x
    EXPECT_EQ(pd.iwork[0], 2);                // accepted pivot unchanged
}

TEST(StateSelection, NominalValuesSingularJacobianAndAVanishingPivot) {
    krt_test::MessageCapture instance;
    const int n = 3, nc = 1;
    std::vector<double> g(n * n, 0.0), w(n * nc), p(n * (n - nc), -1.0);
    std::vector<int> iwork(3 * n, 0);
    // Row 1: (1, 2, 3), nominal values (10, 0.5, 2): scaled entries 0.1, 4, 1.5.
    g[0] = 1;
    g[n] = 2;
    g[2 * n] = 3;
    const double nominal[3] = {10, 0.5, 2};
    EXPECT_EQ(ComputeP2(g.data(), w.data(), nc, nc, n, iwork.data(), p.data(), nominal), 2);
    EXPECT_EQ(iwork[0], 2);
    EXPECT_EQ(p, (std::vector<double>{0.1, 0, 0, 0, 0, 0.5}));
    EXPECT_EQ(CheckP2(g.data(), w.data(), nc, n, iwork.data(), p.data(), nominal), 0);

    // The eliminated variable's entry vanishes: the check fails, the next selection moves on.
    g[n] = 0.0;
    EXPECT_EQ(CheckP(g.data(), w.data(), nc, n, iwork.data(), p.data()), 1);
    EXPECT_EQ(ComputeP(g.data(), w.data(), nc, nc, n, iwork.data(), p.data()), 2);
    EXPECT_EQ(iwork[0], 3);
    EXPECT_EQ(p, (std::vector<double>{1, 0, 0, 0, 1, 0}));

    // A zero Jacobian: no states, P unchanged; the check asks for a new selection.
    std::vector<double> zero(n * n, 0.0);
    const std::vector<double> kept = p;
    EXPECT_EQ(ComputeP(zero.data(), w.data(), nc, nc, n, iwork.data(), p.data()), 0);
    EXPECT_EQ(p, kept);
    EXPECT_EQ(CheckP(zero.data(), w.data(), nc, n, iwork.data(), p.data()), 1);
}

// Rows: r1 = (1, 2, 0), r2 = 2 r1, r3 = (0, 0, 3), stored with stride 4; rank 2.
struct Redundant {
    static constexpr int m = 3, n = 3, a = 3, stride = 4;
    std::vector<double> source = std::vector<double>(stride * n, 0.0);
    std::vector<double> w = std::vector<double>(m * n);
    std::vector<int> iwork = std::vector<int>(4 * a + m + n, 0);
    std::vector<int> words = std::vector<int>(m + n, 0);
    std::vector<double> p = std::vector<double>(n * n, -1.0);
    Redundant() {
        set(1, 1, 1);
        set(1, 2, 2);
        set(2, 1, 2);
        set(2, 2, 4);
        set(3, 3, 3);
    }
    void set(int i, int j, double v) { source[(i - 1) + (j - 1) * stride] = v; }
};

TEST(CompleteSelection, RankLossWithinTheRowLimitIsReported) {
    krt_test::MessageCapture instance;
    Redundant r;
    std::vector<double> x{1, 2, 3}, y(3, -1.0);
    ComputePfull(r.source.data(), r.w.data(), r.stride, r.m, r.n, 3, r.a, r.iwork.data(), r.words.data(), r.p.data(),
                 x.data(), y.data());
    ASSERT_EQ(instance.messages().size(), 1u);
    EXPECT_EQ(instance.messages()[0].kind, 2);
    EXPECT_EQ(instance.messages()[0].text, "Redundant linear system was too singular, rank=2\n");
    EXPECT_EQ(r.words, std::vector<int>(6, 0));  // selection untouched
    EXPECT_EQ(y, std::vector<double>(3, -1.0));
}

TEST(CompleteSelection, RankLossBeyondTheRowLimitSelectsAndMarks) {
    krt_test::MessageCapture instance;
    Redundant r;
    std::vector<double> x{5, 6, 7}, y(3, -1.0);
    ComputePfull3(r.source.data(), r.w.data(), r.stride, r.m, r.n, 1, r.a, 0, r.iwork.data(), r.words.data(),
                  r.p.data(), x.data(), y.data());
    EXPECT_TRUE(instance.messages().empty());
    // Step 1 searches row 1 only: pivot (1, 2); then (3, 3). The third step
    // failed beyond the row limit and its pivots are cleared.
    EXPECT_EQ(std::vector<int>(r.iwork.begin(), r.iwork.begin() + 6), (std::vector<int>{1, 3, 0, 2, 3, 0}));
    // Row 2 and column 1 are not pivots; the pivots changed and their number too.
    EXPECT_EQ(r.words, (std::vector<int>{29, 4, 29, 4, 29, 29}));
    EXPECT_EQ(std::vector<double>(r.p.begin(), r.p.begin() + 3), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(y[0], 5.0);

    // The same matrix passes the check; with the evaluation mode set nothing is checked.
    EXPECT_EQ(CheckPfull(r.source.data(), r.w.data(), r.stride, r.m, r.n, 1, r.a, r.iwork.data(), r.words.data()), 0);
    // Rows 2 and 3 trade places: row 3, a pivot now, becomes the dependent one.
    Redundant changed;
    changed.set(2, 1, 0);
    changed.set(2, 2, 0);
    changed.set(2, 3, 3);
    changed.set(3, 1, 2);
    changed.set(3, 2, 4);
    changed.set(3, 3, 0);
    EXPECT_EQ(CheckPfull3(changed.source.data(), r.w.data(), r.stride, r.m, r.n, 1, r.a, 0, r.iwork.data(),
                          r.words.data()),
              1);
    std::int32_t basicI[16] = {};
    basicI[krt::kBasicIWordEvaluationMode] = 2;
    setBasicStruct(nullptr, basicI);
    EXPECT_EQ(CheckPfull3(changed.source.data(), r.w.data(), r.stride, r.m, r.n, 1, r.a, 0, r.iwork.data(),
                          r.words.data()),
              0);
}

}  // namespace
