// A model in residual form seen through the set-up and the residual callback.
#include <gtest/gtest.h>

#include "runtime/control/method_table.hpp"
#include "runtime/control/solver_callbacks.hpp"
#include "tests/runtime/control/control_fixture.hpp"

namespace {

using controltest::ControlTest;

using DaeModel = ControlTest;

TEST_F(DaeModel, SetUpSelectsTheResidualFormAndDassl) {
    ASSERT_EQ(setup(pendulumDaeModel), 0) << printed();
    EXPECT_EQ(c().modelKind, krt::kModelDae);
    EXPECT_EQ(d->model.daeForm, 1);
    EXPECT_EQ(c().method, krt::kMethodDassl);
    EXPECT_EQ(c().neq, 5);
    EXPECT_EQ(c().nf[0], 4);
    EXPECT_EQ(c().nf[1], 1);
}

TEST_F(DaeModel, ResidualSubtractsTheDerivativesOfTheDifferentialPartOnly) {
    ASSERT_EQ(setup(pendulumDaeModel), 0) << printed();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(c().xScale[i], 1.0);
    struct Case {
        double y[5], yp[5], delta[5];  // delta by hand: f(y) - yp for x, y, u, v; the constraint for lambda
    } cases[] = {
        {{1, 0, 0, 0, 0}, {0, 0, 0, -9.81, 0}, {0, 0, 0, 0, 0}},        // the consistent start
        {{1, 0, 0, 0, 0}, {0.5, 0, 0, -9.81, 3}, {-0.5, 0, 0, 0, 0}},   // der(lambda) is not used
        {{0.6, -0.8, 1, 0.5, 2}, {0.1, 0.2, 0.3, 0.4, 0.5}, {0.9, 0.3, -1.5, -8.61, 7.098}},
    };
    for (Case& k : cases) {
        int info[3] = {0, 0, 0}, ires = 5;
        double t = 0.0, delta[5] = {};
        ASSERT_EQ(AADSFD(info, &t, k.y, k.yp, delta, &ires), 0);
        EXPECT_EQ(ires, 0);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(delta[i], k.delta[i], 1e-12) << i;
    }
}

TEST_F(DaeModel, IndexReducedModelSelectsOdasslWithItsConstraintRows) {
    ASSERT_EQ(setup(hdaePendulumModel), 0) << printed();
    EXPECT_EQ(c().modelKind, krt::kModelHdae);
    EXPECT_EQ(d->model.daeForm, krt::kModelHdae);
    EXPECT_EQ(c().method, krt::kMethodOdassl);
    EXPECT_EQ(c().neq, 4);
    // NF4 and NF5 survive the description query's rewrite of DIM(14..16).
    EXPECT_EQ(c().nf[3], 1);
    EXPECT_EQ(c().nf[4], 1);
    int err = -1;
    krt::methodSetOptions(&err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(c().neqtot, 6);
}

// The residual holds f(y) - yp for the four derivatives, then the unscaled
// position and velocity constraints.
TEST_F(DaeModel, IndexReducedResidualAppendsTheConstraintGroups) {
    ASSERT_EQ(setup(hdaePendulumModel), 0) << printed();
    struct Case {
        double y[4], yp[4], delta[6];  // by hand, lambda = (u^2 + v^2 - g y) / (x^2 + y^2)
    } cases[] = {
        {{1, 0, 0, 0}, {0, 0, 0, -9.81}, {0, 0, 0, 0, 0, 0}},
        {{0.6, -0.8, 1, 0.5}, {0.1, 0.2, 0.3, 0.4}, {0.9, 0.3, -5.7588, -2.9316, 0, 0.2}},
        {{2, 0, 0, 1}, {0, 0, 0, 0}, {0, 1, -0.5, -9.81, 3, 0}},
    };
    for (Case& k : cases) {
        int info[3] = {0, 0, 0}, ires = 5;
        double t = 0.0, delta[6] = {};
        ASSERT_EQ(AADSFD(info, &t, k.y, k.yp, delta, &ires), 0);
        EXPECT_EQ(ires, 0);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(delta[i], k.delta[i], 1e-12) << i;
    }
}

}  // namespace
