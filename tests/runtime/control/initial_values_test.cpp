// The initial-value calculation with its solvers: the Newton path for square
// problems, the optimiser otherwise, and the event passes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/control/initial_values.hpp"
#include "runtime/control/run_end.hpp"
#include "tests/runtime/control/control_fixture.hpp"

namespace {

using controltest::ControlTest;

class InitialValues : public ControlTest {
protected:
    void load(void (*model)(InterfaceBlock*)) {
        ASSERT_EQ(setup(model), 0) << printed();
        krt::runRecordFromInstance(&record_);
        controltest::messages().clear();
    }
    InitialValueEntry& entry(const std::string& name) { return controltest::entryNamed(record_, name); }
    void set(const std::string& name, int kind, double value, double weight = 0.0) {
        InitialValueEntry& e = entry(name);
        e.kind = static_cast<std::uint8_t>(kind);
        e.value = value;
        e.weight = weight;
    }
    int calculate(int defaultWeights = 0) {
        record_.experiment.Tolerance = 1e-8;
        record_.experiment.StartTime = 0.0;
        record_.experiment.StopTime = 1.0;
        krt::runRecordToInstance(&record_);
        return krt::initialValueCalculationStandalone(&record_, defaultWeights);
    }
    bool printedHas(const std::string& text) const { return printed().find(text) != std::string::npos; }
    InputRecord record_{};
};

TEST_F(InitialValues, FixedOutputWithLambdaFreeSolvesLambdaWithTheNewtonSolver) {
    load(decayRateModel);
    set("lambda", KRT_IV_FREE, -0.5);
    set("y", KRT_IV_FIXED, -2.0);  // y = lambda * x with x = 1
    ASSERT_EQ(calculate(), 0) << printed();
    EXPECT_TRUE(printedHas("... solving initial value problem with non-linear equation solver\n    (1 non-linear "
                           "equations, tolerance=1.000000e-08).\n"))
        << printed();
    EXPECT_TRUE(printedHas("... initial value problem successfully solved with ")) << printed();
    EXPECT_NEAR(entry("lambda").value, -2.0, 1e-7);
    EXPECT_NEAR(entry("y").value, -2.0, 1e-7);
    EXPECT_NEAR(entry("der(x)").value, -2.0, 1e-7);
    EXPECT_NEAR(*krt::workDoubles(d, d->model.slots.dp), -2.0, 1e-7);  // the model runs with it
}

TEST_F(InitialValues, ProgressReportsShowNamesOfAnyLength) {
    load(decayRateModel);
    set("lambda", KRT_IV_FREE, -0.5);
    set("y", KRT_IV_FIXED, -2.0);
    // A tuner name far longer than a line.
    const std::string longName = "body.frame." + std::string(400, 'a') + ".lambda";
    char* const original = record_.names[3];
    ASSERT_STREQ(original, "lambda");
    record_.names[3] = const_cast<char*>(longName.c_str());
    record_.method.debug = 0x40 | 0x80 | 0x100;  // detailed report, progress, data structure
    const int result = calculate();
    record_.names[3] = original;
    ASSERT_EQ(result, 0) << printed();
    const std::string text = printed();
    EXPECT_TRUE(printedHas("\nInitial value data structure:\n\n  number of tuners           : 1\n  number of residue "
                           "equations: 1\n  number of desired values   : 0\n\n"))
        << text;
    EXPECT_TRUE(printedHas("\n... model evaluation 1 of initial value calculation:\n")) << text;
    EXPECT_TRUE(printedHas("\nINITIAL VALUE PROBLEM SUCCESSFULLY SOLVED\n  Solution:\n")) << text;
    // Header, rule and the row: the name in full, the columns after it.
    const std::string header = "    " + std::string("tuners") + std::string(longName.size() - 6, ' ') +
                               "    values      |tuner-initial| | residues from  residue values\n";
    EXPECT_TRUE(printedHas(header + "    " + std::string(header.size() - 5, '-') + "\n")) << text.substr(0, 2000);
    const std::string row = "    " + longName + "  -2.000000e+00   1.500000e+00  |  y              ";
    EXPECT_TRUE(printedHas(row)) << text.substr(0, 3000);
    EXPECT_TRUE(printedHas("  Norm of residue vector (should be close to zero) = ")) << text.substr(0, 3000);
}

TEST_F(InitialValues, DefaultWeightsMakeTheSolvedValuesTheNewDefaults) {
    load(decayRateModel);
    set("lambda", KRT_IV_FREE, -0.5, 3.0);
    set("y", KRT_IV_FIXED, -3.0);
    ASSERT_EQ(calculate(1), 0) << printed();
    EXPECT_NEAR(entry("lambda").value, -3.0, 1e-7);
    EXPECT_EQ(entry("lambda").kind, KRT_IV_FIXED);
    EXPECT_EQ(entry("lambda").weight, 0.0);
    EXPECT_EQ(entry("y").kind, KRT_IV_FREE);
}

TEST_F(InitialValues, TwoTunersAndOneResidueTakeTheOptimiser) {
    // min (lambda/-0.5 - 1)^2 + (x/1 - 1)^2 subject to lambda x = -2: with
    // a = lambda/-0.5 the problem is symmetric in a and x with a x = 4, so
    // a = x = 2: lambda = -1, x = 2. The range of x is mapped to [-1, 1]
    // when finite; one too wide to map is no bound.
    load(decayRateModel);
    for (const auto& [lo, hi] : {std::pair{0.0, 10.0}, std::pair{-1e31, 1e31}}) {
        SCOPED_TRACE(hi);
        krt::runRecordFromInstance(&record_);
        controltest::messages().clear();
        set("lambda", KRT_IV_DESIRED, -0.5, 1.0);
        set("x", KRT_IV_DESIRED, 1.0, 1.0);
        entry("x").min = lo;
        entry("x").max = hi;
        set("y", KRT_IV_FIXED, -2.0);
        ASSERT_EQ(calculate(), 0) << printed();
        EXPECT_TRUE(printedHas("... solving initial value problem via optimization with\n    2 tuners and 1 equality "
                               "constraints (tolerance=1.000000e-08).\n"))
            << printed();
        EXPECT_TRUE(printedHas("... initial value problem successfully solved\n    (")) << printed();
        EXPECT_NEAR(entry("lambda").value, -1.0, 1e-5);
        EXPECT_NEAR(entry("x").value, 2.0, 1e-5);
        EXPECT_NEAR(entry("y").value, -2.0, 1e-6);
        EXPECT_NEAR(c().x0[0], 2.0, 1e-5);
    }
}

TEST_F(InitialValues, AnUnreachableResidueReportsTheSolutionFoundSoFar) {
    // y = lambda x >= 0 on the ranges, never -2.
    load(decayRateModel);
    set("lambda", KRT_IV_FREE, 0.5);
    entry("lambda").min = 0.0;
    entry("lambda").max = 1.0;
    set("x", KRT_IV_FREE, 0.5);
    entry("x").min = 0.0;
    entry("x").max = 1.0;
    set("y", KRT_IV_FIXED, -2.0);
    const int result = calculate();
    EXPECT_NE(result, 0);
    EXPECT_TRUE(printedHas("\n... Solution to initial value problem found so far (before error occured):\n"))
        << printed();
    EXPECT_EQ(kindOf("SOLUTION TO INITIAL VALUE PROBLEM NOT FOUND\n  Number of iterations for optimization"), 2)
        << printed();
    // The result table names the tuners and the residue.
    EXPECT_TRUE(printedHas("    tuners    values      |tuner-initial| | residues from  residue values\n"))
        << printed();
    EXPECT_TRUE(printedHas("    lambda ")) << printed();
}

TEST_F(InitialValues, AProblemThatDivergesStopsAtTheLastFiniteValues) {
    // der(x1) = x2 fixed at 1 and der(x2) = (1 - x1^2) x2 - x1 fixed at 3 ask
    // for (x1 + 0.5)^2 = -1.75: no real solution, the optimiser walks off to
    // ever larger values until they overflow. The calculation fails with a
    // message; model and entries keep finite values.
    load(vanDerPolModel);
    set("x1", KRT_IV_FREE, 2.0);
    set("x2", KRT_IV_FREE, 0.0);
    set("der(x1)", KRT_IV_FIXED, 1.0);
    set("der(x2)", KRT_IV_FIXED, 3.0);
    EXPECT_NE(calculate(), 0);
    EXPECT_EQ(kindOf("SOLUTION TO INITIAL VALUE PROBLEM NOT FOUND\n  The "), 2) << printed();
    EXPECT_TRUE(printedHas("; the calculation is stopped\n  and the last finite values are kept.\n")) << printed();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::isfinite(c().x0[i])) << i;
        EXPECT_TRUE(std::isfinite(c().xd0[i])) << i;
    }
    for (const char* name : {"x1", "x2", "der(x1)", "der(x2)"}) EXPECT_TRUE(std::isfinite(entry(name).value)) << name;
}

TEST_F(InitialValues, BallDrivenBelowTheGroundTakesAnEventPass) {
    // The height is solved from its output, fixed below the ground; the
    // crossing h changes sign during the solve, so an event pass follows, in
    // which the ball bounces: v = -0.8 * -1.
    load(bouncingBallModel);
    set("h", KRT_IV_FREE, 1.0);
    set("v", KRT_IV_FIXED, -1.0);
    set("height", KRT_IV_FIXED, -0.1);
    ASSERT_EQ(calculate(), 0) << printed();
    EXPECT_EQ(kindOf("Handling event during initialization\n"), 0) << printed();
    EXPECT_EQ(instancetest::count(printed(), "Handling event during initialization\n"), 1) << printed();
    EXPECT_NEAR(entry("h").value, -0.1, 1e-7);
    EXPECT_NEAR(entry("v").value, 0.8, 1e-12);
}

}  // namespace
