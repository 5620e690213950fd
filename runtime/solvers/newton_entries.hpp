// Entries of the Newton solver: the exported nonlinear-system entries that
// compiled models call in a reverse-communication loop (tracing, checks of
// the residuals, per-system counters, reports), the set-up that lays the
// workspaces out for the core, and the short entry of the initial-value
// calculation.
//
// Workspaces: the real workspace holds at least n(n+15)/2 + 20 values, the
// integer workspace 20 + n ints (words 21 .. 20+n are the column pivots).
#pragma once

#include "runtime/base/export.hpp"

namespace krt {

// Logging flag bits of a nonlinear system beyond the core's.
inline constexpr int kNewtonFlagQuiet = 0x400;
inline constexpr int kNewtonFlagCollectTags = 0x20000;
inline constexpr int kNewtonFlagLongReport = 0x40000;

// Length of the real workspace for n unknowns.
inline constexpr int newtonRealWorkLength(int n) { return n * (n + 15) / 2 + 20; }
inline constexpr int newtonIntWorkLength(int n) { return 20 + n; }

// Lays the workspaces out and calls the core. jacMode: 1 analytic Jacobian,
// 2 numeric, 3 numeric with the first Jacobian given in fjac. info -1: the
// real workspace is too small. A stop code 5 is returned as 4.
void newtonSetup_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double* q, double* r,
                  int ioff, double tol1, double tol2, int* info, double* rwork, int lrw, int* iwork,
                  const double* nominal, const char* const* names, int* pivots, int flags, int fullNewton,
                  int strict, int* budget);

// The initial-value calculation's entry: no pivoting, no names, no messages.
int newtonSolve_(int* status, int* jacMode, int* n, double* x, double* f, double* fjac, double* tol1,
                 double* tol2, int* info, double* rwork, int* lrw, int* iwork);

}  // namespace krt

extern "C" {

#if defined(KRT_VARIANT_ALTIVEX)
#define KRT_NEWTON_BUDGET
#else
#define KRT_NEWTON_BUDGET , int* budget
#endif

KRT_API void vtrnon8_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double* q, double* r,
                      int ioff, double tol1, double tol2, int* info, double* rwork, int lrw, int* iwork, int flags,
                      int fullNewton, int sys, double time, int* calls, int* jacs, int nsys,
                      const char* const* names, double* nominal, int* failed, const char* tag, int simulating,
                      int* reported, int strict KRT_NEWTON_BUDGET);
KRT_API void vtrnon7_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double tol1,
                      double tol2, int* info, double* rwork, int lrw, int* iwork, int flags, int fullNewton,
                      int sys, double time, int* calls, int* jacs, int nsys, const char* const* names,
                      double* nominal, int* failed, const char* tag, int simulating, int* reported,
                      int strict KRT_NEWTON_BUDGET);
KRT_API void vtrnon6_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double tol1,
                      double tol2, int* info, double* rwork, int lrw, int* iwork, int flags, int fullNewton,
                      int sys, double time, int* calls, int* jacs, int nsys, const char* const* names,
                      double* nominal, int* failed);
KRT_API void vtrnon5_(int* status, int jacMode, int n, double* x, double* f, double* fjac, double tol1,
                      double tol2, int* info, double* rwork, int lrw, int* iwork, int flags, int sys, double time,
                      int* calls, int* jacs, int nsys, const char* const* names, double* nominal, int* failed);

}  // extern "C"
