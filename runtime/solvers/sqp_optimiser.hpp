// The SQP optimiser of the initial-value calculation: minimises one function,
// or the smoothed maximum of several, of N variables subject to equality and
// inequality constraint functions and bounds. Reverse communication: every
// call returns a point at which the caller evaluates all functions and calls
// again with their values; derivatives are finite differences. The state
// between calls lives in the current instance (SqpOptimiserState) and in the
// caller's work arrays.
#pragma once

namespace krt {

// Function types.
enum SqpFunctionType : int { kSqpObjective = 0, kSqpInequality = 1, kSqpEquality = 2 };

// Modes of RPMMOS.
enum SqpCallMode : int {
    kSqpStart = 0,
    kSqpNewIteration = 1,  // evaluate at x: a new iteration began
    kSqpLineStep = 2,      // evaluate at x: a line-search step
    kSqpDifference = 3,    // evaluate at x: a finite-difference step
    kSqpFinished = 4,
};

// Lengths of the caller's work arrays for m functions and n variables.
inline constexpr long sqpDoubleWorkLength(int m, int n) {
    return 11L * m + static_cast<long>(n) * (4L * m + 5L * n + 29) + 24;
}
inline constexpr long sqpIntWorkLength(int m, int n) { return 2L * n + 2L * m + 2; }
// Length of RPSLS1's work array for m constraints (meq equalities), n variables.
long sqpSubWorkLength(int m, int meq, int n);

// Stores the error code in the instance and its message in the thread's
// error-text buffer.
void RPERRT(int code);

// The outer driver. problem[0] is the number of functions M. types: M type
// codes (0 minimise, 1 F <= 1, 2 F = 1, others ignored). iterations: the limit
// on the first call, the count of iterations done afterwards. gradientMode 1
// forward, 2 central differences. Returns 0, or 1 on failure (mode 4 and the
// instance's error code tells why).
int RPMMOS(double* x, const int* n, const double* f, const int* problem, const int* types, const double* acc,
           int* iterations, const double* stepFactor, const double* scales, const double* xl, const double* xu,
           const int* gradientMode, const int* printFlag, int* mode, double* w, int* iw);

// Checks the work length and runs the SQP iteration (mode 0 start, 1 values
// at x, -1 derivatives at x). c holds the m constraint values (equalities
// first), g the n + 1 gradient values, a the la x (n + 1) Jacobian. On mode 0
// with a short work array, mode receives the required length.
int RPSLS1(int m, int meq, int la, int n, double* x, const double* xl, const double* xu, double f, double* c,
           double* g, double* a, double acc, int* iterations, int* mode, double* w, long lw, int* jw);

}  // namespace krt
