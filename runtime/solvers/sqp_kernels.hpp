// Kernels of the SQP optimiser: Householder and Givens transformations, the
// non-negative least-squares solver, least-distance programming, the
// equality-constrained least-distance problem, the quadratic subproblem and
// the update of the L D L' factors of the quasi-Newton matrix.
//
// Matrices are column-major with an explicit leading dimension; indices are
// 0-based. The members that can fail return 0 or the optimiser's error code.
#pragma once

namespace krt {

// Error codes of the optimiser's members.
enum SqpError : int {
    kSqpBadMode = 1,
    kSqpNoObjective = 2,
    kSqpWorkTooSmall = 3,
    kSqpIterationLimit = 8,
    kSqpNoDescent = 10,
    kSqpZeroCurvature = 11,
    kSqpNnlsDimension = 12,
    kSqpNnlsIterations = 13,
    kSqpSingularEqualities = 14,
    kSqpLdpDimension = 15,
    kSqpIncompatible = 16,
};

// Householder transformation I + u u' / (up * u[pivot]) on the elements
// pivot and l1 .. m-1 of vectors (stride iue for u). mode 1 constructs it from
// u (u[pivot] and up receive its pivot values) and applies it to ncv vectors
// of c (element stride ice, vector stride icv); mode 2 only applies it.
// Nothing happens when pivot is not below l1, l1 is not below m, or u is zero.
void householderH12(int mode, int pivot, int l1, int m, double* u, int iue, double* up, double* c, int ice, int icv,
                    int ncv);

// Rotation with c = a/sig, s = b/sig, sig = sqrt(a^2 + b^2) without overflow;
// a = b = 0 gives c = 0, s = 1, sig = 0.
void givensConstruct(double a, double b, double* c, double* s, double* sig);
// x' = c x + s y, y' = c y - s x.
void givensApply(double c, double s, double* x, double* y);

// z = alpha x + y element by element; n <= 0 does nothing.
void axpyTo(int n, double alpha, const double* x, int incx, const double* y, int incy, double* z, int incz);

// Non-negative least squares: minimise |A x - b| for x >= 0. A (m x n, leading
// dimension lda) and b are overwritten; w (n) receives the dual vector, zz (m)
// and index (n) are scratch. At most 3 n iterations of the main loop.
int RPNNLS(double* a, int lda, int m, int n, double* b, double* x, double* rnorm, double* w, double* zz, int* index);

// Least-distance programming: minimise |x| subject to G x >= h (G mg x n).
// Scratch: e ((n + 1) x mg), f and zz (n + 1 each), w (mg), index (mg).
// On success x (n) is the solution, lambda (mg) the multipliers and xnorm |x|.
int RPLDPI(const double* g, int ldg, int mg, int n, const double* h, double* x, double* xnorm, double* lambda,
           double* e, double* f, double* zz, double* w, int* index);

// Work space of the least-distance problems for at most nv variables and
// `rows` constraint rows, of which meq are equalities.
struct LdpWork {
    double* nnlsMatrix;  // (nv + 1) x (rows - meq)
    double* nnlsRhs;     // nv + 1
    double* nnlsZz;      // nv + 1
    double* nnlsX;       // rows - meq
    double* nnlsW;       // rows - meq
    double* up;          // max(nv, meq): pivots of the Householder eliminations
    int* index;          // rows - meq
};

// Minimise |y| subject to the first meq rows of C y = d and the next mg rows
// of C y >= d (C: (meq + mg) x nv, leading dimension ldc; both are
// overwritten). On success y (nv) is the solution and d holds the multipliers
// of the rows in their order.
int RPLDPC(double* c, int ldc, int meq, int mg, int nv, double* d, double* y, const LdpWork& work);

// The quadratic subproblem: minimise |R s + b| with R = D^(1/2) L', b = D^(-1/2)
// L^(-1) g (L unit lower triangular with D on its diagonal, leading dimension
// ldl) subject to a_j' s + c_j = 0 (j < meq), a_j' s + c_j >= 0 (meq <= j < m),
// lo <= s <= hi (bounds beyond 1e19 in magnitude are left out). a is m x nv
// with leading dimension lda. r (m + 2 nv) receives the multipliers of the
// general constraints, then of the lower and of the upper bounds.
// Scratch: rows = m + 2 nv; cmat (rows x nv) followed by r is one block of
// rows (nv + 1) values; y (nv); work as for RPLDPC.
int RPLLSQ(const double* ld, int ldl, const double* g, int nv, const double* a, int lda, const double* c, int m,
           int meq, const double* lo, const double* hi, double* s, double* cmat, double* r, double* y,
           const LdpWork& work);

// L D L' := L D L' + u u' - v v' (L unit lower triangular stored with D on its
// diagonal, n x n with leading dimension lda); u and v are overwritten.
void ldlUpdate(int n, int lda, double* ld, double* u, double* v);

}  // namespace krt
