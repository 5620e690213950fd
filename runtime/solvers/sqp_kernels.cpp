/*
 * Dense kernels that solve a convex quadratic program with linear constraints and bounds, all
 * 0-based and column-major. householderH12 and the Givens helpers are the building blocks of
 * RPNNLS, a nonnegative least-squares solver. RPLDPI turns a least-distance problem with
 * inequalities into one RPNNLS call, RPLDPC removes equality rows by Householder transformations
 * before calling RPLDPI, and RPLLSQ maps the program given by an LDL' factor and a gradient onto
 * RPLDPC. ldlUpdate changes that factor by a rank-two update. A nonzero code from a lower kernel
 * is returned unchanged by the one above it.
 */
#include "runtime/solvers/sqp_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/lapack.hpp"

namespace krt {

namespace {

// Used in RPNNLS: a candidate column is taken only if a hundredth of its new diagonal still
// changes the norm of the entries above it.
constexpr double kNnlsFactor = 0.01;  // a new column counts when it adds this much to its norm
// Bounds at or beyond plus or minus this value add no row in RPLLSQ.
constexpr double kBoundLimit = 1e19;  // bounds beyond it are no constraint

// Lengths of zero or less give 0 without calling BLAS.
double dot(int n, const double* x, int incx, const double* y, int incy) {
    return n > 0 ? ddot_(&n, x, &incx, y, &incy) : 0.0;
}

double norm2(int n, const double* x, int incx) { return n > 0 ? dnrm2_(&n, x, &incx) : 0.0; }

void copy(int n, const double* x, double* y) {
    const int one = 1;
    if (n > 0) dcopy_(&n, x, &one, y, &one);
}

// Solves the triangular system of the passive set of RPNNLS into zz.
void nnlsSolveTriangular(const double* a, int lda, int nsetp, const int* index, double* zz) {
    // Back substitution from the last passive column: each step first subtracts the variable
    // solved just before, in column index[ip + 1], from rows 0..ip, then divides by the diagonal
    // a(ip, index[ip]); zz enters holding the transformed b.
    for (int l = 0; l < nsetp; ++l) {
        const int ip = nsetp - 1 - l;
        if (l != 0) {
            const int jj = index[ip + 1];
            for (int ii = 0; ii <= ip; ++ii) zz[ii] -= a[ii + jj * lda] * zz[ip + 1];
        }
        const int jj = index[ip];
        zz[ip] /= a[ip + jj * lda];
    }
}

// x = L^(-1) v scaled by D^(-1/2), in place (L unit lower with D on its diagonal).
void transform(const double* ld, int ldl, int n, double* v) {
    // Forward substitution with the strictly lower part of ld; the diagonal of D must be positive
    // for the square root below.
    for (int i = 0; i < n; ++i) {
        double t = v[i];
        for (int k = 0; k < i; ++k) t -= ld[i + k * ldl] * v[k];
        v[i] = t;
    }
    for (int i = 0; i < n; ++i) v[i] /= std::sqrt(ld[i + i * ldl]);
}

}  // namespace

void householderH12(int mode, int pivot, int l1, int m, double* u, int iue, double* up, double* c, int ice, int icv,
                    int ncv) {
    // Elements pivot and l1..m-1 of u, stride iue, form the vector; any other layout does nothing.
    // Mode 1 builds the transformation and applies it, mode 2 applies one built earlier from the
    // same u and up.
    if (pivot < 0 || pivot >= l1 || l1 >= m) return;
    double& upiv = u[pivot * iue];
    double cl = std::fabs(upiv);
    if (mode == 1) {
        // Scaling by the largest magnitude keeps the squared sum from overflowing, and the sign
        // opposite to the pivot avoids cancellation in up = pivot - cl. Example: u (3, 4) gives cl
        // 4, then 5, then -5, so up is 8 and the pivot becomes -5.
        for (int j = l1; j < m; ++j) cl = std::max(std::fabs(u[j * iue]), cl);
        if (cl <= 0.0) return;
        const double clinv = 1.0 / cl;
        double sm = (upiv * clinv) * (upiv * clinv);
        for (int j = l1; j < m; ++j) sm += (u[j * iue] * clinv) * (u[j * iue] * clinv);
        cl *= std::sqrt(sm);
        if (upiv > 0.0) cl = -cl;
        *up = upiv - cl;
        upiv = cl;
    } else if (cl <= 0.0) {
        return;
    }
    if (ncv <= 0 || !c) return;
    // For a built transformation up and the pivot have opposite signs, so b < 0; b >= 0 leaves the
    // vectors alone. Each vector gets v += (w'v / b) w with w = (up, u[l1..]); with the example
    // above, v (3, 4) has w'v 40 and becomes (-5, 0).
    double b = *up * upiv;
    if (b >= 0.0) return;
    b = 1.0 / b;
    for (int j = 0; j < ncv; ++j) {
        double* v = c + j * icv;
        double sm = v[pivot * ice] * *up;
        for (int i = l1; i < m; ++i) sm += v[i * ice] * u[i * iue];
        if (sm == 0.0) continue;
        sm *= b;
        v[pivot * ice] += sm * *up;
        for (int i = l1; i < m; ++i) v[i * ice] += sm * u[i * iue];
    }
}

void givensConstruct(double a, double b, double* c, double* s, double* sig) {
    // Scaling by the larger of |a| and |b| avoids overflow in sig = sqrt(a^2 + b^2). Example: a 3,
    // b 4 give xr 0.75, yr 1.25, s 0.8, c 0.6, sig 5; a and b both zero give c 0, s 1.
    if (std::fabs(a) > std::fabs(b)) {
        const double xr = b / a;
        const double yr = std::sqrt(1.0 + xr * xr);
        *c = std::copysign(1.0 / yr, a);
        *s = *c * xr;
        *sig = std::fabs(a) * yr;
    } else if (b != 0.0) {
        const double xr = a / b;
        const double yr = std::sqrt(1.0 + xr * xr);
        *s = std::copysign(1.0 / yr, b);
        *c = *s * xr;
        *sig = std::fabs(b) * yr;
    } else {
        *sig = 0.0;
        *c = 0.0;
        *s = 1.0;
    }
}

void givensApply(double c, double s, double* x, double* y) {
    // Rotates (x, y) to (c x + s y, c y - s x); with c and s from givensConstruct(a, b) the pair
    // (a, b) becomes (sig, 0).
    const double xr = c * *x + s * *y;
    *y = c * *y - s * *x;
    *x = xr;
}

void axpyTo(int n, double alpha, const double* x, int incx, const double* y, int incy, double* z, int incz) {
    for (int i = 0; i < n; ++i) z[i * incz] = alpha * x[i * incx] + y[i * incy];
}

// Minimizes ||A x - b|| over x >= 0 by active-set steps. a and b are overwritten with the
// triangularized columns and transformed right side; index keeps the passive set in 0..nsetp-1 and
// the active set in iz1..n-1, and w the dual values. After 3n outer iterations kSqpNnlsIterations
// is returned with the current x.
int RPNNLS(double* a, int lda, int m, int n, double* b, double* x, double* rnorm, double* w, double* zz, int* index) {
    if (m <= 0 || n <= 0) return kSqpNnlsDimension;
    const int itmax = 3 * n;
    int iter = 0;
    for (int i = 0; i < n; ++i) {
        x[i] = 0.0;
        index[i] = i;
    }
    int iz1 = 0, nsetp = 0, npp1 = 0;
    const int iz2 = n - 1;
    int code = 0;
    double* col = nullptr;
    while (iz1 <= iz2 && nsetp < m) {
        if (++iter > itmax) {
            code = kSqpNnlsIterations;
            break;
        }
        for (int iz = iz1; iz <= iz2; ++iz) {
            const int j = index[iz];
            // Only rows from npp1 on count, since the rows above belong to the triangle of the
            // passive set.
            w[j] = dot(m - npp1, a + npp1 + j * lda, 1, b + npp1, 1);
        }
        // The column of largest dual value that is independent of the passive
        // set and enters with a positive value.
        int izmax = -1, j = -1;
        double up = 0.0;
        for (;;) {
            double wmax = 0.0;
            izmax = -1;
            for (int iz = iz1; iz <= iz2; ++iz) {
                if (w[index[iz]] > wmax) {
                    wmax = w[index[iz]];
                    izmax = iz;
                }
            }
            if (izmax < 0) break;
            j = index[izmax];
            col = a + j * lda;
            const double asave = col[npp1];
            // Mode 1 with no vectors changes only col[npp1] and up, so restoring col[npp1] below
            // fully undoes a rejected try.
            householderH12(1, npp1, npp1 + 1, m, col, 1, &up, nullptr, 1, 1, 0);
            const double unorm = norm2(nsetp, col, 1);
            if ((unorm + std::fabs(col[npp1]) * kNnlsFactor) - unorm > 0.0) {
                copy(m, b, zz);
                householderH12(2, npp1, npp1 + 1, m, col, 1, &up, zz, 1, 1, 1);
                // The entering variable must come out positive; otherwise its dual is zeroed and
                // the next largest one is tried.
                if (zz[npp1] / col[npp1] > 0.0) break;
            }
            col[npp1] = asave;
            w[j] = 0.0;
        }
        // No positive dual is left on an independent column, so x is optimal.
        if (izmax < 0) break;

        copy(m, zz, b);
        index[izmax] = index[iz1];
        index[iz1] = j;
        ++iz1;
        nsetp = npp1 + 1;
        ++npp1;
        // The other active columns, and b through zz, are carried into the new basis; the entries
        // of col below the pivot are then zeroed.
        for (int jz = iz1; jz <= iz2; ++jz)
            householderH12(2, nsetp - 1, npp1, m, col, 1, &up, a + index[jz] * lda, 1, lda, 1);
        for (int l = npp1; l < m; ++l) col[l] = 0.0;
        w[j] = 0.0;
        copy(m, b, zz);
        nnlsSolveTriangular(a, lda, nsetp, index, zz);

        // Move back to the active set every variable that would turn negative.
        for (;;) {
            double alpha = 2.0;
            int jj = -1;
            for (int ip = 0; ip < nsetp; ++ip) {
                if (zz[ip] > 0.0) continue;
                const int l = index[ip];
                // t = x / (x - zz) is the step along zz - x that brings this variable to zero;
                // alpha keeps the smallest, so every passive variable stays nonnegative.
                const double t = -x[l] / (zz[ip] - x[l]);
                if (alpha > t) {
                    alpha = t;
                    jj = ip;
                }
            }
            if (jj < 0) break;
            for (int ip = 0; ip < nsetp; ++ip) {
                const int l = index[ip];
                x[l] += alpha * (zz[ip] - x[l]);
            }
            for (;;) {
                // Removing index[jj] shifts the later passive columns left; each Givens rotation
                // zeroes the subdiagonal entry this leaves and is applied to all other columns and
                // to b, restoring the triangle.
                const int i = index[jj];
                x[i] = 0.0;
                for (int jp = jj + 1; jp < nsetp; ++jp) {
                    const int ii = index[jp];
                    index[jp - 1] = ii;
                    double cc, ss;
                    givensConstruct(a[jp - 1 + ii * lda], a[jp + ii * lda], &cc, &ss, &a[jp - 1 + ii * lda]);
                    a[jp + ii * lda] = 0.0;
                    for (int l = 0; l < n; ++l)
                        if (l != ii) givensApply(cc, ss, &a[jp - 1 + l * lda], &a[jp + l * lda]);
                    givensApply(cc, ss, &b[jp - 1], &b[jp]);
                }
                npp1 = nsetp - 1;
                --nsetp;
                --iz1;
                index[iz1] = i;
                jj = -1;
                // Any other passive variable that the step drove to zero or below is removed the
                // same way before re-solving.
                for (int ip = 0; ip < nsetp; ++ip)
                    if (x[index[ip]] <= 0.0) {
                        jj = ip;
                        break;
                    }
                if (jj < 0) break;
            }
            copy(m, b, zz);
            nnlsSolveTriangular(a, lda, nsetp, index, zz);
        }
        for (int ip = 0; ip < nsetp; ++ip) x[index[ip]] = zz[ip];
    }
    *rnorm = npp1 < m ? norm2(m - npp1, b + npp1, 1) : 0.0;
    // rnorm above is the norm of the rows of b below the triangle; with m passive columns it is 0
    // and w is cleared.
    if (npp1 >= m)
        for (int i = 0; i < n; ++i) w[i] = 0.0;
    return code;
}

// Minimizes ||x|| subject to G x >= h, G mg by n. E = [G'; h'] with n + 1 rows and f = (0, ..., 0,
// 1) go to RPNNLS, and its solution u gives x = G'u / (1 - h'u) and multipliers u / (1 - h'u).
// With no constraints x = 0 is returned.
int RPLDPI(const double* g, int ldg, int mg, int n, const double* h, double* x, double* xnorm, double* lambda,
           double* e, double* f, double* zz, double* w, int* index) {
    if (n < 0) return kSqpLdpDimension;
    for (int i = 0; i < n; ++i) x[i] = 0.0;
    *xnorm = 0.0;
    if (mg <= 0) return 0;
    const int rows = n + 1;
    for (int j = 0; j < mg; ++j) {
        for (int i = 0; i < n; ++i) e[i + j * rows] = g[j + i * ldg];
        e[n + j * rows] = h[j];
    }
    for (int i = 0; i < n; ++i) f[i] = 0.0;
    f[n] = 1.0;
    double rnorm = 0.0;
    if (const int code = RPNNLS(e, rows, rows, mg, f, lambda, &rnorm, w, zz, index)) return code;
    if (rnorm <= 0.0) return kSqpIncompatible;
    const double fac = 1.0 - dot(mg, h, 1, lambda, 1);
    // (fac + 1) - 1 drops values too small to change 1, so fac must be positive and not
    // negligible.
    if ((fac + 1.0) - 1.0 <= 0.0) return kSqpIncompatible;
    for (int i = 0; i < n; ++i) x[i] = dot(mg, g + i * ldg, 1, lambda, 1) / fac;
    for (int j = 0; j < mg; ++j) lambda[j] /= fac;
    *xnorm = norm2(n, x, 1);
    return 0;
}

// Minimizes ||y|| subject to the first meq rows of C y = d and the next mg rows of C y >= d. On
// return y holds the solution, d the multipliers of the equalities then the inequalities, and c
// its transformed rows.
int RPLDPC(double* c, int ldc, int meq, int mg, int nv, double* d, double* y, const LdpWork& work) {
    if (meq > nv) return kSqpSingularEqualities;
    const int rows = meq + mg;
    // Householder transformations from the right turn the equality rows into
    // a lower triangle; the inequality rows follow them.
    for (int i = 0; i < meq; ++i)
        householderH12(1, i, i + 1, nv, c + i, ldc, &work.up[i], c + i + 1, ldc, 1, rows - i - 1);
    // The equality rows now form a lower triangle in the first meq columns; forward substitution
    // gives the first meq components of y in the transformed coordinates, and a zero diagonal
    // means dependent equalities.
    for (int i = 0; i < meq; ++i) {
        const double diag = c[i + i * ldc];
        if (diag == 0.0) return kSqpSingularEqualities;
        double t = d[i];
        for (int k = 0; k < i; ++k) t -= c[i + k * ldc] * y[k];
        y[i] = t / diag;
    }
    for (int j = 0; j < mg; ++j)
        for (int k = 0; k < meq; ++k) d[meq + j] -= c[meq + j + k * ldc] * y[k];
    // With the inequality right sides reduced by those components, only an inequality problem in
    // the last nv - meq coordinates remains, on the trailing block of c.
    double xnorm = 0.0;
    if (const int code = RPLDPI(c + meq + meq * ldc, ldc, mg, nv - meq, d + meq, y + meq, &xnorm, work.nnlsX,
                                work.nnlsMatrix, work.nnlsRhs, work.nnlsZz, work.nnlsW, work.index))
        return code;
    // Multipliers: the inequalities' from the least-distance problem, the
    // equalities' from the triangle: Lt' mu = z1 - (G H)' lambda.
    for (int j = 0; j < mg; ++j) d[meq + j] = work.nnlsX[j];
    for (int k = 0; k < meq; ++k) d[k] = y[k] - dot(mg, c + meq + k * ldc, 1, d + meq, 1);
    for (int i = meq - 1; i >= 0; --i) {
        double t = d[i];
        for (int r = i + 1; r < meq; ++r) t -= c[r + i * ldc] * d[r];
        d[i] = t / c[i + i * ldc];
    }
    // The Householder transformations, each its own inverse, are applied in reverse order to bring
    // y back to the original coordinates.
    for (int i = meq - 1; i >= 0; --i) householderH12(2, i, i + 1, nv, c + i, ldc, &work.up[i], y, 1, 1, 1);
    return 0;
}

// With B = L D L' (L unit lower, D on the diagonal of ld), minimizes 1/2 s'Bs + g's subject to
// a_j's + c_j >= 0 for the m rows of a, equality for the first meq, and lo <= s <= hi. R = D^(1/2)
// L' gives R'b = g, so the objective is 1/2 ||R s + b||^2 up to a constant, and y = R s + b is
// found by RPLDPC. r returns the multipliers of the rows of a, the lower bounds and the upper
// bounds.
int RPLLSQ(const double* ld, int ldl, const double* g, int nv, const double* a, int lda, const double* c, int m,
           int meq, const double* lo, const double* hi, double* s, double* cmat, double* r, double* y,
           const LdpWork& work) {
    // cmat has room for all m rows and both bounds of every variable; r needs m + 2 nv entries.
    const int ldc = m + 2 * nv;
    // b = D^(-1/2) L^(-1) g, kept in s until s is recovered from y.
    copy(nv, g, s);
    transform(ld, ldl, nv, s);
    // Rows of the problem in y = R s + b: each row a becomes D^(-1/2) L^(-1) a
    // and its constant c becomes c - (that row)' b.
    int row = 0;
    auto addRow = [&](double sign, const double* arow, int inc, int unit, double constant) {
        double* rowp = cmat + row;
        // y is scratch here: either row a_j or, for a bound, the unit vector of variable unit.
        for (int k = 0; k < nv; ++k) y[k] = arow ? arow[k * inc] : (k == unit ? 1.0 : 0.0);
        transform(ld, ldl, nv, y);
        for (int k = 0; k < nv; ++k) rowp[k * ldc] = sign * y[k];
        // Since s = R^(-1)(y - b), the row a's + constant >= 0 becomes (R^(-T) a)'y >= (R^(-T)
        // a)'b - constant, which is this right side; an upper bound enters as -s_i + hi_i >= 0.
        r[row] = sign * dot(nv, y, 1, s, 1) - constant;
        ++row;
    };
    for (int j = 0; j < m; ++j) addRow(1.0, a + j, lda, -1, c[j]);
    for (int i = 0; i < nv; ++i)
        if (lo[i] > -kBoundLimit) addRow(1.0, nullptr, 0, i, -lo[i]);
    for (int i = 0; i < nv; ++i)
        if (hi[i] < kBoundLimit) addRow(-1.0, nullptr, 0, i, hi[i]);
    // row - meq counts the general inequalities and the finite bounds.
    if (const int code = RPLDPC(cmat, ldc, meq, row - meq, nv, r, y, work)) return code;

    // s = R^(-1) (y - b): L' s = D^(-1/2) (y - b).
    for (int i = 0; i < nv; ++i) s[i] = (y[i] - s[i]) / std::sqrt(ld[i + i * ldl]);
    for (int i = nv - 1; i >= 0; --i)
        for (int k = i + 1; k < nv; ++k) s[i] -= ld[k + i * ldl] * s[k];

    // Multipliers in their places: the bound rows that were left out get 0.
    int packed = row;
    // Unpacking runs backwards from the end, so each packed entry is read before its slot can be
    // overwritten.
    for (int i = nv - 1; i >= 0; --i) r[m + nv + i] = hi[i] < kBoundLimit ? r[--packed] : 0.0;
    for (int i = nv - 1; i >= 0; --i) r[m + i] = lo[i] > -kBoundLimit ? r[--packed] : 0.0;
    return 0;
}

// Replaces L D L' (unit lower L below the diagonal, D on it) by L D L' + u u' - v v'; u and v are
// overwritten.
void ldlUpdate(int n, int lda, double* ld, double* u, double* v) {
    auto L = [ld, lda](int i, int j) -> double& { return ld[i + j * lda]; };
    // Positive term u u'.
    double t = 1.0;
    for (int j = 0; j < n; ++j) {
        const double p = u[j];
        const double dj = L(j, j);
        const double tp = t + p * p / dj;
        const double beta = p / (tp * dj);
        // Both branches give L(k, j) = gamma L(k, j) + beta u(k) with u(k) taken before its
        // reduction; they differ only in rounding, and the second is used when t grows more than
        // fourfold.
        if (tp / t <= 4.0) {
            for (int k = j + 1; k < n; ++k) {
                u[k] -= p * L(k, j);
                L(k, j) += beta * u[k];
            }
        } else {
            const double gamma = t / tp;
            for (int k = j + 1; k < n; ++k) {
                const double old = L(k, j);
                L(k, j) = beta * u[k] + gamma * old;
                u[k] -= p * old;
            }
        }
        L(j, j) = dj * tp / t;
        t = tp;
    }
    // Negative term v v': L q = v, then backwards with w starting as q (both in v).
    double s = 0.0;
    for (int j = 0; j < n; ++j) {
        double q = v[j];
        for (int k = 0; k < j; ++k) q -= L(j, k) * v[k];
        v[j] = q;
        s += q * q / L(j, j);
    }
    // The floor keeps t, and with it every new diagonal dj t / tp, positive even when s reaches 1
    // or more.
    t = std::max(1.0 - s, 2.22e-14);
    for (int j = n - 1; j >= 0; --j) {
        const double p = v[j];
        const double dj = L(j, j);
        const double coeff = p / (dj * t);
        for (int k = j + 1; k < n; ++k) {
            const double old = L(k, j);
            L(k, j) -= coeff * v[k];
            v[k] += p * old;
        }
        const double tp = p * p / dj + t;
        L(j, j) = dj * t / tp;
        t = tp;
    }
}

}  // namespace krt
