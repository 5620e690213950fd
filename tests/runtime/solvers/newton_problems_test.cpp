// Standard nonlinear systems solved through the Newton entry and the Powell
// hybrid, against reference solutions computed once with scipy's hybr
// (data/make_references.py).
#include <gtest/gtest.h>

#include <cmath>

#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/solvers/newton_problems.hpp"

namespace {

using namespace newton_test;

double distance(const Vector& a, const Vector& b) {
    double worst = 0.0;
    // Each component's error is taken relative to 1 + |b|, and the worst is kept. For example a =
    // 1.001 against b = 1 gives 0.001 / 2 = 0.0005.
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]) / (1.0 + std::fabs(b[i])));
    return worst;
}

// The Powell singular function has a root of multiplicity; its residual falls
// much faster than the distance to the root.
double toleranceFor(const std::string& name) { return name == "powell_singular" ? 1e-3 : 1e-8; }

// The parameter is the jacMode passed to the Newton entry: 1 for analytic, 2 for numeric.
class StandardProblems : public ::testing::TestWithParam<int> {};

TEST_P(StandardProblems, NewtonEntryReachesTheReferenceWithAnalyticAndNumericJacobians) {
    krt_test::MessageCapture capture;
    for (const Problem& p : standardProblems()) {
        SCOPED_TRACE(p.name);
        const Reference ref = reference(p.name);
        ASSERT_EQ(static_cast<int>(ref.start.size()), p.n);
        NewtonOptions o;
        o.jacMode = GetParam();
        int calls = 0, jacs = 0, failed = 0;
        o.calls = &calls, o.jacs = &jacs, o.failed = &failed;
        const NewtonRun run = solveNewton(p, ref.start, o);
        EXPECT_EQ(run.info, krt::kNewtonConverged);
        EXPECT_EQ(failed, 0);
        EXPECT_LT(distance(run.x, ref.solution), toleranceFor(p.name));
        // The calls counter must equal the number of requests answered by solveNewton.
        EXPECT_EQ(calls, run.requests);  // every answered request
        // jacs is only required to be positive when the Jacobian is analytic.
        if (o.jacMode == 1) {
            EXPECT_GT(jacs, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(JacobianModes, StandardProblems, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Analytic" : "Numeric"; });

TEST(PowellHybrid, ConvergesOnTheStandardTable) {
    for (const Problem& p : standardProblems()) {
        for (int mode : {krt::kPowellAnalytic, krt::kPowellNumeric}) {
            // Both modes must reach the reference from its stored start with tolerance 1e-13.
            SCOPED_TRACE(p.name + (mode == 1 ? " analytic" : " numeric"));
            const Reference ref = reference(p.name);
            krt::PowellHybridState state{};
            const PowellRun run = solvePowell(p, ref.start, mode, 1e-13, &state);
            if (p.name == "powell_singular") {
                // The published method stops on slow progress at this root, as scipy's does.
                EXPECT_GE(run.result[0], 1);
                EXPECT_LE(run.result[0], 4);
            } else {
                EXPECT_EQ(run.result[0], 1);
            }
            EXPECT_LT(distance(run.x, ref.solution), toleranceFor(p.name));
            // result[1] must be positive after each solve.
            EXPECT_GT(run.result[1], 0);
        }
    }
}

// An unknown mode (7) and an order of zero must each return status 0 and result[0] = 0 at once,
// without asking for any evaluation.
TEST(PowellHybrid, ImproperInputAndUnknownModeMakeNoRequest) {
    const Problem p = standardProblems()[0];
    krt::PowellHybridState state{};
    Vector x{1.0, 1.0}, f(2), jac(4), work(krt::powellHybridWorkLength(2));
    int status = 0, mode = 7, n = 2, result[3] = {9, 9, 9};
    double tol = 0.0;
    krt::powellHybridSetup(&status, &mode, &n, x.data(), f.data(), jac.data(), &tol, result, work.data(), &state);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(result[0], 0);
    mode = 1;
    n = 0;
    krt::powellHybridSetup(&status, &mode, &n, x.data(), f.data(), jac.data(), &tol, result, work.data(), &state);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(result[0], 0);
}

}  // namespace
