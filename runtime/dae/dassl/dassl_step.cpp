/*
 * Takes one variable-order, variable-step DASSL step, with the history kept as scaled divided
 * differences in the columns of PHI. RPDAZ5 repeats attempts. dasslBeginAttempt updates the
 * coefficients and scales the history, dasslPredict extrapolates Y and YPRIME, and a Newton
 * corrector using the iteration matrix from RPDAZ8 drives the residual down. The error estimate
 * then chooses between two paths. dasslAcceptStep picks the next order and step and folds the
 * correction into the differences. Otherwise dasslRestoreAttempt undoes the attempt and a failure
 * handler shrinks the step or sets a negative IDID. The DasslState record carries slow-convergence
 * statistics from step to step.
 */
#include "runtime/dae/dassl/dassl_step.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_matrix.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/integration/step_diagnostics.hpp"

namespace krt {
namespace {

constexpr int kExtraIterationLimit = 10;   // tolerated slow iterations of a DAE residual
constexpr int kIncreaseLimit = 3;          // growing corrections in a row that end them
constexpr double kRateLimit = 0.9;
constexpr double kConvergedFactor = 0.33;  // S * |correction| below this: converged
// Range of cj / cjold within which the existing iteration matrix is kept.
constexpr double kCjRatioLow = 0.6;        // a new matrix when cj / cjold leaves this range
constexpr double kCjRatioHigh = 1.6666666666666667;
constexpr int kMaxSingularRetries = 3;
constexpr int kMaxConvergenceRetries = 10;

// Outcome of one corrector solve.
enum class Corrector { Converged, Failed, Fatal };

}  // namespace

// Resets the step state for the first step: order 1, no previous step (kold 0, hold 0), psi(1) = h
// and cj = cjold = 1/h. jcalc -1 makes the first attempt form a new iteration matrix, and the
// error-test and convergence-failure counts in iwm are cleared.
void dasslFirstStep(double h, std::int32_t* iwm, int* start, double* psi, double* cj, double* cjold, double* hold,
                    std::int32_t* jcalc, std::int32_t* phase, std::int32_t* k, std::int32_t* kold, std::int32_t* ns) {
    iwm[kIwNetf - 1] = 0;
    iwm[kIwNcfn - 1] = 0;
    *k = 1;
    *kold = 0;
    *hold = 0.0;
    *start = 1;
    psi[0] = h;
    *cjold = 1.0 / h;
    *cj = *cjold;
    *jcalc = -1;
    *phase = 0;
    *ns = 0;
}

double DasslHistory::norm(const double* v) const { return dasslNorm_(neq, v, wt, rpar); }

// Prepares one attempt at order k and step h. ns counts steps taken with the same h and order,
// capped at kold + 2, and restarts when either changed. Coefficients are recomputed only while kp1
// >= ns, so a long run of equal steps reuses them. Example, k = 1 with h unchanged: beta(2) = 1,
// psi becomes (h, 2h), alpha(2) = 1/2, sigma(2) = 1/2 and gamma(2) = 1/h.
DasslAttempt dasslBeginAttempt(const DasslHistory& hist, const DasslOrderState& ord, double* x) {
    DasslAttempt a;
    const int k = *ord.k;
    const double h = *ord.h;
    a.kp1 = k + 1;
    a.kp2 = k + 2;
    a.km1 = k - 1;
    a.xold = *x;
    if (h != *ord.hold || k != *ord.kold) *ord.ns = 0;
    *ord.ns = std::min(*ord.ns + 1, *ord.kold + 2);
    a.nsp1 = *ord.ns + 1;
    double* alpha = hist.alpha;
    double* beta = hist.beta;
    double* gamma = hist.gamma;
    double* psi = hist.psi;
    double* sigma = hist.sigma;
    if (a.kp1 >= *ord.ns) {
        beta[0] = 1.0;
        alpha[0] = 1.0;
        double temp1 = h;
        gamma[0] = 0.0;
        sigma[0] = 1.0;
        for (int i = 2; i <= a.kp1; ++i) {
            const double temp2 = psi[i - 2];
            psi[i - 2] = temp1;
            beta[i - 1] = beta[i - 2] * psi[i - 2] / temp2;
            temp1 = temp2 + h;
            alpha[i - 1] = h / temp1;
            sigma[i - 1] = (i - 1) * sigma[i - 2] * alpha[i - 1];
            gamma[i - 1] = gamma[i - 2] + alpha[i - 2] / h;
        }
        psi[a.kp1 - 1] = temp1;
    }
    double alpha0 = 0.0;
    for (int i = 1; i <= k; ++i) {
        a.alphas -= 1.0 / i;
        alpha0 -= alpha[i - 1];
    }
    // ck turns the norm of the accumulated correction into the error measure err, which must not
    // exceed 1 for acceptance.
    a.ck = std::max(std::fabs(alpha[a.kp1 - 1] + a.alphas - alpha0), alpha[a.kp1 - 1]);
    // Columns from nsp1 on are rescaled by beta to the new step. dasslRestoreAttempt divides the
    // same columns by beta if the attempt is rejected.
    for (int j = a.nsp1; j <= a.kp1; ++j) {
        double* col = hist.column(j);
        for (int i = 0; i < hist.n; ++i) col[i] *= beta[j - 1];
    }
    *x += h;
    return a;
}

// y is the sum of the first kp1 history columns; yprime is the gamma-weighted sum of columns 2 to
// kp1. The corrector starts from these values.
void dasslPredict(const DasslHistory& hist, const DasslAttempt& att, double* y, double* yprime) {
    const int n = hist.n;
    for (int i = 0; i < n; ++i) {
        y[i] = hist.phi[i];
        yprime[i] = 0.0;
    }
    for (int j = 2; j <= att.kp1; ++j) {
        const double* col = hist.column(j);
        for (int i = 0; i < n; ++i) {
            y[i] += col[i];
            yprime[i] += hist.gamma[j - 1] * col[i];
        }
    }
}

void dasslLeadingCoefficient(const DasslAttempt& att, double h, double* cj, double cjold, std::int32_t* jcalc) {
    *cj = -att.alphas / h;
    // The matrix is rebuilt only when cj moves out of [0.6, 1.67] times the cj it was formed with.
    // For example, cjold 10 and cj 20 give ratio 2 and jcalc -1. With cj 15 the old matrix stays,
    // and the corrector's scaling compensates.
    const double ratio = *cj / cjold;
    if (ratio < kCjRatioLow || ratio > kCjRatioHigh) *jcalc = -1;
}

// Applies one Newton correction: y and e move by -delta, yprime by -cj * delta, which keeps yprime
// tied to y through the leading coefficient. e accumulates the attempt's total correction for the
// error estimate and the difference update. Returns the weighted norm of delta.
double dasslApplyCorrection(const int* neq, const double* delta, double cj, const double* wt, double* y, double* e,
                            double* yprime) {
    for (int i = 0; i < *neq; ++i) {
        y[i] -= delta[i];
        e[i] -= delta[i];
        yprime[i] -= cj * delta[i];
    }
    return dasslNorm_(neq, delta, wt, nullptr);
}


// Estimates the local error at orders k, k-1 and k-2 from the accumulated correction e, using
// delta as scratch. The lower order is proposed (knew k-1, est erkm1) when the k-1 and k-2 terms
// do not exceed terk. At order 2 it is proposed when terkm1 is at most half of terk; for example,
// terk 1.0 and terkm1 0.4 lower the order.
DasslErrorEstimates dasslErrorEstimates(const DasslHistory& hist, const DasslAttempt& att, int k, const double* e,
                                        double* delta) {
    DasslErrorEstimates r;
    const int n = hist.n;
    const double* sigma = hist.sigma;
    r.knew = k;
    const double enorm = hist.norm(e);
    const double erk = sigma[k] * enorm;
    r.terk = (k + 1) * erk;
    r.est = erk;
    if (k > 1) {
        const double* colKp1 = hist.column(att.kp1);
        for (int i = 0; i < n; ++i) delta[i] = colKp1[i] + e[i];
        r.erkm1 = sigma[k - 1] * hist.norm(delta);
        r.terkm1 = k * r.erkm1;
        bool lower;
        if (k > 2) {
            const double* colK = hist.column(k);
            for (int i = 0; i < n; ++i) delta[i] += colK[i];
            const double erkm2 = sigma[k - 2] * hist.norm(delta);
            const double terkm2 = (k - 1) * erkm2;
            lower = std::max(r.terkm1, terkm2) <= r.terk;
        } else {
            lower = r.terkm1 <= 0.5 * r.terk;
        }
        if (lower) {
            r.knew = att.km1;
            r.est = r.erkm1;
        }
    }
    return r;
}

// Commits an accepted step: picks the next order and step size and turns e into the new
// differences. kdiff is taken before kold is overwritten, so it tells whether this step's order
// was just raised.
void dasslAcceptStep(const DasslHistory& hist, const DasslOrderState& ord, const DasslAttempt& att,
                     DasslErrorEstimates est, const double* e, double* delta, DasslState* slow) {
    const int n = hist.n;
    int& k = *ord.k;
    const int kp1 = att.kp1, kp2 = att.kp2, km1 = att.km1;
    const int kdiff = k - *ord.kold;
    *ord.kold = k;
    *ord.hold = *ord.h;
    // Phase 0 is the start-up phase, which raises the order and doubles h on each accepted step.
    // It ends for good once a lower order is proposed or maxord is reached.
    if (est.knew == km1 || k == ord.maxord) *ord.iphase = 1;
    double e0 = est.est;
    if (*ord.iphase == 0) {
        k = kp1;
        *ord.h *= 2.0;
    } else {
        if (est.knew == km1) {
            k = km1;
            e0 = est.erkm1;
        } else if (!(k == ord.maxord || kp1 >= *ord.ns || kdiff == 1)) {
            const double* colKp2 = hist.column(kp2);
            for (int i = 0; i < n; ++i) delta[i] = e[i] - colKp2[i];
            const double erkp1 = (1.0 / (k + 2)) * hist.norm(delta);
            const double terkp1 = (k + 2) * erkp1;
            int change = 0;  // -1 lower, 0 keep, 1 raise
            if (k > 1) {
                if (est.terkm1 <= std::min(est.terk, terkp1))
                    change = -1;
                else if (terkp1 >= est.terk)
                    change = 0;
                else
                    change = 1;
            } else {
                change = terkp1 >= 0.5 * est.terk ? 0 : 1;
            }
            if (change == -1) {
                k = km1;
                e0 = est.erkm1;
            } else if (change == 1) {
                k = kp1;
                e0 = erkp1;
                // Raising the order beyond 2 clears the slow-convergence statistics and leaves
                // slow mode.
                if (slow && kp1 > 2) {
                    slow->slowRateCount = 0;
                    slow->orderOneStepCount = 0;
                    slow->slowConvergenceMode = 0;
                }
            }
        }
        // Step factor r = (2 e0 + 1e-4)^(-1/(k+1)), with exponent -1/20 at order 1 in slow mode. r
        // >= 2 doubles h, r <= 1 multiplies it by r clamped to [0.5, 0.9], and values in between
        // keep h. For example, k = 1 and e0 = 0.01 give r ≈ 7.05, so h doubles; e0 = 0.5 gives r
        // just under 1, so h is multiplied by 0.9.
        const double exponent = (k == 1 && slow && slow->slowConvergenceMode) ? -1.0 / 20.0 : -1.0 / (k + 1);
        const double r = std::pow(2.0 * e0 + 0.0001, exponent);
        if (r >= 2.0)
            *ord.h *= 2.0;
        else if (r <= 1.0)
            *ord.h *= std::max(0.5, std::min(0.9, r));
    }
    // Update of the differences.
    if (*ord.kold != ord.maxord) std::copy(e, e + n, hist.column(kp2));
    double* colKp1 = hist.column(kp1);
    for (int i = 0; i < n; ++i) colKp1[i] += e[i];
    for (int j = kp1 - 1; j >= 1; --j) {
        double* col = hist.column(j);
        const double* next = hist.column(j + 1);
        for (int i = 0; i < n; ++i) col[i] += next[i];
    }
}

// Undoes dasslBeginAttempt: x goes back to xold, the beta scaling of columns nsp1 to kp1 is
// divided out, and psi is shifted back by h. Phase 1 is forced, so a rejection ends the start-up
// doubling.
void dasslRestoreAttempt(const DasslHistory& hist, const DasslOrderState& ord, const DasslAttempt& att, double* x) {
    *ord.iphase = 1;
    *x = att.xold;
    for (int j = att.nsp1; j <= att.kp1; ++j) {
        double* col = hist.column(j);
        const double inv = 1.0 / hist.beta[j - 1];
        for (int i = 0; i < hist.n; ++i) col[i] *= inv;
    }
    for (int i = 2; i <= att.kp1; ++i) hist.psi[i - 2] = hist.psi[i - 1] - *ord.h;
}

// Handles a corrector failure. A singular matrix quarters h and allows two more tries before IDID
// -8. A residual code of -2 or below ends the call at once with -11. Otherwise each failure
// quarters h, with nine retries while |h| >= hmin. The final code is then -7, or -10 after a
// residual failure (-110 if hminCode and |h| fell below hmin). In this branch, three or more
// earlier error-test failures make it -9.
bool dasslCorrectorFailure(DasslFailureCounts& counts, int* nsf, int ier, int ires, double* h, double hmin,
                           bool hminCode, int* idid) {
    if (ier != 0) {
        *nsf += 1;
        *h *= 0.25;
        if (*nsf < kMaxSingularRetries && std::fabs(*h) >= hmin) return true;
        *idid = -8;
        return false;
    }
    if (ires <= -2) {
        *idid = -11;
        return false;
    }
    counts.ncf += 1;
    *h *= 0.25;
    if (counts.ncf < kMaxConvergenceRetries && std::fabs(*h) >= hmin) return true;
    *idid = -7;
    if (ires < 0) *idid = (hminCode && std::fabs(*h) < hmin) ? -110 : -10;
    if (counts.nef >= 3) *idid = -9;
    return false;
}

// On the first error-test failure the order becomes knew and h is scaled by 0.9 (2 est +
// 1e-4)^(-1/(k+1)), clamped to [0.25, 0.9]. For example, est 4 at k = 1 gives about 0.32. A second
// failure quarters h at order knew; later ones quarter h at order 1. The step fails with IDID -6
// once |h| < hmin.
bool dasslErrorTestFailure(DasslFailureCounts& counts, const DasslOrderState& ord, const DasslErrorEstimates& est,
                           double hmin, int* idid) {
    counts.nef += 1;
    if (counts.nef == 1) {
        *ord.k = est.knew;
        const double r = 0.9 * std::pow(2.0 * est.est + 0.0001, -1.0 / (*ord.k + 1));
        *ord.h *= std::max(0.25, std::min(0.9, r));
    } else if (counts.nef == 2) {
        *ord.k = est.knew;
        *ord.h *= 0.25;
    } else {
        *ord.k = 1;
        *ord.h *= 0.25;
    }
    if (std::fabs(*ord.h) >= hmin) return true;
    *idid = -6;
    return false;
}

// One integration step. Attempts repeat until one is accepted or a failure code is set. On
// acceptance IDID is 1, stepResult is the step used, and h and k hold the proposals for the next
// step. On failure, y and yprime are interpolated back at the restored x. Returns 1 only when a
// callback failed fatally.
int RPDAZ5(double* x, double* y, double* yprime, const int* neq, int* info, SolverCallbackRes res,
           SolverCallbackJ2 jac, double* h, double* stepResult, double* wt, int* jstart, int* idid, double* rpar,
           int* ipar, double* phi, double* delta, double* e, double* wm, std::int32_t* iwm, double* alpha,
           double* beta, double* gamma, double* psi, double* sigma, double* cj, double* cjold, double* hold,
           double* s, const double* hmin, const double* uround, std::int32_t* iphase, std::int32_t* jcalc,
           std::int32_t* k, std::int32_t* kold, std::int32_t* ns, const int* nonneg, const int* ntemp,
           const IntegrationContext& ctx) {
    const int n = *neq;
    const DasslHistory hist{n, neq, phi, alpha, beta, gamma, psi, sigma, wt, rpar};
    DasslState dummy{};
    // Without a method record, statistics go to a local zeroed record and no data-update hook is
    // called.
    DasslState& st = ctx.state ? methodState<DasslState>(ctx) : dummy;
    const int ftype = ctx.modelKind;
    const bool dae = ftype == kModelDae;
    auto fatal = []() {
        errorRoutineName_("RPDAZ5", 6);
        return 1;
    };
    auto norm = [&](const double* v) { return hist.norm(v); };

    *idid = 1;
    DasslFailureCounts counts;
    int ier = 0;
    // Newton iteration limit: 4 for ODE models; for DAE models n clamped to [25, 100]. For
    // example, n = 10 gives 25, n = 60 gives 60 and n = 500 gives 100.
    const int maxit = dae ? std::max(25, std::min(n, 100)) : 4;
    const DasslOrderState ord{k, kold, ns, iphase, h, hold, iwm[kIwMaxOrd - 1]};
    // previousNorm spans all corrector iterations and attempts of this call, so growth across
    // attempts also counts toward the increase limit.
    double previousNorm = -1.0;
    if (*jstart == 0) {
        dasslFirstStep(*h, iwm, jstart, psi, cj, cjold, hold, jcalc, iphase, k, kold, ns);
        *s = 100.0;
    }
    const double rsqrtn = std::sqrt(1.0 / n);

    for (;;) {
        const DasslAttempt att = dasslBeginAttempt(hist, ord, x);
        dasslLeadingCoefficient(att, *h, cj, *cjold, jcalc);
        *s = 100.0;

        // Predict and correct; a corrector failure with an old matrix tries
        // once more with a new one.
        int ires = 0;
        Corrector outcome = Corrector::Failed;
        for (;;) {
            dasslPredict(hist, att, y, yprime);
            // The predicted norm sets the threshold 100 uround pnorm, below which a correction
            // counts as converged at once.
            const double pnorm = norm(y);

            iwm[kIwNre - 1] += 1;
            ires = 0;
            // A callback failure is fatal to the call. A negative ires ends the attempt as a
            // corrector failure carrying that code.
            if (res(info, x, y, yprime, delta, &ires) != 0) return fatal();
            if (ires < 0) break;
            if (*jcalc == -1) {
                iwm[kIwNje - 1] += 1;
                *jcalc = 0;
                // A new matrix is formed at the predicted point. cjold records the cj it was built
                // with, s restarts at 100, and a good factorization clears the singular-matrix
                // count.
                if (RPDAZ8(neq, x, y, yprime, delta, cj, h, &ier, wt, e, wm, iwm, info, res, &ires, uround, jac,
                           rpar, ipar, ntemp, ctx) != 0)
                    return fatal();
                *cjold = *cj;
                *s = 100.0;
                if (ires < 0 || ier != 0) break;
                counts.nsf = 0;
            }
            // e collects the attempt's total correction relative to the prediction.
            std::fill(e, e + n, 0.0);

            int m = 0;
            int increases = 0;
            int extra = 0;
            double oldnrm = 0.0;
            bool failed = false;
            for (;;) {
                // Compensates for cj having moved since the matrix was formed, using factor 2 / (1
                // + cj / cjold). For example, the factor is 1 when cj is unchanged and 0.8 when cj
                // is 1.5 cjold.
                const double factor = 2.0 / (1.0 + *cj / *cjold);
                for (int i = 0; i < n; ++i) delta[i] *= factor;
                dasslSolve_(neq, delta, wm, iwm);
                const double delnrm = dasslApplyCorrection(neq, delta, *cj, wt, y, e, yprime);
                // A non-finite correction is a model failure of this attempt.
                if (!std::isfinite(delnrm)) {
                    // ires -1 is treated as a failed residual, so exhausted retries end with IDID
                    // -10.
                    ires = -1;
                    break;
                }
                if (delnrm <= 100.0 * *uround * pnorm) {
                    outcome = Corrector::Converged;
                    break;
                }
                bool testS = true;
                if (m == 0) {
                    oldnrm = delnrm;
                } else {
                    // rate is the geometric mean contraction since the first iteration. For
                    // example, oldnrm 1 and delnrm 0.25 at m = 2 give rate 0.5 and s = 1.
                    const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
                    if (dae) {
                        // Counts consecutive growing correction norms of a DAE model.
                        increases = (previousNorm > 0.0 && delnrm > previousNorm) ? increases + 1 : 0;
                        previousNorm = delnrm;
                    }
                    if (rate > kRateLimit) {
                        if (m == 1 && *k == 1) st.slowRateCount += 1;
                        // In slow mode a small first correction is not given up on. It is accepted
                        // once a later one (m > 1) follows a first norm of at most 1e-4 with rate
                        // under 1.1; otherwise iteration goes on without the s test.
                        if (st.slowConvergenceMode && oldnrm <= 0.01) {
                            if (m > 1 && oldnrm <= 1e-4 && rate < 1.1) {
                                outcome = Corrector::Converged;
                                break;
                            }
                            testS = false;
                        } else if (dae && ++extra < kExtraIterationLimit && increases < kIncreaseLimit) {
                            testS = false;
                        } else {
                            failed = true;
                            break;
                        }
                    } else {
                        *s = rate / (1.0 - rate);
                    }
                }
                // Convergence test s * delnrm <= 0.33. With s at 100, the first iteration passes
                // only when delnrm <= 0.0033, and in slow mode the first iteration never passes.
                if (testS && *s * delnrm <= kConvergedFactor && !(st.slowConvergenceMode && m == 0)) {
                    outcome = Corrector::Converged;
                    break;
                }
                m += 1;
                if (m >= maxit) {
                    failed = true;
                    break;
                }
                iwm[kIwNre - 1] += 1;
                ires = 0;
                if (res(info, x, y, yprime, delta, &ires) != 0) return fatal();
                if (ires < 0) break;
            }
            // A converged iteration or a residual failure leaves this loop. A diverging or
            // over-long iteration on a matrix from an earlier attempt (jcalc 1) logs a row and
            // retries with a new matrix. With a fresh matrix, the attempt fails.
            if (outcome == Corrector::Converged || !failed) break;
            if (*jcalc == 0) break;
            reportStepRow(ctx.diagnostics, att.xold, *h, *k, 2, n, wt, e, 0.0, 0.0, 1);
            *jcalc = -1;
        }

        // With nonneg set, negative components of the converged y are measured. A weighted norm
        // above 0.33 fails the attempt; otherwise they are taken out of e before the error
        // estimate.
        if (outcome == Corrector::Converged && *nonneg == 1) {
            for (int i = 0; i < n; ++i) delta[i] = std::min(y[i], 0.0);
            if (norm(delta) > kConvergedFactor)
                outcome = Corrector::Failed;
            else
                for (int i = 0; i < n; ++i) e[i] -= delta[i];
        }
        *jcalc = 1;

        // Error estimate and the orders below.
        bool errorTestFailed = false;
        DasslErrorEstimates est;
        double err = 0.0;
        if (outcome == Corrector::Converged) {
            // err above 1 fails the error test.
            err = att.ck * norm(e);
            // A non-finite error norm is a convergence failure, never accepted.
            if (!std::isfinite(err)) {
                outcome = Corrector::Failed;
                ires = -1;
            }
        }
        if (outcome != Corrector::Converged) {
            reportStepRow(ctx.diagnostics, att.xold, *h, *k, 2, n, wt, e, 0.0, 0.0, 1);
        } else {
            reportStepRow(ctx.diagnostics, att.xold, *h, *k, err > 1.0 ? 1 : 0, n, wt, e, err, rsqrtn * att.ck, 1);
            if (*k == 1) st.orderOneStepCount += 1;
            // Slow mode is on after at least four order-1 steps when a quarter or more of them had
            // a slow first rate. For example, 8 steps with 2 slow give 8 >= 8.
            st.slowConvergenceMode = (st.orderOneStepCount >= 4 && 4 * st.slowRateCount >= st.orderOneStepCount)
                                         ? 1
                                         : 0;
            est = dasslErrorEstimates(hist, att, *k, e, delta);
            errorTestFailed = err > 1.0;
        }

        if (outcome == Corrector::Converged && !errorTestFailed) {
            // Accepted step.
            if (st.dataUpdate) st.dataUpdate(x, dae ? 1 : 0);
            *idid = 1;
            iwm[kIwNst - 1] += 1;
            *stepResult = *h;
            // stepResult already holds the h just used, because dasslAcceptStep overwrites h and k
            // with the next step's proposals. It also folds e into the history.
            dasslAcceptStep(hist, ord, att, est, e, delta, &st);
            return 0;
        }

        // Rejected: restore the history of the last accepted step.
        dasslRestoreAttempt(hist, ord, att, x);
        bool retry;
        // A non-finite error norm also lands here as a corrector failure. est is used only on the
        // error-test branch, where it was computed.
        if (outcome != Corrector::Converged) {
            iwm[kIwNcfn - 1] += 1;
            retry = dasslCorrectorFailure(counts, &counts.nsf, ier, ires, h, *hmin, true, idid);
        } else {
            iwm[kIwNetf - 1] += 1;
            retry = dasslErrorTestFailure(counts, ord, est, *hmin, idid);
        }
        if (retry) continue;

        // Failure exit.
        if (dae && (*idid == -6 || *idid == -7 || *idid == -9 || *idid == -10 || *idid == -110))
            reportCorrectorTrouble(ctx.diagnostics, *x, n, wt, e, norm(e), 1);
        int order = *k;
        // Interpolating at the restored x itself returns y and yprime to the last accepted point.
        dasslInterpolate_(x, x, y, yprime, neq, &order, phi, psi);
        return 0;
    }
}

}  // namespace krt
