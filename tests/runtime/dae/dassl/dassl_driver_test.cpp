// The DASSL driver: its checks and numbered messages, output times, TSTOP,
// the step-event query, the step statistics of a call and the answers to
// failing or non-finite residuals, on problems with analytic solutions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/dae/dassl/dassl_problem.hpp"

namespace {

using krt_test::DaeProblem;
using krt_test::DaeRun;

// y' = -y in the explicit residual form f - y'.
DaeProblem decay() {
    DaeProblem p;
    p.n = 1;
    p.residual = [](double, const double* y, const double* yp, double* d, int*) { d[0] = -y[0] - yp[0]; };
    return p;
}

struct MessageCase {
    const char* name;
    std::function<void(DaeRun&)> setUp;
    double tout;
    const char* text;
};

TEST(DasslDriver, IllegalInputGivesItsNumberedMessage) {
    const std::vector<MessageCase> cases = {
        {"info word", [](DaeRun& r) { r.info[2] = 2; }, 1.0, "Some element of INFO vector is not zero or one."},
        {"neq", [](DaeRun& r) { r.n = 0; }, 1.0, "Number of equations NEQ (=0) <= 0."},
        {"maxord", [](DaeRun& r) { r.info[8] = 1; r.iargs.MAXORD = 6; }, 1.0,
         "Maximum order MAXORD (=6) out of range."},
        {"lrw", [](DaeRun& r) { r.lrw = 20; }, 1.0,
         "Length needed for double precision work array DUM is 50,\nexceeds actual length = 20."},
        {"liw", [](DaeRun& r) { r.liw = 3; }, 1.0,
         "Length needed for integer work array IDUM is 21,\nexceeds actual length = 3."},
        {"rtol", [](DaeRun& r) { r.rtol[0] = -1.0; }, 1.0, "relative tolerance vector RTOL is < 0."},
        {"atol", [](DaeRun& r) { r.atol[0] = -1.0; }, 1.0, "absolute tolerance vector ATOL is < 0."},
        {"zero tolerances", [](DaeRun& r) { r.rtol[0] = 0.0; r.atol[0] = 0.0; }, 1.0,
         "RTOL and ATOL are zero."},
        {"tstop before tout", [](DaeRun& r) { r.info[3] = 1; r.rargs.TSTOP = 0.5; }, 1.0, "INFO(4) = 1 and TSTOP"},
        {"hmax", [](DaeRun& r) { r.info[6] = 1; r.rargs.HMAX = 0.0; }, 1.0, "Maximum step size HMAX"},
        {"h0 direction", [](DaeRun& r) { r.info[7] = 1; r.rargs.H0 = -0.1; }, 1.0, "Next output time TOUT"},
        {"h0 zero", [](DaeRun& r) { r.info[7] = 1; r.rargs.H0 = 0.0; }, 1.0, "INFO(8)=1 and required initial stepsize H0=0.0"},
        {"weight", [](DaeRun& r) { r.y[0] = 0.0; r.atol[0] = 0.0; }, 1.0, "error weight vector WT is <= 0.0"},
        {"tstop behind t", [](DaeRun& r) { r.t = 1.0; r.info[3] = 1; r.rargs.TSTOP = 0.5; }, 2.0,
         "INFO(4)=1 and TSTOP"},
        {"ml", [](DaeRun& r) { r.info[5] = 1; r.iargs.ML = 1; }, 1.0, "Lower band width ML (=1)"},
        {"mu", [](DaeRun& r) { r.info[5] = 1; r.iargs.MU = -1; }, 1.0, "Upper band width MU (=-1)"},
        {"tout equals t", [](DaeRun&) {}, 0.0, "Output time TOUT is equal to starting time T"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        krt_test::MessageCapture capture;
        DaeProblem p = decay();
        DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
        c.setUp(run);
        EXPECT_EQ(run.call(c.tout), 1);
        EXPECT_EQ(run.info[0], -1);
        EXPECT_NE(capture.all().find(c.text), std::string::npos) << capture.all();
        EXPECT_EQ(p.residualCalls, 0);
    }
}

TEST(DasslDriver, MessagesWithValuesAtAndAfterTheStart) {
    {
        // TOUT within 4 * 1e-14 * max(|T|, |TOUT|) of T.
        krt_test::MessageCapture capture;
        DaeProblem p = decay();
        DaeRun run(p, 1.0, {1.0}, {-1.0}, 1e-6, 1e-8);
        EXPECT_EQ(run.call(1.0 + 2e-14), 1);
        EXPECT_NE(capture.all().find("too close to\ninitial/event time T"), std::string::npos) << capture.all();
    }
    {
        // At T = 0 any other TOUT is accepted.
        krt_test::MessageCapture capture;
        DaeProblem p = decay();
        DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
        EXPECT_EQ(run.call(1e-300), 0);
        EXPECT_EQ(run.idid, 3);
    }
    {
        // TOUT = T on a continuation call, a call after a failure, TOUT behind T.
        krt_test::MessageCapture capture;
        DaeProblem p = decay();
        DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
        ASSERT_EQ(run.call(1.0), 0);
        EXPECT_EQ(run.call(1.0), 1);
        EXPECT_NE(capture.all().find("Output time TOUT is equal to starting time T (=1"), std::string::npos)
            << capture.all();
        EXPECT_EQ(run.call(2.0), 1);
        EXPECT_NE(capture.all().find("INFO(1) = -1. May have one of the following reasons:"), std::string::npos);
        run.info[0] = 1;
        EXPECT_EQ(run.call(0.5), 1);
        EXPECT_NE(capture.all().find("before last\noutput time T"), std::string::npos);
    }
}

TEST(DasslDriver, DecayReachesTheAnalyticSolutionAtEveryTolerance) {
    for (double rtol : {1e-4, 1e-6, 1e-8}) {
        SCOPED_TRACE(rtol);
        krt_test::MessageCapture capture;
        DaeProblem p = decay();
        DaeRun run(p, 0.0, {1.0}, {-1.0}, rtol, rtol * 1e-2);
        for (int i = 1; i <= 10; ++i) {
            ASSERT_EQ(run.call(i), 0);
            ASSERT_EQ(run.idid, 3);
            EXPECT_EQ(run.t, i);
            EXPECT_NEAR(run.y[0], std::exp(-i), 20.0 * rtol * std::exp(-i) + rtol * 1e-2);
            EXPECT_NEAR(run.yp[0], -std::exp(-i), 200.0 * rtol * std::exp(-i) + rtol * 1e-1);
        }
        EXPECT_GT(run.iargs.NST, 5);
        // Corrector evaluations plus one difference evaluation per matrix.
        EXPECT_EQ(run.iargs.NFE + run.iargs.NJE, p.residualCalls);
        EXPECT_GE(run.iargs.NQU, 1);
        EXPECT_LE(run.iargs.NQU, 5);
    }
}

TEST(DasslDriver, FirstStepWithoutDerivativeIsAThousandthOfTheInterval) {
    krt_test::MessageCapture capture;
    DaeProblem p;
    p.residual = [](double, const double*, const double* yp, double* d, int*) { d[0] = -yp[0]; };
    DaeRun run(p, 0.0, {1.0}, {0.0}, 1e-6, 1e-8);
    run.info[2] = 1;  // one step per call
    ASSERT_EQ(run.call(2.0), 0);
    EXPECT_EQ(run.idid, 1);
    EXPECT_DOUBLE_EQ(run.rargs.HU, 0.002);
    EXPECT_DOUBLE_EQ(run.t, 0.002);
}

TEST(DasslDriver, IntermediateOutputAndTstop) {
    krt_test::MessageCapture capture;
    DaeProblem p = decay();
    DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
    run.info[3] = 1;
    run.rargs.TSTOP = 0.75;
    double last = 0.0;
    int steps = 0;
    while (true) {
        ASSERT_EQ(run.call(0.75), 0);
        ASSERT_TRUE(run.idid == 1 || run.idid == 2 || run.idid == 3) << run.idid;
        EXPECT_GT(run.t, last);
        EXPECT_LE(run.t, 0.75);
        last = run.t;
        if (run.idid != 1) break;
        ++steps;
        run.info[2] = 1;
    }
    EXPECT_EQ(run.t, 0.75);
    EXPECT_NEAR(run.y[0], std::exp(-0.75), 1e-5);
    // TN never passes TSTOP.
    EXPECT_LE(run.rargs.TN, 0.75);
}

TEST(DasslDriver, FiveHundredStepsPerCall) {
    krt_test::MessageCapture capture;
    DaeProblem p = decay();
    DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
    run.info[6] = 1;
    run.rargs.HMAX = 1e-4;
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, -1);
    EXPECT_EQ(run.info[0], -1);
    EXPECT_EQ(run.iargs.NST, 500);
    EXPECT_NEAR(run.y[0], std::exp(-run.t), 1e-6);
    run.info[0] = 1;
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, -1);
    EXPECT_EQ(run.iargs.NST, 1000);
}

TEST(DasslDriver, StepEventQueryEndsTheCallAtTheStep) {
    krt_test::MessageCapture capture;
    DaeProblem p = decay();
    std::vector<double> asked;
    p.stopQuery = [&asked](double t) {
        asked.push_back(t);
        return asked.size() == 3;
    };
    DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
    run.info[17] = 1;
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, 5);
    EXPECT_EQ(run.iargs.NST, 3);
    EXPECT_EQ(run.t, run.rargs.TN);
    // Before every further step the model is asked with the caller's T.
    EXPECT_EQ(asked[0], 0.0);
    EXPECT_EQ(asked[1], 0.0);
}

// The step-size statistics of a call count only accepted steps: a call whose
// steps all fail reports none.
TEST(DasslDriver, StepStatisticsOnlyFromAcceptedSteps) {
    krt_test::MessageCapture capture;
    DaeProblem p = decay();
    double failFrom = 1e9;
    p.residual = [&failFrom](double t, const double* y, const double* yp, double* d, int* ires) {
        d[0] = -y[0] - yp[0];
        if (t > failFrom) *ires = -1;
    };
    DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_GT(run.rargs.HMINUSED, 0.0);
    EXPECT_GE(run.rargs.HMAXUSED, run.rargs.HMINUSED);
    EXPECT_LE(run.rargs.HMAXUSED, 1.0);
    const double tn = run.rargs.TN;
    failFrom = tn;
    ASSERT_EQ(run.call(2.0), 0);
    EXPECT_TRUE(run.idid == -10 || run.idid == -110) << run.idid;
    EXPECT_EQ(run.rargs.HMINUSED, 0.0);
    EXPECT_EQ(run.rargs.HMAXUSED, 0.0);
    EXPECT_EQ(run.t, tn);
    EXPECT_NEAR(run.y[0], std::exp(-tn), 1e-5);
}

// A residual that turns non-finite is never accepted: the step shrinks to the
// minimum and ends as a model failure at the last good point.
TEST(DasslDriver, NonFiniteResidualIsAModelFailure) {
    krt_test::MessageCapture capture;
    DaeProblem p = decay();
    p.residual = [](double t, const double* y, const double* yp, double* d, int*) {
        d[0] = t > 0.5 ? NAN : -y[0] - yp[0];
    };
    DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_TRUE(run.idid == -10 || run.idid == -110) << run.idid;
    EXPECT_LE(run.t, 0.5);
    EXPECT_TRUE(std::isfinite(run.y[0]));
    EXPECT_NEAR(run.y[0], std::exp(-run.t), 1e-5);
}

// IRES = -2 ends the step at once.
TEST(DasslDriver, ImpossibleResidualKind) {
    krt_test::MessageCapture capture;
    DaeProblem p = decay();
    p.residual = [](double, const double*, const double*, double* d, int* ires) {
        d[0] = 0.0;
        *ires = -2;
    };
    DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, -11);
    EXPECT_EQ(run.t, 0.0);
}

}  // namespace

namespace {

// A residual that keeps failing: ten quarterings end with -10; a step that
// falls below the minimum step first ends with -110.
TEST(DasslDriver, RepeatedModelFailuresEndWithTheirCodes) {
    struct Case {
        double t0, tout;
        int idid;
    };
    for (const Case& c : {Case{0.0, 1.0, -10}, Case{1e11, 1e11 + 10.0, -110}}) {
        SCOPED_TRACE(c.idid);
        krt_test::MessageCapture capture;
        DaeProblem p = decay();
        const double t0 = c.t0;
        p.residual = [t0](double t, const double* y, const double* yp, double* d, int* ires) {
            d[0] = -y[0] - yp[0];
            if (t > t0) *ires = -1;
        };
        // Without a derivative the first step is a thousandth of the interval,
        // above the minimum step even at t = 1e11.
        DaeRun run(p, c.t0, {1.0}, {0.0}, 1e-6, 1e-8);
        ASSERT_EQ(run.call(c.tout), 0);
        EXPECT_EQ(run.idid, c.idid);
        EXPECT_EQ(run.t, c.t0);
        EXPECT_EQ(run.y[0], 1.0);
        if (c.idid == -10) {
            EXPECT_EQ(run.iargs.NCFN, 10);
        }
    }
}

// Consistent initial derivatives from inconsistent ones (INFO(11) = 1); the
// slow-convergence statistics start afresh.
TEST(DasslDriver, ConsistentInitialDerivatives) {
    krt_test::MessageCapture capture;
    capture.data().simControl.methods.dassl.orderOneStepCount = 5;
    capture.data().simControl.methods.dassl.slowRateCount = 5;
    DaeProblem p = decay();
    DaeRun run(p, 0.0, {1.0}, {0.0}, 1e-6, 1e-8);
    run.info[10] = 1;
    run.info[2] = 1;
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, 1);
    EXPECT_LE(capture.data().simControl.methods.dassl.orderOneStepCount, 1);
    EXPECT_LE(capture.data().simControl.methods.dassl.slowRateCount, 1);
    EXPECT_NEAR(run.yp[0], -run.y[0], 1e-4);
    run.info[2] = 0;
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_NEAR(run.y[0], std::exp(-1.0), 1e-5);
}

// A chain y_i' = -i y_i + y_(i-1) (lower band 1): the band matrix by
// differences gives the same solution as the dense one.
TEST(DasslDriver, BandedMatrixEqualsDense) {
    std::vector<std::vector<double>> ends;
    for (int banded : {0, 1}) {
        krt_test::MessageCapture capture;
        DaeProblem p;
        p.n = 6;
        p.residual = [](double, const double* y, const double* yp, double* d, int*) {
            for (int i = 0; i < 6; ++i) d[i] = -(i + 1) * y[i] + (i > 0 ? y[i - 1] : 0.0) - yp[i];
        };
        DaeRun run(p, 0.0, {1, 0, 0, 0, 0, 0}, {-1, 1, 0, 0, 0, 0}, 1e-8, 1e-10);
        if (banded) {
            run.info[5] = 1;
            run.iargs.ML = 1;
            run.iargs.MU = 0;
            run.size(5, 1, 0);
        }
        ASSERT_EQ(run.call(2.0), 0);
        ASSERT_EQ(run.idid, 3);
        ends.push_back(run.y);
    }
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(ends[1][i], ends[0][i], 1e-9) << i;
    EXPECT_NEAR(ends[0][0], std::exp(-2.0), 1e-7);
    EXPECT_NEAR(ends[0][1], std::exp(-2.0) - std::exp(-4.0), 1e-7);
}

}  // namespace

namespace {

// The slow-convergence mode at order 1 (statistics that say the corrector's
// first rate was poor in most order-1 steps): the first iteration is never
// accepted by the rate test alone, and with the exponent -1/20 the factor
// (2 EST + 0.0001)^(-1/20) stays below 2, so the step no longer grows.
TEST(DasslDriver, SlowConvergenceModeAtOrderOne) {
    struct Figures {
        int steps, evaluations, mode;
        double hmin, hmax;
    };
    auto runWith = [](int slowRates) {
        krt_test::MessageCapture capture;
        capture.data().simControl.methods.dassl.orderOneStepCount = 4;
        capture.data().simControl.methods.dassl.slowRateCount = slowRates;
        DaeProblem p = decay();
        DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-2, 1e-4);
        run.info[8] = 1;
        run.iargs.MAXORD = 1;
        run.info[7] = 1;
        run.rargs.H0 = 0.01;
        EXPECT_EQ(run.call(1.0), 0);
        EXPECT_EQ(run.idid, 3);
        EXPECT_NEAR(run.y[0], std::exp(-1.0), 5e-2);
        return Figures{run.iargs.NST, run.iargs.NFE, capture.data().simControl.methods.dassl.slowConvergenceMode,
                       run.rargs.HMINUSED, run.rargs.HMAXUSED};
    };
    const Figures normal = runWith(0);
    const Figures slow = runWith(1000);
    EXPECT_EQ(normal.mode, 0);
    EXPECT_EQ(slow.mode, 1);
    EXPECT_GE(slow.evaluations, 2 * slow.steps);
    EXPECT_GT(slow.steps, normal.steps);
    EXPECT_EQ(slow.hmax, 0.01);
    EXPECT_GT(normal.hmax, 0.01);
}

}  // namespace
