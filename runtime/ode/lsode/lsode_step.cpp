#include "runtime/ode/lsode/lsode_step.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/ode/lsode/nordsieck.hpp"
#include "runtime/solvers/linpack_lu.hpp"

namespace krt {
namespace {

constexpr char kRetryText[] = "Solver will attempt to handle this problem.\n";
constexpr char kColumnRetryText[] = "Failed to evaluate model for ODE-Jacobian";
constexpr int kColumnAttempts = 4;

// Multiplies the history by the Pascal triangle matrix (sign +1, the
// prediction) or undoes that exactly (sign -1), in NQ sweeps.
void pascal(LsodeState& s, double* yh, double sign) {
    const int nyh = s.NYH;
    for (int m = 1; m <= s.NQ; ++m)
        for (int c = s.L - m; c <= s.NQ; ++c) {
            double* to = yh + (c - 1) * nyh;
            const double* from = yh + c * nyh;
            for (int i = 0; i < nyh; ++i) to[i] += sign * from[i];
        }
}

void loadCoefficients(LsodeState& s) {
    for (int i = 0; i < s.L; ++i) s.EL[i] = s.ELCO[s.NQ - 1][i];
    s.NQNYH = s.NQ * s.NYH;
    s.RC = s.RC * s.EL[0] / s.EL0;
    s.EL0 = s.EL[0];
    s.CONIT = 0.5 / (s.NQ + 2);
}

// Column j + 1 times RH^j, H and RC times RH; the ratio bounded by RMAX,
// HMAX and the method's own bound.
void rescale(LsodeState& s, double* yh, double rh, NordsieckStepHooks& hooks) {
    rh = std::min(rh, s.RMAX);
    rh = rh / std::max(1.0, std::fabs(s.H) * s.HMXI * rh);
    rh = hooks.boundRatio(s, rh);
    double r = 1.0;
    for (int j = 2; j <= s.L; ++j) {
        r *= rh;
        double* col = yh + (j - 1) * s.NYH;
        for (int i = 0; i < s.N; ++i) col[i] *= r;
    }
    s.H *= rh;
    s.RC *= rh;
    s.IALTH = s.L;
}

int evaluate(const NordsieckCallbacks& cb, double t, double* y, double* out) {
    double tt = t;
    return cb.f(cb.info, &tt, y, out);
}

// JAC into out (leading dimension ld), scaled by -HL0 over count words of p.
int analyticMatrix(LsodeState& s, double* y, double* out, int ld, double* p, int count, double hl0,
                   const NordsieckCallbacks& cb) {
    double t = s.TN;
    if (cb.jac(cb.info, &t, y, out, &ld, cb.rpar, cb.ipar) != 0) return 1;
    for (int k = 0; k < count; ++k) p[k] *= -hl0;
    return 0;
}

// Before the difference quotients: the smallest increment R0 from the size
// of f, f once more at the unperturbed point, the model's Jacobian mode.
int startQuotients(LsodeState& s, double* y, double* savf, const double* ewt, const NordsieckCallbacks& cb,
                   const NordsieckMatrixOptions& o, double& r0) {
    r0 = 1000.0 * std::fabs(s.H) * s.UROUND * s.N * o.norm(s.N, savf, ewt);
    if (r0 == 0.0) r0 = 1.0;
    if (evaluate(cb, s.TN, y, savf) != 0) return 1;
    nordsieckEvaluationMode(cb, 1);
    return 0;
}

// Adds 1 on the diagonal that starts at p and goes on every step words: a
// full matrix's (step n + 1), a band's (its diagonal row, step = its rows).
void addDiagonal(double* p, int n, int step) {
    for (int j = 0; j < n; ++j) p[j * step] += 1.0;
}

const NordsieckMatrixOptions kLsodeMatrix = {&odeWrmsNorm_, kColumnAttempts, nullptr, nullptr};

NordsieckStepHooks g_lsodeHooks;

}  // namespace

double NordsieckStepHooks::norm(int n, const double* v, const double* w) const { return odeWrmsNorm_(n, v, w); }

bool NordsieckStepHooks::converged(LsodeState& s, int m, double del, double delp) {
    if (m != 0) s.CRATE = std::max(0.2 * s.CRATE, del / delp);
    return del * std::min(1.0, 1.5 * s.CRATE) / (s.TESCO[s.NQ - 1][1] * s.CONIT) <= 1.0;
}

void nordsieckEvaluationMode(const NordsieckCallbacks& cb, int mode) {
    if (cb.ctx && cb.ctx->modelWords) cb.ctx->modelWords[kBasicIWordEvaluationMode] = mode;
}

int lsodeJac_(LsodeState& s, double* y, double* yh, double* ewt, double* ftem, double* savf, double* wm, int* iwm,
              const NordsieckCallbacks& cb) {
    return nordsieckMatrix(s, y, yh, ewt, ftem, savf, wm, iwm, cb, kLsodeMatrix);
}

int nordsieckMatrix(LsodeState& s, double* y, double* yh, double* ewt, double* ftem, double* savf, double* wm,
                    int* iwm, const NordsieckCallbacks& cb, const NordsieckMatrixOptions& o) {
    const int n = s.N;
    s.NJE += 1;
    s.IERPJ = 0;
    s.JCUR = 1;
    const double hl0 = s.H * s.EL0;
    double* p = wm + 2;
    int* ipvt = iwm + 20;
    int ier = 0;
    if (s.MITER == 1 || s.MITER == 2) {
        std::fill(p, p + n * n, 0.0);
        if (s.MITER == 1) {
            if (analyticMatrix(s, y, p, n, p, n * n, hl0, cb) != 0) return 1;
        } else {
            double r0;
            if (startQuotients(s, y, savf, ewt, cb, o, r0) != 0) return 1;
            const double srur = wm[0];
            const int grouped = o.groupedColumns ? o.groupedColumns(s, y, ewt, ftem, savf, p, r0, hl0, cb) : 0;
            if (grouped < 0) return 1;
            for (int j = 0; j < n && grouped == 0; ++j) {
                const double saved = y[j];
                double r = std::max(srur * std::fabs(saved), r0 / ewt[j]);
                for (int attempt = 1;; ++attempt) {
                    y[j] = saved + r;
                    const double represented = y[j] - saved;
                    const double fac = -hl0 / represented;
                    if (evaluate(cb, s.TN, y, ftem) == 0) {
                        double* col = p + j * n;
                        for (int i = 0; i < n; ++i) col[i] = (ftem[i] - savf[i]) * fac;
                        break;
                    }
                    y[j] = saved;
                    if (attempt >= o.columnAttempts) {
                        nordsieckEvaluationMode(cb, 0);
                        return 1;
                    }
                    KorvaneMessageKorvane(kColumnRetryText);
                    r = represented / -5.0;
                }
                y[j] = saved;
            }
            nordsieckEvaluationMode(cb, 0);
            if (grouped == 0) s.NFE += n;
        }
        if (o.measured) o.measured(s, p, n, 0, 0, false, ewt, hl0, cb);
        addDiagonal(p, n, n + 1);
        dgefa_(p, &n, &n, ipvt, &ier);
    } else {
        const int ml = iwm[0];
        const int mu = iwm[1];
        const int mband = ml + mu + 1;
        const int meband = mband + ml;
        std::fill(p, p + meband * n, 0.0);
        if (s.MITER == 4) {
            if (analyticMatrix(s, y, p + ml, meband, p, meband * n, hl0, cb) != 0) return 1;
        } else {
            double r0;
            if (startQuotients(s, y, savf, ewt, cb, o, r0) != 0) return 1;
            const double srur = wm[0];
            const int groups = std::min(mband, n);
            for (int j = 0; j < groups; ++j) {
                for (int i = j; i < n; i += mband) y[i] += std::max(srur * std::fabs(y[i]), r0 / ewt[i]);
                if (evaluate(cb, s.TN, y, ftem) != 0) {
                    for (int i = j; i < n; i += mband) y[i] = yh[i];
                    nordsieckEvaluationMode(cb, 0);
                    return 1;
                }
                for (int jj = j; jj < n; jj += mband) {
                    y[jj] = yh[jj];
                    const double r = std::max(srur * std::fabs(y[jj]), r0 / ewt[jj]);
                    const double fac = -hl0 / r;
                    const int i1 = std::max(jj - mu, 0);
                    const int i2 = std::min(jj + ml, n - 1);
                    double* col = p + jj * meband;
                    for (int i = i1; i <= i2; ++i) col[i - jj + ml + mu] = (ftem[i] - savf[i]) * fac;
                }
            }
            nordsieckEvaluationMode(cb, 0);
            s.NFE += groups;
        }
        if (o.measured) o.measured(s, p + ml, meband, ml, mu, true, ewt, hl0, cb);
        addDiagonal(p + ml + mu, n, meband);
        dgbfa_(p, &meband, &n, &ml, &mu, ipvt, &ier);
    }
    if (ier != 0) s.IERPJ = 1;
    return 0;
}

int odeSolve_(LsodeState& s, double* wm, int* iwm, double* x) {
    s.IERSL = 0;
    const int n = s.N;
    const int job = 0;
    if (s.MITER == 1 || s.MITER == 2) {
        dgesl_(wm + 2, &n, &n, iwm + 20, x, &job);
    } else {
        const int ml = iwm[0];
        const int mu = iwm[1];
        const int meband = nordsieckBandRows(ml, mu);
        dgbsl_(wm + 2, &meband, &n, &ml, &mu, iwm + 20, x, &job);
    }
    return 0;
}

int lsodeStep_(LsodeState& s, double* y, double* yh, double* ewt, double* savf, double* acor, double* wm,
               int* iwm, const NordsieckCallbacks& cb, NordsieckMatrixRoutine pjac, NordsieckSolveRoutine slvs,
               NordsieckStepHooks* stepHooks) {
    NordsieckStepHooks& hooks = stepHooks ? *stepHooks : g_lsodeHooks;
    const int n = s.N;
    const int nyh = s.NYH;
    double* yh2 = yh + nyh;
    auto col = [&](int j) { return yh + (j - 1) * nyh; };  // column j, 1-based
    s.KFLAG = 0;
    const double told = s.TN;
    int ncf = 0;
    s.IERPJ = 0;
    s.IERSL = 0;
    s.JCUR = 0;
    s.ICF = 0;
    double delp = 0.0, del = 0.0, dsm = 0.0, rh = 1.0, rhup = 0.0;
    int m = 0, newq = 0;
    // Where a rescaling continues: 0 after an accepted step, otherwise predict again.
    int iredo = 0;

    if (s.JSTART == 0) {
        s.LMAX = s.MAXORD + 1;
        s.NQ = 1;
        s.L = 2;
        s.IALTH = 2;
        s.RMAX = 10000.0;
        s.RC = 0.0;
        s.EL0 = 1.0;
        s.CRATE = 0.7;
        s.HOLD = s.H;
        s.MEO = s.METH;
        s.NSLP = 0;
        s.IPUP = s.MITER;
        hooks.start(s);
        odeMethodCoeffs_(s.METH, s.ELCO, s.TESCO);
        loadCoefficients(s);
        goto predict;
    }
    if (s.JSTART == -1) {
        s.IPUP = s.MITER;
        s.LMAX = s.MAXORD + 1;
        if (s.IALTH == 1) s.IALTH = 2;
        if (s.METH != s.MEO) {
            odeMethodCoeffs_(s.METH, s.ELCO, s.TESCO);
            s.MEO = s.METH;
            s.IALTH = s.L;
            loadCoefficients(s);
        }
    }
    if (s.JSTART == -1 || s.JSTART == -2) {
        if (s.H == s.HOLD) goto predict;
        rh = s.H / s.HOLD;
        s.H = s.HOLD;
        iredo = 3;
        rescale(s, yh, rh, hooks);
        goto predict;
    }
    goto predict;

changeStep:  // a new step size with ratio RH, at least HMIN
    rh = std::max(rh, s.HMIN / std::fabs(s.H));
    rescale(s, yh, rh, hooks);
    if (iredo == 0) {
        s.RMAX = 10.0;
        goto finishAccepted;
    }

predict:
    if (std::fabs(s.RC - 1.0) > s.CCMAX) s.IPUP = s.MITER;
    if (s.NST >= s.NSLP + s.MSBP) s.IPUP = s.MITER;
    s.TN += s.H;
    pascal(s, yh, 1.0);
    hooks.predicted(s, yh, ewt);

corrector:
    m = 0;
    std::copy(yh, yh + n, y);
    if (evaluate(cb, s.TN, y, savf) != 0) return 1;
    s.NFE += 1;
    if (s.IPUP > 0) {
        if (pjac(s, y, yh, ewt, acor, savf, wm, iwm, cb) != 0) return 1;
        s.IPUP = 0;
        s.RC = 1.0;
        s.NSLP = s.NST;
        s.CRATE = 0.7;
        if (s.IERPJ != 0) goto convergenceFailure;
    }
    std::fill(acor, acor + n, 0.0);
    for (;;) {
        if (s.MITER == 0) {
            for (int i = 0; i < n; ++i) {
                savf[i] = s.H * savf[i] - yh2[i];
                y[i] = savf[i] - acor[i];
            }
            del = hooks.norm(n, y, ewt);
            for (int i = 0; i < n; ++i) {
                y[i] = yh[i] + s.EL[0] * savf[i];
                acor[i] = savf[i];
            }
        } else {
            for (int i = 0; i < n; ++i) y[i] = s.H * savf[i] - (yh2[i] + acor[i]);
            slvs(s, wm, iwm, y);
            del = hooks.norm(n, y, ewt);
            for (int i = 0; i < n; ++i) {
                acor[i] += y[i];
                y[i] = yh[i] + s.EL[0] * acor[i];
            }
        }
        if (hooks.converged(s, m, del, delp)) goto errorTest;
        m += 1;
        if (m == s.MAXCOR || (m >= 2 && del > 2.0 * delp)) break;
        delp = del;
        if (evaluate(cb, s.TN, y, savf) != 0) {
            KorvaneMessageKorvane(kRetryText);
            break;
        }
        s.NFE += 1;
    }
    // The iteration failed: a fresh matrix first, then a smaller step.
    hooks.iterationFailed(s, told, ewt, acor);
    if (s.MITER != 0 && s.JCUR == 0) {
        s.ICF = 1;
        s.IPUP = s.MITER;
        goto corrector;
    }

convergenceFailure:
    s.ICF = 2;
    ncf += 1;
    s.RMAX = 2.0;
    s.TN = told;
    pascal(s, yh, -1.0);
    if (std::fabs(s.H) <= s.HMIN * 1.00001 || ncf == s.MXNCF) {
        s.KFLAG = -2;
        goto leave;
    }
    rh = 0.25;
    s.IPUP = s.MITER;
    iredo = 1;
    goto changeStep;

errorTest:
    s.JCUR = 0;
    dsm = (m == 0 ? del : hooks.norm(n, acor, ewt)) / s.TESCO[s.NQ - 1][1];
    hooks.errorTested(s, told, ewt, acor, dsm);
    if (dsm <= 1.0 || std::fabs(s.H) <= s.HMIN * 1.00001) {
        s.KFLAG = 0;
        iredo = 0;
        s.NST += 1;
        s.HU = s.H;
        s.NQU = s.NQ;
        for (int j = 1; j <= s.L; ++j) {
            double* c = col(j);
            for (int i = 0; i < n; ++i) c[i] += s.EL[j - 1] * acor[i];
        }
        if (hooks.switched(s, yh, ewt, dsm, rh)) goto changeStep;
        s.IALTH -= 1;
        if (s.IALTH == 0) {
            rhup = 0.0;
            if (s.L != s.LMAX) {
                const double* last = col(s.LMAX);
                for (int i = 0; i < n; ++i) savf[i] = acor[i] - last[i];
                const double dup = hooks.norm(n, savf, ewt) / s.TESCO[s.NQ - 1][2];
                rhup = 1.0 / (1.4 * std::pow(dup, 1.0 / (s.L + 1)) + 0.0000014);
            }
            goto chooseOrder;
        }
        if (s.IALTH == 1 && s.L != s.LMAX) std::copy(acor, acor + n, col(s.LMAX));
        goto finishAccepted;
    }
    // The error test failed.
    s.KFLAG -= 1;
    s.TN = told;
    pascal(s, yh, -1.0);
    s.RMAX = 2.0;
    if (s.KFLAG <= -3) goto restartOrderOne;
    iredo = 2;
    rhup = 0.0;

chooseOrder: {
    double rhsm = 1.0 / (1.2 * std::pow(dsm, 1.0 / s.L) + 0.0000012);
    double rhdn = 0.0;
    if (s.NQ != 1) {
        const double ddn = hooks.norm(n, col(s.L), ewt) / s.TESCO[s.NQ - 1][0];
        rhdn = 1.0 / (1.3 * std::pow(ddn, 1.0 / s.NQ) + 0.0000013);
    }
    hooks.limitFactors(s, rhup, rhsm, rhdn);
    if (rhsm >= rhup) {
        if (rhsm >= rhdn) {
            newq = s.NQ;
            rh = rhsm;
        } else {
            newq = s.NQ - 1;
            rh = rhdn;
            if (s.KFLAG < 0 && rh > 1.0) rh = 1.0;
        }
    } else if (rhup > rhdn) {
        newq = s.L;
        rh = rhup;
        if (rh < 1.1) {
            s.IALTH = 3;
            goto finishAccepted;
        }
        const double r = s.EL[s.L - 1] / s.L;
        double* c = col(newq + 1);
        for (int i = 0; i < n; ++i) c[i] = acor[i] * r;
        goto newOrder;
    } else {
        newq = s.NQ - 1;
        rh = rhdn;
        if (s.KFLAG < 0 && rh > 1.0) rh = 1.0;
    }
    if (s.KFLAG == 0 && rh < 1.1 && hooks.tenPercentRule(s, rh, newq)) {
        s.IALTH = 3;
        goto finishAccepted;
    }
    if (s.KFLAG <= -2) rh = std::min(rh, 0.2);
    if (newq == s.NQ) goto changeStep;
}

newOrder:
    s.NQ = newq;
    s.L = s.NQ + 1;
    loadCoefficients(s);
    goto changeStep;

restartOrderOne:
    if (s.KFLAG == -10) {
        s.KFLAG = -1;
        goto leave;
    }
    rh = std::max(s.HMIN / std::fabs(s.H), 0.1);
    s.H *= rh;
    std::copy(yh, yh + n, y);
    if (evaluate(cb, s.TN, y, savf) != 0) return 1;
    s.NFE += 1;
    for (int i = 0; i < n; ++i) yh2[i] = s.H * savf[i];
    s.IPUP = s.MITER;
    s.IALTH = 5;
    if (s.NQ != 1) {
        s.NQ = 1;
        s.L = 2;
        loadCoefficients(s);
    }
    goto predict;

finishAccepted: {
    const double r = 1.0 / s.TESCO[s.NQU - 1][1];
    for (int i = 0; i < n; ++i) acor[i] *= r;
}

leave:
    s.HOLD = s.H;
    s.JSTART = 1;
    return 0;
}

}  // namespace krt
