// The drone's 30 s co-simulation flight (communication step 0.01, the hover
// set points, logging off) through the built library: time per
// communication step, the cost of one derivative evaluation and of one
// event-indicator evaluation of the model (the baselines, measured in the
// same run through model exchange), and the share of the flight spent
// outside the model's own evaluation (FMI layer, CVODE's bookkeeping),
// estimated from the solver's counts of model evaluations. Logging is
// switched on only for the statistics that fmi2Terminate reports.
#include <chrono>
#include <cstdio>

#include "bench/drone_bench_support.hpp"

using fmitest::FmiFunctions;
using namespace dronebench;

int main() {
    fmitest::FmuLibrary library(ALTIVEX_SO);
    if (!loaded(library)) return 1;
    const FmiFunctions& fmi = library.fmi();
    const double evaluation = evaluationCost(fmi, 20000, Read::Derivatives);
    const double indicators = evaluationCost(fmi, 20000, Read::Indicators);
    if (evaluation < 0.0 || indicators < 0.0) {
        std::fprintf(stderr, "no model-exchange instance\n");
        return 1;
    }

    fmitest::RecordingLogger logger;
    fmi2CallbackFunctions callbacks = fmitest::makeCallbacks(&logger);
    fmi2Component c = fmi.Instantiate("drone", fmi2CoSimulation, ALTIVEX_GUID, nullptr, &callbacks, 0, 0);
    if (!c) {
        std::fprintf(stderr, "no co-simulation instance\n");
        return 1;
    }
    fmi.SetupExperiment(c, fmi2True, 1e-8, 0.0, fmi2False, 0.0);
    fmi.SetReal(c, kInputs, 3, kHover);
    fmi.EnterInitializationMode(c);
    fmi.ExitInitializationMode(c);
    const int steps = 3000;
    const double h = 0.01;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < steps; ++k) {
        if (fmi.DoStep(c, k * h, h, fmi2True) != fmi2OK) {
            std::fprintf(stderr, "fmi2DoStep failed at t = %g\n", k * h);
            return 1;
        }
    }
    const double flight = secondsSince(start);
    fmi.SetDebugLogging(c, fmi2True, 0, nullptr);  // for the solver's statistics
    fmi.Terminate(c);
    const auto records = logger.records();
    const long f = countAfter(records, "Number of f function evaluations");
    const long g = countAfter(records, "Number of g function evaluations");
    const long jac = countAfter(records, "Number of Jacobian-evaluations");
    bool grouped = false;
    for (const auto& r : records) {
        const std::size_t at = r.message.find("Grouping used");
        grouped = grouped || (at != std::string::npos && r.message.find(": yes", at) != std::string::npos);
    }
    fmi.FreeInstance(c);

    std::printf("drone co-simulation, 30 s in %d communication steps of %g s\n", steps, h);
    std::printf("  one derivative evaluation (baseline)     : %.3f us\n", evaluation * 1e6);
    std::printf("  one event-indicator evaluation           : %.3f us = %.2f derivative evaluations\n",
                indicators * 1e6, indicators / evaluation);
    std::printf("  flight                                   : %.3f s\n", flight);
    std::printf("  per communication step                   : %.1f us = %.1f derivative evaluations\n",
                flight / steps * 1e6, flight / steps / evaluation);
    if (f >= 0 && g >= 0 && jac >= 0) {
        // A difference-quotient Jacobian costs one evaluation per column
        // group (one per state without grouping).
        const int columns = grouped ? kJacobianGroups : kStates;
        const double model =
            static_cast<double>(f + jac * columns) * evaluation + static_cast<double>(g) * indicators;
        std::printf("  model evaluations (f %ld, g %ld, Jacobians %ld x %d): %.3f s\n", f, g, jac, columns, model);
        std::printf("  share outside the model's evaluation     : %.1f %%\n", 100.0 * (1.0 - model / flight));
    } else {
        std::printf("  the solver logged no statistics: share outside the model not estimated\n");
    }
    return 0;
}
