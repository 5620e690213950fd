// The stand-alone road as a user takes it: a fresh directory per test, the
// programs of the test models run there, their input file edited as a user
// edits it and their result files read back with the independent reader.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runtime/integrators/problems.hpp"

namespace standalone {

namespace fs = std::filesystem;

inline const char* const kPython = "/usr/bin/python3";

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline bool scipyAvailable() {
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
    // A program that does not end within the given seconds (a minute unless
    // told) is stopped (exit code 124). Standard output goes to "out.txt",
    // standard error too unless "err.txt" is asked for.
    int run(const std::string& name, const std::string& args = "", bool separateErrors = false, int seconds = 60) {
        const std::string command = "cd '" + dir_.string() + "' && timeout " + std::to_string(seconds) + " '" +
                                    program(name) + "' " + args +
                                    (separateErrors ? " > out.txt 2> err.txt" : " > out.txt 2>&1");
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // run() with a limit on the size of every file the program writes, and
    // SIGXFSZ ignored: a write beyond the limit fails with EFBIG, as one on a
    // full disk fails with ENOSPC.
    int runWithFileSizeLimit(const std::string& name, const std::string& args, rlim_t bytes) {
        const std::string command =
            "cd '" + dir_.string() + "' && exec timeout 60 '" + program(name) + "' " + args + " > out.txt 2>&1";
        const pid_t child = fork();
        if (child == 0) {
            const rlimit limit{bytes, bytes};
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return -1;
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

    // The ball of ball_sim (dropped from 1 m, g = 9.81, restitution 0.8)
    // bounces in a run to 2 s: its event rows in "dsres.mat" lie within
    // tolerance of the analytic times.
    void expectBounces(double tolerance) {
        auto s = signals("dsres.mat", "Time h v");
        std::vector<double> eventRows;
        for (size_t i = 0; i + 1 < s["Time"].size(); ++i)
            if (s["Time"][i] == s["Time"][i + 1] && s["Time"][i] < 2.0) eventRows.push_back(s["Time"][i]);
        const double t1 = std::sqrt(2.0 / 9.81);
        const std::vector<double> expected = {t1, t1 + 1.6 * t1, t1 + 1.6 * t1 + 1.28 * t1};
        ASSERT_EQ(eventRows.size(), expected.size()) << log();
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(eventRows[k], expected[k], tolerance) << k;
    }

    // The pendulum's end values in "dsres.mat" (x, y, u, v, lambda) against
    // the problem library's reference, and its drift from the circle.
    void expectPendulumAtReference(double tolerance, double drift) {
        const harness::Problem pendulum = harness::libraryProblem("pendulum");
        const auto values = signals("dsres.mat", "x y u v lambda drift");
        const char* const names[] = {"x", "y", "u", "v", "lambda"};
        for (int i = 0; i < 5; ++i) {
            const auto found = values.find(names[i]);
            ASSERT_NE(found, values.end()) << names[i];
            ASSERT_FALSE(found->second.empty());
            const double ref = pendulum.reference[std::size_t(i)];
            EXPECT_NEAR(found->second.back(), ref, tolerance * (1.0 + std::fabs(ref))) << names[i];
        }
        ASSERT_FALSE(values.at("drift").empty());
        EXPECT_LT(std::fabs(values.at("drift").back()), drift);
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

}  // namespace standalone
