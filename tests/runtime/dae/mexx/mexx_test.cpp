// MEXX: tableau rows against an independent extrapolation, the pendulum on
// its constraint after every step, the column limits, the attempt limit, the
// Jacobian failures, input checks and the tolerance and non-finite paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/dae/mexx/mexx.hpp"
#include "tests/runtime/integrators/harness.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

using harness::Failure;
using harness::MethodCall;
using harness::Problem;
using harness::RunOptions;
using harness::Session;
using harness::Target;

// Each test in this file runs MEXX through this entry, which pairs the method identifier with its
// entry point.
const harness::MethodEntry kMexx{krt::kMethodMexx, &krt::mexx_};

// y' = -y, y(0) = 1.
Problem decayProblem() {
    // The problem sets no end time. Its reference is exp(-1), the solution at t = 1, which is the
    // TOUT the tests pass with this problem.
    Problem p;
    p.name = "mexx decay";
    p.n = 1;
    p.y0 = {1.0};
    p.f = [](double, const double* y, double* dy) { dy[0] = -y[0]; };
    p.reference = {std::exp(-1.0)};
    return p;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping occurrences are counted too.
    // The tests use it to count how often a failure message was printed.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The value at h = 0 of the polynomial in h^2 through (h_i^2, v_i), by
// Lagrange's formula: an extrapolation independent of the Aitken-Neville
// scheme of the method.
double lagrangeAtZero(const std::vector<double>& h, const std::vector<double>& v) {
    // The weights are the Lagrange basis values at zero for the nodes h_i^2, so the h values must
    // be distinct. For h = (0.5, 0.25) the nodes are 0.25 and 0.0625, with weights -1/3 and 4/3,
    // which gives (4 v1 - v0) / 3, one Richardson step.
    double sum = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        double w = 1.0;
        for (std::size_t m = 0; m < h.size(); ++m)
            if (m != i) w *= h[m] * h[m] / (h[m] * h[m] - h[i] * h[i]);
        sum += w * v[i];
    }
    return sum;
}

TEST(MexxTableau, RowsMatchAnIndependentExtrapolationOfGraggsSmoothedValues) {
    Session session(decayProblem());
    RunOptions o;
    o.rtol = 1e-6;
    MethodCall mc(session, kMexx, o);
    // The state is set up by hand, with the full column count and a basic step H = 0.5 that hmax
    // does not cut. The rows are then driven one at a time without the step driver.
    krt::MexxState state{};
    state.kmax = krt::kMexxMaxColumns;
    state.h = 0.5;
    state.hmax = 0.5;
    state.vectorTol = 1;
    // Any positive values serve here, since only the ratio w = a / hh is checked below.
    for (int j = 0; j < krt::kMexxMaxColumns; ++j) state.a[j] = 6 + j;
    double* rw = mc.rwork.data();
    const int ntot = 1;
    // RWORK is split by hand. The first 2 * kMexxMaxColumns words lie ahead of jac, and jac and
    // scal take one word each for the single component. The remaining roles all point into fv and
    // the words after it.
    double* jac = rw + krt::kMexxMaxColumns * 2;
    double* scal = jac + 1;
    double* fv = scal + 1;
    scal[0] = 1.0;
    krt::MexxCall c{&harnessMexx, &harnessJacobian, 1, 0, 0, ntot, &mc.t, mc.y.data(), mc.yp.data(), 0.5,
                    mc.info.data(), mc.rtol.data(), mc.atol.data(), &mc.rargs, &mc.iargs, mc.iwork.data(),
                    &mc.rpar, &mc.ipar, state, rw, jac, fv, fv, scal, fv, fv + 1, fv + 2, fv + 3};
    std::vector<double> hs, smoothed, slopes;
    // Row j splits H = 0.5 into nj = kMexxStepNumbers[j - 1] substeps. The reference values are
    // rebuilt independently for each row.
    for (int j = 1; j <= 6; ++j) {
        const int nj = krt::kMexxStepNumbers[j - 1];
        const double h = 0.5 / nj;
        // Gragg's values for y' = -y: y1 = y0 + h f(y0), y(k+1) = y(k-1) + 2h f(y(k)).
        std::vector<double> y(nj + 2);
        // y[k] approximates the solution at k h. One extra point y[nj + 1] beyond the end is
        // needed for the smoothing below.
        y[0] = 1.0;
        y[1] = 1.0 - h;
        for (int k = 1; k <= nj; ++k) y[k + 1] = y[k - 1] - 2.0 * h * y[k];
        hs.push_back(h);
        // Gragg's smoothing is (y[nj - 1] + 2 y[nj] + y[nj + 1]) / 4. The slope is f at the end
        // point, which is -y[nj] for this problem.
        smoothed.push_back(0.25 * (2.0 * y[nj] + y[nj - 1] + y[nj + 1]));
        slopes.push_back(-y[nj]);

        const long before = session.counts.rhs;
        double err = -1.0;
        ASSERT_EQ(krt::mexxTableauRow_(c, j, &err), krt::kMexxRowDone) << "row " << j;
        // One evaluation starts the Euler step and one is made at each midpoint. For nj = 2 these
        // are f(y0), f(y1) and f(y2), three in all.
        EXPECT_EQ(session.counts.rhs - before, nj + 1) << "explicit substeps: one evaluation each";
        const double best = lagrangeAtZero(hs, smoothed);
        // Entry (1, 0) of the tableau must equal the extrapolation through every row so far. Entry
        // (1, 1) must equal the extrapolated slope.
        EXPECT_NEAR(c.tab(1, 0), best, 1e-14) << "row " << j;
        EXPECT_NEAR(c.tab(1, 1), lagrangeAtZero(hs, slopes), 1e-13) << "row " << j;
        if (j >= 2) {
            // The second best value extrapolates all rows but the first.
            std::vector<double> hLater(hs.begin() + 1, hs.end()), sLater(smoothed.begin() + 1, smoothed.end());
            const double second = lagrangeAtZero(hLater, sLater);
            // The error is the distance between the best and second-best values over a weight of
            // 1e-6 times the largest of 1 and both magnitudes, plus 1e-6. Near 0.61 the weight is
            // 2e-6.
            const double weight = 1e-6 * std::max({1.0, std::fabs(best), std::fabs(second)}) + 1e-6;
            EXPECT_NEAR(err, std::fabs(best - second) / weight, 1e-6 * err + 1e-9) << "row " << j;
            EXPECT_GT(state.hh[j - 1], 0.0);
            // w is the work-per-step value of each column, and it must equal a over hh.
            EXPECT_DOUBLE_EQ(state.w[j - 1], state.a[j - 1] / state.hh[j - 1]);
        }
    }
    // After six rows the extrapolation reaches the true value at t = H to 1e-12.
    EXPECT_NEAR(c.tab(1, 0), std::exp(-0.5), 1e-12);
}

// The pendulum in the index-2 form with projection onto x^2 + y^2 = 1.
TEST(MexxPendulum, StaysOnTheCircleAfterEveryStepAndReachesTheReference) {
    const Problem p = harness::libraryProblem("pendulum");
    for (double rtol : {1e-4, 1e-7}) {
        SCOPED_TRACE(rtol);
        Session session(p);
        RunOptions o;
        o.rtol = rtol;
        o.intermediate = true;
        MethodCall mc(session, kMexx, o);
        int steps = 0;
        // With intermediate output each call returns after one step: IDID 1 for an inner step and
        // IDID 2 once tEnd is reached.
        while (mc.t < p.tEnd) {
            ASSERT_EQ(mc.call(p.tEnd), 0) << session.printed();
            ASSERT_TRUE(mc.idid == 1 || mc.idid == 2) << mc.idid;
            ++steps;
            // The constraint is checked at every returned point, not just at the end.
            EXPECT_LE(std::fabs(mc.y[0] * mc.y[0] + mc.y[1] * mc.y[1] - 1.0), 1e-10) << "t " << mc.t;
        }
        EXPECT_EQ(mc.t, p.tEnd);
        EXPECT_EQ(mc.idid, 2);
        // NST counts every attempt, so it is at least the number of accepted steps plus the
        // error-test failures.
        EXPECT_GE(mc.iargs.NST, steps + mc.iargs.NETF);
        std::vector<double> y(mc.y.begin(), mc.y.begin() + 4), ref(p.reference.begin(), p.reference.begin() + 4);
        EXPECT_LE(harness::weightedError(y, ref, rtol, {1e-2, 1e-2, 1e-2, 1e-2}), 30.0);
        // Component 4 is checked against a looser bound of 1e3 rtol relative to its reference
        // value.
        EXPECT_NEAR(mc.y[4], p.reference[4], 1e3 * rtol * std::fabs(p.reference[4]));
    }
}

// A prescribed motion: y1' = y2, y2' = lambda with y2 = cos t (velocity
// constraint) and y1 = sin t (position constraint). The substeps must fix
// lambda with the constraint at the time of the value they compute.
TEST(MexxPendulum, TimeDependentConstraintsAreMetAtTheSubstepsOwnTimes) {
    Problem p;
    p.name = "prescribed motion";
    p.kind = harness::Kind::Dae;
    p.n = 3;
    p.tEnd = 2.0;
    p.y0 = {0.0, 1.0, 0.0};
    p.ny2 = 1;
    p.ny3 = 1;
    // The mask selects what is filled. Part 0 gives the right sides y1' = y2 and y2' = lambda,
    // part 1 the velocity constraint, and part 2 the position constraint.
    p.constrained = [](double t, const double* y, const int* mask, double* out) {
        if (mask[0] != 0) {
            out[0] = y[1];
            out[1] = y[2];
        }
        if (mask[1] != 0) out[2] = y[1] - std::cos(t);
        if (mask[2] != 0) out[3] = y[0] - std::sin(t);
    };
    for (double rtol : {1e-4, 1e-8}) {
        SCOPED_TRACE(rtol);
        Session session(p);
        RunOptions o;
        o.rtol = rtol;
        const harness::RunResult r = harness::run(session, kMexx, {0.5, 1.0, 2.0}, o);
        ASSERT_EQ(r.result, 0) << session.printed();
        ASSERT_TRUE(r.completed) << r.idid;
        EXPECT_NEAR(r.y[0], std::sin(2.0), 10 * rtol);
        EXPECT_NEAR(r.y[1], std::cos(2.0), 10 * rtol);
        // The exact lambda is the derivative of cos t, which is -sin t. It only has to meet a
        // bound a hundred times looser than the positions.
        EXPECT_NEAR(r.y[2], -std::sin(2.0), 1e3 * rtol);
        // Constraints met at the wrong substep times would show up as error-test failures; none
        // may occur.
        EXPECT_EQ(r.iargs.NETF, 0);
    }
}

TEST(MexxColumns, TableSizeFollowsMaxordAndNoColumnLiesBeyondIt) {
    // With MAXORD given, MAXORD 2 or 3 still gets 2 columns, 7 gets 3, and 30 is capped at 12.
    // This agrees with the order bound of 2 * kmax checked below.
    EXPECT_EQ(krt::mexx::columns(false, 0), 12);
    EXPECT_EQ(krt::mexx::columns(true, 2), 2);
    EXPECT_EQ(krt::mexx::columns(true, 3), 2);
    EXPECT_EQ(krt::mexx::columns(true, 7), 3);
    EXPECT_EQ(krt::mexx::columns(true, 30), 12);
    // The first optimal column stays inside the table, at least column 2.
    EXPECT_EQ(krt::mexx::firstColumn(1e-4, 2), 2);
    EXPECT_EQ(krt::mexx::firstColumn(1e-10, 3), 2);
    EXPECT_EQ(krt::mexx::firstColumn(1e-10, 4), 3);
    EXPECT_EQ(krt::mexx::firstColumn(1e-4, 12), 3);
    EXPECT_EQ(krt::mexx::firstColumn(1e-10, 12), 7);
    EXPECT_EQ(krt::mexx::firstColumn(0.0, 12), 10);

    // Runs with small and large MAXORD in work arrays of exactly the needed
    // length: the orders used stay within the table.
    const Problem p = harness::libraryProblem("pendulum");
    for (int maxord : {2, 3, 5, 7, 30}) {
        SCOPED_TRACE(maxord);
        Session session(p);
        RunOptions o;
        o.rtol = 1e-8;
        o.maxord = maxord;
        o.intermediate = true;
        MethodCall mc(session, kMexx, o);
        const int kmax = krt::mexx::columns(true, maxord);
        mc.lrw = static_cast<int>(krt::mexx::realWorkLength(4, 1, 1, kmax));
        ASSERT_LE(mc.lrw, int(mc.rwork.size())) << "the method table sizes RWORK for the method";
        // The array is shrunk to exactly the computed length and zero-filled. Any use of a column
        // beyond kmax would then fall outside RWORK.
        mc.rwork.assign(std::size_t(mc.lrw), 0.0);
        int maxOrder = 0;
        while (mc.t < p.tEnd) {
            ASSERT_EQ(mc.call(p.tEnd), 0) << session.printed();
            ASSERT_GT(mc.idid, 0) << mc.idid;
            // The loop tracks both the order just used and the order proposed next.
            maxOrder = std::max({maxOrder, mc.iargs.NQU, mc.iargs.NQ});
        }
        EXPECT_LE(maxOrder, 2 * kmax);
        EXPECT_GE(maxOrder, 4);
        std::vector<double> y(mc.y.begin(), mc.y.begin() + 4), ref(p.reference.begin(), p.reference.begin() + 4);
        EXPECT_LE(harness::weightedError(y, ref, 1e-8, {1e-2, 1e-2, 1e-2, 1e-2}), 100.0);
    }
}

TEST(MexxLimits, FiveHundredAttemptsReturnMinusOneAndTheNextCallGoesOn) {
    Session session(decayProblem());
    RunOptions o;
    o.hmax = 1e-4;
    MethodCall mc(session, kMexx, o);
    ASSERT_EQ(mc.call(1.0), 0);
    EXPECT_EQ(mc.idid, -1);
    // hmax = 1e-4 would need 10000 steps to reach t = 1. A call stops after 500 attempts with IDID
    // -1, and NST then reads 501.
    EXPECT_EQ(mc.iargs.NST, 501);
    EXPECT_NEAR(mc.t, 500 * 1e-4, 1e-12);  // the 500 attempts were all accepted
    // INFO(1) = 1 lets the next call continue from the reached point, so a second call adds 500
    // more steps and ends at t = 0.1.
    EXPECT_EQ(mc.info[0], 1);
    ASSERT_EQ(mc.call(1.0), 0);
    EXPECT_EQ(mc.idid, -1);
    EXPECT_NEAR(mc.t, 1000 * 1e-4, 1e-12);
    EXPECT_NEAR(mc.y[0], std::exp(-mc.t), 1e-9);
}

TEST(MexxFailures, DifferenceJacobianRetriesThreeTimesThenEndsWithMinus11) {
    Session session(harness::libraryProblem("pendulum"));
    // Evaluation 0 of the difference Jacobian is the base point, 1 to 4 the
    // perturbed multiplier.
    session.inject({Target::Jacobian, Failure::Fail, 1, -1e300, 4});
    MethodCall mc(session, kMexx);
    // The Jacobian is needed before the first step, so four failed evaluations end the call with T
    // and Y untouched. That gives three messages for the three retries.
    EXPECT_EQ(mc.call(1.0), 1);
    EXPECT_EQ(mc.idid, -11);
    EXPECT_EQ(count(session.printed(), "Failed to evaluate model for ODE-Jacobian"), 3);
    EXPECT_EQ(mc.t, 0.0);
    EXPECT_EQ(mc.y, session.problem().y0);
    EXPECT_EQ(session.lastErrorCode(), 12345);
    EXPECT_EQ(mc.info[0], 1);  // MEXX leaves INFO(1) at 1
    for (const std::string& tag : session.routineTags()) EXPECT_EQ(tag, "aadsff");
    // The failed Jacobian is not counted in NJE.
    EXPECT_EQ(mc.iargs.NJE, 0);
}

TEST(MexxFailures, ARetriedMultiplierColumnLetsTheRunGoOn) {
    Session session(harness::libraryProblem("pendulum"));
    // Evaluations 1 to 3 fail and the fourth succeeds. The multiplier column is then built after
    // three messages and TOUT is reached.
    session.inject({Target::Jacobian, Failure::Fail, 1, -1e300, 3});
    MethodCall mc(session, kMexx);
    EXPECT_EQ(mc.call(0.5), 0) << session.printed();
    EXPECT_EQ(mc.idid, 2);
    EXPECT_EQ(count(session.printed(), "Failed to evaluate model for ODE-Jacobian"), 3);
}

TEST(MexxFailures, AnalyticJacobianAndModelFailuresEndTheCallWithMinus11) {
    Problem p = harness::libraryProblem("vdp1");
    {
        Session session(p);
        // With the analytic Jacobian, every call from the second on fails, and the first failure
        // ends the call.
        session.inject({Target::Jacobian, Failure::Fail, 2, -1e300, -1});
        MethodCall mc(session, kMexx);
        ASSERT_EQ(mc.info[krt::kInfoJacobian - 1], 1);
        EXPECT_EQ(mc.call(p.tEnd), 1);
        EXPECT_EQ(mc.idid, -11);
        EXPECT_EQ(mc.iargs.NJE, 2);  // the initial projection and the first step's
        EXPECT_GT(mc.t, 0.0);
        EXPECT_EQ(session.routineTags(), std::vector<std::string>{"AADSJ1"});
    }
    {
        Session session(p);
        session.inject({Target::Rhs, Failure::Fail, 40, -1e300, -1});
        MethodCall mc(session, kMexx);
        EXPECT_EQ(mc.call(p.tEnd), 1);
        EXPECT_EQ(mc.idid, -11);
        // The failing evaluation, number 40 counted from 0, is included in NFE.
        EXPECT_EQ(mc.iargs.NFE, 41);
    }
}

TEST(MexxChecks, IllegalInputIsReportedWithItsNumberedMessage) {
    struct Case {
        const char* what;
        int number;
        std::vector<double> reals;
        std::vector<int> ints;
        // reals and ints are the values the numbered message must carry; change makes the single
        // illegal setting.
        void (*change)(MethodCall&);
    };
    const Case cases[] = {
        {"INFO(5) = 2", 1, {}, {}, [](MethodCall& m) { m.info[4] = 2; }},
        {"INFO(1) = -1", 1, {}, {}, [](MethodCall& m) { m.info[0] = -1; }},
        {"NY1 = 0", 2, {}, {0}, [](MethodCall& m) { m.dims.n[0] = 0; }},
        {"short RWORK", 4, {}, {int(krt::mexx::realWorkLength(1, 0, 0, 12)), 5}, [](MethodCall& m) { m.lrw = 5; }},
        {"short IWORK", 5, {}, {1, 0}, [](MethodCall& m) { m.liw = 0; }},
        {"RTOL < 0", 6, {}, {}, [](MethodCall& m) { m.rtol[0] = -1.0; }},
        {"ATOL < 0", 7, {}, {}, [](MethodCall& m) { m.atol[0] = -1.0; }},
        {"all zero", 8, {}, {}, [](MethodCall& m) { m.rtol[0] = m.atol[0] = 0.0; }},
        {"HMAX < 0", 10, {-1.0}, {}, [](MethodCall& m) { m.info[6] = 1, m.rargs.HMAX = -1.0; }},
        {"T = TOUT", 11, {1.0, 1.0}, {}, [](MethodCall& m) { m.t = 1.0; }},
        {"H0 = 0", 12, {0.0}, {}, [](MethodCall& m) { m.info[7] = 1, m.rargs.H0 = 0.0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Session session(decayProblem());
        MethodCall mc(session, kMexx);
        k.change(mc);
        const int info1 = mc.info[0];
        EXPECT_EQ(mc.call(1.0), 1);
        EXPECT_TRUE(session.printedIntegratorMessage(k.number, k.reals, k.ints)) << session.printed();
        EXPECT_EQ(session.counts.rhs, 0);
        // Checks reject the input before any evaluation, and MEXX leaves INFO(1) as it found it.
        EXPECT_EQ(mc.info[0], info1);
        EXPECT_TRUE(session.routineTags().empty());
    }
}

TEST(MexxTolerances, TinyRelativeToleranceGivesMinus2AfterACompleteSetUp) {
    for (double rtol : {1e-13, 0.0}) {
        SCOPED_TRACE(rtol);
        Session session(decayProblem());
        MethodCall mc(session, kMexx);
        mc.rtol[0] = rtol;
        mc.atol[0] = 1e-8;
        // The call returns IDID -2 without stepping, after its setup is complete. A plain second
        // call then integrates with the same tolerances.
        ASSERT_EQ(mc.call(1.0), 0);
        EXPECT_EQ(mc.idid, -2);
        EXPECT_EQ(mc.t, 0.0);
        EXPECT_EQ(mc.info[0], 1);
        // The continuation integrates with the tolerances as given.
        ASSERT_EQ(mc.call(1.0), 0) << session.printed();
        EXPECT_EQ(mc.idid, 2);
        EXPECT_NEAR(mc.y[0], std::exp(-1.0), 1e-7);
    }
    Session session(decayProblem());
    MethodCall mc(session, kMexx);
    mc.atol[0] = 0.0;
    ASSERT_EQ(mc.call(1.0), 0);
    // A zero ATOL with the default RTOL ends instead with IDID -3, again without a step.
    EXPECT_EQ(mc.idid, -3);
    EXPECT_EQ(mc.t, 0.0);
}

TEST(MexxSteps, ANonFiniteValueFailsTheStepWhichIsRetriedSmaller) {
    Session session(harness::libraryProblem("vdp1"));
    // One non-finite value is given at the first evaluation from t = 5 on. A difference Jacobian
    // is used so that every evaluation goes through the right-hand side.
    session.inject({Target::Rhs, Failure::NonFinite, 0, 5.0, 1});
    RunOptions o;
    o.analyticJacobian = false;
    const harness::RunResult r = harness::run(session, kMexx, {20.0}, o);
    ASSERT_EQ(r.result, 0) << session.printed();
    ASSERT_TRUE(r.completed);
    EXPECT_LE(harness::weightedError(r.y, session.problem().reference, 1e-6, {}), 30.0);
}

TEST(MexxSteps, AnUnstableRowHalvesTheStepAndRepeatsTheAttempt) {
    // y' = -50 y from H0 = 1: the midpoint rule's second difference exceeds
    // twice the first one until 50 h <= 1 (h = H/2), after five halvings.
    Problem p = decayProblem();
    p.f = [](double, const double* y, double* dy) { dy[0] = -50.0 * y[0]; };
    Session session(p);
    RunOptions o;
    o.h0 = 1.0;
    o.intermediate = true;
    MethodCall mc(session, kMexx, o);
    ASSERT_EQ(mc.call(1.0), 0);
    EXPECT_EQ(mc.idid, 1);
    // Five halvings of H0 = 1 give 1/32.
    EXPECT_LE(mc.rargs.HU, 1.0 / 32);
    EXPECT_GE(mc.iargs.NST, 6);
    // The accepted step resets the count of rejections in a row.
    EXPECT_EQ(session.instance().simControl.methods.mexx.consecutiveRejects, 0);
    EXPECT_NEAR(mc.y[0], std::exp(-50.0 * mc.t), 1e-5);
}

TEST(MexxSteps, PersistentNonFiniteValuesEndWithMinus6NotALoop) {
    // From the 30th evaluation on every value is NaN: more than 20 rows in a
    // row fail.
    {
        Session session(decayProblem());
        session.inject({Target::Rhs, Failure::NonFinite, 30, -1e300, -1});
        MethodCall mc(session, kMexx);
        ASSERT_EQ(mc.call(1.0), 0);
        EXPECT_EQ(mc.idid, -6);
        EXPECT_LT(mc.t, 1.0);
        EXPECT_TRUE(std::isfinite(mc.y[0]));
        // Twenty-one rejections in a row end the call, and Y stays at the last accepted, finite
        // value.
        EXPECT_EQ(session.instance().simControl.methods.mexx.consecutiveRejects, 21);
        EXPECT_EQ(mc.info[0], 1);
    }
    // Far from the origin the step may not shrink below 4e-14 |T|: that ends
    // the halving first.
    {
        Problem p = decayProblem();
        p.t0 = 1e9;
        Session session(p);
        session.inject({Target::Rhs, Failure::NonFinite, 30, -1e300, -1});
        MethodCall mc(session, kMexx);
        ASSERT_EQ(mc.call(1e9 + 1.0), 0);
        EXPECT_EQ(mc.idid, -6);
        const krt::MexxState& s = session.instance().simControl.methods.mexx;
        // The halving stops once h falls below 4e-14 times |T|. That happens before 21 rejections.
        EXPECT_LT(s.h, 4e-14 * (1e9 + 1.0));
        EXPECT_LE(s.consecutiveRejects, 20);
    }
}

TEST(MexxSteps, StepEventAndContinuationNearTout) {
    Session session(decayProblem());
    session.setStopQuery([](double t) { return t >= 0.3; });
    RunOptions o;
    o.hmax = 0.1;
    MethodCall mc(session, kMexx, o);
    // The step event makes each accepted step consult the stop query. The call returns with IDID 5
    // at the first step end where t >= 0.3, and hmax = 0.1 keeps that end close.
    mc.info[krt::kInfoStepEvent - 1] = 1;
    ASSERT_EQ(mc.call(1.0), 0);
    EXPECT_EQ(mc.idid, 5);
    EXPECT_GE(mc.t, 0.3);
    EXPECT_NEAR(mc.y[0], std::exp(-mc.t), 1e-8);
    // With the query removed, the next call runs on to TOUT.
    session.setStopQuery(nullptr);
    ASSERT_EQ(mc.call(1.0), 0) << session.printed();
    EXPECT_EQ(mc.idid, 2);
    EXPECT_EQ(mc.t, 1.0);
    // TOUT within 1e-14 of T: reached at once.
    const long before = session.counts.rhs;
    // TOUT lies 5e-15 ahead, inside the 1e-14 margin, so the call returns IDID 2 without
    // evaluating the model.
    ASSERT_EQ(mc.call(1.0 + 5e-15), 0);
    EXPECT_EQ(mc.idid, 2);
    EXPECT_EQ(session.counts.rhs, before);
}

}  // namespace
