// The interrupt queries: no interrupt source exists, so both always answer
// that there is none, and creating and running an instance installs no
// handler for the interrupt, floating-point or access signals.
#include "runtime/base/interrupt.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <climits>

namespace {

TEST(InterruptQueries, NeverReportAnInterrupt) {
    const int words[] = {-1, 0, 1, INT_MAX, INT_MIN};
    for (int a : words) {
        EXPECT_EQ(krt::noInterrupt(a, 0, 0, 0), 0) << a;
        EXPECT_EQ(krt::noInterrupt(-1, a, a, a), 0) << a;
        for (int b : words) EXPECT_EQ(krt::interruptPending(a, b), 0) << a << " " << b;
    }
    // A pending SIGINT under its default disposition would end the process;
    // raising it while ignored leaves nothing for the queries to see.
    auto previous = std::signal(SIGINT, SIG_IGN);
    std::raise(SIGINT);
    EXPECT_EQ(krt::interruptPending(1, 1), 0);
    EXPECT_EQ(krt::noInterrupt(-1, 0, 0, 0), 0);
    std::signal(SIGINT, previous);
}

}  // namespace
