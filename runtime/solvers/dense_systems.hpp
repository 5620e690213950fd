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
