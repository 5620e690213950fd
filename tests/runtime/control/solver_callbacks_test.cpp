/*
 * Tests the solver callbacks against a mock two-state linear model: f = A x, the crossing
 * functions z = x. A call with opcode 2 writes A into the matrix handed over by registerSeeds. The
 * solver side works in scaled variables y, with x = xScale * y. mockSetup fixes xScale at (2,
 * 0.5), so each worked number below follows from A and these scales. Failures come from the mock's
 * results list and surface as lastErrorCode 12345, or as IRES values for the residual callbacks.
 * stopAlways makes the stop query answer 1.
 */
#include "runtime/control/solver_callbacks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/control/method_table.hpp"
#include "tests/runtime/control/control_fixture.hpp"

namespace {

using controltest::ControlTest;

// The mock as a linear model f = A x + xdWeight * xd, z = x, with the
// analytic Jacobian A given through the seed registration.
const double kA[2][2] = {{1.0, 2.0}, {3.0, 4.0}};
// Set by registerSeeds and reset in mockSetup, so a matrix pointer from an earlier test is never
// written through.
double* g_matrix = nullptr;
int g_leading = 0;

void registerSeeds(int, double* a, double*, double*, double*, int nx, int, int, double*, int*, int*, int) {
    g_matrix = a;
    g_leading = nx;
}

void linearModel(const mock::Call& call) {
    if (call.opcode == 2 && g_matrix) {
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) g_matrix[j * g_leading + i] = kA[i][j];
        return;
    }
    // Without an f buffer nothing is computed, and z is written only alongside f.
    if (!call.f) return;
    for (int i = 0; i < 2; ++i) call.f[i] = kA[i][0] * call.x[0] + kA[i][1] * call.x[1];
    // z follows f, y and w in F
    if (call.z) {
        call.z[0] = call.x[0];
        call.z[1] = call.x[1];
    }
}

int stopAlways() { return 1; }

class SolverCallbacks : public ControlTest {
protected:
    int mockSetup(int kind, int nz = 0) {
        g_matrix = nullptr;
        // Two states, nz crossing functions and the given model kind. The evaluate hook and the
        // seed registration are replaced after setup, so they apply to every later callback.
        const int err = setupMock(2, nz, kind, 1);
        mock::script().evaluate = linearModel;
        d->interface.seedRegistration = reinterpret_cast<KrtAnyFunction>(&registerSeeds);
        c().xScale[0] = 2.0;
        c().xScale[1] = 0.5;
        return err;
    }
    size_t modelCalls() const { return mock::calls().size(); }
    int lastLevelPassed() const { return mock::calls().back().level; }
};

TEST_F(SolverCallbacks, RightHandSideIsScaledAndCounted) {
    ASSERT_EQ(mockSetup(0), 0);
    int info[3] = {0, 0, 0};
    double t = 0.25, y[2] = {1.0, 2.0}, dy[2] = {0.0, 0.0};
    // Worked example: y = (1, 2) gives x = (2, 1), f = (1*2 + 2*1, 3*2 + 4*1) = (4, 10), and dy =
    // f / xScale = (2, 20).
    ASSERT_EQ(aadsff(info, &t, y, dy), 0);
    // x = (2, 1), f = (4, 10), dy = f / xScale
    EXPECT_DOUBLE_EQ(dy[0], 2.0);
    EXPECT_DOUBLE_EQ(dy[1], 20.0);
    EXPECT_EQ(c().signal[c().posX], 2.0);
    EXPECT_EQ(c().signal[c().posX + 1], 1.0);
    EXPECT_EQ(info[0], 4);  // the level the model reached
    EXPECT_EQ(c().rhsEvaluations, 1);
    EXPECT_EQ(c().dynamicsEvaluations, 1);
    ASSERT_EQ(modelCalls(), 1u);
    EXPECT_EQ(mock::calls()[0].opcode, 2);

    // Every evaluation starts from level 0, also at the same time.
    ASSERT_EQ(aadsff(info, &t, y, dy), 0);
    EXPECT_EQ(modelCalls(), 2u);
    EXPECT_EQ(lastLevelPassed(), 0);

    // A difference-quotient evaluation counts only towards the FMax total.
    auto* basicI = static_cast<std::int32_t*>(getBasicIKorvaneStruct());
    // Flag 1 in basicI[3] counts the call toward rhsEvaluations but not dynamicsEvaluations, hence
    // 3 against 2. It is cleared afterwards so it does not leak into later calls.
    basicI[3] = 1;
    ASSERT_EQ(aadsff(info, &t, y, dy), 0);
    basicI[3] = 0;
    EXPECT_EQ(c().rhsEvaluations, 3);
    EXPECT_EQ(c().dynamicsEvaluations, 2);
}

TEST_F(SolverCallbacks, StopQueryDoesNotEvaluate) {
    ASSERT_EQ(mockSetup(0), 0);
    // info[2] = 1 asks only whether to stop. No model call is made, dy keeps its old values, and
    // info[2] receives the answer, 0 before a stop query is installed.
    int info[3] = {0, 0, 1};
    double t = 0.25, y[2] = {1.0, 2.0}, dy[2] = {7.0, 8.0};
    ASSERT_EQ(aadsff(info, &t, y, dy), 0);
    EXPECT_EQ(info[2], 0);
    EXPECT_EQ(modelCalls(), 0u);
    EXPECT_EQ(c().rhsEvaluations, 0);
    EXPECT_EQ(dy[0], 7.0);
    EXPECT_EQ(dy[1], 8.0);

    d->interface.stopQuery = stopAlways;
    int query[3] = {0, 0, 1};
    ASSERT_EQ(aadsff(query, &t, y, dy), 0);
    EXPECT_EQ(query[2], 1);
    EXPECT_EQ(modelCalls(), 0u);
    int ires = 5;
    double yp[2] = {0, 0}, delta[2] = {7.0, 8.0};
    int query2[3] = {0, 0, 1};
    // The residual callback answers the same query by setting IRES to 0 and leaving delta
    // untouched.
    ASSERT_EQ(AADSFD(query2, &t, y, yp, delta, &ires), 0);
    EXPECT_EQ(query2[2], 1);
    EXPECT_EQ(ires, 0);
    EXPECT_EQ(delta[0], 7.0);
    EXPECT_EQ(c().rhsEvaluations, 0);
}

TEST_F(SolverCallbacks, ModelFailureInTheRightHandSide) {
    ASSERT_EQ(mockSetup(0), 0);
    // A result of -1 makes the first model call fail, so aadsff returns 1.
    mock::script().results = {-1};
    int info[3] = {0, 0, 0};
    double t = 0.25, y[2] = {1.0, 2.0}, dy[2] = {0.0, 0.0};
    EXPECT_EQ(aadsff(info, &t, y, dy), 1);
    EXPECT_EQ(d->lastErrorCode, 12345);
}

TEST_F(SolverCallbacks, CrossingFunctions) {
    ASSERT_EQ(mockSetup(0, 2), 0);
    int info[3] = {0, 0, 0};
    double t = 0.5, y[2] = {1.0, 2.0}, g[2] = {0.0, 0.0}, dy[2];
    ASSERT_EQ(AADSFH(info, &t, y, g), 0);
    // The scales give z = x = (2 * 1, 0.5 * 2) = (2, 1). For y2 = (3, 4), x = (6, 2).
    EXPECT_EQ(g[0], 2.0);  // z = x = xScale * y
    EXPECT_EQ(g[1], 1.0);
    EXPECT_EQ(c().lastCrossingEvalTime, 0.5);
    EXPECT_EQ(modelCalls(), 1u);
    // Same time, other states: evaluated again.
    double y2[2] = {3.0, 4.0};
    ASSERT_EQ(AADSFH(info, &t, y2, g), 0);
    EXPECT_EQ(modelCalls(), 2u);
    EXPECT_EQ(lastLevelPassed(), 0);
    EXPECT_EQ(g[0], 6.0);
    EXPECT_EQ(g[1], 2.0);
    EXPECT_EQ(c().rhsEvaluations, 0);  // the methods count crossing evaluations

    // After a right-hand side at the same point the evaluated level is reused.
    t = 0.75;
    ASSERT_EQ(aadsff(info, &t, y, dy), 0);
    const size_t calls = modelCalls();
    ASSERT_EQ(AADSFH(info, &t, y, g), 0);
    EXPECT_EQ(modelCalls(), calls);
    EXPECT_EQ(g[0], 2.0);

    // One code per model call: zeros for the calls already made and -1 for the next one, so only
    // the next call fails.
    mock::script().results.assign(modelCalls() + 1, 0);
    mock::script().results.back() = -1;
    t = 0.8;
    EXPECT_EQ(AADSFH(info, &t, y, g), 1);
    EXPECT_EQ(d->lastErrorCode, 12345);
}

TEST_F(SolverCallbacks, ResidualOfAnOdeModel) {
    ASSERT_EQ(mockSetup(0), 0);
    int info[3] = {0, 0, 0};
    int ires = 5;
    double t = 0.1, y[2] = {1.0, 2.0}, yp[2] = {0.5, 1.5}, delta[2] = {0.0, 0.0};
    ASSERT_EQ(AADSFD(info, &t, y, yp, delta, &ires), 0);
    EXPECT_EQ(ires, 0);
    // For an ODE model the residual is f / xScale - y' = (2 - 0.5, 20 - 1.5).
    EXPECT_DOUBLE_EQ(delta[0], 2.0 - 0.5);
    EXPECT_DOUBLE_EQ(delta[1], 20.0 - 1.5);
    EXPECT_EQ(c().rhsEvaluations, 1);

    // A model failure is handed to the method as IRES = -1.
    mock::script().results.assign(modelCalls() + 1, 0);
    mock::script().results.back() = -1;
    controltest::messages().clear();
    ASSERT_EQ(AADSFD(info, &t, y, yp, delta, &ires), 0);
    // The callback itself returns 0 and passes the failure on as IRES = -1, with a kind 0 note.
    EXPECT_EQ(ires, -1);
    EXPECT_EQ(kindOf("Solver will attempt to handle this problem."), 0);
}

TEST_F(SolverCallbacks, ImpossibleModelKind) {
    ASSERT_EQ(mockSetup(0), 0);
    // Kind 7 matches no model kind here. The residual returns 1 with IRES = -2 and error code -99,
    // for which a kind 2 "no error text" message is printed.
    c().modelKind = 7;
    int info[3] = {0, 0, 0};
    int ires = 5;
    double t = 0.1, y[2] = {1.0, 2.0}, yp[2] = {0.0, 0.0}, delta[2] = {0.0, 0.0};
    controltest::messages().clear();
    EXPECT_EQ(AADSFD(info, &t, y, yp, delta, &ires), 1);
    EXPECT_EQ(ires, -2);
    EXPECT_EQ(d->lastErrorCode, -99);
    EXPECT_EQ(kindOf("No error text available (wrong error number -99)."), 2) << printed();

    // The inline residual refuses every kind but 3 the same way.
    ires = 5;
    d->lastErrorCode = 0;
    int nw = 0;
    double w[1] = {0.0};
    EXPECT_EQ(AADSFI(info, &t, y, yp, w, &nw, &ires), 1);
    EXPECT_EQ(ires, -2);
    EXPECT_EQ(d->lastErrorCode, -99);
}

TEST_F(SolverCallbacks, InlineResidualPassesValuesUnscaled) {
    ASSERT_EQ(mockSetup(3), 0);
    // 5 * NX + 1 = 5 * 2 + 1 = 11 iteration values are allowed.
    EXPECT_EQ(c().inlineLimit, 11);
    int info[3] = {0, 0, 0};
    int ires = 5;
    double t = 0.1, x[2] = {1.0, 2.0}, xd[2] = {3.0, 4.0}, w[2] = {5.0, 6.0};
    mock::script().evaluate = [](const mock::Call& call) {
        EXPECT_EQ(call.x[0], 1.0);
        EXPECT_EQ(call.x[1], 2.0);
        EXPECT_EQ(call.xd[0], 3.0);
        EXPECT_EQ(call.xd[1], 4.0);
        // The inline call sees x and xd without scaling, with the w values placed after xd. Its
        // writes to xd[1] and xd[3] come back as xd[1] = 40 and w[1] = 60.
        EXPECT_EQ(call.xd[2], 5.0);  // the iteration values follow xd
        EXPECT_EQ(call.xd[3], 6.0);
        call.xd[1] = 40.0;
        call.xd[3] = 60.0;
    };
    int nw = 2;
    ASSERT_EQ(AADSFI(info, &t, x, xd, w, &nw, &ires), 0);
    EXPECT_EQ(ires, 0);
    EXPECT_EQ(modelCalls(), 1u);
    EXPECT_EQ(xd[1], 40.0);
    EXPECT_EQ(w[1], 60.0);
    EXPECT_EQ(xd[0], 3.0);

    nw = 12;  // above 5*NX + 1
    controltest::messages().clear();
    // Too many iteration values gives IRES = -2 with a return of 0 and no model call.
    EXPECT_EQ(AADSFI(info, &t, x, xd, w, &nw, &ires), 0);
    EXPECT_EQ(ires, -2);
    EXPECT_EQ(modelCalls(), 1u);
    EXPECT_EQ(kindOf("Programming error in aadsfi: nwiter (=12) > niter (11)."), 2) << printed();

    nw = 2;
    mock::script().evaluate = nullptr;
    // The inline call is the second model call of this test, so it gets the -1 and the callback
    // returns 1 with IRES = -2.
    mock::script().results = {0, -1};
    EXPECT_EQ(AADSFI(info, &t, x, xd, w, &nw, &ires), 1);
    EXPECT_EQ(ires, -2);
    EXPECT_EQ(d->lastErrorCode, 12345);
}

// An inline model has no residual: the residual callback answers its
// step-event query without evaluating it and refuses every evaluation.
TEST_F(SolverCallbacks, ResidualOfAnInlineModelAnswersOnlyTheStopQuery) {
    ASSERT_EQ(mockSetup(3), 0);
    d->interface.stopQuery = stopAlways;
    double t = 0.1, y[2] = {1.0, 2.0}, yp[2] = {0.0, 0.0}, delta[2] = {7.0, 8.0};
    int query[3] = {0, 0, 1};
    int ires = 5;
    ASSERT_EQ(AADSFD(query, &t, y, yp, delta, &ires), 0);
    EXPECT_EQ(query[2], 1);
    EXPECT_EQ(ires, 0);
    EXPECT_EQ(modelCalls(), 0u);
    EXPECT_EQ(delta[0], 7.0);
    EXPECT_EQ(d->lastErrorCode, 0);

    int info[3] = {0, 0, 0};
    // With no stop query set, the inline model's residual is refused with IRES = -2 and code -99,
    // before any model call.
    EXPECT_EQ(AADSFD(info, &t, y, yp, delta, &ires), 1);
    EXPECT_EQ(ires, -2);
    EXPECT_EQ(d->lastErrorCode, -99);
    EXPECT_EQ(modelCalls(), 0u);
}

TEST_F(SolverCallbacks, JacobiansAreScaled) {
    ASSERT_EQ(mockSetup(0), 0);
    int info[3] = {0, 0, 0};
    double t = 0.1, y[2] = {1.0, 2.0}, yp[2] = {0.0, 0.0};
    double pd[6];
    // Column-major with leading dimension 3, so pd[2] and pd[5] are padding rows that must stay
    // untouched.
    int nrowpd = 3;  // one row of padding
    for (double& v : pd) v = -100.0;
    ASSERT_EQ(AADSJ1(info, &t, y, pd, &nrowpd, nullptr, nullptr), 0);
    // pd(i, j) = A(i, j) * xScale(j) / xScale(i), xScale = (2, 0.5)
    EXPECT_DOUBLE_EQ(pd[0], 1.0);
    // For example pd(1, 0) = 3 * 2 / 0.5 = 12 and pd(0, 1) = 2 * 0.5 / 2 = 0.5.
    EXPECT_DOUBLE_EQ(pd[1], 12.0);
    EXPECT_EQ(pd[2], -100.0);
    EXPECT_DOUBLE_EQ(pd[3], 0.5);
    EXPECT_DOUBLE_EQ(pd[4], 4.0);
    EXPECT_EQ(c().signal[c().posX], 2.0);

    // Iteration matrix of the explicit residual f(x) - y': df/dx - cj*I, scaled.
    double cj = 10.0;
    ASSERT_EQ(AADSJ2(info, &t, y, yp, pd, &nrowpd, &cj, nullptr, nullptr), 0);
    // The scaled diagonal loses cj: 1 - 10 = -9 and 4 - 10 = -6. The off-diagonal entries keep
    // their values, and no right-hand side is counted.
    EXPECT_DOUBLE_EQ(pd[0], -9.0);
    EXPECT_DOUBLE_EQ(pd[1], 12.0);
    EXPECT_DOUBLE_EQ(pd[3], 0.5);
    EXPECT_DOUBLE_EQ(pd[4], -6.0);
    EXPECT_EQ(c().rhsEvaluations, 0);

    // Without a way to hand the matrix to the model the request fails.
    d->interface.version = 5;
    d->lastErrorCode = 0;
    EXPECT_EQ(AADSJ1(info, &t, y, pd, &nrowpd, nullptr, nullptr), 1);
    EXPECT_EQ(d->lastErrorCode, 12345);
}

TEST_F(SolverCallbacks, DerivativesAtTheCurrentPoint) {
    ASSERT_EQ(mockSetup(0), 0);
    c().Y[0] = 1.0;
    c().Y[1] = 2.0;
    c().T = 0.3;
    double* out = nullptr;
    int err = -1;
    krt::methodInitialDerivatives(&out, &err);
    EXPECT_EQ(err, 0);
    // The derivatives are written into the instance's YPRIME array and returned by pointer,
    // evaluated at c().T.
    ASSERT_EQ(out, c().YPRIME);
    EXPECT_DOUBLE_EQ(out[0], 2.0);
    EXPECT_DOUBLE_EQ(out[1], 20.0);
    EXPECT_EQ(mock::calls().back().time, 0.3);

    // A second point is evaluated afresh, not taken from the previous level.
    c().Y[0] = 0.5;
    c().T = 0.4;
    krt::methodInitialDerivatives(&out, &err);
    EXPECT_EQ(err, 0);
    // Y = (0.5, 2) gives x = (1, 1), f = (3, 7), and derivatives (1.5, 14).
    EXPECT_DOUBLE_EQ(out[0], (1.0 + 2.0 * 1.0) / 2.0);  // x = (1, 1)
    EXPECT_DOUBLE_EQ(out[1], (3.0 + 4.0 * 1.0) / 0.5);

    mock::script().results.assign(modelCalls() + 1, 0);
    mock::script().results.back() = -1;
    krt::methodInitialDerivatives(&out, &err);
    EXPECT_NE(err, 0);
}

TEST_F(SolverCallbacks, IndexReducedModelGroups) {
    ASSERT_EQ(setupMock(3, 0, 0, 0), 0);
    // Re-describe as an index-reduced model with NF1..NF5 = 1, 0, 0, 1, 1.
    const int info[3] = {2, 0, 0};
    int dim[20] = {3};
    dim[11] = 1;
    dim[14] = 1;
    dim[15] = 1;
    const double defaults[8] = {1.0, 0.0, 0.0, 0.0, 0.0, 1e-4, 0.0, 0.0};
    const int defaultInts[6] = {0, 0, 0, 1, 3, 10};
    int err = -1;
    krt::integratorSetup(info, dim, defaults, defaultInts, &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(c().modelKind, 2);
    EXPECT_EQ(c().method, 9);
    EXPECT_EQ(c().options.f3, 0);
    EXPECT_EQ(c().options.f4, 1);
    EXPECT_EQ(c().options.f5, 1);
    krt::methodSetOptions(&err);
    ASSERT_EQ(err, 0);
    c().xScale[0] = 2.0;
    c().xScale[1] = 4.0;
    c().xScale[2] = 8.0;
    mock::script().evaluate = [](const mock::Call& call) {
        call.f[0] = 10.0;
        call.f[1] = 20.0;
        call.f[2] = 30.0;
    };
    int cbInfo[3] = {0, 0, 0};
    int ires = 5;
    double t = 0.2, y[3] = {1.0, 1.0, 1.0}, yp[3] = {1.0, 1.0, 1.0}, delta[3] = {0, 0, 0};
    ASSERT_EQ(AADSFD(cbInfo, &t, y, yp, delta, &ires), 0);
    EXPECT_EQ(ires, 0);
    // 10 / 2 - 1 = 4. Only the first group subtracts y'. The other two return f unscaled.
    EXPECT_DOUBLE_EQ(delta[0], 10.0 / 2.0 - 1.0);  // the differential group is scaled
    EXPECT_EQ(delta[1], 20.0);                      // the constraint groups are not
    EXPECT_EQ(delta[2], 30.0);

    int mask[3] = {2, 1, 1};
    double f[3] = {0, 0, 0};
    // The mask selects groups. Its effect shows in hdaeSelection entries 0, 3 and 4, which
    // correspond to the NF1, NF4 and NF5 groups. The first group is returned as 10 / 2 = 5,
    // without subtracting y'.
    ASSERT_EQ(aadsffMexx(cbInfo, mask, &t, y, f), 0);
    EXPECT_EQ(c().hdaeSelection[0], 1);
    EXPECT_EQ(c().hdaeSelection[3], 1);
    EXPECT_EQ(c().hdaeSelection[4], 1);
    EXPECT_DOUBLE_EQ(f[0], 5.0);
    EXPECT_EQ(f[1], 20.0);
    EXPECT_EQ(f[2], 30.0);
    int onlyLast[3] = {0, 0, 1};
    double g[3] = {-1.0, -1.0, -1.0};
    // Only the last group is selected, so g[0] and g[1] keep their -1 and hdaeSelection[0] is
    // cleared.
    ASSERT_EQ(aadsffMexx(cbInfo, onlyLast, &t, y, g), 0);
    EXPECT_EQ(c().hdaeSelection[0], 0);
    EXPECT_EQ(g[0], -1.0);
    EXPECT_EQ(g[1], -1.0);
    EXPECT_EQ(g[2], 30.0);
}

}  // namespace
