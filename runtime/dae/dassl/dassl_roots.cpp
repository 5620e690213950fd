/*
 * Checks the model's crossing functions for roots over each DASSL step and plugs that check into
 * the generic DASSL driver. RPDAB2 does the work by job. At the start it rejects a zero both at
 * and just after T. After a return at a root it first steps past that root. Otherwise it runs the
 * reverse-communication secant search from RWORK(41) to the step end or TOUT, interpolating Y at
 * each trial point. For DAE models it also sets model words around the search and asks the run
 * control for model-data updates. DasslRootExtension supplies the driver hooks that call RPDAB2,
 * and RPDAB1 drives DASSL with that extension.
 */
#include "runtime/dae/dassl/dassl_roots.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/dae/dassl/dassl_driver.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_state.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/solvers/crossing_search.hpp"

namespace krt {
namespace {

// RWORK and IWORK positions of the root finder (1-based).
enum : int {
    kRwT0 = 41,
    kRwTlast = 42,
    kRwAlphaRoot = 43,
    kRwX2 = 44,
    kIwNge = 16,
    kIwLenpdRoot = 17,
    kIwRootFound = 18,
    kIwLast = 19,
    kIwImax = 20,
};

// BasicIStruct words the root search sets for DAE models.
constexpr int kBasicIWordRootSearch = 11;   // 1 while a root search runs
constexpr int kBasicIWordUpdateReason = 12; // why the model data are updated
constexpr int kEventLogBit = 2;             // word 1: the crossing monitor is on
constexpr int kDasslMethodNumber = 8;         // model-data updates only for this method
// Factor applied to t1 before comparing it with the next time event. For positive t1, a right end
// just short of the event still counts as reaching it.
constexpr double kTimeEventMargin = 1.0000000000000222;

struct ModelWords {
    const IntegrationContext& ctx;
    std::int32_t* basicI = ctx.modelWords;
    // The DASSL record is taken from ctx.state only when the method number is 8. For any other
    // method dassl stays null, so update and noteUpdate do nothing.
    DasslState* dassl = methodDassl() ? static_cast<DasslState*>(ctx.state) : nullptr;
    int ftype() const { return ctx.modelKind; }
    bool methodDassl() const { return ctx.method == kDasslMethodNumber; }
    // The monitor is on only when model words exist and bit 2 of word 1 is set. set() likewise
    // ignores writes when there are no model words.
    bool monitor() const { return basicI && (basicI[1] & kEventLogBit) != 0; }
    void set(int word, int value) {
        if (basicI) basicI[word] = value;
    }
    // The model's data updated at t, with the reason word set around it.
    void update(double t, int reason) {
        set(kBasicIWordUpdateReason, reason);
        // The reason word is nonzero only while the hook runs. The hook gets dae 0, so it uses the
        // derivatives of the pre-event vector.
        if (dassl && dassl->dataUpdate) dassl->dataUpdate(&t, 0);
        set(kBasicIWordUpdateReason, 0);
    }
    void noteUpdate(double t) {
        if (!dassl) return;
        // Records that the root finder updated the model data and at which time.
        dassl->rootDataInitFlag = 1;
        dassl->rootDataInitTime = t;
    }
};

}  // namespace

int dasslRootSearch_(const int* ng, const double* hmin, int* jflag, double* x0, double* x1, double* g0,
                     double* g1, double* gx, double* x, const int* jcross, int* jroot, int* imax, int* last,
                     double* alpha, double* x2, const double* tolx, const double* tout, int* state) {
    // All search state (imax, last, alpha, x2, state) lives in caller storage in IWORK and RWORK.
    // This lets the search resume across each reverse-communication return that asks for g(x).
    return crossingRootSearch(ng, hmin, jflag, x0, x1, g0, g1, gx, x, jcross, jroot, imax, last, alpha, x2, tolx,
                              tout, state);
}

int RPDAB2(const int* job, int* info, SolverCallbackG g, const int* ng, const int* neq, const double* tn,
           const double* tout, double* y, double* yp, const double* phi, const double* psi, const int* kold,
           double* g0, double* g1, double* gx, const int* jcross, int* jroot, int* irt, const double* uround,
           const int* info3, double* rwork, int* iwork, const int* rootFound, double* /*rpar*/, int* /*ipar*/,
           const IntegrationContext& ctx) {
    const int n = *neq;
    const int m = *ng;
    // t0 aliases RWORK(41), the left end of the next search and the root reported by atRoot. nge
    // aliases the evaluation counter of G.
    double& t0 = rwork[kRwT0 - 1];
    int& nge = iwork[kIwNge - 1];
    auto fatal = []() {
        errorRoutineName_("RPDAB2", 6);
        return 1;
    };
    auto interpolate = [&](double at) {
        double from = *tn;
        dasslInterpolate_(&from, &at, y, yp, neq, kold, phi, psi);
    };
    auto anyZero = [&](const double* v) {
        for (int i = 0; i < m; ++i)
            if (std::fabs(v[i]) == 0.0) return true;
        return false;
    };
    *irt = 0;
    std::fill(jroot, jroot + m, 0);
    const double h = psi[0];
    // Minimum separation of search points. For example, tn 1, h 0.1 and uround 2.2e-16 give 1.1 *
    // 2.2e-16 * 100 ≈ 2.4e-14.
    double hming = (std::fabs(*tn) + std::fabs(h)) * *uround * 100.0;
    // Root location tolerance passed to the search: 6 uround times the larger of |tn| and |tout|.
    const double tolx = 6.0 * *uround * std::max(std::fabs(*tn), std::fabs(*tout));
    ModelWords words{ctx};
    const bool monitor = words.monitor();
    // Second history column. Adding (shift / h) times it moves y by the fraction shift / h of a
    // step along that column.
    const double* phi2 = phi + n;

    // Job 1 (start): g at t0 must not be exactly zero. If it is, g is checked once more hming
    // further in the direction of h.
    if (*job == 1) {
        interpolate(t0);
        if (g(info, &t0, y, g0) != 0) return fatal();
        nge = 1;
        if (!anyZero(g0)) return 0;
        const double shift = std::copysign(hming, h);
        t0 += shift;
        for (int i = 0; i < n; ++i) y[i] += (shift / h) * phi2[i];
        if (g(info, &t0, y, g0) != 0) return fatal();
        nge += 1;
        // A component that is still zero just after the start is reported as irt -1, which
        // afterLoad turns into error 20.
        if (anyZero(g0)) *irt = -1;
        return 0;
    }
    if (*job == 2) {
        // After a return at a root, the search restarts just past it. Components that stay exactly
        // zero hming further on are reported again as roots there, with jroot marking them.
        if (*rootFound == 1) {
            interpolate(t0);
            if (g(info, &t0, y, g0) != 0) return fatal();
            nge += 1;
            if (anyZero(g0)) {
                const double shift = std::copysign(hming, h);
                t0 += shift;
                // If the shifted t0 is still inside the step it is interpolated; otherwise y is
                // extrapolated linearly along the second history column.
                if ((t0 - *tn) * h < 0.0)
                    interpolate(t0);
                else
                    for (int i = 0; i < n; ++i) y[i] += (shift / h) * phi2[i];
                if (g(info, &t0, y, g0) != 0) return fatal();
                nge += 1;
                bool zero = false;
                for (int i = 0; i < m; ++i) {
                    if (std::fabs(g0[i]) == 0.0) {
                        jroot[i] = 1;
                        zero = true;
                    }
                }
                if (zero) {
                    *irt = 1;
                    return 0;
                }
            }
        }
        // tlast is set by onSuccess to T at the last successful return. If tn still equals it, no
        // step has been taken since, so there is no interval to search.
        if (*tn == rwork[kRwTlast - 1]) return 0;
    }

    // Job 3: search the interval from t0 to the step end (or TOUT).
    if (monitor) crossMonInit(const_cast<int*>(ng), g0, t0);
    // Every model kind other than ODE takes the DAE path, which switches the root-search word and
    // may ask for data updates during the search.
    const bool dae = words.ftype() != kModelOde;
    bool firstPass = false;
    if (dae) {
        words.set(kBasicIWordRootSearch, 0);
        firstPass = true;
    }
    double t1;
    // The right end is tn, with y from the first history column, when intermediate output is
    // requested or TOUT is not before tn. Otherwise it is TOUT, and a TOUT not beyond t0 leaves
    // nothing to search.
    if (*info3 == 1 || (*tout - *tn) * h >= 0.0) {
        t1 = *tn;
        std::copy(phi, phi + n, y);
    } else {
        t1 = *tout;
        if ((t1 - t0) * h <= 0.0) return 0;
        interpolate(t1);
    }
    int jflag = 0;
    int state = 0;
    double x = t1;
    bool trialEvaluated = false;
    // The loop runs a second time only for a DAE model: g at the right end is evaluated again once
    // the model knows the search runs, and the search restarts from jflag 0.
    for (bool restart = true; restart;) {
        restart = false;
        state = 0;
        if (g(info, &t1, y, g1) != 0) state = 1;
        double prev = t1;
        jflag = 0;
        for (;;) {
            nge += 1;
            dasslRootSearch_(ng, &hming, &jflag, &t0, &t1, g0, g1, gx, &x, jcross, jroot, &iwork[kIwImax - 1],
                             &iwork[kIwLast - 1], &rwork[kRwAlphaRoot - 1], &rwork[kRwX2 - 1], &tolx, tout,
                             &state);
            if (jflag != kRootWantG) break;
            if (dae) {
                if (state == 0 && words.methodDassl()) {
                    // Before each trial point, the model data are updated at the previous point.
                    // The reason is 15 when that point is at or above the trial x, otherwise 7.
                    // Updates are skipped after any failed evaluation.
                    words.update(prev, prev >= x ? 15 : 7);
                    prev = x;
                }
                if (firstPass) {
                    words.set(kBasicIWordRootSearch, 1);
                    firstPass = false;
                    restart = true;
                    break;
                }
            }
            interpolate(x);
            // state 1 marks a failed evaluation of g. An evaluation that succeeds after a failure
            // is marked 2, so the search can fall back to the last good point.
            if (g(info, &x, y, gx) != 0)
                state = 1;
            else if (state != 0)
                state = 2;
            trialEvaluated = true;
        }
        if (restart) {
            // The first trial point after the model learnt of the search:
            // the right end is evaluated again in search mode.
            if (*info3 == 1 || (*tout - *tn) * h >= 0.0)
                std::copy(phi, phi + n, y);
            else
                interpolate(t1);
        }
    }
    // If the search needed no trial point, the root-search word is cleared. After trial points it
    // stays 1.
    if (dae && !trialEvaluated) words.set(kBasicIWordRootSearch, 0);
    if (monitor) {
        // The monitor predicts crossings when the search ended in a root or zero outcome. With no
        // root it predicts only when the next stop (kind 2 or 3) is a time event or bound that the
        // right end reaches.
        bool predict = jflag < kRootNone;
        if (jflag == kRootNone) {
            const int stopKind = ctx.nextStopKind;
            predict = (stopKind == 2 || stopKind == 3) &&
                      (t1 * kTimeEventMargin >= ctx.nextTimeEvent || t1 * kTimeEventMargin >= ctx.timeEventBound);
        }
        if (predict) crossMonPredict(const_cast<int*>(ng), g0, g1, t0, t1, jroot, nullptr);
        crossMonAverage(const_cast<int*>(ng), g0, t0);
    }
    // The point where the search ended and its g values become the left end for the next step's
    // search.
    t0 = x;
    std::copy(gx, gx + m, g0);
    // No root: the model data are updated at x with reason 1 and the update is noted. This happens
    // only if no evaluation failed and the method is DASSL.
    if (jflag == kRootNone) {
        if (state == 0 && words.methodDassl()) {
            words.update(x, 1);
            words.noteUpdate(x);
        }
        return 0;
    }
    interpolate(x);
    *irt = 1;
    // Any failed evaluation turns the result into irt 14, a stop at the last point where g could
    // be evaluated, without a data update.
    if (state != 0) {
        *irt = 14;
        return 0;
    }
    if (words.methodDassl()) {
        // A found root updates the model data with reason -2 for DAE models and 1 for ODE models,
        // then notes the update time.
        words.update(x, dae ? -2 : 1);
        words.noteUpdate(x);
    }
    return 0;
}

namespace {

constexpr int kRootRealBase = 50;

}  // namespace

DasslRootExtension::DasslRootExtension(SolverCallbackG g, int* ng, int* jcross, int* jroot,
                                       const DasslRootPositions& positions)
    : g_(g), ng_(ng), jcross_(jcross), jroot_(jroot), positions_(positions) {}

const char* DasslRootExtension::tag() const { return "RPDAB1"; }
int DasslRootExtension::realBase() const { return kRootRealBase; }
// Three vectors of ng values (G0, G1 and GX) follow DELTA in RWORK. A negative ng counts as zero.
int DasslRootExtension::crossingCount() const { return 3 * std::max(*ng_, 0); }
int DasslRootExtension::lenpdPosition() const { return positions_.lenpd; }
bool DasslRootExtension::tstopSnap() const { return false; }

int DasslRootExtension::checkCount(int* value) const {
    *value = *ng_;
    // A negative number of crossing functions is error 19; the value is still reported.
    return *ng_ < 0 ? 19 : 0;
}

int DasslRootExtension::checkEveryCall(const DasslCall&) {
    for (int j = 0; j < *ng_; ++j) {
        // Each JCROSS entry must be -1, 0 or 1. Otherwise error 23 reports the value and its
        // 1-based index.
        if (jcross_[j] < -1 || jcross_[j] > 1) {
            const int index = j + 1;
            const double value = jcross_[j];
            const int number = 23;
            rpderr_(&number, &value, &index);
            return 1;
        }
    }
    return 0;
}

void DasslRootExtension::clearCounters(int* iwork) { iwork[kIwNge - 1] = 0; }

// Prepares interpolation for the first step: psi (h, 2h) and order 1 let RPDAB2 interpolate from
// the loaded history. The search starts at T and no root return is pending.
int DasslRootExtension::afterLoad(const DasslCall& a, double tn, double h) {
    double* rwork = a.rwork;
    rwork[kRwT0 - 1] = *a.t;
    a.iwork[positions_.rootFound - 1] = 0;
    rwork[kRwPsi - 1] = h;
    rwork[kRwPsi] = 2.0 * h;
    a.iwork[kIwKold - 1] = 1;
    if (*ng_ <= 0) return 0;
    int irt = 0;
    if (check(a, 1, tn, &irt) != 0) return 1;
    // Any nonzero irt here can only be -1 from job 1: a crossing function is zero at the start and
    // still zero just after it.
    if (irt != 0) {
        const int number = 20;
        rpderr_(&number, nullptr, nullptr);
        return 1;
    }
    // With INFO(11) set, the interval covered by the initial-derivative computation is searched at
    // once. Only irt 1 ends the call here.
    if (positions_.checkAfterInitialDerivatives && a.info[10] == 1) {
        if (check(a, 3, tn, &irt) != 0) return 1;
        if (irt == 1) return atRoot(a, 4, tn);
    }
    return 0;
}

int DasslRootExtension::atContinuation(const DasslCall& a, double tn) { return checkAndReturn(a, 2, tn); }

int DasslRootExtension::afterStep(const DasslCall& a, double tn) { return checkAndReturn(a, 3, tn); }

// A root (IDID 4) or a search stopped at the last good point (IDID 14)
// ends the call there.
int DasslRootExtension::checkAndReturn(const DasslCall& a, int job, double tn) {
    if (*ng_ <= 0) return 0;
    int irt = 0;
    if (check(a, job, tn, &irt) != 0) return 1;
    // A stop at the last good point returns IDID 14; a regular root returns IDID 4.
    if (irt == 1 || irt == 14) return atRoot(a, irt == 14 ? 14 : 4, tn);
    return 0;
}

// This time lets RPDAB2's job 2 skip the search when a continuation call starts without a new
// step.
void DasslRootExtension::onSuccess(const DasslCall& a) { a.rwork[kRwTlast - 1] = *a.t; }
void DasslRootExtension::statistics(const DasslCall& a) { a.iargs->NGE = a.iwork[kIwNge - 1]; }

// R0, R1 and RX follow DELTA (one value per residual component); E follows them.
double* DasslRootExtension::g0(const DasslCall& a) const { return a.rwork + kRootRealBase + dasslEquations(a); }
double* DasslRootExtension::eVector(const DasslCall& a) const { return g0(a) + crossingCount(); }
double* DasslRootExtension::phi(const DasslCall& a) const { return eVector(a) + 2 * *a.neq; }

int DasslRootExtension::check(const DasslCall& a, int job, double tn, int* irt) {
    const int m = std::max(*ng_, 0);
    double* gz = g0(a);
    int cbinfo[3] = {0, 0, 0};
    int kold = a.iwork[kIwKold - 1];
    // uround is read from RWORK(9). cbinfo is a zeroed INFO array passed to each call of g.
    const double uround = a.rwork[8];
    const int info3 = a.info[kInfoIntermediate - 1];
    // The interpolated derivative is written into the E vector area, so the caller's YPRIME is not
    // touched by the check. Only Y is overwritten.
    return RPDAB2(&job, cbinfo, g_, ng_, a.neq, &tn, a.tout, a.y, eVector(a), phi(a), a.rwork + kRwPsi - 1,
                  &kold, gz, gz + m, gz + 2 * m, jcross_, jroot_, irt, &uround, &info3, a.rwork, a.iwork,
                  &a.iwork[positions_.rootFound - 1], a.rpar, a.ipar, *a.ctx);
}

// The call ends at the root RWORK(41) with Y and YPRIME interpolated there.
int DasslRootExtension::atRoot(const DasslCall& a, int idid, double tn) {
    // rootFound makes the next call's job 2 step past this root before searching again.
    a.iwork[positions_.rootFound - 1] = 1;
    *a.idid = idid;
    *a.t = a.rwork[kRwT0 - 1];
    int kold = a.iwork[kIwKold - 1];
    dasslInterpolate_(&tn, a.t, a.y, a.yprime, a.neq, &kold, phi(a), a.rwork + kRwPsi - 1);
    return 2;
}

int RPDAB1(SolverCallbackRes res, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
           double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
           double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ2 jac,
           SolverCallbackG g, int* ng, int* jcross, int* jroot, IntegrationContext* ctx) {
    const DasslCall call{res, neq, t, y, yprime, tout, info, rtol, atol, rargs, iargs, idid,
                         rwork, lrw, iwork, liw, rpar, ipar, jac, nullptr, ctx};
    // The plain driver's IWORK positions 18 and 17 hold the root-found flag and the matrix length.
    // A root check follows INFO(11).
    DasslRootExtension roots(g, ng, jcross, jroot, {kIwRootFound, kIwLenpdRoot, true});
    return dasslDrive(call, &roots);
}

}  // namespace krt
