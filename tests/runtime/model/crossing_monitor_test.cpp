// The crossing monitor: its look-ahead window, the distances to the next
// time event and input discontinuity, averaging and prediction of crossings,
// the mask, and a life that leaves nothing allocated.
#include "runtime/model/crossing_monitor.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/runtime/model/event_fixture.hpp"

namespace {

using eventtest::EventServices;
using krt::crossMonAverage;
using krt::crossMonInit;
using krt::crossMonMask;
using krt::crossMonNearTimeEvent;
using krt::crossMonPredict;

using CrossingMonitor = EventServices;

TEST_F(CrossingMonitor, ResetStateAndWindowFromTheExperiment) {
    const krt::CrossingMonitor& m = monitor();
    EXPECT_EQ(m.sampleCount, -1);
    EXPECT_EQ(m.relationCount, -1);
    EXPECT_EQ(m.tolerance, 1e-10);
    EXPECT_EQ(m.window, -1.0);
    EXPECT_EQ(m.timeEventDistance, -1.0);
    EXPECT_EQ(m.inputEventDistance, -1.0);

    struct Case {
        double start, stop, interval, window;
    } cases[] = {
        {0.0, 20.0, 0.0, 0.5},        // 2.5 % of the simulated interval
        {0.0, 100.0, 0.001, 0.0125},  // at most 500 output intervals
        {0.0, 100.0, 1.0, 2.5},
        {10.0, 30.0, -1.0, 0.5},      // no output interval
    };
    for (const Case& c : cases) {
        d->run.startTime = c.start;
        d->run.stopTime = c.stop;
        d->crossing.run.outputInterval = c.interval;
        monitor().window = -1.0;
        EXPECT_EQ(crossMonNearTimeEvent(c.start, nullptr), 0);
        EXPECT_DOUBLE_EQ(monitor().window, c.window) << c.stop << " " << c.interval;
    }
    const double stored = monitor().window;
    d->run.stopTime = 1000.0;
    crossMonNearTimeEvent(0.0, nullptr);
    EXPECT_EQ(monitor().window, stored);  // computed once
}

TEST_F(CrossingMonitor, DistancesToTheNextTimeEventAndInputDiscontinuity) {
    d->crossing.run.modelNextTimeEvent[0] = 10.0;
    d->crossing.run.modelNextTimeEvent[1] = 10.5;
    d->crossing.run.nextInputEvent = 12.0;  // window 0.5

    d->crossing.run.modelEventPending = 1;
    EXPECT_EQ(crossMonNearTimeEvent(9.0, nullptr), 0);  // mean distance 1.25
    EXPECT_EQ(monitor().timeEventDistance, -1.0);
    EXPECT_EQ(crossMonNearTimeEvent(10.0, nullptr), 1);
    EXPECT_EQ(monitor().timeEventDistance, 0.25);
    EXPECT_EQ(monitor().inputEventDistance, -1.0);  // not pending

    d->crossing.run.modelEventPending = 0;
    d->crossing.run.inputEventPending = 1;
    EXPECT_EQ(crossMonNearTimeEvent(11.75, nullptr), 1);  // the near flag is never cleared here
    EXPECT_EQ(monitor().timeEventDistance, -1.0);
    EXPECT_EQ(monitor().inputEventDistance, 0.25);
    crossMonNearTimeEvent(11.0, nullptr);
    EXPECT_EQ(monitor().inputEventDistance, -1.0);
}

TEST_F(CrossingMonitor, InitialisesOnceAndAveragesMagnitudes) {
    int n = 3;
    double z0[3] = {-2.0, 0.0, 4.0};
    EXPECT_EQ(crossMonInit(nullptr, z0, 0.0), 0);
    EXPECT_EQ(crossMonInit(&n, nullptr, 0.0), 0);
    ASSERT_EQ(crossMonInit(&n, z0, 0.5), 1);
    const krt::CrossingMonitor& m = monitor();
    EXPECT_EQ(m.tolerance, 1e-6);
    EXPECT_EQ(m.sampleCount, 1);
    EXPECT_EQ(m.magnitudes[0], 2.0);
    EXPECT_EQ(m.magnitudes[1], 1e-9);
    EXPECT_EQ(m.previousTime, 0.5);

    double z1[3] = {1.0, 3.0, -1.0};
    crossMonAverage(&n, z1, 0.75);  // (1 * m + |z|) / 2
    double z2[3] = {-4.0, 0.0, 7.0};
    EXPECT_EQ(crossMonInit(&n, z2, 1.0), 0);  // a second first sample changes nothing
    EXPECT_EQ(m.magnitudes[0], 1.5);
    EXPECT_NEAR(m.magnitudes[1], 1.5, 1e-9);
    EXPECT_EQ(m.magnitudes[2], 2.5);
    crossMonAverage(&n, z2, 1.0);  // (2 * m + |z|) / 3
    EXPECT_EQ(m.magnitudes[0], (3.0 + 4.0) / 3.0);
    EXPECT_EQ(m.magnitudes[2], (5.0 + 7.0) / 3.0);
    EXPECT_EQ(m.previousValues[2], 7.0);
    EXPECT_EQ(m.previousTime, 1.0);
    EXPECT_EQ(m.sampleCount, 3);
}

// Four crossing functions sampled at t = 0 with magnitude 1, then seen at
// t1 = 1 and t2 = 1.01: f0 and f2 rise towards zero, f1 is constant and f3
// falls but is still far from zero.
class Prediction : public EventServices {
protected:
    int n = 4;
    double z0[4] = {-1.0, 0.5, -1.0, 1.0};
    double z1[4] = {-0.05, 0.5, -0.05, 0.5};
    double z2[4] = {-0.04, 0.5, -0.04, 0.45};

    void SetUp() override {
        EventServices::SetUp();
        d->run.algorithm = 8;  // a variable-step method: slope from the last averaging to t1
        ASSERT_EQ(crossMonInit(&n, z0, 0.0), 1);
        for (int i = 0; i < 4; ++i) monitor().magnitudes[i] = 1.0;
    }
    std::vector<int> marks() { return {monitor().marks, monitor().marks + 4}; }
};

TEST_F(Prediction, MarksFunctionsApproachingZeroWithinTheWindow) {
    int none[4] = {0, 0, 0, 0};
    EXPECT_EQ(crossMonPredict(&n, z1, z2, 1.0, 1.01, nullptr, nullptr), 0);  // no mask at all
    crossMonMask(2, n);
    // f0 reaches zero at 1 + 0.05 / 0.95, within t2 + 0.5
    EXPECT_EQ(crossMonPredict(&n, z1, z2, 1.0, 1.01, nullptr, nullptr), 1);
    EXPECT_EQ(marks(), (std::vector<int>{1, 0, -1, 0}));
    EXPECT_EQ(monitor().predicted[0], -0.04);
    EXPECT_EQ(monitor().nearFlag, 1);

    monitor().nearFlag = 0;
    int caller[4] = {0, 0, 0, 1};
    EXPECT_EQ(crossMonPredict(&n, z1, z2, 1.0, 1.01, caller, nullptr), 1);
    EXPECT_EQ(marks(), (std::vector<int>{1, 0, 1, -1}));

    // A window of its own: the crossing at 1.0526 lies beyond 1.01 + 0.041.
    monitor().nearFlag = 0;
    double window = 0.041;
    EXPECT_EQ(crossMonPredict(&n, z1, z2, 1.0, 1.01, none, &window), 0);
    EXPECT_EQ(marks(), (std::vector<int>{0, 0, 0, 0}));
    // The fixed-step methods take the slope over the step: zero at 1.05.
    d->run.algorithm = 14;
    EXPECT_EQ(crossMonPredict(&n, z1, z2, 1.0, 1.01, none, &window), 1);
    EXPECT_EQ(marks(), (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(Prediction, NarrowWindowAndNoiseLevel) {
    int none[4] = {0, 0, 0, 0};
    d->crossing.run.outputInterval = 1e-5;  // window 0.025 * 500 * 1e-5
    EXPECT_EQ(crossMonPredict(&n, z1, z2, 1.0, 1.01, none, nullptr), 0);
    EXPECT_EQ(marks(), (std::vector<int>{0, 0, 0, 0}));
    // A move below ten tolerances of the magnitude is noise.
    monitor().tolerance = 0.1;
    d->crossing.run.outputInterval = 0.0;
    monitor().window = -1.0;
    EXPECT_EQ(crossMonPredict(&n, z1, z2, 1.0, 1.01, none, nullptr), 0);
}

TEST_F(Prediction, ALongerVectorThanAtTheFirstSampleReadsOnlyTheFirstFunctions) {
    int longer = 6;
    double a[6] = {-0.05, 0.5, -0.05, 0.5, -0.05, -0.05};
    double b[6] = {-0.04, 0.5, -0.04, 0.45, -0.04, -0.04};
    int none[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(crossMonPredict(&longer, a, b, 1.0, 1.01, none, nullptr), 1);
    EXPECT_EQ(marks(), (std::vector<int>{1, 0, 1, 0}));
    crossMonAverage(&longer, a, 1.01);
    EXPECT_EQ(monitor().previousValues[3], 0.5);
    crossMonMask(5, longer);  // the mask grows to the longer vector
    EXPECT_EQ(monitor().maskCount, 6);
    EXPECT_EQ(monitor().mask[5], 1);
}

TEST_F(Prediction, TheMaskClearsOnAnyOtherIndex) {
    crossMonMask(1, n);
    crossMonMask(3, n);
    EXPECT_EQ(std::vector<int>(monitor().mask, monitor().mask + 4), (std::vector<int>{0, 1, 0, 1}));
    crossMonMask(-1, n);
    EXPECT_EQ(std::vector<int>(monitor().mask, monitor().mask + 4), (std::vector<int>{0, 0, 0, 0}));
    crossMonMask(0, n);
    crossMonMask(4, n);
    EXPECT_EQ(std::vector<int>(monitor().mask, monitor().mask + 4), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(CrossingMonitor, EachRunStartsWithAFreshMonitorAndTheEndFreesIt) {
    // A monitor with every allocation: arrays, mask and relation texts.
    basicI[1] = 2;
    int n = 4;
    double z[4] = {1.0, 2.0, 3.0, 4.0};
    ASSERT_EQ(crossMonInit(&n, z, 0.0), 1);
    crossMonMask(1, n);
    krt::eventLogSetExpression(1, "a > b", "a - b");
    krt::eventLogSetExpression(2, "c > 0", "c");
    ASSERT_EQ(monitor().storedTexts, 2);
    krt::CrossingMonitor* first = &monitor();

    diagnosticsStorageInit(1);  // the next run: the old monitor is deleted
    krt::CrossingMonitor* second = d->crossing.monitor;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->sampleCount, -1);
    EXPECT_EQ(second->magnitudes, nullptr);
    EXPECT_EQ(second->mask, nullptr);
    EXPECT_EQ(second->expressionTexts, nullptr);
    EXPECT_EQ(crossMonInit(&n, z, 0.0), 1);
    (void)first;  // freed: the sanitizer build reports a leak otherwise

    krt::diagnosticsStorageFree();
    EXPECT_EQ(d->crossing.monitor, nullptr);
    krt::diagnosticsStorageFree();  // twice is harmless
    EXPECT_EQ(d->crossing.monitor, nullptr);
}

}  // namespace
