// The chassis quaternion derivative (linear system 1) and the propeller
// drives with relations 7 to 10 and their motors at the drone's
// initialisation, against analytic solutions and hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fmu/model/initialisation/start_sections.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::bitsOf;
using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

// NaN marks slots that must stay unwritten and supplies inputs that should fail or propagate.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ------------------------------------------------ quaternion derivative

class QuaternionDerivativeTest : public DroneSectionTest {
protected:
    // Writes the quaternion into W_[2044..2047] and the angular velocity into W_[8377..8379], the
    // inputs of the derivative system.
    void set(const double (&q)[4], const double (&w)[3]) {
        for (int i = 0; i < 4; ++i) W_[2044 + i] = q[i];
        for (int i = 0; i < 3; ++i) W_[8377 + i] = w[i];
    }
    // Runs the linear system on a frame with its own status and checks that the status is 0 when
    // solved and 1 when rejected.
    bool solve() {
        int QiErr = 0;
        altivex::EquationFrame f = frame(&QiErr);
        const bool solved = drone::chassisQuaternionDerivative(f);
        EXPECT_EQ(QiErr, solved ? 0 : 1);
        return solved;
    }
};

// With Q = (0, 0, 0, 1) the first three derivatives are w / 2, e.g. 0.4 / 2 = 0.2, and the fourth
// is 0; the solve records parameterChangeCounter 17 as the system's parameter stamp.
TEST_F(QuaternionDerivativeTest, NullRotationGivesHalfTheAngularVelocity) {
    set({0, 0, 0, 1}, {0.4, -1.0, 3.0});
    flags_.parameterChangeCounter = 17;
    ASSERT_TRUE(solve());
    EXPECT_NEAR(W_[2048], 0.2, 1e-15);
    EXPECT_NEAR(W_[2049], -0.5, 1e-15);
    EXPECT_NEAR(W_[2050], 1.5, 1e-15);
    EXPECT_NEAR(W_[2051], 0.0, 1e-15);
    EXPECT_EQ(*altivex::linearSystemStore(d(), 1).parameterStamp, 17);
    EXPECT_TRUE(frameAtStart());
}

// der(Q) = G^T [w; 0] / 2 with the orthogonal G whose rows are the three
// angular-velocity rows w = 2 G(1:3) der(Q) and Q itself.
TEST_F(QuaternionDerivativeTest, RandomUnitQuaternionsMatchTheAnalyticInverse) {
    // The fixed seed makes the twenty trials the same on every run.
    std::mt19937 random(4711);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        double q[4], w[3], norm = 0;
        for (double& x : q) {
            x = uniform(random);
            norm += x * x;
        }
        // Scales q to unit norm, because G is orthogonal only for a unit quaternion.
        for (double& x : q) x /= std::sqrt(norm);
        for (double& x : w) x = 5 * uniform(random);
        set({q[0], q[1], q[2], q[3]}, {w[0], w[1], w[2]});
        // Trial 0 uses w = 0, for which every derivative must be 0.
        if (trial == 0) set({q[0], q[1], q[2], q[3]}, {0, 0, 0});
        const double G[3][4] = {{q[3], q[2], -q[1], -q[0]}, {-q[2], q[3], q[0], -q[1]}, {q[1], -q[0], q[3], -q[2]}};
        ASSERT_TRUE(solve());
        for (int i = 0; i < 4; ++i) {
            const double expected = trial == 0 ? 0.0 : 0.5 * (G[0][i] * w[0] + G[1][i] * w[1] + G[2][i] * w[2]);
            EXPECT_NEAR(W_[2048 + i], expected, 1e-14) << "trial " << trial << " component " << i;
        }
    }
}

// A NaN angular velocity makes chunk 15 reject the system: the run returns 1, and the quaternion
// derivatives and F_[14], preset to -7, keep that value.
TEST_F(QuaternionDerivativeTest, RejectedSystemStopsTheChunkWithItsError) {
    set({0, 0, 0, 1}, {0, 0, 0});
    X_[3] = kNaN;  // the angular velocity that the chunk copies first
    for (int i = 0; i < 4; ++i) W_[2048 + i] = -7;
    F_[14] = -7;
    // sectionActive and initFlag open the initial equations for both chunks.
    d()->sectionActive = 1;
    d()->initFlag = 1;
    EXPECT_EQ(run({drone::equationChunk15, drone::equationChunk16}), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(W_[2048 + i], -7);  // nothing written back
    EXPECT_EQ(F_[14], -7);                                    // the propeller drives did not run
    EXPECT_TRUE(frameAtStart());
}

// ------------------------------------------------ propeller drives

struct Drive {
    // relation is the relation index; output is the W slot of the drive's input value; guarded is
    // the W slot of that value, cut to 0 while the relation holds; force is the W slot of
    // -forceGain * guarded; forceGain and Jp are DP slots, with bp at Jp + 2; speed indexes the
    // motor speed in X_ and its derivative in F_.
    int relation, output, guarded, force, forceGain, Jp, speed;
    const char* name;
};
// In evaluation order.
constexpr Drive kDrives[] = {
    {7, 952, 4931, 4764, 281, 280, 14, "propeller3"},
    {8, 951, 3505, 3338, 231, 230, 11, "propeller1"},
    {9, 953, 7785, 7617, 382, 381, 20, "propellerRev2"},
    {10, 950, 6358, 6190, 331, 330, 17, "propellerRev1"},
};

class DriveTest : public DroneSectionTest {
protected:
    // Sets the initialisation and event flags and clears every relation state, so each drive's
    // relation is set up afresh.
    void SetUp() override {
        DroneSectionTest::SetUp();
        d()->initFlag = 1;
        d()->eventFlag = 1;
        altivex::hysteresisEpsilon(d()) = 1e-10;  // as every initialisation call sets it
        for (int k = 1; k <= 10; ++k) *altivex::relationOf(d(), k).state = 0;
        // Each output = gain * limiter2 output: the sums pass W[1038] on, the
        // second inputs (controller outputs) are weighted 0.
        const int sums[][2] = {{57, 83}, {55, 79}, {43, 85}, {41, 81}};
        // For each sum the first weight is 1 and the second 0, and DP_[s[1] + 1] is cleared.
        for (const auto& s : sums) {
            DP_[s[0]] = 1;
            DP_[s[0] + 1] = 0;
            DP_[s[1] + 1] = 0;
        }
        // Each drive gets its own force gain 2 + i, inertia 0.5 + i, bp 0.25 (i + 1) and speed 4 -
        // i, so a drive reading another's slots would give wrong numbers.
        for (int i = 0; i < 4; ++i) {
            const Drive& m = kDrives[i];
            DP_[sums[i][1]] = 1;
            DP_[m.forceGain] = 2.0 + i;
            DP_[m.Jp] = 0.5 + i;
            DP_[m.Jp + 2] = 0.25 * (i + 1);  // bp
            X_[m.speed] = 4.0 - i;
        }
        // Negative controller outputs on the zero-weighted inputs keep the
        // sign of a zero output.
        for (int k : {10, 32, 54}) altivex::preValues(d())[k] = -1.0;
    }
    // All four drive outputs follow this one slot with unit gains.
    void setOutputs(double v) { W_[1038] = v; }
    int drives() { return run({drone::propellerDrivesAtStart}); }
    double derivative(const Drive& m) const { return F_[m.speed]; }
};

// A negative value makes the relation hold and zeros the guarded value; the nominal is the larger
// of |v| and 1, e.g. 3 for v = -3 and 1 for v = 0.5.
TEST_F(DriveTest, NegativeOutputIsCutAndTheMotorDecelerates) {
    struct Case {
        double v;
        bool holds;
        double scale;
    } cases[] = {{-3.0, true, 3.0}, {0.5, false, 1.0}, {0.0, false, 1.0}, {-0.0, false, 1.0}, {7.0, false, 7.0}};
    for (const Case& c : cases) {
        SetUp();
        setOutputs(c.v);
        ASSERT_EQ(drives(), 0) << errorText();
        for (const Drive& m : kDrives) {
            SCOPED_TRACE(testing::Message() << m.name << " v " << c.v);
            const altivex::RelationSlot r = altivex::relationOf(d(), m.relation);
            // The output carries v bit for bit, so -0 stays -0.
            EXPECT_EQ(bitsOf(W_[m.output]), bitsOf(c.v));
            EXPECT_EQ(*r.crossingFlag != 0, c.holds);
            EXPECT_EQ(*r.nominal, c.scale);
            EXPECT_EQ(*r.state, 1);
            const double guarded = c.holds ? 0.0 : c.v;
            EXPECT_EQ(bitsOf(W_[m.guarded]), bitsOf(guarded));
            const double force = -DP_[m.forceGain] * guarded;
            EXPECT_EQ(W_[m.force], force);
            // Example, propeller3 at v = 7: force = -2 * 7 = -14, and der(w) = -(-14 + 0.25 * 4) /
            // 0.5 = 26.
            EXPECT_EQ(derivative(m), -(force + DP_[m.Jp + 2] * X_[m.speed]) / DP_[m.Jp]);
            // Both crossing values: the value less the hysteresis offset, +-1e-10 * scale.
            const double offset = (c.holds ? 1 : -1) * 1e-10 * c.scale * (std::fabs(c.v) < 100 * 1e-10 * c.scale ? 1 : 1e-6);
            EXPECT_DOUBLE_EQ(QZ_[2 * m.relation - 2], c.v - offset);
            EXPECT_EQ(QZ_[2 * m.relation - 1], QZ_[2 * m.relation - 2]);
        }
    }
}

// A first run with -3 sets every relation to hold. A second run without an event updates the
// relation value to 2 but keeps the crossing flag, so the guarded value stays 0.
TEST_F(DriveTest, OutsideEventsTheRelationKeepsItsTruthValue) {
    setOutputs(-3.0);
    ASSERT_EQ(drives(), 0);
    d()->eventFlag = 0;
    setOutputs(2.0);  // positive now, but no event evaluates the relation
    ASSERT_EQ(drives(), 0);
    for (const Drive& m : kDrives) {
        EXPECT_NE(*altivex::relationOf(d(), m.relation).crossingFlag, 0) << m.name;
        EXPECT_EQ(W_[m.guarded], 0.0) << m.name;
        EXPECT_EQ(*altivex::relationOf(d(), m.relation).value, 2.0);
    }
}

// Relations 1 and 10, the ends of the relation arrays, keep apart.
TEST_F(DriveTest, FirstAndLastRelationsUseTheirOwnSlots) {
    // Limiter2's input 5 is above its limit 2, so relation 1 gets the value 3 and nominal 5, and
    // W_[1038] is the bounded output 2.
    DP_[78] = 2.0;
    W_[1124] = 5.0;  // limiter2 above its limit: relation 1 holds
    // Every crossing slot starts at -1, so unwritten ones stand out.
    for (double& q : QZ_) q = -1;
    DP_[81] = 3.0;   // propellerRev1's output only: 3 * 2
    // Both sections run in order, with the limiters feeding the drives.
    ASSERT_EQ(run({drone::limitersAtStart, drone::propellerDrivesAtStart}), 0);
    const altivex::RelationSlot first = altivex::relationOf(d(), 1), last = altivex::relationOf(d(), 10);
    EXPECT_EQ(*first.value, 3.0);
    EXPECT_EQ(*first.nominal, 5.0);
    EXPECT_NE(*first.crossingFlag & 1, 0);
    EXPECT_EQ(*last.value, 6.0);
    EXPECT_EQ(*last.nominal, 6.0);
    EXPECT_EQ(*last.crossingFlag, 0);
    EXPECT_EQ(*altivex::relationOf(d(), 9).value, 2.0);
    EXPECT_EQ(QZ_[0], QZ_[1]);
    EXPECT_NE(QZ_[0], -1);
    EXPECT_EQ(QZ_[2], -1);  // relation 2 not evaluated
    // Relation 10 does not hold: the offset -1e-10 * 6 * 1e-6 gives 6 + 6e-16.
    EXPECT_DOUBLE_EQ(QZ_[18], 6.0 + 1e-16 * 6.0);
    EXPECT_EQ(QZ_[19], QZ_[18]);
}

// A change of one drive's parameters changes only that drive's slots.
TEST_F(DriveTest, EachDriveKeepsToItsOwnSlots) {
    // The output gain of each drive, in kDrives order.
    const int outputGains[] = {83, 79, 85, 81};
    setOutputs(1.5);
    ASSERT_EQ(drives(), 0);
    // Baseline of W, the 24 derivatives and the 20 crossing slots with the default parameters.
    const std::vector<double> W0 = W_;
    const std::vector<double> F0(F_, F_ + 24), QZ0(QZ_, QZ_ + 20);
    for (int i = 0; i < 4; ++i) {
        const Drive& m = kDrives[i];
        // Restores a fresh state before each drive's own parameters change.
        SetUp();
        setOutputs(1.5);
        DP_[outputGains[i]] = 3.0;
        DP_[m.forceGain] = 9.0;
        DP_[m.Jp] = 0.125;
        DP_[m.Jp + 2] = 1.0;
        ASSERT_EQ(drives(), 0);
        // In W only the drive's output, guarded and force slots may differ from the baseline.
        const std::vector<int> changed = changedSlots(W0);
        EXPECT_EQ(std::set<int>(changed.begin(), changed.end()), (std::set<int>{m.output, m.guarded, m.force}))
            << m.name;
        for (int k = 0; k < 24; ++k) EXPECT_EQ(F_[k] != F0[k], k == m.speed) << m.name << " F " << k;
        for (int k = 0; k < 20; ++k)
            EXPECT_EQ(QZ_[k] != QZ0[k], k / 2 == m.relation - 1) << m.name << " QZ " << k;
        // 3 * 1.5 = 4.5.
        EXPECT_EQ(W_[m.output], 4.5);
        EXPECT_EQ(F_[m.speed], -(-9.0 * 4.5 + 1.0 * X_[m.speed]) / 0.125);
    }
}

// Propeller3's inertia Jp is zeroed. A zero numerator gives der(w) = 0, which is reported only
// with log flag 0x1000. A nonzero numerator fails with both values: w = 2 and v = -1 cut the force
// to 0 and give -(0 + 0.25 * 2) = -0.5, while v = 0.5 gives force -2 * 0.5 = -1 and numerator 1.
TEST_F(DriveTest, ZeroInertiaIsSingular) {
    const std::string numerator = " -(propeller3.force.frame_b.f[3]+propeller3.dCmotor.bp*propeller3.dCmotor.w)";
    struct Case {
        double Jp, w, v;
        int logFlags;
        bool fails, minimumNormMessage;
        std::string values;
    } cases[] = {
        {0.0, 0.0, -1.0, 0, false, false, ""},            // 0 = 0: der(w) = 0
        {-0.0, 0.0, 0.0, 0x1000, false, true, ""},        // ... reported on request
        {0.0, 2.0, -1.0, 0, true, false, "-0.5/0"},       // bp * w = 0.25 * 2
        {-0.0, 0.0, 0.5, 0, true, false, "1/-0"},         // force -2 * 0.5
    };
    for (const Case& c : cases) {
        SetUp();
        DP_[280] = c.Jp;
        X_[14] = c.w;
        flags_.logFlags = c.logFlags;
        setOutputs(c.v);
        // F_[14] and F_[11] are the derivatives of propeller3 and of the next drive, propeller1;
        // they start as NaN to show which ones were written.
        F_[14] = F_[11] = kNaN;
        const int QiErr = drives();
        SCOPED_TRACE(testing::Message() << "Jp " << c.Jp << " w " << c.w << " v " << c.v);
        EXPECT_EQ(QiErr, c.fails ? 1 : 0);
        if (c.fails) {
            EXPECT_EQ(errorText(), "Error: Singular inconsistent scalar system for der(propeller3.dCmotor.w) = (" +
                                       numerator + ")/(propeller3.dCmotor.Jp) = " + c.values);
            // Even a failed solve leaves F_[14] at +0.
            EXPECT_EQ(bitsOf(F_[14]), bitsOf(0.0));
            EXPECT_TRUE(std::isnan(F_[11]));  // the next drive did not run
        } else {
            EXPECT_EQ(bitsOf(F_[14]), bitsOf(0.0));
            EXPECT_EQ(messagesContain("Singular scalar system. Using minimum norm solution for "
                                      "der(propeller3.dCmotor.w) = 0\n"),
                      c.minimumNormMessage);
        }
    }
    // A NaN inertia is divided by.
    SetUp();
    // NaN is not taken for zero: the division runs and gives a NaN derivative with status 0.
    DP_[280] = kNaN;
    ASSERT_EQ(drives(), 0);
    EXPECT_TRUE(std::isnan(F_[14]));
}

// At the default start every output is 0: no relation holds and both
// crossing values of relations 7 to 10 are the hysteresis epsilon.
TEST_F(DroneSectionTest, DefaultStartLeavesTheDriveCrossingsAtTheEpsilon) {
    d()->initFlag = 1;
    d()->eventFlag = 1;
    // With every output 0 the crossing offset is -1e-10, which puts 1e-10 into QZ_[12] to QZ_[19],
    // the slots of relations 7 to 10.
    altivex::hysteresisEpsilon(d()) = 1e-10;
    d()->parametersChanged = 0;
    ASSERT_EQ(run({drone::equationChunk14, drone::equationChunk15}), 0) << errorText();
    for (int i = 12; i < 20; ++i) EXPECT_EQ(QZ_[i], 1e-10) << i;
    EXPECT_TRUE(frameAtStart());
}

}  // namespace
