// Directional derivatives of the linear test model equal its matrices; the
// knowns are put back on every way out; input and output derivatives are
// checked and refused where they do not apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/support/model_messages.hpp"
#include "tests/fmu/fmi/fmi_in_process.hpp"
#include "tests/fmu/host/fmi_host.hpp"
#include "tests/fmu/linear/linear_model.hpp"


namespace {

using linear::kA;
using linear::kB;
using linear::kC;
using linear::kD;

fmi2ValueReference state(int k) { return 0x02000000u + static_cast<unsigned>(k); }
fmi2ValueReference derivative(int k) { return 0x23000000u + static_cast<unsigned>(k); }
fmi2ValueReference output(int k) { return 0x14000000u + static_cast<unsigned>(k); }
constexpr fmi2ValueReference kU = 0x05000000u;

int g_evaluations = 0;
int g_failFrom = 0;  // evaluations from this one on fail (0: none)

void countAndFail(int request) {
    if (request == 7) return;
    ++g_evaluations;
    if (g_failFrom > 0 && g_evaluations >= g_failFrom) modelError("evaluation refused");
}

class LinearTest : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = fmitest::CountingAllocator::outstanding();
        g_evaluations = 0;
        g_failFrom = 0;
        linearTestHook = &countAndFail;
    }
    void TearDown() override {
        for (FmuInstance* i : instances_) fmi2FreeInstance(i);
        linearTestHook = nullptr;
        EXPECT_EQ(fmitest::CountingAllocator::outstanding(), before_);
    }
    // An instance in continuous-time mode (model exchange) or step mode
    // (co-simulation) at time 0, with u = 0.25.
    FmuInstance* running(fmi2Type type) {
        auto* i = static_cast<FmuInstance*>(
            fmi2Instantiate("lin", type, LINEAR_GUID, nullptr, &callbacks_, fmi2False, fmi2True));
        EXPECT_NE(i, nullptr);
        instances_.push_back(i);
        const double u = 0.25;
        EXPECT_EQ(fmi2SetReal(i, &kU, 1, &u), fmi2OK);
        EXPECT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        if (type == fmi2ModelExchange) {
            EXPECT_EQ(fmitest::enterContinuousTime(i), fmi2OK);
        }
        return i;
    }
    std::string lastProblem() const {
        std::string text;
        for (const auto& r : logger_.records())
            if (r.status != fmi2OK) text = r.message;
        return text;
    }
    std::vector<double> knowns(FmuInstance* i) { return {i->x[0], i->x[1], i->x[2], i->u[0]}; }
    // Evaluates the model at the current values, so that the next call's
    // base values need no evaluation.
    void settle(FmuInstance* i) {
        const fmi2ValueReference all[] = {derivative(0), output(0)};
        double v[2];
        ASSERT_EQ(fmi2GetReal(i, all, 2, v), fmi2OK);
    }

    fmitest::RecordingLogger logger_;
    fmi2CallbackFunctions callbacks_ = fmitest::makeCallbacks(&logger_);
    std::vector<FmuInstance*> instances_;
    long before_ = 0;
};

// Each unit seed on a state or the input gives one column of [A B; C D].
TEST_F(LinearTest, DirectionalDerivativesAreTheModelsMatrices) {
    FmuInstance* i = running(fmi2ModelExchange);
    const fmi2ValueReference knownRefs[] = {state(0), state(1), state(2), kU};
    const fmi2ValueReference unknownRefs[] = {derivative(0), derivative(1), derivative(2), output(0), output(1)};
    const std::vector<double> before = knowns(i);
    for (int column = 0; column < 4; ++column) {
        double seed[4] = {0, 0, 0, 0};
        seed[column] = 1.0;
        double result[5] = {9, 9, 9, 9, 9};
        settle(i);
        const int evaluations = g_evaluations;
        ASSERT_EQ(fmi2GetDirectionalDerivative(i, unknownRefs, 5, knownRefs, 4, seed, result), fmi2OK);
        EXPECT_EQ(g_evaluations - evaluations, 2) << "one evaluation on each side";
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(result[r], column < 3 ? kA[r][column] : kB[r][0], 1e-9) << r << "," << column;
        for (int r = 0; r < 2; ++r)
            EXPECT_NEAR(result[3 + r], column < 3 ? kC[r][column] : kD[r][0], 1e-9) << r << "," << column;
        EXPECT_EQ(knowns(i), before);
    }
    // A combined seed gives the combination; a zero seed gives zeros and
    // still evaluates twice.
    const double seed[] = {1.0, -2.0, 0.5, 4.0};
    double result[5];
    ASSERT_EQ(fmi2GetDirectionalDerivative(i, unknownRefs, 5, knownRefs, 4, seed, result), fmi2OK);
    for (int r = 0; r < 3; ++r) {
        double expected = kB[r][0] * seed[3];
        for (int c = 0; c < 3; ++c) expected += kA[r][c] * seed[c];
        EXPECT_NEAR(result[r], expected, 1e-8);
    }
    const double zero[] = {0, 0, 0, 0};
    settle(i);
    const int evaluations = g_evaluations;
    ASSERT_EQ(fmi2GetDirectionalDerivative(i, unknownRefs, 5, knownRefs, 4, zero, result), fmi2OK);
    EXPECT_EQ(g_evaluations - evaluations, 2);
    for (double v : result) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(knowns(i), before);
    EXPECT_EQ(i->flags->jacobianEvaluation, 0);
}

// The knowns hold their values from before the call when a known is refused
// half-way, when one side fails (one-sided quotient) and when both fail.
TEST_F(LinearTest, KnownsAreRestoredOnEveryWayOut) {
    FmuInstance* i = running(fmi2ModelExchange);
    const std::vector<double> before = knowns(i);
    const fmi2ValueReference unknownRefs[] = {derivative(0)};
    const double seed[] = {1.0, 1.0};

    // The second known (an output) may not be set in continuous-time mode.
    const fmi2ValueReference refusedSecond[] = {state(0), output(0)};
    double result[1] = {7};
    EXPECT_EQ(fmi2GetDirectionalDerivative(i, unknownRefs, 1, refusedSecond, 2, seed, result), fmi2Warning);
    EXPECT_EQ(knowns(i), before);
    EXPECT_EQ(result[0], 0.0);

    // The minus side fails: the forward quotient is used.
    const fmi2ValueReference oneKnown[] = {state(0)};
    settle(i);
    g_failFrom = g_evaluations + 2;  // base values are valid; plus evaluates, minus fails
    EXPECT_EQ(fmi2GetDirectionalDerivative(i, unknownRefs, 1, oneKnown, 1, seed, result), fmi2OK);
    EXPECT_NEAR(result[0], kA[0][0], 1e-9);
    EXPECT_EQ(knowns(i), before);
    EXPECT_EQ(i->fmiState, kFmiContinuousTimeMode);

    // Both sides fail: the failure is reported, the knowns are back.
    g_failFrom = 0;
    settle(i);
    g_failFrom = g_evaluations + 1;
    EXPECT_EQ(fmi2GetDirectionalDerivative(i, unknownRefs, 1, oneKnown, 1, seed, result), fmi2Discard);
    EXPECT_EQ(result[0], 0.0);
    EXPECT_EQ(knowns(i), before);
    EXPECT_EQ(i->flags->jacobianEvaluation, 0);
    g_failFrom = 0;
}

// The perturbation follows |value| + 1: 1e-5 at 0, 1.01e-3 at 100.
TEST_F(LinearTest, PerturbationScalesWithTheKnown) {
    FmuInstance* i = running(fmi2ModelExchange);
    for (double value : {0.0, 100.0}) {
        ASSERT_EQ(fmi2SetReal(i, &kU, 1, &value), fmi2OK);
        const double seed = 1.0;
        const fmi2ValueReference y1 = output(1);
        double result = 0;
        ASSERT_EQ(fmi2GetDirectionalDerivative(i, &y1, 1, &kU, 1, &seed, &result), fmi2OK);
        EXPECT_NEAR(result, kD[1][0], 1e-9);
        EXPECT_NEAR(i->known[1][0] - value, (value + 1.0) * 1e-5, 1e-15 * (value + 1.0));
    }
}

TEST_F(LinearTest, InputAndOutputDerivativesOnlyForCoSimulation) {
    FmuInstance* me = running(fmi2ModelExchange);
    const fmi2Integer first = 1;
    double value = 2.0;
    EXPECT_EQ(fmi2SetRealInputDerivatives(me, &kU, 1, &first, &value), fmi2Error);
    EXPECT_EQ(lastProblem(), "fmi2SetRealInputDerivatives: not available for model exchange");
    const fmi2ValueReference y0 = output(0);
    EXPECT_EQ(fmi2GetRealOutputDerivatives(me, &y0, 1, &first, &value), fmi2Error);
    EXPECT_EQ(lastProblem(), "fmi2GetRealOutputDerivatives: not available for model exchange");

    FmuInstance* cs = running(fmi2CoSimulation);
    EXPECT_EQ(fmi2SetRealInputDerivatives(cs, &kU, 1, &first, &value), fmi2OK);
    EXPECT_EQ(cs->ioDerivatives->du[0], 2.0);
    EXPECT_EQ(cs->ioDerivatives->u0[0], 0.25);
    EXPECT_EQ(cs->ioDerivatives->valid, 1);

    struct Refusal {
        fmi2ValueReference vr;
        size_t n;
        fmi2Integer order;
        fmi2Status status;
        const char* message;
    } inputs[] = {
        {kU, 2, 1, fmi2Warning, "fmi2SetRealInputDerivatives: invalid nvr = 2 (number of inputs = 1), ignoring call"},
        {kU, 0, 1, fmi2Warning, "fmi2SetRealInputDerivatives: invalid nvr = 0 (number of inputs = 1), ignoring call"},
        {kU, 1, 2, fmi2Warning, "fmi2SetRealInputDerivatives: derivative order 2 is not supported"},
        {y0, 1, 1, fmi2Warning, "fmi2SetRealInputDerivatives: variable is not input"},
        {kU + 1, 1, 1, fmi2Error, "fmi2SetRealInputDerivatives: #r83886081# is not a valid value reference"},
    };
    for (const Refusal& r : inputs) {
        const fmi2ValueReference vr[2] = {r.vr, r.vr};
        const fmi2Integer order[2] = {r.order, r.order};
        const double values[2] = {1, 1};
        EXPECT_EQ(fmi2SetRealInputDerivatives(cs, vr, r.n, order, values), r.status) << r.message;
        EXPECT_EQ(lastProblem(), r.message);
    }

    // Before any step the interval is 0: the estimate is 0 with a warning.
    double d = 5;
    EXPECT_EQ(fmi2GetRealOutputDerivatives(cs, &y0, 1, &first, &d), fmi2OK);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(lastProblem(), "fmi2GetRealOutputDerivatives: time interval for estimate is 0.000000, returning 0");
    // With outputs saved 0.5 before now: the difference quotient; order 2 is 0.
    cs->ioDerivatives->previousOutputTime = -0.5;
    cs->ioDerivatives->previousOutputs[0] = 0.0;
    const fmi2Integer orders[] = {1, 2};
    const fmi2ValueReference twice[] = {y0, y0};
    double two[2] = {9, 9};
    EXPECT_EQ(fmi2GetRealOutputDerivatives(cs, twice, 2, orders, two), fmi2OK);
    EXPECT_DOUBLE_EQ(two[0], cs->y[0] / 0.5);
    EXPECT_EQ(two[1], 0.0);
    const fmi2Integer zeroOrder = 0;
    EXPECT_EQ(fmi2GetRealOutputDerivatives(cs, &y0, 1, &zeroOrder, &d), fmi2Warning);
    EXPECT_EQ(lastProblem(), "fmi2GetRealOutputDerivatives: derivative order 0 is not allowed");
    const fmi2ValueReference beyond = output(2);
    EXPECT_EQ(fmi2GetRealOutputDerivatives(cs, &beyond, 1, &first, &d), fmi2Error);
}

// Without a pending time event the event info says so and leaves the
// host's next event time as it was.
TEST_F(LinearTest, NoTimeEventPendingLeavesTheNextEventTime) {
    auto* i = static_cast<FmuInstance*>(
        fmi2Instantiate("lin", fmi2ModelExchange, LINEAR_GUID, nullptr, &callbacks_, fmi2False, fmi2False));
    ASSERT_NE(i, nullptr);
    instances_.push_back(i);
    ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
    fmi2EventInfo info{};
    info.nextEventTime = 123.0;
    ASSERT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
    EXPECT_EQ(info.nextEventTimeDefined, fmi2False);
    EXPECT_EQ(info.nextEventTime, 123.0);
}

}  // namespace
