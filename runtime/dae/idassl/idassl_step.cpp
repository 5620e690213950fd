/*
 * Takes one IDASSL step. It predicts from the divided differences, then solves the corrector
 * either through the model's inline code or through a modified Newton iteration on the residual.
 * It then runs DASSL's error test and leaves order, step size and failure handling to the shared
 * dassl_step routines. Both correctors work on a StepFrame and report an Outcome with IER and
 * IRES. Each may ask, once per attempt, for a fresh matrix by setting JCALC to -1, and idasslStep_
 * sets JCALC to 1 after every attempt.
 */
#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_step.hpp"
#include "runtime/dae/idassl/idassl.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/integration/step_diagnostics.hpp"

namespace krt {
namespace {

constexpr int kInlineIterationLimit = 4;
constexpr int kLastIteration = 3;           // the own corrector gives up after this iteration
constexpr double kRateLimit = 0.9;
constexpr double kConvergedFactor = 0.33;   // S * |correction| below this: converged
// Rate factor S after a new matrix or a new CJI. With S at 100, a first correction converges only
// if its norm is at most 0.0033.
constexpr double kInitialRateFactor = 100.0;

enum class Outcome { Converged, Failed };

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The words of one step call that both correctors use.
struct StepFrame {
    const DasslHistory& hist;
    int n;
    int nd;
    double* x;
    double* y;
    double* yprime;
    double* e;
    double* delta;
    double* cji;
    double* cjiold;
    double* s;
    std::int32_t* jcalc;
    std::int32_t* iwm;
    InlineCorrectorBlock& block;
    const DasslAttempt& att;
    int k;
    double h;
    const IntegrationContext& ctx;
};

// The model's inline code solves the discretised equations in one call.
// Returns 1 on a fatal failure; otherwise the outcome with ier and ires.
int inlineCorrector(StepFrame& f, SolverCallbackResI resi, int* info, double* w, int* nw, Outcome* outcome,
                    int* ier, int* ires) {
    InlineCorrectorBlock& b = f.block;
    const int n = f.n, nd = f.nd;
    bool refreshed = false;
    *outcome = Outcome::Failed;
    for (;;) {
        // Re-predicted on every pass, since the model overwrites y and y' and a retry must start
        // again from the prediction.
        dasslPredict(f.hist, f.att, f.y, f.yprime);
        b.cjiOld = *f.cjiold;
        b.rateFactor = *f.s;
        b.stepSize = f.h;
        b.alphas = f.att.alphas;
        b.jcalc = *f.jcalc;
        b.status = -1;
        // Words 1..ND of W (posPredicted is 1) carry y - CJI*y' of the prediction. The model then
        // reads CJI, the weights and a zeroed correction at the positions set in idasslStep_.
        for (int i = 0; i < nd; ++i) w[i] = f.y[i] - *f.cji * f.yprime[i];
        w[b.posCji - 1] = *f.cji;
        std::copy(f.hist.wt, f.hist.wt + n, w + (b.posWeights - 1));
        std::fill(w + (b.posCorrection - 1), w + (b.posCorrection - 1 + n), 0.0);
        // e keeps the predicted y, so a component the model leaves with zero correction is
        // recovered below as y minus the prediction.
        std::copy(f.y, f.y + n, f.e);

        *ires = 0;
        if (resi(info, f.x, f.y, f.yprime, w, nw, ires) != 0) return 1;
        if (*ires < 0) return 0;
        *f.cjiold = b.cjiOld;
        *f.s = b.rateFactor;
        *f.jcalc = b.jcalc;
        const double* correction = w + (b.posCorrection - 1);
        for (int i = 0; i < n; ++i) f.e[i] = correction[i] != 0.0 ? correction[i] : f.y[i] - f.e[i];
        // Non-finite values from the model fail the attempt as a model failure.
        if (!allFinite(f.y, n) || !allFinite(f.yprime, nd) || !allFinite(f.e, n)) {
            *ires = -1;
            return 0;
        }
        const int status = b.status;
        // Status codes below kInlineRetryMatrix mean converged. The model's CJIOLD, S and JCALC
        // have already been taken over by this point.
        if (status < kInlineRetryMatrix) {
            *outcome = Outcome::Converged;
            return 0;
        }
        if (status == kInlineSingular) {
            *ier = 1;
            return 0;
        }
        // Not converged: one call with a new matrix per attempt; a model that
        // answers so again (whatever it did with the request) has failed.
        if (status != kInlineRetryMatrix || *f.jcalc == 0 || refreshed) return 0;
        reportStepRow(f.ctx.diagnostics, f.att.xold, f.h, f.k, 2, n, f.hist.wt, f.e, 0.0, 0.0, 1);
        *f.jcalc = -1;
        refreshed = true;
    }
}

// The step's own modified Newton iteration on the residual callback.
int ownCorrector(StepFrame& f, SolverCallbackRes res, SolverCallbackJ2 jac, int* info, double* wm,
                 const double* uround, double* rpar, int* ipar, const int* ntemp, Outcome* outcome, int* ier,
                 int* ires) {
    const int n = f.n, nd = f.nd;
    // A local copy, since idasslMatrix_ takes H through a non-const pointer and the frame's step
    // must not change.
    double h = f.h;
    *outcome = Outcome::Failed;
    for (;;) {
        dasslPredict(f.hist, f.att, f.y, f.yprime);
        // Norm of the predicted y, used as the scale of the roundoff convergence test below.
        const double pnorm = f.hist.norm(f.y);
        f.iwm[kIwNre - 1] += 1;
        *ires = 0;
        if (res(info, f.x, f.y, f.yprime, f.delta, ires) != 0) return 1;
        if (*ires < 0) return 0;
        // The matrix is formed at the predicted point, using the residual just computed in DELTA.
        // JCALC 0 then marks it as formed in this attempt.
        if (*f.jcalc == -1) {
            f.iwm[kIwNje - 1] += 1;
            *f.jcalc = 0;
            if (idasslMatrix_(f.hist.neq, &f.nd, f.x, f.y, f.yprime, f.delta, f.cji, &h, ier, f.hist.wt, f.e, wm,
                              f.iwm, info, res, ires, uround, jac, rpar, ipar, ntemp, f.ctx) != 0)
                return 1;
            *f.cjiold = *f.cji;
            *f.s = kInitialRateFactor;
            if (*ires < 0 || *ier != 0) return 0;
            // A matrix that formed and factored clears the counter idasslStep_ passes to
            // dasslCorrectorFailure as NSF.
            f.block.nsf = 0;
        }
        std::fill(f.e, f.e + n, 0.0);
        double oldnrm = 0.0;
        bool failed = false;
        for (int m = 0;; ++m) {
            // Corrects for a matrix built with CJIOLD. With CJIOLD equal to CJI the factor is 1;
            // with CJI at 0.8 CJIOLD it is 2/2.25, about 0.889. The division by CJI matches the
            // matrix's reciprocal scaling.
            const double temp1 = 2.0 / (*f.cjiold / *f.cji + 1.0);
            for (int i = 0; i < n; ++i) f.delta[i] *= temp1 / *f.cji;
            dasslSolve_(f.hist.neq, f.delta, wm, f.iwm);
            // The leading ND solution components are y' corrections; multiplied by CJI they become
            // the y corrections applied below. Trailing y' are completed by idasslStep_ after
            // convergence.
            for (int i = 0; i < nd; ++i) {
                f.yprime[i] -= f.delta[i];
                f.delta[i] *= *f.cji;
            }
            for (int i = 0; i < n; ++i) {
                f.y[i] -= f.delta[i];
                f.e[i] -= f.delta[i];
            }
            const double delnrm = f.hist.norm(f.delta);
            if (!std::isfinite(delnrm)) {
                *ires = -1;
                return 0;
            }
            // A correction at roundoff level relative to the prediction counts as converged
            // without a rate estimate.
            if (delnrm <= 100.0 * *uround * pnorm) {
                *outcome = Outcome::Converged;
                return 0;
            }
            if (m == 0) {
                oldnrm = delnrm;
            } else {
                // Average contraction over m iterations: oldnrm 1e-2 and delnrm 1e-4 at m = 2 give
                // rate 0.1 and S about 0.111.
                const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
                if (rate > kRateLimit) {
                    failed = true;
                    break;
                }
                *f.s = rate / (1.0 - rate);
            }
            // At m = 0, S is the earlier estimate, or 100 after a new matrix or CJI. A first
            // correction of 1e-3 then gives 0.1 and converges.
            if (*f.s * delnrm <= kConvergedFactor) {
                *outcome = Outcome::Converged;
                return 0;
            }
            // m starts at 0, so there are at most four corrections per matrix.
            if (m >= kLastIteration) {
                failed = true;
                break;
            }
            f.iwm[kIwNre - 1] += 1;
            *ires = 0;
            if (res(info, f.x, f.y, f.yprime, f.delta, ires) != 0) return 1;
            if (*ires < 0) return 0;
        }
        // A failure with a matrix formed in this attempt (JCALC 0) is final. One with an older
        // matrix retries once, from a new prediction and with a new matrix.
        if (!failed || *f.jcalc == 0) return 0;
        reportStepRow(f.ctx.diagnostics, f.att.xold, f.h, f.k, 2, n, f.hist.wt, f.e, 0.0, 0.0, 1);
        *f.jcalc = -1;
    }
}

}  // namespace

int idasslStep_(double* x, double* y, double* yprime, const int* neq, const int* nd, const int* inlineMode,
                double* w, int* nw, SolverCallbackResI resi, int* info, SolverCallbackRes res, SolverCallbackJ2 jac,
                double* h, double* stepResult, double* wt, int* jstart, int* idid, double* rpar, int* ipar,
                double* phi, double* delta, double* e, double* wm, std::int32_t* iwm, double* alpha, double* beta,
                double* gamma, double* psi, double* sigma, double* cji, double* cjiold, double* hold, double* s,
                const double* hmin, const double* uround, std::int32_t* iphase, std::int32_t* jcalc,
                std::int32_t* k, std::int32_t* kold, std::int32_t* ns, const int* nonneg, const int* ntemp,
                const IntegrationContext& ctx) {
    const int n = *neq;
    const DasslHistory hist{n, neq, phi, alpha, beta, gamma, psi, sigma, wt, rpar};
    const DasslOrderState ord{k, kold, ns, iphase, h, hold, iwm[kIwMaxOrd - 1]};
    InlineCorrectorBlock spare{};
    // Without a block in the context, a local one takes the writes, such as the NSF counter.
    InlineCorrectorBlock& block = ctx.inlineCorrector ? *ctx.inlineCorrector : spare;
    auto fatal = []() {
        errorRoutineName_("RPDAZ5", 6);
        return 1;
    };
    const bool inlined = *inlineMode == 1;
    const double rsqrtn = std::sqrt(1.0 / n);

    *idid = 1;
    block.nsf = 0;
    DasslFailureCounts counts;
    // First step: order 1, no step history, CJI = CJIOLD = H (so CJ = 1/H), a new matrix and S at
    // 100.
    if (*jstart == 0) {
        iwm[kIwNetf - 1] = 0;
        iwm[kIwNcfn - 1] = 0;
        *k = 1;
        *kold = 0;
        *hold = 0.0;
        *jstart = 1;
        psi[0] = *h;
        *cji = *h;
        *cjiold = *h;
        *s = kInitialRateFactor;
        *jcalc = -1;
        *iphase = 0;
        *ns = 0;
    }

    for (;;) {
        const DasslAttempt att = dasslBeginAttempt(hist, ord, x);
        const double previousCji = *cji;
        *cji = -*h / att.alphas;
        const double ratio = *cjiold / *cji;
        // CJIOLD/CJI equals CJ/CJOLD, so the old matrix is kept only while CJ stays within [0.6,
        // 5/3] times CJOLD.
        if (ratio < 0.6 || ratio > 1.6666666666666667) *jcalc = -1;
        if (*cji != previousCji) *s = kInitialRateFactor;
        if (inlined) {
            block.unitRoundoff = *uround;
            block.neq = n;
            block.nd = *nd;
            block.maxit = kInlineIterationLimit;
            block.ntemp = *ntemp;
            // Layout of W: predicted combinations in words 1..ND, CJI at ND+1, then weights,
            // correction and two work areas of NEQ words each. That is 1+ND+4*NEQ words in all.
            block.posPredicted = 1;
            block.posCji = 1 + *nd;
            block.posWeights = 2 + *nd;
            block.posCorrection = 2 + *nd + n;
            block.posWork1 = 2 + *nd + 2 * n;
            block.posWork2 = 2 + *nd + 3 * n;
        }

        StepFrame frame{hist, n, *nd, x, y, yprime, e, delta, cji, cjiold, s, jcalc, iwm, block, att, *k, *h, ctx};
        Outcome outcome = Outcome::Failed;
        int ier = 0, ires = 0;
        const int r = inlined ? inlineCorrector(frame, resi, info, w, nw, &outcome, &ier, &ires)
                              : ownCorrector(frame, res, jac, info, wm, uround, rpar, ipar, ntemp, &outcome, &ier,
                                             &ires);
        if (r != 0) return fatal();

        if (outcome == Outcome::Converged && *nonneg == 1) {
            // Only the negative parts of y are measured. A norm above 0.33 fails the attempt with
            // IER and IRES still 0.
            for (int i = 0; i < n; ++i) delta[i] = std::min(y[i], 0.0);
            if (hist.norm(delta) > kConvergedFactor) outcome = Outcome::Failed;
        }
        *jcalc = 1;
        if (outcome == Outcome::Converged)
            for (int i = *nd; i < n; ++i) yprime[i] += e[i] / *cji;

        bool errorTestFailed = false;
        DasslErrorEstimates est;
        double err = 0.0;
        if (outcome == Outcome::Converged) {
            // The error constant times the weighted norm of the total correction; above 1 the
            // error test fails.
            err = att.ck * hist.norm(e);
            // A non-finite error norm fails the attempt, never accepted.
            if (!std::isfinite(err)) {
                outcome = Outcome::Failed;
                ires = -1;
            }
        }
        if (outcome != Outcome::Converged) {
            // Row code 2 marks a failed corrector; codes 1 and 0 mark a failed and a passed error
            // test.
            reportStepRow(ctx.diagnostics, att.xold, *h, *k, 2, n, wt, e, 0.0, 0.0, 1);
        } else {
            reportStepRow(ctx.diagnostics, att.xold, *h, *k, err > 1.0 ? 1 : 0, n, wt, e, err, rsqrtn * att.ck, 1);
            est = dasslErrorEstimates(hist, att, *k, e, delta);
            errorTestFailed = err > 1.0;
        }

        if (outcome == Outcome::Converged && !errorTestFailed) {
            *idid = 1;
            iwm[kIwNst - 1] += 1;
            *stepResult = *h;
            dasslAcceptStep(hist, ord, att, est, e, delta, nullptr);
            return 0;
        }

        // Both kinds of failure restart from the attempt's start; the next pass recomputes the
        // coefficients with the reduced H and order.
        dasslRestoreAttempt(hist, ord, att, x);
        bool retry;
        if (outcome != Outcome::Converged) {
            iwm[kIwNcfn - 1] += 1;
            int nsf = block.nsf;
            // NSF is carried in the block between attempts. hminCode is false, so a failed
            // residual is never reported as -110.
            retry = dasslCorrectorFailure(counts, &nsf, ier, ires, h, *hmin, false, idid);
            block.nsf = nsf;
        } else {
            iwm[kIwNetf - 1] += 1;
            retry = dasslErrorTestFailure(counts, ord, est, *hmin, idid);
        }
        if (retry) continue;

        int order = *k;
        // No retry is left, so y and y' are interpolated at the restored x, the last accepted
        // point, at the current order.
        dasslInterpolate_(x, x, y, yprime, neq, &order, phi, psi);
        return 0;
    }
}

}  // namespace krt
