// Delay and transport buffers, against hand-computed values and signals
// whose delayed form is known exactly (ramps: linear interpolation is exact).
#include <cmath>
#include <cstdlib>
#include <vector>

#include "runtime/base/messages.hpp"
#include "runtime/model/delay_buffers.hpp"
#include "tests/runtime/model/model_fixture.hpp"

namespace {

using modeltest::count;
using modeltest::ModelTest;
using modeltest::printed;

std::vector<double>& announced() {
    static std::vector<double> times;
    return times;
}
void recordTimeEvent(double time) { announced().push_back(time); }

class DelayTest : public ModelTest {
protected:
    DelayBuffer b[2] = {};
    double basicD[8] = {0};
    int basicI[14] = {0};

    void SetUp() override {
        ModelTest::SetUp();
        announced().clear();
        d->interface.timeEvent = recordTimeEvent;
        setBasicStruct(basicD, basicI);
    }
    void TearDown() override {
        freeDelay(b, 2);
        ModelTest::TearDown();
    }
    void alloc(int size, int count = 1) { ASSERT_EQ(allocDelayBuffers(b, count, size), 0); }
};

TEST_F(DelayTest, FreshBufferReadsItsStartValue) {
    alloc(20);
    EXPECT_EQ(delayIni2(b, 0, 1.0, 0.0, 0.0, 5.0), 1);
    EXPECT_EQ(b[0].times[0], -1.0 - 1e6);
    EXPECT_EQ(delayRead2(b, 0, 1.0, 0.5), 5.0);
    EXPECT_EQ(b[0].delayTime, 1.0);
    EXPECT_EQ(printed(), "");
}

TEST_F(DelayTest, WritingAnEarlierTimeRewritesTheFuture) {
    alloc(20);
    delayIni2(b, 0, 0.5, 0.0, 0.0, 0.0);
    for (double t : {1.0, 2.0, 3.0}) delayWrite2(b, 0, t, 10 * t);
    EXPECT_EQ(b[0].newest, 4);
    EXPECT_EQ(delayWrite2(b, 0, 2.0, 7.0), 7.0);  // drops 2 and 3, stores the new 2
    EXPECT_EQ(b[0].newest, 3);
    EXPECT_EQ(b[0].times[3], 2.0);
    EXPECT_EQ(b[0].values[3], 7.0);
    EXPECT_DOUBLE_EQ(delayRead2(b, 0, 0.5, 2.0), 10.0 + (7.0 - 10.0) * 0.5);  // halfway between t = 1 and 2
}

TEST_F(DelayTest, FullRingThinsOneInFourOfItsOldestPart) {
    alloc(10);
    delayIni2(b, 0, 0.0, 0.0, 0.0, 0.0);
    for (int k = 1; k <= 8; ++k) delayWrite2(b, 0, k, k);  // fills indexes 2..9
    ASSERT_EQ(b[0].newest, 9);
    ASSERT_EQ(b[0].oldest, 0);
    delayWrite2(b, 0, 9.0, 9.0);  // ring full: thinned from 0 up to 7
    EXPECT_EQ(b[0].oldest, 2);
    EXPECT_EQ(b[0].newest, 0);
    EXPECT_EQ(b[0].times[0], 9.0);
    // Counted back from index 7 the second (time 4) and the sixth (time 0)
    // point are dropped; the rest of indexes 0..6 moves up.
    std::vector<double> kept;
    for (int i = b[0].oldest; i != b[0].newest; i = (i + 1) % 10) kept.push_back(b[0].times[i]);
    kept.push_back(b[0].times[b[0].newest]);
    const std::vector<double> expected = {-1e6, 1.0, 2.0, 3.0, 5.0, 6.0, 7.0, 8.0, 9.0};
    EXPECT_EQ(kept, expected);
}

// A ramp u = 2t + 1 delayed by d through many writes into small rings stays
// exact: thinning drops points but never the shape of a straight line.
TEST_F(DelayTest, RampThroughManyWritesIntoSmallRingsStaysExact) {
    struct Case {
        int size;        // as asked; rings below the minimum are enlarged
        double step, delay;
    };
    const Case cases[] = {{10, 0.01, 0.03}, {2, 0.01, 0.02}, {64, 0.001, 0.02}};
    for (const Case& c : cases) {
        freeDelay(b, 1);
        alloc(c.size);
        EXPECT_GE(b[0].size, krt::kMinimumDelayRing);
        auto u = [](double t) { return 2 * t + 1; };
        delayIni2(b, 0, c.delay, 0.0, 0.0, u(0));
        double worst = 0;
        for (int k = 1; k <= 5000; ++k) {
            const double t = k * c.step;
            const double y = delayFunction2(b, 0, c.delay, c.delay, t, u(t), "ramp");
            if (t >= c.delay) worst = std::max(worst, std::fabs(y - u(t - c.delay)));
        }
        EXPECT_LT(worst, 1e-9) << "size " << c.size;
        EXPECT_EQ(printed(), "") << "size " << c.size;
    }
}

TEST_F(DelayTest, EqualTimesNeverDivideByZero) {
    alloc(8);
    delayIni2(b, 0, 0.0, 0.0, 1e30, 5.0);  // the history point rounds onto the start time
    ASSERT_EQ(b[0].times[0], b[0].times[1]);
    EXPECT_EQ(delayRead2(b, 0, 0.0, 1e30), 5.0);
}

TEST_F(DelayTest, ReadBeforeTheOldestPointWarnsAndExtrapolates) {
    alloc(8);
    delayIni2(b, 0, 0.0, 0.0, 0.0, 0.0);
    delayWrite2(b, 0, 1.0, 1.0);
    // Oldest two points: (-1e6, 0) and (0, 0): flat.
    EXPECT_EQ(delayRead2(b, 0, 2e6, 1.0), 0.0);
    EXPECT_EQ(count(printed(), "Extrapolation to past occured in Delay-Block No. 0"), 1) << printed();
    EXPECT_EQ(modeltest::messages()[0].kind, KRT_ERROR);
}

TEST_F(DelayTest, LinearisationReadWarnsUnlessTheUserAllowsIt) {
    alloc(8);
    delayIni2(b, 0, 0.1, 0.0, 0.0, 3.0);
    for (bool allowed : {false, true}) {
        modeltest::messages().clear();
        if (allowed)
            setenv("ZRK_ENABLE_DELAY_LIN", "", 1);
        else
            unsetenv("ZRK_ENABLE_DELAY_LIN");
        basicI[3] = 2;
        EXPECT_EQ(delayRead2(b, 0, 0.1, 0.5), 3.0);
        EXPECT_EQ(basicI[3], 1);
        EXPECT_EQ(count(printed(), "A model using delay is linearized"), allowed ? 0 : 1) << printed();
    }
    unsetenv("ZRK_ENABLE_DELAY_LIN");
}

TEST_F(DelayTest, MaximumDelayTimeHasARelativeSlack) {
    alloc(8);
    delayIni2(b, 0, 1.0, 0.0, 0.0, 0.0);
    delayFunction2(b, 0, 1.000005, 1.0, 0.1, 0.0, "slack");
    EXPECT_EQ(printed(), "");
    delayFunction2(b, 0, 1.0001, 1.0, 0.2, 0.0, "block.delay");
    EXPECT_EQ(count(printed(), "Delay time 1.0001 exceeded maximum delay time 1 in \"block.delay\"\n"), 1)
        << printed();
}

TEST_F(DelayTest, CopyKeepsOwnStorageAndFreeClearsTheRecords) {
    alloc(8, 2);
    delayIni2(b, 0, 0.5, 0.0, 0.0, 1.0);
    delayWrite2(b, 0, 1.0, 3.0);
    DelayBuffer copy[2] = {};
    ASSERT_EQ(copyDelay(copy, b, 2), 0);
    EXPECT_NE(copy[0].times, b[0].times);
    EXPECT_EQ(copy[0].values, copy[0].times + copy[0].size);
    EXPECT_EQ(copy[0].newest, b[0].newest);
    delayWrite2(b, 0, 2.0, 100.0);  // the copy does not see it
    EXPECT_DOUBLE_EQ(delayRead2(copy, 0, 0.5, 1.5), 3.0);
    freeDelay(copy, 2);
    EXPECT_EQ(copy[0].times, nullptr);
    EXPECT_EQ(copy[1].size, 0);
}

// u steps from 1 to 2 at t = 0.25; the delayed step comes at 0.75.
TEST_F(DelayTest, PiecewiseConstantDelayAnnouncesItsChangeAsATimeEvent) {
    alloc(10);
    int initialised = 0, event = -1;
    EXPECT_EQ(delayDDFunction2(b, 1.0, 0.5, &initialised, 0, 0.0, 0.0, 1, &event), 1.0);
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(delayDDFunction2(b, 2.0, 0.5, &initialised, 0, 0.0, 0.25, 1, &event), 1.0);
    EXPECT_EQ(event, 0);
    ASSERT_EQ(announced().size(), 1u);
    EXPECT_EQ(announced()[0], 0.75);
    // Just before the change (within the resolution): the event is now.
    const double almost = 0.75 - 1e-15;
    EXPECT_EQ(delayDDFunction2(b, 2.0, 0.5, &initialised, 0, 0.0, almost, 1, &event), 1.0);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(announced().size(), 1u);
    EXPECT_EQ(delayDDFunction2(b, 2.0, 0.5, &initialised, 0, 0.0, 0.75, 1, &event), 2.0);
    EXPECT_EQ(event, 0);
    EXPECT_EQ(printed(), "");
}

TEST_F(DelayTest, PiecewiseConstantDelayWithCrossingFunctions) {
    alloc(10);
    int initialised = 0, changed = 0;
    double crossing = 0, pair[2] = {0, 0};
    auto call = [&](double u, double t) {
        return delayDCFunction2(b, u, 0.5, &initialised, 0, 0.0, t, 1, &crossing, 0, 0, 0, pair, &changed);
    };
    EXPECT_EQ(call(1.0, 0.0), 1.0);
    EXPECT_EQ(pair[1], 1.0);  // no later change stored
    EXPECT_EQ(call(2.0, 0.25), 1.0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(pair[1], 1e-16 - (-0.25 - 0.25));  // positive until the delayed time reaches 0.25
    EXPECT_EQ(call(2.0, 1.0), 2.0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(crossing, 0.5 - 0.25);
    EXPECT_EQ(pair[0], -(0.5 - 0.25));
    EXPECT_EQ(pair[1], 1.0);
}

TEST_F(DelayTest, TransportStartsWithEvenlySpacedPointsAndNeedsRoomForThem) {
    alloc(20);
    EXPECT_EQ(transportIni2(b, 0, 100, 0.0, 4.0), 1);
    EXPECT_EQ(b[0].oldest, 0);
    EXPECT_EQ(b[0].newest, 13);
    EXPECT_EQ(b[0].position, 1);
    EXPECT_EQ(b[0].times[1], 1e-9);
    EXPECT_DOUBLE_EQ(b[0].times[2], 0.05);
    EXPECT_DOUBLE_EQ(b[0].times[11], 0.95);
    EXPECT_EQ(b[0].times[12], 1 - 1e-9);
    EXPECT_EQ(b[0].times[13], 1.0);
    for (int j = 0; j < 14; ++j) EXPECT_EQ(b[0].values[j], 4.0);
    EXPECT_EQ(transportPosition(b, 0, 13), 1.0);

    // A ring of 10 cannot take the 14 points of buffer size 100.
    freeDelay(b, 1);
    alloc(10);
    EXPECT_EQ(transportIni2(b, 0, 100, 0.0, 4.0), 0);
    EXPECT_EQ(count(printed(), "cannot hold the 14 points"), 1) << printed();
    EXPECT_EQ(b[0].newest, 0);

    // Without a buffer array the inputs pass through.
    double out0 = 0, out1 = 0;
    transportFunction3(nullptr, 1.5, 2.5, 0.3, 1, 0, &out0, &out1, 1);
    EXPECT_EQ(out0, 1.5);
    EXPECT_EQ(out1, 2.5);
    EXPECT_EQ(transportPosition(nullptr, 0, 0), 1e100);
}

// A ramp g(X) carried by a travelled distance X: flowing forwards (X grows,
// the shift is -X) what entered at the lower end leaves the upper end when X
// has grown by 1, so out1(X) = g(X - 1); flowing backwards (X falls) what
// entered at the upper end leaves the lower end: out0(X) = g(X + 1).
TEST_F(DelayTest, TransportCarriesARampAcrossTheIntervalBothWays) {
    auto g = [](double X) { return 3 * X + 2; };
    for (int positive : {1, 0}) {
        freeDelay(b, 1);
        alloc(300);
        ASSERT_EQ(transportIni2(b, 0, 100, 0.0, -7.0), 1);
        const double dir = positive ? 1.0 : -1.0;
        double worst = 0, before = 0;
        for (int k = 0; k <= 250; ++k) {
            const double X = dir * k * 0.01;
            double out0 = 0, out1 = 0;
            transportFunction3(b, g(X), g(X), -X, positive, 0, &out0, &out1, 1);
            const double carried = positive ? out1 : out0;
            EXPECT_EQ(positive ? out0 : out1, g(X));  // the inflow side passes its input
            if (k <= 90) before = std::max(before, std::fabs(carried + 7.0));
            if (k >= 110) worst = std::max(worst, std::fabs(carried - g(X - dir)));
        }
        EXPECT_EQ(before, 0.0) << "positive " << positive;
        EXPECT_LT(worst, 1e-9) << "positive " << positive;
    }
    EXPECT_EQ(printed(), "");
}

}  // namespace
