// The drone's 30 s hover in co-simulation at tolerance 1e-4 (communication
// step 0.01, one controller sample per step) through the built library: the
// real-time factor (simulated over wall-clock seconds), and the flight per
// communication step in units of one model-exchange derivative evaluation
// (the baseline, measured in the same run) and in the solver's counts.
#include <chrono>
#include <cstdio>

#include "bench/drone_bench_support.hpp"

namespace {

using fmitest::FmiFunctions;
using namespace dronebench;

constexpr double kTolerance = 1e-4;
constexpr double kStep = 0.01;
constexpr int kSteps = 3000;
constexpr int kRepeats = 3;
constexpr int kEvaluations = 20000;

// One hover flight; wall-clock seconds of its steps, or -1 on a failure. With
// logging on, the solver's statistics land in logger at termination.
double hover(const FmiFunctions& fmi, fmitest::RecordingLogger* logger, bool loggingOn) {
    fmi2CallbackFunctions callbacks = fmitest::makeCallbacks(logger);
    fmi2Component c = fmi.Instantiate("drone", fmi2CoSimulation, ALTIVEX_GUID, nullptr, &callbacks, 0, loggingOn);
    if (!c) return -1.0;
    fmi.SetupExperiment(c, fmi2True, kTolerance, 0.0, fmi2False, 0.0);
    fmi.SetReal(c, kInputs, 3, kHover);
    fmi.EnterInitializationMode(c);
    fmi.ExitInitializationMode(c);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kSteps; ++k) {
        if (fmi.DoStep(c, k * kStep, kStep, fmi2True) != fmi2OK) {
            std::fprintf(stderr, "fmi2DoStep failed at t = %g\n", k * kStep);
            fmi.FreeInstance(c);
            return -1.0;
        }
    }
    const double seconds = secondsSince(start);
    fmi.Terminate(c);
    fmi.FreeInstance(c);
    return seconds;
}

}  // namespace

int main() {
    fmitest::FmuLibrary library(ALTIVEX_SO);
    if (!loaded(library)) return 1;
    const FmiFunctions& fmi = library.fmi();
    const double evaluation = evaluationCost(fmi, kEvaluations, Read::Derivatives);
    if (evaluation < 0.0) {
        std::fprintf(stderr, "no model-exchange instance\n");
        return 1;
    }
    // The best of a few silent flights: the machine is shared.
    double flight = 0.0;
    for (int r = 0; r < kRepeats; ++r) {
        fmitest::RecordingLogger silent;
        const double seconds = hover(fmi, &silent, false);
        if (seconds < 0.0) return 1;
        if (r == 0 || seconds < flight) flight = seconds;
    }
    fmitest::RecordingLogger logger;
    if (hover(fmi, &logger, true) < 0.0) return 1;
    const auto records = logger.records();
    const long internal = countAfter(records, "Number of internal steps");
    const long f = countAfter(records, "Number of f function evaluations");
    const long g = countAfter(records, "Number of g function evaluations");
    const long jac = countAfter(records, "Number of Jacobian-evaluations");

    const double simulated = kSteps * kStep;
    std::printf("drone hover, %g s in %d communication steps of %g s, tolerance %g\n", simulated, kSteps, kStep,
                kTolerance);
    std::printf("  one derivative evaluation (baseline)     : %.3f us\n", evaluation * 1e6);
    std::printf("  flight (best of %d)                       : %.3f s\n", kRepeats, flight);
    std::printf("  real-time factor                         : %.1f\n", simulated / flight);
    std::printf("  per communication step                   : %.1f us = %.1f derivative evaluations\n",
                flight / kSteps * 1e6, flight / kSteps / evaluation);
    if (internal >= 0 && f >= 0 && g >= 0 && jac >= 0)
        std::printf("  per communication step: internal steps %.2f, f %.2f, g %.2f, Jacobians %.3f\n",
                    static_cast<double>(internal) / kSteps, static_cast<double>(f) / kSteps,
                    static_cast<double>(g) / kSteps, static_cast<double>(jac) / kSteps);
    return 0;
}
