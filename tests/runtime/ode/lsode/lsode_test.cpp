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
    // The published run's statistics and its last values (-7.170586e-08,
    // -2.868234e-13, 1): the small negative concentrations are the method's.
    EXPECT_EQ(mc.iargs.NST, 330);
    EXPECT_EQ(mc.iargs.NFE, 405);
    EXPECT_EQ(mc.iargs.NJE, 69);
    EXPECT_NEAR(mc.y[0], -7.170586e-08, 1e-11);
    EXPECT_NEAR(mc.y[1], -2.868234e-13, 1e-17);
    EXPECT_NEAR(mc.y[2], 1.0, 1e-7);  // printed as 1.000000e+00
}

}  // namespace
