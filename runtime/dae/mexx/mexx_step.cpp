// MEXX step routines: tableau row, half-explicit substep, projection,
// difference Jacobian and norm.
#include "runtime/dae/mexx/mexx_step.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/messages.hpp"
#include "runtime/integration/evaluation_mode.hpp"
#include "runtime/solvers/linpack_lu.hpp"

namespace krt {
namespace {

constexpr double kNormClip = 1e20;           // largest scaled component of a norm
constexpr double kSubstepBound = 0.01;       // Newton bound of the substep iteration
constexpr double kProjectionBound = 0.1;     // Newton bound of the projection
constexpr double kRateExponent = 0.8;        // the rate estimate carried from substep to substep
constexpr int kPredictedIterations = 15;     // the predicted-error test looks this far ahead
constexpr double kUnstableRatio = 2.0;       // second difference over first difference
constexpr double kDeltaFloor = 1e-5;         // increments of the difference Jacobian
constexpr int kDifferenceAttempts = 4;       // evaluations of a perturbed multiplier column
constexpr double kRetryDivisor = -5.0;       // increment after a failed evaluation
constexpr int kJacobianInfoWord = 7;         // first callback word of the analytic Jacobian call

// The scaled root-mean-square norm of the NY1 values value(i).
template <class Value>
double scaledNorm(const MexxCall& c, Value value) {
    double sum = 0.0;
    for (int i = 0; i < c.ny1; ++i) {
        const double q = std::fabs(value(i)) / (c.rtolOf(i) * c.scal[i] + c.atolOf(i));
        if (std::isnan(q)) return q;
        const double clipped = std::min(kNormClip, q);
        sum += clipped * clipped;
    }
    return std::sqrt(sum / c.ny1);
}

enum class Newton { Continue, Converged, Failed };

// The convergence test of the simplified Newton iterations: iteration m with
// the norm p of its correction; rate is the running rate estimate.
Newton newtonTest(int m, double p, double& pprev, double& rate, double bound) {
    if (!std::isfinite(p)) return Newton::Failed;
    if (m >= 2) {
        const double theta = p / pprev;
        if (!(theta < 1.0)) return Newton::Failed;
        if (std::pow(theta, kPredictedIterations - m) / (1.0 - theta) * p > bound) return Newton::Failed;
        rate = theta / (1.0 - theta);
    }
    if (p * rate <= bound) return Newton::Converged;
    pprev = std::max(p, kMexxRound);
    return Newton::Continue;
}

// The smallest scale of component i: ATOL/RTOL (none without a relative tolerance).
double scaleFloor(const MexxCall& c, int i) {
    const double r = c.rtolOf(i);
    return r > 0.0 ? c.atolOf(i) / r : 0.0;
}

int rowRejected(MexxCall& c, bool substepFailed) {
    c.s.reject = 1;
    ++c.s.consecutiveRejects;
    c.s.h *= kMexxUnstableCut;
    if (substepFailed) ++c.s.substepFailures;
    return kMexxRowRejected;
}

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

int mexxEvaluate_(MexxCall& c, int f, int g2, int g3, double t, double* y, double* out) {
    int info[3] = {0, 0, 0};
    int mask[3] = {f, g2, g3};
    ++c.s.evaluations;
    return c.fm(info, mask, &t, y, out) != 0 ? 1 : 0;
}

double mexxNorm_(const MexxCall& c, const double* v) {
    return scaledNorm(c, [v](int i) { return v[i]; });
}

int mexxJacobian_(MexxCall& c, double t, double* y) {
    PerturbedEvaluationMode mode(c.modelWords);
    const int ld = c.ntot;
    double* J = c.jacobian;
    double* base = c.fv;
    double* perturbed = c.w1;
    std::fill(J, J + std::size_t(ld) * ld, 0.0);
    if (mexxEvaluate_(c, 1, 1, 1, t, y, base) != 0) return 1;
    auto increment = [](double v) { return std::sqrt(kMexxRound * std::max(kDeltaFloor, std::fabs(v))); };

    // B = df/dlambda: a model that fails at a perturbed multiplier gets
    // another try with a smaller increment of the other sign.
    for (int i = c.ny1; i < c.ny1 + c.ny2; ++i) {
        const double saved = y[i];
        double del = increment(saved);
        for (int attempt = 1;; ++attempt) {
            y[i] = saved + del;
            del = y[i] - saved;
            if (mexxEvaluate_(c, 2, 0, 0, t, y, perturbed) == 0) break;
            if (attempt == kDifferenceAttempts) {
                y[i] = saved;
                return 1;
            }
            KorvaneMessageKorvane("Failed to evaluate model for ODE-Jacobian");
            del /= kRetryDivisor;
        }
        for (int r = 0; r < c.ny1; ++r) J[std::size_t(i) * ld + r] = (perturbed[r] - base[r]) / del;
        y[i] = saved;
    }
    // C2 and C3: the constraint residuals by the differential unknowns.
    if (c.ny2 + c.ny3 == 0) return 0;
    for (int j = 0; j < c.ny1; ++j) {
        const double saved = y[j];
        y[j] = saved + increment(saved);
        const double del = y[j] - saved;
        const int rc = mexxEvaluate_(c, 0, 1, 1, t, y, perturbed);
        y[j] = saved;
        if (rc != 0) return 1;
        for (int r = c.ny1; r < ld; ++r) J[std::size_t(j) * ld + r] = (perturbed[r] - base[r]) / del;
    }
    return 0;
}

int mexxProject_(MexxCall& c, double t, double* v) {
    const int ny1 = c.ny1, ny2 = c.ny2, ny3 = c.ny3, ld = c.ntot;
    double* J = c.jacobian;
    if (c.s.analyticJacobian) {
        std::fill(J, J + std::size_t(ld) * ld, 0.0);
        int info[3] = {kJacobianInfoWord, 0, 0};
        int nrow = ld;
        if (c.jac(info, &t, v, J, &nrow, c.rpar, c.ipar) != 0) return 3;
    } else if (mexxJacobian_(c, t, v) != 0) {
        return 3;
    }
    ++c.s.jacobians;
    auto B = [&](int k, int q) { return J[std::size_t(ny1 + q) * ld + k]; };   // df_k / dlambda_q
    auto C2 = [&](int r, int k) { return J[std::size_t(k) * ld + ny1 + r]; };  // dg2_r / dy_k

    // The multiplier matrix S2 = C2 B.
    double* S2 = c.lambdaLu;
    for (int q = 0; q < ny2; ++q)
        for (int r = 0; r < ny2; ++r) {
            double sum = 0.0;
            for (int k = 0; k < ny1; ++k) sum += C2(r, k) * B(k, q);
            S2[std::size_t(q) * ny2 + r] = sum;
        }

    double* target = c.w2;  // the vector to project, then the multipliers mu behind it
    std::copy(v, v + ny1, target);
    double rate = kMexxRateStart, pprev = 1.0;
    const int job = 0;

    if (ny3 >= 1) {
        // Projection matrix [I B C3^T; C2 0 0; C3 0 0], (B, C3^T) kept aside.
        const int nmu = ny2 + ny3;
        double* BC = c.constraint;
        for (int col = 0; col < nmu; ++col)
            for (int k = 0; k < ny1; ++k)
                BC[std::size_t(col) * ny1 + k] =
                    col < ny2 ? J[std::size_t(ny1 + col) * ld + k] : J[std::size_t(k) * ld + ny1 + col];
        for (int col = 0; col < ld; ++col)
            for (int r = 0; r < ld; ++r) {
                double& m = J[std::size_t(col) * ld + r];
                if (r < ny1 && col < ny1) m = r == col ? 1.0 : 0.0;
                else if (r < ny1) m = BC[std::size_t(col - ny1) * ny1 + r];
                else if (col >= ny1) m = 0.0;
            }
        int info = 0;
        dgefa_(J, &ld, &ld, c.iwork, &info);
        if (info != 0) return 2;
        double* mu = target + ny1;
        std::fill(mu, mu + nmu, 0.0);
        double* rhs = c.w1;
        for (int m = 1;; ++m) {
            if (mexxEvaluate_(c, 0, 1, 1, t, v, c.fv) != 0) return 3;
            for (int k = 0; k < ny1; ++k) {
                double sum = v[k] - target[k];
                for (int col = 0; col < nmu; ++col) sum += BC[std::size_t(col) * ny1 + k] * mu[col];
                rhs[k] = sum;
            }
            for (int q = 0; q < nmu; ++q) rhs[ny1 + q] = c.fv[ny1 + q];
            dgesl_(J, &ld, &ld, c.iwork, rhs, &job);
            for (int k = 0; k < ny1; ++k) v[k] -= rhs[k];
            for (int q = 0; q < nmu; ++q) mu[q] -= rhs[ny1 + q];
            const Newton n = newtonTest(m, mexxNorm_(c, rhs), pprev, rate, kProjectionBound);
            if (n == Newton::Failed) return 1;
            if (n == Newton::Converged) break;
        }
    }
    if (ny2 > 0) {
        int info = 0;
        dgefa_(S2, &ny2, &ny2, c.iwork, &info);
        if (info != 0) return 2;
    }
    if (ny3 == 0) {
        // y = y - B S2^-1 g2(y)
        double* x = c.w1;
        double* change = c.w2;
        for (int m = 1;; ++m) {
            if (mexxEvaluate_(c, 0, 1, 1, t, v, c.fv) != 0) return 3;
            std::fill(change, change + ny1, 0.0);
            if (ny2 > 0) {
                std::copy(c.fv + ny1, c.fv + ny1 + ny2, x);
                dgesl_(S2, &ny2, &ny2, c.iwork, x, &job);
                for (int q = 0; q < ny2; ++q)
                    for (int k = 0; k < ny1; ++k) change[k] += B(k, q) * x[q];
            }
            for (int k = 0; k < ny1; ++k) v[k] -= change[k];
            const Newton n = newtonTest(m, mexxNorm_(c, change), pprev, rate, kProjectionBound);
            if (n == Newton::Failed) return 1;
            if (n == Newton::Converged) break;
        }
    }
    return 0;
}

int mexxSubstep_(MexxCall& c, double tk, double tNew, double hs, const double* prev, double* cur, double* next) {
    const int ny1 = c.ny1, ny2 = c.ny2;
    double& rate = c.s.rate;
    rate = std::pow(std::max(rate, kMexxRound), kRateExponent);
    double* f = c.fv;
    if (mexxEvaluate_(c, 1, 0, 0, tk, cur, f) != 0) return 2;
    for (int k = 0; k < ny1; ++k) next[k] = prev[k] + hs * f[k];
    std::copy(cur + ny1, cur + c.ntot, next + ny1);
    if (ny2 == 0) return 0;
    double pprev = 1.0;
    const int job = 0;
    for (int m = 1;; ++m) {
        if (mexxEvaluate_(c, 0, 1, 1, tNew, next, f) != 0) return 2;
        double* g2 = f + ny1;
        dgesl_(c.lambdaLu, &ny2, &ny2, c.iwork, g2, &job);
        for (int q = 0; q < ny2; ++q) cur[ny1 + q] -= g2[q] / hs;
        if (mexxEvaluate_(c, 2, 0, 0, tk, cur, f) != 0) return 2;
        // D = prev + hs f - next; next += D
        const double p = scaledNorm(c, [&](int i) { return prev[i] + hs * f[i] - next[i]; });
        for (int k = 0; k < ny1; ++k) next[k] = prev[k] + hs * f[k];
        std::copy(cur + ny1, cur + ny1 + ny2, next + ny1);
        const Newton n = newtonTest(m, p, pprev, rate, kSubstepBound);
        if (n == Newton::Failed) return 1;
        if (n == Newton::Converged) return 0;
    }
}

int mexxTableauRow_(MexxCall& c, int j, double* err) {
    MexxState& s = c.s;
    const int ny1 = c.ny1, nlam = c.ny1 + c.ny2, ntot = c.ntot;
    const int nj = kMexxStepNumbers[j - 1];
    const double t0 = *c.t;
    const double h = s.h / nj;
    const double* y0 = c.y;
    s.rate = kMexxRateStart;

    // Three vectors turn round: the value two substeps back, the current one
    // and the next; Y itself holds only y and the multipliers.
    double* prev = c.w1;
    double* cur = c.w2;
    double* next = c.proj;
    for (double* v : {prev, cur}) {
        std::copy(y0, y0 + nlam, v);
        std::fill(v + nlam, v + ntot, 0.0);
    }
    int rc = mexxSubstep_(c, t0, t0 + h, h, prev, cur, next);
    if (rc == 2) return kMexxRowCallbackFailure;
    if (rc == 1) return rowRejected(c, true);
    std::swap(cur, next);  // prev: y0, cur: y1
    for (int k = 1; k <= nj; ++k) {
        const double tk = t0 + k * h;
        rc = mexxSubstep_(c, tk, tk + h, 2.0 * h, prev, cur, next);
        if (rc == 2) return kMexxRowCallbackFailure;
        if (rc == 1) return rowRejected(c, true);
        if (k == 1 && j <= 2) {
            const double d1 = scaledNorm(c, [&](int i) { return cur[i] - y0[i]; });
            const double d2 = scaledNorm(c, [&](int i) { return next[i] - 2.0 * cur[i] + y0[i]; });
            if (d2 > kUnstableRatio * d1) return rowRejected(c, false);
        }
        double* old = prev;
        prev = cur;
        cur = next;
        next = old;
    }
    // prev: y(NJ) with the last multipliers, cur: y(NJ+1), next: y(NJ-1);
    // the callback results hold f at y(NJ).
    for (int i = 0; i < ny1; ++i) c.tab(j, i) = 0.25 * (2.0 * prev[i] + next[i] + cur[i]);
    for (int q = ny1; q < nlam; ++q) c.tab(j, q) = prev[q];
    for (int i = 0; i < ny1; ++i) c.tab(j, nlam + i) = c.fv[i];
    bool finite = true;
    for (int i = 0; i < c.components(); ++i) finite = finite && std::isfinite(c.tab(j, i));
    if (!finite) return rowRejected(c, false);
    *err = 0.0;
    if (j == 1) return kMexxRowDone;

    // Aitken-Neville in h^2 over all components.
    for (int l = j - 1; l >= 1; --l) {
        const double ratio = double(nj) / kMexxStepNumbers[l - 1];
        const double fac = ratio * ratio - 1.0;
        for (int i = 0; i < c.components(); ++i) c.tab(l, i) = c.tab(l + 1, i) + (c.tab(l + 1, i) - c.tab(l, i)) / fac;
    }
    for (int i = 0; i < ny1; ++i)
        c.scal[i] = std::max({scaleFloor(c, i), std::fabs(c.tab(1, i)), std::fabs(c.tab(2, i))});
    *err = scaledNorm(c, [&](int i) { return c.tab(1, i) - c.tab(2, i); });
    if (!std::isfinite(*err) || !allFinite(c.scal, ny1)) return rowRejected(c, false);
    if (j > 2 && *err >= s.errOld) return rowRejected(c, false);
    s.errOld = std::max(*err, kMexxErrTarget);

    // Step proposed by this column.
    const double expo = 1.0 / (2 * j - 2);
    const double facmin = std::pow(kMexxFac1, expo);
    const double fac = std::min(kMexxFac2 / facmin, std::max(facmin, std::pow(*err / kMexxErrTarget, expo) / kMexxSafe));
    s.hh[j - 1] = std::min(s.h / fac, s.hmax);
    s.w[j - 1] = s.a[j - 1] / s.hh[j - 1];
    return kMexxRowDone;
}

}  // namespace krt
