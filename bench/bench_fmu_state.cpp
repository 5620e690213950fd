// A drone state mid-flight (co-simulation, CVODE) through the built library:
// the time to serialise it (the baseline), the time to deserialise its image
// into a new state, and their ratio, all measured in the same run. Each
// figure is the median over many calls; the states made are freed outside
// the timed calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/drone_bench_support.hpp"

namespace {

using dronebench::kHover;
using dronebench::kInputs;

constexpr double kStep = 0.01;
constexpr int kFlightSteps = 200;
constexpr int kCalls = 400;

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    fmitest::FmuLibrary library(ALTIVEX_SO);
    if (!dronebench::loaded(library)) return 1;
    const fmitest::FmiFunctions& fmi = library.fmi();
    fmitest::RecordingLogger logger;
    fmi2CallbackFunctions callbacks = fmitest::makeCallbacks(&logger);
    fmi2Component c = fmi.Instantiate("drone", fmi2CoSimulation, ALTIVEX_GUID, nullptr, &callbacks, 0, 0);
    if (!c) return 1;
    fmi.SetupExperiment(c, fmi2True, 1e-4, 0.0, fmi2False, 0.0);
    fmi.SetReal(c, kInputs, 3, kHover);
    fmi.EnterInitializationMode(c);
    fmi.ExitInitializationMode(c);
    for (int k = 0; k < kFlightSteps; ++k)
        if (fmi.DoStep(c, k * kStep, kStep, fmi2True) != fmi2OK) {
            std::fprintf(stderr, "fmi2DoStep failed at t = %g\n", k * kStep);
            return 1;
        }
    fmi2FMUstate state = nullptr;
    std::size_t size = 0;
    if (fmi.GetFMUstate(c, &state) != fmi2OK || fmi.SerializedFMUstateSize(c, state, &size) != fmi2OK) return 1;
    std::vector<fmi2Byte> image(size);

    // First all the serialisations, then all the deserialisations, as a host
    // saving a flight's states and later reading them back.
    std::vector<double> serialise, deserialise;
    for (int k = 0; k < kCalls; ++k) {
        const auto start = Clock::now();
        const fmi2Status written = fmi.SerializeFMUstate(c, state, image.data(), size);
        serialise.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (written != fmi2OK) {
            std::fprintf(stderr, "fmi2SerializeFMUstate failed\n");
            return 1;
        }
    }
    for (int k = 0; k < kCalls; ++k) {
        fmi2FMUstate restored = nullptr;
        const auto start = Clock::now();
        const fmi2Status read = fmi.DeSerializeFMUstate(c, image.data(), size, &restored);
        deserialise.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (read != fmi2OK) {
            std::fprintf(stderr, "fmi2DeSerializeFMUstate failed\n");
            return 1;
        }
        fmi.FreeFMUstate(c, &restored);
    }
    fmi.FreeFMUstate(c, &state);
    fmi.FreeInstance(c);

    const double s = median(serialise), d = median(deserialise);
    std::printf("drone state at t = %g s, image of %zu bytes, median of %d calls\n", kFlightSteps * kStep, size,
                kCalls);
    std::printf("  serialise (baseline) : %.2f us\n", s * 1e6);
    std::printf("  deserialise          : %.2f us\n", d * 1e6);
    std::printf("  deserialise/serialise: %.1f\n", d / s);
    return 0;
}
