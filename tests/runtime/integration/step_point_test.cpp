#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/integration/step_point.hpp"

namespace {

// Outside an embedded run the step point store takes no outputs but still
// notes the time; within one it copies no more than the store holds.
TEST(StepPoint, StoreKeepsTimeAndAtMostItsCapacity) {
    double saved[2] = {-1.0, -1.0};
    double time = 0.0;
    const std::int32_t words[2] = {1, 3};  // outputs from position 1, three of them
    const double reals[4] = {9.0, 1.5, 2.5, 3.5};
    krt::StepPointSink notEmbedded{nullptr, reals, saved, 2, &time};
    krt::storeStepPoint_(notEmbedded, 0.25);
    EXPECT_EQ(time, 0.25);
    EXPECT_EQ(saved[0], -1.0);
    krt::StepPointSink embedded{words, reals, saved, 2, &time};
    krt::storeStepPoint_(embedded, 0.5);
    EXPECT_EQ(time, 0.5);
    EXPECT_EQ(saved[0], 1.5);
    EXPECT_EQ(saved[1], 2.5);
}

}  // namespace
