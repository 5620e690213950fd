// DOPRI5 and DOPRI8 on the Arenstorf orbit: the run-time's overhead per step
// beyond the model's evaluations. The baseline is a bare loop of our own that
// takes the same number of fixed steps with the same tableau (every stage
// kept, no error control, no driver), measured in the same run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/method_context.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/ode/dopri/dopri.hpp"
#include "runtime/ode/dopri/dopri_tableaus.hpp"

namespace {

constexpr double kMu = 0.012277471;
constexpr double kPeriod = 17.0652165601579625588917206249;
const double kStart[4] = {0.994, 0.0, 0.0, -2.00158510637908252240537862224};

long g_evaluations = 0;

int arenstorf(int*, double*, double* y, double* dy) {
    ++g_evaluations;
    const double mup = 1.0 - kMu;
    const double d1 = std::pow((y[0] + kMu) * (y[0] + kMu) + y[1] * y[1], 1.5);
    const double d2 = std::pow((y[0] - mup) * (y[0] - mup) + y[1] * y[1], 1.5);
    dy[0] = y[2];
    dy[1] = y[3];
    dy[2] = y[0] + 2.0 * y[3] - mup * (y[0] + kMu) / d1 - kMu * (y[0] - mup) / d2;
    dy[3] = y[1] - 2.0 * y[2] - mup * y[1] / d1 - kMu * y[1] / d2;
    return 0;
}

volatile double g_sink;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Counts {
    int steps = 0, evaluations = 0;
    double seconds = 0.0;
};

// The method over the given periods, one call per period, continuing after
// the 500-step returns as the integration driver does.
Counts methodRun(bool eight, int periods, double tol) {
    int n = 4, lrw = 12 * 4 + 3, liw = 6, idid = 0, ipar = 0;
    int info[25] = {};
    double rtol = tol, atol = tol, rpar = 0.0;
    IntegratorRealArgs rargs{};
    IntegratorIntArgs iargs{};
    std::vector<double> rwork(static_cast<std::size_t>(lrw));
    std::vector<int> iwork(static_cast<std::size_t>(liw));
    double y[4] = {kStart[0], kStart[1], kStart[2], kStart[3]}, t = 0.0;
    Counts c;
    g_evaluations = 0;
    const auto start = std::chrono::steady_clock::now();
    krt::IntegrationContext ctx =
        krt::methodContext(*korvaneGetThreadData(), eight ? krt::kMethodDopri8 : krt::kMethodDopri5);
    for (int p = 1; p <= periods; ++p) {
        double tout = p * kPeriod;
        do {
            if (idid == -1) info[0] = 1;
            (eight ? krt::RPDOM1 : krt::RPDOL1)(&arenstorf, &n, &t, y, &tout, info, &rtol, &atol, &rargs, &iargs,
                                                 &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, &ctx);
        } while (idid == -1);
    }
    c.seconds = secondsSince(start);
    c.steps = iargs.NST;  // accepted steps since the first call
    c.evaluations = int(g_evaluations);
    g_sink = y[0];
    return c;
}

// A pair whose last stage is f at the new solution reuses it as the next first stage.
template <int S>
bool firstSameAsLast(const krt::dopri::Tableau<S>& tb) {
    for (int j = 0; j < S; ++j)
        if (tb.a[S - 1][j] != tb.b[j]) return false;
    return tb.c[S - 1] == 1.0;
}

// The same number of steps in a bare loop with the same tableau.
template <int S>
double bareRun(const krt::dopri::Tableau<S>& tb, int steps, double span) {
    SolverCallbackF volatile model = &arenstorf;
    SolverCallbackF f = model;
    int info[3] = {0, 0, 0};
    double y[4] = {kStart[0], kStart[1], kStart[2], kStart[3]}, arg[4], t = 0.0;
    double k[S][4];
    const double h = span / steps;
    const bool fsal = firstSameAsLast(tb);
    const auto start = std::chrono::steady_clock::now();
    f(info, &t, y, k[0]);
    for (int s = 0; s < steps; ++s) {
        if (s > 0) {
            if (fsal)
                std::copy(k[S - 1], k[S - 1] + 4, k[0]);
            else
                f(info, &t, y, k[0]);
        }
        for (int i = 1; i < S; ++i) {
            for (int m = 0; m < 4; ++m) {
                double sum = 0.0;
                for (int j = 0; j < i; ++j)
                    if (tb.a[i][j] != 0.0) sum += tb.a[i][j] * k[j][m];
                arg[m] = y[m] + h * sum;
            }
            double ts = t + tb.c[i] * h;
            f(info, &ts, arg, k[i]);
        }
        for (int m = 0; m < 4; ++m) {
            double sum = 0.0, e = 0.0;
            for (int i = 0; i < S; ++i) {
                sum += tb.b[i] * k[i][m];
                e += (tb.b[i] - tb.bhat[i]) * k[i][m];
            }
            y[m] += h * sum;
            g_sink = e;
        }
        t += h;
    }
    const double elapsed = secondsSince(start);
    g_sink = y[0];
    return elapsed;
}

template <int S>
void report(const char* name, const krt::dopri::Tableau<S>& tb, bool eight, int periods, double tol) {
    Counts best;
    double bare = 1e300;
    best.seconds = 1e300;
    for (int r = 0; r < 5; ++r) {
        const Counts c = methodRun(eight, periods, tol);
        if (c.seconds < best.seconds) best = c;
        bare = std::min(bare, bareRun(tb, best.steps, periods * kPeriod));
    }
    const double perStep = best.seconds / best.steps * 1e9;
    const double barePerStep = bare / best.steps * 1e9;
    const int bareEvaluations = firstSameAsLast(tb) ? S - 1 : S;
    // The method's evaluations (rejected attempts included) priced as in the bare loop.
    const double evaluationCost = barePerStep / bareEvaluations * best.evaluations / best.steps;
    std::printf("%s, Arenstorf, %d periods at tolerance %g (best of 5): %d steps, %d evaluations\n", name, periods,
                tol, best.steps, best.evaluations);
    std::printf("  bare tableau loop    : %.1f ns/step (%d evaluations/step)\n", barePerStep, bareEvaluations);
    std::printf("  method               : %.1f ns/step (%.2f evaluations/step)\n", perStep,
                double(best.evaluations) / best.steps);
    std::printf("  overhead per step    : %.1f ns (ratio %.2f)\n", perStep - barePerStep, perStep / barePerStep);
    std::printf("  beyond the evaluations: %.1f ns/step (ratio %.2f)\n", perStep - evaluationCost,
                perStep / evaluationCost);
}

}  // namespace

int main() {
    KorvaneThreadData data{};
    korvaneSetThreadData(&data);
    korvaneResetThreadData(0);
    report("DOPRI5", krt::dopri::kDormandPrince54, false, 200, 1e-8);
    report("DOPRI8", krt::dopri::kPrinceDormand87, true, 200, 1e-8);
    korvaneSetThreadData(nullptr);
    return 0;
}
