// Dirac, positive and symmetric impulses, driven through the start-point and
// event requests with scripted models whose jumps are known by hand.
#include <cmath>
#include <functional>
#include <vector>

#include "runtime/base/messages.hpp"
#include "runtime/model/impulses.hpp"
#include "tests/runtime/model/model_fixture.hpp"

namespace {

using modeltest::count;
using modeltest::ModelTest;
using modeltest::printed;

int g_states = 0;
void dimensions(void* nx, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*) {
    *static_cast<int*>(nx) = g_states;
}

class ImpulseTest : public ModelTest {
protected:
    int block = 1;
    double t = 1.0;
    std::vector<double> x, xd, u{0.0};
    std::vector<double> doubles;
    std::vector<int> ints;
    int impulses = 1;
    // The model's equations: fills f from x during every evaluation, after
    // InitI2 has run; returns nothing.
    std::function<void(const mock::Call&)> equations;

    // A model with nx states and n impulses; workspaces of exactly the size
    // the layout needs.
    void makeModel(int nx, int n) {
        describeMock(nx, 0, 0, 0);
        ASSERT_EQ(query(), 0) << printed();
        g_states = nx;
        d->interface.getDimensions = reinterpret_cast<KrtAnyFunction>(&dimensions);
        impulses = n;
        doubles.assign(static_cast<std::size_t>(5 * n + nx * (3 * n + 4) + 2 * n * n), -1.0);
        ints.assign(static_cast<std::size_t>(4 * n), -1);
        x.assign(static_cast<std::size_t>(nx), 0.0);
        xd.assign(static_cast<std::size_t>(nx), 0.0);
        mock::script().evaluate = [this](const mock::Call& c) {
            InitI2(impulses, 0, doubles.data(), ints.data());
            equations(c);
        };
    }
    // One event request; returns the event result.
    int event() {
        int level = 0, timeNow = 0, eventResult = -1;
        double next[2] = {0, 0};
        dsblockEvent(&block, &level, &timeNow, &t, x.data(), xd.data(), u.data(), nullptr, nullptr, next, nullptr,
                     nullptr, nullptr, &eventResult);
        return eventResult;
    }
    int start() {
        int result = -7;
        double next[2] = {0, 0};
        krt::dsblockStart(&block, &t, x.data(), xd.data(), u.data(), nullptr, next, nullptr, &result);
        return result;
    }
};

// A ball of mass 2 hits a wall with v = -3; a positive impulse makes v1 = v
// equal to v2 = -e * (impact velocity), e = 0.8: it leaves with 2.4.
TEST_F(ImpulseTest, BallHittingAWallLeavesWithTheRestitutionVelocity) {
    makeModel(2, 1);
    const double mass = 2.0, e = 0.8, g = 9.81;
    double impact = 0.0;
    equations = [&](const mock::Call& c) {
        if (c.opcode == 5) impact = c.x[1];  // the model's pre(v) at the event
        const double p = PositiveImpulse(c.x[0] <= 0.0, c.x[1], -e * impact, 0);
        c.f[0] = c.x[1];
        c.f[1] = -g + p / mass;
    };
    x = {0.0, -3.0};
    EXPECT_EQ(event(), 1);
    EXPECT_NEAR(x[1], 2.4, 1e-3);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(printed(), "");
}

TEST_F(ImpulseTest, PositiveImpulseThatWouldPullIsNotApplied) {
    makeModel(2, 1);
    equations = [&](const mock::Call& c) {
        const double p = PositiveImpulse(1, c.x[1], -1.0, 0);  // v1 = 2 is already above v2
        c.f[0] = c.x[1];
        c.f[1] = p;
    };
    x = {0.0, 2.0};
    EXPECT_EQ(event(), 1);
    EXPECT_EQ(x[1], 2.0);
}

// A symmetric impulse on the velocity of a mass 4 drives it to 0.
TEST_F(ImpulseTest, SymmetricImpulseDrivesTheVelocityToZero) {
    makeModel(2, 1);
    equations = [&](const mock::Call& c) {
        const double s = SymmetricImpulse(1, c.x[1], 0);
        c.f[0] = c.x[1];
        c.f[1] = -1.0 + s / 4.0;
    };
    x = {0.5, -1.7};
    EXPECT_EQ(event(), 1);
    EXPECT_NEAR(x[1], 0.0, 1e-9);
    EXPECT_EQ(x[0], 0.5);
    EXPECT_EQ(printed(), "");
}

// A Dirac impulse of size S on the derivative moves the state by S, once per
// edge: the same entering edge again changes nothing, the leaving edge jumps.
TEST_F(ImpulseTest, DiracOfSizeSMovesTheStateBySOncePerEdge) {
    makeModel(1, 1);
    int entering = 1;
    equations = [&](const mock::Call& c) { c.f[0] = -0.5 + DiracImpulse(entering, 2.5, -1.25, 0); };
    x = {1.0};
    EXPECT_EQ(event(), 1);
    EXPECT_NEAR(x[0], 3.5, 1e-9);
    EXPECT_EQ(event(), 1);
    EXPECT_NEAR(x[0], 3.5, 1e-9);
    entering = 0;
    EXPECT_EQ(event(), 1);
    EXPECT_NEAR(x[0], 2.25, 1e-9);
    // At the start point the edge is only recorded.
    entering = 1;
    EXPECT_EQ(start(), 0);
    EXPECT_NEAR(x[0], 2.25, 1e-9);
    EXPECT_EQ(event(), 1);
    EXPECT_NEAR(x[0], 2.25, 1e-9);
    // Outside the start-point and event requests nothing is recorded.
    EXPECT_EQ(DiracImpulse(0, 1.0, 1.0, 0), 0.0);
    EXPECT_EQ(printed(), "");
}

TEST_F(ImpulseTest, HeaviSideBlendsByTheSubStepFraction) {
    makeModel(1, 1);
    InitI2(1, 0, doubles.data(), ints.data());
    d->impulses.fraction = 0.25;
    EXPECT_DOUBLE_EQ(HeaviSide(1, 10.0, 2.0, 0), 0.25 * 10.0 + 0.75 * 2.0);
    EXPECT_DOUBLE_EQ(HeaviSide(0, 10.0, 2.0, 0), 0.25 * 2.0 + 0.75 * 10.0);
    d->impulses.fraction = 0.0;
    EXPECT_EQ(HeaviSide(1, 10.0, 2.0, 0), 2.0);  // edge not applied: the value before
    // Once an event has applied the entering edge: the value after.
    equations = [&](const mock::Call& c) { c.f[0] = DiracImpulse(1, 1.0, 0.0, 0); };
    EXPECT_EQ(event(), 1);
    EXPECT_EQ(HeaviSide(1, 10.0, 2.0, 0), 10.0);
    EXPECT_EQ(DiracIntegral(1, 10.0, 2.0, 0), 0.0);
    EXPECT_EQ(DiracIntegral(0, 10.0, 2.0, 0), 2.0);
}

// A wrong impulse number fails the request (and so the run) with both texts;
// the process goes on.
TEST_F(ImpulseTest, ViolatedPreconditionFailsTheRequestNotTheProcess) {
    makeModel(1, 1);
    equations = [&](const mock::Call& c) { c.f[0] = PositiveImpulse(1, c.x[0], 0.0, 1); };
    EXPECT_EQ(event(), 2);
    EXPECT_EQ(count(printed(), "Assertion failed: impulseNr>=0 && impulseNr<Vantrel_totalImpulses"), 1)
        << printed();
    EXPECT_EQ(instancetest::kindOf("Legal impulseNr"), KRT_ERROR);
    EXPECT_NE(start(), 0);
    EXPECT_EQ(count(printed(), "Legal impulseNr"), 2);
    EXPECT_EQ(d->impulses.evaluation, 0);
    // A later correct request succeeds again.
    equations = [&](const mock::Call& c) { c.f[0] = PositiveImpulse(0, c.x[0], 0.0, 0); };
    EXPECT_EQ(event(), 1);
    EXPECT_EQ(start(), 0);
}

TEST_F(ImpulseTest, WorkspaceSizeIsFixedAtTheFirstRegistration) {
    makeModel(1, 1);
    equations = [&](const mock::Call& c) {
        c.f[0] = 0.0;
        if (c.opcode == 5) InitI2(2, 0, doubles.data(), ints.data());  // more than the workspaces hold
    };
    EXPECT_EQ(event(), 2);
    EXPECT_EQ(count(printed(), "The model declares 2 impulses; its impulse workspace was laid out for 1."), 1)
        << printed();
    EXPECT_EQ(d->impulses.impulseCount, 1);
}

// v1 does not depend on the states: the impulse system is singular; the
// states stay as they were and the failure is reported (symmetric: the LU
// solve; positive: the sweep's own division).
TEST_F(ImpulseTest, SingularImpulseSystemKeepsTheStates) {
    makeModel(2, 1);
    for (bool symmetric : {true, false}) {
        modeltest::messages().clear();
        equations = [&](const mock::Call& c) {
            const double s = symmetric ? SymmetricImpulse(1, 5.0, 0) : PositiveImpulse(1, 5.0, 7.0, 0);
            c.f[0] = c.x[1];
            c.f[1] = s;
        };
        x = {0.25, -1.0};
        EXPECT_EQ(event(), 1);
        EXPECT_EQ(x[0], 0.25);
        EXPECT_EQ(x[1], -1.0);
        EXPECT_EQ(count(printed(), " Error solving Impulse-System! 1"), 1) << printed();
        EXPECT_EQ(instancetest::kindOf("Error solving Impulse-System"), KRT_ERROR);
    }
}

}  // namespace
