// What the Nordsieck-history integrators share below the step: interpolation
// of the history, the Adams and BDF coefficients, error weights and the
// weighted norm.
#pragma once

#include <limits>

#include "runtime/ode/lsode/lsode_state.hpp"

namespace krt {

// Unit round-off of the Nordsieck integrators: fixed at 1e-14, or the machine
// epsilon in a build made to compare step sequences with the classic codes.
#ifdef KRT_UROUND_EPS
inline constexpr double kNordsieckUround = std::numeric_limits<double>::epsilon();
#else
inline constexpr double kNordsieckUround = 1e-14;
#endif

// DKY (NYH values) = the K-th derivative at T of the polynomial that the
// history YH (NYH rows, NQ + 1 columns, at TN with step H) represents.
// Result 1 after message 48 (K out of 0..NQ) or 49 (T outside the last step,
// widened by 100*UROUND*(|TN| + |HU|) at both ends).
int RPDOZ3(const LsodeState& s, const double* t, const int* k, const double* yh, const int* nyh, double* dky);

// ELCO[nq - 1][i - 1] and TESCO[nq - 1][0..2] of the Adams (METH 1, orders 1
// to 12) or BDF (METH 2, orders 1 to 5) formulas; returns 0.
int odeMethodCoeffs_(int meth, double elco[12][13], double tesco[12][3]);

// EWT(i) = RTOL*|YCUR(i)| + ATOL, RTOL and ATOL scalars or vectors by ITOL
// (1 both scalar, 2 ATOL a vector, 3 RTOL a vector, 4 both vectors). No
// inversion and no check; returns 0.
int odeErrorWeights_(int n, int itol, const double* rtol, const double* atol, const double* ycur, double* ewt);

// sqrt(sum (V(i)*W(i))^2 / N).
double odeWrmsNorm_(int n, const double* v, const double* w);

// The largest |V(i)|*W(i) (0 for N = 0).
double odeMaxNorm_(int n, const double* v, const double* w);

}  // namespace krt
