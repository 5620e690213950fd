// The stand-alone road as a user takes it: programs built from the test
// models with the shared run-time, run in fresh directories.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/input_file.hpp"
#include "runtime/control/method_table.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

bool scipyAvailable() {
    static const bool available =
        access(kPython, X_OK) == 0 && std::system((std::string(kPython) + " -c 'import scipy.io' 2>/dev/null").c_str()) == 0;
    return available;
}

class StandaloneMain : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::string(KRT_TEST_BINARY_DIR) + "/standalone_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // The folder goes in any case: what a failure shows is in its messages.
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    static std::string program(const std::string& name) { return std::string(KRT_SIM_PROGRAM_DIR) + "/" + name; }

    // Runs the program with the arguments in the test directory; its exit code.
    // A program that does not end within a minute is stopped (exit code 124).
    // Standard output goes to "out.txt", standard error too unless "err.txt"
    // is asked for.
    int run(const std::string& name, const std::string& args = "", bool separateErrors = false) {
        const std::string command = "cd '" + dir_.string() + "' && timeout 60 '" + program(name) + "' " + args +
                                    (separateErrors ? " > out.txt 2> err.txt" : " > out.txt 2>&1");
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Sets experiment, method or settings rows of "dsin.txt" by their keyword,
    // as a user edits the file.
    void editInput(const std::map<std::string, std::string>& values, const std::string& file = "dsin.txt") {
        std::istringstream in(readFile(dir_ / file));
        std::string out, line;
        std::map<std::string, bool> done;
        while (std::getline(in, line)) {
            for (const auto& [key, value] : values) {
                const size_t mark = line.find("# " + key + " ");
                const size_t first = line.find_first_not_of(' ');
                if (done[key] || mark == std::string::npos || first == std::string::npos || first >= mark) continue;
                const size_t end = line.find(' ', first);
                line = line.substr(0, first) + value + line.substr(end);
                done[key] = true;
            }
            out += line + "\n";
        }
        for (const auto& [key, value] : values) EXPECT_TRUE(done[key]) << key;
        writeFile(dir_ / file, out);
    }

    // A generated input file with the experiment of a short fixed-step run.
    void prepare(const std::string& name, const std::map<std::string, std::string>& values) {
        ASSERT_EQ(run(name, "-i"), 0) << readFile(dir_ / "out.txt");
        editInput(values);
    }

    std::string log() const { return readFile(dir_ / "dslog.txt"); }
    bool exists(const std::string& file) const { return fs::exists(dir_ / file); }

    // Signals of a result file as scipy reads them.
    std::map<std::string, std::vector<double>> signals(const std::string& file, const std::string& names) {
        std::map<std::string, std::vector<double>> result;
        std::istringstream lines(capture(std::string(kPython) + " " + KRT_TEST_SOURCE_DIR +
                                         "/runtime/base/data/read_result.py --signals '" + (dir_ / file).string() + "' " +
                                         names + " 2>&1"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            double v;
            while (words >> v) result[name].push_back(v);
        }
        return result;
    }

    // The largest deviation of "dsres.mat" from the independent Van der Pol
    // solution (arguments of vdp_reference.py after the file); NaN when the
    // script printed no number (its output is in out).
    double vdpDeviation(const std::string& args, std::string& out) {
        out = capture(std::string(kPython) + " " + KRT_TEST_SOURCE_DIR + "/runtime/control/data/vdp_reference.py '" +
                      (dir_ / "dsres.mat").string() + "' " + args + " 2>&1");
        char* end = nullptr;
        const double deviation = std::strtod(out.c_str(), &end);
        return end == out.c_str() ? std::nan("") : deviation;
    }

    fs::path dir_;
};

TEST_F(StandaloneMain, VanDerPolRunAsANewUserAgreesWithAnIndependentSolution) {
    ASSERT_EQ(run("vdp_sim", "-i"), 0);
    const std::string input = readFile(dir_ / "dsin.txt");
    EXPECT_TRUE(contains(input, "Akorvane\n1.4\n")) << input.substr(0, 200);
    editInput({{"StopTime", "10"}, {"Increment", "0.01"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.001"},
               {"lprec", "1"}});

    ASSERT_EQ(run("vdp_sim", "-s"), 0) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "Integration started at T = 0 using integration method RKFIX4\n")) << text;
    EXPECT_TRUE(contains(text, "\nSUCCESSFUL simulation of VanDerPol\n")) << text;
    EXPECT_TRUE(contains(text, "... \"dsfinal.txt\" creating (final states)\n"));
    EXPECT_EQ(readFile(dir_ / "success."), "Finished\n\n");
    EXPECT_EQ(readFile(dir_ / "status."), "Finished\n\n");
    EXPECT_FALSE(exists("failure."));
    EXPECT_TRUE(contains(readFile(dir_ / "dsfinal.txt"), "Final state generated by Korvane"));

    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    std::string out;
    EXPECT_LT(vdpDeviation("1 2 0 10 1000", out), 1e-9) << out;
}

TEST_F(StandaloneMain, VanDerPolWithTheMethodTheInputFileChose) {
    // Only the stop time is set: the method is the one "-i" wrote for an ODE
    // model without crossing functions, with its default tolerance and grid.
    prepare("vdp_sim", {{"StopTime", "10"}});
    ASSERT_EQ(run("vdp_sim", "-s"), 0) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "Integration started at T = 0 using integration method DEABM\n")) << text;
    EXPECT_TRUE(contains(text, "\nSUCCESSFUL simulation of VanDerPol\n")) << text;

    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    // 100 intervals; the result file holds single-precision values.
    std::string out;
    EXPECT_LT(vdpDeviation("1 2 0 10 100 1e-5", out), 2e-3) << out;
}

// The DAE test model runs with the run-time's DAE method and ends at the
// reference of the problem library (made from an equivalent ODE form).
TEST_F(StandaloneMain, PendulumDaeRunsWithDasslToTheReference) {
    if (krt::methodRow(krt::kMethodDassl).routine == &krt::methodUnavailable)
        GTEST_SKIP() << "DASSL is not part of this build yet";
    ASSERT_EQ(run("pendulum_dae_sim", "-i"), 0);
    editInput({{"StopTime", "3"}, {"Increment", "0.01"}, {"Algorithm", "8"}, {"Tolerance", "1e-08"}});
    ASSERT_EQ(run("pendulum_dae_sim", "-s"), 0) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "using integration method DASSL")) << text;
    EXPECT_TRUE(contains(text, "\nSUCCESSFUL simulation of PendulumDae\n")) << text;

    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    const harness::Problem pendulum = harness::libraryProblem("pendulum");
    const auto values = signals("dsres.mat", "x y u v lambda drift");
    const char* const names[] = {"x", "y", "u", "v", "lambda"};
    for (int i = 0; i < 5; ++i) {
        const auto found = values.find(names[i]);
        ASSERT_NE(found, values.end()) << names[i];
        ASSERT_FALSE(found->second.empty());
        const double ref = pendulum.reference[std::size_t(i)];
        EXPECT_NEAR(found->second.back(), ref, 1e-4 * (1.0 + std::fabs(ref))) << names[i];
    }
    ASSERT_FALSE(values.at("drift").empty());
    EXPECT_LT(std::fabs(values.at("drift").back()), 1e-4);
}

// The index-reduced pendulum runs with ODASSL (the default method of such
// models) to the reference of the problem library, its constraints met.
TEST_F(StandaloneMain, IndexReducedPendulumRunsWithOdasslToTheReference) {
    ASSERT_EQ(run("pendulum_hdae_sim", "-i"), 0);
    editInput({{"StopTime", "3"}, {"Increment", "0.01"}, {"Tolerance", "1e-08"}});
    ASSERT_EQ(run("pendulum_hdae_sim", "-s"), 0) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "using integration method ODASSL")) << text;
    EXPECT_TRUE(contains(text, "\nSUCCESSFUL simulation of PendulumHdae\n")) << text;

    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    const harness::Problem pendulum = harness::libraryProblem("pendulum_hdae");
    const auto values = signals("dsres.mat", "x y u v drift vdrift");
    const char* const names[] = {"x", "y", "u", "v"};
    for (int i = 0; i < 4; ++i) {
        const auto found = values.find(names[i]);
        ASSERT_NE(found, values.end()) << names[i];
        ASSERT_FALSE(found->second.empty());
        const double ref = pendulum.reference[std::size_t(i)];
        EXPECT_NEAR(found->second.back(), ref, 1e-4 * (1.0 + std::fabs(ref))) << names[i];
    }
    for (const char* constraint : {"drift", "vdrift"}) {
        ASSERT_FALSE(values.at(constraint).empty()) << constraint;
        double worst = 0.0;
        for (double v : values.at(constraint)) worst = std::max(worst, std::fabs(v));
        EXPECT_LT(worst, 1e-6) << constraint;
    }
}

TEST_F(StandaloneMain, StepsThatLeaveFiniteValuesFailTheRunWithoutNonFiniteResults) {
    // A stiff Van der Pol oscillator with Euler steps far too large for it.
    prepare("vdp_sim", {{"StopTime", "10"}, {"Algorithm", "11"}, {"MaxFixedStep", "0.1"}});
    std::string input = readFile(dir_ / "dsin.txt");
    const std::string mu = " -1  1  0  0  1  0   # mu\n";
    ASSERT_TRUE(contains(input, mu)) << input;
    input.replace(input.find(mu), mu.size(), " -1  1000  0  0  1  0   # mu\n");
    writeFile(dir_ / "dsin.txt", input);
    std::remove((dir_ / "success.").c_str());

    EXPECT_EQ(run("vdp_sim", "-s"), 1) << log();
    const std::string text = log();
    EXPECT_FALSE(contains(text, "SUCCESSFUL")) << text;
    EXPECT_TRUE(contains(text, "\n... Error message from vdp_sim\nAt time T = 1.000000e+00 the integration step "
                               "gave a non-finite value (Inf or NaN)\nfor state 2 (x2) or its derivative."))
        << text;
    EXPECT_TRUE(contains(text, "\nERROR: The simulation of VanDerPol FAILED\n")) << text;
    EXPECT_TRUE(contains(text, "Integration terminated before reaching \"StopTime\" at T = 0.9\n")) << text;
    EXPECT_EQ(readFile(dir_ / "failure."), "Failed\n\n");
    EXPECT_FALSE(exists("success."));
    // The final states are those of the last step that kept them finite.
    std::istringstream final(readFile(dir_ / "dsfinal.txt"));
    std::string line;
    int values = 0;
    while (std::getline(final, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            const double value = std::strtod(word.c_str(), &end);
            if (end == word.c_str()) continue;  // names and keywords
            ++values;
            EXPECT_TRUE(std::isfinite(value)) << line;
        }
    }
    EXPECT_GT(values, 0);

    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    const std::string states = capture(std::string(kPython) + " " + KRT_TEST_SOURCE_DIR +
                                       "/runtime/base/data/read_result.py --signals '" + (dir_ / "dsres.mat").string() +
                                       "' Time x1 x2 2>&1");
    EXPECT_FALSE(contains(states, "nan") || contains(states, "inf")) << states;
    const auto s = signals("dsres.mat", "Time x1 x2");
    ASSERT_FALSE(s.at("Time").empty()) << states;
    EXPECT_FLOAT_EQ(static_cast<float>(s.at("Time").back()), 0.9f);  // single precision
    EXPECT_EQ(s.at("x2").size(), s.at("Time").size());
}

TEST_F(StandaloneMain, FinalStateFileContinuesTheRunWhereItEnded) {
    prepare("vdp_sim", {{"StopTime", "1"}, {"Increment", "0.1"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.01"},
                        {"lprec", "1"}});
    ASSERT_EQ(run("vdp_sim", "-s"), 0) << log();
    // The final states start at the end time and continue the states.
    fs::rename(dir_ / "dsfinal.txt", dir_ / "first_final.txt");
    ASSERT_EQ(run("vdp_sim", "-s first_final.txt second.mat"), 0) << log();
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    auto first = signals("dsres.mat", "Time x1 x2");
    auto second = signals("second.mat", "Time x1 x2");
    ASSERT_FALSE(first["Time"].empty());
    ASSERT_FALSE(second["Time"].empty());
    EXPECT_EQ(first["Time"].back(), 1.0);
    EXPECT_EQ(second["Time"].front(), 1.0);
    EXPECT_EQ(second["Time"].back(), 2.0);
    EXPECT_DOUBLE_EQ(second["x1"].front(), first["x1"].back());
    EXPECT_DOUBLE_EQ(second["x2"].front(), first["x2"].back());
}

TEST_F(StandaloneMain, BouncingBallFallsExactlyUntilItsFirstBounce) {
    prepare("ball_sim", {{"StopTime", "1"}, {"nInterval", "10"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.1"},
                         {"lprec", "1"}});
    ASSERT_EQ(run("ball_sim"), 0) << log();
    EXPECT_TRUE(contains(log(), "SUCCESSFUL simulation of BouncingBall"));
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    auto s = signals("dsres.mat", "Time h v");
    ASSERT_GE(s["Time"].size(), 8u);
    const double g = 9.81;
    for (int n = 0; n <= 5; ++n) {  // h = 1 - g t^2 / 2; RKFIX4 is exact for it
        const double t = 0.1 * n;
        EXPECT_NEAR(s["Time"][n], t, 1e-14);
        EXPECT_NEAR(s["h"][n], 1 - g * t * t / 2, 1e-13) << n;
    }
    // The row after the event at 0.5: on the ground, bouncing up with 0.8 of the speed.
    EXPECT_NEAR(s["Time"][6], 0.5, 1e-14);
    EXPECT_EQ(s["h"][6], 0.0);
    EXPECT_NEAR(s["v"][6], 0.8 * g * 0.5, 1e-12);
}

// Replaces the initial-value row of `name` in the text input file.
void setInitialValueRow(const fs::path& file, const std::string& name, const std::string& row) {
    std::istringstream in(readFile(file));
    std::string out, line;
    bool done = false;
    while (std::getline(in, line)) {
        const size_t mark = line.rfind("# " + name);
        if (!done && mark != std::string::npos && mark + 2 + name.size() == line.size()) {
            line = row + "   # " + name;
            done = true;
        }
        out += line + "\n";
    }
    EXPECT_TRUE(done) << name;
    writeFile(file, out);
}

TEST_F(StandaloneMain, TrimWritesTheSolvedValuesAsAnInputFile) {
    prepare("decay_rate_sim", {{"StopTime", "1"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.001"}});
    // lambda free, the output y = lambda x fixed at -2 (x = 1).
    setInitialValueRow(dir_ / "dsin.txt", "lambda", " 0 -0.5 0 0 1 0");
    setInitialValueRow(dir_ / "dsin.txt", "y", " -1 -2 0 0 4 0");
    const std::string input = readFile(dir_ / "dsin.txt");
    ASSERT_EQ(run("decay_rate_sim", "-tn dsin.txt dsin2.txt"), 0) << log();
    EXPECT_TRUE(contains(log(), "... solving initial value problem with non-linear equation solver\n")) << log();
    EXPECT_TRUE(contains(log(), "... \"dsin2.txt\" creating (initial value result file)\n")) << log();
    EXPECT_EQ(readFile(dir_ / "dsin.txt"), input);
    EXPECT_FALSE(exists("dsres.txt"));

    // The written file is an input file: read back, lambda solved and, with
    // -n, fixed; the output free again.
    // Read with the file's own dimensions.
    InputRecord* record = krt::akorvaneRead((dir_ / "dsin2.txt").c_str(), nullptr);
    ASSERT_NE(record, nullptr);
    int found = 0;
    for (int i = 0; i < record->ni; ++i) {
        const std::string name = record->names[i];
        if (name == "lambda") {
            EXPECT_NEAR(record->entries[i].value, -2.0, 1e-6);
            EXPECT_EQ(record->entries[i].kind, KRT_IV_FIXED);
            ++found;
        }
        if (name == "y") {
            EXPECT_EQ(record->entries[i].kind, KRT_IV_FREE);
            ++found;
        }
    }
    EXPECT_EQ(found, 2);
    krt::akorvaneClear(record);
    std::free(record);

    // A simulation from it runs with the solved rate: x = exp(-2 t).
    ASSERT_EQ(run("decay_rate_sim", "dsin2.txt dsres.mat"), 0) << log();
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    auto sig = signals("dsres.mat", "Time x");
    ASSERT_FALSE(sig["x"].empty());
    EXPECT_NEAR(sig["Time"].back(), 1.0, 1e-12);
    EXPECT_NEAR(sig["x"].back(), std::exp(-2.0), 1e-7);
}

TEST_F(StandaloneMain, TrimWithoutFilesWritesDsresAndFailsWhenItCannotSolve) {
    prepare("decay_rate_sim", {{"StopTime", "1"}});
    setInitialValueRow(dir_ / "dsin.txt", "lambda", " 0 -0.5 0 0 1 0");
    setInitialValueRow(dir_ / "dsin.txt", "y", " -1 -2 0 0 4 0");
    ASSERT_EQ(run("decay_rate_sim", "-t"), 0) << log();
    EXPECT_TRUE(exists("dsres.txt"));
    EXPECT_TRUE(contains(readFile(dir_ / "dsres.txt"), "Generated by initial value calculation of Korvane"));
    // Fewer tuners than residues: no result file, exit code 2.
    fs::remove(dir_ / "dsres.txt");
    setInitialValueRow(dir_ / "dsin.txt", "lambda", " -1 -0.5 0 0 1 0");
    EXPECT_EQ(run("decay_rate_sim", "-t"), 2);
    EXPECT_TRUE(contains(log(), "Initial value problem is not well-defined:\n")) << log();
    EXPECT_FALSE(exists("dsres.txt"));
}

TEST_F(StandaloneMain, TrimOfAGeneratedInputFileSolvesWithItsDefaultStopTime) {
    // The generated file keeps StopTime at StartTime; the model is still
    // evaluated afresh for every tuner value: y = lambda x = -2 with x = 1.
    ASSERT_EQ(run("decay_rate_sim", "-i"), 0) << readFile(dir_ / "out.txt");
    setInitialValueRow(dir_ / "dsin.txt", "lambda", " 0 -0.5 0 0 1 0");
    setInitialValueRow(dir_ / "dsin.txt", "y", " -1 -2 0 0 4 0");
    ASSERT_EQ(run("decay_rate_sim", "-t"), 0) << log();
    EXPECT_TRUE(contains(log(), "... initial value problem successfully solved with ")) << log();
    // Read with the file's own dimensions.
    InputRecord* record = krt::akorvaneRead((dir_ / "dsres.txt").c_str(), nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->experiment.StopTime, record->experiment.StartTime);
    int found = 0;
    for (int i = 0; i < record->ni; ++i) {
        const std::string name = record->names[i];
        if (name == "lambda" || name == "y" || name == "der(x)") {
            EXPECT_NEAR(record->entries[i].value, -2.0, 1e-6) << name;
            ++found;
        }
    }
    EXPECT_EQ(found, 3);
    krt::akorvaneClear(record);
    std::free(record);
}

TEST_F(StandaloneMain, SampledModelHandlesItsTimeEventsAndOneAtTheStopTime) {
    prepare("sampled_sim", {{"StopTime", "1"}, {"Increment", "0.05"}, {"nInterval", "0"}, {"Algorithm", "14"},
                            {"MaxFixedStep", "0.01"}, {"lprec", "1"}});
    ASSERT_EQ(run("sampled_sim"), 0) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "Number of model time events             : 10\n")) << text;
    EXPECT_TRUE(contains(text, "\nIntegration terminated successfully at T = 1\n")) << text;
    EXPECT_TRUE(contains(text, "SUCCESSFUL simulation of Sampled")) << text;
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    auto s = signals("dsres.mat", "Time");
    ASSERT_GE(s["Time"].size(), 21u);
    for (int n = 0; n <= 20; ++n) EXPECT_NEAR(s["Time"][n], 0.05 * n, 1e-12) << n;
    for (double t : s["Time"]) EXPECT_LE(t, 1.0);
    EXPECT_EQ(s["Time"].back(), 1.0);
}

TEST_F(StandaloneMain, SampledModelTakesItsInputFromDsuAndStopsAtTheInputJump) {
    prepare("sampled_sim", {{"StopTime", "1"}, {"Increment", "0.05"}, {"nInterval", "0"}, {"Algorithm", "14"},
                            {"MaxFixedStep", "0.01"}, {"lprec", "1"}});
    // u steps from 0 to 2 at 0.55 (two rows with the same time).
    std::ofstream(dir_ / "dsu.txt") << "#1\nchar Aclass(3,11)\nAtrajectory\n1.0\ninput\n\n"
                                       "char names(2,4)\nTime\nu\n\ndouble data(4,2)\n0 0\n0.55 0\n0.55 2\n1 2\n";
    ASSERT_EQ(run("sampled_sim"), 0) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "\"dsu.txt\" loading (input signals u)")) << text;
    EXPECT_TRUE(contains(text, "Number of input time events             : 1\n")) << text;
    EXPECT_TRUE(contains(text, "SUCCESSFUL simulation of Sampled")) << text;
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    auto s = signals("dsres.mat", "Time u hold");
    const auto& time = s["Time"];
    ASSERT_FALSE(time.empty());
    ASSERT_EQ(s["u"].size(), time.size());
    ASSERT_EQ(s["hold"].size(), time.size());
    // The integration stopped at the jump (a row at 0.55), u follows the
    // file and the sample at 0.6 holds the new input.
    bool atJump = false;
    for (std::size_t i = 0; i < time.size(); ++i) {
        atJump = atJump || std::fabs(time[i] - 0.55) < 1e-12;
        if (time[i] < 0.55 - 1e-12) { EXPECT_EQ(s["u"][i], 0.0) << time[i]; }
        if (time[i] > 0.55 + 1e-12) { EXPECT_EQ(s["u"][i], 2.0) << time[i]; }
        if (time[i] > 0.6 + 1e-12) { EXPECT_EQ(s["hold"][i], 2.0) << time[i]; }
        if (time[i] < 0.6 - 1e-12) { EXPECT_EQ(s["hold"][i], 0.0) << time[i]; }
    }
    EXPECT_TRUE(atJump);
}

TEST_F(StandaloneMain, FaultyModelFailsWithExitCodeOneAndFailureFiles) {
    prepare("faulty_sim", {{"StopTime", "1"}, {"Increment", "0.1"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.01"}});
    std::remove((dir_ / "success.").c_str());
    EXPECT_EQ(run("faulty_sim"), 1) << log();
    const std::string text = log();
    // The model fails in its step after 0.49: the end of integration, the
    // statistics and the terminal section are logged all the same.
    EXPECT_TRUE(contains(text, "\nIntegration terminated before reaching \"StopTime\" at T = 0.49\n")) << text;
    EXPECT_TRUE(contains(text, "   Number of accepted steps                : 49\n")) << text;
    EXPECT_TRUE(contains(text, "Calling terminal section\n... \"dsfinal.txt\" creating (final states)\n")) << text;
    EXPECT_TRUE(contains(text, "\nERROR: The simulation of Faulty FAILED\n")) << text;
    EXPECT_EQ(readFile(dir_ / "failure."), "Failed\n\n");
    EXPECT_EQ(readFile(dir_ / "status."), "Failed\n\n");
    EXPECT_FALSE(exists("success."));
    EXPECT_TRUE(contains(readFile(dir_ / "dsfinal.txt"), "# StartTime")) << "final states of the failed run";
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    auto s = signals("dsres.mat", "Time");
    ASSERT_EQ(s["Time"].size(), 51u);  // 0 .. 0.49 and the terminal section's row
    EXPECT_NEAR(s["Time"].back(), 0.49, 1e-7);
}

// A communication grid that cannot be set up (a method without state events
// for a model with crossing functions) still ends the integration in the log.
TEST_F(StandaloneMain, FailedGridSetUpLogsTheEndOfIntegrationAndStatistics) {
    prepare("ball_sim", {{"StopTime", "1"}, {"Algorithm", "5"}});
    std::remove((dir_ / "success.").c_str());
    EXPECT_EQ(run("ball_sim"), 1) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "indicator signals NZ = 2 is not zero and the choosen\nintegration method DOPRI5"))
        << text;
    EXPECT_TRUE(contains(text, "\nIntegration terminated before reaching \"StopTime\" at T = 0\n")) << text;
    EXPECT_TRUE(contains(text, "   Number of result points                 : 0\n")) << text;
    EXPECT_TRUE(contains(text, "   Number of grid points                   : 1\n")) << text;
    EXPECT_FALSE(contains(text, "Calling terminal section")) << text;
    EXPECT_TRUE(contains(text, "\nERROR: The simulation of BouncingBall FAILED\n")) << text;
    EXPECT_EQ(readFile(dir_ / "failure."), "Failed\n\n");
    EXPECT_FALSE(exists("success."));
    EXPECT_FALSE(exists("dsfinal.txt"));
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    EXPECT_EQ(capture(std::string(kPython) + " -c \"import scipy.io; print(scipy.io.loadmat('" +
                      (dir_ / "dsres.mat").string() + "')['data_2'].shape[1])\""),
              "0\n");
}

TEST_F(StandaloneMain, TerminateFromAnEventEndsSuccessfully) {
    prepare("terminating_sim", {{"StopTime", "2"}, {"nInterval", "20"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.1"}});
    EXPECT_EQ(run("terminating_sim"), 0) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "\nSUCCESSFUL simulation of TerminatingBall\n"
                               "The simulation finished due to the use of terminate()\n"))
        << text;
    EXPECT_EQ(readFile(dir_ / "success."), "Finished\n\n");
}

// Nothing to integrate: the run still ends as any run does, with the start
// row, the statistics of one grid point, the terminal section (and its row
// with evgrid 1) and the final states.
TEST_F(StandaloneMain, StopTimeAtStartTimeEndsAsAnyRun) {
    for (const int evgrid : {1, 0}) {
        SCOPED_TRACE(evgrid);
        prepare("vdp_sim", {{"StopTime", "0"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.01"},
                            {"evgrid", std::to_string(evgrid)}});
        std::remove((dir_ / "dsfinal.txt").c_str());
        ASSERT_EQ(run("vdp_sim"), 0) << log();
        const std::string text = log();
        EXPECT_TRUE(contains(text, "\nIntegration terminated successfully at T = 0\n")) << text;
        EXPECT_TRUE(contains(text, "   Number of result points                 : " + std::to_string(1 + evgrid) +
                                       "\n"))
            << text;
        EXPECT_TRUE(contains(text, "   Number of grid points                   : 1\n")) << text;
        EXPECT_TRUE(contains(text, "Calling terminal section\n... \"dsfinal.txt\" creating (final states)\n")) << text;
        EXPECT_TRUE(contains(text, "\nSUCCESSFUL simulation of VanDerPol\n")) << text;
        EXPECT_TRUE(contains(readFile(dir_ / "dsfinal.txt"), "Final state generated by Korvane"));
        EXPECT_EQ(readFile(dir_ / "success."), "Finished\n\n");
        if (!scipyAvailable()) continue;
        auto s = signals("dsres.mat", "Time x1");
        ASSERT_EQ(s["Time"].size(), static_cast<size_t>(1 + evgrid)) << readFile(dir_ / "out.txt");
        for (size_t k = 0; k < s["Time"].size(); ++k) {
            EXPECT_EQ(s["Time"][k], 0.0);
            EXPECT_EQ(s["x1"][k], 2.0);
        }
    }
}

TEST_F(StandaloneMain, OptionErrorsPrintTheirTextAndTheUsage) {
    const std::string longName(100, 'f');
    struct Case {
        std::string args;
        std::string message;  // empty: no message of its own
        int code;
    } cases[] = {
        {"-z", "vdp_sim: illegal option \"z\".\n", 2},
        {"-i -s", "only ONE of the action options \"ehilst\" is allowed.\n", 2},
        {"-d", "vdp_sim: argument for option -d is missing.\n", 2},
        {"-c", "vdp_sim: argument for option -c is missing.\n", 2},
        {"-u", "vdp_sim: argument for option -u is missing.\n", 2},
        {"-f", "", 2},
        {"-N", "", 2},
        {"-f " + longName, "vdp_sim: final state file name of option -f is longer than 99 characters.\n", 2},
        {"-h", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run("vdp_sim", c.args), c.code);
        const std::string text = log();
        EXPECT_TRUE(contains(text, "vdp_sim started\n")) << text;
        if (!c.message.empty()) {
            EXPECT_TRUE(contains(text, "\n... Error message from vdp_sim\n" + c.message)) << text;
        }
        EXPECT_TRUE(contains(text, "  Usage: vdp_sim [-ehilst] [-bdfoprvc] [file_in [file_out]]\n")) << text;
        EXPECT_TRUE(contains(text, "    -w file  write log output (default: \"dslog.txt\"; no log for file=\"nolog\")"));
        EXPECT_FALSE(contains(text, "Examples for using korvane"));
    }
    // -w without its file: the message goes to the default log.
    EXPECT_EQ(run("vdp_sim", "-w"), 2);
    EXPECT_TRUE(contains(log(), "vdp_sim: argument for option -w is missing.\n"));
    // The word "-db" takes the next word as the defaults file and ignores the b.
    EXPECT_EQ(run("vdp_sim", "-db missing.txt"), 2);
    EXPECT_TRUE(contains(log(), "... \"missing.txt\" loading (korvane default input file)\n")) << log();
    EXPECT_FALSE(exists("dsin.txt"));
}

TEST_F(StandaloneMain, ExamplesAndUnavailableActions) {
    EXPECT_EQ(run("vdp_sim", "-e"), 0);
    EXPECT_TRUE(contains(log(), "  Examples for using korvane:\n\n    korvane -i "));
    EXPECT_TRUE(contains(log(), "                                   -- from u.mat\n"));
    for (const char* args : {"-m", "-M"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run("vdp_sim", args), 2);
        EXPECT_TRUE(contains(log(), "is not available in this build.\n")) << log();
    }
    EXPECT_EQ(run("vdp_sim", "a b c"), 2);
    EXPECT_TRUE(contains(log(), "vdp_sim: more than two file names given\n\n")) << log();
}

TEST_F(StandaloneMain, StaleOutputsGoAndTheInputFileSurvivesAnyArguments) {
    prepare("vdp_sim", {{"StopTime", "0.1"}, {"Increment", "0.05"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.01"}});
    const std::string input = readFile(dir_ / "dsin.txt");
    for (const char* stale : {"dsres.txt", "eventlog.txt", "diagnostics.txt", "dsshare.txt"}) writeFile(dir_ / stale, "old");
    ASSERT_EQ(run("vdp_sim", "-s"), 0) << log();
    for (const char* stale : {"dsres.txt", "eventlog.txt", "diagnostics.txt", "dsshare.txt"}) EXPECT_FALSE(exists(stale)) << stale;
    EXPECT_TRUE(exists("dsres.mat"));

    // Output names that reach the input file: refused, the input stays as it was.
    for (const char* args : {"-s dsin.txt ./dsin.txt", "-s dsin.txt dsin.txt", "-w ./dsin.txt"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run("vdp_sim", args), 2);
        EXPECT_EQ(readFile(dir_ / "dsin.txt"), input);
    }
    // The run goes on; only its final states are not written over the input.
    EXPECT_EQ(run("vdp_sim", "-f ./dsin.txt"), 0);
    EXPECT_EQ(readFile(dir_ / "dsin.txt"), input);
    EXPECT_TRUE(contains(log(), "The final states are not written to \"./dsin.txt\": it is the input file.\n"));
    // An input named like the default result file.
    fs::copy_file(dir_ / "dsin.txt", dir_ / "dsres.mat", fs::copy_options::overwrite_existing);
    EXPECT_EQ(run("vdp_sim", "-s ./dsres.mat"), 2);
    EXPECT_EQ(readFile(dir_ / "dsres.mat"), input);
    EXPECT_TRUE(contains(log(), "the result file \"dsres.mat\" is the input file.\n")) << log();
    // With two files the old second one goes before the run.
    writeFile(dir_ / "res.mat", "old");
    EXPECT_EQ(run("vdp_sim", "-s dsin.txt res.mat"), 0) << log();
    EXPECT_NE(readFile(dir_ / "res.mat"), "old");
}

TEST_F(StandaloneMain, FinalStateNologWritesNoFileButRunsTheTerminalSection) {
    prepare("vdp_sim", {{"StopTime", "0.5"}, {"nInterval", "5"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.1"},
                        {"lprec", "1"}});
    ASSERT_EQ(run("vdp_sim", "-f nolog"), 0) << log();
    EXPECT_FALSE(exists("dsfinal.txt"));
    EXPECT_TRUE(contains(log(), "Calling terminal section\n")) << log();
    ASSERT_EQ(run("vdp_sim", "-f nolog2"), 0);
    EXPECT_TRUE(exists("nolog2"));
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    // The terminal section adds the last row (evgrid 1): both runs end with T = 0.5 twice.
    auto s = signals("dsres.mat", "Time");
    ASSERT_GE(s["Time"].size(), 2u);
    EXPECT_EQ(s["Time"][s["Time"].size() - 1], 0.5);
    EXPECT_EQ(s["Time"][s["Time"].size() - 2], 0.5);
}

TEST_F(StandaloneMain, OptionsOfASimulationRun) {
    prepare("vdp_sim", {{"StopTime", "0.2"}, {"Increment", "0.1"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.05"}});
    // Defaults read before the input file: the input file's rows win.
    fs::copy_file(dir_ / "dsin.txt", dir_ / "defaults.txt");
    editInput({{"StopTime", "0.3"}}, "defaults.txt");
    fs::remove(dir_ / "dslog.txt");
    ASSERT_EQ(run("vdp_sim", "-v -p -c 'touch ran.txt' -d defaults.txt -w run.log"), 0)
        << readFile(dir_ / "run.log");
    const std::string text = readFile(dir_ / "run.log");
    EXPECT_TRUE(contains(text, "... \"defaults.txt\" loading (korvane default input file)\n")) << text;
    EXPECT_TRUE(contains(text, "vdp_sim | Integration terminated successfully at T = 0.2\n")) << text;
    EXPECT_TRUE(contains(text, "vdp_sim | ... \"dsinver.txt\" creating (korvane verify input file)\n"));
    EXPECT_TRUE(exists("dsinver.txt"));
    EXPECT_TRUE(exists("ran.txt"));  // the end command ran
    EXPECT_FALSE(exists("dslog.txt"));
    // Without a log file.
    ASSERT_EQ(run("vdp_sim", "-w nolog"), 0);
    EXPECT_FALSE(exists("nolog"));
    EXPECT_FALSE(exists("dslog.txt"));
    // A binary input file in the old format, read back for a run.
    ASSERT_EQ(run("vdp_sim", "-ibo old.mat"), 0) << log();
    EXPECT_TRUE(contains(log(), "... \"old.mat\" creating (korvane input file of korvane version 4.1).\n")) << log();
    EXPECT_EQ(readFile(dir_ / "old.mat").rfind("#1", 0), std::string::npos);  // not the text format
    EXPECT_EQ(run("vdp_sim", "-s old.mat"), 0) << log();
    EXPECT_TRUE(contains(log(), "SUCCESSFUL simulation of VanDerPol")) << log();
}

// The model declares its states before the parameter mu: the old layout
// (separate parameter and state matrices) must still put every value on its
// own variable, whether the main writes it or it is rewritten from a file.
TEST_F(StandaloneMain, OldLayoutInputFileRunsLikeTheCurrentOne) {
    prepare("vdp_sim", {{"StopTime", "1"}, {"Increment", "0.1"}, {"Algorithm", "14"}, {"lprec", "1"}});
    std::string input = readFile(dir_ / "dsin.txt");
    const auto setRow = [&](const std::string& from, const std::string& to) {
        const size_t at = input.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        input.replace(at, from.size(), to);
    };
    setRow(" -1  2  0  0  2  0   # x1\n", " -1  0.5  0  0  2  0   # x1\n");
    setRow(" -1  1  0  0  1  0   # mu\n", " -1  1.75  0  0  1  0   # mu\n");
    writeFile(dir_ / "dsin.txt", input);

    // The same input in the old layout, from the record the reader made.
    InputRecord* record = krt::akorvaneRead((dir_ / "dsin.txt").c_str(), nullptr);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(krt::akorvaneWriteOld((dir_ / "old.txt").c_str(), 0, record, "Old layout", nullptr), 0);
    krt::akorvaneClear(record);
    std::free(record);
    const std::string old = readFile(dir_ / "old.txt");
    EXPECT_TRUE(contains(old, "char param_names(1,2)\nmu\n")) << old;
    EXPECT_TRUE(contains(old, "char x_names(2,2)\nx1\nx2\n")) << old;

    ASSERT_EQ(run("vdp_sim", "-s dsin.txt new.mat"), 0) << log();
    fs::rename(dir_ / "dsfinal.txt", dir_ / "new_final.txt");
    ASSERT_EQ(run("vdp_sim", "-s old.txt old.mat"), 0) << log();
    // Same categories and the same end values.
    EXPECT_EQ(readFile(dir_ / "dsfinal.txt"), readFile(dir_ / "new_final.txt"));

    // The main's own old-layout input file, from the model's record.
    ASSERT_EQ(run("vdp_sim", "-io generated.txt"), 0) << log();
    const std::string generated = readFile(dir_ / "generated.txt");
    EXPECT_TRUE(contains(generated, "char param_names(1,2)\nmu\n")) << generated;
    EXPECT_TRUE(contains(generated, "char x_names(2,2)\nx1\nx2\n")) << generated;

    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    auto fromNew = signals("new.mat", "Time x1 x2 mu");
    auto fromOld = signals("old.mat", "Time x1 x2 mu");
    ASSERT_GT(fromNew["x1"].size(), 1u);
    EXPECT_EQ(fromNew["x1"].front(), 0.5);
    EXPECT_EQ(fromNew["mu"].front(), 1.75);
    for (const char* name : {"Time", "x1", "x2", "mu"}) EXPECT_EQ(fromOld[name], fromNew[name]) << name;
}

// Experiment values that would give wrong results or a run without end are
// refused before the run, each naming the value.
TEST_F(StandaloneMain, ExperimentValuesThatCannotRunAreRefused) {
    prepare("vdp_sim", {{"StopTime", "1"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.01"}});
    const std::string base = readFile(dir_ / "dsin.txt");
    const std::string x1Row = " -1  2  0  0  2  0   # x1\n";
    ASSERT_TRUE(contains(base, x1Row));
    const std::string countLimit = ";\nat most 1000000000 are allowed.\n";
    const std::string gridMessage = " of the communication time grid\nmust be a finite number of magnitude below 1e+37.\n";
    struct Case {
        std::map<std::string, std::string> values;
        std::string extra;  // appended to the input file
        std::string message;
    } cases[] = {
        {{{"StopTime", "1e308"}}, "", "StopTime (= 1e+308) must be of magnitude below 1e+37.\n"},
        {{{"StopTime", "inf"}}, "", "StopTime (= inf) is not a finite number.\n"},
        {{{"StopTime", "nan"}}, "", "StopTime (= nan) is not a finite number.\n"},
        {{{"StartTime", "nan"}}, "", "StartTime (= nan) is not a finite number.\n"},
        {{{"Tolerance", "nan"}}, "", "Tolerance (= nan) is not a finite number.\n"},
        {{{"Increment", "nan"}}, "", "Increment (= nan) is not a finite number.\n"},
        {{{"MaxFixedStep", "-0.01"}}, "", "MaxFixedStep (= -0.01) must be greater than or equal to zero.\n"},
        {{{"MaxFixedStep", "1e-300"}}, "",
         "MaxFixedStep (= 1e-300) gives 1e+300 fixed steps from StartTime to StopTime" + countLimit},
        {{{"StopTime", "1e7"}, {"Increment", "1e-5"}, {"MaxFixedStep", "0"}}, "",
         "Increment (= 1e-05) gives 1e+12 output intervals from StartTime to StopTime" + countLimit},
        {{{"grid", "2"}}, "\ndouble tgrid(3,1)\n0\nnan\n1\n", "Time instant tgrid(2) (= nan)" + gridMessage},
        {{{"grid", "2"}}, "\ndouble tgrid(3,1)\n0\n0.5\ninf\n", "Time instant tgrid(3) (= inf)" + gridMessage},
        {{}, "", "The start value of \"x1\" (= nan) is not a finite number.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string input = base;
        if (c.values.empty()) input.replace(input.find(x1Row), x1Row.size(), " -1  nan  0  0  2  0   # x1\n");
        writeFile(dir_ / "dsin.txt", input + c.extra);
        if (!c.values.empty()) editInput(c.values);
        std::remove((dir_ / "dsres.mat").c_str());
        EXPECT_EQ(run("vdp_sim"), 2);
        const std::string text = log();
        EXPECT_TRUE(contains(text, "\n... Error message from vdp_sim\n" + c.message)) << text;
        EXPECT_TRUE(contains(text, "\nERROR: The simulation of VanDerPol FAILED\n")) << text;
        EXPECT_FALSE(contains(text, "Integration started")) << text;
        EXPECT_FALSE(exists("dsres.mat"));
        EXPECT_EQ(readFile(dir_ / "failure."), "Failed\n\n");
    }
}

// A time vector from the input file drives the grid (and is freed: the
// sanitizer build reports a leak otherwise).
TEST_F(StandaloneMain, TimeVectorFromTheInputFileGivesTheGrid) {
    prepare("vdp_sim", {{"StopTime", "1"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.05"}, {"grid", "2"},
                        {"evgrid", "0"}});
    writeFile(dir_ / "dsin.txt", readFile(dir_ / "dsin.txt") + "\ndouble tgrid(3,1)\n0\n0.25\n1\n");
    ASSERT_EQ(run("vdp_sim"), 0) << log();
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    EXPECT_EQ(signals("dsres.mat", "Time")["Time"], (std::vector<double>{0.0, 0.25, 1.0}));
}

// Two outputs of one run that name the same file, and output names that are
// directories, are refused; nothing of them is removed or overwritten.
TEST_F(StandaloneMain, OutputsThatNameTheSameFileOrADirectoryAreRefused) {
    prepare("vdp_sim", {{"StopTime", "0.1"}, {"Increment", "0.05"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.01"}});
    fs::create_directory(dir_ / "folder");
    struct Case {
        std::string args;
        std::string message;
        bool inLog;  // else on standard error: the log itself is in question
    } cases[] = {
        {"-w dsres.mat", "vdp_sim: the log file \"dsres.mat\" is also the result file \"dsres.mat\".\n", false},
        {"-w ./dsfinal.txt", "vdp_sim: the log file \"./dsfinal.txt\" is also the final-state file \"dsfinal.txt\".\n",
         false},
        {"-w folder/../eventlog.txt",
         "vdp_sim: the log file \"folder/../eventlog.txt\" is also the output file \"eventlog.txt\".\n", false},
        {"-f dsres.mat",
         "vdp_sim: the result file \"dsres.mat\" and the final-state file \"dsres.mat\" are the same file.\n", true},
        {"-f folder/../res.mat dsin.txt res.mat",
         "vdp_sim: the result file \"res.mat\" and the final-state file \"folder/../res.mat\" are the same file.\n",
         true},
        {"-v -f dsinver.txt",
         "vdp_sim: the final-state file \"dsinver.txt\" and the verify input file \"dsinver.txt\" are the same file.\n",
         true},
        {"-f folder", "vdp_sim: the final-state file \"folder\" is a directory.\n", true},
        {"-s dsin.txt folder", "vdp_sim: the result file \"folder\" is a directory.\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        writeFile(dir_ / "dslog.txt", "");
        writeFile(dir_ / "dsfinal.txt", "old final");
        writeFile(dir_ / "eventlog.txt", "");
        EXPECT_EQ(run("vdp_sim", c.args), 2);
        EXPECT_TRUE(contains(c.inLog ? log() : readFile(dir_ / "out.txt"), c.message)) << log();
        EXPECT_EQ(readFile(dir_ / "dsfinal.txt"), "old final");
        EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
    }
    // Final states that cannot be written fail the run that was simulated.
    std::remove((dir_ / "success.").c_str());
    EXPECT_EQ(run("vdp_sim", "-f missing/final.txt"), 1);
    EXPECT_TRUE(contains(log(), "Error opening file \"missing/final.txt\"")) << log();
    EXPECT_TRUE(contains(log(), "\nERROR: The simulation of VanDerPol FAILED\n")) << log();
    EXPECT_EQ(readFile(dir_ / "failure."), "Failed\n\n");
    EXPECT_FALSE(exists("success."));
    // "-w dsres.mat" was refused before the old results went.
    writeFile(dir_ / "dsres.mat", "old results");
    EXPECT_EQ(run("vdp_sim", "-w dsres.mat"), 2);
    EXPECT_EQ(readFile(dir_ / "dsres.mat"), "old results");
}

// A log that cannot be opened: one line says why, then the messages go to
// standard error (once: not echoed to standard output as well).
TEST_F(StandaloneMain, LogThatCannotBeOpenedGoesToStandardError) {
    prepare("vdp_sim", {{"StopTime", "0.1"}, {"Increment", "0.05"}, {"Algorithm", "14"}});
    fs::create_directory(dir_ / "folder");
    EXPECT_EQ(run("vdp_sim", "-w folder", true), 0);
    const std::string errors = readFile(dir_ / "err.txt");
    EXPECT_EQ(errors.rfind("vdp_sim: the log file \"folder\" cannot be opened (Is a directory); messages go to "
                           "standard error.\nvdp_sim started\n",
                           0),
              0u)
        << errors;
    EXPECT_TRUE(contains(errors, "\nSUCCESSFUL simulation of VanDerPol\n")) << errors;
    EXPECT_EQ(readFile(dir_ / "out.txt"), "");
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

// Runs killed at random moments (no signal handler is installed): the log
// holds every line written so far, and the result file always reads.
TEST_F(StandaloneMain, KilledRunsLeaveACompleteLogAndAReadableResultFile) {
    prepare("vdp_sim", {{"StopTime", "100000"}, {"Increment", "0.001"}, {"nInterval", "0"}, {"Algorithm", "14"},
                        {"MaxFixedStep", "0"}});
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    std::srand(static_cast<unsigned>(::getpid()));
    const int signalsToSend[] = {SIGKILL, SIGTERM, SIGINT};
    constexpr int kAttempts = 20;
    // SIGTERM and SIGINT wait while a row is on disk and not yet counted;
    // SIGKILL cannot, so a kill -9 between the two writes of one row can
    // leave that one row after the counted ones. The header never counts a
    // missing row: a killed file is sound when cut back to what it declares.
    std::string deferredFiles, killedFiles;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SCOPED_TRACE(attempt);
        std::remove((dir_ / "dsres.mat").c_str());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            if (!std::freopen("out.txt", "w", stdout)) _exit(127);
            execl(program("vdp_sim").c_str(), "vdp_sim", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The moment: at random once the result file has been started.
        for (int waited = 0; waited < 5000; ++waited) {
            std::error_code missing;
            const auto size = fs::file_size(dir_ / "dsres.mat", missing);
            if (!missing && size > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 200000));
        const int sig = signalsToSend[attempt % 3];
        kill(child, sig);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
        EXPECT_EQ(WTERMSIG(status), sig);
        const std::string text = log();
        EXPECT_TRUE(contains(text, "... \"dsres.mat\" creating (simulation result file)\n")) << text;
        EXPECT_TRUE(contains(text, "Integration started at T = 0 using integration method RKFIX4\n")) << text;
        const std::string kept = "killed" + std::to_string(attempt) + ".mat";
        fs::rename(dir_ / "dsres.mat", dir_ / kept);
        (sig == SIGKILL ? killedFiles : deferredFiles) += " '" + (dir_ / kept).string() + "'";
    }
    // One line per file: "rows <count>" when it reads and its rows are sound.
    std::istringstream lines(capture(std::string(kPython) + " " + KRT_TEST_SOURCE_DIR +
                                     "/runtime/base/data/read_result.py --check" + deferredFiles +
                                     " --uncounted-row" + killedFiles + " 2>&1"));
    std::string line;
    int readable = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("rows ", 0), 0u) << line;
        ++readable;
    }
    EXPECT_EQ(readable, kAttempts);
}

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
    // The stop ends the run before its stop time.
    EXPECT_EQ(readFile(dir_ / "rc.txt"), "1\n") << log();
    EXPECT_TRUE(contains(log(), "Integration terminated before reaching \"StopTime\"")) << log();
    EXPECT_EQ(readFile(dir_ / "status."), "Failed\n\n");
    // The parameter set by the request is in the final states.
    const std::string final = readFile(dir_ / "dsfinal.txt");
    EXPECT_TRUE(contains(final, " -1  5.0000000000000000E-01  0  0  1  0   # T\n")) << final;
}

}  // namespace

namespace {

struct EventLogEntry {
    double time = 0.0;
    std::string types, relationResult, trigger;
};

// The events of "eventlog.txt": each summary row with the relation row of
// its iteration and its first triggering expression.
std::vector<EventLogEntry> eventLogEntries(const std::string& text) {
    std::vector<EventLogEntry> entries;
    std::istringstream lines(text);
    std::string line, result;
    bool inSummary = false;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ';');) f.push_back(field);
        if (f.size() >= 4 && !f[0].empty() && f[1] == "4") {
            result = f[3];
        } else if (f.size() == 7 && f[0].empty() && !f[4].empty()) {
            entries.push_back({std::stod(f[4]), f[5], result, ""});
            inSummary = true;
        } else if (inSummary && f.size() >= 9 && entries.back().trigger.empty()) {
            entries.back().trigger = f[7] + ";" + f[8];
        } else if (line.empty()) {
            inSummary = false;
        }
    }
    return entries;
}

TEST_F(StandaloneMain, BouncingBallWritesTheEventLogWhenItsModelAsksForIt) {
    prepare("ball_sim", {{"StopTime", "2"}, {"nInterval", "20"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.1"},
                         {"lprec", "1"}});
    ASSERT_EQ(run("ball_sim"), 0) << log();
    EXPECT_FALSE(exists("eventlog.txt"));  // the plain ball does not ask for it

    // The same ball translated with event logging (word 1 of its basic
    // integer record), with the same input file.
    ASSERT_EQ(run("ball_events_sim"), 0) << log();
    ASSERT_TRUE(exists("eventlog.txt"));
    const std::string text = readFile(dir_ / "eventlog.txt");
    EXPECT_EQ(text.rfind("Event iteration details;;;;Event summary;", 0), 0u) << text;
    const std::vector<EventLogEntry> entries = eventLogEntries(text);
    const size_t at = log().find("Number of state events");
    ASSERT_NE(at, std::string::npos) << log();
    const int stateEvents = std::atoi(log().c_str() + log().find(':', at) + 1);
    ASSERT_EQ(entries.size(), static_cast<size_t>(stateEvents)) << text;
    ASSERT_GE(entries.size(), 2u) << text;

    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    const std::vector<double> time = signals("dsres.mat", "Time")["Time"];
    ASSERT_GE(time.size(), 21u);
    // The event rows: two rows with the same time, the last row of the run
    // at the stop time aside.
    std::vector<double> eventRows;
    for (size_t i = 0; i + 1 < time.size(); ++i)
        if (time[i] == time[i + 1] && time[i] < 2.0) eventRows.push_back(time[i]);
    std::vector<double> bounces;
    for (const EventLogEntry& e : entries) {
        SCOPED_TRACE(e.time);
        EXPECT_EQ(e.types, "4");  // state events
        EXPECT_EQ(e.trigger, "h < 0;h");
        bool isRow = false;
        for (double t : time) isRow = isRow || std::fabs(t - e.time) < 1e-12;
        EXPECT_TRUE(isRow);
        if (e.relationResult == "true") bounces.push_back(e.time);  // the ball hit the ground
    }
    ASSERT_EQ(bounces.size(), eventRows.size()) << text;
    for (size_t i = 0; i < bounces.size(); ++i) EXPECT_NEAR(bounces[i], eventRows[i], 1e-12);
}

TEST_F(StandaloneMain, NonlinearLoopIsSolvedByTheNewtonSolverInEveryEvaluation) {
    prepare("loop_sim", {{"StopTime", "2"}, {"Increment", "0.1"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.01"},
                         {"lprec", "1"}});
    ASSERT_EQ(run("loop_sim"), 0) << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "SUCCESSFUL simulation of NonlinearLoop")) << text;
    EXPECT_FALSE(contains(text, "Failed to solve nonlinear system")) << text;
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    auto s = signals("dsres.mat", "Time x z");
    ASSERT_GE(s["Time"].size(), 21u);
    EXPECT_EQ(s["Time"].back(), 2.0);
    EXPECT_EQ(s["x"][0], 2.0);
    EXPECT_NEAR(s["z"][0], 1.0, 1e-12);
    EXPECT_LT(s["x"].back(), 0.6);  // the state has moved along the loop
    for (std::size_t i = 0; i < s["Time"].size(); ++i) {
        const double z = s["z"][i];
        EXPECT_NEAR(z + z * z * z, s["x"][i], 1e-10) << i;  // the loop holds at every row
        if (i > 0) {
            EXPECT_LE(s["x"][i], s["x"][i - 1]) << i;
        }
    }
}

// DASSL, the input file's default method, on an ODE model: the same
// independent solution as the fixed-step run, within the tolerance.
TEST_F(StandaloneMain, VanDerPolWithDasslAgreesWithAnIndependentSolution) {
    prepare("vdp_sim", {{"StopTime", "10"}, {"Increment", "0.01"}, {"Algorithm", "8"}, {"Tolerance", "1e-8"},
                        {"lprec", "1"}});
    ASSERT_EQ(run("vdp_sim"), 0) << log();
    EXPECT_TRUE(contains(log(), "Integration started at T = 0 using integration method DASSL\n")) << log();
    EXPECT_TRUE(contains(log(), "\nSUCCESSFUL simulation of VanDerPol\n")) << log();
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    const std::string out = capture(std::string(kPython) + " " + KRT_TEST_SOURCE_DIR +
                                    "/runtime/control/data/vdp_reference.py '" + (dir_ / "dsres.mat").string() +
                                    "' 1 2 0 10 1000 2>&1");
    char* end = nullptr;
    const double deviation = std::strtod(out.c_str(), &end);
    ASSERT_NE(end, out.c_str()) << out;
    EXPECT_LT(deviation, 1e-5) << out;
}

// DASSL with root finding: the bounces of the ball (dropped from 1 m, g =
// 9.81, restitution 0.8) are event rows at their analytic times.
TEST_F(StandaloneMain, BouncingBallWithDasslBouncesAtTheAnalyticTimes) {
    prepare("ball_sim", {{"StopTime", "2"}, {"nInterval", "20"}, {"Algorithm", "8"}, {"Tolerance", "1e-8"},
                         {"lprec", "1"}});
    ASSERT_EQ(run("ball_sim"), 0) << log();
    EXPECT_TRUE(contains(log(), "SUCCESSFUL simulation of BouncingBall")) << log();
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    auto s = signals("dsres.mat", "Time h v");
    std::vector<double> eventRows;
    for (size_t i = 0; i + 1 < s["Time"].size(); ++i)
        if (s["Time"][i] == s["Time"][i + 1] && s["Time"][i] < 2.0) eventRows.push_back(s["Time"][i]);
    const double t1 = std::sqrt(2.0 / 9.81);
    const std::vector<double> expected = {t1, t1 + 1.6 * t1, t1 + 1.6 * t1 + 1.28 * t1};
    ASSERT_EQ(eventRows.size(), expected.size()) << log();
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(eventRows[k], expected[k], 1e-6) << k;
}

}  // namespace
