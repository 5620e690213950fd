// The initialisation frame of the drone's equations: the gate forms of the
// start-value and initial-equation sections with the discrete change they
// mark, the computed level, the chunk gate and status copy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One evaluation state and the gates it opens, with the discrete change
// that the start gates and the initial gates leave behind.
struct GateCase {
    int initFlag, runState, homotopyActive;
    double lambda;
    int skip;
    int S, SH, SZ, I, IH;
    int markByStart, markByInitial;
};

constexpr GateCase kGateCases[] = {
    // initFlag runState hom lambda skip | S SH SZ I IH | marks
    {1, 0, 0, 1.0, 0, 1, 1, 1, 1, 1, 1, 1},   // plain initialisation pass
    {1, 2, 0, 1.0, 0, 1, 1, 1, 1, 1, 1, 1},   // initialisation call
    {1, 0, 0, 1.0, 1, 1, 1, 1, 0, 0, 1, 0},   // initial equations skipped
    {1, 3, 0, 1.0, 0, 0, 0, 0, 1, 0, 1, 1},   // further event pass
    {1, 4, 0, 1.0, 0, 0, 0, 0, 1, 0, 1, 1},
    {1, 5, 0, 1.0, 1, 0, 0, 0, 0, 0, 1, 0},
    {1, 0, 1, 0.0, 0, 1, 1, 1, 1, 1, 1, 1},   // homotopy start
    {1, 0, 1, -0.0, 0, 1, 1, 1, 1, 1, 1, 1},
    {1, 0, 1, -0.5, 0, 1, 1, 0, 1, 1, 1, 1},  // below the start: SH, IH only
    {1, 0, 1, 0.5, 0, 1, 0, 0, 1, 0, 1, 1},   // homotopy step
    {1, 0, 1, 1.0, 0, 1, 0, 0, 1, 0, 1, 1},
    {1, 0, 1, kNaN, 0, 1, 0, 0, 1, 0, 1, 1},  // NaN fails both homotopy tests
    {1, 0, 0, kNaN, 0, 1, 1, 1, 1, 1, 1, 1},  // no continuation: lambda unread
    {0, 0, 0, 1.0, 0, 0, 0, 0, 0, 0, 0, 0},   // event pass, no initialisation
    {0, 2, 1, 0.0, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, 0, 0, 1.0, 0, 0, 0, 0, 0, 0, 0, 0},   // only the value 1 counts
};

TEST_F(DroneSectionTest, GateFormsFollowInitialisationRunStateHomotopyAndSkip) {
    int QiErr = 0;
    altivex::EquationFrame f = frame(&QiErr);
    for (const GateCase& c : kGateCases) {
        d()->initFlag = c.initFlag;
        d()->runState = c.runState;
        d()->homotopyActive = c.homotopyActive;
        d()->homotopyLambda = c.lambda;
        flags_.skipInitialEquations = c.skip;
        const auto gate = [&](auto form) {
            d()->discreteChanged = 0;
            const int open = form();
            return std::pair<int, int>(open, d()->discreteChanged);
        };
        const auto S = gate([&] { return altivex::startGate(d()); });
        const auto SH = gate([&] { return altivex::startGateNotInSteps(d()); });
        const auto SZ = gate([&] { return altivex::startGateAtHomotopyStart(d()); });
        const auto I = gate([&] { return altivex::initialGate(f); });
        const auto IH = gate([&] { return altivex::initialGateNotInSteps(f); });
        SCOPED_TRACE(testing::Message() << "init " << c.initFlag << " run " << c.runState << " hom "
                                        << c.homotopyActive << " lambda " << c.lambda << " skip " << c.skip);
        EXPECT_EQ(S.first, c.S);
        EXPECT_EQ(SH.first, c.SH);
        EXPECT_EQ(SZ.first, c.SZ);
        EXPECT_EQ(I.first, c.I);
        EXPECT_EQ(IH.first, c.IH);
        for (const auto& g : {S, SH, SZ}) EXPECT_EQ(g.second, c.markByStart);
        for (const auto& g : {I, IH}) EXPECT_EQ(g.second, c.markByInitial);
    }
}

TEST_F(DroneSectionTest, ParameterGatesIgnoreInitialisation) {
    struct Case {
        int parametersChanged, homotopyActive;
        double lambda;
        int P, PZ;
    } cases[] = {
        {1, 0, 1.0, 1, 1}, {1, 1, 0.0, 1, 1}, {1, 1, 0.5, 1, 0}, {1, 1, kNaN, 1, 0}, {0, 0, 1.0, 0, 0},
    };
    for (const auto& c : cases) {
        d()->initFlag = 1;
        d()->discreteChanged = 0;
        d()->parametersChanged = c.parametersChanged;
        d()->homotopyActive = c.homotopyActive;
        d()->homotopyLambda = c.lambda;
        EXPECT_EQ(altivex::parametersGate(d()), c.P);
        EXPECT_EQ(altivex::boundParameterGate(d()), c.PZ);
        EXPECT_EQ(d()->discreteChanged, 0);
    }
}

// Chunk 14 opens the initial equations for the chunks after it, resets the
// computed level in initialisation passes and marks the discrete change.
TEST_F(DroneSectionTest, ChunkFourteenLeavesTheInitialSectionOpenAndTheLevelReset) {
    struct Case {
        int initFlag, runState, skip, QiErr, modelStatus;
        int sectionActive, level, discreteChanged, QiErrAfter;
    } cases[] = {
        {1, 0, 0, 0, 0, 1, 0, 1, 0},        // initialisation pass
        {1, 0, 1, 0, 0, 0, 0, 1, 0},        // skipped: the start sections still reset the level
        {1, 3, 1, 0, 0, 0, 7, 1, 0},        // further pass, skipped: no section resets the level
        {1, 3, 0, 0, 0, 1, 0, 1, 0},        // further pass: the initial sections run
        {0, 0, 0, 0, 0, 0, 7, 0, 0},        // event pass: only the discrete check
        {1, 0, 0, -999, 0, 1, 0, 1, -999},  // terminate requested: the chunk still runs
        {1, 0, 0, -999, 5, 1, 0, 1, 5},     // the model status reaches QiErr
        {1, 0, 0, 1, 0, 9, 7, 0, 1},        // an error: the chunk does nothing
        {1, 0, 0, 1, 3, 9, 7, 0, 3},        // ... but copies the status
    };
    for (const auto& c : cases) {
        d()->initFlag = c.initFlag;
        d()->runState = c.runState;
        d()->parametersChanged = 0;
        d()->sectionActive = 9;
        d()->discreteChanged = 0;
        flags_.skipInitialEquations = c.skip;
        level_ = 7;
        const int QiErr = run({drone::equationChunk14}, c.QiErr, c.modelStatus);
        SCOPED_TRACE(testing::Message() << "init " << c.initFlag << " run " << c.runState << " skip " << c.skip
                                        << " QiErr " << c.QiErr);
        EXPECT_EQ(d()->sectionActive, c.sectionActive);
        EXPECT_EQ(level_, c.level);
        EXPECT_EQ(d()->discreteChanged, c.discreteChanged);
        EXPECT_EQ(QiErr, c.QiErrAfter);
        EXPECT_TRUE(frameAtStart());
    }
}

// Which sections of chunk 14 run, seen by a slot only each of them writes:
// the start stage, the first initial equations, the pre values, the start
// orientation and the rotation matrix head.
TEST_F(DroneSectionTest, ChunkFourteenRunsItsSectionsByTheLifecycleTable) {
    struct Case {
        int initFlag, runState, homotopyActive;
        double lambda;
        int skip;
        bool start, firstInitial, preValues, initial;
    } cases[] = {
        {1, 0, 0, 1.0, 0, true, true, true, true},      // initialisation pass
        {1, 2, 0, 1.0, 1, true, false, true, false},    // ... with the initial equations skipped
        {1, 3, 0, 1.0, 0, false, false, false, true},   // runState 3, 4, 5
        {1, 5, 0, 1.0, 0, false, false, false, true},
        {1, 0, 1, 0.0, 0, true, true, true, true},      // homotopy start
        {1, 0, 1, 0.5, 0, true, false, false, true},    // homotopy step
        {1, 3, 1, 0.5, 0, false, false, false, true},
        {0, 0, 0, 1.0, 0, false, false, false, false},  // event or level request
    };
    for (const auto& c : cases) {
        W_[2502] = 5;
        W_[1187] = kNaN;
        W_[974] = 3;
        altivex::preValues(d())[0] = 7;
        W_[1986] = kNaN;
        W_[1181] = kNaN;
        d()->initFlag = c.initFlag;
        d()->runState = c.runState;
        d()->homotopyActive = c.homotopyActive;
        d()->homotopyLambda = c.lambda;
        d()->parametersChanged = 0;
        flags_.skipInitialEquations = c.skip;
        SCOPED_TRACE(testing::Message() << "init " << c.initFlag << " run " << c.runState << " hom "
                                        << c.homotopyActive << " lambda " << c.lambda << " skip " << c.skip);
        ASSERT_EQ(run({drone::equationChunk14}), 0) << errorText();
        EXPECT_EQ(W_[2502] == 1, c.start);
        EXPECT_EQ(!std::isnan(W_[1187]), c.firstInitial);
        // The pre value comes from the start value when the start stage ran.
        EXPECT_EQ(altivex::preValues(d())[0], c.preValues ? (c.start ? 0 : 3) : 7);
        EXPECT_EQ(W_[1986] == DP_[160], c.initial);
        EXPECT_EQ(!std::isnan(W_[1181]), c.initial);
        EXPECT_EQ(d()->sectionActive, c.initial ? 1 : 0);
        EXPECT_TRUE(frameAtStart());
    }
}

// The chunks after 14 run their body only while the initial equations are open.
TEST_F(DroneSectionTest, ChunkFifteenRunsOnlyInsideTheInitialEquations) {
    struct Case {
        int sectionActive, QiErr;
        bool runs;
    } cases[] = {{1, 0, true}, {1, -999, true}, {0, 0, false}, {1, 1, false}};
    for (const auto& c : cases) {
        Y_[0] = kNaN;
        d()->sectionActive = c.sectionActive;
        run({drone::equationChunk15}, c.QiErr);
        EXPECT_EQ(!std::isnan(Y_[0]), c.runs) << c.sectionActive << " " << c.QiErr;
    }
}

// The generated guards: a zero denominator of either sign is a model error
// naming both operands, a NaN one divides; a square root takes -0 and
// refuses NaN.
TEST_F(DroneSectionTest, GuardsTellZeroFromNaN) {
    struct Case {
        double denominator;
        bool fails;
    } divisions[] = {{0.0, true}, {-0.0, true}, {kNaN, false}, {1e-300, false}};
    for (const auto& c : divisions) {
        W_[1] = c.denominator;
        const int QiErr = run({[](altivex::EquationFrame& f) {
            f.auxiliaries[0] = altivex::guardedDivide("a.b", 3.0, "a.c", f.auxiliaries[1]);
        }});
        EXPECT_EQ(QiErr, c.fails ? 1 : 0) << c.denominator;
        if (c.fails) {
            EXPECT_EQ(errorText(), divisionByZero("a.b", "a.c", std::string("(3) / (") +
                                                                    (std::signbit(c.denominator) ? "-0" : "0") + ")"));
        } else {
            EXPECT_EQ(fmutest::bitsOf(W_[0]), fmutest::bitsOf(3.0 / c.denominator));
        }
        EXPECT_TRUE(frameAtStart());
    }
    struct Root {
        double x;
        bool fails;
    } roots[] = {{-0.0, false}, {0.0, false}, {kNaN, true}, {-1e-300, true}};
    for (const auto& c : roots) {
        W_[1] = c.x;
        const int QiErr = run({[](altivex::EquationFrame& f) {
            f.auxiliaries[0] = altivex::guardedSqrt("a.x", f.auxiliaries[1]);
        }});
        EXPECT_EQ(QiErr, c.fails ? 1 : 0) << c.x;
        if (!c.fails) {
            EXPECT_EQ(fmutest::bitsOf(W_[0]), fmutest::bitsOf(c.x));
        }
        EXPECT_TRUE(frameAtStart());
    }
}

}  // namespace
