/*
 * Runs one step of the reverse-communication loop for a compiled model's nonlinear system.
 * vtrnon8_ can print a trace header and the iterate, and it turns non-finite residuals into a
 * start failure (-1) or a failed-evaluation status (+100). It then updates the per-system call and
 * Jacobian counters and hands over to newtonSetup_. newtonSetup_ resets the scales, derives the
 * evaluation limit and tolerances, lays the real workspace out into the core's vectors and calls
 * VtrNL. Once the status is no longer positive the solve has ended, and vtrnon8_ reports success
 * or failure. vtrnon7_, vtrnon6_ and vtrnon5_ fill in fixed defaults and forward to vtrnon8_,
 * while newtonSolve_ is the pointer-argument entry.
 */
#include "runtime/solvers/newton_entries.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/solvers/newton_core.hpp"
#include "runtime/solvers/newton_kernels.hpp"
#include "runtime/solvers/newton_reports.hpp"

namespace krt {

namespace {

// Initial step bound passed to the core as its factor argument.
constexpr double kInitialStepBound = 100.0;

// Reports failure for NaN, since NaN fails both comparisons, and also for either infinity and for
// values at or beyond kLargestDouble.
bool residualFailed(double v) { return !(v > -kLargestDouble && v < kLargestDouble); }

}  // namespace

void newtonSetup_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double* q, double* r,
                  int ioff, double tol1, double tol2, int* info, double* rwork, int lrw, int* iwork,
                  const double* nominal, const char* const* names, int* pivots, int flags, int fullNewton,
                  int strict, int* budget) {
    // Without status or info there is nowhere to report a result, so the call does nothing.
    if (!status || !info) return;
    // info -1 means the workspace is shorter than n(n+15)/2 + 20 reals, so n = 4 needs 58. The
    // first 20 reals are the core's saved state, and d starts right after them.
    if (!rwork || !iwork || n < 0 || lrw < newtonRealWorkLength(n)) {
        *info = -1;
        return;
    }
    double* d = rwork + 20;
    const int code = *status;
    // Scales are reset to nominal, or to 1, for codes -19..0 and for codes below -40. The restart
    // codes -20..-40 keep the d left by the previous solve.
    if ((code >= -19 && code <= 0) || code < -40)
        for (int j = 0; j < n; ++j) d[j] = nominal ? nominal[j] : 1.0;

    int jtype = 0, firstGiven = 0;
    // jacMode 3 is numeric with the first Jacobian taken from fjac. Any value outside 1..3 returns
    // info 0 (improper input) without calling the core.
    switch (jacMode) {
    case 1: jtype = 1; break;
    case 2: jtype = 2; break;
    case 3: jtype = 2; firstGiven = 1; break;
    default: *info = 0; return;
    }
    // Numeric Jacobians get twice the evaluation limit, so n = 3 gives 800 numeric or 400 analytic
    // evaluations.
    const int maxfev = (jacMode == 2 ? 200 : 100) * (n + 1);
    const double root = std::sqrt(static_cast<double>(n));
    // Tolerances scale with sqrt(n): n = 4 and tol1 = 1e-6 give tolA = 2e-6. A nonpositive result
    // falls back to sqrt(machine epsilon). tolB never exceeds tolA, and strict makes the two
    // equal.
    double tolA = root * tol1;
    if (tolA <= 0.0) tolA = std::sqrt(kMachineEpsilon);
    const double tolB = std::min(root * tol2, tolA);
    if (strict) tolA = tolB;

    // After d come qtf and correction, then ioff extra reals, then trial, savedX, savedF and s,
    // with the packed factor R of lr values last. With ioff 0 this adds up to exactly the length
    // checked above.
    const int lr = n * (n + 1) / 2;
    double* qtf = rwork + 20 + n;
    double* correction = rwork + 20 + 2 * n;
    double* trial = rwork + 20 + 3 * n + ioff;
    double* savedX = rwork + 20 + 4 * n + ioff;
    double* savedF = rwork + 20 + 5 * n + ioff;
    double* s = rwork + 20 + 6 * n + ioff;
    double* R = rwork + 20 + 7 * n + ioff;
    // ldfjac is n and both bandwidths are n - 1, so fjac is treated as dense. The evaluation and
    // Jacobian counts go to iwork words 0 and 1, and the same iwork also serves as the core's
    // saved-int state.
    VtrNL(status, jtype, n, x, f, fjac, n, q, r, ioff, tolA, tolB, maxfev, n - 1, n - 1, nominal, d, s,
          kInitialStepBound, info, &iwork[0], &iwork[1], R, lr, qtf, correction, trial, savedX, savedF, firstGiven,
          rwork, iwork, names, pivots, flags, fullNewton
#if !defined(KRT_VARIANT_ALTIVEX)
          ,
          budget
#endif
    );
#if defined(KRT_VARIANT_ALTIVEX)
    (void)budget;
#endif
    if (*info == kNewtonNoProgress) *info = kNewtonNoJacobianProgress;
}

int newtonSolve_(int* status, int* jacMode, int* n, double* x, double* f, double* fjac, double* tol1,
                 double* tol2, int* info, double* rwork, int* lrw, int* iwork) {
    // Null scalar arguments are improper input (info 0), and every path returns 0.
    if (!jacMode || !n || !tol1 || !tol2 || !lrw) {
        if (info) *info = 0;
        return 0;
    }
    // This entry passes no q or r arrays, nominals, names or pivots, no flags, and neither full
    // Newton nor strict tolerances.
    newtonSetup_(status, *jacMode, *n, x, f, fjac, nullptr, nullptr, 0, *tol1, *tol2, info, rwork, *lrw, iwork,
                 nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
    return 0;
}

}  // namespace krt

extern "C" {

void vtrnon8_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double* q, double* r, int ioff,
              double tol1, double tol2, int* info, double* rwork, int lrw, int* iwork, int flags, int fullNewton,
              int sys, double time, int* calls, int* jacs, int nsys, const char* const* names, double* nominal,
              int* failed, const char* tag, int simulating, int* reported, int strict KRT_NEWTON_BUDGET) {
    using namespace krt;
    if (!status || !info) return;
    const bool trace = flags & kNewtonFlagTrace;
    const bool vectors = flags & kNewtonFlagVectors;
    const bool quiet = flags & kNewtonFlagQuiet;

    bool header = false;
    // The header is printed only on start or restart calls, which have a negative status, and only
    // when tracing.
    if (*status < 0 && trace) {
        krt::printTrimmed(" ", 1);
        krt::printNameIntegerMessage("Solving nonlinear system of equations number = ", sys, 47);
        if (tag) KorvaneMessageKorvane(tag);
        krt::printNameRealMessage("        iteratively at Time = ", time, 30);
        header = true;
    }

    // A status of 100 or more already reports a failed evaluation, so residuals are checked only
    // below that. A bad first evaluation becomes status -1. A bad later one adds
    // kNewtonFailedOffset, so a failed trial request 4 is passed on as 104.
    if (*status < 100 && n > 0 && f) {
        bool bad = false;
        for (int i = 0; i < n && !bad; ++i) bad = residualFailed(f[i]);
        if (bad) {
            if (*status <= 0) {
                if (!quiet) KorvaneMessageKorvane("First evaluation failed for non-linear solver.\n");
                *status = -1;
            } else {
                if (!quiet) {
                    KorvaneMessageKorvane("Residual was NaN or Inf.\n");
                    KorvaneMessageKorvane("Non-linear solver will attempt to handle this problem.\n");
                }
                *status += kNewtonFailedOffset;
            }
        }
    }

    // The iterate is not printed for numeric-column and line-sample requests. The residual is
    // skipped when status is -1, after a failed first evaluation.
    if (vectors && *status != kNewtonJacobianColumn && *status != kNewtonLineSample && x) {
#if !defined(KRT_VARIANT_ALTIVEX)
        if (!header) krt::printTrimmed(" ", 1);
#endif
        printNamedVector(n, x, names, 0);
        if (*status != -1 && f) {
            krt::printTrimmed("Residual:", 9);
            printNamedVector(n, f, nullptr, 0);
        }
#if defined(KRT_VARIANT_ALTIVEX)
        krt::printTrimmed(" ", 1);
#endif
    }
    (void)header;

    // Per-system counters: only systems 1..nsys of arrays that exist.
    int* callCount = systemCounter(calls, sys, nsys);
    int* jacCount = systemCounter(jacs, sys, nsys);
    // The counter arrays are shared by every instance of a model: relaxed
    // atomic updates keep concurrent solves from losing counts.
    auto add = [](int* counter, int by) {
        if (counter) std::atomic_ref<int>(*counter).fetch_add(by, std::memory_order_relaxed);
    };
    const int code = *status;
    // Each positive request counts one evaluation. A Jacobian request also adds one Jacobian, and
    // a numeric-column request takes one away. Start codes -40..-10 count one evaluation, and
    // codes -19..-11 count one Jacobian as well.
    if (code > 0) {
        add(callCount, 1);
        if (code == kNewtonJacobian) add(jacCount, 1);
        if (code == kNewtonJacobianColumn) add(jacCount, -1);
    } else if (code >= -40 && code <= -10) {
        add(callCount, 1);
        if (code >= -19 && code <= -11) add(jacCount, 1);
    }

    int* pivots = iwork ? iwork + 20 : nullptr;
#if defined(KRT_VARIANT_ALTIVEX)
    int* budget = nullptr;
#endif
    newtonSetup_(status, jacMode, n, x, f, fjac, q, r, ioff, tol1, tol2, info, rwork, lrw, iwork, nominal, names,
                 pivots, flags, fullNewton, strict, budget);
    // A positive status is a new request for the caller, so reporting waits until the solve has
    // ended.
    if (*status > 0) return;

    // The tag collector comes from the thread data and is called only when it is set.
    if (flags & kNewtonFlagCollectTags) {
        const KorvaneThreadData* td = korvaneGetThreadData();
        if (td && td->newton.collectTag) td->newton.collectTag(nsys, sys, tag);
    }
    if (*info == kNewtonConverged) {
        if (trace) {
#if !defined(KRT_VARIANT_ALTIVEX)
            if (flags & (kNewtonFlagVectors | kNewtonFlagDiagnostics)) krt::printTrimmed(" ", 1);
#endif
            newtonSolutionReport(sys, n, x, f, calls, jacs, nsys, names);
        }
        return;
    }
    // Failures are printed when tracing or when not quiet, but failed is set even when nothing is
    // printed.
    if (trace || !quiet) {
        // The factor exists only in a workspace that was long enough.
        const bool haveFactor = rwork && n >= 0 && lrw >= newtonRealWorkLength(n) + ioff;
        // The factor is read only when lrw also covers the ioff offset; otherwise the report gets
        // null.
        const double* R = haveFactor ? rwork + 20 + 7 * n + ioff : nullptr;
        newtonFailureReport(time, sys, *info, n, jacMode, tol1, x, f, calls, jacs, nsys, names, R, tag, simulating,
                            flags, reported);
    }
    if (failed) *failed = 1;
}

void vtrnon7_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double tol1, double tol2,
              int* info, double* rwork, int lrw, int* iwork, int flags, int fullNewton, int sys, double time,
              int* calls, int* jacs, int nsys, const char* const* names, double* nominal, int* failed,
              const char* tag, int simulating, int* reported, int strict KRT_NEWTON_BUDGET) {
    // Forwards to vtrnon8_ without the q and r arrays and with ioff 0.
    vtrnon8_(status, jacMode, n, x, f, fjac, nullptr, nullptr, 0, tol1, tol2, info, rwork, lrw, iwork, flags,
             fullNewton, sys, time, calls, jacs, nsys, names, nominal, failed, tag, simulating, reported, strict
#if !defined(KRT_VARIANT_ALTIVEX)
             ,
             budget
#endif
    );
}

void vtrnon6_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double tol1, double tol2,
              int* info, double* rwork, int lrw, int* iwork, int flags, int fullNewton, int sys, double time,
              int* calls, int* jacs, int nsys, const char* const* names, double* nominal, int* failed) {
    // Defaults: no tag, not simulating, no reported flag, not strict and no budget.
    vtrnon7_(status, jacMode, n, x, f, fjac, tol1, tol2, info, rwork, lrw, iwork, flags, fullNewton, sys, time,
             calls, jacs, nsys, names, nominal, failed, nullptr, 0, nullptr, 0
#if !defined(KRT_VARIANT_ALTIVEX)
             ,
             nullptr
#endif
    );
}

void vtrnon5_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double tol1, double tol2,
              int* info, double* rwork, int lrw, int* iwork, int flags, int sys, double time, int* calls, int* jacs,
              int nsys, const char* const* names, double* nominal, int* failed) {
    // fullNewton 0 keeps the dogleg blend rather than the plain Gauss-Newton step.
    vtrnon6_(status, jacMode, n, x, f, fjac, tol1, tol2, info, rwork, lrw, iwork, flags, 0, sys, time, calls, jacs,
             nsys, names, nominal, failed);
}

}  // extern "C"
