// Input signals: loading "dsu.txt", evaluation, input events and the
// extrapolation of caller-supplied values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/model/input_signals.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/model/input_model_fixture.hpp"

namespace {

using krt::inputSignalsEval;
using krt::inputSignalsFree;
using krt::inputSignalsLoad;
using krt::inputSignalsNextEvent;
using krt::inputSignalsUpdateEvent;

// The inputs u1 and u2 come from the fixture; each test writes its own trajectory file in the
// scratch folder.
class InputSignalsTest : public modeltest::InputModelTest {
protected:
    // A trajectory file with the signals Time and names, rows of data.
    static std::string inputFile(const std::string& name, const std::string& names, int nsig, const std::string& rows,
                                 int nrow) {
        const std::string path = krt_test::scratchPath(name);
        // The names matrix is declared nsig by 5 and the data matrix nrow by nsig, so the names
        // and each data row must hold nsig entries.
        krt_test::writeAll(path, "#1\nchar Aclass(3,11)\nAtrajectory\n1.0\ninput\n\nchar names(" + std::to_string(nsig) +
                                     ",5)\n" + names + "\n\ndouble data(" + std::to_string(nrow) + "," +
                                     std::to_string(nsig) + ")\n" + rows);
        return path;
    }
    int load(const std::string& file, int* failure, int* index, double t0 = 0.0) {
        // t0 is passed by address; failure and index receive the outcome of the load.
        return inputSignalsLoad(file.c_str(), &d->inputs, &t0, 0, failure, 1, index);
    }
};

TEST_F(InputSignalsTest, FileSignalsMatchInputsByNameOthersKeepTheirValues) {
    const std::string file = inputFile("u2.txt", "Time\nu2", 2, "0 10\n2 30\n", 2);
    // Both outputs start at 5, so the checks show that the load overwrote them.
    int failure = 5, index = 5;
    EXPECT_EQ(load(file, &failure, &index), 0);
    EXPECT_EQ(failure, 0);
    EXPECT_EQ(index, 0);
    const std::string log = modeltest::printed();
    EXPECT_NE(log.find("loading (input signals u)"), std::string::npos);
    EXPECT_NE(log.find("are not defined by the trajectory on\nfile \"" + file +
                       "\" and are assumed to be at their start-value during simulation:\n   u1\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(instancetest::kindOf("are not defined by the trajectory"), 1);
    double u[2] = {7.0, 0.0}, t = 1.0;
    // u1 is missing from the file and keeps the caller's 7; u2 at t = 1 lies halfway between 10 at
    // 0 and 30 at 2, giving 20.
    inputSignalsEval(&d->inputs, &t, u);
    EXPECT_EQ(u[0], 7.0);
    EXPECT_DOUBLE_EQ(u[1], 20.0);
    int valid = 1;
    double next = -1;
    inputSignalsNextEvent(&d->inputs, &next, &valid);
    // The file's times are all distinct, so there is no input event.
    EXPECT_EQ(valid, 0);
}

TEST_F(InputSignalsTest, MissingFileWarnsWithTheReasonAndAllInputs) {
    krt_test::ScratchWorkingDirectory here;
    int failure = 0, index = 0;
    // With no file name the default dsu.txt in the working folder is tried; when it is missing,
    // failure becomes -1 and the inputs keep the caller's values.
    EXPECT_EQ(inputSignalsLoad(nullptr, &d->inputs, nullptr, 0, &failure, 1, &index), 0);
    EXPECT_EQ(failure, -1);
    EXPECT_EQ(d->inputs.noInputFile, 1);
    const std::string log = modeltest::printed();
    EXPECT_NE(log.find("since file \"dsu.txt\" could not be opened\n(No such file or directory):\n   u1\n   u2\n"),
              std::string::npos)
        << log;
    double u[2] = {1, 2}, t = 3;
    inputSignalsEval(&d->inputs, &t, u);
    EXPECT_EQ(u[0], 1.0);
    EXPECT_EQ(u[1], 2.0);
    // A second load without a failure pointer returns 1 rather than 0.
    EXPECT_EQ(inputSignalsLoad(nullptr, &d->inputs, nullptr, 0, nullptr, 1, &index), 1);
}

TEST_F(InputSignalsTest, UnreadableFileReportsTheReaderAndTheList) {
    const std::string path = krt_test::scratchPath("bad.txt");
    krt_test::writeAll(path, "this is no matrix file\n");
    int failure = 0, index = 0;
    load(path, &failure, &index);
    EXPECT_EQ(failure, -1);
    EXPECT_NE(modeltest::printed().find("could not be read:\n   u1\n   u2\n"), std::string::npos);
}

TEST_F(InputSignalsTest, IndexFirstColumnIsReported) {
    // A first column named Index instead of Time sets index to 1.
    const std::string file = inputFile("index.txt", "Index\nu1", 2, "0 1\n1 2\n", 2);
    int failure = 0, index = 0;
    load(file, &failure, &index);
    EXPECT_EQ(index, 1);
}

TEST_F(InputSignalsTest, EqualTimesAreInputEvents) {
    // Time 1 appears twice, with u1 going from 0 to 1, which makes 1.0 an input event.
    const std::string file = inputFile("steps.txt", "Time\nu1\nu2", 3, "0 0 0\n1 0 5\n1 1 5\n2 1 5\n", 4);
    int failure = 0, index = 0;
    load(file, &failure, &index);
    ASSERT_EQ(failure, 0);
    double next = -1;
    int valid = 0;
    inputSignalsNextEvent(&d->inputs, &next, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(next, 1.0);
    double u[2] = {9, 9};
    for (double t : {0.5, 1.0, 1.5}) {
        // Until the event is applied, u1 stays 0 even past t = 1.
        inputSignalsEval(&d->inputs, &t, u);
        EXPECT_EQ(u[0], 0.0) << t;
    }
    // Applying the event moves past the repeated time, so u1 is 1 at t = 1 and no further event
    // remains.
    inputSignalsUpdateEvent(&d->inputs);
    double t = 1.0;
    inputSignalsEval(&d->inputs, &t, u);
    EXPECT_EQ(u[0], 1.0);
    inputSignalsNextEvent(&d->inputs, &next, &valid);
    EXPECT_EQ(valid, 0);
}

TEST_F(InputSignalsTest, RealTimeGridReadsNoFileAndZeroesLoadedInputs) {
    const std::string file = inputFile("rt.txt", "Time\nu1", 2, "0 3\n1 3\n", 2);
    int failure = 0, index = 0;
    load(file, &failure, &index);
    // With the grid set to 5 every input reads 0, even u2, which the file does not hold.
    inputSignalsSetGrid(&d->inputs, 5);
    double u[2] = {4, 4}, t = 0.5;
    inputSignalsEval(&d->inputs, &t, u);
    EXPECT_EQ(u[0], 0.0);
    EXPECT_EQ(u[1], 0.0);
    inputSignalsFree();
    instancetest::messages().clear();
    // Loading again after the free reads no file: nothing about loading is printed and the no-file
    // flag is set.
    load(file, &failure, &index);
    EXPECT_EQ(modeltest::printed().find("loading"), std::string::npos);
    EXPECT_EQ(d->inputs.noInputFile, 1);
}

TEST_F(InputSignalsTest, CallerValuesAreExtrapolatedByTheTaylorPolynomial) {
    // Values 1, first derivative 2, second derivative 4 at t0 = 0.
    auto* buffer = static_cast<double*>(std::calloc(6, sizeof(double)));
    buffer[0] = buffer[1] = 1;
    buffer[2] = buffer[3] = 2;
    buffer[4] = buffer[5] = 4;
    d->inputs.derivatives = buffer;
    d->inputs.derivativeInputs = 2;
    d->inputs.derivativeOrder = 2;
    d->inputs.t0 = 0.0;
    d->inputs.lastExtrapolationTime = -1.0;
    double u[2] = {-1, -1};
    for (double t : {0.0, -2.0}) {
        inputSignalsEval(&d->inputs, &t, u);
        // At t0 and before it, the inputs keep the caller's -1.
        EXPECT_EQ(u[0], -1.0);
    }
    double t = 0.5;
    inputSignalsEval(&d->inputs, &t, u);
    // 1 + 2 * 0.5 + 4 / 2 * 0.5 * 0.5 = 1 + 1 + 0.5 = 2.5, the same for both inputs.
    EXPECT_DOUBLE_EQ(u[0], 2.5);
    EXPECT_DOUBLE_EQ(u[1], 2.5);
}

}  // namespace
