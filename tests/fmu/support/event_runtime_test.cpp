// The event run-time of model code on a bound record: sample clocks, time
// events, homotopy, terminate(), the relation wrappers and the crossing-step
// prediction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "fmu/support/event_runtime.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/relation_runtime.hpp"
#include "fmu/support/runtime_context.hpp"

namespace {

std::vector<std::string> g_lines;
void captureLine(const char* text, int, int) { g_lines.emplace_back(text); }

class EventRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        record_ = std::make_unique<ModelInstanceData>();
        initModelData(record_.get());
        d()->timeEvents = &timeEvents_;
        d()->flags = &flags_;
        timeEvents_.nextTimeEvent = 1e100;
        bindModelData(d());
        g_lines.clear();
        altivex::setModelMessageSink(&captureLine);
    }
    void TearDown() override {
        altivex::setModelMessageSink(&fmiModelMessage);
        unbindModelData(d());
    }
    ModelInstanceData* d() { return record_.get(); }

    // An event evaluation's first pass at time t of sample slot 0, then the
    // commit of an accepted event; returns whether the sample fired.
    int sampleAt(double t, int init, double interval = 0.01) {
        d()->time = t;
        d()->eventFlag = 1;
        d()->eventIteration = 1;
        timeEvents_.nextTimeEvent = 1e100;
        clearSampleEventFlags(d());
        const int fired = sampleEvent(d(), t, 0.0, interval, 0, init, 1);
        commit();
        return fired;
    }
    void commit() {
        d()->runState = 0;
        double W[1] = {0};
        double F[1] = {0};
        checkDiscreteChanges(&d()->time, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, F, nullptr, W,
                             nullptr, &timeEvents_, &flags_, nullptr, d(), 1, 0);
    }

    std::unique_ptr<ModelInstanceData> record_;
    TimeEventRecord timeEvents_{};
    ModelFlagRecord flags_{};
};

TEST_F(EventRuntimeTest, SampleTickIsTheFirstTickAtOrAfterTheTime) {
    EXPECT_EQ(sampleTick(2.0, 2.0, 0.5), 1);
    EXPECT_EQ(sampleTick(2.25, 2.0, 0.5), 2);
    EXPECT_EQ(sampleTick(2.5, 2.0, 0.5), 2);
}

TEST_F(EventRuntimeTest, SampleClockFiresAHundredThousandTimesAtExactInstants) {
    ASSERT_EQ(sampleAt(0.0, 1), 1);
    EXPECT_EQ(d()->currentTick[0], 2);
    EXPECT_EQ(timeEvents_.nextTimeEvent, 0.01);
    int fired = 1;
    int wrongInstants = 0;
    for (int k = 1; k < 100000; ++k) {
        // The host steps to the time event the clock registered: k * 0.01.
        const double t = timeEvents_.nextTimeEvent;
        if (t != k * 0.01) ++wrongInstants;
        fired += sampleAt(t, 0);
    }
    EXPECT_EQ(wrongInstants, 0);
    EXPECT_EQ(fired, 100000);
    EXPECT_EQ(timeEvents_.nextTimeEvent, 100000 * 0.01);
}

TEST_F(EventRuntimeTest, ATickWithinTheToleranceBelowCountsAsReached) {
    ASSERT_EQ(sampleAt(0.0, 1), 1);
    // 5e-14 * |t| below the tick at 0.01 still fires it; a later event does not.
    EXPECT_EQ(sampleAt(0.01 - 4e-16, 0), 1);
    EXPECT_EQ(timeEvents_.nextTimeEvent, 0.02);
    EXPECT_EQ(sampleAt(0.015, 0), 0);
}

// A clock far behind the time (a state restored from elsewhere) reaches the
// first tick after it at once rather than counting 10^11 ticks.
TEST_F(EventRuntimeTest, AClockFarBehindTheTimeCatchesUpAtOnce) {
    ASSERT_EQ(sampleAt(0.0, 1), 1);
    EXPECT_EQ(sampleAt(1e9 + 0.005, 0), 1);
    EXPECT_EQ(d()->currentTick[0], 1e11 + 2);  // the tick at 1e9 + 0.01
    EXPECT_NEAR(timeEvents_.nextTimeEvent, 1e9 + 0.01, 1e-6);
    EXPECT_EQ(sampleAt(timeEvents_.nextTimeEvent, 0), 1);
    EXPECT_EQ(d()->currentTick[0], 1e11 + 3);
}

// Times a rounding unit below a tick less the tolerance, where the quotient
// of time and interval comes out one tick short: the clock still goes to the
// first tick after the time (the tolerance included), found here by counting
// the last ticks before it.
TEST_F(EventRuntimeTest, AFarTimeJustBelowATickTakesTheFirstTickAfterIt) {
    const std::pair<double, double> cases[] = {
        {2547501210.8698726, 0.01}, {82032616324.19589, 0.1}, {44925989857.331085, 1.0 / 3}};
    for (const auto& [t, interval] : cases) {
        SCOPED_TRACE(t);
        ASSERT_EQ(sampleAt(0.0, 1, interval), 1);
        const double reached = t + 5e-14 * t;
        double tick = std::floor(reached / interval) - 3;
        while ((tick - 1) * interval <= reached) tick += 1;
        EXPECT_EQ(sampleAt(t, 0, interval), 1);
        EXPECT_EQ(d()->currentTick[0], tick);
        EXPECT_EQ(timeEvents_.nextTimeEvent, (tick - 1) * interval);
    }
}

TEST_F(EventRuntimeTest, ASampleOutsideTheFirstPassAdvancesButDoesNotFire) {
    ASSERT_EQ(sampleAt(0.0, 1), 1);
    d()->eventIteration = 2;
    EXPECT_EQ(sampleEvent(d(), 0.01, 0.0, 0.01, 0, 0, 1), 0);
    EXPECT_EQ(d()->currentTick[0], 3);
    EXPECT_EQ(d()->sampleEventFlags[0], 1);
}

TEST_F(EventRuntimeTest, SubSampledClockFiresOnEveryThirdBaseTick) {
    std::vector<int> firedAt;
    d()->time = 0;
    for (int k = 0; k < 10; ++k) {
        d()->eventFlag = 1;
        d()->eventIteration = 1;
        clearSampleEventFlags(d());
        if (sampleEventSub(d(), k * 0.01, 0.0, 0.01, 0, 3, 0, k == 0, 1)) firedAt.push_back(k);
        commit();
    }
    EXPECT_THAT(firedAt, ::testing::ElementsAre(2, 5, 8));
}

TEST_F(EventRuntimeTest, TimeEventRequestsMergeWithinTheTolerance) {
    // Nothing pending: the first request registers.
    registerTimeEvent(2.0, d());
    EXPECT_EQ(timeEvents_.nextTimeEvent, 2.0);
    // Later beyond 3 * 2^-51 * |t|: ignored.
    registerTimeEvent(2.0 + 1e-14, d());
    EXPECT_EQ(timeEvents_.nextTimeEvent, 2.0);
    // Within the tolerance of the earliest: the later of the two.
    registerTimeEvent(2.0 + 2e-15, d());
    EXPECT_EQ(timeEvents_.nextTimeEvent, 2.0 + 2e-15);
    // Earlier: replaces.
    registerTimeEvent(1.5, d());
    EXPECT_EQ(timeEvents_.nextTimeEvent, 1.5);
    EXPECT_EQ(d()->earliestTimeEvent, 1.5);
}

TEST_F(EventRuntimeTest, TimeEventRelationSwitchesAtItsTime) {
    std::int32_t event = 0, changed = 0, state = 0;
    EXPECT_EQ(timeEvent(3.0, 0, d(), 2.0, 0.0, &event, &changed, 0, 1, &state), 0);
    EXPECT_EQ(timeEvents_.nextTimeEvent, 3.0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(changed, 0);
    timeEvent(3.0, 0, d(), 3.0 - 1e-14, 0.0, &event, &changed, 1, 1, &state);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(event, 1);
    EXPECT_THAT(g_lines, ::testing::ElementsAre("Time event at time: 2.99999999999999"));
    EXPECT_EQ(timeEvent(3.0, 0, d(), 3.0, 0.0, nullptr, &changed, 0, 1, &state), 0);
}

TEST_F(EventRuntimeTest, HomotopyBlendsWithTheRecordsLambda) {
    d()->homotopyLambda = 0.25;
    EXPECT_EQ(homotopy(8.0, 4.0, d()), 4.0 * 0.75 + 8.0 * 0.25);
    EXPECT_EQ(d()->homotopyUsed, 1);
}

TEST_F(EventRuntimeTest, TerminateReportsOnce) {
    terminateModel("goal reached");
    terminateModel("goal reached");
    EXPECT_THAT(g_lines, ::testing::ElementsAre("Simulation successfully terminated", "goal reached"));
    EXPECT_EQ(d()->modelStatus, -999);
}

TEST_F(EventRuntimeTest, RelationWrapperReportsAChangeAtAnEvent) {
    const altivex::RelationSlot r = altivex::relationOf(d(), 3);
    double crossing[20] = {};
    *r.nominal = 1.0;
    d()->eventEpsilon = 1e-10;
    *r.value = 0.5;
    d()->initFlag = 1;
    d()->eventFlag = 1;
    d()->eventIteration = 1;
    EXPECT_EQ(handleevent5SInstance(d(), "a > b", "(a)-(b)", crossing, 3, 0, 0.0, 0, 0, 0), 1);
    EXPECT_GT(crossing[4], 0);
    EXPECT_EQ(crossing[4], crossing[5]);
    EXPECT_EQ(*r.state, 1);
    EXPECT_EQ(d()->discreteChanged, 0);
    // At an event the relation becomes false: a change that marks the result.
    d()->initFlag = 0;
    *r.value = -0.5;
    EXPECT_EQ(handleevent5SInstance(d(), "a > b", "(a)-(b)", crossing, 3, 0, 1.0, 0, 0, 0), 0);
    EXPECT_EQ(d()->discreteChanged, 1);
    EXPECT_EQ(d()->eventChangeMarker, 1);
}

TEST_F(EventRuntimeTest, HysteresisRelationWrapperSetsBothChangeWords) {
    const altivex::RelationSlot r = altivex::relationOf(d(), 2);
    *r.nominal = 1.0;
    d()->eventEpsilon = 1e-10;
    *r.value = -1.0;
    d()->initFlag = 1;
    handleevent5Instance(d(), "y < 0", "(y)-(0)", 2, 0, 1, 0);
    EXPECT_EQ(*r.crossingFlag & 1, 1);
    d()->initFlag = 0;
    *r.value = 1.0;
    handleevent5Instance(d(), "y < 0", "(y)-(0)", 2, 0, 1, 0);
    EXPECT_EQ(*r.crossingFlag & 1, 0);
    EXPECT_EQ(d()->discreteChanged, 1);
    EXPECT_EQ(d()->relationChanged, 1);
}

// Crossing-step prediction: an initialisation at 0, then the first call
// after it fixes the inline step.
class PredictionTest : public EventRuntimeTest {
protected:
    void call(double x, double* crossing, double* derivatives, int init = 0, int eventFlag = 0) {
        predictCrossingStep(d(), x, init, eventFlag, crossing, 1, derivatives, 2, &timeEvents_);
    }
};

TEST_F(PredictionTest, ATimeEventHalfAStepAheadSplitsTheNextTwoSteps) {
    // Steps of 1/4 keep the arithmetic exact.
    double crossing[2] = {1.0, 1.0};
    double f[2] = {4.0, -2.0};
    call(0.0, crossing, f, 1, 1);
    timeEvents_.nextTimeEvent = 0.25 + 0.125;
    call(0.25, crossing, f);
    EXPECT_EQ(timeEvents_.stepFactor, 0.5);
    EXPECT_EQ(f[0], 2.0);
    EXPECT_EQ(f[1], -1.0);
    EXPECT_EQ(d()->crossingPrediction[2], 0.125);
    // The following step lies in the second window: 1.5 steps.
    double g[2] = {4.0, -2.0};
    call(0.5, crossing, g);
    EXPECT_EQ(timeEvents_.stepFactor, 1.5);
    EXPECT_EQ(g[0], 6.0);
    EXPECT_EQ(d()->crossingPrediction[2], 0.375);
}

TEST_F(PredictionTest, NothingApproachingLeavesTheStepAlone) {
    double crossing[2] = {1.0, 1.0};
    double f[2] = {4.0, -2.0};
    call(0.0, crossing, f, 1, 1);
    timeEvents_.nextTimeEvent = 1e100;
    call(0.01, crossing, f);
    call(0.02, crossing, f);
    EXPECT_EQ(timeEvents_.stepFactor, 1.0);
    EXPECT_EQ(f[0], 4.0);
    EXPECT_EQ(d()->crossingPrediction[2], 0.01);
}

TEST_F(PredictionTest, AnApproachingCrossingShortensTheStep) {
    struct Case {
        double c0, c1, c2;
        double factor;
    } cases[] = {
        // Falling toward zero: the parabola through the three values (here a
        // line) reaches zero half a step ahead; margin 0.04.
        {0.5, 0.3, 0.1, 0.54},
        // Not falling before: the linear prediction, zero at 0.2 steps plus
        // its margin 0.2.
        {0.2, 0.3, 0.05, 0.4},
    };
    for (const Case& c : cases) {
        d()->relationStates[1] = 1;
        double f[2] = {1.0, 1.0};
        double c0[2] = {c.c0, c.c0};
        call(0.0, c0, f, 1, 1);
        double c1[2] = {c.c1, c.c1};
        call(0.01, c1, f);
        EXPECT_EQ(timeEvents_.stepFactor, 1.0);
        double c2[2] = {c.c2, c.c2};
        double g[2] = {1.0, 1.0};
        call(0.02, c2, g);
        EXPECT_NEAR(timeEvents_.stepFactor, c.factor, 1e-9) << c.c0;
        EXPECT_NEAR(g[0], c.factor, 1e-9) << c.c0;
    }
}

TEST_F(PredictionTest, ARelationWithCrossingsOfBothSignsTakesNoPart) {
    d()->relationStates[1] = 1;
    double f[2] = {1.0, 1.0};
    double c0[2] = {0.5, -0.5};
    call(0.0, c0, f, 1, 1);
    double c1[2] = {0.3, -0.3};
    call(0.01, c1, f);
    double c2[2] = {0.1, -0.1};
    call(0.02, c2, f);
    EXPECT_EQ(timeEvents_.stepFactor, 1.0);
}

}  // namespace
