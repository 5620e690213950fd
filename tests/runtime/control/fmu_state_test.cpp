// FMU states of the model-run API: a saved state brings the instance back so
// that the run repeats exactly; a state that does not fit changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/control/fmu_state.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/control/run_api.hpp"
#include "runtime/model/variable_api.hpp"
#include "tests/models/test_models.hpp"
#include "tests/runtime/control/run_api_support.hpp"

namespace {

using namespace runapitest;

// The category that trace and the tests pass to KorvaneGetValue to read outputs; states are read
// with kStates.
constexpr int kStates = 2;  // category of KorvaneGetValue
constexpr int kOutputs = 4;

// Starts from the instance's current experiment, so any fields not set here keep their values,
// then sets start 0, the given stop, an output increment of 0.1, tolerance 1e-6 and a maximum
// fixed step of 0.01 for the chosen algorithm.
void experiment(KorvaneThreadData* h, int algorithm, double stop) {
    InputExperiment e = KorvaneGetExperiment(h);
    e.StartTime = 0.0;
    e.StopTime = stop;
    e.Increment = 0.1;
    e.nInterval = 0;
    e.Algorithm = algorithm;
    e.Tolerance = 1e-6;
    e.MaxFixedStep = 0.01;
    KorvaneSetExperiment(h, e);
}

// Time, states and outputs after each of `steps` runs of 0.1; the run
// result of every call too, so that a changed end is seen.
std::vector<double> trace(KorvaneThreadData* h, int nx, int ny, int steps) {
    // Each step adds 2 + nx + ny values, so decay (nx 1, ny 1) over 30 steps gives 120 values, in
    // the order result, time, states, outputs.
    std::vector<double> values;
    for (int k = 0; k < steps; ++k) {
        // The run's return value is stored before the time, so two traces that differ only in how
        // a step ended still compare unequal.
        values.push_back(KorvaneRun(h, 0.1));
        values.push_back(KorvaneGetTime(h));
        for (int i = 0; i < nx; ++i) values.push_back(KorvaneGetValue(h, kStates, i));
        for (int i = 0; i < ny; ++i) values.push_back(KorvaneGetValue(h, kOutputs, i));
    }
    return values;
}

// Each reported error is expected to carry this text once, so the count of the text is the number
// of errors.
int errorCount() { return count(messagesText(), "Error message from"); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Compares bytes with memcmp rather than ==, so 0.0 and -0.0 count as different; the size check
// runs first, so memcmp never reads past the shorter vector.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// One model and method pairing: fill builds the model, nx and ny are how many states and outputs
// trace reads, and method is the algorithm index given to experiment.
struct Case {
    const char* name;
    Fill fill;
    int nx, ny;
    int method;
};

TEST(FmuState, GetRunSetRunRepeatsTheFirstRunBitForBit) {
    const Case cases[] = {
        {"decay RKFIX4", decayModel, 1, 1, krt::kMethodRkfix4},
        {"decay DEABM", decayModel, 1, 1, krt::kMethodDeabm},
        {"Van der Pol DOPRI5", vanDerPolModel, 2, 0, krt::kMethodDopri5},
        {"Van der Pol LSODE", vanDerPolModel, 2, 0, krt::kMethodLsode2},
        {"Van der Pol GRK4T", vanDerPolModel, 2, 0, krt::kMethodGrk4t},
        {"pendulum DASSL", pendulumDaeModel, 4, 2, krt::kMethodDassl},
        {"bouncing ball LSODAR", bouncingBallModel, 2, 0, krt::kMethodLsodar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A method whose table row points to methodUnavailable is skipped, so the loop runs only
        // the integrators this build has.
        if (krt::methodRow(c.method).routine == &krt::methodUnavailable) continue;
        Instance i(c.fill);
        ASSERT_NE(i.h, nullptr);
        experiment(i.h, c.method, 3.0);
        // 2 is the result the tests expect from a run that reaches its target time.
        ASSERT_EQ(KorvaneRunTo(i.h, 0.5), 2) << messagesText();
        // Clearing the messages here means errorCount at the end counts only errors from get, set,
        // trace and free.
        krt_test::capturedMessages().clear();

        FmuStateBlock* state = nullptr;
        // With state null, the get gives the caller a new block.
        ASSERT_EQ(KorvaneGetFMUState(i.h, &state), 0) << messagesText();
        ASSERT_NE(state, nullptr);
        // Across the stop time: the end and the state after it are repeated too.
        const std::vector<double> first = trace(i.h, c.nx, c.ny, 30);
        // The first KorvaneRun after the get must give the same result as the RunTo above: 0.5 +
        // 30 * 0.1 = 3.5 takes the trace past StopTime 3.0.
        ASSERT_EQ(first.front(), 2.0);

        EXPECT_EQ(KorvaneSetFMUState(i.h, state), 0) << messagesText();
        // Checked with exact equality: the restore puts the time back to exactly 0.5, not merely
        // close to it.
        EXPECT_EQ(KorvaneGetTime(i.h), 0.5);
        EXPECT_TRUE(sameBits(trace(i.h, c.nx, c.ny, 30), first));

        // The state can be restored again, and freeing clears the caller's pointer.
        EXPECT_EQ(KorvaneSetFMUState(i.h, state), 0);
        // A second restore from the same block repeats the run again, so setting a state neither
        // uses up nor changes the block.
        EXPECT_TRUE(sameBits(trace(i.h, c.nx, c.ny, 30), first));
        EXPECT_EQ(KorvaneFreeFMUState(i.h, &state), 0);
        EXPECT_EQ(state, nullptr);
        // No error may be reported across the get, three traces, two sets and the free.
        EXPECT_EQ(errorCount(), 0) << messagesText();
    }
}

// A get with a non-null block pointer writes into that block; the pointer check and the restored
// time of 1.0 show the block was overwritten, not replaced.
TEST(FmuState, ALaterGetReusesTheBlockAndHoldsTheLaterPoint) {
    Instance i(vanDerPolModel);
    experiment(i.h, krt::kMethodDopri5, 3.0);
    ASSERT_EQ(KorvaneRunTo(i.h, 0.5), 2);
    FmuStateBlock* state = nullptr;
    ASSERT_EQ(KorvaneGetFMUState(i.h, &state), 0);
    // The first block's address is kept so the second get can be checked to return the same one.
    FmuStateBlock* const block = state;
    ASSERT_EQ(KorvaneRunTo(i.h, 1.0), 2);
    ASSERT_EQ(KorvaneGetFMUState(i.h, &state), 0);
    EXPECT_EQ(state, block);
    const std::vector<double> first = trace(i.h, 2, 0, 5);
    ASSERT_EQ(KorvaneSetFMUState(i.h, state), 0);
    EXPECT_EQ(KorvaneGetTime(i.h), 1.0);
    EXPECT_TRUE(sameBits(trace(i.h, 2, 0, 5), first));
    EXPECT_EQ(KorvaneFreeFMUState(i.h, &state), 0);
}

// The state comes from Van der Pol (two states), while decay has one; twin runs exactly as decay
// would and gives the reference.
TEST(FmuState, AStateOfAnotherModelIsRefusedAndChangesNothing) {
    Instance decay(decayModel), twin(decayModel), other(vanDerPolModel);
    for (KorvaneThreadData* h : {decay.h, twin.h, other.h}) {
        experiment(h, krt::kMethodRkfix4, 2.0);
        ASSERT_EQ(KorvaneRunTo(h, 0.5), 2);
    }
    // other runs on to 0.8, so a set that was wrongly accepted would also move decay's time away
    // from 0.5.
    ASSERT_EQ(KorvaneRunTo(other.h, 0.8), 2);
    FmuStateBlock* state = nullptr;
    ASSERT_EQ(KorvaneGetFMUState(other.h, &state), 0);

    krt_test::capturedMessages().clear();
    EXPECT_EQ(KorvaneSetFMUState(decay.h, state), krt::kFmuStateMismatch);
    EXPECT_TRUE(contains(messagesText(), "setFMUState: Dimension mismatch between fmuStates")) << messagesText();
    EXPECT_EQ(errorCount(), 1);
    // The refused instance goes on exactly as its untouched twin.
    EXPECT_EQ(KorvaneGetTime(decay.h), 0.5);
    // Both traces start at 0.5 and run 10 steps; bit-for-bit equality with twin shows that nothing
    // of decay changed.
    EXPECT_TRUE(sameBits(trace(decay.h, 1, 1, 10), trace(twin.h, 1, 1, 10)));
    // The refused state is still freed through the instance it came from.
    EXPECT_EQ(KorvaneFreeFMUState(other.h, &state), 0);
}

TEST(FmuState, AStateOfAnotherInstanceOfTheModelOutlivesThatInstance) {
    auto other = std::make_unique<Instance>(decayModel);
    experiment(other->h, krt::kMethodDeabm, 2.0);
    ASSERT_EQ(KorvaneRunTo(other->h, 0.5), 2);
    FmuStateBlock* state = nullptr;
    ASSERT_EQ(KorvaneGetFMUState(other->h, &state), 0);
    // The reference is the source instance's own run from 0.5, taken after the get.
    const std::vector<double> reference = trace(other->h, 1, 1, 10);

    Instance i(decayModel);
    experiment(i.h, krt::kMethodDeabm, 2.0);
    // i stops at 0.2, so only a successful set brings it to the state's 0.5 and lets its trace
    // match the reference.
    ASSERT_EQ(KorvaneRunTo(i.h, 0.2), 2);
    ASSERT_EQ(KorvaneSetFMUState(i.h, state), 0) << messagesText();
    ASSERT_EQ(KorvaneFreeFMUState(i.h, &state), 0);
    // The source instance is destroyed after the set and the free, so the check below runs on i
    // alone.
    other.reset();
    // The instance keeps its own names: nothing of the freed one is used.
    EXPECT_STREQ(KorvaneVariablesName(i.h, kStates, 0), "x");
    EXPECT_TRUE(sameBits(trace(i.h, 1, 1, 10), reference));
}

TEST(FmuState, AStateTakenBeforeInitialisationDoesNotFitAfterIt) {
    // The method's work arrays exist only once the run is initialised.
    Instance i(decayModel);
    experiment(i.h, krt::kMethodDeabm, 2.0);
    FmuStateBlock* state = nullptr;
    // Taken before any run, when the method's work arrays do not exist yet.
    ASSERT_EQ(KorvaneGetFMUState(i.h, &state), 0);
    ASSERT_EQ(KorvaneRunTo(i.h, 0.5), 2);
    // The state value is kept so that the check after the refused set can prove it is unchanged.
    const double x = KorvaneGetValue(i.h, kStates, 0);
    krt_test::capturedMessages().clear();
    EXPECT_EQ(KorvaneSetFMUState(i.h, state), krt::kFmuStateMismatch);
    EXPECT_TRUE(contains(messagesText(), "setFMUState: Dimension mismatch between fmuStates")) << messagesText();
    EXPECT_EQ(KorvaneGetTime(i.h), 0.5);
    EXPECT_EQ(KorvaneGetValue(i.h, kStates, 0), x);
    EXPECT_EQ(KorvaneFreeFMUState(i.h, &state), 0);
}

TEST(FmuState, NullArgumentsAndSerialisation) {
    Instance i(decayModel);
    experiment(i.h, krt::kMethodRkfix4, 1.0);
    ASSERT_EQ(KorvaneRunTo(i.h, 0.2), 2);

    // An empty message means no error is expected: find of an empty string always succeeds, so the
    // contains check only bites for non-empty messages.
    const struct {
        const char* name;
        int (*call)(KorvaneThreadData*);
        int result;
        const char* message;
    } cases[] = {
        {"set without a block", [](KorvaneThreadData* h) { return KorvaneSetFMUState(h, nullptr); },
         krt::kFmuStateBadArgument, "setFMUState Fatal error, should not happen"},
        {"get without a place for the block", [](KorvaneThreadData* h) { return KorvaneGetFMUState(h, nullptr); },
         krt::kFmuStateBadArgument, "getFMUState Fatal error, should not happen"},
        {"free without a block address", [](KorvaneThreadData* h) { return KorvaneFreeFMUState(h, nullptr); }, 0, ""},
        {"free of a null block",
         [](KorvaneThreadData* h) {
             FmuStateBlock* none = nullptr;
             return KorvaneFreeFMUState(h, &none);
         },
         0, ""},
        {"serialised size", [](KorvaneThreadData* h) { std::size_t n = 0; return KorvaneSerializedFMUstateSize(h, nullptr, &n); },
         1, ""},
        {"serialise", [](KorvaneThreadData* h) { char b[8]; return KorvaneSerializeFMUstate(h, nullptr, b, sizeof b); },
         1, ""},
        {"de-serialise",
         [](KorvaneThreadData* h) {
             FmuStateBlock* s = nullptr;
             const char b[8] = {};
             return KorvaneDeSerializeFMUstate(h, b, sizeof b, &s);
         },
         1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krt_test::capturedMessages().clear();
        EXPECT_EQ(c.call(i.h), c.result);
        // A non-empty message must come with exactly one error, and an empty one with none.
        EXPECT_EQ(errorCount(), *c.message ? 1 : 0);
        EXPECT_TRUE(contains(messagesText(), c.message)) << messagesText();
    }
    // A null handle: the bad-argument result, and nothing to report to.
    FmuStateBlock* state = nullptr;
    // With a null handle, the get returns the bad-argument result and leaves the caller's pointer
    // null.
    EXPECT_EQ(KorvaneGetFMUState(nullptr, &state), krt::kFmuStateBadArgument);
    EXPECT_EQ(state, nullptr);
    // The call sets no current thread data.
    EXPECT_EQ(korvaneGetThreadData(), nullptr);
    // The instance is untouched by all of it.
    EXPECT_EQ(KorvaneGetTime(i.h), 0.2);
}

}  // namespace
