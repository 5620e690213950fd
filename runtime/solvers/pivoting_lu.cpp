/*
 * LU factorisations for state selection. A pivot candidate in a flagged row or column has its
 * magnitude multiplied by the thread's pivot weight, which is 0.9 when there is no thread data.
 * dgeff2 does complete pivoting with row and column limits. weightedGetf2 is the unblocked
 * partial-pivoting step, and weightedGetrf applies it panel by panel with BLAS updates in between.
 * Flags are swapped along with each interchange. selectionFromPivots replays the recorded
 * interchanges to find which indices ended outside the first count positions.
 */
#include "runtime/solvers/pivoting_lu.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/base/lapack.hpp"

namespace krt {

namespace {

constexpr double kDefaultPivotWeight = 0.9;
// Beyond the row limit a complete-pivoting step needs a pivot above this.
constexpr double kRedundantPivotMinimum = 1e-8;
constexpr int kUnitStride = 1;
constexpr int kBlockSizeQuery = 1;  // ilaenv: optimal block size

// 1-based, column-major element access. The column offset is widened to long so that j*lda cannot
// overflow int.
inline double& at(double* a, int lda, int i, int j) { return a[(i - 1) + static_cast<long>(j - 1) * lda]; }

double pivotWeight() {
    const KorvaneThreadData* d = korvaneGetThreadData();
    return d ? d->pivotWeight : kDefaultPivotWeight;
}

// The LAPACK error handler takes the positive argument number, so info is negated.
void reportArgumentError(const char* routine, int info) {
    const int argument = -info;
    krt::lapackErrorStub_(routine, &argument);
}

// The argument checks of LAPACK's LU with partial pivoting; false when
// there is nothing to do (an error, or an empty matrix).
bool partialPivotingArguments(const char* routine, int m, int n, int lda, int* info) {
    *info = 0;
    if (m < 0) *info = -1;
    else if (n < 0) *info = -2;
    else if (lda < std::max(1, m)) *info = -4;
    if (*info < 0) {
        reportArgumentError(routine, *info);
        return false;
    }
    return m > 0 && n > 0;
}

// A flagged index contributes the weight and any other index 1. With no flag array, every entry
// competes at full magnitude.
inline double weightFor(const int* flags, int index, double weight) {
    return (flags && flags[index - 1] != 0) ? weight : 1.0;
}

inline void swapFlags(int* flags, int i, int j) {
    if (flags && i != j) std::swap(flags[i - 1], flags[j - 1]);
}

}  // namespace

// Arguments are checked in this order, so the first failing check sets info. columnLimit is
// checked last even though its code is -3.
void dgeff2(int m, int n, int columnLimit, int rowLimit, int k, double* a, int lda, int* rowPivots,
            int* columnPivots, int* rowFlags, int* columnFlags, int* info) {
    *info = 0;
    if (m < 0) *info = -1;
    else if (n < 0) *info = -2;
    else if (k < 0 || k > m || k > n) *info = -4;
    else if (lda < std::max(1, m)) *info = -6;
    else if (columnLimit < 0 || columnLimit > k) *info = -3;
    if (*info < 0) {
        reportArgumentError("DGEFF2", *info);
        return;
    }
    if (m == 0 || n == 0 || k == 0) return;
    const double weight = pivotWeight();
    for (int j = 1; j <= k; ++j) {
        // Up to step rowLimit, only rows j..rowLimit are searched; after that, all rows are
        // searched. E.g. with m = 5 and rowLimit = 3, steps 1-3 search rows j..3 and steps 4-5
        // search rows j..5.
        const int lastRow = (rowLimit >= j) ? std::min(rowLimit, m) : m;
        const bool limitColumns = columnLimit >= j;
        double best = -1.0;
        int pr = j, pc = j;  // some entry is always chosen, NaN or not
        for (int i = j; i <= lastRow; ++i) {
            const double rowWeight = weightFor(rowFlags, i, weight);
            for (int c = j; c <= n; ++c) {
                // While the column limit is active, columns beyond it score 0. The strict
                // comparison keeps the first of equal scores, so they lose to any allowed entry
                // that is not NaN.
                const double v = (limitColumns && c > columnLimit)
                                     ? 0.0
                                     : std::fabs(at(a, lda, i, c)) * rowWeight * weightFor(columnFlags, c, weight);
                if (v > best) {
                    best = v;
                    pr = i;
                    pc = c;
                }
            }
        }
        rowPivots[j - 1] = pr;
        columnPivots[j - 1] = pc;
        swapFlags(rowFlags, j, pr);
        swapFlags(columnFlags, j, pc);
        const double pivot = at(a, lda, pr, pc);
        // Beyond the row limit the pivot must exceed 1e-8 in magnitude; within it, any nonzero
        // pivot is accepted. Only the first rejected step is recorded in info.
        const bool accepted = (j > rowLimit) ? std::fabs(pivot) > kRedundantPivotMinimum : pivot != 0.0;
        if (accepted) {
            if (pr != j)
                for (int c = 1; c <= n; ++c) std::swap(at(a, lda, j, c), at(a, lda, pr, c));
            if (pc != j)
                for (int r = 1; r <= m; ++r) std::swap(at(a, lda, r, j), at(a, lda, r, pc));
            const double scale = 1.0 / at(a, lda, j, j);
            for (int r = j + 1; r <= m; ++r) at(a, lda, r, j) *= scale;
        } else if (*info == 0) {
            *info = j;
        }
        // The trailing update combines the multipliers just stored in column j with row j's
        // entries to the right.
        if (j < std::min(m, n)) {
            for (int c = j + 1; c <= n; ++c) {
                const double u = at(a, lda, j, c);
                for (int r = j + 1; r <= m; ++r) at(a, lda, r, c) -= at(a, lda, r, j) * u;
            }
        }
    }
}

// Follows LAPACK's DGETF2 with a flag-weighted row search in which ties keep the upper row. When
// |pivot| is below sfmin its reciprocal could overflow, so the column is divided element by
// element instead.
void weightedGetf2(int m, int n, double* a, int lda, int* pivots, int* rowFlags, int* info) {
    if (!partialPivotingArguments("DGETF2", m, n, lda, info)) return;
    const double weight = pivotWeight();
    const double sfmin = dlamch_("S", 1);
    const int steps = std::min(m, n);
    for (int j = 1; j <= steps; ++j) {
        double best = -1.0;
        int jp = j;
        for (int i = j; i <= m; ++i) {
            const double v = std::fabs(at(a, lda, i, j)) * weightFor(rowFlags, i, weight);
            if (v > best) {
                best = v;
                jp = i;
            }
        }
        pivots[j - 1] = jp;
        swapFlags(rowFlags, j, jp);
        // A zero pivot records the first such step in info and skips the swap and scaling.
        if (at(a, lda, jp, j) != 0.0) {
            if (jp != j) dswap_(&n, &at(a, lda, j, 1), &lda, &at(a, lda, jp, 1), &lda);
            if (j < m) {
                const double ajj = at(a, lda, j, j);
                const int below = m - j;
                if (std::fabs(ajj) >= sfmin) {
                    const double r = 1.0 / ajj;
                    dscal_(&below, &r, &at(a, lda, j + 1, j), &kUnitStride);
                } else {
                    for (int i = 1; i <= below; ++i) at(a, lda, j + i, j) /= ajj;
                }
            }
        } else if (*info == 0) {
            *info = j;
        }
        // Rank-one update of the trailing (m-j) x (n-j) block by the scaled column and the pivot
        // row.
        if (j < steps) {
            const int rows = m - j, cols = n - j;
            const double minusOne = -1.0;
            dger_(&rows, &cols, &minusOne, &at(a, lda, j + 1, j), &kUnitStride, &at(a, lda, j, j + 1), &lda,
                  &at(a, lda, j + 1, j + 1), &lda);
        }
    }
}

// Uses LAPACK's block size for DGETRF and falls back to the unblocked routine when nb <= 1 or nb
// covers all steps. Otherwise each panel is factored, its interchanges are applied left and right
// of it, and the block row is solved with the panel's unit lower triangle. The trailing matrix is
// then updated by a matrix product.
void weightedGetrf(int m, int n, double* a, int lda, int* pivots, int* rowFlags, int* info) {
    if (!partialPivotingArguments("DGETRF", m, n, lda, info)) return;
    const int unused = -1;
    const int nb = ilaenv_(&kBlockSizeQuery, "DGETRF", " ", &m, &n, &unused, &unused, 6, 1);
    const int steps = std::min(m, n);
    if (nb <= 1 || nb >= steps) {
        weightedGetf2(m, n, a, lda, pivots, rowFlags, info);
        return;
    }
    const double one = 1.0, minusOne = -1.0;
    for (int j = 1; j <= steps; j += nb) {
        const int jb = std::min(steps - j + 1, nb);
        int panelInfo = 0;
        // Passing &rowFlags[j-1] lets the panel swap the flags of global rows j..m through its
        // local indices.
        weightedGetf2(m - j + 1, jb, &at(a, lda, j, j), lda, &pivots[j - 1], rowFlags ? &rowFlags[j - 1] : nullptr,
                      &panelInfo);
        if (*info == 0 && panelInfo > 0) *info = panelInfo + j - 1;
        // Local pivots become global rows; e.g. with j = 33, a local pivot 2 becomes row 34. info
        // is shifted the same way.
        for (int i = j; i <= std::min(m, j + jb - 1); ++i) pivots[i - 1] += j - 1;
        const int last = j + jb - 1;
        const int left = j - 1;
        if (left > 0) dlaswp_(&left, a, &lda, &j, &last, pivots, &kUnitStride);
        if (j + jb <= n) {
            const int right = n - j - jb + 1;
            dlaswp_(&right, &at(a, lda, 1, j + jb), &lda, &j, &last, pivots, &kUnitStride);
            dtrsm_("L", "L", "N", "U", &jb, &right, &one, &at(a, lda, j, j), &lda, &at(a, lda, j, j + jb), &lda, 1, 1,
                   1, 1);
            if (j + jb <= m) {
                const int below = m - j - jb + 1;
                dgemm_("N", "N", &below, &right, &jb, &minusOne, &at(a, lda, j + jb, j), &lda, &at(a, lda, j, j + jb),
                       &lda, &one, &at(a, lda, j + jb, j + jb), &lda, 1, 1);
            }
        }
    }
}

// Tracks i through the interchanges in order: at position k it moves to pivots(k), and at
// pivots(k) it moves to k. E.g. pivots = {3, 3} takes i = 1 to 3 at k = 1 and then to 2 at k = 2.
int positionAfterPivots(int i, int count, const int* pivots) {
    int p = i;
    for (int k = 1; k <= count; ++k) {
        const int pk = pivots[k - 1];
        if (pk == 0) break;
        if (p == k) p = pk;
        else if (p == pk) p = k;
    }
    return p;
}

// Flags start cleared, and nothing is flagged when count or n is not positive or the first pivot
// is 0. With the full pivot vector defined, the first n - count indices whose final position lies
// beyond count are flagged. E.g. with n = 4, count = 2 and pivots = {3, 4}, indices 1..4 end at 3,
// 4, 1, 2, so indices 1 and 2 are flagged.
void selectionFromPivots(int count, int n, const int* pivots, int* flags) {
    for (int i = 0; i < n; ++i) flags[i] = 0;
    if (count <= 0 || n <= 0 || pivots[0] == 0) return;
    if (pivots[count - 1] != 0) {
        int left = n - count;
        for (int i = 1; i <= n && left > 0; ++i) {
            if (positionAfterPivots(i, count, pivots) > count) {
                flags[i - 1] = 1;
                --left;
            }
        }
        return;
    }
    // Only the leading pivots are defined: a position whose pivot is 0 was
    // not chosen either.
    for (int i = 1; i <= n; ++i) {
        const int p = positionAfterPivots(i, count, pivots);
        if (p > count || p < 1 || pivots[p - 1] == 0) flags[i - 1] = 1;
    }
}

// Rows and columns are handled independently with the same count.
void selectionFromPivots2(int count, int columnCount, int rowCount, const int* rowPivots, const int* columnPivots,
                          int* rowFlags, int* columnFlags) {
    selectionFromPivots(count, rowCount, rowPivots, rowFlags);
    selectionFromPivots(count, columnCount, columnPivots, columnFlags);
}

}  // namespace krt
