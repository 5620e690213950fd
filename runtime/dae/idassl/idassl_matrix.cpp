/*
 * Builds and factors the iteration matrix for IDASSL's own corrector, in which the coefficient
 * enters as its reciprocal CJI. Banded types go to the family band routine with CJ = 1/CJI. The
 * dense analytic type calls the Jacobian callback and rescales the trailing columns. The dense
 * difference type builds each column from one perturbed residual, with DELTA holding the residual
 * at the unperturbed point. Both dense paths end in an LU factorisation that reports its status in
 * IER.
 */
#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_matrix.hpp"
#include "runtime/dae/idassl/idassl.hpp"
#include "runtime/integration/evaluation_mode.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/solvers/linpack_lu.hpp"

namespace krt {
namespace {

constexpr int kMaxDifferenceAttempts = 4;
constexpr double kRetryFactor = -5.0;  // a failed evaluation is repeated with DEL / (-5)

int fatal() {
    errorRoutineName_("RPDAZ8", 6);
    return 1;
}

}  // namespace

int idasslMatrix_(const int* neq, const int* nd, double* x, double* y, double* yprime, const double* delta,
                  double* cji, double* h, int* ier, const double* wt, double* e, double* wm, std::int32_t* iwm,
                  int* info, SolverCallbackRes res, int* ires, const double* uround, SolverCallbackJ2 jac,
                  double* rpar, int* ipar, const int* ntemp, const IntegrationContext& ctx) {
    const int n = *neq;
    *ier = 0;
    const int mtype = iwm[kIwMtype - 1];
    // No stored matrix: IER stays 0 and nothing is formed.
    if (mtype == kMatrixNone) return 0;
    // Banded matrices: the family's band routines with the coefficient
    // 1/CJI (every component in derivative form).
    if (mtype == kMatrixBandAnalytic || mtype == kMatrixBandDifferences) {
        double cj = 1.0 / *cji;
        return RPDAZ8(neq, x, y, yprime, delta, &cj, h, ier, wt, e, wm, iwm, info, res, ires, uround, jac, rpar,
                      ipar, ntemp, ctx);
    }
    // Constructed only for the dense paths. It lives until return, so it spans the Jacobian or
    // residual evaluations below.
    PerturbedEvaluationMode mode(ctx.modelWords);
    int* pivots = iwm + (kIwPivots - 1);
    const bool daeResidual = ctx.modelKind == kModelDae;
    if (mtype != kMatrixDenseDifferences) {
        std::fill(wm, wm + static_cast<long>(n) * n, 0.0);
        double cj = 1.0 / *cji;
        if (jac(info, x, y, yprime, wm, const_cast<int*>(neq), &cj, rpar, ipar) != 0) return fatal();
        for (int j = *nd; j < n; ++j)
            for (int i = 0; i < n; ++i) wm[static_cast<long>(j) * n + i] /= *cji;
        dgefa_(wm, neq, neq, pivots, ier);
        return 0;
    }
    *ires = 0;
    const double squr = std::sqrt(*uround);
    for (int col = 0; col < n; ++col) {
        const double ysave = y[col], ypsave = yprime[col];
        double del = dasslIncrement(squr, y[col], *h * yprime[col], wt[col]);
        for (int attempt = 1;; ++attempt) {
            y[col] = ysave + del;
            // Replaces the requested increment with the change y actually took after rounding, so
            // the quotient below divides by the true change.
            del = y[col] - ysave;
            // For a DAE residual, y' moves with y by del/CJI, that is CJ*del.
            if (daeResidual) yprime[col] += del / *cji;
            const int r = res(info, x, y, yprime, e, ires);
            y[col] = ysave;
            yprime[col] = ypsave;
            if (r == 0) break;
            // Four evaluations in all. Each failure shrinks the increment fivefold and flips its
            // sign, e.g. 1e-4, -2e-5, 4e-6, -8e-7, and the fourth failure is fatal.
            if (attempt == kMaxDifferenceAttempts) return fatal();
            KorvaneMessageKorvane("Failed to evaluate model for ODE-Jacobian");
            del /= kRetryFactor;
        }
        // Trailing columns divide by del*CJI, the same scaling the analytic path applies by
        // dividing those columns by CJI.
        const double scale = col < *nd ? del : del * *cji;
        double* column = wm + static_cast<long>(col) * n;
        for (int i = 0; i < n; ++i) column[i] = (e[i] - delta[i]) / scale;
        // Without a DAE residual y' is not perturbed, so its part enters the diagonal as -1/CJI.
        if (!daeResidual) column[col] -= 1.0 / *cji;
    }
    dgefa_(wm, neq, neq, pivots, ier);
    return 0;
}

}  // namespace krt
