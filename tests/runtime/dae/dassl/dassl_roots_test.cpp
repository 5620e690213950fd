// DASSL and ODASSL with root finding: a bouncing ball with analytic impact
// times, crossing directions, a zero crossing function at the start,
// crossing functions that cannot be evaluated, and (DASSL) the model-data
// updates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/dae/dassl/dassl_problem.hpp"

namespace {

using krt_test::DaeProblem;
using krt_test::DaeRun;

constexpr double kG = 9.81;
constexpr double kE = 0.8;  // coefficient of restitution

// Height and velocity of a falling ball, residual f - y'; one crossing
// function: the height minus level.
DaeProblem ball(double level = 0.0) {
    DaeProblem p;
    p.n = 2;
    p.residual = [](double, const double* y, const double* yp, double* d, int*) {
        d[0] = y[1] - yp[0];
        d[1] = -kG - yp[1];
    };
    p.crossings = [level](double, const double* y, double* g) {
        g[0] = y[0] - level;
        return true;
    };
    return p;
}

// The scenarios run with DASSL's root driver (false) and ODASSL's (true).
class DasslRoots : public testing::TestWithParam<bool> {
protected:
    DaeProblem ballFor(double level = 0.0) const {
        DaeProblem p = ball(level);
        if (GetParam()) p.neqtot = p.n;
        return p;
    }
};

INSTANTIATE_TEST_SUITE_P(Drivers, DasslRoots, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Odassl" : "Dassl"; });

TEST_P(DasslRoots, BouncingBallImpactsAtTheirAnalyticTimes) {
    for (int jcross : {0, -1}) {
        SCOPED_TRACE(jcross);
        krt_test::MessageCapture capture;
        DaeProblem p = ballFor();
        DaeRun run(p, 0.0, {1.0, 0.0}, {0.0, -kG}, 1e-8, 1e-10, 1);
        run.jcross[0] = jcross;
        // Dropped from height 1: the first impact after sqrt(2/g), then each
        // flight lasts e times the one before.
        const double t1 = std::sqrt(2.0 / kG);
        std::vector<double> expected = {t1};
        for (int k = 1; k < 5; ++k) expected.push_back(expected.back() + 2.0 * std::pow(kE, k) * t1);
        std::vector<double> impacts;
        const double end = expected.back() + 0.05;
        double tout = 0.1;
        while (run.t < end) {
            ASSERT_EQ(run.call(std::min(tout, end)), 0) << capture.all();
            if (run.idid == 4) {
                EXPECT_EQ(run.jroot[0], 1);
                impacts.push_back(run.t);
                EXPECT_NEAR(run.y[0], 0.0, 1e-8);
                run.y = {0.0, -kE * run.y[1]};
                run.yp = {run.y[1], -kG};
                run.info[0] = 0;
                continue;
            }
            ASSERT_EQ(run.idid, 3);
            tout += 0.1;
        }
        ASSERT_EQ(impacts.size(), expected.size());
        for (size_t k = 0; k < impacts.size(); ++k) EXPECT_NEAR(impacts[k], expected[k], 1e-6) << k;
        EXPECT_GT(run.iargs.NGE, 0);
    }
}

TEST_P(DasslRoots, CrossingDirectionSelectsTheRootsThatCount) {
    const double t = std::sqrt(2.0 * 0.5 / kG);  // height 0.5 reached falling
    for (int jcross : {1, -1, 0}) {
        SCOPED_TRACE(jcross);
        krt_test::MessageCapture capture;
        DaeProblem p = ballFor(0.5);
        DaeRun run(p, 0.0, {1.0, 0.0}, {0.0, -kG}, 1e-8, 1e-10, 1);
        run.jcross[0] = jcross;
        ASSERT_EQ(run.call(0.4), 0);
        if (jcross == 1) {
            EXPECT_EQ(run.idid, 3);
        } else {
            EXPECT_EQ(run.idid, 4);
            EXPECT_NEAR(run.t, t, 1e-7);
            EXPECT_EQ(run.jroot[0], 1);
        }
    }
}

TEST_P(DasslRoots, ZeroCrossingFunctionAtTheStart) {
    krt_test::MessageCapture capture;
    DaeProblem p = ballFor();
    DaeRun run(p, 0.0, {0.0, 0.0}, {0.0, -kG}, 1e-8, 1e-10, 1);
    EXPECT_EQ(run.call(1.0), 1);
    EXPECT_EQ(run.info[0], -1);
    EXPECT_NE(capture.all().find("A root too near to initial point detected."), std::string::npos);
}

TEST_P(DasslRoots, IllegalCrossingTypeAndCount) {
    krt_test::MessageCapture capture;
    DaeProblem p = ballFor();
    DaeRun run(p, 0.0, {1.0, 0.0}, {0.0, -kG}, 1e-8, 1e-10, 1);
    run.jcross[0] = 2;
    EXPECT_EQ(run.call(1.0), 1);
    EXPECT_NE(capture.all().find("JCROSS(1) = 2"), std::string::npos) << capture.all();
    DaeRun negative(p, 0.0, {1.0, 0.0}, {0.0, -kG}, 1e-8, 1e-10, 1);
    negative.ng = -1;
    EXPECT_EQ(negative.call(1.0), 1);
    EXPECT_NE(capture.all().find("Number of root equations NG (=-1) < 0."), std::string::npos) << capture.all();
}

// A crossing at an output time is found at that time.
TEST_P(DasslRoots, CrossingAtAnOutputTime) {
    krt_test::MessageCapture capture;
    DaeProblem p = ballFor();
    p.crossings = [](double t, const double*, double* g) {
        g[0] = t - 0.5;
        return true;
    };
    DaeRun run(p, 0.0, {1.0, 0.0}, {0.0, -kG}, 1e-8, 1e-10, 1);
    ASSERT_EQ(run.call(0.5), 0);
    EXPECT_EQ(run.t, 0.5);
}

// Crossing functions that fail beyond some time inside a step: the search
// stops at the last point where they could be evaluated (IDID 14).
TEST_P(DasslRoots, FailingCrossingFunctionsEndAtTheLastGoodPoint) {
    krt_test::MessageCapture capture;
    DaeProblem p = ballFor(-100.0);
    double failBeyond = 0.42;
    p.crossings = [&failBeyond](double t, const double* y, double* g) {
        g[0] = y[0] + 100.0;
        return t <= failBeyond;
    };
    DaeRun run(p, 0.0, {1.0, 0.0}, {0.0, -kG}, 1e-8, 1e-10, 1);
    double before = 0.0;
    double tout = 0.05;
    while (true) {
        ASSERT_EQ(run.call(tout), 0);
        if (run.idid != 3) break;
        before = run.t;
        tout += 0.05;
    }
    EXPECT_EQ(run.idid, 14);
    EXPECT_GT(run.t, before);
    EXPECT_LE(run.t, failBeyond);
    EXPECT_EQ(run.jroot[0], 0);
    EXPECT_NEAR(run.y[0], 1.0 - 0.5 * kG * run.t * run.t, 1e-6);
}

// When the crossing functions fail at every point after the last checked
// one, the search ends there, not at a point where they failed.
TEST_P(DasslRoots, CrossingFunctionsFailingEverywhereEndAtTheCheckedPoint) {
    krt_test::MessageCapture capture;
    DaeProblem p = ballFor(-100.0);
    double failBeyond = 1e9;
    p.crossings = [&failBeyond](double t, const double* y, double* g) {
        g[0] = y[0] + 100.0;
        return t <= failBeyond;
    };
    DaeRun run(p, 0.0, {1.0, 0.0}, {0.0, -kG}, 1e-8, 1e-10, 1);
    run.info[3] = 1;
    run.rargs.TSTOP = 0.3;
    ASSERT_EQ(run.call(0.3), 0);
    ASSERT_EQ(run.t, 0.3);
    failBeyond = 0.3;
    run.rargs.TSTOP = 1.0;
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, 14);
    EXPECT_EQ(run.t, 0.3);
    EXPECT_EQ(run.jroot[0], 0);
    EXPECT_NEAR(run.y[0], 1.0 - 0.5 * kG * 0.09, 1e-7);
}

// After every accepted step the model's data are updated at the step end.
TEST(DasslRootDataUpdates, ModelDataUpdatedAfterAcceptedSteps) {
    krt_test::MessageCapture capture;
    static std::vector<double> updates;
    updates.clear();
    capture.data().simControl.methods.dassl.dataUpdate = [](double* t, int) { updates.push_back(*t); };
    DaeProblem p = ball();
    p.crossings = nullptr;
    DaeRun run(p, 0.0, {1.0, 0.0}, {0.0, -kG}, 1e-6, 1e-8);
    ASSERT_EQ(run.call(0.3), 0);
    EXPECT_EQ(static_cast<int>(updates.size()), run.iargs.NST);
    EXPECT_EQ(updates.back(), run.rargs.TN);
}

}  // namespace
