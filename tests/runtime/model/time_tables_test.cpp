// Time tables: interval moves at events, time events, start time, shift and
// the three extrapolations.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/model/time_tables.hpp"
#include "tests/runtime/model/table_fixture.hpp"

using tabletest::TableTest;
using tabletest::timeEvents;

namespace {

// Column-wise (time, value) table.
std::vector<double> table(const std::vector<double>& t, const std::vector<double>& y) {
    std::vector<double> v(t);
    v.insert(v.end(), y.begin(), y.end());
    return v;
}

}  // namespace

class TimeTableTest : public TableTest {
protected:
    // An event-flag call at time t (the model time too), then a plain one.
    double atEvent(int id, double t) {
        d->basic.modelTime = t;
        setEventFlag(1);
        const double v = vtrTableTimeIpo2(id, 2, t);
        setEventFlag(0);
        return v;
    }
};

TEST_F(TimeTableTest, StepAtEqualTimePointsWithATimeEvent) {
    auto data = table({0, 1, 1, 2}, {0, 0, 1, 1});
    const int id = vtrTableTimeIni2(0.0, 0.0, 0, 1, "", "", data.data(), 4, 2, 1);
    ASSERT_EQ(id, 0);
    ASSERT_EQ(timeEvents(), std::vector<double>{1.0});
    EXPECT_EQ(atEvent(id, 0.0), 0.0);
    EXPECT_EQ(vtrTableTimeIpo2(id, 2, 0.5), 0.0);
    EXPECT_EQ(vtrTableTimeIpo2(id, 2, 1.0), 0.0);  // before the event is handled
    EXPECT_EQ(atEvent(id, 1.0), 1.0);
    EXPECT_EQ(vtrTableTimeIpo2(id, 2, 1.5), 1.0);
    EXPECT_EQ(vtrTableTimeTmin(id), 0.0);
    EXPECT_EQ(vtrTableTimeTmax(id), 2.0);
}

TEST_F(TimeTableTest, PeriodicTableRepeatsEveryPeriod) {
    auto data = table({0, 5, 10}, {0, 5, 0});
    const int id = vtrTableTimeIni2(0.0, 0.0, 0, 2, "", "", data.data(), 3, 2, 1);
    EXPECT_EQ(atEvent(id, 4.0), 4.0);
    EXPECT_EQ(atEvent(id, 10.0), 0.0);
    EXPECT_EQ(atEvent(id, 25.0), 5.0);  // read at tau = 5
    EXPECT_EQ(vtrTableTimeIpo2(id, 2, 27.0), 3.0);
    EXPECT_EQ(timeEvents().back(), 30.0);
    // Defined at time 25 the table starts in its third period too.
    d->basic.modelTime = 25.0;
    const int late = vtrTableTimeIni2(0.0, 0.0, 0, 2, "", "", data.data(), 3, 2, 1);
    EXPECT_EQ(vtrTableTimeIpo2(late, 2, 26.0), 4.0);
}

TEST_F(TimeTableTest, PeriodZeroIsHeldWithAWarningAndCallsEnd) {
    auto data = table({3, 3}, {1, 2});
    const int id = vtrTableTimeIni2(0.0, 0.0, 0, 2, "", "", data.data(), 2, 2, 1);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(instancetest::kindOf("has no period"), 1);
    EXPECT_EQ(atEvent(id, 1.0), 1.0);
    EXPECT_EQ(atEvent(id, 50.0), 2.0);
}

TEST_F(TimeTableTest, StartTimeAndTheThreeExtrapolations) {
    auto data = table({1, 2, 4}, {10, 20, 40});
    // Before the start time every column is 0 and the start is an event.
    d->basic.modelTime = 0.0;
    const int held = vtrTableTimeIni2(0.0, 0.5, 0, 0, "", "", data.data(), 3, 2, 1);
    EXPECT_EQ(timeEvents(), std::vector<double>{0.5});
    EXPECT_EQ(vtrTableTimeIpo2(held, 2, 0.2), 0.0);
    // Shifted by the start time: T(1) = 1 is reached at 1.5.
    EXPECT_EQ(atEvent(held, 0.5), 10.0);
    EXPECT_EQ(timeEvents().back(), 1.5);
    EXPECT_EQ(atEvent(held, 3.5), 30.0);
    EXPECT_EQ(atEvent(held, 10.0), 40.0);
    const std::size_t events = timeEvents().size();
    EXPECT_EQ(atEvent(held, 20.0), 40.0);
    EXPECT_EQ(timeEvents().size(), events);  // no more events after the end

    d->basic.modelTime = 0.0;
    const int linear = vtrTableTimeIni2(0.0, 0.0, 0, 1, "", "", data.data(), 3, 2, 1);
    EXPECT_EQ(atEvent(linear, 0.0), 0.0);   // first interval extended backwards
    EXPECT_EQ(atEvent(linear, 4.0), 40.0);
    EXPECT_EQ(vtrTableTimeIpo2(linear, 2, 6.0), 60.0);

    instancetest::messages().clear();
    EXPECT_EQ(vtrTableTimeIni2(0.0, 0.0, 0, 3, "", "", data.data(), 3, 2, 1), -2);
    EXPECT_NE(printed().find("is 3, which is wrong (should be 0, 1 or 2)."), std::string::npos);
    EXPECT_EQ(vtrTableTimeTmin(2), 1.0);  // the definition stays
}

TEST_F(TimeTableTest, WithoutTheEventFlagTheIntervalStays) {
    auto data = table({0, 1, 2}, {0, 1, 3});
    const int id = vtrTableTimeIni2(0.0, 0.0, 0, 1, "", "", data.data(), 3, 2, 1);
    EXPECT_EQ(vtrTableTimeIpo2(id, 2, 1.5), 1.5);  // first interval extrapolated
    EXPECT_EQ(atEvent(id, 1.5), 2.0);
    EXPECT_EQ(vtrTableTimeIpo2(id, 3, 1.0), 0.0);
    EXPECT_NE(printed().find("in column 3, which is out of range."), std::string::npos);
}

TEST_F(TimeTableTest, OlderEntriesMoveOnlyWithTheirEventArgument) {
    auto data = table({0, 1, 2}, {0, 1, 3});
    const double id = vtrTableTimeIni(0.0, 0.0, "", "", data.data(), 3, 2, 1.0);
    EXPECT_EQ(timeEvents(), std::vector<double>{1.0});
    EXPECT_EQ(vtrTableTimeIpol(id, 2, 1.5, 0), 1.5);
    EXPECT_EQ(vtrTableTimeIpol(id, 2, 1.5, 1), 2.0);
    EXPECT_EQ(vtrTableTimeIpol(id, 2, 3.0, 0), 5.0);
    double one = 1.0;
    EXPECT_EQ(vtrTableTimeIpol(vtrTableInit(1, 0, "", "", &one, 1, 1, 1.0), 2, 0.0, 1), 0.0);
}
