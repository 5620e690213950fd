/*
 * Checks the integration-method table through the krt method functions: selection by number or by
 * name, and the name, description and property record that each selection copies into the
 * instance's ControlState. It also covers the work-array sizes per method, how run options become
 * INFO words and option records, restart, the default choice and step statistics. Fixture tests
 * work on the simControl of a MessageCapture's instance, and most select a method first, because
 * allocating work, setting options and describing all act on the instance's current method. When
 * that method is undefined they return error 2 instead. MethodWorkSizes calls the size function on
 * its own.
 */
#include "runtime/control/method_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/runtime/base/message_capture.hpp"

namespace {

using krt_test::MessageCapture;

// Method names are blank-padded eight-character fields rather than C strings, so exactly eight
// characters are copied, trailing blanks included.
std::string name8(const char* p) { return std::string(p, 8); }

// One expected row per method; the eight int columns are compared one by one with the
// MethodProperties fields in the test below, and every multi-step or extrapolation row expects
// order -1 while the one-step rows give a number.
struct MethodRow {
    int method;
    const char* name;
    const char* descriptionStart;
    int daeForm, stateEvents, stepOptions, hmin, analyticJac, consistent, order, fixed;
};

// Expected values, written out from the method list independently of the code.
const MethodRow kRows[] = {
    {1, "DEABM   ", "Multi-step solver for non-stiff ODE's (deabm", 0, 0, 0, 0, 0, 0, -1, 0},
    {2, "LSODE1  ", "Multi-step solver for non-stiff ODE's (lsode", 0, 0, 1, 1, 0, 0, -1, 0},
    {3, "LSODE2  ", "Multi-step solver for stiff ODE's (lsode", 0, 0, 1, 1, 1, 0, -1, 0},
    {4, "LSODAR  ", "Multi-step solver for stiff and non-stiff ODE's with root finder", 0, 1, 1, 1, 1, 0, -1, 0},
    {5, "DOPRI5  ", "One-step solver. Runge-Kutta method with 4/5", 0, 0, 0, 0, 0, 0, 5, 0},
    {6, "DOPRI8  ", "One-step solver. Runge-Kutta method with 7/8", 0, 0, 0, 0, 0, 0, 8, 0},
    {7, "GRK4T   ", "One-step solver for stiff and oscillating ODEs.", 0, 0, 1, 0, 1, 0, 4, 0},
    {8, "DASSL   ", "DAE multi-step solver (dassl/dasslrt", 1, 1, 1, 0, 1, 1, -1, 0},
    {9, "ODASSL  ", "HDAE multi-step solver (odassl", 2, 1, 1, 0, 1, 1, -1, 0},
    {10, "MEXX    ", "HDAE extrapolation solver", 2, 0, 1, 0, 0, 0, -1, 0},
    {11, "EULER   ", "One-step solver with fixed stepsize and order 1", 0, 1, 0, 0, 0, 0, 1, 1},
    {12, "RKFIX2  ", "One-step solver with fixed stepsize and order 2", 0, 1, 0, 0, 0, 0, 2, 1},
    {13, "RKFIX3  ", "One-step solver with fixed stepsize and order 3", 0, 1, 0, 0, 0, 0, 3, 1},
    {14, "RKFIX4  ", "One-step solver with fixed stepsize and order 4", 0, 1, 0, 0, 0, 0, 4, 1},
    {15, "IDASSL  ", "DAE multi-step solver with inline integration", 3, 0, 1, 0, 1, 1, -1, 0},
};

// Each test gets a fresh captured instance, so method, options and work arrays start from that
// instance's state and nothing carries between tests.
class MethodTable : public ::testing::Test {
protected:
    MessageCapture capture;
    // Every result the method functions produce is read back through this reference to the
    // captured instance's control state.
    krt::ControlState& c = capture.data().simControl;

    // Selects by number (byName 0); the name buffer only receives the name, and the assertion
    // stops the test before it goes on with a stale method.
    void select(int method) {
        int err = -1, byName = 0;
        char name[8];
        krt::methodSelect(&method, name, &byName, &err, 8);
        ASSERT_EQ(err, 0);
    }
    // Takes one-based word numbers, so info(1) is INFO[0] and matches the INFO(n) numbering used
    // in the expected tables and messages.
    std::int32_t info(int word) const { return c.INFO[word - 1]; }
};

// For every method, selection must return the blank-padded name, store the name and description,
// and copy the property record.
TEST_F(MethodTable, NamesDescriptionsAndPropertiesOfAllMethods) {
    for (const MethodRow& r : kRows) {
        SCOPED_TRACE(r.method);
        int number = r.method, byName = 0, err = -1;
        char name[10];
        // The 'x' filler shows that the name is padded with blanks out to the given length of 10:
        // eight name characters plus two blanks.
        std::memset(name, 'x', sizeof name);
        krt::methodSelect(&number, name, &byName, &err, 10);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(std::string(name, 10), std::string(r.name) + "  ");
        EXPECT_EQ(name8(c.methodName), r.name);
        krt::methodDescription(&err);
        ASSERT_EQ(err, 0);
        // The description is a fixed-length field, so the test checks that it starts with the
        // expected text and that only blanks follow the full text of methodDescriptionText.
        const std::string d(c.methodDescription, krt::kMethodDescriptionLength);
        EXPECT_EQ(d.rfind(r.descriptionStart, 0), 0u) << d;
        EXPECT_EQ(d.find_last_not_of(' ') + 1, std::strlen(krt::methodDescriptionText(r.method)));
        const krt::MethodProperties& p = c.props;
        EXPECT_EQ(p.daeForm, r.daeForm);
        EXPECT_EQ(p.stateEvents, r.stateEvents);
        EXPECT_EQ(p.stepOptions, r.stepOptions);
        EXPECT_EQ(p.honoursHmin, r.hmin);
        EXPECT_EQ(p.analyticJacobian, r.analyticJac);
        EXPECT_EQ(p.consistentDerivatives, r.consistent);
        EXPECT_EQ(p.order, r.order);
        EXPECT_EQ(p.fixedStep, r.fixed);
    }
    // One full description is checked word for word, since the table rows hold only prefixes.
    EXPECT_STREQ(krt::methodDescriptionText(7),
                 "One-step solver for stiff and oscillating ODEs. Generalized Runge-Kutta of order 3/4 "
                 "(grk4t of Wessing/Yardell)");
}

// One work-size case: a method, the size inputs in the order of the field comment, and the
// expected integer and real lengths.
struct SizeCase {
    int method;
    krt::WorkSizeInput in;  // n, ordmax, nz, nzMax, neqtot, nf1', nf4', nf5'
    int liw, lrw;
};

// For LSODE1 (method 2) the real length is 20 + (q + 4) * n: ordmax 3 gives 20 + 7 * 10 = 90, and
// ordmax 0 or above 12 behaves as q = 12, giving 20 + 16 * 10 = 180. LSODAR takes the larger of
// two layouts and sizes them with the declared nzMax rather than the current nz, and MEXX's s
// stops at 24.
TEST(MethodWorkSizes, FormulasByMethod) {
    // Hand-computed from the size formulas.
    const SizeCase cases[] = {
        {1, {10, 0, 0, 0, 10, 10, 0, 0}, 50, 21 * 10 + 130},
        {2, {10, 0, 0, 0, 10, 10, 0, 0}, 20, 180},   // order-12 layout: 16 per state
        {2, {10, 13, 0, 0, 10, 10, 0, 0}, 20, 180},
        {2, {10, 3, 0, 0, 10, 10, 0, 0}, 20, 90},    // 7 per state
        {2, {10, 12, 0, 0, 10, 10, 0, 0}, 20, 180},
        {3, {10, 0, 0, 0, 10, 10, 0, 0}, 30, 212},   // p = 5
        {3, {10, 2, 0, 0, 10, 10, 0, 0}, 30, 182},   // p = 2
        {4, {10, 0, 2, 2, 10, 10, 0, 0}, 30, 318},   // max(186, 318)
        {4, {1, 0, 4, 4, 1, 1, 0, 0}, 21, 48},       // max(48, 45)
        {4, {10, 0, 1, 3, 10, 10, 0, 0}, 30, 321},   // the declared 3 crossing functions, not the current 1
        {5, {4, 0, 0, 0, 4, 4, 0, 0}, 6, 51},
        {6, {4, 0, 0, 0, 4, 4, 0, 0}, 6, 51},
        {7, {4, 0, 0, 0, 4, 4, 0, 0}, 17, 59},
        {8, {10, 0, 0, 0, 10, 10, 0, 0}, 30, 230},
        {8, {10, 0, 0, 3, 10, 10, 0, 0}, 30, 249},
        {9, {4, 0, 0, 0, 7, 4, 0, 0}, 29, 32 + 70 + 40},   // r = 8
        {9, {4, 2, 0, 1, 7, 4, 0, 0}, 29, 20 + 70 + 53},   // r = 5
        {10, {6, 0, 0, 0, 9, 3, 2, 1}, 6, 4 + 9 + 6 * 35 + 1},   // s = 24
        {10, {6, 1, 0, 0, 9, 3, 2, 1}, 6, 4 + 9 + 6 * 13 + 1 + 1},  // s = 2 gives one word less than MEXX needs
        {10, {6, 2, 0, 0, 9, 9, 0, 0}, 9, 2 * 18 + 1 + 81 + 9 + 36},  // two columns of 18: MEXX's own length
        {10, {6, 30, 0, 0, 9, 3, 2, 1}, 6, 4 + 9 + 6 * 35 + 1},  // s capped at 24
        {11, {5, 0, 0, 0, 5, 5, 0, 0}, 0, 5},
        {12, {5, 0, 0, 0, 5, 5, 0, 0}, 0, 15},
        {13, {5, 0, 0, 0, 5, 5, 0, 0}, 0, 25},
        {14, {5, 0, 0, 0, 5, 5, 0, 0}, 0, 35},
        {15, {3, 0, 0, 0, 3, 3, 0, 0}, 23, 3 * 18 + 41},
    };
    // The trace names the method and ordmax, since several cases share a method.
    for (const SizeCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "method " << k.method << " ordmax " << k.in.ordmax);
        const krt::WorkSizes s = krt::methodWorkSizes(k.method, k.in);
        EXPECT_EQ(s.liw, k.liw);
        EXPECT_EQ(s.lrw, k.lrw);
    }
}

// With neq 3 and nz 2, LSODAR gets LIW 23, and LRW is the larger of 6 + 48 + 20 = 74 and 6 + 45 +
// 22 = 73. Writing the last word of each array checks the full length. Selecting EULER and
// allocating again replaces the arrays: no integer work, and a real length equal to the state
// count.
TEST_F(MethodTable, AllocatesAndFreesWorkArrays) {
    c.nxMax = c.neq = 3;
    c.nzMax = c.nz = 2;
    select(4);
    int err = -1;
    krt::methodAllocWork(&err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(c.LIW, 23);
    EXPECT_EQ(c.LRW, std::max(6 + 3 * 16 + 20, 6 + 3 * (5 + 6 + 4) + 22));
    ASSERT_NE(c.RWORK, nullptr);
    ASSERT_NE(c.IWORK, nullptr);
    c.RWORK[c.LRW - 1] = 1.0;  // the whole length is usable
    c.IWORK[c.LIW - 1] = 1;
    select(11);  // fixed step: no integer work
    krt::methodAllocWork(&err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(c.LIW, 0);
    EXPECT_EQ(c.IWORK, nullptr);
    EXPECT_EQ(c.LRW, 3);
    // After freeing, the pointer is null and the length is zero, which the refusal test also
    // relies on.
    krt::methodFreeWork();
    EXPECT_EQ(c.RWORK, nullptr);
    EXPECT_EQ(c.LRW, 0);
}

TEST_F(MethodTable, OptionsBecomeInfoWordsAndOptionRecords) {
    c.nxMax = c.neq = 2;
    c.stepEventQuery = 1;
    krt::RunOptions& o = c.options;
    o.StartTime = 0.5;
    o.grid = 3;
    o.dense = 3;
    o.jac = 1;
    o.hmax = 0.1;
    o.hmin = 1e-6;
    o.h0 = 1e-3;
    o.ordmax = 3;
    select(3);
    // Filling INFO with 0x7f bytes means a word the function never writes cannot pass as the
    // expected 0 or 1.
    std::memset(c.INFO, 0x7f, sizeof c.INFO);
    int err = -1;
    krt::methodSetOptions(&err);
    ASSERT_EQ(err, 0);
    // Index 0 is unused so that expected[w] lines up with INFO(w); LSODE2 with these options sets
    // words 3 to 6, 8 to 10, 17, 19 and 20.
    const int expected[26] = {0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    for (int w = 1; w <= 25; ++w) EXPECT_EQ(info(w), expected[w]) << "INFO(" << w << ")";
    EXPECT_DOUBLE_EQ(c.rargs.HMAX, 0.1);
    EXPECT_DOUBLE_EQ(c.rargs.HMIN, 1e-6);
    EXPECT_DOUBLE_EQ(c.rargs.H0, 1e-3);
    EXPECT_EQ(c.iargs.MAXORD, 3);
    // The method's start time TN comes from StartTime, here 0.5.
    EXPECT_DOUBLE_EQ(c.rargs.TN, 0.5);

    // grid 5 with dense 3 lets the method pass TSTOP; the driver's event
    // request suppresses intermediate output; no options given.
    o = krt::RunOptions{};
    // Resetting the options to their defaults drops jac, the step limits and ordmax, so the
    // step-option words 7, 8, 9, 18 and 19 all fall back to 0.
    o.grid = 5;
    o.dense = 3;
    c.stepEventQuery = 0;
    krt::methodSetOptions(&err);
    EXPECT_EQ(info(3), 0);
    EXPECT_EQ(info(4), 0);
    EXPECT_EQ(info(5), 0);
    EXPECT_EQ(info(7) + info(8) + info(9) + info(18) + info(19), 0);
    o.grid = 3;
    // With grid 3 and no step-event request, the model's event-output flag alone turns on INFO(4)
    // while INFO(3) stays 0.
    capture.data().model.eventOutputFlag = 1;  // the model asked for event output (-993)
    krt::methodSetOptions(&err);
    EXPECT_EQ(info(3), 0);
    EXPECT_EQ(info(4), 1);
}

// A fixed-step method rewrites grid 3 to 1 and sets INFO(7) and INFO(9). HMAX is the output
// interval (0.25) until MaxFixedStep is given, and MAXORD is the method's fixed order, 3 for
// RKFIX3.
TEST_F(MethodTable, FixedStepOptions) {
    c.nxMax = c.neq = 2;
    c.modelKind = 0;
    c.options.grid = 3;
    c.outputInterval = 0.25;
    select(13);
    int err = -1;
    krt::methodSetOptions(&err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(c.options.grid, 1);  // no automatic grid with fixed steps
    EXPECT_EQ(info(3), 0);
    EXPECT_EQ(info(7), 1);
    EXPECT_EQ(info(9), 1);
    EXPECT_EQ(info(16), 0);
    EXPECT_DOUBLE_EQ(c.rargs.HMAX, 0.25);  // the output interval without MaxFixedStep
    EXPECT_EQ(c.iargs.MAXORD, 3);
    c.options.MaxFixedStep = 0.01;
    krt::methodSetOptions(&err);
    EXPECT_DOUBLE_EQ(c.rargs.HMAX, 0.01);
}

TEST_F(MethodTable, OrderOptionsOfLsodarAndMexxAndDaeDimensions) {
    c.nxMax = c.neq = 5;
    c.options.ordmax = 3;
    select(4);
    int err = -1;
    krt::methodSetOptions(&err);
    EXPECT_EQ(c.iargs.MAXORD, 3);
    // LSODAR takes ordmax both as its non-stiff and as its stiff order limit.
    EXPECT_EQ(c.iargs.MAXORDS, 3);

    // HDAE model: NF1..NF5 = 2, 0, 1, 1, 1 with f3 = 0, f4 = 1, f5 = 1.
    c.modelKind = 2;
    // NF1 to NF5 are copied into the instance; with f3 off and f4 and f5 on, the groups come out
    // as 2, 1, 1 and neqtot is 2 + 1 + 1 = 4.
    const int nf[5] = {2, 0, 1, 1, 1};
    std::memcpy(c.nf, nf, sizeof nf);
    c.options.f3 = 0;
    c.options.f4 = 1;
    c.options.f5 = 1;
    c.options.ordmax = 1;
    select(10);
    krt::methodSetOptions(&err);
    // MEXX gets MAXORD 2 from an ordmax of 1.
    EXPECT_EQ(c.iargs.MAXORD, 2);
    EXPECT_EQ(c.daeDims.n[0], 2);
    EXPECT_EQ(c.daeDims.n[1], 1);
    EXPECT_EQ(c.daeDims.n[2], 1);
    EXPECT_EQ(c.neqtot, 4);
    EXPECT_EQ(c.hdaeSelector, 1);
    // The selection entries follow the flags: entries 3 and 4 are set because f4 and f5 are on,
    // and entries 1 and 2 are not.
    EXPECT_EQ(c.hdaeSelection[1], 0);
    EXPECT_EQ(c.hdaeSelection[2], 0);
    EXPECT_EQ(c.hdaeSelection[3], 1);
    EXPECT_EQ(c.hdaeSelection[4], 1);
    krt::methodAllocWork(&err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(c.LIW, 4);                                    // B = 2 + 1 + 1
    EXPECT_EQ(c.LRW, 1 + (1 + 1) * 2 + 4 * (4 + 2 + 5) + 1);  // s = 2

    // Inline DAE with IDASSL: (NEQ, NEQ - NF1).
    c.modelKind = 3;
    c.nf[0] = 2;
    select(15);
    krt::methodSetOptions(&err);
    EXPECT_EQ(info(20), 1);
    EXPECT_EQ(c.daeDims.n[0], 5);
    EXPECT_EQ(c.daeDims.n[1], 3);
    EXPECT_EQ(c.neqtot, 5);
    EXPECT_EQ(c.hdaeSelector, 0);
    krt::methodFreeWork();
}

// After setting options and faking a run, restart must clear INFO(1), the counters and the step
// sizes used, and put TN back to StartTime (2.0, not the last 7.0).
TEST_F(MethodTable, RestartAfterOptions) {
    c.nxMax = c.neq = 1;
    c.options.StartTime = 2.0;
    select(2);
    int err = -1;
    krt::methodSetOptions(&err);
    c.INFO[0] = 1;
    c.iargs.NQU = 4;
    c.iargs.NFE = 30;
    c.iargs.NGE = 3;
    c.rargs.HU = 0.1;
    c.rargs.TN = 7.0;
    c.rargs.HMINUSED = 0.01;
    c.rargs.HMAXUSED = 0.2;
    krt::methodRestart();
    EXPECT_EQ(info(1), 0);
    EXPECT_EQ(c.iargs.NQU, 0);
    EXPECT_EQ(c.iargs.NFE, 0);
    EXPECT_EQ(c.iargs.NGE, 0);
    EXPECT_EQ(c.rargs.HU, 0.0);
    EXPECT_EQ(c.rargs.TN, 2.0);
    EXPECT_EQ(c.rargs.HMINUSED + c.rargs.HMAXUSED, 0.0);
}

// A key selects a method when it is a prefix of exactly one name: "LSODA" gives LSODAR, while
// "DOPRI" (DOPRI5 and DOPRI8) and "LSODE" (LSODE1 and LSODE2) are ambiguous. A refused key returns
// error 2 and leaves the current method at 1.
TEST_F(MethodTable, SelectionByUniqueAbbreviation) {
    struct Case {
        const char* key;
        int err;
        int method;
    } cases[] = {{"LSODA", 0, 4}, {"EUL", 0, 11}, {"RKFIX4", 0, 14}, {"IDASSL", 0, 15},
                 {"DASSL", 0, 8}, {"DOPRI", 2, 0},  {"LSODE", 2, 0},   {"XYZ", 2, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        c.method = 1;
        char name[8];
        // The key is blank-padded to eight characters, the same form the table's names use.
        std::memset(name, ' ', sizeof name);
        std::memcpy(name, k.key, std::strlen(k.key));
        int number = 0, byName = 1, err = -1;
        krt::methodSelect(&number, name, &byName, &err, 8);
        EXPECT_EQ(err, k.err);
        if (k.err == 0) {
            EXPECT_EQ(c.method, k.method);
            EXPECT_EQ(c.options.Algorithm, k.method);
            EXPECT_EQ(name8(c.methodName), name8(name));  // the full name is returned
            EXPECT_EQ(c.props.order, krt::methodProperties(k.method).order);
        } else {
            EXPECT_EQ(c.method, 1);
        }
    }
}

// Numbers outside 1 to 15 return error 2, leave the selected method unchanged, and emit only
// kind-2 messages that name the number.
TEST_F(MethodTable, NumbersOutsideTheTableAreRefused) {
    for (int number : {16, 99, -1, -15}) {
        SCOPED_TRACE(number);
        capture.clear();
        c.method = 2;
        int byName = 0, err = 0;
        char name[8];
        krt::methodSelect(&number, name, &byName, &err, 8);
        EXPECT_EQ(err, 2);
        EXPECT_EQ(c.method, 2);
        ASSERT_FALSE(capture.messages().empty());
        for (const krt_test::Message& m : capture.messages()) EXPECT_EQ(m.kind, 2);
        EXPECT_NE(capture.all().find("Integration method " + std::to_string(number) + " is not defined."),
                  std::string::npos);
    }
    // The operations on the instance's method refuse it as well.
    for (int method : {0, 16, -3}) {
        // The method is set directly here, so each operation must check the stored number itself;
        // allocation also leaves RWORK null.
        c.method = method;
        int err = 0;
        krt::methodDescription(&err);
        EXPECT_EQ(err, 2);
        err = 0;
        krt::methodAllocWork(&err);
        EXPECT_EQ(err, 2);
        EXPECT_EQ(c.RWORK, nullptr);
        err = 0;
        krt::methodSetOptions(&err);
        EXPECT_EQ(err, 2);
    }
}

// Default choice: ODE models take DEABM, LSODE2 when stiff, and LSODAR when crossing functions
// exist. Kinds 1, 2 and 3 take DASSL, ODASSL and IDASSL, and kind 5 falls back to DEABM. A nonzero
// basicI[5] picks EULER, and with word 2 the step basicD[0] = 0.05 also becomes MaxFixedStep.
TEST_F(MethodTable, DefaultMethod) {
    std::int32_t basicI[16] = {};
    double basicD[8] = {};
    struct Case {
        int kind, nz, stiff, fixedWord;
        double step;
        int method;
        double maxFixedStep;
    } cases[] = {
        {0, 0, 0, 0, 0.0, 1, -1.0}, {0, 0, 1, 0, 0.0, 3, -1.0}, {0, 3, 1, 0, 0.0, 4, -1.0},
        {1, 0, 0, 0, 0.0, 8, -1.0}, {2, 2, 0, 0, 0.0, 9, -1.0}, {3, 0, 0, 0, 0.0, 15, -1.0},
        {5, 0, 1, 0, 0.0, 1, -1.0}, {1, 0, 0, 2, 0.05, 11, 0.05}, {0, 0, 0, 1, 0.0, 11, -1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << k.kind << " nz " << k.nz << " fixed " << k.fixedWord);
        basicI[5] = k.fixedWord;
        basicD[0] = k.step;
        // The basic integer and real words reach the instance only through setBasicStruct, so they
        // are set again before each case.
        setBasicStruct(basicD, basicI);
        c.modelKind = k.kind;
        c.nz = k.nz;
        c.options.MaxFixedStep = -1.0;
        int stiff = k.stiff, err = -1;
        krt::methodDefault(&stiff, &err);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(c.method, k.method);
        EXPECT_EQ(c.options.Algorithm, k.method);
        EXPECT_EQ(c.options.MaxFixedStep, k.maxFixedStep);
        EXPECT_EQ(name8(c.methodName), name8(krt::methodRow(k.method).name));
        EXPECT_EQ(c.props.daeForm, krt::methodProperties(k.method).daeForm);
    }
}

// A variable-order method reports its own time TN, the total evaluation count, HU and NQU. A
// fixed-order method such as DOPRI5 reports the driver's time T, the evaluations since the last
// record (46 - 40 = 6) and its fixed order 5.
TEST_F(MethodTable, StepStatistics) {
    c.rhsEvaluations = 40;
    c.T = 1.5;
    c.rargs.TN = 1.7;
    c.rargs.HU = 0.2;
    c.iargs.NQU = 3;
    select(2);
    krt::methodStepStatistics();
    EXPECT_EQ(c.stepStatistics[0], 1.7);  // the method's own time
    EXPECT_EQ(c.stepStatistics[1], 40.0);
    EXPECT_EQ(c.stepStatistics[2], 0.2);
    EXPECT_EQ(c.stepStatistics[3], 3.0);
    c.rhsEvaluations = 46;
    select(5);
    krt::methodStepStatistics();
    EXPECT_EQ(c.stepStatistics[0], 1.5);  // the driver's time
    EXPECT_EQ(c.stepStatistics[1], 6.0);  // since the last record
    EXPECT_EQ(c.stepStatistics[3], 5.0);  // the fixed order
}

}  // namespace
