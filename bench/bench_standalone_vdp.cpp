// The stand-alone road as a whole process: the Van der Pol program vdp_sim
// with 10,000 output points (StopTime 10, Increment 0.001, lprec 1, the
// method "-i" chose), run as a user runs it in a fresh folder, against a
// plain C program that integrates the same model with SUNDIALS CVODE and
// writes the same rows with fwrite (vdp_cvode_baseline). Both are timed as
// whole processes (fork, exec, wait): CPU time (user + system) and wall
// time, best of the repetitions, and their ratios. For reference, the
// program's start-up alone (loading the run-time, "vdp_sim -h") is timed too.
//
// Usage: bench_standalone_vdp [repetitions]   (default 20)
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kStopTime = "10";
constexpr const char* kIncrement = "0.001";

struct Times {
    double cpu = 1e300;
    double wall = 1e300;
};

// Runs a program in a folder with its output discarded; false unless it
// exits with 0. Adds its CPU and wall time to *t (best so far kept).
bool runTimed(const fs::path& dir, const std::vector<std::string>& args, Times* t) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return false;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (t) {
        t->cpu = std::min(t->cpu, cpu);
        t->wall = std::min(t->wall, wall);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the value of the first experiment row whose comment names the key
// ("<value>  # <key> ..."), as scripts/run.sh does; returns the old value.
std::string setRow(std::string& text, const std::string& key, const std::string& value) {
    std::istringstream lines(text);
    std::string out, line, old;
    bool done = false;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find_first_not_of(' ');
        const std::size_t end = first == std::string::npos ? first : line.find(' ', first);
        const std::size_t comment = end == std::string::npos ? end : line.find_first_not_of(' ', end);
        if (!done && comment != std::string::npos && line[first] != '#' &&
            line.compare(comment, key.size() + 3, "# " + key + " ") == 0) {
            old = line.substr(first, end - first);
            if (!value.empty()) line = "    " + value + line.substr(end);
            done = true;
        }
        out += line + "\n";
    }
    text = out;
    return old;
}

// Rows of the streamed matrix of a level-4 MAT file: the ncols word of the
// last header ("data_2" is stored transposed, one column per row).
long rowsOf(const fs::path& file, const char* name) {
    const std::string bytes = readFile(file);
    const std::size_t at = bytes.rfind(std::string(name) + '\0');
    if (at == std::string::npos || at < 20) return -1;
    std::int32_t header[5];
    std::memcpy(header, bytes.data() + at - 20, sizeof header);
    return header[2];
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path dir = fs::temp_directory_path() / ("krt_bench_standalone_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string program = KRT_VDP_SIM, baseline = KRT_VDP_BASELINE;

    if (!runTimed(dir, {program, "-i"}, nullptr)) {
        std::fprintf(stderr, "%s -i failed\n", program.c_str());
        return 1;
    }
    std::string input = readFile(dir / "dsin.txt");
    setRow(input, "StopTime", kStopTime);
    setRow(input, "Increment", kIncrement);
    setRow(input, "lprec", "1");
    const std::string tolerance = setRow(input, "Tolerance", "");
    std::ofstream(dir / "dsin.txt", std::ios::binary) << input;

    Times sim, base, startUp;
    for (int r = 0; r < repetitions; ++r) {
        if (!runTimed(dir, {program, "-h"}, &startUp)) {
            std::fprintf(stderr, "%s -h failed\n", program.c_str());
            return 1;
        }
        if (!runTimed(dir, {program, "-s"}, &sim)) {
            std::fprintf(stderr, "%s -s failed; see %s\n", program.c_str(), (dir / "dslog.txt").c_str());
            return 1;
        }
        if (!runTimed(dir, {baseline, "baseline.mat", kStopTime, kIncrement, tolerance}, &base)) {
            std::fprintf(stderr, "%s failed\n", baseline.c_str());
            return 1;
        }
    }
    const long simRows = rowsOf(dir / "dsres.mat", "data_2");
    const long baseRows = rowsOf(dir / "baseline.mat", "data_2");
    std::printf("Van der Pol stand-alone, StopTime %s, Increment %s (tolerance %s), best of %d\n", kStopTime,
                kIncrement, tolerance.c_str(), repetitions);
    std::printf("  vdp_sim -s          : cpu %8.2f ms  wall %8.2f ms  (%ld rows)\n", sim.cpu * 1e3, sim.wall * 1e3,
                simRows);
    std::printf("  CVODE + fwrite (C)  : cpu %8.2f ms  wall %8.2f ms  (%ld rows)\n", base.cpu * 1e3,
                base.wall * 1e3, baseRows);
    std::printf("  vdp_sim -h (start-up): cpu %8.2f ms  wall %8.2f ms\n", startUp.cpu * 1e3, startUp.wall * 1e3);
    std::printf("  ratio vdp_sim/baseline: cpu %.2f  wall %.2f\n", sim.cpu / base.cpu, sim.wall / base.wall);
    fs::remove_all(dir);
    return 0;
}
