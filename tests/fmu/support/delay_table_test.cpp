// Delay and transport buffers of the model library: one table per instance,
// bound to the thread while that instance's model runs.
#include <string>

#include "fmu/fmi/fmu_instance.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/delay_buffers.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"

namespace {

// Binds a table for the scope, as a model call does.
struct Bound {
    explicit Bound(krt::DelayTable* table) : previous(krt::bindDelayTable(table)) {}
    ~Bound() { krt::bindDelayTable(previous); }
    krt::DelayTable* previous;
};

TEST(DelayTable, SlotsFillUpToTheLimitAndSmallRingsAreEnlarged) {
    krt::DelayTable table{};
    {
        Bound bound(&table);
        EXPECT_EQ(krt::allocDelaySlot(0.5, 99.95, 2.0, 3.0), 0);
        DelayBuffer* b = krt::getDelaySlot(0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size, 100);
        EXPECT_EQ(b->times[0], 2.0 - 0.5 - 1000000.0);
        EXPECT_EQ(b->times[1], 2.0);
        EXPECT_EQ(b->values[0], 3.0);
        EXPECT_EQ(b->values, b->times + 100);
        EXPECT_EQ(b->newest, 1);
        EXPECT_EQ(krt::allocDelaySlot(1.0, 1.0, 0.0, 0.0), 1);  // a ring of 1 point becomes the minimum
        EXPECT_EQ(krt::getDelaySlot(1)->size, krt::kMinimumDelayRing);
        for (int k = 2; k < krt::kDelaySlots; ++k) ASSERT_EQ(krt::allocDelaySlot(1.0, 10.0, 0.0, 0.0), k);
        EXPECT_EQ(krt::allocDelaySlot(1.0, 10.0, 0.0, 0.0), -1);
        EXPECT_EQ(std::string(amatErrorFunction()),
                  "The maximum number of delays (= 2000) is reached.\nNo more delay memory is available\n");
        EXPECT_EQ(krt::getDelaySlot(krt::kDelaySlots), nullptr);
    }
    krt::freeDelaySlots(&table);
    EXPECT_EQ(table.used, 0);
    EXPECT_EQ(table.slots, nullptr);
    // Without a bound table there is no delay memory.
    EXPECT_EQ(transportIni2(100, 0.0, 1.0), -1);
    double out0 = 0, out1 = 0;
    transportFunction3(1.5, 2.5, 0.0, 1, 0, &out0, &out1, 1);
    EXPECT_EQ(out0, 1.5);
    EXPECT_EQ(out1, 2.5);
}

// Two instances keep their own transports; resetting one leaves the other's.
TEST_F(FrameTest, ResetOfOneInstanceKeepsTheOthersBuffers) {
    FmuInstance* a = make(fmi2CoSimulation, 0, "a");
    FmuInstance* b = make(fmi2CoSimulation, 0, "b");
    ASSERT_TRUE(a && b);
    for (FmuInstance* i : {a, b}) {
        ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 1.0), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    }
    auto startTransport = [](FmuInstance* i, double value) {
        Bound bound(&i->delays);
        return transportIni2(100, 0.0, value);
    };
    auto read = [](FmuInstance* i) {
        Bound bound(&i->delays);
        double out0 = 0, out1 = 0;
        transportFunction3(0.0, 0.0, 0.0, 1, 0, &out0, &out1, 0);
        return out1;
    };
    EXPECT_EQ(startTransport(a, 4.0), 0);
    EXPECT_EQ(startTransport(b, 7.0), 0);  // each instance counts its own slots
    EXPECT_EQ(read(a), 4.0);
    EXPECT_EQ(read(b), 7.0);

    ASSERT_EQ(fmi2Reset(a), fmi2OK);
    EXPECT_EQ(a->delays.used, 0);
    EXPECT_EQ(b->delays.used, 1);
    EXPECT_EQ(read(b), 7.0);
    EXPECT_EQ(read(a), 0.0);  // slot 0 of a is gone: the inputs pass through
    EXPECT_EQ(startTransport(a, 5.0), 0);
    EXPECT_EQ(read(a), 5.0);
    // Outside a model call no table is bound.
    EXPECT_EQ(krt::bindDelayTable(nullptr), nullptr);
}

}  // namespace
