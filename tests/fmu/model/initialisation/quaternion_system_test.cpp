// The initialisation nonlinear system of the chassis quaternion with its
// dynamic state selection, run on a seeded instance: consistent starts,
// the selection matrix, convergence to the unit norm, the hand-over to the
// global homotopy, errors inside the evaluations and the log flags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/initialisation/quaternion_system.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"

namespace {

using fmutest::bitsOf;
using fmutest::DroneSectionTest;
namespace drone = altivex::drone;

// The end of chunk 22: the solve, then the status copy of every chunk.
void solveSection(altivex::EquationFrame& f) {
    drone::solveInitialQuaternionSystem(f);
    altivex::chunkTail(f);
}
// Notes the status after the solve, then raises an error of its own.
int g_statusAfterSolve = -1;
int g_QiErrAfterSolve = -1;
void raiseModelError(altivex::EquationFrame& f) {
    g_statusAfterSolve = f.data->modelStatus;
    g_QiErrAfterSolve = *f.status;
    modelError("after the solve");
}

// A message sink that turns the first `failures` state-selection reports
// into model errors raised inside the evaluation. It owns nothing with a
// destructor: the error leaves it by longjmp.
int g_failures = 0;
void failingSelectionSink(const char* text, int immediate, int level) {
    fmutest::captureSectionMessage(text, immediate, level);
    if (g_failures > 0 && text && std::strncmp(text, "Selected at", 11) == 0) {
        --g_failures;
        modelError("injected");
    }
}

const char* const kFirstFailure = "First evaluation failed for non-linear solver.\n";
const char* const kLaterFailure = "Non-linear solver will attempt to handle this problem.\n";
const char* const kHomotopy = "Trying to solve non-linear system using global homotopy-method.";

class QuaternionSystemTest : public DroneSectionTest {
protected:
    void SetUp() override {
        DroneSectionTest::SetUp();
        d()->initFlag = 1;
        altivex::initCallCounter(d()) = 1;
        altivex::nonlinearTolerance(d()) = 1e-4;
        altivex::hysteresisEpsilon(d()) = 1e-10;
        request_ = 0;
        level_ = 0;
    }
    void setQ(double q1, double q2, double q3, double q4) {
        W_[2044] = q1, W_[2045] = q2, W_[2046] = q3, W_[2047] = q4;
    }
    double norm() const {
        return std::sqrt(W_[2044] * W_[2044] + W_[2045] * W_[2045] + W_[2046] * W_[2046] + W_[2047] * W_[2047]);
    }
    // Row i of the selection matrix, columns in the order (Q1, Q4, Q2, Q3).
    std::vector<double> row(int i) const { return {W_.begin() + 8445 + 4 * i, W_.begin() + 8449 + 4 * i}; }
    altivex::NonlinearSystemStore store() { return altivex::nonlinearSystemStore(d(), 1); }
    void forgetSelection() {
        for (int i = 0; i < 12; ++i) store().selectionWork[i] = 0;
    }
    const double* residuals() const { return record_->equationTemporaries + 1916; }
    // Every row of P holds one 1 and zeros, in three different columns.
    void expectOneOnePerRow() const {
        std::vector<int> columns;
        for (int i = 0; i < 3; ++i) {
            int ones = 0;
            for (int j = 0; j < 4; ++j) {
                const double p = W_[8445 + 4 * i + j];
                EXPECT_TRUE(p == 0.0 || p == 1.0) << i << "," << j << " " << p;
                if (p == 1.0) ++ones, columns.push_back(j);
            }
            EXPECT_EQ(ones, 1) << "row " << i;
        }
        ASSERT_EQ(columns.size(), 3u);
        EXPECT_TRUE(columns[0] < columns[1] && columns[1] < columns[2]);
    }
};

// ---------------------------------------------------------------- consistent starts

TEST_F(QuaternionSystemTest, DefaultStartIsConsistentAsItStands) {
    setQ(0, 0, 0, 1);
    X_[0] = 1, X_[1] = 2, X_[2] = 3;
    X_[21] = 0.5, X_[22] = -0.5, X_[23] = 0.25;  // overwritten by the selection
    W_[2048] = 0.1, W_[2049] = 0.2, W_[2050] = 0.3, W_[2051] = 0.4;
    ASSERT_EQ(run({solveSection}), 0);
    EXPECT_EQ(W_[2044], 0.0);
    EXPECT_EQ(W_[2045], 0.0);
    EXPECT_EQ(W_[2046], 0.0);
    EXPECT_EQ(W_[2047], 1.0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bitsOf(residuals()[i]), bitsOf(0.0)) << i;
    EXPECT_EQ(row(0), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(row(1), (std::vector<double>{0, 0, 1, 0}));
    EXPECT_EQ(row(2), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(X_[21], 0.0);
    EXPECT_EQ(X_[22], 0.0);
    EXPECT_EQ(X_[23], 0.0);
    EXPECT_EQ(F_[21], 0.1);  // der(Q[1]), the first selected state
    EXPECT_EQ(altivex::stateSelectionDone(d()), 1);
    EXPECT_EQ(*store().initStamp, 1);
    // The identity rotation and the chassis frames 0.25 along its axes.
    EXPECT_EQ(W_[1421], 1.0);
    EXPECT_EQ(W_[1182], 1.0);
    EXPECT_EQ(W_[1961], 1.0);
    EXPECT_EQ(W_[1181], 0.0);
    EXPECT_EQ(W_[2192], 1.0);
    EXPECT_EQ(W_[2193], 2.25);
    EXPECT_EQ(W_[2395], 2.75);
    EXPECT_EQ(W_[1950], 1.25);
    EXPECT_EQ(W_[1458], 0.75);
    EXPECT_TRUE(fmutest::sectionMessages().empty());
}

TEST_F(QuaternionSystemTest, SelectionEliminatesTheLargestComponent) {
    struct Case {
        double q1, q2, q3, q4;
        int dependent;  // column of the eliminated unknown, order (Q1, Q4, Q2, Q3)
    };
    const Case cases[] = {
        {0, 0, 0, 1, 1},           // default start: Q[4]
        {1, 0, 0, 0, 0},           // Q[1]; the states are Q[4], Q[2], Q[3]
        {0.5, 0.5, 0.5, 0.5, 0},   // equal magnitudes: the first in x order
        {0, 0.6, 0.8, 0, 3},       // Q[3]
        {-0.1, 0.7, -0.2, 0.1, 2}, // sign does not matter: Q[2]
    };
    for (const Case& c : cases) {
        forgetSelection();
        altivex::initCallCounter(d())++;
        setQ(c.q1, c.q2, c.q3, c.q4);
        ASSERT_EQ(run({solveSection}), 0);
        expectOneOnePerRow();
        const double x[4] = {W_[2044], W_[2047], W_[2045], W_[2046]};
        int k = 0;
        for (int j = 0; j < 4; ++j) {
            if (j == c.dependent) continue;
            EXPECT_EQ(W_[8445 + 4 * k + j], 1.0) << "dependent " << c.dependent << " row " << k;
            EXPECT_EQ(X_[21 + k], x[j]) << "dependent " << c.dependent << " state " << k;
            ++k;
        }
        EXPECT_NEAR(norm(), 1.0, 1e-10);
    }
}

TEST_F(QuaternionSystemTest, LaterSelectionsPreferTheEliminatedComponent) {
    // Q[1] slightly larger than Q[4]: a first selection eliminates Q[1]; after
    // a selection that eliminated Q[4], the states' entries count 0.9 times
    // and Q[4] stays eliminated.
    const double q1 = 0.55 / std::sqrt(0.55 * 0.55 + 0.25), q4 = 0.5 / std::sqrt(0.55 * 0.55 + 0.25);
    setQ(q1, 0, 0, q4);
    ASSERT_EQ(run({solveSection}), 0);
    EXPECT_EQ(row(0), (std::vector<double>{0, 1, 0, 0}));

    forgetSelection();
    setQ(0, 0, 0, 1);
    ASSERT_EQ(run({solveSection}), 0);
    altivex::initCallCounter(d())++;
    setQ(q1, 0, 0, q4);
    ASSERT_EQ(run({solveSection}), 0);
    EXPECT_EQ(row(0), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(row(1), (std::vector<double>{0, 0, 1, 0}));
    EXPECT_EQ(row(2), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(X_[21], q1);
}

TEST_F(QuaternionSystemTest, NonUnitStartKeepsTheStatesAndSolvesTheRest) {
    struct Case {
        double q1, q2, q3, q4;
        double q4Solved;
    };
    const Case cases[] = {
        {0.1, 0.2, 0.3, 1.5, std::sqrt(0.86)},
        {0.1, 0.2, 0.3, -1.5, -std::sqrt(0.86)},  // Newton stays on its side
        {0.0, 0.0, 0.0, 0.5, 1.0},
    };
    for (const Case& c : cases) {
        forgetSelection();
        altivex::initCallCounter(d())++;
        setQ(c.q1, c.q2, c.q3, c.q4);
        ASSERT_EQ(run({solveSection}), 0);
        EXPECT_NEAR(norm(), 1.0, 1e-10);
        EXPECT_NEAR(W_[2044], c.q1, 1e-14);
        EXPECT_NEAR(W_[2045], c.q2, 1e-14);
        EXPECT_NEAR(W_[2046], c.q3, 1e-14);
        EXPECT_NEAR(W_[2047], c.q4Solved, 1e-10);
        EXPECT_EQ(X_[21], c.q1);
        EXPECT_EQ(X_[22], c.q2);
        EXPECT_EQ(X_[23], c.q3);
        EXPECT_TRUE(frameAtStart());
    }
}

// ---------------------------------------------------------------- failures

TEST_F(QuaternionSystemTest, FailedSolveHandsOverToHomotopyOnlyTheFirstTime) {
    struct Case {
        int homotopyActive;
        double lambda;
        int logFlags;
        int QiErr;
        bool message;
    };
    const Case cases[] = {
        {0, 1.0, 0, -997, true},       // first solve failed: the global homotopy takes over
        {0, 1.0, 0x400, -997, false},  // the same, quietly
        {1, 0.5, 0x400, 1, false},     // a failed solve within the continuation is an error
    };
    for (const Case& c : cases) {
        altivex::initCallCounter(d())++;
        forgetSelection();
        d()->homotopyActive = c.homotopyActive;
        d()->homotopyLambda = c.lambda;
        flags_.logFlags = c.logFlags;
        setQ(std::numeric_limits<double>::quiet_NaN(), 0, 0, 1);  // no solve can succeed
        EXPECT_EQ(run({solveSection}), c.QiErr) << c.logFlags;
        EXPECT_EQ(d()->homotopyActive, 1);
        EXPECT_EQ(d()->modelStatus, c.QiErr == -997 ? -997 : 0);
        EXPECT_EQ(messagesContain(kHomotopy), c.message);
        EXPECT_TRUE(frameAtStart());
    }
}

TEST_F(QuaternionSystemTest, ErrorsInsideTheEvaluationsGoToTheSolver) {
    struct Case {
        int failures;       // selection reports that raise an error
        int logFlags;
        bool first, later;  // which texts appear
    };
    const Case cases[] = {
        {1, 0x2000, true, false},
        {2, 0x2000, true, true},
        {2, 0x2000 | 0x400, false, false},
    };
    for (const Case& c : cases) {
        altivex::initCallCounter(d())++;
        forgetSelection();
        flags_.logFlags = c.logFlags;
        flags_.stepFlag = 1;
        d()->stepMemoryTime = 5;
        altivex::stepMemorySavedTime(d()) = 4;
        setQ(0.1, 0.2, 0.3, 1.5);
        g_failures = c.failures;
        altivex::setModelMessageSink(&failingSelectionSink);
        // The solve's trap is gone afterwards: a later error reaches the caller's trap.
        const int QiErr = run({solveSection, raiseModelError});
        altivex::setModelMessageSink(&fmutest::captureSectionMessage);
        EXPECT_EQ(QiErr, 1);
        EXPECT_EQ(g_statusAfterSolve, 0);  // the trapped errors left no status behind
        EXPECT_EQ(g_QiErrAfterSolve, 0);
        EXPECT_EQ(g_failures, 0);
        EXPECT_EQ(messagesContain(kFirstFailure), c.first);
        EXPECT_EQ(messagesContain(kLaterFailure), c.later);
        EXPECT_EQ(d()->stepMemoryTime, -1e40);
        EXPECT_EQ(altivex::stepMemorySavedTime(d()), -1e40);
        EXPECT_NEAR(norm(), 1.0, 1e-10);
        EXPECT_NEAR(W_[2047], std::sqrt(0.86), 1e-10);
    }
}

// ---------------------------------------------------------------- log flags

TEST_F(QuaternionSystemTest, LogFlagsReportSelectionsAndCountSolves) {
    int systems = 0;
    int *first = nullptr, *second = nullptr, *third = nullptr;
    getNonlinearStatistics(d(), &systems, &first, &second, &third, nullptr);
    ASSERT_EQ(systems, 2);
    struct Case {
        int logFlags;
        std::vector<std::string> messages;
        int counted;
    };
    const Case cases[] = {
        {0, {}, 0},
        {0x2000,
         {"Selected at 0:\n droneChassis1.bodyShape3.body.Q[1].stateSelect=StateSelect.always",
          ", droneChassis1.bodyShape3.body.Q[2].stateSelect=StateSelect.always",
          ", droneChassis1.bodyShape3.body.Q[3].stateSelect=StateSelect.always"},
         0},
        {0x2 | 0x4, {}, 0},  // the report itself needs 0x2000 or 0x4000
        {0x20000, {}, 1},
    };
    for (const Case& c : cases) {
        altivex::initCallCounter(d())++;
        forgetSelection();
        flags_.logFlags = c.logFlags;
        setQ(0, 0, 0, 1);
        const int before = third[0];
        ASSERT_EQ(run({solveSection}), 0);
        EXPECT_EQ(fmutest::sectionMessages(), c.messages) << c.logFlags;
        EXPECT_EQ(third[0] - before, c.counted) << c.logFlags;
    }
}

// ---------------------------------------------------------------- calls within one initialisation

TEST_F(QuaternionSystemTest, JacobianEvaluationsStartFromTheSavedSolution) {
    setQ(0.1, 0.2, 0.3, 1.5);
    ASSERT_EQ(run({solveSection}), 0);
    const double solved = W_[2047];
    // A perturbed evaluation for a numerical Jacobian starts from the saved unknowns.
    flags_.jacobianEvaluation = 1;
    setQ(0.1, 0.2, 0.3, 7.0);
    ASSERT_EQ(run({solveSection}), 0);
    EXPECT_EQ(*store().jacobianSaved, 1);
    EXPECT_NEAR(W_[2047], solved, 1e-10);
    // The first plain call afterwards ends the Jacobian mode and starts from W.
    flags_.jacobianEvaluation = 0;
    setQ(0.1, 0.2, 0.3, 2.0);
    ASSERT_EQ(run({solveSection}), 0);
    EXPECT_EQ(*store().jacobianSaved, 0);
    EXPECT_NEAR(W_[2047], std::sqrt(0.86), 1e-10);
}


// ---------------------------------------------------------------- in the chunk

TEST_F(QuaternionSystemTest, Chunk22SolvesInsideTheInitialEquationsOnly) {
    setQ(0.1, 0.2, 0.3, 1.5);
    const std::vector<double> before = W_;
    d()->sectionActive = 0;  // the initial equations are not open
    ASSERT_EQ(run({drone::equationChunk22}), 0);
    EXPECT_TRUE(changedSlots(before).empty());
    d()->sectionActive = 1;
    ASSERT_EQ(run({drone::equationChunk22}), 0);
    EXPECT_NEAR(norm(), 1.0, 1e-10);
    EXPECT_EQ(row(0), (std::vector<double>{1, 0, 0, 0}));
}

}  // namespace
