// fmi2DoStep on the oscillator: the analytic solution, time events and roots,
// step events, the communication-point and stop-time rules, input
// extrapolation and the status functions.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "fmu/fmi/value_references.hpp"
#include "fmu/support/event_runtime.hpp"
#include "fmu/support/model_messages.hpp"
#include "tests/fmu/fmi/cosim_fixture.hpp"

namespace {

using cosimtest::CosimTest;
using cosimtest::g_calls;

// The global error follows the tolerance: CVODE restarts at every sample
// (100 restarts up to t = 1), so it is a few hundred tolerances at most.
TEST_F(CosimTest, FollowsTheAnalyticSolutionWithinTheTolerance) {
    double previous = 1.0;
    for (double tolerance : {1e-6, 1e-8, 1e-10}) {
        FmuInstance* i = start(tolerance, false, 0.0, 0);
        ASSERT_NE(i, nullptr);
        ASSERT_EQ(stepTo(i, 1.0, 0.1), fmi2OK);
        EXPECT_EQ(i->time, 1.0);
        const double error = std::max(std::fabs(i->x[0] - std::cos(2.0)), std::fabs(i->x[1] + 2.0 * std::sin(2.0)));
        EXPECT_LT(error, 500 * tolerance) << tolerance;
        EXPECT_LT(error, previous / 10) << "the error shrinks with the tolerance, at " << tolerance;
        previous = error;
        double last = 0.0;
        EXPECT_EQ(fmi2GetRealStatus(i, fmi2LastSuccessfulTime, &last), fmi2OK);
        EXPECT_EQ(last, 1.0);
        oscillatorTestHook = nullptr;
        release(i);
    }
}

TEST_F(CosimTest, SampleInstantsAreHitExactly) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(stepTo(i, 1.0, 0.1), fmi2OK);
    // Every sample instant k * 0.01 was an event time exactly, and no event
    // came near one without hitting it.
    const auto& times = g_calls.eventTimes;
    for (int k = 1; k <= 100; ++k) {
        const double tk = k * 0.01;
        EXPECT_NE(std::find(times.begin(), times.end(), tk), times.end()) << "sample " << k;
        for (double t : times)
            if (std::fabs(t - tk) < 1e-9) {
                EXPECT_EQ(t, tk) << "near sample " << k;
            }
    }
    EXPECT_EQ(i->w[1], 0.0);  // x < 0 at t = 1: the relation has switched
}

// With omega = 20 the state leaves the relation's band between two samples,
// so x > 0 ends at a root of its event indicators, pi / 40, inside a step.
TEST_F(CosimTest, ARootInsideAStepStopsTheIntegrationThere) {
    FmuInstance* i = make(fmi2CoSimulation, 1);
    ASSERT_NE(i, nullptr);
    i->p[0] = 20.0;
    ASSERT_EQ(fmi2SetupExperiment(i, fmi2True, 1e-8, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
    g_calls = cosimtest::ModelCalls{};
    g_calls.instance = i;
    oscillatorTestHook = &cosimtest::recordCall;
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2OK);
    const double root = std::numbers::pi / 40;
    const auto& times = g_calls.eventTimes;
    EXPECT_NE(std::find_if(times.begin(), times.end(), [&](double t) { return std::fabs(t - root) < 1e-6; }),
              times.end());
    EXPECT_NEAR(i->x[0], std::cos(2.0), 1e-5);
    EXPECT_EQ(i->time, 0.1);
}

TEST_F(CosimTest, ATimeEventAtTheEndOfAStepIsHandledInThatStepOnce) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.05, fmi2True), fmi2OK);
    EXPECT_EQ(i->w[2], i->x[0]) << "the sample at 0.05 holds the state at the end of the step";
    EXPECT_EQ(std::count(g_calls.eventTimes.begin(), g_calls.eventTimes.end(), 0.05) > 0, true);
    g_calls.eventTimes.clear();
    ASSERT_EQ(fmi2DoStep(i, 0.05, 0.005, fmi2True), fmi2OK);  // no sample inside
    EXPECT_TRUE(g_calls.eventTimes.empty()) << "the event at 0.05 ran again at " << g_calls.eventTimes.front();
}

TEST_F(CosimTest, ARaisedStepEventWordStopsTheIntegrationAfterThatStep) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    static bool raised;
    raised = false;
    g_calls.action = [i](int request) {
        if (request == 2 && !raised && i->time > 0.123) {
            i->flags->stepEventRequested = 1;
            raised = true;
        }
    };
    ASSERT_EQ(stepTo(i, 0.2, 0.1), fmi2OK);
    ASSERT_TRUE(raised);
    // One event inside (0.12, 0.13) that is no sample instant: the step
    // event, at the end of the internal step that raised it.
    int stepEvents = 0;
    double at = 0.0;
    for (double t : g_calls.eventTimes)
        if (t > 0.12 && t < 0.13) {
            ++stepEvents;
            at = t;
        }
    EXPECT_GE(stepEvents, 1);
    EXPECT_GT(at, 0.123 - 0.005);
    EXPECT_EQ(i->flags->stepEventRequested, 0) << "the event iteration clears the word";
    EXPECT_NEAR(i->x[0], std::cos(0.4), 1e-6);
}

TEST_F(CosimTest, CommunicationPointsMustMatchTheInstanceTime) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(stepTo(i, 1.0, 0.25), fmi2OK);
    ASSERT_EQ(i->time, 1.0);
    struct Case {
        double tc;
        fmi2Status expected;
    };
    const Case cases[] = {{1.0 - 1e-16, fmi2OK}, {1.0 + 1e-10, fmi2Warning}, {1.0 - 1e-10, fmi2Warning}};
    for (const Case& c : cases) {
        logger_.clear();
        const double before = i->time;
        EXPECT_EQ(fmi2DoStep(i, c.tc, 0.01, fmi2True), c.expected) << c.tc;
        if (c.expected == fmi2Warning) {
            EXPECT_TRUE(logged("fmi2DoStep: currentCommunicationPoint = ")) << c.tc;
            EXPECT_EQ(i->time, before);
        }
    }
}

TEST_F(CosimTest, StopTimeRules) {
    FmuInstance* i = start(1e-8, true, 1.0);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(stepTo(i, 0.9, 0.1), fmi2OK);
    const double tc = i->time;
    logger_.clear();
    EXPECT_EQ(fmi2DoStep(i, tc, 1.1 - tc, fmi2True), fmi2Warning);
    EXPECT_TRUE(logged("fmi2DoStep: trying to compute past tStop = 1.000000, to 1.1"));
    EXPECT_EQ(i->time, tc);

    logger_.clear();
    const double h = 1.0000000000000002 - tc;
    ASSERT_GT(tc + h, 1.0);
    EXPECT_EQ(fmi2DoStep(i, tc, h, fmi2True), fmi2OK);
    EXPECT_TRUE(logged("Reducing communicationStepSize"));
    EXPECT_EQ(i->time, 1.0);
    EXPECT_NEAR(i->x[0], std::cos(2.0), 1e-5);
}

TEST_F(CosimTest, NegativeOrUndefinedStepSizesAreRefused) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2OK);
    for (double h : {-0.05, std::nan("")}) {
        logger_.clear();
        const double x = i->x[0];
        EXPECT_EQ(fmi2DoStep(i, 0.1, h, fmi2True), fmi2Error);
        EXPECT_TRUE(logged("fmi2DoStep: communicationStepSize = ")) << h;
        EXPECT_EQ(i->time, 0.1);
        EXPECT_EQ(i->x[0], x);
        EXPECT_EQ(i->fmiState, kFmiContinuousTimeMode);
    }
    EXPECT_EQ(fmi2DoStep(i, 0.1, 0.1, fmi2True), fmi2OK);
}

// Non-finite times, steps and tolerances are refused with fmi2Error and a
// message, and the instance is left as it was: a NaN or infinite end is never
// reached.
TEST_F(CosimTest, NonFiniteTimesStepsAndTolerancesAreRefused) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    const fmi2Type ME = fmi2ModelExchange, CS = fmi2CoSimulation;
    struct Case {
        const char* what;
        fmi2Type type;
        bool running;  // initialised (state 6), else just instantiated
        std::function<fmi2Status(FmuInstance*)> call;
        fmi2Status status;
        const char* message;
    };
    const Case cases[] = {
        {"step from NaN", CS, true, [&](FmuInstance* i) { return fmi2DoStep(i, nan, 0.1, fmi2True); }, fmi2Error,
         "fmi2DoStep: currentCommunicationPoint = nan must be finite"},
        {"step from -inf", CS, true, [&](FmuInstance* i) { return fmi2DoStep(i, -inf, 0.1, fmi2True); }, fmi2Error,
         "fmi2DoStep: currentCommunicationPoint = -inf must be finite"},
        {"step of +inf", CS, true, [&](FmuInstance* i) { return fmi2DoStep(i, 0.0, inf, fmi2True); }, fmi2Error,
         "fmi2DoStep: communicationStepSize = inf must be finite"},
        {"step of NaN", CS, true, [&](FmuInstance* i) { return fmi2DoStep(i, 0.0, nan, fmi2True); }, fmi2Error,
         "fmi2DoStep: communicationStepSize = nan must be finite"},
        {"NaN start", CS, false,
         [&](FmuInstance* i) { return fmi2SetupExperiment(i, fmi2False, 0.0, nan, fmi2False, 0.0); }, fmi2Error,
         "fmi2SetupExperiment: invalid startTime = nan"},
        {"start at -inf", ME, false,
         [&](FmuInstance* i) { return fmi2SetupExperiment(i, fmi2False, 0.0, -inf, fmi2False, 0.0); }, fmi2Error,
         "fmi2SetupExperiment: invalid startTime = -inf"},
        {"NaN tolerance", CS, false,
         [&](FmuInstance* i) { return fmi2SetupExperiment(i, fmi2True, nan, 0.0, fmi2False, 0.0); }, fmi2Error,
         "fmi2SetupExperiment: invalid tolerance = nan"},
        {"negative tolerance", CS, false,
         [&](FmuInstance* i) { return fmi2SetupExperiment(i, fmi2True, -1e-6, 0.0, fmi2False, 0.0); }, fmi2Error,
         "fmi2SetupExperiment: invalid tolerance = -1e-06"},
        {"infinite tolerance", ME, false,
         [&](FmuInstance* i) { return fmi2SetupExperiment(i, fmi2True, inf, 0.0, fmi2False, 0.0); }, fmi2Error,
         "fmi2SetupExperiment: invalid tolerance = inf"},
        {"NaN stop", CS, false,
         [&](FmuInstance* i) { return fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2True, nan); }, fmi2Error,
         "fmi2SetupExperiment: invalid stopTime = nan"},
        {"NaN stop not defined", CS, false,
         [&](FmuInstance* i) { return fmi2SetupExperiment(i, fmi2False, nan, 0.0, fmi2False, nan); }, fmi2OK, ""},
        {"time NaN", ME, true, [&](FmuInstance* i) { return fmi2SetTime(i, nan); }, fmi2Error,
         "fmi2SetTime: invalid time = nan"},
        {"time -inf", ME, true, [&](FmuInstance* i) { return fmi2SetTime(i, -inf); }, fmi2Error,
         "fmi2SetTime: invalid time = -inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FmuInstance* i = !c.running ? make(c.type, 1) : c.type == CS ? start(1e-8) : startModelExchange();
        ASSERT_NE(i, nullptr);
        const double time = i->time, startTime = i->startTime, tolerance = i->tolerance, x = i->x[0];
        const int state = i->fmiState;
        logger_.clear();
        EXPECT_EQ(c.call(i), c.status);
        EXPECT_EQ(lastProblem(), c.message);
        if (c.status == fmi2Error) {
            EXPECT_EQ(i->time, time);
            EXPECT_EQ(i->startTime, startTime);
            EXPECT_EQ(i->tolerance, tolerance);
            EXPECT_EQ(i->x[0], x);
            EXPECT_EQ(i->fmiState, state);
            // The instance goes on with valid arguments.
            if (!c.running)
                EXPECT_EQ(fmi2SetupExperiment(i, fmi2True, 1e-6, 0.0, fmi2True, 1.0), fmi2OK);
            else if (c.type == CS)
                EXPECT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2OK);
            else
                EXPECT_EQ(fmi2SetTime(i, 0.1), fmi2OK);
        }
        oscillatorTestHook = nullptr;
        g_calls = cosimtest::ModelCalls{};
        release(i);
    }
}

// Past initialisation a co-simulation's states are its integrator's: setting
// one between steps is refused, and the next step goes on from the
// integrator's solution (x = cos 2t, v = -2 sin 2t).
TEST_F(CosimTest, StatesMayNotBeSetBetweenSteps) {
    FmuInstance* i = start(1e-10);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(stepTo(i, 0.5, 0.1), fmi2OK);
    const double x = i->x[0], v = i->x[1];
    const fmi2ValueReference states[] = {altivex::makeReference(altivex::kCategoryState, 0),
                                         altivex::makeReference(altivex::kCategoryState, 1)};
    const double rest[] = {0.0, 0.0};  // honoured, the oscillator would stay at rest
    logger_.clear();
    EXPECT_EQ(fmi2SetReal(i, states, 2, rest), fmi2Error);
    EXPECT_EQ(lastProblem(), "fmiSetReal: may not change state #r33554432# of a co-simulation after initialization");
    EXPECT_EQ(i->x[0], x);
    EXPECT_EQ(i->x[1], v);
    ASSERT_EQ(fmi2DoStep(i, 0.5, 0.1, fmi2True), fmi2OK);
    EXPECT_NEAR(i->x[0], std::cos(1.2), 1e-6);
    EXPECT_NEAR(i->x[1], -2 * std::sin(1.2), 1e-6);
    // Inputs stay settable between steps.
    const fmi2ValueReference u = altivex::makeReference(altivex::kCategoryInput, 0);
    const double zero = 0.0;
    EXPECT_EQ(fmi2SetReal(i, &u, 1, &zero), fmi2OK);
    // A directional derivative perturbs the states itself and puts them back:
    // d der(v) / dx = -omega^2.
    const double xNow = i->x[0], vNow = i->x[1];
    const fmi2ValueReference derV = altivex::makeReference(altivex::kCategoryDerivative, 1);
    const double seed = 1.0;
    double dDerV = 0.0;
    EXPECT_EQ(fmi2GetDirectionalDerivative(i, &derV, 1, &states[0], 1, &seed, &dDerV), fmi2OK);
    EXPECT_NEAR(dDerV, -4.0, 1e-6);
    EXPECT_EQ(i->x[0], xNow);
    EXPECT_EQ(i->x[1], vNow);
}

// A state set during initialisation is where the first step starts.
TEST_F(CosimTest, AStateSetDuringInitialisationStartsTheFirstStep) {
    FmuInstance* i = make(fmi2CoSimulation, 1);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(i, fmi2True, 1e-10, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    const fmi2ValueReference x = altivex::makeReference(altivex::kCategoryState, 0);
    const double half = 0.5;
    ASSERT_EQ(fmi2SetReal(i, &x, 1, &half), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2OK);
    EXPECT_NEAR(i->x[0], 0.5 * std::cos(0.2), 1e-6);
}

TEST_F(CosimTest, AZeroStepRunsOneEventIteration) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.015, fmi2True), fmi2OK);
    g_calls.eventTimes.clear();
    EXPECT_EQ(fmi2DoStep(i, 0.015, 0.0, fmi2True), fmi2OK);
    ASSERT_FALSE(g_calls.eventTimes.empty());
    for (double t : g_calls.eventTimes) EXPECT_EQ(t, 0.015);
    EXPECT_EQ(i->time, 0.015);
}

// A step whose length is not a normal double (below 2.2e-308, or lost in
// tc + h) is a step of 0: one event iteration, at the step's end, and the
// instance steps on from there.
TEST_F(CosimTest, AStepTooShortToIntegrateIsAZeroStep) {
    const struct {
        double from, h, end;
    } cases[] = {
        {0.0, 5e-324, 5e-324},
        {0.0, 1e-310, 1e-310},
        {1.0, 5e-324, 1.0},  // 1 + 5e-324 == 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        FmuInstance* i = start(1e-8);
        ASSERT_NE(i, nullptr);
        if (c.from > 0.0) {
            ASSERT_EQ(stepTo(i, c.from, 0.25), fmi2OK);
        }
        g_calls.eventTimes.clear();
        logger_.clear();
        EXPECT_EQ(fmi2DoStep(i, c.from, c.h, fmi2True), fmi2OK) << lastProblem();
        EXPECT_EQ(i->time, c.end);
        ASSERT_FALSE(g_calls.eventTimes.empty());
        for (double t : g_calls.eventTimes) EXPECT_EQ(t, c.end);
        EXPECT_EQ(fmi2DoStep(i, c.end, 0.01, fmi2True), fmi2OK) << lastProblem();
        EXPECT_NEAR(i->x[0], std::cos(2 * (c.end + 0.01)), 1e-5);
        release(i);
    }
}

// A step of one unit in the last place, after the restart at the sample at
// 1: CVODE would refuse a target that close; it counts as reached, with no
// step, no message and the states as they were.
TEST_F(CosimTest, ATargetARoundingErrorAheadIsReachedWithoutAStep) {
    const auto internalSteps = [](FmuInstance* i) {
        altivex::CosimStatistics totals = i->solver->statistics;
        altivex::cosimAddStatistics(i, &totals);
        return totals.internalSteps;
    };
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(stepTo(i, 1.0, 0.25), fmi2OK);
    ASSERT_EQ(i->time, 1.0);
    logger_.clear();
    const double states[] = {i->x[0], i->x[1]};
    const int steps = internalSteps(i);
    const double next = std::nextafter(1.0, 2.0);  // one unit in the last place beyond 1
    EXPECT_EQ(fmi2DoStep(i, 1.0, next - 1.0, fmi2True), fmi2OK);
    EXPECT_EQ(i->time, next);
    EXPECT_EQ(internalSteps(i), steps);
    EXPECT_EQ(i->x[0], states[0]);
    EXPECT_EQ(i->x[1], states[1]);
    EXPECT_EQ(lastProblem(), "");
    EXPECT_EQ(fmi2DoStep(i, next, 1.1 - next, fmi2True), fmi2OK);
    EXPECT_NEAR(i->x[0], std::cos(2.2), 1e-5);
    // Every later restart (one per sample) sets its own first step from the
    // step history, never one that vanishes in t + h, which CVODE would warn of.
    EXPECT_EQ(fmi2DoStep(i, 1.1, 8.0, fmi2True), fmi2OK);
    EXPECT_NEAR(i->x[0], std::cos(2 * 9.1), 1e-4);
    EXPECT_FALSE(logged("t + h = t"));
    EXPECT_EQ(lastProblem(), "");
}

// The sample restarts after a target a rounding error ahead start from the
// step history: over the 800 samples that follow they take at most one
// internal step per sample more than the restarts of a run that never met
// such a target (CVODE's own first step), where an explicit tiny first step
// at every restart takes about three more; the solution stays the analytic
// one.
TEST_F(CosimTest, SampleRestartsAfterATargetARoundingErrorAheadStartFromTheStepHistory) {
    const auto internalSteps = [](FmuInstance* i) {
        altivex::CosimStatistics totals = i->solver->statistics;
        altivex::cosimAddStatistics(i, &totals);
        return totals.internalSteps;
    };
    constexpr int kSamples = 800;  // of 0.01 over [1.1, 9.1]
    int steps[2] = {};
    for (const bool tooClose : {false, true}) {
        SCOPED_TRACE(tooClose);
        FmuInstance* i = start(1e-8);
        ASSERT_NE(i, nullptr);
        ASSERT_EQ(stepTo(i, 1.0, 0.25), fmi2OK);
        logger_.clear();
        if (tooClose) {
            ASSERT_EQ(fmi2DoStep(i, 1.0, std::nextafter(1.0, 2.0) - 1.0, fmi2True), fmi2OK);
        }
        EXPECT_EQ(i->solver->stepFromHistory, tooClose ? 1 : 0);
        ASSERT_EQ(fmi2DoStep(i, i->time, 1.1 - i->time, fmi2True), fmi2OK);
        const int before = internalSteps(i);
        ASSERT_EQ(fmi2DoStep(i, 1.1, 8.0, fmi2True), fmi2OK);
        steps[tooClose] = internalSteps(i) - before;
        EXPECT_NEAR(i->x[0], std::cos(2 * 9.1), 1e-4);
        EXPECT_NEAR(i->x[1], -2 * std::sin(2 * 9.1), 2e-4);
        EXPECT_FALSE(logged("t + h = t"));
    }
    EXPECT_GT(steps[0], kSamples);
    EXPECT_LE(steps[1], steps[0] + kSamples);
}

// Communication points just off the sample instants k * 0.01, after a
// too-close target (so that every restart sets its first step from the
// history). One an ulp after each sample leaves a run of one ulp after the
// restart, which is reached without a step; one 1e-9 before it costs the one
// step of 1e-9. Neither may leave the runs that follow to climb from a step
// that short (about six more steps per sample).
TEST_F(CosimTest, CommunicationPointsJustOffTheSamplesKeepTheStepHistory) {
    const auto internalSteps = [](FmuInstance* i) {
        altivex::CosimStatistics totals = i->solver->statistics;
        altivex::cosimAddStatistics(i, &totals);
        return totals.internalSteps;
    };
    constexpr int kFirst = 110, kSamples = 800;  // samples of [1.1, 9.1]
    struct Case {
        const char* what;
        double (*target)(double sample);
        int extraStepsPerSample;
    };
    const Case cases[] = {
        {"on the samples", [](double sample) { return sample; }, 0},
        {"an ulp after", [](double sample) { return std::nextafter(sample, 100.0); }, 0},
        {"1e-9 before", [](double sample) { return sample - 1e-9; }, 1},
    };
    int aligned = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FmuInstance* i = start(1e-8);
        ASSERT_NE(i, nullptr);
        ASSERT_EQ(stepTo(i, 1.0, 0.25), fmi2OK);
        ASSERT_EQ(fmi2DoStep(i, 1.0, std::nextafter(1.0, 2.0) - 1.0, fmi2True), fmi2OK);
        ASSERT_EQ(fmi2DoStep(i, i->time, 1.1 - i->time, fmi2True), fmi2OK);
        const int before = internalSteps(i);
        for (int k = kFirst + 1; k <= kFirst + kSamples; ++k) {
            const double target = c.target(k * 0.01);
            ASSERT_EQ(fmi2DoStep(i, i->time, target - i->time, fmi2True), fmi2OK) << k;
            ASSERT_EQ(i->time, target);
        }
        const int steps = internalSteps(i) - before;
        if (aligned == 0) aligned = steps;
        EXPECT_GT(steps, kSamples);
        EXPECT_LE(steps, aligned + c.extraStepsPerSample * kSamples + kSamples / 10);
        EXPECT_NEAR(i->x[0], std::cos(2 * 9.1), 1e-4);
        EXPECT_NEAR(i->x[1], -2 * std::sin(2 * 9.1), 2e-4);
        oscillatorTestHook = nullptr;
        release(i);
    }
}

TEST_F(CosimTest, StepsAreRefusedOutsideTheRunningStates) {
    FmuInstance* i = make(fmi2CoSimulation, 1);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2Warning);
    EXPECT_TRUE(logged("fmi2DoStep: Initialization must be finished before calling fmiDoStep"));
    ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    EXPECT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2Warning);
    ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    logger_.clear();
    EXPECT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2Warning);
    EXPECT_TRUE(logged("fmi2DoStep: model is terminated"));

    FmuInstance* me = make(fmi2ModelExchange, 1);
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(me, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(me), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(me), fmi2OK);
    EXPECT_EQ(fmi2DoStep(me, 0.0, 0.1, fmi2True), fmi2Error);
}

TEST_F(CosimTest, TheModelTerminatingInAnEventEndsTheStepWithDiscard) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    g_calls.action = [i](int request) {
        if (request == 5 && i->time >= 0.05) terminateModel("enough");
    };
    EXPECT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2Discard);
    EXPECT_TRUE(logged("simulation terminated by model"));
    EXPECT_EQ(i->time, 0.05);
    fmi2Boolean terminated = fmi2False;
    EXPECT_EQ(fmi2GetBooleanStatus(i, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2True);
    g_calls.action = nullptr;
    logger_.clear();
    EXPECT_EQ(fmi2DoStep(i, 0.05, 0.1, fmi2True), fmi2Warning);
    EXPECT_TRUE(logged("fmi2DoStep: model is terminated"));
}

TEST_F(CosimTest, ModelFailuresInsideTheIntegrationFailTheStep) {
    struct Case {
        const char* what;
        void (*fail)();
    };
    const Case cases[] = {
        {"model error (recoverable for CVODE)", [] { modelError("broken derivative"); }},
        {"terminate inside the right-hand side (error exit inside CVODE)", [] { terminateModel("gone"); }},
    };
    for (const Case& c : cases) {
        FmuInstance* i = start(1e-8);
        ASSERT_NE(i, nullptr);
        static void (*fail)();
        static bool armed;
        fail = c.fail;
        armed = false;
        g_calls.action = [i](int request) {  // every evaluation from t = 0.003 on fails
            armed = armed || (request == 2 && i->time > 0.003);
            if (request == 2 && armed) fail();
        };
        logger_.clear();
        EXPECT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2Error) << c.what;
        EXPECT_TRUE(logged("fmi2DoStep: integration_step failed")) << c.what;
        EXPECT_EQ(i->fmiState, kFmiTerminated) << c.what;
        EXPECT_EQ(i->solver, nullptr) << c.what;
        oscillatorTestHook = nullptr;
        release(i);
    }
}

// A model error that the step answers with fmi2Discard is logged at
// fmi2Discard, the model's report with the failure line: in the evaluation
// before the step (the step is refused and the instance goes on), and in a
// right-hand side that CVODE retries with a shorter step (the step ends
// with fmi2OK).
TEST_F(CosimTest, AModelErrorTheStepAnswersWithDiscardIsLoggedAtDiscard) {
    struct Case {
        const char* what;
        bool beforeTheStep;  // else: once, inside the integration
        fmi2Status answer;
        double timeAfter;
    };
    const Case cases[] = {
        {"evaluation before the step", true, fmi2Discard, 0.05},
        {"right-hand side retried by CVODE", false, fmi2OK, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FmuInstance* i = start(1e-8);
        ASSERT_NE(i, nullptr);
        ASSERT_EQ(fmi2DoStep(i, 0.0, 0.05, fmi2True), fmi2OK);
        if (c.beforeTheStep) {  // a changed parameter: the step evaluates the model first
            const fmi2ValueReference zeta = altivex::makeReference(altivex::kCategoryParameter, 1);
            const double value = 0.01;
            ASSERT_EQ(fmi2SetReal(i, &zeta, 1, &value), fmi2OK);
        }
        static bool failed;
        static bool once;
        failed = false;
        once = !c.beforeTheStep;
        g_calls.action = [i](int request) {
            // Inside the run between the samples at 0.07 and 0.08, not at
            // its start, where CVODE cannot retry.
            if (request != 2 || (once && (failed || i->time <= 0.071 || i->time >= 0.08))) return;
            failed = true;
            modelError("no derivative here");
        };
        logger_.clear();
        EXPECT_EQ(fmi2DoStep(i, 0.05, 0.05, fmi2True), c.answer);
        g_calls.action = nullptr;
        EXPECT_TRUE(failed);
        std::vector<std::string> failure;
        for (const auto& r : logger_.records()) {
            if (r.status == fmi2OK) continue;
            EXPECT_EQ(r.status, fmi2Discard) << r.message;
            failure.push_back(r.message);
        }
        EXPECT_THAT(failure, ::testing::Contains("no derivative here"));
        EXPECT_THAT(failure, ::testing::Contains(c.beforeTheStep ? "fmi2DoStep: dsblock_ failed, QiErr = 1"
                                                                 : "fmi2GetDerivatives: dsblock_ failed, QiErr = 1"));
        EXPECT_EQ(i->time, c.timeAfter);
        EXPECT_NE(i->fmiState, kFmiTerminated);
        oscillatorTestHook = nullptr;
        release(i);
    }
}

// The solver moves the instance's time through the model-call layer, not
// through the host's fmi2SetTime: with logging on, steps over samples, a
// root inside the integration (omega = 20: x leaves the band of x > 0
// between two samples) and inline steps write no fmi2SetTime line.
TEST_F(CosimTest, TheSolverMovesTheTimeWithoutTheHostsSetTime) {
    for (const bool inlineSteps : {false, true}) {
        SCOPED_TRACE(inlineSteps ? "inline steps" : "CVODE");
        FmuInstance* i = make(fmi2CoSimulation, 1);
        ASSERT_NE(i, nullptr);
        i->p[0] = 20.0;
        ASSERT_EQ(fmi2SetupExperiment(i, fmi2True, 1e-8, 0.0, fmi2False, 0.0), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        if (inlineSteps) {
            i->flags->inlineIntegration = 1;
            i->timeEvents->inlineStepSize = 0.01;
        }
        g_calls = cosimtest::ModelCalls{};
        g_calls.instance = i;
        oscillatorTestHook = &cosimtest::recordCall;
        logger_.clear();
        ASSERT_EQ(stepTo(i, 0.2, 0.05), fmi2OK);
        EXPECT_DOUBLE_EQ(i->time, 0.2);
        const auto& times = g_calls.eventTimes;
        EXPECT_GE(times.size(), 20u);
        if (!inlineSteps) {
            const double root = std::numbers::pi / 40;
            EXPECT_NE(std::find_if(times.begin(), times.end(), [&](double t) { return std::fabs(t - root) < 1e-6; }),
                      times.end());
        }
        EXPECT_TRUE(logged("fmi2DoStep"));
        EXPECT_FALSE(logged("fmi2SetTime"));
        oscillatorTestHook = nullptr;
        release(i);
    }
}

// A failing event update ends the instance wherever the event comes up: at
// a step event inside the integration or at a sample between integrations.
TEST_F(CosimTest, AFailingEventUpdateEndsTheInstance) {
    struct Case {
        const char* what;
        bool stepEvent;  // raise the step-event word at t > 0.123
        double from, to;  // the event iteration fails in [from, to)
    };
    const Case cases[] = {
        {"step event inside the integration", true, 0.12, 0.13},
        {"sample between integrations", false, 0.05, 0.051},
    };
    for (const Case& c : cases) {
        FmuInstance* i = start(1e-8);
        ASSERT_NE(i, nullptr);
        static Case current;
        static bool raised;
        current = c;
        raised = false;
        g_calls.action = [i](int request) {
            if (request == 2 && current.stepEvent && !raised && i->time > 0.123) {
                i->flags->stepEventRequested = 1;
                raised = true;
            }
            if (request == 5 && i->time >= current.from && i->time < current.to) modelError("broken event");
        };
        logger_.clear();
        EXPECT_EQ(stepTo(i, 0.2, 0.1), fmi2Error) << c.what;
        EXPECT_TRUE(logged("event updating: dsblock_ failed, QiErr = 1")) << c.what;
        EXPECT_LT(i->time, c.to) << c.what;
        EXPECT_EQ(i->fmiState, kFmiTerminated) << c.what;
        EXPECT_EQ(i->solver, nullptr) << c.what;
        EXPECT_EQ(fmi2DoStep(i, i->time, 0.1, fmi2True), fmi2Warning) << c.what;
        oscillatorTestHook = nullptr;
        release(i);
    }
}

TEST_F(CosimTest, InputDerivativesActDuringExactlyTheNextStep) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2OK);
    // Input u = 0.5 at t = 0.1, rising at 2 per second during the next step.
    const fmi2ValueReference u = altivex::makeReference(altivex::kCategoryInput, 0);
    const fmi2Real u0 = 0.5, du = 2.0;
    const fmi2Integer order = 1;
    ASSERT_EQ(fmi2SetReal(i, &u, 1, &u0), fmi2OK);
    ASSERT_EQ(fmi2SetRealInputDerivatives(i, &u, 1, &order, &du), fmi2OK);
    static double worst;
    static double constantInput;
    worst = 0.0;
    constantInput = -1.0;
    g_calls.action = [i](int request) {
        if (request != 2) return;
        if (constantInput < 0.0)
            worst = std::max(worst, std::fabs(i->u[0] - (0.5 + 2.0 * (i->time - 0.1))));
        else
            worst = std::max(worst, std::fabs(i->u[0] - constantInput));
    };
    ASSERT_EQ(fmi2DoStep(i, 0.1, 0.1, fmi2True), fmi2OK);
    EXPECT_LT(worst, 1e-12) << "inputs follow u0 + (t - t0) du inside the step";
    EXPECT_EQ(i->ioDerivatives->valid, 0);
    EXPECT_DOUBLE_EQ(i->u[0], 0.7) << "the inputs at the end of the step stay";
    constantInput = i->u[0];
    ASSERT_EQ(fmi2DoStep(i, 0.2, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(worst, 0.0) << "no extrapolation in the step after";
}

TEST_F(CosimTest, StatusFunctions) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2OK);
    fmi2Status st = fmi2OK;
    fmi2Real r = 0.0;
    fmi2Integer n = 0;
    fmi2Boolean b = fmi2True;
    fmi2String text = nullptr;
    struct Case {
        const char* what;
        std::function<fmi2Status()> call;
        fmi2Status expected;
        const char* message;  // null: nothing logged at fmi2Discard
    };
    const Case cases[] = {
        {"cancel", [&] { return fmi2CancelStep(i); }, fmi2Discard,
         "fmi2CancelStep: asynchronous execution of fmiDoStep is not supported"},
        {"status", [&] { return fmi2GetStatus(i, fmi2DoStepStatus, &st); }, fmi2Discard,
         "fmi2GetStatus: not supported since asynchronous execution of fmiDoStep is not supported"},
        {"real: last time", [&] { return fmi2GetRealStatus(i, fmi2LastSuccessfulTime, &r); }, fmi2OK, nullptr},
        {"real: other", [&] { return fmi2GetRealStatus(i, fmi2PendingStatus, &r); }, fmi2Discard,
         "fmi2GetRealStatus: fmiStatusKind 1 unknown"},
        {"integer", [&] { return fmi2GetIntegerStatus(i, fmi2LastSuccessfulTime, &n); }, fmi2Discard,
         "fmi2GetIntegerStatus: fmiStatusKind 2 unknown"},
        {"boolean: terminated", [&] { return fmi2GetBooleanStatus(i, fmi2Terminated, &b); }, fmi2OK, nullptr},
        {"boolean: other", [&] { return fmi2GetBooleanStatus(i, fmi2DoStepStatus, &b); }, fmi2Discard,
         "fmi2GetBooleanStatus: fmiStatusKind 0 unknown"},
        {"string", [&] { return fmi2GetStringStatus(i, fmi2PendingStatus, &text); }, fmi2Discard,
         "fmi2GetStringStatus: not supported since asynchronous execution of fmiDoStep is not supported"},
    };
    for (const Case& c : cases) {
        logger_.clear();
        EXPECT_EQ(c.call(), c.expected) << c.what;
        int discards = 0;
        for (const auto& rec : logger_.records())
            if (rec.status == fmi2Discard) {
                ++discards;
                if (c.message) {
                    EXPECT_EQ(rec.message, c.message) << c.what;
                }
            }
        EXPECT_EQ(discards, c.message ? 1 : 0) << c.what;
    }
    EXPECT_EQ(r, 0.1);
    EXPECT_EQ(b, fmi2False);
}

// A time event already behind the instance (a state restored from elsewhere)
// is handled where the instance is: time never goes back.
TEST_F(CosimTest, AnOverdueTimeEventIsHandledAtTheCurrentTime) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(stepTo(i, 0.1, 0.05), fmi2OK);
    i->timeEvents->nextTimeEvent = 0.05;
    g_calls.eventTimes.clear();
    ASSERT_EQ(fmi2DoStep(i, 0.1, 0.05, fmi2True), fmi2OK);
    ASSERT_FALSE(g_calls.eventTimes.empty());
    EXPECT_EQ(g_calls.eventTimes.front(), 0.1);
    for (double t : g_calls.eventTimes) EXPECT_GE(t, 0.1);
    EXPECT_DOUBLE_EQ(i->time, 0.15);
    EXPECT_NEAR(i->x[0], std::cos(0.3), 1e-6);
}

// A model that integrates itself takes event iterations at multiples of its
// inline step; a step that is not a positive number would never reach the
// end of the communication step, and is refused.
TEST_F(CosimTest, InlineStepsAdvanceOnlyByAPositiveStep) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    i->flags->inlineIntegration = 1;
    i->timeEvents->inlineStepSize = 0.01;
    g_calls.eventTimes.clear();
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.05, fmi2True), fmi2OK);
    EXPECT_EQ(i->inlineStepCounter, 5u);
    ASSERT_FALSE(g_calls.eventTimes.empty());
    EXPECT_DOUBLE_EQ(g_calls.eventTimes.back(), 0.05);

    for (double step : {0.0, -0.01, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(step);
        FmuInstance* c = start(1e-8);
        ASSERT_NE(c, nullptr);
        c->flags->inlineIntegration = 1;
        c->timeEvents->inlineStepSize = step;
        // A runaway loop is stopped by a model error after many event iterations.
        int calls = 0;
        g_calls.action = [&calls](int) {
            if (++calls > 1000) modelError("runaway inline steps");
        };
        logger_.clear();
        EXPECT_EQ(fmi2DoStep(c, 0.0, 0.05, fmi2True), fmi2Error);
        g_calls.action = nullptr;
        EXPECT_LT(calls, 5);  // the evaluation before the steps and the terminal section
        EXPECT_TRUE(logged("fmi2DoStep: inline step size ")) << lastProblem();
        EXPECT_EQ(c->time, 0.0);
        EXPECT_EQ(c->fmiState, kFmiTerminated);
    }
}

}  // namespace
