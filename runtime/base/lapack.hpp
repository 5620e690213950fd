// Prototypes of the LAPACK routines the run-time calls (Fortran calling
// convention: every argument by reference, matrices column-major).
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

// LU factorisation with partial pivoting of an m x n matrix.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Solves A X = B (trans "N") or A^T X = B with the factors of dgetrf_.
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info, ftnlen transLength);

}  // extern "C"
