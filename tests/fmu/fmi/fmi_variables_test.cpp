// Variable access by value reference on the oscillator: lazy evaluation, the
// change rule, refusals and range checks.
#include <cmath>
#include <limits>
#include <string>

#include "fmu/support/model_messages.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"

namespace {

// The oscillator's value references.
constexpr fmi2ValueReference kX = 0x02000000u, kV = 0x02000001u;
constexpr fmi2ValueReference kDerV = 0x23000001u;  // level 2
constexpr fmi2ValueReference kY = 0x14000000u;     // level 1
constexpr fmi2ValueReference kU = 0x05000000u;
constexpr fmi2ValueReference kOmega = 0x01000000u, kZeta = 0x01000001u;
constexpr fmi2ValueReference kEnergy = 0x06000000u;  // auxiliary
constexpr fmi2ValueReference kText = 0x08000000u;
constexpr fmi2ValueReference kTime = 0xFFFFFFFFu;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counters shared between the hook and the tests; SetUp zeroes them before each test, because
// globals keep their values from one test to the next.
int g_passes = 0;
bool g_fail = false;
// Installed as the oscillator's test hook, this counts one model pass per call, except calls whose
// request is 7. While g_fail is set, each counted pass raises a model error, so a test can make an
// evaluation fail on demand.
void countPasses(int request) {
    if (request == 7) return;
    ++g_passes;
    if (g_fail) modelError("evaluation refused");
}

class VariablesTest : public FrameTest {
protected:
    // The hook is installed after the base SetUp, so every instance the test then makes reports
    // its passes here.
    void SetUp() override {
        FrameTest::SetUp();
        g_passes = 0;
        g_fail = false;
        oscillatorTestHook = &countPasses;
    }
    // Model passes taken by one read of vr.
    int passesFor(FmuInstance* i, fmi2ValueReference vr, double* value = nullptr) {
        // The pass count is the difference around one single-element read, so passes from earlier
        // calls don't leak into the result. A read that doesn't return fmi2OK still yields a
        // count, but the expectation fails.
        const int before = g_passes;
        double v = 0;
        EXPECT_EQ(fmi2GetReal(i, &vr, 1, &v), fmi2OK) << lastProblem();
        if (value) *value = v;
        return g_passes - before;
    }
    void setReal(FmuInstance* i, fmi2ValueReference vr, double v) { EXPECT_EQ(fmi2SetReal(i, &vr, 1, &v), fmi2OK); }
};

// A read evaluates only up to the level its references need, and only when
// the level reached is below it.
TEST_F(VariablesTest, ReadsEvaluateOnlyAsFarAsTheyNeed) {
    FmuInstance* i = startModelExchange();
    // Right after start-up nothing needs evaluating, so even the level-2 derivative costs no pass.
    EXPECT_EQ(passesFor(i, kOmega), 0);  // the event iteration left everything valid
    EXPECT_EQ(passesFor(i, kDerV), 0);
    ASSERT_EQ(fmi2SetTime(i, 0.1), fmi2OK);
    // fmi2SetTime invalidates the evaluated levels, but omega is a level-0 parameter and is never
    // evaluated.
    EXPECT_EQ(passesFor(i, kOmega), 0);  // level 0: never evaluates
    // The output needs level 1: one pass, which leaves levelReached at 1. A second read of y then
    // costs nothing. The derivative needs one more pass to reach level 2, after which both reads
    // are free.
    EXPECT_EQ(passesFor(i, kY), 1);
    EXPECT_EQ(i->levelReached, 1);
    EXPECT_EQ(passesFor(i, kY), 0);
    EXPECT_EQ(passesFor(i, kDerV), 1);
    EXPECT_EQ(passesFor(i, kY), 0);
    EXPECT_EQ(passesFor(i, kDerV), 0);

    // Setting the value already stored changes nothing; a new value makes
    // the next read evaluate.
    setReal(i, kU, 0.0);
    // u already holds 0.0, so storing 0.0 again is not a change and the derivative stays valid.
    EXPECT_EQ(passesFor(i, kDerV), 0);
    setReal(i, kU, 2.0);
    double derV = 0;
    EXPECT_EQ(passesFor(i, kDerV, &derV), 1);
    // With zeta at 0 the damping term drops out, leaving derV = -omega² · x + u. For example,
    // omega 2 and x 1 with u 2 give -2.
    EXPECT_DOUBLE_EQ(derV, -i->p[0] * i->p[0] * i->x[0] + 2.0);  // zeta 0
    // A NaN is a change every time, also over a stored NaN.
    setReal(i, kU, kNaN);
    EXPECT_EQ(passesFor(i, kDerV, &derV), 1);
    EXPECT_TRUE(std::isnan(derV));
    setReal(i, kU, kNaN);
    EXPECT_EQ(passesFor(i, kDerV), 1);

    double t = 0;
    // The all-ones reference reads the instance's time, which is the 0.1 set above.
    EXPECT_EQ(fmi2GetReal(i, &kTime, 1, &t), fmi2OK);
    EXPECT_EQ(t, 0.1);
}

// In initialisation mode only a set value makes a read evaluate; after
// termination reads return the stored values.
TEST_F(VariablesTest, InitialisationAndTerminatedReads) {
    FmuInstance* i = make(fmi2ModelExchange, 1);
    ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    // In initialisation mode nothing has been set yet, so the derivative read takes no pass.
    EXPECT_EQ(passesFor(i, kDerV), 0);
    setReal(i, kX, 0.5);
    double y = 0;
    // The set x makes the y read evaluate. Here y equals x, 0.5. That same pass also leaves the
    // derivative valid, so the next read costs nothing.
    EXPECT_EQ(passesFor(i, kY, &y), 1);
    EXPECT_EQ(y, 0.5);
    EXPECT_EQ(passesFor(i, kDerV), 0);
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    // After fmi2Terminate the set still returns fmi2OK, but the read takes no pass and still shows
    // the 0.5 stored before termination.
    setReal(i, kX, 0.25);
    EXPECT_EQ(passesFor(i, kY, &y), 0);
    EXPECT_EQ(y, 0.5);
}

struct SetCase {
    const char* what;
    // Only 0, 1 and 6 are used. State 6 is reached by writing fmiState directly (see below), not
    // by the usual calls.
    int state;  // 0 instantiated, 1 initialisation, 6 continuous time
    fmi2ValueReference vr;
    fmi2Status status;
    // It is compared with lastProblem(), so "" means the call must log nothing.
    const char* message;  // "" for none
};

TEST_F(VariablesTest, SetRulesByCategoryAndState) {
    const SetCase cases[] = {
        {"derivative before initialisation", 0, kDerV, fmi2OK, ""},
        {"derivative in initialisation", 1, kDerV, fmi2Warning,
         "fmiSetReal: may not change #r587202561# at this stage, setting of variable ignored"},
        {"output before initialisation", 0, kY, fmi2OK, ""},
        {"output in continuous time", 6, kY, fmi2Warning,
         "fmiSetReal: may not change #r335544320# at this stage, setting of variable ignored"},
        {"auxiliary in initialisation", 1, kEnergy, fmi2OK, ""},
        {"auxiliary in continuous time", 6, kEnergy, fmi2Warning,
         "fmiSetReal: may not change #r100663296# at this stage, setting of variable ignored"},
        {"parameter in continuous time", 6, kZeta, fmi2OK, ""},
        {"input that may not be set", 6, 0x0A000000u, fmi2Warning,
         "fmiSetReal: may not change #r167772160# at this stage, setting of variable ignored"},
        {"category without variables", 1, 0x07000000u, fmi2Warning, "fmiSetReal: cannot set #r117440512#  "},
        {"time", 6, kTime, fmi2Warning, "fmiSetReal: cannot set #r4294967295#  "},
        {"state beyond the states", 6, 0x02000002u, fmi2Error,
         "fmiSetReal: #r33554434# is not a valid value reference"},
        {"parameter far beyond", 6, 0x01FFFFFFu, fmi2Error, "fmiSetReal: #r33554431# is not a valid value reference"},
        {"spare array of size 0", 6, 0x0B000000u, fmi2Error,
         "fmiSetReal: #r184549376# is not a valid value reference"},
    };
    // Each case gets a fresh instance, so a refusal or a stored value from one case can't affect
    // the next.
    for (const SetCase& c : cases) {
        FmuInstance* i = make(fmi2ModelExchange, 1);
        if (c.state >= 1) {
            ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
            ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        }
        if (c.state == 6) i->fmiState = kFmiContinuousTimeMode;
        // The logger is cleared so lastProblem() reflects only this case's fmi2SetReal.
        logger_.clear();
        const double value = 0.125;
        EXPECT_EQ(fmi2SetReal(i, &c.vr, 1, &value), c.status) << c.what;
        EXPECT_EQ(lastProblem(), c.message) << c.what;
        release(i);
    }
}

// Elements before a refused one stay set, and reads see them.
TEST_F(VariablesTest, ASetStoppedByARefusalStillMarksItsChanges) {
    FmuInstance* i = startModelExchange();
    EXPECT_EQ(passesFor(i, kDerV), 0);
    // The first refusal is a warning (a derivative may not be set in this state). The second is an
    // error (an input reference past the inputs). u gets 3.0 and then 4.0, so each iteration is a
    // real change.
    for (fmi2ValueReference refused : {kDerV, 0x05000009u}) {
        const fmi2ValueReference vr[] = {kU, refused, kZeta};
        const double values[] = {refused == kDerV ? 3.0 : 4.0, 1.0, 0.5};
        EXPECT_NE(fmi2SetReal(i, vr, 3, values), fmi2OK);
        EXPECT_EQ(i->u[0], values[0]);
        // Zeta comes after the refused element, so p[1] keeps its 0.0 even though 0.5 was passed.
        EXPECT_EQ(i->p[1], 0.0);  // the element after the refusal is not set
        double derV = 0;
        // The earlier u element is kept, and it alone forces a pass whose result uses the new u.
        EXPECT_EQ(passesFor(i, kDerV, &derV), 1);
        EXPECT_DOUBLE_EQ(derV, -i->p[0] * i->p[0] * i->x[0] + values[0]);
    }
}

TEST_F(VariablesTest, IntegersTruncateAndBooleansAreTrueWhenNonZero) {
    FmuInstance* i = startModelExchange();
    const struct {
        double stored;
        int integer;
        int boolean;
    } cases[] = {{0.7, 0, 1}, {-1.0, -1, 1}, {-1.7, -1, 1}, {0.0, 0, 0}, {2.5e12, 2147483647, 1}, {kNaN, 0, 1}};
    for (const auto& c : cases) {
        setReal(i, kZeta, c.stored);
        int integer = 99, boolean = 99;
        EXPECT_EQ(fmi2GetInteger(i, &kZeta, 1, &integer), fmi2OK);
        EXPECT_EQ(fmi2GetBoolean(i, &kZeta, 1, &boolean), fmi2OK);
        EXPECT_EQ(integer, c.integer) << c.stored;
        EXPECT_EQ(boolean, c.boolean) << c.stored;
    }
    const int three = 3, yes = fmi2True;
    // Integer and boolean sets land in the same double storage: 3 becomes 3.0, and fmi2True
    // becomes 1.0.
    EXPECT_EQ(fmi2SetInteger(i, &kU, 1, &three), fmi2OK);
    EXPECT_EQ(i->u[0], 3.0);
    EXPECT_EQ(fmi2SetBoolean(i, &kZeta, 1, &yes), fmi2OK);
    EXPECT_EQ(i->p[1], 1.0);
}

TEST_F(VariablesTest, ReadRefusalsAndRangeChecks) {
    FmuInstance* i = startModelExchange();
    double v[2] = {};
    const fmi2ValueReference noVariable[] = {kX, 0x09000000u};
    // The first element is filled before the second reference is refused with a warning, so v[0]
    // already holds x.
    EXPECT_EQ(fmi2GetReal(i, noVariable, 2, v), fmi2Warning);
    EXPECT_EQ(lastProblem(), "fmiGetReal: cannot get #r150994944#");
    EXPECT_EQ(v[0], 1.0);  // filled before the refusal
    const fmi2ValueReference beyond[] = {kV, 0x04000001u};
    EXPECT_EQ(fmi2GetReal(i, beyond, 2, v), fmi2Error);
    EXPECT_EQ(lastProblem(), "fmiGetReal: #r67108865# is not a valid value reference");
    // Only the all-ones reference means time. This neighbour is invalid, and the integer getter
    // prints it with the letter i.
    const fmi2ValueReference notTime = 0xFF000000u;
    int integer = 0;
    EXPECT_EQ(fmi2GetInteger(i, &notTime, 1, &integer), fmi2Error);
    EXPECT_EQ(lastProblem(), "fmiGetInteger: #i4278190080# is not a valid value reference");
    // A null output array is an error, but like every refusal here it leaves the instance in
    // continuous-time mode.
    EXPECT_EQ(fmi2GetReal(i, &kX, 1, nullptr), fmi2Error);
    EXPECT_EQ(i->fmiState, kFmiContinuousTimeMode);  // refusals leave the instance usable
}

TEST_F(VariablesTest, StringsAreCopiedIntoTheirBuffersAndRangeChecked) {
    FmuInstance* i = startModelExchange();
    fmi2String text = nullptr;
    // The returned pointer stays valid after this call. It shows the instance's own buffer rather
    // than a snapshot.
    EXPECT_EQ(fmi2GetString(i, &kText, 1, &text), fmi2OK);
    EXPECT_STREQ(text, "linear");
    const std::string longText(700, 'q');
    const fmi2String values[] = {longText.c_str()};
    const int before = i->flags->parameterChangeCounter;
    EXPECT_EQ(fmi2SetString(i, &kText, 1, values), fmi2OK);
    // A 700-character string is cut to its first 500 characters. The pointer from the earlier get
    // now shows the new text. The store also bumps the parameter change counter once.
    EXPECT_EQ(std::string(text), longText.substr(0, 500));  // the read pointer shows the buffer
    EXPECT_EQ(i->flags->parameterChangeCounter, before + 1);

    const fmi2ValueReference second = 0x08000001u;  // the model has one string
    // Only one string exists, so the second string reference is invalid for both set and get.
    EXPECT_EQ(fmi2SetString(i, &second, 1, values), fmi2Error);
    EXPECT_EQ(lastProblem(), "fmi2SetString: #s134217729# is not a valid value reference");
    EXPECT_EQ(fmi2GetString(i, &second, 1, &text), fmi2Error);
    EXPECT_EQ(fmi2SetString(i, &kOmega, 1, values), fmi2Warning);
    EXPECT_EQ(lastProblem(), "fmi2SetString: cannot set #s16777216#  ");
    EXPECT_EQ(fmi2GetString(i, &kOmega, 1, &text), fmi2Warning);
    EXPECT_EQ(lastProblem(), "fmi2GetString: cannot get #s16777216#");
    const fmi2String none[] = {nullptr};
    // A null string value is an error.
    EXPECT_EQ(fmi2SetString(i, &kText, 1, none), fmi2Error);
}

// A failing evaluation: GetReal discards for QiErr 1 and keeps the state;
// GetInteger ends the instance.
TEST_F(VariablesTest, FailedEvaluationDuringARead) {
    FmuInstance* i = startModelExchange();
    ASSERT_EQ(fmi2SetTime(i, 0.2), fmi2OK);
    g_fail = true;
    double y = 0;
    // With QiErr 1, GetReal reports discard and leaves the state unchanged.
    EXPECT_EQ(fmi2GetReal(i, &kY, 1, &y), fmi2Discard);
    EXPECT_EQ(lastProblem(), "fmiGetReal: dsblock_ failed, QiErr = 1");
    EXPECT_EQ(i->fmiState, kFmiContinuousTimeMode);
    int n = 0;
    // The same failure during GetInteger returns an error and terminates the instance.
    EXPECT_EQ(fmi2GetInteger(i, &kY, 1, &n), fmi2Error);
    EXPECT_EQ(i->fmiState, kFmiTerminated);
    g_fail = false;
}

}  // namespace
