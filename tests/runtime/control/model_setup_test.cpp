/*
 * Checks model set-up and time-grid reconciliation on the ControlTest fixture. setup runs a
 * model's description into the instance and fills the ControlState layout, the signal buffers, the
 * default options and the default method. experiment then records a run's times, step, interval
 * count and method, and gridSetup reconciles the grid, fixed steps, tolerances and start values.
 * Messages are read through controltest::messages, printed and kindOf, and the grid tests call
 * setup first because gridSetup uses the dimensions it stores. A failed gridSetup returns 1 and
 * leaves RWORK null.
 */
#include "runtime/control/model_setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "runtime/base/fixed_strings.hpp"
#include "runtime/control/method_table.hpp"
#include "tests/runtime/control/control_fixture.hpp"

namespace {

using controltest::ControlTest;

class ModelSetup : public ControlTest {};

std::string name8(const char* p) { return std::string(p, 8); }

// The decay model has one state and one output, so ns is 4 (time, x, y, xd) and inline room is 5 *
// 1 + 1 = 6. Empty blocks take the next free position, which gives posU = posY = 2 and posZ = posW
// = posXd = 3. Without crossing functions, JCROSS and JROOT stay null.
TEST_F(ModelSetup, DecayModelLayoutAndDefaults) {
    ASSERT_EQ(setup(decayModel), 0);
    krt::ControlState& s = c();
    EXPECT_EQ(name8(s.nodeName), "++++    ");
    EXPECT_EQ(s.modelKind, 0);
    EXPECT_EQ(s.nxMax, 1);
    EXPECT_EQ(s.neq, 1);
    EXPECT_EQ(s.ny, 1);
    EXPECT_EQ(s.nzMax, 0);
    // time, x, (u), y, (z, w), xd, then 5*NX + 1 values of inline room
    EXPECT_EQ(s.ns, 4);
    EXPECT_EQ(s.inlineLimit, 6);
    EXPECT_EQ(s.posX, 1);
    EXPECT_EQ(s.posU, 2);
    EXPECT_EQ(s.posY, 2);
    EXPECT_EQ(s.posZ, 3);
    EXPECT_EQ(s.posW, 3);
    EXPECT_EQ(s.posXd, 3);
    ASSERT_NE(s.signal, nullptr);
    ASSERT_NE(s.preEvent, nullptr);
    // The whole signal buffer, inline room included (4 + 6 values), starts at zero.
    for (int i = 0; i < s.ns + s.inlineLimit; ++i) EXPECT_EQ(s.signal[i], 0.0);
    EXPECT_NE(s.F, nullptr);
    EXPECT_NE(s.Y, nullptr);
    EXPECT_NE(s.RTOL, nullptr);
    EXPECT_EQ(s.JCROSS, nullptr);
    EXPECT_EQ(s.JROOT, nullptr);
    ASSERT_NE(s.x0, nullptr);
    EXPECT_EQ(s.x0[0], 1.0);
    EXPECT_EQ(s.xScale[0], 1.0);

    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(name8(s.methodName), "DEABM   ");
    EXPECT_EQ(std::string(s.methodDescription, 40), "Multi-step solver for non-stiff ODE's (d");
    const krt::RunOptions& o = s.options;
    EXPECT_EQ(o.Tolerance, 1e-4);
    EXPECT_DOUBLE_EQ(o.teps, 1e-12);
    EXPECT_EQ(o.eveps, 1e-10);
    EXPECT_EQ(o.tscale, 1.0);
    EXPECT_EQ(o.grid, 1);
    EXPECT_EQ(o.nt, 1);
    EXPECT_EQ(o.pdebug, 100);
    EXPECT_EQ(o.eviter, 20);
    EXPECT_EQ(o.fexcep, 1);
    EXPECT_EQ(o.shared, 1);
    EXPECT_EQ(o.memkey, 2473);
    EXPECT_EQ(o.jac, 0);
    EXPECT_EQ(o.f3 + o.f4 + o.f5, 0);
    const krt::Settings& st = d->settings;
    EXPECT_EQ(st.lprec, 0);  // the description's precision word is 2
    EXPECT_EQ(st.lx, 1);
    EXPECT_EQ(st.lz, 0);
    EXPECT_EQ(st.lperf, 0);
    EXPECT_EQ(st.lres, 1);
    EXPECT_EQ(st.lform, 1);
}

// The input count comes from the model's dimensions, and reportNoInputs_ prints a different line
// when inputs exist than when none are defined.
TEST_F(ModelSetup, InputCountIsTakenWithTheModelsDimensions) {
    struct Case {
        int nu;
        const char* text;
    };
    for (const Case& k : {Case{2, "... All U signals are zero."}, Case{0, "... No signal U defined"}}) {
        SCOPED_TRACE(k.nu);
        // A new instance per case keeps the previous case's input count out of the next set-up.
        freeInstance(d);
        d = newInstance();
        instancetest::describeMockScript(1, 0, 0, 0, 0, k.nu);
        mock::fill(&d->interface);
        ASSERT_EQ(setup(), 0) << printed();
        EXPECT_EQ(d->driver.nInputs, k.nu);
        controltest::messages().clear();
        int status = -1;
        krt::reportNoInputs_(nullptr, nullptr, nullptr, &status);
        EXPECT_NE(printed().find(k.text), std::string::npos) << printed();
    }
}

// Two crossing functions make LSODAR the default and allocate the crossing vectors. With two
// states, one output and two crossings, z starts at 1 + 2 + 1 = 4 and xd at 6.
TEST_F(ModelSetup, CrossingFunctionsGiveLsodarAndTheirVectors) {
    ASSERT_EQ(setup(bouncingBallModel), 0);
    krt::ControlState& s = c();
    EXPECT_EQ(s.nzMax, 2);
    EXPECT_EQ(s.method, 4);
    EXPECT_EQ(name8(s.methodName), "LSODAR  ");
    ASSERT_NE(s.JCROSS, nullptr);
    ASSERT_NE(s.JROOT, nullptr);
    EXPECT_EQ(s.ns, 8);  // 1 + 2 x + 1 y + 2 z + 2 xd
    EXPECT_EQ(s.posZ, 4);
    EXPECT_EQ(s.posXd, 6);
}

// Each case starts from a fresh instance. The description's Jacobian word sets options.jac for
// kinds 0 and 1 but not for kind 2, even though analyticJacobianWord still reports it.
TEST_F(ModelSetup, ModelKindsAndTheAnalyticJacobian) {
    struct Case {
        int kind, jacWord, method, jac;
    } cases[] = {{0, 0, 1, 0}, {0, 1, 1, 1}, {1, 1, 8, 1}, {2, 1, 9, 0}, {3, 0, 15, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << k.kind);
        TearDown();
        SetUp();
        ASSERT_EQ(setupMock(2, 0, k.kind, k.jacWord), 0);
        EXPECT_EQ(c().modelKind, k.kind);
        // residuals (1) or the HDAE groups (2) from the derivative request
        EXPECT_EQ(d->model.daeForm, k.kind == 1 || k.kind == 2 ? k.kind : 0);
        EXPECT_EQ(c().method, k.method);
        EXPECT_EQ(c().options.jac, k.jac);
        EXPECT_EQ(c().analyticJacobianAvailable, k.jacWord);
        EXPECT_EQ(krt::analyticJacobianWord(), k.jacWord);
    }
}

// analyticJacobianWord reads the thread's current instance, so switching instances changes the
// answer. The test makes first current again so that the fixture tears down the instance it
// expects.
TEST_F(ModelSetup, AnalyticJacobianWordIsKeptPerInstance) {
    ASSERT_EQ(setupMock(1, 0, 0, 1), 0);
    KorvaneThreadData* first = d;
    KorvaneThreadData* second = newInstance();
    d = second;
    ASSERT_EQ(setupMock(1, 0, 0, 0), 0);
    EXPECT_EQ(krt::analyticJacobianWord(), 0);
    korvaneSetThreadData(first);
    EXPECT_EQ(krt::analyticJacobianWord(), 1);
    freeInstance(second);
    d = first;
    korvaneSetThreadData(d);
}

// A failing description step makes the whole set-up return 1.
TEST_F(ModelSetup, FailingDescriptionFailsTheSetUp) {
    mock::script().describeError[2] = 1;
    mock::fill(&d->interface);
    EXPECT_EQ(setup(), 1);
}

// expectNcom and expectDt are the reconciled option values, and interval is the resulting output
// interval.
struct GridCase {
    double dt;
    int ncom;
    int expectNcom;
    double expectDt;
    double interval;
    const char* line;  // expected information line, or ""
};

// On the interval 0 to 1 the finer of dT and 1/nCom wins and the other is adjusted. dT 0.01 with
// nCom 50 raises nCom to 100, nCom 500 lowers dT to 0.002, and dT 0.03 gives nCom 33. A zero dT
// keeps Increment 0 but uses 1/4 = 0.25 as the interval, and when both are zero the set-up fails
// with a kind-2 message.
TEST_F(ModelSetup, CommunicationGridReconciliation) {
    const GridCase cases[] = {
        {0.01, 50, 100, 0.01, 0.01, "... number of communication intervals NCOM changed to 100\n"},
        {0.01, 500, 500, 0.002, 0.002, "... communication stepsize DT changed to 2.00000e-03\n"},
        {0.01, 100, 100, 0.01, 0.01, ""},
        {0.03, 10, 33, 0.03, 0.03, "... number of communication intervals NCOM changed to 33\n"},
        {0.05, 0, 0, 0.05, 0.05, ""},
        {0.0, 4, 4, 0.0, 0.25, ""},
    };
    ASSERT_EQ(setup(decayModel), 0);
    for (const GridCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "dt " << k.dt << " ncom " << k.ncom);
        experiment(0.0, 1.0, k.dt, k.ncom, 1);
        ASSERT_EQ(gridSetup(), 0) << controltest::ControlTest::printed();
        EXPECT_EQ(c().options.nInterval, k.expectNcom);
        EXPECT_NEAR(c().options.Increment, k.expectDt, 1e-15);
        EXPECT_NEAR(c().outputInterval, k.interval, 1e-15);
        EXPECT_EQ(printed(), k.line);
        // The adjustment lines are informational only: every message must be of kind 0.
        for (const controltest::Message& m : controltest::messages()) EXPECT_EQ(m.kind, 0);
    }
    experiment(0.0, 1.0, 0.0, 0, 1);
    EXPECT_EQ(gridSetup(), 1);
    EXPECT_EQ(kindOf("Parameters dT (communication grid-size) and nCom (number of\ncommunication intervals) are "
                     "both zero."),
              2);
    EXPECT_EQ(c().RWORK, nullptr);
}

// EULER with dT 0.01 fits a whole number of fixed steps into each interval. A step of 0.003 gives
// 3 steps and an interval of 0.009, while 0.02 raises the interval to 0.02. A sampling step of
// 0.004 first lowers the step, and 0.01 / 0.004 = 2.5 then rounds to 3 steps (0.012). INFO(20)
// holds the step count, and a zero or negative step leaves one step of 0.01.
TEST_F(ModelSetup, FixedStepNotes) {
    ASSERT_EQ(setup(decayModel), 0);
    struct Case {
        double maxFixedStep;
        int samplingWord;
        double samplingStep;
        double interval;
        int steps;
        const char* notes;
    } cases[] = {
        {0.003, 0, 0.0, 0.009, 3,
         "NOTE: Adjusting communication step-size\n from 0.01 to 0.009 which is closest multiple of fixed "
         "step-size"},
        {0.02, 0, 0.0, 0.02, 1, "NOTE: Increasing communication step-size\n from 0.01 to fixed step-size 0.02."},
        {0.0025, 0, 0.0, 0.01, 4, ""},
        {0.01, 0, 0.0, 0.01, 1, ""},
        {0.0, 0, 0.0, 0.01, 1, ""},
        {-1.0, 0, 0.0, 0.01, 1, ""},
        {0.01, 2, 0.004, 0.012, 3,
         "NOTE: Decreasing fixed step-size\n from 0.01 to sampling rate 0.004."
         "NOTE: Adjusting communication step-size\n from 0.01 to 0.012 which is closest multiple of fixed "
         "step-size"},
    };
    auto* basicI = static_cast<std::int32_t*>(getBasicIKorvaneStruct());
    auto* basicD = static_cast<double*>(getBasicDKorvaneStruct());
    ASSERT_NE(basicI, nullptr);
    ASSERT_NE(basicD, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "fixed step " << k.maxFixedStep);
        experiment(0.0, 1.0, 0.01, 100, 11);
        c().options.MaxFixedStep = k.maxFixedStep;
        basicI[5] = k.samplingWord;
        basicD[0] = k.samplingStep;
        ASSERT_EQ(gridSetup(), 0) << printed();
        EXPECT_EQ(printed(), k.notes);
        for (const controltest::Message& m : controltest::messages()) EXPECT_EQ(m.kind, 0);
        EXPECT_NEAR(c().outputInterval, k.interval, 1e-15);
        EXPECT_EQ(c().INFO[19], k.steps);
        EXPECT_EQ(c().INFO[20], 0);
        EXPECT_NEAR(c().rargs.HMAX, k.maxFixedStep > 0 ? c().options.MaxFixedStep : 0.01, 1e-15);
    }
    // Other methods take the sampling step as initial step.
    experiment(0.0, 1.0, 0.01, 100, 2);
    c().options.MaxFixedStep = 0.0;
    basicI[5] = 2;
    basicD[0] = 0.004;
    ASSERT_EQ(gridSetup(), 0);
    EXPECT_EQ(c().options.h0, 0.004);
    EXPECT_EQ(printed(), "");
    // The sampling word is cleared so that it does not reach later parts of this instance's run.
    basicI[5] = 0;
}

TEST_F(ModelSetup, StartValuesTolerancesAndScales) {
    ASSERT_EQ(setup(vanDerPolModel), 0);
    // A negative scale asks for an absolute tolerance only: its sign is dropped (4.0) and that
    // state's RTOL becomes 0.
    c().xScale[0] = -4.0;  // absolute tolerance only
    c().xScale[1] = 0.5;
    experiment(0.5, 2.0, 0.0, 10, 2);
    ASSERT_EQ(gridSetup(), 0);
    krt::ControlState& s = c();
    EXPECT_EQ(s.xScale[0], 4.0);
    EXPECT_EQ(s.RTOL[0], 0.0);
    EXPECT_EQ(s.RTOL[1], 1e-6);
    EXPECT_EQ(s.ATOL[0], 1e-6);
    EXPECT_EQ(s.ATOL[1], 1e-6);
    // Y holds the start values divided by their scales (2 / 4 = 0.5, 0 / 0.5 = 0), while the
    // signal buffer keeps the unscaled 2.0. The output interval is (2.0 - 0.5) / 10 = 0.15.
    EXPECT_EQ(s.Y[0], 0.5);  // x0 = (2, 0)
    EXPECT_EQ(s.Y[1], 0.0);
    EXPECT_EQ(s.signal[s.posX], 2.0);
    EXPECT_EQ(s.T, 0.5);
    EXPECT_EQ(s.signal[0], 0.5);
    EXPECT_EQ(s.preEvent[0], 0.5);
    EXPECT_EQ(s.tEnd, 2.0);
    EXPECT_EQ(s.outputInterval, 0.15);
    EXPECT_EQ(s.lastCrossingEvalTime, -0.5);
    EXPECT_EQ(s.minStep, 1.5);
    EXPECT_EQ(s.tNextOutput, 0.5);
    EXPECT_EQ(s.outputDue, 1);
    EXPECT_EQ(s.driverAction, 1);
    EXPECT_EQ(s.INFO[0], 0);
    // The two-state model with LSODE1's default order-12 layout needs 2 * 16 + 20 real words, the
    // same formula as in the method-table sizes.
    EXPECT_EQ(s.LRW, 2 * 16 + 20);
    EXPECT_NE(s.RWORK, nullptr);

    // A time vector gives the grid's start and end.
    const double tgrid[] = {0.7, 1.0, 1.9};
    // With grid 2 the time vector's first and last entries replace the start and end times.
    s.options.grid = 2;
    s.options.tgrid = tgrid;
    s.options.ntgrid = 3;
    ASSERT_EQ(gridSetup(), 0);
    EXPECT_EQ(s.tGridStart, 0.7);
    EXPECT_EQ(s.tEnd, 1.9);
    EXPECT_EQ(s.T, 0.7);
}

// DOPRI5 and MEXX cannot handle state events, so with two crossing functions gridSetup fails with
// a kind-2 message and allocates nothing. RKFIX2 (12) is a fixed-step method that can handle state
// events and is accepted.
TEST_F(ModelSetup, CrossingFunctionsNeedARootFinder) {
    ASSERT_EQ(setup(bouncingBallModel), 0);
    // MEXX finds no crossings: the ball would fall through the floor.
    for (const auto& [method, name] : {std::pair{5, "DOPRI5"}, std::pair{10, "MEXX"}}) {
        SCOPED_TRACE(name);
        controltest::messages().clear();
        experiment(0.0, 1.0, 0.0, 10, method);
        EXPECT_EQ(gridSetup(), 1);
        EXPECT_EQ(kindOf(std::string("Integration will be terminated, since actual number of\nindicator signals NZ "
                                     "= 2 is not zero and the choosen\nintegration method ") +
                         name + " cannot handle state events."),
                  2)
            << printed();
        EXPECT_EQ(c().RWORK, nullptr);
    }
    experiment(0.0, 1.0, 0.0, 10, 12);
    EXPECT_EQ(gridSetup(), 0);
}

// Grid 4 without an interval from the model warns with kind 1 and uses 1/nCom = 0.25. Once blosst_
// stores 0.05, that value is used without a message.
TEST_F(ModelSetup, GridFourWithoutModelInterval) {
    ASSERT_EQ(setup(decayModel), 0);
    experiment(0.0, 1.0, 0.0, 4, 1);
    c().options.grid = 4;
    ASSERT_EQ(gridSetup(), 0);
    EXPECT_EQ(kindOf("Output interval was not set during initialization. The interval\n2.500000e-01 will be used"),
              1)
        << printed();
    EXPECT_EQ(c().outputInterval, 0.25);
    double increment = 0.05;
    blosst_(&increment);
    ASSERT_EQ(gridSetup(), 0);
    EXPECT_EQ(c().outputInterval, 0.05);
    EXPECT_EQ(printed(), "");
}

// After the grid set-up with LSODAR, the check fills the dimensions and the crossing directions
// and passes solver options to the model's option store, which then reports 20 for type 3.
TEST_F(ModelSetup, DimensionCheck) {
    ASSERT_EQ(setup(bouncingBallModel), 0);
    experiment(0.0, 1.0, 0.0, 10, 4);
    ASSERT_EQ(gridSetup(), 0);
    int err = -1;
    krt::integratorDimensionCheck(&err);
    ASSERT_EQ(err, 0) << printed();
    EXPECT_EQ(c().neq, 2);
    EXPECT_EQ(c().nz, 2);
    EXPECT_EQ(c().JCROSS[0], 1);
    EXPECT_EQ(c().JCROSS[1], -1);
    // The solver options handed to the model's option store.
    int value = -1, ierr = -1;
    int type = 3;
    blosii_(&type, &value, &ierr);
    EXPECT_EQ(value, 20);

    // Inline integration needs EULER.
    auto* basicI = static_cast<std::int32_t*>(getBasicIKorvaneStruct());
    // Inline integration (basicI[5] = 1) with LSODAR fails with a kind-1 message. After switching
    // to EULER the check passes and basicI[0] reads 2, and the word is cleared at the end.
    basicI[5] = 1;
    controltest::messages().clear();
    krt::integratorDimensionCheck(&err);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(kindOf("Inline integration can only be combined with Euler."), 1);
    experiment(0.0, 1.0, 0.0, 10, 11);
    ASSERT_EQ(gridSetup(), 0);
    krt::integratorDimensionCheck(&err);
    EXPECT_EQ(err, 0) << printed();
    EXPECT_EQ(basicI[0], 2);
    basicI[5] = 0;
}

}  // namespace
