// The model-run API as an embedding caller uses it: creation, runs to
// targets and events, records, snapshots, forwarding to a dispatch table.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/control/run_api.hpp"
#include "runtime/model/variable_api.hpp"
#include "tests/models/test_models.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/control/run_api_support.hpp"

namespace {

using namespace runapitest;

// Closed form of the linear model with u = 0 from x(0) = (1, 0): the
// eigenvalues of A are -2.5 +- i sqrt(15)/2, so
// exp(At) = exp(-2.5t) (cos(bt) I + sin(bt)/b (A + 2.5 I)).
void linearExact(double t, double* x) {
    // b is the imaginary part of the eigenvalues, about 1.936, and s is already divided by b. The
    // coefficients 1.5 and -3 are the first column of A + 2.5 I, which puts A's first column at
    // (-1, -3). At t = 0, e = 1, c = 1 and s = 0, so x = (1, 0), the start value.
    const double b = std::sqrt(15.0) / 2, e = std::exp(-2.5 * t), s = std::sin(b * t) / b, c = std::cos(b * t);
    x[0] = e * (c + 1.5 * s);
    x[1] = e * (-3.0 * s);
}

TEST(RunApi, RunTargetsEndPointsAndStopsOfTheLinearModel) {
    Instance i(linearModel);
    ASSERT_NE(i.h, nullptr) << messagesText();
    fixedStepExperiment(i.h, 1.0, 0.1, 0.001);
    EXPECT_EQ(KorvaneGetTime(i.h), 0.0);

    // From time 0, a step of 0.2 lands exactly on 0.2, which is also an output point for the
    // increment 0.1.
    EXPECT_EQ(KorvaneRun(i.h, 0.2), 2);
    EXPECT_NEAR(KorvaneGetTime(i.h), 0.2, 1e-12);
    double x[2];
    linearExact(0.2, x);
    EXPECT_NEAR(KorvaneGetValue(i.h, 2, 0), x[0], 1e-9);
    EXPECT_NEAR(KorvaneGetValue(i.h, 2, 1), x[1], 1e-9);

    // With the event stop the call ends at the next output point and says where.
    double target = 0.75;
    // At 0.2 with increment 0.1, the next output point is 0.3, well before 0.75. The call returns
    // 3 and overwrites target with 0.3.
    EXPECT_EQ(KorvaneRunToEvent(i.h, &target, 1), 3);
    EXPECT_NEAR(target, 0.3, 1e-12);
    EXPECT_NEAR(KorvaneGetTime(i.h), 0.3, 1e-12);

    // A target equal to the stop time still counts as reached (2). Only the next call, with
    // nothing left to run, reports the end (1).
    EXPECT_EQ(KorvaneRunTo(i.h, 1.0), 2);
    linearExact(1.0, x);
    EXPECT_NEAR(KorvaneGetValue(i.h, 2, 0), x[0], 1e-9);
    EXPECT_NEAR(KorvaneGetValue(i.h, 4, 0), x[0] - x[1], 1e-9);  // y = x1 - x2 + d u, u = 0
    // At the stop time the end is reached.
    EXPECT_EQ(KorvaneRun(i.h, 0.1), 1);
    EXPECT_NEAR(KorvaneGetTime(i.h), 1.0, 1e-12);
}

TEST(RunApi, TargetsPastTheStopTimeEndThereUnlessRunningPastStopIsAsked) {
    // With the stop at 1.0 and a target of 5.0, RunTo and RunToEvent without the event stop both
    // stop at 1.0 with 1. A further call to 7.0, with or without the event stop, stays at 1.0 and
    // reports the end again.
    for (bool stopFlag : {false, true}) {
        Instance i(linearModel);
        fixedStepExperiment(i.h, 1.0, 0.5, 0.001);
        // The end comes before the target: "end reached", not "target reached".
        double target = 5.0;
        EXPECT_EQ(stopFlag ? KorvaneRunTo(i.h, target) : KorvaneRunToEvent(i.h, &target, 0), 1);
        EXPECT_NEAR(KorvaneGetTime(i.h), 1.0, 1e-12);
        target = 7.0;
        EXPECT_EQ(KorvaneRunToEvent(i.h, &target, stopFlag ? 1 : 0), 1);
        EXPECT_NEAR(KorvaneGetTime(i.h), 1.0, 1e-12);
    }
    Instance i(linearModel);
    fixedStepExperiment(i.h, 1.0, 0.5, 0.001);
    // A step of 1.5 from 0 is cut at the stop time 1.0, yet this call answers 2, not 1.
    EXPECT_EQ(KorvaneRun(i.h, 1.5), 2);
    EXPECT_NEAR(KorvaneGetTime(i.h), 1.0, 1e-12);

    // Grid bit 8 stands for running past the stop time; it sticks.
    Instance past(linearModel);
    fixedStepExperiment(past.h, 1.0, 0.5, 0.001);
    // Setting grid | 8 leaves bit 8 out of the run record's grid while the getter reports it.
    // Clearing it again through SetMethod does not remove it from the getter's answer.
    InputMethod m = KorvaneGetMethod(past.h);
    const int grid = m.grid;
    m.grid = grid | 8;
    KorvaneSetMethod(past.h, m);
    EXPECT_EQ(past.h->runRecord.method.grid, grid);
    EXPECT_EQ(KorvaneGetMethod(past.h).grid, grid | 8);
    m.grid = grid;
    KorvaneSetMethod(past.h, m);
    EXPECT_EQ(KorvaneGetMethod(past.h).grid, grid | 8);
    // With bit 8 kept, the same step of 1.5 now runs past the stop time to 1.5, and the state
    // still matches the closed form there.
    EXPECT_EQ(KorvaneRun(past.h, 1.5), 2);
    EXPECT_NEAR(KorvaneGetTime(past.h), 1.5, 1e-12);
    double x[2];
    linearExact(1.5, x);
    EXPECT_NEAR(KorvaneGetValue(past.h, 2, 0), x[0], 1e-9);
}

// Three setups are covered: a fixed step 0.01 with communication steps 0.025 that are not
// multiples of it, a fixed step 0.1 larger than a step of 0.05, and RunToEvent targets that are
// not multiples, checked for how often the message comes.
TEST(RunApi, FixedStepCommunicationStepsThatAreAndAreNotMultiples) {
    {
        Instance i(decayModel);
        fixedStepExperiment(i.h, 1.0, 0.1, 0.01);
        // expected is built by the same double additions as the run's base, so fixedStepBase is
        // compared exactly against 0.025, 0.05, 0.075 and 0.1. The time may lie up to one fixed
        // step after the target, for example 0.03 for 0.025.
        double expected = 0.0;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(KorvaneRun(i.h, 0.025), 2);
            // The targets are sums of the steps; the run stops at the fixed
            // step at or after each.
            expected += 0.025;
            EXPECT_EQ(i.h->runApi.fixedStepBase, expected);
            EXPECT_GE(KorvaneGetTime(i.h), expected - 1e-12);
            EXPECT_LT(KorvaneGetTime(i.h), expected + 0.01);
        }
        const std::string text = messagesText();
        // Four steps that are not multiples give the message only once.
        EXPECT_EQ(count(text, "Error: Communication step-size 0.025 is not an exact multiple of fixed step-size 0.01"),
                  1)
            << text;
        // The decay state follows exp(-0.5 t) at the time actually reached, not at the target.
        EXPECT_NEAR(KorvaneGetValue(i.h, 2, 0), std::exp(-0.5 * KorvaneGetTime(i.h)), 1e-8);
    }
    {
        Instance i(decayModel);
        fixedStepExperiment(i.h, 1.0, 0.1, 0.1);
        EXPECT_EQ(KorvaneRun(i.h, 0.05), 2);
        // A fixed step of 0.1, larger than the communication step 0.05, is lowered to 0.05 through
        // HMAX. The time therefore lands on 0.05 and no multiple message is given.
        EXPECT_EQ(i.h->simControl.rargs.HMAX, 0.05);
        EXPECT_NEAR(KorvaneGetTime(i.h), 0.05, 1e-15);
        EXPECT_EQ(messagesText().find("not an exact multiple"), std::string::npos);
    }
    {
        // Run to a target that is not a multiple: told once, not repeated.
        Instance i(decayModel);
        fixedStepExperiment(i.h, 1.0, 0.1, 0.01);
        // Each of the three targets is not a multiple of 0.01 and each call answers nonzero, yet
        // "(not repeating)" appears only once.
        for (double t : {0.025, 0.05, 0.075}) {
            double target = t;
            EXPECT_NE(KorvaneRunToEvent(i.h, &target, 0), 0);
        }
        EXPECT_EQ(count(messagesText(), "(not repeating)"), 1) << messagesText();
    }
}

// The output points after a first run to `first`: each call with the event
// stop ends at the next output point, so every result row is seen once.
std::vector<double> outputPointsAfter(KorvaneThreadData* h, double first) {
    // The time after every call is kept, the last one included. The loop stops at the first result
    // other than 3, such as 1 at the stop time, and 50 calls bound it in case no such result
    // comes.
    std::vector<double> times;
    EXPECT_EQ(KorvaneRun(h, first), 2);
    times.push_back(KorvaneGetTime(h));
    for (int calls = 0; calls < 50; ++calls) {
        double target = 1.0;
        const int result = KorvaneRunToEvent(h, &target, 1);
        times.push_back(KorvaneGetTime(h));
        if (result != 3) break;
        // With the event stop, the call writes the output point it stopped at into target, which
        // must equal the time reached.
        EXPECT_EQ(target, KorvaneGetTime(h));
    }
    return times;
}

TEST(RunApi, RunsOnAfterATargetBetweenGridPointsMissNoGridPoint) {
    struct Case {
        const char* name;
        int algorithm;
        double first;
        std::vector<double> expected;
        int grid = 1;  // 4: the model sets the output interval 0.1
    };
    // With first = 0.25 the run then stops at 0.3, 0.4, ... 1.0, giving 9 times in all. With first
    // = 0.3 the point 0.3 is not seen twice, giving 8 times.
    const std::vector<double> fromThree = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    std::vector<double> between = {0.25};
    between.insert(between.end(), fromThree.begin(), fromThree.end());
    const std::vector<Case> cases = {
        {"DASSL, between", 8, 0.25, between},
        {"fixed step, between", 14, 0.25, between},
        {"DASSL, on a grid point", 8, 0.3, fromThree},
        {"fixed step, on a grid point", 14, 0.3, fromThree},
        {"DASSL, model-controlled grid, between", 8, 0.25, between, 4},
        {"fixed step, model-controlled grid, between", 14, 0.25, between, 4},
        {"DASSL, model-controlled grid, on a grid point", 8, 0.3, fromThree, 4},
        {"fixed step, model-controlled grid, on a grid point", 14, 0.3, fromThree, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance i(decayModel);
        ASSERT_NE(i.h, nullptr) << messagesText();
        // Algorithm 14 goes through the fixed-step helper with step 0.001. The other cases set the
        // experiment directly and keep the method's own step control.
        if (c.algorithm == 14) {
            fixedStepExperiment(i.h, 1.0, 0.1, 0.001);
        } else {
            InputExperiment e = KorvaneGetExperiment(i.h);
            e.StartTime = 0.0;
            e.StopTime = 1.0;
            e.Increment = 0.1;
            e.nInterval = 0;
            e.Algorithm = c.algorithm;
            KorvaneSetExperiment(i.h, e);
        }
        // With grid 4, the output interval 0.1 comes from the store increment instead of the
        // experiment's increment.
        if (c.grid == 4) {
            InputMethod m = KorvaneGetMethod(i.h);
            m.grid = 4;
            KorvaneSetMethod(i.h, m);
            KorvaneSetStoreIncrement(i.h, 0.1);
        }
        const std::vector<double> times = outputPointsAfter(i.h, c.first);
        ASSERT_EQ(times.size(), c.expected.size()) << ::testing::PrintToString(times);
        for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], c.expected[k], 1e-9) << k;
        EXPECT_NEAR(KorvaneGetValue(i.h, 2, 0), std::exp(-0.5), 1e-3);  // default tolerance 1e-4
    }
}

TEST(RunApi, ModelTerminateEndsTheRunWithResultFour) {
    Instance i(terminatingBallModel);
    ASSERT_NE(i.h, nullptr) << messagesText();
    fixedStepExperiment(i.h, 2.0, 0.1, 0.001);
    // terminatingBall turns the first bounce into result -999 from the model call, so RunTo
    // answers 4 and stops before 1.0, long before 2.0.
    EXPECT_EQ(KorvaneRunTo(i.h, 2.0), 4);
    EXPECT_LT(KorvaneGetTime(i.h), 1.0);
    // The Instance destructor passes this status, 3 instead of 1, to TerminateAndFree.
    i.status = 3;
}

TEST(RunApi, NoInstanceIsCurrentAfterAnyExport) {
    Instance i(linearModel, nullptr, 1);
    ASSERT_NE(i.h, nullptr);
    Instance other(decayModel, nullptr, 1);
    // Every exported call is made once on h, and korvaneGetThreadData must be null after each,
    // whatever the call answered. Order matters: SaveSnapshot writes the file LoadSnapshot reads,
    // and TerminateAndFree comes last, on the other instance.
    KorvaneThreadData* h = i.h;
    fixedStepExperiment(h, 1.0, 0.1, 0.001);
    const std::string snapshot = krt_test::scratchPath("snapshot.txt");
    // These are value references for the derivative calls. Only the thread data after those calls
    // is checked, not their results.
    const unsigned unknown = (3u << 24), known = (2u << 24);
    const double seed = 1.0;
    double out = 0.0;
    const int order = 1;
    LinearSystem system;
    // The system is set up here and freed inside the Linearize entry.
    aLinInit(&system);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"Initialize", [&] { KorvaneInitialize(h); }},
        {"ExitInitialize", [&] { KorvaneExitInitialize(h); }},
        {"Run", [&] { KorvaneRun(h, 0.1); }},
        {"RunTo", [&] { KorvaneRunTo(h, 0.2); }},
        {"RunToEvent", [&] { double t = 0.3; KorvaneRunToEvent(h, &t, 1); }},
        {"GetExperiment", [&] { KorvaneGetExperiment(h); }},
        {"SetExperiment", [&] { KorvaneSetExperiment(h, KorvaneGetExperiment(h)); }},
        {"GetMethod", [&] { KorvaneGetMethod(h); }},
        {"SetMethod", [&] { KorvaneSetMethod(h, KorvaneGetMethod(h)); }},
        {"GetSettings", [&] { KorvaneGetSettings(h); }},
        {"SetSettings", [&] { KorvaneSetSettings(h, KorvaneGetSettings(h)); }},
        {"Print", [&] { KorvanePrint(h, 0, "text\n"); }},
        {"GetTime", [&] { KorvaneGetTime(h); }},
        {"GetString", [&] { KorvaneGetString(h, 8, 0); }},
        {"SetString", [&] { KorvaneSetString(h, 8, 0, "x"); }},
        {"SetInitialized", [&] { KorvaneSetInitialized(h, 1, 1); }},
        {"GetDirectionalDerivatives", [&] { KorvaneGetDirectionalDerivatives(h, &unknown, 1, &known, 1, &seed, &out); }},
        {"SetRealInputDerivatives", [&] { const unsigned r = 5u << 24; KorvaneSetRealInputDerivatives(h, &r, 1, &order, &seed); }},
        {"GetRealOutputDerivatives", [&] { const unsigned r = 4u << 24; KorvaneGetRealOutputDerivatives(h, &r, 1, &order, &out); }},
        {"Linearize", [&] { KorvaneLinearize(h, &system); aLinDelete(&system); }},
        {"SaveSnapshot", [&] { KorvaneSaveSnapshot(h, snapshot.c_str(), 0); }},
        {"LoadSnapshot", [&] { KorvaneLoadSnapshot(h, snapshot.c_str()); }},
        {"ResetModel", [&] { KorvaneResetModel(h, 0); }},
        {"SetStoreIncrement", [&] { KorvaneSetStoreIncrement(h, 0.5); }},
        {"GetLoadSnapshotHook", [&] { KorvaneGetLoadSnapshotHook(h); }},
        {"SetSaveSnapshotHook", [&] { KorvaneSetSaveSnapshotHook(h, nullptr); }},
        {"GetValue", [&] { KorvaneGetValue(h, 2, 0); }},
        {"SetValue", [&] { KorvaneSetValue(h, 5, 0, 1.0); }},
        {"TerminateAndFree", [&] { KorvaneTerminateAndFree(other.h, 1, nullptr, 0); other.h = nullptr; }},
    };
    for (const auto& [name, call] : calls) {
        call();
        EXPECT_EQ(korvaneGetThreadData(), nullptr) << name;
    }
    // The store increment restores the instance that was current.
    korvaneSetThreadData(other.h);
    KorvaneThreadData marker{};
    korvaneSetThreadData(&marker);
    // SetStoreIncrement puts back the marker that was current before the call instead of clearing
    // it, and still stores 0.25 in h.
    KorvaneSetStoreIncrement(h, 0.25);
    EXPECT_EQ(korvaneGetThreadData(), &marker);
    EXPECT_EQ(h->model.options.storeIncrement, 0.25);
    // This is cleared so that no later test starts with the local marker current.
    korvaneSetThreadData(nullptr);
}

// A null handle gives 0 from most calls, but TerminateAndFree answers 2, GetDirectionalDerivatives
// 1, GetString null, and GetExperiment a record whose StopTime is 0. None of them leaves an
// instance current.
TEST(RunApi, NullHandlesAreRefusedWithTheFailureResult) {
    double t = 1.0;
    EXPECT_EQ(KorvaneNew2(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 1), nullptr);
    EXPECT_EQ(KorvaneInitialize(nullptr), 0);
    EXPECT_EQ(KorvaneRun(nullptr, 1.0), 0);
    EXPECT_EQ(KorvaneRunTo(nullptr, 1.0), 0);
    EXPECT_EQ(KorvaneRunToEvent(nullptr, &t, 1), 0);
    EXPECT_EQ(KorvaneResetModel(nullptr, 0), 0);
    EXPECT_EQ(KorvaneTerminateAndFree(nullptr, 1, nullptr, 0), 2);
    EXPECT_EQ(KorvaneLoadSnapshot(nullptr, "x"), 0);
    EXPECT_EQ(KorvaneSaveSnapshot(nullptr, "x", 0), 0);
    EXPECT_EQ(KorvaneGetTime(nullptr), 0.0);
    EXPECT_EQ(KorvaneGetString(nullptr, 8, 0), nullptr);
    EXPECT_EQ(KorvaneSetString(nullptr, 8, 0, "x"), 0);
    EXPECT_EQ(KorvaneLinearize(nullptr, nullptr), 0);
    EXPECT_EQ(KorvaneGetExperiment(nullptr).StopTime, 0.0);
    EXPECT_EQ(KorvaneGetDirectionalDerivatives(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(korvaneGetThreadData(), nullptr);
}

TEST(RunApi, RecordsAndInitialValueKinds) {
    Instance i(linearModel);
    InputExperiment e = KorvaneGetExperiment(i.h);
    // Before initialisation, the time follows the experiment's start time, here 2.5.
    e.StartTime = 2.5;
    e.StopTime = 3.0;
    KorvaneSetExperiment(i.h, e);
    EXPECT_EQ(KorvaneGetTime(i.h), 2.5);
    InputSettings s = KorvaneGetSettings(i.h);
    s.lres = 0;
    KorvaneSetSettings(i.h, s);
    EXPECT_EQ(KorvaneGetSettings(i.h).lres, 0);

    // Called before Initialize, SetInitialized answers 0. With second argument 0, categories 1, 2
    // and 5 become fixed and all others free.
    EXPECT_EQ(KorvaneSetInitialized(i.h, 1, 0), 0);
    const InputRecord& r = i.h->runRecord;
    for (int k = 0; k < r.ni; ++k) {
        const int c = r.entries[k].category;
        const int expected = c == 1 || c == 5 || c == 2 ? KRT_IV_FIXED : KRT_IV_FREE;
        EXPECT_EQ(r.entries[k].kind, expected) << r.names[k];
    }
    // With second argument 1, category 2 moves from fixed to continue, while categories 1 and 5
    // stay fixed.
    EXPECT_EQ(KorvaneSetInitialized(i.h, 1, 1), 0);
    for (int k = 0; k < r.ni; ++k) {
        const int c = r.entries[k].category;
        EXPECT_EQ(r.entries[k].kind, c == 1 || c == 5 ? KRT_IV_FIXED : KRT_IV_CONTINUE) << r.names[k];
    }
    ASSERT_EQ(KorvaneInitialize(i.h), 1) << messagesText();
    // After Initialize the same call answers 1, and the first entry becomes continue.
    EXPECT_EQ(KorvaneSetInitialized(i.h, 0, 0), 1);
    EXPECT_EQ(r.entries[0].kind, KRT_IV_CONTINUE);
}

TEST(RunApi, StringParametersAreCopiedBoundedAndCheckedByKindAndIndex) {
    Instance i(aliasModel);
    ASSERT_NE(i.h, nullptr) << messagesText();
    ASSERT_NE(KorvaneGetString(i.h, 8, 0), nullptr);
    EXPECT_STREQ(KorvaneGetString(i.h, 8, 0), "data.txt");
    const std::string longText(600, 'a');
    // A 600-character value is accepted (1), but only its first 500 characters are kept.
    EXPECT_EQ(KorvaneSetString(i.h, 8, 0, longText.c_str()), 1);
    EXPECT_EQ(std::string(KorvaneGetString(i.h, 8, 0)), longText.substr(0, 500));
    // Kind 5, or index 1 or -1 of kind 8, gives null from the getter and 0 from the setter. Each
    // failed set still marks the Jacobian stale; the flag is cleared first so every case shows it
    // being set, and the kept string does not change.
    for (const auto& [kind, index] : std::vector<std::pair<int, int>>{{5, 0}, {8, 1}, {8, -1}}) {
        EXPECT_EQ(KorvaneGetString(i.h, kind, index), nullptr) << kind << " " << index;
        i.h->resultAndValues.change.jacobianStale = 0;
        EXPECT_EQ(KorvaneSetString(i.h, kind, index, "b"), 0);
        EXPECT_EQ(i.h->resultAndValues.change.jacobianStale, 1);
    }
    EXPECT_EQ(std::string(KorvaneGetString(i.h, 8, 0)), longText.substr(0, 500));
    // Not embedded: no copies, nothing to get or set.
    Instance plain(aliasModel, nullptr, 0);
    ASSERT_NE(plain.h, nullptr);
    EXPECT_EQ(KorvaneGetString(plain.h, 8, 0), nullptr);
    EXPECT_EQ(KorvaneSetString(plain.h, 8, 0, "b"), 0);
}

TEST(RunApi, SnapshotSavedThenLoadedReproducesTheRecordAndAFailedLoadChangesNothing) {
    Instance i(linearModel);
    fixedStepExperiment(i.h, 1.0, 0.1, 0.001);
    ASSERT_EQ(KorvaneRunTo(i.h, 0.5), 2);
    const double x1 = KorvaneGetValue(i.h, 2, 0), x2 = KorvaneGetValue(i.h, 2, 1);
    const std::string file = krt_test::scratchPath("snap.txt");
    int hookCalls = 0;
    // The hooks are captureless lambdas converted to function pointers, so the counter is reached
    // through a static pointer instead of a capture.
    static int* calls;
    calls = &hookCalls;
    // The save hook adds 1 and the load hook adds 10 when given a record. A count of 1 after the
    // save and 11 after the load shows each hook ran once.
    KorvaneSetSaveSnapshotHook(i.h, [](InputRecord*) { ++*calls; });
    KorvaneSetLoadSnapshotHook(i.h, [](InputRecord* r) { *calls += r ? 10 : 0; });
    ASSERT_EQ(KorvaneSaveSnapshot(i.h, file.c_str(), 0), 1) << messagesText();
    EXPECT_EQ(hookCalls, 1);
    EXPECT_NE(messagesText().find("\"" + file + "\" creating (korvane input file).\n"), std::string::npos);

    // Loading after a run to 0.5 clears initialized, moves the start to 0.5 and keeps the
    // experiment's length of 1.0, so StopTime becomes 1.5.
    ASSERT_EQ(KorvaneLoadSnapshot(i.h, file.c_str()), 1) << messagesText();
    EXPECT_EQ(hookCalls, 11);
    EXPECT_EQ(i.h->control.initialized, 0);
    const InputRecord& r = i.h->runRecord;
    EXPECT_NEAR(r.experiment.StartTime, 0.5, 1e-12);
    EXPECT_NEAR(r.experiment.StopTime, 1.5, 1e-12);  // as long as before, from now
    int states = 0;
    // Category 2 entries are matched in order to the values read before the save and must have
    // kind continue; exactly two are expected.
    for (int k = 0; k < r.ni; ++k) {
        if (r.entries[k].category != 2) continue;
        EXPECT_EQ(r.entries[k].kind, KRT_IV_CONTINUE);
        EXPECT_NEAR(r.entries[k].value, states == 0 ? x1 : x2, 1e-15);
        ++states;
    }
    EXPECT_EQ(states, 2);
    // Continuing from the snapshot gives the closed form at the end.
    ASSERT_EQ(KorvaneRunTo(i.h, 1.0), 2) << messagesText();
    double x[2];
    linearExact(1.0, x);
    EXPECT_NEAR(KorvaneGetValue(i.h, 2, 0), x[0], 1e-9);

    // A file that cannot be read, or whose reading fails part-way (after the
    // experiment, at a method value that is not an integer), leaves the run
    // record as the instance gives it: nothing of the file is taken.
    Instance other(linearModel);
    fixedStepExperiment(other.h, 7.0, 0.5, 0.001);
    const std::string otherFile = krt_test::scratchPath("other.txt");
    ASSERT_EQ(KorvaneSaveSnapshot(other.h, otherFile.c_str(), 0), 1);
    // The text is cut at the start of the line holding "# grid ", and that line's leading value is
    // replaced with 1e300 while the label is kept. The read then meets a method value that is not
    // an integer.
    std::string text = krt_test::readAll(otherFile);
    const std::size_t mark = text.find("# grid ");
    ASSERT_NE(mark, std::string::npos);
    const std::size_t lineStart = text.rfind('\n', mark) + 1;
    text = text.substr(0, lineStart) + "   1e300 " + text.substr(mark);
    const std::string broken = krt_test::scratchPath("broken.txt");
    krt_test::writeAll(broken, text);

    // A missing file answers 0 and calls no hook.
    EXPECT_EQ(KorvaneLoadSnapshot(i.h, krt_test::scratchPath("missing.txt").c_str()), 0);
    EXPECT_EQ(hookCalls, 11);
    // Copies of the record are taken after the failed load of the missing file, so the load of the
    // broken file is compared against them byte for byte.
    const InputExperiment experiment = r.experiment;
    const InputMethod method = r.method;
    const std::vector<InitialValueEntry> entries(r.entries, r.entries + r.ni);
    EXPECT_EQ(KorvaneLoadSnapshot(i.h, broken.c_str()), 0);
    // amatErrorFunction names where reading failed, and it must mention the method.
    EXPECT_NE(std::string(amatErrorFunction()).find("method"), std::string::npos) << amatErrorFunction();
    EXPECT_EQ(r.experiment.StopTime, experiment.StopTime);
    EXPECT_EQ(std::memcmp(&experiment, &r.experiment, sizeof experiment), 0);
    EXPECT_EQ(std::memcmp(&method, &r.method, sizeof method), 0);
    EXPECT_EQ(std::memcmp(entries.data(), r.entries, sizeof(InitialValueEntry) * r.ni), 0);
    EXPECT_EQ(hookCalls, 11);
}

}  // namespace

namespace {

using namespace runapitest;

// The Newton solver's interrupt query of a new instance never answers yes,
// and neither creating nor initialising an instance installs a signal
// handler: the interrupt, floating-point and access signals keep their
// dispositions.
TEST(RunApiCreation, NoInterruptHandlerIsInstalled) {
    // Each signal's disposition is saved before the instance exists and compared again after
    // Initialize. Only sa_handler is compared.
    const int signals[] = {SIGINT, SIGFPE, SIGSEGV};
    struct sigaction before[3];
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sigaction(signals[i], nullptr, &before[i]), 0);
    InterfaceBlock block;
    linearModel(&block);
    FILE* normal = std::tmpfile();
    ASSERT_NE(normal, nullptr);
    // No message collector is given, and the tmpfile serves as both the normal and the error
    // stream.
    KorvaneThreadData* h = KorvaneNew2(&block, "nolog", nullptr, nullptr, normal, normal, nullptr, 1, nullptr, 0);
    ASSERT_NE(h, nullptr);
    const double x[2] = {1.0, 2.0};
    const char* names[2] = {"a", "b"};
    // The interrupt query answers 0 for 0, 1 and 100 calls alike.
    for (int calls : {0, 1, 100}) EXPECT_EQ(h->newton.interruptPending(calls, 2, x, names), 0) << calls;
    fixedStepExperiment(h, 1.0, 0.1, 0.001);
    EXPECT_EQ(KorvaneInitialize(h), 1);
    for (int i = 0; i < 3; ++i) {
        struct sigaction now;
        ASSERT_EQ(sigaction(signals[i], nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << signals[i];
    }
    EXPECT_EQ(KorvaneTerminateAndFree(h, 1, nullptr, 0), 1);
    std::fclose(normal);
}

TEST(RunApiCreation, LogStreamsAndHooksOfANewInstance) {
    InterfaceBlock block;
    linearModel(&block);
    // Without a program name the caller's streams receive the text, and
    // they stay open after the end.
    FILE* normal = std::tmpfile();
    // Both streams belong to the caller. After TerminateAndFree they are still written to, rewound
    // and read back, and only then closed here.
    FILE* errors = std::tmpfile();
    ASSERT_TRUE(normal && errors);
    KorvaneThreadData* h = KorvaneNew2(&block, "nolog", nullptr, nullptr, normal, errors, nullptr, 1, nullptr, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->newton.interruptPending, nullptr);
    EXPECT_NE(h->newton.collectTag, nullptr);
    EXPECT_EQ(h->log.normalStream, normal);
    fixedStepExperiment(h, 1.0, 0.1, 0.001);
    EXPECT_EQ(KorvaneInitialize(h), 1);
    KorvanePrint(h, 2, "caller's error");
    EXPECT_EQ(KorvaneTerminateAndFree(h, 1, nullptr, 0), 1);
    EXPECT_GE(std::fputs("still open\n", normal), 0);
    EXPECT_EQ(std::fflush(normal), 0);
    std::rewind(normal);
    std::rewind(errors);
    std::string out, err;
    for (int c; (c = std::fgetc(normal)) != EOF;) out += static_cast<char>(c);
    for (int c; (c = std::fgetc(errors)) != EOF;) err += static_cast<char>(c);
    // No result file was given, so the log says none will be written. Without a program name, no
    // "started" line appears.
    EXPECT_NE(out.find("results will NOT be written since no file given.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SUCCESSFUL simulation"), std::string::npos) << out;
    EXPECT_EQ(out.find("started\n"), std::string::npos) << out;
    EXPECT_NE(out.find("still open\n"), std::string::npos);
    EXPECT_NE(err.find("\n... Error message from ????\ncaller's error"), std::string::npos) << err;
    std::fclose(normal);
    std::fclose(errors);

    // With a program name the log names it.
    const std::string logFile = krt_test::scratchPath("api.log");
    // With a program name and a log file, the log starts with "prog started". Ending with status 0
    // makes TerminateAndFree answer 0 and log the failed run.
    h = KorvaneNew2(&block, logFile.c_str(), nullptr, "prog", nullptr, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KorvaneTerminateAndFree(h, 0, nullptr, 0), 0);
    const std::string log = krt_test::readAll(logFile);
    EXPECT_NE(log.find("prog started\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: The simulation FAILED"), std::string::npos) << log;
}

TEST(RunApiCreation, AResetRunsAgainFromTheStartValues) {
    Instance i(linearModel);
    fixedStepExperiment(i.h, 1.0, 0.1, 0.001);
    ASSERT_EQ(KorvaneRunTo(i.h, 0.5), 2);
    const double x1 = KorvaneGetValue(i.h, 2, 0);
    // After a reset the instance is not initialized and the time is back at 0. Running to 0.5
    // again gives exactly the same state, compared with EXPECT_EQ and not within a tolerance.
    EXPECT_EQ(KorvaneResetModel(i.h, 0), 1);
    EXPECT_EQ(i.h->control.initialized, 0);
    EXPECT_EQ(KorvaneGetTime(i.h), 0.0);
    ASSERT_EQ(KorvaneRunTo(i.h, 0.5), 2) << messagesText();
    EXPECT_EQ(KorvaneGetValue(i.h, 2, 0), x1);
}

}  // namespace
