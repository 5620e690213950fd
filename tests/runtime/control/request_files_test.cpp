// Request and status files on an instance of the sampled model, in a fresh
// working directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/control/request_files.hpp"
#include "runtime/model/variable_api.hpp"
#include "tests/runtime/base/result_reader.hpp"
#include "tests/runtime/control/control_fixture.hpp"
#include "tests/runtime/control/run_api_support.hpp"

namespace {

namespace fs = std::filesystem;

class RequestFiles : public controltest::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        previous_ = fs::current_path();
        std::string pattern = std::string(KRT_TEST_BINARY_DIR) + "/requests_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        ASSERT_EQ(setup(sampledModel), 0) << printed();
        basicI_ = d->basic.basicI;
        ASSERT_NE(basicI_, nullptr);
        controltest::messages().clear();
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        ControlTest::TearDown();
    }
    static std::string read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
    // Handles one request line with the model's own vectors.
    void handle(const std::string& text) {
        std::string line = text;
        requestHandlerDefault(line.data(), &t_, x_, dp_, w_);
    }

    fs::path previous_, dir_;
    std::int32_t* basicI_ = nullptr;
    double t_ = 0.3;
    double x_[1] = {0.0}, dp_[1] = {0.1}, w_[1] = {0.0};
};

TEST_F(RequestFiles, SetCommandsStoreValuesAndCountOneParameterChange) {
    d->requests.pollFlag = 0;
    const int changes = basicI_[8];
    handle("set 3l T 0.5;set 4l x 2\n");
    EXPECT_EQ(dp_[0], 0.5);
    EXPECT_EQ(x_[0], 2.0);
    EXPECT_EQ(d->standalone.highestRequest, 4u);
    EXPECT_EQ(d->requests.pollFlag, 1);
    EXPECT_EQ(basicI_[8], changes + 1);
    // Accepted keywords without effect; a lower request number keeps the highest.
    handle("tscale_=2;realtime_=1;set 2l T 0.25");
    EXPECT_EQ(dp_[0], 0.25);
    EXPECT_EQ(d->standalone.highestRequest, 4u);
    EXPECT_EQ(printed(), "");
}

TEST_F(RequestFiles, OutputsInputsAndUnknownNamesChangeNothingSilently) {
    d->requests.pollFlag = 0;
    const int changes = basicI_[8];
    handle("set 5l hold 1;set 6l u 1;set 7l nosuch 1\n");
    EXPECT_EQ(x_[0], 0.0);
    EXPECT_EQ(dp_[0], 0.1);
    EXPECT_EQ(d->standalone.highestRequest, 0u);
    EXPECT_EQ(basicI_[8], changes);
    EXPECT_EQ(d->requests.pollFlag, 1);  // the line held set commands
    EXPECT_EQ(printed(), "");
}

TEST_F(RequestFiles, MissingVectorsAndOverlongFieldsAreHandledSafely) {
    std::string line = "set 1l x 3";
    requestHandlerDefault(line.data(), &t_, nullptr, dp_, w_);
    EXPECT_NE(printed().find("Ignoring request to set x since its values are not at hand\n"), std::string::npos)
        << printed();
    controltest::messages().clear();
    requestHandlerDefault(line.data(), nullptr, x_, dp_, w_);
    EXPECT_EQ(printed(), "Ignoring message set 1l x 3 since no vectors\n");
    // A name far longer than any buffer.
    handle("set 9l " + std::string(5000, 'a') + " 1\n");
    EXPECT_EQ(d->standalone.highestRequest, 0u);
}

TEST_F(RequestFiles, OnlyAnExactStopLineStops) {
    for (const char* line : {"Stop ", "Stop \n", "stop\n", "Stopp"}) {
        requestStopLineCheck(line);
        EXPECT_EQ(d->requests.stopFlag, 0) << line;
    }
    requestStopLineCheck("Stop");
    EXPECT_EQ(d->requests.stopFlag, 1);
}

TEST_F(RequestFiles, RequestFileIsNoticedThenReadAtTheEventIteration) {
    write("request.", "set 1l T 0.7\nStop\n");
    d->requests.requestFileState = 1;
    EXPECT_EQ(ReceiveAndHandleRequest(&t_, x_, dp_, w_), 0);
    EXPECT_EQ(d->requests.requestFileState, 2);
    EXPECT_TRUE(fs::exists("request."));
    d->requests.requestFileState = 0;
    EXPECT_EQ(ReceiveAndHandleRequest(&t_, x_, dp_, w_), 1);
    EXPECT_EQ(dp_[0], 0.7);
    EXPECT_FALSE(fs::exists("request."));
    EXPECT_FALSE(fs::exists("request.bak"));
}

// A request is read only once the supervisor has finished writing it: an
// empty file waits, a file that ends with a line end is taken at once, and a
// last line without its line end is taken only when the file has stayed the
// same for a second of the wall clock, however often it is looked at. The
// clock is stood in for by moving the first sighting back (age).
TEST_F(RequestFiles, RequestIsTakenOnlyWhenWhole) {
    struct Step {
        const char* text;  // written before the look (null: left as it is)
        int age;           // ms the unfinished file's first sighting is moved back before the look
        bool seen;         // noticed by the look, then read
    };
    struct Case {
        const char* name;
        Step steps[3];
    };
    const Case cases[] = {
        {"empty, then whole", {{"", 0, false}, {nullptr, 0, false}, {"set 1l T 0.7\n", 0, true}}},
        {"unfinished, then finished", {{"set 1l T 0.", 0, false}, {"set 1l T 0.7\n", 0, true}}},
        {"unfinished, then unchanged", {{"set 1l T 0.7", 0, false}, {nullptr, 900, false}, {nullptr, 100, true}}},
        {"unfinished and growing", {{"set 1l T 0.", 0, false}, {"set 1l T 0.7", 1000, false}, {nullptr, 1000, true}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        dp_[0] = 0.1;
        d->requests.requestFileState = 1;
        bool read = false;
        for (int i = 0; i < 3 && !read; ++i) {
            const Step& step = k.steps[i];
            if (step.text) write("request.", step.text);
            d->requests.unfinishedSinceMillis -= step.age;
            EXPECT_EQ(ReceiveAndHandleRequest(&t_, x_, dp_, w_), 0);
            EXPECT_EQ(d->requests.requestFileState, step.seen ? 2 : 1) << i;
            EXPECT_TRUE(fs::exists("request.")) << i;
            EXPECT_EQ(dp_[0], 0.1) << i;
            if (!step.seen) continue;
            d->requests.requestFileState = 0;  // the event iteration
            ReceiveAndHandleRequest(&t_, x_, dp_, w_);
            read = true;
        }
        EXPECT_TRUE(read);
        EXPECT_EQ(dp_[0], 0.7);
        EXPECT_FALSE(fs::exists("request."));
        EXPECT_FALSE(fs::exists("request.bak"));
    }
    EXPECT_EQ(printed(), "");
}

// Lines are read at most 1999 characters at a time: a longer line comes in
// pieces (a "Stop" that begins a piece stops), so nothing holds more than a
// line.
TEST_F(RequestFiles, LongLinesAreReadInPieces) {
    static std::vector<std::string> lines;
    lines.clear();
    setHandleRequest([](char* line, double*, double*, double*, double*) { lines.emplace_back(line); });
    write("request.", std::string(3998, ' ') + "Stop\n" + std::string(1990, ' ') + "set 1l T 0.7\n");
    d->requests.requestFileState = 0;
    const int stop = ReceiveAndHandleRequest(&t_, x_, dp_, w_);
    setHandleRequest(requestHandlerDefault);
    EXPECT_EQ(stop, 1);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], std::string(1999, ' '));
    EXPECT_EQ(lines[2], "Stop\n");
    EXPECT_EQ(lines[3], std::string(1990, ' ') + "set 1l T ");
    EXPECT_EQ(lines[4], "0.7\n");
    EXPECT_FALSE(fs::exists("request."));
}

// What is no regular file under the name "stop." or "request." (or under the
// reading name "stop.bak" or "request.bak" of a waiting file) is never
// opened in a way that waits, moved or removed: each look returns "not
// there", the thing stays as it was, and the log says so once.
TEST_F(RequestFiles, WhatIsNoRegularFileUnderARequestNameIsLeftAlone) {
    enum class Kind { kFifo, kFolder, kSocket, kLink };
    struct Case {
        const char* name;  // what is made
        Kind kind;
        const char* file;  // what is looked at
        const char* message;
    };
    const Case cases[] = {
        {"stop.", Kind::kFifo, "stop.", "\"stop.\" is a FIFO, not a regular file; it is left as it is and not read.\n"},
        {"stop.", Kind::kFolder, "stop.", "\"stop.\" is a folder, not a regular file; it is left as it is and not read.\n"},
        {"stop.", Kind::kSocket, "stop.", "\"stop.\" is a socket, not a regular file; it is left as it is and not read.\n"},
        {"stop.", Kind::kLink, "stop.",
         "\"stop.\" is a symbolic link, not a regular file; it is left as it is and not read.\n"},
        {"stop.bak", Kind::kFifo, "stop.",
         "\"stop.bak\" is a FIFO, not a regular file; it is left as it is, and \"stop.\" is not read.\n"},
        {"request.", Kind::kFifo, "request.",
         "\"request.\" is a FIFO, not a regular file; it is left as it is and not read.\n"},
        {"request.", Kind::kFolder, "request.",
         "\"request.\" is a folder, not a regular file; it is left as it is and not read.\n"},
        {"request.", Kind::kSocket, "request.",
         "\"request.\" is a socket, not a regular file; it is left as it is and not read.\n"},
        {"request.", Kind::kLink, "request.",
         "\"request.\" is a symbolic link, not a regular file; it is left as it is and not read.\n"},
        {"request.bak", Kind::kFifo, "request.",
         "\"request.bak\" is a FIFO, not a regular file; it is left as it is, and \"request.\" is not read.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name + std::string(" ") + std::to_string(static_cast<int>(k.kind)));
        d->requests.refusedReported = 0;
        d->requests.stopFlag = 0;
        controltest::messages().clear();
        write("target.txt", "Stop\n");
        const bool readingName = std::strcmp(k.name, k.file) != 0;
        if (readingName) write(k.file, "Stop\n");
        if (k.kind == Kind::kFifo) {
            ASSERT_EQ(mkfifo(k.name, 0600), 0);
        } else if (k.kind == Kind::kFolder) {
            fs::create_directory(k.name);
        } else if (k.kind == Kind::kLink) {
            fs::create_symlink("target.txt", k.name);
        } else {
            const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(sock, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", k.name);
            ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(sock);
        }
        struct stat made {};
        ASSERT_EQ(::lstat(k.name, &made), 0);
        for (int look = 0; look < 2; ++look) {
            if (std::strcmp(k.file, "stop.") == 0) {
                char buffer[100];
                EXPECT_EQ(krt::stopFileCheck(k.file, buffer), 0) << look;
            } else {
                d->requests.requestFileState = 1;
                EXPECT_EQ(ReceiveAndHandleRequest(&t_, x_, dp_, w_), 0) << look;
                EXPECT_EQ(krt::requestFileConsume(k.file, &t_, x_, dp_, w_, HandleRequest, requestStopLineCheck), 0)
                    << look;
            }
        }
        EXPECT_EQ(d->requests.stopFlag, 0);
        EXPECT_EQ(instancetest::count(printed(), k.message), 1) << printed();
        EXPECT_EQ(instancetest::count(printed(), "not a regular file"), 1);
        EXPECT_EQ(kindOf(k.message), 1);  // a warning
        struct stat now {};
        ASSERT_EQ(::lstat(k.name, &now), 0);
        EXPECT_EQ(now.st_ino, made.st_ino);
        EXPECT_EQ(now.st_mode, made.st_mode);
        if (k.kind == Kind::kFolder) {
            EXPECT_TRUE(fs::is_empty(k.name));
        }
        EXPECT_EQ(read("target.txt"), "Stop\n");
        if (readingName) {
            EXPECT_EQ(read(k.file), "Stop\n");
        }
        for (const fs::directory_entry& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    }
}

TEST_F(RequestFiles, StatusLinesAsTheSupervisorReadsThem) {
    d->resultAndValues.result.resultFileOpen = 1;
    double t = 0.5;
    EXPECT_EQ(atoutputpoint_(&t), 0);
    EXPECT_EQ(read("status."), "Simulating: Time= 0.5       \n\n");
    d->standalone.highestRequest = 4;
    t = 12345.678;
    EXPECT_EQ(atoutputpoint_(&t), 0);
    EXPECT_EQ(read("status."), "4l Simulating: Time= 1.235e+04 \n\n");
    int ok = 1;
    terminating_(&ok);
    EXPECT_EQ(read("success."), "Finished\n\n");
    EXPECT_EQ(read("status."), "Finished\n\n");
    int failed = 0;
    terminating_(&failed);
    EXPECT_EQ(read("failure."), "Failed\n\n");
    EXPECT_EQ(read("status."), "Failed\n\n");
}

// "status." is rewritten only when it is a regular file of its own: a link
// (symbolic or hard) to another output and a FIFO stay as they are, and so
// does what they lead to.
TEST_F(RequestFiles, StatusThatIsNoRegularFileOfItsOwnIsLeftAlone) {
    struct Case {
        const char* kind;
        void (*make)();
    };
    const Case cases[] = {
        {"symbolic link", [] { fs::create_symlink("other.txt", "status."); }},
        {"hard link", [] { fs::create_hard_link("other.txt", "status."); }},
        {"fifo", [] { ASSERT_EQ(mkfifo("status.", 0600), 0); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        write("other.txt", "another output\n");
        k.make();
        const fs::file_type type = fs::symlink_status("status.").type();
        int ok = 1;
        terminating_(&ok);
        EXPECT_EQ(read("success."), "Finished\n\n");
        EXPECT_EQ(fs::symlink_status("status.").type(), type);
        EXPECT_EQ(read("other.txt"), "another output\n");
        fs::remove("status.");
        fs::remove("other.txt");
    }
}

TEST_F(RequestFiles, StatusFilesOffOrEmbeddedWriteNothing) {
    d->resultAndValues.result.resultFileOpen = 1;
    double t = 0.5;
    int ok = 1;
    d->statusFilesOff = 1;
    atoutputpoint_(&t);
    terminating_(&ok);
    d->statusFilesOff = 0;
    d->noLog = 1;
    terminating_(&ok);
    EXPECT_FALSE(fs::exists("status."));
    EXPECT_FALSE(fs::exists("success."));
}

// A run starts by removing the end files of an earlier one (regular files
// only); a FIFO of that name is neither removed nor written.
TEST_F(RequestFiles, EndFilesOfAnEarlierRunGoWhenARunStarts) {
    write("success.", "Finished\n\n");
    write("failure.", "Failed\n\n");
    d->statusFilesOff = 1;
    krt::endFilesClear();
    EXPECT_TRUE(fs::exists("success.") && fs::exists("failure."));
    d->statusFilesOff = 0;
    krt::endFilesClear();
    EXPECT_FALSE(fs::exists("success."));
    EXPECT_FALSE(fs::exists("failure."));
    ASSERT_EQ(mkfifo("success.", 0600), 0);
    krt::endFilesClear();
    int ok = 1;
    terminating_(&ok);  // does not wait for a reader of the FIFO
    EXPECT_TRUE(fs::is_fifo("success."));
    EXPECT_EQ(read("status."), "Finished\n\n");
}

TEST_F(RequestFiles, WithoutRequestsStopFileIsPolledAtEveryTenthPoint) {
    d->requests.pollFlag = 0;
    d->requests.outputPointCounter = 0;
    krt::requestPollStamp() = -100000;  // the clock test passes at the tenth point
    write("stop.", "");
    double t = 1.0;
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(atoutputpoint_(&t), 0) << i;
    EXPECT_TRUE(fs::exists("stop."));
    EXPECT_EQ(atoutputpoint_(&t), 1);
    EXPECT_FALSE(fs::exists("stop."));
    EXPECT_EQ(d->requests.outputPointCounter, 0);
    // The next clock-triggered poll is a second away.
    write("stop.", "");
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(atoutputpoint_(&t), 0) << i;
    EXPECT_TRUE(fs::exists("stop."));
    // A multi-simulation does not poll.
    krt::requestPollStamp() = -100000;
    d->standalone.multiSimulation = 1;
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(atoutputpoint_(&t), 0) << i;
    EXPECT_TRUE(fs::exists("stop."));
}

TEST_F(RequestFiles, HandlerCanBeReplacedForAllInstances) {
    static int calls;
    calls = 0;
    setHandleRequest([](char*, double*, double*, double*, double*) { ++calls; });
    write("request.", "set 1l T 0.7\n");
    d->requests.requestFileState = 0;
    ReceiveAndHandleRequest(&t_, x_, dp_, w_);
    setHandleRequest(requestHandlerDefault);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dp_[0], 0.1);
}

// Runs of the decay model, which has no events, through the run API in a
// fresh working directory; the request files are looked at every output
// point (the instance writes no status files).
class RequestsDuringARun : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        std::string pattern = std::string(KRT_TEST_BINARY_DIR) + "/requests_run_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // DEABM from 0 to 2 with output points every increment.
    static void experiment(KorvaneThreadData* h, double increment) {
        InputExperiment e = KorvaneGetExperiment(h);
        e.StartTime = 0.0;
        e.StopTime = 2.0;
        e.Increment = increment;
        e.nInterval = 0;
        e.Algorithm = 1;
        e.Tolerance = 1e-10;
        KorvaneSetExperiment(h, e);
    }
    // Output points every 0.1, run to 0.5.
    static void startRun(KorvaneThreadData* h) {
        experiment(h, 0.1);
        ASSERT_EQ(KorvaneRun(h, 0.5), 2) << runapitest::messagesText();
    }
    static void write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

    fs::path previous_, dir_;
};

// Without an event iteration to come, set commands take effect at the output
// point that sees the file: x(t) = 3 exp(-(t - 0.6)) from there on.
TEST_F(RequestsDuringARun, SetCommandsApplyAtTheOutputPointThatSeesThem) {
    runapitest::Instance i(decayModel, nullptr, 0);
    ASSERT_NE(i.h, nullptr);
    startRun(i.h);
    write("request.", "set 1l x 3;set 2l lambda -1\n");
    ASSERT_EQ(KorvaneRun(i.h, 0.5), 2) << runapitest::messagesText();
    EXPECT_FALSE(fs::exists("request."));
    EXPECT_FALSE(fs::exists("request.bak"));
    EXPECT_EQ(KorvaneGetValue(i.h, 1, 0), -1.0);
    EXPECT_NEAR(KorvaneGetValue(i.h, 2, 0), 3.0 * std::exp(-0.4), 1e-7);
    ASSERT_EQ(KorvaneRun(i.h, 1.0), 2);
    EXPECT_NEAR(KorvaneGetValue(i.h, 2, 0), 3.0 * std::exp(-1.4), 1e-7);
}

// A value set at an output point shows as an event's change does: two rows
// at that time, the value before and then the value set (x(0.6) =
// exp(-0.3), then 3), and the rows after follow from the value set.
TEST_F(RequestsDuringARun, SetCommandWritesTheRowsBeforeAndAfterAtItsPoint) {
    KRT_REQUIRE_MATRIX_FILES();
    const std::string result = (dir_ / "dsres.mat").string();
    {
        runapitest::Instance i(decayModel, result.c_str(), 0);
        ASSERT_NE(i.h, nullptr);
        startRun(i.h);
        write("request.", "set 1l x 3\n");
        ASSERT_EQ(KorvaneRun(i.h, 0.5), 2) << runapitest::messagesText();
        EXPECT_FALSE(fs::exists("request."));
    }
    krt_test::ResultDump t;
    std::string out;
    ASSERT_TRUE(krt_test::readResult(result, &t, &out)) << out;
    int x = 0;
    for (std::size_t k = 0; k < t.names.size(); ++k)
        if (t.names[k] == "x" && t.dataInfo[k][0] == 2) x = t.dataInfo[k][1];
    ASSERT_GT(x, 1) << out;
    // 0, 0.1, .., 0.6 twice, .., 1, and the terminal section's row at 1.
    ASSERT_EQ(t.rows2, 13) << out;
    for (int row = 1; row <= 13; ++row) {
        const int point = row <= 7 ? row - 1 : std::min(row - 2, 10);
        EXPECT_NEAR(t.d2(row, 1), 0.1 * point, 1e-6) << row;
        const double expected = row <= 7 ? std::exp(-0.05 * point) : 3.0 * std::exp(-0.05 * (point - 6));
        EXPECT_NEAR(t.d2(row, x), expected, 1e-6) << row;
    }
    EXPECT_EQ(t.d2(7, 1), t.d2(8, 1));
}

// A supervisor that opens "request.", pauses, then writes "Stop" (with or
// without its line end) stops a run that polls meanwhile: the empty file
// waits until it holds the whole request, and "Stop" without its line end
// is taken a second later. The model sleeps 3 ms at every output point (at
// least 3 s to the stop time).
TEST_F(RequestsDuringARun, RequestWrittenAfterAPauseStopsTheRun) {
    for (const char* text : {"Stop\n", "Stop"}) {
        SCOPED_TRACE(text);
        runapitest::Instance i(sleepingDecayModel, nullptr, 0);
        ASSERT_NE(i.h, nullptr);
        experiment(i.h, 0.002);
        const int fd = ::open("request.", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::thread supervisor([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
            ::close(fd);
        });
        const int result = KorvaneRun(i.h, 2.0);
        supervisor.join();
        EXPECT_EQ(result, 1) << runapitest::messagesText();
        EXPECT_LT(KorvaneGetTime(i.h), 1.9);
        EXPECT_EQ(runapitest::count(runapitest::messagesText(), "as requested by \"request.\".\n"), 1)
            << runapitest::messagesText();
        EXPECT_FALSE(fs::exists("request."));
        EXPECT_FALSE(fs::exists("request.bak"));
    }
}

// A supervisor writes a set line in two pieces half a second apart while the
// run looks at "request." at every output point, milliseconds apart: the
// first piece is not taken on its own, the whole line sets lambda = -25.
// The run to 1.5 takes at least 2.25 s (3 ms at each of 750 output points).
TEST_F(RequestsDuringARun, SetLineWrittenInTwoPiecesIsTakenWhole) {
    runapitest::Instance i(sleepingDecayModel, nullptr, 0);
    ASSERT_NE(i.h, nullptr);
    experiment(i.h, 0.002);
    const int fd = ::open("request.", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::thread supervisor([&] {
        for (const char* piece : {"set 2l lambda -2", "5\n"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(piece[0] == 's' ? 100 : 500));
            EXPECT_EQ(::write(fd, piece, std::strlen(piece)), static_cast<ssize_t>(std::strlen(piece)));
        }
        ::close(fd);
    });
    const int result = KorvaneRun(i.h, 1.5);
    supervisor.join();
    EXPECT_EQ(result, 2) << runapitest::messagesText();
    EXPECT_EQ(KorvaneGetValue(i.h, 1, 0), -25.0);
    EXPECT_FALSE(fs::exists("request."));
    EXPECT_FALSE(fs::exists("request.bak"));
}

// A stop asked for by "Stop" in "request." (read at the output point that
// sees it) or by "stop." (at a clock-triggered poll) ends the run there as
// its end: the run call says so, the log tells when, and the run succeeds.
TEST_F(RequestsDuringARun, RequestedStopsEndTheRunAsSuccessful) {
    struct Case {
        const char* file;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"request.", "Stop\n", "\nThe simulation was stopped at T = 0.6 as requested by \"request.\".\n"},
        {"stop.", "", "as requested by \"stop.\".\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        runapitest::Instance i(decayModel, nullptr, 0);
        ASSERT_NE(i.h, nullptr);
        startRun(i.h);
        krt::requestPollStamp() = -100000;  // the clock test passes at the next tenth point
        write(k.file, k.text);
        EXPECT_EQ(KorvaneRun(i.h, 1.4), 1) << runapitest::messagesText();
        const double stopped = KorvaneGetTime(i.h);
        EXPECT_GT(stopped, 0.55);
        EXPECT_LT(stopped, 1.9);
        EXPECT_FALSE(fs::exists(k.file));
        const std::string log = runapitest::messagesText();
        EXPECT_EQ(runapitest::count(log, k.line), 1) << log;
        EXPECT_EQ(runapitest::count(log, "The simulation was stopped"), 1) << log;
        EXPECT_EQ(KorvaneTerminateAndFree(i.h, 1, nullptr, 0), 1);
        i.h = nullptr;
        EXPECT_NE(runapitest::messagesText().find("\nIntegration terminated successfully at T = "), std::string::npos)
            << runapitest::messagesText();
        EXPECT_NE(runapitest::messagesText().find("SUCCESSFUL simulation"), std::string::npos);
        EXPECT_EQ(runapitest::count(runapitest::messagesText(), "The simulation was stopped"), 1);
    }
}

}  // namespace
