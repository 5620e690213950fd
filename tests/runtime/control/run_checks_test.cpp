/*
 * Tests simParameterChecks on a fixture whose message capture also holds the control state, run
 * options and settings that the check reads. SetUp rebuilds a valid configuration. run() clears
 * earlier messages, calls the check and returns its error flag. has and kindOf search the captured
 * text. In these expectations a refused setting is reported at kind 2 with flag 1. A corrected
 * setting whose assumed value is named is reported at kind 1. A plain note is reported at kind 0.
 */
#include "runtime/control/run_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/control/method_table.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace {

using krt_test::MessageCapture;

// A fresh instance with valid run options: 0..1 s, 500 intervals, DEABM, ODE.
class RunChecks : public ::testing::Test {
protected:
    MessageCapture capture;
    // The references bind into the capture's data, so every write through c, o and s changes
    // exactly what simParameterChecks reads; o is a member of c.
    krt::ControlState& c = capture.data().simControl;
    krt::RunOptions& o = c.options;
    krt::Settings& s = capture.data().settings;

    void SetUp() override {
        // Resetting c also resets o, since o is c.options, so the option assignments must come
        // after this line or they would be wiped. Fields not set below, such as tgrid, jac, hmin
        // or modelKind, are left as ControlState{} makes them.
        c = krt::ControlState{};
        o.StartTime = 0.0;
        o.StopTime = 1.0;
        o.Increment = 0.0;
        o.nInterval = 500;
        o.Tolerance = 1e-4;
        o.Algorithm = 1;
        o.grid = 1;
        o.nt = 1;
        o.dense = 1;
        o.evgrid = 1;
        o.evu = 1;
        o.pdebug = 100;
        o.eviter = 20;
        o.eveps = 1e-10;
        o.tscale = 1.0;
        o.fexcep = 1;
        o.shared = 1;
        // Settings is filled positionally in declaration order, so reordering its fields would
        // silently change which flag gets which value.
        s = krt::Settings{1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 1};
    }

    int run() {
        capture.clear();
        // Starting from -1 means a check that never writes the flag returns neither 0 nor 1, and
        // every EXPECT_EQ on the result then fails.
        int err = -1;
        krt::simParameterChecks(&err);
        return err;
    }
    std::string text() const { return capture.all(); }
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
    // Returns the kind of the first message containing the text, or -1 when none does. A duplicate
    // text reports only its first occurrence.
    int kindOf(const std::string& part) const {
        for (const krt_test::Message& m : capture.messages())
            if (m.text.find(part) != std::string::npos) return m.kind;
        return -1;
    }
};

TEST_F(RunChecks, ValidOptionsPassSilently) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(c.method, 1);
    // Only the first 10 characters are compared, so whatever fills the rest of the fixed-width
    // description does not affect the test.
    EXPECT_EQ(std::string(c.methodDescription, 10), "Multi-step");
    o.StopTime = o.StartTime;  // an empty interval is allowed
    EXPECT_EQ(run(), 0);
}

// Each case starts from the valid configuration, changes one or two settings, and must be refused
// with flag 1 and its text at kind 2. The texts are matched as substrings, so a case may give only
// the distinctive part.
TEST_F(RunChecks, RefusedSettingsGiveTheirNumberedMessage) {
    struct Case {
        const char* what;
        std::function<void(krt::RunOptions&, krt::Settings&)> set;
        const char* expected;
    } cases[] = {
        {"Tolerance 0", [](auto& o, auto&) { o.Tolerance = 0.0; },
         "Relative tolerance TolRel (=0.000000e+00) must be\ngreater than zero."},
        {"StopTime before StartTime", [](auto& o, auto&) { o.StopTime = -1.0; },
         "Final simulation time tEnd (=-1.000000e+00) must be greater than or\n"
         "equal to initial time t0 (=0.000000e+00)."},
        {"DT < 0", [](auto& o, auto&) { o.Increment = -0.1; },
         "Communication time gride size dT (=-1.000000e-01)\nmust be greater than or equal to zero."},
        {"DT = 0, NCOM = 0", [](auto& o, auto&) { o.nInterval = 0; },
         "Either communication grid size dT (=0.000000e+00) or\n"
         "number of communication intervalls nCom (=0)\nmust be greater than zero."},
        {"NCOM < 0 with DT", [](auto& o, auto&) { o.nInterval = -2; o.Increment = 0.1; },
         "Number of communication intervals nCom (=-2)"},
        {"Algorithm 0", [](auto& o, auto&) { o.Algorithm = 0; }, "Integration method 0 is not defined."},
        {"Algorithm 99", [](auto& o, auto&) { o.Algorithm = 99; }, "Integration method 99 is not defined."},
        {"Algorithm -4", [](auto& o, auto&) { o.Algorithm = -4; }, "Integration method -4 is not defined."},
        {"lform 2", [](auto&, auto& s) { s.lform = 2; }, "Input parameter lform (= 2) must be 0 or 1."},
        {"lshare 2", [](auto&, auto& s) { s.lshare = 2; }, "Input parameter lshare (= 2) must be 0 or 1."},
        {"lprec -1", [](auto&, auto& s) { s.lprec = -1; }, "Input parameter lprec (= -1) must be 0 or 1."},
        {"jac 3", [](auto& o, auto&) { o.jac = 3; }, "Parameter Jac = 3, must be 0 or 1."},
        {"grid 6", [](auto& o, auto&) { o.grid = 6; }, "Type of communication grid \"Grid = 6\", must be 1..5."},
        {"eveps 0", [](auto& o, auto&) { o.eveps = 0.0; }, "0.000000e+00"},
        {"RKFIX with grid 3", [](auto& o, auto&) { o.Algorithm = 13; o.grid = 3; },
         "When using integration method rkfix, an automatic communication\ntime grid (grid=3) is not possible."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // TEST_F runs SetUp once per test, so it is called again here. Without it the changes of
        // earlier cases would pile up.
        SetUp();
        k.set(o, s);
        EXPECT_EQ(run(), 1);
        EXPECT_TRUE(has(k.expected)) << text();
        EXPECT_EQ(kindOf(k.expected), 2);
    }
}

// These values sit at the top of what is accepted: jac 3 is refused above while jac 2 passes, and
// lres 2 passes although lform, lshare and lprec must be 0 or 1.
TEST_F(RunChecks, AcceptedEdgeValues) {
    o.Algorithm = 4;
    o.jac = 2;
    s.lres = 2;
    EXPECT_EQ(run(), 0) << text();
    EXPECT_EQ(text(), "");
}

// Worked example: 1 / 0.03 = 33.33, truncated to 33 intervals, then dT = 1/33 = 0.0303030, printed
// as 3.03030e-02.
TEST_F(RunChecks, CommunicationGridReconciliation) {
    // DT 0.03 over 1 s with NCOM 10: the finer DT wins, NCOM 33, then DT = 1/33.
    o.Increment = 0.03;
    o.nInterval = 10;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(o.nInterval, 33);
    EXPECT_DOUBLE_EQ(o.Increment, 1.0 / 33.0);
    EXPECT_EQ(text(),
              "... number of communication intervals nCom changed to 33\n"
              "... communication grid size dT changed to 3.03030e-02\n");
    // The grid adjustments are informational only, so every message of this run has kind 0.
    for (const krt_test::Message& m : capture.messages()) EXPECT_EQ(m.kind, 0);

    // NCOM gives the finer grid: DT follows it.
    SetUp();
    o.Increment = 0.01;
    o.nInterval = 500;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(o.nInterval, 500);
    EXPECT_DOUBLE_EQ(o.Increment, 0.002);
    EXPECT_EQ(text(), "... communication grid size dT changed to 2.00000e-03\n");

    // Consistent values: nothing to report.
    SetUp();
    // 0.01 * 100 covers the 1 s interval exactly, so neither value changes.
    o.Increment = 0.01;
    o.nInterval = 100;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(text(), "");
}

// Out-of-range shared and fexcep are set to 1 with a kind 1 message. HMIN above HMAX is lowered to
// HMAX with a kind 0 note followed by the reduced value. None of these refuses the run.
TEST_F(RunChecks, Corrections) {
    o.shared = 5;
    o.fexcep = 3;
    o.hmax = 0.01;
    o.hmin = 0.02;
    o.Algorithm = 2;
    EXPECT_EQ(run(), 0) << text();
    EXPECT_EQ(o.shared, 1);
    EXPECT_EQ(o.fexcep, 1);
    EXPECT_EQ(o.hmin, 0.01);
    EXPECT_EQ(kindOf("shared must be 0, 1 or 2 (1 assumed)."), 1);
    EXPECT_EQ(kindOf("Parameter \"fexcep\" (= 3) must be 0 or 1."), 1);
    EXPECT_EQ(kindOf("... minimum stepsize HMIN bigger than maximum stepsize HMAX."), 0);
    EXPECT_TRUE(has("    Reduced to HMIN = 1.00000e-02 (= HMAX)"));
}

TEST_F(RunChecks, TimeVectorAndGridMode) {
    // The repeated 1.0 sits at tgrid[1] and tgrid[2], which the message names as tCom( 2 ) and
    // tCom( 3 ), counting from 1.
    const double tgrid[] = {0.0, 1.0, 1.0, 2.0};
    o.tgrid = tgrid;
    o.ntgrid = 4;
    o.grid = 2;
    // The non-monotonic vector is reported at kind 2, yet the flag stays 0. The check falls back
    // to grid 3 instead of refusing.
    EXPECT_EQ(run(), 0);  // reported, not refused
    EXPECT_EQ(kindOf("are not strict monotonically increasing\n(tCom( 3 ) = 1.000000e+00,\n tCom( 2 ) = "
                     "1.000000e+00)."),
              2)
        << text();
    EXPECT_EQ(o.grid, 3);
    EXPECT_EQ(kindOf("Grid is changed to 3 (automatic mode)."), 1);

    // A strictly increasing vector passes.
    const double good[] = {0.0, 0.5, 2.0};
    SetUp();
    o.tgrid = good;
    o.ntgrid = 3;
    o.grid = 2;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(o.grid, 2);
    EXPECT_EQ(text(), "");

    // Grid 2 without a vector: automatic grid, or the equidistant one for RKFIX.
    SetUp();
    // SetUp has cleared tgrid, so grid 2 has no vector to use. The default method falls back to
    // grid 3. Method 12 falls back to grid 1, as the next case shows.
    o.grid = 2;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(o.grid, 3);
    EXPECT_EQ(kindOf("Grid is changed to 3 (automatic mode)."), 1);
    SetUp();
    o.grid = 2;
    o.Algorithm = 12;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(o.grid, 1);
    EXPECT_EQ(kindOf("Grid is changed to 1 (equidistant mode)."), 1);
}

// modelKind 1 is reported as a DAE model, 2 as HDAE and 3 as an inline DAE. Each case pairs a kind
// with a method it refuses. For the HDAE case, nf[1] is the NF2 count that the message quotes.
TEST_F(RunChecks, MethodAndModelKind) {
    struct Case {
        int kind, method, nf2;
        const char* expected;
    } cases[] = {
        {1, 1, 0, "Integration method DEABM is not allowed, since for a\nDAE-model only DAE integration methods"},
        {1, 9, 0, "Integration method ODASSL is not allowed, since for a\nDAE-model"},
        {2, 4, 1, "ODE integration method LSODAR is not allowed for a\nHDAE-model, if algebraic equations are "
                  "present.\n(DIM(13) of blockB = NF2 = 1,"},
        {2, 10, 2, "HDAE integration method MEXX is not allowed for a\nHDAE-model"},
        {3, 8, 0, "Integration method DASSL is not allowed, since for an\ninline DAE-model only IDASSL"},
        {0, 15, 0, "IDASSL is only allowed for an inline DAE model"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        SetUp();
        c.modelKind = k.kind;
        c.nf[1] = k.nf2;
        o.Algorithm = k.method;
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(kindOf(k.expected), 2) << text();
    }
    // The cases above give no "not a DAE solver" hint. It appears, at kind 0, only for a DAE model
    // with the default method 1, which the next run checks.
    EXPECT_EQ(kindOf("The selected solver is not a DAE solver."), -1);
    SetUp();
    c.modelKind = 1;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(kindOf("The selected solver is not a DAE solver. Either select\n"), 0);

    // Allowed pairs.
    for (auto [kind, method] : {std::pair{1, 8}, {2, 9}, {3, 15}, {0, 4}}) {
        SetUp();
        c.modelKind = kind;
        o.Algorithm = method;
        EXPECT_EQ(run(), 0) << text();
    }
}

// With the default method 1, reported as DEABM, each of H0, HMAX, ORDMAX, HMIN and a symbolic
// Jacobian gives one kind 0 note, in that order. jac itself is left at 1.
TEST_F(RunChecks, OptionsTheMethodIgnores) {
    o.h0 = 1e-3;
    o.hmax = 0.1;
    o.ordmax = 3;
    o.hmin = 1e-6;
    o.jac = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(text(),
              "... Initial stepsize H0 ignored for used integration method DEABM\n"
              "... Maximum stepsize HMAX ignored for used integration method DEABM\n"
              "... Maximum integrator order ORDMAX ignored for used integration method DEABM\n"
              "... Minimum stepsize HMIN ignored for used integration method DEABM\n"
              "... Symbolic calculation of Jacobian not used by integration method DEABM\n");
    EXPECT_EQ(o.jac, 1);

    SetUp();  // LSODAR honours all of them
    o.Algorithm = 4;
    o.h0 = 1e-3;
    o.hmin = 1e-6;
    o.jac = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(text(), "");

    // For an HDAE model with method 9, jac is reset to 0 and the reset is reported at kind 1.
    SetUp();  // HDAE model: numeric Jacobian only
    c.modelKind = 2;
    o.Algorithm = 9;
    o.jac = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(o.jac, 0);
    EXPECT_EQ(kindOf("Only numeric calculation of Jacobian possible, therefore\n"), 1);
}

// The f3, f4 and f5 switches are checked against the method for an HDAE model. Method 9 accepts F5
// alone, method 10 refuses F3, and method 8 accepts only F3 by itself among the combinations
// tried.
TEST_F(RunChecks, HdaeSwitches) {
    struct Case {
        int method, f3, f4, f5;
        const char* expected;  // null: accepted
    } cases[] = {
        {9, 0, 0, 1, nullptr},
        {10, 0, 1, 1, nullptr},
        {10, 1, 0, 0, "HDAE integration method MEXX not allowed for HDAE, if\nF3 equation activated"},
        {1, 0, 0, 1, "ODE integration method not allowed, if F5 equation activated\n"},
        {8, 0, 0, 1, "DAE integration method DASSL not allowed for overdetermined\nDAE with actual setting of "
                     "F3/F4/F5\n(F3 = 0, F4 = 0, F5 = 1)."},
        {8, 1, 1, 0, "(F3 = 1, F4 = 1, F5 = 0)."},
        {8, 1, 0, 0, nullptr},
    };
    for (const Case& k : cases) {
        SetUp();
        c.modelKind = 2;
        o.Algorithm = k.method;
        o.f3 = k.f3;
        o.f4 = k.f4;
        o.f5 = k.f5;
        if (k.expected) {
            EXPECT_EQ(run(), 1);
            EXPECT_EQ(kindOf(k.expected), 2) << text();
        } else {
            EXPECT_EQ(run(), 0) << text();
        }
    }
}

}  // namespace
