// The hand-written test models run through the description query and the
// request protocol; values are checked against hand-computed ones.
#include <cmath>
#include <cstring>

#include "tests/runtime/model/model_fixture.hpp"

namespace {

using modeltest::count;
using modeltest::ModelTest;
using modeltest::printed;

// Loads a hand-written model and drives it through the dsblock calls. block and result are passed
// by pointer to every call.
class KitTest : public ModelTest {
protected:
    int block = 1;
    int result = 0;
    void load(void (*model)(InterfaceBlock*)) {
        model(&d->interface);
        // Loading means the model fills the interface and the description query must then succeed.
        ASSERT_EQ(query(), 0) << printed();
    }
    void derivatives(double t, double* xv, double* u, double* out) {
        int info[3] = {0, 0, 0};
        krt::dsblockDerivatives(&block, info, &t, xv, xd(), u, out, &result);
    }
    int event(double t, double* xv, double* u, double* next) {
        // er starts at -1 so the checks can tell whether dsblockEvent wrote a result.
        int level = 0, tn = 0, jroot = 0, types[4] = {0}, dims[2] = {0, 0}, priority = 0, er = -1;
        double z[4] = {0};
        dsblockEvent(&block, &level, &tn, &t, xv, xd(), u, z, &jroot, next, types, dims, &priority, &er);
        return er;
    }
};

TEST_F(KitTest, DecayIntegratedThroughTheRequestsMatchesTheExponential) {
    load(decayModel);
    // The start state is 1 and the parameter is -0.5, so x' = -0.5x from x = 1.
    EXPECT_EQ(x()[0], 1.0);
    EXPECT_EQ(dp()[0], -0.5);
    double state = x()[0], k[4];
    const double h = 0.01;
    for (int i = 0; i < 100; ++i) {
        const double t = i * h;
        double s = state;
        // Classic fourth-order Runge-Kutta: four derivative calls per step at t, t+h/2, t+h/2 and
        // t+h, on scratch copies of the state.
        derivatives(t, &s, nullptr, &k[0]);
        s = state + 0.5 * h * k[0];
        derivatives(t + 0.5 * h, &s, nullptr, &k[1]);
        s = state + 0.5 * h * k[1];
        derivatives(t + 0.5 * h, &s, nullptr, &k[2]);
        s = state + h * k[2];
        derivatives(t + h, &s, nullptr, &k[3]);
        state += h / 6 * (k[0] + 2 * k[1] + 2 * k[2] + k[3]);
        ASSERT_EQ(result, 0);
    }
    // After 100 steps of 0.01 the state must reach exp(-0.5); the error of this method at h = 0.01
    // is well below 1e-9.
    EXPECT_NEAR(state, std::exp(-0.5), 1e-9);
    int info[3] = {0, 0, 0};
    double y = 0, t = 1.0;
    // The single output equals the integrated state.
    krt::dsblockOutputs(&block, info, &t, &state, xd(), nullptr, &y, &result);
    EXPECT_EQ(y, state);
}

TEST_F(KitTest, VanDerPolDerivatives) {
    load(vanDerPolModel);
    double f[2];
    double at[2] = {2.0, 0.0};
    // At (2, 0): x1' = x2 = 0 and x2' = mu(1-4)*0 - 2 = -2.
    derivatives(0, at, nullptr, f);
    EXPECT_EQ(f[0], 0.0);
    EXPECT_EQ(f[1], -2.0);
    double at2[2] = {0.5, 2.0};  // mu (1 - x1^2) x2 - x1 = 0.75 * 2 - 0.5
    derivatives(0, at2, nullptr, f);
    // x1' is x2, so 2; the inline comment above gives 1.5 - 0.5 = 1.
    EXPECT_EQ(f[0], 2.0);
    EXPECT_DOUBLE_EQ(f[1], 1.0);
}

TEST_F(KitTest, BouncingBallCrossesAndBounces) {
    load(bouncingBallModel);
    EXPECT_EQ(q.dim[3], 2);
    int types[2] = {0, 0}, dims[2] = {2, 2};
    double next[2] = {0, 0}, t = 0;
    double xs[2] = {1.0, 0.0}, u = 0;
    krt::dsblockStart(&block, &t, xs, xd(), &u, types, next, dims, &result);
    EXPECT_EQ(types[0], 1);
    EXPECT_EQ(types[1], -1);
    // The start call's returned next time for entry 0 is 1e37.
    EXPECT_EQ(next[0], 1e37);
    double falling[2] = {-0.01, -3.0}, z[2];
    int info[3] = {0, 0, 0};
    t = 0.45;
    // While falling at height -0.01, both crossing functions equal that height.
    krt::dsblockCrossings(&block, info, &t, falling, xd(), &u, z, &result);
    EXPECT_EQ(z[0], -0.01);
    EXPECT_EQ(z[1], -0.01);
    // The event reports 1 and puts the ball back: height 0, and velocity -3.0 becomes 2.4, which
    // is a factor of -0.8.
    EXPECT_EQ(event(0.45, falling, &u, next), 1);
    EXPECT_EQ(falling[0], 0.0);
    EXPECT_DOUBLE_EQ(falling[1], 2.4);
    int g, e, sign;
    // "Z(2)" resolves to 3, and its zero-based element is 1.
    EXPECT_EQ(getVariableAllIndex("Z(2)", &g, &e, &sign), 3);
    EXPECT_EQ(e, 1);
}

TEST_F(KitTest, SampledModelHoldsItsInputBetweenTimeEvents) {
    load(sampledModel);
    int types[1], dims[2] = {1, 0};
    double next[2] = {0, 0}, t = 0, u = 2.0;
    double xs[1] = {0.0};
    krt::dsblockStart(&block, &t, xs, xd(), &u, types, next, dims, &result);
    // After start the next time event is the first sample at 0.1.
    EXPECT_DOUBLE_EQ(next[0], 0.1);
    double f[1];
    u = 7.0;  // changes between samples are not seen
    // The derivative returns the input held from start (2), not the current 7.
    derivatives(0.05, xs, &u, f);
    EXPECT_EQ(f[0], 2.0);
    u = 5.0;
    // The event at 0.1 samples the input 5 and schedules 0.2.
    EXPECT_EQ(event(0.1, xs, &u, next), 1);
    EXPECT_DOUBLE_EQ(next[0], 0.2);
    derivatives(0.1, xs, &u, f);
    EXPECT_EQ(f[0], 5.0);
}

TEST_F(KitTest, AliasModelDeclaresAliasesMarksAndStringParameters) {
    load(aliasModel);
    EXPECT_EQ(printed(), "");
    struct Case {
        const char* name;
        int group, element, sign;
    };
    const Case cases[] = {{"yNeg", 2, 0, -1}, {"xAlias", 0, 0, 1}, {"yArr(1)", 2, 0, 1}, {"yArr(2)", 2, 1, 1},
                          {"w", 4, 0, 1},     {"p2", 6, 1, 1},     {"fileName", -1, -1, 99}};
    for (const Case& c : cases) {
        int g = -5, e = -5, sign = 99;
        getVariableAllIndex(c.name, &g, &e, &sign);
        EXPECT_EQ(g, c.group) << c.name;
        EXPECT_EQ(e, c.element) << c.name;
        EXPECT_EQ(sign, c.sign) << c.name;
    }
    const krt::SignalRegistry& r = d->model.registry;
    // The low 16 bits of y2's elementOrFlags hold the constant mark 1.
    EXPECT_EQ(r.entries[r.rowOf[2][1]].elementOrFlags & 0xFFFF, 1);  // y2 constant
    EXPECT_EQ(r.entries[r.rowOf[4][0]].typeWord, 0x400u);
    EXPECT_EQ(q.dim[13], 1);
    EXPECT_STREQ(static_cast<const char* const*>(d->basic.stringParameters)[0], "data.txt");
    EXPECT_EQ(dp()[1], 3.0);
    double f[1], y[2], xs[1] = {2.0};
    derivatives(0, xs, nullptr, f);
    int info[3] = {0, 0, 0};
    double t = 0;
    krt::dsblockOutputs(&block, info, &t, xs, xd(), nullptr, y, &result);
    EXPECT_EQ(f[0], -2.0);
    EXPECT_EQ(y[0], 4.0);
    EXPECT_EQ(y[1], 3.0);
}

TEST_F(KitTest, FaultyModelFailsFromItsSetTime) {
    load(faultyModel);
    double f[1], xs[1] = {1.0}, next[2] = {0, 0};
    // The model works before its failure time: 0.25 passes, 0.5 gives -1.
    derivatives(0.25, xs, nullptr, f);
    EXPECT_EQ(result, 0);
    derivatives(0.5, xs, nullptr, f);
    EXPECT_EQ(result, -1);
    // An event after the failure time returns 2.
    EXPECT_EQ(event(0.6, xs, nullptr, next), 2);
    d->driver.time = 0.7;
    double y[1];
    // The combined evaluation at driver time 0.7 reports 1 and prints the error line exactly once.
    EXPECT_EQ(krt::modelEvalDerivOutputs(xs, nullptr, f, y), 1);
    EXPECT_EQ(count(printed(), "error when evaluating model.\n"), 1);
}

}  // namespace
