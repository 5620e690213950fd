#include "runtime/solvers/dense_systems.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/lapack.hpp"

namespace krt {

// The operations of DLAIC1 in its order, special cases first, then the root
// of the secular equation (shifted by one where that is closer).
void incrementalConditionStep(int job, int j, const double* x, double sest, const double* w, double gamma,
                              double& sestpr, double& s, double& c) {
    constexpr double eps = 0x1p-53;  // relative machine precision
    double alpha = 0.0;
    for (int i = 0; i < j; ++i) alpha = alpha + x[i] * w[i];
    const double absalp = std::fabs(alpha), absgam = std::fabs(gamma), absest = std::fabs(sest);
    if (job == 1) {
        if (sest == 0.0) {
            const double s1 = std::max(absgam, absalp);
            if (s1 == 0.0) {
                s = 0.0;
                c = 1.0;
                sestpr = 0.0;
            } else {
                s = alpha / s1;
                c = gamma / s1;
                const double tmp = std::sqrt(s * s + c * c);
                s = s / tmp;
                c = c / tmp;
                sestpr = s1 * tmp;
            }
            return;
        }
        if (absgam <= eps * absest) {
            s = 1.0;
            c = 0.0;
            const double tmp = std::max(absest, absalp);
            const double s1 = absest / tmp, s2 = absalp / tmp;
            sestpr = tmp * std::sqrt(s1 * s1 + s2 * s2);
            return;
        }
        if (absalp <= eps * absest) {
            if (absgam <= absest) {
                s = 1.0;
                c = 0.0;
                sestpr = absest;
            } else {
                s = 0.0;
                c = 1.0;
                sestpr = absgam;
            }
            return;
        }
        if (absest <= eps * absalp || absest <= eps * absgam) {
            const double s1 = absgam, s2 = absalp;
            if (s1 <= s2) {
                const double tmp = s1 / s2;
                s = std::sqrt(1.0 + tmp * tmp);
                sestpr = s2 * s;
                c = (gamma / s2) / s;
                s = std::copysign(1.0, alpha) / s;
            } else {
                const double tmp = s2 / s1;
                c = std::sqrt(1.0 + tmp * tmp);
                sestpr = s1 * c;
                s = (alpha / s1) / c;
                c = std::copysign(1.0, gamma) / c;
            }
            return;
        }
        const double zeta1 = alpha / absest, zeta2 = gamma / absest;
        const double b = (1.0 - zeta1 * zeta1 - zeta2 * zeta2) * 0.5;
        c = zeta1 * zeta1;
        const double t = b > 0.0 ? c / (b + std::sqrt(b * b + c)) : std::sqrt(b * b + c) - b;
        const double sine = -zeta1 / t, cosine = -zeta2 / (1.0 + t);
        const double tmp = std::sqrt(sine * sine + cosine * cosine);
        s = sine / tmp;
        c = cosine / tmp;
        sestpr = std::sqrt(t + 1.0) * absest;
        return;
    }
    if (sest == 0.0) {
        sestpr = 0.0;
        double sine = 1.0, cosine = 0.0;
        if (std::max(absgam, absalp) != 0.0) {
            sine = -gamma;
            cosine = alpha;
        }
        const double s1 = std::max(std::fabs(sine), std::fabs(cosine));
        s = sine / s1;
        c = cosine / s1;
        const double tmp = std::sqrt(s * s + c * c);
        s = s / tmp;
        c = c / tmp;
        return;
    }
    if (absgam <= eps * absest) {
        s = 0.0;
        c = 1.0;
        sestpr = absgam;
        return;
    }
    if (absalp <= eps * absest) {
        if (absgam <= absest) {
            s = 0.0;
            c = 1.0;
            sestpr = absgam;
        } else {
            s = 1.0;
            c = 0.0;
            sestpr = absest;
        }
        return;
    }
    if (absest <= eps * absalp || absest <= eps * absgam) {
        const double s1 = absgam, s2 = absalp;
        if (s1 <= s2) {
            const double tmp = s1 / s2;
            c = std::sqrt(1.0 + tmp * tmp);
            sestpr = absest * (tmp / c);
            s = -(gamma / s2) / c;
            c = std::copysign(1.0, alpha) / c;
        } else {
            const double tmp = s2 / s1;
            s = std::sqrt(1.0 + tmp * tmp);
            sestpr = absest / s;
            c = (alpha / s1) / s;
            s = -std::copysign(1.0, gamma) / s;
        }
        return;
    }
    const double zeta1 = alpha / absest, zeta2 = gamma / absest;
    const double norma = std::max(1.0 + zeta1 * zeta1 + std::fabs(zeta1 * zeta2),
                                  std::fabs(zeta1 * zeta2) + zeta2 * zeta2);
    const double test = 1.0 + 2.0 * (zeta1 - zeta2) * (zeta1 + zeta2);
    double sine, cosine;
    if (test >= 0.0) {  // the root is close to zero
        const double b = (zeta1 * zeta1 + zeta2 * zeta2 + 1.0) * 0.5;
        c = zeta2 * zeta2;
        const double t = c / (b + std::sqrt(std::fabs(b * b - c)));
        sine = zeta1 / (1.0 - t);
        cosine = -zeta2 / t;
        sestpr = std::sqrt(t + 4.0 * eps * eps * norma) * absest;
    } else {  // the root is close to one: shift by one
        const double b = (zeta2 * zeta2 + zeta1 * zeta1 - 1.0) * 0.5;
        c = zeta1 * zeta1;
        const double t = b >= 0.0 ? -c / (b + std::sqrt(b * b + c)) : b - std::sqrt(b * b + c);
        sine = -zeta1 / t;
        cosine = -zeta2 / (1.0 + t);
        sestpr = std::sqrt(1.0 + t + 4.0 * eps * eps * norma) * absest;
    }
    const double tmp = std::sqrt(sine * sine + cosine * cosine);
    s = sine / tmp;
    c = cosine / tmp;
}

namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;
constexpr double kLargest = 1.7976931348623157e308;  // magnitudes from here on count as overflow
constexpr int kUnitStride = 1;
constexpr int kOneColumn = 1;
// dlaic1 jobs: estimate of the largest and of the smallest singular value.
constexpr int kLargestSingularValue = 1;
constexpr int kSmallestSingularValue = 2;
#if defined(KRT_VARIANT_ALTIVEX)
constexpr int kAcceptedReportLevel = 80;  // flag word from which accepted singular systems are reported
#else
constexpr int kAcceptedReportBit = 0x1000;
#endif
constexpr int kNameCut = 140;  // characters of a name in reports
constexpr int kMessageSize = 320;

inline double& at(double* a, int lda, int i, int j) { return a[(i - 1) + static_cast<long>(j - 1) * lda]; }

bool nonFinite(double v) { return std::isnan(v) || std::fabs(v) >= kLargest; }

void infoMessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void infoMessage(const char* fmt, ...) {
    char text[kMessageSize];
    va_list args;
    va_start(args, fmt);
    vsnprintfC(text, sizeof text, fmt, args);
    va_end(args);
    KorvaneMessageKorvane(text);
}

// A name cut to kNameCut characters, "..." behind when it was longer.
struct CutName {
    const char* name;
    const char* more;
};
CutName cutName(const char* const* names, int i) {
    const char* name = (names && names[i]) ? names[i] : "";
    return {name, std::strlen(name) > static_cast<std::size_t>(kNameCut) ? "..." : ""};
}

bool validSize(int n, int lda) { return n >= 0 && lda >= std::max(1, n); }

bool finiteMatrix(const double* a, int lda, int n) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(a[i + static_cast<long>(j) * lda])) return false;
    return true;
}

// Copies the n-by-n matrix a (leading dimension lda) into dst (leading dimension n).
void copyMatrix(const double* a, int lda, int n, double* dst) {
    for (int j = 0; j < n; ++j) std::memcpy(dst + static_cast<long>(j) * n, a + static_cast<long>(j) * lda, sizeof(double) * n);
}

// Small systems: the reference LAPACK and BLAS routines the QR path uses
// (equilibration, pivoted Householder QR, incremental condition estimate,
// RZ reduction, applying Q^T, triangular solve), written as plain loops with
// the same operations in the same order, so that results are bitwise those of
// the library calls without their per-call overhead (argument checks,
// machine-constant and option-letter queries). Column-major, 0-based.
namespace small {

constexpr double kSafeMinimum = 0x1p-1022;  // smallest normalised double
constexpr double kUnitRoundoff = 0x1p-53;   // relative machine precision
constexpr double kPrecision = 0x1p-52;      // unit roundoff times the base
constexpr double kOverflow = std::numeric_limits<double>::max();
// Thresholds of the overflow- and underflow-safe Euclidean norm: squares of
// magnitudes in [kNormSmall, kNormBig] are summed unscaled, the others scaled.
constexpr double kNormSmall = 0x1p-511;
constexpr double kNormBig = 0x1p486;
constexpr double kNormScaleSmall = 0x1p537;
constexpr double kNormScaleBig = 0x1p-538;

double square(double v) { return v * v; }

// Euclidean norm of n values with stride inc, by three accumulators (tiny,
// medium, huge magnitudes) combined without overflow or harmful underflow.
double norm2(int n, const double* x, int inc) {
    if (n <= 0) return 0.0;
    bool notBig = true;
    double tinySum = 0.0, midSum = 0.0, hugeSum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double ax = std::fabs(x[static_cast<long>(i) * inc]);
        if (ax > kNormBig) {
            hugeSum = hugeSum + square(ax * kNormScaleBig);
            notBig = false;
        } else if (ax < kNormSmall) {
            if (notBig) tinySum = tinySum + square(ax * kNormScaleSmall);
        } else {
            midSum = midSum + square(ax);
        }
    }
    double scale = 1.0, sum = 0.0;
    const bool midCounts = midSum > 0.0 || midSum > kOverflow || midSum != midSum;
    if (hugeSum > 0.0) {
        if (midCounts) hugeSum = hugeSum + (midSum * kNormScaleBig) * kNormScaleBig;
        scale = 1.0 / kNormScaleBig;
        sum = hugeSum;
    } else if (tinySum > 0.0) {
        if (midCounts) {
            midSum = std::sqrt(midSum);
            tinySum = std::sqrt(tinySum) / kNormScaleSmall;
            const double ymin = tinySum > midSum ? midSum : tinySum;
            const double ymax = tinySum > midSum ? tinySum : midSum;
            sum = square(ymax) * (1.0 + square(ymin / ymax));
        } else {
            scale = 1.0 / kNormScaleSmall;
            sum = tinySum;
        }
    } else {
        sum = midSum;
    }
    return scale * std::sqrt(sum);
}

// sqrt(x^2 + y^2) without needless overflow.
double hypot2(double x, double y) {
    if (std::isnan(y)) return y;
    if (std::isnan(x)) return x;
    const double xa = std::fabs(x), ya = std::fabs(y);
    const double w = std::max(xa, ya), z = std::min(xa, ya);
    if (z == 0.0 || w > kOverflow) return w;
    return w * std::sqrt(1.0 + square(z / w));
}

// Elementary reflector H = I - tau v v^T with H [alpha; x] = [beta; 0],
// v = [1; x'] (x overwritten by x', alpha by beta); n counts alpha.
void reflector(int n, double& alpha, double* x, int inc, double& tau) {
    if (n <= 1) {
        tau = 0.0;
        return;
    }
    double xnorm = norm2(n - 1, x, inc);
    if (xnorm == 0.0) {
        tau = 0.0;
        return;
    }
    double beta = -std::copysign(hypot2(alpha, xnorm), alpha);
    constexpr double safmin = kSafeMinimum / kUnitRoundoff;
    constexpr double rsafmn = 1.0 / safmin;
    int knt = 0;
    if (std::fabs(beta) < safmin) {  // beta may be inaccurate: scale x up and recompute
        do {
            ++knt;
            for (int i = 0; i < n - 1; ++i) x[static_cast<long>(i) * inc] = rsafmn * x[static_cast<long>(i) * inc];
            beta = beta * rsafmn;
            alpha = alpha * rsafmn;
        } while (std::fabs(beta) < safmin && knt < 20);
        xnorm = norm2(n - 1, x, inc);
        beta = -std::copysign(hypot2(alpha, xnorm), alpha);
    }
    tau = (beta - alpha) / beta;
    const double s = 1.0 / (alpha - beta);
    for (int i = 0; i < n - 1; ++i) x[static_cast<long>(i) * inc] = s * x[static_cast<long>(i) * inc];
    for (int j = 0; j < knt; ++j) beta = beta * safmin;
    alpha = beta;
}

// The last of the first n columns of the m-row block c with a non-zero entry (0: none).
int lastNonZeroColumn(int m, int n, const double* c, int ldc) {
    if (n == 0) return 0;
    if (c[static_cast<long>(n - 1) * ldc] != 0.0 || c[(m - 1) + static_cast<long>(n - 1) * ldc] != 0.0) return n;
    for (int j = n; j >= 1; --j)
        for (int i = 0; i < m; ++i)
            if (c[i + static_cast<long>(j - 1) * ldc] != 0.0) return j;
    return 0;
}

// c := (I - tau v v^T) c for the m-by-n block c; v has unit stride and its
// trailing zeros (and c's trailing zero columns) are skipped; work: n values.
void reflectLeft(int m, int n, const double* v, double tau, double* c, int ldc, double* work) {
    int lastv = 0, lastc = 0;
    if (tau != 0.0) {
        lastv = m;
        while (lastv > 0 && v[lastv - 1] == 0.0) --lastv;
        lastc = lastNonZeroColumn(lastv, n, c, ldc);
    }
    if (lastv <= 0 || lastc <= 0) return;
    for (int j = 0; j < lastc; ++j) {  // work := c^T v
        const double* cj = c + static_cast<long>(j) * ldc;
        double t = 0.0;
        for (int i = 0; i < lastv; ++i) t = t + cj[i] * v[i];
        work[j] = 0.0 + t;
    }
    const double minusTau = -tau;
    for (int j = 0; j < lastc; ++j) {  // c -= tau v work^T
        if (work[j] == 0.0) continue;
        const double t = minusTau * work[j];
        double* cj = c + static_cast<long>(j) * ldc;
        for (int i = 0; i < lastv; ++i) cj[i] = cj[i] + v[i] * t;
    }
}

// Row and column scale factors bringing the largest magnitude of every row
// and then column of the n-by-n matrix a to about 1. Returns the first zero
// row (1-based) or n plus the first zero column, else 0.
int equilibrationFactors(int n, const double* a, int lda, double* r, double* c, double& rowcnd, double& colcnd,
                         double& amax) {
    constexpr double smlnum = kSafeMinimum, bignum = 1.0 / smlnum;
    for (int i = 0; i < n; ++i) r[i] = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) r[i] = std::max(r[i], std::fabs(a[i + static_cast<long>(j) * lda]));
    double rcmin = bignum, rcmax = 0.0;
    for (int i = 0; i < n; ++i) {
        rcmax = std::max(rcmax, r[i]);
        rcmin = std::min(rcmin, r[i]);
    }
    amax = rcmax;
    if (rcmin == 0.0) {
        for (int i = 0; i < n; ++i)
            if (r[i] == 0.0) return i + 1;
    }
    for (int i = 0; i < n; ++i) r[i] = 1.0 / std::min(std::max(r[i], smlnum), bignum);
    rowcnd = std::max(rcmin, smlnum) / std::min(rcmax, bignum);
    for (int j = 0; j < n; ++j) c[j] = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) c[j] = std::max(c[j], std::fabs(a[i + static_cast<long>(j) * lda]) * r[i]);
    rcmin = bignum;
    rcmax = 0.0;
    for (int j = 0; j < n; ++j) {
        rcmin = std::min(rcmin, c[j]);
        rcmax = std::max(rcmax, c[j]);
    }
    if (rcmin == 0.0) {
        for (int j = 0; j < n; ++j)
            if (c[j] == 0.0) return n + j + 1;
    }
    for (int j = 0; j < n; ++j) c[j] = 1.0 / std::min(std::max(c[j], smlnum), bignum);
    colcnd = std::max(rcmin, smlnum) / std::min(rcmax, bignum);
    return 0;
}

// Applies the factors where they are worth it; returns the state bits of the scaling done.
int equilibrate(int n, double* a, int lda, const double* r, const double* c, double rowcnd, double colcnd,
                double amax) {
    constexpr double thresh = 0.1;
    constexpr double smallAmax = kSafeMinimum / kPrecision, largeAmax = 1.0 / smallAmax;
    if (n <= 0) return 0;
    int scaling = 0;
    if (rowcnd >= thresh && amax >= smallAmax && amax <= largeAmax) {
        if (colcnd >= thresh) return 0;
        scaling = kStateColumnsScaled;
    } else {
        scaling = colcnd >= thresh ? kStateRowsScaled : (kStateRowsScaled | kStateColumnsScaled);
    }
    for (int j = 0; j < n; ++j) {
        double* aj = a + static_cast<long>(j) * lda;
        for (int i = 0; i < n; ++i) {
            if (scaling == kStateColumnsScaled) aj[i] = c[j] * aj[i];
            else if (scaling == kStateRowsScaled) aj[i] = r[i] * aj[i];
            else aj[i] = c[j] * r[i] * aj[i];
        }
    }
    return scaling;
}

// QR factorisation with column pivoting of the n-by-n matrix a (all columns
// free): R in the upper triangle, the reflectors below it and in tau, the
// column order in jpvt (1-based). Column norms are downdated as DGEQPF does,
// by the factor (1 + t)(1 - t), t the eliminated part over the norm (not
// 1 - t*t, which rounds differently and can change the pivot order of tied
// columns), and recomputed when cancellation makes the downdate unreliable.
void pivotedQr(int n, double* a, int lda, int* jpvt, double* tau) {
    double norms[2 * kSmallSystemOrder];
    double work[kSmallSystemOrder];
    const double tol3z = std::sqrt(kUnitRoundoff);
    auto col = [&](int j) { return a + static_cast<long>(j) * lda; };
    for (int j = 0; j < n; ++j) jpvt[j] = j + 1;
    for (int j = 0; j < n; ++j) {
        norms[j] = norm2(n, col(j), 1);
        norms[n + j] = norms[j];
    }
    for (int i = 0; i < n; ++i) {
        int pvt = i;  // the first column of largest remaining norm
        double dmax = std::fabs(norms[i]);
        for (int j = i + 1; j < n; ++j)
            if (std::fabs(norms[j]) > dmax) {
                pvt = j;
                dmax = std::fabs(norms[j]);
            }
        if (pvt != i) {
            for (int r = 0; r < n; ++r) std::swap(col(pvt)[r], col(i)[r]);
            std::swap(jpvt[pvt], jpvt[i]);
            norms[pvt] = norms[i];
            norms[n + pvt] = norms[n + i];
        }
        double& aii = col(i)[i];
        if (i < n - 1) reflector(n - i, aii, &col(i)[i + 1], 1, tau[i]);
        else reflector(1, aii, &aii, 1, tau[i]);
        if (i < n - 1) {
            const double saved = aii;
            aii = 1.0;
            reflectLeft(n - i, n - i - 1, &aii, tau[i], &col(i + 1)[i], lda, work);
            aii = saved;
        }
        for (int j = i + 1; j < n; ++j) {
            if (norms[j] == 0.0) continue;
            double temp = std::fabs(col(j)[i]) / norms[j];
            temp = (1.0 + temp) * (1.0 - temp);
            temp = temp > 0.0 ? temp : 0.0;  // MAX(0, temp)
            const double ratio = norms[j] / norms[n + j];
            const double temp2 = temp * (ratio * ratio);
            if (temp2 <= tol3z) {
                if (n - 1 - i > 0) {
                    norms[j] = norm2(n - 1 - i, &col(j)[i + 1], 1);
                    norms[n + j] = norms[j];
                } else {
                    norms[j] = 0.0;
                    norms[n + j] = 0.0;
                }
            } else {
                norms[j] = norms[j] * std::sqrt(temp);
            }
        }
    }
}

// Reduces the leading rank rows of the n-column upper trapezoid r to upper
// triangular form by reflections from the right (R = [T 0] Z); their
// vectors stay in columns rank+1..n and their scalars in tau.
void reduceTrapezoid(int rank, int n, double* r, int ldr, double* tau) {
    if (rank == 0) return;
    if (rank == n) {
        for (int i = 0; i < n; ++i) tau[i] = 0.0;
        return;
    }
    auto at0 = [&](int i, int j) -> double& { return r[i + static_cast<long>(j) * ldr]; };
    const int m1 = std::min(rank + 1, n);  // 1-based first column of the tail
    const int tail = n - rank;
    for (int k = rank; k >= 1; --k) {
        reflector(tail + 1, at0(k - 1, k - 1), &at0(k - 1, m1 - 1), ldr, tau[k - 1]);
        const double tk = tau[k - 1];
        if (tk == 0.0 || k <= 1) continue;
        // w := a(1:k-1, k) + B z, kept in tau(1:k-1)
        for (int i = 0; i < k - 1; ++i) tau[i] = at0(i, k - 1);
        for (int j = 0; j < tail; ++j) {
            const double t = 1.0 * at0(k - 1, m1 - 1 + j);
            for (int i = 0; i < k - 1; ++i) tau[i] = tau[i] + t * at0(i, m1 - 1 + j);
        }
        const double minusTau = -tk;
        if (minusTau != 0.0)
            for (int i = 0; i < k - 1; ++i) at0(i, k - 1) = at0(i, k - 1) + minusTau * tau[i];
        for (int j = 0; j < tail; ++j) {  // B -= tau w z^T
            const double zj = at0(k - 1, m1 - 1 + j);
            if (zj == 0.0) continue;
            const double t = minusTau * zj;
            for (int i = 0; i < k - 1; ++i) at0(i, m1 - 1 + j) = at0(i, m1 - 1 + j) + tau[i] * t;
        }
    }
}

// x := Q^T x with the n reflectors of the pivoted QR of the n-by-n factors f.
void applyQTranspose(int n, double* f, const double* tau, double* x) {
    double work[1];
    for (int i = 0; i < n; ++i) {
        double& fii = f[i + static_cast<long>(i) * n];
        const double saved = fii;
        fii = 1.0;
        reflectLeft(n - i, 1, &fii, tau[i], &x[i], n, work);
        fii = saved;
    }
}

// x(1:m) := T^{-1} x(1:m) for the upper triangle T (leading dimension ldt);
// zero components skip their column.
void upperSolve(int m, const double* t, int ldt, double* x) {
    for (int k = m - 1; k >= 0; --k) {
        if (x[k] == 0.0) continue;
        x[k] = x[k] / t[k + static_cast<long>(k) * ldt];
        const double xk = x[k];
        for (int i = 0; i < k; ++i) x[i] = x[i] - xk * t[i + static_cast<long>(k) * ldt];
    }
}

// [c1; c2] := (I - tau [1; v][1; v]^T) [c1; c2] for one column, v of m-1
// values with stride incv.
void reflectPair(int m, const double* v, int incv, double tau, double& c1, double* c2) {
    if (m == 0 || tau == 0.0) return;
    double w = c1;
    if (m - 1 > 0) {
        double t = 0.0;
        for (int i = 0; i < m - 1; ++i) t = t + c2[i] * v[static_cast<long>(i) * incv];
        w = w + 1.0 * t;
    }
    const double minusTau = -tau;
    if (minusTau != 0.0) c1 = c1 + minusTau * w;
    if (m - 1 > 0 && w != 0.0) {
        const double t = minusTau * w;
        for (int i = 0; i < m - 1; ++i) c2[i] = c2[i] + v[static_cast<long>(i) * incv] * t;
    }
}

}  // namespace small

// y -= A x with the caller's matrix.
void subtractProduct(const double* a, int lda, int n, const double* x, double* y) {
    const double minusOne = -1.0, one = 1.0;
    dgemv_("N", &n, &n, &minusOne, a, &lda, x, &kUnitStride, &one, y, &kUnitStride, 1);
}

// Incremental rank estimate of the triangle R (leading dimension ldr) after a
// pivoted QR. Returns the count k where the smallest singular value falls
// below stopRatio times the largest; tolRank (when asked) counts the leading
// columns whose estimate stays at or above tolRatio times the largest. A zero
// leading diagonal is rank 0: every column would otherwise pass with both
// estimates 0. xmin and xmax hold n doubles each.
int estimateRank(double* r, int ldr, int n, double stopRatio, double tolRatio, int* tolRank, double* xmin,
                 double* xmax, bool smallKernels) {
    const double d = std::fabs(r[0]);
    int k = (d != 0.0) ? 1 : 0;  // NaN counts as non-zero
    if (tolRank) *tolRank = k;
    if (k == 0) return 0;
    double smin = d, smax = d;
    xmin[0] = 1.0;
    xmax[0] = 1.0;
    while (k < n) {
        const int col = k + 1;
        double sminpr, s1, c1, smaxpr, s2, c2;
        if (smallKernels) {
            incrementalConditionStep(kSmallestSingularValue, k, xmin, smin, &at(r, ldr, 1, col),
                                     at(r, ldr, col, col), sminpr, s1, c1);
            incrementalConditionStep(kLargestSingularValue, k, xmax, smax, &at(r, ldr, 1, col),
                                     at(r, ldr, col, col), smaxpr, s2, c2);
        } else {
            dlaic1_(&kSmallestSingularValue, &k, xmin, &smin, &at(r, ldr, 1, col), &at(r, ldr, col, col), &sminpr,
                    &s1, &c1);
            dlaic1_(&kLargestSingularValue, &k, xmax, &smax, &at(r, ldr, 1, col), &at(r, ldr, col, col), &smaxpr,
                    &s2, &c2);
        }
        if (sminpr < smaxpr * stopRatio) break;
        if (tolRank && sminpr >= smaxpr * tolRatio && *tolRank == k) ++*tolRank;
        for (int i = 0; i < k; ++i) {
            xmin[i] *= s1;
            xmax[i] *= s2;
        }
        xmin[k] = c1;
        xmax[k] = c2;
        smin = sminpr;
        smax = smaxpr;
        ++k;
    }
    return k;
}

// Minimum-norm completion after the triangular factor of rank r: the solve of
// the leading triangle, the RZ reflections, and the column permutation undone
// on x and on the flags together. marks holds n doubles.
void solveTriangleAndPermute(double* r, int ldr, int n, int rank, const int* jpvt, const double* rzTau, double* x,
                             int* flags, double* marks, bool smallKernels) {
    if (rank > 0 && smallKernels) {
        small::upperSolve(rank, r, ldr, x);
        if (rank < n)
            for (int i = 1; i <= rank; ++i)
                small::reflectPair(n - rank + 1, &at(r, ldr, i, rank + 1), ldr, rzTau[i - 1], x[i - 1], &x[rank]);
    } else if (rank > 0) {
        const double one = 1.0;
        dtrsm_("L", "U", "N", "N", &rank, &kOneColumn, &one, r, &ldr, x, &n, 1, 1, 1, 1);
        if (rank < n) {
            const int m = n - rank + 1;
            for (int i = 1; i <= rank; ++i)
                dlatzm_("L", &m, &kOneColumn, &at(r, ldr, i, rank + 1), &ldr, &rzTau[i - 1], &x[i - 1], &x[rank], &n,
                        marks, 1);
        }
    }
    // x := P x, following the cycles of the permutation.
    for (int i = 0; i < n; ++i) marks[i] = 0.0;
    for (int i = 1; i <= n; ++i) {
        if (marks[i - 1] != 0.0 || jpvt[i - 1] == i) continue;
        int k = i;
        double t1 = x[k - 1];
        int f1 = flags[k - 1];
        double t2 = x[jpvt[k - 1] - 1];
        int f2 = flags[jpvt[k - 1] - 1];
        for (;;) {
            x[jpvt[k - 1] - 1] = t1;
            flags[jpvt[k - 1] - 1] = f1;
            marks[k - 1] = 1.0;
            t1 = t2;
            f1 = f2;
            k = jpvt[k - 1];
            t2 = x[jpvt[k - 1] - 1];
            f2 = flags[jpvt[k - 1] - 1];
            if (jpvt[k - 1] == i) break;
        }
        x[i - 1] = t1;
        flags[i - 1] = f1;
        marks[k - 1] = 1.0;
    }
}

// The regions of vtrlqr5_'s dwork (n*n + 6n doubles).
struct Work {
    double* factors;   // n*n, leading dimension n
    double* tau;       // Householder scalars; start of the condition-estimate workspace (4n)
    double* qrWork;    // 3n for the pivoted QR; afterwards the RZ scalars (n)
    double* vecSmall;  // smallest-singular-vector estimate; residual; one-column workspace
    double* vecLarge;  // largest-singular-vector estimate; saved right-hand side
    double* rowScale;
    double* colScale;
};
Work splitWork(double* dwork, int n) {
    double* base = dwork + static_cast<long>(n) * n;
    return {dwork, base, base + n, base + 2 * n, base + 3 * n, base + 4 * n, base + 5 * n};
}

void applyScaling(double* a, int n, int scaling, const double* r, const double* c) {
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            double& v = a[i + static_cast<long>(j) * n];
            if (scaling == (kStateRowsScaled | kStateColumnsScaled)) v = c[j] * r[i] * v;
            else if (scaling == kStateRowsScaled) v = r[i] * v;
            else if (scaling == kStateColumnsScaled) v = c[j] * v;
        }
    }
}

struct Factorisation {
    int precisionRank = -1;  // -1: no rank decision in this call
};

// Step 2 of a pass: fills dwork, iwork and the state word with LU or QR/RZ factors.
void factorise(int mode, const double* a, int lda, int n, double tol, int* iwork, const Work& w, int* flags,
               int* state, bool restarted, Factorisation& f, bool smallKernels) {
    copyMatrix(a, lda, n, w.factors);
    int scaling = 0;
    bool zeroLine = false;
    int info = 0;
    if ((mode & kModeEquilibrate) && smallKernels) {
        double rowcnd = 0, colcnd = 0, amax = 0;
        if (small::equilibrationFactors(n, w.factors, n, w.rowScale, w.colScale, rowcnd, colcnd, amax) == 0)
            scaling = small::equilibrate(n, w.factors, n, w.rowScale, w.colScale, rowcnd, colcnd, amax);
        else
            zeroLine = true;
    } else if (mode & kModeEquilibrate) {
        double rowcnd = 0, colcnd = 0, amax = 0;
        dgeequ_(&n, &n, w.factors, &n, w.rowScale, w.colScale, &rowcnd, &colcnd, &amax, &info);
        if (info == 0) {
            char equed = 'N';
            dlaqge_(&n, &n, w.factors, &n, w.rowScale, w.colScale, &rowcnd, &colcnd, &amax, &equed, 1);
            if (equed == 'R') scaling = kStateRowsScaled;
            else if (equed == 'C') scaling = kStateColumnsScaled;
            else if (equed == 'B') scaling = kStateRowsScaled | kStateColumnsScaled;
        } else {
            zeroLine = true;  // a zero row or column: QR on the unscaled matrix
        }
    }
    if (!(mode & kModeSkipLu) && !zeroLine) {
        const double anorm = dlange_("1", &n, &n, w.factors, &n, w.tau, 1);
        dgetrf_(&n, &n, w.factors, &n, iwork, &info);
        if (info == 0 && std::isfinite(anorm)) {  // a non-finite norm is no valid condition-estimate input
            double rcond = 0.0;
            dgecon_("1", &n, w.factors, &n, &anorm, &rcond, w.tau, flags, &info, 1);
            if (rcond > tol) {
                *state = scaling + kStateLuFactors;
                return;
            }
        }
        copyMatrix(a, lda, n, w.factors);
        applyScaling(w.factors, n, scaling, w.rowScale, w.colScale);
    }
    if (zeroLine) {
        copyMatrix(a, lda, n, w.factors);
        scaling = 0;
    }
    for (int i = 0; i < n; ++i) iwork[i] = 0;  // every column free
    if (smallKernels) small::pivotedQr(n, w.factors, n, iwork, w.tau);
    else dgeqpf_(&n, &n, w.factors, &n, iwork, w.tau, w.qrWork, &info);
    int rank = 0;
    if (restarted) {
        rank = f.precisionRank;
    } else {
        f.precisionRank =
            estimateRank(w.factors, n, n, kMachineEpsilon, tol, &rank, w.vecSmall, w.vecLarge, smallKernels);
    }
    if (rank > 0 && rank < n) {
        if (smallKernels) small::reduceTrapezoid(rank, n, w.factors, n, w.qrWork);
        else dtzrqf_(&rank, &n, w.factors, &n, w.qrWork, &info);
    }
    *state = scaling + kStateQrFactors;
    iwork[n] = rank;
}

// Step 5: solve with the held factors; x is scaled on entry and unscaled on return.
int solveWithFactors(int n, int* iwork, const Work& w, int* flags, int state, double* x, bool smallKernels) {
    int result = kSolved;
    int info = 0;
    if ((state & kStateFactorMask) == kStateLuFactors) {
        dgetrs_("N", &n, &kOneColumn, w.factors, &n, iwork, x, &n, &info, 1);
        for (int i = 0; i < n; ++i) flags[i] = 0;  // also clears the condition estimate's workspace
    } else {
        result = kSingularAccepted;
        for (int i = 0; i < n; ++i) flags[i] = 0;
        if (smallKernels) small::applyQTranspose(n, w.factors, w.tau, x);
        else dorm2r_("L", "T", &n, &kOneColumn, &n, w.factors, &n, w.tau, x, &n, w.vecSmall, &info, 1, 1);
        const int rank = std::clamp(iwork[n], 0, n);
        if (rank >= n) result = kSolved;
        for (int i = rank; i < n; ++i) {
            flags[i] = 1;
            x[i] = 0.0;
        }
        solveTriangleAndPermute(w.factors, n, n, rank, iwork, w.qrWork, x, flags, w.vecSmall, smallKernels);
    }
    if (state & kStateColumnsScaled)
        for (int i = 0; i < n; ++i) x[i] *= w.colScale[i];
    return result;
}

bool neverReject(const int* options) { return options && options[2] != 0; }

// The singular-but-accepted report is printed only on request.
bool acceptedReportWanted(const int* reportSwitch, const int* flagWord) {
    if (!reportSwitch || *reportSwitch != 1 || !flagWord) return false;
#if defined(KRT_VARIANT_ALTIVEX)
    return *flagWord >= kAcceptedReportLevel;
#else
    return (*flagWord & kAcceptedReportBit) != 0;
#endif
}

int textLength(const char* text) { return static_cast<int>(std::strlen(text)); }

void printWarningLine(const char* text) { krt::printToKind(KRT_WARNING, text); }

void printTimeLine(const char* label, const double* time) {
    krt::printNameReal(KRT_WARNING, label, time ? *time : 0.0, textLength(label));
}

void printSystemLine(int system, const char* equationText) {
    if (equationText) {
        char line[kMessageSize];
        snprintfC(line, sizeof line, "...    Linear system of equations: %.50s", equationText);
        printWarningLine(line);
    } else {
        static const char label[] = "...    Linear system of equations number =";
        krt::printNameInteger(KRT_WARNING, label, system, textLength(label));
    }
}

// The unknowns flagged as not uniquely computed: by name and value, or by index.
void printFlaggedUnknowns(int n, const int* flags, const double* x, const char* const* names) {
    if (names) {
        printWarningLine("... Variables which cannot be uniquely computed:");
        for (int i = 0; i < n; ++i) {
            if (flags[i] != 1) continue;
            const CutName name = cutName(names, i);
            char label[kMessageSize];
            snprintfC(label, sizeof label, "%.140s%s =", name.name, name.more);
            krt::printNameReal(KRT_WARNING, label, x[i], textLength(label));
        }
        return;
    }
    printWarningLine("...    Variables X(i) which cannot be uniquely computed:");
    for (int i = 0; i < n; ++i)
        if (flags[i] == 1) krt::printNameInteger(KRT_INFO, "...", i + 1, 3);
}

// The common body of the vtrli2_ to vtrli5_ entries.
void solveAndReport(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
                    const double* x0, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
                    int* iwork, int* state, const char* const* names, int* errorFlag, const int* options,
                    const double* residualScale, const char* equationText) {
    *errorFlag = 0;
    const double tol = (options && options[0] != 0) ? kLargeRankTolerance : kRankTolerance;
    const bool valid = validSize(*n, *lda);
    int* flags = iwork + (valid ? *n : 0) + 1;
    int result = kSolved;
    vtrlqr5_(mode, a, lda, n, x, x0, &tol, iwork, dwork, flags, state, &result, systemNumber, names, options,
             residualScale);
    if (result == kSolved) return;
    if (result == kSingularAccepted && !acceptedReportWanted(reportSwitch, flagWord)) return;
    const int system = systemNumber ? *systemNumber : 0;
    if (result == kSingularAccepted) printTimeLine("... System of equations is singular at Time =", time);
    else printTimeLine("LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME =", time);
    printSystemLine(system, equationText);
    if (valid) printFlaggedUnknowns(*n, flags, x, names);
    if (result == kSingularAccepted) {
        printWarningLine("... Simulation continues with minimum norm solution.");
    } else {
        printWarningLine("... NOT ACCEPTING SINCE TOO LARGE RESDIUAL");
        *errorFlag = 1;
    }
}

}  // namespace

}  // namespace krt

using namespace krt;

extern "C" {

int vtrlqr5_(const int* mode, const double* a, const int* lda, const int* nArg, double* x, const double* x0,
             const double* rankTolerance, int* iwork, double* dwork, int* flags, int* state, int* result,
             const int* systemNumber, const char* const* names, const int* options, const double* residualScale) {
    return solveDenseCore(DenseKernels::automatic, mode, a, lda, nArg, x, x0, rankTolerance, iwork, dwork, flags,
                          state, result, systemNumber, names, options, residualScale);
}

}  // extern "C"

namespace krt {

int solveDenseCore(DenseKernels kernels, const int* mode, const double* a, const int* lda, const int* nArg, double* x,
                   const double* x0, const double* rankTolerance, int* iwork, double* dwork, int* flags, int* state,
                   int* result, const int* systemNumber, const char* const* names, const int* options,
                   const double* residualScale) {
    *result = kSolved;
    const int n = *nArg;
    const int system = systemNumber ? *systemNumber : 0;
    if (!validSize(n, *lda)) {
        infoMessage("Linear system %d has invalid dimensions: n = %d, leading dimension = %d", system, n, *lda);
        *result = kRejected;
        return 0;
    }
    if (n == 0) return 0;
    const double tol = *rankTolerance;
    for (int i = 0; i < n; ++i)
        if (nonFinite(x[i])) infoMessage("Rhs component %d of system %d is %e", i + 1, system, x[i]);

    const Work w = splitWork(dwork, n);
    const bool smallSolve = kernels == DenseKernels::automatic && n <= kSmallSystemOrder;
    Factorisation f;
    bool restarted = false;
    for (;;) {  // one pass, restarted at most once with the precision rank
        *result = kSolved;
        if ((*state & kStateFactorMask) == 0)
            factorise(*mode, a, *lda, n, tol, iwork, w, flags, state, restarted, f,
                      smallSolve && finiteMatrix(a, *lda, n));
        const bool rankDeficient = (*state & kStateFactorMask) == kStateQrFactors && iwork[n] < n;
        if (rankDeficient) {
            std::memcpy(w.vecLarge, x, sizeof(double) * n);
            if (x0) subtractProduct(a, *lda, n, x0, x);
        }
        if (*state & kStateRowsScaled)
            for (int i = 0; i < n; ++i) x[i] *= w.rowScale[i];
        *result = solveWithFactors(n, iwork, w, flags, *state, x, smallSolve);

        if (!rankDeficient) {
            for (int i = 0; i < n; ++i) {
                if (!nonFinite(x[i])) continue;
                if (names) {
                    const CutName name = cutName(names, i);
                    infoMessage("In system %d %.140s%s = %e", system, name.name, name.more, x[i]);
                } else {
                    infoMessage("Solution component %d of system %d is %e", i + 1, system, x[i]);
                }
                if (!neverReject(options)) *result = kRejected;
            }
            return 0;
        }

        // Residual of the rank-deficient solve with the caller's matrix.
        const double* saved = w.vecLarge;
        double* residual = w.vecSmall;
        std::memcpy(residual, saved, sizeof(double) * n);
        if (x0) subtractProduct(a, *lda, n, x0, residual);
        subtractProduct(a, *lda, n, x, residual);
#if defined(KRT_VARIANT_ALTIVEX)
        (void)residualScale;
#else
        double bound = tol;
        if (residualScale && *residualScale >= 0.0) {
            double sumB = 0.0, sumX0 = 0.0;
            for (int i = 0; i < n; ++i) {
                sumB += std::fabs(saved[i]);
                if (x0) sumX0 += std::fabs(x0[i]);
            }
            bound = std::max(bound, *residualScale * std::min(1.0, sumB / (tol + sumX0)) * 0.001);
        }
#endif
        bool restart = false;
        for (int i = 0; i < n; ++i) {
#if defined(KRT_VARIANT_ALTIVEX)
            const double limit = tol;
#else
            const double limit = (std::fabs(saved[i]) + 1.0) * bound * 0.5;
#endif
            if (std::fabs(residual[i]) <= limit) continue;  // a NaN residual fails
            if (!restarted && f.precisionRank > iwork[n]) {
                restart = true;
                break;
            }
            infoMessage("Residual component %d of system %d is %e", i + 1, system, residual[i]);
            if (!neverReject(options)) *result = kRejected;
        }
        if (restart) {
            std::memcpy(x, saved, sizeof(double) * n);
            *state = 0;
            restarted = true;
            continue;
        }
        if (x0)
            for (int i = 0; i < n; ++i) x[i] += x0[i];
        return 0;
    }
}

}  // namespace krt

extern "C" {

int vtrlqr_(const int* mode, double* a, const int* ldaArg, const int* nArg, double* x, const double* rankTolerance,
            int* flags, double* dwork, int* pivots, int* result) {
    *result = kSolved;
    const int n = *nArg, lda = *ldaArg;
    if (!validSize(n, lda)) {
        infoMessage("Linear system has invalid dimensions: n = %d, leading dimension = %d", n, lda);
        *result = kRejected;
        return 0;
    }
    for (int i = 0; i < n; ++i) flags[i] = 0;
    if (n == 0 || (*mode != 0 && *mode != 1)) return 0;
    const double tol = *rankTolerance;
    int info = 0;
    if (*mode == 0) {
        copyMatrix(a, lda, n, dwork);
        double* work = dwork + static_cast<long>(n) * n;
        const double anorm = dlange_("1", &n, &n, dwork, &n, work, 1);
        dgetrf_(&n, &n, dwork, &n, pivots, &info);
        if (info == 0 && std::isfinite(anorm)) {
            double rcond = 0.0;
            dgecon_("1", &n, dwork, &n, &anorm, &rcond, work, pivots + n, &info, 1);
            if (rcond > tol) {
                dgetrs_("N", &n, &kOneColumn, dwork, &n, pivots, x, &n, &info, 1);
                return 0;
            }
        }
    }
    // QR in place on the caller's matrix: scalars in dwork(1..n), workspace behind.
    *result = kSingularAccepted;
    double* tau = dwork;
    double* vecSmall = dwork + n;
    double* vecLarge = dwork + 2 * n;
    double* rzTau = dwork + 3 * n;
    for (int i = 0; i < n; ++i) pivots[i] = 0;
    dgeqpf_(&n, &n, a, &lda, pivots, tau, dwork + n, &info);
    dorm2r_("L", "T", &n, &kOneColumn, &n, a, &lda, tau, x, &n, vecSmall, &info, 1, 1);
    // One threshold here: the rank ends at the first column below the tolerance.
    const int rank = estimateRank(a, lda, n, tol, tol, nullptr, vecSmall, vecLarge, false);
    if (rank >= n) *result = kSolved;
    for (int i = rank; i < n; ++i) {
        if (!(std::fabs(x[i]) <= tol)) {  // inconsistent (or not finite): no solution
            *result = kRejected;
            return 0;
        }
        flags[i] = 1;
        x[i] = 0.0;
    }
    if (rank > 0) {
        if (rank < n) dtzrqf_(&rank, &n, a, &lda, rzTau, &info);
        solveTriangleAndPermute(a, lda, n, rank, pivots, rzTau, x, flags, vecSmall, false);
    }
    return 0;
}

#if defined(KRT_VARIANT_ALTIVEX)

int vtrli5_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* x0, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
            int* iwork, int* state, const char* const* names, int* errorFlag, const int* options) {
    solveAndReport(systemNumber, mode, a, lda, n, x, x0, time, reportSwitch, flagWord, dwork, iwork, state, names,
                   errorFlag, options, nullptr, nullptr);
    return 0;
}

int vtrli3_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork, int* state,
            int* errorFlag) {
    solveAndReport(systemNumber, mode, a, lda, n, x, nullptr, time, reportSwitch, flagWord, dwork, iwork, state,
                   nullptr, errorFlag, nullptr, nullptr, nullptr);
    return 0;
}

#else

int vtrli5_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* x0, const double* time, const int* reportSwitch, const int* flagWord, double* dwork,
            int* iwork, int* state, const char* const* names, int* errorFlag, const int* options,
            const double* residualScale, const char* equationText) {
    solveAndReport(systemNumber, mode, a, lda, n, x, x0, time, reportSwitch, flagWord, dwork, iwork, state, names,
                   errorFlag, options, residualScale, equationText);
    return 0;
}

int vtrli3_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork, int* state,
            const char* const* names, int* errorFlag) {
    solveAndReport(systemNumber, mode, a, lda, n, x, nullptr, time, reportSwitch, flagWord, dwork, iwork, state,
                   names, errorFlag, nullptr, nullptr, nullptr);
    return 0;
}

int vtrli2_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork, int* state,
            int* errorFlag) {
    solveAndReport(systemNumber, mode, a, lda, n, x, nullptr, time, reportSwitch, flagWord, dwork, iwork, state,
                   nullptr, errorFlag, nullptr, nullptr, nullptr);
    return 0;
}

#endif

int vtrli4_(const int* systemNumber, const int* mode, const double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork, int* state,
            const char* const* names, int* errorFlag, const int* options) {
    solveAndReport(systemNumber, mode, a, lda, n, x, nullptr, time, reportSwitch, flagWord, dwork, iwork, state,
                   names, errorFlag, options, nullptr, nullptr);
    return 0;
}

int vtrli1_(const int* systemNumber, const int* mode, double* a, const int* lda, const int* n, double* x,
            const double* time, const int* reportSwitch, const int* flagWord, double* dwork, int* iwork,
            int* errorFlag, const char* equationText) {
    *errorFlag = 0;
    const bool valid = validSize(*n, *lda);
    const int size = valid ? *n : 0;
    int* flags = iwork;
    int* pivots = iwork + size;
    int result = kSolved;
    vtrlqr_(mode, a, lda, n, x, &kRankTolerance, flags, dwork, pivots, &result);
    const int system = systemNumber ? *systemNumber : 0;
    if (result == kSingularAccepted && acceptedReportWanted(reportSwitch, flagWord)) {
        printTimeLine("... System of equations is singular at Time =", time);
        printSystemLine(system, equationText);
        printFlaggedUnknowns(size, flags, x, nullptr);
        printWarningLine("... Simulation continues with minimum norm solution.");
    } else if (result == kRejected) {
        printWarningLine(" ");
        printTimeLine("LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME =", time);
        if (equationText) {
            char line[kMessageSize];
            snprintfC(line, sizeof line, "   linear system of equations: %.50s", equationText);
            printWarningLine(line);
        } else {
            static const char label[] = "   linear system of equations number =";
            krt::printNameInteger(KRT_WARNING, label, system, textLength(label));
        }
        printWarningLine(" ");
        *errorFlag = 1;
    }
    return 0;
}

int vtrmdp_(void) { return 0; }

}  // extern "C"

namespace krt {

int VTRLIN(int* state, const int* systemNumber, const int* mode, double* a, const int* lda, const int* n,
           double* x, const double* residual, const double* time, const int* reportSwitch, const int* flagWord,
           double* dwork, int* iwork, int* errorFlag, const char* equationText) {
    const int size = *n > 0 ? *n : 0;
    // -r(0) (the right-hand side b) waits behind the matrix part of dwork,
    // the number of the column being evaluated in iwork(1).
    double* rhs = dwork + static_cast<long>(size) * size;
    if (*state < 0) {
        *errorFlag = 0;
        for (int i = 0; i < size; ++i) x[i] = 0.0;
        *state = kVtrlinResidualAtZero;
        return 0;
    }
    int column = 0;
    if (*state == kVtrlinResidualAtZero) {
        for (int i = 0; i < size; ++i) rhs[i] = -residual[i];
    } else if (*state == kVtrlinColumn && size > 0 && iwork[0] >= 1 && iwork[0] <= size) {
        column = iwork[0];
        if (*lda >= size)  // else vtrli1_ refuses the sizes at the end
            for (int i = 1; i <= size; ++i) at(a, *lda, i, column) = residual[i - 1] + rhs[i - 1];
        x[column - 1] = 0.0;
    } else {
        static const char label[] = "... Wrong input argument of VTRLIN, InvRev = ";
        printNameInteger(KRT_WARNING, label, *state, textLength(label));
        *errorFlag = 1;
        return 0;
    }
    if (column < size) {
        iwork[0] = column + 1;
        x[column] = 1.0;
        *state = kVtrlinColumn;
        return 0;
    }
    for (int i = 0; i < size; ++i) x[i] = rhs[i];
    *state = kVtrlinDone;
    if (size > 0)
        vtrli1_(systemNumber, mode, a, lda, n, x, time, reportSwitch, flagWord, dwork, iwork, errorFlag,
                equationText);
    return 0;
}

int VTRCLR(const int* n, const int* lda, double* a, double* b) {
    const int size = *n > 0 ? *n : 0;
    if (*lda < size) {
        printToKind(KRT_ERROR, "--- Too large matrix. MaxMat in dsmodel needs to be increased.");
        return 1;
    }
    for (int j = 1; j <= size; ++j)
        for (int i = 1; i <= size; ++i) at(a, *lda, i, j) = 0.0;
    if (b)
        for (int i = 0; i < size; ++i) b[i] = 0.0;
    return 0;
}

}  // namespace krt
