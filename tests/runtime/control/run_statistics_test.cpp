/*
 * Tests runStatisticsReport, which prints start or end-of-run statistics from a RunStatisticsView
 * into the instance fixture's message capture. Its first argument selects the report: 0 for the
 * start line, 1 for a successful end and 2 for an early end. The end reports also set v.runPhase.
 * SetUp fills blank-padded name fields and counters for a fixed-step order-4 run over [0, 1] with
 * h = 0.1. texts and counterLines pull the printed lines back out so they can be compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/control/driver_entry.hpp"
#include "runtime/control/run_statistics.hpp"
#include "instance_fixture.hpp"

namespace {

class RunStatistics : public krt_test::InstanceFixture {
protected:
    void SetUp() override {
        InstanceFixture::SetUp();
        // The name fields are fixed-width and blank-padded with no terminator. The start line
        // prints "RKFIX4" without padding, so the report trims them.
        std::memset(v.methodName, ' ', sizeof v.methodName);
        std::memset(v.methodDescription, ' ', sizeof v.methodDescription);
        std::memset(v.nodeName, ' ', sizeof v.nodeName);
        std::memcpy(v.methodName, "RKFIX4", 6);
        std::memcpy(v.methodDescription, "One-step solver with fixed stepsize and order 4", 47);
        // With "++++" as node name, the CPU-time line carries no node, as the successful-end test
        // checks.
        std::memcpy(v.nodeName, "++++", 4);
        v.grid = 1;
        v.fixedStep = 1;
        v.nStates = 2;
        v.nCrossings = 1;
        // RKFIX4, h = 0.1 on [0, 1], no events
        v.currentTime = 1.0;
        v.resultPoints = 11;
        v.gridIntervals = 10;
        v.runningSteps = 10;
        v.fEvaluations = 40;
        v.runningCrossings = 10;
        v.minStep = 0.1;
        v.maxStep = 0.1;
        // A minStep still equal to this start value counts as "no step taken" and is printed as 0.
        v.minStepStart = 1.0;
        v.maxOrder = 4;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& m : capture_->messages()) out.push_back(m.text);
        return out;
    }
    // The lines after the CPU-time lines.
    std::vector<std::string> counterLines() {
        std::vector<std::string> all = texts(), out;
        for (const auto& t : all)
            if (t.rfind("   Number", 0) == 0 || t.rfind("   Minimum", 0) == 0 || t.rfind("   Maximum", 0) == 0)
                out.push_back(t);
        return out;
    }

    krt::RunStatisticsView v{};
};

TEST_F(RunStatistics, StartLineNamesTheMethod) {
    krt::runStatisticsReport(0, v);
    ASSERT_EQ(capture_->messages().size(), 1u);
    EXPECT_EQ(capture_->messages()[0].text,
              "\nIntegration started at T = 0 using integration method RKFIX4\n"
              "(One-step solver with fixed stepsize and order 4)\n");
    capture_->clear();
    // Grid 5 adds the realtime line and shared 2 adds the shared-memory line quoting memkey,
    // giving three messages in all.
    v.grid = 5;
    v.shared = 2;
    v.memkey = 17;
    krt::runStatisticsReport(0, v);
    const auto t = texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1], "   Integration runs forever under control of\n   realtime interface (grid = 5)\n");
    EXPECT_EQ(t[2], "   Process communication takes place via shared memory (memkey = 17)\n");
}

TEST_F(RunStatistics, SuccessfulEndPrintsTheSixteenLines) {
    krt::runStatisticsReport(1, v);
    EXPECT_EQ(v.runPhase, 1);
    const auto t = texts();
    // 17 messages: the header, three CPU-time lines and thirteen counter rows.
    ASSERT_EQ(t.size(), 17u);
    EXPECT_EQ(t[0], "\nIntegration terminated successfully at T = 1\n");
    EXPECT_EQ(t[1].rfind("   CPU-time for integration                : ", 0), 0u);
    EXPECT_EQ(t[1].find("node"), std::string::npos);
    EXPECT_EQ(t[2].rfind("   CPU-time for one grid interval          : ", 0), 0u);
    EXPECT_NE(t[2].find(" milliseconds\n"), std::string::npos);
    EXPECT_EQ(t[3], "   CPU-time for initialization             : 0 seconds\n");
    const std::vector<std::string> expected = {
        "   Number of result points                 : 11\n",
        "   Number of grid points                   : 11\n",
        "   Number of accepted steps                : 10\n",
        "   Number of f-evaluations (dynamics)      : 40\n",
        "   Number of crossing function evaluations : 10\n",
        "   Number of Jacobian-evaluations          : 0\n",
        "   Number of model time events             : 0\n",
        "   Number of input time events             : 0\n",
        "   Number of state events                  : 0\n",
        "   Number of step events                   : 0\n",
        "   Minimum integration stepsize            : 0.1\n",
        "   Maximum integration stepsize            : 0.1\n",
        "   Maximum integration order               : 4\n",
    };
    EXPECT_EQ(counterLines(), expected);
}

// A real node name is appended to the first CPU-time line. gridIntervals 0 drops the per-interval
// CPU line, so initialization moves up to t[2]. Zero states and crossings remove three counter
// rows, leaving 10. Grid points print as 0 + 1 = 1.
TEST_F(RunStatistics, NodeNameAndMissingCountsChangeTheTable) {
    std::memcpy(v.nodeName, "host7   ", 8);
    v.nStates = 0;
    v.nCrossings = 0;
    v.gridIntervals = 0;
    v.runningSteps = 0;
    v.minStep = 1.0;  // still the set-up value: no step taken
    krt::runStatisticsReport(1, v);
    const auto t = texts();
    EXPECT_NE(t[1].find(" seconds on node host7\n"), std::string::npos);
    EXPECT_EQ(t[2].rfind("   CPU-time for initialization             : ", 0), 0u);
    const auto lines = counterLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[1], "   Number of grid points                   : 1\n");
    EXPECT_EQ(lines[7], "   Minimum integration stepsize            : 0\n");
}

// An early end lists each state as "name=value derivative", using the names registered before the
// report. Setting bit 0x400 in basicI_[1] suppresses that list. Grid 4 makes the same early end
// count as a success with runPhase 1.
TEST_F(RunStatistics, UnsuccessfulEndListsStatesUnlessTheGridIsModelControlled) {
    const double x[] = {1.5, -2.0}, xd[] = {0.25, 3.0};
    v.states = x;
    v.derivatives = xd;
    v.modelKind = 1;
    const char* names[] = {"body.x", "body.v"};
    const double nominals[] = {1, 1};
    ZrkErrCountCollectIterationNamesAndNominals(0, 2, 0, 2, names, nominals);
    krt::runStatisticsReport(2, v);
    EXPECT_EQ(v.runPhase, 2);
    auto t = texts();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[0], "\nIntegration terminated before reaching \"StopTime\" at T = 1\n");
    EXPECT_EQ(t[1], "States and derivatives:\n");
    EXPECT_EQ(t[2], "body.x=1.5 0.25\n");
    EXPECT_EQ(t[3], "body.v=-2 3\n");
    capture_->clear();
    basicI_[1] = 0x400;  // quiet
    krt::runStatisticsReport(2, v);
    EXPECT_EQ(texts()[1].rfind("   CPU-time", 0), 0u);
    capture_->clear();
    v.grid = 4;
    krt::runStatisticsReport(2, v);
    EXPECT_EQ(texts()[0], "\nIntegration terminated successfully at T = 1\n");
    EXPECT_EQ(v.runPhase, 1);
    krt::diagnosticsStorageFree();
}

// The warning, when printed, is the message right after the header. Otherwise t[1] is the first
// CPU-time line. 21 steps with 3 state events warn, 20 steps with 10 events do not, and a
// time-event warning needs a variable-step method.
TEST_F(RunStatistics, EventWarningsNeedManyStepsAndManyEvents) {
    const std::string chattering =
        "  WARNING: You have many state events. It might be due to chattering.\n"
        "  Enable logging of events during simulation\n";
    const std::string sampling =
        "  WARNING: You have many time events. This is probably due to fast sampling.\n"
        "  Enable logging of events during simulation\n";
    struct Case {
        int steps, stateEvents, timeEvents, fixedStep;
        std::string warning;
    };
    const Case cases[] = {
        {21, 3, 0, 1, chattering},
        {20, 10, 0, 1, ""},
        {100, 10, 0, 1, ""},
        {100, 0, 10, 0, sampling},
        {100, 0, 10, 1, ""},  // fixed-step methods get no time-event warning
    };
    for (const Case& c : cases) {
        // Labels each case as steps * 1000 + stateEvents, for example 21003 for the first case.
        SCOPED_TRACE(c.steps * 1000 + c.stateEvents);
        capture_->clear();
        v.runningSteps = c.steps;
        v.acceptedSteps = 0;
        v.stateEvents = c.stateEvents;
        v.timeEvents = c.timeEvents;
        v.fixedStep = c.fixedStep;
        krt::runStatisticsReport(1, v);
        const auto t = texts();
        if (c.warning.empty())
            EXPECT_EQ(t[1].rfind("   CPU-time", 0), 0u) << t[1];
        else
            EXPECT_EQ(t[1], c.warning);
    }
}

// trimBlankString copies n characters and drops trailing blanks, keeping inner ones. The buffer
// holds 8 characters plus the terminator. cpuStopwatch with 0 stores a start reading, with 1
// returns the elapsed time, and returns 0 when given no watch.
TEST(RunStatisticsHelpers, TrimAndStopwatch) {
    char out[9];
    krt::trimBlankString(out, "EULER   ", 8);
    EXPECT_STREQ(out, "EULER");
    krt::trimBlankString(out, "        ", 8);
    EXPECT_STREQ(out, "");
    krt::trimBlankString(out, "A B     ", 8);
    EXPECT_STREQ(out, "A B");
    EXPECT_EQ(krt::cpuStopwatch(1, nullptr), 0.0);
    double watch = -1.0;
    EXPECT_EQ(krt::cpuStopwatch(0, &watch), 0.0);
    EXPECT_GE(watch, 0.0);
    EXPECT_GE(krt::cpuStopwatch(1, &watch), 0.0);
}

}  // namespace
