#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/ode/deabm/deabm.hpp"
#include "tests/runtime/ode/ode_test_support.hpp"

namespace {

using namespace krt_test::ode;

Integration deabmRun(Rhs f, std::vector<double> y0, double rtol, double atol) {
    const int n = int(y0.size());
    return Integration(std::move(f), std::move(y0), rtol, atol, krt::deabm::realWorkLength(n),
                       krt::deabm::kIntWorkLength);
}

void decay(double, const double* y, double* dy) { dy[0] = -y[0]; }

bool has(const Integration& r, const char* text) { return r.messages().find(text) != std::string::npos; }

TEST(Deabm, FirstCallAtToutAndTheRepeatedCallGuard) {
    Integration r = deabmRun(decay, {2.0}, 1e-6, 1e-6);
    r.t = 3.0;
    for (int k = 1; k <= 5; ++k) {
        r.info[0] = 0;
        ASSERT_EQ(r.call(krt::RPDOA1, 3.0), 0) << r.messages();
        EXPECT_EQ(r.idid, 2);
        EXPECT_EQ(r.y[0], 2.0);
        EXPECT_EQ(r.rwork[20], -2.0);  // YPOUT = f(T, Y)
        EXPECT_EQ(problem().evaluations, k);
    }
    // The sixth call in a row at the same T is refused, first call or not.
    r.info[0] = 0;
    EXPECT_EQ(r.call(krt::RPDOA1, 3.0), 1);
    EXPECT_TRUE(has(r, "An apparent infinite loop has been detected.")) << r.messages();
    EXPECT_TRUE(has(r, "at time T = 3")) << r.messages();
    EXPECT_EQ(r.info[0], -1);
    EXPECT_EQ(problem().evaluations, 5);
}

TEST(Deabm, WorkLengths) {
    struct Case {
        int lrw, liw;
        const char* text;
    };
    const Case cases[] = {
        {151, 50, nullptr},
        {151, 49, "Length needed for integer work array IDUM is 50,\nexceeds actual length = 49."},
        {150, 50, "Length needed for double precision work array DUM is 151,\nexceeds actual length = 150."},
    };
    for (const Case& c : cases) {
        Integration r(decay, {1.0}, 1e-6, 1e-6, c.lrw, c.liw);
        const int result = r.call(krt::RPDOA1, 1.0);
        if (c.text) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(has(r, c.text)) << r.messages();
            EXPECT_EQ(r.info[0], -1);
        } else {
            EXPECT_EQ(result, 0) << r.messages();
            EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-5);
        }
    }
}

TEST(Deabm, ToleranceChecks) {
    // Scalar tolerances both 0: replaced by a small relative one, IDID -2, no evaluation.
    {
        Integration r(decay, {1.0}, 0.0, 0.0, 151, 50, false);
        ASSERT_EQ(r.call(krt::RPDOA1, 1.0), 0);
        EXPECT_EQ(r.idid, -2);
        EXPECT_EQ(r.rtol[0], 4e-14);
        EXPECT_EQ(r.info[0], -1);
        EXPECT_EQ(problem().evaluations, 0);
    }
    // Negative elements in both: the relative tolerance is reported.
    {
        Integration r(decay, {1.0}, -1.0, -1.0, 151, 50);
        EXPECT_EQ(r.call(krt::RPDOA1, 1.0), 1);
        EXPECT_TRUE(has(r, "Some element of relative tolerance vector RTOL is < 0."));
        EXPECT_FALSE(has(r, "ATOL"));
    }
}

TEST(Deabm, TstopChecks) {
    struct Case {
        double tstop;
        const char* text;
    };
    const Case cases[] = {{0.5, "INFO(4) = 1 and TSTOP (=5.000000e-01) before TOUT (=1.000000e+00)."},
                          {-1.0, "INFO(4)=1 and TSTOP (=-1.000000e+00) before actual\ntime instant T (=0.000000e+00)."},
                          {1.0, nullptr}};
    for (const Case& c : cases) {
        Integration r = deabmRun(decay, {1.0}, 1e-8, 1e-8);
        r.info[3] = 1;
        r.rargs.TSTOP = c.tstop;
        const int result = r.call(krt::RPDOA1, 1.0);
        if (c.text) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(has(r, c.text)) << r.messages();
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(r.t, 1.0);
            EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-7);
        }
    }
}

TEST(Deabm, OneStepModeReturnsEveryStepThenInterpolates) {
    Integration r = deabmRun(decay, {1.0}, 1e-8, 1e-8);
    r.info[2] = 1;
    int steps = 0;
    double last = 0.0;
    for (;;) {
        ASSERT_EQ(r.call(krt::RPDOA1, 2.0), 0);
        if (r.idid != 1) break;
        ++steps;
        EXPECT_GT(r.t, last);
        EXPECT_LT(r.t, 2.0);
        EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-7);
        last = r.t;
    }
    EXPECT_GT(steps, 5);
    EXPECT_EQ(r.idid, 3);
    EXPECT_EQ(r.t, 2.0);
    EXPECT_NEAR(r.y[0], std::exp(-2.0), 1e-7);
}

TEST(Deabm, StopQueryAtTheEndOfAStepThatPassedTout) {
    Integration r = deabmRun(decay, {1.0}, 1e-6, 1e-6);
    r.info[17] = 1;
    ASSERT_EQ(r.call(krt::RPDOA1, 1.0), 0);
    ASSERT_EQ(r.idid, 3);
    const double x = r.rargs.TN;  // the end of the last step
    ASSERT_GT(x, 1.0);
    const int queries = problem().stopQueries;
    problem().stopFrom = x;  // stop at the end of that step
    r.info[0] = 1;
    ASSERT_EQ(r.call(krt::RPDOA1, 10.0), 0);
    EXPECT_EQ(r.idid, 5);
    EXPECT_EQ(r.t, x);
    EXPECT_NEAR(r.y[0], std::exp(-x), 1e-5);
    EXPECT_EQ(problem().stopQueries, queries + 1);
}

TEST(Deabm, StepLimitInTheMiddleOfAnInterval) {
    Integration r = deabmRun(arenstorf, kArenstorfStart, 1e-10, 1e-10);
    ASSERT_EQ(r.call(krt::RPDOA1, 10 * kArenstorfPeriod), 0);
    EXPECT_TRUE(r.idid == -1 || r.idid == -4) << r.idid;
    EXPECT_EQ(r.info[0], -1);
    EXPECT_GT(r.t, 0.0);
    EXPECT_EQ(r.t, r.rargs.TN);
    r.info[0] = 1;
    ASSERT_EQ(r.call(krt::RPDOA1, 10 * kArenstorfPeriod), 0);
    EXPECT_TRUE(r.idid == -1 || r.idid == -4);
}

TEST(Deabm, InterpolationIsExactForLowDegreeSolutions) {
    struct Case {
        const char* name;
        Rhs f;
        double (*exact)(double);
    };
    const Case cases[] = {
        {"linear", [](double, const double*, double* dy) { dy[0] = 1.0; }, [](double t) { return t; }},
        {"quadratic", [](double t, const double*, double* dy) { dy[0] = 2.0 * t; }, [](double t) { return t * t; }},
    };
    for (const Case& c : cases) {
        Integration r = deabmRun(c.f, {0.0}, 1e-6, 1e-6);
        int interpolated = 0;
        for (int k = 1; k <= 100; ++k) {
            const double tout = 0.37 * k;
            ASSERT_EQ(r.call(krt::RPDOA1, tout), 0);
            if (r.idid == 3) ++interpolated;
            EXPECT_NEAR(r.y[0], c.exact(tout), 1e-12 * (1.0 + c.exact(tout))) << c.name << " at " << tout;
        }
        EXPECT_GT(interpolated, 50) << c.name;
    }
}

TEST(Deabm, ArenstorfErrorFollowsTheTolerance) {
    double previous = 1.0;
    for (double tol : {1e-6, 1e-8, 1e-10}) {
        Integration r = deabmRun(arenstorf, kArenstorfStart, tol, tol);
        ASSERT_EQ(r.to(krt::RPDOA1, kArenstorfPeriod), 0) << r.messages();
        double err = 0.0;
        for (int k = 0; k < 4; ++k) err = std::max(err, std::fabs(r.y[k] - kArenstorfStart[k]));
        EXPECT_LT(err, previous / 10.0) << "tol " << tol;
        EXPECT_LT(err, 1e5 * tol) << "tol " << tol;
        previous = err;
        std::printf("DEABM Arenstorf tol %g: error %.2e, %d evaluations\n", tol, err, problem().evaluations);
    }
}

TEST(Deabm, VanDerPolWithinTolerance) {
    Integration r = deabmRun(vanDerPol(1.0), {2.0, 0.0}, 1e-9, 1e-9);
    for (double tout = 0.5; tout <= 20.0; tout += 0.5) ASSERT_EQ(r.to(krt::RPDOA1, tout), 0) << r.messages();
    EXPECT_NEAR(r.y[0], kVdp1At20[0], 1e-6);
    EXPECT_NEAR(r.y[1], kVdp1At20[1], 1e-6);
}

TEST(Deabm, FirstStepIsBoundedByTheDerivativeEstimates) {
    // The model fails where the state leaves its domain (y < 0). A first step
    // across the whole interval [0, 10] would predict y = 1 - 10 there.
    Integration r = deabmRun(decay, {1.0}, 1e-6, 1e-6);
    problem().failWhen = [](double, const double* y) { return y[0] < 0.0; };
    ASSERT_EQ(r.call(krt::RPDOA1, 10.0), 0) << r.messages();
    EXPECT_EQ(r.idid, 3);
    EXPECT_NEAR(r.y[0], std::exp(-10.0), 1e-6);
}

TEST(Deabm, ModelFailureEndsTheCall) {
    Integration r = deabmRun(vanDerPol(1.0), {2.0, 0.0}, 1e-6, 1e-6);
    problem().failAt = 20;
    EXPECT_EQ(r.call(krt::RPDOA1, 10.0), 1);
    EXPECT_EQ(r.info[0], -1);
    r.capture.clear();
    EXPECT_EQ(r.call(krt::RPDOA1, 10.0), 1);
    EXPECT_TRUE(has(r, "INFO(1) = -1. May have"));
}

// Van der Pol over 100 s with output points every 0.01 s, one call each as
// the driver makes them. The "about 500 steps" limit is the work of one call
// (one output interval), never reached here; the step count is the run's:
// every attempt costs one evaluation (failed) or two, plus the start's few.
TEST(Deabm, StepCountCoversTheRunAndTheStepLimitOneCall) {
    Integration r = deabmRun(vanDerPol(1.0), {2.0, 0.0}, 1e-8, 1e-8);
    for (int k = 1; k <= 10000; ++k) {
        ASSERT_EQ(r.call(krt::RPDOA1, 0.01 * k), 0) << r.messages();
        ASSERT_GT(r.idid, 0) << "at T = " << r.t;
    }
    const int evaluations = problem().evaluations;
    EXPECT_EQ(r.iargs.NFE, evaluations);
    EXPECT_GT(r.iargs.NST, 1000);
    EXPECT_LE(r.iargs.NST, evaluations);
    EXPECT_LE(evaluations, 2 * r.iargs.NST + 5);
    // A single call over a long interval still meets the limit.
    ASSERT_EQ(r.call(krt::RPDOA1, 2000.0), 0);
    EXPECT_TRUE(r.idid == -1 || r.idid == -4) << r.idid;
}

// Tolerances far below the round-off are enlarged by the loop (IDID -2, as
// the published code does for any too small tolerance) and the run goes on
// to the reference; weights too small to measure the solution in at all are
// refused (IDID -3). No call leaves T at the start for good.
TEST(Deabm, TinyTolerancesAreEnlargedOrRefused) {
    for (double tol : {1e-156, 1e-300}) {
        SCOPED_TRACE(tol);
        Integration r = deabmRun(vanDerPol(1.0), {2.0, 0.0}, tol, tol);
        ASSERT_EQ(r.call(krt::RPDOA1, 20.0), 0) << r.messages();
        EXPECT_EQ(r.idid, -2);
        EXPECT_EQ(r.t, 0.0);
        EXPECT_GT(r.rtol[0], 1e-15);
        EXPECT_LT(r.rtol[0], 1e-12);
        r.info[0] = 1;
        ASSERT_EQ(r.to(krt::RPDOA1, 20.0), 0) << r.messages();
        EXPECT_EQ(r.t, 20.0);
        EXPECT_NEAR(r.y[0], kVdp1At20[0], 1e-8);
        EXPECT_NEAR(r.y[1], kVdp1At20[1], 1e-8);
    }
    Integration r = deabmRun(vanDerPol(1.0), {2.0, 0.0}, 1e-320, 1e-320);
    ASSERT_EQ(r.call(krt::RPDOA1, 20.0), 0) << r.messages();
    EXPECT_EQ(r.idid, -3);
    EXPECT_EQ(r.info[0], -1);
    EXPECT_EQ(r.t, 0.0);
}

}  // namespace
