// Levels 1 and 2 of the drone on a seeded instance: the orientation solve
// with its start values, recovery and state selection, the quaternion
// derivative, the control channels and motors, and the Newton-Euler
// dynamics checked against the laws of a free multi-body system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fmu/model/bound_parameters/bound_parameter_members.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/dynamics/acceleration_expansion.hpp"
#include "fmu/model/dynamics/acceleration_system.hpp"
#include "fmu/model/dynamics/level_one.hpp"
#include "fmu/model/dynamics/level_two_entry.hpp"
#include "fmu/model/dynamics/rotor_kinematics.hpp"
#include "fmu/model/initialisation/start_sections.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"
#include "tests/fmu/model/dynamics/dynamics_support.hpp"

namespace {

using namespace fmutest;
namespace drone = altivex::drone;
using Quaternion = std::array<double, 4>;  // Q[1..4], Q[4] the scalar part

constexpr double kG = 9.81;

void levelOneSection(altivex::EquationFrame& f) { drone::levelOne(f); }

class ContinuousDynamicsTest : public DroneSectionTest {
protected:
    void SetUp() override {
        DroneSectionTest::SetUp();
        ASSERT_EQ(runBoundParameters(), 0);
        d()->initFlag = 0;
        d()->eventFlag = 0;
        d()->runState = 0;
        altivex::hysteresisEpsilon(d()) = 1e-10;
        altivex::nonlinearToleranceBase(d()) = 1e-4;
        request_ = 2;
        seedOrientation({0, 0, 0, 1});
    }

    // A consistent level-1 point: Q, a selection without the largest
    // component, its states and the step memory holding Q.
    void seedOrientation(const Quaternion& q) {
        const double u[4] = {q[0], q[3], q[1], q[2]};
        int dropped = 0;
        for (int i = 1; i < 4; ++i)
            if (std::abs(u[i]) > std::abs(u[dropped])) dropped = i;
        int row = 0;
        for (int i = 0; i < 12; ++i) W_[8445 + i] = 0.0;
        for (int i = 0; i < 4; ++i) {
            if (i == dropped) continue;
            W_[8445 + 4 * row + i] = 1.0;
            X_[21 + row] = u[i];
            ++row;
        }
        for (int i = 0; i < 4; ++i) {
            W_[2044 + i] = q[i];
            d()->stepMemory[i] = u[i];
        }
    }
    Quaternion quaternion() const { return {W_[2044], W_[2045], W_[2046], W_[2047]}; }
    Mat3 chassis() const {
        Mat3 T;
        for (int k = 0; k < 3; ++k) {
            T[0][k] = W_[1421 + k];
            T[1][k] = W_[1181 + k];
            T[2][k] = W_[1959 + k];
        }
        return T;
    }
    // Levels 1 and 2 as the chunks run them.
    int runLevels() {
        level_ = 0;
        return run({drone::equationChunk23, drone::equationChunk28});
    }
    // Random tumbling state; thrust off (held controller outputs 0).
    void randomState(std::mt19937& rng) {
        seedOrientation(randomUnitQuaternion(rng));
        for (int k = 0; k < 3; ++k) {
            X_[k] = uniform(rng, -3, 3);
            X_[3 + k] = uniform(rng, -4, 4);
            X_[6 + k] = uniform(rng, -2, 2);
        }
        for (const drone::RotorMember& m : drone::kRotorMembers) {
            X_[m.angle] = uniform(rng, -7, 7);
            X_[m.relativeSpeed] = uniform(rng, -200, 200);
            X_[m.motorSpeed] = uniform(rng, -50, 50);
        }
    }
    Vec3 v3(int first) const { return {W_[first], W_[first + 1], W_[first + 2]}; }
};

// ---------------------------------------------------------------- initial tail

TEST_F(ContinuousDynamicsTest, WorldDirectionMustHaveALength) {
    const std::string worldError = failedAssertion("Parameter n of World object is wrong (length(n) > 0 required)",
                                                   "Modelica.Math.Vectors.length(world.n) > 1E-10");
    struct Case {
        Vec3 n;
        std::string error;  // empty: passes
    };
    const Case cases[] = {{{0, 0, 0}, worldError},
                          {{0, -1, 0}, ""},
                          {{1e-11, 0, 0}, worldError},
                          {{2e-10, 0, 0}, ""},
                          {{std::nan(""), 0, 0}, "\nModel error - sqrt (v*v) = sqrt (nan)\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n[0] << " " << c.n[1] << " " << c.n[2]);
        for (int k = 0; k < 3; ++k) W_[25 + k] = c.n[k];
        d()->initFlag = 1;
        d()->eventFlag = 1;
        request_ = 0;
        const int QiErr = run({drone::equationChunk23});
        EXPECT_EQ(QiErr, c.error.empty() ? 0 : 1);
        EXPECT_EQ(d()->discreteChanged, 1);
        if (!c.error.empty()) {
            EXPECT_EQ(errorText(), c.error);
            EXPECT_TRUE(messagesContain("Modelica.Math.Vectors.length(world.n)"));
        }
    }
    // Skipped initial equations skip the check.
    for (int k = 0; k < 3; ++k) W_[25 + k] = 0.0;
    flags_.skipInitialEquations = 1;
    EXPECT_EQ(run({drone::equationChunk23}), 0);
}

TEST_F(ContinuousDynamicsTest, HomotopyEndsAtLambdaOneOnly) {
    d()->initFlag = 1;
    d()->eventFlag = 1;
    d()->homotopyActive = 1;
    d()->homotopyLambda = 0.5;
    request_ = 0;
    Y_[0] = F_[0] = 17.0;
    EXPECT_EQ(run({drone::equationChunk23}), -996);
    EXPECT_EQ(Y_[0], 17.0);
    EXPECT_EQ(F_[0], 17.0);
    EXPECT_EQ(d()->homotopyActive, 1);
    // A pending terminate() status is kept.
    EXPECT_EQ(run({drone::equationChunk23}, -999, -999), -999);
    // With skipped initial equations the continuation is not ended here.
    flags_.skipInitialEquations = 1;
    level_ = 0;
    EXPECT_EQ(run({drone::equationChunk23}), 0);
    EXPECT_EQ(d()->homotopyActive, 1);
    flags_.skipInitialEquations = 0;
    d()->homotopyLambda = 1.0;
    level_ = 0;
    EXPECT_EQ(run({drone::equationChunk23}), 0);
    EXPECT_EQ(d()->homotopyActive, 0);
    EXPECT_EQ(d()->homotopyLambda, 1.0);
    EXPECT_EQ(level_, 2);
}

TEST_F(ContinuousDynamicsTest, OutsideInitialisationTheTailOnlyEndsTheOpenSection) {
    d()->discreteChanged = 0;
    W_[2048] = 0.5, W_[2049] = 0.25, W_[2050] = -1, W_[2051] = 2;  // der(Q)
    const double P[12] = {1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 5};
    for (int i = 0; i < 12; ++i) W_[8445 + i] = P[i];
    d()->sectionActive = 1;
    int QiErr = 0;
    altivex::EquationFrame f = frame(&QiErr);
    ASSERT_TRUE(drone::initialTail(f));
    EXPECT_EQ(F_[22], 3 * 0.25);  // P row 1 picks der(Q[2]), the third column
    EXPECT_EQ(F_[23], 5 * -1.0);  // P row 2 picks der(Q[3])
    EXPECT_EQ(d()->discreteChanged, 0);
    F_[22] = 0;
    d()->sectionActive = 0;  // a closed section computes nothing
    ASSERT_TRUE(drone::initialTail(f));
    EXPECT_EQ(F_[22], 0.0);
}

// ---------------------------------------------------------------- level 1

TEST_F(ContinuousDynamicsTest, SolverCountersCountEverySolve) {
    int* calls = nullptr;
    int* jacobians = nullptr;
    int* evaluations = nullptr;
    getNonlinearStatistics(d(), nullptr, &calls, &jacobians, &evaluations, nullptr);
    const int c0 = calls[1], j0 = jacobians[1], e0 = evaluations[1];
    flags_.logFlags = 0x20000;
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_EQ(evaluations[1], e0 + 1);
    EXPECT_GT(calls[1], c0);
    EXPECT_EQ(jacobians[1], j0 + 1);  // the start status promises the Jacobian
    flags_.logFlags = 0;
    level_ = 0;
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_EQ(evaluations[1], e0 + 1);
}

TEST_F(ContinuousDynamicsTest, OutputsAreThePropellerRev2OriginAtTheIdentity) {
    X_[0] = 1.5, X_[1] = -2.0, X_[2] = 7.25;
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_EQ(level_, 1);
    EXPECT_DOUBLE_EQ(Y_[0], 1.75);
    EXPECT_DOUBLE_EQ(Y_[1], -1.75);
    EXPECT_DOUBLE_EQ(Y_[2], 7.25);
    W_[8265] = 1.0;  // reference position
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_EQ(level_, 1);  // valid outputs: the gate stays closed
    level_ = 0;
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_DOUBLE_EQ(Y_[0], 0.75);
}

TEST_F(ContinuousDynamicsTest, UnitQuaternionsGiveOrthogonalRotationsAndTheirStates) {
    const double h = std::sqrt(0.5);
    const Quaternion table[] = {
        {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {h, 0, 0, h}, {0.5, -0.5, 0.5, -0.5},
        {0.1, 0.7, -0.7, 0.1},
    };
    for (const Quaternion& q : table) {
        SCOPED_TRACE(testing::Message() << q[0] << " " << q[1] << " " << q[2] << " " << q[3]);
        seedOrientation(q);
        // Start away from the solution: the solve has to find it again.
        for (int i = 0; i < 4; ++i) d()->stepMemory[i] += 0.01 * (i + 1);
        level_ = 0;
        ASSERT_EQ(run({levelOneSection}), 0);
        const Quaternion Q = quaternion();
        EXPECT_LE(std::abs(Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2] + Q[3] * Q[3] - 1), 1e-10);
        const Mat3 T = chassis();
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(dot3(T[i], T[k]), i == k ? 1.0 : 0.0, 1e-12);
        const Mat3 expected = rotationOf(Q);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(T[i][k], expected[i][k], 1e-15);
        const double u[4] = {Q[0], Q[3], Q[1], Q[2]};
        for (int k = 0; k < 3; ++k) {
            double pu = 0;
            for (int j = 0; j < 4; ++j) pu += W_[8445 + 4 * k + j] * u[j];
            EXPECT_NEAR(pu, X_[21 + k], 1e-10);
        }
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(Q[i], q[i], 1e-8);
    }
}

TEST_F(ContinuousDynamicsTest, StartValuesExtrapolateOnlyForwardAndAtMostFourfold) {
    struct Case {
        const char* what;
        int stepFlag;
        double time;
        double expected;
    };
    // Stored: 1.0 at t = 1, 2.0 at t = 2.
    const Case cases[] = {
        {"between: factor 1.5", 1, 2.5, 2.5},
        {"far ahead: factor capped at 4", 1, 11.0, 5.0},
        {"at the latest point", 1, 2.0, 2.0},
        {"before the latest point: stored value", 1, 1.5, 2.0},
        {"before both points: stored value", 1, -30.0, 2.0},
        {"without the step flag: stored value", 0, 2.5, 2.0},
    };
    d()->stepMemoryPrevious[1] = 1.0;
    d()->stepMemory[1] = 2.0;
    altivex::stepMemoryTimes(d(), 0) = 1.0;
    altivex::stepMemoryTimes(d(), 1) = 2.0;
    d()->stepMemoryCount = 22;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flags_.stepFlag = c.stepFlag;
        altivex::modelTime(d()) = c.time;
        int QiErr = 0;
        const altivex::EquationFrame f = frame(&QiErr);
        EXPECT_DOUBLE_EQ(drone::orientationStartValue(f, 1), c.expected);
    }
    // Fewer stored values than the variable's index, or an invalid time: stored value.
    altivex::modelTime(d()) = 2.5;
    flags_.stepFlag = 1;
    d()->stepMemoryCount = 1;
    int QiErr = 0;
    EXPECT_EQ(drone::orientationStartValue(frame(&QiErr), 1), 2.0);
    d()->stepMemoryCount = 22;
    altivex::stepMemoryTimes(d(), 0) = -1e33;
    EXPECT_EQ(drone::orientationStartValue(frame(&QiErr), 1), 2.0);
}

TEST_F(ContinuousDynamicsTest, FailedFirstPassIsRecoveredAndReportedAsAWarning) {
    flags_.stepFlag = 1;
    altivex::stepMemoryTimes(d(), 1) = 3.0;
    altivex::stepMemoryTimes(d(), 3) = 3.0;
    // The Jacobian's array view of the first pass finds no room left.
    ctx_->currentMark.place.Sizebuffer = ctx_->EndSizebuffer - 2;
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_EQ(d()->modelStatus, 0);
    EXPECT_TRUE(messagesContain("First evaluation failed for non-linear solver.\n"));
    ASSERT_FALSE(sectionMessages().empty());
    EXPECT_EQ(sectionMessages()[0].rfind("Warning: The following was detected at time:", 0), 0u);
    for (const std::string& l : sectionMessages()) EXPECT_EQ(l.find("Error"), std::string::npos) << l;
    // The next start values are not extrapolated from the failed step.
    EXPECT_EQ(altivex::stepMemoryTimes(d(), 1), -1e40);
    EXPECT_EQ(altivex::stepMemoryTimes(d(), 3), -1e40);
    EXPECT_NEAR(W_[2047], 1.0, 1e-12);
    EXPECT_EQ(ctx_->functionStack, nullptr);
    EXPECT_EQ(ctx_->errorsRecovered, 0);
}

TEST_F(ContinuousDynamicsTest, FailedLaterPassIsHandedBackToTheSolver) {
    // At an event with a rejected selection the solve restarts and asks for
    // a new Jacobian; that pass finds no room left for its array view.
    const double q4 = std::sqrt(1 - 0.95 * 0.95 - 0.3 * 0.3);
    X_[21] = 0.95, X_[22] = 0.3, X_[23] = 0.0;
    d()->stepMemory[0] = 0.95, d()->stepMemory[1] = q4, d()->stepMemory[2] = 0.3, d()->stepMemory[3] = 0.0;
    d()->eventFlag = 1;
    ctx_->currentMark.place.Sizebuffer = ctx_->EndSizebuffer - 3;
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_EQ(d()->modelStatus, 0);
    ASSERT_EQ(sectionMessages().size(), 3u);
    EXPECT_EQ(sectionMessages()[0].rfind("Warning: The following was detected at time:", 0), 0u);
    EXPECT_EQ(sectionMessages()[1].rfind("  Out of memory for array dimensions", 0), 0u);
    EXPECT_EQ(sectionMessages()[2], "Non-linear solver will attempt to handle this problem.\n");
    EXPECT_NEAR(W_[2044], 0.95, 1e-12);
    EXPECT_NEAR(W_[2045], 0.3, 1e-12);
    EXPECT_NEAR(W_[2047], q4, 1e-12);
}

TEST_F(ContinuousDynamicsTest, FailedFirstPassIsSilentWithQuietLogging) {
    flags_.logFlags = 0x400;
    ctx_->currentMark.place.Sizebuffer = ctx_->EndSizebuffer - 2;
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_TRUE(sectionMessages().empty());
    EXPECT_NEAR(W_[2047], 1.0, 1e-12);
}

TEST_F(ContinuousDynamicsTest, JacobianEvaluationRestartsFromTheUnperturbedSolution) {
    seedOrientation({0.5, -0.5, 0.5, -0.5});
    d()->stepMemory[0] += 0.02;
    ASSERT_EQ(run({levelOneSection}), 0);
    const Quaternion solved = quaternion();
    flags_.jacobianEvaluation = 1;
    // The step memory would start elsewhere; the Jacobian pass starts from the solution.
    d()->stepMemory[0] += 0.3;
    level_ = 0;
    ASSERT_EQ(run({levelOneSection}), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bitsOf(W_[2044 + i]), bitsOf(solved[i])) << i;
    X_[21] += 1e-7;  // a perturbed state moves the solution
    level_ = 0;
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_NE(W_[2044 + 0] - solved[0] + W_[2045] - solved[1] + W_[2046] - solved[2], 0.0);
    X_[21] -= 1e-7;
    level_ = 0;
    ASSERT_EQ(run({levelOneSection}), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(W_[2044 + i], solved[i], 1e-15) << i;
}

TEST_F(ContinuousDynamicsTest, RejectedSelectionAsksForAStepEventAndTheEventReselects) {
    // Selected: Q[1], Q[2], Q[3]; drive the dropped Q[4] towards 0.
    const double q4 = std::sqrt(1 - 0.95 * 0.95 - 0.3 * 0.3);
    seedOrientation({0, 0, 0, 1});
    X_[21] = 0.95, X_[22] = 0.3, X_[23] = 0.0;
    d()->stepMemory[0] = 0.95, d()->stepMemory[1] = q4, d()->stepMemory[2] = 0.3, d()->stepMemory[3] = 0.0;
    const std::vector<double> P(W_.begin() + 8445, W_.begin() + 8457);
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_EQ(flags_.stepEventRequested, 1);
    EXPECT_EQ(std::vector<double>(W_.begin() + 8445, W_.begin() + 8457), P);  // unchanged between events
    EXPECT_EQ(d()->stateSelectionChanged, 0);
    const Quaternion before = quaternion();

    d()->eventFlag = 1;
    flags_.stepEventRequested = 0;
    ASSERT_EQ(run({levelOneSection}), 0);
    EXPECT_EQ(d()->stateSelectionChanged, 1);
    EXPECT_NE(std::vector<double>(W_.begin() + 8445, W_.begin() + 8457), P);
    // The new selection keeps Q[4] as a state and drops Q[1]; the states follow the same orientation.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(W_[8445 + 4 * k], 0.0);
    const Quaternion Q = quaternion();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Q[i], before[i], 1e-12);
    const double u[4] = {Q[0], Q[3], Q[1], Q[2]};
    for (int k = 0; k < 3; ++k) {
        double pu = 0;
        for (int j = 0; j < 4; ++j) pu += W_[8445 + 4 * k + j] * u[j];
        EXPECT_NEAR(pu, X_[21 + k], 1e-12);
    }
    EXPECT_EQ(flags_.stepEventRequested, 0);
}

// ---------------------------------------------------------------- level 2 entry

TEST_F(ContinuousDynamicsTest, QuaternionDerivativeTurnsTheRotationWithTheAngularVelocity) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 8; ++trial) {
        const Quaternion q = trial == 0 ? Quaternion{0, 0, 0, 1} : randomUnitQuaternion(rng);
        seedOrientation(q);
        const Vec3 w = trial == 0 ? Vec3{0, 0, 0.8} : Vec3{uniform(rng, -3, 3), uniform(rng, -3, 3), uniform(rng, -3, 3)};
        for (int k = 0; k < 3; ++k) X_[3 + k] = w[k];
        ASSERT_EQ(runLevels(), 0);
        const Quaternion Q = quaternion();
        const Quaternion dQ = {W_[2048], W_[2049], W_[2050], W_[2051]};
        if (trial == 0) {
            EXPECT_EQ(dQ[2], 0.4);
            EXPECT_EQ(dQ[0], 0.0);
            EXPECT_EQ(dQ[1], 0.0);
            EXPECT_EQ(dQ[3], 0.0);
        }
        EXPECT_NEAR(Q[0] * dQ[0] + Q[1] * dQ[1] + Q[2] * dQ[2] + Q[3] * dQ[3], 0.0, 1e-14);
        // dT/dt = -[w x] T for a rotation from world to the body frame.
        const double h = 1e-6;
        Quaternion qp, qm;
        for (int i = 0; i < 4; ++i) qp[i] = Q[i] + h * dQ[i], qm[i] = Q[i] - h * dQ[i];
        const Mat3 Tp = rotationOf(qp), Tm = rotationOf(qm), T = rotationOf(Q);
        for (int k = 0; k < 3; ++k) {
            const Vec3 column{T[0][k], T[1][k], T[2][k]};
            const Vec3 rate = -1.0 * cross(w, column);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR((Tp[i][k] - Tm[i][k]) / (2 * h), rate[i], 1e-7);
        }
        // The selected states' derivatives follow P.
        for (int k = 0; k < 3; ++k) {
            const double* p = &W_[8445 + 4 * k];
            EXPECT_EQ(F_[21 + k], p[0] * dQ[0] + p[1] * dQ[3] + p[2] * dQ[1] + p[3] * dQ[2]);
        }
    }
}

TEST_F(ContinuousDynamicsTest, ChannelsMixTheHeldControllerOutputs) {
    struct Case {
        double pid, pid2, pid4, pid5;  // held outputs
        double y2, y1, y3, y;          // channel outputs with the default weights
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 0, 1, 1, 1, 1},
        {0, 0, 0.5, 0, 0.5, -0.5, 0, 0},
        {0, 0.25, 0, 0, 0, 0, -0.25, 0.25},
        {0, 0, 0, 0.05, -0.05, -0.05, 0.05, 0.05},
        {2, 1, 0.5, 0.04, 2.46, 1.46, 1.04, 3.04},
    };
    for (const Case& c : cases) {
        double* held = d()->discretePreviousValues;
        held[0] = c.pid, held[1] = c.pid2, held[2] = c.pid4, held[3] = c.pid5;
        ASSERT_EQ(runLevels(), 0);
        EXPECT_NEAR(W_[952], c.y2, 1e-15);
        EXPECT_NEAR(W_[951], c.y1, 1e-15);
        EXPECT_NEAR(W_[953], c.y3, 1e-15);
        EXPECT_NEAR(W_[950], c.y, 1e-15);
        // Between events the relations hold false: the commands follow.
        EXPECT_EQ(W_[4931], W_[952]);
        EXPECT_EQ(W_[3505], W_[951]);
        EXPECT_EQ(W_[7785], W_[953]);
        EXPECT_EQ(W_[6358], W_[950]);
        // The crossing values show the sign of each output.
        EXPECT_EQ(QZ_[12], W_[952]);
        EXPECT_EQ(QZ_[18], W_[950]);
    }
}

TEST_F(ContinuousDynamicsTest, NegativeCommandsAreClippedOnlyAtAnEvent) {
    d()->discretePreviousValues[2] = 0.5;  // y1 = -0.5 (propeller1), y2 = +0.5
    ASSERT_EQ(runLevels(), 0);
    EXPECT_EQ(W_[3505], -0.5);
    EXPECT_EQ(QZ_[14], -0.5);
    d()->eventFlag = 1;
    ASSERT_EQ(runLevels(), 0);
    EXPECT_EQ(W_[3505], 0.0);
    EXPECT_EQ(W_[4931], 0.5);
    EXPECT_EQ(d()->discreteChanged, 1);
    // Back between events the clipped channel stays clipped.
    d()->eventFlag = 0;
    ASSERT_EQ(runLevels(), 0);
    EXPECT_EQ(W_[3505], 0.0);
}

// Relations 7 to 10 read their stored truth word as true when it is non-zero,
// between events at initialisation and at level 2 alike: a word of 2 (bit 0x1
// clear) holds as much as 1.
TEST_F(ContinuousDynamicsTest, StoredRelationWordsReadTheSameAtInitialisationAndLevelTwo) {
    const int commands[4] = {4931, 3505, 7785, 6358};  // relations 7 to 10
    const int outputs[4] = {952, 951, 953, 950};
    double* held = d()->discretePreviousValues;
    held[0] = 2, held[1] = 1, held[2] = 0.5, held[3] = 0.04;  // every channel output non-zero
    for (int word : {0, 1, 2}) {
        for (const char* path : {"level 2", "initialisation"}) {
            SCOPED_TRACE(testing::Message() << path << ", word " << word);
            for (int k = 7; k <= 10; ++k) d()->crossingFlags[k] = word;
            if (std::string(path) == "level 2")
                ASSERT_EQ(runLevels(), 0);
            else
                ASSERT_EQ(run({drone::propellerDrivesAtStart}), 0);
            for (int c = 0; c < 4; ++c) {
                ASSERT_NE(W_[outputs[c]], 0.0);
                EXPECT_EQ(W_[commands[c]], word != 0 ? 0.0 : W_[outputs[c]]) << "relation " << 7 + c;
                EXPECT_EQ(d()->crossingFlags[7 + c], word);  // no event: the word is kept
            }
        }
    }
}

TEST_F(ContinuousDynamicsTest, LimiterTwoHoldsItsBound) {
    d()->discretePreviousValues[3] = 0.5;
    d()->eventFlag = 1;
    QZ_[2] = QZ_[3] = 123.0;  // relation 2's crossing values
    ASSERT_EQ(runLevels(), 0);
    EXPECT_EQ(W_[1038], 0.1);
    EXPECT_EQ(QZ_[2], 123.0);
    EXPECT_EQ(QZ_[3], 123.0);
    d()->discretePreviousValues[3] = -0.5;
    ASSERT_EQ(runLevels(), 0);
    EXPECT_EQ(W_[1038], -0.1);
}

TEST_F(ContinuousDynamicsTest, MotorsFollowTheirCommandsWithTheDefaults) {
    struct Case {
        double pid4, speed;
    };
    // propeller3's command is y2 = pid4 with the other held outputs 0.
    const Case cases[] = {{0, 0}, {0, 30}, {0.5, 0}, {0.25, -12}};
    for (const Case& c : cases) {
        d()->discretePreviousValues[2] = c.pid4;
        X_[14] = c.speed;
        ASSERT_EQ(runLevels(), 0);
        EXPECT_NEAR(F_[14], 1000 * c.pid4 - 2 * c.speed, 1e-12);
        EXPECT_EQ(W_[4764], -2.0 * c.pid4);  // thrust force on the rotor
    }
}

TEST_F(ContinuousDynamicsTest, ZeroMotorInertiaStopsTheEvaluation) {
    DP_[280] = 0.0;
    EXPECT_EQ(runLevels(), 1);
    EXPECT_EQ(errorText(),
              "Error: Scalar system is always singular for der(propeller3.dCmotor.w) = ( "
              "-(propeller3.force.frame_b.f[3]+propeller3.dCmotor.bp*propeller3.dCmotor.w))/"
              "(propeller3.dCmotor.Jp) = -0/0");
}

// ---------------------------------------------------------------- physics

// Positions of the body origins from the root origin, chassis frame.
Vec3 originOf(int body) {
    static const Vec3 table[] = {{0, 0, 0}, {-0.25, 0.25, 0}, {0, 0.5, 0}, {0.25, 0.25, 0}, {0, 0.25, 0}};
    return table[body];
}

struct BodySlots {
    int force, torque[3], origin;  // origin: index into originOf
    int rotor;                     // -1 chassis
};
const BodySlots kBodies[] = {
    {1227, {1230, 1231, 1232}, 0, -1}, {1473, {1476, 1477, 1478}, 1, -1}, {1719, {1722, 1723, 1724}, 2, -1},
    {1965, {1968, 1969, 1970}, 3, -1}, {2207, {2210, 2211, 2127}, 4, -1}, {2755, {2758, 2759, 2760}, 0, 0},
    {3007, {3010, 3011, 3012}, 0, 0},  {4181, {4184, 4185, 4186}, 2, 1}, {4433, {4436, 4437, 4438}, 2, 1},
    {5607, {5610, 5611, 5612}, 1, 2},  {5859, {5862, 5863, 5864}, 1, 2}, {7034, {7037, 7038, 7039}, 3, 3},
    {7286, {7289, 7290, 7291}, 3, 3},
};

class DronePhysicsTest : public ContinuousDynamicsTest {
protected:
    // Sum of every body's inertial force minus gravity (world frame) and of
    // its moment about the root origin: both vanish for a free system on
    // which only internal torques act.
    void totalLoads(Vec3& force, Vec3& moment) const {
        const Mat3 T = chassis();
        force = {0, 0, 0};
        moment = {0, 0, 0};
        for (const BodySlots& b : kBodies) {
            Mat3 R = T;
            if (b.rotor >= 0) {
                const drone::RotorMember& m = drone::kRotorMembers[b.rotor];
                R[0] = v3(m.row1);
                R[1] = v3(m.row2);
            }
            const Vec3 f = mulT(R, v3(b.force));
            const Vec3 t = mulT(R, Vec3{W_[b.torque[0]], W_[b.torque[1]], W_[b.torque[2]]});
            const Vec3 p = mulT(T, originOf(b.origin));
            force = force + f;
            moment = moment + t + cross(p, f);
        }
        const Vec3 f = -1.0 * mulT(T, v3(2128));  // the point mass's slots hold the negated force
        force = force + f;
        moment = moment + cross(mulT(T, Vec3{0, 0.25, -0.25}), f);
    }
    // Random mass properties: off-axis centres of mass, full inertia
    // tensors (diagonal for the hub cylinder), different masses.
    void randomMassProperties(std::mt19937& rng) {
        struct Props {
            int mass, center, inertia;
            bool diagonal;
        };
        const Props bodies[] = {{1237, 1234, 1275, false}, {1483, 1480, 1521, false}, {1729, 1726, 1767, false},
                                {1975, 1972, 2013, false}, {2216, 2213, 2254, true},   {2864, 2861, 2902, false},
                                {3116, 3113, 3154, false}, {4290, 4287, 4328, false}, {4542, 4539, 4580, false},
                                {5716, 5713, 5754, false}, {5968, 5965, 6006, false}, {7143, 7140, 7181, false},
                                {7395, 7392, 7433, false}};
        for (const Props& b : bodies) {
            W_[b.mass] = uniform(rng, 0.05, 1.0);
            for (int k = 0; k < 3; ++k) W_[b.center + k] = uniform(rng, -0.05, 0.05);
            if (b.diagonal) {
                for (int k = 0; k < 3; ++k) W_[b.inertia + 4 * k] = uniform(rng, 0.001, 0.01);
                continue;
            }
            for (int i = 0; i < 3; ++i)
                for (int k = i; k < 3; ++k) {
                    const double v = i == k ? uniform(rng, 0.004, 0.01) : uniform(rng, -0.001, 0.001);
                    W_[b.inertia + 3 * i + k] = W_[b.inertia + 3 * k + i] = v;
                }
        }
        DP_[183] = uniform(rng, 0.1, 1.0);
    }
    double totalMass() const {
        double m = DP_[183];
        for (int slot : {1237, 1483, 1729, 1975, 2216, 2864, 3116, 4290, 4542, 5716, 5968, 7143, 7395}) m += W_[slot];
        return m;
    }
};

TEST_F(DronePhysicsTest, FreeFallInAnyOrientation) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 6; ++trial) {
        seedOrientation(randomUnitQuaternion(rng));
        for (const drone::RotorMember& m : drone::kRotorMembers) X_[m.angle] = uniform(rng, -4, 4);
        ASSERT_EQ(runLevels(), 0);
        EXPECT_NEAR(F_[6], 0.0, 1e-12);
        EXPECT_NEAR(F_[7], 0.0, 1e-12);
        EXPECT_NEAR(F_[8], -kG, 1e-12);
        for (int k = 3; k < 6; ++k) EXPECT_NEAR(F_[k], 0.0, 1e-12);
        for (int slot : {2928, 4354, 5780, 7207}) EXPECT_NEAR(W_[slot], 0.0, 1e-12);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(W_[1244 + k], k == 2 ? -kG : 0.0, 1e-12);
    }
}

TEST_F(DronePhysicsTest, TumblingSystemConservesMomentumAndAngularMomentum) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 10; ++trial) {
        randomState(rng);
        if (trial % 2) randomMassProperties(rng);
        ASSERT_EQ(runLevels(), 0);
        Vec3 force, moment;
        totalLoads(force, moment);
        const double scale = totalMass() * 100;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(force[k], 0.0, 1e-11 * scale) << k;
            EXPECT_NEAR(moment[k], 0.0, 1e-11 * scale) << k;
        }
    }
}

TEST_F(DronePhysicsTest, RotorsAtRestSpinUpByTheirDriveTorque) {
    // Default rotors: centre of mass on the axis, axial inertia 0.001 each.
    for (const drone::RotorMember& m : drone::kRotorMembers) X_[m.motorSpeed] = 10.0;
    ASSERT_EQ(runLevels(), 0);
    struct Rotor {
        int acceleration;
        double sign;
    };
    for (const Rotor& r : {Rotor{2928, 1}, Rotor{4354, 1}, Rotor{5780, -1}, Rotor{7207, -1}})
        EXPECT_NEAR(W_[r.acceleration], r.sign * 0.1 / 0.002, 1e-10) << r.acceleration;
    // Equal and opposite drives cancel: the chassis does not yaw.
    EXPECT_NEAR(F_[5], 0.0, 1e-12);
    Vec3 force, moment;
    totalLoads(force, moment);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(moment[k], 0.0, 1e-12);
    // Relative spin accelerations are the absolute ones minus the chassis'.
    EXPECT_EQ(F_[10], W_[2928] - F_[5]);
    EXPECT_EQ(F_[19], W_[7207] - F_[5]);
}

TEST_F(DronePhysicsTest, AbsoluteRotorSpinsAreConservedWithoutDragOrDrive) {
    std::mt19937 rng(21);
    for (const drone::RotorMember& m : drone::kRotorMembers) DP_[m.dragGain] = 0.0, DP_[m.driveGain] = 0.0;
    for (int trial = 0; trial < 8; ++trial) {
        randomState(rng);
        ASSERT_EQ(runLevels(), 0);
        for (int slot : {2928, 4354, 5780, 7207}) EXPECT_NEAR(W_[slot], 0.0, 1e-9) << slot;
    }
}

// System 4 at random tumbling states with random mass properties, the
// rotors also ten times as fast: the solution stands where the unknowns
// live, each balance at it vanishes to the rounding of its largest term, and
// the matrix the solver is given has exact zeros where, and only where, the
// balances themselves do not move with an acceleration.
TEST_F(DronePhysicsTest, SystemFourIsSolvedAndKeepsItsStructuralZeros) {
    const int zeros[][2] = {{1, 7}, {5, 3}, {5, 4}, {5, 5}, {5, 7}, {6, 3}, {6, 4}, {6, 5}, {6, 6},
                            {7, 3}, {7, 5}, {7, 7}, {8, 3}, {8, 4}, {8, 7}, {9, 4}, {9, 5}, {9, 7}};
    auto structuralZero = [&](int r, int c) {
        for (const auto& z : zeros)
            if (z[0] == r && z[1] == c) return true;
        return false;
    };
    // The balances at the solution vanish to their rounding, well below
    // 1e-13 of their largest term; coefficients rounded apart from the
    // balances (onto the grid of their known parts) left up to 5e-12.
    constexpr double kResidualShare = 2e-14;
    std::mt19937 rng(4);
    for (const double rotorScale : {1.0, 10.0})
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(testing::Message() << "rotor speeds x" << rotorScale << ", trial " << trial);
            randomState(rng);
            randomMassProperties(rng);
            for (const drone::RotorMember& m : drone::kRotorMembers) X_[m.relativeSpeed] *= rotorScale;
            ASSERT_EQ(runLevels(), 0);
            const double* TMP = d()->equationTemporaries;
            const double x[10] = {W_[1246], W_[1245], W_[1244], W_[7207], W_[4354],
                                  W_[5780], F_[5],    W_[2928], F_[4],    F_[3]};
            for (int i = 0; i < 10; ++i) EXPECT_EQ(TMP[3411 + i], x[i]) << i;
            // Every sign copy is the exact negation of its source.
            EXPECT_EQ(bitsOf(W_[2313]), bitsOf(-W_[2128]));
            EXPECT_EQ(bitsOf(W_[3504]), bitsOf(-W_[2449]));
            EXPECT_EQ(bitsOf(W_[7538]), bitsOf(-W_[7544]));

            double A[100] = {}, b[10];
            drone::accelerationCoefficients(W_.data(), DP_, A);
            drone::accelerationKnownParts(W_.data(), X_, DP_, b);
            int QiErr = 0;
            altivex::EquationFrame f = frame(&QiErr);
            double C[10];
            drone::accelerationResidual(f, x, C);
            for (int r = 0; r < 10; ++r) {
                double largest = std::abs(b[r]);
                for (int c = 0; c < 10; ++c) largest = std::max(largest, std::abs(A[r + 10 * c] * x[c]));
                EXPECT_LE(std::abs(C[r]), kResidualShare * largest) << r;
            }

            // Balance r depends on acceleration c when it moves with x_c, by
            // a step that no coefficient is lost against in the rounding of
            // the balance's other terms.
            double zero[10] = {}, C0[10];
            drone::accelerationResidual(f, zero, C0);
            for (int c = 0; c < 10; ++c) {
                double step[10] = {};
                step[c] = 1e8;
                double Cc[10];
                drone::accelerationResidual(f, step, Cc);
                for (int r = 0; r < 10; ++r) {
                    const double solved = TMP[3141 + r + 10 * c];
                    const bool depends = bitsOf(Cc[r]) != bitsOf(C0[r]);
                    EXPECT_EQ(depends, !structuralZero(r, c)) << r << "," << c;
                    if (!depends) {
                        EXPECT_EQ(bitsOf(solved), bitsOf(0.0)) << r << "," << c;
                    } else if (r != 5 || c != 6) {
                        EXPECT_NE(solved, 0.0) << r << "," << c;
                    }
                }
            }
            // The coefficient of the chassis yaw acceleration in the axial
            // force balance vanishes for an orthogonal rotation only: it is
            // rounding, neither zero by structure nor a coefficient.
            EXPECT_NEAR(TMP[3141 + 5 + 60], 0.0, 1e-12);
        }
}

// Whether an indicator evaluation may keep the last level 2, and whether
// that level completed, are the record's own fields (a state carries the
// record whole); the equation temporaries are not touched by them.
TEST_F(DronePhysicsTest, KeptLevelTwoIsNotedInTheRecord) {
    double* TMP = d()->equationTemporaries;
    TMP[2147] = TMP[2148] = 0.5;
    ASSERT_EQ(runLevels(), 0);  // derivatives
    EXPECT_EQ(d()->levelTwoComplete, 1);
    EXPECT_EQ(d()->levelTwoKeepNoted, 0);
    EXPECT_EQ(d()->crossingsKeptLevel, 0);
    auto copy = std::make_unique<ModelInstanceData>();
    copyModelData(copy.get(), d());
    EXPECT_EQ(copy->levelTwoComplete, 1);

    // The indicators at that point keep its level 2.
    request_ = krt::kRequestCrossings;
    ASSERT_EQ(run({drone::equationChunk23, drone::equationChunk28}), 0);
    EXPECT_EQ(d()->crossingsKeptLevel, krt::kRequestDerivatives);
    EXPECT_EQ(d()->levelTwoKeepNoted, 0);  // the note holds for one evaluation
    EXPECT_EQ(d()->levelTwoComplete, 1);

    // A derivative evaluation that fails keeps nothing for the next indicators.
    request_ = krt::kRequestDerivatives;
    DP_[280] = 0.0;  // zero motor inertia: level 2 fails
    EXPECT_EQ(runLevels(), 1);
    EXPECT_EQ(d()->levelTwoComplete, 0);
    request_ = krt::kRequestCrossings;
    d()->crossingsKeptLevel = 0;
    run({drone::equationChunk23, drone::equationChunk28});
    EXPECT_EQ(d()->crossingsKeptLevel, 0);
    EXPECT_EQ(TMP[2147], 0.5);
    EXPECT_EQ(TMP[2148], 0.5);
}

// The expanded assembly of system 4 against eleven evaluations of the
// balances (column c = C(e_c) - C(0), b = -C(0)): equal to rounding at a
// hovering drone, a tilted one and a tumbling one with unbalanced rotors.
TEST_F(DronePhysicsTest, ExpandedSystemFourEqualsTheDifferencesOfTheBalances) {
    struct Case {
        const char* name;
        bool tilted, tumbling;
    };
    const Case cases[] = {{"hover", false, false}, {"tilted", true, false}, {"tumbling", true, true}};
    std::mt19937 rng(31);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tumbling) {
            randomState(rng);
            randomMassProperties(rng);
        } else {
            if (c.tilted) {
                seedOrientation(randomUnitQuaternion(rng));
                for (int k = 0; k < 3; ++k) X_[3 + k] = uniform(rng, -0.5, 0.5), X_[6 + k] = uniform(rng, -1, 1);
            }
            double direction = 1.0;
            for (const drone::RotorMember& m : drone::kRotorMembers) {
                X_[m.angle] = uniform(rng, -3, 3);
                X_[m.motorSpeed] = 30.0 * direction;
                X_[m.relativeSpeed] = 300.0 * direction;
                direction = -direction;
            }
        }
        ASSERT_EQ(runLevels(), 0);
        const double* solved = d()->equationTemporaries + 3141;  // the matrix the solver was given
        double A[100] = {}, b[10], again[100] = {}, againB[10], refA[100], refB[10];
        drone::accelerationCoefficients(W_.data(), DP_, A);
        drone::accelerationKnownParts(W_.data(), X_, DP_, b);
        int QiErr = 0;
        altivex::EquationFrame f = frame(&QiErr);
        drone::assembleFromResiduals(f, refA, refB);
        // The expansion reads nothing that the balances write.
        drone::accelerationCoefficients(W_.data(), DP_, again);
        drone::accelerationKnownParts(W_.data(), X_, DP_, againB);
        for (int r = 0; r < 10; ++r) {
            double scale = std::abs(refB[r]);
            for (int col = 0; col < 10; ++col) scale = std::max(scale, std::abs(refA[r + 10 * col]));
            for (int col = 0; col < 10; ++col) {
                const int i = r + 10 * col;
                EXPECT_NEAR(A[i], refA[i], 1e-12 * scale) << r << "," << col;
                EXPECT_NEAR(solved[i], refA[i], 1e-12 * scale) << r << "," << col;
                EXPECT_EQ(bitsOf(again[i]), bitsOf(A[i])) << r << "," << col;
            }
            EXPECT_NEAR(b[r], refB[r], 1e-12 * scale) << r;
            EXPECT_EQ(bitsOf(againB[r]), bitsOf(b[r])) << r;
        }
    }
}

TEST_F(DronePhysicsTest, RootVelocityFollowsTheChassisLeverArms) {
    X_[5] = 2.0;  // spin about chassis axis 3 at the identity
    X_[6] = 1.0, X_[7] = -1.0, X_[8] = 0.5;
    ASSERT_EQ(runLevels(), 0);
    // v_root = v_shape3 + w x (r_root - r_shape3), r_root - r_shape3 = (-0.25, -0.25, 0).
    const Vec3 v = Vec3{1.0, -1.0, 0.5} + cross(Vec3{0, 0, 2.0}, Vec3{-0.25, -0.25, 0});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(F_[k], v[k], 1e-15);
    const Vec3 hub = Vec3{1.0, -1.0, 0.5} + cross(Vec3{0, 0, 2.0}, Vec3{-0.25, 0, 0});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(W_[2148 + k], hub[k], 1e-15);
    for (const drone::RotorMember& m : drone::kRotorMembers) EXPECT_EQ(F_[m.angle], X_[m.relativeSpeed]);
}

TEST_F(DronePhysicsTest, RejectedSystemLeavesTheResultsAndFailsTheEvaluation) {
    // Massless bodies and no point mass: the translational rows vanish.
    for (int slot : {1237, 1483, 1729, 1975, 2216, 2864, 3116, 4290, 4542, 5716, 5968, 7143, 7395}) W_[slot] = 0.0;
    DP_[183] = 0.0;
    d()->discretePreviousValues[0] = 1.0;  // thrust that nothing can balance
    for (int slot : {1246, 1245, 1244, 7207, 4354, 5780, 2928}) W_[slot] = 42.0;
    F_[3] = F_[4] = F_[5] = 42.0;
    X_[3] = 1.0;
    d()->eventFlag = 1;
    flags_.logFlags = 0;
    const int QiErr = runLevels();
    EXPECT_NE(QiErr, 0);
    for (int slot : {1246, 1245, 1244, 7207, 4354, 5780, 2928}) EXPECT_EQ(W_[slot], 42.0);
    EXPECT_EQ(F_[3], 42.0);
}

}  // namespace

namespace {

// The initialisation's acceleration system (chunks 15 to 22) and system 4
// here solve the same dynamics: at one state their accelerations and body
// forces agree.
TEST_F(DronePhysicsTest, AccelerationsAgreeWithTheInitialisation) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        if (trial % 2) {
            // Other mass properties of the twelve body shapes, bound from their parameters.
            for (const altivex::drone::BodyShapeMember& m : drone::kBodyShapes) {
                for (int k = 0; k < 3; ++k) DP_[m.centerOfMassParameter + k] = uniform(rng, -0.05, 0.05);
                if (m.massParameter >= 0) DP_[m.massParameter] = uniform(rng, 0.05, 1.0);
                for (int k = 0; k < 3; ++k) DP_[m.inertiaParameter + k] = uniform(rng, 0.004, 0.01);
                for (int k = 3; k < 6; ++k) DP_[m.inertiaParameter + k] = uniform(rng, -0.001, 0.001);
            }
            ASSERT_EQ(runBoundParameters(), 0);
        }
        randomState(rng);
        d()->discretePreviousValues[2] = 0.3;  // some thrust
        // An event evaluation, so that the motor channels clip as the
        // initialisation does (the held output makes one channel negative).
        d()->eventFlag = 1;
        ASSERT_EQ(runLevels(), 0);
        d()->eventFlag = 0;
        const std::vector<int> slots = {1982, 1983, 1984, 2928, 4354, 5780, 7207, 1227, 1228, 1229, 1230, 1231,
                                        1232, 2755, 2756, 2757, 4181, 4182, 4183, 7037, 7038, 7039};
        std::vector<double> dynamics;
        for (int s : slots) dynamics.push_back(W_[s]);
        const double z[3] = {F_[3], F_[4], F_[5]};
        // The initialisation takes the held controller outputs from their pre
        // values (eleven per controller, the output last): give it those of
        // the run above.
        for (const auto& [controller, slot] : {std::pair{0, 971}, std::pair{2, 1027}, std::pair{4, 1096}})
            altivex::preValues(d())[11 * controller + 10] = W_[slot];
        d()->initFlag = 1;
        d()->eventFlag = 1;
        d()->sectionActive = 1;
        request_ = 0;
        ASSERT_EQ(run({drone::equationChunk15, drone::equationChunk16, drone::equationChunk17,
                       drone::equationChunk18, drone::equationChunk19, drone::equationChunk20,
                       drone::equationChunk21, drone::equationChunk22}),
                  0);
        for (std::size_t i = 0; i < slots.size(); ++i)
            EXPECT_NEAR(W_[slots[i]], dynamics[i], 1e-10 * (1 + std::abs(dynamics[i]))) << slots[i];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(F_[3 + k], z[k], 1e-10 * (1 + std::abs(z[k]))) << k;
        d()->initFlag = 0;
        d()->eventFlag = 0;
        request_ = 2;
    }
}

}  // namespace
