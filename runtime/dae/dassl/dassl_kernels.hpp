// The small kernels of the DASSL family: error weights, the weighted RMS
// norm, interpolation in the modified divided differences and the solve with
// the factored iteration matrix. Arguments by reference, arrays 1-based in
// the published sense (element k of a C array is component k + 1).
#pragma once

#include <cstdint>
#include <limits>

namespace krt {

// Unit round-off of the DASSL family: fixed at 1e-14, or the machine epsilon
// in a build made to compare step sequences with other implementations.
#ifdef KRT_UROUND_EPS
inline constexpr double kDasslUround = std::numeric_limits<double>::epsilon();
#else
inline constexpr double kDasslUround = 1e-14;
#endif

// Positions in the integer work array shared by the step, the matrix and the
// solve (1-based, as the work-array tables number them).
enum DasslIwork : int {
    kIwML = 1,
    kIwMU = 2,
    kIwMaxOrd = 3,
    kIwMtype = 4,
    kIwK = 7,        // order of the next step
    kIwKold = 8,     // order of the last step
    kIwNs = 9,       // steps taken with the current step size
    kIwNst = 11,
    kIwNre = 12,
    kIwNje = 13,
    kIwNetf = 14,
    kIwNcfn = 15,
    kIwPivots = 21,
};

// Positions in the real work array of every driver of the family (1-based).
enum DasslRwork : int {
    kRwTstop = 1,
    kRwHmax = 2,
    kRwH = 3,
    kRwTn = 4,
    kRwCj = 5,
    kRwCjold = 6,
    kRwHold = 7,
    kRwS = 8,
    kRwUround = 9,
    kRwAlpha = 11,
    kRwBeta = 17,
    kRwGamma = 23,
    kRwPsi = 29,
    kRwSigma = 35,
};

// Iteration-matrix kinds.
enum DasslMatrixType : int {
    kMatrixDenseAnalytic = 1,
    kMatrixDenseDifferences = 2,
    kMatrixNone = 3,
    kMatrixBandAnalytic = 4,
    kMatrixBandDifferences = 5,
};

// WT(I) = RTOLI * |Y(I)| + ATOLI, per component when *iwt != 0.
int dasslWeights_(const int* neq, const int* iwt, const double* rtol, const double* atol, const double* y,
                  double* wt);
// Weighted root-mean-square norm of v, scaled by its largest component.
double dasslNorm_(const int* neq, const double* v, const double* wt, const double* rpar);
// Solution and derivative at xout from the differences phi (neq x kold+1).
int dasslInterpolate_(const double* x, const double* xout, double* yout, double* ypout, const int* neq,
                      const int* kold, const double* phi, const double* psi);
// Solves with the factored iteration matrix in wm, in place of delta.
int dasslSolve_(const int* neq, double* delta, const double* wm, const std::int32_t* iwm);

}  // namespace krt
