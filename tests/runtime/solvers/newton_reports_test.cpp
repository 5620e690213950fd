// Reports of the nonlinear-system entry: the short hint once per model, the
// long failure report, the line-sample block, the success report and bounded
// formatting of long names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/solvers/newton_problems.hpp"

namespace {

using namespace newton_test;

// x^2 + 1 = 0 has no real solution.
Problem noRealRoot() {
    // The residual x*x + 1 is at least 1 for every real x, so each solve of this problem fails and
    // the tests below see only failure reports.
    return {"x^2+1", 1,
            [](const double* x, double* f) {
                f[0] = x[0] * x[0] + 1.0;
                return true;
            },
            [](const double* x, double* J) { J[0] = 2.0 * x[0]; }};
}

// The report as the log shows it: each warning line followed by its newline.
std::string reportText(const krt_test::MessageCapture& c) {
    // Only messages of kind 0 get a newline; text of any other kind is joined straight to the next
    // message, so a line written in pieces reads as one line here.
    std::string s;
    for (const auto& m : c.messages()) {
        s += m.text;
        if (m.kind == 0) s += "\n";
    }
    return s;
}

std::string readFile(const std::string& path) {
    // Binary mode keeps the golden file's bytes as they are, with no line-ending translation; a
    // file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One name for the single unknown of noRealRoot.
const char* const kNames[] = {"body.x"};

TEST(NewtonReports, ShortHintOncePerModelThenOnlyTheHeader) {
    krt_test::MessageCapture capture;
    int reported = 0, failed = 0;
    NewtonOptions o;
    o.reported = &reported, o.failed = &failed, o.tag = "Tag: simulation.nonlinear[1]", o.names = kNames;
    // reported starts at 0, so this first failure prints the hint and sets it to 1; the second
    // solve below shares the counter and so prints only the three header lines.
    NewtonRun run = solveNewton(noRealRoot(), {0.5}, o);
    EXPECT_NE(run.info, krt::kNewtonConverged);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(reportText(capture),
              "\nWarning: Failed to solve nonlinear system using Newton solver.\n"
              "  Time: 0.5\n"
              "  Tag: simulation.nonlinear[1]\n"
              "  For debugging information enable\n"
              "  the option for detailed logging of failed nonlinear solutions.\n");
    // Clearing limits the next comparison to the second report alone.
    capture.clear();
    run = solveNewton(noRealRoot(), {0.5}, o);
    EXPECT_EQ(reportText(capture),
              "\nWarning: Failed to solve nonlinear system using Newton solver.\n"
              "  Time: 0.5\n"
              "  Tag: simulation.nonlinear[1]\n");
    // Quiet: no report at all, but the failure is still marked.
    capture.clear();
    // Reset so that failed can read 1 again only if the quiet run marks the failure itself.
    failed = 0;
    o.flags = krt::kNewtonFlagQuiet;
    solveNewton(noRealRoot(), {0.5}, o);
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(failed, 1);
}

TEST(NewtonReports, LongFailureReportMatchesTheGoldenText) {
    krt_test::MessageCapture capture;
    int reported = 0, calls = 0, jacs = 0;
    NewtonOptions o;
    o.flags = krt::kNewtonFlagLongReport;
    o.reported = &reported, o.calls = &calls, o.jacs = &jacs, o.names = kNames;
    o.tag = "Tag: initialization.nonlinear[2]";
    // simulating = 0 goes with the initialization tag; the exact text this produces is fixed by
    // the golden file.
    o.simulating = 0;
    solveNewton(noRealRoot(), {0.5}, o);
    const std::string golden = readFile(dataPath("failure_report_long.txt"));
    // A missing data file reads as empty; stopping here makes it fail as such instead of as a text
    // mismatch.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(reportText(capture), golden);
}

TEST(NewtonReports, DiagnosticsAddTheStopReasonAndTheLineSampleBlock) {
    krt_test::MessageCapture capture;
    const int n = 3;
    Problem p{"sum of squares", n,
              [](const double* x, double* f) {
                  // f_i = x_i^2 + 1 + 0.1 x_{i+1}: a zero needs x_{i+1} <= -10 and then |x_{i+1}|
                  // > 100 |x_i| all around the cycle, which cannot hold, so the solve fails and
                  // the diagnostics are printed.
                  for (int i = 0; i < 3; ++i) f[i] = x[i] * x[i] + 1.0 + 0.1 * x[(i + 1) % 3];
                  return true;
              },
              [](const double* x, double* J) {
                  // Cleared first because the off-diagonal entries below are added with +=.
                  for (int k = 0; k < 9; ++k) J[k] = 0.0;
                  for (int i = 0; i < 3; ++i) {
                      J[i * 3 + i] = 2.0 * x[i];
                      // Column-major: row i, column (i+1) mod 3 holds df_i/dx_{i+1} = 0.1.
                      J[((i + 1) % 3) * 3 + i] += 0.1;
                  }
              }};
    int calls = 0, jacs = 0;
    NewtonOptions o;
    o.flags = krt::kNewtonFlagDiagnostics;
    o.calls = &calls, o.jacs = &jacs;
    const NewtonRun run = solveNewton(p, {0.3, -0.2, 0.1}, o);
    EXPECT_NE(run.info, krt::kNewtonConverged);

    std::vector<std::string> rows;
    bool inBlock = false, sawEnd = false, sawPlot = false;
    // The block opens at the line Amat={; a line beginning "{ " starts a row, a line beginning ",
    // " continues the last row, and a line ending in }}; closes the block, after which the
    // plotArray line must appear.
    for (const auto& m : capture.messages()) {
        if (m.text == "Amat={") inBlock = true;
        else if (inBlock && m.text.rfind("{ ", 0) == 0) rows.push_back(m.text);
        else if (inBlock && !rows.empty() && m.text.rfind(", ", 0) == 0) rows.back() += m.text;
        if (m.text.size() >= 3 && m.text.compare(m.text.size() - 3, 3, "}};") == 0) {
            sawEnd = true;
            inBlock = false;
        }
        if (sawEnd && m.text == "plotArray(Amat[:,1],Amat[:,2],-1);") sawPlot = true;
    }
    ASSERT_GE(rows.size(), 21u);  // the start row and at least 20 samples
    EXPECT_EQ(rows[0].rfind("{ 0, ", 0), 0u);
    EXPECT_TRUE(sawEnd);
    EXPECT_TRUE(sawPlot);
    // Samples alternate in sign and grow by 1.1.
    double previous = 0.0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // substr(2) drops the leading "{ ", so stod reads the row's first value.
        const double alpha = std::stod(rows[i].substr(2));
        // Odd samples are negative and even ones positive: sample 1 is -a, sample 2 is +1.1a,
        // sample 3 is -1.21a.
        EXPECT_EQ(alpha < 0.0, i % 2 == 1) << i;
        if (i > 1) {
            EXPECT_NEAR(std::fabs(alpha) / std::fabs(previous), 1.1, 1e-9) << i;
        }
        previous = alpha;
    }
    const std::string all = reportText(capture);
    EXPECT_NE(all.find("Search direction{"), std::string::npos);
    EXPECT_NE(all.find("  The nonlinear solver stopped since:\n"), std::string::npos);
    EXPECT_NE(all.find("  Accumulated number of residual calculations:"), std::string::npos);
    // The point and residual after the report are those of the best point.
    EXPECT_EQ(run.x.size(), 3u);
}

TEST(NewtonReports, SuccessReportWithTraceAndCounts) {
    krt_test::MessageCapture capture;
    const char* names[] = {"a", "b"};
    int calls[1] = {0}, jacs[1] = {0};
    NewtonOptions o;
    o.flags = krt::kNewtonFlagTrace;
    o.names = names, o.calls = calls, o.jacs = jacs, o.startStatus = -1;
    const Problem p = standardProblems()[0];
    solveNewton(p, {-1.2, 1.0}, o);
    const std::string all = reportText(capture);
    // rfind at position 0 matches only at the start, so the whole report must begin with this
    // header.
    EXPECT_EQ(all.rfind(" \nSolving nonlinear system of equations number = 1\n        iteratively at Time = 0.5\n", 0),
              0u);
    EXPECT_NE(all.find("  Solution: Infinity-norm of residue = "), std::string::npos);
    EXPECT_NE(all.find("            Acc. number of residue     calc.: "), std::string::npos);
    EXPECT_NE(all.find("            Acc. number of symbolic Jacobian calc.: "), std::string::npos);
    // From (-1.2, 1.0) the solve ends at 1 and 1, printed under the names a and b passed in,
    // followed by the residual block.
    EXPECT_NE(all.find("a = 1\nb = 1\nResidual:\n{"), std::string::npos);
}

TEST(NewtonReports, LongNamesAndTagsAreCutNotOverflowed) {
    krt_test::MessageCapture capture;
    const std::string longName(5000, 'n');
    const std::string longTag = "Tag: " + std::string(5000, 't');
    const char* names[] = {longName.c_str()};
    NewtonOptions o;
    o.flags = krt::kNewtonFlagLongReport | krt::kNewtonFlagVectors;
    o.names = names, o.tag = longTag.c_str();
    solveNewton(noRealRoot(), {0.5}, o);
    bool sawName = false, sawTag = false;
    for (const auto& m : capture.messages()) {
        // Every line stays below 1000 characters despite the 5000-character inputs, not only the
        // name and tag lines.
        EXPECT_LT(m.text.size(), 1000u);
        if (m.text.rfind("    nnn", 0) == 0) {
            // The name is cut to 133 characters and marked with "...", after the four-space
            // indent: 4 + 133 + 3 = 140.
            EXPECT_EQ(m.text.substr(0, 140), "    " + std::string(133, 'n') + "...") << m.text;
            sawName = true;
        }
        if (m.text.rfind("  Tag: ttt", 0) == 0) {
            // The tag line is cut to exactly 402 characters, the two-space indent included.
            EXPECT_EQ(m.text.size(), 402u);
            sawTag = true;
        }
    }
    EXPECT_TRUE(sawName);
    EXPECT_TRUE(sawTag);
}

}  // namespace
