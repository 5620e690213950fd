// Model exchange on the oscillator: how fmi2NewDiscreteStates drives the
// event passes, what it reports, and the checks of the vector functions.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fmu/support/event_runtime.hpp"
#include "fmu/support/model_messages.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"

namespace {

FmuInstance* g_instance = nullptr;
std::vector<int> g_runStates;  // run state at the start of each model pass
bool g_terminate = false;

void recordPass(int request) {
    if (request == 7 || !g_instance) return;
    g_runStates.push_back(g_instance->modelData->runState);
    if (g_terminate) terminateModel("stop here");
}

class ModelExchangeTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        g_runStates.clear();
        g_terminate = false;
        oscillatorTestHook = &recordPass;
    }
    void TearDown() override {
        g_instance = nullptr;
        FrameTest::TearDown();
    }
    FmuInstance* inEventMode() {
        FmuInstance* i = make(fmi2ModelExchange, 1);
        g_instance = i;
        EXPECT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        g_runStates.clear();
        return i;
    }
};

TEST_F(ModelExchangeTest, FirstEventPassIsFreshLaterOnesFollowSetInputs) {
    FmuInstance* i = inEventMode();
    const fmi2ValueReference u = 0x05000000u;
    const double one = 1.0;
    ASSERT_EQ(fmi2SetReal(i, &u, 1, &one), fmi2OK);  // set before the first pass: still one fresh evaluation
    fmi2EventInfo info{};
    info.nextEventTime = -5.0;
    ASSERT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
    ASSERT_FALSE(g_runStates.empty());
    EXPECT_EQ(g_runStates.front(), 2);
    EXPECT_EQ(std::count(g_runStates.begin(), g_runStates.end(), 5), 0);
    EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
    EXPECT_EQ(i->fmiState, kFmiEventModeConverged);
    EXPECT_EQ(info.terminateSimulation, fmi2False);
    EXPECT_EQ(info.nextEventTimeDefined, fmi2True);  // the sample clock's next tick
    EXPECT_EQ(info.nextEventTime, 0.01);

    // An input set in event mode: an evaluation without event preparation
    // (run state 5), then the event pass (run state 3).
    g_runStates.clear();
    const double two = 2.0;
    ASSERT_EQ(fmi2SetReal(i, &u, 1, &two), fmi2OK);
    ASSERT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
    ASSERT_FALSE(g_runStates.empty());
    EXPECT_EQ(g_runStates.front(), 5);
    EXPECT_NE(std::find(g_runStates.begin(), g_runStates.end(), 3), g_runStates.end());
    g_runStates.clear();
    ASSERT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
    ASSERT_FALSE(g_runStates.empty());
    EXPECT_EQ(g_runStates.front(), 3);

    // States changed by the event pass are reported.
    EXPECT_EQ(info.valuesOfContinuousStatesChanged, fmi2False);
}

TEST_F(ModelExchangeTest, ModelThatTerminatesDuringTheEventIteration) {
    FmuInstance* i = inEventMode();
    g_terminate = true;
    fmi2EventInfo info{};
    EXPECT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
    EXPECT_EQ(info.terminateSimulation, fmi2True);
    EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
    EXPECT_EQ(info.nextEventTimeDefined, fmi2False);
    EXPECT_EQ(i->fmiState, kFmiEventModeConverged);
    EXPECT_EQ(i->terminatedByModel, 1);
    EXPECT_EQ(lastProblem(), "");
    // The indicators are returned as they are, without evaluating.
    ASSERT_EQ(fmi2EnterContinuousTimeMode(i), fmi2OK);
    ASSERT_EQ(fmi2SetTime(i, 0.005), fmi2OK);
    g_runStates.clear();
    double z[2];
    EXPECT_EQ(fmi2GetEventIndicators(i, z, 2), fmi2OK);
    EXPECT_TRUE(g_runStates.empty());
    fmi2Boolean enter = 1, stop = 0;
    EXPECT_EQ(fmi2CompletedIntegratorStep(i, fmi2True, &enter, &stop), fmi2OK);
    EXPECT_EQ(stop, fmi2True);
    EXPECT_EQ(enter, fmi2False);
    g_terminate = false;
}

TEST_F(ModelExchangeTest, VectorFunctionsCheckTheirCounts) {
    FmuInstance* i = inEventMode();
    fmi2EventInfo info{};
    ASSERT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
    ASSERT_EQ(fmi2EnterContinuousTimeMode(i), fmi2OK);

    double three[3] = {7, 7, 7};
    EXPECT_EQ(fmi2GetDerivatives(i, three, 3), fmi2Warning);
    EXPECT_EQ(lastProblem(), "fmi2GetDerivatives: argument nx = 3 is incorrect, should be 2");
    EXPECT_EQ(three[0], i->xd[0]);
    EXPECT_EQ(three[1], i->xd[1]);
    EXPECT_EQ(three[2], 7.0);  // only nx values are written
    EXPECT_EQ(fmi2GetEventIndicators(i, three, 1), fmi2Warning);
    EXPECT_EQ(lastProblem(), "fmi2GetEventIndicators: argument ni = 1 is incorrect, should be 2");
    EXPECT_EQ(fmi2GetNominalsOfContinuousStates(i, three, 2), fmi2OK);
    EXPECT_EQ(three[0], 1.0);

    const double x[3] = {0.5, 0.25, 99};
    EXPECT_EQ(fmi2SetContinuousStates(i, x, 3), fmi2Warning);
    EXPECT_EQ(lastProblem(), "fmi2SetContinuousStates: argument nx = 3 is incorrect, should be 2");
    EXPECT_EQ(i->x[0], 0.5);
    EXPECT_EQ(i->x[1], 0.25);
    EXPECT_EQ(i->levelReached, 0);
    double dx[2];
    EXPECT_EQ(fmi2GetDerivatives(i, dx, 2), fmi2OK);
    EXPECT_EQ(dx[0], 0.25);
    EXPECT_EQ(fmi2GetDerivatives(i, nullptr, 2), fmi2Error);

    // A step event raised by the model asks the host for event mode.
    fmi2Boolean enter = 0, stop = 1;
    i->flags->stepEventRequested = 1;
    EXPECT_EQ(fmi2CompletedIntegratorStep(i, fmi2True, &enter, &stop), fmi2OK);
    EXPECT_EQ(enter, fmi2True);
    EXPECT_EQ(stop, fmi2False);
    i->flags->stepEventRequested = 0;

    // Entering event mode changes the states only through the model: the
    // host learns whether they changed.
    ASSERT_EQ(fmi2EnterEventMode(i), fmi2OK);
    ASSERT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
    EXPECT_EQ(info.valuesOfContinuousStatesChanged, fmi2False);
}

// A model error in an evaluation is logged, the model's own report with the
// failure line, at the status the call answers it with: fmi2Discard for the
// reads of Reals, derivatives and indicators (the host may try other
// values, and the instance goes on), fmi2Error for a read of Integers,
// which ends the instance.
TEST_F(ModelExchangeTest, AModelErrorIsLoggedAtTheStatusTheCallReturns) {
    struct Case {
        const char* what;
        fmi2Status (*read)(FmuInstance* i);
        fmi2Status answer;
        const char* failureLine;
    };
    static const fmi2ValueReference kY = 0x14000000u;
    const Case cases[] = {
        {"derivatives", [](FmuInstance* i) { double v[2]; return fmi2GetDerivatives(i, v, 2); }, fmi2Discard,
         "fmi2GetDerivatives: dsblock_ failed, QiErr = 1"},
        {"indicators", [](FmuInstance* i) { double v[2]; return fmi2GetEventIndicators(i, v, 2); }, fmi2Discard,
         "fmi2GetEventIndicators: dsblock_ failed, QiErr = 1"},
        {"a Real", [](FmuInstance* i) { double v; return fmi2GetReal(i, &kY, 1, &v); }, fmi2Discard,
         "fmiGetReal: dsblock_ failed, QiErr = 1"},
        {"an Integer", [](FmuInstance* i) { int v; return fmi2GetInteger(i, &kY, 1, &v); }, fmi2Error,
         "fmiGetInteger: dsblock_ failed, QiErr = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FmuInstance* i = startModelExchange();
        ASSERT_EQ(fmi2SetTime(i, 0.005), fmi2OK);
        oscillatorTestHook = [](int request) {
            if (request != 7) modelError("no value here");
        };
        logger_.clear();
        EXPECT_EQ(c.read(i), c.answer);
        oscillatorTestHook = nullptr;
        std::vector<std::string> failure;
        for (const auto& r : logger_.records()) {
            if (r.status == fmi2OK) continue;
            EXPECT_EQ(r.status, c.answer) << r.message;
            failure.push_back(r.message);
        }
        EXPECT_THAT(failure, ::testing::Contains("no value here"));
        EXPECT_THAT(failure, ::testing::Contains(c.failureLine));
        EXPECT_EQ(i->fmiState, c.answer == fmi2Discard ? kFmiContinuousTimeMode : kFmiTerminated);
        release(i);
    }
}

// What run returns, computed in a child process that an alarm ends after
// `seconds`: a call that does not return fails as "no answer" instead of
// hanging the test.
std::string answerWithin(unsigned seconds, const std::function<std::string()>& run) {
    int channel[2];
    if (pipe(channel) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return "no child";
    if (child == 0) {
        close(channel[0]);
        alarm(seconds);
        const std::string answer = run();
        const ssize_t written = write(channel[1], answer.data(), answer.size());
        _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "no answer";
}

// An event at a time far ahead of the sample clock (0.01 s from 0): the
// clock goes to the first tick after the time at once (one more than
// 5e-14 of the time beyond it, the ticks within that counting as reached);
// where the ticks lie closer than the doubles of the time, or beyond 2^53
// of them, the event fails with the reason and the instance ends, as after
// any failed event pass. Never does the clock count its ticks up to the time.
TEST_F(ModelExchangeTest, AnEventFarAheadOfTheSampleClockTakesItsTickOrFails) {
    const std::string uncountable = "fmi2Error, state 7: Sample ticks cannot be counted this far from the sample start";
    char tickAfter1e12[64];
    std::snprintf(tickAfter1e12, sizeof tickAfter1e12, "fmi2OK, state 5: next event at %.17g", (1e14 + 6) * 0.01);
    const std::pair<double, std::string> cases[] = {
        {1e12, tickAfter1e12},  // tick 10^14 + 7, the ticks 1e12 + 0.01 to + 0.05 within the tolerance
        {1e20, uncountable},    // 10^22 ticks
        {4.1e30, uncountable},
        {2.3287771384510634e232, uncountable},
        {1e300, uncountable},
    };
    for (const auto& [time, expected] : cases) {
        SCOPED_TRACE(time);
        const std::string answer = answerWithin(60, [&, time = time] {
            FmuInstance* i = startModelExchange();
            if (fmi2SetTime(i, time) != fmi2OK || fmi2EnterEventMode(i) != fmi2OK) return std::string("refused");
            logger_.clear();
            fmi2EventInfo info{};
            const fmi2Status status = fmi2NewDiscreteStates(i, &info);
            char text[200];
            std::snprintf(text, sizeof text, "%s, state %d: ", status == fmi2OK ? "fmi2OK" : status == fmi2Error
                                                                                               ? "fmi2Error"
                                                                                               : "other",
                          i->fmiState);
            std::string reason = text;
            if (status == fmi2OK && info.nextEventTimeDefined) {
                std::snprintf(text, sizeof text, "next event at %.17g", info.nextEventTime);
                reason += text;
            }
            for (const std::string& m : messages())
                if (m.find("Sample ticks") != std::string::npos) reason += m;
            return reason;
        });
        EXPECT_EQ(answer, expected);
    }
}

// The event update of co-simulation: an evaluation, then one event pass; a
// model that terminates itself is reported, not failed.
TEST_F(ModelExchangeTest, CoSimulationEventUpdate) {
    FmuInstance* i = make(fmi2CoSimulation, 1);
    g_instance = i;
    ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
    int terminated = -1;
    g_runStates.clear();
    EXPECT_EQ(fmiEventUpdate(i, &terminated), fmi2OK);
    EXPECT_EQ(terminated, 0);
    EXPECT_NE(std::find(g_runStates.begin(), g_runStates.end(), 0), g_runStates.end());
    EXPECT_EQ(i->fmiState, kFmiContinuousTimeMode);
    g_terminate = true;
    EXPECT_EQ(fmiEventUpdate(i, &terminated), fmi2OK);
    EXPECT_EQ(terminated, 1);
    EXPECT_THAT(messages(), ::testing::Contains("event updating: simulation terminated by model"));
    g_terminate = false;
}

}  // namespace
