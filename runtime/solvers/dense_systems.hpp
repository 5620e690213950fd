// Dense linear systems A x = b of compiled models: LU with a condition
// estimate, falling back to a rank-revealing QR that gives the minimum-norm
// (or closest-to-x0) solution of a singular system; factors kept in the
// caller's work arrays for reuse; reports that name the unknowns which cannot
// be uniquely computed. All arguments by reference, 1-based in messages.
#pragma once

#include "runtime/base/export.hpp"

namespace krt {

// Rank tolerances: 1e7 and 1e11 times the double-precision machine epsilon.
inline constexpr double kRankTolerance = 2.220446049250313e-09;
inline constexpr double kLargeRankTolerance = 2.220446049250313e-05;

// Bits of the mode word.
inline constexpr int kModeSkipLu = 1;
inline constexpr int kModeEquilibrate = 2;

// Bits of the state word: which factors dwork holds, and the scaling applied.
inline constexpr int kStateLuFactors = 1;
inline constexpr int kStateQrFactors = 2;
inline constexpr int kStateFactorMask = 3;
inline constexpr int kStateRowsScaled = 0x100;
inline constexpr int kStateColumnsScaled = 0x200;

// Results of the solver cores.
inline constexpr int kSolved = 0;
inline constexpr int kSingularAccepted = 1;
inline constexpr int kRejected = 2;

// States of the reverse-communication driver VTRLIN: negative to start; the
// caller answers kVtrlinResidualAtZero after evaluating the residual at x = 0
// and kVtrlinColumn after each unit vector; kVtrlinDone once x holds the
// solution.
inline constexpr int kVtrlinDone = 0;
inline constexpr int kVtrlinResidualAtZero = 1;
inline constexpr int kVtrlinColumn = 3;

// Solves the linear system r(x) = 0 of a residual r(x) = A x - b that the
// caller evaluates: with *state negative it sets x = 0 and asks for r(0)
// (state 1); then it sets x to each unit vector e_j in turn and asks for
// r(e_j) (state 3), taking column j of A as r(e_j) - r(0); after the last
// column it solves A x = -r(0) with vtrli1_ into x and sets the state to 0.
// residual holds the caller's answer on each return with state 1 or 3. a
// (lda >= n) receives A; dwork (n*n + 4n doubles) and iwork (3n ints) are
// vtrli1_'s work arrays and carry -r(0) and the column number between calls.
// Any other state prints "... Wrong input argument of VTRLIN, InvRev = "
// with the value and sets the error flag.
int VTRLIN(int* state, const int* systemNumber, const int* mode, double* a, const int* lda, const int* n,
           double* x, const double* residual, const double* time, const int* reportSwitch, const int* flagWord,
           double* dwork, int* iwork, int* errorFlag, const char* equationText);

// Clears the n-by-n matrix a (leading dimension lda) and the right-hand side
// b (n values, may be null). Refuses, with "--- Too large matrix. MaxMat in
// dsmodel needs to be increased.", when lda is smaller than n, and returns 1
// then; 0 otherwise.
int VTRCLR(const int* n, const int* lda, double* a, double* b);

// Orders up to which the QR path runs on plain loops instead of the LAPACK
// routines (same operations in the same order: same factors, ranks and
// solutions); larger systems and non-finite matrices take the LAPACK calls.
inline constexpr int kSmallSystemOrder = 16;
enum class DenseKernels { automatic, lapack };

// One step of the incremental condition estimate of a triangle, as LAPACK's
// DLAIC1 computes it (the small-system kernels' form): from the estimate sest
// of the largest (job 1) or smallest (job 2) singular value of the leading j
// columns with its vector x, and the new column (w above the diagonal, gamma
// on it), the new estimate sestpr and the sine s and cosine c of the updated
// vector [s x; c].
void incrementalConditionStep(int job, int j, const double* x, double sest, const double* w, double gamma,
                              double& sestpr, double& s, double& c);

// The body of vtrlqr5_ (same arguments), with the choice of kernels.
int solveDenseCore(DenseKernels kernels, const int* mode, const double* a, const int* lda, const int* n, double* x,
                   const double* x0, const double* rankTolerance, int* iwork, double* dwork, int* flags, int* state,
                   int* result, const int* systemNumber, const char* const* names, const int* options,
                   const double* residualScale);

}  // namespace krt

extern "C" {

// The solver core: dwork of n*n + 6n doubles, iwork of n + 1 ints (pivots,
// rank), flags of n ints; x holds b on entry and the solution on return.
KRT_API int vtrlqr5_(const int* mode, const double* a, const int* lda, const int* n, double* x, const double* x0,
                     const double* rankTolerance, int* iwork, double* dwork, int* flags, int* state, int* result,
                     const int* systemNumber, const char* const* names, const int* options,
                     const double* residualScale);

// The plain core: mode 0 LU first, 1 QR at once (overwrites a), other modes
// do nothing; dwork of n*n + 4n doubles, pivots of 2n ints.
KRT_API int vtrlqr_(const int* mode, double* a, const int* lda, const int* n, double* x, const double* rankTolerance,
                    int* flags, double* dwork, int* pivots, int* result);

#if defined(KRT_VARIANT_ALTIVEX)
int vtrli5_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* x0, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
            int* iwork, int* state, const char* const* names, int* errorFlag, const int* options);
// The model library's short form (no names, no options).
int vtrli3_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork, int* state,
            int* errorFlag);
#else
KRT_API int vtrli5_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n,
                    double* x, const double* x0, const double* time, const int* reportSwitch, const int* flagWord,
                    double* dwork, int* iwork, int* state, const char* const* names, int* errorFlag,
                    const int* options, const double* residualScale, const char* equationText);
KRT_API int vtrli3_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n,
                    double* x, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
                    int* iwork, int* state, const char* const* names, int* errorFlag);
KRT_API int vtrli2_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n,
                    double* x, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
                    int* iwork, int* state, int* errorFlag);
#endif
KRT_API int vtrli4_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n,
                    double* x, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
                    int* iwork, int* state, const char* const* names, int* errorFlag, const int* options);

// Plain solve through vtrlqr_ with the rank tolerance 1e7 eps: dwork of
// n*n + 4n doubles, iwork of 3n ints (flags, pivots, workspace); a may be
// overwritten.
KRT_API int vtrli1_(const int* systemNumber, const int* mode, double* a, const int* lda, const int* n, double* x,
                    const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork,
                    int* errorFlag, const char* equationText);

KRT_API int vtrmdp_(void);

}  // extern "C"
