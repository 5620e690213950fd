// Standard problems against references made once with scipy's solve_ivp:
// Robertson's reaction as an index-1 DAE (Radau, rtol 1e-12, atol 1e-18), with
// the analytic and the difference-quotient matrix; the pendulum in index-1
// form (DOP853, rtol 1e-13, on its state-space form); Van der Pol with mu =
// 1000 (Radau, rtol 1e-12, atol 1e-13, confirmed by LSODA).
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

namespace {

constexpr double kG = 9.81;
const double kPendulum10[4] = {0.27508746256618644, -0.9614192050982223, -4.175598100971433, -1.194749054523355};
const double kVanDerPol1000[2] = {-1.863646254808397, 0.0007535430865433497};

struct TableRow {
    const char* name;
    DaeProblem problem;
    int kind;
    double tEnd;
    std::vector<double> y0, yp0;
    std::vector<double> reference;
    double atolFactor;
    double bound;  // largest relative end error, in units of rtol
};

// x, y, u, v, lambda: the constraint differentiated twice (index 1).
DaeProblem pendulum() {
    DaeProblem p;
    p.n = 5;
    p.residual = [](double, const double* s, const double* sp, double* d, int*) {
        d[0] = s[2] - sp[0];
        d[1] = s[3] - sp[1];
        d[2] = -s[4] * s[0] - sp[2];
        d[3] = -s[4] * s[1] - kG - sp[3];
        d[4] = s[2] * s[2] + s[3] * s[3] - s[4] * (s[0] * s[0] + s[1] * s[1]) - kG * s[1];
    };
    return p;
}

DaeProblem vanDerPol(double mu) {
    DaeProblem p;
    p.n = 2;
    p.residual = [mu](double, const double* y, const double* yp, double* d, int*) {
        d[0] = y[1] - yp[0];
        d[1] = mu * (1.0 - y[0] * y[0]) * y[1] - y[0] - yp[1];
    };
    return p;
}

TEST(DasslProblems, TableReachesTheReferencesWithinTheTolerance) {
    std::vector<TableRow> rows = {
        {"pendulum", pendulum(), krt::kModelDae, 10.0, {1, 0, 0, 0, 0}, {0, 0, 0, -kG, 0},
         {kPendulum10, kPendulum10 + 4}, 1.0, 3000.0},
        {"Van der Pol 1000", vanDerPol(1000.0), krt::kModelOde, 1000.0, {2, 0}, {0, -2},
         {kVanDerPol1000, kVanDerPol1000 + 2}, 1.0, 100.0},
        {"Robertson", robertson(true), krt::kModelDae, 4e5, {1, 0, 0}, {-0.04, 0.04, 0},
         {kRobertson4e5, kRobertson4e5 + 3}, 1e-6, 100.0},
    };
    // The pendulum oscillates for several periods: its global error grows far
    // beyond the local tolerance (as it does with other BDF codes).
    for (TableRow& row : rows) {
        std::vector<double> errors;
        for (double rtol : {1e-4, 1e-6, 1e-8}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(rtol));
            krt_test::MessageCapture capture;
            capture.data().simControl.modelKind = row.kind;
            DaeRun run(row.problem, 0.0, row.y0, row.yp0, rtol, rtol * row.atolFactor);
            int calls = 0;
            while (run.call(row.tEnd) == 0 && run.idid == -1 && ++calls < 1000) run.info[0] = 1;
            ASSERT_EQ(run.idid, 3) << capture.all();
            double worst = 0.0;
            for (size_t i = 0; i < row.reference.size(); ++i)
                worst = std::max(worst, std::fabs(run.y[i] - row.reference[i]) /
                                            (std::fabs(row.reference[i]) + row.atolFactor));
            EXPECT_LT(worst, row.bound * rtol);
            errors.push_back(worst);
        }
        EXPECT_LT(errors[2], errors[0] * 1e-2) << row.name;
    }
}

}  // namespace
