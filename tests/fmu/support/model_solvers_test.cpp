// The equation solvers as the model library builds them: the short 13-argument
// dense solver of the array inverse, the 16-argument form with its report
// level, the absolute residual test, and state selection checks tied to the
// model instance bound to the thread.
#include <cmath>
#include <string>
#include <vector>

#include "fmu/support/runtime_context.hpp"
#include "fmu/support/runtime_state.hpp"
#include "fmu/support/state_selection_hooks.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/solvers/dense_systems.hpp"
#include "runtime/solvers/state_selection.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"

namespace {

std::vector<std::string>& warnings() {
    static std::vector<std::string> lines;
    return lines;
}

int collectWarning(int kind, const char* text) {
    if (kind == 1 && std::string(text) != "\n") warnings().push_back(text);
    return 0;
}

// Collects the warning lines of the process-wide record while alive.
struct WarningCapture {
    WarningCapture() {
        warnings().clear();
        korvaneGetThreadData()->messageCallback = collectWarning;
    }
    ~WarningCapture() { korvaneGetThreadData()->messageCallback = nullptr; }
};

// The array inverse's use: one solve per unit vector, mode 3, both flag words 0.
bool invertRows(const std::vector<double>& a, int n, std::vector<double>& r) {
    std::vector<double> w(n * (n + 6) + 4);
    std::vector<int> iw(2 * n + 1);
    r.assign(n * n, 0.0);
    for (int i = 0; i < n; ++i) {
        r[i * n + i] = 1.0;
        const int system = 0, mode = 3, zero = 0;
        int word = 0, error = 0;
        const double time = 0.0;
        vtrli3_(&system, &mode, a.data(), &n, &n, &r[i * n], &time, &zero, &zero, w.data(), iw.data(), &word,
                &error);
        if (error != 0) return false;
    }
    return true;
}

TEST(ModelLibrarySolvers, ShortFormInvertsAndReportsASingularMatrix) {
    WarningCapture capture;
    // Row-major data read as the transpose: the rows of r are the rows of the inverse.
    const std::vector<double> a{4, 1, 0, 1, 3, 1, 0, 1, 2};
    const std::vector<double> before = a;
    std::vector<double> r;
    ASSERT_TRUE(invertRows(a, 3, r));
    EXPECT_EQ(a, before);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += a[i * 3 + k] * r[k * 3 + j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
        }
    EXPECT_TRUE(warnings().empty());

    EXPECT_FALSE(invertRows({1, 2, 2, 4}, 2, r));
    EXPECT_EQ(warnings(), (std::vector<std::string>{"LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 0",
                                                    "...    Linear system of equations number = 0",
                                                    "...    Variables X(i) which cannot be uniquely computed:",
                                                    "... NOT ACCEPTING SINCE TOO LARGE RESDIUAL"}));
}

TEST(ModelLibrarySolvers, AcceptedSingularReportFromFlagWord80) {
    // Columns 2 and 3 equal; b = (1, 4, 4) is consistent.
    const std::vector<double> a{1, 0, 0, 0, 2, 2, 0, 2, 2};
    const char* names[3] = {"x", "y", "z"};
    for (int flagWord : {79, 80, 0x1000}) {
        WarningCapture capture;
        std::vector<double> x{1, 4, 4}, dwork(3 * 9);
        std::vector<int> iwork(7);
        const int system = 2, mode = 3, n = 3, on = 1;
        int state = 0, error = -1;
        const double time = 0.25;
        vtrli5_(&system, &mode, a.data(), &n, &n, x.data(), nullptr, &time, &on, &flagWord, dwork.data(),
                iwork.data(), &state, names, &error, nullptr);
        EXPECT_EQ(error, 0);
        if (flagWord < 80) {
            EXPECT_TRUE(warnings().empty());
        } else {
            EXPECT_EQ(warnings(), (std::vector<std::string>{"... System of equations is singular at Time = 0.25",
                                                            "...    Linear system of equations number = 2",
                                                            "... Variables which cannot be uniquely computed:",
                                                            "z = 1", "... Simulation continues with minimum norm solution."}));
        }
    }
}

TEST(ModelLibrarySolvers, ResidualTestIsAbsolute) {
    // All-ones matrix, b inconsistent by 3e-9: residuals (-1, -1, 2) e-9 stay
    // within the tolerance 2.22e-9 here (the run-time library weights by |b| + 1).
    const std::vector<double> a(9, 1.0);
    for (double last : {3e-9, 6e-9}) {
        WarningCapture capture;
        std::vector<double> x{0, 0, last}, dwork(3 * 9);
        std::vector<int> iwork(7);
        const int system = 1, mode = 0, n = 3, off = 0;
        int state = 0, error = -1;
        const double time = 0.0;
        vtrli5_(&system, &mode, a.data(), &n, &n, x.data(), nullptr, &time, &off, &off, dwork.data(), iwork.data(),
                &state, nullptr, &error, nullptr);
        EXPECT_EQ(error, last < 5e-9 ? 0 : 1) << last;
    }
}

TEST_F(FrameTest, StateSelectionChecksFollowTheBoundInstance) {
    installStateSelectionHooks();
    EXPECT_DOUBLE_EQ(korvaneGetThreadData()->pivotWeight, 0.9);
    FmuInstance* a = make(fmi2ModelExchange, 0, "a");
    FmuInstance* b = make(fmi2ModelExchange, 0, "b");
    // One constraint (1, 0.5) over two candidates: candidate 1 is eliminated.
    std::vector<double> g{1, 0, 0.5, 0}, w(2), p(2, -1.0);
    std::vector<int> iwork(6, 0);
    ComputeP(g.data(), w.data(), 1, 1, 2, iwork.data(), p.data());
    EXPECT_EQ(p, (std::vector<double>{0, 1}));
    g[0] = 0.0;  // the eliminated candidate's entry vanishes
    a->flags->jacobianEvaluation = 1;
    bindModelData(a->modelData);
    EXPECT_EQ(CheckP(g.data(), w.data(), 1, 2, iwork.data(), p.data()), 0);
    bindModelData(b->modelData);
    EXPECT_EQ(CheckP(g.data(), w.data(), 1, 2, iwork.data(), p.data()), 1);
    krt::requestSelectionEvent();
    EXPECT_EQ(b->flags->stepEventRequested, 1);
    EXPECT_EQ(a->flags->stepEventRequested, 0);
    bindModelData(nullptr);
    release(a);
    release(b);
}

}  // namespace
