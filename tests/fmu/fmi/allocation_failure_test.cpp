// The host's allocator refusing a block at any point of a whole lifecycle of
// the oscillator, in both interfaces: the call that meets the refusal
// returns fmi2Error (fmi2Instantiate a null instance) after logging why, and
// once the host has freed what it holds, every block the library took is
// back.
#include <functional>
#include <string>
#include <vector>

#include "fmu/fmi/value_references.hpp"
#include "tests/fmu/fmi/cosim_fixture.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// What a lifecycle holds besides the instance.
struct Lifecycle {
    // first and second are the FMU states the host must free itself at the end; image holds the
    // serialised bytes of first.
    FmuInstance* instance = nullptr;
    fmi2FMUstate first = nullptr;
    fmi2FMUstate second = nullptr;
    Bytes image;
};

// The name is what failure messages report as the place where the refusal was met.
struct Step {
    const char* name;
    std::function<fmi2Status(Lifecycle&)> call;
};

// One explicit Euler step of 0.01 s. It returns the first status that is not fmi2OK, so a refusal
// anywhere in the chain surfaces as that step's result.
fmi2Status eulerStep(Lifecycle& r) {
    FmuInstance* i = r.instance;
    std::vector<double> x(static_cast<std::size_t>(i->nx)), dx(x.size());
    fmi2Status s = fmi2GetContinuousStates(i, x.data(), x.size());
    if (s == fmi2OK) s = fmi2GetDerivatives(i, dx.data(), dx.size());
    if (s != fmi2OK) return s;
    for (std::size_t k = 0; k < x.size(); ++k) x[k] += 0.01 * dx[k];
    // The time is advanced before the new states are set.
    s = fmi2SetTime(i, i->time + 0.01);
    if (s == fmi2OK) s = fmi2SetContinuousStates(i, x.data(), x.size());
    fmi2Boolean enter = 0, stop = 0;
    if (s == fmi2OK) s = fmi2CompletedIntegratorStep(i, fmi2True, &enter, &stop);
    return s;
}

// The size is queried first, and the state is then serialised into a buffer of exactly that size.
fmi2Status serializeFirst(Lifecycle& r) {
    std::size_t size = 0;
    fmi2Status s = fmi2SerializedFMUstateSize(r.instance, r.first, &size);
    if (s != fmi2OK) return s;
    r.image.assign(size, 0);
    return fmi2SerializeFMUstate(r.instance, r.first, reinterpret_cast<fmi2Byte*>(r.image.data()), size);
}

// Seeds state 0 with 1 and asks for the directional derivative of derivative 1.
fmi2Status directionalDerivative(Lifecycle& r) {
    const fmi2ValueReference unknown = altivex::makeReference(altivex::kCategoryDerivative, 1);
    const fmi2ValueReference known = altivex::makeReference(altivex::kCategoryState, 0);
    const double seed = 1.0;
    double result = 0.0;
    return fmi2GetDirectionalDerivative(r.instance, &unknown, 1, &known, 1, &seed, &result);
}

// The calls the two lifecycles share after the solver or the host has
// advanced the instance: states got, serialised, read back and set, a
// directional derivative, then the end.
std::vector<Step> stateAndEndSteps(const std::function<fmi2Status(Lifecycle&)>& advance) {
    // Order matters here: serialise needs first, the deserialise step needs image, and the later
    // set needs second. fmi2FreeFMUstate then releases first before the end.
    return {
        {"fmi2GetFMUstate", [](Lifecycle& r) { return fmi2GetFMUstate(r.instance, &r.first); }},
        {"advance", advance},
        {"fmi2SetFMUstate", [](Lifecycle& r) { return fmi2SetFMUstate(r.instance, r.first); }},
        {"fmi2GetFMUstate again", [](Lifecycle& r) { return fmi2GetFMUstate(r.instance, &r.first); }},
        {"serialise", serializeFirst},
        {"fmi2DeSerializeFMUstate",
         [](Lifecycle& r) {
             return fmi2DeSerializeFMUstate(r.instance, reinterpret_cast<const fmi2Byte*>(r.image.data()),
                                            r.image.size(), &r.second);
         }},
        {"fmi2SetFMUstate deserialised", [](Lifecycle& r) { return fmi2SetFMUstate(r.instance, r.second); }},
        {"advance after the deserialised state", advance},
        {"fmi2GetDirectionalDerivative", directionalDerivative},
        {"fmi2FreeFMUstate", [](Lifecycle& r) { return fmi2FreeFMUstate(r.instance, &r.first); }},
        {"fmi2Terminate", [](Lifecycle& r) { return fmi2Terminate(r.instance); }},
        {"fmi2Reset", [](Lifecycle& r) { return fmi2Reset(r.instance); }},
    };
}

std::vector<Step> modelExchangeSteps() {
    std::vector<Step> steps = {
        {"fmi2SetupExperiment", [](Lifecycle& r) { return fmi2SetupExperiment(r.instance, fmi2False, 0, 0, fmi2False, 0); }},
        {"fmi2EnterInitializationMode", [](Lifecycle& r) { return fmi2EnterInitializationMode(r.instance); }},
        {"fmi2ExitInitializationMode", [](Lifecycle& r) { return fmi2ExitInitializationMode(r.instance); }},
        {"fmi2NewDiscreteStates",
         [](Lifecycle& r) {
             fmi2EventInfo info{};
             info.newDiscreteStatesNeeded = fmi2True;
             fmi2Status s = fmi2OK;
             while (s == fmi2OK && info.newDiscreteStatesNeeded) s = fmi2NewDiscreteStates(r.instance, &info);
             return s;
         }},
        {"fmi2EnterContinuousTimeMode", [](Lifecycle& r) { return fmi2EnterContinuousTimeMode(r.instance); }},
        {"Euler step", eulerStep},
    };
    // The shared steps follow the interface's own start-up, using the Euler step as the advance.
    for (Step& s : stateAndEndSteps(eulerStep)) steps.push_back(std::move(s));
    return steps;
}

std::vector<Step> coSimulationSteps() {
    // Each step starts at the instance's current time, so it continues from where the last one
    // ended.
    auto doStep = [](Lifecycle& r) { return fmi2DoStep(r.instance, r.instance->time, 0.05, fmi2True); };
    std::vector<Step> steps = {
        {"fmi2SetupExperiment", [](Lifecycle& r) { return fmi2SetupExperiment(r.instance, fmi2True, 1e-8, 0, fmi2False, 0); }},
        {"fmi2EnterInitializationMode", [](Lifecycle& r) { return fmi2EnterInitializationMode(r.instance); }},
        {"fmi2ExitInitializationMode", [](Lifecycle& r) { return fmi2ExitInitializationMode(r.instance); }},
        {"fmi2DoStep", doStep},
        {"fmi2SetRealInputDerivatives",
         [](Lifecycle& r) {
             const fmi2ValueReference u = altivex::makeReference(altivex::kCategoryInput, 0);
             const fmi2Integer order = 1;
             const fmi2Real slope = 0.5;
             return fmi2SetRealInputDerivatives(r.instance, &u, 1, &order, &slope);
         }},
        {"fmi2DoStep with input derivatives", doStep},
    };
    for (Step& s : stateAndEndSteps(doStep)) steps.push_back(std::move(s));
    return steps;
}

class AllocationFailureTest : public cosimtest::CosimTest,
                              public ::testing::WithParamInterface<fmi2Type> {};

// Round n refuses the n-th allocation of a fresh lifecycle. Rounds continue until one runs through
// without any refusal, so every allocation point is met once.
TEST_P(AllocationFailureTest, EveryRefusedBlockEndsInAnErrorAndLeavesNothing) {
    const fmi2Type type = GetParam();
    const std::vector<Step> steps = type == fmi2CoSimulation ? coSimulationSteps() : modelExchangeSteps();
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
        // This caps the loop in case refusals never stop.
        ASSERT_LT(n, 2000) << "the lifecycle never completes";
        // These counts are taken before each round so that only this round's blocks and refusals
        // are compared.
        const long blocksBefore = fmitest::CountingAllocator::outstanding();
        const long refusedBefore = fmitest::CountingAllocator::refused();
        logger_.clear();
        fmitest::CountingAllocator::failAfter(n);
        Lifecycle r;
        r.instance = static_cast<FmuInstance*>(
            fmi2Instantiate("osc", type, OSCILLATOR_GUID, nullptr, &callbacks_, fmi2False, fmi2False));
        // An empty failedAt means every step returned fmi2OK.
        std::string failedAt = r.instance ? "" : "fmi2Instantiate";
        for (std::size_t k = 0; r.instance && k < steps.size(); ++k) {
            const fmi2Status status = steps[k].call(r);
            if (status == fmi2OK) continue;
            failedAt = steps[k].name;
            // Only the first status that is not fmi2OK is checked, and it must be fmi2Error.
            EXPECT_EQ(status, fmi2Error) << failedAt;
            break;
        }
        // The refusal count is read before failAfter is reset, so only the lifecycle's own calls
        // are counted.
        const bool refused = fmitest::CountingAllocator::refused() > refusedBefore;
        fmitest::CountingAllocator::failAfter(0);
        // The host frees what it holds.
        if (r.instance) {
            // Both states are freed even when no step took them, and each free must still return
            // fmi2OK.
            EXPECT_EQ(fmi2FreeFMUstate(r.instance, &r.first), fmi2OK);
            EXPECT_EQ(fmi2FreeFMUstate(r.instance, &r.second), fmi2OK);
            fmi2FreeInstance(r.instance);
        }
        // Equal counts mean every block the library took during the round is back.
        EXPECT_EQ(fmitest::CountingAllocator::outstanding(), blocksBefore) << "blocks left after " << failedAt;
        // A refusal always shows as a failure, and only a refusal.
        EXPECT_EQ(refused, !failedAt.empty()) << failedAt;
        // A round without any refusal means the lifecycle needed fewer than n blocks, so the
        // search is done.
        if (!refused) break;
        // The log check applies only when an instance exists.
        if (r.instance) {
            bool errorLogged = false;
            for (const auto& record : logger_.records()) errorLogged = errorLogged || record.status == fmi2Error;
            EXPECT_TRUE(errorLogged) << failedAt;
        }
    }
    // The round that ends the loop is above 20 only if rounds 1 to 20 each met a refusal. The
    // lifecycle must therefore take at least 20 blocks.
    EXPECT_GT(n, 20);  // the lifecycle takes blocks all along
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, AllocationFailureTest,
                         ::testing::Values(fmi2ModelExchange, fmi2CoSimulation),
                         [](const auto& info) {
                             // These names tell the two parameterised runs apart in the test
                             // output.
                             return std::string(info.param == fmi2CoSimulation ? "CoSimulation" : "ModelExchange");
                         });

}  // namespace
