// The drone's equation frame: the constant section after an initialisation,
// the chunk gates and section openings, and the discrete-change check on the
// drone's sampled controllers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/model/equations/constant_section.hpp"
#include "fmu/model/equations/equation_chunks.hpp"
#include "fmu/model/equations/equation_driver.hpp"
#include "fmu/model/structure/evaluation.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "fmu/model/structure/model_queries.hpp"
#include "fmu/model/structure/string_variables.hpp"
#include "fmu/support/model_messages.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"
#include "tests/fmu/support/trap_support.hpp"

namespace {

using fmutest::bitsOf;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kW = 8457;

constexpr int kDiscreteAuxiliaries[] = {963,  964,  979,  992,  993,  1008, 1018, 1019, 1035,
                                        1051, 1052, 1067, 1088, 1089, 1104, 1116, 1117, 1132};

// The propellers' torques and forces (level-2 results) that level 3 draws.
constexpr int kArrowLoads[] = {2478, 2479, 2480, 3338, 3863, 3904, 3905, 3906, 4764, 5289,
                               5330, 5331, 5332, 6190, 6714, 6757, 6758, 6759, 7617, 8141};

std::vector<std::string> g_lines;
void captureLine(const char* text, int, int) { g_lines.emplace_back(text); }

// One drone instance's arrays and records, evaluated in-process.
class DroneEquationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        record_ = std::make_unique<ModelInstanceData>();
        initModelData(d());
        d()->timeEvents = &timeEvents_;
        d()->flags = &flags_;
        timeEvents_.nextTimeEvent = 1e100;
        W_.assign(kW, kNaN);  // entries nothing writes stay NaN
        int status = 0;
        declare_(X_, DP_, U_, nullptr, &status);  // the bound parameters divide by some defaults
        // The sampled controllers' variables hold numbers (the later
        // sections compute them); a NaN would count as a change on every pass.
        for (int i : kDiscreteAuxiliaries) W_[i] = 0.0;
        // Likewise the propellers' thrust forces, which the initial
        // accelerations read.
        for (int i : {3338, 4764, 6190, 7617}) W_[i] = 0.0;
        seedChassisOrientation();
        // So do the loads that level 3 draws as arrows (a NaN load has no length).
        for (int i : kArrowLoads) W_[i] = 0.0;
        // And the chassis orientation (level 2) from which the controllers'
        // accelerometer angles come: aligned with the world, at rest.
        for (int i = 0; i < 12; ++i) W_[8368 + i] = i < 9 && i % 4 == 0 ? 1.0 : 0.0;
        g_lines.clear();
        altivex::setModelMessageSink(&captureLine);
    }
    void TearDown() override { altivex::setModelMessageSink(&fmiModelMessage); }

    // The chassis orientation that the initialisation leaves (the identity,
    // Q[4] = 1), with the selection of Q[1], Q[2], Q[3] and its states, and
    // the world's gravity direction: level 1 starts from a consistent point.
    void seedChassisOrientation() {
        const double q[4] = {0, 0, 0, 1};
        const double u[4] = {q[0], q[3], q[1], q[2]};  // solver order Q[1], Q[4], Q[2], Q[3]
        for (int i = 0; i < 4; ++i) {
            W_[2044 + i] = q[i];
            d()->stepMemory[i] = u[i];
            d()->stepMemoryPrevious[i] = u[i];
        }
        const double P[12] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int i = 0; i < 12; ++i) W_[8445 + i] = P[i];
        for (int k = 0; k < 3; ++k) X_[21 + k] = 0.0;
        W_[25] = 0, W_[26] = 0, W_[27] = -1;
    }

    ModelInstanceData* d() { return record_.get(); }
    int evaluate(int request, int runState = 0, double time = 0.0) {
        setRunState(d(), runState);
        int QiErr = 0;
        dsblock_(&request, &level_, &time, X_, nullptr, U_, DP_, nullptr, nullptr, F_, Y_, W_.data(), QZ_,
                 &timeEvents_, &flags_, nullptr, d(), &QiErr, 0);
        return QiErr;
    }
    altivex::EquationFrame frame(int* request, int* QiErr) {
        return altivex::EquationFrame{request, &level_, &time_, X_, nullptr, U_, DP_, nullptr, nullptr, F_, Y_,
                                      W_.data(), QZ_, &timeEvents_, &flags_, nullptr, d(), QiErr};
    }
    void expectRow(int first, std::vector<double> values) {
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(W_[first + i], values[i]) << "W[" << first + i << "]";
    }

    std::unique_ptr<ModelInstanceData> record_;
    TimeEventRecord timeEvents_{};
    ModelFlagRecord flags_{};
    double X_[24] = {}, F_[24] = {}, U_[3] = {}, Y_[3] = {}, DP_[409] = {}, QZ_[20] = {};
    std::vector<double> W_;
    int level_ = -1;
    double time_ = 0.0;
};

const std::vector<double> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
std::vector<double> identityThenZeros(int zeros) {
    std::vector<double> v = kIdentity;
    v.resize(9 + zeros, 0.0);
    return v;
}

TEST_F(DroneEquationsTest, ConstantSectionHoldsItsRowsAfterAnInitialisation) {
    ASSERT_EQ(evaluate(0), 0);
    expectRow(0, {0, 0, 0});
    expectRow(3, identityThenZeros(6));
    expectRow(18, {0, 0, 0, 1, 1, 1, 2});
    expectRow(25, {0, 0, -1, 0.5});  // ..., world.axisLength
    expectRow(30, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25});  // ..., world.gravityArrowLength
    expectRow(42, {0, 230, 0, 0, 230, 0, 1, 0.2, 0.1, 0.05, 0.1, 0.05, 1.0 / 9.0, 0.025, 1, 1});
    expectRow(63, {0.525});
    expectRow(8313, {0, 0, 0, 2, 0, 0, 0});
    expectRow(8320, identityThenZeros(6));
    expectRow(8335, {0, 0, 0});
    expectRow(8338, identityThenZeros(15));
    expectRow(8365, {1, 2, 3});
    expectRow(8380, {0, 0, 0, 0, 0, 0});
    expectRow(8386, identityThenZeros(9));
    expectRow(8404, {1});
    expectRow(8411, {155, 155, 155});
    expectRow(8414, identityThenZeros(6));
    expectRow(8429, {155, 155, 155, 0});
    // Shape codes 9.87e25 + c * 1e20: sphere 102, cylinder 103, cone 104,
    // pipecylinder 110.
    EXPECT_EQ(W_[8443], 9.87103e25);
    EXPECT_EQ(W_[104], 9.87103e25);
    EXPECT_EQ(W_[258], 9.87103e25);
    EXPECT_EQ(W_[155], 9.87104e25);
    EXPECT_EQ(W_[1371], 9.87102e25);
    EXPECT_EQ(W_[2366], 9.8711e25);
    expectRow(7532 - 15, {0, 0, 128, 255, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0});
    expectRow(894, {0, 0, -1, 0, 1, 0, 89000});
    expectRow(941, {0, 0, -1, 0, 1, 0, 89000});
    EXPECT_EQ(W_[1266], 1.0 / 27.0);
    EXPECT_EQ(W_[2402], -1.0 / 18.0);
    EXPECT_EQ(W_[3280], 4);
    // 3 x 0.025, one unit in the last place above the double nearest 0.075.
    EXPECT_EQ(bitsOf(W_[2512]), 0x3FB3333333333334u);
    // The world's derived lengths between the constants are bound parameters.
    EXPECT_EQ(W_[29], 0.0125);
    EXPECT_EQ(W_[58], 0.0625);
    // The last entries: the accelerometer shape's material code (the gPS
    // shape's) and the state selection of the chassis quaternion (default
    // start: Q[1], Q[2], Q[3] are the states).
    EXPECT_EQ(W_[8444], W_[8239]);
    expectRow(8445, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

TEST_F(DroneEquationsTest, ConstantSectionHoldsWhatTheBoundParametersRead) {
    ASSERT_EQ(evaluate(0), 0);
    // Two blocks per body shape ending at its length W[L] and frame length W[F].
    struct Shape {
        int L, F;
        std::vector<double> axis;
        double length;
    } shapes[] = {
        {1163, 1209, {0, 0.25, 0}, 0.25},      {1406, 1452, {0.25, 0, 0}, 0.25},
        {1652, 1698, {0, -0.25, 0}, 0.25},     {1898, 1944, {-0.25, 0, 0}, 0.25},
        {2790, 2842, {0.154, 0, 0}, 0.154},    {3042, 3094, {-0.154, 0, 0}, 0.154},
        {4216, 4268, {0.154, 0, 0}, 0.154},    {4468, 4520, {-0.154, 0, 0}, 0.154},
        {5642, 5694, {0.154, 0, 0}, 0.154},    {5894, 5946, {-0.154, 0, 0}, 0.154},
        {7069, 7121, {0.154, 0, 0}, 0.154},    {7321, 7373, {-0.154, 0, 0}, 0.154},
    };
    for (const Shape& s : shapes) {
        std::vector<double> block = s.axis;
        block.insert(block.end(), {0, 1, 0, s.length});
        expectRow(s.L - 6, block);
        expectRow(s.F - 6, block);
    }
    // Rigid bodies: start sequence, angle-state sequence, start rotation vector.
    for (int A : {1248, 1494, 1740, 1986, 2227, 2875, 3127, 4301, 4553, 5727, 5979, 7154, 7406}) {
        expectRow(A + 3, {1, 2, 3});
        expectRow(A + 24, {1, 2, 3});
        expectRow(A + 45, {0, 0, 0});
    }
    // Chassis cylinder: r_shape, lengthDirection, length, principal axes and
    // the off-diagonal inertia elements.
    expectRow(2138, {0, 0, 0, 0, 0, -0.25, 0.25});
    expectRow(2168, {0, 0, -1, 0, 1, 0, 1, 0, 0});
    for (int first : {2184, 2188, 2220, 2255, 2259}) expectRow(first, {0, 0, 0});
}

TEST_F(DroneEquationsTest, ConstantStatementsWriteDistinctEntriesAndRunAgainUnchanged) {
    std::set<int> written;
    int stores = 0;
    for (const altivex::ConstantShare& share : altivex::drone::kConstantSection) {
        for (int i = 0; i < share.scalarCount; ++i, ++stores) written.insert(share.scalars[i].index);
        for (int i = 0; i < share.vectorCount; ++i)
            for (int j = 0; j < share.vectors[i].length; ++j, ++stores)
                written.insert(share.vectors[i].index + j);
    }
    EXPECT_EQ(static_cast<int>(written.size()), stores) << "an entry is written twice";
    EXPECT_LT(*written.rbegin(), 8444);
    ASSERT_EQ(evaluate(0), 0);
    const std::vector<double> first = W_;
    ASSERT_EQ(evaluate(0), 0);
    for (int i : written) EXPECT_EQ(W_[i], first[i]) << i;
}

// What each routine of the section stores: single stores, table copies and
// the W entries they set; then the values across the section (31 of them),
// by single stores and from tables.
TEST(DroneConstantSection, RoutineSharesAndValuesHaveTheirTotals) {
    struct Share {
        int stores, copies, entries;
    } const shares[] = {{187, 0, 187},   {149, 58, 346}, {130, 110, 584}, {165, 85, 619},
                        {155, 95, 478},  {151, 99, 482}, {115, 135, 805}, {157, 93, 642},
                        {160, 90, 621},  {161, 89, 708}, {25, 10, 112}};
    std::map<std::uint64_t, std::pair<int, int>> byValue;  // bits -> stores, entries from tables
    std::set<const double*> tables;
    for (int n = 0; n < altivex::drone::kConstantShares; ++n) {
        SCOPED_TRACE(n);
        const altivex::ConstantShare& share = altivex::drone::kConstantSection[n];
        int entries = share.scalarCount;
        for (int i = 0; i < share.scalarCount; ++i) ++byValue[bitsOf(share.scalars[i].value)].first;
        for (int i = 0; i < share.vectorCount; ++i) {
            const altivex::VectorConstant& v = share.vectors[i];
            EXPECT_GE(v.length, 3);
            EXPECT_LE(v.length, 24);
            tables.insert(v.table);
            entries += v.length;
            for (int j = 0; j < v.length; ++j) ++byValue[bitsOf(v.table[j])].second;
        }
        EXPECT_EQ(share.scalarCount, shares[n].stores);
        EXPECT_EQ(share.vectorCount, shares[n].copies);
        EXPECT_EQ(entries, shares[n].entries);
    }
    EXPECT_EQ(tables.size(), 85u);
    struct Value {
        double value;
        int stores, fromTables;
    } const values[] = {
        {0, 921, 2928},         {1, 182, 507},          {128, 0, 119},          {255, 0, 119},
        {0.025, 96, 17},        {3 * 0.025, 88, 0},     {2, 32, 54},            {3, 27, 54},
        {0.154, 24, 36},        {9.87103e25, 49, 0},    {155, 0, 48},           {0.25, 17, 20},
        {-1, 24, 9},            {9.87104e25, 24, 0},    {0.05, 12, 10},         {1.0 / 9, 18, 3},
        {0.525, 1, 20},         {4, 4, 16},             {-0.154, 0, 20},        {244, 0, 16},
        {-0.25, 0, 15},         {0.1, 8, 6},            {1.0 / 27, 13, 0},      {9.87102e25, 13, 0},
        {-0.05, 0, 4},          {230, 0, 4},            {89000, 0, 2},          {0.5, 0, 1},
        {0.2, 0, 1},            {-1.0 / 18, 1, 0},      {9.8711e25, 1, 0},
    };
    EXPECT_EQ(byValue.size(), std::size(values));
    for (const Value& v : values) {
        const auto it = byValue.find(bitsOf(v.value));
        ASSERT_NE(it, byValue.end()) << v.value;
        EXPECT_EQ(it->second.first, v.stores) << v.value;
        EXPECT_EQ(it->second.second, v.fromTables) << v.value;
    }
}

// Every auxiliary is either a constant of the section or computed by a
// later section, and no later section, at the initialisation or after it
// (derivatives, outputs, level 3, crossing checks, sample events), changes
// a constant.
TEST_F(DroneEquationsTest, ConstantsAndComputedAuxiliariesFillTheVectorApart) {
    std::vector<double> constants(kW, kNaN);
    for (const altivex::ConstantShare& share : altivex::drone::kConstantSection)
        altivex::storeConstants(constants.data(), share);
    std::vector<int> constant;
    for (int i = 0; i < kW; ++i)
        if (!std::isnan(constants[i])) constant.push_back(i);
    EXPECT_EQ(constant.size(), 5584u);
    const auto expectConstantsKept = [&](const char* when) {
        for (int i : constant) EXPECT_EQ(bitsOf(W_[i]), bitsOf(constants[i])) << "W[" << i << "] " << when;
    };
    ASSERT_EQ(evaluate(0), 0);
    for (int i = 0; i < kW; ++i) EXPECT_FALSE(std::isnan(W_[i])) << "W[" << i << "] is never written";
    expectConstantsKept("after the initialisation");
    for (int request : {1, 2, 3, 4}) EXPECT_EQ(evaluate(request, 0, 0.005), 0) << request;
    d()->eventFlag = 1;
    EXPECT_LE(evaluate(3, 0, 0.01), 0);
    d()->eventFlag = 0;
    EXPECT_EQ(evaluate(3, 0, 0.015), 0);
    expectConstantsKept("after the evaluations");
}

// The text of a String slot: "x", "y", then the visual shapes' types.
const char* expectedSlotText(int slot) {
    static const std::set<int> spheres = {20, 24, 28, 32, 35, 43, 47, 62, 66, 81, 85, 100, 104};
    static const std::set<int> cones = {3,  7,  11, 16, 37, 38, 50, 52, 53, 56,  57,  69,
                                        71, 72, 75, 76, 88, 90, 91, 94, 95, 107, 109, 110};
    return slot == 0                      ? "x"
           : slot == 1                    ? "y"
           : spheres.count(slot)          ? "sphere"
           : cones.count(slot)            ? "cone"
           : (slot == 33 || slot == 34)   ? "pipecylinder"
                                          : "cylinder";
}

TEST(DroneStringVariables, SlotTextsNameTheShapeTypes) {
    const auto& texts = altivex::drone::kStringVariableTexts;
    for (int slot = 0; slot < altivex::drone::kStringVariableSlots; ++slot)
        EXPECT_STREQ(texts[slot], expectedSlotText(slot)) << slot;
}

TEST_F(DroneEquationsTest, StringSlotsHoldTheirTextsAfterAnInitialisation) {
    for (int slot = 0; slot < altivex::drone::kStringVariableSlots; ++slot)
        ASSERT_STREQ(getStringVariable(d(), slot), "") << slot;
    ASSERT_EQ(evaluate(0), 0);
    for (int slot = 0; slot < altivex::drone::kStringVariableSlots; ++slot)
        EXPECT_STREQ(getStringVariable(d(), slot), expectedSlotText(slot)) << slot;
    EXPECT_THAT(g_lines, ::testing::IsEmpty());
}

TEST_F(DroneEquationsTest, ChunkGatesHoldBackTheSection) {
    int request = 0;
    struct Case {
        int restartFlag, QiErr, sectionActive, modelStatus;
        bool writes;
        int QiErrAfter;
    } cases[] = {
        {0, 0, 1, 0, true, 0},       {0, -999, 1, 0, true, -999}, {1, 0, 1, 0, false, 0},
        {0, 1, 1, 0, false, 1},      {0, 0, 0, 0, false, 0},      {0, 0, 0, 7, false, 7},
    };
    for (const Case& c : cases) {
        W_.assign(kW, kNaN);
        d()->restartFlag = c.restartFlag;
        d()->sectionActive = c.sectionActive;
        d()->modelStatus = c.modelStatus;
        int QiErr = c.QiErr;
        altivex::EquationFrame f = frame(&request, &QiErr);
        altivex::drone::equationChunk03(f);
        const altivex::ScalarConstant& store = altivex::drone::kConstantSection[3].scalars[0];
        EXPECT_EQ(W_[store.index] == store.value, c.writes) << c.restartFlag << c.QiErr << c.sectionActive;
        EXPECT_EQ(QiErr, c.QiErrAfter);
        setStringVariable(d(), "", 26);
        QiErr = c.QiErr;
        altivex::drone::equationChunk02(f);
        EXPECT_STREQ(getStringVariable(d(), 26), c.writes ? "cylinder" : "") << c.restartFlag << c.QiErr;
    }
}

TEST_F(DroneEquationsTest, DriverRunsNothingAfterAnErrorAndPassesTheStatusOn) {
    int request = 0;
    int QiErr = 1;
    d()->initFlag = 1;
    altivex::EquationFrame f = frame(&request, &QiErr);
    altivex::drone::modelEquations(f);
    const altivex::ScalarConstant& own = altivex::drone::kConstantSection[0].scalars[0];
    const altivex::ScalarConstant& chunk = altivex::drone::kConstantSection[1].scalars[0];
    EXPECT_EQ(W_[own.index], own.value);        // the routine's own statements ran
    EXPECT_TRUE(std::isnan(W_[chunk.index]));  // no chunk did
    d()->modelStatus = 5;
    QiErr = 0;
    d()->initFlag = 0;
    altivex::drone::equationDriver(f);
    EXPECT_EQ(QiErr, 5);
}

TEST_F(DroneEquationsTest, LevelGatesOpenByRequestLevelEventOrCrossingCheck) {
    struct Case {
        int request, level, eventFlag;
        int levelAfter, levelAfterLevel3;
    } cases[] = {
        {1, 1, 0, 1, 1},  // outputs already valid: nothing opens
        {2, 1, 0, 2, 2},  // derivatives: level 2 opens
        {3, 2, 0, 2, 3},  // all auxiliaries: level 3 too
        {1, 3, 1, 2, 3},  // an event opens every level
        {4, 3, 0, 2, 3},  // a crossing check always evaluates
    };
    // Level 3 runs on the constants and bound parameters of an initialisation,
    // bound to this thread as in an evaluation.
    ASSERT_EQ(evaluate(0), 0);
    ASSERT_NE(bindModelData(d()), nullptr);
    for (const Case& c : cases) {
        int request = c.request;
        int QiErr = 0;
        level_ = c.level;
        d()->eventFlag = c.eventFlag;
        d()->initFlag = 0;
        altivex::EquationFrame f = frame(&request, &QiErr);
        altivex::drone::equationChunk23(f);
        EXPECT_EQ(level_, c.levelAfter) << c.request << c.level << c.eventFlag;
        EXPECT_EQ(fmutest::runTrapped([&] { altivex::drone::equationChunk30(f); }), 0);
        EXPECT_EQ(level_, c.levelAfterLevel3) << c.request << c.level << c.eventFlag;
    }
    unbindModelData(d());
}

TEST_F(DroneEquationsTest, InitialEventPassAsksForTheNextHomotopyStep) {
    int request = 0;
    int QiErr = 0;
    d()->initFlag = 1;
    d()->eventFlag = 1;  // an initialisation is an event evaluation
    d()->homotopyActive = 1;
    d()->homotopyLambda = 0.5;
    level_ = 3;
    altivex::EquationFrame f = frame(&request, &QiErr);
    altivex::drone::equationChunk23(f);
    EXPECT_EQ(QiErr, -996);
    EXPECT_EQ(d()->initFlag, 1);
    EXPECT_EQ(level_, 0);  // the levels did not open
    // At lambda 1 the continuation ends and the levels open.
    d()->modelStatus = 0;
    QiErr = 0;
    d()->homotopyLambda = 1.0;
    altivex::drone::equationChunk23(f);
    EXPECT_EQ(QiErr, 0);
    EXPECT_EQ(d()->homotopyActive, 0);
    EXPECT_EQ(level_, 2);
}

TEST_F(DroneEquationsTest, ChangedSampledOutputsGiveTheirEventResult) {
    W_.assign(kW, 0.0);
    ASSERT_EQ(evaluate(0), 0);
    EXPECT_EQ(d()->stepMemoryCount, 22);
    struct Case {
        int auxiliary;
        int expected;
    } cases[] = {
        {1008, -995},  // discretePID1.zeroOrderHold.ySample: another pass, unmarked
        {979, -994},   // discretePID.zeroOrderHold.ySample: marked
        {963, -995},   // a transfer-function state: stored, no further pass
    };
    // Events after the sample instant 0.25, so that no controller overwrites
    // the value; 0.25 stays within the limiter behind discretePID1.
    evaluate(5, 0, 0.25);
    for (const Case& c : cases) {
        W_[c.auxiliary] = 0.25;
        EXPECT_EQ(evaluate(5, 0, 0.255), c.expected) << c.auxiliary;
        EXPECT_EQ(d()->eventIteration, c.auxiliary == 963 ? 1 : 2) << c.auxiliary;
        W_[c.auxiliary] = 0.0;
        evaluate(5, 0, 0.255);
    }
}

TEST_F(DroneEquationsTest, DiscreteCheckResetsAtInitialisationAndTreatsNaNAsAChange) {
    for (double& v : d()->discretePreviousValues) v = 9.0;
    d()->initFlag = 1;
    d()->eventFlag = 1;
    d()->runState = 0;
    time_ = 0.0;
    W_.assign(kW, 0.0);
    int request = 0, QiErr = 0;
    altivex::EquationFrame f = frame(&request, &QiErr);
    altivex::runDiscreteCheck(f, 1, 0);
    for (double v : d()->discretePreviousValues) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(d()->discreteChanged, 1);
    // NaN on both sides is a change on every check.
    d()->initFlag = 0;
    W_[1008] = kNaN;
    for (int check = 0; check < 2; ++check) {
        d()->discreteChanged = 0;
        altivex::runDiscreteCheck(f, 1, 0);
        EXPECT_EQ(d()->discreteChanged, 1) << check;
    }
}

TEST_F(DroneEquationsTest, DiscreteChangesAreLoggedDuringInitialisationOnlyWithBitFour) {
    W_.assign(kW, 0.0);
    int request = 0, QiErr = 0;
    altivex::EquationFrame f = frame(&request, &QiErr);
    d()->initFlag = 1;
    d()->eventFlag = 1;
    d()->runState = 3;  // no reset of the stored values
    W_[992] = 2.0;
    flags_.logFlags = 0x2;
    altivex::runDiscreteCheck(f, 1, 0);
    EXPECT_TRUE(g_lines.empty());
    flags_.logFlags = 0x6;
    W_[992] = 3.0;
    altivex::runDiscreteCheck(f, 1, 0);
    EXPECT_THAT(g_lines, ::testing::ElementsAre(
                             "  Variable controlModule.discretePID1.transferFunction.x[1] = 3 at time 0"));
}

TEST_F(DroneEquationsTest, StepMemoryKeepsTheSolveStartValues) {
    // The initialisation computes both sources (the chassis quaternion and a
    // motor acceleration); the step memory holds what they end with.
    W_.assign(kW, 0.0);
    W_[2044] = 0.6;  // a unit quaternion with Q[1] among its states: the solve keeps it
    W_[2047] = 0.8;
    F_[14] = 3.0;
    DP_[160] = 0.5;
    ASSERT_EQ(evaluate(0, 0, 0.5), 0);
    EXPECT_EQ(d()->stepMemory[0], W_[2044]);
    EXPECT_EQ(d()->stepMemory[8], F_[14]);
    EXPECT_EQ(d()->stepMemoryTime, 0.5);
}

}  // namespace
