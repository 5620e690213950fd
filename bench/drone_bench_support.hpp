// What the drone benchmarks that load the built FMU library share: the hover
// set points, the solver's counts from its statistics, and the cost of one
// model-exchange evaluation (their baseline).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fmu/host/fmi_host.hpp"

namespace dronebench {

// The three set-point inputs and their hover values.
inline constexpr fmi2ValueReference kInputs[] = {(5u << 24) | 0u, (5u << 24) | 1u, (5u << 24) | 2u};
inline constexpr double kHover[] = {0.25, 0.0, 0.25};
inline constexpr int kStates = 24;
inline constexpr int kIndicators = 20;
inline constexpr int kJacobianGroups = 21;  // the drone's column groups of its Jacobian

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The count after "label" in the solver's statistics, -1 when not logged.
inline long countAfter(const std::vector<fmitest::LogRecord>& records, const char* label) {
    for (const auto& r : records) {
        const std::size_t at = r.message.find(label);
        if (at == std::string::npos) continue;
        const std::size_t colon = r.message.find(':', at);
        if (colon != std::string::npos) return std::strtol(r.message.c_str() + colon + 1, nullptr, 10);
    }
    return -1;
}

// Seconds per evaluation: each call sets slightly moved states so that the
// model is evaluated anew, as an integrator asks, then reads the
// derivatives or the event indicators. -1 without an instance.
enum class Read { Derivatives, Indicators };
inline double evaluationCost(const fmitest::FmiFunctions& fmi, int calls, Read read) {
    fmitest::RecordingLogger logger;
    fmi2CallbackFunctions callbacks = fmitest::makeCallbacks(&logger);
    fmi2Component c = fmi.Instantiate("drone", fmi2ModelExchange, ALTIVEX_GUID, nullptr, &callbacks, 0, 0);
    if (!c) return -1.0;
    fmi.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
    fmi.SetReal(c, kInputs, 3, kHover);
    fmi.EnterInitializationMode(c);
    fmi.ExitInitializationMode(c);
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded) fmi.NewDiscreteStates(c, &info);
    fmi.EnterContinuousTimeMode(c);
    double x[kStates], dx[kStates], z[kIndicators], sum = 0.0;
    fmi.GetContinuousStates(c, x, kStates);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < calls; ++k) {
        x[2] = -1e-9 * (k % 1000);
        fmi.SetContinuousStates(c, x, kStates);
        if (read == Read::Derivatives) {
            fmi.GetDerivatives(c, dx, kStates);
            sum += dx[8];
        } else {
            fmi.GetEventIndicators(c, z, kIndicators);
            sum += z[0];
        }
    }
    const double seconds = secondsSince(start) / calls;
    if (sum != sum) std::printf("results are not numbers\n");
    fmi.FreeInstance(c);
    return seconds;
}

// The built library, loaded; reports on standard error when it cannot be.
inline bool loaded(const fmitest::FmuLibrary& library) {
    if (library.ok()) return true;
    std::fprintf(stderr, "cannot load %s: %s\n", ALTIVEX_SO, library.error().c_str());
    return false;
}

}  // namespace dronebench
