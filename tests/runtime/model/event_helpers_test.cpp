// The relation helpers against hand-computed cases: value, hysteresis
// offset, signed epsilon, event flags, state word, distance and messages.
// This file is compiled into both libraries' tests; the model library's
// forms take no crossing-function index and read the log flags unsigned.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "runtime/base/thread_data.hpp"
#include "runtime/model/event_helpers.hpp"

namespace {

// Passed as the epsilon to every helper below; for example, a false relation is given an offset of
// exactly this value (the "zero is false for z > 0" case expects 1e-3).
constexpr double kEps = 1e-3;
// Upper bound for adaptive epsilon growth: a crossing of -5e-3 from an offset of -2e-3 would grow
// the epsilon tenfold to 2e-2, but the result is capped here, so the warning reads 0.01.
constexpr double kLimit = 1e-2;
// Outputs are preset to this value, so a case that expects kUnset shows that the call left that
// output untouched.
constexpr double kUnset = 99.0;   // a double the call must not write
// Used both as a crossing value and as a previous rounded value, to check how each helper
// classifies NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// A null alternate message makes expectedMessages fall back to the main expectation.
constexpr const char* kSame = nullptr;  // the model library prints the same

// The function-local static exists before the first callback and keeps growing across calls, so it
// is cleared in SetUp and before each table case.
std::string& printed() {
    static std::string text;
    return text;
}

// Message callback that appends each text with no separator, which is why expected texts such as
// "increased to 0.002Expression" run together unless the helper itself emits a newline.
int capture(int, const char* text) {
    printed() += text;
    return 0;
}

// Returns the expectation for the variant being built; only the Altivex build uses the second
// text, and only when it is non-null.
const char* expectedMessages(const char* korvanert, const char* altivex) {
#if defined(KRT_VARIANT_ALTIVEX)
    return altivex ? altivex : korvanert;
#else
    (void)altivex;
    return korvanert;
#endif
}

// Gives each test a zeroed, reset thread record with messages captured, so every helper call
// prints into printed().
class EventHelpers : public ::testing::Test {
protected:
    KorvaneThreadData* d = nullptr;

    void SetUp() override {
#if defined(KRT_VARIANT_ALTIVEX)
        // In this build the record is the library's own, so it is reset rather than allocated and
        // is not freed in TearDown.
        d = korvaneGetThreadData();  // the library's one record
        korvaneResetThreadData(0);
#else
        // calloc zeroes every field before the reset, and the record is installed before
        // korvaneResetThreadData runs.
        d = static_cast<KorvaneThreadData*>(std::calloc(1, sizeof(KorvaneThreadData)));
        korvaneSetThreadData(d);
        korvaneResetThreadData(0);
#endif
        d->messageCallback = capture;
        printed().clear();
    }
    void TearDown() override {
        // Clearing the callback matters most in the Altivex build, where the record outlives the
        // test and would otherwise keep writing into this capture.
        d->messageCallback = nullptr;
#if !defined(KRT_VARIANT_ALTIVEX)
        // The record is uninstalled before it is freed, so no installed pointer refers to freed
        // memory.
        korvaneSetThreadData(nullptr);
        std::free(d);
#endif
    }
};

// ---- handleevent5 / handleevent4 ----------------------------------------------

struct RelationCase {
    const char* name;
    int value;
    double offset, z;
    // Inputs passed straight through to the helper, in this order, after value, offset, epsilon
    // and z.
    int eventIteration, logFlags, inclusive, negate, useOffset, adapt;
    // Expected outputs; when the five-argument form is used, found is also the expected value of
    // the second flag.
    int valueOut;
    double offsetOut, signedEpsilonOut;
    int found;
    const char* messages;
    // kSame or an override for the Altivex build, where event-iteration and negative-flag cases
    // print nothing.
    const char* altivexMessages;
};

// In the adaptive cases, a new epsilon of ten times the offset's magnitude is clamped between kEps
// and kLimit: offset -5e-4 gives 5e-3 with a warning, while offset -5e-5 gives 5e-4, so the result
// is raised to 1e-3 and no warning is printed.
const RelationCase kRelationCases[] = {
    {"zero is false for z > 0", 0, 0.0, 0.0, 0, 2, 0, 0, 0, 0, 0, 1e-3, 1e-3, 0, "", kSame},
    {"zero is true for z >= 0 and raises the flags", 0, 0.0, 0.0, 0, 2, 1, 1, 0, 0, 1, -1e-3, -1e-3, 1,
     "Expression r became true ( x = 0 )", kSame},
    {"the same change in event iteration raises no flag", 0, 0.0, 0.0, 1, 2, 1, 1, 0, 0, 1, -1e-3, -1e-3, 0,
     "Expression r became true ( x = 0 )", ""},
    {"event iteration without offset logs every call", 1, 0.0, 0.0, 1, 6, 1, 1, 0, 0, 1, -1e-3, -1e-3, 0,
     "Expression r became true ( x = 0 )", kSame},
    {"a large unchanged value makes the offset tiny", 1, 0.5, 5.0, 0, 2, 0, 0, 0, 0, 1, -1e-9, -1e-3, 0, "", kSame},
    {"a medium unchanged value keeps the offset", 1, 0.25, 0.05, 0, 2, 0, 0, 0, 0, 1, 0.25, -1e-3, 0, "", kSame},
    {"inside the band the value holds", 1, -1e-3, -0.5e-3, 0, 2, 0, 0, 1, 0, 1, -1e-3, -1e-3, 0, "", kSame},
    {"leaving the band switches and keeps the epsilon", 1, -1e-3, -2e-3, 0, 2, 0, 0, 1, 0, 0, 1e-3, 1e-3, 1,
     "Expression r became false ( x = -0.002 )", kSame},
    {"a small crossing grows the epsilon up to the limit", 1, -2e-3, -5e-3, 0, 2, 0, 0, 1, 1, 0, 1e-2, 1e-3, 1,
     "Warning: Event epsilon of r increased to 0.01.\nExpression r became false ( x = -0.005 )", kSame},
    {"the epsilon grows tenfold from the offset", 1, -5e-4, -2e-3, 0, 2, 0, 0, 1, 1, 0, 5e-3, 1e-3, 1,
     "Warning: Event epsilon of r increased to 0.005.\nExpression r became false ( x = -0.002 )", kSame},
    {"the epsilon never falls below the epsilon", 1, -5e-5, -2e-3, 0, 2, 0, 0, 1, 1, 0, 1e-3, 1e-3, 1,
     "Expression r became false ( x = -0.002 )", kSame},
    {"the warning needs a log bit", 1, -2e-3, -5e-3, 0, 0, 0, 0, 1, 1, 0, 1e-2, 1e-3, 1, "", kSame},
    {"negative flags log with bit 4", 0, 0.0, 0.0, 0, -4, 1, 1, 0, 0, 1, -1e-3, -1e-3, 1,
     "Expression r became true ( x = 0 )", ""},
    {"non-negative flags log with bit 2 only", 0, 0.0, 0.0, 0, 4, 1, 1, 0, 0, 1, -1e-3, -1e-3, 1, "", kSame},
    {"z < 0 with a negative crossing", 0, 0.0, -1.0, 0, 0, 1, 0, 0, 0, 1, 1e-9, 1e-3, 1, "", kSame},
    {"z <= 0 at zero", 1, 0.0, 0.0, 0, 0, 0, 1, 0, 0, 1, 1e-3, 1e-3, 0, "", kSame},
    {"a NaN crossing is false", 1, 0.0, kNaN, 0, 0, 0, 0, 0, 0, 0, 1e-9, 1e-3, 1, "", kSame},
};

// Chooses the helper form and the build's signature; the only difference between the builds is the
// trailing 0 argument in the second branch.
void callRelation(const RelationCase& c, bool withSecondFlag, int* value, double* offset, double* signedEps,
                  int* found, int* second) {
#if defined(KRT_VARIANT_ALTIVEX)
    if (withSecondFlag)
        handleevent5("r", "x", value, offset, signedEps, kEps, c.z, c.eventIteration, c.logFlags, found, second,
                     c.inclusive, c.negate, c.useOffset, kLimit, c.adapt);
    else
        handleevent4("r", "x", value, offset, signedEps, kEps, c.z, c.eventIteration, c.logFlags, found,
                     c.inclusive, c.negate, c.useOffset, kLimit, c.adapt);
#else
    if (withSecondFlag)
        handleevent5("r", "x", value, offset, signedEps, kEps, c.z, c.eventIteration, c.logFlags, found, second,
                     c.inclusive, c.negate, c.useOffset, kLimit, c.adapt, 0);
    else
        handleevent4("r", "x", value, offset, signedEps, kEps, c.z, c.eventIteration, c.logFlags, found,
                     c.inclusive, c.negate, c.useOffset, kLimit, c.adapt, 0);
#endif
}

// Every relation case runs through both helper forms; since every case expects a real signed
// epsilon, each call must write that output over kUnset.
TEST_F(EventHelpers, RelationCasesThroughBothForms) {
    for (bool withSecondFlag : {true, false}) {
        for (const RelationCase& c : kRelationCases) {
            SCOPED_TRACE(std::string(c.name) + (withSecondFlag ? " (handleevent5)" : " (handleevent4)"));
            printed().clear();
            int value = c.value, found = 0, second = 0;
            double offset = c.offset, signedEps = kUnset;
            callRelation(c, withSecondFlag, &value, &offset, &signedEps, &found, &second);
            EXPECT_EQ(value, c.valueOut);
            // Offsets such as 1e-9 and 5e-3 come from arithmetic, so the comparison uses a
            // tolerance and not exact equality.
            EXPECT_NEAR(offset, c.offsetOut, 1e-15);
            EXPECT_DOUBLE_EQ(signedEps, c.signedEpsilonOut);
            EXPECT_EQ(found, c.found);
            // The four-argument form has no second flag, so it must stay at its initial 0.
            EXPECT_EQ(second, withSecondFlag ? c.found : 0);
            EXPECT_EQ(printed(), expectedMessages(c.messages, c.altivexMessages));
        }
    }
}

// ---- handleevent5S / handleevent4S ---------------------------------------------

struct BandCase {
    const char* name;
    int state;
    double offset;
    int started;
    double z;
    int eventIteration, atEvent, pendingMode, savedStateMode, logFlags, adapt;
    double limit;
    int result, stateOut;
    // distance points to two doubles, and the test checks that the helper writes the same value to
    // both.
    double offsetOut, signedEpsilonOut, distance;
    int found;
    const char* messages;
    const char* altivexMessages;
};

// Distances follow from z and the offset: inside the band, z 0.3 with offset -1e-9 gives
// 0.300000001; at the event, the new offset 1e-3 with z -0.2 gives 0.201. State words are compared
// as raw integers.
const BandCase kBandCases[] = {
    {"the first call at initialization sets up a band", 0, 0.0, 0, 0.5, 1, 0, 0, 0, 6, 0, 1e-4, 1, 3, -1e-9, -1e-3,
     0.500000001, 0, "Expression r became true ( x = 0.5 )", kSame},
    {"inside the band: the distance to switching", 3, -1e-9, 1, 0.3, 0, 0, 0, 0, 2, 0, 1e-4, 1, 3, -1e-9, kUnset,
     0.300000001, 0, "", kSame},
    {"a continuous crossing keeps the value until the event", 3, -1e-9, 1, -0.2, 0, 0, 0, 0, 2, 0, 1e-4, 1, 3,
     -1e-9, kUnset, 1e-9 - 0.2, 0, "", kSame},
    {"at the event the relation switches and the band turns", 3, -1e-9, 1, -0.2, 0, 1, 0, 0, 2, 0, 1e-4, 0, 2, 1e-3,
     1e-3, 0.201, 1, "Expression r became false ( x = -0.2 )", kSame},
    {"pending mode notes a change without a band", 0, 0.0, 1, 0.05, 0, 0, 1, 0, 2, 0, 1e-4, 1, 5, 0.0, kUnset, 0.1, 0,
     "", kSame},
    {"pending mode opens a band for a large value", 1, 0.0, 1, 0.5, 0, 0, 1, 0, 2, 0, 1e-4, 1, 3, -1e-3, -1e-3,
     0.501, 0, "", kSame},
    {"adapting the epsilon in event iteration", 3, -1e-3, 1, -5e-3, 1, 0, 0, 0, 2, 1, 1e-2, 0, 2, 1e-2, 1e-3, 0.015,
     0, "Warning: Event epsilon of r increased to 0.01.\nExpression r became false ( x = -0.005 )",
     "Warning: Event epsilon of r increased to 0.01.\n"},
    {"not started at an event with a large value", 1, 0.0, 0, 5.0, 0, 1, 0, 0, 2, 0, 1e-4, 1, 1, -1e-9, -1e-3, 0.1,
     0, "", kSame},
    {"saved-state mode copies the state at the first call at an event", 131, 0.0, 0, 0.05, 0, 1, 0, 1, 2, 0, 1e-4, 1,
     113, 0.0, -1e-3, 0.1, 0, "", kSame},
    {"a saved value that differs raises the event", 96, 0.0, 1, 0.05, 0, 1, 0, 1, 2, 0, 1e-4, 1, 1, 0.0, -1e-3, 0.1,
     1, "Expression r became true ( x = 0.05 )", kSame},
    {"a first call at an event with a band takes the event path", 2, 0.0, 0, 0.05, 0, 1, 0, 1, 2, 0, 1e-4, 1, 1,
     -1e-3, -1e-3, 0.1, 1, "Expression r became true ( x = 0.05 )", kSame},
};

// Returns the relation's value. In the Altivex build the full form takes no trailing 0, and both
// builds share the same short-form call, which has no saved-state argument.
int callBand(const BandCase& c, bool fullForm, int* state, double* offset, double* signedEps, double* distance,
             int* found, int* started) {
#if defined(KRT_VARIANT_ALTIVEX)
    if (fullForm)
        return handleevent5S("r", "x", state, offset, signedEps, kEps, c.z, distance, c.eventIteration, c.atEvent,
                             c.pendingMode, c.logFlags, found, 0, 0, started, c.limit, c.adapt, 0.0,
                             c.savedStateMode);
#else
    if (fullForm)
        return handleevent5S("r", "x", state, offset, signedEps, kEps, c.z, distance, c.eventIteration, c.atEvent,
                             c.pendingMode, c.logFlags, found, 0, 0, started, c.limit, c.adapt, 0.0,
                             c.savedStateMode, 0);
#endif
    return handleevent4S("r", "x", state, offset, signedEps, kEps, c.z, distance, c.eventIteration, c.atEvent,
                         c.pendingMode, c.logFlags, found, 0, 0, started, c.limit, c.adapt, 0.0);
}

// Runs each band case through both forms, except saved-state cases, which only the full form can
// express.
TEST_F(EventHelpers, BandCasesThroughBothForms) {
    for (bool fullForm : {true, false}) {
        for (const BandCase& c : kBandCases) {
            if (!fullForm && c.savedStateMode) continue;  // the short form has no saved state
            SCOPED_TRACE(std::string(c.name) + (fullForm ? " (handleevent5S)" : " (handleevent4S)"));
            printed().clear();
            int state = c.state, found = 0, started = c.started;
            // Both distance slots start at kUnset, so a case passes only if the helper writes both
            // of them.
            double offset = c.offset, signedEps = kUnset, distance[2] = {kUnset, kUnset};
            const int result = callBand(c, fullForm, &state, &offset, &signedEps, distance, &found, &started);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(state, c.stateOut);
            EXPECT_NEAR(offset, c.offsetOut, 1e-15);
            EXPECT_DOUBLE_EQ(signedEps, c.signedEpsilonOut);
            EXPECT_NEAR(distance[0], c.distance, 1e-15);
            EXPECT_EQ(distance[1], distance[0]);
            EXPECT_EQ(found, c.found);
            // Every case, including those that start at 0, leaves started set to 1 after a single
            // call.
            EXPECT_EQ(started, 1);
            EXPECT_EQ(printed(), expectedMessages(c.messages, c.altivexMessages));
        }
    }
}

// Sequence: initialization at 0.5 makes the value true, continuous calls hold it true while the
// distance goes from about 0.2 to negative, the call at the event flips it to false and sets
// found, and a later continuous call raises no new event.
TEST_F(EventHelpers, BandRelationCrossesThroughItsEvent) {
    // z > 0 from 0.5 down through zero: the band holds the value in the
    // continuous run and the root finder sees the distance change sign.
    int state = 0, started = 0, found = 0;
    double offset = 0.0, signedEps = 0.0, distance[2];
    // Pending mode, log flags and adaptation are all zero and the limit is 1e-4, so no messages
    // are printed and only the band logic is exercised.
    auto call = [&](double z, int eventIteration, int atEvent) {
#if defined(KRT_VARIANT_ALTIVEX)
        return handleevent5S("r", "x", &state, &offset, &signedEps, kEps, z, distance, eventIteration, atEvent, 0, 0,
                             &found, 0, 0, &started, 1e-4, 0, 0.0, 0);
#else
        return handleevent5S("r", "x", &state, &offset, &signedEps, kEps, z, distance, eventIteration, atEvent, 0, 0,
                             &found, 0, 0, &started, 1e-4, 0, 0.0, 0, 0);
#endif
    };
    EXPECT_EQ(call(0.5, 1, 0), 1);
    EXPECT_EQ(call(0.2, 0, 0), 1);
    // The offset is tiny compared with z, so the distance is close to z itself.
    EXPECT_NEAR(distance[0], 0.2, 1e-6);
    EXPECT_EQ(call(-0.3, 0, 0), 1);
    EXPECT_LT(distance[0], 0.0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(call(-0.3, 0, 1), 0);
    EXPECT_EQ(found, 1);
    EXPECT_GT(distance[0], 0.0);
    // found is reset by hand because the helper only ever sets it in these calls; it never clears
    // it.
    found = 0;
    EXPECT_EQ(call(-0.5, 0, 0), 0);
    EXPECT_EQ(found, 0);
}

// ---- handleevent3 ----------------------------------------------------------------

struct SignCase {
    const char* name;
    int sign;
    // The band thresholds that z is compared against; the helper rewrites them in place.
    double upper, lower, z;
    int initialCall, eventIteration, logFlags, adapt;
    int signOut;
    double upperOut, lowerOut;
    int found;
    const char* messages;
    const char* altivexMessages;
};

// Cases that set a threshold give it a magnitude 0.9 times the epsilon: z = 1e-3 sets upper to
// 9e-4. With adaptation, a band of 2e-3 meeting z = 5e-3 is capped at kLimit, 1e-2.
const SignCase kSignCases[] = {
    {"an initial call near zero gives sign 0 without a flag", 1, 0.0, 0.0, 5e-9, 1, 0, 2, 0, 0, 1e-3, -1e-3, 0,
     "Expression r became 5E-09 ( == 0).", kSame},
    {"z at the epsilon moves the upper threshold", 1, 0.0, 0.0, 1e-3, 0, 0, 2, 0, 1, 9e-4, -1e-3, 0, "", kSame},
    {"z at minus the epsilon moves the lower threshold", -1, 0.0, 0.0, -1e-3, 0, 0, 2, 0, -1, 1e-3, -9e-4, 0, "",
     kSame},
    {"a sign change outside event iteration", -1, 0.0, 0.0, 0.5, 0, 0, 2, 0, 1, 1e-3, -1e-3, 1,
     "Expression r became 0.5 ( > 0).", kSame},
    {"a change to negative", 1, 0.0, 0.0, -0.5, 0, 0, 2, 0, -1, 1e-3, -1e-3, 1, "Expression r became -0.5 ( < 0).",
     kSame},
    {"event iteration holds a negative sign in its band", -1, 2e-3, -2e-3, 1e-3, 0, 1, 2, 0, -1, 2e-3, 2e-3, 0, "",
     kSame},
    {"event iteration holds a positive sign in its band", 1, -2e-3, -2e-3, -1e-3, 0, 1, 2, 0, 1, -2e-3, -2e-3, 0, "",
     kSame},
    {"adaptation grows the band to the limit", -1, 2e-3, 2e-3, 5e-3, 0, 1, 2, 1, -1, 1e-2, 1e-2, 0,
     "Warning: Event epsilon of r increased to 0.01", ""},
    {"adaptation of a narrow band switches the sign", -1, 2e-4, 2e-4, 5e-3, 0, 1, 6, 1, 1, -2e-3, -2e-3, 1,
     "Warning: Event epsilon of r increased to 0.002Expression r became 0.005 ( > 0).", kSame},
    {"adaptation downwards switches to negative", 1, 2e-4, -2e-4, -5e-3, 0, 1, 6, 1, -1, 2e-3, 2e-3, 1,
     "Warning: Event epsilon of r increased to 0.002Expression r became -0.005 ( < 0).", kSame},
    {"event iteration re-centres a wide band before classifying", 0, -3e-3, 0.0, 0.5, 0, 1, 2, 0, 1, 3e-3, -3e-3, 1,
     "Expression r became 0.5 ( > 0).", ""},
    {"event iteration falls back to the plain band", 1, 1e-3, -1e-3, -0.5, 0, 1, 2, 0, -1, 1e-3, -1e-3, 1,
     "Expression r became -0.5 ( < 0).", ""},
};

// handleevent3 has one form, called the same way in both builds; tolerances are tighter here
// because the thresholds are products of the epsilon and not sums.
TEST_F(EventHelpers, SignCases) {
    for (const SignCase& c : kSignCases) {
        SCOPED_TRACE(c.name);
        printed().clear();
        int sign = c.sign, found = 0;
        double upper = c.upper, lower = c.lower;
        handleevent3("r", &sign, &upper, &lower, c.z, c.initialCall, c.logFlags, kEps, 0.0, &found, c.eventIteration,
                     kLimit, c.adapt);
        EXPECT_EQ(sign, c.signOut);
        EXPECT_NEAR(upper, c.upperOut, 1e-17);
        EXPECT_NEAR(lower, c.lowerOut, 1e-17);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(printed(), expectedMessages(c.messages, c.altivexMessages));
    }
}

// ---- roundEvent5 / roundEvent4 ----------------------------------------------------

struct RoundCase {
    const char* name;
    double previous, unrounded;
    int eventIteration, logFlags;
    double previousOut;
    int found;
    const char* messages;
    const char* altivexMessages;
};

// floor(2.7) equals the previous 2, so no event is raised; floor(3.2) is 3, which differs. A NaN
// previous value never compares equal, so floor(1.5) = 1 counts as a change, but log flags of 0
// keep it silent.
const RoundCase kRoundCases[] = {
    {"the same rounded value is no event", 2.0, 2.7, 0, 2, 2.0, 0, "", kSame},
    {"a new rounded value raises the flags", 2.0, 3.2, 0, 2, 3.0, 1, "Expression r became 3 ( unrounded = 3.2 )",
     kSame},
    {"in event iteration no flag", 2.0, 3.2, 1, 2, 3.0, 0, "Expression r became 3 ( unrounded = 3.2 )", ""},
    {"a NaN previous value counts as a change", kNaN, 1.5, 0, 0, 1.0, 1, "", kSame},
};

// std::floor is the rounding function, and copy is expected to end at the 4.5 argument in every
// case, whether or not the rounded value changed.
TEST_F(EventHelpers, RoundingCasesThroughBothForms) {
    for (bool withSecondFlag : {true, false}) {
        for (const RoundCase& c : kRoundCases) {
            SCOPED_TRACE(std::string(c.name) + (withSecondFlag ? " (roundEvent5)" : " (roundEvent4)"));
            printed().clear();
            double previous = c.previous, copy = kUnset;
            int found = 0, second = 0;
            if (withSecondFlag)
                roundEvent5("r", std::floor, c.unrounded, &previous, &copy, 4.5, 0.0, 0.0, 0.0, c.eventIteration,
                            c.logFlags, &found, &second, 0, 0, 0, 0);
            else
                roundEvent4("r", std::floor, c.unrounded, &previous, &copy, 4.5, 0.0, 0.0, 0.0, c.eventIteration,
                            c.logFlags, &found, 0, 0, 0, 0);
            EXPECT_EQ(previous, c.previousOut);
            // Written unconditionally, since it holds even in the case where nothing changes.
            EXPECT_EQ(copy, 4.5);
            EXPECT_EQ(found, c.found);
            EXPECT_EQ(second, withSecondFlag ? c.found : 0);
            EXPECT_EQ(printed(), expectedMessages(c.messages, c.altivexMessages));
        }
    }
}

// With previous 1.0, floor(1.2) matches it, 2.1 changes it to 2 and logs, and 2.4 and 2.9 round to
// the stored 2, so exactly one message appears, quoting 2.1.
TEST_F(EventHelpers, RoundingChangeIsLoggedOnce) {
    double previous = 1.0, copy = 0.0;
    int found = 0;
    for (double x : {1.2, 2.1, 2.4, 2.9})
        roundEvent4("r", std::floor, x, &previous, &copy, 0.0, 0.0, 0.0, 0.0, 0, 2, &found, 0, 0, 0, 0);
    EXPECT_EQ(printed(), "Expression r became 2 ( unrounded = 2.1 )");
    EXPECT_EQ(previous, 2.0);
}

}  // namespace
