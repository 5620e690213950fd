/*
 * Tests the step diagnostics of the run driver: the rows written per integrator attempt into
 * diagnostics.txt, the per-component counters, the end-of-run console table with
 * diagnostics_summary.txt, and the set-up, reset and freeing of that storage. It also tests the
 * collectors of iteration-variable names, nominals and nonlinear-equation tags from which rows and
 * the corrector diagnosis name components. The Diagnostics fixture moves into a directory of its
 * own, turns the diagnostics bit on and registers three components before each test; it frees the
 * storage before restoring the old directory. The last suite checks the same output from real
 * DASSL and LSODAR runs of a one-state decay model.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/control/driver_entry.hpp"
#include "instance_fixture.hpp"
#include "runtime/control/driver.hpp"
#include "tests/runtime/control/control_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the whole file into one string; a file that does not exist yields an empty string, since
// no characters reach the stream.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs in a fresh working directory, with three named components.
class Diagnostics : public krt_test::InstanceFixture {
protected:
    void SetUp() override {
        InstanceFixture::SetUp();
        old_ = fs::current_path();
        // The process id and the test name keep concurrent test processes, and the tests of one
        // process, from sharing a directory; any leftover from an earlier run is removed first.
        dir_ = fs::path(KRT_TEST_BINARY_DIR) / ("diag_" + std::to_string(::getpid()) + "_" +
                                                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        // Bit 0x8000 of the second basic integer switches the step diagnostics on;
        // BitClearWritesAndCountsNothing clears it again.
        basicI_[1] = 0x8000;
        // Three counters, filled by the names a.x, b.v and c.w with nominal 1 registered next, so
        // rows can name components 1 to 3.
        diagnosticsStorageInit(3);
        const char* names[] = {"a.x", "b.v", "c.w"};
        const double nominals[] = {1, 1, 1};
        ZrkErrCountCollectIterationNamesAndNominals(0, 3, 0, 3, names, nominals);
    }
    void TearDown() override {
        krt::diagnosticsStorageFree();
        fs::current_path(old_);
        fs::remove_all(dir_);
        InstanceFixture::TearDown();
    }
    std::string diagnostics() {
        // Rows stay buffered in the open diagnostics file, so it is flushed before the file is
        // read back by name.
        if (data_->driverRun.diagFile) std::fflush(data_->driverRun.diagFile);
        return readFile("diagnostics.txt");
    }
    const krt::StepDiagnosticsCounter& counter(int i) { return data_->driverRun.diagCounters[i]; }

    fs::path old_, dir_;
};

// Each row block, like the header, ends with an empty line; further listed components follow on
// lines that begin with five semicolons.
const std::string kHeader = "Time;Step size;Order;Rejected;Error;Component;Number;% of error;Limits stepsize\n\n";
const std::string kSummaryHeader =
    "Component;Number;Limit stepsize;Dominate error;Exceeds 10% of error;Simulation time;Simulation terminated\n";

TEST_F(Diagnostics, BitClearWritesAndCountsNothing) {
    basicI_[1] = 0;
    const double a[] = {2.0, 2.0, 2.0}, b[] = {1.0, 1.0, 1.0};
    // With the bit clear, neither a row nor the end-of-run output creates files, counts or prints
    // anything.
    krt::stepDiagnosticsRow(0.1, 0.01, 2, 1, 3, a, b, 3.0, 1.0, 0);
    krt::stepDiagnosticsConsole(1.0, 0);
    krt::stepDiagnosticsConsole(1.0, -1);
    EXPECT_FALSE(fs::exists("diagnostics.txt"));
    EXPECT_FALSE(fs::exists("diagnostics_summary.txt"));
    EXPECT_EQ(counter(0).limitsStepsize + counter(0).dominatesError + counter(0).exceedsTenPercent, 0);
    EXPECT_TRUE(capture_->messages().empty());
}

TEST_F(Diagnostics, AcceptedStepListsOnlyLargeShares) {
    const double shares[] = {0.25, 0.03125, 0.015625}, ones[] = {1.0, 1.0, 1.0};
    // Against error 0.5, a.x holds 50%, b.v 6.25% and c.w 3.125%; only shares above 10% are listed
    // and counted, and an accepted step with error below 1 limits nothing.
    krt::stepDiagnosticsRow(0.25, 0.125, 3, 0, 3, shares, ones, 0.5, 1.0, 0);
    EXPECT_EQ(diagnostics(), kHeader + "0.25;0.125;3;0;0.5;\"a.x\";1;50;0\n\n");
    EXPECT_EQ(counter(0).exceedsTenPercent, 1);
    EXPECT_EQ(counter(0).dominatesError, 1);
    EXPECT_EQ(counter(0).limitsStepsize, 0);
    EXPECT_EQ(counter(1).exceedsTenPercent + counter(2).exceedsTenPercent, 0);
}

TEST_F(Diagnostics, RejectedStepsSortByShareAndMarkLimits) {
    // mode 1: share = |b/a * scale|
    const double w[] = {1.0, 2.0, 4.0}, e[] = {2.5, 0.5, 12.0};
    // Shares 2.5/1, 0.5/2 and 12/4 give 2.5, 0.25 and 3 against error 3: c.w at 100% comes first
    // and alone dominates, a.x follows at 83.3333%, b.v stays under the 10% mark.
    krt::stepDiagnosticsRow(1.5, 0.5, 2, 1, 3, w, e, 3.0, 1.0, 1);
    EXPECT_EQ(diagnostics(), kHeader + "1.5;0.5;2;1;3;\"c.w\";3;100;1\n"
                                       ";;;;;\"a.x\";1;83.3333;1\n\n");
    EXPECT_EQ(counter(2).dominatesError, 1);
    EXPECT_EQ(counter(0).dominatesError, 0);
    EXPECT_EQ(counter(0).limitsStepsize, 1);
    EXPECT_EQ(counter(0).exceedsTenPercent, 1);
    EXPECT_EQ(counter(1).exceedsTenPercent, 0);  // 0.25 < 0.3
}

TEST_F(Diagnostics, EqualSharesListTheLowerNumberFirst) {
    const double shares[] = {2.0, 2.0, 0.0}, ones[] = {1.0, 1.0, 1.0};
    krt::stepDiagnosticsRow(0.5, 0.25, 1, 1, 3, shares, ones, 4.0, 1.0, 0);
    // With equal shares the lower component number is listed first, and only it counts as
    // dominating.
    EXPECT_EQ(diagnostics(), kHeader + "0.5;0.25;1;1;4;\"a.x\";1;50;1\n;;;;;\"b.v\";2;50;1\n\n");
    EXPECT_EQ(counter(0).dominatesError, 1);
    EXPECT_EQ(counter(1).dominatesError, 0);
}

TEST_F(Diagnostics, ShortLinesForNoListAndForAttemptsWithoutEstimate) {
    const double small[] = {0.001, 0.001, 0.001}, ones[] = {1.0, 1.0, 1.0};
    // Shares of 0.2% list nothing, so the row ends after the error with no trailing semicolon; the
    // kind-2 attempt with zero error and scale keeps only its first four columns.
    krt::stepDiagnosticsRow(0.5, 0.25, 1, 0, 3, small, ones, 0.5, 1.0, 0);
    krt::stepDiagnosticsRow(0.75, 0.125, 4, 2, 3, small, ones, 0.0, 0.0, 0);
    EXPECT_EQ(diagnostics(), kHeader + "0.5;0.25;1;0;0.5\n\n0.75;0.125;4;2\n\n");
    // More components than were set up: nothing counted, nothing written.
    const double four[] = {5, 5, 5, 5}, ones4[] = {1, 1, 1, 1};
    krt::stepDiagnosticsRow(1.0, 0.125, 4, 1, 4, four, ones4, 2.0, 1.0, 0);
    EXPECT_EQ(diagnostics(), kHeader + "0.5;0.25;1;0;0.5\n\n0.75;0.125;4;2\n\n");
    EXPECT_EQ(counter(0).limitsStepsize, 0);
}

// Counter fields are limits stepsize, dominates error and exceeds 10%, in that order; b.v, with
// all three zero, is left out of both the console table and the summary, whose last line carries
// the end time.
TEST_F(Diagnostics, EndOfRunTableAndSummary) {
    auto* c = data_->driverRun.diagCounters;
    c[0] = {7, 0, 3};
    c[2] = {0, 120, 1};
    krt::stepDiagnosticsConsole(2.5, 0);
    const auto& m = capture_->messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].text, "  Limit stepsize, Dominate error, Exceeds 10% of error, Component (#number)\n");
    EXPECT_EQ(m[1].text, "  7   0 3 a.x (#  1) ");
    EXPECT_EQ(m[2].text, "  0 120 1 c.w (#  3) ");
    EXPECT_EQ(readFile("diagnostics_summary.txt"),
              kSummaryHeader + "\"a.x\";1;7;0;3\n\"c.w\";3;0;120;1\n;;;;;2.5;1\n");
}

TEST_F(Diagnostics, FixedStepRunsWriteOnlyTheFrameOfTheSummary) {
    // With -1 only the header and the closing line are written, and each call replaces the summary
    // file rather than adding to it.
    krt::stepDiagnosticsConsole(0.0, -1);
    EXPECT_EQ(readFile("diagnostics_summary.txt"), kSummaryHeader + ";;;;;0;-1\n");
    krt::stepDiagnosticsConsole(1.5, -1);
    EXPECT_EQ(readFile("diagnostics_summary.txt"), kSummaryHeader + ";;;;;1.5;-1\n");
    EXPECT_TRUE(capture_->messages().empty());
    EXPECT_FALSE(fs::exists("diagnostics.txt"));
}

TEST_F(Diagnostics, StorageCanBeSetUpAgainAndFreedTwice) {
    const double shares[] = {2.0, 0.0, 0.0}, ones[] = {1.0, 1.0, 1.0};
    krt::stepDiagnosticsRow(0.5, 0.25, 1, 1, 3, shares, ones, 4.0, 1.0, 0);
    // A count of zero still yields one component, a closed file, no collected names and zeroed
    // counters.
    diagnosticsStorageInit(0);
    EXPECT_EQ(data_->driverRun.diagComponentCount, 1);
    EXPECT_EQ(data_->driverRun.diagFile, nullptr);
    EXPECT_EQ(data_->driverRun.iterVarFirst, -1);
    EXPECT_EQ(counter(0).limitsStepsize, 0);
    krt::diagnosticsStorageFree();
    // The second free is accepted and leaves the table pointer null.
    krt::diagnosticsStorageFree();
    EXPECT_EQ(data_->driverRun.diagCounters, nullptr);
}

// A negative count resets the run's state but keeps the counters; any other
// count sets the storage up anew.
TEST_F(Diagnostics, ResetWithANegativeCountKeepsTheCounters) {
    const double shares[] = {2.0, 0.0, 0.0}, ones[] = {1.0, 1.0, 1.0};
    krt::stepDiagnosticsRow(0.5, 0.25, 1, 1, 3, shares, ones, 4.0, 1.0, 0);
    ASSERT_NE(data_->driverRun.diagFile, nullptr);
    const krt::StepDiagnosticsCounter* table = data_->driverRun.diagCounters;
    krt::diagnosticsStorageReset(-1);
    EXPECT_EQ(data_->driverRun.diagFile, nullptr);
    EXPECT_EQ(data_->driverRun.diagFileOpened, 0);
    EXPECT_EQ(data_->driverRun.iterVarFirst, -1);  // names collected for the run are gone
    // The same table, not a new one: the counts of the row above survive the reset.
    EXPECT_EQ(data_->driverRun.diagCounters, table);
    EXPECT_EQ(data_->driverRun.diagComponentCount, 3);
    EXPECT_EQ(counter(0).limitsStepsize, 1);
    EXPECT_EQ(counter(0).dominatesError, 1);
    // The next row opens the file again, from its header.
    krt::stepDiagnosticsRow(0.75, 0.25, 1, 0, 3, ones, ones, 0.5, 0.25, 0);
    // The names read empty after the reset; each component's share comes out at 50% of error 0.5,
    // and equal shares list in number order.
    EXPECT_EQ(diagnostics(), kHeader + "0.75;0.25;1;0;0.5;\"\";1;50;0\n;;;;;\"\";2;50;0\n;;;;;\"\";3;50;0\n\n");
    // Counting carries on across the reset: 1 from before plus 1 from this row.
    EXPECT_EQ(counter(0).exceedsTenPercent, 2);

    // A count of 2 sets up a new table of two zeroed counters.
    krt::diagnosticsStorageReset(2);
    EXPECT_EQ(data_->driverRun.diagComponentCount, 2);
    EXPECT_EQ(counter(0).limitsStepsize + counter(0).dominatesError + counter(0).exceedsTenPercent, 0);
    EXPECT_EQ(data_->driverRun.diagFile, nullptr);
}

// No diagnostics storage is set up before these tests; TearDown frees whatever their calls
// created.
class Collectors : public krt_test::InstanceFixture {
protected:
    void TearDown() override {
        krt::diagnosticsStorageFree();
        InstanceFixture::TearDown();
    }
};

TEST_F(Collectors, NamesFillTheirSlotsOnceAndNominalsDefaultToOne) {
    const char* names[] = {"n10", "n11", "n12"};
    const double nominals[] = {10.0, 11.0, 12.0};
    // Names are read by absolute index (11, 12) and nominals by offset from the first index 10;
    // only two of the three slots get names here, the third shows the default text and nominal 1.
    ZrkErrCountCollectIterationNamesAndNominals(10, 3, 10, 2, names, nominals);
    EXPECT_STREQ(krt::iterationVariableName(11), "n11");
    EXPECT_STREQ(krt::iterationVariableName(12), "Iteration variable");
    EXPECT_EQ(krt::iterationVariableNominal(2), 1.0);
    const char* later[] = {"z10", "z11", "z12"};
    // A slot once named keeps its name (n10 stays), while an empty slot takes the later text (z12)
    // along with its nominal.
    ZrkErrCountCollectIterationNamesAndNominals(10, 3, 10, 3, later, nominals);
    EXPECT_STREQ(krt::iterationVariableName(10), "n10");
    EXPECT_STREQ(krt::iterationVariableName(12), "z12");
    EXPECT_EQ(krt::iterationVariableNominal(2), 12.0);
    EXPECT_EQ(data_->driverRun.iterVarCollected, 3);
}

TEST_F(Collectors, LargerCapacityLaterNeverWritesPastTheArrays) {
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    const double nominals[] = {2, 3, 4, 5, 6, 7};
    ZrkErrCountCollectIterationNamesAndNominals(4, 2, 4, 1, names, nominals);
    // The arrays keep the size of the first call, two entries, so only b is added and indices past
    // them read the defaults.
    ZrkErrCountCollectIterationNamesAndNominals(4, 6, 4, 6, names, nominals);
    EXPECT_EQ(data_->driverRun.iterVarCollected, 2);
    EXPECT_STREQ(krt::iterationVariableName(5), "b");
    EXPECT_STREQ(krt::iterationVariableName(9), "Iteration variable");
    EXPECT_EQ(krt::iterationVariableNominal(5), 1.0);
    // A new run forgets the names but keeps the nominals; a larger set then fits.
    diagnosticsStorageInit(4);
    // After the new set-up all six names and nominals fit.
    ZrkErrCountCollectIterationNamesAndNominals(4, 6, 4, 6, names, nominals);
    EXPECT_EQ(data_->driverRun.iterVarCollected, 6);
    EXPECT_STREQ(krt::iterationVariableName(9), "f");
    EXPECT_EQ(krt::iterationVariableNominal(5), 7.0);
}

TEST_F(Collectors, TagsKeepTheFirstTextPerSystemWithoutItsPrefix) {
    // Bit 0x20000 is clear, so the tag texts are not even allocated.
    ZrkDsResCollectNonlinearEquationTags(3, 2, "Tag: body.joint");
    EXPECT_EQ(data_->driverRun.nlTagTexts, nullptr);  // bit clear
    basicI_[1] = 0x20000;
    // Text for system index 2 goes in slot 1 with its prefix stripped; later text for a filled
    // slot, a call with another system count, index 0 and a null text are all ignored, while text
    // without the prefix is kept whole.
    ZrkDsResCollectNonlinearEquationTags(3, 2, "Tag: body.joint");
    ZrkDsResCollectNonlinearEquationTags(3, 2, "Tag: other");
    ZrkDsResCollectNonlinearEquationTags(4, 1, "Tag: four");
    ZrkDsResCollectNonlinearEquationTags(3, 3, "plain");
    ZrkDsResCollectNonlinearEquationTags(3, 0, "zero");
    ZrkDsResCollectNonlinearEquationTags(3, 1, nullptr);
    ASSERT_NE(data_->driverRun.nlTagTexts, nullptr);
    EXPECT_EQ(data_->driverRun.nlTagSystems, 3);
    EXPECT_EQ(data_->driverRun.nlTagCollected, 2);
    EXPECT_EQ(data_->driverRun.nlTagTexts[0], nullptr);
    EXPECT_STREQ(data_->driverRun.nlTagTexts[1], "body.joint");
    EXPECT_STREQ(data_->driverRun.nlTagTexts[2], "plain");
}

TEST_F(Collectors, CorrectorDiagnosisNamesOnlyAClearlySeparatedGroup) {
    const char* names[] = {"v3", "v4", "v5", "v6"};
    const double nominals[] = {1, 1, 1, 1};
    ZrkErrCountCollectIterationNamesAndNominals(3, 4, 3, 4, names, nominals);
    const double w[] = {1, 1, 1, 1, 1, 1, 1};
    {
        const double d[] = {1e-8, -5e-9, 0.0, 2e-3, -5e-3, 1e-12, 0.0};
        // The entries 2e-3 and -5e-3 stand well apart from the rest, all 1e-8 or smaller in
        // magnitude, so v3 and v4 at indices 3 and 4 are named.
        krt::daeCorrectorDiagnosis(0.75, 7, w, d, 1e-3, 1);
        const auto& m = capture_->messages();
        ASSERT_EQ(m.size(), 4u);
        EXPECT_EQ(m[0].text,
                  "\nDAE solver error message: Corrector could not converge at time = 0.75. There is a group\n"
                  "of iteration variables that changed substantially during the corrector iteration:");
        EXPECT_EQ(m[1].text, "v3");
        EXPECT_EQ(m[2].text, "v4");
        EXPECT_EQ(m[3].text,
                  "The convergence problems may be caused by discontinuities in these iteration variables.\n");
    }
    capture_->clear();
    {
        const double d[] = {1e-8, -5e-9, 0.0, 2e-3, -5e-3, 1e-12, 1e-5};  // 1e-5 lies in the gap
        krt::daeCorrectorDiagnosis(0.75, 7, w, d, 1e-3, 1);
        EXPECT_TRUE(capture_->messages().empty());
    }
    diagnosticsStorageInit(3);  // no registered iteration variables
    {
        const double d[] = {1e-8, -5e-9, 0.0, 2e-3, -5e-3, 1e-12, 0.0};
        krt::daeCorrectorDiagnosis(0.75, 7, w, d, 1e-3, 1);
        EXPECT_TRUE(capture_->messages().empty());
    }
}

// The rows the variable-step integrators report in a real run of the decay
// x' = -0.5 x (one state, so its share is the whole error norm): DASSL with
// its error weights (mode 1), LSODAR with its weighted corrections (mode 0).
// The run writes into its scratch working directory (the fixture's).
class IntegratorRows : public controltest::ControlTest, public ::testing::WithParamInterface<int> {};

// One row block of diagnostics.txt; kind holds the Rejected column, 0, 1 or 2.
struct DiagnosticsRow {
    double t, h;
    int order, kind;
    double err;
    int listed;  // components named in the block
    double percent;
    int limits;
};

// Skips the header and its empty line; each continuation line adds one to the previous row's
// listed count, rows with four fields keep err 0, and a listed component must be x, number 1.
std::vector<DiagnosticsRow> readRows(const std::string& text) {
    std::vector<DiagnosticsRow> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // header
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.rfind(";;;;;", 0) == 0) {
            ++rows.back().listed;
            continue;
        }
        DiagnosticsRow r{};
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string item; std::getline(ls, item, ';');) f.push_back(item);
        r.t = std::stod(f.at(0));
        r.h = std::stod(f.at(1));
        r.order = std::stoi(f.at(2));
        r.kind = std::stoi(f.at(3));
        if (f.size() > 4) r.err = std::stod(f[4]);
        if (f.size() > 5) {
            r.listed = 1;
            EXPECT_EQ(f[5], "\"x\"");
            EXPECT_EQ(f.at(6), "1");
            r.percent = std::stod(f.at(7));
            r.limits = std::stoi(f.at(8));
        }
        rows.push_back(r);
    }
    return rows;
}

TEST_P(IntegratorRows, EveryAttemptIsReportedAndCounted) {
    ASSERT_EQ(setup(decayModel), 0) << printed();
    // A local basic-integer array with the diagnostics bit set replaces the model's for this run.
    std::int32_t basicI[16] = {};
    basicI[1] = 0x8000;
    d->basic.basicI = basicI;
    experiment(0.0, 2.0, 0.0, 4, GetParam());
    // Grid set-up, dimension check and a second grid set-up, in the order Driver::prepare uses.
    ASSERT_EQ(gridSetup(), 0) << printed();
    int err = -1;
    krt::integratorDimensionCheck(&err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(gridSetup(), 0) << printed();
    int status = 0;
    // At most 100 driver calls; status 1 is the normal end of the run.
    for (int i = 0; i < 100 && status == 0; ++i) krt::aadsbs(&status);
    ASSERT_EQ(status, 1) << printed();
    // Writes the console table and the summary for the reached end time.
    krt::stepDiagnosticsConsole(c().T, 0);
    FILE* file = d->driverRun.diagFile;
    ASSERT_NE(file, nullptr);
    std::fflush(file);
    const std::string text = readFile("diagnostics.txt");
    ASSERT_EQ(text.rfind(kHeader, 0), 0u) << text;
    const std::vector<DiagnosticsRow> rows = readRows(text);
    ASSERT_FALSE(rows.empty());

    int accepted = 0, limits = 0, counted = 0;
    double next = 0.0;  // accepted steps follow one another from the start time
    for (const DiagnosticsRow& r : rows) {
        ASSERT_GE(r.kind, 0);
        ASSERT_LE(r.kind, 2);
        // Kind-2 attempts have no estimate and are not checked further.
        if (r.kind == 2) continue;
        EXPECT_GT(r.h, 0.0);
        EXPECT_GE(r.order, 1);
        // One component carries the whole error norm.
        if (r.err > 0) {
            EXPECT_EQ(r.listed, 1);
            EXPECT_NEAR(r.percent, 100.0, 1e-9);
            EXPECT_EQ(r.limits, r.err > 1.0 ? 1 : 0);
            ++counted;
            limits += r.limits;
        }
        // A step is rejected exactly when its error exceeds 1.
        EXPECT_EQ(r.kind, r.err > 1.0 ? 1 : 0) << r.t;
        if (r.kind == 0) {
            // Accepted steps chain: each starts at the previous t + h, the first at 0, and
            // together they reach the stop time 2.
            EXPECT_NEAR(r.t, next, 1e-12 * (1 + next)) << accepted;
            next = r.t + r.h;
            ++accepted;
        }
    }
    EXPECT_GE(next, 2.0 - 1e-12);
    EXPECT_GT(accepted, 5);
    const krt::StepDiagnosticsCounter& k = d->driverRun.diagCounters[0];
    // Every row with an estimate lists x above 10% and dominating, so both counters equal the rows
    // counted.
    EXPECT_EQ(k.exceedsTenPercent, counted);
    EXPECT_EQ(k.dominatesError, counted);
    EXPECT_EQ(k.limitsStepsize, limits);
    // The end-of-run summary holds the same counts.
    std::ostringstream summary;
    summary << kSummaryHeader;
    if (counted > 0) summary << "\"x\";1;" << limits << ";" << counted << ";" << counted << "\n";
    // Only a prefix is compared, leaving out the closing time line; with no counted rows x is
    // absent from the summary.
    EXPECT_EQ(readFile("diagnostics_summary.txt").rfind(summary.str(), 0), 0u) << readFile("diagnostics_summary.txt");
}

// Both values are wrapped in int{} so they match the int parameter type the suite declares.
INSTANTIATE_TEST_SUITE_P(Methods, IntegratorRows, ::testing::Values(int{krt::kMethodDassl}, int{krt::kMethodLsodar}));

}  // namespace
