// The Newton solver as the model library carries it: the 29-argument entry
// (no step budget), the error wording of its failure report, which is always
// the long form, and the vector trace with its blank line after the vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/solvers/newton_entries.hpp"
#include "runtime/solvers/newton_kernels.hpp"

namespace {

std::vector<std::string>& texts() {
    static std::vector<std::string> t;
    return t;
}
int collect(int, const char* text) {
    texts().push_back(text);
    return 0;
}

// The process-wide record's message callback for one test.
class NewtonAltivex : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = korvaneGetThreadData()->messageCallback;
        korvaneGetThreadData()->messageCallback = collect;
        texts().clear();
    }
    void TearDown() override { korvaneGetThreadData()->messageCallback = saved_; }

    // Solves f(x) = x^2 + c with the entry; returns the stop code.
    int solve(double c, double& x, int flags, int* reported) {
        double f = x * x + c, fjac = 0.0;
        std::vector<double> rwork(krt::newtonRealWorkLength(1));
        std::vector<int> iwork(krt::newtonIntWorkLength(1));
        int status = 0, info = 0, failed = 0, calls = 0, jacs = 0;
        const char* names[] = {"x"};
        for (int guard = 0; guard < 10000; ++guard) {
            vtrnon8_(&status, 1, 1, &x, &f, &fjac, nullptr, nullptr, 0, 1e-10, 1e-10, &info, rwork.data(),
                     static_cast<int>(rwork.size()), iwork.data(), flags, 0, 1, 2.0, &calls, &jacs, 1, names,
                     nullptr, &failed, "Tag: fmu.nonlinear[1]", 1, reported, 0);
            if (status <= 0) break;
            if (status == 2)
                fjac = 2.0 * x;
            else
                f = x * x + c;
        }
        return info;
    }

private:
    KorvaneMessageCallback saved_ = nullptr;
};

bool contains(const std::string& text) {
    for (const std::string& t : texts())
        if (t == text) return true;
    return false;
}

TEST_F(NewtonAltivex, SolvesThroughTheTwentyNineArgumentEntry) {
    double x = 3.0;
    EXPECT_EQ(solve(-4.0, x, 0, nullptr), 1);
    EXPECT_NEAR(x, 2.0, 1e-10);
    EXPECT_TRUE(texts().empty());
}

TEST_F(NewtonAltivex, FailureReportIsTheLongErrorFormEveryTime) {
    int reported = 0;
    for (int time = 0; time < 2; ++time) {
        texts().clear();
        double x = 0.5;
        EXPECT_NE(solve(1.0, x, 0, &reported), 1);
        EXPECT_TRUE(contains("\nERROR: Failed to solve nonlinear system using Newton solver."));
        EXPECT_TRUE(contains("  Time: 2"));
        EXPECT_FALSE(contains("  For debugging information enable\n"
                              "  the option for detailed logging of failed nonlinear solutions."));
        EXPECT_TRUE(contains("  Last value of the solution:"));
        EXPECT_TRUE(contains(time == 0 ? "  Common causes:"
                                       : "  For debugging help refer to the first error message of this type."));
    }
}

TEST_F(NewtonAltivex, VectorTraceEndsWithTheBlankLine) {
    double x = 3.0;
    solve(-4.0, x, krt::kNewtonFlagVectors, nullptr);
    ASSERT_GE(texts().size(), 4u);
    EXPECT_EQ(texts()[0].rfind("x = ", 0), 0u);
    EXPECT_EQ(texts()[1], "Residual:");
    EXPECT_EQ(texts()[3], " ");  // the single-blank line after the vectors
}

}  // namespace
