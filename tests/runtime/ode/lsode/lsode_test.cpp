// LSODE: coefficients, interpolation, the driver's checks and tasks, and its
// step sequence on the classic Robertson example.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/ode/lsode/lsode.hpp"
#include "runtime/ode/lsode/nordsieck.hpp"
#include "tests/runtime/integrators/harness.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

using harness::MethodCall;
using harness::Problem;
using harness::RunOptions;
using harness::Session;

const harness::MethodEntry kLsode1{krt::kMethodLsode1, &krt::RPDOB1};
const harness::MethodEntry kLsode2{krt::kMethodLsode2, &krt::RPDOB1};

TEST(LsodeCoefficients, MatchTheHandDerivedFormulas) {
    double elco[12][13] = {};
    double tesco[12][3] = {};
    krt::odeMethodCoeffs_(2, elco, tesco);
    // BDF: l(x) = prod (1 + x/(k*... )); order 1: [1, 1], order 2: [2/3, 1, 1/3],
    // order 3: [6/11, 1, 6/11, 1/11].
    EXPECT_EQ(elco[0][0], 1.0);
    EXPECT_EQ(elco[0][1], 1.0);
    EXPECT_DOUBLE_EQ(elco[1][0], 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(elco[1][2], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(elco[2][0], 6.0 / 11.0);
    EXPECT_DOUBLE_EQ(elco[2][2], 6.0 / 11.0);
    EXPECT_DOUBLE_EQ(elco[2][3], 1.0 / 11.0);
    EXPECT_DOUBLE_EQ(elco[4][0], 120.0 / 274.0);
    // Error constants: (q + 1)/l0 and (q + 2)/l0; the lower one 1/q!.
    EXPECT_DOUBLE_EQ(tesco[0][1], 2.0);
    EXPECT_DOUBLE_EQ(tesco[0][2], 3.0);
    EXPECT_DOUBLE_EQ(tesco[1][1], 4.5);
    EXPECT_DOUBLE_EQ(tesco[2][0], 0.5);
    EXPECT_DOUBLE_EQ(tesco[3][0], 1.0 / 6.0);

    double aelco[12][13] = {};
    double atesco[12][3] = {};
    krt::odeMethodCoeffs_(1, aelco, atesco);
    // Adams-Moulton: order 2 (trapezoidal) [1/2, 1, 1/2]; order 3 [5/12, 1, 3/4, 1/6].
    EXPECT_DOUBLE_EQ(aelco[1][0], 0.5);
    EXPECT_DOUBLE_EQ(aelco[1][2], 0.5);
    EXPECT_DOUBLE_EQ(aelco[2][0], 5.0 / 12.0);
    EXPECT_DOUBLE_EQ(aelco[2][2], 0.75);
    EXPECT_DOUBLE_EQ(aelco[2][3], 1.0 / 6.0);
    // Order 1: error constant 2, the next order's lower constant 1; order 2's
    // error constant is 12 (trapezoidal rule, error h^3 y'''/12, 1/|C3| with 2!).
    EXPECT_EQ(atesco[0][1], 2.0);
    EXPECT_EQ(atesco[1][0], 1.0);
    EXPECT_DOUBLE_EQ(atesco[1][1], 12.0);
    EXPECT_DOUBLE_EQ(atesco[0][2], 12.0);
    for (int q = 1; q <= 12; ++q) {
        EXPECT_EQ(aelco[q - 1][1], 1.0);
        double sum = 0.0;  // l(1) = sum of the coefficients: 2^q/q! ... checked by l(-1) = 0 instead
        double sign = 1.0;
        for (int i = 0; i <= q; ++i, sign = -sign) sum += sign * aelco[q - 1][i];
        EXPECT_NEAR(sum, 0.0, 1e-14) << "order " << q;  // l(-1) = 0: the corrector passes through y_{n-1}
    }
}

TEST(LsodeInterpolation, WindowAndDerivativeOrders) {
    Session s(harness::libraryProblem("decay"));
    krt::LsodeState st{};
    st.NQ = 2;
    st.TN = 1.0;
    st.H = 0.5;
    st.HU = 0.5;
    st.UROUND = 1e-14;
    const int nyh = 1;
    const double yh[3] = {3.0, 0.5, 0.25};  // y = 3 + 0.5 s + 0.25 s^2, s = (t - 1)/0.5
    double dky[1];
    int k = 0;
    double t = 1.0;
    ASSERT_EQ(krt::RPDOZ3(st, &t, &k, yh, &nyh, dky), 0);
    EXPECT_EQ(dky[0], 3.0);
    t = 0.5;
    ASSERT_EQ(krt::RPDOZ3(st, &t, &k, yh, &nyh, dky), 0);
    EXPECT_DOUBLE_EQ(dky[0], 2.75);
    k = 2;  // 2! * 0.25 / 0.25
    ASSERT_EQ(krt::RPDOZ3(st, &t, &k, yh, &nyh, dky), 0);
    EXPECT_DOUBLE_EQ(dky[0], 2.0);
    k = 0;
    t = 1.0 + 1e-13;  // inside the widened window (2e-12)
    EXPECT_EQ(krt::RPDOZ3(st, &t, &k, yh, &nyh, dky), 0);
    t = 1.0 + 1e-9;
    EXPECT_EQ(krt::RPDOZ3(st, &t, &k, yh, &nyh, dky), 1);
    EXPECT_TRUE(s.printedIntegratorMessage(49, {t, 0.5 - 1.5e-12, 1.0}));
    k = 3;
    t = 1.0;
    EXPECT_EQ(krt::RPDOZ3(st, &t, &k, yh, &nyh, dky), 1);
    EXPECT_TRUE(s.printedIntegratorMessage(48, {}, {3}));
    EXPECT_EQ(s.routineTags().back(), "RPDOZ3");
}

// The classic example of the published code: Robertson's kinetics from 0.4
// to 4e10, RTOL 1e-4, ATOL (1e-6, 1e-10, 1e-6), analytic Jacobian.
TEST(LsodeDriver, RobertsonExampleTakesThePublishedSteps) {
    Session s(harness::libraryProblem("robertson"));
    RunOptions o;
    o.tstop = false;
    MethodCall mc(s, kLsode2, o);
    mc.rtol.assign(3, 1e-4);
    mc.atol = {1e-6, 1e-10, 1e-6};
    double tout = 0.4;
    for (int k = 0; k < 12; ++k, tout *= 10.0) {
        ASSERT_EQ(mc.call(tout), 0);
        ASSERT_EQ(mc.idid, 3);
        EXPECT_EQ(mc.t, tout);
    }
    // The published run's statistics; its last values as octave's lsode
    // gives them for this run (the small negative concentrations are the
    // method's).
    EXPECT_EQ(mc.iargs.NST, 330);
    EXPECT_EQ(mc.iargs.NFE, 405);
    EXPECT_EQ(mc.iargs.NJE, 69);
    EXPECT_NEAR(mc.y[0], -7.170559675823029e-08, 1e-13);
    EXPECT_NEAR(mc.y[1], -2.868223375045678e-13, 1e-18);
    EXPECT_NEAR(mc.y[2], 1.000000071705867, 1e-13);
}


Problem scalarDecay() {
    Problem p;
    p.name = "scalar decay";
    p.n = 1;
    p.tEnd = 1.0;
    p.y0 = {1.0};
    p.f = [](double, const double* y, double* dy) { dy[0] = -y[0]; };
    p.jac = [](double, const double*, double* pd, int) { pd[0] = -1.0; };
    return p;
}

TEST(LsodeDriver, FirstCallsWithToutEqualToTReachTOutFourTimesThenMessage24) {
    Session s(harness::libraryProblem("decay"));
    MethodCall mc(s, kLsode1);
    for (int k = 1; k <= 4; ++k) {
        mc.idid = -99;
        ASSERT_EQ(mc.call(0.0), 0) << k;
        EXPECT_EQ(mc.idid, 3);  // TOUT reached, not whatever IDID held before
        EXPECT_EQ(mc.t, 0.0);
        EXPECT_EQ(mc.y, s.problem().y0);
        EXPECT_EQ(mc.info[0], 0);
    }
    EXPECT_TRUE(s.printed().empty());
    EXPECT_EQ(mc.call(0.0), 1);
    EXPECT_TRUE(s.printedIntegratorMessage(24, {0.0}));
    EXPECT_EQ(mc.info[0], -1);
    EXPECT_EQ(s.routineTags().back(), "RPDOB1");
}

TEST(LsodeDriver, IllegalCallsReportTheirMessagesFourTimesThenMessage22) {
    Session s(harness::libraryProblem("decay"));
    MethodCall mc(s, kLsode1);
    mc.info[0] = 1;  // a continuation before any first call
    EXPECT_EQ(mc.call(1.0), 1);
    EXPECT_TRUE(s.printedIntegratorMessage(28));
    mc.rtol[1] = -1.0;
    for (int k = 2; k <= 6; ++k) {
        s.clearMessages();
        mc.info[0] = 0;
        EXPECT_EQ(mc.call(1.0), 1);
        EXPECT_EQ(mc.info[0], -1);
        EXPECT_EQ(s.printedIntegratorMessage(6), k < 5) << k;
        EXPECT_EQ(s.printedIntegratorMessage(22), k >= 5) << k;
    }
    EXPECT_EQ(mc.t, 0.0);
    EXPECT_EQ(mc.y, s.problem().y0);
    // A good call clears the count.
    mc.rtol[1] = 1e-6;
    mc.info[0] = 0;
    ASSERT_EQ(mc.call(1.0), 0);
    EXPECT_EQ(mc.idid, 3);
    s.clearMessages();
    mc.info[0] = -1;
    EXPECT_EQ(mc.call(2.0), 1);
    EXPECT_TRUE(s.printedIntegratorMessage(21));
}

TEST(LsodeDriver, WorkLengthsOfTheMethodFlags) {
    struct Case {
        bool stiff;
        int maxord, lenrw, leniw;
    };
    for (const Case& k : {Case{true, 5, 32, 21}, Case{false, 12, 36, 20}}) {
        Session s(scalarDecay());
        RunOptions o;
        o.analyticJacobian = false;  // BDF: method flag 22
        o.maxord = k.maxord;
        MethodCall mc(s, k.stiff ? kLsode2 : kLsode1, o);
        mc.lrw = k.lenrw - 1;
        EXPECT_EQ(mc.call(1.0), 1);
        EXPECT_TRUE(s.printedIntegratorMessage(4, {}, {k.lenrw, k.lenrw - 1})) << s.printed();
        EXPECT_EQ(mc.iwork[16], k.lenrw);
        EXPECT_EQ(mc.iwork[17], k.leniw);
        mc.lrw = k.lenrw;
        mc.liw = k.leniw - 1;
        mc.info[0] = 0;
        EXPECT_EQ(mc.call(1.0), 1);
        EXPECT_TRUE(s.printedIntegratorMessage(5, {}, {k.leniw, k.leniw - 1}));
        mc.liw = k.leniw;
        mc.info[0] = 0;
        ASSERT_EQ(mc.call(1.0), 0);
        EXPECT_NEAR(mc.y[0], std::exp(-1.0), 1e-4);
    }
}

TEST(LsodeDriver, OneStepModeLandsExactlyOnTstop) {
    Session s(harness::libraryProblem("decay"));
    RunOptions o;
    o.intermediate = true;
    MethodCall mc(s, kLsode2, o);
    mc.rargs.TSTOP = 0.7;  // TOUT may not lie beyond TSTOP (message 9)
    EXPECT_EQ(mc.call(2.0), 1);
    EXPECT_TRUE(s.printedIntegratorMessage(9, {0.7, 2.0}));
    mc.info[0] = 0;
    double last = 0.0;
    int calls = 0;
    do {
        ASSERT_EQ(mc.call(0.7), 0);
        ASSERT_LT(++calls, 1000);
        if (mc.idid == 1) {
            EXPECT_GT(mc.t, last);
            EXPECT_LT(mc.t, 0.7);
            EXPECT_EQ(mc.t, mc.rargs.TN);
        }
        last = mc.t;
    } while (mc.idid == 1);
    EXPECT_EQ(mc.idid, 2);
    EXPECT_EQ(mc.t, 0.7);
    EXPECT_NEAR(mc.y[0], std::exp(-0.7), 1e-4);
    // The last step was shortened onto TSTOP, not past it.
    EXPECT_LE(std::fabs(mc.rargs.TN - 0.7), 100 * 1e-14 * (0.7 + std::fabs(mc.rargs.H)));
}

TEST(LsodeDriver, FiveHundredStepsEndTheCallWithMinusOneAndTheLastStep) {
    Session s(harness::libraryProblem("decay"));
    RunOptions o;
    o.hmax = 1e-4;
    MethodCall mc(s, kLsode1, o);
    ASSERT_EQ(mc.call(1.0), 0);
    EXPECT_EQ(mc.idid, -1);
    EXPECT_EQ(mc.iargs.NST, 500);
    EXPECT_EQ(mc.info[0], -1);
    EXPECT_EQ(mc.t, mc.rargs.TN);
    EXPECT_NEAR(mc.t, 0.05, 1e-3);
    EXPECT_NEAR(mc.y[0], std::exp(-mc.t), 1e-6);
    mc.info[0] = 1;
    ASSERT_EQ(mc.call(1.0), 0);
    EXPECT_EQ(mc.idid, -1);
    EXPECT_EQ(mc.iargs.NST, 1000);
}

TEST(LsodeDriver, ZeroRelativeToleranceAndZeroStateStartWithTheSmallestTolerance) {
    Problem p = scalarDecay();
    p.y0 = {0.0};
    Session s(p);
    MethodCall mc(s, kLsode1);
    mc.rtol = {0.0};
    mc.atol = {1e-6};
    mc.info[2] = 1;  // one step
    ASSERT_EQ(mc.call(1.0), 0);
    // TOL = 100*UROUND = 1e-12, f = 0: H0 = sqrt(TOL)*max(|t|, |tout|).
    EXPECT_DOUBLE_EQ(mc.rargs.HU, 1e-6);
}

TEST(LsodeDriver, StopQueryAfterAStepEndsTheCallWithIdid5) {
    Session s(harness::libraryProblem("decay"));
    s.setStopQuery([](double t) { return t >= 0.5; });
    MethodCall mc(s, kLsode2);
    mc.info[krt::kInfoStepEvent - 1] = 1;
    ASSERT_EQ(mc.call(2.0), 0);
    EXPECT_EQ(mc.idid, 5);
    EXPECT_GE(mc.t, 0.5);
    EXPECT_EQ(mc.t, mc.rargs.TN);
    EXPECT_NEAR(mc.y[0], std::exp(-mc.t), 1e-4);
    EXPECT_GT(s.counts.stopQueries, 2);
}

TEST(LsodeStep, ModelFailureInTheCorrectorIsRetriedAndNonFiniteValuesFailTheSteps) {
    // One failed evaluation: inside the corrector iteration the step is
    // retried; as the first evaluation of a step it ends the call.
    int retried = 0;
    for (long count = 20; count < 40; ++count) {
        Session s(harness::libraryProblem("vdp1"));
        s.inject({harness::Target::Rhs, harness::Failure::Fail, count, -1e300, 1});
        const harness::RunResult r = harness::run(s, kLsode1, {20.0});
        const bool message = s.printed().find("Solver will attempt to handle this problem.") != std::string::npos;
        if (r.completed) {
            EXPECT_TRUE(message) << count;
            EXPECT_LT(harness::weightedError(r.y, s.problem().reference, 1e-6, s.problem().atolScale), 150.0);
            ++retried;
        } else {
            EXPECT_EQ(r.result, 1) << count;
            EXPECT_EQ(s.routineTags().back(), "RPDOB1");
        }
    }
    EXPECT_GT(retried, 0);
    {
        Session s(harness::libraryProblem("decay"));
        s.inject({harness::Target::Rhs, harness::Failure::NonFinite, 0, 0.5, -1});
        MethodCall mc(s, kLsode2);
        ASSERT_EQ(mc.call(2.0), 0);
        // Smaller and smaller steps approach 0.5 until the step limit or
        // the convergence failures end the call.
        EXPECT_TRUE(mc.idid == -1 || mc.idid == -6 || mc.idid == -7) << mc.idid;
        EXPECT_LT(mc.t, 0.5);
        EXPECT_TRUE(std::isfinite(mc.y[0]) && std::isfinite(mc.y[1]));
        EXPECT_NEAR(mc.y[0], std::exp(-mc.t), 1e-4);
    }
}

TEST(LsodeJacobian, BandedAndFullMatricesGiveTheSameSolution) {
    // Method flags 21, 22, 24, 25 on the decay problem (a diagonal Jacobian).
    for (bool analytic : {true, false})
        for (int band : {-1, 0}) {
            Session s(harness::libraryProblem("decay"));
            RunOptions o;
            o.analyticJacobian = analytic;
            o.ml = o.mu = band;
            const harness::RunResult r = harness::run(s, kLsode2, {1.0, 2.0}, o);
            ASSERT_TRUE(r.completed) << s.printed();
            EXPECT_NEAR(r.y[0], std::exp(-2.0), 1e-5);
            EXPECT_NEAR(r.y[1], std::exp(-20.0), 1e-5);
            EXPECT_GT(r.iargs.NJE, 0);
        }
}

TEST(LsodeJacobian, FailedColumnIsRetriedWithTheReversedFifthOfTheIncrement) {
    // Evaluations: 0 the start, 1 the first corrector, 2 the base of the
    // difference quotients, 3 and 4 the columns.
    Session s(harness::libraryProblem("decay"));
    s.inject({harness::Target::Rhs, harness::Failure::Fail, 3, -1e300, 1});
    RunOptions o;
    o.analyticJacobian = false;
    const harness::RunResult r = harness::run(s, kLsode2, {2.0}, o);
    ASSERT_TRUE(r.completed) << s.printed();
    std::size_t count = 0;
    for (std::size_t at = s.printed().find("Failed to evaluate model for ODE-Jacobian"); at != std::string::npos;
         at = s.printed().find("Failed to evaluate model for ODE-Jacobian", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_NEAR(r.y[0], std::exp(-2.0), 1e-5);
    // Four failures of one column end the call.
    Session f(harness::libraryProblem("decay"));
    f.inject({harness::Target::Rhs, harness::Failure::Fail, 3, -1e300, 4});
    const harness::RunResult g = harness::run(f, kLsode2, {2.0}, o);
    EXPECT_EQ(g.result, 1);
    EXPECT_EQ(f.routineTags().back(), "RPDOB1");
}

TEST(LsodeStep, StepsAtTheMinimumStepSizeAreAcceptedWhateverTheirError) {
    Session s(harness::libraryProblem("decay"));
    RunOptions o;
    o.rtol = 1e-10;
    o.hmin = 0.25;
    o.h0 = 0.25;
    const harness::RunResult r = harness::run(s, kLsode2, {2.0}, o);
    ASSERT_TRUE(r.completed) << s.printed() << r.idid;
    EXPECT_LE(r.steps, 9);  // about 2/0.25 steps
    EXPECT_GT(std::fabs(r.y[0] - std::exp(-2.0)), 1e-6);
}

}  // namespace
