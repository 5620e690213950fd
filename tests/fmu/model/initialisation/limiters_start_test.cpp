// The control module's limiters at the drone's initialisation: limits,
// relations 1 to 6 with their crossing values, homotopy outputs and the
// consistency assertion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fmu/model/initialisation/start_sections.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::bitsOf;
using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

// A NaN upper limit fails the consistency assertion, like any uMax below its uMin = -uMax, because
// the comparison uMax >= uMin is false for NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Sentinel written into every relation value, nominal and crossing slot before a run, so a test
// can tell which of them the section wrote.
constexpr double kUntouched = -123.0;

class LimiterTest : public DroneSectionTest {
protected:
    // Also called at the top of each loop pass to restore a fresh state: it sets the
    // initialisation and event flags, clears the state of relations 1 to 10, gives the three
    // limiters the upper limit 2 and sets DP_[87], the factor on limiter1's input, to 1.
    void SetUp() override {
        DroneSectionTest::SetUp();
        // The first pass of an initialisation: no relation set up yet.
        d()->initFlag = 1;
        d()->eventFlag = 1;
        for (int k = 1; k <= 10; ++k) {
            const altivex::RelationSlot r = altivex::relationOf(d(), k);
            *r.value = kUntouched;
            *r.nominal = kUntouched;
            *r.state = 0;
        }
        for (double& q : QZ_) q = kUntouched;
        DP_[78] = DP_[59] = DP_[54] = 2.0;
        DP_[87] = 1.0;
    }
    int limiters() { return run({drone::limitersAtStart}); }
    // A relation holds when bit 0 of its crossing flag is set.
    bool holds(int k) { return (*altivex::relationOf(d(), k).crossingFlag & 1) != 0; }
    double nominal(int k) { return *altivex::relationOf(d(), k).nominal; }
    double value(int k) { return *altivex::relationOf(d(), k).value; }
};

TEST_F(LimiterTest, OutputIsTheInputBoundedByTheRelations) {
    // Expected values per input u and limit uMax: y is the bounded output, and nominal is the
    // expected nominal of both relations, in every row the larger of |u| and 1, e.g. 1 for u =
    // -0.5.
    struct Case {
        double u, uMax;
        bool above, below;  // relations k and k + 1
        double y, nominal;
    } cases[] = {
        {2.0, 2.0, false, false, 2.0, 2.0},   // at the limit: not above it
        {5.0, 2.0, true, false, 2.0, 5.0},    // the lower relation stays untouched
        {-0.5, 2.0, false, false, -0.5, 1.0},
        {-3.0, 2.0, false, true, -2.0, 3.0},
        {5.0, 0.0, true, false, 0.0, 5.0},    // uMin = -0 passes the check
        {-5.0, 0.0, false, true, -0.0, 5.0},
    };
    // Each limiter by its input: limiter2 reads discretePID5.y, limiter1
    // its own u = k * discretePID1.y, limiter discretePID3.y.
    struct Member {
        // preValue is the pre-value index of the input, with 65 standing for the slot W_[1124];
        // uMaxParameter is the DP slot of uMax; uMin is the W slot of the lower limit; relation is
        // the upper relation k, the lower being k + 1; output is the W slot of y.
        int preValue, uMaxParameter, uMin, relation, output;
    } members[] = {{65, 78, 1133, 1, 1038}, {21, 59, 1074, 3, 1078}, {43, 54, 1068, 5, 1026}};
    for (const Case& c : cases) {
        for (const Member& m : members) {
            SetUp();
            // Only the first member reads W_[1124], so it is held at 0 for the other two.
            W_[1124] = 0.0;  // the first limiter's input (copied from its pre value before)
            if (m.preValue == 65) W_[1124] = c.u;
            else altivex::preValues(d())[m.preValue] = c.u;
            DP_[m.uMaxParameter] = c.uMax;
            SCOPED_TRACE(testing::Message() << "u " << c.u << " uMax " << c.uMax << " relation " << m.relation);
            ASSERT_EQ(limiters(), 0) << errorText();
            const int k = m.relation;
            // uMin is -uMax bit for bit, so uMax = 0 gives -0.
            EXPECT_EQ(bitsOf(W_[m.uMin]), bitsOf(-c.uMax));
            // Example: u = -3 and uMax = 2 make relation k + 1 hold, and y is the lower limit -2.
            EXPECT_EQ(bitsOf(W_[m.output]), bitsOf(c.y));
            EXPECT_EQ(holds(k), c.above);
            // The upper relation's value is u - uMax, e.g. 5 - 2 = 3.
            EXPECT_EQ(value(k), c.u - c.uMax);
            EXPECT_EQ(nominal(k), c.nominal);
            // Both crossing slots of relation k are written and equal.
            EXPECT_EQ(QZ_[2 * k - 2], QZ_[2 * k - 1]);
            EXPECT_NE(QZ_[2 * k - 2], kUntouched);
            // When u is above uMax the lower relation is not evaluated, so all its slots keep the
            // sentinel.
            if (c.above) {
                EXPECT_EQ(value(k + 1), kUntouched);
                EXPECT_EQ(nominal(k + 1), kUntouched);
                EXPECT_EQ(QZ_[2 * k], kUntouched);
                EXPECT_EQ(QZ_[2 * k + 1], kUntouched);
            } else {
                EXPECT_EQ(holds(k + 1), c.below);
                // Its value is u + uMax, e.g. -3 + 2 = -1.
                EXPECT_EQ(value(k + 1), c.u + c.uMax);
                EXPECT_EQ(nominal(k + 1), c.nominal);
                EXPECT_EQ(QZ_[2 * k], QZ_[2 * k + 1]);
            }
            EXPECT_TRUE(frameAtStart());
        }
    }
}

// With homotopy active at lambda 0 the outputs are the unbounded inputs: 5 passes limiter2's limit
// 2, and limiter1 gets 2 * -7 = -14; the section marks homotopy as used.
TEST_F(LimiterTest, HomotopyStartPassesTheInputsOn) {
    d()->homotopyActive = 1;
    d()->homotopyLambda = 0.0;
    d()->homotopyUsed = 0;
    W_[1124] = 5.0;
    altivex::preValues(d())[21] = -7.0;
    altivex::preValues(d())[43] = 0.5;
    DP_[87] = 2.0;
    ASSERT_EQ(limiters(), 0);
    EXPECT_EQ(W_[1038], 5.0);
    EXPECT_EQ(W_[1078], -14.0);
    EXPECT_EQ(W_[1026], 0.5);
    // Relation 1 holds as 5 > 2, and relation 4 holds as -14 < -2.
    EXPECT_TRUE(holds(1));   // the relations are still set up
    EXPECT_TRUE(holds(4));
    EXPECT_EQ(d()->homotopyUsed, 1);
}

// A zero factor leaves the pre value 3 in W_[1000] but makes limiter1's input W_[1077] 0 * 3 = 0,
// which lies inside both limits.
TEST_F(LimiterTest, ZeroGainGivesLimiterOneAZeroInputAndOutput) {
    altivex::preValues(d())[21] = 3.0;
    DP_[87] = 0.0;
    ASSERT_EQ(limiters(), 0);
    EXPECT_EQ(W_[1000], 3.0);
    EXPECT_EQ(W_[1077], 0.0);
    EXPECT_EQ(W_[1078], 0.0);
    EXPECT_FALSE(holds(3));
    EXPECT_FALSE(holds(4));
}

// The assertion runs before a limiter sets up any relation, so every relation value and QZ_[0]
// keep the sentinel; even uMax = -2.5e-7 fails, because uMin = 2.5e-7 is larger.
TEST_F(LimiterTest, InconsistentLimitsFailBeforeAnyRelation) {
    struct Case {
        double uMax;
        std::string upper, lower;
    } cases[] = {{-1.0, "-1", "1"}, {kNaN, "nan", "-nan"}, {-2.5e-7, "-2.5e-07", "2.5e-07"}};
    for (const Case& c : cases) {
        SetUp();
        // DP_[78] is limiter2's uMax, and limiter2 is checked first.
        DP_[78] = c.uMax;
        W_[1124] = 5.0;
        EXPECT_EQ(limiters(), 1);
        EXPECT_EQ(errorText(), failedAssertion("Limiter: Limits must be consistent. However, uMax (=" + c.upper +
                                                   ") < uMin (=" + c.lower + ")",
                                               "controlModule.limiter2.uMax >= controlModule.limiter2.uMin"));
        for (int k = 1; k <= 6; ++k) EXPECT_EQ(value(k), kUntouched) << k;
        EXPECT_EQ(QZ_[0], kUntouched);
        EXPECT_TRUE(frameAtStart());
    }
    // The second limiter fails after the first is done.
    SetUp();
    // This is limiter1's uMax; limiter2 has already written relation 1, but relation 3 is left
    // untouched.
    DP_[59] = -1.0;
    EXPECT_EQ(limiters(), 1);
    EXPECT_EQ(errorText(), failedAssertion("Limiter: Limits must be consistent. However, uMax (=-1) < uMin (=1)",
                                           "controlModule.limiter1.uMax >= controlModule.limiter1.uMin"));
    EXPECT_NE(value(1), kUntouched);
    EXPECT_EQ(value(3), kUntouched);
}

}  // namespace
