// Reading a large binary matrix against a plain fread of the same bytes.
//
// A 10^7-element double matrix is written once; then, repeatedly, the file is
// read through amatRead (open, header, allocation, data, close) and with
// fopen + malloc + fread of the whole file. The figure is the ratio of the
// best times, both measured in this run from the page cache.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "runtime/base/amat.hpp"
#include "runtime/base/thread_data.hpp"

namespace {

constexpr int kRows = 10000;
constexpr int kCols = 1000;  // 10^7 doubles, 80 MB
constexpr int kReps = 7;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/bench_amat_read_" +
                       std::to_string(getpid()) + ".mat";
    std::size_t n = static_cast<std::size_t>(kRows) * kCols;
    double* values = static_cast<double*>(std::malloc(n * sizeof(double)));
    if (!values) return 1;
    for (std::size_t k = 0; k < n; ++k) values[k] = static_cast<double>(k) * 0.5;
    AmatMatrix m;
    amatInitValue(const_cast<char*>("big"), kRows, kCols, doubleMatrix, values, &m);
    if (amatWrite(path.c_str(), amatBinary, m) != 0) {
        std::fprintf(stderr, "%s", amatErrorFunction());
        return 1;
    }

    double bestFread = 1e30, bestAmat = 1e30;
    double check = 0;
    for (int rep = 0; rep < kReps; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        char* raw = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
        std::size_t got = std::fread(raw, 1, static_cast<std::size_t>(size), f);
        std::fclose(f);
        auto t1 = std::chrono::steady_clock::now();
        check += static_cast<double>(got) + raw[size - 1];
        std::free(raw);

        auto t2 = std::chrono::steady_clock::now();
        AmatMatrix r;
        amatInit(&r);
        int rc = amatRead(path.c_str(), &r);
        auto t3 = std::chrono::steady_clock::now();
        if (rc != 0) {
            std::fprintf(stderr, "%s", amatErrorFunction());
            return 1;
        }
        check += static_cast<double*>(r.data)[n - 1];
        amatDel(&r);
        bestFread = std::min(bestFread, seconds(t0, t1));
        bestAmat = std::min(bestAmat, seconds(t2, t3));
    }
    std::remove(path.c_str());
    std::free(values);
    std::printf("amatRead of %d x %d doubles: %.1f ms, plain fread of the file: %.1f ms\n", kRows,
                kCols, bestAmat * 1e3, bestFread * 1e3);
    std::printf("ratio amatRead / fread: %.2f  (checksum %g)\n", bestAmat / bestFread, check);
    return 0;
}
