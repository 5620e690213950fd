// The drone's bound-parameter section on a seeded instance: its gates, the
// constant-section tail and the visual-geometry head, the values of every
// family, per-member isolation and the error paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fmu/model/structure/evaluation.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::bitsOf;
using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

// Every comparison with NaN is false, so feeding it shows which branch a condition falls to.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// Member rows as the model lists them (independent of the section's tables).
struct Controller {
    // ki is the DP index of the first of three gains, DP[ki + g] for g = 0..2. S is the W slot of
    // the sample period, followed by the numerator b1..b3 at S+1..S+3 and another period at S+4.
    // sampler and hold are further slots that take the period.
    int ki, S, sampler, hold;
    const char* name;
};
constexpr Controller kControllerRows[] = {
    {13, 954, 972, 976, "controlModule.discretePID"},     {22, 983, 1001, 1005, "controlModule.discretePID1"},
    {31, 1009, 1028, 1032, "controlModule.discretePID2"}, {45, 1042, 1060, 1064, "controlModule.discretePID3"},
    {60, 1079, 1097, 1101, "controlModule.discretePID4"}, {69, 1107, 1125, 1129, "controlModule.discretePID5"},
};
struct Body {
    // A is the first W slot of the body's start state: A..A+2 take the start angles, A+3..A+5 the
    // start sequence, and the angle-state sequence starts at A+24. A+36..A+44 hold the row-major
    // orientation and A+48..A+50 the resolved angular acceleration. D is the DP index of the start
    // angles, and D+8 that of the start angular acceleration. The slot just before quaternion
    // takes the negated gravity parameter.
    int A, D, quaternion, angleStates;
};
constexpr Body kBodyRows[] = {
    {1248, 97, 1302, 1310},  {1494, 118, 1548, 1556}, {1740, 139, 1794, 1802}, {1986, 160, 2040, 2052},
    {2227, 174, 2281, 2289}, {2875, 195, 2932, 2940}, {3127, 216, 3181, 3189}, {4301, 245, 4358, 4366},
    {4553, 266, 4607, 4615}, {5727, 295, 5784, 5792}, {5979, 316, 6033, 6041}, {7154, 346, 7211, 7219},
    {7406, 367, 7460, 7468},
};
struct Shape {
    // L and F lead the width slots L+1, L+2, F+1 and F+2, with L+6 at twice the width. C holds the
    // ten copied parameters DP[D..D+9] and, from C+41, the full 3x3 inertia. chassis selects the
    // 0.25 width basis over 0.154.
    int L, F, C, D;
    bool chassis;
};
constexpr Shape kShapeRows[] = {
    {1163, 1209, 1234, 88, true},   {1406, 1452, 1480, 108, true},  {1652, 1698, 1726, 129, true},
    {1898, 1944, 1972, 150, true},  {2790, 2842, 2861, 185, false}, {3042, 3094, 3113, 206, false},
    {4216, 4268, 4287, 235, false}, {4468, 4520, 4539, 256, false}, {5642, 5694, 5713, 285, false},
    {5894, 5946, 5965, 306, false}, {7069, 7121, 7140, 336, false}, {7321, 7373, 7392, 357, false},
};

// Slots [first, first + n).
void addRange(std::set<int>& s, int first, int n) {
    // n <= 0 inserts nothing, and overlapping ranges collapse in the set.
    for (int i = 0; i < n; ++i) s.insert(first + i);
}

// Every slot a rigid body's start state binds.
std::set<int> bodySlots(const Body& b) {
    // These are the slots a change of one start parameter may touch; BodyStartParameters uses them
    // as the allowed set.
    std::set<int> s;
    addRange(s, b.A, 3);
    addRange(s, b.A + 7, 3);
    addRange(s, b.A + 11, 3);
    addRange(s, b.A + 36, 9);
    addRange(s, b.A + 48, 3);
    addRange(s, b.quaternion, 4);
    addRange(s, b.angleStates, 3);
    return s;
}

// ---------------------------------------------------------------- frame

TEST_F(DroneSectionTest, GateOpensOnChangedParametersOutsideHomotopySteps) {
    // The rows fit one rule: parameters bind when parametersChanged is set and either homotopy is
    // off or lambda == 0. -0.0 passes that test and NaN fails it, so lambda 1.0 binds only with
    // homotopy off.
    struct Case {
        int parametersChanged, homotopyActive;
        double lambda;
        bool binds;
    } cases[] = {
        {1, 0, 1.0, true},  {1, 1, 0.0, true},   {1, 1, -0.0, true},  {1, 1, 0.5, false}, {1, 1, 1.0, false},
        {1, 1, kNaN, false}, {0, 0, 0.0, false}, {0, 1, 0.0, false}, {0, 1, kNaN, false},
    };
    for (const Case& c : cases) {
        W_[29] = -1;    // world.axisDiameter
        W_[1301] = -1;  // a gravity slot of the visual-geometry head
        d()->parametersChanged = c.parametersChanged;
        d()->homotopyActive = c.homotopyActive;
        d()->homotopyLambda = c.lambda;
        // Cleared before the run, so its final value shows what the chunks set.
        d()->sectionActive = 0;
        const std::string what = std::to_string(c.parametersChanged) + " " + std::to_string(c.homotopyActive) +
                                 " " + std::to_string(c.lambda);
        // The three chunks run in order, as one section spread over them.
        ASSERT_EQ(run({drone::equationChunk10, drone::equationChunk11, drone::equationChunk12}), 0) << what;
        EXPECT_EQ(W_[29], c.binds ? 0.0125 : -1) << what;
        // The head follows parameter changes alone, during homotopy too.
        EXPECT_EQ(W_[1301], c.parametersChanged ? -9.81 : -1) << what;
        // The section flag ends equal to parametersChanged, whatever the homotopy state.
        EXPECT_EQ(d()->sectionActive, c.parametersChanged) << what;
    }
}

TEST_F(DroneSectionTest, ChunkGateRunsAfterTerminateAndNothingAfterAnErrorOrARestart) {
    // runBoundParameters takes QiErr and modelStatus and returns QiErrAfter. In these rows only
    // QiErr 0 or -999 with restartFlag 0 run, and -999 comes back unchanged. Otherwise nothing is
    // written and a nonzero modelStatus replaces the result: {1, 0, 2} gives 2 and {0, 1, -3}
    // gives -3.
    struct Case {
        int QiErr, restartFlag, modelStatus;
        bool runs;
        int QiErrAfter;
    } cases[] = {
        {0, 0, 0, true, 0},      {-999, 0, 0, true, -999}, {1, 0, 0, false, 1},
        {0, 1, 0, false, 0},     {0, 1, -3, false, -3},    {1, 0, 2, false, 2},
    };
    for (const Case& c : cases) {
        W_.assign(kW, -1);  // nothing seeded: a run shows in every slot it writes
        const std::vector<double> before = W_;
        d()->restartFlag = c.restartFlag;
        // W[28] and W[40] are -1, so the world's divisions go through.
        EXPECT_EQ(runBoundParameters(c.QiErr, c.modelStatus), c.QiErrAfter) << c.QiErr << " " << c.restartFlag;
        // Any write to a -1 slot shows in changedSlots, so an empty list means the chunk did not
        // run.
        EXPECT_EQ(changedSlots(before).empty(), !c.runs) << c.QiErr << " " << c.restartFlag;
    }
}

TEST_F(DroneSectionTest, ConstantTailRunsUnderTheConstantSectionsFlagOnly) {
    W_.assign(kW, -1);
    d()->parametersChanged = 0;
    d()->sectionActive = 0;
    // With the flag clear the tail is skipped, so slot 603 stays -1.
    ASSERT_EQ(run({drone::equationChunk10}), 0);
    EXPECT_EQ(W_[603], -1);
    d()->sectionActive = 1;  // open, with no parameter change
    ASSERT_EQ(run({drone::equationChunk10}), 0);
    // The tail's own statements, and nothing else.
    const altivex::ConstantShare& tail = drone::kConstantSection[drone::kConstantTailShare];
    std::vector<double> expected(kW, -1);
    altivex::storeConstants(expected.data(), tail);
    // A bitwise comparison tells -0.0 from 0.0 and matches NaN to NaN, which EXPECT_EQ on doubles
    // cannot do.
    for (int i = 0; i < kW; ++i) EXPECT_EQ(bitsOf(W_[i]), bitsOf(expected[i])) << i;
    int entries = 0;
    for (double w : W_) entries += w != -1;
    EXPECT_EQ(entries, 112);  // and nothing of the bound parameters
    // The run clears the flag it opened under.
    EXPECT_EQ(d()->sectionActive, 0);
}

TEST_F(DroneSectionTest, DiameterAssertionStopsTheSectionBeforeAnyBinding) {
    // The default diameter is 0.01 (HollowCylinder derives R = 0.005 from it). 0.01 equals it and
    // 0.02 exceeds it, so the strict inner < diameter check fails, and NaN fails it because every
    // NaN comparison is false.
    for (double inner : {0.01, 0.02, kNaN}) {
        DP_[172] = inner;
        W_[29] = -1;
        EXPECT_EQ(runBoundParameters(), 1) << inner;
        EXPECT_EQ(errorText(), failedAssertion("parameter innerDiameter is greater than parameter diameter",
                                               "droneChassis1.bodyCylinder.innerDiameter < "
                                               "droneChassis1.bodyCylinder.diameter"))
            << inner;
        // W[29] is the world binding the gate test watches; its -1 shows the assertion stops the
        // section before any binding.
        EXPECT_EQ(W_[29], -1);
        EXPECT_TRUE(frameAtStart());
    }
}

TEST_F(DroneSectionTest, SectionEndsWithAnEmptyStackAndWritesOnlyItsTemporaries) {
    // Seeding every temporary with NaN marks the ones the section never writes.
    for (int i = 0; i < kTemporaries; ++i) d()->equationTemporaries[i] = kNaN;
    ASSERT_EQ(runBoundParameters(), 0);
    EXPECT_TRUE(frameAtStart());
    const std::vector<double> t = temporaries();
    const std::vector<double> expected = {0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(t[i], expected[i]) << i;
    // Only the first 13 temporaries are written.
    for (int i = 13; i < kTemporaries; ++i) ASSERT_TRUE(std::isnan(t[i])) << i;
    // A second run with the same parameters changes nothing.
    const std::vector<double> first = W_;
    ASSERT_EQ(runBoundParameters(), 0);
    // A second run over the same parameters writes equal values everywhere, so the section is
    // repeatable.
    EXPECT_TRUE(changedSlots(first).empty());
}

TEST_F(DroneSectionTest, ChunkSeamsCutTheirBlocksWithoutRepeatingAStatement) {
    // The -1 seeds show which chunk writes each slot. W[1986] and W[1987] are the first two
    // start-angle slots of the body at A = 1986, fed from DP[160] and DP[161].
    W_[1986] = W_[1987] = W_[4583] = W_[4584] = -1;
    DP_[160] = 0.25;  // droneChassis1.bodyShape3.startAngles
    DP_[161] = 0.5;
    // Opens the section directly, so each chunk can run alone.
    d()->sectionActive = 1;
    ASSERT_EQ(run({drone::equationChunk10}), 0);
    EXPECT_EQ(W_[1986], 0.25);
    // Chunk 10 ends between W[1986] and W[1987], and chunk 11 picks up at W[1987]. W[4583] and
    // W[4584] straddle the seam between chunks 11 and 12.
    EXPECT_EQ(W_[1987], -1);
    ASSERT_EQ(run({drone::equationChunk11}), 0);
    EXPECT_EQ(W_[1987], 0.5);
    EXPECT_EQ(W_[4583], 0);  // propeller3.bodyShape5.body.inertia[2,1]
    EXPECT_EQ(W_[4584], -1);
    ASSERT_EQ(run({drone::equationChunk12}), 0);
    EXPECT_EQ(W_[4584], 0.001);
}

// ---------------------------------------------------------------- world and controllers

TEST_F(DroneSectionTest, WorldLengthsAreTheDoublesOfTheirFormulas) {
    ASSERT_EQ(runBoundParameters(), 0);
    const int slots[] = {29, 41, 58, 59, 60, 61, 62, 853, 854, 855};
    const double values[] = {0.0125, 0.0125, 0.0625, 0.0375, 0.4375, 0.0125, 0.0375, 0.05, 0.0375, 0.2};
    // Entries listed as 0.0375 are compared with the product 0.0125 * 3 computed the same way, not
    // with the literal.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(W_[slots[i]], values[i] == 0.0375 ? 0.0125 * 3 : values[i]) << slots[i];
    // The product 0.0125 * 3 in full, one unit above the double nearest 0.0375.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", W_[59]);
    EXPECT_STREQ(text, "0.037500000000000006");
    // W[62] and W[854] hold the same product, so their bits match W[59].
    EXPECT_EQ(bitsOf(W_[62]), bitsOf(W_[59]));
    EXPECT_EQ(bitsOf(W_[854]), bitsOf(W_[59]));
}

TEST_F(DroneSectionTest, WorldHeadLengthComparesStrictlyAndNaNTakesTheElseBranch) {
    // Each row sets the frame and width fractions and gives the expected axis diameter, 0.5 /
    // frameFraction, with the head, line and gravity-head values. For 40: 0.5 / 40 = 0.0125, the
    // head is 5 × 0.0125 = 0.0625, and the line is 0.5 − 0.0625 = 0.4375.
    struct Case {
        double frameFraction, widthFraction, axisDiameter, headLength, lineLength, gravityHead;
    } cases[] = {
        {4, 20, 0.125, 0.5, 0, 0.05},     // 5 * 0.125 exceeds the axis length
        {5, 20, 0.1, 0.5, 0, 0.05},       // equal: 5 * diameter
        {40, kNaN, 0.0125, 0.0625, 0.4375, kNaN},
    };
    for (const Case& c : cases) {
        DP_[8] = c.frameFraction;
        DP_[7] = c.widthFraction;
        ASSERT_EQ(runBoundParameters(), 0);
        // Row 1: 0.5 / 4 = 0.125, and 5 × 0.125 = 0.625 exceeds 0.5, so the head takes the whole
        // axis and the line is 0. Row 2: 5 × 0.1 is exactly 0.5 and gives the same 0.5 and 0.
        EXPECT_EQ(W_[29], c.axisDiameter);
        EXPECT_EQ(W_[58], c.headLength);
        EXPECT_EQ(W_[60], c.lineLength);
        // Compared bitwise, so an expected NaN matches a NaN result.
        EXPECT_EQ(bitsOf(W_[853]), bitsOf(c.gravityHead));
        // A NaN width fraction spreads to W[41], W[855] and the widths of both shape kinds.
        if (std::isnan(c.widthFraction)) {
            EXPECT_TRUE(std::isnan(W_[41]) && std::isnan(W_[855]));
            EXPECT_TRUE(std::isnan(W_[1164]) && std::isnan(W_[2791]));  // every shape width follows
        }
    }
}

TEST_F(DroneSectionTest, ControllersGetTheirNumeratorsAndSamplePeriods) {
    // Each controller has b1 = kp + ki·Ts/2 + kd/Ts, b2 = ki·Ts/2 − kp − 2kd/Ts and b3 = kd/Ts.
    // Controller 0, with kp 1.5, ki 1, kd 0.8 and Ts 0.01, gets 1.5 + 0.005 + 80 = 81.505, then
    // −161.495 and 80.
    const double b[6][3] = {{81.505, -161.495, 80},         {10.10015, -20.09985, 10}, {101.0015, -200.9985, 100},
                            {10.10015, -20.09985, 10},      {101.0005, -200.9995, 100}, {8.04, -16.04, 8}};
    ASSERT_EQ(runBoundParameters(), 0);
    int periods = 0;
    for (int k = 0; k < 6; ++k) {
        const Controller& c = kControllerRows[k];
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(W_[c.S + 1 + i], b[k][i], 1e-12) << c.name << " b" << i + 1;
        // Four period slots per controller, each 0.01, give 6 × 4 = 24.
        for (int slot : {c.S, c.S + 4, c.sampler, c.hold}) periods += W_[slot] == 0.01;
    }
    EXPECT_EQ(periods, 24);
    // Each limiter's lower bound is the negated uMax: 0.523 and 0.1 give −0.523 and −0.1.
    EXPECT_EQ(W_[1068], -0.523);
    EXPECT_EQ(W_[1074], -0.523);
    EXPECT_EQ(W_[1133], -0.1);
    DP_[54] = 0;  // controlModule.limiter.uMax
    DP_[78] = kNaN;
    DP_[14] = 0;  // kd 0: b[3] is 0, and the sample period still divides
    ASSERT_EQ(runBoundParameters(), 0);
    // A uMax of 0 negates to −0.0, which only a bitwise check tells from 0.0; a NaN uMax comes
    // through as NaN.
    EXPECT_EQ(bitsOf(W_[1068]), bitsOf(-0.0));
    EXPECT_TRUE(std::isnan(W_[1133]));
    // W[957] is controller 0's b3 at S + 3, kd / Ts with kd 0; a zero numerator divides without
    // error.
    EXPECT_EQ(W_[957], 0.0);
}

TEST_F(DroneSectionTest, ZeroDivisorsStopTheSectionWithTheirGuardTexts) {
    struct Case {
        // Each row zeroes one divisor: DP[8] the frame fraction, DP[7] the width fraction, or
        // DP[12] controller 0's sample period. report is the expected text with the dividend
        // shown. storedSlot is a slot written before the failing division.
        int parameter;
        std::string report;
        int storedSlot;  // stored before the failing division, or -1
    } cases[] = {
        {8, divisionByZero("world.axisLength", "world.defaultFrameDiameterFraction", "(0.5) / (0)"), -1},
        {7, divisionByZero("world.gravityArrowLength", "world.defaultWidthFraction", "(0.25) / (0)"), 29},
        {12, divisionByZero("controlModule.discretePID.kd", "controlModule.discretePID.samplePeriod", "(0.8) / (0)"),
         954},
    };
    for (const Case& c : cases) {
        int status = 0;
        // declare_ runs again before each case, so each case starts from a freshly declared
        // instance.
        declare_(X_, DP_, U_, nullptr, &status);
        W_[29] = W_[954] = W_[1147] = -1;
        DP_[c.parameter] = 0;
        EXPECT_EQ(runBoundParameters(), 1) << c.parameter;
        EXPECT_EQ(errorText(), c.report);
        // The failure also sets modelStatus to 1.
        EXPECT_EQ(d()->modelStatus, 1);
        EXPECT_TRUE(frameAtStart());
        if (c.storedSlot >= 0) {
            EXPECT_NE(W_[c.storedSlot], -1);
        }
        // W[1147], the chassis body shape's bound mass, comes after all three divisions, so it
        // stays -1 in every row.
        EXPECT_EQ(W_[1147], -1);  // no body-shape value of this run
    }
}

// ---------------------------------------------------------------- rigid bodies

TEST_F(DroneSectionTest, DefaultStartStatesAreTheIdentityAndTheNullQuaternion) {
    for (const Body& b : kBodyRows) W_[b.quaternion] = W_[b.angleStates] = -1;
    ASSERT_EQ(runBoundParameters(), 0);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double quaternion[4] = {0, 0, 0, 1};
    // With zero start angles and acceleration, each body gets the identity orientation, zero
    // resolved acceleration, quaternion (0, 0, 0, 1) with its scalar last, and zero angle states.
    for (const Body& b : kBodyRows) {
        for (int i = 0; i < 9; ++i) EXPECT_EQ(W_[b.A + 36 + i], identity[i]) << b.A;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(W_[b.A + 48 + i], 0) << b.A;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(W_[b.quaternion + i], quaternion[i]) << b.A;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(W_[b.angleStates + i], 0) << b.A;
    }
}

TEST_F(DroneSectionTest, SingleAxisAnglesGiveTheSignTable) {
    // The angle goes on one axis at a time. plus and minus name the entries that hold sin(a) and
    // −sin(a).
    const Body& b = kBodyRows[1];  // droneChassis1.bodyShape1
    const double a = 0.3, s = std::sin(a);
    struct Case {
        int axis;
        int plus[2], minus[2];  // (row, column), 1-based
    } cases[] = {{1, {2, 3}, {3, 2}}, {2, {3, 1}, {1, 3}}, {3, {1, 2}, {2, 1}}};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) DP_[b.D + i] = i + 1 == c.axis ? a : 0.0;
        ASSERT_EQ(runBoundParameters(), 0);
        const double* T = &W_[b.A + 36];
        // The row-major index is 3(row − 1) + (column − 1), so axis 1's plus entry (2, 3) is T[5].
        // T[4(axis − 1)] is the diagonal entry of the rotation axis, which stays 1.
        EXPECT_EQ(T[3 * (c.plus[0] - 1) + c.plus[1] - 1], s) << c.axis;
        EXPECT_EQ(T[3 * (c.minus[0] - 1) + c.minus[1] - 1], -s) << c.axis;
        EXPECT_EQ(T[4 * (c.axis - 1)], 1.0) << c.axis;
    }
}

TEST_F(DroneSectionTest, QuarterTurnOnTheFirstAxisResolvesTheAccelerationAndTheQuaternion) {
    const Body& b = kBodyRows[0];
    DP_[b.D] = kPi / 2;
    DP_[b.D + 8] = 1;  // startAngularAcceleration (0, 0, 1)
    ASSERT_EQ(runBoundParameters(), 0);
    // π/2 about axis 1 turns the rows into (1, 0, 0), (0, 0, 1) and (0, −1, 0).
    const double rows[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(W_[b.A + 36 + i], rows[i], 1e-15) << i;
    const double resolved[3] = {0, 1, 0};
    // The world acceleration (0, 0, 1) resolved in the body is the orientation times it, that is
    // its third column, (0, 1, 0).
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(W_[b.A + 48 + i], resolved[i], 1e-15) << i;
    // A rotation by π/2 about axis 1 puts sin(π/4) first and cos(π/4) last.
    const double q[4] = {std::sin(kPi / 4), 0, 0, std::cos(kPi / 4)};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(W_[b.quaternion + i], q[i], 1e-15) << i;
    // Same sequences: the angle states are the start angles, bit for bit.
    EXPECT_EQ(bitsOf(W_[b.angleStates]), bitsOf(kPi / 2));
}

TEST_F(DroneSectionTest, AxisValuesOtherThanOneAndTwoRotateAboutTheThirdAxis) {
    const Body& b = kBodyRows[2];
    const double a = 0.7;
    DP_[b.D] = a;  // the first angle, on the axis W[A+3] names
    for (double axis : {0.0, 2.5, 4.0, kNaN}) {
        // None of these values is 1 or 2, so each must rotate about axis 3: T[1] = sin a, T[3] =
        // −sin a, T[8] = 1.
        W_[b.A + 3] = axis;
        W_[b.A + 24] = axis;  // keep the sequences equal (NaN is not: the angles are then computed)
        if (std::isnan(axis)) W_[b.A + 24] = 1;
        ASSERT_EQ(runBoundParameters(), 0) << axis;
        EXPECT_EQ(W_[b.A + 36 + 1], std::sin(a)) << axis;
        EXPECT_EQ(W_[b.A + 36 + 3], -std::sin(a)) << axis;
        EXPECT_EQ(W_[b.A + 36 + 8], 1.0) << axis;
    }
}

TEST_F(DroneSectionTest, DifferentSequencesTakeTheAnglesOfTheStartOrientation) {
    const Body& b = kBodyRows[12];  // propellerRev2.bodyShape5
    DP_[b.D] = 0.3;                 // about axis 1 first
    // The start sequence 1, 3, 2 differs from the angle-state sequence, so the angle states are
    // recovered from the orientation. A single 0.3 turn about axis 1 comes out as (0.3, 0, 0)
    // within rounding.
    W_[b.A + 3] = 1;                // startSequence 1, 3, 2
    W_[b.A + 4] = 3;
    W_[b.A + 5] = 2;
    ASSERT_EQ(runBoundParameters(), 0);
    EXPECT_NEAR(W_[b.angleStates], 0.3, 1e-15);  // the angle states keep their sequence 1, 2, 3
    EXPECT_NEAR(W_[b.angleStates + 1], 0, 1e-15);
    EXPECT_NEAR(W_[b.angleStates + 2], 0, 1e-15);
    EXPECT_TRUE(frameAtStart());
    // An invalid angle-state sequence fails inside the call, under its equation text.
    W_[b.A + 25] = 1;
    EXPECT_EQ(runBoundParameters(), 1);
    EXPECT_EQ(errorText(), failedAssertion("input argument 'sequence[1:3]' is not valid",
                                           "sequence[1] <> sequence[2] and sequence[2] <> sequence[3]"));
    // The message log names the call under which the assertion failed.
    EXPECT_TRUE(messagesContain("Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\n"
                                "propellerRev2.bodyShape5.body.R_start, \n"
                                "propellerRev2.bodyShape5.body.sequence_angleStates, \n0)"));
    EXPECT_TRUE(frameAtStart());
}

// ---------------------------------------------------------------- body shapes

TEST_F(DroneSectionTest, ShapeSizesFollowTheWidthFraction) {
    ASSERT_EQ(runBoundParameters(), 0);
    for (const Shape& s : kShapeRows) {
        // Chassis shapes take 0.25 / 20 = 0.0125 and the others 0.154 / 20 = 0.0077. L+6 holds
        // twice the width, for example W[2796] = 0.0154 for the shape at L = 2790.
        const double width = s.chassis ? 0.25 / 20.0 : 0.154 / 20.0;
        for (int slot : {s.L + 1, s.L + 2, s.F + 1, s.F + 2}) EXPECT_EQ(W_[slot], width) << slot;
        EXPECT_EQ(W_[s.L + 6], 2.0 * width) << s.L;
    }
    EXPECT_EQ(W_[1164], 0.0125);
    EXPECT_EQ(W_[2791], 0.0077);
    EXPECT_EQ(W_[2796], 0.0154);
}

TEST_F(DroneSectionTest, ShapeBodiesCopyTheirMassPropertiesAndMirrorTheInertia) {
    const Shape& s = kShapeRows[5];  // propeller1.bodyShape5
    // Four values come first, then the inertia entries I11, I22, I33, I21, I31, I32. All are
    // distinct, so each copy lands visibly.
    const double parameters[10] = {1, 2, 3, 0.02, 11, 22, 33, 21, 31, 32};
    for (int i = 0; i < 10; ++i) DP_[s.D + i] = parameters[i];
    ASSERT_EQ(runBoundParameters(), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(W_[s.C + i], parameters[i]) << i;
    const double inertia[9] = {11, 21, 31, 21, 22, 32, 31, 32, 33};
    // C+41..C+49 fill the symmetric row-major matrix, so each off-diagonal value appears at both
    // mirrored places.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(W_[s.C + 41 + i], inertia[i]) << i;
    // droneChassis1.bodyShape has its mass bound, from DP[184].
    EXPECT_EQ(W_[1147], 0.5);
    EXPECT_EQ(W_[1237], 0.5);
    EXPECT_EQ(W_[1238], 0.001);  // inertia11 follows the centre of mass directly
}

// ---------------------------------------------------------------- chassis cylinder

TEST_F(DroneSectionTest, HollowCylinderMatchesTheTubeFormulas) {
    // With the default 0.01 diameter this gives R = 0.005, r = 0.002 and L = 0.25.
    DP_[173] = 1000;  // density
    DP_[172] = 0.004;
    ASSERT_EQ(runBoundParameters(), 0);
    const double R = 0.005, r = 0.002, L = 0.25;
    // 1000 π 0.25 (2.5e−5 − 4e−6) = 0.00525 π ≈ 0.0165.
    const double mass = 1000 * kPi * L * (R * R - r * r);
    EXPECT_EQ(W_[2162], R);
    EXPECT_EQ(W_[2163], r);
    EXPECT_NEAR(W_[2167], mass, 1e-15);
    // The difference between W[2164] and W[2165] gives the tube's mass.
    EXPECT_NEAR(W_[2164] - W_[2165], mass, 1e-15);
    // A tube's moments: transverse m(3(R^2 + r^2) + L^2)/12, axial m(R^2 + r^2)/2.
    const double transverse = mass * (3 * (R * R + r * r) + L * L) / 12;
    const double axial = mass * (R * R + r * r) / 2;
    EXPECT_NEAR(W_[2166], transverse, 1e-15);
    EXPECT_NEAR(W_[2183], transverse, 1e-15);
    EXPECT_NEAR(W_[2187], transverse, 1e-15);
    EXPECT_NEAR(W_[2191], axial, 1e-17);
    EXPECT_NE(W_[2191], 0.0);
    // The inertia at 2183..2191 is diagonal: transverse at 2183 and 2187, axial at 2191.
    for (int i : {2184, 2185, 2186, 2188, 2189, 2190}) EXPECT_EQ(W_[i], 0) << i;
    // The centre of mass sits at half the length along −z, once in each of two places.
    const double centre[3] = {0, 0, -0.125};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(W_[2180 + i], centre[i]);
        EXPECT_EQ(W_[2213 + i], centre[i]);
    }
    // Later slots copy the mass and the transverse and axial moments.
    EXPECT_EQ(W_[2216], W_[2167]);
    EXPECT_EQ(W_[2217], W_[2183]);
    EXPECT_EQ(W_[2254], W_[2183]);
    EXPECT_EQ(W_[2262], W_[2191]);
    // W[2336] and W[2337] hold the diameter, and W[2338] the ratio 0.004 / 0.01 = 0.4.
    EXPECT_EQ(W_[2336], 0.01);
    EXPECT_EQ(W_[2337], 0.01);
    EXPECT_EQ(W_[2338], 0.4);
    EXPECT_EQ(W_[2485], 1000.0);  // propeller1.torque.Nm_to_m follows the cylinder
}

TEST_F(DroneSectionTest, DefaultCylinderIsMasslessAndSolid) {
    ASSERT_EQ(runBoundParameters(), 0);
    // With the defaults every mass, every moment and the bore ratio are 0, while the centre still
    // sits at −0.125.
    for (int i : {2163, 2164, 2165, 2166, 2167, 2183, 2187, 2191, 2338}) EXPECT_EQ(W_[i], 0) << i;
    EXPECT_EQ(W_[2182], -0.125);
}

TEST_F(DroneSectionTest, CylinderErrorsKeepTheStepsBeforeThem) {
    // Zero diameter with a negative bore passes the assertion and stops at the ratio.
    DP_[171] = 0;
    DP_[172] = -0.001;
    W_[2336] = W_[2338] = W_[2485] = -1;
    EXPECT_EQ(runBoundParameters(), 1);
    EXPECT_EQ(errorText(), divisionByZero("droneChassis1.bodyCylinder.innerDiameter",
                                          "droneChassis1.bodyCylinder.diameter", "(-0.001) / (0)"));
    // W[2336] is written before the ratio and holds the zero diameter; W[2338] and W[2485] come
    // after it and stay -1.
    EXPECT_EQ(W_[2336], 0);
    EXPECT_EQ(W_[2338], -1);
    EXPECT_EQ(W_[2485], -1);
    EXPECT_TRUE(frameAtStart());

    // A zero length direction fails the normalisation, after the masses.
    DP_[171] = 0.01;
    DP_[172] = 0;
    DP_[173] = 1000;
    // The normalisation comes after the mass W[2167] and before the centre W[2180].
    W_[2141] = W_[2142] = W_[2143] = 0;
    W_[2167] = W_[2180] = -1;
    EXPECT_EQ(runBoundParameters(), 1);
    EXPECT_EQ(errorText(), failedAssertion("Vector v={0,0,0} shall be normalized (= v/sqrt(v*v)), but this results "
                                           "in a division by zero.\nProvide a non-zero vector!",
                                           "Modelica.Math.Vectors.length(v) > 0.0"));
    EXPECT_TRUE(messagesContain("Modelica.Math.Vectors.normalizeWithAssert(droneChassis1.bodyCylinder.lengthDirection)"));
    EXPECT_NE(W_[2167], -1);
    EXPECT_EQ(W_[2180], -1);
    EXPECT_TRUE(frameAtStart());
}

// ---------------------------------------------------------------- sensor shapes and the head

TEST_F(DroneSectionTest, SensorShapesMeasureTheirPoints) {
    ASSERT_EQ(runBoundParameters(), 0);
    // With the default points both sensor shapes are all zero.
    for (int i = 8200; i <= 8205; ++i) EXPECT_EQ(W_[i], 0) << i;
    for (int i = 8405; i <= 8410; ++i) EXPECT_EQ(W_[i], 0) << i;
    DP_[387] = 3;  // gPS.fixed.r
    DP_[388] = 4;
    DP_[401] = 1e200;  // accelerometer.fixed.r_shape: s overflows, no error
    ASSERT_EQ(runBoundParameters(), 0);
    const double gps[6] = {3, 4, 0, 5, 0.25, 0.25};
    // r = (3, 4, 0) gives the length sqrt(9 + 16) = 5 at W[8203].
    for (int i = 0; i < 6; ++i) EXPECT_EQ(W_[8200 + i], gps[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(W_[8265 + i], gps[i]) << i;  // the GPS reference of the head
    EXPECT_EQ(W_[8405], -1e200);
    // The last three accelerometer slots reach infinity from the overflowing 1e200, and the
    // section goes on.
    for (int i = 8408; i <= 8410; ++i) EXPECT_EQ(W_[i], std::numeric_limits<double>::infinity()) << i;
    const std::vector<double> t = temporaries();
    // Temporaries 7 and 8 hold the GPS r components, and temporary 10 holds the negated
    // accelerometer value.
    EXPECT_EQ(t[7], 3);
    EXPECT_EQ(t[8], 4);
    EXPECT_EQ(t[10], -1e200);
}

TEST_F(DroneSectionTest, NaNPositionStopsAtTheSquareRootAfterEveryBody) {
    DP_[387] = kNaN;
    // The -1 seeds show the order: every body's start state, then the GPS direction, then the
    // failing length, with the accelerometer and the head after it.
    W_[7468] = W_[8203] = W_[8405] = W_[8265] = W_[1301] = -1;
    EXPECT_EQ(runBoundParameters(), 1);
    EXPECT_EQ(errorText(),
              "\nModel error - sqrt ((gPS.fixed.r[1]-gPS.fixed.r_shape[1])*(gPS.fixed.r[1]-gPS.fixed.r_shape[1])+"
              "(gPS.fixed.r[2]-gPS.fixed.r_shape[2])*(gPS.fixed.r[2]-gPS.fixed.r_shape[2])+"
              "(gPS.fixed.r[3]-gPS.fixed.r_shape[3])*(gPS.fixed.r[3]-gPS.fixed.r_shape[3])) = sqrt (nan)\n");
    EXPECT_EQ(W_[7468], 0);                 // the last body's angle states are stored
    EXPECT_TRUE(std::isnan(W_[8200]));      // the GPS direction too
    EXPECT_EQ(W_[8203], -1);                // not its length
    EXPECT_EQ(W_[8405], -1);                // nor the accelerometer
    EXPECT_EQ(W_[8265], -1);                // nor the head
    EXPECT_EQ(W_[1301], -1);
    EXPECT_TRUE(frameAtStart());
}

TEST_F(DroneSectionTest, HeadStoresGravityAndTheGpsReference) {
    // DP[0] feeds W[quaternion − 1] of every body, negated. DP[228], DP[278], DP[328] and DP[379]
    // each feed one further slot, negated, so 0 becomes −0.0.
    DP_[0] = 3.5;
    DP_[228] = 1;
    DP_[278] = 2;
    DP_[328] = 0;
    DP_[379] = 4;
    ASSERT_EQ(runBoundParameters(), 0);
    for (const Body& b : kBodyRows) EXPECT_EQ(W_[b.quaternion - 1], -3.5) << b.quaternion;
    EXPECT_EQ(W_[3268], -1);
    EXPECT_EQ(W_[4694], -2);
    EXPECT_EQ(bitsOf(W_[6120]), bitsOf(-0.0));
    EXPECT_EQ(W_[7547], -4);
}

// ---------------------------------------------------------------- isolation

// Changing one parameter of one member changes only that member's slots.
class MemberIsolationTest : public DroneSectionTest {
protected:
    // Runs once for a baseline, changes one parameter and runs again. It requires at least one
    // slot to change and every changed slot to lie in allowed, then restores the parameter for the
    // next call.
    void expectOnly(int parameter, double value, const std::set<int>& allowed, const std::string& what) {
        ASSERT_EQ(runBoundParameters(), 0);
        const std::vector<double> before = W_;
        const double saved = DP_[parameter];
        DP_[parameter] = value;
        ASSERT_EQ(runBoundParameters(), 0) << what;
        const std::vector<int> changed = changedSlots(before);
        EXPECT_FALSE(changed.empty()) << what;
        for (int slot : changed) EXPECT_TRUE(allowed.count(slot)) << what << " changed W[" << slot << "]";
        DP_[parameter] = saved;
    }
};

TEST_F(MemberIsolationTest, ControllerGainsAndLimiters) {
    // Each of a controller's three gains may move only its own numerator b1..b3.
    for (const Controller& c : kControllerRows) {
        for (int g = 0; g < 3; ++g) {
            std::set<int> allowed;
            addRange(allowed, c.S + 1, 3);
            expectOnly(c.ki + g, 7.0, allowed, std::string(c.name) + " gain " + std::to_string(g));
        }
    }
    const int limiters[3][2] = {{54, 1068}, {59, 1074}, {78, 1133}};  // uMax parameter, uMin
    // Each limiter's uMax may move only its uMin slot.
    for (const auto& l : limiters) expectOnly(l[0], 0.25, {l[1]}, "limiter uMax " + std::to_string(l[0]));
}

TEST_F(MemberIsolationTest, ShapeParameters) {
    for (const Shape& s : kShapeRows) {
        const bool bound = s.D == 88;  // droneChassis1.bodyShape: no mass parameter
        const int parameters = bound ? 9 : 10;
        for (int p = 0; p < parameters; ++p) {
            std::set<int> allowed;
            // A shape parameter may move only the ten copies and the nine inertia entries.
            addRange(allowed, s.C, 10);
            addRange(allowed, s.C + 41, 9);
            expectOnly(s.D + p, 0.125 + p, allowed, "shape at C=" + std::to_string(s.C) + " parameter " +
                                                      std::to_string(p));
        }
    }
}

TEST_F(MemberIsolationTest, BodyStartParameters) {
    for (const Body& b : kBodyRows)
        for (int p : {0, 1, 2, 3, 6, 8}) expectOnly(b.D + p, 0.4, bodySlots(b), "body A=" + std::to_string(b.A));
}

TEST_F(MemberIsolationTest, CylinderAndSensorParameters) {
    std::set<int> cylinder;
    // The cylinder's parameters may touch any slot from 2162 through 2338, 177 slots in all.
    addRange(cylinder, 2162, 2338 - 2162 + 1);
    for (int p : {171, 172, 173}) expectOnly(p, p == 171 ? 0.02 : 0.001, cylinder, "cylinder " + std::to_string(p));
    std::set<int> gps, accelerometer;
    addRange(gps, 8200, 6);
    addRange(gps, 8265, 3);  // the GPS reference of the head
    addRange(accelerometer, 8405, 6);
    // GPS parameters 387..392 may touch their six shape slots and the head's GPS reference;
    // accelerometer parameters 398..403 may touch only their own six.
    for (int p = 387; p < 393; ++p) expectOnly(p, 1.5, gps, "gPS.fixed " + std::to_string(p));
    for (int p = 398; p < 404; ++p) expectOnly(p, 1.5, accelerometer, "accelerometer.fixed " + std::to_string(p));
}

// ---------------------------------------------------------------- through the evaluation routine

TEST_F(DroneSectionTest, EvaluationRoutineRunsTheSectionAndUnwindsItsErrors) {
    // Calls the full evaluation routine with request and level 0 at time 0 and returns QiErr; the
    // section messages are cleared first.
    auto evaluate = [&] {
        int request = 0, level = 0, QiErr = 0;
        double time = 0.0;
        fmutest::sectionMessages().clear();
        dsblock_(&request, &level, &time, X_, nullptr, U_, DP_, nullptr, nullptr, F_, Y_, W_.data(), QZ_,
                 &timeEvents_, &flags_, nullptr, d(), &QiErr, 0);
        return QiErr;
    };
    ASSERT_EQ(evaluate(), 0);
    // These values show the section ran inside the routine.
    EXPECT_EQ(W_[58], 0.0625);
    EXPECT_NEAR(W_[955], 81.505, 1e-12);
    // A zero sample period fails as in ZeroDivisorsStopTheSectionWithTheirGuardTexts, and the
    // routine passes the 1 out as QiErr. W[954], stored before the division, holds 0.
    DP_[12] = 0;
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(errorText(), divisionByZero("controlModule.discretePID.kd", "controlModule.discretePID.samplePeriod",
                                          "(0.8) / (0)"));
    EXPECT_EQ(W_[954], 0);
    EXPECT_TRUE(frameAtStart());
}

}  // namespace
