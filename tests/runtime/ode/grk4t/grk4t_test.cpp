/*
 * Tests the GRK4T Rosenbrock integrator in two ways. First, the stored coefficients are turned
 * back into the textbook Rosenbrock form by recover, and residuals checks them against the order
 * conditions up to order four. Second, grkRun builds Integration objects sized by the GRK4T work
 * lengths, with an optional analytic Jacobian. These runs check the observed convergence order,
 * argument checks, output handling near tout and at crowded output points, failure paths, and
 * accuracy on stiff problems.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/ode/grk4t/grk4t.hpp"
#include "tests/runtime/integrators/problems.hpp"
#include "tests/runtime/ode/ode_test_support.hpp"

namespace {

using namespace krt_test::ode;
using krt::grk4t::kCoefficients;
using Mat = std::array<std::array<double, 4>, 4>;

// The stored coefficients back in the Rosenbrock form of the literature:
// (I - h gamma J) k_i = h f(y + sum alpha_ij k_j) + h J sum gamma_ij k_j,
// y1 = y + sum b_i k_i. The stored stages are K_i = u_i / gamma with
// u = Gamma k and Gamma^-1 = I/gamma - C.
struct Rosenbrock {
    // Diagonal entry shared by every stage; recover also writes it as the diagonal of gam.
    double gamma;
    // alpha holds the stage argument weights; gam is the full lower triangular Gamma, diagonal
    // included.
    Mat alpha{}, gam{};
    std::array<double, 4> b{}, bhat{}, timeTerms{};
};

Rosenbrock recover() {
    const auto& c = kCoefficients;
    const double g = c.gamma;
    // Only the lower triangle is filled; the entries above the diagonal keep their zero initial
    // value.
    Mat ginv{};  // I/gamma - C, lower triangular
    // Strictly lower part of C: the zero first row and zero diagonal make ginv's diagonal exactly
    // 1/gamma.
    const double cc[4][4] = {{0, 0, 0, 0}, {c.c21, 0, 0, 0}, {c.c31, c.c32, 0, 0}, {c.c41, c.c42, c.c43, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j) ginv[i][j] = (i == j ? 1.0 / g : 0.0) - cc[i][j];
    // Aggregate initialisation zeroes every other member, which the += sums below rely on.
    Rosenbrock r{g};
    // Gamma = inverse of the lower triangular ginv, column by column.
    for (int j = 0; j < 4; ++j)
        for (int i = j; i < 4; ++i) {
            // Forward substitution for ginv * column_j = e_j. Since ginv[j][j] = 1/gamma, each
            // diagonal entry comes out as gamma, e.g. gam[0][0] = 1 / (1/g) = g.
            double s = i == j ? 1.0 : 0.0;
            for (int k = j; k < i; ++k) s -= ginv[i][k] * r.gam[k][j];
            r.gam[i][j] = s / ginv[i][i];
        }
    // The shift uses K_j = (Gamma k)_j / gamma, so alpha = (A / gamma) Gamma. The fourth row
    // repeats the third row's weights.
    const double a[4][4] = {
        {0, 0, 0, 0}, {c.a21 / g, 0, 0, 0}, {c.a31 / g, c.a32 / g, 0, 0}, {c.a31 / g, c.a32 / g, 0, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.alpha[i][j] += a[i][k] * r.gam[k][j];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            // Main weights get the same transform: b_lit = (b / gamma) Gamma.
            r.b[j] += c.b[i] / g * r.gam[i][j];
            // The embedded weights are b minus the error-estimator weights e, mapped through Gamma
            // in the same way.
            r.bhat[j] += (c.b[i] - c.e[i]) / g * r.gam[i][j];
        }
    const double d[4] = {1.0, c.d2, c.d3, c.d4};
    // Checked against Gamma's row sums in the coefficient test.
    for (int i = 0; i < 4; ++i) r.timeTerms[i] = g * d[i];
    return r;
}

// Residuals of the order conditions of orders 1..4 for the weights b.
std::vector<double> residuals(const Rosenbrock& r, const std::array<double, 4>& b) {
    // Strict lower parts only (j < i); the diagonal gamma enters through the gamma terms in want.
    const double g = r.gamma;
    double beta[4][4] = {}, betap[4] = {}, alph[4] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j) {
            beta[i][j] = r.alpha[i][j] + r.gam[i][j];
            betap[i] += beta[i][j];
            alph[i] += r.alpha[i][j];
        }
    // s[0] is order 1, s[1] order 2, s[2..3] order 3 and s[4..7] order 4, each a sum weighted by
    // b.
    double s[8] = {};
    for (int i = 0; i < 4; ++i) {
        s[0] += b[i];
        s[1] += b[i] * betap[i];
        s[2] += b[i] * alph[i] * alph[i];
        s[4] += b[i] * alph[i] * alph[i] * alph[i];
        for (int k = 0; k < i; ++k) {
            s[3] += b[i] * beta[i][k] * betap[k];
            s[5] += b[i] * alph[i] * r.alpha[i][k] * betap[k];
            s[6] += b[i] * beta[i][k] * alph[k] * alph[k];
            for (int l = 0; l < k; ++l) s[7] += b[i] * beta[i][k] * beta[k][l] * betap[l];
        }
    }
    // Right-hand sides for a Rosenbrock method with diagonal gamma; for example, order 2 needs sum
    // b_i beta'_i = 1/2 - gamma.
    const double want[8] = {1.0,
                            0.5 - g,
                            1.0 / 3.0,
                            1.0 / 6.0 - g + g * g,
                            0.25,
                            1.0 / 8.0 - g / 3.0,
                            1.0 / 12.0 - g / 3.0,
                            1.0 / 24.0 - g / 2.0 + 1.5 * g * g - g * g * g};
    std::vector<double> res(8);
    for (int k = 0; k < 8; ++k) res[k] = std::fabs(s[k] - want[k]);
    return res;
}

TEST(Grk4tCoefficients, OrderFourWithAnEmbeddedOrderThree) {
    const Rosenbrock r = recover();
    const std::vector<double> main = residuals(r, r.b);
    // All eight conditions hold to round-off for the main weights.
    for (int k = 0; k < 8; ++k) EXPECT_LT(main[k], 1e-13) << "condition " << k;
    // The embedded weights must meet the conditions of orders 1 to 3 and fail at least one order-4
    // condition by more than 1e-4. This shows the error estimate comes from a solution of exactly
    // order three.
    const std::vector<double> embedded = residuals(r, r.bhat);
    for (int k = 0; k < 4; ++k) EXPECT_LT(embedded[k], 1e-13) << "embedded condition " << k;
    double worst4 = 0.0;
    for (int k = 4; k < 8; ++k) worst4 = std::max(worst4, embedded[k]);
    EXPECT_GT(worst4, 1e-4) << "the embedded solution would be of order 4";
    // Nodes and time terms agree with the stage times and the FT factors.
    double a2 = 0.0, a3 = 0.0;
    // The row sums of alpha for stages 2 and 3 are the stage nodes.
    for (int j = 0; j < 4; ++j) {
        a2 += r.alpha[1][j];
        a3 += r.alpha[2][j];
    }
    EXPECT_NEAR(a2, kCoefficients.alpha2, 1e-14);
    EXPECT_NEAR(a3, kCoefficients.alpha3, 1e-14);
    for (int i = 0; i < 4; ++i) {
        double rowSum = 0.0;
        for (int j = 0; j <= i; ++j) rowSum += r.gam[i][j];
        EXPECT_NEAR(r.timeTerms[i], rowSum, 1e-13) << "stage " << i;
    }
}

Integration grkRun(Rhs f, Jac j, std::vector<double> y0, double rtol, double atol) {
    const int n = int(y0.size());
    return Integration(std::move(f), std::move(y0), rtol, atol, krt::grk4t::realWorkLength(n),
                       krt::grk4t::intWorkLength(n), true, std::move(j));
}

// y0' = y0 cos t (exp(sin t)), y1' = -y1^2 + t - t (1/(1 + t)): non-autonomous and nonlinear.
void orderRhs(double t, const double* y, double* dy) {
    dy[0] = y[0] * std::cos(t);
    dy[1] = -y[1] * y[1];
}

// y0' = 2 y0 y1, y1' = -y1^2: y0 = (1 + t)^2, y1 = 1/(1 + t). Autonomous and
// with the exact Jacobian, so that neither difference enters the error.
double fixedStepError(double h) {
    // With tolerances of 1e3 the error test never rejects a step, so only the step size h sets the
    // error.
    Integration r = grkRun(
        [](double, const double* y, double* dy) {
            dy[0] = 2.0 * y[0] * y[1];
            dy[1] = -y[1] * y[1];
        },
        [](double, const double* y, double* pd, int ld) {
            // Column-major with leading dimension ld: pd[0] and pd[1] hold the derivatives by y0,
            // pd[ld] and pd[ld + 1] those by y1.
            pd[0] = 2.0 * y[1];
            pd[1] = 0.0;
            pd[ld] = 2.0 * y[0];
            pd[ld + 1] = -2.0 * y[1];
        },
        {1.0, 1.0}, 1e3, 1e3);
    // Enables the HMAX and H0 inputs set next, so every step has length h.
    r.info[6] = r.info[7] = 1;
    r.rargs.HMAX = r.rargs.H0 = h;
    EXPECT_EQ(r.call(krt::RPDOR1, 4.0), 0);
    EXPECT_EQ(r.t, 4.0);
    // Exact values at t = 4: (1 + 4)^2 = 25 and 1/5 = 0.2.
    return std::max(std::fabs(r.y[0] - 25.0), std::fabs(r.y[1] - 0.2));
}

TEST(Grk4t, FixedStepErrorShrinksWithOrderFour) {
    // Halving h for an order-4 method should divide the error by 2^4 = 16; a 10% deviation is
    // allowed.
    const double ratio = fixedStepError(0.02) / fixedStepError(0.01);
    EXPECT_NEAR(ratio / 16.0, 1.0, 0.1) << ratio;
}

TEST(Grk4t, WorkLengthsAndTolerancesAreChecked) {
    struct Case {
        int n, lrw, liw;
        const char* text;  // expected message, or null when accepted
    };
    // One component needs 11 reals and 14 integers, ten components need 263 reals. Each refused
    // case is one short.
    const Case cases[] = {
        {1, 11, 14, nullptr},
        {1, 10, 14, "Length needed for double precision work array DUM is 11,\nexceeds actual length = 10."},
        {1, 11, 13, "Length needed for integer work array IDUM is 14,\nexceeds actual length = 13."},
        {10, 263, 23, nullptr},
        {10, 262, 23, "work array DUM is 263,"},
    };
    for (const Case& c : cases) {
        Integration r(
            [](double, const double* y, double* dy) {
                dy[0] = -y[0];
            },
            std::vector<double>(std::size_t(c.n), 1.0), 1e-6, 1e-6, c.lrw, c.liw);
        problem().rhs = [n = c.n](double, const double* y, double* dy) {
            for (int k = 0; k < n; ++k) dy[k] = -y[k];
        };
        const int result = r.call(krt::RPDOR1, 1.0);
        if (c.text) {
            EXPECT_EQ(result, 1);
            // Only a substring is matched, so a message fragment is enough for the n = 10 case.
            EXPECT_NE(r.messages().find(c.text), std::string::npos) << r.messages();
        } else {
            EXPECT_EQ(result, 0) << r.messages();
            EXPECT_EQ(r.idid, 2);
            // y' = -y from 1 over a unit interval gives exp(-1).
            EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-5);
        }
    }
    // Scalar tolerances: RTOL = ATOL = 0 is refused, RTOL = 0 with ATOL > 0 accepted.
    Integration zero = grkRun(orderRhs, nullptr, {1.0, 1.0}, 0.0, 0.0);
    // Scalar tolerances. With both zero, every error weight is zero, and the call is refused
    // before f is evaluated even once.
    zero.info[1] = 0;
    EXPECT_EQ(zero.call(krt::RPDOR1, 1.0), 1);
    EXPECT_NE(zero.messages().find("Some element of error weight vector WT is <= 0.0"), std::string::npos);
    EXPECT_EQ(problem().evaluations, 0);
    zero.atol[0] = 1e-8;
    EXPECT_EQ(zero.call(krt::RPDOR1, 1.0), 0);
    EXPECT_EQ(zero.idid, 2);
}

// INFO(1) = 1 asks to continue an integration that was never started.
TEST(Grk4t, ContinuationBeforeAnyStartIsRefused) {
    Integration r = grkRun(orderRhs, nullptr, {1.0, 1.0}, 1e-6, 1e-6);
    r.info[0] = 1;
    EXPECT_EQ(r.call(krt::RPDOR1, 1.0), 1);
    EXPECT_NE(r.messages().find("INFO(1) = 1, but integrator was not initialized."), std::string::npos);
}

TEST(Grk4t, NearOutputIsExtrapolatedAndTheNextCallStartsFromBefore) {
    Integration r = grkRun(orderRhs, nullptr, {1.0, 1.0}, 1e-6, 1e-6);
    r.t = 1.0;
    // tout lies only 1e-13 beyond T, so one evaluation and an extrapolation give the result (IDID
    // 3).
    ASSERT_EQ(r.call(krt::RPDOR1, 1.0 + 1e-13), 0);
    EXPECT_EQ(r.idid, 3);
    EXPECT_EQ(r.t, 1.0 + 1e-13);
    EXPECT_EQ(problem().evaluations, 1);
    // Euler extrapolation from y1 = 1 with slope -1: y1 = 1 - dt, written with the same rounding
    // of dt.
    EXPECT_EQ(r.y[1], 1.0 - ((1.0 + 1e-13) - 1.0));
    // The next call restarts from T = 1 with (1, 1), so y1 = 1/(1 + 1) = 0.5 at t = 2.
    ASSERT_EQ(r.call(krt::RPDOR1, 2.0), 0);
    EXPECT_EQ(r.idid, 2);
    // Started again from (1, 1): y1 = 1/(1 + (t - 1)).
    EXPECT_NEAR(r.y[1], 0.5, 1e-5);
}

TEST(Grk4t, FirstStepCostsAndOneStepMode) {
    Integration r = grkRun(orderRhs, nullptr, {1.0, 1.0}, 1e-6, 1e-6);
    // One-step mode: each call returns after one step with IDID 1 until tout is reached.
    r.info[2] = 1;
    int calls = 0;
    while (r.t < 3.0) {
        ASSERT_EQ(r.call(krt::RPDOR1, 3.0), 0);
        // F0, a difference Jacobian of N columns, FT, three counted stages.
        if (++calls == 1 && r.iargs.NETF == 0) {
            EXPECT_EQ(r.iargs.NFE, 1 + 2 + 1 + 3);
        }
        if (r.t < 3.0) {
            EXPECT_EQ(r.idid, 1);
        }
    }
    EXPECT_GT(calls, 3);
    EXPECT_NE(r.idid, 1);
    // y1' = -y1^2 from y1 = 1 gives 1/(1 + 3) = 0.25 at t = 3.
    EXPECT_NEAR(r.y[1], 0.25, 1e-5);
    // The test expects one Jacobian per counted step.
    EXPECT_EQ(r.iargs.NJE, r.iargs.NST);
}

TEST(Grk4t, CrowdedOutputPointsAreReported) {
    // y' = 1 from 0; an initial step of 1 overshoots each output point spaced 0.1 apart.
    Integration r = grkRun([](double, const double*, double* dy) { dy[0] = 1.0; }, nullptr, {0.0}, 1e-6, 1e-6);
    // Proposed step 1, outputs every 0.1: every step is shortened to an output.
    r.info[7] = 1;
    r.rargs.H0 = 1.0;
    int minusFive = 0;
    // The loop stops at the first IDID -5 report, after which INFO(1) reads -1.
    for (int k = 1; k <= 40 && minusFive == 0; ++k) {
        ASSERT_EQ(r.call(krt::RPDOR1, 0.1 * k), 0);
        if (r.idid == -5) ++minusFive;
    }
    EXPECT_EQ(minusFive, 1);
    EXPECT_EQ(r.info[0], -1);
    EXPECT_GT(r.iargs.NST, 10);
}

TEST(Grk4t, NonFiniteErrorFailsTheStep) {
    // f turns NaN past t = 0.5, which makes the error estimate non-finite.
    Integration r = grkRun([](double t, const double* y, double* dy) { dy[0] = t > 0.5 ? std::nan("") : -y[0]; },
                           nullptr, {1.0}, 1e-6, 1e-6);
    ASSERT_EQ(r.call(krt::RPDOR1, 1.0), 0);
    EXPECT_EQ(r.idid, -6);
    // No stage is evaluated at the end of a step: T may pass 0.5 by a little.
    EXPECT_LT(r.t, 0.51);
    // Up to the last accepted step the solution still follows exp(-t).
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-5);
}

TEST(Grk4t, ModelFailureInTheJacobianEndsTheCall) {
    // The Jacobian callback writes nothing; failAt marks the model as failing, and the call must
    // end with 1 before tout.
    Integration r = grkRun(vanDerPol(1.0), [](double, const double*, double*, int) {}, {2.0, 0.0}, 1e-6, 1e-6);
    problem().failAt = 5;
    EXPECT_EQ(r.call(krt::RPDOR1, 1.0), 1);
    EXPECT_LT(r.t, 1.0);
}

TEST(Grk4t, StiffProblemsWithinTolerance) {
    struct Case {
        const char* name;
        Rhs f;
        Jac j;
        std::vector<double> y0;
        double tend, rtol, atol;
        std::vector<double> ref;
        double relErr;
    };
    // Robertson and HIRES with the problem library's references; Van der Pol
    // with mu = 1000 unscaled (reference by scipy's Radau at rtol 1e-12).
    const harness::Problem rob = harness::libraryProblem("robertson");
    const harness::Problem hir = harness::libraryProblem("hires");
    const Case cases[] = {
        {"Robertson", rob.f, nullptr, rob.y0, rob.tEnd, 1e-6, 1e-10, rob.reference, 1e-4},
        {"HIRES", hir.f, nullptr, hir.y0, hir.tEnd, 1e-6, 1e-8, hir.reference, 1e-3},
        {"Van der Pol mu=1000", vanDerPol(1000.0), vanDerPolJacobian(1000.0), {2.0, 0.0}, 1000.0, 1e-7, 1e-7,
         {-1.8636462548221293, 0.0007535430865332364}, 1e-3},
    };
    for (const Case& c : cases) {
        Integration r = grkRun(c.f, c.j, c.y0, c.rtol, c.atol);
        ASSERT_EQ(r.to(krt::RPDOR1, c.tend), 0) << c.name << r.messages();
        ASSERT_EQ(r.t, c.tend) << c.name << " IDID " << r.idid;
        // The largest reference magnitude sets a floor for the tolerance. For Van der Pol, 1e-3 *
        // 1.86 exceeds |y1| = 7.5e-4, so y1 is measured against 1.86e-3.
        double scale = 0.0;
        for (double v : c.ref) scale = std::max(scale, std::fabs(v));
        for (std::size_t k = 0; k < c.ref.size(); ++k)
            EXPECT_NEAR(r.y[k], c.ref[k], c.relErr * std::max(std::fabs(c.ref[k]), 1e-3 * scale))
                << c.name << " component " << k;
        // Prints step, rejection, evaluation and Jacobian counts for each problem.
        std::printf("GRK4T %s: %d steps, %d rejected, %d f, %d Jacobians\n", c.name, r.iargs.NST, r.iargs.NETF,
                    r.iargs.NFE, r.iargs.NJE);
    }
}

}  // namespace
