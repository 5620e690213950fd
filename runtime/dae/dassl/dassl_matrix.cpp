/*
 * Builds and factors the iteration matrix dG/dy + CJ * dG/dy', and takes the first backward-Euler
 * step. RPDAZ8 chooses by the IWORK matrix type: analytic dense or band from jac, banded
 * differences perturbing columns an MBAND apart together, or dense differences that try the
 * model's column groups and fall back to one column at a time. RPDAZ3 runs damped Newton
 * iterations on one step, calling RPDAZ8 for the matrix and dasslSolve_ for each correction, and
 * shrinks the step after failed attempts. Callback failures return 1; other outcomes travel in
 * *ier, *ires or *idid.
 */
#include "runtime/dae/dassl/dassl_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_state.hpp"
#include "runtime/integration/evaluation_mode.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/integration/step_diagnostics.hpp"
#include "runtime/solvers/linpack_lu.hpp"

namespace krt {
namespace {

// Residual evaluations allowed per column before the column differences give up and return 2.
constexpr int kMaxDifferenceAttempts = 4;

int fatal() {
    errorRoutineName_("RPDAZ8", 6);
    return 1;
}

// dG/dy' of an explicit residual f(t, y) - y' is -I.
void subtractDiagonal(double* pd, int n, int count, double cj) {
    // pd is column-major with leading dimension n; only the first count diagonal entries change,
    // never more than n.
    for (int j = 0; j < count && j < n; ++j) pd[static_cast<long>(j) * n + j] -= cj;
}


struct GroupedInput {
    const std::int32_t* list;           // G, then per group c and its c columns
    const DasslGroupPattern* patterns;  // one per group
    double* saved;                      // NEQ doubles
    int diagonalCount;
};

// The model's sparsity description when it can drive grouped differences.
bool groupedInput(int n, GroupedInput* in, const IntegrationContext& ctx) {
    const ColumnGroups& b = ctx.columnGroups;
    // Any missing array disables grouping; for a DAE the list and pattern offsets and the diagonal
    // count come from the method state, or are zero without one.
    if (!b.list || !b.rowMaps || !b.saved) return false;
    const bool dae = ctx.modelKind == kModelDae;
    const DasslState none{};
    const DasslState& st = ctx.state ? methodState<DasslState>(ctx) : none;
    const int listStart = dae ? st.daeGroupListStart : 0;
    const int pairStart = dae ? st.daeGroupPairStart : 0;
    in->list = b.list + listStart;
    in->patterns = static_cast<const DasslGroupPattern*>(b.rowMaps) + pairStart;
    in->saved = b.saved;
    in->diagonalCount = dae ? st.daeDifferentialCount : n;
    const int groups = in->list[0];
    // Grouping is used only with 1 to n - 1 groups, i.e. fewer evaluations than the n of
    // column-by-column differences.
    return groups > 0 && groups < n;
}

// Grouped differences; returns 0 done, 1 fatal, 2 a group evaluation failed.
int groupedDifferences(const GroupedInput& g, int n, double* x, double* y, double* yprime, const double* delta,
                       double cj, double h, const double* wt, double* e, double* pd, int* info,
                       SolverCallbackRes res, int* ires, double squr) {
    *ires = 0;
    // Zeroed because the patterns write only the entries they name; y is saved whole so each
    // group's columns can be reset.
    std::fill(pd, pd + static_cast<long>(n) * n, 0.0);
    std::copy(y, y + n, g.saved);
    const std::int32_t* p = g.list + 1;
    const int groups = g.list[0];
    for (int group = 0; group < groups; ++group) {
        const int count = *p++;
        const std::int32_t* columns = p;
        p += count;
        for (int k = 0; k < count; ++k) {
            const int c = columns[k] - 1;
            // Only y is perturbed, not y'; the y' part of the matrix is added at the end as -cj on
            // the diagonal.
            y[c] += dasslIncrement(squr, y[c], h * yprime[c], wt[c]);
        }
        *ires = 0;
        if (res(info, x, y, yprime, e, ires) != 0) return 1;
        if (*ires >= 0) {
            const DasslGroupPattern& entry = g.patterns[group];
            // The low 32 bits select the layout: 1 is a list of records (column, row count, rows),
            // 0 gives for each row j the column its entry goes to, zero or less for none.
            const std::int32_t kind = static_cast<std::int32_t>(entry.kind & 0xffffffff);
            const std::int32_t* q = entry.pattern;
            if (kind == 1) {
                const int records = *q++;
                for (int r = 0; r < records; ++r) {
                    const int c = *q++ - 1;
                    const int rows = *q++;
                    const double del = y[c] - g.saved[c];
                    for (int k = 0; k < rows; ++k) {
                        const int row = *q++ - 1;
                        pd[static_cast<long>(c) * n + row] = (e[row] - delta[row]) / del;
                    }
                }
            } else if (kind == 0) {
                for (int j = 0; j < n; ++j) {
                    const int col = q[j] - 1;
                    if (col < 0) continue;
                    pd[static_cast<long>(col) * n + j] = (e[j] - delta[j]) / (y[col] - g.saved[col]);
                }
            } else {
                for (int k = 0; k < count; ++k) y[columns[k] - 1] = g.saved[columns[k] - 1];
                return 1;
            }
        }
        // Restored before the next group; a failed evaluation then returns 2 so RPDAZ8 redoes the
        // whole matrix column by column.
        for (int k = 0; k < count; ++k) y[columns[k] - 1] = g.saved[columns[k] - 1];
        if (*ires < 0) return 2;
    }
    subtractDiagonal(pd, n, g.diagonalCount, cj);
    return 0;
}

}  // namespace

// Fills column i, starting at pd + i * rows, with (G at y + del e_i minus delta) / del for all
// rows, so pd needs no clearing; returns 0 done, 1 after a callback failure, 2 when every attempt
// for a column left ires negative.
int dasslColumnDifferences(int n, int rows, double* x, double* y, double* yprime, const double* delta, double cj,
                           double h, const double* wt, double* e, double* pd, int* info, SolverCallbackRes res,
                           int* ires, double squr, bool dae, DasslDifferenceRetry retry) {
    // SmallFirst: when a column's weight exceeds both |y| and |h y'|, the first retry uses an
    // increment sized by those instead.
    const bool smallFirst = retry == DasslDifferenceRetry::SmallFirst;
    *ires = 0;
    for (int i = 0; i < n; ++i) {
        const double v = std::max(std::fabs(y[i]), std::fabs(h * yprime[i]));
        bool small = smallFirst && std::fabs(wt[i]) > v && v > 0.0;
        double del = dasslIncrement(squr, y[i], h * yprime[i], wt[i]);
        const double ysave = y[i];
        const double ypsave = yprime[i];
        for (int attempt = 1;; ++attempt) {
            y[i] = ysave + del;
            del = y[i] - ysave;
            // del is first replaced by the difference actually stored in y; for a DAE y' moves by
            // cj * del too, so the quotient already holds the cj term, while an ODE subtracts cj
            // from the diagonal.
            if (dae) yprime[i] += cj * del;
            *ires = 0;
            const int result = res(info, x, y, yprime, e, ires);
            // Restored before any return, so a fatal callback or a give-up leaves y and y' at
            // their entry values.
            y[i] = ysave;
            yprime[i] = ypsave;
            if (result != 0) return 1;
            if (*ires >= 0) break;
            if (!smallFirst && attempt >= kMaxDifferenceAttempts) return 2;
            KorvaneMessageKorvane("Failed to evaluate model for ODE-Jacobian");
            if (small) {
                small = false;
                del = squr * std::max(v, 1e-100);
            } else if (attempt >= kMaxDifferenceAttempts) {
                return 2;
            } else {
                // Retries shrink and flip the increment: 1e-7, then -2e-8, 4e-9, -8e-10; a fourth
                // failure returns 2.
                del = del / -5.0;
            }
        }
        double* column = pd + static_cast<long>(i) * rows;
        for (int l = 0; l < rows; ++l) column[l] = (e[l] - delta[l]) / del;
        if (!dae) column[i] -= cj;
    }
    return 0;
}

namespace {

// Banded differences after the published algorithm (columns J, J + MBAND, ...
// perturbed together); the save vectors follow the band from ntemp on.
int bandDifferences(int n, double* x, double* y, double* yprime, const double* delta, double cj, double h,
                    const double* wt, double* e, double* wm, const std::int32_t* iwm, int* info,
                    SolverCallbackRes res, int* ires, double squr, int ntemp) {
    *ires = 0;
    const int ml = iwm[kIwML - 1];
    const int mu = iwm[kIwMU - 1];
    // Columns mband apart touch disjoint row ranges of the band, so each of the mba groups costs
    // one evaluation; e.g. ml 1, mu 1, n 7: groups {1,4,7}, {2,5}, {3,6}.
    const int mband = ml + mu + 1;
    const int mba = std::min(mband, n);
    // meband = 2 ml + mu + 1 is LINPACK's band leading dimension, keeping ml rows for dgbfa's
    // fill-in.
    const int meband = mband + ml;
    const int meb1 = meband - 1;
    const int msave = n / mband + 1;
    double* ysave = wm + (ntemp - 1);
    double* ypsave = ysave + msave;
    for (int j = 1; j <= mba; ++j) {
        for (int col = j; col <= n; col += mband) {
            const int k = (col - j) / mband;
            ysave[k] = y[col - 1];
            ypsave[k] = yprime[col - 1];
            double del = dasslIncrement(squr, y[col - 1], h * yprime[col - 1], wt[col - 1]);
            del = (y[col - 1] + del) - y[col - 1];
            y[col - 1] += del;
            yprime[col - 1] += cj * del;
        }
        *ires = 0;
        if (res(info, x, y, yprime, e, ires) != 0) return 1;
        // A negative ires ends the build with 2, and RPDAZ8 returns 0 without factoring.
        if (*ires < 0) return 2;
        for (int col = j; col <= n; col += mband) {
            const int k = (col - j) / mband;
            y[col - 1] = ysave[k];
            yprime[col - 1] = ypsave[k];
            double del = dasslIncrement(squr, y[col - 1], h * yprime[col - 1], wt[col - 1]);
            del = (y[col - 1] + del) - y[col - 1];
            const int i1 = std::max(1, col - mu);
            const int i2 = std::min(n, col + ml);
            // LINPACK band storage puts entry (i, col) at row i - col + ml + mu + 1 of column col,
            // index ii + i - 1; e.g. ml = mu = 1, (2, 2) maps to 6, row 3 of column 2.
            const long ii = static_cast<long>(col) * meb1 - ml;
            for (int i = i1; i <= i2; ++i) wm[ii + i - 1] = (e[i - 1] - delta[i - 1]) / del;
        }
    }
    return 0;
}

}  // namespace

// sqrt(uround) times the largest of |y|, |h y'| and |wt|, signed like h y'; e.g. squr 1e-7, y 2, h
// y' -0.5, wt 1e-3 give -2e-7.
double dasslIncrement(double squr, double y, double hyp, double wt) {
    const double del = squr * std::max({std::fabs(y), std::fabs(hyp), std::fabs(wt)});
    return hyp < 0.0 ? -del : del;
}

int RPDAZ8(const int* neq, double* x, double* y, double* yprime, const double* delta, double* cj, double* h,
           int* ier, const double* wt, double* e, double* wm, std::int32_t* iwm, int* info, SolverCallbackRes res,
           int* ires, const double* uround, SolverCallbackJ2 jac, double* rpar, int* ipar, const int* ntemp,
           const IntegrationContext& ctx) {
    const int n = *neq;
    *ier = 0;
    int* pivots = iwm + (kIwPivots - 1);
    const int mtype = iwm[kIwMtype - 1];
    if (mtype == kMatrixNone) return 0;
    // The scoped mode object lives until RPDAZ8 returns, so every residual and Jacobian call below
    // is made inside it.
    PerturbedEvaluationMode mode(ctx.modelWords);
    const double squr = std::sqrt(*uround);
    switch (mtype) {
        case kMatrixBandAnalytic: {
            const int ml = iwm[kIwML - 1];
            const int mu = iwm[kIwMU - 1];
            int meband = 2 * ml + mu + 1;
            std::fill(wm, wm + static_cast<long>(meband) * n, 0.0);
            if (jac(info, x, y, yprime, wm, &meband, cj, rpar, ipar) != 0) return fatal();
            dgbfa_(wm, &meband, neq, &ml, &mu, pivots, ier);
            return 0;
        }
        case kMatrixBandDifferences: {
            const int r = bandDifferences(n, x, y, yprime, delta, *cj, *h, wt, e, wm, iwm, info, res, ires, squr,
                                          *ntemp);
            if (r == 1) return fatal();
            if (r == 2) return 0;
            const int ml = iwm[kIwML - 1];
            const int mu = iwm[kIwMU - 1];
            const int meband = 2 * ml + mu + 1;
            dgbfa_(wm, &meband, neq, &ml, &mu, pivots, ier);
            return 0;
        }
        case kMatrixDenseDifferences: {
            GroupedInput grouped;
            int r = 2;
            if (groupedInput(n, &grouped, ctx)) {
                r = groupedDifferences(grouped, n, x, y, yprime, delta, *cj, *h, wt, e, wm, info, res, ires,
                                       squr);
                if (r == 1) return fatal();
            }
            // Without a usable description, or after a failed group, column by
            // column; the evaluation mode stays 1 throughout.
            if (r == 2) {
                r = dasslColumnDifferences(n, n, x, y, yprime, delta, *cj, *h, wt, e, wm, info, res, ires, squr,
                                           ctx.modelKind == kModelDae, DasslDifferenceRetry::SmallFirst);
                if (r == 1) return fatal();
                if (r == 2) return 0;
            }
            dgefa_(wm, neq, neq, pivots, ier);
            return 0;
        }
        default: {
            std::fill(wm, wm + static_cast<long>(n) * n, 0.0);
            if (jac(info, x, y, yprime, wm, const_cast<int*>(neq), cj, rpar, ipar) != 0) return fatal();
            dgefa_(wm, neq, neq, pivots, ier);
            return 0;
        }
    }
}

// Success returns 0 with *idid 1 and *x, y, y' at the new point; exhausted retries return 0 with
// *idid -12 and the start values restored; 1 only after a callback or matrix-build failure.
int RPDAZ3(double* x, double* y, double* yprime, const int* neq, int* info, SolverCallbackRes res,
           SolverCallbackJ2 jac, double* h, const double* wt, int* idid, double* rpar, int* ipar, double* phi,
           double* delta, double* e, double* wm, std::int32_t* iwm, const double* hmin, const double* uround,
           const int* nonneg, const int* ntemp, const IntegrationContext& ctx) {
    const int n = *neq;
    double* phi1 = phi;
    double* phi2 = phi + n;
    auto fail = []() {
        errorRoutineName_("RPDAZ3", 6);
        return 1;
    };
    *idid = 1;
    int nef = 0, ncf = 0, nsf = 0;
    const double xold = *x;
    if (ctx.state) {
        DasslState& st = methodState<DasslState>(ctx);
        st.slowRateCount = 0;
        st.orderOneStepCount = 0;
        st.slowConvergenceMode = 0;
    }
    const double ynorm = dasslNorm_(neq, y, wt, rpar);
    std::copy(y, y + n, phi1);
    std::copy(yprime, yprime + n, phi2);
    const double rsqrtn = std::sqrt(1.0 / n);

    for (;;) {
        // One backward-Euler attempt.
        double cj = 1.0 / *h;
        *x += *h;
        for (int i = 0; i < n; ++i) y[i] += *h * yprime[i];
        int jcalc = -1;
        int m = 0;
        int ier = 0;
        int ires = 0;
        double s = 0.0;
        double oldnrm = 0.0;
        bool converged = false;
        for (;;) {
            iwm[kIwNre - 1] += 1;
            ires = 0;
            if (res(info, x, y, yprime, delta, &ires) != 0) return fail();
            if (ires < 0) break;
            // A new matrix is built on the first iteration and every fifth; s = 1e6 keeps the
            // first iteration from converging unless its correction norm is at most 3.3e-7.
            if (jcalc == -1) {
                iwm[kIwNje - 1] += 1;
                jcalc = 0;
                if (RPDAZ8(neq, x, y, yprime, delta, &cj, h, &ier, wt, e, wm, iwm, info, res, &ires, uround, jac,
                           rpar, ipar, ntemp, ctx) != 0)
                    return fail();
                s = 1000000.0;
                // A negative ires or a singular matrix ends the iterations; nsf counts only
                // consecutive singular matrices.
                if (ires < 0 || ier != 0) break;
                nsf = 0;
            }
            for (int i = 0; i < n; ++i) delta[i] *= 0.75;
            dasslSolve_(neq, delta, wm, iwm);
            for (int i = 0; i < n; ++i) {
                y[i] -= delta[i];
                yprime[i] -= cj * delta[i];
            }
            const double delnrm = dasslNorm_(neq, delta, wt, rpar);
            if (!std::isfinite(delnrm)) {
                ires = -1;
                break;
            }
            if (delnrm <= 100.0 * *uround * ynorm) {
                converged = true;
                break;
            }
            if (m == 0) {
                oldnrm = delnrm;
            } else {
                // Average contraction per iteration since the first; e.g. norms 1e-2 then 1e-3
                // give rate 0.1, s 0.111 and 1.1e-4, which passes.
                const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
                if (rate > 0.9) break;
                s = rate / (1.0 - rate);
            }
            if (s * delnrm <= 0.33) {
                converged = true;
                break;
            }
            m += 1;
            if (m >= 10) break;
            if (m % 5 == 0) jcalc = -1;
        }
        if (converged && *nonneg == 1) {
            // With nonneg 1, negative components are set to zero if that moves the solution by a
            // weighted norm of at most 0.33; otherwise the attempt counts as nonconvergent.
            for (int i = 0; i < n; ++i) delta[i] = std::min(y[i], 0.0);
            if (dasslNorm_(neq, delta, wt, rpar) > 0.33) {
                converged = false;
            } else {
                for (int i = 0; i < n; ++i) {
                    y[i] -= delta[i];
                    yprime[i] -= cj * delta[i];
                }
            }
        }
        double err = 0.0;
        if (converged) {
            // The error estimate is the weighted change of y over the step; at most 1 accepts with
            // *x at the new point.
            for (int i = 0; i < n; ++i) e[i] = y[i] - phi1[i];
            err = dasslNorm_(neq, e, wt, rpar);
            if (!std::isfinite(err)) {
                converged = false;
                ires = -1;
            } else {
                reportStepRow(ctx.diagnostics, xold, *h, 1, err > 1.0 ? 1 : 0, n, wt, e, err, rsqrtn, 1);
                if (err <= 1.0) return 0;
            }
        }
        if (!converged) reportStepRow(ctx.diagnostics, xold, *h, 1, 2, n, wt, e, 0.0, 0.0, 1);

        // The attempt failed: back to the start point and a smaller step.
        *x = xold;
        std::copy(phi1, phi1 + n, y);
        std::copy(phi2, phi2 + n, yprime);
        bool retry;
        if (converged) {
            nef += 1;
            // h shrinks by 0.9 / (2 err + 1e-4) clamped to [0.1, 0.5]; e.g. err 1.5 gives 0.3, err
            // 5 gives 0.1.
            const double r = 0.9 / (2.0 * err + 0.0001);
            *h *= std::max(0.1, std::min(0.5, r));
            retry = std::fabs(*h) >= *hmin && nef < 10;
        } else if (ier != 0) {
            nsf += 1;
            *h *= 0.25;
            retry = nsf < 3 && std::fabs(*h) >= *hmin;
        } else if (ires <= -2) {
            retry = false;
        } else {
            ncf += 1;
            *h *= 0.25;
            retry = ncf < 10 && std::fabs(*h) >= *hmin;
        }
        // Every retry also needs |h| >= hmin; otherwise *idid -12 reports the failure without a
        // fatal return.
        if (!retry) {
            *idid = -12;
            return 0;
        }
    }
}

}  // namespace krt
