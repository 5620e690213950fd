// The multi-simulation road of the stand-alone program: one run per row of
// a parameter table, the rows' outputs gathered in one file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runtime/control/standalone_fixture.hpp"

namespace {

using namespace standalone;

// The lines of a multi-simulation output file, each split at ";".
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, ';')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

class MultiSimulation : public StandaloneMain {
protected:
    // The decay model x' = lambda x, y = x, from 0 to 1 with RKFIX4.
    void prepareDecay() {
        prepare("decay_sim", {{"StopTime", "1"}, {"Increment", "0.25"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.001"}});
    }
    std::vector<std::vector<std::string>> output() { return csvRows(readFile(dir_ / "multOut.csv")); }
};

// Three rows of two parameters, split across lines as a user may write them.
const char* const kDecayTable = "lambda x\n-1 2\n-2\n 0.5\n-1, 2\n";

TEST_F(MultiSimulation, OneRunPerRowOfTheTableWhateverItsLineBreaks) {
    prepareDecay();
    writeFile(dir_ / "multIn.csv", kDecayTable);
    writeFile(dir_ / "multOutHeader.csv", "time;x;y;der(x);lambda;nosuch\n");
    ASSERT_EQ(run("decay_sim", "-m"), 0) << log();
    const auto rows = output();
    ASSERT_EQ(rows.size(), 4u) << readFile(dir_ / "multOut.csv");
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "x", "y", "der(x)", "lambda", "nosuch"}));
    const double lambda[] = {-1, -2, -1}, x0[] = {2, 0.5, 2};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const std::vector<std::string>& row = rows[static_cast<size_t>(r) + 1];
        ASSERT_EQ(row.size(), 6u);
        EXPECT_EQ(row[0], "1");
        const double x = x0[r] * std::exp(lambda[r]);
        EXPECT_NEAR(number(row[1]), x, 1e-12 * x);
        EXPECT_EQ(row[2], row[1]);
        EXPECT_EQ(number(row[3]), lambda[r] * number(row[1]));
        EXPECT_EQ(number(row[4]), lambda[r]);
        EXPECT_EQ(row[5], "0");  // unknown output
    }
    // Every row starts afresh: the third repeats the first to the last digit.
    EXPECT_EQ(rows[3], rows[1]);
    const std::string text = log();
    EXPECT_TRUE(contains(text, "Files opened\n")) << text;
    EXPECT_TRUE(contains(text, "Ignoring unknown output for multi-simulation\n")) << text;
    size_t completed = 0;
    for (size_t p = text.find("Completed one simulation.\n"); p != std::string::npos;
         p = text.find("Completed one simulation.\n", p + 1))
        ++completed;
    EXPECT_EQ(completed, 3u);
    // Without -N no result file is written.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().rfind("dsres", 0), std::string::npos) << entry.path();
}

TEST_F(MultiSimulation, TheTableCanComeFromAnOpenDescriptor) {
    prepareDecay();
    writeFile(dir_ / "table.csv", kDecayTable);
    writeFile(dir_ / "multOutHeader.csv", "lambda\n");
    ASSERT_EQ(run("decay_sim", "-m -1 '#0' < table.csv"), 0) << log();
    EXPECT_EQ(readFile(dir_ / "multOut.csv"), "lambda\n-1\n-2\n-1\n");
}

TEST_F(MultiSimulation, ResultFilesAreNumberedFromTheCounterOfOptionN) {
    prepareDecay();
    writeFile(dir_ / "multIn.csv", kDecayTable);
    writeFile(dir_ / "multOutHeader.csv", "x\n");
    ASSERT_EQ(run("decay_sim", "-m -N 5"), 0) << log();
    EXPECT_FALSE(exists("dsres5.mat"));
    EXPECT_FALSE(exists("dsres.mat"));
    for (const char* name : {"dsres6.mat", "dsres7.mat", "dsres8.mat"}) EXPECT_TRUE(exists(name)) << name;
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    const double expected[] = {2 * std::exp(-1.0), 0.5 * std::exp(-2.0), 2 * std::exp(-1.0)};
    for (int k = 0; k < 3; ++k) {
        auto s = signals("dsres" + std::to_string(6 + k) + ".mat", "x");
        ASSERT_FALSE(s["x"].empty()) << k;
        EXPECT_NEAR(s["x"].back(), expected[k], 1e-6) << k;
    }
}

TEST_F(MultiSimulation, OptionRWritesARowAtEveryOutputPoint) {
    prepareDecay();
    writeFile(dir_ / "multIn.csv", kDecayTable);
    writeFile(dir_ / "multOutHeader.csv", "time x\n");
    ASSERT_EQ(run("decay_sim", "-m -R"), 0) << log();
    const auto rows = output();
    ASSERT_GT(rows.size(), 7u);
    const double lambda[] = {-1, -2, -1}, x0[] = {2, 0.5, 2};
    int run = -1, atEnd = 0;
    double previous = 0.0;
    for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 2u) << r;
        const double t = number(rows[r][0]);
        if (t == 0.0) ++run;  // each run starts with the row at its start time
        ASSERT_GE(run, 0);
        ASSERT_LT(run, 3);
        if (t != 0.0) {
            EXPECT_GT(t, previous) << r;
        }
        previous = t;
        atEnd += t == 1.0;
        EXPECT_NEAR(number(rows[r][1]), x0[run] * std::exp(lambda[run] * t), 1e-11) << r;
    }
    EXPECT_EQ(run, 2);
    EXPECT_EQ(atEnd, 3);  // one row at each stop time, none more at the end of a run
}

TEST_F(MultiSimulation, ALinearizeColumnNamesTheLinearisationFileOfEachRow) {
    prepareDecay();
    writeFile(dir_ / "multIn.csv", "lambda linearize:\n-1 3\n-2 4\n");
    writeFile(dir_ / "multOutHeader.csv", "lambda\n");
    ASSERT_EQ(run("decay_sim", "-m"), 0) << log();
    EXPECT_TRUE(contains(log(), "... \"dslin3.mat\" creating (result of linearization)\n")) << log();
    EXPECT_EQ(output().size(), 3u);
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    // x' = lambda x, y = x: ABCD = [lambda; 1].
    for (const auto& [file, lambda] : {std::pair{"dslin3.mat", -1.0}, std::pair{"dslin4.mat", -2.0}}) {
        const std::string out = capture(std::string(kPython) + " -c \"import scipy.io; m = scipy.io.loadmat('" +
                                        (dir_ / file).string() + "'); print(*m['ABCD'].ravel())\" 2>&1");
        std::istringstream values(out);
        double a = 0, c = 0;
        values >> a >> c;
        EXPECT_NEAR(a, lambda, 1e-6) << file << ": " << out;
        EXPECT_NEAR(c, 1.0, 1e-6) << file << ": " << out;
    }
}

TEST_F(MultiSimulation, AFailingRowWithATerminalColumnWritesZerosAndTheTableGoesOn) {
    prepare("faulty_sim", {{"StopTime", "1"}, {"Increment", "0.25"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.001"}});
    writeFile(dir_ / "multIn.csv", "tFail\n2\n0.3\n2\n");
    writeFile(dir_ / "multOutHeader.csv", "time x terminal\n");
    ASSERT_EQ(run("faulty_sim", "-m"), 0) << log();
    auto rows = output();
    ASSERT_EQ(rows.size(), 4u) << readFile(dir_ / "multOut.csv");
    EXPECT_EQ(rows[1][0], "1");
    EXPECT_NEAR(number(rows[1][1]), std::exp(-0.5), 1e-12);
    EXPECT_EQ(rows[1][2], "1");
    // The failed row: the time it reached, zero for its signals and its terminal flag.
    EXPECT_GE(number(rows[2][0]), 0.29);
    EXPECT_LE(number(rows[2][0]), 0.3);
    EXPECT_EQ(rows[2][1], "0");
    EXPECT_EQ(rows[2][2], "0");
    EXPECT_EQ(rows[3], rows[1]);

    // Without a "terminal" column the failed row ends the call; the rows before stay.
    writeFile(dir_ / "multOutHeader.csv", "time x\n");
    EXPECT_EQ(run("faulty_sim", "-m"), 2) << log();
    rows = output();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "1");
}

// A row whose result file cannot be completed (a file-size limit within its
// last row) is a failed row: with a "terminal" column it says 0 and the table
// goes on, without one it ends the call.
TEST_F(MultiSimulation, ARowWhoseResultFileCannotBeWrittenFails) {
    prepare("decay_sim", {{"StopTime", "1"}, {"Increment", "0.01"}, {"Algorithm", "14"}, {"MaxFixedStep", "0.001"}});
    writeFile(dir_ / "multIn.csv", "lambda\n-1\n-2\n");
    writeFile(dir_ / "multOutHeader.csv", "lambda terminal\n");
    ASSERT_EQ(run("decay_sim", "-m -N 0"), 0) << log();
    EXPECT_EQ(readFile(dir_ / "multOut.csv"), "lambda;terminal\n-1;1\n-2;1\n");
    const auto size = fs::file_size(dir_ / "dsres1.mat");

    EXPECT_EQ(runWithFileSizeLimit("decay_sim", "-m -N 0", size - 1), 0) << log();
    EXPECT_EQ(readFile(dir_ / "multOut.csv"), "lambda;terminal\n0;0\n0;0\n");
    EXPECT_TRUE(contains(log(), "to file \"dsres2.mat\": File too large\n")) << log();

    writeFile(dir_ / "multOutHeader.csv", "lambda\n");
    EXPECT_EQ(runWithFileSizeLimit("decay_sim", "-m -N 0", size - 1), 2) << log();
    EXPECT_EQ(readFile(dir_ / "multOut.csv"), "lambda\n");
    EXPECT_TRUE(contains(log(), "\nERROR: The simulation of Decay FAILED\n")) << log();
    EXPECT_EQ(readFile(dir_ / "failure."), "Failed\n\n");
}

// Input that cannot be read ends the call with an error of its own, after
// the rows before it; no output file is made before both inputs are open.
TEST_F(MultiSimulation, TablesThatCannotBeReadAreReportedErrors) {
    const std::string longName = std::string(1000, 'x') + "\n1\n";
    const struct {
        const char* name;
        const char* input;   // null: no file
        const char* header;  // null: no file
        const char* message;
        int rows;            // lines of the output file, -1: no file
    } cases[] = {
        {"no input table", nullptr, "x\n", "Multi-simulation: the file \"multIn.csv\" cannot be opened", -1},
        {"no output header", "lambda\n-1\n", nullptr,
         "Multi-simulation: the file \"multOutHeader.csv\" cannot be opened", -1},
        {"a word among the numbers", "lambda\n-1\nabc\n", "x\n",
         "Multi-simulation: \"abc\" in \"multIn.csv\" is not a number.\n", 2},
        {"an over-long name", longName.c_str(), "x\n", "Too long variable name for multi-simulation\n", 0},
        // More columns than the input file has entries: all read, the last row is short.
        {"a short last row", "a b c d e f g h i j k l m n o lambda p q\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 -1 17 18\n1 2\n",
         "x\n", "Multi-simulation: the last row of \"multIn.csv\" has 2 of 18 values.\n", 2},
    };
    prepareDecay();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "multIn.csv");
        fs::remove(dir_ / "multOutHeader.csv");
        fs::remove(dir_ / "multOut.csv");
        if (c.input) writeFile(dir_ / "multIn.csv", c.input);
        if (c.header) writeFile(dir_ / "multOutHeader.csv", c.header);
        EXPECT_EQ(run("decay_sim", "-m"), 2);
        const std::string text = log();
        EXPECT_TRUE(contains(text, c.message)) << text;
        // The run ends through its normal end.
        EXPECT_TRUE(contains(text, "\nERROR: The simulation of Decay FAILED\n")) << text;
        EXPECT_TRUE(exists("failure."));
        if (c.rows < 0) {
            EXPECT_FALSE(exists("multOut.csv"));
        } else {
            const auto rows = output();
            EXPECT_EQ(rows.size(), static_cast<size_t>(c.rows));
            if (c.rows == 2) {
                EXPECT_NEAR(number(rows[1][0]), std::exp(-1.0), 1e-12);
            }
        }
    }
}

}  // namespace
