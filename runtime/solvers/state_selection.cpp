/*
 * Chooses which variables stay free given a set of rows, and later checks whether that choice
 * still holds. ComputeP and ComputeP2 transpose and optionally scale the nc constraint rows,
 * factor them with pivoting that prefers the previous pivots, and fill P with one unit column per
 * non-pivot variable. CheckP and CheckP2 repeat the factorisation on a copy of the pivots and
 * return 1 when P no longer matches. ComputePfull and CheckPfull do the same with row and column
 * pivoting of an m x n matrix, and also keep per-row and per-column selection words. The checks
 * run only when the hooked evaluation mode is 0.
 */
#include "runtime/solvers/state_selection.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/solvers/pivoting_lu.hpp"

namespace krt {

namespace {

constexpr int kMessageSize = 128;

// This is the default hook. It returns the evaluation-mode word of the thread's basic integer
// array, or 0 when either is missing.
int basicEvaluationMode() {
    const KorvaneThreadData* d = korvaneGetThreadData();
    return (d && d->basic.basicI) ? d->basic.basicI[kBasicIWordEvaluationMode] : 0;
}

// This is the default hook; it sets the stop-request word to 1 and does nothing without thread
// data.
void basicRequestReselection() {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (d && d->basic.basicI) d->basic.basicI[kBasicIWordStopRequest] = 1;
}

// Set once when the library is loaded (the model library installs its own).
SelectionModelHooks g_hooks{basicEvaluationMode, basicRequestReselection};

// Access is 1-based and column-major; the column offset is computed in long so large indexes
// cannot overflow int.
inline double& at(double* a, int ld, int i, int j) { return a[(i - 1) + static_cast<long>(j - 1) * ld]; }
inline double at(const double* a, int ld, int i, int j) { return a[(i - 1) + static_cast<long>(j - 1) * ld]; }

// W(k, i) = G(i, k) for the nc constraint rows (both with leading dimension
// n); with nominal values each entry is divided by the nominal value of its
// variable and each row of W by 1 + its absolute sum.
void transposeScaled(const double* g, double* w, int nc, int n, const double* nominal) {
    // A variable whose row of W holds 2 and -3 is divided by 1 + 5 = 6, giving 1/3 and -1/2. The
    // added 1 keeps an all-zero row from dividing by zero.
    for (int i = 1; i <= nc; ++i)
        for (int k = 1; k <= n; ++k) at(w, n, k, i) = nominal ? at(g, n, i, k) / nominal[k - 1] : at(g, n, i, k);
    if (!nominal) return;
    for (int k = 1; k <= n; ++k) {
        double sum = 1.0;
        for (int i = 1; i <= nc; ++i) sum += std::fabs(at(w, n, k, i));
        for (int i = 1; i <= nc; ++i) at(w, n, k, i) /= sum;
    }
}

// The nc rows must not outnumber the n variables.
bool partialSizesValid(int nc, int n) { return n > 0 && nc >= 0 && nc <= n; }

// The weighted factorisation of the transposed constraint rows, preferring
// the variables that were pivots in `accepted`; new pivots into `pivots`.
int factoriseSelection(const double* g, double* w, int nc, int n, const int* accepted, int* preference,
                       int* pivots, const double* nominal) {
    transposeScaled(g, w, nc, n, nominal);
    // The preference is read from accepted before weightedGetrf writes the new pivots. This
    // matters in computeSelection, where both are iwork.
    selectionFromPivots(nc, n, accepted, preference);
    int info = 0;
    weightedGetrf(n, nc, w, n, pivots, preference, &info);
    return info;
}

int computeSelection(const double* g, double* w, int nc, int a, int n, int* iwork, double* p, const double* nominal) {
    // Invalid sizes and a failed factorisation both return 0; otherwise the result is n - nc, the
    // number of free variables.
    if (!partialSizesValid(nc, n) || a < 0 || a > n) return 0;
    if (factoriseSelection(g, w, nc, n, iwork, iwork + n, iwork, nominal) != 0) return 0;
    const int columns = n - a;
    for (int k = 1; k <= columns; ++k)
        for (int j = 1; j <= n; ++j) at(p, n, j, k) = 0.0;
    // Unit columns go to variables outside the first nc positions after pivoting. With n = 4, nc =
    // 1 and variable 2 pivoted, P's columns 1 to 3 select variables 1, 3 and 4.
    const int states = std::min(n - nc, columns);  // never beyond P's columns
    int k = 0;
    for (int j = 1; j <= n && k < states; ++j) {
        if (positionAfterPivots(j, nc, iwork) <= nc) continue;
        ++k;
        at(p, n, j, k) = nominal ? 1.0 / nominal[j - 1] : 1.0;
    }
    return n - nc;
}

// Copies the m-by-n matrix (entry (i, j) at i + (j - 1) stride) into w (leading dimension m).
void copyStrided(const double* source, int stride, int m, int n, double* w) {
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= m; ++i) at(w, m, i, j) = source[(i - 1) + static_cast<long>(j - 1) * stride];
}

bool completeSizesValid(int stride, int m, int n, int a) { return m >= 0 && n >= 0 && a >= 0 && stride >= m; }

struct CompleteWork {
    int* rowPivots;
    int* columnPivots;
    int* rowFlags;
    int* columnFlags;
    int* trialRows;
    int* trialColumns;
};
// iwork holds a row pivots, a column pivots, m row flags, n column flags, then a trial row and a
// trial column pivots: 4a + m + n words.
CompleteWork splitComplete(int* iwork, int m, int n, int a) {
    int* flags = iwork + 2 * a;
    return {iwork, iwork + a, flags, flags + m, flags + m + n, flags + m + n + a};
}

}  // namespace

void setSelectionModelHooks(const SelectionModelHooks& hooks) {
    // A null hook falls back to the default, so both hooks can always be called.
    g_hooks.evaluationMode = hooks.evaluationMode ? hooks.evaluationMode : basicEvaluationMode;
    g_hooks.requestReselection = hooks.requestReselection ? hooks.requestReselection : basicRequestReselection;
}

int selectionEvaluationMode() { return g_hooks.evaluationMode(); }

void requestSelectionEvent() { g_hooks.requestReselection(); }

}  // namespace krt

using namespace krt;

extern "C" {

#if defined(KRT_VARIANT_ALTIVEX)
// This build computes the selection but does not return its count.
void ComputeP2(const double* g, double* w, int nc, int a, int n, int* iwork, double* p, const double* nominal) {
    computeSelection(g, w, nc, a, n, iwork, p, nominal);
}
void ComputeP(const double* g, double* w, int nc, int a, int n, int* iwork, double* p) {
    computeSelection(g, w, nc, a, n, iwork, p, nullptr);
}
#else
int ComputeP2(const double* g, double* w, int nc, int a, int n, int* iwork, double* p, const double* nominal) {
    return computeSelection(g, w, nc, a, n, iwork, p, nominal);
}
int ComputeP(const double* g, double* w, int nc, int a, int n, int* iwork, double* p) {
    return computeSelection(g, w, nc, a, n, iwork, p, nullptr);
}
#endif

int CheckP2(const double* g, double* w, int nc, int n, int* iwork, const double* p, const double* nominal) {
    // Outside evaluation mode 0 no check is made, and 0 reports no change.
    if (selectionEvaluationMode() != 0) return 0;
    if (!partialSizesValid(nc, n)) return 1;
    int* trial = iwork + 2 * n;
    // The factorisation writes into the copy, so the accepted pivots in iwork keep their values;
    // the preference words at iwork + n are overwritten.
    std::copy(iwork, iwork + n, trial);
    if (factoriseSelection(g, w, nc, n, iwork, iwork + n, trial, nominal) != 0) return 1;
    int k = 0;
    for (int j = 1; j <= n && k < n - nc; ++j) {
        if (positionAfterPivots(j, nc, trial) <= nc) continue;
        ++k;
        // A non-pivot variable without its unit entry in P means the selection changed.
        if (at(p, n, j, k) == 0.0) return 1;
    }
    return 0;
}

int CheckP(const double* g, double* w, int nc, int n, int* iwork, const double* p) {
    return CheckP2(g, w, nc, n, iwork, p, nullptr);
}

int ComputePfull3(const double* source, double* w, int stride, int m, int n, int rowLimit, int a, int columnLimit,
                  int* iwork, int* selection, double* p, const double* x, double* y) {
    if (!completeSizesValid(stride, m, n, a)) {
        krt::KorvaneMessageError("Internal error for redundant system: invalid dimensions\n");
        return 0;
    }
    const int steps = std::min({a, m, n});
    const CompleteWork iw = splitComplete(iwork, m, n, a);
    copyStrided(source, stride, m, n, w);
    selectionFromPivots2(steps, n, m, iw.rowPivots, iw.columnPivots, iw.rowFlags, iw.columnFlags);
    int info = 0;
    dgeff2(m, n, columnLimit, rowLimit, steps, w, std::max(1, m), iw.rowPivots, iw.columnPivots, iw.rowFlags,
           iw.columnFlags, &info);
    // A negative info or a singular step within rowLimit is reported with rank info - 1. The
    // function then returns 0 with the selection words and P untouched.
    if (info != 0 && info <= rowLimit) {
        char text[kMessageSize];
        if (info < 0) snprintfC(text, sizeof text, "Internal error for redundant system argument=%d\n", info);
        else snprintfC(text, sizeof text, "Redundant linear system was too singular, rank=%d\n", info - 1);
        krt::KorvaneMessageError(text);
        return 0;
    }
    int rank = steps;
    // A singular step past rowLimit just ends the rank there, and the pivots from that step on are
    // cleared.
    if (info != 0) {  // the failing step lies beyond the row limit
        rank = info - 1;
        for (int k = info; k <= a; ++k) {
            iw.rowPivots[k - 1] = 0;
            iw.columnPivots[k - 1] = 0;
        }
    }
    int* rowWords = selection;
    int* columnWords = selection + m;
    // Each word keeps its done and change bits, moves its pivot bit one place up and starts with
    // the pivot bit set. Rows and columns outside the rank drop that bit below.
    for (int i = 0; i < m + n; ++i) {
        const int word = selection[i];
        selection[i] = (word & (kSelectionDone | kSelectionChanged | kSelectionCountChanged)) +
                       2 * (word & kSelectionPivot) + kSelectionPivot;
    }
    for (int i = 1; i <= m; ++i)
        if (positionAfterPivots(i, rank, iw.rowPivots) > rank) rowWords[i - 1] &= ~kSelectionPivot;
    int k = 0;
    for (int j = 1; j <= n; ++j) {
        if (positionAfterPivots(j, rank, iw.columnPivots) <= rank) continue;
        columnWords[j - 1] &= ~kSelectionPivot;
        ++k;
        // When P is given, each non-pivot column gets a unit column, with k counting those columns
        // in order.
        if (p) {
            for (int i = 1; i <= n; ++i) at(p, n, i, k) = 0.0;
            at(p, n, j, k) = 1.0;
        }
    }
    // Marks every word done. Words whose low three bits are exactly done with pivot, or done with
    // previous pivot, are flagged changed, and they also get the count flag when the pivot totals
    // before and after differ.
    auto markChanges = [](int* words, int count) {
        int previous = 0, current = 0;
        for (int i = 0; i < count; ++i) {
            if (words[i] & kSelectionPreviousPivot) ++previous;
            if (words[i] & kSelectionPivot) ++current;
        }
        for (int i = 0; i < count; ++i) {
            words[i] |= kSelectionDone;
            const int low = words[i] & 7;
            if (low == (kSelectionDone | kSelectionPivot) || low == (kSelectionDone | kSelectionPreviousPivot)) {
                words[i] |= kSelectionChanged;
                if (previous != current) words[i] |= kSelectionCountChanged;
            }
        }
    };
    markChanges(rowWords, m);
    markChanges(columnWords, n);
    // Forms y = P' x over the n - rank selected columns.
    if (p && x && y) {
        for (int c = 1; c <= n - rank; ++c) {
            double sum = 0.0;
            for (int j = 1; j <= n; ++j) sum += at(p, n, j, c) * x[j - 1];
            y[c - 1] = sum;
        }
    }
    return 0;
}

int ComputePfull(const double* source, double* w, int stride, int m, int n, int rowLimit, int a, int* iwork,
                 int* selection, double* p, const double* x, double* y) {
    return ComputePfull3(source, w, stride, m, n, rowLimit, a, 0, iwork, selection, p, x, y);
}

int CheckPfull3(const double* source, double* w, int stride, int m, int n, int rowLimit, int a, int columnLimit,
                int* iwork, const int* selection) {
    if (selectionEvaluationMode() != 0) return 0;
    if (!completeSizesValid(stride, m, n, a)) return 1;
    const int steps = std::min({a, m, n});
    const CompleteWork iw = splitComplete(iwork, m, n, a);
    // The trial copies receive the new pivots, while the flags are built from the stored ones.
    std::copy(iw.rowPivots, iw.rowPivots + a, iw.trialRows);
    std::copy(iw.columnPivots, iw.columnPivots + a, iw.trialColumns);
    copyStrided(source, stride, m, n, w);
    selectionFromPivots2(steps, n, m, iw.rowPivots, iw.columnPivots, iw.rowFlags, iw.columnFlags);
    int info = 0;
    dgeff2(m, n, columnLimit, rowLimit, steps, w, std::max(1, m), iw.trialRows, iw.trialColumns, iw.rowFlags,
           iw.columnFlags, &info);
    int rank = steps;
    if (info != 0) {
        // A singular step within rowLimit counts as a change.
        if (info <= rowLimit) return 1;
        rank = info - 1;
    }
    int rowsWithout = 0;
    for (int i = 1; i <= m; ++i) {
        if (!(selection[i - 1] & kSelectionPivot)) ++rowsWithout;
        // A row beyond the rank still marked pivot, a different number of non-pivot rows, or a
        // column beyond the rank marked pivot each return 1.
        if (positionAfterPivots(i, rank, iw.trialRows) > rank && (selection[i - 1] & kSelectionPivot)) return 1;
    }
    if (rowsWithout != m - rank) return 1;
    for (int j = 1; j <= n; ++j)
        if (positionAfterPivots(j, rank, iw.trialColumns) > rank && (selection[m + j - 1] & kSelectionPivot)) return 1;
    return 0;
}

int CheckPfull(const double* source, double* w, int stride, int m, int n, int rowLimit, int a, int* iwork,
               const int* selection) {
    return CheckPfull3(source, w, stride, m, n, rowLimit, a, 0, iwork, selection);
}

}  // extern "C"
