// The run API beside the stand-alone programs: the same run gives the same
// result rows, the main's -l writes the linear system and a run with
// lshare writes "dsshare.txt". Files are read back with scipy.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "runtime/control/run_api.hpp"
#include "runtime/model/variable_api.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/control/run_api_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace runapitest;

bool scipyAvailable() {
    return std::system((std::string(krt_test::python()) + " -c 'import scipy.io' 2>/dev/null").c_str()) == 0;
}

class RunApiMain : public ::testing::Test {
protected:
    void SetUp() override { dir_ = krt_test::scratchDir(); }

    // Runs a test model's stand-alone program in the test folder; its exit code.
    int run(const std::string& program, const std::string& args) {
        const std::string command = "cd '" + dir_.string() + "' && timeout 60 '" + KRT_SIM_PROGRAM_DIR + "/" +
                                    program + "' " + args + " > out.txt 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // An input file for the model: its start values with the given
    // experiment and settings, written through the API.
    void writeInput(Fill fill, double stop, double increment, int lshare) {
        Instance i(fill);
        ASSERT_NE(i.h, nullptr);
        fixedStepExperiment(i.h, stop, increment, 0.001);
        InputSettings s = KorvaneGetSettings(i.h);
        s.lshare = lshare;
        s.lform = 1;
        KorvaneSetSettings(i.h, s);
        ASSERT_EQ(KorvaneSaveSnapshot(i.h, path("dsin.txt").c_str(), 0), 1) << messagesText();
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string log() const { return krt_test::readAll(path("dslog.txt")); }

    fs::path dir_;
};

TEST_F(RunApiMain, TheLifecycleThroughTheApiGivesTheResultRowsOfTheStandaloneMain) {
    writeInput(vanDerPolModel, 2.0, 0.1, 0);
    ASSERT_EQ(run("vdp_sim", "-s"), 0) << log();

    const std::string result = path("api.mat");
    {
        InterfaceBlock block;
        vanDerPolModel(&block);
        KorvaneThreadData* h =
            KorvaneNew2(&block, "nolog", result.c_str(), nullptr, nullptr, nullptr, krt_test::collectMessage, 1, nullptr, 0);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(KorvaneLoadSnapshot(h, path("dsin.txt").c_str()), 1);
        ASSERT_EQ(KorvaneInitialize(h), 1) << messagesText();
        int calls = 0, last = 0;
        while ((last = KorvaneRun(h, 0.1)) == 2 && ++calls < 100) {
        }
        EXPECT_EQ(last, 1);
        EXPECT_NEAR(KorvaneGetTime(h), 2.0, 1e-12);
        EXPECT_EQ(KorvaneTerminateAndFree(h, 1, nullptr, 0), 1);
        EXPECT_NE(messagesText().find("SUCCESSFUL simulation"), std::string::npos) << messagesText();
    }
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    const std::string script = "import scipy.io, numpy\n"
                               "a = scipy.io.loadmat('" + path("dsres.mat") + "')['data_2']\n"
                               "b = scipy.io.loadmat('" + result + "')['data_2']\n"
                               "print(a.shape == b.shape, a.shape[1], numpy.abs(a - b).max() if a.shape == b.shape else -1)\n";
    std::string out;
    ASSERT_TRUE(krt_test::runPython(script, &out));
    EXPECT_EQ(out.substr(0, 4), "True") << out;
    EXPECT_NE(out.find(" 0.0"), std::string::npos) << out;
}

TEST_F(RunApiMain, LinearizeActionWritesTheLinearSystemAndRemovesOldOnes) {
    writeInput(linearModel, 1.0, 0.1, 0);
    krt_test::writeAll(path("dslin.txt"), "stale");
    ASSERT_EQ(run("linear_sim", "-l"), 0) << log();
    EXPECT_FALSE(fs::exists(path("dslin.txt")));
    EXPECT_FALSE(fs::exists(path("dsres.mat")));
    EXPECT_NE(log().find("... \"dslin.mat\" creating (result of linearization)\n"), std::string::npos) << log();
    EXPECT_NE(log().find("\nSUCCESSFUL simulation of Linear\n"), std::string::npos) << log();
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    const std::string script = "import scipy.io\n"
                               "m = scipy.io.loadmat('" + path("dslin.mat") + "')\n"
                               "print(m['nx'].ravel()[0])\n"
                               "print(' '.join('%.9f' % v for v in m['ABCD'].ravel(order='C')))\n"
                               "print(' '.join(s.strip() for s in m['xuyName']))\n";
    std::string out;
    ASSERT_TRUE(krt_test::runPython(script, &out));
    std::istringstream lines(out);
    int nx = 0;
    lines >> nx;
    EXPECT_EQ(nx, 2) << out;
    const double expected[9] = {-1, 2, 0.5, -3, -4, 1, 1, -1, 2};
    for (double e : expected) {
        double v = 0;
        lines >> v;
        EXPECT_NEAR(v, e, 1e-6) << out;
    }
    EXPECT_NE(out.find("x1 x2 u y"), std::string::npos) << out;

    // A file named after the options is the output; the input stays.
    ASSERT_EQ(run("linear_sim", "-l dsin.txt lin.txt"), 0) << log();
    EXPECT_NE(krt_test::readAll(path("lin.txt")).find("ABCD"), std::string::npos);
    EXPECT_TRUE(fs::exists(path("dsin.txt")));
}

TEST_F(RunApiMain, LshareWritesTheShareInfoFile) {
    writeInput(linearModel, 0.5, 0.1, 1);
    ASSERT_EQ(run("linear_sim", "-s"), 0) << log();
    EXPECT_NE(log().find("... \"dsshare.txt\" creating (shared memory info-file)\n"), std::string::npos) << log();
    const std::string text = krt_test::readAll(path("dsshare.txt"));
    EXPECT_NE(text.find("UdsShare"), std::string::npos) << text;
    EXPECT_NE(text.find("Generated by Korvane"), std::string::npos) << text;
    EXPECT_NE(text.find("char param_names(1,1)\nd\n"), std::string::npos) << text;
    EXPECT_NE(text.find("double param(1,1)"), std::string::npos) << text;
    // Without lshare no file is left, also not an old one.
    writeInput(linearModel, 0.5, 0.1, 0);
    ASSERT_EQ(run("linear_sim", "-s"), 0) << log();
    EXPECT_FALSE(fs::exists(path("dsshare.txt")));
}

// Through the API, a result file that reaches a file-size limit as the run
// ends fails that end: the terminate call clears its success bit and a reset
// returns 0 (and the instance's terminate after it 0 as well), with the write
// error in the messages and, at the terminate, the failed end. The rows
// written before stay readable.
TEST_F(RunApiMain, AResultThatCannotBeCompletedFailsTheEndOfTheRun) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "terminate");
        const std::string result = path(reset ? "reset.mat" : "terminate.mat");
        krt_test::capturedMessages().clear();
        InterfaceBlock block;
        vanDerPolModel(&block);
        KorvaneThreadData* h =
            KorvaneNew2(&block, "nolog", result.c_str(), nullptr, nullptr, nullptr, krt_test::collectMessage, 1, nullptr, 0);
        ASSERT_NE(h, nullptr);
        fixedStepExperiment(h, 10.0, 0.01, 0.001);
        InputMethod method = KorvaneGetMethod(h);
        method.evgrid = 1;  // the terminal section adds a row
        KorvaneSetMethod(h, method);
        ASSERT_GT(KorvaneRunTo(h, 10.0), 0) << messagesText();
        int ended = -1;
        {
            // Nothing more fits: the rows still buffered and the terminal row are lost.
            krt_test::FileSizeLimit limit(fs::file_size(result));
            ended = reset ? KorvaneResetModel(h, 1) : KorvaneTerminateAndFree(h, 1, nullptr, 0);
        }
        const std::string messages = messagesText();
        EXPECT_EQ(ended, 0);
        EXPECT_NE(messages.find(" of matrix \"data_2\" row-wise\nto file \"" + result + "\": File too large\n"),
                  std::string::npos)
            << messages;
        if (reset) {
            // The lost result stays reported: the instance ends failed.
            krt_test::capturedMessages().clear();
            EXPECT_EQ(KorvaneTerminateAndFree(h, 1, nullptr, 0), 0);
            const std::string end = messagesText();
            EXPECT_NE(end.find("A result file of this instance was lost (reported at the reset)"), std::string::npos)
                << end;
            EXPECT_NE(end.find("ERROR: The simulation"), std::string::npos) << end;
        } else {
            EXPECT_NE(messages.find("ERROR: The simulation"), std::string::npos) << messages;
            EXPECT_EQ(messages.find("SUCCESSFUL"), std::string::npos) << messages;
        }
        if (!scipyAvailable()) continue;
        // The rows kept: the first ones of the grid, 0, 0.01, ... (stored as floats)
        const std::string script = "import scipy.io, numpy\n"
                                   "t = scipy.io.loadmat('" + result + "')['data_2'][0]\n"
                                   "print(len(t), numpy.abs(t - 0.01 * numpy.arange(len(t))).max())\n";
        std::string out;
        ASSERT_TRUE(krt_test::runPython(script, &out));
        std::istringstream words(out);
        int rows = 0;
        double deviation = 1.0;
        words >> rows >> deviation;
        EXPECT_GE(rows, 10) << out;  // at least the rows written one by one at the start
        EXPECT_LT(rows, 1002) << out;
        EXPECT_LT(deviation, 1e-7) << out;
    }
}

}  // namespace
