/*
 * Carries out one ODASSL step: RPDAC2 runs DASSL's shared predict, error-test and history routines
 * around RPDAC3, a simplified Newton corrector for NEQTOT residuals in NEQ unknowns. RPDAC3 asks
 * RPDAC4 for a new iteration matrix when JCALC is -1. RPDAC4 forms the NEQTOT x NEQ difference
 * matrix, splits it into the square block A and the constraint block B, optionally scales rows,
 * and LU-factors A and S = B A^-1 B^T inside WM. odasslCorrection then solves each Newton system
 * by block elimination with those factors, which stay in WM and IWORK until RPDAC3 asks for new
 * ones.
 */
#include "runtime/dae/odassl/odassl_step.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_matrix.hpp"
#include "runtime/dae/dassl/dassl_step.hpp"
#include "runtime/integration/evaluation_mode.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/integration/step_diagnostics.hpp"
#include "runtime/solvers/linpack_lu.hpp"

namespace krt {
namespace {

constexpr int kCorrectorIterations = 4;
constexpr int kSingularLimit = 2;          // more consecutive singular matrices end the step
// A corrector whose averaged contraction rate exceeds this is treated as diverging.
constexpr double kRateLimit = 0.9;
constexpr double kConvergedFactor = 0.33;  // S * |correction| below this: converged

// Records the routine tag through errorRoutineName_ and returns 1, the fatal result.
int fatal(const char* tag) {
    errorRoutineName_(tag, 6);
    return 1;
}


}  // namespace

// Block elimination: the result x satisfies B x = r2 exactly and A x = r1 + B^T w. The first NEQ
// entries of WM, ahead of the A block, serve as scratch for z.
void odasslCorrection(const OdasslMatrixLayout& m, double* wm, const int* iwork, double* delta) {
    const int job = 0;
    const int* pivA = iwork + (kOdIwPivots - 1);
    double* a = wm + m.a();
    // Without constraint rows only A exists, and only its pivots are used.
    if (m.nc == 0) {
        dgesl_(a, &m.neq, &m.neq, pivA, delta, &job);
        return;
    }
    // S's pivots follow A's NEQ pivots in IWORK, as RPDAC4 stored them.
    const int* pivS = pivA + m.neq;
    const double* b = wm + m.b();
    double* z = wm;
    double* r2 = delta + m.neq;
    // z = A^-1 r1; r2 -= B z; w = S^-1 r2; r1 += B' w; delta = A^-1 r1.
    std::copy(delta, delta + m.neq, z);
    dgesl_(a, &m.neq, &m.neq, pivA, z, &job);
    // B is stored column-wise with leading dimension ldc, so B(k,j) sits at b[j*ldc + k].
    for (int j = 0; j < m.neq; ++j)
        for (int k = 0; k < m.nc; ++k) r2[k] -= b[static_cast<long>(j) * m.ldc + k] * z[j];
    dgesl_(wm + m.s(), &m.ldc, &m.nc, pivS, r2, &job);
    for (int j = 0; j < m.neq; ++j) {
        double sum = 0.0;
        for (int k = 0; k < m.nc; ++k) sum += b[static_cast<long>(j) * m.ldc + k] * r2[k];
        delta[j] += sum;
    }
    dgesl_(a, &m.neq, &m.neq, pivA, delta, &job);
}

int RPDAC4(const int* neqtot, const int* neq, double* tn, double* y, double* yprime, int* cbinfo,
           SolverCallbackRes res, const double* delta, const double* uround, const double* cj, const double* h,
           const double* wt, double* wm, int* iwork, int rowScaling, int* ires, int* singular,
           const IntegrationContext& ctx) {
    const OdasslMatrixLayout m(*neqtot, *neq);
    // Sets the model's evaluation mode to 1 for the perturbed residuals; the destructor resets it
    // on each return below.
    PerturbedEvaluationMode mode(ctx.modelWords);
    *ires = 0;
    *singular = 0;
    // The full iteration matrix G (NEQTOT x NEQ) first fills the A and B
    // blocks, then its rows are sorted into A, B and the transposed copy.
    double* g = wm + m.a();
    // G lies column-wise with leading dimension NEQTOT from offset a(), so its NEQTOT*NEQ entries
    // cover exactly the A and B areas up to bt().
    const int r = dasslColumnDifferences(m.neq, m.neqtot, tn, y, yprime, delta, *cj, *h, wt, wm, g, cbinfo, res,
                                         ires, std::sqrt(*uround), ctx.modelKind == kModelDae,
                                         DasslDifferenceRetry::Plain);
    if (r == 1) return fatal("RPDAC4");
    // Result 2 ends the build without a factorisation and returns normally, leaving ires for
    // RPDAC3 to check.
    if (r == 2) return 0;
    double* bt = wm + m.bt();
    // The constraint rows are copied into bt first, because compacting A below overwrites the G
    // columns they sit in. Example: with NEQ 2 and NC 1, G(3,j) at g[3j+2] goes to bt[j], and
    // moving column 1 overwrites g[2].
    for (int j = 0; j < m.neq; ++j)
        for (int k = 0; k < m.nc; ++k) bt[static_cast<long>(k) * m.neq + j] = g[static_cast<long>(j) * m.neqtot + m.neq + k];
    double* a = wm + m.a();
    // Column 0 of A is already in place; each later column moves to stride NEQ, and going in
    // increasing j keeps each destination from running ahead of its source.
    for (int j = 1; j < m.neq; ++j)
        std::copy(g + static_cast<long>(j) * m.neqtot, g + static_cast<long>(j) * m.neqtot + m.neq,
                  a + static_cast<long>(j) * m.neq);
    double* b = wm + m.b();
    // B is rebuilt from bt, since its area now holds leftover entries of G.
    for (int j = 0; j < m.neq; ++j)
        for (int k = 0; k < m.nc; ++k) b[static_cast<long>(j) * m.ldc + k] = bt[static_cast<long>(k) * m.neq + j];

    // Each row in the IWORK range (1-based, A rows then B rows) is divided by its Euclidean norm,
    // kept in the norms area so that RPDAC3 divides the same residual entry; B rows are scaled in
    // bt as well, so S uses the scaled B^T. Example: a row (3, 4) has norm 5 and becomes (0.6,
    // 0.8).
    if (rowScaling == 1) {
        double* norms = wm + m.norms();
        for (int row = iwork[kOdIwRowFirst - 1]; row <= iwork[kOdIwRowLast - 1]; ++row) {
            // Row of A (row <= NEQ) or of B, with its transposed copy.
            const bool inA = row <= m.neq;
            double* base = inA ? a + (row - 1) : b + (row - 1 - m.neq);
            const long stride = inA ? m.neq : m.ldc;
            double sum = 0.0;
            for (int j = 0; j < m.neq; ++j) sum += base[j * stride] * base[j * stride];
            const double norm = std::sqrt(sum);
            norms[row - 1] = norm;
            // A row whose norm is below the unit round-off is reported singular before any
            // factorisation.
            if (norm < *uround) {
                *singular = 1;
                return 0;
            }
            for (int j = 0; j < m.neq; ++j) base[j * stride] /= norm;
            if (!inA)
                for (int j = 0; j < m.neq; ++j) bt[static_cast<long>(row - 1 - m.neq) * m.neq + j] /= norm;
        }
    }

    // A's pivots take the first NEQ words at kOdIwPivots; S's follow them.
    int* pivA = iwork + (kOdIwPivots - 1);
    int info = 0;
    dgefa_(a, &m.neq, &m.neq, pivA, &info);
    if (info != 0) {
        *singular = 1;
        return 0;
    }
    if (m.nc == 0) return 0;
    const int job = 0;
    // Overwrites each column of bt with A^-1 times that column, so bt then holds A^-1 B^T.
    for (int k = 0; k < m.nc; ++k) dgesl_(a, &m.neq, &m.neq, pivA, bt + static_cast<long>(k) * m.neq, &job);
    double* s = wm + m.s();
    // S = B A^-1 B^T, NC x NC with leading dimension ldc: S(k,l) is row k of B times column l of
    // bt.
    for (int l = 0; l < m.nc; ++l) {
        const double* column = bt + static_cast<long>(l) * m.neq;
        for (int k = 0; k < m.nc; ++k) {
            double sum = 0.0;
            for (int j = 0; j < m.neq; ++j) sum += b[static_cast<long>(j) * m.ldc + k] * column[j];
            s[static_cast<long>(l) * m.ldc + k] = sum;
        }
    }
    dgefa_(s, &m.ldc, &m.nc, pivA + m.neq, &info);
    if (info != 0) *singular = 1;
    return 0;
}

int RPDAC3(const int* neqtot, const int* neq, double* tn, double* y, double* yprime, double* rpar, int* ipar,
           std::int32_t* jcalc, const double* h, const double* cj, double* cjold, const double* uround, int* nre,
           int* nje, int maxit, int* cbinfo, SolverCallbackRes res, const double* wt, int* iwork,
           const OdasslStepOptions& options, double* e, double* delta, double* wm, int* flag, int* ires,
           SolverCallbackJ2 /*jac*/, const IntegrationContext& ctx) {
    (void)ipar;
    const int n = *neq;
    const OdasslMatrixLayout m(*neqtot, n);
    auto norm = [&](const double* v) { return dasslNorm_(neq, v, wt, rpar); };
    // e accumulates the corrections applied to y in this call, so the predictor can be restored
    // from it.
    std::fill(e, e + n, 0.0);
    // The norm of the predicted y scales the test that stops on corrections at round-off level.
    const double ynorm = norm(y);
    // With S at 100, the first iterate passes the convergence test only if its norm is at most
    // 0.0033.
    double s = 100.0;
    int iteration = 0;
    double oldnrm = 0.0;
    *flag = kOdConverged;
    for (;;) {
        *nre += 1;
        *ires = 0;
        if (res(cbinfo, tn, y, yprime, delta, ires) != 0) return fatal("RPDAC3");
        // A nonzero ires from the residual ends the corrector; RPDAC2 then treats the attempt as a
        // corrector failure.
        if (*ires != 0) return 0;
        // JCALC -1 asks for a new matrix; it becomes 0 so that a later failure knows the matrix is
        // fresh.
        if (*jcalc == -1) {
            *jcalc = 0;
            *nje += 1;
            int singular = 0;
            if (RPDAC4(neqtot, neq, tn, y, yprime, cbinfo, res, delta, uround, cj, h, wt, wm, iwork,
                       options.rowScaling, ires, &singular, ctx) != 0)
                return fatal("RPDAC3");
            *cjold = *cj;
            if (*ires != 0) return 0;
            // The count survives steps; the third singular matrix in a row gives kOdSingularAgain,
            // which RPDAC2 does not retry.
            if (singular) {
                *options.singularCount += 1;
                *flag = *options.singularCount > kSingularLimit ? kOdSingularAgain : kOdSingular;
                return 0;
            }
            *options.singularCount = 0;
        }
        // The matrix was formed with cjold; scaling the residual by 2/(1 + cj/cjold) compensates.
        // Example: cj twice cjold gives the factor 2/3.
        if (*cj != *cjold) {
            const double factor = 2.0 / (1.0 + *cj / *cjold);
            for (int i = 0; i < m.neqtot; ++i) delta[i] *= factor;
        }
        // Divides the residual rows by the norms RPDAC4 scaled the matrix rows with, so the scaled
        // system keeps its solution.
        if (options.rowScaling == 1)
            for (int row = iwork[kOdIwRowFirst - 1]; row <= iwork[kOdIwRowLast - 1]; ++row)
                delta[row - 1] /= wm[m.norms() + row - 1];
        odasslCorrection(m, wm, iwork, delta);
        const double delnrm = dasslApplyCorrection(neq, delta, *cj, wt, y, e, yprime);
        // A non-finite correction is a model failure of this attempt.
        if (!std::isfinite(delnrm)) {
            *ires = -1;
            return 0;
        }
        // A correction at round-off level relative to the predicted y ends the iteration as
        // converged.
        if (delnrm <= 100.0 * *uround * ynorm) {
            *jcalc = 1;
            return 0;
        }
        bool failed = false;
        if (iteration == 0) {
            oldnrm = delnrm;
        } else {
            // Rate averaged over the iterations since the first. Example: first norm 1e-2, then
            // 1e-3 at iteration 1 gives rate 0.1 and S 0.111, and 0.111 times 1e-3 passes the 0.33
            // test.
            const double rate = std::pow(delnrm / oldnrm, 1.0 / iteration);
            if (rate > kRateLimit)
                failed = true;
            else
                s = rate / (1.0 - rate);
        }
        if (!failed) {
            if (s * delnrm <= kConvergedFactor) {
                *jcalc = 1;
                return 0;
            }
            iteration += 1;
            if (iteration < maxit) continue;
        }
        // No convergence: with a matrix just built that is final; an old one
        // is rebuilt once from the predictor.
        if (*jcalc == 0) {
            *flag = kOdNoConvergence;
            return 0;
        }
        *jcalc = -1;
        // Undoes the accumulated corrections, returning y and yprime to the predicted values for
        // the rebuilt matrix.
        for (int i = 0; i < n; ++i) {
            y[i] -= e[i];
            yprime[i] -= *cj * e[i];
        }
        std::fill(e, e + n, 0.0);
        s = 100.0;
        iteration = 0;
    }
}

int RPDAC2(double* tn, double* y, double* yprime, const int* neqtot, const int* neq, int* cbinfo,
           SolverCallbackRes res, SolverCallbackJ2 jac, double* h, double* stepResult, double* wt, int* info,
           int* idid, double* rpar, int* ipar, double* phi, double* delta, double* e, double* wm, int* iwork,
           double* alpha, double* beta, double* gamma, double* psi, double* sigma, double* cj, double* cjold,
           double* hold, const double* hmin, const double* uround, std::int32_t* phase, std::int32_t* jcalc,
           std::int32_t* k, std::int32_t* kold, std::int32_t* ns, const OdasslStepOptions& options,
           const IntegrationContext& ctx) {
    const int n = *neq;
    auto norm = [&](const double* v) { return dasslNorm_(neq, v, wt, rpar); };
    const DasslHistory hist{n, neq, phi, alpha, beta, gamma, psi, sigma, wt, rpar};
    const DasslOrderState ord{k, kold, ns, phase, h, hold, iwork[kIwMaxOrd - 1]};
    *idid = 1;
    DasslFailureCounts counts;
    if (info[kInfoStart - 1] == 0)
        dasslFirstStep(*h, iwork, &info[kInfoStart - 1], psi, cj, cjold, hold, jcalc, phase, k, kold, ns);
    // Used only for the diagnostics row.
    const double rsqrtn = std::sqrt(1.0 / n);

    for (;;) {
        const DasslAttempt att = dasslBeginAttempt(hist, ord, tn);
        dasslLeadingCoefficient(att, *h, cj, *cjold, jcalc);
        dasslPredict(hist, att, y, yprime);

        int flag = kOdConverged, ires = 0;
        if (RPDAC3(neqtot, neq, tn, y, yprime, rpar, ipar, jcalc, h, cj, cjold, uround, &iwork[kIwNre - 1],
                   &iwork[kIwNje - 1], kCorrectorIterations, cbinfo, res, wt, iwork, options, e, delta, wm, &flag,
                   &ires, jac, ctx) != 0)
            return fatal("RPDAC2");
        // The attempt counts as converged only if the corrector flag is converged and the last
        // residual gave ires 0.
        bool converged = flag == kOdConverged && ires == 0;

        DasslErrorEstimates o;
        bool errorTestFailed = false;
        if (converged) {
            const double enorm = norm(e);
            const double err = att.ck * enorm;
            // A non-finite error estimate fails the step like a model failure.
            if (!std::isfinite(err)) {
                converged = false;
                ires = -1;
            } else {
                // The diagnostics row carries status 1 for an error-test failure and 0 for
                // acceptance; corrector failures below report 2.
                reportStepRow(ctx.diagnostics, att.xold, *h, *k, err > 1.0 ? 1 : 0, n, wt, e, err, att.ck * rsqrtn, 1);
                o = dasslErrorEstimates(hist, att, *k, e, delta);
                errorTestFailed = err > 1.0;
            }
        }

        if (converged && !errorTestFailed) {
            iwork[kIwNst - 1] += 1;
            *stepResult = *h;
            dasslAcceptStep(hist, ord, att, o, e, delta, nullptr);
            return 0;
        }

        // Every failure first undoes the attempt's changes to the history and tn.
        dasslRestoreAttempt(hist, ord, att, tn);
        bool retry = false;
        if (converged) {
            iwork[kIwNetf - 1] += 1;
            retry = dasslErrorTestFailure(counts, ord, o, *hmin, idid);
        } else {
            reportStepRow(ctx.diagnostics, att.xold, *h, *k, 2, n, wt, e, 0.0, 0.0, 1);
            iwork[kIwNcfn - 1] += 1;
            // A singular matrix quarters H, for example 0.4 to 0.1; a retry follows only for
            // kOdSingular while |H| stays at least hmin, otherwise idid becomes -8.
            if (flag == kOdSingular || flag == kOdSingularAgain) {
                *h *= 0.25;
                retry = flag == kOdSingular && std::fabs(*h) >= *hmin;
                if (!retry) *idid = -8;
            } else {
                retry = dasslCorrectorFailure(counts, &counts.nsf, 0, ires, h, *hmin, false, idid);
            }
        }
        if (retry) continue;
        // Without a retry, y and yprime are interpolated at the restored tn, the last accepted
        // point, with idid already set by the failure path.
        int order = *k;
        dasslInterpolate_(tn, tn, y, yprime, neq, &order, phi, psi);
        return 0;
    }
}

}  // namespace krt
