// The drone's model-exchange evaluation with the model linked in process:
// the cost of one derivative evaluation; of derivatives and event indicators
// at the same point, against the derivatives alone; and of linear system 4's
// assembly from the balances expanded in the accelerations, against its
// assembly from eleven evaluations of the balances (the reference the tests
// compare with), giving the derivative evaluation as it was with that
// assembly; and of the solve of system 4 alone, its share of a derivative
// evaluation, against the same solve through the LAPACK calls instead of the
// small-system loops. All baselines are measured in this run.
#include <chrono>
#include <cstdio>

#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/model/dynamics/acceleration_expansion.hpp"
#include "fmu/model/dynamics/acceleration_system.hpp"
#include "runtime/solvers/dense_systems.hpp"
#include "tests/fmu/fmi/fmi_in_process.hpp"
#include "tests/fmu/host/fmi_host.hpp"

namespace {

constexpr fmi2ValueReference kInputs[] = {(5u << 24) | 0u, (5u << 24) | 1u, (5u << 24) | 2u};
constexpr double kHover[] = {0.25, 0.0, 0.25};
constexpr int kStates = 24;
constexpr int kIndicators = 20;
constexpr int kCalls = 20000;
constexpr int kRounds = 5;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A model-exchange instance in continuous-time mode at the hover inputs.
fmi2Component hoveringInstance(fmi2CallbackFunctions* callbacks) {
    fmi2Component c = fmi2Instantiate("drone", fmi2ModelExchange, ALTIVEX_GUID, nullptr, callbacks, 0, 0);
    if (!c) return nullptr;
    fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
    fmi2SetReal(c, kInputs, 3, kHover);
    fmi2EnterInitializationMode(c);
    fmi2ExitInitializationMode(c);
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded) fmi2NewDiscreteStates(c, &info);
    fmi2EnterContinuousTimeMode(c);
    return c;
}

// Seconds per point: each point moves the states slightly, so that the
// model is evaluated anew as an integrator asks, and reads the derivatives,
// the indicators or both.
double pointCost(fmi2Component c, bool derivatives, bool indicators) {
    double x[kStates], dx[kStates], z[kIndicators], sum = 0.0;
    fmi2GetContinuousStates(c, x, kStates);
    const double x2 = x[2];
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kCalls; ++k) {
        x[2] = x2 - 1e-9 * (k % 1000 + 1);
        fmi2SetContinuousStates(c, x, kStates);
        if (derivatives) fmi2GetDerivatives(c, dx, kStates), sum += dx[8];
        if (indicators) fmi2GetEventIndicators(c, z, kIndicators), sum += z[0];
    }
    const double seconds = secondsSince(start) / kCalls;
    x[2] = x2;
    fmi2SetContinuousStates(c, x, kStates);
    if (sum != sum) std::printf("results are not numbers\n");
    return seconds;
}

// Seconds per assembly of system 4 at the instance's last evaluated point.
double assemblyCost(FmuInstance* instance, bool expanded) {
    int request = 2, level = 2, QiErr = 0;
    altivex::EquationFrame f{&request, &level, &instance->time, instance->x, nullptr, instance->u, instance->p,
                             nullptr, nullptr, instance->xd, instance->y, instance->w, instance->z,
                             instance->modelTimeEvents, instance->modelFlags, instance->stringParameters,
                             instance->modelData, &QiErr};
    double A[100] = {}, b[10], sum = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kCalls; ++k) {
        if (expanded) {
            altivex::drone::accelerationCoefficients(f.auxiliaries, f.realParameters, A);
            altivex::drone::accelerationKnownParts(f.auxiliaries, f.states, f.realParameters, b);
        } else {
            altivex::drone::assembleFromResiduals(f, A, b);
        }
        sum += A[k % 100] + b[k % 10];
    }
    const double seconds = secondsSince(start) / kCalls;
    if (sum != sum) std::printf("results are not numbers\n");
    return seconds;
}

// Seconds per solve of system 4 as the derivative evaluation solves it
// (equilibrated rank-revealing QR, mode 3, a new factorisation each time),
// its matrix assembled at the instance's last evaluated point; through
// vtrli5_, or through the solver core with the LAPACK kernels.
double solveCost(FmuInstance* instance, bool lapack) {
    constexpr int kSystem = 4, kMode = 3, kOrder = 10;
    double A[kOrder * kOrder] = {}, b[kOrder], x[kOrder], x0[kOrder] = {}, work[160], sum = 0.0;
    int iwork[2 * kOrder + 1], state = 0, error = 0, result = krt::kSolved;
    const int reportSwitch = 0, flagWord = 0;
    altivex::drone::accelerationCoefficients(instance->w, instance->p, A);
    altivex::drone::accelerationKnownParts(instance->w, instance->x, instance->p, b);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kCalls; ++k) {
        for (int i = 0; i < kOrder; ++i) x[i] = b[i];
        state = 0;
        if (lapack) {
            const double tol = krt::kRankTolerance;
            krt::solveDenseCore(krt::DenseKernels::lapack, &kMode, A, &kOrder, &kOrder, x, x0, &tol, iwork, work,
                                iwork + kOrder + 1, &state, &result, &kSystem, nullptr, nullptr, nullptr);
        } else {
            vtrli5_(&kSystem, &kMode, A, &kOrder, &kOrder, x, x0, &instance->time, &reportSwitch, &flagWord, work,
                    iwork, &state, nullptr, &error, nullptr);
        }
        sum += x[k % kOrder];
    }
    const double seconds = secondsSince(start) / kCalls;
    if (sum != sum || error != 0 || result == krt::kRejected) std::printf("the solve failed\n");
    return seconds;
}

}  // namespace

int main() {
    fmitest::RecordingLogger logger;
    fmi2CallbackFunctions callbacks = fmitest::makeCallbacks(&logger);
    fmi2Component c = hoveringInstance(&callbacks);
    if (!c) {
        std::fprintf(stderr, "no model-exchange instance\n");
        return 1;
    }
    // Best of a few rounds: other work on the machine only adds time.
    double derivatives = 1e9, both = 1e9, indicators = 1e9, expanded = 1e9, differences = 1e9, solve = 1e9,
           lapackSolve = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        derivatives = std::min(derivatives, pointCost(c, true, false));
        both = std::min(both, pointCost(c, true, true));
        indicators = std::min(indicators, pointCost(c, false, true));
        double dx[kStates];
        fmi2GetDerivatives(c, dx, kStates);
        expanded = std::min(expanded, assemblyCost(static_cast<FmuInstance*>(c), true));
        differences = std::min(differences, assemblyCost(static_cast<FmuInstance*>(c), false));
        solve = std::min(solve, solveCost(static_cast<FmuInstance*>(c), false));
        lapackSolve = std::min(lapackSolve, solveCost(static_cast<FmuInstance*>(c), true));
    }
    fmi2FreeInstance(c);

    const double before = derivatives - expanded + differences;
    std::printf("drone model exchange at hover, best of %d rounds of %d points\n", kRounds, kCalls);
    std::printf("  one derivative evaluation                 : %.3f us\n", derivatives * 1e6);
    std::printf("  system 4 assembly, expanded               : %.3f us\n", expanded * 1e6);
    std::printf("  system 4 assembly, eleven balances        : %.3f us\n", differences * 1e6);
    std::printf("  derivative evaluation with that assembly  : %.3f us (baseline)\n", before * 1e6);
    std::printf("  derivative evaluation / baseline          : %.3f\n", derivatives / before);
    std::printf("  derivatives and indicators / derivatives  : %.3f\n", both / derivatives);
    std::printf("  indicators alone / derivatives            : %.3f\n", indicators / derivatives);
    std::printf("  system 4 solve                            : %.3f us\n", solve * 1e6);
    std::printf("  system 4 solve / derivative evaluation    : %.3f\n", solve / derivatives);
    std::printf("  system 4 solve, LAPACK calls              : %.3f us (baseline)\n", lapackSolve * 1e6);
    std::printf("  system 4 solve / LAPACK calls             : %.3f\n", solve / lapackSolve);
    return 0;
}
