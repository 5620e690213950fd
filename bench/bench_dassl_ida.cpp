// DASSL against SUNDIALS IDA on two index-1 DAEs, in one run: Robertson's
// reaction to t = 4e5 and the pendulum in index-1 form to t = 10, both with
// analytic iteration matrices and the same tolerances. Printed per problem:
// time per solve (and its ratio to IDA's), steps, residual and matrix
// evaluations, and the largest relative error at the end against references
// made once with scipy (Radau, rtol 1e-12 for Robertson; DOP853, rtol 1e-13
// on the pendulum's state-space form).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/method_context.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/dae/dassl/dassl_driver.hpp"
#include "tests/runtime/integrators/stiff_problems.hpp"

namespace {

constexpr double kG = 9.81;

// Each problem brings its initial values and its end reference. endError compares only
// reference.size() components, so the pendulum's four reference values leave lambda unchecked.
struct Problem {
    const char* name;
    int n;
    double tEnd;
    std::vector<double> y0, yp0, reference;
    // G(t, y, y') and dG/dy + cj dG/dy' (dense, column-wise, added into pd).
    void (*residual)(const double* y, const double* yp, double* d);
    void (*matrix)(const double* y, double cj, double* pd);
};

// The first two components are f(y) - y'. The third row of the right-hand side is replaced by the
// algebraic constraint that the three concentrations sum to one.
void robertsonResidual(const double* y, const double* yp, double* d) {
    stiff::robertsonRhs(y, d);
    d[0] -= yp[0];
    d[1] -= yp[1];
    d[2] = y[0] + y[1] + y[2] - 1.0;
}
// The 3x3 block is column-wise. Because G = f - y' in rows 0 and 1, dG/dy' there is -1, hence -cj
// on j[0] and j[4]. Indices 2, 5 and 8 are row 2 of each column, and each is 1.
void robertsonMatrix(const double* y, double cj, double* pd) {
    double j[9];
    stiff::robertsonJacobian(y, j, 3);
    j[0] -= cj;
    j[4] -= cj;
    j[2] = j[5] = j[8] = 1.0;  // the conservation row
    for (int k = 0; k < 9; ++k) pd[k] += j[k];
}

// x, y, u, v, lambda: the constraint differentiated once more (index 1).
void pendulumResidual(const double* s, const double* sp, double* d) {
    d[0] = s[2] - sp[0];
    d[1] = s[3] - sp[1];
    d[2] = -s[4] * s[0] - sp[2];
    d[3] = -s[4] * s[1] - kG - sp[3];
    d[4] = s[2] * s[2] + s[3] * s[3] - s[4] * (s[0] * s[0] + s[1] * s[1]) - kG * s[1];
}
// at(r, c) addresses row r, column c of the column-wise 5x5 block. For example, at(4, 2) is
// pd[14]. Rows 0-3 contain -sp and so get -cj. Row 4 has no derivative term and gets none.
void pendulumMatrix(const double* s, double cj, double* pd) {
    auto at = [pd](int r, int c) -> double& { return pd[c * 5 + r]; };
    for (int i = 0; i < 4; ++i) at(i, i) += -cj;
    at(0, 2) += 1.0;
    at(1, 3) += 1.0;
    at(2, 4) += -s[0];
    at(2, 0) += -s[4];
    at(3, 4) += -s[1];
    at(3, 1) += -s[4];
    at(4, 0) += -2.0 * s[4] * s[0];
    at(4, 1) += -2.0 * s[4] * s[1] - kG;
    at(4, 2) += 2.0 * s[2];
    at(4, 3) += 2.0 * s[3];
    at(4, 4) += -(s[0] * s[0] + s[1] * s[1]);
}

// The four callbacks read the current problem from here, so main must set it before runIda or
// runDassl.
const Problem* g_problem = nullptr;

extern "C" int dasslResidual(int*, double*, double* y, double* yp, double* delta, int*) {
    g_problem->residual(y, yp, delta);
    return 0;
}
extern "C" int dasslMatrix(int*, double*, double* y, double*, double* pd, int*, double* cj, double*, int*) {
    g_problem->matrix(y, *cj, pd);
    return 0;
}
extern "C" int idaResidual(sunrealtype, N_Vector y, N_Vector yp, N_Vector r, void*) {
    g_problem->residual(N_VGetArrayPointer(y), N_VGetArrayPointer(yp), N_VGetArrayPointer(r));
    return 0;
}
// The matrix callback adds into its argument, so the dense matrix is zeroed first.
extern "C" int idaMatrix(sunrealtype, sunrealtype cj, N_Vector y, N_Vector, N_Vector, SUNMatrix J, void*,
                         N_Vector, N_Vector, N_Vector) {
    SUNMatZero(J);
    g_problem->matrix(N_VGetArrayPointer(y), cj, SUNDenseMatrix_Data(J));
    return 0;
}

struct Result {
    double seconds = 0.0;
    long steps = 0, residuals = 0, matrices = 0;
    double error = 0.0;
    bool ok = true;
};

// This is the largest relative error, with the denominator floored at 1e-6. For example,
// Robertson's y[1] reference of about 1.98e-8 is divided by 1e-6, not by itself.
double endError(const Problem& p, const double* y) {
    double e = 0.0;
    for (size_t i = 0; i < p.reference.size(); ++i)
        e = std::max(e, std::fabs(y[i] - p.reference[i]) / std::max(std::fabs(p.reference[i]), 1e-6));
    return e;
}

Result runDassl(const Problem& p, double rtol, double atol, int repeats) {
    Result r;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < repeats; ++k) {
        int n = p.n, idid = 0, ipar = 0;
        // For n = 3 this gives lrw = 40 + 27 + 9 = 76 and liw = 23.
        int lrw = 40 + 9 * n + n * n, liw = 20 + n;
        std::vector<double> rwork(lrw), y = p.y0, yp = p.yp0, rt(n, rtol), at(n, atol);
        std::vector<int> iwork(liw);
        int info[25] = {};
        // rt and at are passed as arrays of n tolerances, and dasslMatrix supplies the iteration
        // matrix.
        info[1] = 1;
        info[4] = 1;
        IntegratorRealArgs rargs{};
        IntegratorIntArgs iargs{};
        double t = 0.0, tout = p.tEnd, rpar = 0.0;
        krt::IntegrationContext ctx = krt::methodContext(*korvaneGetThreadData(), krt::kMethodDassl);
        // A nonzero return from RPDAA1 forces idid to -100, which ends the loop. An idid of -1
        // sets info[0] = 1 and calls again to continue toward tout.
        do {
            if (krt::RPDAA1(dasslResidual, &n, &t, y.data(), yp.data(), &tout, info, rt.data(), at.data(), &rargs,
                            &iargs, &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, dasslMatrix,
                            &ctx) != 0)
                idid = -100;
            if (idid == -1) info[0] = 1;
        } while (idid == -1);
        // Only idid 3 counts as success. The counts and error come from the last repeat.
        r.ok = idid == 3;
        r.steps = iargs.NST;
        r.residuals = iargs.NFE;
        r.matrices = iargs.NJE;
        r.error = endError(p, y.data());
    }
    // The average per repeat includes the workspace setup inside the loop.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
    return r;
}

Result runIda(const Problem& p, double rtol, double atol, int repeats) {
    Result r;
    // The context is created once, outside the timing. Everything else is rebuilt and timed in
    // each repeat, as on the DASSL side.
    SUNContext ctx;
    SUNContext_Create(nullptr, &ctx);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < repeats; ++k) {
        N_Vector y = N_VNew_Serial(p.n, ctx), yp = N_VNew_Serial(p.n, ctx);
        std::copy(p.y0.begin(), p.y0.end(), N_VGetArrayPointer(y));
        std::copy(p.yp0.begin(), p.yp0.end(), N_VGetArrayPointer(yp));
        void* mem = IDACreate(ctx);
        IDAInit(mem, idaResidual, 0.0, y, yp);
        IDASStolerances(mem, rtol, atol);
        SUNMatrix A = SUNDenseMatrix(p.n, p.n, ctx);
        SUNLinearSolver LS = SUNLinSol_Dense(y, A, ctx);
        IDASetLinearSolver(mem, LS, A);
        IDASetJacFn(mem, idaMatrix);
        IDASetMaxNumSteps(mem, 100000);
        sunrealtype tret = 0.0;
        // In IDA_NORMAL mode the solver returns at tEnd. Any nonnegative flag counts as success.
        const int flag = IDASolve(mem, p.tEnd, &tret, y, yp, IDA_NORMAL);
        r.ok = flag >= 0;
        long v = 0;
        IDAGetNumSteps(mem, &v);
        r.steps = v;
        IDAGetNumResEvals(mem, &v);
        r.residuals = v;
        IDAGetNumJacEvals(mem, &v);
        r.matrices = v;
        r.error = endError(p, N_VGetArrayPointer(y));
        IDAFree(&mem);
        SUNLinSolFree(LS);
        SUNMatDestroy(A);
        N_VDestroy(y);
        N_VDestroy(yp);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
    SUNContext_Free(&ctx);
    return r;
}

}  // namespace

int main() {
    KorvaneThreadData data{};
    korvaneSetThreadData(&data);
    korvaneResetThreadDataDefault();
    // The thread data is installed and reset before runDassl's methodContext reads it.
    data.simControl.modelKind = krt::kModelDae;
    // Both y' values are consistent. For Robertson, y'(0) = f(y0) = (-0.04, 0.04, 0). For the
    // pendulum, x = 1, y = 0 and lambda = 0 give u' = 0, v' = -g, and row 4 evaluates to zero.
    const Problem problems[] = {
        {"Robertson", 3, 4e5, {1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0},
         {0.0049382745210283276, 1.9849940879739768e-08, 0.9950617056290281}, robertsonResidual, robertsonMatrix},
        {"pendulum", 5, 10.0, {1.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, -kG, 0.0},
         {0.27508746256618644, -0.9614192050982223, -4.175598100971433, -1.194749054523355},
         pendulumResidual, pendulumMatrix},
    };
    std::printf("%-10s %6s %6s %12s %8s %7s %7s %6s %10s\n", "problem", "rtol", "solver", "s/solve", "ratio",
                "steps", "res", "mat", "end error");
    for (const Problem& p : problems) {
        g_problem = &p;
        for (double rtol : {1e-4, 1e-6, 1e-8}) {
            // Only Robertson has n = 3, and its atol is scaled down because y[1] stays near 1e-8.
            // For example, rtol 1e-4 gives atol 1e-10.
            const double atol = p.n == 3 ? rtol * 1e-6 : rtol;
            const Result ida = runIda(p, rtol, atol, 50);
            const Result dassl = runDassl(p, rtol, atol, 50);
            // The ratio column divides by IDA's time, so IDA's own row prints 1.00.
            for (const auto& [name, r] : {std::pair{"IDA", ida}, std::pair{"DASSL", dassl}})
                std::printf("%-10s %6.0e %6s %12.3e %8.2f %7ld %7ld %6ld %10.2e%s\n", p.name, rtol, name, r.seconds,
                            r.seconds / ida.seconds, r.steps, r.residuals, r.matrices, r.error,
                            r.ok ? "" : "  (failed)");
        }
    }
    // The pointer to the local thread data is cleared before data goes out of scope.
    korvaneSetThreadData(nullptr);
    return 0;
}
