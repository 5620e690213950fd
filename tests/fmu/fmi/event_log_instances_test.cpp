// The event log of the model library: each instance keeps its own, bound to
// the thread while that instance's model runs. Rows are logged from the
// oscillator's hook inside real model calls; each instance runs in its own
// working directory so that its "eventlog.txt" can be read back alone.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fmu/fmi/fmi_log.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/event_log.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kHeader =
    "Event iteration details;;;;Time;Type(s) logged in dslog;Iteration failed\n"
    "Iteration;Event type;Expression;Result\n\n";

// What the hook logs at its next call: a relation row named after the
// instance in the model call, and a summary when asked. Once per arming.
bool g_armed = false;
bool g_withSummary = false;

void logFromModel(int) {
    if (!g_armed) return;
    g_armed = false;
    const FmuInstance* instance = instanceInModelCall();
    ZrkLogEvents(7, 0.0, 0, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogDetail, 0.0, krt::kEventKindRelation, instance ? instance->instanceName : "none", 1,
                 1.0);
    if (g_withSummary) ZrkLogEvents(krt::kEventLogSummary, 2.5, krt::kEventKindRelation, nullptr, 0, 0.0);
}

class InstanceEventLog : public FrameTest {
protected:
    std::int32_t basicI[16] = {};
    fs::path home;

    void SetUp() override {
        FrameTest::SetUp();
        basicI[1] = 2;  // the log is active
        setBasicStruct(nullptr, basicI);
        home = fs::current_path();
        for (const char* name : {"a", "b"}) fs::create_directories(dir(name));
        oscillatorTestHook = &logFromModel;
    }
    void TearDown() override {
        FrameTest::TearDown();  // frees the instances left, closing their logs
        setBasicStruct(nullptr, nullptr);
        fs::current_path(home);
        g_armed = g_withSummary = false;
    }
    static fs::path dir(const std::string& name) { return krt_test::scratchPath(name); }
    static std::string logOf(const std::string& name) { return krt_test::readAll((dir(name) / "eventlog.txt").string()); }

    // Runs one model call of instance i (set-up and initialisation) in the
    // working directory of its name; the hook logs one row.
    void initialise(FmuInstance* i, bool withSummary) {
        fs::current_path(dir(i->instanceName));
        g_armed = true;
        g_withSummary = withSummary;
        ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 1.0), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        EXPECT_FALSE(g_armed) << "the model was not called";
    }
    // A second model call of i, back in its own directory.
    void exitInitialisation(FmuInstance* i, bool withSummary) {
        fs::current_path(dir(i->instanceName));
        g_armed = true;
        g_withSummary = withSummary;
        ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        EXPECT_FALSE(g_armed) << "the model was not called";
    }
};

// Rows of one instance never reach the other's log, and freeing one leaves
// the other's open log intact.
TEST_F(InstanceEventLog, EachInstanceWritesItsOwnLogAndFreeingOneKeepsTheOther) {
    FmuInstance* a = make(fmi2ModelExchange, 0, "a");
    FmuInstance* b = make(fmi2ModelExchange, 0, "b");
    ASSERT_TRUE(a && b);

    initialise(a, false);  // a's iteration is still open
    EXPECT_EQ(a->eventLog.opened, 1);
    EXPECT_NE(a->eventLog.file, nullptr);
    EXPECT_EQ(a->eventLog.iteration, 7);
    EXPECT_EQ(b->eventLog.opened, 0);  // untouched by a
    EXPECT_EQ(b->eventLog.file, nullptr);
    EXPECT_EQ(b->eventLog.iteration, 0);

    initialise(b, true);  // b's summary closes its iteration; a's stays open
    EXPECT_NE(b->eventLog.file, nullptr);
    EXPECT_NE(b->eventLog.file, a->eventLog.file);
    EXPECT_EQ(b->eventLog.iteration, 0);
    EXPECT_EQ(a->eventLog.iteration, 7);

    release(a);  // closes a's log: everything written is on disk
    EXPECT_EQ(logOf("a"), kHeader + "7;4;a;true\n");

    exitInitialisation(b, true);  // b's log is still open and in use
    release(b);
    EXPECT_EQ(logOf("b"), kHeader + "7;4;b;true\n;;;;2.5;4;0\n\n7;4;b;true\n;;;;2.5;4;0\n\n");
}

// A reset closes the instance's log; its next run starts a fresh one. The
// other instance's log is left as it was.
TEST_F(InstanceEventLog, ResetClosesTheLogAndTheNextRunStartsAFreshOne) {
    FmuInstance* a = make(fmi2CoSimulation, 0, "a");
    FmuInstance* b = make(fmi2CoSimulation, 0, "b");
    ASSERT_TRUE(a && b);
    initialise(a, true);
    initialise(b, false);
    FILE* const bFile = b->eventLog.file;

    ASSERT_EQ(fmi2Reset(a), fmi2OK);
    EXPECT_EQ(a->eventLog.opened, 0);
    EXPECT_EQ(a->eventLog.file, nullptr);
    EXPECT_EQ(a->eventLog.iteration, 0);
    EXPECT_EQ(logOf("a"), kHeader + "7;4;a;true\n;;;;2.5;4;0\n\n");
    EXPECT_EQ(b->eventLog.file, bFile);
    EXPECT_EQ(b->eventLog.iteration, 7);

    fs::remove(dir("a") / "eventlog.txt");
    initialise(a, false);  // opened again, with its header
    EXPECT_EQ(a->eventLog.opened, 1);
    release(a);
    EXPECT_EQ(logOf("a"), kHeader + "7;4;a;true\n");
    release(b);
    EXPECT_EQ(logOf("b"), kHeader + "7;4;b;true\n");
}

// Outside a model call no instance is bound: nothing is logged, neither into
// an instance nor into the process-wide record.
TEST_F(InstanceEventLog, OutsideAModelCallNothingIsLogged) {
    FmuInstance* a = make(fmi2ModelExchange, 0, "a");
    ASSERT_NE(a, nullptr);
    krt_test::ScratchWorkingDirectory here;
    ZrkLogEvents(3, 0.0, 0, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogDetail, 0.0, krt::kEventKindRelation, "x > 0", 1, 1.0);
    ZrkLogEvents(krt::kEventLogSummary, 1.0, krt::kEventKindRelation, nullptr, 0, 0.0);
    EXPECT_FALSE(fs::exists(krt_test::scratchDir() / "eventlog.txt"));
    EXPECT_EQ(a->eventLog.opened, 0);
    const KorvaneThreadData* d = korvaneGetThreadData();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->eventLog.opened, 0);
    EXPECT_EQ(d->eventLog.file, nullptr);
    EXPECT_EQ(d->eventLog.iteration, 0);
}

}  // namespace
