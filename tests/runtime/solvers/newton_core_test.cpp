// Behaviour of the Newton solver core through its entry: the request order,
// the singular-Jacobian retries, residuals that cannot be evaluated, the
// fixed-step and restart start codes, and the per-system counters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/solvers/newton_problems.hpp"

namespace {

using namespace newton_test;

// Solves 2x + y = 3 and x = y, so the root is (1, 1); the Jacobian is constant and symmetric, so
// its storage order does not matter.
Problem linear2() {
    return {"linear2", 2,
            [](const double* x, double* f) {
                f[0] = 2.0 * x[0] + x[1] - 3.0;
                f[1] = x[0] - x[1];
                return true;
            },
            [](const double*, double* J) { J[0] = 2.0, J[1] = 1.0, J[2] = 1.0, J[3] = -1.0; }};
}

// Compares whole message texts, so callers must include any trailing newline.
bool hasMessage(const krt_test::MessageCapture& c, const std::string& text) {
    for (const auto& m : c.messages())
        if (m.text == text) return true;
    return false;
}

TEST(NewtonCore, LinearSystemAsksForResidualJacobianAndOneTrial) {
    krt_test::MessageCapture capture;
    // A diagonal system whose Newton step is exact in floating point.
    Problem diagonal{"diagonal", 2,
                     [](const double* x, double* f) {
                         f[0] = x[0] - 1.0;
                         f[1] = x[1] - 2.0;
                         return true;
                     },
                     [](const double*, double* J) { J[0] = 1.0, J[1] = 0.0, J[2] = 0.0, J[3] = 1.0; }};
    // With an identity Jacobian the step from (0, 0) is exactly (1, 2), hence the exact
    // comparisons of x and of the single trial request.
    NewtonRun run = solveNewton(diagonal, {0.0, 0.0}, {});
    EXPECT_EQ(run.info, krt::kNewtonConverged);
    EXPECT_EQ(run.statuses, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(run.x, (Vector{1.0, 2.0}));

    // The step for linear2 is not exact in floating point, so only the third request and
    // near-equality are checked.
    run = solveNewton(linear2(), {0.0, 0.0}, {});
    EXPECT_EQ(run.info, krt::kNewtonConverged);
    ASSERT_GE(run.statuses.size(), 3u);
    EXPECT_EQ(run.statuses[2], 4);
    EXPECT_NEAR(run.x[0], 1.0, 1e-14);
    EXPECT_NEAR(run.x[1], 1.0, 1e-14);
}

TEST(NewtonCore, StartingAtTheSolutionConvergesAfterTheFirstRatioTest) {
    krt_test::MessageCapture capture;
    // Even with a zero starting residual, the expected requests are still residual, Jacobian and
    // one trial, and x comes back unchanged.
    const NewtonRun run = solveNewton(linear2(), {1.0, 1.0}, {});
    EXPECT_EQ(run.info, krt::kNewtonConverged);
    EXPECT_EQ(run.statuses, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(run.x, (Vector{1.0, 1.0}));
}

TEST(NewtonCore, ImproperInputMakesNoRequest) {
    krt_test::MessageCapture capture;
    NewtonOptions o;
    // jacMode 4 is rejected before any request: info stays 0 and the status list is empty.
    o.jacMode = 4;
    NewtonRun run = solveNewton(linear2(), {0.0, 0.0}, o);
    EXPECT_EQ(run.info, 0);
    EXPECT_TRUE(run.statuses.empty());
    // A negative nominal entry is rejected the same way, even with a valid jacMode.
    const double badNominal[] = {1.0, -1.0};
    o.jacMode = 1;
    o.nominal = badNominal;
    run = solveNewton(linear2(), {0.0, 0.0}, o);
    EXPECT_EQ(run.info, 0);
    EXPECT_TRUE(run.statuses.empty());
}

TEST(NewtonCore, SingularJacobianRetriesPerturbEachUnknownInTheDocumentedOrder) {
    krt_test::MessageCapture capture;
    // Entry 0 is the start point; later entries are the retry points of each singular-Jacobian
    // attempt.
    std::vector<Vector> points;  // every point at which a Jacobian was asked for
    Problem p{"squares", 2,
              [](const double* x, double* f) {
                  f[0] = x[0] * x[0] - 1.0;
                  f[1] = x[1] * x[1] - 1.0;
                  return true;
              },
              [&points](const double* x, double* J) {
                  points.push_back({x[0], x[1]});
                  // Diagonal 2x: at any retry point the solver's perturbation moves only one
                  // unknown, so the other diagonal entry stays 0 and every retry is still
                  // singular, forcing the numeric fallback.
                  J[0] = 2.0 * x[0], J[1] = 0.0, J[2] = 0.0, J[3] = 2.0 * x[1];
              }};
    NewtonOptions o;
    o.flags = krt::kNewtonFlagTrace | krt::kNewtonFlagDiagnostics;
    const NewtonRun run = solveNewton(p, {0.0, 0.0}, o);
    EXPECT_EQ(run.info, krt::kNewtonConverged);
    EXPECT_NEAR(std::fabs(run.x[0]), 1.0, 1e-10);
    EXPECT_NEAR(std::fabs(run.x[1]), 1.0, 1e-10);

    // h: 1e-5, -1e-5, 1e-4, -1e-4, 1e-3, -1e-3, 2e-3, -2e-3, ... while |h| <= 0.2,
    // each on x1, then x2; then a numeric Jacobian at the original point.
    std::vector<Vector> expected{{0.0, 0.0}};
    // The doubling loop adds 2e-3, 4e-3, up to 0.128 (0.256 exceeds 0.2), so there are 20 factors
    // and 41 expected points including the start.
    std::vector<double> factors{1e-5, -1e-5, 1e-4, -1e-4, 1e-3, -1e-3};
    for (double h = 2e-3; h <= 0.2; h *= 2.0) {
        factors.push_back(h);
        factors.push_back(-h);
    }
    for (double h : factors) {
        expected.push_back({h, 0.0});
        expected.push_back({0.0, h});
    }
    // At least, not equal, since the solve goes on to ask for more Jacobians after the retries.
    ASSERT_GE(points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(points[i][0], expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(points[i][1], expected[i][1]) << i;
    }
    EXPECT_TRUE(hasMessage(capture, "Jacobian is singular. Trying up to 2 different points for Jacobian computation."));
    EXPECT_TRUE(hasMessage(capture, "Jacobian is still singular. Trying another 2 points for Jacobian computation."));
    EXPECT_TRUE(hasMessage(capture, "Using Numeric Jacobian"));
    // After the retries the next Jacobian is numeric: status 3 requests follow.
    bool numeric = false;
    for (int s : run.statuses) numeric = numeric || s == krt::kNewtonJacobianColumn;
    EXPECT_TRUE(numeric);
}

TEST(NewtonCore, ZeroRowWithZeroResidualAloneDoesNotRetry) {
    krt_test::MessageCapture capture;
    // Counts Jacobian calls; exactly one means the zero second row, whose residual is also zero,
    // was not treated as singular.
    int jacobians = 0;
    Problem p{"zero row", 2,
              [](const double* x, double* f) {
                  f[0] = x[0] - 1.0;
                  f[1] = 0.0 * x[1];
                  return true;
              },
              [&jacobians](const double*, double* J) {
                  ++jacobians;
                  J[0] = 1.0, J[1] = 0.0, J[2] = 0.0, J[3] = 0.0;
              }};
    const NewtonRun run = solveNewton(p, {0.0, 0.0}, {});
    EXPECT_EQ(run.info, krt::kNewtonConverged);
    EXPECT_EQ(jacobians, 1);
    EXPECT_NEAR(run.x[0], 1.0, 1e-14);
}

TEST(NewtonCore, NotANumberAtATrialPointShrinksTheBoundToOnePercent) {
    krt_test::MessageCapture capture;
    std::vector<double> trials;
    Problem p{"limited", 1,
              [&trials](const double* x, double* f) {
                  trials.push_back(x[0]);
                  f[0] = x[0] * x[0] - 4.0;
                  // Returning false above 3 makes the residual unevaluable there.
                  return x[0] <= 3.0;  // cannot be evaluated beyond 3
              },
              [](const double* x, double* J) { J[0] = 2.0 * x[0]; }};
    const NewtonRun run = solveNewton(p, {0.5}, {});
    EXPECT_EQ(run.info, krt::kNewtonConverged);
    EXPECT_NEAR(run.x[0], 2.0, 1e-10);
    ASSERT_GE(run.statuses.size(), 4u);
    EXPECT_EQ(run.statuses[0], 1);
    EXPECT_EQ(run.statuses[1], 2);
    EXPECT_EQ(run.statuses[2], 4);  // answered with 104
    EXPECT_EQ(run.statuses[3], 4);
    // trials[0] is the start residual; [1] at the start point; [2] the failed trial.
    ASSERT_GE(trials.size(), 4u);
    // From 0.5 the Newton step is -f/J = 3.75/1, so the first trial is 4.25, which fails; the next
    // trial uses 1% of that step, giving 0.5375.
    EXPECT_NEAR(trials[2], 0.5 + 3.75, 1e-12);
    EXPECT_NEAR(trials[3], 0.5 + 0.0375, 1e-12);
    EXPECT_TRUE(hasMessage(capture, "Residual was NaN or Inf.\n"));
    EXPECT_TRUE(hasMessage(capture, "Non-linear solver will attempt to handle this problem.\n"));
}

TEST(NewtonCore, ResidualThatNeverEvaluatesEndsAfterOneMovedPoint) {
    krt_test::MessageCapture capture;
    std::vector<Vector> points;
    Problem p{"never", 2,
              [&points](const double* x, double*) {
                  points.push_back({x[0], x[1]});
                  // Every evaluation fails, including the first one.
                  return false;
              },
              [](const double*, double* J) { J[0] = J[3] = 1.0, J[1] = J[2] = 0.0; }};
    int failed = 0;
    NewtonOptions o;
    // Receives the failure flag, expected to be set to 1.
    o.failed = &failed;
    const NewtonRun run = solveNewton(p, {1.0, -2.0}, o);
    EXPECT_EQ(run.info, krt::kNewtonNoJacobianProgress);  // stop code 5, returned as 4
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(run.statuses, (std::vector<int>{1, 1}));
    ASSERT_EQ(points.size(), 3u);
    // The third evaluation is at the start moved by 2e-8 in x1 and 3e-8 in x2; it also fails,
    // after which the solve stops.
    EXPECT_DOUBLE_EQ(points[2][0], 1.0 + 2.0 * 1e-8);
    EXPECT_DOUBLE_EQ(points[2][1], -2.0 + 3.0 * 1e-8);
    // After the failure every residual entry is set to the largest double.
    for (double v : run.f) EXPECT_EQ(v, krt::kLargestDouble);
    EXPECT_TRUE(hasMessage(capture, "First evaluation failed for non-linear solver.\n"));
}

TEST(NewtonCore, NotFiniteFirstResidualWithGivenJacobianRestartsFresh) {
    krt_test::MessageCapture capture;
    Problem p = linear2();
    Vector x{0.0, 0.0}, f{NAN, 0.0}, jac(4);
    NewtonWork w(2);
    // Fills the Jacobian before the call so that the given-Jacobian start code has one to use.
    p.jac(x.data(), w.fjac.data());
    int status = krt::kNewtonStartGivenJacobian, info = 0;
    vtrnon8_(&status, 1, 2, x.data(), f.data(), w.fjac.data(), nullptr, nullptr, 0, 1e-10, 1e-10, &info,
             w.rwork.data(), static_cast<int>(w.rwork.size()), w.iwork.data(), 0, 0, 1, 0.0, nullptr, nullptr, 0,
             nullptr, nullptr, nullptr, nullptr, 1, nullptr, 0, nullptr);
    // The NaN in f makes the solver discard the given data and ask for a new residual.
    EXPECT_EQ(status, krt::kNewtonEvaluate);
    EXPECT_TRUE(hasMessage(capture, "First evaluation failed for non-linear solver.\n"));
}

TEST(NewtonCore, FixedStepStartCodesStopAfterTheirStepCount) {
    krt_test::MessageCapture capture;
    const Problem p = standardProblems()[0];  // Rosenbrock
    const Vector x0{-1.2, 1.0};
    NewtonOptions o;
    // A negative budget is passed in; both fixed-step codes are expected to leave it at 0.
    int budget = -5;
    o.budget = &budget;

    // With no evaluation requested, the status list is empty, yet x must still have moved.
    o.startStatus = -12;  // one step, not evaluated
    NewtonRun one = solveNewton(p, x0, o);
    EXPECT_EQ(one.info, krt::kNewtonConverged);
    EXPECT_TRUE(one.statuses.empty());
    EXPECT_NE(one.x, x0);
    EXPECT_EQ(budget, 0);
    // The point left is the Newton point of the first step: x1 = 1 solves f2.
    EXPECT_NEAR(one.x[0], 1.0, 1e-12);

    o.startStatus = -13;  // one evaluated trial, then a second step
    NewtonRun two = solveNewton(p, x0, o);
    EXPECT_EQ(two.info, krt::kNewtonConverged);
    // The single evaluated trial is the only request, and the second step leaves a point different
    // from the one-step result.
    EXPECT_EQ(two.statuses, (std::vector<int>{11}));
    EXPECT_NE(two.x, one.x);
}

TEST(NewtonCore, RestartCodesReuseThePreviousFactorisation) {
    krt_test::MessageCapture capture;
    const Problem p = standardProblems()[2];  // Powell badly scaled
    const Reference ref = reference(p.name);
    for (int code : {krt::kNewtonRestart, krt::kNewtonRestartNoNewJacobian}) {
        SCOPED_TRACE(code);
        // The same work arrays go to both solves, so the second call can find the factorisation
        // stored by the first.
        NewtonWork w(p.n);
        NewtonRun first = solveNewton(p, ref.start, {}, &w);
        ASSERT_EQ(first.info, krt::kNewtonConverged);
        // A nearby point, restarted from the stored factorisation.
        NewtonOptions o;
        o.startStatus = code;
        Vector x = first.x;
        // A 0.1% shift of x[1] keeps the restart point near the solution, where the old
        // factorisation still gives useful steps.
        x[1] *= 1.001;
        const NewtonRun again = solveNewton(p, x, o, &w);
        EXPECT_EQ(again.info, krt::kNewtonConverged);
        ASSERT_FALSE(again.statuses.empty());
        EXPECT_EQ(again.statuses[0], krt::kNewtonTrial);  // no Jacobian first
        // Checks against the reference solution rather than against first.x.
        EXPECT_LT(std::fabs(again.x[1] - ref.solution[1]), 1e-6);
    }
}

TEST(NewtonCore, CountersAreWrittenOnlyForSystemsInRange) {
    krt_test::MessageCapture capture;
    const Problem p = linear2();
    struct Case {
        int sys, nsys;
        bool counted;
    };
    for (const Case c : {Case{2, 2, true}, Case{3, 2, false}, Case{0, 2, false}, Case{-1, 2, false},
                         Case{1, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << "sys " << c.sys << " nsys " << c.nsys);
        // Guard cells on both sides of the two counters.
        int calls[4] = {-7, 0, 0, -7}, jacs[4] = {-7, 0, 0, -7};
        NewtonOptions o;
        // Counter pointers start one cell in, so system s writes cell s of the local arrays; e.g.
        // sys 2 writes calls[2], and calls[0] and calls[3] must keep -7.
        o.sys = c.sys, o.nsys = c.nsys, o.calls = calls + 1, o.jacs = jacs + 1;
        o.flags = krt::kNewtonFlagTrace;
        const NewtonRun run = solveNewton(p, {0.0, 0.0}, o);
        EXPECT_EQ(calls[0], -7);
        EXPECT_EQ(calls[3], -7);
        EXPECT_EQ(jacs[0], -7);
        EXPECT_EQ(jacs[3], -7);
        const int counted = c.counted ? static_cast<int>(run.requests) : 0;
        // Out-of-range cases (sys above nsys, sys below 1, nsys 0) leave cell 1 at 0; in range,
        // calls must equal the number of requests and jacs must be 1, since linear2 needs one
        // Jacobian.
        EXPECT_EQ(calls[c.counted ? c.sys : 1], counted);
        EXPECT_EQ(jacs[c.counted ? c.sys : 1], c.counted ? 1 : 0);
    }
    // Null counter arrays are not touched at all.
    NewtonOptions o;
    // With a valid system index but null counter pointers, the solve must still converge.
    o.sys = 1, o.nsys = 1;
    EXPECT_EQ(solveNewton(p, {0.0, 0.0}, o).info, krt::kNewtonConverged);
}

TEST(NewtonCore, TooSmallWorkspaceGivesInfoMinusOneWithoutRequest) {
    krt_test::MessageCapture capture;
    // Real workspace one entry shorter than newtonRealWorkLength(2), which the solver must reject.
    Vector x{0.0, 0.0}, f{-3.0, 0.0}, fjac(4), rwork(krt::newtonRealWorkLength(2) - 1);
    std::vector<int> iwork(22);
    int status = 0, info = 0, failed = 0;
    vtrnon8_(&status, 1, 2, x.data(), f.data(), fjac.data(), nullptr, nullptr, 0, 1e-10, 1e-10, &info, rwork.data(),
             static_cast<int>(rwork.size()), iwork.data(), krt::kNewtonFlagCollectTags | krt::kNewtonFlagLongReport, 0, 1, 0.0, nullptr, nullptr,
             1, nullptr, nullptr, &failed, nullptr, 1, nullptr, 0, nullptr);
    // info is -1, status stays 0 so nothing is requested, failed is set, and the wrong-argument
    // message is printed.
    EXPECT_EQ(info, -1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(failed, 1);
    EXPECT_NE(capture.all().find("  Argument INFO = -1 of solver VtrNL is wrong."), std::string::npos);
}

}  // namespace

namespace {

using namespace newton_test;

// Global so the hook can count across calls; it is reset at the start of the test.
int g_interruptCalls = 0;
// Reports an interrupt from the third call onward.
int interruptAtThirdCall(int, int, const double*, const char* const*) { return ++g_interruptCalls >= 3 ? 1 : 0; }

std::vector<std::string> g_tags;
// Records each hook call as systems:system:text, writing "null" for a null text.
void keepTag(int systems, int system, const char* text) {
    g_tags.push_back(std::to_string(systems) + ":" + std::to_string(system) + ":" + (text ? text : "null"));
}

TEST(NewtonCore, InterruptHookEndsTheSolveWithTheReportWithoutItsFirstRow) {
    krt_test::MessageCapture capture;
    // The hook is set through the capture data, so it applies to the solve below.
    capture.data().newton.interruptPending = interruptAtThirdCall;
    g_interruptCalls = 0;
    const NewtonRun run = solveNewton(standardProblems()[0], {-1.2, 1.0}, {});
    EXPECT_EQ(run.info, krt::kNewtonNoJacobianProgress);  // 5, returned as 4
    // The exact start values are expected because x is restored to the point where the interrupt
    // happened.
    EXPECT_EQ(run.x, (Vector{-1.2, 1.0}));  // back at the point of the interrupt
    bool amat = false, firstRow = false;
    for (const auto& m : capture.messages()) {
        amat = amat || m.text == "Amat={";
        // A line starting with "{ 0, " would be the first matrix row; the report must show Amat={
        // but not that row.
        firstRow = firstRow || m.text.rfind("{ 0, ", 0) == 0;
    }
    EXPECT_TRUE(amat);
    EXPECT_FALSE(firstRow);
}

TEST(NewtonCore, TagHookGetsTheSystemAtTheEndOfEverySolveWhenAsked) {
    krt_test::MessageCapture capture;
    capture.data().newton.collectTag = keepTag;
    g_tags.clear();
    NewtonOptions o;
    o.sys = 2, o.nsys = 3, o.tag = "Tag: loop";
    solveNewton(standardProblems()[0], {-1.2, 1.0}, o);
    // Without the collect-tags flag the hook is never called, even with a tag set.
    EXPECT_TRUE(g_tags.empty());
    o.flags = krt::kNewtonFlagCollectTags;
    solveNewton(standardProblems()[0], {-1.2, 1.0}, o);
    // The system count comes before the system index.
    EXPECT_EQ(g_tags, (std::vector<std::string>{"3:2:Tag: loop"}));
}

TEST(NewtonCore, ShortEntryOfTheInitialValueCalculationSolvesWithoutPivoting) {
    krt_test::MessageCapture capture;
    const Problem p = standardProblems()[3];  // helical valley
    const Reference ref = reference(p.name);
    Vector x = ref.start, f(3), fjac(9), rwork(krt::newtonRealWorkLength(3));
    // Filled with -77 so untouched integer-work entries can be detected afterwards.
    std::vector<int> spare(krt::newtonIntWorkLength(3), -77);
    int status = 0, jacMode = 1, n = 3, info = 0, lrw = static_cast<int>(rwork.size());
    double tol = 1e-12;
    // Reverse-communication loop: each call sets status, then the test supplies the Jacobian for 2
    // or the residual otherwise, until status <= 0; the guard ends a loop that never finishes.
    for (int guard = 0; guard < 10000; ++guard) {
        EXPECT_EQ(krt::newtonSolve_(&status, &jacMode, &n, x.data(), f.data(), fjac.data(), &tol, &tol, &info,
                                    rwork.data(), &lrw, spare.data()),
                  0);
        if (status <= 0) break;
        if (status == 2)
            p.jac(x.data(), fjac.data());
        else
            p.f(x.data(), f.data());
    }
    EXPECT_EQ(info, krt::kNewtonConverged);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], ref.solution[j], 1e-8);
    // Without a pivot array the pivot words are left alone.
    for (int j = 20; j < 23; ++j) EXPECT_EQ(spare[j], -77);
    // The short entry is expected to print nothing.
    EXPECT_TRUE(capture.messages().empty());
}

}  // namespace

namespace {

using namespace newton_test;

TEST(NewtonCore, ScalarEquationLeavingItsBracketIsSolvedByBisection) {
    krt_test::MessageCapture capture;
    // x^3 - 2x + 2 from x = 4.25: the Newton iteration brackets the root and
    // then steps out of the bracket near the local extrema.
    Problem p{"cubic", 1,
              [](const double* x, double* f) {
                  f[0] = x[0] * x[0] * x[0] - 2.0 * x[0] + 2.0;
                  return true;
              },
              [](const double* x, double* J) { J[0] = 3.0 * x[0] * x[0] - 2.0; }};
    NewtonOptions o;
    // Diagnostics are needed for the "Using bisection" message checked below.
    o.flags = krt::kNewtonFlagDiagnostics | krt::kNewtonFlagVectors;
    const NewtonRun run = solveNewton(p, {4.25}, o);
    EXPECT_EQ(run.info, krt::kNewtonConverged);
    const double x = run.x[0];
    EXPECT_NEAR(x * x * x - 2.0 * x + 2.0, 0.0, 1e-10);
    // The single real root of the cubic; the other two roots are complex.
    EXPECT_NEAR(x, -1.769292354238631, 1e-9);
    EXPECT_TRUE(hasMessage(capture, "Using bisection"));
}

}  // namespace
