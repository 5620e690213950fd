/*
 * Computes the family's stateless numeric pieces: tolerance-based error weights, the weighted RMS
 * norm behind every error and convergence test, the divided-difference polynomial at an output
 * time, and back-substitution with a matrix factored by LINPACK's dgefa or dgbfa.
 */
#include "runtime/dae/dassl/dassl_kernels.hpp"

#include <cmath>

#include "runtime/solvers/linpack_lu.hpp"

namespace krt {

int dasslWeights_(const int* neq, const int* iwt, const double* rtol, const double* atol, const double* y,
                  double* wt) {
    double rtoli = rtol[0];
    double atoli = atol[0];
    for (int i = 0; i < *neq; ++i) {
        // With *iwt zero the first tolerances serve every component; e.g. rtol 1e-6, atol 1e-8, y
        // 100 give 1.0001e-4.
        if (*iwt != 0) {
            rtoli = rtol[i];
            atoli = atol[i];
        }
        wt[i] = rtoli * std::fabs(y[i]) + atoli;
    }
    return 0;
}

double dasslNorm_(const int* neq, const double* v, const double* wt, const double* /*rpar*/) {
    const int n = *neq;
    double vmax = 0.0;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(v[i] / wt[i]);
        // A non-finite component makes the norm non-finite.
        if (!(a <= vmax)) vmax = a;
    }
    // NaN is returned as is and an infinite maximum as HUGE_VAL, so callers can test the result
    // with std::isfinite.
    if (!std::isfinite(vmax)) return vmax != vmax ? vmax : HUGE_VAL;
    if (vmax <= 0.0) return 0.0;
    // Dividing by the largest ratio keeps every square at most 1 and avoids overflow; e.g. v (3,
    // 4), unit weights: vmax 4, sum 1.5625, result 4 * sqrt(0.78125) = 3.536.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double s = (v[i] / wt[i]) / vmax;
        sum += s * s;
    }
    return vmax * std::sqrt(sum / n);
}

int dasslInterpolate_(const double* x, const double* xout, double* yout, double* ypout, const int* neq,
                      const int* kold, const double* phi, const double* psi) {
    const int n = *neq;
    const int koldp1 = *kold + 1;
    const double temp1 = *xout - *x;
    for (int i = 0; i < n; ++i) {
        yout[i] = phi[i];
        ypout[i] = 0.0;
    }
    double c = 1.0;
    double d = 0.0;
    double gamma = temp1 / psi[0];
    // Column j - 1 of phi is added with weight c, the running product of the gammas, while d
    // accumulates that product's derivative with respect to xout.
    for (int j = 2; j <= koldp1; ++j) {
        d = d * gamma + c / psi[j - 2];
        c = c * gamma;
        gamma = (temp1 + psi[j - 2]) / psi[j - 1];
        const double* column = phi + static_cast<long>(j - 1) * n;
        for (int i = 0; i < n; ++i) {
            yout[i] += c * column[i];
            ypout[i] += d * column[i];
        }
    }
    return 0;
}

int dasslSolve_(const int* neq, double* delta, const double* wm, const std::int32_t* iwm) {
    const int mtype = iwm[kIwMtype - 1];
    const int* pivots = iwm + (kIwPivots - 1);
    const int job = 0;
    if (mtype == kMatrixNone) return 0;
    if (mtype == kMatrixBandAnalytic || mtype == kMatrixBandDifferences) {
        const int ml = iwm[kIwML - 1];
        const int mu = iwm[kIwMU - 1];
        const int meband = 2 * ml + mu + 1;
        dgbsl_(wm, &meband, neq, &ml, &mu, pivots, delta, &job);
        return 0;
    }
    dgesl_(wm, neq, neq, pivots, delta, &job);
    return 0;
}

}  // namespace krt
