#include "runtime/dae/dassl/dassl_step.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_matrix.hpp"

namespace krt {
namespace {

constexpr int kMaxSingularRetries = 3;
constexpr int kMaxConvergenceRetries = 10;
constexpr int kExtraIterationLimit = 10;   // tolerated slow iterations of a DAE residual
constexpr int kIncreaseLimit = 3;          // growing corrections in a row that end them
constexpr double kRateLimit = 0.9;
constexpr double kConvergedFactor = 0.33;  // S * |correction| below this: converged
constexpr double kCjRatioLow = 0.6;        // a new matrix when cj / cjold leaves this range
constexpr double kCjRatioHigh = 1.6666666666666667;

// Outcome of one corrector solve.
enum class Corrector { Converged, Failed, Fatal };

struct StepContext {
    int n;
    double* phi;
    double* column(int j) const { return phi + static_cast<long>(j - 1) * n; }
};

// Multiplies the history columns from..to by BETA, or divides them (undo).
void scaleHistory(int n, int from, int to, double* phi, const double* beta, bool divide) {
    for (int j = from; j <= to; ++j) {
        double* col = phi + static_cast<long>(j - 1) * n;
        const double factor = divide ? 1.0 / beta[j - 1] : beta[j - 1];
        for (int i = 0; i < n; ++i) col[i] *= factor;
    }
}

}  // namespace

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

DasslCoefficients dasslBeginAttempt(int n, double* x, double h, int k, int kold, double hold, std::int32_t* ns,
                                    double* alpha, double* beta, double* gamma, double* psi, double* sigma,
                                    double* phi, double* cj, double cjold, std::int32_t* jcalc) {
    const int kp1 = k + 1;
    if (h != hold || k != kold) *ns = 0;
    *ns = std::min(*ns + 1, kold + 2);
    if (kp1 >= *ns) {
        beta[0] = 1.0;
        alpha[0] = 1.0;
        double temp1 = h;
        gamma[0] = 0.0;
        sigma[0] = 1.0;
        for (int i = 2; i <= kp1; ++i) {
            const double temp2 = psi[i - 2];
            psi[i - 2] = temp1;
            beta[i - 1] = beta[i - 2] * psi[i - 2] / temp2;
            temp1 = temp2 + h;
            alpha[i - 1] = h / temp1;
            sigma[i - 1] = (i - 1) * sigma[i - 2] * alpha[i - 1];
            gamma[i - 1] = gamma[i - 2] + alpha[i - 2] / h;
        }
        psi[kp1 - 1] = temp1;
    }
    double alphas = 0.0, alpha0 = 0.0;
    for (int i = 1; i <= k; ++i) {
        alphas -= 1.0 / i;
        alpha0 -= alpha[i - 1];
    }
    const double ck = std::max(std::fabs(alpha[kp1 - 1] + alphas - alpha0), alpha[kp1 - 1]);
    *cj = -alphas / h;
    const double ratio = *cj / cjold;
    if (ratio < kCjRatioLow || ratio > kCjRatioHigh) *jcalc = -1;
    const int nsp1 = *ns + 1;
    scaleHistory(n, nsp1, kp1, phi, beta, false);
    *x += h;
    return {ck, nsp1};
}

void dasslPredict(int n, int kp1, const double* phi, const double* gamma, double* y, double* yprime) {
    for (int i = 0; i < n; ++i) {
        y[i] = phi[i];
        yprime[i] = 0.0;
    }
    for (int j = 2; j <= kp1; ++j) {
        const double* col = phi + static_cast<long>(j - 1) * n;
        for (int i = 0; i < n; ++i) {
            y[i] += col[i];
            yprime[i] += gamma[j - 1] * col[i];
        }
    }
}

double dasslApplyCorrection(const int* neq, const double* delta, double cj, const double* wt, double* y, double* e,
                            double* yprime) {
    for (int i = 0; i < *neq; ++i) {
        y[i] -= delta[i];
        e[i] -= delta[i];
        yprime[i] -= cj * delta[i];
    }
    return dasslNorm_(neq, delta, wt, nullptr);
}

DasslOrderEstimates dasslOrderEstimates(const int* neq, int k, double enorm, const double* e, const double* phi,
                                        const double* sigma, const double* wt, double* scratch) {
    const int n = *neq;
    const StepContext ctx{n, const_cast<double*>(phi)};
    auto norm = [&](const double* v) { return dasslNorm_(neq, v, wt, nullptr); };
    DasslOrderEstimates o{k, 0.0, 0.0, 0.0, 0.0};
    const double erk = sigma[k] * enorm;
    o.terk = (k + 1) * erk;
    o.est = erk;
    if (k > 1) {
        const double* colKp1 = ctx.column(k + 1);
        for (int i = 0; i < n; ++i) scratch[i] = colKp1[i] + e[i];
        o.erkm1 = sigma[k - 1] * norm(scratch);
        o.terkm1 = k * o.erkm1;
        bool lower;
        if (k > 2) {
            const double* colK = ctx.column(k);
            for (int i = 0; i < n; ++i) scratch[i] += colK[i];
            const double erkm2 = sigma[k - 2] * norm(scratch);
            const double terkm2 = (k - 1) * erkm2;
            lower = std::max(o.terkm1, terkm2) <= o.terk;
        } else {
            lower = o.terkm1 <= 0.5 * o.terk;
        }
        if (lower) {
            o.knew = k - 1;
            o.est = o.erkm1;
        }
    }
    return o;
}

void dasslAcceptedStep(const int* neq, int kStep, int kdiff, int maxord, int ns, const DasslOrderEstimates& o,
                       const double* e, double* phi, const double* wt, double* scratch, std::int32_t* iphase,
                       std::int32_t* k, double* h, DasslState* slow) {
    const int n = *neq;
    const StepContext ctx{n, phi};
    const int kp1 = kStep + 1, kp2 = kStep + 2, km1 = kStep - 1;
    double est = o.est;
    if (o.knew == km1 || kStep == maxord) *iphase = 1;
    if (*iphase == 0) {
        *k = kp1;
        *h *= 2.0;
    } else {
        if (o.knew == km1) {
            *k = km1;
            est = o.erkm1;
        } else if (!(kStep == maxord || kp1 >= ns || kdiff == 1)) {
            const double* colKp2 = ctx.column(kp2);
            for (int i = 0; i < n; ++i) scratch[i] = e[i] - colKp2[i];
            const double erkp1 = (1.0 / (kStep + 2)) * dasslNorm_(neq, scratch, wt, nullptr);
            const double terkp1 = (kStep + 2) * erkp1;
            int change = 0;  // -1 lower, 0 keep, 1 raise
            if (kStep > 1) {
                if (o.terkm1 <= std::min(o.terk, terkp1))
                    change = -1;
                else if (terkp1 >= o.terk)
                    change = 0;
                else
                    change = 1;
            } else {
                change = terkp1 >= 0.5 * o.terk ? 0 : 1;
            }
            if (change == -1) {
                *k = km1;
                est = o.erkm1;
            } else if (change == 1) {
                *k = kp1;
                est = erkp1;
                if (slow && kp1 > 2) {
                    slow->slowRateCount = 0;
                    slow->orderOneStepCount = 0;
                    slow->slowConvergenceMode = 0;
                }
            }
        }
        const bool slowMode = slow && slow->slowConvergenceMode;
        const double exponent = (*k == 1 && slowMode) ? -1.0 / 20.0 : -1.0 / (*k + 1);
        const double r = std::pow(2.0 * est + 0.0001, exponent);
        if (r >= 2.0)
            *h *= 2.0;
        else if (r <= 1.0)
            *h *= std::max(0.5, std::min(0.9, r));
    }
    // Update of the differences.
    if (kStep != maxord) std::copy(e, e + n, ctx.column(kp2));
    double* colKp1 = ctx.column(kp1);
    for (int i = 0; i < n; ++i) colKp1[i] += e[i];
    for (int j = kp1 - 1; j >= 1; --j) {
        double* col = ctx.column(j);
        const double* next = ctx.column(j + 1);
        for (int i = 0; i < n; ++i) col[i] += next[i];
    }
}

void dasslRejectedStep(int n, int nsp1, int kp1, double xold, double* x, double* phi, const double* beta,
                       double* psi, double h) {
    *x = xold;
    scaleHistory(n, nsp1, kp1, phi, beta, true);
    for (int i = 2; i <= kp1; ++i) psi[i - 2] = psi[i - 1] - h;
}

bool dasslConvergenceRetry(int ncf, double* h, double hmin) {
    *h *= 0.25;
    return ncf < kMaxConvergenceRetries && std::fabs(*h) >= hmin;
}

void dasslErrorTestRetry(int nef, int knew, double est, std::int32_t* k, double* h) {
    if (nef == 1) {
        *k = knew;
        const double r = 0.9 * std::pow(2.0 * est + 0.0001, -1.0 / (*k + 1));
        *h *= std::max(0.25, std::min(0.9, r));
    } else if (nef == 2) {
        *k = knew;
        *h *= 0.25;
    } else {
        *k = 1;
        *h *= 0.25;
    }
}

int RPDAZ5(double* x, double* y, double* yprime, const int* neq, int* info, SolverCallbackRes res,
           SolverCallbackJ2 jac, double* h, double* stepResult, double* wt, int* jstart, int* idid, double* rpar,
           int* ipar, double* phi, double* delta, double* e, double* wm, std::int32_t* iwm, double* alpha,
           double* beta, double* gamma, double* psi, double* sigma, double* cj, double* cjold, double* hold,
           double* s, const double* hmin, const double* uround, std::int32_t* iphase, std::int32_t* jcalc,
           std::int32_t* k, std::int32_t* kold, std::int32_t* ns, const int* nonneg, const int* ntemp) {
    const int n = *neq;
    KorvaneThreadData* td = korvaneGetThreadData();
    DasslState dummy{};
    DasslState& st = td ? td->dassl : dummy;
    const int ftype = td ? td->simControl.modelKind : kModelOde;
    const bool dae = ftype == kModelDae;
    auto fatal = []() {
        errorRoutineName_("RPDAZ5", 6);
        return 1;
    };
    auto norm = [&](const double* v) { return dasslNorm_(neq, v, wt, rpar); };

    *idid = 1;
    int nsf = 0, ncf = 0, nef = 0;
    int ier = 0;
    const int maxit = dae ? std::max(25, std::min(n, 100)) : 4;
    const int maxord = iwm[kIwMaxOrd - 1];
    double previousNorm = -1.0;
    if (*jstart == 0) {
        dasslFirstStep(*h, iwm, jstart, psi, cj, cjold, hold, jcalc, iphase, k, kold, ns);
        *s = 100.0;
    }
    const double rsqrtn = std::sqrt(1.0 / n);

    for (;;) {
        // Coefficients of the attempt.
        const int kp1 = *k + 1;
        const double xold = *x;
        const DasslCoefficients co =
            dasslBeginAttempt(n, x, *h, *k, *kold, *hold, ns, alpha, beta, gamma, psi, sigma, phi, cj, *cjold, jcalc);
        const int nsp1 = co.nsp1;
        const double ck = co.ck;
        *s = 100.0;

        // Predict and correct; a corrector failure with an old matrix tries
        // once more with a new one.
        int ires = 0;
        Corrector outcome = Corrector::Failed;
        for (;;) {
            dasslPredict(n, kp1, phi, gamma, y, yprime);
            const double pnorm = norm(y);

            iwm[kIwNre - 1] += 1;
            ires = 0;
            if (res(info, x, y, yprime, delta, &ires) != 0) return fatal();
            if (ires < 0) break;
            if (*jcalc == -1) {
                iwm[kIwNje - 1] += 1;
                *jcalc = 0;
                if (RPDAZ8(neq, x, y, yprime, delta, cj, h, &ier, wt, e, wm, iwm, info, res, &ires, uround, jac,
                           rpar, ipar, ntemp) != 0)
                    return fatal();
                *cjold = *cj;
                *s = 100.0;
                if (ires < 0 || ier != 0) break;
                nsf = 0;
            }
            std::fill(e, e + n, 0.0);

            int m = 0;
            int increases = 0;
            int extra = 0;
            double oldnrm = 0.0;
            bool failed = false;
            for (;;) {
                const double factor = 2.0 / (1.0 + *cj / *cjold);
                for (int i = 0; i < n; ++i) delta[i] *= factor;
                dasslSolve_(neq, delta, wm, iwm);
                const double delnrm = dasslApplyCorrection(neq, delta, *cj, wt, y, e, yprime);
                // A non-finite correction is a model failure of this attempt.
                if (!std::isfinite(delnrm)) {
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
                    const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
                    if (dae) {
                        increases = (previousNorm > 0.0 && delnrm > previousNorm) ? increases + 1 : 0;
                        previousNorm = delnrm;
                    }
                    if (rate > kRateLimit) {
                        if (m == 1 && *k == 1) st.slowRateCount += 1;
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
            if (outcome == Corrector::Converged || !failed) break;
            if (*jcalc == 0) break;
            stepDiagnosticsRow(xold, *h, *k, 2, n, wt, e, 0.0, 0.0, 1);
            *jcalc = -1;
        }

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
        DasslOrderEstimates o{*k, 0.0, 0.0, 0.0, 0.0};
        double err = 0.0;
        if (outcome == Corrector::Converged) {
            const double enorm = norm(e);
            err = ck * enorm;
            // A non-finite error norm is a convergence failure, never accepted.
            if (!std::isfinite(err)) {
                outcome = Corrector::Failed;
                ires = -1;
            }
        }
        if (outcome != Corrector::Converged) {
            stepDiagnosticsRow(xold, *h, *k, 2, n, wt, e, 0.0, 0.0, 1);
        } else {
            const double enorm = norm(e);
            stepDiagnosticsRow(xold, *h, *k, err > 1.0 ? 1 : 0, n, wt, e, err, rsqrtn * ck, 1);
            if (*k == 1) st.orderOneStepCount += 1;
            st.slowConvergenceMode = (st.orderOneStepCount >= 4 && 4 * st.slowRateCount >= st.orderOneStepCount)
                                         ? 1
                                         : 0;
            o = dasslOrderEstimates(neq, *k, enorm, e, phi, sigma, wt, delta);
            errorTestFailed = err > 1.0;
        }

        if (outcome == Corrector::Converged && !errorTestFailed) {
            // Accepted step.
            if (st.dataUpdate) st.dataUpdate(x, dae ? 1 : 0);
            *idid = 1;
            iwm[kIwNst - 1] += 1;
            const int kdiff = *k - *kold;
            *kold = *k;
            *hold = *h;
            *stepResult = *h;
            dasslAcceptedStep(neq, *kold, kdiff, maxord, *ns, o, e, phi, wt, delta, iphase, k, h, &st);
            return 0;
        }

        // Rejected: restore the history of the last accepted step.
        *iphase = 1;
        dasslRejectedStep(n, nsp1, kp1, xold, x, phi, beta, psi, *h);

        bool retry = false;
        if (outcome != Corrector::Converged) {
            iwm[kIwNcfn - 1] += 1;
            if (ier != 0) {
                nsf += 1;
                *h *= 0.25;
                retry = nsf < kMaxSingularRetries && std::fabs(*h) >= *hmin;
                if (!retry) *idid = -8;
            } else if (ires <= -2) {
                *idid = -11;
            } else {
                retry = dasslConvergenceRetry(++ncf, h, *hmin);
                if (!retry) {
                    *idid = -7;
                    if (ires < 0) *idid = std::fabs(*h) < *hmin ? -110 : -10;
                    if (nef >= 3) *idid = -9;
                }
            }
        } else {
            nef += 1;
            iwm[kIwNetf - 1] += 1;
            dasslErrorTestRetry(nef, o.knew, o.est, k, h);
            retry = std::fabs(*h) >= *hmin;
            if (!retry) *idid = -6;
        }
        if (retry) continue;

        // Failure exit.
        if (dae && (*idid == -6 || *idid == -7 || *idid == -9 || *idid == -10 || *idid == -110))
            daeCorrectorDiagnosis(*x, n, wt, e, norm(e), 1);
        int order = *k;
        dasslInterpolate_(x, x, y, yprime, neq, &order, phi, psi);
        return 0;
    }
}

}  // namespace krt
