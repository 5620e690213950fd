// LU factorisations for state selection whose pivot choice prefers the
// previous selection: an entry in a flagged row (or column) competes with its
// magnitude times the instance's pivot weight. Flags travel with the
// interchanges. Argument errors go to the LU error handler under the LAPACK
// routine names and give a negative info; the routines never print.
#pragma once

namespace krt {

// Unblocked LU with complete pivoting over K steps. Steps up to the row limit
// search rows j..rowLimit only; with a column limit >= j, columns beyond it
// count as zero. info: 0, the first step whose pivot was rejected (zero, or
// not above 1e-8 beyond the row limit), or minus the bad argument's number.
void dgeff2(int m, int n, int columnLimit, int rowLimit, int k, double* a, int lda, int* rowPivots,
            int* columnPivots, int* rowFlags, int* columnFlags, int* info);

// LAPACK's DGETF2 and DGETRF with a row-flag vector (null: no flags); under
// these names so that they never stand in for the LAPACK routines.
void weightedGetf2(int m, int n, double* a, int lda, int* pivots, int* rowFlags, int* info);
void weightedGetrf(int m, int n, double* a, int lda, int* pivots, int* rowFlags, int* info);

// Position (1-based) that index i takes after the interchanges k <-> pivots(k),
// k = 1..count, stopping at the first zero pivot.
int positionAfterPivots(int i, int count, const int* pivots);

// flags(i) = 1 for the indices i = 1..n that were not among the first count
// pivots (see the definition for pivot vectors that end early), else 0.
void selectionFromPivots(int count, int n, const int* pivots, int* flags);
void selectionFromPivots2(int count, int columnCount, int rowCount, const int* rowPivots, const int* columnPivots,
                          int* rowFlags, int* columnFlags);

}  // namespace krt
