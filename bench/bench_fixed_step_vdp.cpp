// Van der Pol with RKFIX4 for 10^6 steps: the method's overhead per step
// beyond the model's own evaluation time. The baseline is a bare loop that
// calls the same model function four times per step with the same data flow.
// A second baseline writes the four stages out inline for the two states: each
// stage waits for the one before, which the bare loop's independent calls do
// not, so it shows what of the overhead the stages' dependence costs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/fixed_step.hpp"

namespace {

constexpr double kMu = 1.0;

int vanDerPol(int*, double*, double* y, double* dy) {
    dy[0] = y[1];
    dy[1] = kMu * (1.0 - y[0] * y[0]) * y[1] - y[0];
    return 0;
}

int noCrossings(int*, double*, double*, double*) { return 0; }

volatile double g_sink;
volatile int g_states = 2;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The model alone: four evaluations per step through a function pointer;
// the results are summed so that no call can be dropped.
double bareLoop(long steps, double) {
    SolverCallbackF volatile model = &vanDerPol;
    SolverCallbackF f = model;
    int info[3] = {0, 0, 0};
    double y[2] = {2.0, 0.0}, k[2], t = 0.0, sum = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (long s = 0; s < 4 * steps; ++s) {
        f(info, &t, y, k);
        sum += k[1];
    }
    const double elapsed = secondsSince(start);
    g_sink = sum;
    return elapsed;
}

// The classic fourth-order stages written out, one call of the model per
// stage, on the method's grid. The state count is read at run time as the
// method reads it (a fixed count of two lets the compiler pair the stage
// loads, which then wait for the model's two separate stores).
double chainedLoop(long steps, double h) {
    SolverCallbackF volatile model = &vanDerPol;
    SolverCallbackF f = model;
    int info[3] = {0, 0, 0};
    double y[2] = {2.0, 0.0}, k1[2], k2[2], k3[2], k4[2], a2[2], a3[2], a4[2], tc = 0.0;
    const int n = g_states;
    const auto start = std::chrono::steady_clock::now();
    for (long s = 1; s <= steps; ++s) {
        double tn = static_cast<double>(s) * h;
        const double hs = tn - tc;
        double tm = tc + 0.5 * hs;
        f(info, &tc, y, k1);
        for (int i = 0; i < n; ++i) a2[i] = y[i] + (hs / 2) * k1[i];
        f(info, &tm, a2, k2);
        for (int i = 0; i < n; ++i) a3[i] = y[i] + (hs / 2) * k2[i];
        f(info, &tm, a3, k3);
        for (int i = 0; i < n; ++i) a4[i] = y[i] + hs * k3[i];
        f(info, &tn, a4, k4);
        for (int i = 0; i < n; ++i) y[i] += (hs / 6) * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
        tc = tn;
    }
    const double elapsed = secondsSince(start);
    g_sink = y[0];
    return elapsed;
}

// The fixed-step method called once per output interval of 100 steps.
double methodLoop(long steps, double h) {
    int n = 2, lrw = 14, idid = 0, ng = 0, ncross = 0;
    int info[25] = {};
    info[1] = 1;
    info[6] = 1;
    info[8] = 1;
    IntegratorRealArgs rargs{};
    IntegratorIntArgs iargs{};
    rargs.HMAX = h;
    iargs.MAXORD = 4;
    std::vector<double> rwork(14);
    double y[2] = {2.0, 0.0}, t = 0.0, t0 = 0.0, g = 0.0;
    const long perCall = 100;
    const auto start = std::chrono::steady_clock::now();
    for (long c = 1; c <= steps / perCall; ++c) {
        double tout = static_cast<double>(c * perCall) * h;
        krt::fixedStepIntegrate(&vanDerPol, &noCrossings, &n, &t, y, &tout, info, &rargs, &iargs, &idid,
                                rwork.data(), &lrw, &g, &g, &ng, &ncross, &t0);
    }
    const double elapsed = secondsSince(start);
    g_sink = y[0];
    if (iargs.NST != steps) std::printf("unexpected step count %d\n", iargs.NST);
    return elapsed;
}

}  // namespace

int main() {
    KorvaneThreadData data{};
    korvaneSetThreadData(&data);
    korvaneResetThreadData(0);
    const long steps = 1000000;
    const double h = 1e-4;
    bareLoop(steps / 10, h);  // warm-up
    double bare = 1e300, chained = 1e300, method = 1e300;
    for (int r = 0; r < 5; ++r) {
        bare = std::min(bare, bareLoop(steps, h));
        chained = std::min(chained, chainedLoop(steps, h));
        method = std::min(method, methodLoop(steps, h));
    }
    std::printf("Van der Pol, RKFIX4, %ld steps (best of 5)\n", steps);
    std::printf("  bare model loop      : %.3f s (%.1f ns/step)\n", bare, bare / steps * 1e9);
    std::printf("  fixed-step method    : %.3f s (%.1f ns/step)\n", method, method / steps * 1e9);
    std::printf("  overhead per step    : %.1f ns (ratio %.2f)\n", (method - bare) / steps * 1e9, method / bare);
    std::printf("  stages inline        : %.3f s (%.1f ns/step)\n", chained, chained / steps * 1e9);
    std::printf("  beyond inline stages : %.1f ns (ratio %.2f)\n", (method - chained) / steps * 1e9,
                method / chained);
    korvaneSetThreadData(nullptr);
    return 0;
}
