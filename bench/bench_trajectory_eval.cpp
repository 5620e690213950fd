// Cost of evaluating an input trajectory at slowly increasing times, as the
// model's right-hand side does, against a hand-written linear interpolation
// that already knows its interval (the least any evaluation can cost).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/trajectory.hpp"

namespace {

constexpr int kRows = 20000;
constexpr int kSignals = 8;
constexpr int kSteps = 400000;

// Heap copy of s, sized for the terminating zero.
char* dup(const char* s) {
    char* c = static_cast<char*>(std::malloc(std::strlen(s) + 1));
    std::strcpy(c, s);
    return c;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
    // One time column plus the signals.
    const int n = kSignals + 1;
    Trajectory* traj = krt::atrajNew(1, 1);
    auto** names = static_cast<char**>(std::calloc(n, sizeof(char*)));
    auto* info = static_cast<std::int32_t*>(std::calloc(4 * n, sizeof(std::int32_t)));
    auto* data = static_cast<double*>(std::calloc(static_cast<std::size_t>(kRows) * n, sizeof(double)));
    for (int c = 0; c < n; ++c) {
        char name[16];
        std::snprintf(name, sizeof name, "s%d", c);
        names[c] = dup(name);
        // dataInfo is column-major with n rows: column 0 marks time (0) or signal (1), and column
        // 1, at offset n, holds the 1-based data column.
        info[c] = c == 0 ? 0 : 1;
        info[c + n] = c + 1;
    }
    // Data is column-major. Time equals the row index, so time t lies in row floor(t), and the
    // signals cycle through 0..12.
    for (int r = 0; r < kRows; ++r) {
        data[r] = r;
        for (int c = 1; c < n; ++c) data[r + c * kRows] = (r * 7 + c) % 13;
    }
    traj->name.data = names;
    traj->name.nrow = n;
    traj->dataInfo.data = info;
    traj->dataInfo.nrow = n;
    traj->dataInfo.ncol = 4;
    traj->data[0].data = data;
    traj->data[0].nrow = kRows;
    traj->data[0].ncol = n;

    double values[n];
    double sink = 0.0;
    // The largest time is (kRows - 1)(kSteps - 1) / kSteps, just under the last row, so r + 1
    // stays in range.
    const double dt = (kRows - 1.0) / kSteps;

    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps; ++i) {
        const double t = i * dt;
        const int r = static_cast<int>(t);
        const double f = t - r;
        for (int c = 0; c < n; ++c) {
            const double* y = data + c * kRows;
            values[c] = y[r] + f * (y[r + 1 < kRows ? r + 1 : r] - y[r]);
        }
        sink += values[n - 1];
    }
    auto t1 = std::chrono::steady_clock::now();

    // Initialisation runs before t2, so its cost is not in the timed loop.
    krt::atrajEvalInit(traj, nullptr, 0, 0.0);
    auto t2 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps; ++i) {
        krt::atrajEval(traj, i * dt, values);
        sink += values[n - 1];
    }
    auto t3 = std::chrono::steady_clock::now();

    std::printf("trajectory evaluation, %d signals, %d rows, %d increasing times\n", n, kRows, kSteps);
    // A ratio above 1 is atrajEval's cost beyond the interpolation that already knows its
    // interval.
    std::printf("atrajEval / direct interpolation with known interval: %.2f\n", seconds(t2, t3) / seconds(t0, t1));
    std::printf("(checksum %g)\n", sink);
    krt::atrajFree(traj);
    return 0;
}
