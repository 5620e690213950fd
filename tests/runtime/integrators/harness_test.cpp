// The harness itself, proven on the fixed-step methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/runtime/integrators/harness.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

using harness::Failure;
using harness::Injection;
using harness::Kind;
using harness::MethodCall;
using harness::Problem;
using harness::RunOptions;
using harness::Session;
using harness::Target;

using harness::expTaylor;

// y' = A y with a tridiagonal A (a_ii = -2, off-diagonal 1, plus i/10 on
// the diagonal), for the adapter layouts.
Problem tridiagonal(int n) {
    Problem p;
    p.name = "tridiagonal";
    p.n = n;
    p.y0.assign(std::size_t(n), 1.0);
    // The entry rule shared by f and jac, so the analytic Jacobian is exactly A; for n = 3 the
    // diagonal is -2, -1.9, -1.8, the first off-diagonals are 1 and all other entries are 0.
    auto a = [](int i, int j) { return i == j ? -2.0 + 0.1 * i : (std::abs(i - j) == 1 ? 1.0 : 0.0); };
    // Dense product dy = A y, recomputing each entry of A rather than storing it; t is ignored
    // because the system is autonomous.
    p.f = [n, a](double, const double* y, double* dy) {
        for (int i = 0; i < n; ++i) {
            dy[i] = 0.0;
            for (int j = 0; j < n; ++j) dy[i] += a(i, j) * y[j];
        }
    };
    // Writes all n*n entries column-major with leading dimension ld, so with an ld larger than n,
    // rows n to ld-1 of each column keep whatever the caller put there.
    p.jac = [n, a](double, const double*, double* pd, int ld) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) pd[j * ld + i] = a(i, j);
    };
    return p;
}

// The tridiagonal problem is an ODE, so the residual callback must give G = A y - y' and the
// iteration-matrix callback A - cj I, and each call is counted once.
TEST(HarnessAdapters, OdeProblemAnswersTheResidualCallbacksInExplicitForm) {
    Session s(tridiagonal(3));
    double t = 0.0;
    double y[3] = {1.0, 2.0, 3.0}, yp[3] = {0.5, -1.0, 2.0}, delta[3];
    // ires starts at 7, so the check below shows that the callback writes 0 rather than leaving
    // the word alone.
    int info[3] = {0, 0, 0}, ires = 7;
    ASSERT_EQ(harnessResidual(info, &t, y, yp, delta, &ires), 0);
    EXPECT_EQ(ires, 0);
    // A y = (-2 + 2, 1 - 3.8 + 3, 2 - 3*1.8) by hand.
    EXPECT_DOUBLE_EQ(delta[0], 0.0 - 0.5);
    // Second row: 0.2 from A y minus y'_1 = -1.0 gives 1.2; third row: 2 - 5.4 from A y minus y'_2
    // = 2.0.
    EXPECT_DOUBLE_EQ(delta[1], 0.2 + 1.0);
    EXPECT_DOUBLE_EQ(delta[2], 2.0 - 5.4 - 2.0);

    double pd[9], cj = 4.0;
    int ld = 3;
    ASSERT_EQ(harnessIterationMatrix(info, &t, y, yp, pd, &ld, &cj, nullptr, nullptr), 0);
    // Column-major with ld 3: index 0 is (0,0), 4 is (1,1), 3 is (0,1) and 6 is (0,2); only the
    // diagonal picks up -cj = -4.
    EXPECT_DOUBLE_EQ(pd[0], -2.0 - 4.0);
    EXPECT_DOUBLE_EQ(pd[4], -1.9 - 4.0);
    EXPECT_DOUBLE_EQ(pd[3], 1.0);  // (0, 1)
    EXPECT_DOUBLE_EQ(pd[6], 0.0);  // (0, 2)
    EXPECT_EQ(s.counts.residual, 1);
    EXPECT_EQ(s.counts.jacobian, 1);
}

// With ml = mu = 1 and n = 4 both layouts hold three diagonals; the -99 fill lets the test check
// rows the callbacks must leave unwritten.
TEST(HarnessAdapters, BandStorageFollowsTheTwoLayouts) {
    const int n = 4, ml = 1, mu = 1;
    Session s(tridiagonal(n));
    s.setBand(ml, mu);
    double t = 0.0, y[4] = {1, 1, 1, 1}, yp[4] = {}, cj = 1.0;
    int info[3] = {0, 0, 0};
    // J1: PD(i-j+MU+1, j), leading dimension ML+MU+1.
    int ld1 = ml + mu + 1;
    std::vector<double> band1(std::size_t(ld1 * n), -99.0);
    ASSERT_EQ(harnessJacobian(info, &t, y, band1.data(), &ld1, nullptr, nullptr), 0);
    // J2: PD(i-j+ML+MU+1, j), leading dimension 2 ML+MU+1 (row 1 left for the LU).
    int ld2 = 2 * ml + mu + 1;
    std::vector<double> band2(std::size_t(ld2 * n), -99.0);
    ASSERT_EQ(harnessIterationMatrix(info, &t, y, yp, band2.data(), &ld2, &cj, nullptr, nullptr), 0);
    // Worked indices: the diagonal (j, j) goes to one-based row MU+1 = 2 in J1 (index 1) and row
    // ML+MU+1 = 3 in J2 (index 2), there minus cj = 1; the superdiagonal goes to J1 index 0 and
    // the subdiagonal to J2 index 3.
    for (int j = 0; j < n; ++j) {
        SCOPED_TRACE(j);
        EXPECT_DOUBLE_EQ(band1[j * ld1 + 1], -2.0 + 0.1 * j);        // diagonal in row MU+1
        EXPECT_DOUBLE_EQ(band2[j * ld2 + 2], -2.0 + 0.1 * j - 1.0);  // diagonal in row ML+MU+1
        if (j > 0) {
            EXPECT_DOUBLE_EQ(band1[j * ld1 + 0], 1.0);  // (j-1, j)
        }
        if (j + 1 < n) {
            EXPECT_DOUBLE_EQ(band2[j * ld2 + 3], 1.0);  // (j+1, j)
        }
        EXPECT_DOUBLE_EQ(band2[j * ld2 + 0], -99.0);                 // untouched
    }
}

// info[2] = 1 asks a stop query: the callbacks answer in info[2] from the query set here and leave
// dy and delta at their -5 fill, so two times and two callbacks give four queries and no
// evaluation.
TEST(HarnessAdapters, StopQueryIsAnsweredWithoutAnEvaluation) {
    Session s(tridiagonal(2));
    s.setStopQuery([](double t) { return t >= 1.0; });
    double y[2] = {1, 1}, dy[2] = {-5, -5}, delta[2] = {-5, -5};
    int ires = 0;
    for (double t : {0.5, 1.5}) {
        int info[3] = {0, 0, 1};
        ASSERT_EQ(harnessRhs(info, &t, y, dy), 0);
        EXPECT_EQ(info[2], t >= 1.0 ? 1 : 0);
        int info2[3] = {0, 0, 1};
        ASSERT_EQ(harnessResidual(info2, &t, y, y, delta, &ires), 0);
        EXPECT_EQ(info2[2], t >= 1.0 ? 1 : 0);
    }
    EXPECT_EQ(dy[0], -5.0);
    EXPECT_EQ(delta[0], -5.0);
    EXPECT_EQ(s.counts.rhs, 0);
    EXPECT_EQ(s.counts.stopQueries, 4);
}

TEST(HarnessAdapters, InjectedFailuresFollowCountTimeAndLimit) {
    Session s(tridiagonal(2));
    // The right-hand side fails once, from its third evaluation (count 2, times 1); the residual
    // fails with IRES -1 from t = 5 and with -2 from t = 9; the crossings injection is not
    // exercised here.
    s.inject({Target::Rhs, Failure::Fail, 2, -1e300, 1});
    s.inject({Target::Residual, Failure::Fail, 0, 5.0, -1});
    s.inject({Target::Residual, Failure::Impossible, 0, 9.0, -1});
    s.inject({Target::Crossings, Failure::NonFinite, 1, -1e300, -1});
    double y[2] = {1, 1}, out[2];
    int info[3] = {0, 0, 0}, ires = 0;
    std::vector<int> results;
    // Four evaluations numbered 0 to 3: only number 2 qualifies, and its limit of one use lets
    // number 3 pass.
    for (double t = 0.0; t < 4.0; t += 1.0) results.push_back(harnessRhs(info, &t, y, out));
    EXPECT_EQ(results, (std::vector<int>{0, 0, 1, 0}));  // third call only
    // The failing evaluation leaves error code 12345 and the callback's routine tag in the
    // instance.
    EXPECT_EQ(s.lastErrorCode(), 12345);
    EXPECT_EQ(s.routineTags(), std::vector<std::string>{"aadsff"});

    for (double t : {4.0, 5.0, 9.0}) {
        // A residual failure still returns 0 and reports through ires: at 4 no injection applies,
        // at 5 the first does, and at 9 both qualify and the earlier one in the list is taken.
        ASSERT_EQ(harnessResidual(info, &t, y, y, out, &ires), 0);
        EXPECT_EQ(ires, t < 5.0 ? 0 : -1);  // at 9 both apply: the first injection wins
    }
    EXPECT_NE(s.printed().find("Solver will attempt to handle this problem.\n"), std::string::npos);
    // With only the Impossible injection left, t = 9 now yields IRES -2.
    s.clearInjections();
    s.inject({Target::Residual, Failure::Impossible, 0, 9.0, -1});
    double t9 = 9.0;
    ASSERT_EQ(harnessResidual(info, &t9, y, y, out, &ires), 0);
    EXPECT_EQ(ires, -2);
}

class HarnessFixedStep : public testing::TestWithParam<int> {};

// RK of order p with step h on decay: each output is the Taylor factor to the
// power of the steps taken (an independent closed form).
TEST_P(HarnessFixedStep, DriverReachesEveryOutputTimeWithTheTaylorGrowth) {
    const int p = GetParam();
    // Relies on the fixed-step ids being consecutive from kMethodEuler in order of p = 1 to 4.
    const auto id = static_cast<krt::MethodId>(krt::kMethodEuler + p - 1);
    Session s(harness::libraryProblem("decay"));
    RunOptions o;
    o.fixedStep = 0.05;
    // Eight intervals of 0.25 up to 2.0; at step 0.05 each interval takes 5 steps, 40 in all, and
    // each step costs p right-hand sides.
    const std::vector<double> outputs = harness::outputGrid(0.0, 2.0, 8);
    const harness::RunResult r = harness::run(s, harness::fixedStepEntry(id), outputs, o);
    ASSERT_EQ(r.result, 0);
    ASSERT_TRUE(r.completed);
    ASSERT_EQ(r.outputs.size(), outputs.size());
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        EXPECT_NEAR(r.outputTimes[k], outputs[k], 1e-12);
        // Steps to reach this output, e.g. 0.75 / 0.05 = 15; the expected values are expTaylor(z,
        // p)^steps with z = -0.05 and -0.5, so the two components must decay at rates 1 and 10
        // from 1.
        const int steps = int(std::lround(outputs[k] / 0.05));
        EXPECT_NEAR(r.outputs[k][0] / std::pow(expTaylor(-0.05, p), steps), 1.0, 1e-13);
        EXPECT_NEAR(r.outputs[k][1] / std::pow(expTaylor(-0.5, p), steps), 1.0, 1e-12);
    }
    EXPECT_EQ(r.steps, 40);
    EXPECT_EQ(s.counts.rhs, 40L * p);  // the callbacks saw what the method counted
    EXPECT_EQ(r.iargs.NFE, 40 * p);
    // A run without failures hands no routine tag to the instance.
    EXPECT_TRUE(s.routineTags().empty());
}

INSTANTIATE_TEST_SUITE_P(Orders, HarnessFixedStep, testing::Values(1, 2, 3, 4));

TEST(HarnessDriver, ModelFailureEndsTheRunWithTheTagsAndCodeOfBothRoutines) {
    Session s(harness::libraryProblem("decay"));
    // Every right-hand side from the eleventh on (count 10, no limit) fails with result 1, which
    // ends the run.
    s.inject({Target::Rhs, Failure::Fail, 10, -1e300, -1});
    RunOptions o;
    o.fixedStep = 0.1;
    const harness::RunResult r =
        harness::run(s, harness::fixedStepEntry(krt::kMethodRkfix4), harness::outputGrid(0.0, 2.0, 4), o);
    EXPECT_EQ(r.result, 1);
    EXPECT_FALSE(r.completed);
    EXPECT_NEAR(r.t, 0.2, 1e-14);  // 10 evaluations = two full RK4 steps, the third failed in its first stage
    EXPECT_EQ(s.routineTags(), (std::vector<std::string>{"aadsff", "RPDOF1"}));
    EXPECT_EQ(s.lastErrorCode(), 12345);
}

TEST(HarnessDriver, NonFiniteDerivativeFailsTheStepWithItsMessage) {
    Session s(harness::libraryProblem("decay"));
    // From t = 0.5 each right-hand side gives NaN in its first component; Euler at step 0.25
    // passes 0 and 0.25, then the step from 0.5 is refused and y keeps its finite value there.
    s.inject({Target::Rhs, Failure::NonFinite, 0, 0.5, -1});
    RunOptions o;
    o.fixedStep = 0.25;
    const harness::RunResult r =
        harness::run(s, harness::fixedStepEntry(krt::kMethodEuler), harness::outputGrid(0.0, 2.0, 2), o);
    EXPECT_EQ(r.result, 1);
    EXPECT_DOUBLE_EQ(r.t, 0.5);  // the step from 0.5 had a NaN stage
    EXPECT_TRUE(std::isfinite(r.y[0]));
    EXPECT_FALSE(s.printed().empty());
    EXPECT_EQ(s.routineTags().back(), "RPDOF1");
}

TEST(HarnessDriver, CallAfterAnErrorIsRefusedWithNumberedMessage21) {
    Session s(harness::libraryProblem("decay"));
    // Constructing the call already sets the instance's method and model kind; the routine is not
    // called yet.
    MethodCall mc(s, harness::fixedStepEntry(krt::kMethodRkfix2));
    EXPECT_EQ(s.instance().simControl.method, krt::kMethodRkfix2);
    EXPECT_EQ(s.instance().simControl.modelKind, krt::kModelOde);
    EXPECT_EQ(mc.lrw, 3 * 2);  // the row's work size: 2p - 1 stage vectors
    // INFO(1) = -1 marks an earlier error: the routine refuses with result 1 and message 21, not
    // 22, and leaves t at t0.
    mc.info[krt::kInfoStart - 1] = -1;
    EXPECT_EQ(mc.call(1.0), 1);
    EXPECT_TRUE(s.printedIntegratorMessage(21)) << s.printed();
    EXPECT_FALSE(s.printedIntegratorMessage(22));
    EXPECT_NE(s.integratorMessage(21).find("INFO(1) = -1."), std::string::npos);
    ASSERT_FALSE(s.messages().empty());
    EXPECT_EQ(s.messages()[0].kind, 2);
    EXPECT_EQ(s.routineTags(), std::vector<std::string>{"RPDOF1"});
    EXPECT_EQ(mc.t, 0.0);
}

TEST(HarnessDriver, StepEventEndsTheCallAndTheDriverGoesOn) {
    Session s(harness::libraryProblem("decay"));
    // Stop requested only at 0.3, with a margin for rounding in the accumulated 0.1 steps.
    s.setStopQuery([](double t) { return std::fabs(t - 0.3) < 1e-9; });
    RunOptions o;
    o.fixedStep = 0.1;
    MethodCall mc(s, harness::fixedStepEntry(krt::kMethodRkfix4), o);
    // Enables step events, so the routine asks the stop query after each step.
    mc.info[krt::kInfoStepEvent - 1] = 1;
    ASSERT_EQ(mc.call(1.0), 0);
    // IDID 5 is the step event at 0.3 after three steps; the next call goes on to tout with IDID
    // 2, and one query per 0.1 step from 0 to 1 makes ten.
    EXPECT_EQ(mc.idid, 5);
    EXPECT_NEAR(mc.t, 0.3, 1e-14);
    ASSERT_EQ(mc.call(1.0), 0);
    EXPECT_EQ(mc.idid, 2);
    EXPECT_NEAR(mc.t, 1.0, 1e-14);
    EXPECT_EQ(s.counts.stopQueries, 10);
}

// Fixed steps see a crossing at the first grid point past the impact; the
// driver applies the bounce and restarts, so each impact is found once. The
// first is at most one step late; each later bounce starts from a late
// state, so later impacts drift by a few steps per bounce.
TEST(HarnessDriver, BouncingBallImpactsAreFoundOnceEachNearTheirTimes) {
    const Problem ball = harness::libraryProblem("ball");
    ASSERT_EQ(ball.eventTimes.size(), 5u);
    Session s(ball);
    RunOptions o;
    o.fixedStep = 1e-3;
    const harness::RunResult r =
        harness::run(s, harness::fixedStepEntry(krt::kMethodRkfix4), {ball.tEnd}, o);
    ASSERT_EQ(r.result, 0);
    ASSERT_TRUE(r.completed);
    ASSERT_EQ(r.roots.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_GE(r.roots[k], ball.eventTimes[k] - 1e-12) << k;
        // Never before the analytic time; the first impact at most one 1e-3 step late, the k-th at
        // most 5e-3 k late, e.g. 0.01 for the third.
        EXPECT_LE(r.roots[k], ball.eventTimes[k] + (k == 0 ? 1e-3 + 1e-12 : 5e-3 * k)) << k;
    }
    EXPECT_EQ(r.restarts, 5);
    EXPECT_GT(s.counts.crossings, 0);
}

TEST(HarnessProblems, EveryProblemHasItsReferenceAndConsistentStart) {
    for (const std::string& name : harness::libraryNames()) {
        SCOPED_TRACE(name);
        const Problem p = harness::libraryProblem(name);
        ASSERT_EQ(int(p.y0.size()), p.n);
        ASSERT_EQ(int(p.reference.size()), p.n);
        // An overdetermined DAE has neqtot residual rows; only the first n are compared, as the
        // matrices are n by n.
        const int rows = p.neqtot > 0 ? p.neqtot : p.n;
        std::vector<double> delta(static_cast<std::size_t>(rows)), fd(std::size_t(p.n) * p.n), an(std::size_t(p.n) * p.n);
        // A DAE's start is consistent; every analytic Jacobian agrees with
        // central differences at the start.
        // Steps of 1e-5: the forms are polynomial or smooth, so the rounding
        // of the largest right-hand-side value bounds the difference error.
        const double h = 1e-5;
        // fmax keeps the largest value evaluated (at least 1) to scale the rounding term of the
        // tolerance.
        double fmax = 1.0;
        if (p.kind == Kind::Dae) {
            ASSERT_EQ(int(p.yp0.size()), p.n);
            p.res(p.t0, p.y0.data(), p.yp0.data(), delta.data());
            for (double d : delta) EXPECT_NEAR(d, 0.0, 1e-12);
            // The overdetermined pendulum has no analytic matrix (its method
            // always takes differences).
            if (!p.iterationMatrix) continue;
            const double cj = 3.0;
            p.iterationMatrix(p.t0, p.y0.data(), p.yp0.data(), cj, an.data(), p.n);
            for (int j = 0; j < p.n; ++j) {
                std::vector<double> yu = p.y0, yl = p.y0, ypu = p.yp0, ypl = p.yp0, du(delta), dl(delta);
                // Moving y_j by h and y'_j by cj h together differentiates G along a direction
                // whose derivative is column j of dG/dy + cj dG/dy', so one central difference
                // checks a whole column.
                yu[j] += h, yl[j] -= h, ypu[j] += cj * h, ypl[j] -= cj * h;
                p.res(p.t0, yu.data(), ypu.data(), du.data());
                p.res(p.t0, yl.data(), ypl.data(), dl.data());
                for (int i = 0; i < p.n; ++i) {
                    fd[std::size_t(j) * p.n + i] = (du[i] - dl[i]) / (2 * h);
                    fmax = std::max({fmax, std::fabs(du[i]), std::fabs(dl[i])});
                }
            }
        } else {
            ASSERT_TRUE(bool(p.jac));
            std::vector<double> y = p.y0;
            // Away from the start, where many Jacobian entries vanish.
            for (double& v : y) v += 0.1;
            p.jac(p.t0, y.data(), an.data(), p.n);
            for (int j = 0; j < p.n; ++j) {
                std::vector<double> yu = y, yl = y, du(delta), dl(delta);
                yu[j] += h, yl[j] -= h;
                p.f(p.t0, yu.data(), du.data());
                p.f(p.t0, yl.data(), dl.data());
                for (int i = 0; i < p.n; ++i) {
                    fd[std::size_t(j) * p.n + i] = (du[i] - dl[i]) / (2 * h);
                    fmax = std::max({fmax, std::fabs(du[i]), std::fabs(dl[i])});
                }
            }
        }
        // Relative 1e-6 plus 1000 times the rounding error of a difference quotient, eps fmax / h;
        // with fmax = 1 and h = 1e-5 that term is about 2.2e-8.
        for (std::size_t k = 0; k < an.size(); ++k)
            EXPECT_NEAR(an[k], fd[k], 1e-6 * (1.0 + std::fabs(fd[k])) + 1e3 * 2.2e-16 * fmax / h) << "element " << k;
    }
}

}  // namespace

// ---- the DAE argument lists, before a DAE method exists -----------------------

// A test-only DAE routine: backward Euler with the fixed step HMAX, a full
// Newton iteration on G(t, y, (y - y_old)/h) with the iteration matrix at
// cj = 1/h, and (with crossing functions) a sign check at every step's end
// that returns IDID 4 there.
void solveDense(std::vector<double>& a, std::vector<double>& b, int n) {
    // Gaussian elimination with partial pivoting on the column-major n by n matrix (a[j n + i] =
    // A(i, j)); b is overwritten with the solution and a is destroyed, so callers refill it before
    // each solve.
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[std::size_t(k) * n + i]) > std::fabs(a[std::size_t(k) * n + p])) p = i;
        // Swaps rows k and p across every column together with the same entries of b, keeping the
        // rows of A and b matched.
        for (int j = 0; j < n; ++j) std::swap(a[std::size_t(j) * n + k], a[std::size_t(j) * n + p]);
        std::swap(b[std::size_t(k)], b[std::size_t(p)]);
        for (int i = k + 1; i < n; ++i) {
            const double l = a[std::size_t(k) * n + i] / a[std::size_t(k) * n + k];
            for (int j = k; j < n; ++j) a[std::size_t(j) * n + i] -= l * a[std::size_t(j) * n + k];
            b[std::size_t(i)] -= l * b[std::size_t(k)];
        }
    }
    // Back substitution on the upper triangle, last unknown first.
    for (int i = n - 1; i >= 0; --i) {
        for (int j = i + 1; j < n; ++j) b[std::size_t(i)] -= a[std::size_t(j) * n + i] * b[std::size_t(j)];
        b[std::size_t(i)] /= a[std::size_t(i) * n + i];
    }
}

// Shared body of both argument lists: steps from t toward tout with step min(HMAX, what remains),
// so HMAX must be positive; method outcomes return 0 with an IDID, and a callback's non-zero
// result returns 1.
int backwardEuler(SolverCallbackRes res, int* neq, double* t, double* y, double* yp, double* tout, int* info,
                  IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, SolverCallbackJ2 jac,
                  SolverCallbackG g, int ng, int* jroot) {
    const int n = *neq;
    // All-zero INFO words for the callbacks, so none of them is asked a stop query.
    int cb[3] = {0, 0, 0};
    // At least one element, so data() can be passed when there are no crossing functions.
    std::vector<double> gold(std::size_t(std::max(ng, 1))), gnew = gold;
    // A start call resets the step count and marks later calls as continuations.
    if (info[0] == 0) {
        iargs->NST = 0;
        info[0] = 1;
    }
    // Crossing values at the entry point; after a restart they come from the state the driver
    // changed at the root.
    if (ng > 0 && g(cb, t, y, gold.data()) != 0) return 1;
    const std::size_t size = std::size_t(n);
    std::vector<double> yn(size), ypn(size), delta(size), pd(size * size);
    // The slack 1e-12 |tout| keeps rounding in the sum of steps from forcing a tiny extra step
    // before tout.
    while (*t < *tout - 1e-12 * std::fabs(*tout)) {
        // cj = 1/h is the derivative of y' = (y_n - y)/h with respect to y_n, e.g. 1000 for h =
        // 1e-3, so the iteration matrix is the Jacobian of the Newton equation.
        double h = std::min(rargs->HMAX, *tout - *t), tn = *t + h, cj = 1.0 / h;
        // Explicit Euler predictor from the last accepted derivative.
        for (int i = 0; i < n; ++i) yn[std::size_t(i)] = y[i] + h * yp[i];
        bool converged = false;
        for (int iteration = 0; iteration < 20 && !converged; ++iteration) {
            for (int i = 0; i < n; ++i) ypn[std::size_t(i)] = (yn[std::size_t(i)] - y[i]) / h;
            int ires = 0;
            // A non-zero result or IRES (-1 or -2) ends the call with IDID -10, INFO(1) = -1 and
            // result 0; y and t stay at the last accepted step.
            if (res(cb, &tn, yn.data(), ypn.data(), delta.data(), &ires) != 0 || ires != 0) {
                *idid = -10;
                info[0] = -1;
                return 0;
            }
            // The matrix is formed again in every iteration because solveDense overwrites pd, so
            // this is a full Newton iteration.
            if (jac(cb, &tn, yn.data(), ypn.data(), pd.data(), neq, &cj, nullptr, nullptr) != 0) return 1;
            for (double& d : delta) d = -d;
            solveDense(pd, delta, n);
            converged = true;
            for (int i = 0; i < n; ++i) {
                yn[std::size_t(i)] += delta[std::size_t(i)];
                // Converged only when every correction is within 1e-10 (1 + |y_n,i|); at most 20
                // iterations.
                if (std::fabs(delta[std::size_t(i)]) > 1e-10 * (1.0 + std::fabs(yn[std::size_t(i)]))) converged = false;
            }
        }
        // Newton failure: IDID -7, again with INFO(1) = -1.
        if (!converged) {
            *idid = -7;
            info[0] = -1;
            return 0;
        }
        for (int i = 0; i < n; ++i) {
            y[i] = yn[std::size_t(i)];
            yp[i] = ypn[std::size_t(i)];
        }
        *t = tn;
        ++iargs->NST;
        if (ng > 0) {
            if (g(cb, t, y, gnew.data()) != 0) return 1;
            bool crossed = false;
            for (int k = 0; k < ng; ++k) {
                // A root is flagged where g changes sign or touches zero across the step; it is
                // not located inside the step, and the call returns at the step's end.
                jroot[k] = gold[std::size_t(k)] * gnew[std::size_t(k)] <= 0.0 ? 1 : 0;
                crossed = crossed || jroot[k] != 0;
            }
            // Moves the reference to this step's end for the next step of this call; a new call
            // computes it again on entry.
            gold = gnew;
            if (crossed) {
                *idid = 4;
                return 0;
            }
        }
    }
    *idid = 3;
    return 0;
}

// Plain DAE argument list: tolerances, work arrays, their sizes and the context are ignored, and
// there are no crossing functions.
int eulerDae(SolverCallbackRes res, int* neq, double* t, double* y, double* yp, double* tout, int* info, double*,
             double*, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double*, int*, int*, int*,
             double*, int*, SolverCallbackJ2 jac, krt::IntegrationContext*) {
    return backwardEuler(res, neq, t, y, yp, tout, info, rargs, iargs, idid, jac, nullptr, 0, nullptr);
}

// Root-finding argument list: passes the crossing callback, NG and JROOT through and ignores the
// JCROSS slot.
int eulerDaeRoots(SolverCallbackRes res, int* neq, double* t, double* y, double* yp, double* tout, int* info,
                  double*, double*, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double*, int*,
                  int*, int*, double*, int*, SolverCallbackJ2 jac, SolverCallbackG g, int* ng, int*, int* jroot,
                  krt::IntegrationContext*) {
    return backwardEuler(res, neq, t, y, yp, tout, info, rargs, iargs, idid, jac, g, *ng, jroot);
}

TEST(HarnessDae, DaeArgumentListsRunResidualsIterationMatricesAndRoots) {
    struct Case {
        const char* problem;
        harness::AnyRoutine routine;
        double step, tolerance;  // backward Euler's first-order error at this step (damped swings, late bounces)
    } cases[] = {
        {"pendulum", &eulerDae, 1e-4, 0.1},
        {"robertson_dae", &eulerDae, 1e-3, 1e-3},
        {"robertson", &eulerDae, 1e-3, 1e-3},  // an ODE in the explicit residual form
        {"ball", &eulerDaeRoots, 1e-4, 0.05},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.problem);
        const Problem p = harness::libraryProblem(k.problem);
        Session s(p);
        RunOptions o;
        o.hmax = k.step;
        // The test routines run under the DASSL id, so the harness sets up its DAE arguments for
        // them, with HMAX from the options as the fixed step.
        const harness::RunResult r = harness::run(s, {krt::kMethodDassl, k.routine}, {p.tEnd}, o);
        ASSERT_EQ(r.result, 0) << s.printed();
        ASSERT_TRUE(r.completed) << r.idid;
        EXPECT_EQ(s.instance().simControl.modelKind, p.kind == Kind::Dae ? krt::kModelDae : krt::kModelOde);
        for (int i = 0; i < p.n; ++i)
            EXPECT_NEAR(r.y[std::size_t(i)], p.reference[std::size_t(i)],
                        k.tolerance * (std::fabs(p.reference[std::size_t(i)]) + (i == 1 ? 1e-5 : 1e-2)))
                << i;
        // A Newton iteration with a correct iteration matrix converges in a
        // few iterations per step.
        EXPECT_GT(s.counts.jacobian, 0);
        // Fewer than six residuals per step on average; each Newton iteration costs one residual
        // and one matrix.
        EXPECT_LT(s.counts.residual, 6 * r.steps);
        if (p.ng > 0) {
            ASSERT_EQ(r.roots.size(), p.eventTimes.size());
            for (std::size_t j = 0; j < r.roots.size(); ++j) EXPECT_NEAR(r.roots[j], p.eventTimes[j], 2e-2) << j;
        }
    }
}

TEST(HarnessDae, ResidualFailureStopsTheDaeRoutineWithItsIdid) {
    Session s(harness::libraryProblem("pendulum"));
    // Residuals fail from t = 0.5 on; backward Euler turns IRES -1 into IDID -10, and the driver
    // stops on that negative IDID.
    s.inject({Target::Residual, Failure::Fail, 0, 0.5, -1});
    RunOptions o;
    o.hmax = 1e-2;
    const harness::RunResult r = harness::run(s, {krt::kMethodDassl, &eulerDae}, {3.0}, o);
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.idid, -10);
    // t is the last accepted step, within one step of 1e-2 of 0.5.
    EXPECT_NEAR(r.t, 0.5, 1e-2);
    EXPECT_NE(s.printed().find("Solver will attempt to handle this problem."), std::string::npos);
}
