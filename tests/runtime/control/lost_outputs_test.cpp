// Outputs lost while a run goes on: a linear-system file cut short or left
// empty, a result file removed or replaced under its name (stand-alone and
// through the run API), a result lost at a reset. Each failed run is checked
// by the message that names the cause, its end files and its exit code or
// return value, and what is left of the file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/control/run_api.hpp"
#include "tests/runtime/control/run_api_support.hpp"
#include "tests/runtime/control/standalone_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace standalone;

// A tmpfs of a few pages mounted on a new folder while it lives and filled
// to its last byte: a file created there takes no byte (ENOSPC), as on a full
// disk. Mounting needs the right to (root); mounted() tells.
class FullDisk {
public:
    explicit FullDisk(const fs::path& folder) : folder_(folder) {
        fs::create_directory(folder_);
        if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0) {
            why_ = std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (FILE* filler = std::fopen((folder_ / "filler").c_str(), "wb")) {
            std::setvbuf(filler, nullptr, _IONBF, 0);
            const std::vector<char> block(512, 'x');
            while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
            }
            std::fclose(filler);
        }
    }
    ~FullDisk() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove(folder_, ignored);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path folder_;
    bool mounted_ = false;
    std::string why_;  // why it could not be mounted
};

// Runs a program of the test models in dir with a limit on the size of every
// file it writes (SIGXFSZ ignored: a write beyond it fails with EFBIG, as
// one on a full disk fails with ENOSPC); its standard error, a pipe that no
// limit reaches, in *errors. The exit code, or -1.
int runWithLimitCapturingErrors(const fs::path& dir, const std::string& name, const std::string& args, rlim_t bytes,
                                std::string* errors) {
    const std::string command = "cd '" + dir.string() + "' && exec timeout 60 '" + std::string(KRT_SIM_PROGRAM_DIR) +
                                "/" + name + "' " + args + " > /dev/null";
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{bytes, bytes};
        if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
            dup2(pipeEnds[1], 2) < 0)
            _exit(127);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) errors->append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What stands under the result name "out/dsres.mat" after the run: the text
// left, or nothing when left is null; then the folder goes for the next case.
void expectLeftUnderTheNameAndClear(const fs::path& dir, const char* left) {
    if (left)
        EXPECT_EQ(readFile(dir / "out/dsres.mat"), left);
    else
        EXPECT_FALSE(fs::exists(dir / "out/dsres.mat"));
    std::error_code ignored;
    fs::remove_all(dir / "out", ignored);
}

// The end of a failed run as a supervisor sees it: the cause in the log, the
// failed end, "failure." and "status." saying so, no "success.".
void expectFailedEnd(const fs::path& dir, const std::string& log, const std::string& cause, const std::string& model) {
    EXPECT_TRUE(contains(log, cause)) << log;
    const std::string end = model.empty() ? "\nERROR: The simulation FAILED\n" : "\nERROR: The simulation of " + model + " FAILED\n";
    EXPECT_TRUE(contains(log, cause + "\n" + end)) << "the cause, then the failed end\n" << log;
    EXPECT_FALSE(contains(log, "SUCCESSFUL")) << log;
    EXPECT_EQ(readFile(dir / "failure."), "Failed\n\n");
    EXPECT_EQ(readFile(dir / "status."), "Failed\n\n");
    EXPECT_FALSE(fs::exists(dir / "success."));
}

// The linear system of -l that does not reach its file whole fails the run
// as a lost result does: cut short by a file-size limit, or left empty by a
// full disk. The file keeps what reached it.
TEST_F(StandaloneMain, ALinearSystemFileThatIsNotWrittenWholeFailsTheRun) {
    prepare("vdp_sim", {});
    ASSERT_EQ(run("vdp_sim", "-l"), 0) << log();
    ASSERT_GT(fs::file_size(dir_ / "dslin.mat"), 100u);
    {
        SCOPED_TRACE("cut short");
        // The log is longer than the limit as well: it says so once, and its
        // messages go on on standard error.
        std::string errors;
        EXPECT_EQ(runWithLimitCapturingErrors(dir_, "vdp_sim", "-l", 100, &errors), 1) << errors;
        EXPECT_EQ(runapitest::count(errors, "the log file \"dslog.txt\" cannot be written"), 1) << errors;
        expectFailedEnd(dir_, errors, "Error when closing file \"dslin.mat\":\nFile too large\n", "VanDerPol");
        EXPECT_EQ(fs::file_size(dir_ / "dslin.mat"), 100u);
    }
    {
        SCOPED_TRACE("empty");
        FullDisk disk(dir_ / "full");
        if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << disk.why();
        EXPECT_EQ(run("vdp_sim", "-l dsin.txt full/dslin.mat"), 1) << log();
        expectFailedEnd(dir_, log(), "Error when closing file \"full/dslin.mat\":\nNo space left on device\n",
                        "VanDerPol");
        EXPECT_EQ(fs::file_size(dir_ / "full/dslin.mat"), 0u);
    }
}

// A log on a full disk: the run says so once on standard error, goes on
// there and succeeds; the result is whole.
TEST_F(StandaloneMain, ALogOnAFullDiskIsReportedOnceAndTheRunSucceeds) {
    prepare("vdp_sim", {{"StopTime", "1"}, {"Increment", "0.01"}});
    FullDisk disk(dir_ / "full");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << disk.why();
    EXPECT_EQ(run("vdp_sim", "-w full/dslog.txt", true), 0);
    const std::string errors = readFile(dir_ / "err.txt");
    EXPECT_EQ(runapitest::count(errors, "the log file"), 1) << errors;
    EXPECT_TRUE(contains(errors, "vdp_sim: the log file \"full/dslog.txt\" cannot be written (No space left on "
                                 "device); messages go to standard error.\n"))
        << errors;
    EXPECT_TRUE(contains(errors, "\nSUCCESSFUL simulation of VanDerPol\n")) << errors;
    EXPECT_EQ(fs::file_size(dir_ / "full/dslog.txt"), 0u);
    EXPECT_EQ(readFile(dir_ / "success."), "Finished\n\n");
    EXPECT_EQ(readFile(dir_ / "status."), "Finished\n\n");
    EXPECT_FALSE(exists("failure."));
    if (!scipyAvailable()) return;
    const auto time = signals("dsres.mat", "Time")["Time"];
    ASSERT_GT(time.size(), 100u);
    EXPECT_EQ(time.front(), 0.0);
    EXPECT_EQ(time.back(), 1.0);
}

// What happens to the result file under its name while the run goes on.
struct NameCase {
    const char* what;
    std::function<void(const fs::path& folder)> act;  // on the folder "out" that holds "dsres.mat"
    const char* message;                              // after "The result file "<name>" "
    const char* left;                                 // the text left under the name, or null: nothing
};

const std::vector<NameCase>& nameCases() {
    static const std::vector<NameCase> cases = {
        {"folder removed", [](const fs::path& folder) { fs::remove_all(folder); },
         "was removed while the run went on: the result is lost.\n", nullptr},
        {"file removed", [](const fs::path& folder) { fs::remove(folder / "dsres.mat"); },
         "was removed while the run went on: the result is lost.\n", nullptr},
        {"name replaced",
         [](const fs::path& folder) {
             writeFile(folder / "other.mat", "another file\n");
             fs::rename(folder / "other.mat", folder / "dsres.mat");
         },
         "was replaced by another file while the run went on: the result is not under that name, and the file "
         "there now is left as it is.\n",
         "another file\n"},
        {"file moved",
         [](const fs::path& folder) { fs::rename(folder / "dsres.mat", folder / "moved.mat"); },
         "was moved away from its name (or its folder was) while the run went on: no result is under that "
         "name.\n",
         nullptr},
    };
    return cases;
}

// The stand-alone program: the result file is acted on while a run paced by
// waits goes on, then "stop." ends the run as a successful one would end;
// the close finds the result no longer under its name and fails the run.
TEST_F(StandaloneMain, AResultFileNoLongerUnderItsNameFailsTheRun) {
    for (const NameCase& k : nameCases()) {
        SCOPED_TRACE(k.what);
        for (const char* name : {"success.", "failure.", "status.", "dslog.txt"}) std::remove((dir_ / name).c_str());
        fs::create_directory(dir_ / "out");
        prepare("sleeping_decay_sim", {{"StopTime", "10"}, {"Increment", "0.01"}, {"nInterval", "0"}});
        std::thread supervisor([&] {
            using Clock = std::chrono::steady_clock;
            const fs::path result = dir_ / "out/dsres.mat";
            std::error_code error;
            for (const auto deadline = Clock::now() + std::chrono::seconds(30);
                 Clock::now() < deadline && !(fs::file_size(result, error) > 2000 && !error);)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            k.act(dir_ / "out");
            writeFile(dir_ / "stop.new", "");
            fs::rename(dir_ / "stop.new", dir_ / "stop.");
        });
        const int code = run("sleeping_decay_sim", "dsin.txt out/dsres.mat");
        supervisor.join();
        EXPECT_EQ(code, 1) << log();
        const std::string text = log();
        EXPECT_TRUE(contains(text, " as requested by \"stop.\".\n")) << text;
        expectFailedEnd(dir_, text, std::string("The result file \"out/dsres.mat\" ") + k.message, "SleepingDecay");
        expectLeftUnderTheNameAndClear(dir_, k.left);
    }
}

// The working directory of an API instance while the test lives.
class InFolder {
public:
    explicit InFolder(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path previous_;
};

// Through the run API, with end files: the close at the terminate, or at a
// reset, finds the result no longer under its name. The terminate clears its
// success bit; a reset returns 0, and the instance stays failed: its
// terminate with status 1 returns 0 and writes "failure.".
TEST_F(StandaloneMain, ThroughTheApiAResultFileNoLongerUnderItsNameFailsTheInstance) {
    InFolder here(dir_);
    for (const NameCase& k : nameCases()) {
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (reset ? ", reset" : ", terminate"));
            fs::create_directory(dir_ / "out");
            krt_test::capturedMessages().clear();
            InterfaceBlock block;
            vanDerPolModel(&block);
            KorvaneThreadData* h = KorvaneNew2(&block, "dslog.txt", "out/dsres.mat", nullptr, nullptr, nullptr,
                                               krt_test::collectMessage, 0, nullptr, 0);
            ASSERT_NE(h, nullptr);
            runapitest::fixedStepExperiment(h, 1.0, 0.01, 0.001);
            ASSERT_EQ(KorvaneRunTo(h, 0.5), 2) << runapitest::messagesText();
            k.act(dir_ / "out");
            ASSERT_GT(KorvaneRunTo(h, 1.0), 0) << runapitest::messagesText();
            const std::string cause = std::string("The result file \"out/dsres.mat\" ") + k.message;
            if (reset) {
                EXPECT_EQ(KorvaneResetModel(h, 1), 0);
                EXPECT_TRUE(contains(runapitest::messagesText(), cause)) << runapitest::messagesText();
                krt_test::capturedMessages().clear();
            }
            EXPECT_EQ(KorvaneTerminateAndFree(h, 1, nullptr, 0), 0);
            expectFailedEnd(dir_, runapitest::messagesText(),
                            reset ? "A result file of this instance was lost (reported at the reset): the instance "
                                    "ends as failed.\n"
                                  : cause,
                            "");
            expectLeftUnderTheNameAndClear(dir_, k.left);
        }
    }
}

}  // namespace
