// The description query with a scripted description entry: rewritten DIM,
// checks, declarations, registry contents, options and start values.
#include <cmath>
#include <cstring>

#include "tests/runtime/model/model_fixture.hpp"

namespace {

using modeltest::count;
using modeltest::ModelTest;
using modeltest::printed;

using DescriptionTest = ModelTest;

// A single query drives the model through iopt 1, 2, 3 and 4 in that order, each call asking for
// step events. The run time then rewrites DIM: the 77s placed in DIM(7), DIM(8), DIM(11) and
// DIM(15) read 0, and DIM(10) reads 18. The string parameter count 3 given in DIM(16) ends up in
// DIM(14) and in lengthStrpar, while DIM(16) itself reads 0.
TEST_F(DescriptionTest, DialogueRunsFourOptionsAndRewritesDim) {
    describeMock(1, 0, 0, 0);
    mock::Script& s = mock::script();
    s.instantiationType = 1;
    for (int i : {6, 7, 9, 10, 14}) s.dim[i] = 77;  // replaced before the checks
    s.dim[15] = 3;                                 // string parameters
    ASSERT_EQ(query(), 0) << printed();
    ASSERT_EQ(mock::describeCalls().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mock::describeCalls()[i].iopt, i + 1);
        EXPECT_EQ(mock::describeCalls()[i].infoOnEntry[1], 1);  // step events asked for
    }
    EXPECT_EQ(q.dim[6], 0);
    EXPECT_EQ(q.dim[7], 0);
    EXPECT_EQ(q.dim[9], 18);
    EXPECT_EQ(q.dim[10], 0);
    EXPECT_EQ(q.dim[13], 3);
    EXPECT_EQ(q.dim[14], 0);
    EXPECT_EQ(q.dim[15], 0);
    EXPECT_EQ(d->model.lengthStrpar, 3);
    EXPECT_EQ(d->model.description.instantiationType, 1);
    // With one state and no outputs, weights or indicators, the integer basic record starts after
    // the four leading IUSER words. The double basic record starts right after the single f entry
    // of F.
    EXPECT_EQ(d->basic.basicI, iuser() + 4);
    EXPECT_EQ(static_cast<double*>(d->basic.basicD), f() + 1);
    EXPECT_NE(q.x, 0);
    EXPECT_EQ(krt::workDoubles(d, q.scale)[0], 1.0);
}

// DIM(4) survives only when SIG(4) counts indicators. A DIM(4) of 5 with SIG(4) = 0 is cleared and
// no Z signal exists. A fourth describeMock argument of 5 keeps DIM(4) = 5 and lets the run time
// declare Z(4) at index 3.
TEST_F(DescriptionTest, IndicatorCountIsMultipliedAndDeclaredByTheRunTime) {
    describeMock(1, 0, 0, 0);
    mock::script().dim[3] = 5;  // SIG(4) = 0
    ASSERT_EQ(query(), 0) << printed();
    EXPECT_EQ(q.dim[3], 0);
    int g, e, sign;
    // For a name that is not registered, g comes back as -1.
    EXPECT_EQ(getVariableAllIndex("Z(1)", &g, &e, &sign), 0);
    EXPECT_EQ(g, -1);

    // Teardown and setup run again so the second query starts from a newly set up fixture.
    TearDown();
    SetUp();
    describeMock(1, 0, 0, 5);
    mock::script().dim[8] += 0;
    ASSERT_EQ(query(), 0) << printed();
    EXPECT_EQ(q.dim[3], 5);
    EXPECT_EQ(getVariableAllIndex("Z(4)", &g, &e, &sign), 3);
    EXPECT_EQ(g, 3);
    EXPECT_EQ(e, 3);
}

// Each case breaks exactly one check of the described values. The query must then fail and print
// that check's message and the "Error in DSblock" header once each. It must also allocate nothing,
// so lengthF stays 0.
TEST_F(DescriptionTest, ChecksReportTheFirstViolation) {
    struct Case {
        const char* what;
        void (*change)(mock::Script&);
        const char* text;
    };
    const Case cases[] = {
        {"INFO(1)", [](mock::Script& s) { s.info[0] = 4; },
         "Error in DSblock dsblock, when calling subroutine blockB\nwith iopt=2: Argument INFO(1) (= 4) has to be\n"
         "in the range 0 <= INFO(1) <= 3.\n"},
        {"INFO(2)", [](mock::Script& s) { s.info[1] = 2; }, "Argument INFO(2) (= 2) has to be 0 or 1.\n"},
        {"INFO(3)", [](mock::Script& s) { s.info[2] = -1; }, "Argument INFO(3) (= -1) has to be 0 or 1.\n"},
        {"SIG(8)", [](mock::Script& s) { s.sig[7] = -3; }, "Argument SIG(8) = -3.\n"},
        {"DIM(16)", [](mock::Script& s) { s.dim[15] = -2; }, "Argument DIM(14) = -2.\n"},
        {"DIM(17)", [](mock::Script& s) { s.dim[16] = -1; }, "Argument DIM(17) = -1.\n"},
        {"HDAE", [](mock::Script& s) {
             // With INFO(1) = 2, DIM(1) = 4 does not fit DIM(12) = 3 and DIM(13) = 0, and the
             // message names all three.
             s.info[0] = 2;
             s.dim[0] = 4;
             s.dim[11] = 3;
         },
         "Arguments DIM(1) (=4), DIM(12) (=3)\nand DIM(13) (=0) are not compatible"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        describeMock(1, 0, 0, 0);
        c.change(mock::script());
        EXPECT_EQ(query(), 1) << c.what;
        EXPECT_EQ(count(printed(), c.text), 1) << c.what << ":\n" << printed();
        EXPECT_EQ(count(printed(), "Error in DSblock"), 1) << c.what;
        EXPECT_EQ(d->model.lengthF, 0) << "nothing allocated before the checks";
    }
    // Passing values the checks ignore.
    TearDown();
    SetUp();
    describeMock(1, 0, 0, 0);
    mock::script().dim[3] = -1;  // SIG(4) = 0 makes it 0
    // INFO(1) = 1 with DIM(12) and DIM(13) both 0 passes, unlike the INFO(1) = 2 case above.
    mock::script().info[0] = 1;
    mock::script().dim[11] = 0;
    mock::script().dim[12] = 0;
    mock::script().declare = [] {};  // the dummy state is the only one
    EXPECT_EQ(query(), 0) << printed();
    EXPECT_EQ(q.dim[3], 0);
}

// A block number other than 1 fails the query before the description entry is called even once,
// and the range message names IDBLO = 2.
TEST_F(DescriptionTest, WrongBlockNumberStopsBeforeTheModel) {
    EXPECT_EQ(query(2), 1);
    EXPECT_TRUE(mock::describeCalls().empty());
    EXPECT_EQ(count(printed(), "Block identifier IDBLO (= 2) is not in the range\n1 <= IDBLO <= 1.\n"), 1);
}

// The script is set by hand, without describeMock: SIG(1) = 1 and DIM(1) = 1, but no state is
// declared. The run time therefore declares "_dummy" as x(1) with start value 1.0, and "_derdummy"
// for its derivative, which is found at index 5 as element 0.
TEST_F(DescriptionTest, ModelWithoutOwnStatesGetsTheDummyState) {
    mock::Script& s = mock::script();
    s.sig[0] = 1;
    s.dim[0] = 1;
    s.dim[8] = 1 + 5;
    s.iuser[0] = 1;
    s.startValues = [](double*, double*) { blo3val(3, 1, 0.25, 0, 0, 0, 1); };
    ASSERT_EQ(query(), 0) << printed();
    EXPECT_EQ(x()[0], 1.0);
    EXPECT_EQ(xd()[0], 0.25);  // derivative start value from IOPT = 4
    EXPECT_STREQ(krt::registryStateName(0), "_dummy");
    int g, e, sign;
    EXPECT_EQ(getVariableAllIndex("_derdummy", &g, &e, &sign), 5);
    EXPECT_EQ(e, 0);
}

// Without a state of its own and with DIM(1) = 0 there is no x(1) for the dummy state. The query
// stops after the iopt 2 call and records no state length.
TEST_F(DescriptionTest, DummyStateWithoutRoomIsRefused) {
    // No states of its own and DIM(1) = 0: x(1) does not exist.
    mock::script().dim[8] = 5;
    EXPECT_EQ(query(), 1);
    EXPECT_EQ(count(printed(), "the model has no states of its own"), 1) << printed();
    EXPECT_EQ(d->model.lengthStates, 0);
    EXPECT_EQ(mock::describeCalls().size(), 2u);
}

// SIG(1) = DIM(1) = 3, split as DIM(12) = 1 and DIM(13) = 2, but the one-state mock declares only
// x1. The two remaining states are registered after the model's own declarations, with empty
// names.
TEST_F(DescriptionTest, UnnamedStatesAreDeclaredAfterTheModels) {
    describeMock(1, 0, 0, 0);
    mock::Script& s = mock::script();
    s.sig[0] = 3;
    s.dim[0] = 3;
    s.dim[8] = 3 + 5;
    s.dim[11] = 1;
    s.dim[12] = 2;
    s.iuser[0] = 3;
    ASSERT_EQ(query(), 0) << printed();
    EXPECT_STREQ(krt::registryStateName(0), "x1");
    EXPECT_STREQ(krt::registryStateName(1), "");
    EXPECT_STREQ(krt::registryStateName(2), "");
}

// A failing describe call at iopt n ends the query with 1 and leaves exactly n calls recorded, so
// no later iopt is reached.
TEST_F(DescriptionTest, ModelErrorsEndTheQuery) {
    for (int iopt = 1; iopt <= 4; ++iopt) {
        TearDown();
        SetUp();
        describeMock(1, 0, 0, 0);
        mock::script().describeError[iopt] = 1;
        EXPECT_EQ(query(), 1) << iopt;
        EXPECT_EQ(static_cast<int>(mock::describeCalls().size()), iopt);
    }
}

// The SIG values of 7 left by the iopt 1 call must read 0 in all eight entries on entry to the
// iopt 2 call.
TEST_F(DescriptionTest, DescriptionVectorsAreClearedBeforeTheSecondCall) {
    describeMock(1, 0, 0, 0);
    for (int i = 0; i < 8; ++i) mock::script().sigAtIopt1[i] = 7;
    ASSERT_EQ(query(), 0);
    ASSERT_GE(mock::describeCalls().size(), 2u);
    const mock::DescribeCall& second = mock::describeCalls()[1];
    EXPECT_EQ(second.iopt, 2);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(second.sigOnEntry[i], 0) << "SIG(" << i + 1 << ")";
}

// IUSER claims three states, which alone would trigger the size refusal tested below. Here the
// iopt 3 call itself fails, so the query returns 1 after three calls and prints nothing: the
// model's own failure takes the place of the size message.
TEST_F(DescriptionTest, FailedSizeDescriptionCallPrintsNoMessageOfItsOwn) {
    describeMock(2, 1, 0, 0);
    const int lies[4] = {3, 1, 0, 0};
    std::memcpy(mock::script().iuser, lies, sizeof lies);
    mock::script().describeError[3] = 1;
    EXPECT_EQ(query(), 1);
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(mock::describeCalls().size(), 3u);
}

TEST_F(DescriptionTest, ModelWithoutWorkArrayRegistersItsBasicRecords) {
    // Entry 2 of the test's double record holds 1e37, the same value dsblockStart reports as the
    // next time event when the model writes none.
    double basicD[8] = {0, 0, 1e37};
    std::int32_t basicI[16] = {};
    // With DIM(9) = 0 there is no F vector to hold the basic records, so the model must hand over
    // its own through setBasicStruct during the iopt 3 declarations. A model that does so has
    // those arrays adopted and gets no F allocated. A model that does not is refused with the
    // named message.
    for (bool registers : {true, false}) {
        SCOPED_TRACE(registers);
        TearDown();
        SetUp();
        describeMock(1, 0, 0, 0);
        mock::Script& s = mock::script();
        s.dim[8] = 0;  // no F vector
        auto declare = s.declare;
        // The wrapper keeps a copy of the mock's own declarations and runs them first, so states
        // and signals are declared as usual before the registration.
        s.declare = [declare, registers, &basicD, &basicI] {
            declare();
            if (registers) setBasicStruct(basicD, basicI);
        };
        if (registers) {
            ASSERT_EQ(query(), 0) << printed();
            EXPECT_EQ(d->basic.basicD, basicD);
            EXPECT_EQ(d->basic.basicI, basicI);
            EXPECT_EQ(d->model.lengthF, 0);
            EXPECT_EQ(printed(), "");
        } else {
            EXPECT_EQ(query(), 1);
            EXPECT_EQ(count(printed(), "DIM(9) = 0 (no double work array), but the model did not\nregister its basic "
                                       "records with setBasicStruct when called with iopt=3."),
                      1)
                << printed();
        }
    }
}

// Each case returns sizes at iopt 3 that contradict a description of two states and one output.
// The query fails after exactly three calls and prints the size message once.
TEST_F(DescriptionTest, ModelThatLiesAboutItsSizesIsRefused) {
    struct Case {
        int iuser[4];
        int dim9;
    };
    const Case cases[] = {{{3, 1, 0, 0}, 8},     // more states than DIM(1)
                          {{2, 2, 0, 0}, 12},    // more outputs than DIM(3)
                          {{2, 1, 0, 1}, 12},    // indicators without DIM(4)
                          {{2, 1, 0, 0}, 3},     // F too short for f, y and the basic record
                          {{-1, 1, 0, 0}, 8},
                          {{2, 1, 1000000, 0}, 8}};
    // The last two cases report a negative state count and a third IUSER word of 1000000, and both
    // are refused the same way.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        describeMock(2, 1, 0, 0);
        std::memcpy(mock::script().iuser, c.iuser, sizeof c.iuser);
        mock::script().dim[8] = c.dim9;
        EXPECT_EQ(query(), 1);
        EXPECT_EQ(count(printed(), "the sizes reported with iopt=3 do not fit the description"), 1) << printed();
        EXPECT_EQ(mock::describeCalls().size(), 3u);
    }
}

// With no run options from the model, the query leaves end time runReal[0] and interval length
// runReal[1] at 0. It also sets 100 communication intervals in runInt[5], 1e-4 in runReal[5], 3
// and 2 in runInt[3] and runInt[4], and time 0.
TEST_F(DescriptionTest, RunOptionsAreNormalised) {
    describeMock(1, 0, 0, 0);
    ASSERT_EQ(query(), 0);
    EXPECT_EQ(q.runReal[0], 0.0);
    EXPECT_EQ(q.runReal[1], 0.0);
    EXPECT_EQ(q.runInt[5], 100);
    EXPECT_EQ(q.runReal[5], 1e-4);
    EXPECT_EQ(q.runInt[3], 3);
    EXPECT_EQ(q.runInt[4], 2);
    EXPECT_EQ(q.gxd, 0);
    EXPECT_EQ(q.kxd, 0);
    EXPECT_EQ(q.time, 0.0);

    TearDown();
    SetUp();
    describeMock(1, 0, 0, 0);
    // A start time of 5 given at iopt 3 also lifts the end time in runReal[0] from 0 to 5. The
    // grid case {5, 1, ...} below does the same for an end time below the start.
    mock::script().timeAtIopt3 = 5.0;
    ASSERT_EQ(query(), 0);
    EXPECT_EQ(q.time, 5.0);
    EXPECT_EQ(q.runReal[0], 5.0);
}

// Declarations refused with their numbered messages and exact values.
TEST_F(DescriptionTest, DeclarationRefusals) {
    // Each case sizes one category (0 states, 1 inputs, 2 outputs, 3
    // indicators, 5 parameters) of the one-state mock and declares, after
    // the state x1, what the model then declares.
    struct Case {
        const char* what;
        int category;
        int sig, dim;  // its SIG and DIM entries (states also set DIM(12))
        int moreF;     // added to DIM(9)
        void (*declare)();
        const char* text;
    };
    const Case cases[] = {
        {"second input over SIG(2)", 1, 1, 2, 0,
         [] {
             blo3su_("u1", "", 2, 0);
             blo3su_("u2", "", 2, 0);
         },
         "Definition of U-signal u2 is rejected, since all\nrequired 1 signals are already defined.\n"},
        {"second output over DIM(3)", 2, 2, 1, 1,
         [] {
             blo3sy_("y1", "", 2, 0);
             blo3sy_("yTwo", "", 4, 0);
         },
         "Definition of signal \"yTwo\" is rejected since for this signal\ncategory already 1 elements defined"},
        {"indicator NDIM 7", 3, 2, 1, 2,
         [] {
             int ndim = 7, dims[7] = {1, 1, 1, 1, 1, 1, 1};
             blo3tz_("zz", "", &ndim, dims, 2, 0);
         },
         "Argument NDIM (= 7) of Z-signal zz is wrong.\n"},
        {"indicator DIMS (3, 0)", 3, 2, 1, 2,
         [] {
             int ndim = 2, dims[2] = {3, 0};
             blo3tz_("zz", "", &ndim, dims, 2, 0);
         },
         "Argument DIM(2) = 0 of Z-signal zz is wrong.\n"},
        {"indicator element count beyond 32 bits", 3, 2, 1, 2,
         [] {
             // 65536 × 65536 = 4294967296 = 2^32 elements, which does not fit in 32 bits, so the
             // declaration is refused as exceeding its category.
             int ndim = 2, dims[2] = {65536, 65536};
             blo3tz_("big", "", &ndim, dims, 3, 0);
         },
         "Definition of signal \"big\" is rejected since for this signal\ncategory already 2 elements defined"},
        {"one state too few", 0, 2, 2, 1, [] {},
         "with iopt=2: Not enough X-signals defined\n(number of defined signals : 1,\n number of required signals: 2)\n"},
        {"too few state elements", 0, 1, 2, 1, [] {},
         "Not enough X-signal elements defined\n(number of defined signal elements : 1,\n"
         " number of required signal elements: 2)\n"},
        {"parameter over SIG(6)", 5, 1, 2, 0,
         [] {
             blo3pd_("p1", "", 2, 0);
             blo3pd_("p2", "", 2, 0);
         },
         "Definition of DOUBLE parameter p2 is rejected, since all\nrequired 1 parameters are already defined.\n"},
        {"parameter over DIM(6)", 5, 2, 1, 0,
         [] {
             blo3pd_("p1", "", 2, 0);
             blo3pd_("p2", "", 2, 0);
         },
         "Definition of DOUBLE parameter p2 with its\n1 array elements is rejected, since more\n"
         "parameter elements defined as required\n(number of already defined parameter elements: 1,\n"
         " maximum number of parameter elements        : 1).\n"},
        {"too few parameters", 5, 2, 2, 0, [] { blo3pd_("p1", "", 2, 0); },
         "Not enough parameters defined\n(number of defined parameters          : 1,\n"
         " number of required parameters (SIG(6)): 2)\n"},
    };
    // Each case sets its category's SIG and DIM and grows DIM(9) by moreF. It declares x1 ahead of
    // its own declarations, so the state count is met unless the case is about states.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        describeMock(1, 0, 0, 0);
        mock::Script& s = mock::script();
        s.sig[c.category] = c.sig;
        s.dim[c.category] = c.dim;
        if (c.category == 0) s.dim[11] = c.dim;
        s.dim[8] += c.moreF;
        s.declare = [declare = c.declare] {
            blo3sx_("x1", "", 2, 0);
            declare();
        };
        EXPECT_EQ(query(), 1) << c.what;
        EXPECT_EQ(count(printed(), c.text), 1) << c.what << ":\n" << printed();
        EXPECT_EQ(count(printed(), "Error in DSblock"), 1) << c.what << ":\n" << printed();
    }
}

// SIG(7) = 2 and SIG(8) = 3 ask for more derivatives and aliases than the single der(x1) declared,
// yet the query succeeds. blo3val then sets xd(1) to 4.0, and xd(2) stays 0.
TEST_F(DescriptionTest, DerivativesAndAliasesMayFallShort) {
    describeMock(2, 0, 0, 0);
    mock::Script& s = mock::script();
    s.sig[6] = 2;
    s.sig[7] = 3;
    s.declare = [] {
        blo3sx_("x1", "", 2, 0);
        blo3sx_("x2", "", 2, 0);
        blo3sd_("der(x1)", "", 7, 0);
    };
    s.startValues = [](double*, double*) { blo3val(3, 1, 4.0, 0, 0, 0, 1); };
    ASSERT_EQ(query(), 0) << printed();
    EXPECT_EQ(xd()[0], 4.0);
    EXPECT_EQ(xd()[1], 0.0);
}

// The fifth describeMock argument declares two double parameters, p1 and p2. dp holds them in
// order, the integer parameter vector stays empty, and p2 is found at index 6 as element 1.
TEST_F(DescriptionTest, ParameterVectorsHoldDeclaredParameters) {
    describeMock(1, 0, 0, 0, 2);
    mock::script().startValues = [](double*, double* dp) {
        dp[0] = 1.5;
        dp[1] = 2.5;
    };
    ASSERT_EQ(query(), 0) << printed();
    EXPECT_EQ(d->model.lengthDp, 2);
    EXPECT_EQ(d->model.lengthIp, 0);
    EXPECT_EQ(d->model.slots.ip, 10000);
    EXPECT_EQ(dp()[1], 2.5);
    // The caller releases the returned name array with std::free, but not the names inside it.
    const char** names = krt::registryParameterNames();
    EXPECT_STREQ(names[0], "p1");
    EXPECT_STREQ(names[1], "p2");
    std::free(names);
    int g, e, sign;
    EXPECT_EQ(getVariableAllIndex("p2", &g, &e, &sign), 6);
    EXPECT_EQ(e, 1);
}

// A step value stored before the query is dropped by it. Afterwards blosit_ reports flag 0 and
// increment 0 until blosst_ stores 0.25, and then reports flag 1 and 0.25.
TEST_F(DescriptionTest, OptionStore) {
    describeMock(1, 0, 0, 0);
    double value = 0.25;
    blosst_(&value);  // discarded by the query
    ASSERT_EQ(query(), 0);
    int flag = -1;
    double increment = -1;
    blosit_(&flag, &increment);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(increment, 0.0);
    blosst_(&value);
    blosit_(&flag, &increment);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(increment, 0.25);

    int type = 4, ierr = -1;
    double dval = -1;
    // Type 4 reads 1e-10 until solver options are set. After that it reads reals[3] = 4e-9, and
    // integer type 2 reads ints[1] = 0x40.
    blosid_(&type, &dval, &ierr);
    EXPECT_EQ(dval, 1e-10);
    EXPECT_EQ(ierr, 0);
    const double reals[5] = {1, 2, 3, 4e-9, 5};
    const int ints[4] = {3, 0x40, 25, 1};
    krt::dsuseSetSolverOptions(reals, ints);
    blosid_(&type, &dval, &ierr);
    EXPECT_EQ(dval, 4e-9);
    int ival = -1;
    type = 2;
    blosii_(&type, &ival, &ierr);
    EXPECT_EQ(ival, 0x40);

    // Double types 0 and 6 are refused with value 0, ierr 1 and a warning of kind 1; integer type
    // 5 is refused the same way below.
    for (int bad : {0, 6}) {
        modeltest::messages().clear();
        type = bad;
        blosid_(&type, &dval, &ierr);
        EXPECT_EQ(dval, 0.0);
        EXPECT_EQ(ierr, 1);
        EXPECT_EQ(count(printed(), "Warning in DSblock utility subroutine BLO3SID:\nInput argument TYPE (=" +
                                       std::to_string(bad) + ") has to be 0, 1, 2, 3 or 4.\n"),
                  1)
            << printed();
        EXPECT_EQ(modeltest::messages().front().kind, 1);
    }
    type = 5;
    blosii_(&type, &ival, &ierr);
    EXPECT_EQ(ival, 0);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(count(printed(), "Input argument TYPE (=5) has to be 1, 2 or 3.\n"), 1);
}

// After the query the model type is set to 3 by hand. The value print must then show the header
// once, a "? ? ? ? ?" model type, two states, 18 IUSER words and each section heading.
TEST_F(DescriptionTest, DescriptionPrintShowsTheHeaderOnce) {
    describeMock(2, 1, 0, 0, 1);
    mock::script().info[0] = 1;
    ASSERT_EQ(query(), 0) << printed();
    d->model.description.modelType = 3;
    modeltest::messages().clear();
    int status = -1;
    krt::dsblockPrintValues(&status);
    const std::string out = printed();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count(out, "DSblock                    : dsblock \n"), 1) << out;
    EXPECT_EQ(count(out, "   Model type              : ? ? ? ? ?\n"), 1);
    EXPECT_EQ(count(out, "   State/descriptor        :        2\n"), 1) << out;
    EXPECT_EQ(count(out, "   Integer work array IUSER:       18\n"), 1) << out;
    EXPECT_EQ(count(out, "Signal definitions:\n"), 1);
    EXPECT_EQ(count(out, "Model parameters:\n"), 1);
    EXPECT_EQ(count(out, "Number of signals\n"), 1);
}

}  // namespace

namespace {

// Each case gives start time, end time, interval length and interval count, then checks the
// reconciled grid. Nothing given yields 100 intervals, an end before the start is raised to the
// start, and a negative length is dropped. When both length and count are given, the finer grid
// wins: 0.5 with 10 gives 0.1, 0.04 with 10 gives 25, and 0.3 with 2 gives 1/0.3 ≈ 3.33, so 3.
TEST_F(DescriptionTest, CommunicationGridIsReconciled) {
    struct Case {
        double t0, tEnd, dt;
        int ncom;
        double tEndOut, dtOut;
        int ncomOut, status;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 100, 0},         {5, 1, 0, 0, 5, 0, 100, 0},     {0, 1, 0.1, 0, 1, 0.1, 0, 0},
        {0, 1, -1, 10, 1, 0, 10, 0},        {0, 1, 0.5, 10, 1, 0.1, 10, 0}, {0, 1, 0.04, 10, 1, 0.04, 25, 0},
        {0, 1, 0.3, 2, 1, 0.3, 3, 0},       {0, 1e300, 1e-300, 1, 1e300, 1e-300, 1, 1},
    };
    for (const Case& c : cases) {
        double runReal[8] = {c.tEnd, c.dt};
        int runInt[6] = {0, 0, 0, 0, 0, c.ncom};
        EXPECT_EQ(krt::dsuseNormaliseGrid(c.t0, runReal, runInt), c.status);
        EXPECT_EQ(runReal[0], c.tEndOut);
        EXPECT_DOUBLE_EQ(runReal[1], c.dtOut);
        EXPECT_EQ(runInt[5], c.ncomOut) << c.tEnd << " " << c.dt << " " << c.ncom;
    }
    // Only the last case, which would need 1e300 / 1e-300 = 1e600 intervals, returns 1 and prints
    // the interval count message.
    EXPECT_EQ(count(printed(), "The number of communication intervals"), 1);
}

}  // namespace

namespace {

// Without the description entry, the query reports the missing entry twice. Then, having no
// declared state, it refuses the model as it does for DIM(1) = 0.
TEST_F(DescriptionTest, MissingDescriptionEntryIsReportedAndTheEmptyModelRefused) {
    d->interface.dsblockb = nullptr;
    EXPECT_EQ(query(), 1);
    EXPECT_EQ(count(printed(), "Failed to initialize dsblockb_"), 2) << printed();
    EXPECT_EQ(count(printed(), "the model has no states of its own"), 1);
}

}  // namespace
