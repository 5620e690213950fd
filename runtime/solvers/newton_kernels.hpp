// Dense kernels of the trust-region (dogleg) nonlinear solvers: an
// overflow-safe norm, Householder QR with column pivoting, formation of Q,
// the dogleg step, the rank-one update of the triangular factor with its plane
// rotations, and a reverse-communication numeric Jacobian.
//
// Conventions: vectors are 0-based C arrays of length n; matrices are
// column-major with a leading dimension; the triangular factor R of an n x n
// matrix is packed row by row, upper triangle only (n(n+1)/2 values). A pivot
// array holds, 1-based, for each column position of R the unknown whose column
// stands there. The kernels allocate nothing and keep no state of their own.
#pragma once

namespace krt {

inline constexpr double kMachineEpsilon = 2.220446049250313e-16;
inline constexpr double kLargestDouble = 1.7976931348623157e308;

// Logging flag bits of a nonlinear system that the kernels and the core read.
inline constexpr int kNewtonFlagTrace = 0x40;
inline constexpr int kNewtonFlagVectors = 0x80;
inline constexpr int kNewtonFlagDiagnostics = 0x100;

// Euclidean norm without overflow. A non-finite element among two or more
// gives the largest double; a single element gives its magnitude as it is.
double safeEuclideanNorm(int n, const double* v);

// Householder QR of the m x n matrix a (in place: Householder vectors on and
// below the diagonal, R above it, the diagonal of R in rdiag). With pivot set,
// columns are chosen by largest remaining norm and ipvt (length ipvtLength >= n)
// receives the order. acnorm: the original column norms; work: n scratch values.
// With kNewtonFlagDiagnostics in flags, columns whose remaining norm is below
// 1e-9 are reported by name (names may be null) and value x[ipvt_j - 1].
void pivotedQrFactor(int m, int n, double* a, int lda, bool pivot, int* ipvt, int ipvtLength, double* rdiag,
                     double* acnorm, double* work, const char* const* names, const double* x, int flags);

// b becomes Q^T b, with Q given by the Householder vectors that
// pivotedQrFactor left in the n x n matrix a.
void applyHouseholderTranspose(int n, const double* a, int lda, double* b);

// Packs R (above the diagonal of a, its diagonal in rdiag) row by row into r;
// true when a diagonal element is zero.
bool packUpperFactor(int n, const double* a, int lda, const double* rdiag, double* r);

// Forms the m x m orthogonal Q in a from the Householder vectors left there by
// pivotedQrFactor (m >= n). work: m scratch values.
void formOrthogonalQ(int m, int n, double* a, int lda, double* work);

// Dogleg step p for R (packed, lr values), scales d, Q-transposed residual qtb
// and bound delta. With a pivot array, R's columns stand in that order and p is
// returned in the unknowns' order. fullNewton returns the Gauss-Newton step
// whatever its length. overflowGuard rescales back-substitution components
// beyond 1e200 (the Newton solver's form; the plain Powell hybrid has none).
void doglegStep(int n, const double* r, int lr, const double* d, const double* qtb, double delta, double* p,
                double* work1, double* work2, const int* ipvt, bool fullNewton, bool overflowGuard = true);

// Rank-one update: replaces R (m = n rows here) by the triangular factor of
// R + u v^T, where u lives in R's row space and v is indexed by unknowns (taken
// in pivot order when ipvt is given). The rotations are returned encoded in u
// (first set) and w (second set), for applyRotationPairs. sing is set when a
// diagonal element of the result is zero.
void rankOneUpdateR(int m, int n, double* r, int lr, const double* v, double* u, double* w, bool& sing,
                    const int* ipvt);

// Multiplies the m x n matrix a from the right by the rotations encoded in u
// and w by rankOneUpdateR.
void applyRotationPairs(int m, int n, double* a, int lda, const double* u, const double* w);

// Saved values of a numeric Jacobian in progress.
struct NumericJacobianSaved {
    double* reals;  // 3: value of the perturbed unknown, step, relative step
    int* ints;      // 2: column (1-based), direction (1 forward, -1 central back, -2 retry back)
};

// Switches of the numeric Jacobian.
struct NumericJacobianOptions {
    bool central = false;      // central differences, relative step 1e-6
    bool diagnostics = false;  // report elements that disagree
    bool analytic = false;     // the array holds an analytic Jacobian to compare with
};

// Answers of numericJacobianStep and the meaning of its sub-state.
enum : int { kNumJacDone = 0, kNumJacEvaluate = 1, kNumJacGaveUp = 2 };
enum : int { kNumJacStart = 0, kNumJacPending = 1, kNumJacFailed = 2 };

// Reverse-communication forward (or central) difference Jacobian, one column
// per request. sub: kNumJacStart to begin, kNumJacPending after a successful
// evaluation at x, kNumJacFailed after a failed one. m values are differenced:
// f (m = n) or, in the variant, the second outputs `second` (m values) into
// jac with leading dimension ldjac. saved: m (+ n in the variant) values.
// A failed forward evaluation is retried once backwards; a second failure
// restores f and gives up.
int numericJacobianStep(int& sub, int n, int m, double* x, double* f, double* second, double* jac, int ldjac,
                        const double* nominal, double* saved, NumericJacobianSaved state,
                        NumericJacobianOptions options, const char* const* names);

}  // namespace krt
