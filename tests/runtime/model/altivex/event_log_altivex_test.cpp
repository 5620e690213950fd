// The event log as the model library builds it: its own header and input
// row, no summary continuation, and one log per model instance through the
// state source its FMI layer installs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/base/thread_data.hpp"
#include "runtime/model/event_log.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The tests build each expected file as this header followed by the rows written.
const std::string kHeader =
    "Event iteration details;;;;Time;Type(s) logged in dslog;Iteration failed\n"
    "Iteration;Event type;Expression;Result\n\n";

// There is one log state per model instance, and g_current alone decides which one the installed
// source hands out.
krt::EventLogState g_instances[2];
int g_current = 0;

// SetUp installs this as the state source, so the log asks it for the current state on every call.
krt::EventLogState* currentInstance() { return &g_instances[g_current]; }

class AltivexEventLog : public ::testing::Test {
protected:
    // Element 1 chooses what is logged: with 2 the file is written, and with 4 it is not.
    std::int32_t basicI[16] = {};
    fs::path home, dirs[2];

    void SetUp() override {
        korvaneResetThreadData(0);
        setBasicStruct(nullptr, basicI);
        home = fs::current_path();
        for (int i = 0; i < 2; ++i) {
            dirs[i] = krt_test::scratchPath("instance" + std::to_string(i));
            fs::create_directories(dirs[i]);
            // Old log files are removed so that the existence check and the expected contents
            // start from nothing.
            fs::remove(dirs[i] / "eventlog.txt");
        }
        krt::setEventLogStateSource(currentInstance);
    }
    void TearDown() override {
        // The reset acts on the current instance, so g_current is stepped through both before the
        // source is removed and the working directory restored.
        for (g_current = 0; g_current < 2; ++g_current) krt::eventLogResetRun();
        g_current = 0;
        krt::setEventLogStateSource(nullptr);
        setBasicStruct(nullptr, nullptr);
        fs::current_path(home);
    }
    // Makes instance i current, in its own working directory.
    void use(int i) {
        g_current = i;
        // The log file is created in the working directory, so changing directory together with
        // the instance keeps the two files apart.
        fs::current_path(dirs[i]);
    }
};

TEST_F(AltivexEventLog, EachInstanceKeepsItsOwnLog) {
    basicI[1] = 2;
    use(0);
    ZrkLogEvents(3, 0.0, 0, nullptr, 0, 0.0);
    use(1);
    ZrkLogEvents(5, 0.0, 0, nullptr, 0, 0.0);
    use(0);
    // The newline in the expression is dropped in the row, and a result of 1 is written as true.
    ZrkLogEvents(-1, 0.0, 4, "a\n > 0", 1, 1.0);
    use(1);
    // With no expression text, type 2 is written as U time event.
    ZrkLogEvents(-1, 1.5, 2, nullptr, 0, 0.0);
    ZrkLogEvents(-5, 1.5, 0, nullptr, 0, 0.0);
    use(0);
    ZrkLogEvents(-2, 0.5, 4, nullptr, 0, 0.0);
    use(1);
    ZrkLogEvents(-2, 1.5, 2, nullptr, 0, 0.0);
    ZrkLogEvents(-1, 0.0, 4, "b", 0, 0.0);  // after the summary: iteration 0
    // The files are read only after every instance has been reset.
    for (g_current = 0; g_current < 2; ++g_current) krt::eventLogResetRun();
    EXPECT_EQ(krt_test::readAll((dirs[0] / "eventlog.txt").string()), kHeader + "3;4;a > 0;true\n;;;;0.5;4;0\n\n");
    EXPECT_EQ(krt_test::readAll((dirs[1] / "eventlog.txt").string()),
              kHeader + "5;2;U time event;\n;;;;1.5;2;1\n\n0;4;b;false\n");
}

TEST_F(AltivexEventLog, WrittenOnlyWithBitTwo) {
    basicI[1] = 4;
    use(0);
    ZrkLogEvents(-1, 0.0, 4, "a > 0", 1, 1.0);
    ZrkLogEvents(-2, 0.5, 4, nullptr, 0, 0.0);
    EXPECT_FALSE(fs::exists(dirs[0] / "eventlog.txt"));
}

}  // namespace
