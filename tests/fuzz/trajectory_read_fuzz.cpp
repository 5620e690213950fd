// libFuzzer target: the trajectory reader and the evaluation of what it read.
//
// Each input is written to a scratch file and read in every precision (the
// row-stored ones with a reader state that is refreshed once); every
// trajectory that reads is evaluated over and beyond its abscissa range, at
// its events, at NaN and infinite times, and through the row and signal-pair
// access.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/base/trajectory.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"

namespace {

const std::string& trajectoryScratch() {
    static const std::string name = fuzztest::scratchFile("trajectory_fuzz");
    return name;
}

int evaluate(Trajectory* t, int precision, double time, double* values) {
    switch (precision) {
    case 2: return krt::atrajEvalRealRow(t, time, values);
    case 3: return krt::atrajEvalDoubleRow(t, time, values);
    default: return krt::atrajEval(t, time, values);
    }
}

void exercise(Trajectory* t, int precision) {
    const int signals = krt::atrajSignalCount(t);
    if (signals <= 0 || signals > 100000) return;
    std::vector<double> values(static_cast<std::size_t>(signals));
    const double lo = krt::atrajTmin(t), hi = krt::atrajTmax(t);
    if (krt::atrajEvalInit(t, nullptr, 0, lo) <= 1) {
        const double times[] = {lo - 1.0, lo, (lo + hi) / 2, hi, hi + 1.0, std::nan(""), INFINITY, -INFINITY};
        for (double time : times) evaluate(t, precision, time, values.data());
        // Walk through the events, evaluating between them (bounded).
        for (int k = 0; k < 64; ++k) {
            int valid = 0;
            const double next = krt::atrajGetNextTime(t, &valid);
            evaluate(t, precision, next, values.data());
            if (!valid) break;
            krt::atrajEvalNextTime(t);
            evaluate(t, precision, next, values.data());
        }
    }
    const char* names[] = {krt::atrajSignalName(t, signals - 1), "no such signal"};
    if (names[0]) krt::atrajEvalInit(t, names, 2, hi);
    krt::atrajGetRowD(t, 0, values.data());
    int count = 0;
    double* x = nullptr;
    double* y = nullptr;
    krt::atrajSetGridPoints(t, 17);
    if (krt::atrajGetSignalPair(t, nullptr, 0, nullptr, signals - 1, &count, &x, &y, 0.0) == 1) {
        std::free(x);
        std::free(y);
    }
    if (krt::atrajGetSignalPair(t, nullptr, 0, nullptr, signals - 1, &count, &x, &y, (hi - lo) / 2) == 1) {
        std::free(x);
        std::free(y);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(trajectoryScratch().c_str(), "wb");
    if (!f) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (int precision = 0; precision < 4; ++precision) {
        TrajectoryReader reader;
        std::memset(&reader, 0, sizeof reader);
        Trajectory* t = krt::atrajReadFile(trajectoryScratch().c_str(), precision, &reader);
        if (!t) continue;
        krt::atrajRefresh(&reader);
        exercise(t, precision);
        krt::atrajReaderClose(&reader);
        krt::atrajFree(t);
    }
    return 0;
}
