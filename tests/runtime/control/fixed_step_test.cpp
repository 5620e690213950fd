/*
 * Exercises krt::fixedStepIntegrate on the linear system x' = lambda x, whose result after each
 * step of order p should equal the truncated Taylor factor from expTaylor. The FixedStep fixture
 * resets the static callback state before each test. start() sets the INFO words, order, step size
 * and work length, and call() passes the fixture's time, crossing values and counters by pointer,
 * so repeated calls continue one run. Tests then check the time, states, idid, INFO and counters,
 * and the messages captured by the instance fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/control/fixed_step.hpp"
#include "instance_fixture.hpp"
#include "tests/runtime/integrators/harness.hpp"

namespace {

// x' = lambda_i * x_i, with the rates and a call log kept in statics
// because the callbacks are plain function pointers.
std::vector<double> g_rates;
int g_calls = 0;
int g_failAtCall = -1;      // the derivative callback fails at this call (0-based)
double g_stopFrom = 1e300;  // the stop query answers 1 from this time on
double g_level = 0.5;       // crossing function y_1 - level
int g_crossingCalls = 0;

int linearRhs(int* info, double* t, double* y, double* dy) {
    // With info[2] set, the call is a stop query: it answers through info[2] and returns before
    // g_calls is counted, so g_failAtCall indexes only derivative evaluations.
    if (info[2] == 1) {
        info[2] = *t >= g_stopFrom ? 1 : 0;
        return 0;
    }
    // The post-increment compares the 0-based index before counting, so a value of 9 fails the
    // tenth derivative request.
    if (g_calls++ == g_failAtCall) return 1;
    for (std::size_t i = 0; i < g_rates.size(); ++i) dy[i] = g_rates[i] * y[i];
    return 0;
}

int crossing(int*, double*, double* y, double* g) {
    ++g_crossingCalls;
    // A single crossing function; its sign flips when y_1 passes g_level, and an exact zero is
    // tested as a sign change too.
    g[0] = y[0] - g_level;
    return 0;
}

using harness::expTaylor;

class FixedStep : public krt_test::InstanceFixture {
protected:
    // The statics outlive each test, so every one is reset here; otherwise a failure index, stop
    // time or rate from one test would leak into the next.
    void SetUp() override {
        InstanceFixture::SetUp();
        g_rates = {-1.3};
        g_calls = 0;
        g_failAtCall = -1;
        g_stopFrom = 1e300;
        g_level = 0.5;
        g_crossingCalls = 0;
    }

    // A start call set-up for method order p with fixed step h.
    void start(int p, double h, int n = 1) {
        // All 25 words are cleared before words 2, 7 and 9 are set; the single-step test shows
        // that with word 7 cleared, each call is one step straight to TOUT.
        for (int& w : info) w = 0;
        info[1] = 1;
        info[6] = 1;
        info[8] = 1;
        rargs = {};
        iargs = {};
        rargs.HMAX = h;
        iargs.MAXORD = p;
        rwork.assign(static_cast<std::size_t>(7 * n), 0.0);
        // lrw, not rwork.size(), is the length the integrator checks: (2p-1)n gives n at p = 1 and
        // 7n at p = 4, which equals the buffer size only at the highest order.
        lrw = (2 * p - 1) * n;
    }

    int call(std::vector<double>& y, double tout) {
        int n = static_cast<int>(y.size());
        // The previous crossing value becomes the old one before each call; the integrator reads
        // and writes both through pointers.
        gold = gnew;
        return krt::fixedStepIntegrate(&linearRhs, &crossing, &n, &t, y.data(), &tout, info, &rargs, &iargs,
                                       &idid, rwork.data(), &lrw, &gnew, &gold, &ng, &ncross, &t0);
    }

    int info[25] = {};
    IntegratorRealArgs rargs{};
    IntegratorIntArgs iargs{};
    std::vector<double> rwork;
    int lrw = 0;
    // The sentinel shows whether a call wrote idid at all.
    int idid = -77;
    double t = 0.0, t0 = 0.0;
    double gnew = 0.0, gold = 0.0;
    int ng = 0, ncross = 0;
};

TEST_F(FixedStep, EveryOrderMatchesTheTaylorPolynomialAtEveryOutputPoint) {
    const double h = 0.1;
    g_rates = {-1.3, 0.7};
    for (int p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        start(p, h, 2);
        t = 0.0;
        std::vector<double> y = {1.0, 2.0};
        for (int out = 1; out <= 8; ++out) {
            const double tout = 0.5 * out;
            ASSERT_EQ(call(y, tout), 0);
            EXPECT_EQ(idid, 2);
            // A 0.5 interval holds 5 steps of 0.1, so after output 8 the count is 40. That gives
            // NST = 40 and NFE = 40p, one derivative evaluation per stage.
            const int steps = 5 * out;
            EXPECT_NEAR(t, tout, 1e-14);
            EXPECT_EQ(info[20], steps);
            for (int i = 0; i < 2; ++i) {
                // The initial value (i+1) is multiplied by the order-p factor once per step. The
                // tolerance grows with the step count to allow for rounding.
                const double expected = (i + 1) * std::pow(expTaylor(h * g_rates[i], p), steps);
                EXPECT_NEAR(y[i] / expected, 1.0, 1e-14 * steps) << "state " << i << " at " << tout;
            }
        }
        EXPECT_EQ(iargs.NQU, p);
        EXPECT_EQ(iargs.NST, 40);
        EXPECT_EQ(iargs.NFE, 40 * p);
        EXPECT_NEAR(rargs.HU, h, 1e-15);
        EXPECT_EQ(info[0], 1);
    }
}

TEST_F(FixedStep, EulerStepFractionScalesTheIncrementNotTheTime) {
    for (double fraction : {0.5, 0.0}) {
        start(1, 0.1);
        basicI_[0] = 2;
        // The fraction scales only the Euler increment, and the time still advances by the full
        // 0.1. A fraction of 0 falls back to the full increment.
        basicD_[1] = fraction;
        std::vector<double> y = {1.0};
        t = 0.0;
        ASSERT_EQ(call(y, 0.1), 0);
        EXPECT_DOUBLE_EQ(t, 0.1);
        const double used = fraction == 0.0 ? 1.0 : fraction;
        EXPECT_DOUBLE_EQ(y[0], 1.0 + used * 0.1 * -1.3);
    }
}

TEST_F(FixedStep, GridStaysAnchoredAcrossOutputTimesOffTheGrid) {
    start(4, 0.1);
    std::vector<double> y = {1.0};
    ASSERT_EQ(call(y, 0.25), 0);
    EXPECT_EQ(idid, 2);
    // The off-grid TOUT 0.25 ends the call at grid point 0.3. The next call resumes there and
    // reaches 0.5 after 5 steps in total, so the grid is never re-anchored at TOUT.
    EXPECT_DOUBLE_EQ(t, 3 * 0.1);  // the grid point beyond TOUT
    EXPECT_EQ(info[20], 3);
    ASSERT_EQ(call(y, 0.5), 0);
    EXPECT_DOUBLE_EQ(t, 5 * 0.1);
    EXPECT_EQ(info[20], 5);
    EXPECT_NEAR(y[0], std::pow(expTaylor(-0.13, 4), 5), 1e-15);
}

TEST_F(FixedStep, TimeEventJustPastAGridPointEndsTheStepExactlyThere) {
    start(4, 0.1);
    // Two steps reach the event 1e-12 past 0.2, so the second step is lengthened to the event
    // instead of a third sliver step being taken.
    basicD_[2] = 0.2 + 1e-12;
    std::vector<double> y = {1.0};
    ASSERT_EQ(call(y, 1.0), 0);
    EXPECT_EQ(idid, 2);
    EXPECT_EQ(t, 0.2 + 1e-12);
    EXPECT_EQ(info[20], 2);
    EXPECT_EQ(iargs.NST, 2);
}

TEST_F(FixedStep, WithoutFixedStepEachCallIsOneStepToTout) {
    start(2, 0.0);
    info[6] = 0;
    std::vector<double> y = {1.0};
    ASSERT_EQ(call(y, 0.37), 0);
    EXPECT_DOUBLE_EQ(t, 0.37);
    EXPECT_EQ(iargs.NST, 1);
    EXPECT_DOUBLE_EQ(y[0], expTaylor(-1.3 * 0.37, 2));
    EXPECT_DOUBLE_EQ(rargs.HU, 0.37);
}

TEST_F(FixedStep, StartCallAtToutDoesNothing) {
    start(4, 0.1);
    std::vector<double> y = {1.0};
    t = 0.5;
    ASSERT_EQ(call(y, 0.5), 0);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(idid, -77);
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(g_calls, 0);
}

TEST_F(FixedStep, IllegalInputIsReportedWithItsFigures) {
    struct Case {
        int p, lrwDelta, infoWord, infoValue;
        const char* text;
    };
    const Case cases[] = {
        // 7N - 1 with N = 2
        {4, -1, 0, 0, "Length needed for double precision work array DUM is 14,\nexceeds actual length = 13.\n"},
        {1, 0, 7, 2, "Some element of INFO vector is not zero or one.\n"},
        {1, 0, 1, 3, "Some element of INFO vector is not zero or one.\n"},
        {0, 0, 0, 0, "Maximum order MAXORD (=0) out of range.\n"},
        {4, 0, 1, -1, "INFO(1) = -1. May have one of the following reasons:"},
    };
    g_rates = {-1.0, -2.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        start(c.p, 0.1, 2);
        // p is clamped to 1 so that the MAXORD = 0 case still has a valid length. For p = 4 the
        // length is 7*2 - 1 = 13, one short of 14.
        lrw = (2 * (c.p < 1 ? 1 : c.p) - 1) * 2 + c.lrwDelta;
        // infoWord is 1-based; 0 leaves INFO as start() set it.
        if (c.infoWord) info[c.infoWord - 1] = c.infoValue;
        std::vector<double> y = {1.0, 1.0};
        capture_->clear();
        EXPECT_EQ(call(y, 1.0), 1);
        EXPECT_EQ(info[0], -1);
        EXPECT_EQ(t, 0.0);
        EXPECT_EQ(y[0], 1.0);
        EXPECT_EQ(g_calls, 0);
        for (const auto& m : capture_->messages()) EXPECT_EQ(m.kind, 2);
        EXPECT_NE(capture_->all().find(c.text), std::string::npos) << capture_->all();
    }
}

TEST_F(FixedStep, StageFailureLeavesTimeWithTheStatesOfTheLastCompletedStep) {
    start(4, 0.1);
    g_failAtCall = 9;  // third stage of the third step
    std::vector<double> y = {1.0};
    EXPECT_EQ(call(y, 1.0), 1);
    EXPECT_EQ(info[0], -1);
    EXPECT_DOUBLE_EQ(t, 0.2);
    EXPECT_NEAR(y[0], std::pow(expTaylor(-0.13, 4), 2), 1e-15);
}

TEST_F(FixedStep, NonFiniteStepFailsWithTimeAndStatesOfTheLastCompletedStep) {
    g_rates = {-1.0, 10.0};
    for (int p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        capture_->clear();
        start(p, 0.1, 2);
        t = 0.0;
        std::vector<double> y = {1.0, 1.0};
        ASSERT_EQ(call(y, 0.2), 0);
        // The next step's derivatives and states of x2 overflow.
        y[1] = 1.7e308;
        const std::vector<double> before = y;
        EXPECT_EQ(call(y, 0.5), 1);
        EXPECT_EQ(info[0], -1);
        EXPECT_DOUBLE_EQ(t, 0.2);
        EXPECT_EQ(y, before);
        const std::string text = capture_->all();
        EXPECT_NE(text.find("At time T = 3.000000e-01 the integration step gave a non-finite value (Inf or "
                            "NaN)\nfor state 2 (unnamed) or its derivative."),
                  std::string::npos)
            << text;
        int errors = 0;
        for (const auto& m : capture_->messages())
            if (m.text.find("non-finite") != std::string::npos) errors += m.kind == 2 ? 1 : 100;
        EXPECT_EQ(errors, 1);
    }
}

TEST_F(FixedStep, CrossingEndsTheCallAtTheFirstGridPointPastTheSignChange) {
    // 1 * R(-0.13)^n falls below 0.5 first at n = 6 (exp(-1.3*0.6) = 0.458).
    start(4, 0.1);
    ng = 1;
    // The initial crossing value is seeded as 1 - 0.5, so the first comparison has a positive old
    // value. One crossing call per step gives 6 calls by grid point 0.6.
    gnew = 1.0 - g_level;
    std::vector<double> y = {1.0};
    ASSERT_EQ(call(y, 2.0), 0);
    EXPECT_EQ(idid, 4);
    EXPECT_DOUBLE_EQ(t, 0.6);
    EXPECT_EQ(ncross, 6);
    EXPECT_EQ(g_crossingCalls, 6);
    EXPECT_LT(gnew, 0.0);
    EXPECT_GT(gold, 0.0);
}

TEST_F(FixedStep, CrossingValueExactlyZeroCountsAsSignChange) {
    start(1, 0.5);
    g_rates = {-1.0};
    g_level = 0.5;  // Euler: 1 + 0.5 * (-1) = 0.5 exactly
    ng = 1;
    gnew = 0.5;
    std::vector<double> y = {1.0};
    ASSERT_EQ(call(y, 2.0), 0);
    EXPECT_EQ(idid, 4);
    EXPECT_EQ(t, 0.5);
}

TEST_F(FixedStep, WithoutCrossingFunctionsNoCrossingCallIsMade) {
    start(3, 0.1);
    std::vector<double> y = {1.0};
    ASSERT_EQ(call(y, 1.0), 0);
    EXPECT_EQ(g_crossingCalls, 0);
    EXPECT_EQ(ncross, 0);
    // ng is still 0 here, yet the two steps from 1.0 to 1.2 make two crossing calls.
    basicI_[5] = 1;  // a model that asks for fixed steps still gets its crossing call
    ASSERT_EQ(call(y, 1.2), 0);
    EXPECT_EQ(g_crossingCalls, 2);
}

TEST_F(FixedStep, StopQueryAnswerEndsTheCallWithAStepEvent) {
    start(2, 0.1);
    info[17] = 1;
    // The stop threshold sits just below 0.3, so the query answers 1 at that grid point however
    // the time rounds there. NFE is 3 steps times 2 stages, which is 6.
    g_stopFrom = 0.3 - 1e-9;
    std::vector<double> y = {1.0};
    ASSERT_EQ(call(y, 1.0), 0);
    EXPECT_EQ(idid, 5);
    EXPECT_DOUBLE_EQ(t, 0.3);
    EXPECT_EQ(data_->driverRun.fixedStepEndEvaluated, 1);
    EXPECT_EQ(iargs.NFE, 6);  // stop queries are not counted
}

}  // namespace
