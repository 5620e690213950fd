// The co-simulation solver: tolerances, the statistics printed at
// termination, solver copies for FMU states, and the grouped Jacobian.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sunmatrix/sunmatrix_dense.h>

#include "fmu/fmi/cosim_jacobian.hpp"
#include "fmu/support/model_messages.hpp"
#include "tests/fmu/fmi/cosim_fixture.hpp"

namespace {

using cosimtest::CosimTest;
using cosimtest::g_calls;

// "    Label   : value" lines of a statistics block, by label.
std::map<std::string, std::string> statisticsLines(const std::string& block) {
    std::map<std::string, std::string> out;
    std::istringstream in(block);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string label = line.substr(0, colon);
        label.erase(0, label.find_first_not_of(' '));
        label.erase(label.find_last_not_of(' ') + 1);
        out[label] = line.substr(colon + 2);
    }
    return out;
}

bool isInteger(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

// (A negative tolerance is refused by fmi2SetupExperiment.)
TEST_F(CosimTest, AToleranceOfZeroBehavesAsTheDefault) {
    for (double tolerance : {0.0, 1e-7}) {
        FmuInstance* i = start(tolerance);
        ASSERT_NE(i, nullptr);
        const double expected = tolerance > 0 ? tolerance : 1e-5;
        EXPECT_EQ(N_VGetArrayPointer(i->solver->absoluteTolerances)[0], expected) << tolerance;
        EXPECT_EQ(N_VGetArrayPointer(i->solver->relativeTolerances)[1], expected) << tolerance;
        oscillatorTestHook = nullptr;
        release(i);
    }
}

TEST_F(CosimTest, TerminationPrintsTheStatisticsAndFreesTheSolver) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(stepTo(i, 1.0, 0.1), fmi2OK);
    logger_.clear();
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    EXPECT_EQ(i->solver, nullptr);
    std::string stats, rejected;
    for (const auto& m : messages()) {
        if (m.rfind("Sundials CVode Statistics\n", 0) == 0) stats = m;
        if (m.rfind("Rejected count\n", 0) == 0) rejected = m;
    }
    ASSERT_FALSE(stats.empty());
    ASSERT_FALSE(rejected.empty());
    auto lines = statisticsLines(stats);
    EXPECT_EQ(lines["Stop time"], "1.00 s");
    // One integration per sample interval (100 up to t = 1), and a short one
    // where a step end k * 0.1 and a sample instant differ in the last bit.
    const long external = std::atol(lines["Number of external steps"].c_str());
    EXPECT_GE(external, 100);
    EXPECT_LE(external, 110);
    for (const char* counter : {"Number of internal steps", "Number of non-linear iterations",
                                "Number of f function evaluations", "Number of g function evaluations",
                                "Number of Jacobian-evaluations (direct)"}) {
        ASSERT_TRUE(isInteger(lines[counter])) << counter << ": " << lines[counter];
        EXPECT_GT(std::atol(lines[counter].c_str()), 0) << counter;
    }
    EXPECT_TRUE(isInteger(lines["Number of non-linear convergence failures"]));
    EXPECT_EQ(lines["Grouping used"], "yes");  // the oscillator carries a group table
    auto r = statisticsLines(rejected);
    for (const char* counter : {"Number of external steps", "Number of internal steps",
                                "Number of f function evaluations", "Number of Jacobian-evaluations (direct)"})
        EXPECT_EQ(r[counter], "0") << counter;
}

// A record that holds what an FMU state keeps of an instance's solver.
struct StateRecord {
    FmuInstance record{};
    explicit StateRecord(const FmuInstance* i) {
        record.callbacks = i->callbacks;
        record.instanceName = i->instanceName;
        record.nx = i->nx;
        record.nu = i->nu;
        record.ny = i->ny;
        record.tolerance = i->tolerance;
        record.fmiState = i->fmiState;
    }
};

TEST_F(CosimTest, ARestoredStateCountsTheStepsSinceAsRejected) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(stepTo(i, 0.2, 0.1), fmi2OK);
    StateRecord state(i);
    ASSERT_EQ(altivex::cosimSaveSolverState(i, &state.record), fmi2OK);
    ASSERT_NE(state.record.solver, nullptr);
    const double x[2] = {i->x[0], i->x[1]};
    const int externalAtSave = i->solver->statistics.externalSteps;
    ASSERT_EQ(stepTo(i, 0.4, 0.1), fmi2OK);
    const int rejectedExternal = i->solver->statistics.externalSteps - externalAtSave;
    ASSERT_GE(rejectedExternal, 20);  // two steps of ten sample intervals

    // Back to 0.2 (the instance part of the restore), then the solver part.
    i->time = 0.2;
    i->x[0] = x[0];
    i->x[1] = x[1];
    ASSERT_EQ(altivex::cosimRestoreSolverState(&state.record, i), fmi2OK);
    ASSERT_EQ(stepTo(i, 0.4, 0.1), fmi2OK);
    EXPECT_NEAR(i->x[0], std::cos(0.8), 1e-6);
    // The state's copy outlives the instance's solver and its context.
    logger_.clear();
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    altivex::cosimFreeSolver(&state.record);
    EXPECT_EQ(state.record.solver, nullptr);
    std::string rejected;
    for (const auto& m : messages())
        if (m.rfind("Rejected count\n", 0) == 0) rejected = m;
    auto r = statisticsLines(rejected);
    EXPECT_EQ(r["Number of external steps"], std::to_string(rejectedExternal));
    EXPECT_GT(std::atol(r["Number of internal steps"].c_str()), 0);
    EXPECT_GT(std::atol(r["Number of f function evaluations"].c_str()), 0);
}

TEST_F(CosimTest, ARestoreThatCannotCreateItsSolverFails) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2OK);
    StateRecord state(i);
    ASSERT_EQ(altivex::cosimSaveSolverState(i, &state.record), fmi2OK);
    altivex::cosimFreeSolver(i);
    for (long failing : {1L, 2L}) {  // the solver record, or a later part
        logger_.clear();
        fmitest::CountingAllocator::failAfter(failing);
        EXPECT_EQ(altivex::cosimRestoreSolverState(&state.record, i), fmi2Error) << failing;
        fmitest::CountingAllocator::failAfter(0);
        EXPECT_TRUE(logged("memory allocation failed")) << failing;
        EXPECT_EQ(i->solver, nullptr) << failing;
        EXPECT_EQ(i->fmiState, kFmiTerminated) << failing;
        i->fmiState = kFmiContinuousTimeMode;
    }
    i->fmiState = kFmiTerminated;
    altivex::cosimFreeSolver(&state.record);
}

// The Jacobian of the undamped oscillator, [[0, 1], [-4, 0]]: derivative 1
// depends on v only, derivative 2 on x only, so both columns form one group.
class CosimJacobianTest : public CosimTest {
protected:
    FmuInstance* i = nullptr;
    SUNMatrix J = nullptr;
    N_Vector fy = nullptr, tmp1 = nullptr, tmp2 = nullptr, tmp3 = nullptr;
    double* tmp2Own = nullptr;  // the column-wise form borrows tmp2 for the columns of J

    void SetUp() override {
        CosimTest::SetUp();
        i = start(1e-8);
        ASSERT_NE(i, nullptr);
        ASSERT_EQ(fmi2DoStep(i, 0.0, 0.005, fmi2True), fmi2OK);  // CVODE has error weights and a step
        SUNContext ctx = i->solver->context->context;
        J = SUNDenseMatrix(2, 2, ctx);
        fy = N_VClone(i->solver->states);
        tmp1 = N_VClone(fy);
        tmp2 = N_VClone(fy);
        tmp2Own = N_VGetArrayPointer(tmp2);
        tmp3 = N_VClone(fy);
        ASSERT_EQ(cosimRhs(i->time, i->solver->states, fy, i), 0);
    }
    void TearDown() override {
        for (N_Vector v : {fy, tmp1, tmp2, tmp3})
            if (v) N_VDestroy(v);
        if (J) SUNMatDestroy(J);
        CosimTest::TearDown();
    }
    // CVODE zeroes J before it asks for it; fill marks entries never written.
    int jacobian(double fill = 0.0) {
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) SM_ELEMENT_D(J, r, c) = fill;
        g_calls.derivativeCalls = 0;
        return cosimDenseJacobian(i->time, i->solver->states, fy, J, i, tmp1, tmp2, tmp3);
    }
    void expectOscillatorJacobian(const char* what) {
        EXPECT_NEAR(SM_ELEMENT_D(J, 0, 0), 0.0, 1e-6) << what;
        EXPECT_NEAR(SM_ELEMENT_D(J, 0, 1), 1.0, 1e-6) << what;
        EXPECT_NEAR(SM_ELEMENT_D(J, 1, 0), -4.0, 1e-6) << what;
        EXPECT_NEAR(SM_ELEMENT_D(J, 1, 1), 0.0, 1e-6) << what;
    }
};

constexpr int kOneGroup[] = {1, 2, 1, 2};
constexpr int kOneGroupRows[] = {2, 1};          // row 1 changes with column 2, row 2 with column 1
constexpr int kOneGroupRowsPartial[] = {2, 0};   // row 2 marked unaffected

TEST_F(CosimJacobianTest, GroupedColumnsCostOneEvaluationPerGroup) {
    const double y0 = i->x[0];
    static int wordInside;
    wordInside = -1;
    g_calls.action = [this](int request) {
        if (request == 2) wordInside = std::min(wordInside < 0 ? 1 : wordInside, i->flags->jacobianEvaluation);
    };
    i->solver->groups = {1, kOneGroup, kOneGroupRows};
    ASSERT_EQ(jacobian(), 0);
    EXPECT_EQ(g_calls.derivativeCalls, 1);
    expectOscillatorJacobian("grouped");
    EXPECT_EQ(wordInside, 1) << "the Jacobian word reads 1 inside every evaluation for the Jacobian";
    EXPECT_EQ(i->flags->jacobianEvaluation, 0);
    EXPECT_EQ(i->x[0], y0) << "states put back";

    i->solver->groups = {};
    ASSERT_EQ(jacobian(), 0);
    EXPECT_EQ(g_calls.derivativeCalls, 2);
    expectOscillatorJacobian("column by column");

    i->solver->groups = {1, kOneGroup, kOneGroupRowsPartial};
    ASSERT_EQ(jacobian(99.0), 0);
    EXPECT_EQ(SM_ELEMENT_D(J, 1, 0), 99.0) << "an entry the row table marks 0 is never written";
    EXPECT_EQ(SM_ELEMENT_D(J, 1, 1), 99.0);
    EXPECT_NEAR(SM_ELEMENT_D(J, 0, 1), 1.0, 1e-6);
}

TEST_F(CosimJacobianTest, FailingEvaluationsFallBackAndRetry) {
    static int failures;
    g_calls.action = [](int request) {
        if (request == 2 && failures > 0) {
            --failures;
            modelError("perturbed too far");
        }
    };
    struct Case {
        const char* what;
        int groups;
        int failures;
        int result;
        int calls;
    };
    const Case cases[] = {
        {"grouped evaluation fails: column by column", 1, 1, 0, 3},
        {"first try of column 1 fails: the increment / -5 works", 0, 1, 0, 3},
        {"all five tries of column 1 fail", 0, 5, 1, 5},
    };
    for (const Case& c : cases) {
        i->solver->groups = c.groups ? altivex::JacobianGroups{1, kOneGroup, kOneGroupRows} : altivex::JacobianGroups{};
        failures = c.failures;
        EXPECT_EQ(jacobian(), c.result) << c.what;
        EXPECT_EQ(g_calls.derivativeCalls, c.calls) << c.what;
        if (c.result == 0) expectOscillatorJacobian(c.what);
        EXPECT_EQ(i->flags->jacobianEvaluation, 0) << c.what;
        EXPECT_EQ(N_VGetArrayPointer(tmp2), tmp2Own) << c.what;
    }
}

// A Jacobian formed is kept; a restart lets the first call after it hand the
// kept one back, without evaluating the model, while fewer than 51 internal
// steps (CVODE's own interval between Jacobians) were taken since it was
// formed, counted over the runs in between. Any other call forms a fresh
// one: CVODE's retry after a failed Newton iteration gets one.
TEST_F(CosimJacobianTest, AKeptJacobianServesOnlyTheFirstCallAfterARestart) {
    altivex::CosimSolver* s = i->solver;
    s->groups = {1, kOneGroup, kOneGroupRows};
    ASSERT_EQ(jacobian(), 0);
    ASSERT_EQ(g_calls.derivativeCalls, 1);
    struct Case {
        const char* what;
        std::vector<long> runs;  // internal steps of the runs since the Jacobian was formed
        bool handedBack;
    };
    const Case cases[] = {
        {"no step since", {0}, true},
        {"50 steps since", {50}, true},
        {"51 steps since", {51}, false},
        {"30 and 30 steps over two restarts", {30, 30}, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(jacobian(), 0) << c.what;  // fresh: formed at the current step
        ASSERT_EQ(g_calls.derivativeCalls, 1) << c.what;
        long at = s->jacobianStep;  // CVODE's step count when it was formed
        for (long steps : c.runs) {
            altivex::cosimJacobianAtRestart(s, at + steps);
            at = 0;  // a later run counts from its restart
        }
        ASSERT_EQ(jacobian(c.handedBack ? 99.0 : 0.0), 0) << c.what;  // handed back whole
        EXPECT_EQ(g_calls.derivativeCalls, c.handedBack ? 0 : 1) << c.what;
        EXPECT_EQ(s->jacobiansFormed, c.handedBack ? 0 : 1) << c.what << ": counted as formed";
        expectOscillatorJacobian(c.what);
        ASSERT_EQ(jacobian(), 0) << c.what;
        EXPECT_EQ(g_calls.derivativeCalls, 1) << c.what << ": the second call after the restart";
        expectOscillatorJacobian(c.what);
    }
    // A failed evaluation keeps nothing to hand back.
    g_calls.action = [](int request) {
        if (request == 2) modelError("perturbed too far");
    };
    EXPECT_EQ(jacobian(), 1);
    g_calls.action = nullptr;
    altivex::cosimJacobianAtRestart(s, s->jacobianStep);
    ASSERT_EQ(jacobian(), 0);
    EXPECT_EQ(g_calls.derivativeCalls, 1);
}

// Over 100 sample restarts the Jacobians handed back are fewer than one per
// restart, and the statistics count only those formed: each is one grouped
// evaluation of the model under the Jacobian word.
TEST_F(CosimTest, TheStatisticsCountOnlyTheJacobiansFormed) {
    FmuInstance* i = start(1e-8);
    ASSERT_NE(i, nullptr);
    static int formed;
    static bool inside;  // the last evaluation was one for a Jacobian
    formed = 0;
    inside = false;
    g_calls.action = [i](int request) {
        if (request != 2) return;
        const bool word = i->flags->jacobianEvaluation != 0;
        if (word && !inside) ++formed;
        inside = word;
    };
    ASSERT_EQ(stepTo(i, 1.0, 0.1), fmi2OK);
    logger_.clear();
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    std::string stats;
    for (const auto& m : messages())
        if (m.rfind("Sundials CVode Statistics\n", 0) == 0) stats = m;
    auto lines = statisticsLines(stats);
    EXPECT_EQ(lines["Number of Jacobian-evaluations (direct)"], std::to_string(formed));
    EXPECT_GT(formed, 0);
    EXPECT_LT(formed, 50);
}

// A state at zero is perturbed by CVODE's minimum increment minInc / ewt, but
// never by less than srur times its nominal: minInc shrinks with the step.
TEST_F(CosimJacobianTest, AStateAtZeroIsPerturbedByTheMinimumIncrementOrSrurTimesItsNominal) {
    double srur = 0.0, minInc = 0.0;
    ASSERT_EQ(altivex::cosimJacobianIncrements(i, fy, &srur, &minInc), 0);
    EXPECT_DOUBLE_EQ(srur, std::sqrt(2.220446049250313e-16));
    EXPECT_GT(minInc, 0.0);
    N_VGetArrayPointer(i->solver->states)[1] = 0.0;  // v = 0 exactly
    ASSERT_EQ(cosimRhs(i->time, i->solver->states, fy, i), 0);
    i->nominals[1] = 4.0;
    i->solver->groups = {1, kOneGroup, kOneGroupRows};
    const double ewt = N_VGetArrayPointer(i->solver->errorWeights)[1];
    auto incrementOfV = [&](double minimum) {
        N_VConst(0.0, tmp3);
        EXPECT_EQ(altivex::cosimGroupedJacobian(i, i->solver->groups, i->time, i->solver->states, fy, J, srur,
                                                minimum, tmp3),
                  0);
        return N_VGetArrayPointer(tmp3)[1];
    };
    ASSERT_LT(minInc / ewt, srur * 4.0) << "the step's minimum is below the floor";
    EXPECT_DOUBLE_EQ(incrementOfV(minInc), srur * 4.0);
    EXPECT_DOUBLE_EQ(incrementOfV(minInc * 1e-4), srur * 4.0) << "a step 10^4 times shorter";
    const double large = 100.0 * srur * 4.0 * ewt;
    EXPECT_DOUBLE_EQ(incrementOfV(large), large / ewt);
    expectOscillatorJacobian("at v = 0");
}

}  // namespace
