// Rotor kinematics and rotor torques of the four propellers: the rotor
// frame, the relative spin and the torques checked against the rigid-body
// meaning of each quantity at random states, the exact edge values, the two
// sources of the axial torque and per-member isolation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "fmu/model/dynamics/rotor_kinematics.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"
#include "tests/fmu/model/dynamics/dynamics_support.hpp"

namespace {

using namespace fmutest;
namespace drone = altivex::drone;

// Fixture over the drone section's work array W_, state X_ and parameters DP_: each test sets the
// chassis rows and rotor states, runs the rotor kinematics and reads results from the slots that
// each RotorMember names.
class RotorKinematicsTest : public DroneSectionTest {
protected:
    void SetUp() override {
        DroneSectionTest::SetUp();
        // The bound parameters run once before any test evaluates; a nonzero return ends the setup
        // here, so no test runs on unfilled DP_ or W_ values.
        ASSERT_EQ(runBoundParameters(), 0);
    }
    // Rows of T into the three orientation records.
    void setChassis(const Mat3& T) {
        // Row 0 of T goes to the slots from 1421, row 1 to those from 1181 and row 2 to those from
        // 1959; the tests read T[2] back as the rotor's third axis.
        for (int k = 0; k < 3; ++k) {
            W_[1421 + k] = T[0][k];
            W_[1181 + k] = T[1][k];
            W_[1959 + k] = T[2][k];
        }
    }
    // Three consecutive slots from first, read as one vector, such as a rotor frame row or the
    // three components of a torque.
    Vec3 w3(int first) const { return {W_[first], W_[first + 1], W_[first + 2]}; }
    // Reads X_ and DP_ and overwrites results in W_ in place, so each check reads W_ after this
    // call; kBoundSlot takes the axial torque from its bound slot.
    void evaluate() { drone::rotorKinematics(W_.data(), X_, DP_, drone::AxialTorqueSource::kBoundSlot); }
};

TEST_F(RotorKinematicsTest, RandomStatesHaveTheirRigidBodyMeaning) {
    // Fixed seed, so a failing trial repeats with the same random states.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        const Mat3 T = rotationOf(randomUnitQuaternion(rng));
        setChassis(T);
        // X_[3..5] hold the chassis angular velocity in chassis coordinates; mulT later turns it
        // into world coordinates.
        for (int k = 3; k < 6; ++k) X_[k] = uniform(rng, -5, 5);
        for (const drone::RotorMember& m : drone::kRotorMembers) {
            X_[m.angle] = uniform(rng, -10, 10);
            X_[m.relativeSpeed] = uniform(rng, -300, 300);
            X_[m.motorSpeed] = uniform(rng, -50, 50);
        }
        evaluate();
        const Vec3 w{X_[3], X_[4], X_[5]};
        const Vec3 w0 = mulT(T, w);
        for (const drone::RotorMember& m : drone::kRotorMembers) {
            SCOPED_TRACE(m.name);
            // Rows one and two come from the model, and row three is the chassis axis 3, because
            // the joint turns about that shared axis.
            const Mat3 R{w3(m.row1), w3(m.row2), T[2]};
            // The rotor frame is the chassis frame turned by the joint angle about axis 3.
            const double phi = X_[m.angle];
            // With phi = 0 the first rotor row equals T[0]; with phi = pi/2 it equals T[1].
            EXPECT_NEAR(dot3(R[0], T[0]), std::cos(phi), 1e-14);
            EXPECT_NEAR(dot3(R[0], T[1]), std::sin(phi), 1e-14);
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(dot3(R[i], R[k]), i == k ? 1.0 : 0.0, 1e-14);
            // Rotor angular velocity = chassis angular velocity + joint speed about axis 3.
            const Vec3 expected = mul(R, w0) + Vec3{0, 0, X_[m.relativeSpeed]};
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(W_[m.omega + k], expected[k], 1e-12);
            // The first two components of the relative angular velocity are zero, since the joint
            // allows spin about axis 3 only.
            for (int k = 0; k < 2; ++k) EXPECT_NEAR(W_[m.relative + k], 0.0, 1e-12);
            EXPECT_NEAR(W_[m.spin], X_[m.relativeSpeed], 1e-11);
            // Drag -0.004 times the spin, drive 0.01 times the motor speed (reversed for the Rev rotors).
            EXPECT_EQ(W_[m.dragTorque], -0.004 * W_[m.spin]);
            // Motor speed 40 gives a drive of -0.4 when direction >= 0 and +0.4 otherwise.
            const double drive = (m.direction >= 0 ? -1.0 : 1.0) * 0.01 * X_[m.motorSpeed];
            EXPECT_NEAR(W_[m.driveTorque], drive, 1e-15 * std::abs(drive));
            // Both torques act about the joint axis: in the rotor frame the
            // drive's cut torque is -tau about axis 3; the chassis gets +tau.
            const double tol = 1e-13 * (1 + std::abs(drive) + std::abs(W_[m.dragTorque]));
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(W_[m.driveInRotor + k], k == 2 ? -drive : 0.0, tol);
                EXPECT_NEAR(W_[m.driveOnChassis + k], k == 2 ? drive : 0.0, tol);
                EXPECT_NEAR(W_[m.dragOnChassis + k], k == 2 ? W_[m.dragTorque] : 0.0, tol);
                EXPECT_NEAR(W_[m.driveVector + k], -T[2][k] * drive, tol);
            }
            // With the bound-slot source the axial torque adds nothing here, so the mount torque
            // is the negated sum of drive and drag.
            EXPECT_NEAR(W_[m.mountTorque], -(drive + W_[m.dragTorque]), tol);
        }
    }
}

TEST_F(RotorKinematicsTest, EdgeValues) {
    struct Case {
        const char* what;
        double w3, relative, motor;
    };
    const Case cases[] = {
        {"at rest, motor running", 0.0, 0.0, 40.0},
        {"chassis spinning, rotors carried along", 3.0, 0.0, 0.0},
        {"joint spinning only", 0.0, 120.0, 0.0},
    };
    // Identity chassis and zero joint angles make each sine exactly 0 and each product exact, so
    // these checks use EXPECT_EQ.
    setChassis(Mat3{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        X_[3] = X_[4] = 0.0;
        X_[5] = c.w3;
        for (const drone::RotorMember& m : drone::kRotorMembers) {
            X_[m.angle] = 0.0;
            X_[m.relativeSpeed] = c.relative;
            X_[m.motorSpeed] = c.motor;
        }
        evaluate();
        for (const drone::RotorMember& m : drone::kRotorMembers) {
            SCOPED_TRACE(m.name);
            EXPECT_EQ(W_[m.c], 1.0);
            EXPECT_EQ(W_[m.c2], 1.0);
            // bitsOf separates +0 from -0, which == cannot; the sine is +0 and its negation ms is
            // -0.
            EXPECT_EQ(bitsOf(W_[m.s]), bitsOf(0.0));
            EXPECT_EQ(bitsOf(W_[m.ms]), bitsOf(-0.0));
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(W_[m.row1 + k], k == 0 ? 1.0 : 0.0);
                EXPECT_EQ(W_[m.row2 + k], k == 1 ? 1.0 : 0.0);
            }
            EXPECT_EQ(W_[m.relative + 2], c.relative);
            // The spin follows the joint speed only: with the chassis spinning at 3 and the joint
            // at rest, it stays 0.
            EXPECT_EQ(W_[m.spin], c.relative);
            EXPECT_EQ(W_[m.dragTorque], -0.004 * c.relative);
            const double drive = (m.direction >= 0 ? -0.01 : 0.01) * c.motor;
            EXPECT_EQ(W_[m.driveTorque], drive);
            EXPECT_EQ(W_[m.driveInRotor + 2], -drive);
            EXPECT_EQ(W_[m.mountTorque], -(drive + -0.004 * c.relative));
        }
    }
}

TEST_F(RotorKinematicsTest, AxialTorqueFromTheBoundSlotOrFromTheParameter) {
    setChassis(Mat3{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}});
    for (const drone::RotorMember& m : drone::kRotorMembers) DP_[m.axialParameter] = 0.5;
    evaluate();  // the bound slots still hold -0 of the defaults
    for (const drone::RotorMember& m : drone::kRotorMembers) {
        // The bound slot is still used, so the parameter value 0.5 has no effect; the mount torque
        // compares equal to 0 because == treats -0 and 0 alike.
        EXPECT_EQ(W_[m.axialTorque], -0.0);
        EXPECT_EQ(W_[m.mountTorque], 0.0);
    }
    // The same state run again with kFromParameter: the axial torque becomes the negated
    // parameter, -0.5, and the mount torque is expected to be that same value.
    drone::rotorKinematics(W_.data(), X_, DP_, drone::AxialTorqueSource::kFromParameter);
    for (const drone::RotorMember& m : drone::kRotorMembers) {
        EXPECT_EQ(W_[m.axialTorque], -0.5);
        EXPECT_EQ(W_[m.mountTorque], -0.5);
    }
}

TEST_F(RotorKinematicsTest, EachMemberWritesOnlyItsOwnSlots) {
    std::mt19937 rng(3);
    setChassis(rotationOf(randomUnitQuaternion(rng)));
    X_[3] = 0.3, X_[4] = -0.2, X_[5] = 0.7;
    evaluate();
    const std::vector<double> base = W_;
    std::vector<std::vector<int>> changed;
    for (const drone::RotorMember& m : drone::kRotorMembers) {
        // Restoring W_ means any difference comes only from this member's changed inputs.
        W_ = base;
        X_[m.angle] += 0.4, X_[m.relativeSpeed] += 7.0, X_[m.motorSpeed] += 9.0;
        DP_[m.dragGain] *= 2.0, DP_[m.driveGain] *= 3.0;
        evaluate();
        // set_intersection below needs each list sorted in ascending order.
        changed.push_back(changedSlots(base));
        // The inputs are undone, so the next member starts from the base state.
        X_[m.angle] -= 0.4, X_[m.relativeSpeed] -= 7.0, X_[m.motorSpeed] -= 9.0;
        DP_[m.dragGain] /= 2.0, DP_[m.driveGain] /= 3.0;
        EXPECT_FALSE(changed.back().empty()) << m.name;
    }
    for (int i = 0; i < drone::kRotorCount; ++i)
        for (int j = i + 1; j < drone::kRotorCount; ++j) {
            std::vector<int> both;
            std::set_intersection(changed[i].begin(), changed[i].end(), changed[j].begin(), changed[j].end(),
                                  std::back_inserter(both));
            // Two rotors sharing a changed slot would mean one member's inputs reach another
            // member's outputs.
            EXPECT_TRUE(both.empty()) << drone::kRotorMembers[i].name << " and " << drone::kRotorMembers[j].name;
        }
}

}  // namespace
