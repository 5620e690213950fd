// LSODE2 and LSODAR against SUNDIALS CVODE (BDF, dense Newton) on three stiff
// problems in one run: Van der Pol with mu = 1000 (in the time scaled by mu,
// to t = 2), Robertson's reaction to t = 40 and HIRES to t = 321.8122, all at
// rtol 1e-6 with analytic Jacobians and the same absolute tolerances. Printed
// per problem and solver: time per solve and its ratio to CVODE's, steps,
// f and Jacobian evaluations, and the end error in units of the tolerance
// (max |y - ref| / (rtol |ref| + atol)) against references made with scipy
// (tests/runtime/integrators/data/references.txt).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/method_context.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/integration/integrator_convention.hpp"
#include "runtime/ode/lsodar/lsodar.hpp"
#include "runtime/ode/lsode/lsode.hpp"
#include "tests/runtime/integrators/stiff_problems.hpp"

namespace {

// Relative tolerance shared by all three solvers; it also scales each problem's absolute
// tolerances and the end-error denominator.
constexpr double kRtol = 1e-6;

// A stiff test problem. The absolute tolerance per component is kRtol times atolScale, and
// reference is the state at tEnd.
struct Problem {
    const char* name;
    int n;
    double tEnd;
    std::vector<double> y0, atolScale, reference;
    void (*f)(const double* y, double* dy);
    // df/dy, column-major with leading dimension ld (entries not set are 0).
    void (*jac)(const double* y, double* pd, int ld);
};

// Van der Pol with mu = 1000 in time scaled by mu, so the second equation carries mu squared, 1e6.
void vdpF(const double* y, double* dy) {
    dy[0] = y[1];
    dy[1] = 1e6 * ((1.0 - y[0] * y[0]) * y[1] - y[0]);
}
// Writes only the three nonzero Jacobian entries: pd[ld] is row 0, column 1, and pd[1] and pd[ld +
// 1] are row 1, columns 0 and 1. Entry (0,0) is left as the caller's matrix holds it.
void vdpJ(const double* y, double* pd, int ld) {
    pd[ld] = 1.0;
    pd[1] = 1e6 * (-2.0 * y[0] * y[1] - 1.0);
    pd[ld + 1] = 1e6 * (1.0 - y[0] * y[0]);
}

// Problem that every callback below evaluates. main sets it before each problem's runs, so only
// one problem can be integrated at a time.
const Problem* g_problem = nullptr;

// When info[2] is 1 the call is a stop query. It is cleared, leaving it at 0 so the solver never
// stops, and f is not evaluated.
extern "C" int benchF(int* info, double*, double* y, double* dy) {
    if (info[2] == 1) {  // stop query: never stop
        info[2] = 0;
        return 0;
    }
    g_problem->f(y, dy);
    return 0;
}
// Forwards the solver's leading dimension so the column-major layout matches its storage.
extern "C" int benchJ(int*, double*, double* y, double* pd, int* ld, double*, int*) {
    g_problem->jac(y, pd, *ld);
    return 0;
}
// The crossing callback; LSODAR is given ng = 0, so no crossing functions take part.
extern "C" int benchG(int*, double*, double*, double*) { return 0; }
extern "C" int cvodeF(sunrealtype, N_Vector y, N_Vector dy, void*) {
    g_problem->f(N_VGetArrayPointer(y), N_VGetArrayPointer(dy));
    return 0;
}
// The matrix is zeroed first because jac writes only nonzero entries. A dense SUNMatrix is
// column-major with the row count as its leading dimension.
extern "C" int cvodeJ(sunrealtype, N_Vector y, N_Vector, SUNMatrix J, void*, N_Vector, N_Vector, N_Vector) {
    SUNMatZero(J);
    g_problem->jac(N_VGetArrayPointer(y), SUNDenseMatrix_Data(J), int(SUNDenseMatrix_Rows(J)));
    return 0;
}

// seconds is the mean over all repeats; the counts, error and ok come from the last repeat only.
struct Result {
    double seconds = 0.0;
    long steps = 0, fevals = 0, jacobians = 0;
    double error = 0.0;
    bool ok = true;
};

// Example: Robertson's second component has scale 1e-6, so its atol is 1e-12.
std::vector<double> atolOf(const Problem& p) {
    std::vector<double> a;
    for (double s : p.atolScale) a.push_back(kRtol * s);
    return a;
}

// Largest componentwise error in units of the mixed tolerance. A value of 1.0 means the error
// equals rtol |ref| + atol.
double endError(const Problem& p, const double* y) {
    double e = 0.0;
    for (int i = 0; i < p.n; ++i)
        e = std::max(e, std::fabs(y[i] - p.reference[i]) /
                            (kRtol * std::fabs(p.reference[i]) + kRtol * p.atolScale[i]));
    return e;
}

// LSODE2 (method 3) or LSODAR (method 4, no crossing functions).
Result runNordsieck(const Problem& p, bool lsodar, int repeats) {
    Result r;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < repeats; ++k) {
        int n = p.n, idid = 0, ipar = 0, ng = 0, jcross = 0, jroot = 0;
        // Work-array sizes grow with n; for n = 2, lrw = 22 + 6 + 26 + 4 + 2 = 60 and liw = 22.
        int lrw = 22 + 3 * n + 13 * n + n * n + 2, liw = 20 + n;
        std::vector<double> rwork(lrw), y = p.y0, rt(n, kRtol), at = atolOf(p);
        std::vector<int> iwork(liw);
        int info[25] = {};
        info[1] = 1;                  // vector tolerances
        info[4] = 1;                  // analytic Jacobian
        // Only the LSODE2 run sets this flag. LSODAR gets 0.
        info[15] = lsodar ? 0 : 1;    // LSODE: the stiff formulas
        IntegratorRealArgs rargs{};
        IntegratorIntArgs iargs{};
        double t = 0.0, tout = p.tEnd, rpar = 0.0;
        // Built from the thread data that main installed, so korvaneSetThreadData must come first.
        krt::IntegrationContext ctx =
            krt::methodContext(*korvaneGetThreadData(), lsodar ? krt::kMethodLsodar : krt::kMethodLsode2);
        // The solver is called again while idid is -1, with info[0] set to 1 for the continuation.
        // A nonzero return becomes idid -100, which ends the loop and marks the run failed.
        do {
            const int result =
                lsodar ? krt::RPDOC1(benchF, &n, &t, y.data(), &tout, info, rt.data(), at.data(), &rargs, &iargs,
                                     &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, benchJ, benchG, &ng,
                                     &jcross, &jroot, &ctx)
                       : krt::RPDOB1(benchF, &n, &t, y.data(), &tout, info, rt.data(), at.data(), &rargs, &iargs,
                                     &idid, rwork.data(), &lrw, iwork.data(), &liw, &rpar, &ipar, benchJ, &ctx);
            if (result != 0) idid = -100;
            if (idid == -1) info[0] = 1;
        } while (idid == -1);
        // A solve counts as successful only with idid 3.
        r.ok = idid == 3;
        r.steps = iargs.NST;
        r.fevals = iargs.NFE;
        r.jacobians = iargs.NJE;
        r.error = endError(p, y.data());
    }
    // The timed span includes allocating the work arrays and context, as the CVODE runs include
    // creating their objects.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
    return r;
}

Result runCvode(const Problem& p, int repeats) {
    Result r;
    // One context serves all repeats and is freed outside the timed span.
    SUNContext ctx;
    SUNContext_Create(nullptr, &ctx);
    const std::vector<double> atol = atolOf(p);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < repeats; ++k) {
        N_Vector y = N_VNew_Serial(p.n, ctx), abstol = N_VNew_Serial(p.n, ctx);
        std::copy(p.y0.begin(), p.y0.end(), N_VGetArrayPointer(y));
        std::copy(atol.begin(), atol.end(), N_VGetArrayPointer(abstol));
        // Solver memory, matrix and linear solver are built anew on each repeat, so their setup is
        // timed like the Nordsieck runs' allocations.
        void* mem = CVodeCreate(CV_BDF, ctx);
        CVodeInit(mem, cvodeF, 0.0, y);
        CVodeSVtolerances(mem, kRtol, abstol);
        SUNMatrix A = SUNDenseMatrix(p.n, p.n, ctx);
        SUNLinearSolver LS = SUNLinSol_Dense(y, A, ctx);
        CVodeSetLinearSolver(mem, LS, A);
        CVodeSetJacFn(mem, cvodeJ);
        // Raises CVODE's step limit so long stiff runs are not cut off by its default.
        CVodeSetMaxNumSteps(mem, 1000000);
        // A stop time keeps CVODE from stepping past tEnd and interpolating back.
        CVodeSetStopTime(mem, p.tEnd);
        sunrealtype tret = 0.0;
        const int flag = CVode(mem, p.tEnd, y, &tret, CV_NORMAL);
        // Nonnegative flags are success, including the positive return for reaching the stop time.
        r.ok = flag >= 0;
        long v = 0;
        CVodeGetNumSteps(mem, &v);
        r.steps = v;
        CVodeGetNumRhsEvals(mem, &v);
        r.fevals = v;
        CVodeGetNumJacEvals(mem, &v);
        r.jacobians = v;
        r.error = endError(p, N_VGetArrayPointer(y));
        CVodeFree(&mem);
        SUNLinSolFree(LS);
        SUNMatDestroy(A);
        N_VDestroy(y);
        N_VDestroy(abstol);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
    SUNContext_Free(&ctx);
    return r;
}

}  // namespace

// Thread data is installed and reset before any method context is made from it.
int main() {
    KorvaneThreadData data{};
    korvaneSetThreadData(&data);
    korvaneResetThreadDataDefault();
    // Each row gives name, size, end time, initial state, atol scale, reference, f and Jacobian.
    const Problem problems[] = {
        {"vdp1000", 2, 2.0, {2.0, 0.0}, {1.0, 1.0}, {1.7061677321704716, -0.8928097010248095}, vdpF, vdpJ},
        {"Robertson", 3, 40.0, {1.0, 0.0, 0.0}, {1e-4, 1e-6, 1e-4},
         {0.71582706871940827, 9.1855347645577914e-06, 0.28416374574583075}, stiff::robertsonRhs, stiff::robertsonJacobian},
        {"HIRES", 8, 321.8122, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057}, std::vector<double>(8, 1e-3),
         {0.00073713125733255232, 0.00014424857263161561, 5.8887297409673109e-05, 0.0011756513432831222,
          0.0023863561988309114, 0.006238968252741491, 0.0028499983951854775, 0.0028500016048145218},
         stiff::hiresRhs, stiff::hiresJacobian},
    };
    std::printf("rtol %.0e, analytic Jacobians; error in units of the tolerance\n", kRtol);
    std::printf("%-10s %7s %12s %8s %7s %7s %6s %10s\n", "problem", "solver", "s/solve", "ratio", "steps", "f",
                "jac", "end error");
    // CVODE runs first because each printed ratio divides by its time.
    for (const Problem& p : problems) {
        g_problem = &p;
        const Result cvode = runCvode(p, 50);
        const Result lsode2 = runNordsieck(p, false, 50);
        const Result lsodar = runNordsieck(p, true, 50);
        for (const auto& [name, r] :
             {std::pair{"CVODE", cvode}, std::pair{"LSODE2", lsode2}, std::pair{"LSODAR", lsodar}})
            std::printf("%-10s %7s %12.3e %8.2f %7ld %7ld %6ld %10.2f%s\n", p.name, name, r.seconds,
                        r.seconds / cvode.seconds, r.steps, r.fevals, r.jacobians, r.error, r.ok ? "" : "  (failed)");
    }
    korvaneSetThreadData(nullptr);
    return 0;
}
