// The result file during a run: 10^6 rows of 100 signals written through the
// result writer, in binary (doubles) and in text, each row kept readable on
// disk (header rewritten and stream flushed after every row). The baseline
// is a plain fwrite of the same bytes into a file of the same size, one row
// per call, with no header upkeep and no flush per row.
//
// Usage: bench_result_rows [rows]   (default 1000000)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/work_storage.hpp"

namespace {

constexpr int kSignals = 100;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An instance with 100 auxiliaries and its signal vector, as the control
// layer leaves it before the result file is opened.
struct Run {
    std::unique_ptr<KorvaneThreadData> data{new KorvaneThreadData()};
    std::vector<std::string> names;
    double* signals = nullptr;

    Run(int lform) {
        KorvaneThreadData* d = data.get();
        std::memset(static_cast<void*>(d), 0, sizeof *d);
        korvaneSetThreadData(d);
        korvaneResetThreadData(1);
        krt::Settings& s = d->settings;
        s.lprec = 1;
        s.lx = s.lxd = s.lu = s.ly = s.lw = s.la = 1;
        s.lres = 1;
        s.lform = lform;
        d->run.startTime = 0.0;
        d->run.stopTime = 1.0;
        int st = 0;
        krt::registrySetParameterCounts(0, 0, 0, 0);
        const int counts[7] = {0, 0, 0, 0, kSignals, 0, 0};
        krt::registryAlloc(1 + kSignals, counts, &st);
        names.reserve(kSignals);
        for (int i = 0; i < kSignals; ++i) {
            names.push_back("w[" + std::to_string(i + 1) + "]");
            krt::registryAddSignal(names.back().c_str(), "auxiliary", 5, &st);
        }
        int length = 1 + kSignals, count = 1, kind = 3;
        krt::workStorageAlloc(&d->driver.signalVector, &length, &count, &kind, &st);
        signals = static_cast<double*>(krt::workElementAddress(d->driver.signalVector, 3));
        if (st != 0 || !signals) {
            std::fprintf(stderr, "set-up failed\n");
            std::exit(1);
        }
    }
    ~Run() {
        int count = 1, kind = 3;
        krt::workStorageFree(&data->driver.signalVector, nullptr, &count, &kind);
        krt::registryFree();
        korvaneSetThreadData(nullptr);
    }
};

struct Figures {
    double seconds;
    std::uintmax_t bytes;
};

// Rows through the result writer; the bytes counted are those of the rows.
Figures writerLoop(const std::string& path, int lform, long rows) {
    Run run(lform);
    KorvaneThreadData* d = run.data.get();
    if (krt::resultOpen(path.c_str(), 0) != 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    const std::uintmax_t header = std::filesystem::file_size(path);
    d->driver.outputPointKind = 1;
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < rows; ++k) {
        const double t = 1e-6 * static_cast<double>(k);
        d->driver.time = t;
        for (int i = 1; i <= kSignals; ++i) run.signals[i] = t * i + 0.1;
        if (krt::resultWriteRow() != 0) {
            std::fprintf(stderr, "row %ld failed\n", k);
            std::exit(1);
        }
    }
    krt::resultCloseAt(1, 1e-6 * static_cast<double>(rows));
    const double elapsed = secondsSince(start);
    return {elapsed, std::filesystem::file_size(path) - header};
}

// The same number of bytes written with one plain fwrite per row.
double fwriteLoop(const std::string& path, std::uintmax_t bytes, long rows) {
    const std::size_t rowBytes = static_cast<std::size_t>(bytes / static_cast<std::uintmax_t>(rows));
    std::vector<char> row(rowBytes, '1');
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(1);
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < rows; ++k) {
        if (std::fwrite(row.data(), 1, rowBytes, f) != rowBytes) std::exit(1);
    }
    std::fclose(f);
    return secondsSince(start);
}

void report(const char* what, long rows, const Figures& w, double baseline) {
    const double rate = static_cast<double>(rows) / w.seconds;
    const double bytesRate = static_cast<double>(w.bytes) / w.seconds;
    const double plainRate = static_cast<double>(w.bytes) / baseline;
    std::printf("%-7s %10.3e rows/s %10.3e bytes/s | plain fwrite %10.3e bytes/s | writer/plain %.3f\n", what,
                rate, bytesRate, plainRate, bytesRate / plainRate);
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000L;
    if (rows <= 0) return 1;
    const auto dir = std::filesystem::temp_directory_path() / "krt_bench_result_rows";
    std::filesystem::create_directories(dir);
    std::printf("%ld rows of %d signals (101 columns with the time)\n", rows, kSignals);
    for (int lform : {1, 0}) {
        const std::string path = (dir / (lform ? "dsres.mat" : "dsres.txt")).string();
        const Figures w = writerLoop(path, lform, rows);
        const double plain = fwriteLoop((dir / "plain.bin").string(), w.bytes, rows);
        report(lform ? "binary" : "text", rows, w, plain);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
