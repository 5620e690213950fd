// A supervisor beside a stand-alone run: "stop." and "request." written
// while the program runs, and "status." read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/control/standalone_fixture.hpp"

namespace {

using namespace standalone;

// A background run of the sampled model takes "set" and "Stop" requests.
TEST_F(StandaloneMain, RequestFilesSetValuesAndStopABackgroundRun) {
    prepare("sampled_sim", {{"StopTime", "100000"}, {"Increment", "0.1"}, {"nInterval", "0"}, {"Algorithm", "14"},
                            {"MaxFixedStep", "0.01"}});
    // The whole line runs in the run's folder: "&" ends the list that "cd" starts.
    const std::string command = "cd '" + dir_.string() + "' && { ( '" + program("sampled_sim") +
                                "' > out.txt 2>&1; echo $? > rc.txt ) & echo $! > pid.txt; }";
    ASSERT_EQ(std::system(command.c_str()), 0);
    using Clock = std::chrono::steady_clock;
    const auto waitFor = [&](auto ready) {
        // "status." is rewritten at every polled point: one sighting counts.
        for (const auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    const auto statusLine = [&] { return readFile(dir_ / "status."); };
    EXPECT_TRUE(waitFor([&] { return contains(statusLine(), "Simulating: Time= "); })) << statusLine();
    writeFile(dir_ / "request.tmp", "set 3l T 0.5;set 4l x 2\n");
    fs::rename(dir_ / "request.tmp", dir_ / "request.");
    // Applied at the next event iteration; later status lines carry the request number.
    EXPECT_TRUE(waitFor([&] { return statusLine().rfind("4l Simulating: Time= ", 0) == 0; })) << statusLine();
    EXPECT_FALSE(exists("request."));
    EXPECT_FALSE(exists("request.bak"));
    writeFile(dir_ / "request.tmp", "Stop\n");
    fs::rename(dir_ / "request.tmp", dir_ / "request.");
    const bool ended = waitFor([&] { return readFile(dir_ / "rc.txt").size() > 0; });
    if (!ended) std::system(("kill $(cat '" + (dir_ / "pid.txt").string() + "') 2>/dev/null").c_str());
    ASSERT_TRUE(ended);
    // The stop ends the run before its stop time, as the requested end of a
    // successful run.
    EXPECT_EQ(readFile(dir_ / "rc.txt"), "0\n") << log();
    EXPECT_TRUE(contains(log(), "as requested by \"request.\".\n")) << log();
    EXPECT_TRUE(contains(log(), "\nIntegration terminated successfully at T = ")) << log();
    EXPECT_TRUE(contains(log(), "\nSUCCESSFUL simulation of Sampled\n")) << log();
    EXPECT_EQ(readFile(dir_ / "status."), "Finished\n\n");
    EXPECT_EQ(readFile(dir_ / "success."), "Finished\n\n");
    EXPECT_FALSE(exists("failure."));
    // The parameter set by the request is in the final states.
    const std::string final = readFile(dir_ / "dsfinal.txt");
    EXPECT_TRUE(contains(final, " -1  5.0000000000000000E-01  0  0  1  0   # T\n")) << final;
}

// A supervisor stops a run paced by waits (its model sleeps 3 ms at every
// output point, so the run uses little processor time): "stop." is polled by
// the wall clock; a "Stop" line in "request." is read at the output point
// that sees it, since the model has no events. Both end the run early as
// the requested end of a successful run.
TEST_F(StandaloneMain, SupervisorStopsARunPacedByWaits) {
    struct Case {
        const char* file;
        const char* text;
    };
    for (const Case& k : {Case{"stop.", ""}, Case{"request.", "Stop\n"}}) {
        SCOPED_TRACE(k.file);
        for (const char* name : {"success.", "failure.", "status.", "dslog.txt"}) std::remove((dir_ / name).c_str());
        prepare("sleeping_decay_sim", {{"StopTime", "10"}, {"Increment", "0.01"}, {"nInterval", "0"}});
        // Written while the run goes on (1000 output points: 3 s at least).
        std::thread supervisor([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            writeFile(dir_ / "supervisor.tmp", k.text);
            fs::rename(dir_ / "supervisor.tmp", dir_ / k.file);
        });
        const int code = run("sleeping_decay_sim");
        supervisor.join();
        EXPECT_EQ(code, 0) << log();
        const std::string text = log();
        const std::string line = "\nThe simulation was stopped at T = ";
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << text;
        const double stopped = std::strtod(text.c_str() + at + line.size(), nullptr);
        EXPECT_LT(stopped, 10.0) << text;
        EXPECT_TRUE(contains(text, std::string(" as requested by \"") + k.file + "\".\n")) << text;
        EXPECT_TRUE(contains(text, "\nIntegration terminated successfully at T = ")) << text;
        EXPECT_TRUE(contains(text, "\nSUCCESSFUL simulation of SleepingDecay\n")) << text;
        EXPECT_EQ(readFile(dir_ / "success."), "Finished\n\n");
        EXPECT_EQ(readFile(dir_ / "status."), "Finished\n\n");
        EXPECT_FALSE(exists("failure."));
        EXPECT_FALSE(exists(k.file));
    }
}

// A supervisor reads "status." over and over while a run paced by waits
// writes it: once there, it is never absent or empty, it shows the run going
// on, its line is at most about 100 ms old, and it ends as "Finished".
TEST_F(StandaloneMain, StatusFileIsNeverEmptyAndShowsRecentProgress) {
    prepare("sleeping_decay_sim", {{"StopTime", "3"}, {"Increment", "0.01"}, {"nInterval", "0"}});
    std::atomic<bool> done{false};
    int reads = 0, emptyReads = 0;
    std::vector<double> times, agesMs;
    std::thread supervisor([&] {
        bool seen = false;
        while (!done) {
            std::error_code missing;
            const bool there = fs::exists(dir_ / "status.", missing);
            const std::string text = readFile(dir_ / "status.");
            struct stat st {};
            timespec now {};
            clock_gettime(CLOCK_REALTIME, &now);
            const bool stated = ::stat((dir_ / "status.").c_str(), &st) == 0;
            if (seen && !done) {
                ++reads;
                if (!there || text.empty()) ++emptyReads;
            }
            const std::string head = "Simulating: Time= ";
            if (text.rfind(head, 0) == 0) {
                seen = true;
                times.push_back(std::strtod(text.c_str() + head.size(), nullptr));
                if (stated)
                    agesMs.push_back(double(now.tv_sec - st.st_mtim.tv_sec) * 1e3 +
                                     double(now.tv_nsec - st.st_mtim.tv_nsec) * 1e-6);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const int code = run("sleeping_decay_sim");
    done = true;
    supervisor.join();
    EXPECT_EQ(code, 0) << log();
    EXPECT_GT(reads, 100);
    EXPECT_EQ(emptyReads, 0) << "of " << reads << " reads";
    ASSERT_FALSE(times.empty());
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_GT(times.back() - times.front(), 1.0);
    // The line is rewritten as the run goes on: nine reads in ten at most
    // about 100 ms after the last rewrite (the tenth allows for a busy machine).
    ASSERT_FALSE(agesMs.empty());
    std::sort(agesMs.begin(), agesMs.end());
    EXPECT_LE(agesMs[agesMs.size() * 9 / 10], 100.0) << "longest " << agesMs.back() << " ms";
    EXPECT_EQ(readFile(dir_ / "status."), "Finished\n\n");
    EXPECT_EQ(readFile(dir_ / "success."), "Finished\n\n");
}

// "stop." ends a run that never waits within about a second of the clock
// poll, long before its stop time.
TEST_F(StandaloneMain, StopFileEndsAFastRunPromptly) {
    prepare("decay_sim", {{"StopTime", "1e7"}, {"Increment", "1"}, {"nInterval", "0"}});
    using Clock = std::chrono::steady_clock;
    Clock::time_point asked{};
    std::atomic<bool> done{false};
    std::thread supervisor([&] {
        while (!done && readFile(dir_ / "status.").rfind("Simulating: Time= ", 0) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        writeFile(dir_ / "supervisor.tmp", "");
        fs::rename(dir_ / "supervisor.tmp", dir_ / "stop.");
        asked = Clock::now();
    });
    const int code = run("decay_sim");
    const auto ended = Clock::now();
    done = true;
    supervisor.join();
    EXPECT_EQ(code, 0) << log();
    EXPECT_LT(std::chrono::duration<double>(ended - asked).count(), 5.0);
    EXPECT_TRUE(contains(log(), "as requested by \"stop.\".\n")) << log();
    EXPECT_FALSE(exists("stop."));
    EXPECT_EQ(readFile(dir_ / "status."), "Finished\n\n");
}

// A FIFO under the name "request." never holds up or ends a run: it is left
// as it is, and the log says so once, though the run polls at least twice
// (its model sleeps 3 ms at each of 800 output points). The other kinds of
// file, and "stop.", are the request file tests' table.
TEST_F(StandaloneMain, FifoUnderTheRequestNameIsLeftAlone) {
    prepare("sleeping_decay_sim", {{"StopTime", "8"}, {"Increment", "0.01"}, {"nInterval", "0"}});
    ASSERT_EQ(mkfifo((dir_ / "request.").c_str(), 0600), 0);
    struct stat made {};
    ASSERT_EQ(lstat((dir_ / "request.").c_str(), &made), 0);
    EXPECT_EQ(run("sleeping_decay_sim"), 0) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "\nSUCCESSFUL simulation of SleepingDecay\n")) << text;
    EXPECT_FALSE(contains(text, "The simulation was stopped")) << text;
    const std::string message = "\"request.\" is a FIFO, not a regular file; it is left as it is and not read.\n";
    std::size_t messages = 0;
    for (std::size_t at = text.find(message); at != std::string::npos; at = text.find(message, at + 1)) ++messages;
    EXPECT_EQ(messages, 1u) << text;
    struct stat now {};
    EXPECT_TRUE(lstat((dir_ / "request.").c_str(), &now) == 0 && now.st_ino == made.st_ino &&
                S_ISFIFO(now.st_mode))
        << "not left as it was";
    EXPECT_FALSE(exists("request.bak"));
}

// A request of 1 GiB (a hole, then a line "Stop") is read in memory bounded
// by a line: under an address-space limit far below its size the run stops
// as requested, a successful run, and ends with "success.".
TEST_F(StandaloneMain, HugeRequestFileIsReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs far more address space";
#endif
    prepare("sleeping_decay_sim", {{"StopTime", "30"}, {"Increment", "0.01"}, {"nInterval", "0"}});
    {
        const int fd = ::open((dir_ / "request.").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const off_t hole = off_t{1} << 30;
        const char stop[] = "\nStop\n";
        const bool made = ::ftruncate(fd, hole) == 0 &&
                          ::pwrite(fd, stop, sizeof stop - 1, hole) == static_cast<ssize_t>(sizeof stop - 1);
        ::close(fd);
        ASSERT_TRUE(made);
    }
    const std::string command = "cd '" + dir_.string() + "' && exec timeout 120 '" + program("sleeping_decay_sim") +
                                "' > out.txt 2>&1";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlim_t bytes = rlim_t{384} << 20;
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string text = log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile(dir_ / "out.txt") << text;
    EXPECT_TRUE(contains(text, " as requested by \"request.\".\n")) << text;
    EXPECT_TRUE(contains(text, "\nSUCCESSFUL simulation of SleepingDecay\n")) << text;
    EXPECT_FALSE(contains(readFile(dir_ / "out.txt"), "bad_alloc"));
    EXPECT_EQ(readFile(dir_ / "success."), "Finished\n\n");
    EXPECT_FALSE(exists("failure."));
    EXPECT_FALSE(exists("request."));
    EXPECT_FALSE(exists("request.bak"));
}


}  // namespace
