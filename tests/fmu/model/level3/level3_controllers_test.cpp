// Level 3 of the drone: the sample clocks, the sampled PID controllers and
// the limiters between them, the accelerometer angles they read, and the
// discrete-change check that ends every pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fmu/model/level3/level3_section.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The controllers as the model lists them: parameter base (ki, kd, kp at
// p, p+1, p+2), input, zero-order hold, stored output index, and whether
// it is one of the two outer position controllers.
struct Controller {
    const char* name;
    int p, input, ySample, heldOutput;
    bool outer;
};
constexpr Controller kControllers[] = {
    {"controlModule.discretePID", 13, 961, 979, 0, false},
    {"controlModule.discretePID1", 22, 990, 1008, 4, true},
    {"controlModule.discretePID2", 31, 1016, 1035, 1, false},
    {"controlModule.discretePID3", 45, 1049, 1067, 5, true},
    {"controlModule.discretePID4", 60, 1086, 1104, 2, false},
    {"controlModule.discretePID5", 69, 1114, 1132, 3, false},
};
// Trigger-flag slots of the 18 clocks.
constexpr int kTriggers[] = {1130, 1126, 1112, 977, 973, 959, 1102, 1098, 1084,
                             1033, 1029, 1014, 1006, 1002, 988, 1065, 1061, 1047};
constexpr int kFirstSampleFlags[] = {1131, 1127, 1113, 978, 974, 960, 1103, 1099, 1085,
                                     1034, 1030, 1015, 1007, 1003, 989, 1066, 1062, 1048};

class Level3Controllers : public DroneSectionTest {
protected:
    void SetUp() override {
        DroneSectionTest::SetUp();
        timeEvents_.nextTimeEvent = 1e100;
        ASSERT_EQ(runBoundParameters(), 0);  // sample periods and numerators
        d()->parametersChanged = 0;
        d()->initFlag = 0;
        d()->eventFlag = 0;
        d()->runState = 0;
        for (int i = 0; i < 9; ++i) W_[8368 + i] = i % 4 == 0 ? 1.0 : 0.0;  // chassis aligned with the world
    }
    template <class Fn>
    int runBody(Fn&& fn) {
        fmutest::sectionMessages().clear();
        d()->modelStatus = 0;
        int QiErr = 0;
        altivex::EquationFrame f = frame(&QiErr);
        if (fmutest::runTrapped([&] { fn(f); })) {
            resetMarksAndStack();
            return 1;
        }
        return QiErr;
    }
    // One pass of level 3 in an event evaluation at time t.
    int eventPass(double t, int iteration) {
        time_ = t;
        d()->time = t;
        d()->eventFlag = 1;
        d()->eventIteration = iteration;
        d()->discreteChanged = 0;
        request_ = 5;
        level_ = 2;
        return run({drone::equationChunk30, drone::equationChunk31, drone::equationChunk32, drone::equationChunk33,
                    drone::equationChunk34, drone::equationChunk35, drone::equationChunk36,
                    drone::equationChunk37});
    }
    const double* held() { return d()->discretePreviousValues; }
};

TEST_F(Level3Controllers, StepInputGivesThePidResponseForEveryGainSet) {
    // Every clock fires; the check at the end of the pass stores the new
    // values as the next sample's pre() values.
    for (int t : kTriggers) W_[t] = 1.0;
    for (const Controller& c : kControllers) W_[c.input] = 1.0;
    d()->eventFlag = 1;
    const double Ts = DP_[12];
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(runBody([](altivex::EquationFrame& f) {
                      for (const drone::PidController& m : drone::kPidControllers) drone::runPidController(f, m);
                      altivex::runDiscreteCheck(f, 1, 0);
                  }),
                  0);
        for (const Controller& c : kControllers) {
            const double ki = DP_[c.p], kd = DP_[c.p + 1], kp = DP_[c.p + 2];
            const double expected = kp + ki * Ts * (n + 0.5) + (n == 0 ? kd / Ts : 0.0);
            EXPECT_NEAR(held()[c.heldOutput], expected, 1e-12 * (1 + std::fabs(expected))) << c.name << " n=" << n;
            EXPECT_EQ(W_[c.ySample], held()[c.heldOutput]) << c.name;
        }
        const double altitude[] = {81.505, 1.515, 1.525, 1.535, 1.545};
        EXPECT_NEAR(held()[0], altitude[n], 1e-12) << n;
    }
}

TEST_F(Level3Controllers, ClocksFireOnlyInTheFirstPassOfEachSampleInstant) {
    for (int k = 0; k < 4; ++k) {
        const double t = 0.01 * k;
        ASSERT_EQ(eventPass(t, 1), 0) << t;
        for (int w : kTriggers) EXPECT_EQ(W_[w], 1.0) << "W[" << w << "] t=" << t;
        EXPECT_EQ(d()->discreteChanged, 1) << t;
        // First-sample flags: set only at the first instant.
        for (int w : kFirstSampleFlags) EXPECT_EQ(W_[w], k == 0 ? 1.0 : 0.0) << "W[" << w << "] t=" << t;
        ASSERT_EQ(eventPass(t, 2), 0) << t;
        for (int w : kTriggers) EXPECT_EQ(W_[w], 0.0) << "W[" << w << "] t=" << t;
        // Between instants: a continuous evaluation and an event.
        d()->eventFlag = 0;
        time_ = d()->time = t + 0.005;
        level_ = 0;
        request_ = 3;
        ASSERT_EQ(run({drone::equationChunk30}), 0);
        for (int w : kTriggers) EXPECT_EQ(W_[w], 0.0) << "W[" << w << "] t=" << t + 0.005;
        ASSERT_EQ(eventPass(t + 0.005, 1), 0);
        for (int w : kTriggers) EXPECT_EQ(W_[w], 0.0) << "W[" << w << "] t=" << t + 0.005;
    }
}

TEST_F(Level3Controllers, ControllersRunTheirChainInOneEventAndHoldTheOutputUntilTheCheck) {
    U_[1] = 1.0;  // altitude set point 1 above the output: discretePID's input is 1
    ASSERT_EQ(eventPass(0.0, 1), 0);
    EXPECT_EQ(W_[961], 1.0);
    EXPECT_NEAR(W_[979], 81.505, 1e-12);  // ySample in the firing pass
    EXPECT_EQ(held()[0], W_[979]);        // stored at the end of the pass
    EXPECT_EQ(d()->eventChangeMarker, 1);
    // The next pass neither fires nor changes anything.
    d()->eventChangeMarker = 0;
    ASSERT_EQ(eventPass(0.0, 2), 0);
    EXPECT_EQ(d()->discreteChanged, 0);
    EXPECT_EQ(d()->eventChangeMarker, 0);
}

TEST_F(Level3Controllers, InitialisationFiresNoClockAndEvaluatesNoTransferFunction) {
    DP_[13 + 3] = 0.0;  // a[1] = 0 would divide by zero if evaluated
    for (int w : kTriggers) W_[w] = 7.0;
    W_[967] = -3.0;
    d()->initFlag = 1;
    d()->eventFlag = 1;
    d()->discreteChanged = 0;
    level_ = 0;
    request_ = 0;
    ASSERT_EQ(run({drone::equationChunk30}), 0);
    for (int w : kTriggers) EXPECT_EQ(W_[w], 0.0) << w;
    EXPECT_EQ(d()->discreteChanged, 1);
    EXPECT_EQ(W_[967], -3.0);
}

TEST_F(Level3Controllers, ZeroDenominatorReportsOnlyWhenItsClockFiresOrTheModelIsPerturbed) {
    DP_[13 + 3] = 0.0;  // discretePID's a[1]
    U_[1] = 2.0;
    const std::string expected =
        divisionByZero("controlModule.discretePID.transferFunction.u-(controlModule.discretePID.transferFunction."
                       "a[2]*pre(controlModule.discretePID.transferFunction.x[1])+controlModule.discretePID."
                       "transferFunction.a[3]*pre(controlModule.discretePID.transferFunction.x[2]))",
                       "controlModule.discretePID.transferFunction.a[1]", "(2) / (0)");
    // A continuous evaluation: nothing fires.
    request_ = 3;
    level_ = 0;
    ASSERT_EQ(run({drone::equationChunk30}), 0);
    // Perturbed: every when-equation runs.
    d()->perturbationMode = 1;
    level_ = 0;
    EXPECT_EQ(run({drone::equationChunk30}), 1);
    EXPECT_EQ(errorText(), expected);
    d()->perturbationMode = 0;
    // At a sample instant.
    EXPECT_EQ(eventPass(0.0, 1), 1);
    EXPECT_EQ(errorText(), expected);
    EXPECT_TRUE(frameAtStart());
}

TEST_F(Level3Controllers, NonPositiveSamplePeriodStopsTheEvent) {
    for (double period : {0.0, -0.01}) {
        W_[1129] = period;  // discretePID5's zero-order hold, the first clock
        W_[1130] = 5.0;
        EXPECT_EQ(eventPass(0.02, 1), 1) << period;
        EXPECT_TRUE(messagesContain("Sample did not have positive sample interval")) << period;
        EXPECT_EQ(W_[1130], 5.0) << period;  // its trigger flag is not written
        EXPECT_TRUE(frameAtStart());
    }
}

TEST_F(Level3Controllers, HeldOutputChangesEndTheEventAsTheirControllerAsks) {
    // An outer position controller's change asks for another pass only; the
    // others' changes also mark the event as changed.
    for (const Controller& c : kControllers) {
        d()->eventFlag = 1;
        d()->discreteChanged = 0;
        d()->eventChangeMarker = 0;
        W_[c.ySample] = held()[c.heldOutput] + 0.25;
        ASSERT_EQ(runBody([](altivex::EquationFrame& f) { altivex::runDiscreteCheck(f, 1, 0); }), 0);
        EXPECT_EQ(d()->discreteChanged, 1) << c.name;
        EXPECT_EQ(d()->eventChangeMarker, c.outer ? 0 : 1) << c.name;
        EXPECT_EQ(held()[c.heldOutput], W_[c.ySample]) << c.name;
    }
}

// ---------------------------------------------------------------- limiters

TEST_F(Level3Controllers, LimitersClipTheOuterOutputsOnceTheirRelationsSwitch) {
    struct Case {
        int heldOutput;   // outer controller's held output (stored and in its zero-order hold)
        double held;
        int limiterOutput, innerInput;
        double expected;
    } cases[] = {
        {4, 1.0, 1078, 1086, -0.523},  // limiter1 sees -1.0 (gain -1)
        {4, -0.2, 1078, 1086, 0.2},
        {4, -3.0, 1078, 1086, 0.523},
        {5, 1.0, 1026, 1016, 0.523},  // limiter sees the output itself
        {5, -0.3, 1026, 1016, -0.3},
        {5, -5.0, 1026, 1016, -0.523},
    };
    for (const Case& c : cases) {
        const int hold = c.heldOutput == 4 ? 1008 : 1067;
        W_[hold] = d()->discretePreviousValues[c.heldOutput] = c.held;
        // Event passes until the relations settle (they switch at events only).
        for (int pass = 1; pass <= 3; ++pass) ASSERT_EQ(eventPass(0.005, pass), 0);
        EXPECT_DOUBLE_EQ(W_[c.limiterOutput], c.expected) << c.heldOutput << " " << c.held;
        // The inner controller's input subtracts an accelerometer angle (0 here).
        EXPECT_EQ(W_[c.innerInput], W_[c.limiterOutput]);
        W_[hold] = d()->discretePreviousValues[c.heldOutput] = 0.0;
        for (int pass = 1; pass <= 3; ++pass) ASSERT_EQ(eventPass(0.005, pass), 0);
    }
}

TEST_F(Level3Controllers, RelationScalesFollowTheLimiterInput) {
    struct Case {
        double held;
        double scale;
    } cases[] = {{0.5, 1.0}, {-0.5, 1.0}, {5.0, 5.0}, {-5.0, 5.0}, {kNaN, 1.0}};
    for (const Case& c : cases) {
        W_[1067] = d()->discretePreviousValues[5] = c.held;
        ASSERT_EQ(eventPass(0.005, 1), 0);
        EXPECT_EQ(*altivex::relationOf(d(), 5).nominal, c.scale) << c.held;
        if (!std::isnan(c.held)) {
            EXPECT_EQ(*altivex::relationOf(d(), 5).value, c.held - 0.523) << c.held;
        }
    }
}

TEST_F(Level3Controllers, LowerRelationIsLeftAloneWhileTheUpperOneHolds) {
    W_[1008] = d()->discretePreviousValues[4] = -2.0;  // limiter1 input 2 > uMax
    for (int pass = 1; pass <= 3; ++pass) ASSERT_EQ(eventPass(0.005, pass), 0);
    ASSERT_EQ(W_[1078], 0.523);
    QZ_[6] = 11.0;
    QZ_[7] = 12.0;
    *altivex::relationOf(d(), 4).value = 13.0;
    ASSERT_EQ(eventPass(0.005, 1), 0);
    EXPECT_EQ(QZ_[6], 11.0);
    EXPECT_EQ(QZ_[7], 12.0);
    EXPECT_EQ(*altivex::relationOf(d(), 4).value, 13.0);
}

// ------------------------------------------------------ accelerometer angles

// The rotation by angle about axis i (1..3) as a transformation matrix
// (world to frame), row-major.
std::vector<double> planar(int axis, double angle) {
    std::vector<double> R(9, 0.0);
    const double c = std::cos(angle), s = std::sin(angle);
    const int i = axis - 1, j = axis % 3, k = (axis + 1) % 3;
    R[3 * i + i] = 1.0;
    R[3 * j + j] = c;
    R[3 * j + k] = s;
    R[3 * k + j] = -s;
    R[3 * k + k] = c;
    return R;
}
std::vector<double> product(const std::vector<double>& A, const std::vector<double>& B) {
    std::vector<double> C(9, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) C[3 * i + j] += A[3 * i + k] * B[3 * k + j];
    return C;
}

TEST_F(Level3Controllers, AccelerometerAnglesAreTheCardanAnglesOfTheChassis) {
    struct Case {
        double a1, a2, a3;
    } cases[] = {{0, 0, 0}, {0.1, 0, 0}, {0, -0.2, 0}, {0, 0, 0.3}, {0.1, -0.2, 0.3}, {-0.05, 0.02, -0.01}};
    for (const Case& c : cases) {
        // Rotations about x, then the new y, then the new z.
        const std::vector<double> T = product(planar(3, c.a3), product(planar(2, c.a2), planar(1, c.a1)));
        for (int i = 0; i < 9; ++i) W_[8368 + i] = T[i];
        ASSERT_EQ(runBody([](altivex::EquationFrame& f) { drone::computeAccelerometerAngles(f); }), 0);
        EXPECT_NEAR(W_[8362], c.a1, 1e-14) << c.a1 << " " << c.a2 << " " << c.a3;
        EXPECT_NEAR(W_[8363], c.a2, 1e-14) << c.a1 << " " << c.a2 << " " << c.a3;
        EXPECT_NEAR(W_[8364], c.a3, 1e-14) << c.a1 << " " << c.a2 << " " << c.a3;
        EXPECT_TRUE(frameAtStart());
    }
    // The identity gives exact zeros; the angles feed the inner controllers.
    W_[1008] = d()->discretePreviousValues[4] = -0.1;
    const std::vector<double> T = planar(1, 0.25);
    for (int i = 0; i < 9; ++i) W_[8368 + i] = T[i];
    DP_[408] = 0.5;
    ASSERT_EQ(eventPass(0.005, 1), 0);
    EXPECT_NEAR(W_[1086], 0.1 - 0.25, 1e-14);   // limiter1 output minus the first angle
    EXPECT_NEAR(W_[1114], 0.5 - 0.0, 1e-14);    // set point minus the third angle
}

// ------------------------------------------------------- end of level three

TEST_F(Level3Controllers, ClosedLevelGateStillRunsTheCheckAndReopensTheSection) {
    std::vector<double> before;
    ASSERT_EQ(eventPass(0.0, 1), 0);
    // An output request after level 3 was evaluated: level 3 is skipped.
    d()->eventFlag = 0;
    level_ = 3;
    request_ = 1;
    W_[979] += 1.0;  // a change the check would store at an event
    before = W_;
    const double stored = held()[0];
    ASSERT_EQ(run({drone::equationChunk30, drone::equationChunk31, drone::equationChunk32, drone::equationChunk33,
                   drone::equationChunk34, drone::equationChunk35, drone::equationChunk36,
                   drone::equationChunk37}),
              0);
    EXPECT_TRUE(changedSlots(before).empty());
    EXPECT_EQ(d()->sectionActive, 1);
    EXPECT_EQ(held()[0], stored);
    // The same at an event: the check stores the change.
    d()->eventFlag = 1;
    ASSERT_EQ(run({drone::equationChunk37}), 0);
    EXPECT_EQ(held()[0], W_[979]);
    // A raised model status reaches QiErr also through the check.
    EXPECT_EQ(run({drone::equationChunk37}, 0, -999), -999);
}

TEST_F(Level3Controllers, CheckAtTheEndMarksOnlyAnAcceptedInlineStep) {
    // The step memory shows the flag: an accepted step moves the first time
    // stamp only; an ordinary pass moves both; a solver step moves none.
    struct Case {
        int inlineIntegration, stepFlag, request;
        bool first, second;
    } cases[] = {
        {1, 1, 4, true, false}, {1, 1, 1, false, false}, {1, 1, 5, false, false},
        {1, 0, 4, true, true},  {0, 1, 4, false, false}, {0, 0, 3, true, true},
    };
    for (const Case& c : cases) {
        d()->inlineIntegration = c.inlineIntegration;
        flags_.stepFlag = c.stepFlag;
        request_ = c.request;
        d()->stepMemoryTime = -1.0;
        d()->secondStepMemoryTimes[1] = -1.0;
        d()->stepMemoryCount = 22;
        time_ = 0.5;
        ASSERT_EQ(run({drone::equationChunk37}), 0);
        const std::string what = std::to_string(c.inlineIntegration) + std::to_string(c.stepFlag) +
                                 std::to_string(c.request);
        EXPECT_EQ(d()->stepMemoryTime == 0.5, c.first) << what;
        EXPECT_EQ(d()->secondStepMemoryTimes[1] == 0.5, c.second) << what;
    }
}

}  // namespace
