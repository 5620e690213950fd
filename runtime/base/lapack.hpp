// Prototypes of the LAPACK and BLAS routines the run-time calls (reference
// Fortran interface: every argument by reference, column-major arrays, and
// one hidden length argument per character argument, appended in order).
// They sit in the base so that the solvers and the model services (impulses)
// share one set.
#pragma once

#include <cstddef>

extern "C" {

// BLAS level 1
int idamax_(const int* n, const double* x, const int* incx);
// Sum of the absolute values of n elements of x taken with stride incx.
double dasum_(const int* n, const double* x, const int* incx);
// Euclidean norm of n elements of x with stride incx.
double dnrm2_(const int* n, const double* x, const int* incx);
// Dot product of n elements of x and y, each read with its own stride.
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
// In place y := alpha*x + y over n elements; x is only read.
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy);
// In place x := alpha*x over n elements with stride incx.
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
// Copies n elements of x into y; the two strides may differ.
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
// Exchanges n elements of x and y in place.
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);

// BLAS level 2 and 3
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy, std::size_t transLen);
// Rank-one update A := alpha*x*y' + A of the m x n matrix a. It has no character argument, so it
// takes no hidden length.
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx, const double* y,
           const int* incy, double* a, const int* lda);
// Solves a triangular system with several right-hand sides and overwrites b with the solution. Its
// four character arguments get four hidden lengths, in the order side, uplo, transa, diag.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t sideLen,
            std::size_t uploLen, std::size_t transaLen, std::size_t diagLen);
// C := alpha*op(A)*op(B) + beta*C. There are two hidden lengths, one for transa and one for
// transb.
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t transaLen, std::size_t transbLen);

// LAPACK
double dlamch_(const char* cmach, std::size_t cmachLen);
// Returns a tuning value, such as a block size, for the routine given by name. name and opts each
// take a hidden length.
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2, const int* n3,
            const int* n4, std::size_t nameLen, std::size_t optsLen);
// Applies the row interchanges ipiv(k1..k2) to the n columns of a.
void dlaswp_(const int* n, double* a, const int* lda, const int* k1, const int* k2, const int* ipiv,
             const int* incx);
// Computes row and column scale factors r and c that equilibrate a. A positive info reports a row
// or column that is exactly zero.
void dgeequ_(const int* m, const int* n, const double* a, const int* lda, double* r, double* c, double* rowcnd,
             double* colcnd, double* amax, int* info);
// Applies the scale factors from dgeequ_ when they are worthwhile. equed is an output character
// that tells which scaling was done.
void dlaqge_(const int* m, const int* n, double* a, const int* lda, const double* r, const double* c,
             const double* rowcnd, const double* colcnd, const double* amax, char* equed, std::size_t equedLen);
// Blocked LU factorisation with partial pivoting. A positive info means a pivot U(info,info) is
// exactly zero.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Unblocked form of dgetrf_, with the same ipiv and info meaning.
void dgetf2_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// QR factorisation with column pivoting (the tests' reference).
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work,
             const int* lwork, int* info);
// Solves with the LU factors and the ipiv from dgetrf_ or dgetf2_. a and ipiv must come from the
// same factorisation.
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info, std::size_t transLen);
// Returns a norm of a chosen by the norm character. work is only read for the infinity norm and
// then needs m elements.
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda, double* work,
               std::size_t normLen);
// Estimates the reciprocal condition number from LU factors. anorm must be the norm of the
// unfactored matrix, in the same norm as the norm argument.
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm, double* rcond,
             double* work, int* iwork, int* info, std::size_t normLen);
// QR factorisation with column pivoting. Nonzero entries of jpvt on input fix those columns at the
// front.
void dgeqpf_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work,
             int* info);
// One step of incremental condition estimation. It updates a singular-value estimate sest to
// sestpr when a column is appended and returns the rotation s, c.
void dlaic1_(const int* job, const int* j, const double* x, const double* sest, const double* w,
             const double* gamma, double* sestpr, double* s, double* c);
// Reduces an upper trapezoidal matrix to upper triangular form by orthogonal transformations kept
// in a and tau.
void dtzrqf_(const int* m, const int* n, double* a, const int* lda, double* tau, int* info);
// Applies Q, or its transpose, from a QR factorisation held in a and tau to c, unblocked. It takes
// two hidden lengths.
void dorm2r_(const char* side, const char* trans, const int* m, const int* n, const int* k, const double* a,
             const int* lda, const double* tau, double* c, const int* ldc, double* work, int* info,
             std::size_t sideLen, std::size_t transLen);
// Applies one elementary reflector, as made by dtzrqf_, to the pair of blocks c1 and c2.
void dlatzm_(const char* side, const int* m, const int* n, const double* v, const int* incv, const double* tau,
             double* c1, double* c2, const int* ldc, double* work, std::size_t sideLen);

}  // extern "C"
