// The run record between file and instance, the DAE entry count, the sign
// of the state scales and the checks of the initial values.
#include <gtest/gtest.h>

#include <string>

#include "runtime/control/initial_values.hpp"
#include "runtime/control/run_end.hpp"
#include "tests/runtime/control/control_fixture.hpp"

namespace {

using controltest::ControlTest;

TEST(DaeEntryCount, WalksBothGroupsOfTheStructureVector) {
    // Group 1: two lists (1: 5) and (2: 6 7); group 2: one list (1: 9); then the end word.
    const int structure[] = {2, 1, 5, 2, 6, 7, 1, 1, 9, 4};
    int position = -1, count = -1;
    const int nx = 3, nf1 = 3, nf2 = 0;
    krt::daeEntryCount(&position, &count, structure, &nx, &nf1, &nf2);
    EXPECT_EQ(position, 9);
    EXPECT_EQ(count, 3);
    // An ODE: final entry 0, nx equal to NF1 and no NF2.
    const int ode[] = {2, 1, 5, 2, 6, 7, 1, 1, 9, 0};
    krt::daeEntryCount(&position, &count, ode, &nx, &nf1, &nf2);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(count, 0);
    const int one = 1;
    krt::daeEntryCount(&position, &count, ode, &nx, &nf1, &one);
    EXPECT_EQ(position, 9);
    EXPECT_EQ(count, 3);
    position = count = 7;
    krt::daeEntryCount(&position, &count, nullptr, &nx, &nf1, &nf2);
    EXPECT_EQ(position, 7);
}

class RunRecord : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        ASSERT_EQ(setup(vanDerPolModel), 0) << printed();
        krt::runRecordFromInstance(&record_);
        ASSERT_EQ(record_.ni, 5);
        controltest::messages().clear();
    }
    InitialValueEntry& entry(const std::string& name) { return controltest::entryNamed(record_, name); }
    InputRecord record_{};
};

TEST_F(RunRecord, ValuesAndNominalsReachTheInstanceWithTheSignOfTheNominal) {
    entry("x1").value = 1.5;
    entry("x1").nominal = -2.0;
    entry("x2").nominal = 0.0;
    entry("mu").value = 3.0;
    record_.experiment.StopTime = 4.0;
    krt::runRecordToInstance(&record_);
    EXPECT_EQ(c().x0[0], 1.5);
    EXPECT_EQ(c().xScale[0], 2.0);  // the initial values work with the magnitude
    EXPECT_EQ(c().xScale[1], 1.0);
    EXPECT_EQ(c().options.StopTime, 4.0);
    krt::initialValueSignFix(&record_);
    EXPECT_EQ(c().xScale[0], -2.0);  // the run scales with the sign
    EXPECT_EQ(c().xScale[1], 1.0);
    // And back: the parameter's current value.
    InputRecord back{};
    krt::runRecordFromInstance(&back);
    EXPECT_EQ(back.entries[4].value, 3.0);
    EXPECT_EQ(back.experiment.StopTime, 4.0);
}

TEST_F(RunRecord, InitialValuesOutsideTheirRange) {
    InitialValueEntry& x1 = entry("x1");
    x1.min = 0.0;
    x1.max = 1.0;
    x1.value = 1.00005;  // within 1e-4 of the scale 1: moved onto the bound
    krt::runRecordToInstance(&record_);
    EXPECT_EQ(krt::initialValueCalculationStandalone(&record_, 0), 0) << printed();
    EXPECT_EQ(x1.value, 1.0);
    EXPECT_EQ(c().x0[0], 1.0);  // the model starts from the moved value
    EXPECT_NE(printed().find("Initial value x1 = 1.000050e+00 is not in the\ndefined range 0.000000e+00 ... "
                             "1.000000e+00\n"),
              std::string::npos)
        << printed();
    EXPECT_EQ(kindOf("Moving into range."), 2);

    x1.value = 1.5;
    controltest::messages().clear();
    EXPECT_EQ(krt::initialValueCalculationStandalone(&record_, 0), 1);
    EXPECT_EQ(x1.value, 1.5);

    x1.kind = KRT_IV_CONTINUE;  // a continued run keeps its value
    krt::runRecordToInstance(&record_);
    controltest::messages().clear();
    EXPECT_EQ(krt::initialValueCalculationStandalone(&record_, 0), 0) << printed();
    EXPECT_EQ(kindOf("Ignoring the range for continue simulation.\n"), 2) << printed();
    EXPECT_EQ(kindOf("... starting from known values.\n"), 0) << printed();
    EXPECT_EQ(c().x0[0], 1.5);
}

TEST_F(RunRecord, EvaluateOnlyWritesTheModelValuesBack) {
    entry("x1").value = 0.5;
    entry("x2").value = 1.0;
    entry("mu").value = 2.0;
    krt::runRecordToInstance(&record_);
    EXPECT_EQ(krt::initialValueCalculationStandalone(&record_, 1), 0) << printed();
    EXPECT_EQ(printed(), "");
    // der(x2) = mu (1 - x1^2) x2 - x1 = 2 * 0.75 - 0.5
    EXPECT_DOUBLE_EQ(entry("der(x1)").value, 1.0);
    EXPECT_DOUBLE_EQ(entry("der(x2)").value, 1.0);
    // Default weights: the free derivatives stay free, the fixed states fixed.
    EXPECT_EQ(entry("der(x1)").kind, KRT_IV_FREE);
    EXPECT_EQ(entry("x1").kind, KRT_IV_FIXED);
}

TEST_F(RunRecord, FewerTunersThanResiduesIsNotWellDefined) {
    entry("mu").kind = KRT_IV_FREE;
    entry("der(x1)").kind = KRT_IV_FIXED;
    entry("der(x2)").kind = KRT_IV_FIXED;
    krt::runRecordToInstance(&record_);
    EXPECT_EQ(krt::initialValueCalculationStandalone(&record_, 0), 1);
    EXPECT_NE(printed().find("Initial value problem is not well-defined:\n   Number of free or desired\n       "
                             "states, parameters and inputs     = 1 (nTuner)\n"),
              std::string::npos)
        << printed();
}

}  // namespace
