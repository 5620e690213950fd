/*
 * Evaluates the Nordsieck history and builds the tables the step uses. RPDOZ3 checks K and T, then
 * sums the history columns in Horner form in powers of (T - TN)/H. odeMethodCoeffs_ fills ELCO and
 * TESCO from polynomial products it extends one factor per order. The weights and norms are single
 * loops over N values and keep no state.
 */
#include "runtime/ode/lsode/nordsieck.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"

namespace krt {
namespace {

constexpr int kMsgInterpolationOrder = 48;
constexpr int kMsgInterpolationTime = 49;

// Reports the message with its values through rpderr_, names RPDOZ3 as the routine and yields the
// result 1 that RPDOZ3 returns.
int interpolationFailure(int number, const double* reals, const int* ints) {
    rpderr_(&number, reals, ints);
    errorRoutineName_("RPDOZ3", 6);
    return 1;
}

// j!/(j - k)!, 1 for k = 0.
double fallingFactorial(int j, int k) {
    double c = 1.0;
    // Multiplies the k factors j-k+1 to j, so k = 0 leaves 1; for j = 3, k = 2 this is 2*3 = 6.
    for (int m = j - k + 1; m <= j; ++m) c *= m;
    return c;
}

}  // namespace

int RPDOZ3(const LsodeState& s, const double* t, const int* k, const double* yh, const int* nyh, double* dky) {
    const int nq = s.NQ;
    const int n = *nyh;
    if (*k < 0 || *k > nq) return interpolationFailure(kMsgInterpolationOrder, nullptr, k);
    const double toli = 100.0 * s.UROUND * (std::fabs(s.TN) + std::fabs(s.HU));
    const double tp = s.TN - s.HU - toli;
    const double tq = s.TN + toli;
    // The product is positive only when T lies on the same side of both ends of the widened last
    // step, so a T equal to TN or TN - HU up to rounding still passes.
    if ((*t - tp) * (*t - tq) > 0.0) {
        const double reals[3] = {*t, tp, s.TN};
        return interpolationFailure(kMsgInterpolationTime, reals, nullptr);
    }
    const double sfrac = (*t - s.TN) / s.H;
    const double* last = yh + nq * n;  // column L = NQ + 1
    double c = fallingFactorial(nq, *k);
    for (int i = 0; i < n; ++i) dky[i] = c * last[i];
    // Horner's scheme from the top column down; for K = 0 every factor is 1 and DKY is the sum of
    // column j+1 times sfrac^j.
    for (int j = nq - 1; j >= *k; --j) {
        c = fallingFactorial(j, *k);
        const double* col = yh + j * n;  // column j + 1
        for (int i = 0; i < n; ++i) dky[i] = c * col[i] + sfrac * dky[i];
    }
    if (*k > 0) {
        // Column j+1 holds H^j/j! times the j-th derivative, so the K-th derivative in t needs the
        // factor H^-K.
        const double r = std::pow(s.H, -*k);
        for (int i = 0; i < n; ++i) dky[i] *= r;
    }
    return 0;
}

int odeMethodCoeffs_(int meth, double elco[12][13], double tesco[12][3]) {
    double pc[13];
    if (meth == 1) {
        elco[0][0] = 1.0;
        elco[0][1] = 1.0;
        tesco[0][0] = 0.0;
        tesco[0][1] = 2.0;
        tesco[1][0] = 1.0;
        tesco[11][2] = 0.0;
        pc[0] = 1.0;
        double rqfac = 1.0;
        for (int nq = 2; nq <= 12; ++nq) {
            // p(x) = (x+1)(x+2)...(x+nq-1), coefficients in pc[0..nq-1].
            const double rq1fac = rqfac;
            rqfac = rqfac / nq;
            const double fnqm1 = nq - 1;
            pc[nq - 1] = 0.0;
            // Multiplies pc by (x + nq - 1), top coefficient first, so each step still reads the
            // old value below it.
            for (int i = nq; i >= 2; --i) pc[i - 1] = pc[i - 2] + fnqm1 * pc[i - 1];
            pc[0] = fnqm1 * pc[0];
            // Integrals from -1 to 0 of p(x) and x*p(x).
            double pint = pc[0];
            double xpin = pc[0] / 2.0;
            double tsign = 1.0;
            for (int i = 2; i <= nq; ++i) {
                tsign = -tsign;
                pint += tsign * pc[i - 1] / i;
                xpin += tsign * pc[i - 1] / (i + 1);
            }
            double* el = elco[nq - 1];
            el[0] = pint * rq1fac;
            el[1] = 1.0;
            for (int i = 2; i <= nq; ++i) el[i] = rq1fac * pc[i - 1] / i;
            const double ragq = 1.0 / (rqfac * xpin);
            tesco[nq - 1][1] = ragq;
            if (nq < 12) tesco[nq][0] = ragq * rqfac / (nq + 1);
            tesco[nq - 2][2] = ragq;
        }
        return 0;
    }
    pc[0] = 1.0;
    double rq1fac = 1.0;
    for (int nq = 1; nq <= 5; ++nq) {
        // p(x) = (x+1)...(x+nq), coefficients in pc[0..nq].
        const double fnq = nq;
        pc[nq] = 0.0;
        for (int i = nq + 1; i >= 2; --i) pc[i - 1] = pc[i - 2] + fnq * pc[i - 1];
        pc[0] = fnq * pc[0];
        double* el = elco[nq - 1];
        // Divides by pc[1], the coefficient of x, so EL(2) becomes 1; the next line sets it
        // exactly.
        for (int i = 0; i <= nq; ++i) el[i] = pc[i] / pc[1];
        el[1] = 1.0;
        tesco[nq - 1][0] = rq1fac;
        tesco[nq - 1][1] = (nq + 1) / el[0];
        tesco[nq - 1][2] = (nq + 2) / el[0];
        rq1fac /= fnq;
    }
    return 0;
}

int odeErrorWeights_(int n, int itol, const double* rtol, const double* atol, const double* ycur, double* ewt) {
    const bool rvec = itol == 3 || itol == 4;
    const bool avec = itol == 2 || itol == 4;
    for (int i = 0; i < n; ++i)
        ewt[i] = rtol[rvec ? i : 0] * std::fabs(ycur[i]) + atol[avec ? i : 0];
    return 0;
}

double odeWrmsNorm_(int n, const double* v, const double* w) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += (v[i] * w[i]) * (v[i] * w[i]);
    return std::sqrt(sum / n);
}

double odeMaxNorm_(int n, const double* v, const double* w) {
    double vm = 0.0;
    for (int i = 0; i < n; ++i) {
        const double x = std::fabs(v[i]) * w[i];
        // std::max(vm, NaN) would keep vm and drop the NaN, so it is returned here; an infinite
        // |V(i)| with weight 0 also gives NaN.
        if (std::isnan(x)) return x;  // a non-finite value fails the step
        vm = std::max(vm, x);
    }
    return vm;
}

}  // namespace krt
