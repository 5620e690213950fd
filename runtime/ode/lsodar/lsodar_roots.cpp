/*
 * Checks LSODAR's crossing functions g for zeros and sign changes around each integration step,
 * getting y at any time from the Nordsieck history. Job 1 evaluates g at the start and nudges one
 * time resolution forward if some g is exactly zero. Job 2 re-examines the point just past a root
 * returned before. Job 3 evaluates g at the end of the interval, then answers the
 * reverse-communication secant search, which asks for g at trial points until it stops. The
 * search's interval and weights persist in LsodarState between calls, and when the model word
 * enables the crossing monitor, each searched interval is also fed to it.
 */
#include "runtime/ode/lsodar/lsodar_roots.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/base/error_tables.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/ode/lsode/nordsieck.hpp"
#include "runtime/solvers/crossing_search.hpp"

namespace krt {
namespace {

constexpr int kEventLogBit = 2;  // basic record word 1: the crossing monitor is on
constexpr double kTimeEventMargin = 1.0000000000000222;
// Failure state shared with crossingRootSearch: kLastFailed after a failed g evaluation,
// kGoodAfterFailure once a later evaluation succeeds.
enum FailureState : int { kNoFailure = 0, kLastFailed = 1, kGoodAfterFailure = 2 };

// Exact zero test with no tolerance; false when ng is 0.
bool anyZero(int ng, const double* v) {
    for (int i = 0; i < ng; ++i)
        if (v[i] == 0.0) return true;
    return false;
}

bool monitorOn(const IntegrationContext& ctx) {
    const std::int32_t* basicI = ctx.modelWords;
    // A null model word array means the monitor is off.
    return basicI && (basicI[1] & kEventLogBit) != 0;
}

// The monitor learns of the interval [t0, x1] when it ended on a root, or
// when it reaches the driver's next time event.
void feedMonitor(int ng, double* g0, double* g1, double t0, double x1, int jflag, int* jroot,
                 const IntegrationContext& ctx) {
    // A jflag below kRootNone always sends the interval to prediction; otherwise prediction needs
    // a next stop of kind 2 or 3 whose time the slightly enlarged x1 reaches.
    bool predict = jflag < kRootNone;
    if (!predict) {
        const int stopKind = ctx.nextStopKind;
        predict = (stopKind == 2 || stopKind == 3) &&
                  (x1 * kTimeEventMargin >= ctx.nextTimeEvent || x1 * kTimeEventMargin >= ctx.timeEventBound);
    }
    // The monitor routines take the count by address, so a copy is passed.
    int n = ng;
    if (predict) crossMonPredict(&n, g0, g1, t0, x1, jroot, nullptr);
    crossMonAverage(&n, g0, t0);
}

}  // namespace

int lsodarRootFind_(int ng, double hming, int* jflag, double* x0, double* x1, double* g0, double* g1, double* gx,
                    double* x, const int* jcross, int* jroot, double snaptol, double toutc, int* state,
                    LsodarState& w) {
    // Passes the scalars by address together with the search's own fields of w (IMAX, LAST, ALPHA,
    // X2), so the search resumes where it left off on every reverse-communication call.
    return crossingRootSearch(&ng, &hming, jflag, x0, x1, g0, g1, gx, x, jcross, jroot, &w.IMAX, &w.LAST, &w.ALPHA,
                              &w.X2, &snaptol, &toutc, state);
}

int RPDOC4(int job, LsodeState& s, LsodarState& w, int* info, SolverCallbackG g, double* y, const double* yh,
           double* g0, double* g1, double* gx, const int* jcross, int* jroot, int* irt, const IntegrationContext& ctx) {
    const int n = s.N;
    const int ng = w.NGC;
    const double* yh2 = yh + s.NYH;
    // Records the routine name and yields 1, the failure code of RPDOC4.
    auto fatal = [] {
        errorRoutineName_("RPDOC4", 6);
        return 1;
    };
    // Counts every call of g in NGE, failed ones included; true only when g returns 0.
    auto evaluate = [&](double t, double* out) {
        w.NGE += 1;
        return g(info, &t, y, out) == 0;
    };
    // Interpolation of order 0: writes y at t from the history yh.
    auto interpolate = [&](double t) {
        const int k = 0;
        return RPDOZ3(s, &t, &k, yh, &s.NYH, y) == 0;
    };
    std::fill(jroot, jroot + ng, 0);
    *irt = kLsodarNoRoot;
    // The time resolution is 100 roundoff units of |TN| + |H|; with TN = 1, H = 0.1 and UROUND
    // near 2.2e-16 it is about 2.4e-14. shift carries the direction of integration.
    const double hming = (std::fabs(s.TN) + std::fabs(s.H)) * s.UROUND * 100.0;
    const double shift = std::copysign(hming, s.H);

    if (job == 1) {
        w.T0 = s.TN;
        w.NGE = 0;
        if (!evaluate(w.T0, g0)) return fatal();
        if (!anyZero(ng, g0)) return 0;
        w.T0 += shift;
        // Column 2 of the history holds H times y', so this adds shift times y': a first-order
        // step of y to the nudged time.
        for (int i = 0; i < n; ++i) y[i] += (shift / s.H) * yh2[i];
        if (!evaluate(w.T0, g0)) return fatal();
        // A g still zero after the nudge is not reported as a root; the caller gets
        // kLsodarZeroAtStart.
        if (anyZero(ng, g0)) *irt = kLsodarZeroAtStart;
        return 0;
    }
    if (job == 2) {
        // Only after a return at a root: g is evaluated again at the old root T0 with interpolated
        // y.
        if (w.IRFND == 1) {
            if (!interpolate(w.T0)) return fatal();
            if (!evaluate(w.T0, g0)) return fatal();
            if (anyZero(ng, g0)) {
                w.T0 += shift;
                // A nudged point still inside the last step is interpolated; beyond TN it is
                // reached by the first-order step from the history.
                if ((w.T0 - s.TN) * s.H < 0.0) {
                    if (!interpolate(w.T0)) return fatal();
                } else {
                    for (int i = 0; i < n; ++i) y[i] += (shift / s.H) * yh2[i];
                }
                if (!evaluate(w.T0, g0)) return fatal();
                bool zero = false;
                for (int i = 0; i < ng; ++i) {
                    if (g0[i] == 0.0) {
                        jroot[i] = 1;
                        zero = true;
                    }
                }
                if (zero) {
                    *irt = kLsodarRoot;
                    return 0;
                }
            }
        }
        // No step since the last return leaves no interval to search.
        if (s.TN == w.TLAST) return 0;
    }

    // Job 3: the interval from T0 to the end of the step (or to TOUT).
    const bool monitor = monitorOn(ctx);
    int count = ng;
    if (monitor) crossMonInit(&count, g0, w.T0);
    double t1;
    // One-step tasks 2, 3 and 5, or TOUTC at or past TN, search to the end of the step with y from
    // history column 1; otherwise the search ends at TOUTC, and an interval that is empty in the
    // direction of integration returns at once.
    if (w.ITASKC == 2 || w.ITASKC == 3 || w.ITASKC == 5 || (w.TOUTC - s.TN) * s.H >= 0.0) {
        t1 = s.TN;
        std::copy(yh, yh + n, y);
    } else {
        t1 = w.TOUTC;
        if ((t1 - w.T0) * s.H <= 0.0) return 0;
        if (!interpolate(t1)) return fatal();
    }
    // A failure of g here does not end the check; the search is told through the state.
    int state = evaluate(t1, g1) ? kNoFailure : kLastFailed;
    // Three roundoff units of the larger of |TN| and |TOUTC|.
    const double snaptol = 3.0 * s.UROUND * std::max(std::fabs(s.TN), std::fabs(w.TOUTC));
    int jflag = 0;
    double x = t1;
    // Each kRootWantG answer asks for g at x into gx: a failure sets kLastFailed, and a success
    // after any failure sets kGoodAfterFailure.
    for (;;) {
        lsodarRootFind_(ng, hming, &jflag, &w.T0, &t1, g0, g1, gx, &x, jcross, jroot, snaptol, w.TOUTC, &state, w);
        if (jflag != kRootWantG) break;
        if (!interpolate(x)) return fatal();
        if (!evaluate(x, gx))
            state = kLastFailed;
        else if (state != kNoFailure)
            state = kGoodAfterFailure;
    }
    // Runs before T0 and g0 are overwritten, so the monitor sees the interval's left end.
    if (monitor) feedMonitor(ng, g0, g1, w.T0, t1, jflag, jroot, ctx);
    // The next check starts from x, with gx as its g values.
    w.T0 = x;
    std::copy(gx, gx + ng, g0);
    if (jflag == kRootNone) return 0;
    // Y is interpolated at x, so the caller gets the solution at the root or at the last good
    // point.
    if (!interpolate(x)) return fatal();
    // A search that met failures ends at the last point where g could be
    // evaluated: the run restarts there.
    *irt = state != kNoFailure ? kLsodarLastGoodPoint : kLsodarRoot;
    return 0;
}

}  // namespace krt
