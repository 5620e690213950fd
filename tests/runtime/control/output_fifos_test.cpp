// Outputs that turn into FIFOs while a run goes on: every writer of the
// run-time refuses such a name at the moment it opens it, without waiting
// for a reader and without writing into it, says so where it reports its
// failures, and leaves the FIFO where and as it is. Each writer runs in a
// child process that an alarm ends should it wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/base/amat.hpp"
#include "runtime/base/input_file.hpp"
#include "runtime/base/linear_system.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/multi_simulation.hpp"
#include "runtime/control/request_files.hpp"
#include "runtime/model/event_log.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/instance_fixture_common.hpp"

namespace {

namespace fs = std::filesystem;

// Seconds a writer may take before its child is taken as waiting for good.
constexpr unsigned kGuardSeconds = 20;
// The diagnostics flags word: step diagnostics and the event log.
constexpr std::int32_t kDiagnosticsAndEventLog = 0x8000 | 2;

const std::string kRefused = " is a FIFO, not a regular file; it is left as it is";

struct Writer {
    const char* file;
    // Writes the file as the run does; what it reports beyond the instance's
    // messages goes into `report`.
    void (*write)(std::string& report);
    // What the report or the messages say; empty for the end and status
    // files, which are written silently after the log closed.
    std::string message;
};

const Writer kWriters[] = {
    {"dsfinal.txt",
     [](std::string& report) {
         InputRecord record{};
         if (krt::akorvaneWrite("dsfinal.txt", 0, &record, "Final state") != 0) report += amatErrorFunction();
     },
     "Error opening file \"dsfinal.txt\": it" + kRefused + ".\n"},
    {"dsres2.mat",
     [](std::string& report) {
         AmatWriteFile file{};
         if (amatPutOpen("dsres2.mat", amatBinary, binTrans, "Atrajectory", "1.1", "", &file) != 0)
             report += amatErrorFunction();
         amatPutClose(&file);
     },
     "Error opening file \"dsres2.mat\": it" + kRefused + ".\n"},
    {"dslin.txt",
     [](std::string& report) {
         LinearSystem system;
         aLinInit(&system);
         if (aLinWrite("dslin.txt", 0, &system, "Linearized model") != 0) report += amatErrorFunction();
     },
     "Error opening file \"dslin.txt\": it" + kRefused + ".\n"},
    {"dsshare.txt",
     [](std::string&) {
         UdsShare share;
         udsShareInit(&share);
         udsShareWrite("dsshare.txt", &share, "Share info");
     },
     "Error opening file \"dsshare.txt\": it" + kRefused + ".\n"},
    {"eventlog.txt", [](std::string&) { krt::eventLogOpen(); },
     "Could not write to file \"eventlog.txt\": it" + kRefused + ".\n"},
    {"diagnostics.txt",
     [](std::string&) {
         const double a[1] = {1.0}, b[1] = {1.0};
         krt::stepDiagnosticsRow(0.5, 0.1, 1, 0, 1, a, b, 0.5, 1.0, 0);
     },
     "Could not write to file \"diagnostics.txt\": it" + kRefused + ".\n"},
    {"diagnostics_summary.txt", [](std::string&) { krt::stepDiagnosticsSummary(1, 2.0); },
     "Could not write to file \"diagnostics_summary.txt\": it" + kRefused + ".\n"},
    {"multOut.csv",
     [](std::string& report) {
         krt_test::writeAll("multIn.csv", "p\n1\n");
         krt_test::writeAll("multOutHeader.csv", "Time\n");
         InputRecord record{};
         krt::MultiSimState state;
         if (krt::multiSimNextRow("multIn.csv", "multOutHeader.csv", "multOut.csv", &record, &state) != -1)
             report += "multi-simulation went on\n";
         krt::multiSimClose(&state);
     },
     "Multi-simulation: the file \"multOut.csv\" cannot be opened (it" + kRefused + ").\n"},
    {"dslog.txt",
     [](std::string& report) {
         if (aprintInit("sim", "dslog.txt") == 0) report += "log refused\n";
     },
     "log refused\n"},
    {"status.", [](std::string&) { krt::requestFileWrite("status.", "Simulating"); }, ""},
    {"success.",
     [](std::string&) {
         int ok = 1;
         terminating_(&ok);
     },
     ""},
};

class OutputFifos : public ::testing::Test {
protected:
    void SetUp() override {
        d = instancetest::newInstance();
        d->basic.basicI = basicI;
        basicI[1] = kDiagnosticsAndEventLog;
        diagnosticsStorageInit(1);
    }
    void TearDown() override {
        krt::diagnosticsStorageFree();
        korvaneSetThreadData(nullptr);
        std::free(d);
    }

    // Runs the writer in a child; true when it ended by itself. `text` gets
    // its report and messages.
    static bool runInChild(const Writer& w, std::string& text) {
        int channel[2];
        if (pipe(channel) != 0) return false;
        const pid_t child = fork();
        if (child < 0) return false;
        if (child == 0) {
            close(channel[0]);
            alarm(kGuardSeconds);
            std::string report;
            w.write(report);
            report += instancetest::printed();
            const ssize_t ignored = ::write(channel[1], report.data(), report.size());
            (void)ignored;
            _exit(0);
        }
        close(channel[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = read(channel[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        close(channel[0]);
        int status = 0;
        if (waitpid(child, &status, 0) != child) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    KorvaneThreadData* d = nullptr;
    std::int32_t basicI[16] = {};
};

// Without a reader the FIFO would keep the writer waiting; with one it
// would take the text. Either way the writer refuses it and goes on.
TEST_F(OutputFifos, EveryWriterRefusesAFifoWithoutWaitingOrWritingIntoIt) {
    krt_test::ScratchWorkingDirectory scratch;
    for (const fs::directory_entry& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    for (const bool withReader : {false, true}) {
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(w.file) + (withReader ? " with a reader" : " without a reader"));
            ASSERT_EQ(mkfifo(w.file, 0600), 0);
            const int reader = withReader ? open(w.file, O_RDONLY | O_NONBLOCK) : -1;
            std::string text;
            EXPECT_TRUE(runInChild(w, text)) << "the writer waited or failed";
            EXPECT_NE(text.find(w.message), std::string::npos) << text;
            EXPECT_TRUE(fs::is_fifo(w.file));
            if (reader >= 0) {
                char byte;
                EXPECT_EQ(read(reader, &byte, 1), 0) << "the FIFO received text";
                close(reader);
            }
            for (const fs::directory_entry& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        }
    }
}

}  // namespace
