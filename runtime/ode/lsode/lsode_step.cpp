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

namespace {

// How a step attempt ends: predict again with the new step or order, the
// step accepted (its correction is scaled for the next one), the step given
// up (KFLAG says why), or a model failure that ends the call.
enum class Next { Predict, Accepted, GivenUp, ModelFailed };

// How the corrector iteration ends.
enum class Corrector { Converged, Failed, ModelFailed };

// One call of the step: its arrays, routines and hooks, and the working
// values that pass between its named steps.
class NordsieckStep {
public:
    NordsieckStep(LsodeState& s, double* y, double* yh, double* ewt, double* savf, double* acor, double* wm,
                  int* iwm, const NordsieckCallbacks& cb, NordsieckMatrixRoutine pjac, NordsieckSolveRoutine slvs,
                  NordsieckStepHooks& hooks)
        : s_(s), y_(y), yh_(yh), ewt_(ewt), savf_(savf), acor_(acor), wm_(wm), iwm_(iwm), cb_(cb), pjac_(pjac),
          slvs_(slvs), hooks_(hooks), n_(s.N), told_(s.TN) {}

    int run() {
        begin();
        for (;;) {
            predict();
            Next next = Next::Predict;
            switch (correct()) {
            case Corrector::ModelFailed: return 1;
            case Corrector::Failed: next = convergenceFailure(); break;
            case Corrector::Converged: next = errorTest() ? completeStep() : errorTestFailure(); break;
            }
            if (next == Next::ModelFailed) return 1;
            if (next == Next::Accepted) {
                scaleCorrection();
                break;
            }
            if (next == Next::GivenUp) break;
        }
        s_.HOLD = s_.H;
        s_.JSTART = 1;
        return 0;
    }

private:
    double* col(int j) const { return yh_ + (j - 1) * s_.NYH; }  // column j of the history, 1-based

    // The call's start: the first step sets the method up; after a change by
    // the caller (JSTART -1 or -2) the history is rescaled to the new H.
    void begin() {
        LsodeState& s = s_;
        s.KFLAG = 0;
        s.IERPJ = 0;
        s.IERSL = 0;
        s.JCUR = 0;
        s.ICF = 0;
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
            hooks_.start(s);
            odeMethodCoeffs_(s.METH, s.ELCO, s.TESCO);
            loadCoefficients(s);
            return;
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
        if ((s.JSTART == -1 || s.JSTART == -2) && s.H != s.HOLD) {
            rh_ = s.H / s.HOLD;
            s.H = s.HOLD;
            rescale(s, yh_, rh_, hooks_);
        }
    }

    // The prediction: TN advanced by H, the history multiplied by the Pascal
    // matrix; a new iteration matrix when RC or the step count says so.
    void predict() {
        LsodeState& s = s_;
        if (std::fabs(s.RC - 1.0) > s.CCMAX) s.IPUP = s.MITER;
        if (s.NST >= s.NSLP + s.MSBP) s.IPUP = s.MITER;
        s.TN += s.H;
        pascal(s, yh_, 1.0);
        hooks_.predicted(s, yh_, ewt_);
    }

    // The corrector: f at the prediction, the iteration matrix when asked
    // for, then the iteration; after a failed iteration with an old matrix,
    // once more with a fresh one.
    Corrector correct() {
        LsodeState& s = s_;
        for (;;) {
            m_ = 0;
            std::copy(yh_, yh_ + n_, y_);
            if (evaluate(cb_, s.TN, y_, savf_) != 0) return Corrector::ModelFailed;
            s.NFE += 1;
            if (s.IPUP > 0) {
                if (pjac_(s, y_, yh_, ewt_, acor_, savf_, wm_, iwm_, cb_) != 0) return Corrector::ModelFailed;
                s.IPUP = 0;
                s.RC = 1.0;
                s.NSLP = s.NST;
                s.CRATE = 0.7;
                if (s.IERPJ != 0) return Corrector::Failed;
            }
            std::fill(acor_, acor_ + n_, 0.0);
            if (iterate()) return Corrector::Converged;
            hooks_.iterationFailed(s, told_, ewt_, acor_);
            if (s.MITER == 0 || s.JCUR != 0) return Corrector::Failed;
            s.ICF = 1;
            s.IPUP = s.MITER;
        }
    }

    // The corrector iteration, functional (MITER 0) or chord Newton: true when
    // it converges; false when it does not within MAXCOR iterations, when it
    // diverges or when f fails at an iterate.
    bool iterate() {
        LsodeState& s = s_;
        const int n = n_;
        double* y = y_;
        double* savf = savf_;
        double* acor = acor_;
        const double* yh = yh_;
        const double* yh2 = yh_ + s.NYH;
        for (;;) {
            if (s.MITER == 0) {
                for (int i = 0; i < n; ++i) {
                    savf[i] = s.H * savf[i] - yh2[i];
                    y[i] = savf[i] - acor[i];
                }
                del_ = hooks_.norm(n, y, ewt_);
                for (int i = 0; i < n; ++i) {
                    y[i] = yh[i] + s.EL[0] * savf[i];
                    acor[i] = savf[i];
                }
            } else {
                for (int i = 0; i < n; ++i) y[i] = s.H * savf[i] - (yh2[i] + acor[i]);
                slvs_(s, wm_, iwm_, y);
                del_ = hooks_.norm(n, y, ewt_);
                for (int i = 0; i < n; ++i) {
                    acor[i] += y[i];
                    y[i] = yh[i] + s.EL[0] * acor[i];
                }
            }
            if (hooks_.converged(s, m_, del_, delp_)) return true;
            m_ += 1;
            if (m_ == s.MAXCOR || (m_ >= 2 && del_ > 2.0 * delp_)) return false;
            delp_ = del_;
            if (evaluate(cb_, s.TN, y, savf) != 0) {
                KorvaneMessageKorvane(kRetryText);
                return false;
            }
            s.NFE += 1;
        }
    }

    // The corrector failed: the prediction undone, then the step given up at
    // HMIN or after MXNCF failures, otherwise tried again with a quarter of H
    // (given up as well when that step no longer moves TN).
    Next convergenceFailure() {
        LsodeState& s = s_;
        s.ICF = 2;
        ncf_ += 1;
        s.RMAX = 2.0;
        s.TN = told_;
        pascal(s, yh_, -1.0);
        if (std::fabs(s.H) <= s.HMIN * 1.00001 || ncf_ == s.MXNCF) {
            s.KFLAG = -2;
            return Next::GivenUp;
        }
        rh_ = 0.25;
        s.IPUP = s.MITER;
        return unlessTooSmall(changeStep(false), -2);
    }

    // The local error test: true when the weighted correction DSM is at most
    // 1 (or H is at its minimum).
    bool errorTest() {
        LsodeState& s = s_;
        s.JCUR = 0;
        dsm_ = (m_ == 0 ? del_ : hooks_.norm(n_, acor_, ewt_)) / s.TESCO[s.NQ - 1][1];
        hooks_.errorTested(s, told_, ewt_, acor_, dsm_);
        return dsm_ <= 1.0 || std::fabs(s.H) <= s.HMIN * 1.00001;
    }

    // The step is accepted: the history corrected; a method switch, a
    // due order choice or the accepted step as it is.
    Next completeStep() {
        LsodeState& s = s_;
        const int n = n_;
        s.KFLAG = 0;
        s.NST += 1;
        s.HU = s.H;
        s.NQU = s.NQ;
        for (int j = 1; j <= s.L; ++j) {
            double* c = col(j);
            for (int i = 0; i < n; ++i) c[i] += s.EL[j - 1] * acor_[i];
        }
        if (hooks_.switched(s, yh_, ewt_, dsm_, rh_)) return changeStep(true);
        s.IALTH -= 1;
        if (s.IALTH == 0) {
            rhup_ = 0.0;
            if (s.L != s.LMAX) {
                const double* last = col(s.LMAX);
                for (int i = 0; i < n; ++i) savf_[i] = acor_[i] - last[i];
                const double dup = hooks_.norm(n, savf_, ewt_) / s.TESCO[s.NQ - 1][2];
                rhup_ = 1.0 / (1.4 * std::pow(dup, 1.0 / (s.L + 1)) + 0.0000014);
            }
            return chooseOrderAndStep(true);
        }
        if (s.IALTH == 1 && s.L != s.LMAX) std::copy(acor_, acor_ + n, col(s.LMAX));
        return Next::Accepted;
    }

    // The error test failed: the prediction undone; after two failures in a
    // row a restart at order 1, otherwise a smaller step at the chosen order
    // (the step given up when that step no longer moves TN).
    Next errorTestFailure() {
        LsodeState& s = s_;
        s.KFLAG -= 1;
        s.TN = told_;
        pascal(s, yh_, -1.0);
        s.RMAX = 2.0;
        if (s.KFLAG <= -3) return restartAtOrderOne();
        rhup_ = 0.0;
        return unlessTooSmall(chooseOrderAndStep(false), -1);
    }

    // The retry after a failed attempt, or the step given up with KFLAG
    // kflag when its new H is too small to move TN: below the resolution of
    // TN a step would be accepted without advancing the time (as in front of
    // a derivative that is not finite, where every step that moves TN fails),
    // and the integration could not go on.
    Next unlessTooSmall(Next next, int kflag) {
        if (next != Next::Predict || s_.TN + s_.H != s_.TN) return next;
        s_.KFLAG = kflag;
        return Next::GivenUp;
    }

    // The order of the largest step-size factor among one order lower, the
    // same and (after an accepted step) one higher, and that factor; a
    // factor below 1.1 keeps the step as it is.
    Next chooseOrderAndStep(bool accepted) {
        LsodeState& s = s_;
        double rhsm = 1.0 / (1.2 * std::pow(dsm_, 1.0 / s.L) + 0.0000012);
        double rhdn = 0.0;
        if (s.NQ != 1) {
            const double ddn = hooks_.norm(n_, col(s.L), ewt_) / s.TESCO[s.NQ - 1][0];
            rhdn = 1.0 / (1.3 * std::pow(ddn, 1.0 / s.NQ) + 0.0000013);
        }
        hooks_.limitFactors(s, rhup_, rhsm, rhdn);
        int newq = 0;
        if (rhsm >= rhup_) {
            if (rhsm >= rhdn) {
                newq = s.NQ;
                rh_ = rhsm;
            } else {
                newq = s.NQ - 1;
                rh_ = rhdn;
                if (s.KFLAG < 0 && rh_ > 1.0) rh_ = 1.0;
            }
        } else if (rhup_ > rhdn) {
            newq = s.L;
            rh_ = rhup_;
            if (rh_ < 1.1) {
                s.IALTH = 3;
                return Next::Accepted;
            }
            const double r = s.EL[s.L - 1] / s.L;
            double* c = col(newq + 1);
            for (int i = 0; i < n_; ++i) c[i] = acor_[i] * r;
            return newOrder(newq, accepted);
        } else {
            newq = s.NQ - 1;
            rh_ = rhdn;
            if (s.KFLAG < 0 && rh_ > 1.0) rh_ = 1.0;
        }
        if (s.KFLAG == 0 && rh_ < 1.1 && hooks_.tenPercentRule(s, rh_, newq)) {
            s.IALTH = 3;
            return Next::Accepted;
        }
        if (s.KFLAG <= -2) rh_ = std::min(rh_, 0.2);
        if (newq == s.NQ) return changeStep(accepted);
        return newOrder(newq, accepted);
    }

    // The order newq with its coefficients, then the step change.
    Next newOrder(int newq, bool accepted) {
        s_.NQ = newq;
        s_.L = s_.NQ + 1;
        loadCoefficients(s_);
        return changeStep(accepted);
    }

    // The step size times RH (at least HMIN): the history rescaled; an
    // accepted step ends, a failed one is predicted again.
    Next changeStep(bool accepted) {
        rh_ = std::max(rh_, s_.HMIN / std::fabs(s_.H));
        rescale(s_, yh_, rh_, hooks_);
        if (!accepted) return Next::Predict;
        s_.RMAX = 10.0;
        return Next::Accepted;
    }

    // Repeated error-test failures: the step given up at the tenth (or when a
    // tenth of H no longer moves TN), otherwise a tenth of H (at least HMIN)
    // at order 1 with the derivative evaluated afresh.
    Next restartAtOrderOne() {
        LsodeState& s = s_;
        if (s.KFLAG == -10) {
            s.KFLAG = -1;
            return Next::GivenUp;
        }
        rh_ = std::max(s.HMIN / std::fabs(s.H), 0.1);
        s.H *= rh_;
        if (unlessTooSmall(Next::Predict, -1) == Next::GivenUp) return Next::GivenUp;
        std::copy(yh_, yh_ + n_, y_);
        if (evaluate(cb_, s.TN, y_, savf_) != 0) return Next::ModelFailed;
        s.NFE += 1;
        double* yh2 = yh_ + s.NYH;
        for (int i = 0; i < n_; ++i) yh2[i] = s.H * savf_[i];
        s.IPUP = s.MITER;
        s.IALTH = 5;
        if (s.NQ != 1) {
            s.NQ = 1;
            s.L = 2;
            loadCoefficients(s);
        }
        return Next::Predict;
    }

    // The accepted step's correction scaled for the next step's use.
    void scaleCorrection() {
        const double r = 1.0 / s_.TESCO[s_.NQU - 1][1];
        for (int i = 0; i < n_; ++i) acor_[i] *= r;
    }

    LsodeState& s_;
    double* y_;
    double* yh_;
    double* ewt_;
    double* savf_;
    double* acor_;
    double* wm_;
    int* iwm_;
    const NordsieckCallbacks& cb_;
    NordsieckMatrixRoutine pjac_;
    NordsieckSolveRoutine slvs_;
    NordsieckStepHooks& hooks_;
    const int n_;
    const double told_;  // TN at the call's start, restored after a failed attempt
    int ncf_ = 0;        // convergence failures in this call
    int m_ = 0;          // corrector iterations of the current attempt
    double del_ = 0.0, delp_ = 0.0;  // the last two correction norms
    double dsm_ = 0.0;   // the error test's weighted correction
    double rh_ = 1.0;    // the step ratio of the next change
    double rhup_ = 0.0;  // the step-size factor one order higher
};

}  // namespace

int lsodeStep_(LsodeState& s, double* y, double* yh, double* ewt, double* savf, double* acor, double* wm,
               int* iwm, const NordsieckCallbacks& cb, NordsieckMatrixRoutine pjac, NordsieckSolveRoutine slvs,
               NordsieckStepHooks* stepHooks) {
    NordsieckStep step(s, y, yh, ewt, savf, acor, wm, iwm, cb, pjac, slvs, stepHooks ? *stepHooks : g_lsodeHooks);
    return step.run();
}

}  // namespace krt
