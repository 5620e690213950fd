/*
 * Builds square systems for state selection on column-major arrays addressed 1-based through at().
 * CreateJacFull1 and its wrappers keep the flagged rows of a redundant system and fill the rows
 * still missing with unit rows on columns whose flag is clear. DummyLinearVar1 and 1a compact the
 * non-zero candidate columns of a matrix and record per-column flags and their count in iwork from
 * index 3n on. The DummyLinearVar2 steps read that count, call ComputeP or CheckP on P and put P's
 * columns in as trailing rows with right sides from t = P' s. A counting pass must run before a
 * compaction without countFlag and before the 2a, 2b and 2c steps, since they use its stored count
 * and flags.
 */
#include "runtime/solvers/selection_assembly.hpp"

#include <algorithm>

#include "runtime/base/messages.hpp"
#include "runtime/solvers/state_selection.hpp"

namespace {

// Only bit 1 of each flag word is tested; any other bits are ignored.
constexpr int kKeepBit = 1;
constexpr char kLossOfRank[] = "Unexpected loss of rank for linear system.";

// Element (i, j), both 1-based, of a column-major array with leading dimension ld; the column
// offset is widened to long before multiplying.
inline double& at(double* a, int ld, int i, int j) { return a[(i - 1) + static_cast<long>(j - 1) * ld]; }
inline double at(const double* a, int ld, int i, int j) { return a[(i - 1) + static_cast<long>(j - 1) * ld]; }

// The count c and the column flags behind the selection work of a system of size n.
int& storedCount(int* iwork, int n) { return iwork[3 * n]; }
// The flag of column j sits at iwork[3n + j], just after the count, so j starts at 1; count and
// flags stay in the caller's iwork between calls.
int& columnFlag(int* iwork, int n, int j) { return iwork[3 * n + j]; }

bool columnNonZero(const double* a, int m, int j) {
    for (int i = 1; i <= m; ++i)
        if (!(at(a, m, i, j) == 0.0)) return true;  // NaN counts as non-zero
    return false;
}

// Rows first+1..n of A become the transposed columns 1.. of P, and x(i) = t(i - first).
void appendSelectionRows(double* a, double* x, int first, int n, int pColumns, const double* p, const double* t) {
    // Stops at row n or after pColumns rows, whichever comes first.
    for (int i = first + 1; i <= n && i - first <= pColumns; ++i) {
        for (int j = 1; j <= n; ++j) at(a, n, i, j) = at(p, n, j, i - first);
        x[i - 1] = t[i - first - 1];
    }
}

// t = P' s over the given columns of P (n rows).
void selectionProduct(const double* p, int n, int columns, const double* s, double* t) {
    for (int k = 1; k <= columns; ++k) {
        double sum = 0.0;
        for (int j = 1; j <= n; ++j) sum += at(p, n, j, k) * s[j - 1];
        t[k - 1] = sum;
    }
}

// Counting pass and compaction of DummyLinearVar1 and 1a: the non-zero
// columns among start+1..end move in order to start+1, ..., with x when given.
void compactColumns(int countFlag, double* a, double* x, int start, int end, int m, int* iwork, double* q) {
    int& count = storedCount(iwork, m);
    if (countFlag) {
        count = start;
        for (int j = start + 1; j <= end; ++j) {
            const int flag = columnNonZero(a, m, j) ? 1 : 0;
            if (q) {
                // The first half of q marks columns that are non-zero now but carried a zero flag
                // before this pass; the second half is cleared for DummyLinearVar2c to fill.
                q[j - start - 1] = (flag == 1 && columnFlag(iwork, m, j) == 0) ? 1.0 : 0.0;
                q[end - start + j - start - 1] = 0.0;
            }
            columnFlag(iwork, m, j) = flag;
            count += flag;
        }
    }
    // Example: start 2, end 5 and columns 3..5 flagged 1, 0, 1 give count 4, so column 5 moves to
    // 4; had all three been non-zero, count would equal end and nothing would move.
    if (count == end) return;
    int k = 0;
    for (int j = start + 1; j <= end; ++j) {
        if (!columnFlag(iwork, m, j)) continue;
        ++k;
        // Columns already at their target are not copied; columns past the count keep their old
        // contents.
        if (start + k == j) continue;
        for (int i = 1; i <= m; ++i) at(a, m, i, start + k) = at(a, m, i, j);
        if (x) x[start + k - 1] = x[j - 1];
    }
}

}  // namespace

extern "C" {

// flags holds m row flags followed by n column flags. Returns 0 when n rows were kept, otherwise
// the column of the last unit row. Example: m 3, n 3 and rows flagged 1, 0, 1 give k 2; with
// column 1 flagged and column 2 not, row 3 becomes the unit row on column 2 and 2 is returned.
int CreateJacFull1(const double* source, int sourceLd, double* destination, int destinationLd, int m, int n,
                   const int* flags) {
    int k = 0;
    for (int i = 1; i <= m && k < n; ++i) {  // never more than n rows
        if (!(flags[i - 1] & kKeepBit)) continue;
        ++k;
        for (int j = 1; j <= n; ++j) at(destination, destinationLd, k, j) = at(source, sourceLd, i, j);
    }
    if (k >= n) return 0;
    int column = 0;
    int last = 0;
    for (int row = k + 1; row <= n; ++row) {
        // Each added row takes the next column with a clear flag, so columns are used in rising
        // order, each at most once.
        do ++column;
        while (column <= n && (flags[m + column - 1] & kKeepBit));
        if (column > n) {  // too few free columns: the system has lost rank
            for (int r = row; r <= n; ++r)
                for (int j = 1; j <= n; ++j) at(destination, destinationLd, r, j) = 0.0;
            // The rows from this one on are already zeroed; the value returned is the last column
            // placed, 0 if none.
            krt::KorvaneMessageError(kLossOfRank);
            return last;
        }
        for (int j = 1; j <= n; ++j) at(destination, destinationLd, row, j) = 0.0;
        at(destination, destinationLd, row, column) = 1.0;
        last = column;
    }
    return last;
}

int CreateJacFull(const double* source, double* destination, int sourceLd, int m, int n, const int* flags) {
    // The destination gets leading dimension n.
    return CreateJacFull1(source, sourceLd, destination, n, m, n, flags);
}

void CreateJacFullLin(double* a, double* b, const double* v, int lda, int m, int n, const int* flags) {
    // In place: row i is only written into a row k <= i, so no row is overwritten before it is
    // read.
    CreateJacFull1(a, lda, a, lda, m, n, flags);
    int k = 0;
    for (int i = 1; i <= m && k < n; ++i)
        if (flags[i - 1] & kKeepBit) b[k++] = b[i - 1];
    for (int l = k + 1; l <= n; ++l) {
        // Without v the trailing entries of b are left as they were.
        if (!v) {
            krt::KorvaneMessageError(kLossOfRank);
            return;
        }
        b[l - 1] = v[l - k - 1];
    }
}

int DummyLinearVar1(int countFlag, double* a, const void*, const void*, int start, int end, int m, int* iwork) {
    compactColumns(countFlag, a, nullptr, start, end, m, iwork, nullptr);
    return 0;
}

int DummyLinearVar1a(int countFlag, double* a, const void*, double* x, int start, int end, int m, int* iwork,
                     const void*, double* q) {
    compactColumns(countFlag, a, x, start, end, m, iwork, q);
    return 0;
}

void DummyLinearVar2a(double* a, double* w, double* x, int count, const void*, int n, int* iwork, double* p,
                      const double* s, double* t) {
    // c is the count from the last counting pass, while count sets how many columns of P, n -
    // count, feed t and the new rows.
    const int c = storedCount(iwork, n);
    ComputeP(a, w, c, count, n, iwork, p);
    selectionProduct(p, n, n - count, s, t);
    appendSelectionRows(a, x, c, n, n - count, p, t);
}

int DummyLinearVar2b(double* a, double* w, double* x, const void*, int previousCount, int n, int* iwork, double* p,
                     const double* t) {
    const int c = storedCount(iwork, n);
    if (CheckP(a, w, c, n, iwork, p) == 1) krt::requestSelectionEvent();
    // Rows c+1..n of A are rewritten only when the count changed; otherwise they are kept and only
    // x is refreshed from t.
    if (previousCount != c) {
        for (int i = c + 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) at(a, n, i, j) = at(p, n, j, i - c);
    }
    for (int i = c + 1; i <= n; ++i) x[i - 1] = t[i - c - 1];
    return 0;
}

void DummyLinearVar2c(double* a, double* w, double* x, int start, int last, int n, int* iwork, double* p,
                      const double* s, double* t, double* d) {
    int row = start;
    for (int k = start + 1; k <= last; ++k) {
        // row follows the compacted position of column k, counting only flagged columns.
        if (columnFlag(iwork, n, k)) ++row;
        // The first half of d holds the markers written as q by DummyLinearVar1a; unmarked columns
        // are skipped.
        if (d[k - start - 1] == 0.0 || row < 1) continue;
        double product = 0.0;
        for (int j = 1; j <= n; ++j) product += at(a, n, row, j) * s[j - 1];
        x[row - 1] = product;
        d[last - start + k - start - 1] = product;
        // A zero product clears the marker, while the second half of d keeps the product.
        if (product == 0.0) d[k - start - 1] = 0.0;
    }
    const int c = storedCount(iwork, n);
    ComputeP(a, w, c, start, n, iwork, p);
    selectionProduct(p, n, n - start, s, t);
    appendSelectionRows(a, x, c, n, n - start, p, t);
}

int NonLinearRoutine(int n, int m, double* out, const int* flags, const double* in, const double* p, const double* v,
                     const double* s) {
    int k = 0;
    for (int i = 1; i <= n && k < m; ++i)
        if (flags[i - 1] & kKeepBit) out[k++] = in[i - 1];
    // Without p only the first k entries of out are written.
    if (!p) return 0;
    for (int i = k + 1; i <= m; ++i) {
        double sum = 0.0;
        for (int j = 1; j <= m; ++j) sum += at(p, m, j, i - k) * v[j - 1];
        // Example: n 3, m 3 with rows 1 and 3 flagged gives out(1..2) from in, then out(3) =
        // (column 1 of P)' v - s(1).
        out[i - 1] = sum - s[i - k - 1];
    }
    return 0;
}

}  // extern "C"
