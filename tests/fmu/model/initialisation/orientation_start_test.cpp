// The chassis at the start of the drone's initialisation: start orientation,
// start quaternion, start angular velocity, rotation matrix, frame origins
// and outputs, on a seeded instance with hand-computed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "fmu/model/initialisation/start_sections.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::bitsOf;
using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180;

std::set<int> range(int first, int n) {
    std::set<int> s;
    for (int i = 0; i < n; ++i) s.insert(first + i);
    return s;
}
std::set<int> asSet(const std::vector<int>& v) { return std::set<int>(v.begin(), v.end()); }

class ChassisStartTest : public DroneSectionTest {
protected:
    // Runs one block of the initial equations; true when it raised a model error.
    bool runBlock(void (*block)(altivex::EquationFrame&)) {
        sectionMessages().clear();
        int QiErr = 0;
        altivex::EquationFrame f = frame(&QiErr);
        const bool failed = fmutest::runTrapped([&] { block(f); });
        if (failed) resetMarksAndStack();
        return failed;
    }
    void expectMatrix(int first, const double (&m)[9], double tolerance) {
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(W_[first + i], m[i], tolerance) << "entry " << i;
    }
    static std::vector<std::string>& sectionMessages() { return fmutest::sectionMessages(); }
};

TEST_F(ChassisStartTest, StartOrientationComposesTheRotationsInSequence) {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double xyz[9] = {0.936293, 0.312992, -0.159345, -0.289629, 0.944702,
                           0.153792, 0.198669, -0.097843, 0.975170};
    const double c = std::cos(0.5), s = std::sin(0.5);
    const double aboutThird[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    struct Case {
        double angles[3], sequence[3];
        const double* matrix;
        double tolerance;
    } cases[] = {
        {{0, 0, 0}, {1, 2, 3}, identity, 0},
        {{0, 0, 0}, {3, 1, 3}, identity, 0},
        {{0.1, 0.2, 0.3}, {1, 2, 3}, xyz, 5e-7},
        {{0.5, 0, 0}, {3, 1, 3}, aboutThird, 1e-15},
        {{0.5, 0, 0}, {0, 4, 2.5}, aboutThird, 1e-15},   // any other axis value is the third axis
        {{0.5, 0, 0}, {kNaN, 1, 1}, aboutThird, 1e-15},
        {{0.2, 0.1, 0.2}, {3, 3, 3}, aboutThird, 1e-15},  // repeated axes compose
    };
    for (const Case& k : cases) {
        for (int i = 0; i < 3; ++i) {
            DP_[160 + i] = k.angles[i];
            W_[1989 + i] = k.sequence[i];
        }
        const std::vector<double> before = W_;
        ASSERT_FALSE(runBlock(drone::chassisStartOrientation));
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(W_[2022 + i], k.matrix[i], k.tolerance) << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(W_[1986 + i], k.angles[i]);
        std::set<int> expected = range(1986, 3);
        for (int i : range(2022, 9)) expected.insert(i);
        for (int i : asSet(changedSlots(before))) EXPECT_TRUE(expected.count(i)) << i;
    }
}

TEST_F(ChassisStartTest, StartAngularVelocityIsResolvedInTheBodyFrame) {
    struct Case {
        double angles[3], omega[3], X[3], tolerance;
    } cases[] = {
        {{0, 0, 0}, {1.5, -2, 3}, {1.5, -2, 3}, 0},
        {{0, 0, kPi / 2}, {1, 0, 0}, {6.123233995736766e-17, -1, 0}, 0},
        {{0.1, 0.2, 0.3}, {1, 2, 3}, {1.084242, 2.061151, 2.928494}, 5e-7},
    };
    for (const Case& k : cases) {
        for (int i = 0; i < 3; ++i) {
            DP_[97 + i] = k.angles[i];
            DP_[100 + i] = k.omega[i];
            X_[3 + i] = kNaN;
        }
        const std::vector<double> before = W_;
        ASSERT_FALSE(runBlock(drone::chassisStartAngularVelocity));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(X_[3 + i], k.X[i], k.tolerance) << i;
        std::set<int> allowed = range(1248, 3);
        for (int i : range(1255, 3)) allowed.insert(i);
        for (int i : range(1284, 9)) allowed.insert(i);
        for (int i : asSet(changedSlots(before))) EXPECT_TRUE(allowed.count(i)) << i;
    }
    EXPECT_TRUE(frameAtStart());
}

// The start quaternion: Q[2..4] from R_start, Q[1] from the unit norm with
// the sign Q[1] held on entry.
TEST_F(ChassisStartTest, StartQuaternionTakesItsFirstComponentFromTheUnitNorm) {
    struct Case {
        double entry;
        std::uint64_t q1Bits;
    } cases[] = {{0.0, bitsOf(0.0)}, {2.0, bitsOf(0.0)}, {-0.0, bitsOf(0.0)}, {-3.0, bitsOf(-0.0)}};
    for (const Case& c : cases) {
        W_[2044] = c.entry;
        ASSERT_FALSE(runBlock(drone::chassisStartOrientation));
        ASSERT_FALSE(runBlock(drone::chassisStartQuaternion));
        EXPECT_EQ(bitsOf(W_[2044]), c.q1Bits) << c.entry;
        EXPECT_EQ(W_[2045], 0.0);
        EXPECT_EQ(W_[2046], 0.0);
        EXPECT_EQ(W_[2047], 1.0);
        EXPECT_TRUE(frameAtStart());
    }
    // A rotation about the first axis by 0.5: the start quaternion's first
    // component is positive; the sign is the one on entry all the same.
    DP_[160] = 0.5;
    W_[2044] = -1;
    ASSERT_FALSE(runBlock(drone::chassisStartOrientation));
    ASSERT_FALSE(runBlock(drone::chassisStartQuaternion));
    EXPECT_NEAR(W_[2040], std::sin(0.25), 1e-15);
    EXPECT_NEAR(W_[2044], -std::sin(0.25), 1e-15);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(bitsOf(W_[2044 + i]), bitsOf(W_[2040 + i]));
}

// Start rotations about the second or third axis alone leave a rounding
// residue below 0 under the root for some angles; they initialise.
TEST_F(ChassisStartTest, SingleAxisStartRotationsGiveAUnitQuaternion) {
    struct Case {
        int axis;  // index of the angle
        double degrees;
    } cases[] = {{2, 3.6}, {2, 4.4}, {2, 5.0}, {2, 30.0}, {2, 135.0}, {1, 1.8}, {1, 2.3}, {1, 60.0}, {0, 45.0}};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) DP_[160 + i] = i == c.axis ? c.degrees * kDegree : 0.0;
        W_[2044] = 0.0;
        ASSERT_FALSE(runBlock(drone::chassisStartOrientation));
        ASSERT_FALSE(runBlock(drone::chassisStartQuaternion)) << c.degrees << " " << errorText();
        double norm = 0;
        for (int i = 0; i < 4; ++i) norm += W_[2044 + i] * W_[2044 + i];
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-15) << c.degrees;
        EXPECT_NEAR(std::fabs(W_[2047]), std::cos(c.degrees * kDegree / 2), 1e-15);
    }
}

// Yaw and pitch start angles over a whole turn on a 0.1 degree grid. Near a
// half turn to_Q divides by a small root and the rounding of 1 - (q2^2 +
// q3^2 + q4^2) reaches tens of units of the last place either side of 0:
// Q[1] stays exactly 0, |Q| = 1 and T(Q) = R_start, both to the rounding of
// to_Q's own components.
TEST_F(ChassisStartTest, YawAndPitchStartAnglesOverAWholeTurn) {
    double worstNorm = 0, worstMatrix = 0;
    for (int axis : {2, 1}) {
        for (int tenths = 0; tenths < 3600; ++tenths) {
            const double degrees = tenths / 10.0;
            SCOPED_TRACE(testing::Message() << (axis == 2 ? "yaw " : "pitch ") << degrees);
            for (int i = 0; i < 3; ++i) DP_[160 + i] = i == axis ? degrees * kDegree : 0.0;
            W_[2044] = 0.0;
            ASSERT_FALSE(runBlock(drone::chassisStartOrientation));
            ASSERT_FALSE(runBlock(drone::chassisStartQuaternion)) << errorText();
            const double q1 = W_[2044], q2 = W_[2045], q3 = W_[2046], q4 = W_[2047];
            ASSERT_EQ(bitsOf(q1), bitsOf(0.0));
            const double norm = std::sqrt(q1 * q1 + q2 * q2 + q3 * q3 + q4 * q4);
            worstNorm = std::max(worstNorm, std::fabs(norm - 1));
            const double T[9] = {2 * (q1 * q1 + q4 * q4) - 1, 2 * (q1 * q2 + q3 * q4), 2 * (q1 * q3 - q2 * q4),
                                 2 * (q2 * q1 - q3 * q4), 2 * (q2 * q2 + q4 * q4) - 1, 2 * (q2 * q3 + q1 * q4),
                                 2 * (q3 * q1 + q2 * q4), 2 * (q3 * q2 - q1 * q4), 2 * (q3 * q3 + q4 * q4) - 1};
            for (int i = 0; i < 9; ++i) worstMatrix = std::max(worstMatrix, std::fabs(T[i] - W_[2022 + i]));
        }
    }
    EXPECT_LE(worstNorm, 4e-15);
    EXPECT_LE(worstMatrix, 1e-14);
}

// The same through an initialisation pass of chunk 14.
TEST_F(ChassisStartTest, InitialisationPassWithAYawOrPitchStartSucceeds) {
    for (const auto& [axis, degrees] : {std::pair{2, 3.6}, std::pair{1, 1.8}}) {
        for (int i = 0; i < 3; ++i) DP_[160 + i] = i == axis ? degrees * kDegree : 0.0;
        d()->initFlag = 1;
        d()->runState = 0;
        EXPECT_EQ(run({drone::equationChunk14}), 0) << errorText();
        double norm = 0;
        for (int i = 0; i < 4; ++i) norm += W_[2044 + i] * W_[2044 + i];
        EXPECT_NEAR(norm, 1.0, 1e-15) << degrees;
        EXPECT_EQ(W_[2044], 0.0);
        EXPECT_TRUE(frameAtStart());
    }
}

TEST_F(ChassisStartTest, ClearlyNegativeOrNaNUnitNormResidueIsADomainError) {
    const std::string text =
        "1-(droneChassis1.bodyShape3.body.Q[2]*droneChassis1.bodyShape3.body.Q[2]+droneChassis1.bodyShape3.body."
        "Q[3]*droneChassis1.bodyShape3.body.Q[3]+droneChassis1.bodyShape3.body.Q[4]*droneChassis1.bodyShape3.body."
        "Q[4])";
    // 3 I gives the start quaternion (0, 0, 0, sqrt(10)/2); a NaN T[3,1]
    // reaches the second component only.
    struct Case {
        double diagonal, T31;
        const char* value;
    } cases[] = {{3.0, 0.0, "-1.5"}, {1.0, kNaN, "nan"},
                 // Beyond what rounding gives: 1 - (1 + 3 d) / 4 for d = 1.33e-12.
                 {1.0000000000013334, 0.0, "-9.99645e-13"}};
    for (const Case& c : cases) {
        for (int i = 0; i < 9; ++i) W_[2022 + i] = i % 4 == 0 ? c.diagonal : 0.0;
        W_[2028] = c.T31;
        W_[2044] = 0.25;
        EXPECT_TRUE(runBlock(drone::chassisStartQuaternion));
        EXPECT_EQ(errorText(), "\nModel error - sqrt (" + text + ") = sqrt (" + c.value + ")\n");
        EXPECT_EQ(W_[2044], 0.25);  // Q[1] not reached; the slots before it are written
        EXPECT_TRUE(frameAtStart());
    }
    EXPECT_EQ(W_[2047], W_[2043]);
}

// Rotation matrix, frame origins and outputs from the quaternion.
TEST_F(ChassisStartTest, FramesAndOutputsFollowTheQuaternion) {
    struct Case {
        double q[4];
        double T[9];  // rows T1, T2, T3
    } cases[] = {
        {{1, 0, 0, 0}, {1, 0, 0, 0, -1, 0, 0, 0, -1}},  // half turn about the first axis
        {{0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},    // no rotation
    };
    const double X[3] = {1.5, -2, 0.75}, ref[3] = {0.5, 1, -1};
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i) W_[2044 + i] = c.q[i];
        for (int i = 0; i < 3; ++i) {
            X_[i] = X[i];
            X_[3 + i] = 10.0 + i;
            DP_[387 + i] = ref[i];
        }
        ASSERT_FALSE(runBlock(drone::chassisRotationHead));
        ASSERT_FALSE(runBlock(drone::chassisFramesAndOutputs));
        const int rows[3] = {1421, 1181, 1959};
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(W_[rows[r] + j], c.T[3 * r + j]) << r << j;
        const double* T1 = c.T;
        const double* T2 = c.T + 3;
        const double* T3 = c.T + 6;
        for (int i = 0; i < 3; ++i) {
            const double origin = X[i] + 0.25 * T2[i];
            EXPECT_EQ(W_[2192 + i], origin);
            EXPECT_EQ(W_[1950 + i], origin + 0.25 * T1[i]);
            EXPECT_EQ(W_[1704 + i], origin + 0.25 * T2[i]);
            EXPECT_EQ(W_[1458 + i], origin - 0.25 * T1[i]);
            EXPECT_EQ(W_[2393 + i], origin - 0.25 * T3[i]);
            EXPECT_EQ(Y_[i], origin + 0.25 * T1[i] - ref[i]);
            EXPECT_EQ(W_[8377 + i], 10.0 + i);
        }
    }
    // No rotation: Y = X + (0.25, 0.25, 0) - reference.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Y_[i], X[i] + (i < 2 ? 0.25 : 0.0) - ref[i]);
}

}  // namespace
