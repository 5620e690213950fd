/*
 * Dense linear-algebra kernels of the Newton solver, working on 1-based column-major matrices and
 * on an upper triangle packed by rows. pivotedQrFactor factors a matrix with Householder
 * reflections and optional column pivoting. packUpperFactor moves R into packed form,
 * applyHouseholderTranspose forms Q^T b, and formOrthogonalQ builds Q explicitly. doglegStep
 * computes a trust-region step from the packed R and Q^T f. rankOneUpdateR updates R after a
 * rank-one change, and applyRotationPairs replays its rotations, which travel between the two
 * through the u and w arrays. numericJacobianStep fills a Jacobian by finite differences, one
 * requested evaluation per call.
 */
#include "runtime/solvers/newton_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"

namespace krt {

namespace {

// Column norms below this count as small pivots in the diagnostics.
constexpr double kSmallColumnNorm = 1e-9;
constexpr double kOverflowLimit = 1e200;  // back substitution rescales beyond this
// Factor applied once per overflow during back substitution.
constexpr double kOverflowScale = 1e-50;

// Index (0-based) of R(i, j) (1-based, i <= j) in the row-packed upper triangle.
inline int packedIndex(int n, int i, int j) { return (i - 1) * (2 * n - i + 2) / 2 + (j - i); }

// The encoded rotation as (cos, sin).
inline void decodeRotation(double value, double& c, double& s) {
    // A code above 1 in magnitude holds 1/cos, and any other code holds sin. The missing component
    // is recovered as a nonnegative square root, which matches the sign makeRotation gives it.
    if (std::fabs(value) > 1.0) {
        c = 1.0 / value;
        s = std::sqrt(1.0 - c * c);
    } else {
        s = value;
        c = std::sqrt(1.0 - s * s);
    }
}

// A rotation that eliminates `b` against `a`, returned as (cos, sin) and the
// one-number code applyRotationPairs decodes.
inline double makeRotation(double a, double b, double& c, double& s) {
    // When |b| dominates, sin is positive and |cos| < 1/sqrt(2), so 1/cos exceeds 1 in magnitude
    // and decodes through the first branch. A cos too small to invert is coded as 1, which decodes
    // to cos 0 and sin 1.
    if (std::fabs(a) < std::fabs(b)) {
        const double cotan = a / b;
        s = 0.5 / std::sqrt(0.25 + 0.25 * cotan * cotan);
        c = s * cotan;
        return std::fabs(c) * kLargestDouble > 1.0 ? 1.0 / c : 1.0;
    }
    // Otherwise cos is positive and |sin| <= cos, so sin itself is the code.
    const double tan = b / a;
    c = 0.5 / std::sqrt(0.25 + 0.25 * tan * tan);
    s = c * tan;
    return s;
}

void reportSmallPivot(int j, int n, int unknown, const char* const* names, const double* x, double norm,
                      bool& introduced, bool anySmallAlone) {
    // The introduction, and the note when it applies, are printed once per factorization, tracked
    // through introduced.
    if (!introduced) {
        KorvaneMessageKorvane(
            "The non-linear system is difficult to solve, this could either be\n"
            "due to a dependency between equations, or due to bad start-values.");
        if (!anySmallAlone)
            KorvaneMessageKorvane(
                "Note: None of the columns are small on their own - the problem only occurred after "
                "eliminating other dependencies between variables.");
        introduced = true;
    }
    // unknown is 1-based; under pivoting it is the original column of the variable. A missing name
    // prints as ?.
    const char* name = names && names[unknown - 1] ? names[unknown - 1] : "?";
    const double value = x ? x[unknown - 1] : 0.0;
    char line[600];
    // The last column ends its line with a full stop and the others with a comma; %.400s caps the
    // length of the name.
    snprintfC(line, sizeof line, "Variable %d(%.400s)=%g has small pivot %g and is hard to solve%s", unknown,
              name, value, norm, j == n ? "." : ",");
    KorvaneMessageKorvane(line);
}

void reportElement(const char* fmt, int column, const char* const* names, int row, double a, double b,
                   double sum) {
    // A missing name prints as empty.
    const char* name = names && names[column - 1] ? names[column - 1] : "";
    char line[600];
    snprintfC(line, sizeof line, fmt, column, name, row, a, b, sum);
    KorvaneMessageKorvane(line);
}

}  // namespace

// Sums squares relative to the largest magnitude seen so far, so that squaring cannot overflow.
// For (3, 4): 3 gives scale 3 and sum 1, then 4 rescales the sum to 1 + 0.5625 = 1.5625, and the
// result is 4 * 1.25 = 5.
double safeEuclideanNorm(int n, const double* v) {
    if (n <= 0) return 0.0;
    if (n == 1) return std::fabs(v[0]);
    double scale = 0.0;
    // The initial 1 is replaced when the first nonzero element arrives, because scale 0 makes q 0.
    // An all-zero vector returns 0.
    double sum = 1.0;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(v[i]);
        // Any infinity or NaN makes the norm kLargestDouble instead of propagating.
        if (!std::isfinite(a)) return kLargestDouble;
        if (a == 0.0) continue;
        if (a > scale) {
            const double q = scale / a;
            sum = 1.0 + sum * q * q;
            scale = a;
        } else {
            const double q = a / scale;
            sum += q * q;
        }
    }
    return scale * std::sqrt(sum);
}

void pivotedQrFactor(int m, int n, double* a, int lda, bool pivot, int* ipvt, int ipvtLength, double* rdiag,
                     double* acnorm, double* work, const char* const* names, const double* x, int flags) {
    // A(i, j) is 1-based over column-major storage with leading dimension lda.
    auto A = [a, lda](int i, int j) -> double& { return a[(j - 1) * lda + (i - 1)]; };
    // Pivoting needs ipvt with room for all n columns; otherwise the columns stay in place and
    // ipvt is not touched.
    pivot = pivot && ipvt && ipvtLength >= n;
    bool anySmallAlone = false;
    // acnorm keeps the original column norms, rdiag the running norms of the part not yet
    // factored, and work each column's norm at its last recompute.
    for (int j = 1; j <= n; ++j) {
        acnorm[j - 1] = safeEuclideanNorm(m, &A(1, j));
        rdiag[j - 1] = acnorm[j - 1];
        work[j - 1] = rdiag[j - 1];
        if (pivot) ipvt[j - 1] = j;
        // anySmallAlone records whether some column was already small before any elimination; it
        // decides whether the diagnostics print the note.
        if (acnorm[j - 1] < kSmallColumnNorm) anySmallAlone = true;
    }
    bool introduced = false;
    const int minmn = std::min(m, n);
    for (int j = 1; j <= minmn; ++j) {
        double remaining = rdiag[j - 1];
        // Brings the column with the largest remaining norm to position j, swapping its partial
        // norms and pivot entry with it. acnorm stays in the original order.
        if (pivot) {
            int kmax = j;
            for (int k = j; k <= n; ++k)
                if (rdiag[k - 1] > rdiag[kmax - 1]) kmax = k;
            remaining = rdiag[kmax - 1];
            if (kmax != j) {
                for (int i = 1; i <= m; ++i) std::swap(A(i, j), A(i, kmax));
                rdiag[kmax - 1] = rdiag[j - 1];
                work[kmax - 1] = work[j - 1];
                std::swap(ipvt[j - 1], ipvt[kmax - 1]);
            }
        }
        // With diagnostics on, a remaining norm below 1e-9 is reported for the variable of that
        // column.
        if (remaining < kSmallColumnNorm && (flags & kNewtonFlagDiagnostics))
            reportSmallPivot(j, n, pivot ? ipvt[j - 1] : j, names, x, remaining, introduced, anySmallAlone);

        // Builds the Householder vector: the subcolumn is divided by its norm, signed like A(j,
        // j), and 1 is added to the leading entry. That puts A(j, j) in 1..2, and the reflection
        // is applied by dividing by it.
        double ajnorm = safeEuclideanNorm(m - j + 1, &A(j, j));
        if (ajnorm != 0.0) {
            if (A(j, j) < 0.0) ajnorm = -ajnorm;
            for (int i = j; i <= m; ++i) A(i, j) /= ajnorm;
            A(j, j) += 1.0;
            for (int k = j + 1; k <= n; ++k) {
                double sum = 0.0;
                for (int i = j; i <= m; ++i) sum += A(i, j) * A(i, k);
                const double temp = sum / A(j, j);
                for (int i = j; i <= m; ++i) A(i, k) -= temp * A(i, j);
                // Partial norms are kept only when pivoting, and not once a norm has reached 0.
                if (!pivot || rdiag[k - 1] == 0.0) continue;
                // Downdates the partial norm by the entry just moved into row j of R; t = 0.6
                // scales it by 0.8. When the norm has shrunk too far against the saved one, it is
                // recomputed from rows j+1..m to avoid cancellation.
                const double t = A(j, k) / rdiag[k - 1];
                rdiag[k - 1] *= std::sqrt(std::max(0.0, 1.0 - t * t));
                const double q = rdiag[k - 1] / work[k - 1];
                if (0.05 * q * q <= kMachineEpsilon) {
                    rdiag[k - 1] = safeEuclideanNorm(m - j, &A(j + 1, k));
                    work[k - 1] = rdiag[k - 1];
                }
            }
        }
        // R's diagonal is -ajnorm, so a zero column gives a zero diagonal and leaves A(j, j)
        // unchanged.
        rdiag[j - 1] = -ajnorm;
    }
}

// Computes Q^T b in place from the reflections pivotedQrFactor left in a square a, applying them
// in factor order. A column with a zero leading entry had no reflection and is skipped.
void applyHouseholderTranspose(int n, const double* a, int lda, double* b) {
    auto A = [a, lda](int i, int j) { return a[(j - 1) * lda + (i - 1)]; };
    for (int j = 1; j <= n; ++j) {
        if (A(j, j) == 0.0) continue;
        double sum = 0.0;
        for (int i = j; i <= n; ++i) sum += A(i, j) * b[i - 1];
        const double temp = -sum / A(j, j);
        for (int i = j; i <= n; ++i) b[i - 1] += A(i, j) * temp;
    }
}

// Column j's entries above the diagonal go to packed position j-1 and then step by n-i. For n = 3,
// j = 3 this visits 2 and 4 and puts the diagonal at 5, matching packedIndex. Returns true when
// some diagonal entry is exactly zero.
bool packUpperFactor(int n, const double* a, int lda, const double* rdiag, double* r) {
    bool zero = false;
    for (int j = 1; j <= n; ++j) {
        int l = j - 1;
        for (int i = 1; i < j; ++i) {
            r[l] = a[(j - 1) * lda + (i - 1)];
            l += n - i;
        }
        r[l] = rdiag[j - 1];
        if (rdiag[j - 1] == 0.0) zero = true;
    }
    return zero;
}

// Overwrites the reflections in a with the explicit Q. It clears the strict upper part, starts
// columns past n as identity columns, and applies the reflections in reverse, each from its copy
// in work. When m > n, a needs m columns.
void formOrthogonalQ(int m, int n, double* a, int lda, double* work) {
    auto A = [a, lda](int i, int j) -> double& { return a[(j - 1) * lda + (i - 1)]; };
    const int minmn = std::min(m, n);
    for (int j = 2; j <= minmn; ++j)
        for (int i = 1; i < j; ++i) A(i, j) = 0.0;
    for (int j = n + 1; j <= m; ++j) {
        for (int i = 1; i <= m; ++i) A(i, j) = 0.0;
        A(j, j) = 1.0;
    }
    for (int l = 1; l <= minmn; ++l) {
        const int k = minmn - l + 1;
        for (int i = k; i <= m; ++i) {
            work[i - 1] = A(i, k);
            A(i, k) = 0.0;
        }
        A(k, k) = 1.0;
        // A zero leading entry marks a reflection that was skipped, leaving that column as the
        // identity column.
        if (work[k - 1] == 0.0) continue;
        for (int j = k; j <= m; ++j) {
            double sum = 0.0;
            for (int i = k; i <= m; ++i) sum += A(i, j) * work[i - 1];
            const double temp = sum / work[k - 1];
            for (int i = k; i <= m; ++i) A(i, j) -= temp * work[i - 1];
        }
    }
}

// Builds the step p within scaled radius delta from the packed R and qtb. It uses the Gauss-Newton
// step when that fits, and otherwise blends it with the scaled steepest-descent direction.
void doglegStep(int n, const double* r, int lr, const double* d, const double* qtb, double delta, double* p,
                double* work1, double* work2, const int* ipvt, bool fullNewton, bool overflowGuard) {
    (void)lr;
    // R's columns are in pivot order, so the scale of column j is d at the original index ipvt[j].
    auto scale = [d, ipvt](int j) { return ipvt ? d[ipvt[j - 1] - 1] : d[j - 1]; };

    // Gauss-Newton direction: R g = qtb, from the last row up.
    int overflows = 0;
    // A zero diagonal is replaced by machine epsilon times the largest magnitude in column j of R,
    // or by epsilon itself. That way the back substitution still yields a direction when R is
    // singular.
    for (int j = n; j >= 1; --j) {
        double sum = 0.0;
        for (int i = j + 1; i <= n; ++i) sum += r[packedIndex(n, j, i)] * p[i - 1];
        double diag = r[packedIndex(n, j, j)];
        if (diag == 0.0) {
            double big = 0.0;
            for (int i = 1; i <= j; ++i) big = std::max(big, std::fabs(r[packedIndex(n, i, j)]));
            diag = kMachineEpsilon * big;
            if (diag == 0.0) diag = kMachineEpsilon;
        }
        const double rhs = overflows > 0 ? qtb[j - 1] * std::pow(kOverflowScale, overflows) : qtb[j - 1];
        p[j - 1] = (rhs - sum) / diag;
        // With the guard on, a component beyond 1e200 is shrunk by 1e-50 raised to n - j + 1.
        // Every later right-hand side is then shrunk by 1e-50 per overflow counted so far.
        if (overflowGuard && std::fabs(p[j - 1]) > kOverflowLimit) {
            ++overflows;
            p[j - 1] *= std::pow(kOverflowScale, n - j + 1);
        }
    }

    for (int j = 1; j <= n; ++j) {
        work1[j - 1] = 0.0;
        work2[j - 1] = scale(j) * p[j - 1];
    }
    // qnorm is the scaled length ||D p||. The Gauss-Newton step is kept when it lies inside delta
    // or when fullNewton is set. Because the test is negated, a NaN norm takes the dogleg branch.
    const double qnorm = safeEuclideanNorm(n, work2);
    if (!(qnorm <= delta) && !fullNewton) {
        // Scaled gradient direction R^T qtb.
        int l = 0;
        // Row j adds R(j, i) qtb(j) to entry i for every i >= j. Entry j is therefore complete
        // after row j and is divided by its scale there.
        for (int j = 1; j <= n; ++j) {
            const double temp = qtb[j - 1];
            for (int i = j; i <= n; ++i) work1[i - 1] += r[l++] * temp;
            work1[j - 1] /= scale(j);
        }
        const double gnorm = safeEuclideanNorm(n, work1);
        double sgnorm = 0.0;
        double alpha = delta / qnorm;
        // A zero gradient leaves alpha = delta / qnorm and sgnorm 0, so the result is the
        // Gauss-Newton step shortened onto the boundary.
        if (gnorm != 0.0) {
            for (int j = 1; j <= n; ++j) work1[j - 1] = work1[j - 1] / gnorm / scale(j);
            l = 0;
            for (int j = 1; j <= n; ++j) {
                double sum = 0.0;
                for (int i = j; i <= n; ++i) sum += r[l++] * work1[i - 1];
                work2[j - 1] = sum;
            }
            const double temp = safeEuclideanNorm(n, work2);
            // sgnorm is the length of the minimizer along the scaled gradient: gnorm divided by
            // the squared norm of R times the unit scaled gradient.
            sgnorm = gnorm / temp / temp;
            alpha = 0.0;
            // When that minimizer lies inside the region, alpha weights the Gauss-Newton step so
            // that the combination reaches the boundary. Otherwise alpha stays 0 and the step is
            // delta along the gradient direction.
            if (sgnorm < delta) {
                const double bnorm = safeEuclideanNorm(n, qtb);
                const double dq = delta / qnorm;
                const double sd = sgnorm / delta;
                double t = (bnorm / gnorm) * (bnorm / qnorm) * sd;
                t = t - dq * sd * sd + std::sqrt((t - dq) * (t - dq) + (1.0 - dq * dq) * (1.0 - sd * sd));
                alpha = (dq * (1.0 - sd * sd)) / t;
            }
        }
        const double temp = (1.0 - alpha) * std::min(sgnorm, delta);
        for (int j = 1; j <= n; ++j) p[j - 1] = temp * work1[j - 1] + alpha * p[j - 1];
    }
    // Undoes the pivoting: component j belongs to unknown ipvt[j].
    if (ipvt) {
        for (int j = 1; j <= n; ++j) work2[j - 1] = p[j - 1];
        for (int j = 1; j <= n; ++j) p[ipvt[j - 1] - 1] = work2[j - 1];
    }
}

// Updates the packed R in place for a rank-one change built from u and v, leaving rotation codes
// in u and w for applyRotationPairs. sing reports a zero diagonal in the result.
void rankOneUpdateR(int m, int n, double* r, int lr, const double* v, double* u, double* w, bool& sing,
                    const int* ipvt) {
    (void)lr;
    (void)m;  // R is square here: the Newton solvers update n x n factors
    // v is read in pivot order to match R's columns.
    auto vAt = [v, ipvt](int j) { return ipvt ? v[ipvt[j - 1] - 1] : v[j - 1]; };
    // Row j of R is the j-th column of the lower-trapezoidal R^T; the spike
    // lives in w, the vector to rotate is u.
    int jj = packedIndex(n, n, n);
    // w starts as R's last diagonal; each pass of the first sweep zeroes w[j] and rotates row j of
    // R against the spike.
    w[n - 1] = r[jj];
    for (int j = n - 1; j >= 1; --j) {
        jj = packedIndex(n, j, j);
        w[j - 1] = 0.0;
        if (u[j - 1] == 0.0) continue;
        double c, s;
        // Eliminates u[j] against u[n], and u[j] then holds the rotation code. A zero u[j] is
        // skipped and stays 0, which decodes to the identity rotation.
        const double code = makeRotation(u[n - 1], u[j - 1], c, s);
        u[n - 1] = s * u[j - 1] + c * u[n - 1];
        u[j - 1] = code;
        for (int i = j, l = jj; i <= n; ++i, ++l) {
            const double temp = c * r[l] - s * w[i - 1];
            w[i - 1] = s * r[l] + c * w[i - 1];
            r[l] = temp;
        }
    }
    // Once u has been rotated onto its last entry, the rank-one term enters the spike as u[n]
    // times v.
    for (int i = 1; i <= n; ++i) w[i - 1] += u[n - 1] * vAt(i);
    sing = false;
    // The second sweep eliminates each spike entry against R's diagonal and stores its code in
    // w[j]. An entry that is already zero stays 0, which again decodes to the identity.
    for (int j = 1; j <= n - 1; ++j) {
        jj = packedIndex(n, j, j);
        if (w[j - 1] != 0.0) {
            double c, s;
            const double code = makeRotation(r[jj], w[j - 1], c, s);
            for (int i = j, l = jj; i <= n; ++i, ++l) {
                const double temp = c * r[l] + s * w[i - 1];
                w[i - 1] = -s * r[l] + c * w[i - 1];
                r[l] = temp;
            }
            w[j - 1] = code;
        }
        if (r[jj] == 0.0) sing = true;
    }
    jj = packedIndex(n, n, n);
    // The spike's last entry becomes R's last diagonal.
    r[jj] = w[n - 1];
    if (r[jj] == 0.0) sing = true;
}

// Applies the rotations rankOneUpdateR left in u and w to a's columns, in the same order and form.
// The u rotations run from column n-1 down against column n, then the w rotations from column 1
// up.
void applyRotationPairs(int m, int n, double* a, int lda, const double* u, const double* w) {
    auto A = [a, lda](int i, int j) -> double& { return a[(j - 1) * lda + (i - 1)]; };
    for (int j = n - 1; j >= 1; --j) {
        double c, s;
        decodeRotation(u[j - 1], c, s);
        for (int i = 1; i <= m; ++i) {
            const double temp = c * A(i, j) - s * A(i, n);
            A(i, n) = s * A(i, j) + c * A(i, n);
            A(i, j) = temp;
        }
    }
    for (int j = 1; j <= n - 1; ++j) {
        double c, s;
        decodeRotation(w[j - 1], c, s);
        for (int i = 1; i <= m; ++i) {
            const double temp = c * A(i, j) + s * A(i, n);
            A(i, n) = -s * A(i, j) + c * A(i, n);
            A(i, j) = temp;
        }
    }
}

// Each call advances by one evaluation. The caller passes sub as kNumJacStart first, then as
// pending or failed after evaluating at the perturbed x, until kNumJacDone or kNumJacGaveUp comes
// back. Each column differences m rows.
int numericJacobianStep(int& sub, int n, int m, double* x, double* f, double* second, double* jac, int ldjac,
                        const double* nominal, double* saved, NumericJacobianSaved state,
                        NumericJacobianOptions options, const char* const* names) {
    // When second is given, it is the array differenced; f is then saved after it, so saved needs
    // m + n values, and restored at the end.
    double* values = second ? second : f;  // what is differenced
    double& xSaved = state.reals[0];
    double& h = state.reals[1];
    double& eps = state.reals[2];
    int& column = state.ints[0];
    int& direction = state.ints[1];
    auto J = [jac, ldjac](int i, int j) -> double& { return jac[(j - 1) * ldjac + (i - 1)]; };

    // Puts back the unperturbed values, so the caller's arrays are as they were before once the
    // Jacobian finishes or is abandoned.
    auto restore = [&] {
        for (int i = 0; i < m; ++i) values[i] = saved[i];
        if (second)
            for (int i = 0; i < n; ++i) f[i] = saved[m + i];
    };
    // h = eps * max(|x_j|, nominal_j or 1). With central eps 1e-6, x_j = 0.5 and nominal 2, h =
    // 2e-6. A zero nominal together with x_j = 0 falls back to h = eps.
    auto startColumn = [&]() -> int {
        const int j = column;
        xSaved = x[j - 1];
        const double size = std::max(std::fabs(xSaved), nominal ? nominal[j - 1] : 1.0);
        h = eps * size;
        if (h == 0.0) h = eps;
        x[j - 1] = xSaved + h;
        direction = 1;
        sub = kNumJacPending;
        return kNumJacEvaluate;
    };
    // Restores x_j before moving on. After column n all values are restored and sub goes back to
    // the start.
    auto nextColumn = [&]() -> int {
        x[column - 1] = xSaved;
        if (column < n) {
            ++column;
            return startColumn();
        }
        restore();
        sub = kNumJacStart;
        return kNumJacDone;
    };
    auto columnSum = [&](const double* c) {
        double sum = 0.0;
        for (int i = 0; i < m; ++i) sum += std::fabs(c[i]);
        return sum;
    };

    if (sub == kNumJacStart) {
        for (int i = 0; i < m; ++i) saved[i] = values[i];
        if (second)
            for (int i = 0; i < n; ++i) saved[m + i] = f[i];
        // Central differences use eps 1e-6, and one-sided differences use sqrt(machine epsilon).
        eps = options.central ? 1e-6 : std::sqrt(kMachineEpsilon);
        column = 1;
        return startColumn();
    }

    const int j = column;
    // A failed forward evaluation is retried backwards. If the backward half of a central step
    // fails, the forward column is kept. If the backward retry also fails, the whole Jacobian is
    // abandoned with the values restored.
    if (sub == kNumJacFailed) {
        if (direction == 1) {  // retry the column backwards
            x[j - 1] = xSaved - h;
            direction = -2;
            sub = kNumJacPending;
            return kNumJacEvaluate;
        }
        if (direction == -1) return nextColumn();  // keep the forward column
        restore();
        sub = kNumJacStart;
        return kNumJacGaveUp;
    }

    if (direction == 1) {
        // This applies with diagnostics on, an analytic Jacobian and one-sided differences. Each
        // quotient is compared with the analytic entry already in jac, and any difference above
        // 0.001 times the column's absolute sum is printed before the entry is overwritten.
        const bool check = options.diagnostics && options.analytic && !options.central;
        const double sum = check ? columnSum(&J(1, j)) : 0.0;
        for (int i = 1; i <= m; ++i) {
            const double c = (values[i - 1] - saved[i - 1]) / h;
            if (check && std::fabs(c - J(i, j)) > 0.001 * sum)
                reportElement("Jacobian element(%d %.400s,%d)= is %g [analytic] or %g [sum=%g]", j, names, i,
                              J(i, j), c, sum);
            J(i, j) = c;
        }
        // For central differences the forward quotient is stored first, and x_j moves to x_j - h
        // for the backward evaluation.
        if (options.central) {
            x[j - 1] = xSaved - h;
            direction = -1;
            return kNumJacEvaluate;
        }
        return nextColumn();
    }
    if (direction == -1) {  // central: backward answer
        const double sum = columnSum(&J(1, j));
        for (int i = 1; i <= m; ++i) {
            const double b = (saved[i - 1] - values[i - 1]) / h;
            const double c = J(i, j);
            if (options.diagnostics && std::fabs(b - c) > 0.001 * sum)
                reportElement("Jacobian element(%d %.400s,%d)= is %g or %g [sum=%g]", j, names, i, c, b, sum);
            // The mean of the forward and backward quotients equals (f(x+h) - f(x-h)) / 2h.
            J(i, j) = 0.5 * c + 0.5 * b;
        }
        return nextColumn();
    }
    // retried backwards after a failed forward evaluation
    for (int i = 1; i <= m; ++i) J(i, j) = (saved[i - 1] - values[i - 1]) / h;
    // After the backward retry the column holds the backward quotient (f(x) - f(x-h)) / h.
    return nextColumn();
}

}  // namespace krt
