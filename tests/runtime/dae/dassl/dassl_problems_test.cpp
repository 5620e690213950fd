// Standard problems against references: Robertson's reaction as an index-1
// DAE (reference values from a Radau solution at rtol 1e-12, atol 1e-18 made
// with scipy), with the analytic and the difference-quotient matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/base/protocol_codes.hpp"
#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/dae/dassl/dassl_problem.hpp"

namespace {

using krt_test::DaeProblem;
using krt_test::DaeRun;

const double kRobertson40[3] = {0.7158270687194265, 9.185534764558794e-06, 0.2841637457458085};
const double kRobertson4e5[3] = {0.0049382745210283276, 1.9849940879739768e-08, 0.9950617056290281};

DaeProblem robertson(bool analytic) {
    DaeProblem p;
    p.n = 3;
    p.residual = [](double, const double* y, const double* yp, double* d, int*) {
        d[0] = -0.04 * y[0] + 1e4 * y[1] * y[2] - yp[0];
        d[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1] - yp[1];
        d[2] = y[0] + y[1] + y[2] - 1.0;
    };
    if (analytic)
        p.jacobian = [](double, const double* y, const double*, double cj, double* pd) {
            auto at = [pd](int row, int col) -> double& { return pd[col * 3 + row]; };
            at(0, 0) += -0.04 - cj;
            at(0, 1) += 1e4 * y[2];
            at(0, 2) += 1e4 * y[1];
            at(1, 0) += 0.04;
            at(1, 1) += -1e4 * y[2] - 6e7 * y[1] - cj;
            at(1, 2) += -1e4 * y[1];
            at(2, 0) += 1.0;
            at(2, 1) += 1.0;
            at(2, 2) += 1.0;
        };
    return p;
}

TEST(DasslProblems, RobertsonDaeWithTheAnalyticMatrix) {
    for (double rtol : {1e-4, 1e-6, 1e-8}) {
        SCOPED_TRACE(rtol);
        krt_test::MessageCapture capture;
        capture.data().simControl.modelKind = krt::kModelDae;
        DaeProblem p = robertson(true);
        DaeRun run(p, 0.0, {1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0}, rtol, rtol * 1e-6);
        ASSERT_EQ(run.call(40.0), 0) << capture.all();
        ASSERT_EQ(run.idid, 3) << capture.all();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(run.y[i], kRobertson40[i], 20.0 * rtol * std::fabs(kRobertson40[i]) + rtol * 1e-5) << i;
        run.info[0] = 1;
        while (run.call(4e5) == 0 && run.idid == -1) run.info[0] = 1;
        ASSERT_EQ(run.idid, 3) << capture.all();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(run.y[i], kRobertson4e5[i], 20.0 * rtol * std::fabs(kRobertson4e5[i]) + rtol * 1e-5) << i;
        EXPECT_NEAR(run.y[0] + run.y[1] + run.y[2], 1.0, 1e-12);
    }
}

}  // namespace

namespace {

// The classic stop: y3 starts at 0 with a tiny absolute tolerance, so its
// increment vanishes in y1 + y2 + y3 - 1 and the difference matrix has a zero
// column; the step reports a singular matrix at the start point.
TEST(DasslProblems, RobertsonDaeWithDifferenceQuotientsStopsAtTheStart) {
    for (double rtol : {1e-4, 1e-6, 1e-8}) {
        SCOPED_TRACE(rtol);
        krt_test::MessageCapture capture;
        capture.data().simControl.modelKind = krt::kModelDae;
        DaeProblem p = robertson(false);
        DaeRun run(p, 0.0, {1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0}, rtol, rtol * 1e-6);
        ASSERT_EQ(run.call(40.0), 0);
        EXPECT_EQ(run.idid, -8);
        EXPECT_EQ(run.info[0], -1);
        EXPECT_EQ(run.t, 0.0);
        EXPECT_EQ(run.iargs.NST, 0);
        EXPECT_EQ(run.y, (std::vector<double>{1.0, 0.0, 0.0}));
    }
}

}  // namespace
