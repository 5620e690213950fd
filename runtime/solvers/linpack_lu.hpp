// LU factorisation and solves of the integrators' iteration matrices, after
// the LINPACK routines of the same names: full and band storage, by-reference
// arguments, 1-based pivots. Singularity is reported only through info.
#pragma once

namespace krt {

// Gaussian elimination with partial pivoting of the n-by-n matrix a (leading
// dimension lda) in place; info = 0, or the index of the last zero pivot.
void dgefa_(double* a, const int* lda, const int* n, int* ipvt, int* info);
// Solves with the factors of dgefa_: job 0 a x = b, other jobs a' x = b.
void dgesl_(const double* a, const int* lda, const int* n, const int* ipvt, double* b, const int* job);
// Band LU with partial pivoting; abd holds 2 ml + mu + 1 rows (band from row ml + 1).
void dgbfa_(double* abd, const int* lda, const int* n, const int* ml, const int* mu, int* ipvt, int* info);
// Solves with the band factors of dgbfa_: job 0 a x = b, other jobs a' x = b.
void dgbsl_(const double* abd, const int* lda, const int* n, const int* ml, const int* mu, const int* ipvt,
            double* b, const int* job);
// 1-norm, dgefa_ and the estimate of the reciprocal condition number.
void dgeco_(double* a, const int* lda, const int* n, int* ipvt, double* rcond, double* z);

}  // namespace krt
