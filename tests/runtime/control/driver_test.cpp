#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "runtime/control/driver.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/control/run_statistics.hpp"
#include "runtime/model/variable_api.hpp"
#include "tests/runtime/control/control_fixture.hpp"
#include "tests/runtime/integrators/harness.hpp"

namespace {

using controltest::ControlTest;

struct Row {
    double t;
    std::vector<double> x;
};

using harness::expTaylor;

class Driver : public ControlTest {
protected:
    // Model, experiment and grid as the initialisation prepares them.
    int prepare(void (*model)(InterfaceBlock*), double t1, int ncom, int method, int evgrid = 1) {
        if (setup(model) != 0) return -1;
        experiment(0.0, t1, 0.0, ncom, method);
        c().options.evgrid = evgrid;
        int err = -1;
        if (gridSetup() != 0) return -2;
        krt::integratorDimensionCheck(&err);
        if (err != 0) return -3;
        return gridSetup();
    }

    // Calls the driver until it stops; the rows as the caller writes them.
    int run(std::vector<Row>& rows, int limit = 1000) {
        int status = 0;
        for (int i = 0; i < limit; ++i) {
            krt::aadsbs(&status);
            if (status != 0) return status;
            const krt::ControlState& s = c();
            auto values = [&](const double* v) {
                return Row{v[0], std::vector<double>(v + s.posX, v + s.posX + s.nxMax)};
            };
            if (d->driver.outputPointKind == 2) {
                Row before = values(s.preEvent);
                before.t = s.T;
                rows.push_back(before);
            }
            if (d->driver.outputPointKind != 0) rows.push_back(values(s.signal));
        }
        return -1;
    }
};

TEST_F(Driver, Rkfix4DecayRowsFollowTheTaylorPolynomialAndStatisticsCountTheSteps) {
    ASSERT_EQ(prepare(decayModel, 1.0, 10, 14), 0) << controltest::ControlTest::printed();
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 1) << printed();
    ASSERT_EQ(rows.size(), 11u);
    for (int n = 0; n <= 10; ++n) {
        EXPECT_NEAR(rows[n].t, 0.1 * n, 1e-14);
        EXPECT_NEAR(rows[n].x[0] / std::pow(expTaylor(-0.05, 4), n), 1.0, 1e-14) << n;
    }
    EXPECT_EQ(d->driverRun.runPhase, 1);

    krt::RunStatisticsView v{};
    ASSERT_EQ(krt::runStatisticsGather(&v), 1);
    controltest::messages().clear();
    krt::runStatisticsReport(1, v);
    const std::string out = printed();
    EXPECT_NE(out.find("   Number of grid points                   : 11\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   Number of accepted steps                : 10\n"), std::string::npos);
    EXPECT_NE(out.find("   Number of f-evaluations (dynamics)      : 40\n"), std::string::npos);
    EXPECT_NE(out.find("   Minimum integration stepsize            : 0.1\n"), std::string::npos);
    EXPECT_NE(out.find("   Maximum integration stepsize            : 0.1\n"), std::string::npos);
    EXPECT_NE(out.find("   Maximum integration order               : 4\n"), std::string::npos);
}

// DASSL asks for the model's data initialiser at every output point; a model
// without one is told so once per run, not at every point.
TEST_F(Driver, MissingDataInitialiserIsReportedOncePerRun) {
    const std::string text = "Failed to initialize initializeData";
    ASSERT_EQ(prepare(decayModel, 1.0, 20, krt::kMethodDassl), 0) << printed();
    ASSERT_EQ(d->interface.initializeData, nullptr);
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 1) << printed();
    EXPECT_EQ(rows.size(), 21u);
    EXPECT_EQ(instancetest::count(printed(), text), 1) << printed();
    EXPECT_EQ(kindOf(text), 2);

    // The next run on the instance reports it again, once.
    krt::integratorFreeWork();
    ASSERT_EQ(prepare(decayModel, 1.0, 20, krt::kMethodDassl), 0) << printed();
    std::vector<Row> again;
    EXPECT_EQ(run(again), 1) << printed();
    EXPECT_EQ(instancetest::count(printed(), text), 1) << printed();
}

// A run that fails inside its first output interval reports the steps it
// took: smallest and largest step and the highest order, not the start values.
TEST_F(Driver, RunFailingInItsFirstIntervalKeepsItsStepStatistics) {
    // The model fails from t = 0.5 on; the only output interval ends at 1.
    ASSERT_EQ(prepare(faultyModel, 1.0, 1, krt::kMethodDassl), 0) << printed();
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 2) << printed();
    EXPECT_EQ(rows.size(), 1u);
    krt::RunStatisticsView v{};
    ASSERT_EQ(krt::runStatisticsGather(&v), 1);
    EXPECT_GT(v.acceptedSteps + v.runningSteps, 0);
    EXPECT_GT(v.minStep, 0.0);
    EXPECT_LT(v.minStep, v.minStepStart);
    EXPECT_GE(v.maxStep, v.minStep);
    EXPECT_LE(v.maxStep, 0.5);
    EXPECT_GE(v.maxOrder, 1);
    controltest::messages().clear();
    krt::runStatisticsReport(0, v);
    const std::string out = printed();
    EXPECT_EQ(out.find("   Minimum integration stepsize            : 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("   Maximum integration stepsize            : 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("   Maximum integration order               : 0\n"), std::string::npos) << out;
}

// The variable-step ODE methods through their method-table rows.
class DriverOdeMethod : public Driver, public ::testing::WithParamInterface<int> {};

TEST_P(DriverOdeMethod, FollowsTheDecay) {
    ASSERT_EQ(prepare(decayModel, 2.0, 20, GetParam()), 0) << printed();
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 1) << printed();
    ASSERT_EQ(rows.size(), 21u);
    for (int n = 0; n <= 20; ++n) {
        EXPECT_NEAR(rows[n].t, 0.1 * n, 1e-14);
        EXPECT_NEAR(rows[n].x[0], std::exp(-0.05 * n), 1e-3) << n;
    }
    EXPECT_EQ(d->driverRun.runPhase, 1);
}

INSTANTIATE_TEST_SUITE_P(Methods, DriverOdeMethod,
                         ::testing::Values(krt::kMethodDeabm, krt::kMethodDopri5, krt::kMethodDopri8,
                                           krt::kMethodGrk4t));

TEST_F(Driver, BouncingBallWithRkfix4IsExactAndWritesBothEventRows) {
    ASSERT_EQ(prepare(bouncingBallModel, 1.0, 10, 14), 0) << printed();
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 1) << printed();
    // Free fall h = 1 - g t^2 / 2 until the grid point 0.5, where h < 0 first shows.
    const double g = 9.81;
    ASSERT_GE(rows.size(), 8u);
    for (int n = 0; n <= 5; ++n) {
        const double t = 0.1 * n;
        EXPECT_NEAR(rows[n].t, t, 1e-14);
        EXPECT_NEAR(rows[n].x[0], 1 - g * t * t / 2, 1e-13) << n;
        EXPECT_NEAR(rows[n].x[1], -g * t, 1e-13) << n;
    }
    // After the event at 0.5: h = 0, v = 0.8 * g * 0.5.
    EXPECT_NEAR(rows[6].t, 0.5, 1e-14);
    EXPECT_EQ(rows[6].x[0], 0.0);
    EXPECT_NEAR(rows[6].x[1], 0.8 * g * 0.5, 1e-13);
    // Then a new parabola from there.
    const double v0 = 0.8 * g * 0.5;
    EXPECT_NEAR(rows[7].t, 0.6, 1e-14);
    EXPECT_NEAR(rows[7].x[0], v0 * 0.1 - g * 0.01 / 2, 1e-13);
    // The bounce leaves h at exactly 0, which the next step's sign test counts
    // as a crossing (0.6); that event changes nothing and adds no row.
    EXPECT_EQ(d->driverRun.stateEvents, 2);
    ASSERT_EQ(rows.size(), 12u);
    for (int n = 7; n < 12; ++n) EXPECT_NEAR(rows[n].t, 0.1 * (n - 1), 1e-14);

    // A second run on the same instance counts its own events only.
    int err = -1;
    krt::integratorDimensionCheck(&err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(gridSetup(), 0);
    std::vector<Row> again;
    EXPECT_EQ(run(again), 1);
    EXPECT_EQ(again.size(), 12u);
    EXPECT_EQ(d->driverRun.stateEvents, 2);
}

// The same bounce as a positive impulse: the states at the event jump to
// v = -e v(impact) with h untouched (the grid event finds h below 0).
TEST_F(Driver, BouncingBallWithAPositiveImpulse) {
    ASSERT_EQ(prepare(impulseBallModel, 1.0, 10, 14), 0) << printed();
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 1) << printed();
    const double g = 9.81;
    ASSERT_GE(rows.size(), 7u);
    EXPECT_NEAR(rows[5].x[1], -g * 0.5, 1e-13);
    EXPECT_NEAR(rows[6].t, 0.5, 1e-14);
    EXPECT_NEAR(rows[6].x[0], 1 - g * 0.25 / 2, 1e-13);
    EXPECT_NEAR(rows[6].x[1], 0.8 * g * 0.5, 1e-9);
}

// An impulse function called with a wrong number ends the run as a failure
// at the event; the process goes on.
TEST_F(Driver, WrongImpulseNumberFailsTheRun) {
    ASSERT_EQ(prepare(wrongImpulseBallModel, 1.0, 10, 14), 0) << printed();
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 2) << printed();
    EXPECT_NE(printed().find("Assertion failed: impulseNr>=0 && impulseNr<Vantrel_totalImpulses"),
              std::string::npos);
    EXPECT_NE(printed().find("Legal impulseNr"), std::string::npos);
}

TEST_F(Driver, DopriWithCrossingFunctionsIsRefused) {
    ASSERT_EQ(setup(bouncingBallModel), 0);
    experiment(0.0, 1.0, 0.0, 10, 5);
    EXPECT_EQ(gridSetup(), 1);
    EXPECT_NE(printed().find("integration method DOPRI5 cannot handle state events."), std::string::npos)
        << printed();
}

TEST_F(Driver, ImpossibleActionIsReported) {
    ASSERT_EQ(prepare(decayModel, 1.0, 10, 14), 0);
    c().driverAction = 9;
    controltest::messages().clear();
    int status = -1;
    krt::aadsbs(&status);
    EXPECT_EQ(status, 4);
    EXPECT_NE(printed().find("Variable ACTION (= 9) is wrong."), std::string::npos) << printed();
}

TEST_F(Driver, TooManyRightHandSideEvaluationsEndTheRun) {
    ASSERT_EQ(prepare(decayModel, 1.0, 10, 14), 0);
    c().options.fmax = 10;
    c().fmaxLimit = 10;
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 2);
    // 4 evaluations per output interval: the check after the third interval stops the run.
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(c().fmaxLimit, 20);
    EXPECT_NE(printed().find("fMax = 10 evaluations of the right hand side\n(Actual number of function "
                             "evaluations: 12,"),
              std::string::npos)
        << printed();
    EXPECT_EQ(d->driverRun.runPhase, 2);
}

TEST_F(Driver, ModelFailureEndsTheRunAfterTheLastGoodRow) {
    ASSERT_EQ(prepare(faultyModel, 1.0, 10, 14), 0);
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 2);
    EXPECT_EQ(d->driverRun.runPhase, 2);
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.back().t, 0.5 + 1e-12);
    // The last stage of the step to 0.5 fails: time and states stay at 0.4 together.
    EXPECT_NEAR(c().T, 0.4, 1e-14);
    EXPECT_NEAR(c().signal[c().posX] / std::pow(expTaylor(-0.05, 4), 4), 1.0, 1e-14);
}

TEST_F(Driver, EmbeddedRunsStoreTheOutputsOfTheLastStepsStartingPoint) {
    ASSERT_EQ(prepare(decayModel, 1.0, 2, 14), 0);
    c().options.MaxFixedStep = 0.1;
    ASSERT_EQ(gridSetup(), 0);
    double saved = -1.0;
    d->driverRun.savedOutputs = &saved;
    d->driverRun.savedOutputCount = 1;
    d->noLog = 1;  // embedded
    std::vector<Row> rows;
    int status = 0;
    krt::aadsbs(&status);  // start point
    ASSERT_EQ(status, 0);
    EXPECT_EQ(d->driverRun.savedOutputTime, 0.0);
    krt::aadsbs(&status);  // 0.5: five steps of 0.1
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(c().T, 0.5, 1e-14);
    EXPECT_NEAR(d->driverRun.savedOutputTime, 0.4, 1e-14);
    // The outputs of the last stage evaluation before the last step.
    EXPECT_LT(saved, std::exp(-0.5 * 0.4));
    EXPECT_GT(saved, std::exp(-0.5 * 0.5));
    d->driverRun.savedOutputs = nullptr;
}

TEST_F(Driver, RunsThatAreNotEmbeddedStoreNoStepPoint) {
    ASSERT_EQ(prepare(decayModel, 1.0, 10, 14), 0);
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 1);
    EXPECT_EQ(d->driverRun.savedOutputTime, 0.0);
}

TEST_F(Driver, TimeEventAtTheStopTimeEndsTheRunThere) {
    // The sampled model has time events every 0.1; summed up they fall just
    // below 1.0 and just above 2.0, both within the time tolerance of the end.
    struct Case {
        double stopTime;
        int evgrid;
        double maxFixedStep;
    };
    const Case cases[] = {{1.0, 1, 0.01}, {1.0, 0, 0.01}, {2.0, 1, 0.01}, {2.0, 0, 0.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "StopTime " << k.stopTime << " evgrid " << k.evgrid << " MaxFixedStep "
                                        << k.maxFixedStep);
        freeInstance(d);
        d = newInstance();
        ASSERT_EQ(prepare(sampledModel, k.stopTime, static_cast<int>(k.stopTime * 20 + 0.5), 14, k.evgrid), 0)
            << printed();
        c().options.MaxFixedStep = k.maxFixedStep;
        ASSERT_EQ(gridSetup(), 0) << printed();
        // A run that misses its end keeps integrating; the evaluation limit
        // turns that into a failure instead of an endless loop.
        c().options.fmax = 100000;
        c().fmaxLimit = 100000;
        std::vector<Row> rows;
        EXPECT_EQ(run(rows), 1) << printed();
        EXPECT_EQ(d->driverRun.runPhase, 1);
        EXPECT_NEAR(c().T, k.stopTime, 1e-12);
        // One row per grid point 0, 0.05, ..., the last one at the stop time.
        ASSERT_EQ(rows.size(), static_cast<size_t>(k.stopTime * 20 + 1.5));
        for (size_t n = 0; n < rows.size(); ++n) EXPECT_NEAR(rows[n].t, 0.05 * static_cast<double>(n), 1e-12) << n;
        // Every event up to and including the one at the stop time is counted.
        EXPECT_EQ(d->driverRun.timeEvents, static_cast<int>(k.stopTime * 10 + 0.5));
    }

    // A new run on the instance starts with its own start row only, although
    // the previous one ended through the event step.
    int err = -1;
    krt::integratorDimensionCheck(&err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(gridSetup(), 0);
    std::vector<Row> again;
    EXPECT_EQ(run(again), 1);
    ASSERT_EQ(again.size(), 41u);
    EXPECT_EQ(again[0].t, 0.0);
    EXPECT_NEAR(again[1].t, 0.05, 1e-12);
}

TEST_F(Driver, TheCrossingMonitorSeesTheOutputIntervalAndNextTimeEventsAfterEveryCall) {
    // The sampled model's time events every 0.1 move the next time event
    // along; the monitor's view of the run follows the driver's values.
    ASSERT_EQ(prepare(sampledModel, 1.0, 20, 14), 0) << printed();
    std::set<double> nextEvents;
    int status = 0;
    for (int call = 0; call < 1000 && status == 0; ++call) {
        krt::aadsbs(&status);
        const krt::CrossingRunView& view = d->crossing.run;
        SCOPED_TRACE(testing::Message() << "T " << c().T);
        EXPECT_EQ(view.outputInterval, c().outputInterval);
        EXPECT_EQ(view.modelEventPending, c().modelEventPending);
        EXPECT_EQ(view.modelNextTimeEvent[0], c().modelNextTimeEvent[0]);
        EXPECT_EQ(view.modelNextTimeEvent[1], c().modelNextTimeEvent[1]);
        EXPECT_EQ(view.inputEventPending, d->driverRun.inputEventPending);
        EXPECT_EQ(view.nextInputEvent, d->driverRun.nextInputEvent);
        nextEvents.insert(view.modelNextTimeEvent[0]);
    }
    EXPECT_EQ(status, 1) << printed();
    EXPECT_GE(nextEvents.size(), 10u);
}

// A method that answers the outcomes of a script, one per call, without
// moving; once the script is used up it reaches TOUT in one step.
std::vector<int> g_outcomes;
std::size_t g_nextOutcome = 0;

int scriptedMethod(KorvaneThreadData* d, int* idid) {
    krt::ControlState& c = d->simControl;
    if (g_nextOutcome < g_outcomes.size()) {
        *idid = g_outcomes[g_nextOutcome++];
        return 0;
    }
    c.T = c.tout;
    c.rargs.HU = 0.1;
    *idid = 2;
    return 0;
}

TEST_F(Driver, MethodOutcomesGiveTheirMessagesAndEndTheRunOnlyWhenFatal) {
    const std::string work = "a large amount of work has been expended\n(about 500 steps) in the integrator. Probably";
    struct Case {
        int outcome;
        int error;          // run option error
        std::string text;   // a part of the message
        int kind;
        int printed;        // the outcome is answered twice in a row
        int status;         // the run's end
        int counted;        // failure count of the code
    };
    const Case cases[] = {
        {-1, 0, work, 1, 1, 1, 2},
        {-1, 1, work, 1, 2, 1, 2},
        {-2, 0, "the error tolerances are too stringent. The tolerances were\nincreased to appropriate values.\n"
                "(e.g. TOLABS/TOLREL NOT MODIFIED (0) = 0.000000e+00).", 1, 1, 1, 2},
        {-3, 0, "At current time T = 0.000000e+00 the local error test cannot be satisfied", 2, 1, 2, 1},
        {-4, 0, "In the latter case use a stiff solver instead", 1, 1, 1, 2},
        {-5, 0, "A too small choice of the output interval causes subroutine RKFIX4 to work inefficiently.\n", 1, 1,
         1, 2},
        {-5, 1, "A too small choice of the output interval causes subroutine RKFIX4 to work inefficiently.\n", 1, 2,
         1, 2},
        {-5, 2, "A too small choice of the output interval causes subroutine RKFIX4 to work inefficiently.\n", 2, 2,
         1, 2},
        {-6, 0, "At time T = 0.000000e+00 and stepsize\nH = 2.500000e-02 the code had repeated error test failures",
         2, 1, 2, 1},
        {-110, 0, "the corrector could not converge\nbecause there were model evaluation failures", 2, 1, 2, 0},
        // Codes no method gives are taken as -1.
        {-13, 0, work, 1, 1, 1, 2},
        {-999, 0, work, 1, 1, 1, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "outcome " << k.outcome << " error " << k.error);
        freeInstance(d);
        d = newInstance();
        ASSERT_EQ(prepare(decayModel, 1.0, 10, 14), 0) << printed();
        c().options.error = k.error;
        c().rargs.H = 0.025;
        g_outcomes = {k.outcome, k.outcome};
        g_nextOutcome = 0;
        d->driverRun.methodStandIn = scriptedMethod;
        std::vector<Row> rows;
        EXPECT_EQ(run(rows), k.status);
        EXPECT_EQ(d->driverRun.runPhase, k.status);
        EXPECT_EQ(instancetest::count(printed(), k.text), k.printed) << printed();
        EXPECT_EQ(kindOf(k.text), k.kind);
        const int code = k.outcome < -12 && k.outcome != -110 ? -1 : k.outcome;
        if (code != -110) {
            EXPECT_EQ(d->driverRun.failureCounts[-code - 1], k.counted);
        }
        // A warning changes nothing else: the run goes on to its end.
        EXPECT_EQ(rows.size(), k.status == 1 ? 11u : 1u);
    }
}

TEST_F(Driver, ValueSetBetweenTheCallsIsHandledAsAnEventWhenIntegrationGoesOn) {
    ASSERT_EQ(prepare(decayModel, 1.0, 10, 14), 0) << printed();
    int status = -1;
    krt::aadsbs(&status);  // start point
    krt::aadsbs(&status);  // 0.1
    ASSERT_EQ(status, 0);
    d->control.initialized = 1;
    ASSERT_EQ(KorvaneSetValue(d, 2, 0, 3.0), 1);
    EXPECT_EQ(c().eventPending, 1);
    // As the run API continues a run after such a change.
    c().driverAction = 5;
    krt::aadsbs(&status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(d->driverRun.stepEvents, 1);
    EXPECT_EQ(c().signal[c().posX], 3.0);
    EXPECT_NEAR(c().T, 0.1, 1e-15);
    std::vector<Row> rows;
    EXPECT_EQ(run(rows), 1);
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.back().x[0], 3.0 * std::pow(expTaylor(-0.05, 4), 9), 1e-13);
}

TEST_F(Driver, ReadingAValueAfterAnInputChangeEvaluatesTheModelAgain) {
    mock::Script& s = mock::script();
    instancetest::describeMockScript(1, 1, 0, 0, 0, 1);
    s.raiseLevel = 4;
    s.evaluate = [](const mock::Call& call) {  // every call computes all (level 4)
        call.y[0] = 2.0 * call.u[0] + call.x[0];
        call.f[0] = -call.x[0];
    };
    mock::fill(&d->interface);
    ASSERT_EQ(setup(), 0) << printed();
    experiment(0.0, 1.0, 0.0, 10, 14);
    ASSERT_EQ(gridSetup(), 0) << printed();
    int err = -1;
    krt::integratorDimensionCheck(&err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(gridSetup(), 0);
    int status = -1;
    krt::aadsbs(&status);
    ASSERT_EQ(status, 0);
    d->control.initialized = 1;
    const double x = c().signal[c().posX];
    EXPECT_EQ(KorvaneGetValue(d, 4, 0), x);
    const std::int64_t points = c().resultPoints;
    ASSERT_EQ(KorvaneSetValue(d, 5, 0, 3.0), 1);
    EXPECT_EQ(KorvaneGetValue(d, 4, 0), 6.0 + x);
    EXPECT_EQ(d->resultAndValues.change.inputChanged, 0);
    EXPECT_EQ(c().resultPoints, points);
}

// The mock model x' = -x (two states, x(0) = 1, 2) with a time event at
// 0.35, met by RKFIX4 at its grid point 0.4, where the model sets x1 to 5
// and answers as the test says.
class DriverEvents : public Driver {
protected:
    int prepareMock(int nz = 0) {
        mock::Script& s = mock::script();
        instancetest::describeMockScript(2, 0, 0, nz, 0, 0);
        s.raiseLevel = -2;
        s.evaluate = [](const mock::Call& call) {
            if (call.opcode == 0) {
                call.basicD[2] = 0.35;
                call.x[0] = 1.0;
                call.x[1] = 2.0;
            }
            if (call.opcode == 2 || call.opcode == 0)
                for (int i = 0; i < 2; ++i) call.f[i] = -call.x[i];
            if (call.opcode == 5) call.x[0] = 5.0;
        };
        mock::fill(&d->interface);
        if (setup() != 0) return -1;
        experiment(0.0, 1.0, 0.0, 10, 14);
        if (gridSetup() != 0) return -2;
        int err = -1;
        krt::integratorDimensionCheck(&err);
        if (err != 0) return -3;
        d->driverRun.eventRequest = mock::eventRequest;
        return gridSetup();
    }
};

TEST_F(DriverEvents, FailedEventsLeaveARowWithTheValuesBeforeTheEventAndEndTheRun) {
    struct Case {
        const char* name;
        int modelResult;  // result code of the model's event call
        mock::Script::EventAnswer answer;
        std::string text;
    };
    const Case cases[] = {
        {"model error", -1, {}, ""},
        {"event result 4", 0, {4, -1, -1}, "Error in DSblock subroutine blockV at time T = 4.000000e-01.\n"
                                           "Argument INFO (=4) has to be 0, 1 or 2.\n"},
        {"too many states", 0, {-1, 3, -1}, "Error in DSblock subroutine blockV at time T = 4.000000e-01.\n"
                                            "Dimension of the state vector modified to NX = DIMNEW(1) = 3."},
        {"too many crossings", 0, {-1, -1, 1}, "Error in DSblock subroutine blockV at time T = 4.000000e-01.\n"
                                               "Dimension of the vector of indicator signals modified to\nNZ = DIMNEW(2) = 1."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        freeInstance(d);
        d = newInstance();
        ASSERT_EQ(prepareMock(), 0) << printed();
        mock::script().events = {k.answer};
        mock::script().resultAtEvents = k.modelResult;
        std::vector<Row> rows;
        EXPECT_EQ(run(rows), 2) << printed();
        EXPECT_EQ(d->driverRun.runPhase, 2);
        if (!k.text.empty()) {
            EXPECT_EQ(instancetest::count(printed(), k.text), 1) << printed();
            EXPECT_EQ(kindOf(k.text), 2);
        }
        // 0, 0.1, 0.2, 0.3 and the grid point 0.4 on which the fixed-step
        // method meets the event: its row holds the values before the event
        // (not the model's x1 = 5), the failure comes at the next call.
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_NEAR(rows[4].t, 0.4, 1e-14);
        EXPECT_NEAR(rows[4].x[0], std::pow(expTaylor(-0.1, 4), 4), 1e-14);
        EXPECT_NEAR(rows[4].x[1], 2.0 * rows[4].x[0], 1e-14);
        EXPECT_NEAR(c().T, 0.4, 1e-14);
    }
}

TEST_F(DriverEvents, FewerStatesAtAnEventRestartTheMethodWithTwoRows) {
    ASSERT_EQ(prepareMock(), 0) << printed();
    mock::script().events = {{0, 1, -1}};
    std::vector<Row> rows;
    int status = -1;
    for (int i = 0; i < 5; ++i) krt::aadsbs(&status);  // 0 .. 0.3 and the event
    ASSERT_EQ(status, 0);
    const std::string text = "Error in DSblock subroutine blockV at time T = 4.000000e-01.\n"
                             "Dimension of the state vector changed from NX = 2 to\nNX = DIMNEW(1) = 1.";
    EXPECT_EQ(instancetest::count(printed(), text), 1) << printed();
    EXPECT_EQ(kindOf(text), 1);
    EXPECT_EQ(c().neq, 1);
    EXPECT_EQ(c().INFO[0], 0);  // restarted
    // The stored states changed: the row before the event and the one after.
    EXPECT_EQ(d->driver.outputPointKind, 2);
    EXPECT_NEAR(c().preEvent[c().posX], std::pow(expTaylor(-0.1, 4), 4), 1e-14);
    EXPECT_EQ(c().signal[c().posX], 5.0);
    EXPECT_EQ(run(rows), 1) << printed();
    EXPECT_EQ(d->driverRun.runPhase, 1);
    ASSERT_FALSE(rows.empty());
    // From the event on only x1 is integrated, from 5 at 0.4.
    EXPECT_NEAR(rows.back().t, 1.0, 1e-14);
    EXPECT_NEAR(rows.back().x[0], 5.0 * std::pow(expTaylor(-0.1, 4), 6), 1e-13);
}

}  // namespace
