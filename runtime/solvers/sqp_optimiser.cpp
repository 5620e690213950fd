/*
 * Drives a sequential quadratic programming minimisation by reverse communication. RPMMOS turns
 * the caller's function values into one objective, a smoothed maximum when several are minimised,
 * and into constraint values c = 1 - F. It builds the gradient and Jacobian by forward or central
 * differences, one evaluation per call, and passes complete data to RPSLS1. sqpMainIteration
 * solves the quadratic subproblem, runs a penalty line search and a damped BFGS update of the L D
 * L' factors, and returns whenever it needs values at a new point. Everything kept between calls
 * sits in the thread's SqpOptimiserState and in the caller's work arrays, whose layout is fixed on
 * the start call.
 */
#include "runtime/solvers/sqp_optimiser.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/base/lapack.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/solvers/sqp_kernels.hpp"

namespace krt {

namespace {

// Scales the log-sum-exp in RPMMOS: two objectives both equal to 1 give 1 + ln 2 / 20, about
// 1.035, so the smoothed value exceeds the true maximum by at most ln(count) / 20.
constexpr double kSmoothing = 20.0;        // factor of the smoothed maximum of several objectives
// resetHessian makes this D's last entry, so moving the relaxation variable weighs heavily in the
// subproblem's norm.
constexpr double kRelaxedWeight = 1000.0;  // quasi-Newton diagonal of the relaxation variable
// A merit slope at or above this makes kNext reset the quasi-Newton matrix, or fail if a reset has
// already happened.
constexpr double kDescentLimit = 1e-6;     // a directional derivative from here up is no descent
// Once st.lineSteps exceeds this, the point is accepted without the decrease test, so one search
// asks for at most six points.
constexpr int kLastUnguardedStep = 5;      // the line search accepts the point after this many
// Floor of each interpolated factor; the factors multiply, so each point lies at least a tenth of
// the previous step from x0.
constexpr double kMinStepRatio = 0.1;

// The SQP iteration's own modes besides 0, 1 and -1.
constexpr int kSqpModeIterationFailed = 8, kSqpModeNoDescent = 6, kSqpModeZeroCurvature = 7;

// Message for an error code; any code not listed gets the generic text.
const char* errorText(int code) {
    switch (code) {
    case kSqpBadMode: return "Invalide value for MODE";
    case kSqpNoObjective: return "At least one function has to be minimized";
    case kSqpWorkTooSmall: return "Working space W is too small";
    case kSqpIterationLimit: return "Iteration count exceeded";
    case kSqpNoDescent: return "Positive directional derivative.";
    case kSqpZeroCurvature: return "Division by zero in LDL update.";
    case kSqpNnlsDimension: return "Dimension error: M.le.0 or N.le.0";
    case kSqpNnlsIterations: return "Iteration count exceeded; more than 3*N iterations";
    case kSqpSingularEqualities: return "The matrix AE is singular";
    case kSqpLdpDimension: return "Dimension error: N is less or equal 0";
    case kSqpIncompatible: return "The inequality constraints are incompatible";
    default: return "Unknown error";
    }
}

double dot(int n, const double* x, const double* y) {
    const int one = 1;
    return n > 0 ? ddot_(&n, x, &one, y, &one) : 0.0;
}

double norm2(int n, const double* x) {
    const int one = 1;
    return n > 0 ? dnrm2_(&n, x, &one) : 0.0;
}

// The pieces of RPSLS1's work array.
struct SqpLayout {
    double* x0;     // n: last accepted point
    double* ld;     // K x K: L with D on its diagonal
    double* mu;     // m: penalty weights
    double* s;      // K: search direction
    double* lag;    // K: gradient of the Lagrangian at x0
    double* lo;     // K: lower bound differences (scratch)
    double* hi;     // K: upper bound differences (scratch)
    double* y;      // K: scratch
    // layoutSizes places r directly after cmat, giving RPLLSQ the single block of R (K + 1) values
    // it expects.
    double* cmat;   // R x K, followed by r (R): subproblem rows and multipliers
    double* r;
    LdpWork ldp;
};

// Lays the pieces end to end (K = n + 1, R = m + 2K, E = R - meq), writes each start to parts when
// given and returns the total. For m = 2, meq = 1, n = 3 the sizes add up to 169.
long layoutSizes(int m, int meq, int n, long* parts) {
    const long k = n + 1, rows = m + 2 * k, e = rows - meq;
    const long sizes[] = {n, k * k, m, k, k, k, k, k, 1, rows * k, rows, e, e, (k + 1) * e, k + 1, k + 1,
                          std::max(k, k * meq)};
    long total = 0;
    for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        if (parts) parts[i] = total;
        total += sizes[i];
    }
    return total;
}

// Offsets are recomputed on every call, so m, meq and n must match the start call. The LDP index
// scratch is jw, not part of w.
SqpLayout layoutOf(int m, int meq, int n, double* w, int* jw) {
    long p[17];
    layoutSizes(m, meq, n, p);
    SqpLayout l;
    l.x0 = w + p[0];
    l.ld = w + p[1];
    l.mu = w + p[2];
    l.s = w + p[3];
    l.lag = w + p[4];
    l.lo = w + p[5];
    l.hi = w + p[6];
    l.y = w + p[7];
    l.cmat = w + p[9];
    l.r = w + p[10];
    l.ldp.nnlsX = w + p[11];
    l.ldp.nnlsW = w + p[12];
    l.ldp.nnlsMatrix = w + p[13];
    l.ldp.nnlsRhs = w + p[14];
    l.ldp.nnlsZz = w + p[15];
    l.ldp.up = w + p[16];
    l.ldp.index = jw;
    return l;
}

// max(-c_j, e_j): the violation of constraint j (e_j = c_j for equalities, 0 else).
double violation(int j, int meq, const double* c) { return std::max(-c[j], j < meq ? c[j] : 0.0); }

// Gradient of the Lagrangian with the multipliers of the last subproblem.
void lagrangianGradient(int m, int la, int n, int nv, const double* g, const double* a, const double* r,
                        double* out) {
    // Only the first n components are formed. Lower-bound multipliers start at r[m] and
    // upper-bound ones at r[m + nv], so nv must be the variable count of the subproblem that
    // produced r: n + 1 when relaxed.
    for (int i = 0; i < n; ++i) {
        double t = g[i] - r[m + i] + r[m + nv + i];
        for (int j = 0; j < m; ++j) t -= a[j + i * la] * r[j];
        out[i] = t;
    }
}

// Quasi-Newton matrix back to the identity, with the relaxation variable's weight.
void resetHessian(int m, int n, const SqpLayout& l, double* g) {
    const int k = n + 1;
    for (int j = 0; j < m; ++j) l.mu[j] = 0.0;
    for (int i = 0; i < k * k; ++i) l.ld[i] = 0.0;
    for (int i = 0; i < n; ++i) l.ld[i + i * k] = 1.0;
    l.ld[n + n * k] = kRelaxedWeight;
    g[n] = 0.0;
}

// The SQP iteration in reverse communication. Mode on entry: 0 start, 1 values
// of a line-search point, -1 derivatives at the accepted point. Mode on return:
// 1 or -1 (evaluate), 0 converged, 6, 7 or 8 failed (result 1).
int sqpMainIteration(int m, int meq, int la, int n, double* x, const double* xl, const double* xu, double f,
                     double* c, double* g, double* a, double acc, int* iterations, int* mode, const SqpLayout& l) {
    // step selects where the state machine resumes. Counters live in the thread's state, so every
    // return must leave them consistent with the mode it reports.
    SqpOptimiserState& st = korvaneGetThreadData()->sqp;
    const int k = n + 1;
    enum Step { kNext, kLineStep, kLineValue, kUpdate } step;
    double alpha = 1.0;
    // Mode 0 takes the iteration limit from *iterations and restarts the counters. Modes 1 and -1
    // resume after the caller evaluated the point left in x.
    switch (*mode) {
    case 0:
        st.iterationLimit = *iterations;
        st.iterations = 0;
        st.resets = 0;
        st.penaltyFactor = 0.5;
        resetHessian(m, n, l, g);
        step = kNext;
        break;
    case 1: step = kLineValue; break;
    case -1: step = kUpdate; break;
    default: RPERRT(kSqpBadMode); return 1;
    }
    for (;;) {
        switch (step) {
        case kNext: {
            // Mode is preset to 8, so any failure return below reports the iteration-failed mode
            // unless a later line changes it.
            ++st.iterations;
            *iterations = st.iterations;
            *mode = kSqpModeIterationFailed;
            if (st.iterations > st.iterationLimit) {
                RPERRT(kSqpIterationLimit);
                return 1;
            }
            // Bounds become limits on the step s = x_new - x; xl = 0 and x = 2 give lo = -2.
            for (int i = 0; i < n; ++i) {
                l.lo[i] = xl[i] - x[i];
                l.hi[i] = xu[i] - x[i];
            }
            double h4 = 1.0;
            st.subproblemVariables = n;
            // A nonzero result means the linearised constraints admit no step. The subproblem is
            // then solved again with the relaxation variable s[n].
            if (RPLLSQ(l.ld, k, g, n, a, la, c, m, meq, l.lo, l.hi, l.s, l.cmat, l.r, l.y, l.ldp) != 0) {
                // Inconsistent linearisation: relax the constraints by the extra variable.
                for (int j = 0; j < m; ++j) a[j + n * la] = j < meq ? -c[j] : std::max(-c[j], 0.0);
                // With column n set to -c_j for equalities and max(-c_j, 0) for inequalities, s =
                // 0 and s[n] = 1 satisfy every relaxed constraint.
                l.lo[n] = 0.0;
                l.hi[n] = 1.0;
                g[n] = 0.0;
                l.s[n] = 1.0;
                st.subproblemVariables = k;
                if (const int code = RPLLSQ(l.ld, k, g, k, a, la, c, m, meq, l.lo, l.hi, l.s, l.cmat, l.r, l.y, l.ldp)) {
                    RPERRT(code);
                    return 1;
                }
                // h4 is the share of the constraint linearisation the step keeps: s[n] = 0 gives
                // 1, and s[n] = 1 gives 0.
                h4 = 1.0 - l.s[n];
            }
            const int nv = st.subproblemVariables;
            for (int i = 0; i < n; ++i) l.s[i] = std::clamp(l.s[i], l.lo[i], l.hi[i]);
            // The gradient at x0 is saved here; kUpdate subtracts it from the gradient at the
            // accepted point with the same multipliers.
            lagrangianGradient(m, la, n, nv, g, a, l.r, l.lag);
            st.previousObjective = f;
            std::memcpy(l.x0, x, sizeof(double) * n);
            // h1 adds |g's|, the bound terms and each |r_j c_j| as a measure of optimality, and h2
            // is the total violation. Both below acc end the run before any line search.
            const double gs = dot(n, g, l.s);
            double h1 = std::fabs(gs), h2 = 0.0, lower = 0.0, upper = 0.0;
            for (int i = 0; i < n; ++i) {
                if (l.r[m + i] != 0.0) lower += l.lo[i] * l.r[m + i];
                if (l.r[m + nv + i] != 0.0) upper += l.hi[i] * l.r[m + nv + i];
            }
            h1 += std::fabs(lower) + std::fabs(upper);
            for (int j = 0; j < m; ++j) {
                const double rj = std::fabs(l.r[j]);
                h1 += rj * std::fabs(c[j]);
                h2 += violation(j, meq, c);
                // Each weight is at least |r_j|, otherwise half the sum of the old weight and
                // |r_j|. For example, mu = 4 and |r| = 1 give max(1, 2.5) = 2.5.
                l.mu[j] = std::max(rj, (l.mu[j] + rj) * st.penaltyFactor);
            }
            if (acc > h1 && acc > h2) {
                *mode = 0;
                return 0;
            }
            h1 = 0.0;
            for (int j = 0; j < m; ++j) h1 += l.mu[j] * violation(j, meq, c);
            // This is the L1 merit value at x0 and its slope along s, reduced by h4 when the step
            // removes only part of the violation.
            st.meritStart = f + h1;
            st.directional = gs - h1 * h4;
            *mode = kSqpModeNoDescent;
            // With no descent, the matrix is reset once and the subproblem is redone. resets is
            // cleared only on mode 0, so a second occurrence anywhere in the run fails.
            if (st.directional >= kDescentLimit) {
                if (st.resets > 0) {
                    RPERRT(kSqpNoDescent);
                    return 1;
                }
                ++st.resets;
                resetHessian(m, n, l, g);
                step = kNext;
                break;
            }
            st.lineSteps = 0;
            alpha = 1.0;
            step = kLineStep;
            break;
        }
        case kLineStep:
            // alpha scales the current s, not the first one, so the factors accumulate. The slope
            // is scaled alike so that it stays the slope along the shortened step.
            ++st.lineSteps;
            st.directional *= alpha;
            st.stepLength = alpha;
            for (int i = 0; i < n; ++i) {
                l.s[i] *= alpha;
                x[i] = l.x0[i] + l.s[i];
            }
            *mode = 1;
            return 0;
        case kLineValue: {
            double t = f;
            for (int j = 0; j < m; ++j) t += l.mu[j] * violation(j, meq, c);
            const double h1 = t - st.meritStart;
            // This is a decrease test with factor 0.1 on the merit slope; on acceptance, mode -1
            // asks for derivatives at this point.
            if (h1 <= st.directional / 10.0 || st.lineSteps > kLastUnguardedStep) {
                *mode = -1;
                double h3 = 0.0;
                for (int j = 0; j < m; ++j) h3 += violation(j, meq, c);
                // The run converges when the total violation is below acc and either the objective
                // or |x| changed by less than acc relative to its size; that counts as one more
                // iteration.
                const double nx = norm2(n, x);
                if (acc > h3 && (std::fabs(f - st.previousObjective) < acc * std::fabs(f) ||
                                 std::fabs(norm2(n, l.x0) - nx) < acc * nx)) {
                    *mode = 0;
                    ++st.iterations;
                    *iterations = st.iterations;
                }
                return 0;
            }
            // This is the minimiser of the quadratic with slope d and change h1, floored at 0.1. d
            // = -1 and h1 = 0.5 give 1/3; d = -1 and h1 = 4 give 0.1.
            alpha = std::max(st.directional / (2.0 * (st.directional - h1)), kMinStepRatio);
            step = kLineStep;
            break;
        }
        case kUpdate: {
            // Damped BFGS update of L D L' with the step s and the change of the
            // Lagrangian's gradient.
            const int nv = st.subproblemVariables;
            // The bound buffers can be reused here because kNext recomputes them before use.
            double* yv = l.y;
            double* bs = l.lo;
            double* tmp = l.hi;
            lagrangianGradient(m, la, n, nv, g, a, l.r, yv);
            for (int i = 0; i < n; ++i) yv[i] -= l.lag[i];
            // This loop forms tmp = D L' s, reading column i of ld below the diagonal as row i of
            // L'; the next loop forms bs = L tmp = B s.
            for (int i = 0; i < n; ++i) {
                double t = l.s[i];
                for (int q = i + 1; q < n; ++q) t += l.ld[q + i * k] * l.s[q];
                tmp[i] = t * l.ld[i + i * k];
            }
            for (int i = 0; i < n; ++i) {
                double t = tmp[i];
                for (int q = 0; q < i; ++q) t += l.ld[i + q * k] * tmp[q];
                bs[i] = t;
            }
            double h1 = dot(n, l.s, yv);
            const double h2 = dot(n, l.s, bs);
            if (h2 == 0.0) {
                *mode = kSqpModeZeroCurvature;
                RPERRT(kSqpZeroCurvature);
                return 1;
            }
            // Powell damping blends y with Bs so that s'y becomes exactly 0.2 s'Bs. h2 = 1 and h1
            // = -0.3 give theta = 0.8 / 1.3, about 0.615.
            if (h1 < 0.2 * h2) {
                const double theta = (h2 - 0.2 * h2) / (h2 - h1);
                for (int i = 0; i < n; ++i) yv[i] = theta * yv[i] + (1.0 - theta) * bs[i];
                h1 = 0.2 * h2;
            }
            // These scalings make ldlUpdate add y y' / s'y and subtract Bs s'B / s'Bs, the BFGS
            // formula.
            const double r1 = 1.0 / std::sqrt(h1), r2 = 1.0 / std::sqrt(h2);
            for (int i = 0; i < n; ++i) {
                yv[i] *= r1;
                bs[i] *= r2;
            }
            ldlUpdate(n, k, l.ld, yv, bs);
            // The loop goes straight on to the next subproblem and returns only at its first
            // line-search point.
            step = kNext;
            break;
        }
        }
    }
}

// Perturbation of variable k (0-based) for the finite differences.
void perturb(SqpOptimiserState& st, int k, double* x, const double* scales, double sign) {
    // scales is used only when its first entry is positive. x_k = 500 with scale 1 and stepFactor
    // 1e-6 gives h = 5e-4, and x_k = 0.002 gives 1e-6.
    const double scale = scales && scales[0] > 0.0 ? scales[k] : 1.0;
    // The index is stored 1-based so that 0 can mean no difference in progress.
    st.differenceVariable = k + 1;
    st.savedCoordinate = x[k];
    st.differenceStep = std::max(std::fabs(x[k]), 1.0 / scale) * st.stepFactor;
    x[k] = st.savedCoordinate + sign * st.differenceStep;
}

// One step of forward differences; returns 1 when the gradient and Jacobian
// are complete. fv and cv: the values of the point just evaluated; the base
// values are the current f and c.
int forwardDifferences(int n, int m, int la, double* x, double fv, const double* cv, const double* c, double* g,
                       double* a, const double* scales) {
    SqpOptimiserState& st = korvaneGetThreadData()->sqp;
    // RPMMOS has just stored this point's values as the base, so only variable 0 is perturbed.
    if (st.differenceVariable == 0) {
        perturb(st, 0, x, scales, 1.0);
        return 0;
    }
    const int k = st.differenceVariable - 1;
    const double h = st.differenceStep;
    // Column k is formed against the base st.objective and c. The coordinate is restored before
    // the next one moves, so only one variable is off its base at a time.
    g[k] = (fv - st.objective) / h;
    for (int j = 0; j < m; ++j) a[j + k * la] = (cv[j] - c[j]) / h;
    x[k] = st.savedCoordinate;
    // After the last variable, x is back at the base point and the state is idle again.
    if (k + 1 >= n) {
        st.differenceVariable = 0;
        return 1;
    }
    perturb(st, k + 1, x, scales, 1.0);
    return 0;
}

// Central differences: x + h, then x - h for each variable.
int centralDifferences(int n, int m, int la, double* x, double fv, const double* cv, double* g, double* a,
                       const double* scales) {
    SqpOptimiserState& st = korvaneGetThreadData()->sqp;
    if (st.differenceVariable == 0) {
        st.differenceSide = 1;
        perturb(st, 0, x, scales, 1.0);
        return 0;
    }
    const int k = st.differenceVariable - 1;
    const double h = st.differenceStep;
    if (st.differenceSide > 0) {
        // The x + h values wait in g[k] and column k of a until the x - h values arrive.
        g[k] = fv;
        for (int j = 0; j < m; ++j) a[j + k * la] = cv[j];
        x[k] = st.savedCoordinate - h;
        st.differenceSide = -1;
        return 0;
    }
    // This gives (f(x + h) - f(x - h)) / (2h); the base values play no part.
    g[k] = (g[k] - fv) / (2.0 * h);
    for (int j = 0; j < m; ++j) a[j + k * la] = (a[j + k * la] - cv[j]) / (2.0 * h);
    x[k] = st.savedCoordinate;
    if (k + 1 >= n) {
        st.differenceVariable = 0;
        return 1;
    }
    st.differenceSide = 1;
    perturb(st, k + 1, x, scales, 1.0);
    return 0;
}

}  // namespace

long sqpSubWorkLength(int m, int meq, int n) { return layoutSizes(m, meq, n, nullptr); }

// The code is stored only when thread data exists, and the message uses its own length as width
// and precision.
void RPERRT(int code) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (d) d->optimiserErrorCode = code;
    const char* text = errorText(code);
    const int len = static_cast<int>(std::strlen(text));
    errorTextPrintf("\nRPERRT ERROR %d: %-*.*s\n", code, len, len, text);
}

int RPSLS1(int m, int meq, int la, int n, double* x, const double* xl, const double* xu, double f, double* c,
           double* g, double* a, double acc, int* iterations, int* mode, double* w, long lw, int* jw) {
    const long need = sqpSubWorkLength(m, meq, n);
    if (*mode == 0) {
        // The needed length is reported through mode, at least 9 and clamped to the int range.
        if (lw < need) {
            *mode = need < 9 ? 9 : static_cast<int>(std::min<long>(need, 0x7fffffff));
            RPERRT(kSqpWorkTooSmall);
            return 1;
        }
        std::memset(w, 0, sizeof(double) * lw);
        // The start point is pulled into the bounds; when xu < xl the interval collapses to xl.
        for (int i = 0; i < n; ++i) x[i] = std::clamp(x[i], xl[i], std::max(xl[i], xu[i]));
    }
    return sqpMainIteration(m, meq, la, n, x, xl, xu, f, c, g, a, acc, iterations, mode,
                            layoutOf(m, meq, n, w, jw));
}

int RPMMOS(double* x, const int* n, const double* f, const int* problem, const int* types, const double* acc,
           int* iterations, const double* stepFactor, const double* scales, const double* xl, const double* xu,
           const int* gradientMode, const int* printFlag, int* mode, double* w, int* iw) {
    (void)printFlag;
    KorvaneThreadData* d = korvaneGetThreadData();
    // Without thread data or a mode pointer the call fails without setting an error code.
    if (!d || !mode) return 1;
    SqpOptimiserState& st = d->sqp;
    if (*mode < kSqpStart || *mode > kSqpDifference) {
        *mode = kSqpFinished;
        RPERRT(kSqpBadMode);
        return 1;
    }
    const int nv = *n, nf = *problem;
    // Central differences are used only when gradientMode points to 2; any other value, or null,
    // means forward differences.
    const bool central = gradientMode && *gradientMode == 2;
    if (*mode == kSqpStart) {
        st = SqpOptimiserState{};
        if (nv <= 0 || nf <= 0) {
            *mode = kSqpFinished;
            // With functions present but nv <= 0, the dimension code is reported.
            RPERRT(nf <= 0 ? kSqpNoObjective : kSqpNnlsDimension);
            return 1;
        }
        int counts[3] = {};
        // Type codes outside 0..2 are neither counted nor grouped, so those functions are ignored.
        for (int i = 0; i < nf; ++i)
            if (types[i] >= kSqpObjective && types[i] <= kSqpEquality) ++counts[types[i]];
        if (counts[kSqpObjective] == 0) {
            *mode = kSqpFinished;
            RPERRT(kSqpNoObjective);
            return 1;
        }
        st.objectives = counts[kSqpObjective];
        st.equalities = counts[kSqpEquality];
        st.inequalities = counts[kSqpInequality];
        // Function indexes grouped: objectives, equalities, inequalities.
        int at = 0;
        // The grouping puts equalities before inequalities, the order RPSLS1 expects for its
        // constraint rows.
        for (int type : {kSqpObjective, kSqpEquality, kSqpInequality})
            for (int i = 0; i < nf; ++i)
                if (types[i] == type) iw[at++] = i;
        const int m = st.equalities + st.inequalities;
        // At least one Jacobian row is kept even without constraints, so the leading dimension
        // stays positive.
        st.rowsOfJacobian = std::max(m, 1);
        const long la = st.rowsOfJacobian;
        // The layout is the bounds (2 nv), c (la), g (nv + 1) and a (la (nv + 1)), then RPSLS1's
        // array. With one objective, one equality, one inequality and nv = 2, the SQP part starts
        // at 15.
        st.lowerOffset = 0;
        st.upperOffset = nv;
        st.constraintOffset = 2L * nv;
        st.gradientOffset = st.constraintOffset + la;
        st.jacobianOffset = st.gradientOffset + nv + 1;
        st.sqpOffset = st.jacobianOffset + la * (nv + 1);
        st.sqpLength = sqpDoubleWorkLength(nf, nv) - st.sqpOffset;
        std::memcpy(w + st.lowerOffset, xl, sizeof(double) * nv);
        std::memcpy(w + st.upperOffset, xu, sizeof(double) * nv);
        st.iterationLimit = *iterations;
        *iterations = 0;
        // The default factor is the cube root of 1e-14, about 2.2e-5, for central differences and
        // 1e-6 for forward ones.
        st.stepFactor = stepFactor && *stepFactor > 0.0 ? *stepFactor : central ? std::cbrt(1e-14) : 1e-6;
        st.sqpMode = 0;
    }
    const int m = st.equalities + st.inequalities, meq = st.equalities, la = st.rowsOfJacobian;
    double* lower = w + st.lowerOffset;
    double* upper = w + st.upperOffset;
    double* c = w + st.constraintOffset;
    double* g = w + st.gradientOffset;
    double* a = w + st.jacobianOffset;
    // iw holds the function order in its first nf words and RPSLS1's integer scratch after them.
    const int* order = iw;
    int* jw = iw + nf;

    // Objective: the function, or the smoothed maximum of several.
    double fv;
    if (st.objectives == 1) {
        fv = f[order[0]];
    } else {
        // The sum is shifted by the largest objective so that exp never overflows.
        double fmax = f[order[0]];
        for (int i = 1; i < st.objectives; ++i) fmax = std::max(fmax, f[order[i]]);
        double sum = 0.0;
        for (int i = 0; i < st.objectives; ++i) sum += std::exp(kSmoothing * (f[order[i]] - fmax));
        fv = fmax + std::log(sum) / kSmoothing;
    }
    // Constraint values of this point: c = 1 - F. They become the current
    // values unless this point is one of the finite differences.
    double* cv = a + static_cast<long>(la) * nv;  // column n of the Jacobian: free outside a subproblem
    for (int j = 0; j < m; ++j) cv[j] = 1.0 - f[order[st.objectives + j]];
    // Values of a perturbed point stay in cv only, keeping the base values that the forward
    // differences subtract from.
    if (st.differenceVariable == 0) {
        st.objective = fv;
        std::memcpy(c, cv, sizeof(double) * m);
    }
    // Line-search values (sqpMode 1) need no derivatives. Otherwise the differences run first,
    // sending the caller off for each perturbed point.
    if (st.sqpMode != 1) {
        const int done = central ? centralDifferences(nv, m, la, x, fv, cv, g, a, scales)
                                 : forwardDifferences(nv, m, la, x, fv, cv, c, g, a, scales);
        if (!done) {
            *mode = kSqpDifference;
            return 0;
        }
    }
    const int before = st.iterations;
    int sqpMode = st.sqpMode;
    // On the first SQP call the count carries the limit; afterwards it carries the iterations
    // done.
    int count = st.sqpMode == 0 ? st.iterationLimit : st.iterations;
    const int failed = RPSLS1(m, meq, la, nv, x, lower, upper, st.objective, c, g, a, *acc, &count, &sqpMode,
                              w + st.sqpOffset, st.sqpLength, jw);
    st.sqpMode = sqpMode;
    *iterations = st.iterations;
    if (failed) {
        *mode = kSqpFinished;
        return 1;
    }
    switch (sqpMode) {
    // A changed iteration count means an update and a new subproblem ran in this call.
    case 1: *mode = st.iterations != before ? kSqpNewIteration : kSqpLineStep; return 0;
    case -1:
        // Central differences need no values at the accepted point, so the first perturbation is
        // set at once. Forward differences return x unchanged and take its next values as their
        // base.
        if (central) centralDifferences(nv, m, la, x, 0.0, nullptr, g, a, scales);
        *mode = kSqpDifference;
        return 0;
    default: *mode = kSqpFinished; return 0;
    }
}

}  // namespace krt
