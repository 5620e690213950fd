// Prototypes of the BLAS and LAPACK routines the nonlinear solvers and their
// tests call (by-reference convention).
#pragma once

extern "C" {

// Euclidean norm of n elements of x with stride incx.
double dnrm2_(const int* n, const double* x, const int* incx);

// QR factorisation with column pivoting (the tests' reference).
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work,
             const int* lwork, int* info);

}  // extern "C"
