/*
 * LU factorisation with partial pivoting of full (dgefa_) and band (dgbfa_) matrices in place,
 * solves with those factors for A x = b or A' x = b (dgesl_, dgbsl_), and a reciprocal condition
 * estimate (dgeco_). The factor routines leave the negated multipliers below the diagonal and the
 * 1-based pivot rows in ipvt. The solve routines replay those interchanges in the same order, so a
 * solve needs the untouched output of its own factor routine. The local helpers wrap unit-stride
 * BLAS calls and treat empty lengths as no-ops.
 */
#include "runtime/solvers/linpack_lu.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/base/lapack.hpp"

namespace krt {

namespace {

// BLAS takes every argument by address, so the unit stride lives in a named constant.
constexpr int kUnitStride = 1;

// Column-major element (i, j), 1-based.
inline double& at(double* a, int lda, int i, int j) {
    // The column offset is formed in long so that (j - 1) * lda cannot overflow int for large
    // arrays.
    return a[(i - 1) + static_cast<long>(j - 1) * lda];
}
inline const double& at(const double* a, int lda, int i, int j) {
    return a[(i - 1) + static_cast<long>(j - 1) * lda];
}

// Zero lengths occur at the last column (n - k = 0); the guard skips the BLAS call then, and dot
// and asum return 0.
void axpy(int n, double alpha, const double* x, double* y) {
    if (n > 0) daxpy_(&n, &alpha, x, &kUnitStride, y, &kUnitStride);
}
void scal(int n, double alpha, double* x) {
    if (n > 0) dscal_(&n, &alpha, x, &kUnitStride);
}
double dot(int n, const double* x, const double* y) {
    return n > 0 ? ddot_(&n, x, &kUnitStride, y, &kUnitStride) : 0.0;
}
double asum(int n, const double* x) { return n > 0 ? dasum_(&n, x, &kUnitStride) : 0.0; }
int iamax(int n, const double* x) { return n > 0 ? idamax_(&n, x, &kUnitStride) : 0; }

}  // namespace

void dgefa_(double* a, const int* ldaArg, const int* nArg, int* ipvt, int* info) {
    const int lda = *ldaArg, n = *nArg;
    *info = 0;
    if (n <= 0) return;
    for (int k = 1; k <= n - 1; ++k) {
        // idamax_ counts from row k: with k = 2 and the largest magnitude at the third entry, l =
        // 3 + 2 - 1 = 4.
        const int l = iamax(n - k + 1, &at(a, lda, k, k)) + k - 1;
        ipvt[k - 1] = l;
        // A zero pivot means rows k..n of the column are all zero, so no elimination is needed;
        // info keeps the last such k and factoring goes on.
        if (at(a, lda, l, k) == 0.0) {  // this column is already triangular
            *info = k;
            continue;
        }
        if (l != k) std::swap(at(a, lda, l, k), at(a, lda, k, k));
        // The multipliers are stored negated, so the solve routines apply them with a plain axpy
        // of +t.
        scal(n - k, -1.0 / at(a, lda, k, k), &at(a, lda, k + 1, k));
        for (int j = k + 1; j <= n; ++j) {
            const double t = at(a, lda, l, j);
            if (l != k) {
                at(a, lda, l, j) = at(a, lda, k, j);
                at(a, lda, k, j) = t;
            }
            axpy(n - k, t, &at(a, lda, k + 1, k), &at(a, lda, k + 1, j));
        }
    }
    // The last column has no elimination; its pivot is itself, and a zero there still sets info.
    ipvt[n - 1] = n;
    if (at(a, lda, n, n) == 0.0) *info = n;
}

void dgesl_(const double* a, const int* ldaArg, const int* nArg, const int* ipvt, double* b, const int* job) {
    const int lda = *ldaArg, n = *nArg;
    if (n <= 0) return;
    if (*job == 0) {
        for (int k = 1; k <= n - 1; ++k) {  // L y = b
            const int l = ipvt[k - 1];
            const double t = b[l - 1];
            if (l != k) {
                b[l - 1] = b[k - 1];
                b[k - 1] = t;
            }
            axpy(n - k, t, &at(a, lda, k + 1, k), &b[k]);
        }
        for (int k = n; k >= 1; --k) {  // U x = y
            // Each pivot is divided by unchecked, so this needs info 0 from dgefa_.
            b[k - 1] /= at(a, lda, k, k);
            axpy(k - 1, -b[k - 1], &at(a, lda, 1, k), b);
        }
        return;
    }
    // Transposed solve: U' by dot products from the top, then L' from the bottom, undoing the
    // interchanges in reverse order.
    for (int k = 1; k <= n; ++k) {  // U' y = b
        const double t = dot(k - 1, &at(a, lda, 1, k), b);
        b[k - 1] = (b[k - 1] - t) / at(a, lda, k, k);
    }
    for (int k = n - 1; k >= 1; --k) {  // L' x = y
        b[k - 1] += dot(n - k, &at(a, lda, k + 1, k), &b[k]);
        const int l = ipvt[k - 1];
        if (l != k) std::swap(b[l - 1], b[k - 1]);
    }
}

void dgbfa_(double* abd, const int* ldaArg, const int* nArg, const int* mlArg, const int* muArg, int* ipvt,
            int* info) {
    const int lda = *ldaArg, n = *nArg, ml = *mlArg, mu = *muArg;
    // A(i, j) lives at abd(i - j + m, j): row m holds the diagonal, the rows just above it the mu
    // superdiagonals, the rows below it the multipliers, and rows 1..ml the room for the fill-in
    // that pivoting creates.
    const int m = ml + mu + 1;  // row of the diagonal
    *info = 0;
    if (n <= 0) return;
    // Zero the initial fill-in columns.
    const int j0 = mu + 2;
    const int j1 = std::min(n, m) - 1;
    for (int jz = j0; jz <= j1; ++jz)
        for (int i = m + 1 - jz; i <= ml; ++i) at(abd, lda, i, jz) = 0.0;
    int jz = j1;
    int ju = 0;
    for (int k = 1; k <= n - 1; ++k) {
        ++jz;  // zero the next fill-in column
        if (jz <= n)
            for (int i = 1; i <= ml; ++i) at(abd, lda, i, jz) = 0.0;
        const int lm = std::min(ml, n - k);
        // l is the band row of the pivot and ipvt the matrix row: with m = 3, k = 2 and the
        // largest magnitude at the second entry, l = 4 and ipvt = 4 + 2 - 3 = 3.
        int l = iamax(lm + 1, &at(abd, lda, m, k)) + m - 1;
        ipvt[k - 1] = l + k - m;
        if (at(abd, lda, l, k) == 0.0) {
            *info = k;
            continue;
        }
        if (l != m) std::swap(at(abd, lda, l, k), at(abd, lda, m, k));
        scal(lm, -1.0 / at(abd, lda, m, k), &at(abd, lda, m + 1, k));
        // ju is the last column any pivot row reaches so far: row ipvt has entries up to column mu
        // + ipvt, and earlier interchanges may reach further, hence the max, capped at n.
        ju = std::min(std::max(ju, mu + ipvt[k - 1]), n);
        int mm = m;
        // Each column to the right shifts the band up by one row, so the pivot row l and row k
        // (mm) move up together.
        for (int j = k + 1; j <= ju; ++j) {
            --l;
            --mm;
            const double t = at(abd, lda, l, j);
            if (l != mm) {
                at(abd, lda, l, j) = at(abd, lda, mm, j);
                at(abd, lda, mm, j) = t;
            }
            axpy(lm, t, &at(abd, lda, m + 1, k), &at(abd, lda, mm + 1, j));
        }
    }
    ipvt[n - 1] = n;
    if (at(abd, lda, m, n) == 0.0) *info = n;
}

void dgbsl_(const double* abd, const int* ldaArg, const int* nArg, const int* mlArg, const int* muArg,
            const int* ipvt, double* b, const int* job) {
    const int lda = *ldaArg, n = *nArg, ml = *mlArg, mu = *muArg;
    const int m = mu + ml + 1;
    if (n <= 0) return;
    if (*job == 0) {
        if (ml != 0) {
            for (int k = 1; k <= n - 1; ++k) {  // L y = b
                const int lm = std::min(ml, n - k);
                const int l = ipvt[k - 1];
                const double t = b[l - 1];
                if (l != k) {
                    b[l - 1] = b[k - 1];
                    b[k - 1] = t;
                }
                axpy(lm, t, &at(abd, lda, m + 1, k), &b[k]);
            }
        }
        for (int k = n; k >= 1; --k) {  // U x = y
            b[k - 1] /= at(abd, lda, m, k);
            // Column k of U has at most m - 1 stored entries above the diagonal. Example m = 4, k
            // = 2: lm = 1, la = 3, lb = 1, so b[0] -= b[1] * abd(3, 2), the U entry (1, 2).
            const int lm = std::min(k, m) - 1;
            const int la = m - lm;
            const int lb = k - lm;
            axpy(lm, -b[k - 1], &at(abd, lda, la, k), &b[lb - 1]);
        }
        return;
    }
    for (int k = 1; k <= n; ++k) {  // U' y = b
        const int lm = std::min(k, m) - 1;
        const int la = m - lm;
        const int lb = k - lm;
        const double t = dot(lm, &at(abd, lda, la, k), &b[lb - 1]);
        b[k - 1] = (b[k - 1] - t) / at(abd, lda, m, k);
    }
    if (ml != 0) {
        for (int k = n - 1; k >= 1; --k) {  // L' x = y
            const int lm = std::min(ml, n - k);
            b[k - 1] += dot(lm, &at(abd, lda, m + 1, k), &b[k]);
            const int l = ipvt[k - 1];
            if (l != k) std::swap(b[l - 1], b[k - 1]);
        }
    }
}

// rcond comes out as about ||y|| / (||A|| ||z||) for A' y = e and A z = y, with e a ±1 vector
// picked on the fly. ynorm tracks every rescaling of z so that the ratio survives the
// normalisations; z ends with 1-norm 1.
void dgeco_(double* a, const int* ldaArg, const int* nArg, int* ipvt, double* rcond, double* z) {
    const int lda = *ldaArg, n = *nArg;
    *rcond = 0.0;
    if (n <= 0) return;
    double anorm = 0.0;
    // The 1-norm must be taken before dgefa_ overwrites a with its factors.
    for (int j = 1; j <= n; ++j) anorm = std::max(anorm, asum(n, &at(a, lda, 1, j)));
    int info = 0;
    dgefa_(a, ldaArg, nArg, ipvt, &info);

    // Solve U' w = e, the signs of e chosen to make w grow.
    double ek = 1.0;
    for (int j = 0; j < n; ++j) z[j] = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double akk = at(a, lda, k, k);
        // e_k takes the sign opposite to z_k so that |e_k - z_k| grows.
        if (z[k - 1] != 0.0) ek = std::copysign(ek, -z[k - 1]);
        // z and e_k are scaled down when needed so that |w_k| stays at most 1.
        if (std::fabs(ek - z[k - 1]) > std::fabs(akk)) {
            const double s = std::fabs(akk) / std::fabs(ek - z[k - 1]);
            scal(n, s, z);
            ek *= s;
        }
        double wk = ek - z[k - 1];
        double wkm = -ek - z[k - 1];
        double s = std::fabs(wk);
        double sm = std::fabs(wkm);
        if (akk != 0.0) {
            wk /= akk;
            wkm /= akk;
        } else {
            wk = 1.0;
            wkm = 1.0;
        }
        // Both signs are tried on the rest of z, and the one giving the larger total magnitude is
        // kept.
        if (k + 1 <= n) {
            for (int j = k + 1; j <= n; ++j) {
                sm += std::fabs(z[j - 1] + wkm * at(a, lda, k, j));
                z[j - 1] += wk * at(a, lda, k, j);
                s += std::fabs(z[j - 1]);
            }
            if (s < sm) {
                const double t = wkm - wk;
                wk = wkm;
                for (int j = k + 1; j <= n; ++j) z[j - 1] += t * at(a, lda, k, j);
            }
        }
        z[k - 1] = wk;
    }
    // After this normalisation y has 1-norm 1, which is why ynorm starts at 1.
    scal(n, 1.0 / asum(n, z), z);

    // Solve L' y = w.
    for (int k = n; k >= 1; --k) {
        if (k < n) z[k - 1] += dot(n - k, &at(a, lda, k + 1, k), &z[k]);
        if (std::fabs(z[k - 1]) > 1.0) scal(n, 1.0 / std::fabs(z[k - 1]), z);
        const int l = ipvt[k - 1];
        std::swap(z[l - 1], z[k - 1]);
    }
    scal(n, 1.0 / asum(n, z), z);
    double ynorm = 1.0;

    // Solve L v = y.
    for (int k = 1; k <= n; ++k) {
        const int l = ipvt[k - 1];
        const double t = z[l - 1];
        z[l - 1] = z[k - 1];
        z[k - 1] = t;
        if (k < n) axpy(n - k, t, &at(a, lda, k + 1, k), &z[k]);
        // From here each rescale of z is also applied to ynorm.
        if (std::fabs(z[k - 1]) > 1.0) {
            const double s = 1.0 / std::fabs(z[k - 1]);
            scal(n, s, z);
            ynorm *= s;
        }
    }
    double s = 1.0 / asum(n, z);
    scal(n, s, z);
    ynorm *= s;

    // Solve U z = v.
    for (int k = n; k >= 1; --k) {
        const double akk = at(a, lda, k, k);
        if (std::fabs(z[k - 1]) > std::fabs(akk)) {
            const double sk = std::fabs(akk) / std::fabs(z[k - 1]);
            scal(n, sk, z);
            ynorm *= sk;
        }
        z[k - 1] = akk != 0.0 ? z[k - 1] / akk : 1.0;
        axpy(k - 1, -z[k - 1], &at(a, lda, 1, k), z);
    }
    s = 1.0 / asum(n, z);  // make the norm of z 1
    scal(n, s, z);
    ynorm *= s;
    *rcond = anorm != 0.0 ? ynorm / anorm : 0.0;
}

}  // namespace krt
