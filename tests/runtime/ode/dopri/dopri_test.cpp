/*
 * Checks the two embedded Runge-Kutta pairs at three levels. The tableau tests check that each
 * node equals its row sum. Through rooted trees and their elementary weights in long double, they
 * also check that each weight vector meets the order conditions up to its stated order and not the
 * next. The stage tests compare one kStageStep call with a plain step from the same tableau, and
 * measure how fixed-step errors shrink when the step is halved. The driver tests run RPDOL1 and
 * RPDOM1 through Integration, reading evaluation counts, stop queries and injected failures from
 * the shared problem() record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/ode/dopri/dopri.hpp"
#include "runtime/ode/dopri/dopri_tableaus.hpp"
#include "tests/runtime/ode/ode_test_support.hpp"

namespace {

using namespace krt_test::ode;
using krt::dopri::kDormandPrince54;
using krt::dopri::kPrinceDormand87;

// ---------------------------------------------------------------- tableaus

// Rooted trees up to a given order, each a sorted list of its subtrees' ids,
// and the order conditions sum b_i Phi_i(t) = 1/gamma(t).
struct Trees {
    // Subtree ids of each tree in nondecreasing order; tree 0 is the single node with no subtrees.
    std::vector<std::vector<int>> children;
    // Node count of each tree, which is its order.
    std::vector<int> order;

    // Grows the list one order at a time; limit is the tree count before order n starts, so
    // children are always of smaller order. For n = 3 the two remaining nodes split as {0, 0} or
    // {1}, giving the two trees of order 3.
    explicit Trees(int maxOrder) {
        children.push_back({});
        order.push_back(1);
        for (int n = 2; n <= maxOrder; ++n) {
            std::vector<int> cur;
            add(n - 1, 0, cur, n, int(children.size()));
        }
    }
    // Each child id is at least the previous one, so each multiset of subtrees, and so each tree,
    // appears once.
    void add(int rest, int minId, std::vector<int>& cur, int n, int limit) {
        if (rest == 0) {
            children.push_back(cur);
            order.push_back(n);
            return;
        }
        for (int id = minId; id < limit; ++id) {
            if (order[id] > rest) continue;
            cur.push_back(id);
            add(rest - order[id], id, cur, n, limit);
            cur.pop_back();
        }
    }
};

// The largest residual of the order conditions of exactly order p for weights b.
template <int S>
long double residual(const krt::dopri::Tableau<S>& tb, const double (&b)[S], const Trees& trees, int p) {
    // phi[id][i] is the elementary weight of tree id at stage i: the product over its subtrees of
    // sum_j a_ij phi[child][j]. Children have smaller ids, so their weights are ready when the
    // parent is reached.
    std::vector<std::vector<long double>> phi(trees.order.size(), std::vector<long double>(S));
    std::vector<long double> gamma(trees.order.size());
    long double worst = 0.0L;
    for (std::size_t id = 0; id < trees.order.size(); ++id) {
        gamma[id] = trees.order[id];
        for (int i = 0; i < S; ++i) phi[id][i] = 1.0L;
        for (int child : trees.children[id]) {
            // gamma is the order times the children's gammas. For the tree {0}, phi is the row sum
            // c_i and gamma is 2, so the condition reads sum b_i c_i = 1/2.
            gamma[id] *= gamma[child];
            for (int i = 0; i < S; ++i) {
                long double sum = 0.0L;
                for (int j = 0; j < i; ++j) sum += (long double)tb.a[i][j] * phi[child][j];
                phi[id][i] *= sum;
            }
        }
        // The skip comes after phi and gamma are filled, because trees of higher order are built
        // from them.
        if (trees.order[id] != p) continue;
        long double sum = 0.0L;
        for (int i = 0; i < S; ++i) sum += (long double)b[i] * phi[id][i];
        worst = std::max(worst, std::fabs(sum - 1.0L / gamma[id]));
    }
    return worst;
}

TEST(DopriTableaus, NodesAreRowSums) {
    auto check = [](const auto& tb) {
        for (int i = 0; i < tb.stages; ++i) {
            double sum = 0.0;
            // Only j < i enter, as the stages are explicit.
            for (int j = 0; j < i; ++j) sum += tb.a[i][j];
            EXPECT_NEAR(sum, tb.c[i], 1e-15) << "stage " << i;
        }
    };
    check(kDormandPrince54);
    check(kPrinceDormand87);
}

TEST(DopriTableaus, OrderConditionsHoldUpToTheOrderAndNotBeyond) {
    // Trees of order 9 are needed to test the 8(7) solution one order beyond its claim.
    const Trees trees(9);
    struct Case {
        const char* name;
        int order;
        std::function<long double(int)> res;
    };
    const Case cases[] = {
        {"5(4) solution", 5, [&](int p) { return residual(kDormandPrince54, kDormandPrince54.b, trees, p); }},
        {"5(4) embedded", 4, [&](int p) { return residual(kDormandPrince54, kDormandPrince54.bhat, trees, p); }},
        {"8(7) solution", 8, [&](int p) { return residual(kPrinceDormand87, kPrinceDormand87.b, trees, p); }},
        {"8(7) embedded", 7, [&](int p) { return residual(kPrinceDormand87, kPrinceDormand87.bhat, trees, p); }},
    };
    for (const Case& c : cases) {
        for (int p = 1; p <= c.order; ++p) EXPECT_LT(c.res(p), 1e-14L) << c.name << " order " << p;
        // A residual above 1e-8 at the next order shows that the stated order is the exact one.
        EXPECT_GT(c.res(c.order + 1), 1e-8L) << c.name << " satisfies order " << c.order + 1;
    }
}

// ------------------------------------------------------------ stage routines

void testRhs(double t, const double* y, double* dy) {
    // Three coupled components with explicit t, so a wrong node c_i would show in the comparison.
    dy[0] = y[1] * std::cos(t);
    dy[1] = -y[0] * y[2];
    dy[2] = std::sin(y[0]) + t;
}

// One step of the pair with all stages kept: the new solution and the
// error estimate sum (b_i - bhat_i) k_i.
template <int S>
void plainStep(const krt::dopri::Tableau<S>& tb, double t, double h, const std::vector<double>& y,
               std::vector<double>& ynew, std::vector<double>& err) {
    const int n = int(y.size());
    std::vector<std::vector<double>> k(S, std::vector<double>(n));
    std::vector<double> arg(n);
    for (int i = 0; i < S; ++i) {
        for (int m = 0; m < n; ++m) {
            double sum = 0.0;
            // Stage i uses only earlier stages; stage 0 is evaluated here as well, while the
            // routine is handed it as yp.
            for (int j = 0; j < i; ++j) sum += tb.a[i][j] * k[j][m];
            arg[m] = y[m] + h * sum;
        }
        testRhs(t + tb.c[i] * h, arg.data(), k[i].data());
    }
    ynew.assign(n, 0.0);
    err.assign(n, 0.0);
    for (int m = 0; m < n; ++m) {
        double sum = 0.0, e = 0.0;
        for (int i = 0; i < S; ++i) {
            sum += tb.b[i] * k[i][m];
            // The estimate carries no factor h, matching what the routine leaves in its error
            // slot.
            e += (tb.b[i] - tb.bhat[i]) * k[i][m];
        }
        ynew[m] = y[m] + h * sum;
        err[m] = e;
    }
}

using Stages = int (*)(int, int*, SolverCallbackF, int, double, double, const double*, const double*,
                       double* const*);

TEST(DopriStages, OneStepEqualsThePlainTableauStep) {
    struct Case {
        const char* name;
        Stages stages;
        // The fv slots where the routine leaves the new state and the error estimate.
        int solution, error;
        // f calls that one kStageStep entry makes when yp is supplied.
        int evaluations;
    };
    const Case cases[] = {{"DOPRI5", krt::dopri::dopri5Stages, 4, 3, 6},
                          {"DOPRI8", krt::dopri::dopri8Stages, 3, 6, 12}};
    const std::vector<double> y = {0.7, -0.3, 1.1};
    const double t = 0.4, h = 0.25;
    for (const Case& c : cases) {
        // A fresh Problem zeroes the evaluation count; &rhs reaches testRhs through it.
        problem() = Problem{};
        problem().rhs = testRhs;
        std::vector<double> yp(3);
        testRhs(t, y.data(), yp.data());
        std::vector<std::vector<double>> store(10, std::vector<double>(3, 0.0));
        double* fv[10];
        for (int k = 0; k < 10; ++k) fv[k] = store[k].data();
        int info[3] = {0, 0, 0};
        ASSERT_EQ(c.stages(krt::dopri::kStageStep, info, &rhs, 3, t, h, y.data(), yp.data(), fv), 0);
        EXPECT_EQ(problem().evaluations, c.evaluations) << c.name;
        std::vector<double> ynew, err;
        if (c.solution == 4)
            plainStep(kDormandPrince54, t, h, y, ynew, err);
        else
            plainStep(kPrinceDormand87, t, h, y, ynew, err);
        for (int m = 0; m < 3; ++m) {
            // Both results must match the plain step to 1e-14 in each component.
            EXPECT_NEAR(fv[c.solution][m], ynew[m], 1e-14) << c.name << " solution " << m;
            EXPECT_NEAR(fv[c.error][m], err[m], 1e-14) << c.name << " error " << m;
        }
        // Entry 1 only initialises: no evaluation, nothing written.
        problem().evaluations = 0;
        ASSERT_EQ(c.stages(krt::dopri::kStageInit, info, &rhs, 3, t, h, y.data(), yp.data(), fv), 0);
        EXPECT_EQ(problem().evaluations, 0);
    }
}

// y0' = y0 cos t, y1' = -y1^2: y0 = exp(sin t), y1 = 1/(1 + t).
void orderRhs(double t, const double* y, double* dy) {
    dy[0] = y[0] * std::cos(t);
    dy[1] = -y[1] * y[1];
}

double fixedStepError(Stages stages, int solution, int steps, double tend) {
    problem() = Problem{};
    problem().rhs = orderRhs;
    std::vector<double> y = {1.0, 1.0}, yp(2);
    std::vector<std::vector<double>> store(10, std::vector<double>(2, 0.0));
    double* fv[10];
    for (int k = 0; k < 10; ++k) fv[k] = store[k].data();
    int info[3] = {0, 0, 0};
    // Equal steps of h = tend/steps; each step recomputes yp at the current state and copies the
    // chosen slot back into y.
    const double h = tend / steps;
    for (int s = 0; s < steps; ++s) {
        const double t = s * h;
        orderRhs(t, y.data(), yp.data());
        stages(krt::dopri::kStageStep, info, &rhs, 2, t, h, y.data(), yp.data(), fv);
        y.assign(fv[solution], fv[solution] + 2);
    }
    // Max-norm error against exp(sin t) and 1/(1 + t) at tend.
    return std::max(std::fabs(y[0] - std::exp(std::sin(tend))), std::fabs(y[1] - 1.0 / (1.0 + tend)));
}

TEST(DopriStages, FixedStepErrorsShrinkWithTheOrder) {
    // Step counts where the errors are in their asymptotic range and above round-off.
    const double r5 = fixedStepError(krt::dopri::dopri5Stages, 4, 160, 4.0) /
                      fixedStepError(krt::dopri::dopri5Stages, 4, 320, 4.0);
    // Halving h should divide an order-p error by 2^p: 32 for order 5 and 256 for order 8, each
    // within 10%.
    EXPECT_NEAR(r5 / 32.0, 1.0, 0.1) << r5;
    const double r8 = fixedStepError(krt::dopri::dopri8Stages, 3, 20, 4.0) /
                      fixedStepError(krt::dopri::dopri8Stages, 3, 40, 4.0);
    EXPECT_NEAR(r8 / 256.0, 1.0, 0.1) << r8;
}

// ------------------------------------------------------------ the drivers

struct Method {
    const char* name;
    Routine routine;
    int order;
    int perAccepted;   // f evaluations of an accepted step
    // f evaluations of a rejected step.
    int perRejected;
};
const Method kMethods[] = {{"DOPRI5", krt::RPDOL1, 5, 6, 6}, {"DOPRI8", krt::RPDOM1, 8, 13, 12}};

// Scalar tolerances; the work the method table allocates.
Integration dopriRun(Rhs f, std::vector<double> y0, double rtol, double atol) {
    const int n = int(y0.size());
    // Work lengths for n components: 12n + 3 doubles, e.g. 51 for the four-component orbit, and 6
    // integers.
    return Integration(std::move(f), std::move(y0), rtol, atol, 12 * n + 3, 6, false);
}

TEST(Dopri, ArenstorfOrbitClosesAfterOnePeriod) {
    for (const Method& m : kMethods) {
        Integration r = dopriRun(arenstorf, kArenstorfStart, 1e-8, 1e-8);
        ASSERT_EQ(r.to(m.routine, kArenstorfPeriod), 0) << r.messages();
        ASSERT_EQ(r.idid, 2) << m.name;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.y[k], kArenstorfStart[k], 2e-3) << m.name << " component " << k;
        // Every evaluation is a stage of an accepted or a rejected step, or the first f.
        const int accepted = r.iargs.NST;
        // The evaluations left after the first f and the accepted steps' stages must make up whole
        // rejected steps; the quotient is printed as the rejection count.
        const int rest = problem().evaluations - 1 - accepted * m.perAccepted;
        EXPECT_EQ(rest % m.perRejected, 0) << m.name;
        EXPECT_EQ(r.iargs.NFE, problem().evaluations);
        double err = 0.0;
        for (int k = 0; k < 4; ++k) err = std::max(err, std::fabs(r.y[k] - kArenstorfStart[k]));
        std::printf("%s Arenstorf rtol 1e-8: %d steps, %d rejected, %d evaluations, error %.2e\n", m.name,
                    accepted, rest / m.perRejected, problem().evaluations, err);
    }
}

TEST(Dopri, VanDerPolWithinTolerance) {
    for (const Method& m : kMethods) {
        for (double tol : {1e-6, 1e-9}) {
            Integration r = dopriRun(vanDerPol(1.0), {2.0, 0.0}, tol, tol);
            for (double tout = 1.0; tout <= 20.0; tout += 1.0) ASSERT_EQ(r.to(m.routine, tout), 0) << r.messages();
            EXPECT_NEAR(r.y[0], kVdp1At20[0], 100 * tol) << m.name << " tol " << tol;
            EXPECT_NEAR(r.y[1], kVdp1At20[1], 100 * tol) << m.name << " tol " << tol;
        }
    }
}

TEST(Dopri, FirstCallAtToutAndTheToleranceFloor) {
    for (const Method& m : kMethods) {
        // T = TOUT: one evaluation, IDID 2, and the next call is a first call again.
        Integration r = dopriRun(orderRhs, {1.0, 1.0}, 1e-6, 1e-6);
        ASSERT_EQ(r.call(m.routine, 0.0), 0);
        EXPECT_EQ(r.idid, 2);
        // INFO(1) stays 0 after a call with T = TOUT, so the next call is again a first call.
        EXPECT_EQ(r.info[0], 0);
        EXPECT_EQ(problem().evaluations, 1);
        EXPECT_EQ(r.y[0], 1.0);

        // RTOL below the floor: raised, IDID -2; the continuation starts afresh.
        r.rtol[0] = 1e-15;
        ASSERT_EQ(r.call(m.routine, 1.0), 0);
        EXPECT_EQ(r.idid, -2);
        // 1e-15 is raised to the floor 3e-14, and INFO(1) is left at -1 until the caller resets
        // it.
        EXPECT_EQ(r.rtol[0], 3e-14);
        EXPECT_EQ(r.info[0], -1);
        r.info[0] = 1;
        ASSERT_EQ(r.call(m.routine, 1.0), 0);
        EXPECT_EQ(r.idid, 2);
        EXPECT_EQ(r.t, 1.0);
        // y1 = 1/(1 + t) gives 0.5 at t = 1.
        EXPECT_NEAR(r.y[1], 0.5, 1e-5);

        // A call with INFO(1) = -1 is refused; so is a continuation at T = TOUT.
        r.info[0] = -1;
        EXPECT_EQ(r.call(m.routine, 2.0), 1);
        EXPECT_NE(r.messages().find("INFO(1) = -1. May have"), std::string::npos);
        r.info[0] = 1;
        r.capture.clear();
        EXPECT_EQ(r.call(m.routine, 1.0), 1);
        EXPECT_NE(r.messages().find("Output time TOUT is equal to starting time T (=1"), std::string::npos)
            << r.messages();
        EXPECT_EQ(r.info[0], -1);
    }
}

TEST(Dopri, ShortIntervalIsBridgedByOneEulerStep) {
    for (const Method& m : kMethods) {
        Integration r = dopriRun(orderRhs, {1.0, 1.0}, 1e-6, 1e-6);
        r.t = 1000.0;
        ASSERT_EQ(r.call(m.routine, 1000.0 + 1e-11), 0);
        EXPECT_EQ(r.idid, 2);
        EXPECT_EQ(r.t, 1000.0 + 1e-11);
        // An interval of 1e-11 at T = 1000 costs the first f and one more evaluation. With y1' =
        // -y1 squared at y1 = 1, the Euler step gives exactly 1 - dt.
        EXPECT_EQ(problem().evaluations, 2);
        const double dt = (1000.0 + 1e-11) - 1000.0;
        EXPECT_EQ(r.y[1], 1.0 - dt);
    }
}

TEST(Dopri, CrowdedOutputPointsReportOncePerStart) {
    for (const Method& m : kMethods) {
        Integration r = dopriRun([](double, const double*, double* dy) { dy[0] = 1.0; }, {0.0}, 1e-6, 1e-6);
        int warnings = 0, calls = 0;
        for (int k = 1; k <= 250; ++k) {
            ASSERT_EQ(r.call(m.routine, k * 1e-3), 0);
            ++calls;
            // Of 250 outputs 1e-3 apart, only one gives the -5 warning; repeating that TOUT with
            // INFO(1) = 1 then reaches it with IDID 2.
            if (r.idid == -5) {
                ++warnings;
                // The first call's interval is its first step: counted from the second.
                EXPECT_EQ(calls, 101);
                r.info[0] = 1;
                ASSERT_EQ(r.call(m.routine, k * 1e-3), 0);
                EXPECT_EQ(r.idid, 2);
            }
        }
        EXPECT_EQ(warnings, 1) << m.name;
        // y' = 1 from 0, so y equals the last TOUT, 0.25.
        EXPECT_NEAR(r.y[0], 0.25, 1e-12);
    }
}

TEST(Dopri, PureRelativeTestWithAVanishingComponent) {
    for (const Method& m : kMethods) {
        Integration r = dopriRun([](double, const double*, double* dy) { dy[0] = 0.0; }, {0.0}, 1e-6, 0.0);
        // With ATOL 0 and y = 0 the error weight is zero, so the call refuses with IDID -3 and
        // leaves T at 0.
        ASSERT_EQ(r.call(m.routine, 1.0), 0);
        EXPECT_EQ(r.idid, -3) << m.name;
        EXPECT_EQ(r.info[0], -1);
        EXPECT_EQ(r.t, 0.0);
    }
}

TEST(Dopri, StepLimitAndCountRestart) {
    for (const Method& m : kMethods) {
        Integration r = dopriRun(arenstorf, kArenstorfStart, 1e-12, 1e-12);
        ASSERT_EQ(r.call(m.routine, 50 * kArenstorfPeriod), 0);
        EXPECT_EQ(r.idid, -1) << m.name;
        // The step limit stops the first call at NST 501 with IDID -1.
        EXPECT_EQ(r.iargs.NST, 501);
        EXPECT_EQ(r.info[0], -1);
        const double reached = r.t;
        EXPECT_GT(reached, 0.0);
        r.info[0] = 1;
        const int before = problem().evaluations;
        ASSERT_EQ(r.call(m.routine, 50 * kArenstorfPeriod), 0);
        EXPECT_EQ(r.idid, -1);
        EXPECT_GT(r.t, reached);
        // The count of evaluations restarts on the continuation after the limit.
        EXPECT_EQ(r.iargs.NFE, problem().evaluations - before) << m.name;
    }
}

TEST(Dopri, StopQueryAndOneStepMode) {
    for (const Method& m : kMethods) {
        for (int oneStep : {0, 1}) {
            Integration r = dopriRun(vanDerPol(1.0), {2.0, 0.0}, 1e-6, 1e-6);
            // INFO(3) selects one-step mode and INFO(18) turns on the stop query, which problem()
            // is set to answer with a stop from t = 0.5 on.
            r.info[2] = oneStep;
            r.info[17] = 1;
            problem().stopFrom = 0.5;
            int calls = 0;
            for (;;) {
                ASSERT_EQ(r.call(m.routine, 10.0), 0);
                ++calls;
                if (r.idid != 1 && r.idid != 2) break;
            }
            EXPECT_EQ(r.idid, 5) << m.name << " one-step " << oneStep;
            EXPECT_GE(r.t, 0.5);
            EXPECT_LT(r.t, 10.0);
            EXPECT_EQ(r.info[0], 1);
            // Interval mode reaches IDID 5 in one call; one-step mode first returns IDID 1 after
            // each earlier step.
            EXPECT_EQ(calls > 1, oneStep == 1);
            // Every accepted step was queried once; queries are not counted.
            EXPECT_EQ(problem().stopQueries, r.iargs.NST);
            EXPECT_EQ(r.iargs.NFE, problem().evaluations);
        }
    }
}

TEST(Dopri, ModelFailureEndsTheCall) {
    for (const Method& m : kMethods) {
        Integration r = dopriRun(vanDerPol(1.0), {2.0, 0.0}, 1e-6, 1e-6);
        // The thirtieth f evaluation fails; the call returns 1 and keeps a finite state short of
        // TOUT.
        problem().failAt = 30;
        EXPECT_EQ(r.call(m.routine, 10.0), 1);
        EXPECT_EQ(r.info[0], -1);
        EXPECT_TRUE(std::isfinite(r.y[0]));
        EXPECT_LT(r.t, 10.0);
    }
}

// The step control's faults: an error estimate of exactly 0 on the first
// step of a call, RTOL >= 1, and a non-finite error estimate.
TEST(Dopri, ZeroFirstErrorDoesNotCollapseTheNextStep) {
    for (const Method& m : kMethods) {
        // y' = 0: every error estimate is exactly 0. The call to 1e6 takes a
        // first step and a second one to the output point; the step it leaves
        // must not be the smallest one.
        Integration r = dopriRun([](double, const double*, double* dy) { dy[0] = 0.0; }, {1.0}, 1e-6, 1e-6);
        ASSERT_EQ(r.call(m.routine, 1.0), 0);
        r.info[0] = 1;
        ASSERT_EQ(r.call(m.routine, 1e6), 0);
        const int steps = r.iargs.NST;
        EXPECT_LT(steps, 10);
        // After the zero-error steps, the step left for the next call stays above 1, so the call
        // to 2e6 needs only one more step.
        EXPECT_GT(r.rargs.H, 1.0) << m.name;
        ASSERT_EQ(r.call(m.routine, 2e6), 0);
        EXPECT_EQ(r.idid, 2) << m.name;
        EXPECT_EQ(r.y[0], 1.0);
        EXPECT_EQ(r.iargs.NST, steps + 1) << m.name;
    }
}

TEST(Dopri, LooseRelativeToleranceKeepsAUsableStep) {
    for (const Method& m : kMethods) {
        // With RTOL = 1 the control's constant -log10(RTOL)/10 is 0.
        Integration r = dopriRun(vanDerPol(1.0), {2.0, 0.0}, 1.0, 1e-3);
        for (double tout : {1.0, 2.0, 3.0}) {
            ASSERT_EQ(r.call(m.routine, tout), 0) << r.messages();
            EXPECT_EQ(r.idid, 2) << m.name;
            EXPECT_EQ(r.t, tout);
            EXPECT_TRUE(std::isfinite(r.rargs.H) && r.rargs.H > 1e-3) << m.name << " H " << r.rargs.H;
        }
        // Three unit intervals in fewer than 30 steps, so the step does not shrink toward zero.
        EXPECT_LT(r.iargs.NST, 30);
    }
}

TEST(Dopri, NonFiniteErrorFailsTheStep) {
    for (const Method& m : kMethods) {
        // f is not finite beyond t = 0.5: every step across it is rejected
        // until the step size is too small.
        Integration r = dopriRun(
            [](double t, const double* y, double* dy) { dy[0] = t > 0.5 ? std::nan("") : -y[0]; }, {1.0}, 1e-6,
            1e-6);
        // Every step across t = 0.5 meets NaN and is rejected until the step is too small; IDID -6
        // leaves T at or before 0.5, with y still on exp(-t).
        ASSERT_EQ(r.call(m.routine, 1.0), 0);
        EXPECT_EQ(r.idid, -6) << m.name;
        EXPECT_LE(r.t, 0.5);
        EXPECT_TRUE(std::isfinite(r.y[0]));
        EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-6);
    }
}

TEST(Dopri, ShortWorkArrayIsRefused) {
    for (const Method& m : kMethods) {
        Integration r = dopriRun(orderRhs, {1.0, 1.0}, 1e-6, 1e-6);
        // Both lengths are below the 27 doubles dopriRun gives two components; the refusal comes
        // before any evaluation.
        r.lrw = m.order == 5 ? 15 : 25;
        EXPECT_EQ(r.call(m.routine, 1.0), 1);
        EXPECT_NE(r.messages().find("Length needed for double precision work array DUM is"), std::string::npos);
        EXPECT_EQ(problem().evaluations, 0);
    }
}

}  // namespace
