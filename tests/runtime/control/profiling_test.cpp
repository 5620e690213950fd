// The profiling report from timer records as a model lays them out: the
// block table, merged function timers, the function tree and its numbering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/control/profiling.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace {

using krt::ProfilingTimer;

// Flag bit of a function timer; the tests add multiples of 4 on top of it, which the nesting test
// reads as a depth taken from the model.
constexpr int kFunction = 1;

// Value-initialising first leaves every field not set here at zero, so each record is exactly the
// six figures given.
ProfilingTimer timer(const char* name, int flags, int calls, double shortest, double longest, double total) {
    ProfilingTimer t{};
    t.name = name;
    t.flags = flags;
    t.calls = calls;
    t.shortest = shortest;
    t.longest = longest;
    t.total = total;
    return t;
}

// Times are chosen so that no printed figure lies on a rounding boundary.
std::vector<ProfilingTimer> blockTimers() {
    // The third timer has no calls, so it never appears in the report, yet it keeps its index in
    // the array.
    return {timer("init", 0, 2, 0.001, 0.003, 0.004), timer("dynamics", 0, 4, 0.002, 0.005, 0.012),
            timer("idle", 0, 0, 0.0, 0.0, 0.0)};
}

// The overhead is the smallest shortest time among the timers, 1000 us, times the 6 calls, giving
// 0.006 s. It is taken off each row: init's total is 0.004 - 2*0.001 = 0.002 s, its mean 1000 us,
// its minimum 0.001 - 0.001 = 0 and its maximum 2000 us.
const char* const kBlockReport =
    "\n"
    "Profiling information for the blocks.\n"
    "Estimated overhead per call     1000.00[us] total        0.006[s]\n"
    "the estimated overhead has been subtracted below.\n"
    "Name of block , Block, Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),   Called\n"
    "init          :     0,        0.002,     1000.00 (       0.00 to     2000.00),        2\n"
    "dynamics      :     1,        0.008,     2000.00 (    1000.00 to     4000.00),        4\n";

// Block numbers follow the timer's position in the array, so idle's absence leaves 0 and 1. Every
// message must be of kind 0.
TEST(ProfilingReport, OnlyBlockTimersGiveTheBlockTableNumberedByTimer) {
    krt_test::MessageCapture capture;
    std::vector<ProfilingTimer> timers = blockTimers();
    krt::profilingReportTimers(timers.data(), static_cast<int>(timers.size()));
    EXPECT_EQ(capture.all(), kBlockReport);
    for (const krt_test::Message& m : capture.messages()) EXPECT_EQ(m.kind, 0);
}

// Names are cut at "(", which is why cos(x) prints as cos. The concealed timer is missing from
// both tables, while its one call still counts towards the overhead total.
TEST(ProfilingReport, FunctionTimersAreMergedNumberedAndPrintedAsATree) {
    krt_test::MessageCapture capture;
    std::vector<ProfilingTimer> timers = {
        timer("model", 0, 1, 0.0105, 0.0105, 0.0105),
        timer("Modelica.Math.sin", kFunction + 4, 3, 0.001, 0.002, 0.005),
        timer("Modelica.Math.sin", kFunction + 4, 2, 0.0005, 0.003, 0.0045),
        timer("Modelica.Math.cos(x)", kFunction + 4, 1, 0.002, 0.002, 0.0025),
        timer("pump_fmu.step", kFunction, 2, 0.001, 0.001, 0.002),
        timer("ConcealedExpression.f", kFunction, 1, 0.001, 0.001, 0.001),
    };
    // Merged sin has 5 calls and 0.0095 s, the overhead is 0.0005 s, and the calls add up to 10.
    // So sin prints 0.0095 - 5*0.0005 = 0.007 s with a mean of 1400 us. The Modelica node sums sin
    // and cos into 6 calls over 0.009 s.
    krt::profilingReportTimers(timers.data(), static_cast<int>(timers.size()));
    const std::string expected =
        "\n"
        "Profiling information for the blocks.\n"
        "Estimated overhead per call      500.00[us] total        0.005[s]\n"
        "the estimated overhead has been subtracted below.\n"
        "Name of block    , Block, Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),   Called\n"
        "model            :     0,        0.010,    10000.00 (   10000.00 to    10000.00),        1\n"
        " Fnc[1] (...sin) :               0.007,     1400.00 (       0.00 to     2500.00),        5\n"
        " Fnc[1] (...cos) :               0.002,     2000.00 (    1500.00 to     1500.00),        1\n"
        " FMU[1] (...step):               0.001,      500.00 (     500.00 to      500.00),        2\n"
        "\n"
        "Some function timers were concealed. Showing the remaining timers.\n"
        "\n"
        "Profiling information for function calls and FMUs.\n"
        "                          Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),   Called\n"
        "Fnc[1] (Modelica)\n"
        "Modelica                :        0.009,     1500.00 (       0.00 to     2500.00),        6\n"
        " Math                   :        0.009,     1500.00 (       0.00 to     2500.00),        6\n"
        "  sin                   :        0.007,     1400.00 (       0.00 to     2500.00),        5\n"
        "  cos                   :        0.002,     2000.00 (    1500.00 to     1500.00),        1\n"
        "\n"
        "FMU[1] (pump_fmu)\n"
        "pump_fmu                :        0.001,      500.00 (     500.00 to      500.00),        2\n"
        " step                   :        0.001,      500.00 (     500.00 to      500.00),        2\n"
        "\n";
    EXPECT_EQ(capture.all(), expected);
    // The duplicate is merged into the first record and reset.
    EXPECT_EQ(timers[1].calls, 5);
    EXPECT_DOUBLE_EQ(timers[1].total, 0.0095);
    EXPECT_EQ(timers[1].shortest, 0.0005);
    EXPECT_EQ(timers[1].longest, 0.003);
    // The second record is reset to an empty timer, with 1e30 as its shortest time so that any
    // later call lowers it.
    EXPECT_EQ(timers[2].calls, 0);
    EXPECT_EQ(timers[2].total, 0.0);
    EXPECT_EQ(timers[2].shortest, 1e30);
    EXPECT_EQ(timers[2].longest, 0.0);
}

// Without a block table the overhead is still taken off. For g that is 0.009 - 3*0.001 = 0.006 s,
// and f falls to 0.
TEST(ProfilingReport, WithoutBlockTimersOnlyTheTreeWithItsNarrowerColumns) {
    krt_test::MessageCapture capture;
    std::vector<ProfilingTimer> timers = {timer("lib.f", kFunction, 1, 0.001, 0.001, 0.001),
                                          timer("lib.g", kFunction, 3, 0.002, 0.004, 0.009)};
    krt::profilingReportTimers(timers.data(), static_cast<int>(timers.size()));
    EXPECT_EQ(capture.all(),
              "\n"
              "Profiling information for function calls and FMUs.\n"
              "                Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),   Called\n"
              "lib           :        0.006,     1500.00 (       0.00 to     3000.00),        4\n"
              " f            :        0.000,        0.00 (       0.00 to        0.00),        1\n"
              " g            :        0.006,     2000.00 (    1000.00 to     3000.00),        3\n"
              "\n");
}

// A depth of a million must not widen the line without end: the name starts after exactly
// kProfilingMaxNesting spaces.
TEST(ProfilingReport, TheNestingDepthFromTheModelIsCapped) {
    krt_test::MessageCapture capture;
    std::vector<ProfilingTimer> timers = {timer("model", 0, 1, 0.001, 0.001, 0.001),
                                          timer("deep", kFunction + 4 * 1000000, 1, 0.001, 0.001, 0.001)};
    krt::profilingReportTimers(timers.data(), static_cast<int>(timers.size()));
    const std::string indented = std::string(krt::kProfilingMaxNesting, ' ') + "Fnc[1] (deep)";
    EXPECT_NE(capture.all().find("\n" + indented + ":"), std::string::npos) << capture.all();
}

// State of the timer callback for the interface-block test; the callback ignores its int argument
// and hands these back.
ProfilingTimer* g_callbackTimers = nullptr;
int g_callbackCount = 0;
ProfilingTimer* timersOfModel(int, int* count) {
    *count = g_callbackCount;
    return g_callbackTimers;
}

// The same block timers go through the interface block, either as an array or through the
// callback. Below version 7 nothing is printed, and the callback counts only from version 11.
TEST(ProfilingReport, TheTimersComeFromTheInterfaceBlockByItsVersion) {
    std::vector<ProfilingTimer> timers = blockTimers();
    g_callbackTimers = timers.data();
    g_callbackCount = static_cast<int>(timers.size());
    const struct {
        int version;
        bool array, callback;
        const char* report;
    } cases[] = {
        {6, true, false, ""},
        {7, true, false, kBlockReport},
        {10, false, true, ""},  // a callback needs version 11
        {11, false, true, kBlockReport},
        {11, true, false, kBlockReport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // A capture per case, so each case starts from a freshly set up interface block and shows
        // only its own report.
        krt_test::MessageCapture capture;
        InterfaceBlock& block = capture.data().interface;
        block.version = c.version;
        if (c.array) {
            block.profilingTimers = timers.data();
            block.profilingTimerCount = static_cast<int>(timers.size());
        }
        if (c.callback) block.profilingTimerCallback = reinterpret_cast<KrtAnyFunction>(timersOfModel);
        krt::profilingReport();
        EXPECT_EQ(capture.all(), c.report);
    }
}

}  // namespace
