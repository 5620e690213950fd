// GRK4T: the driver RPDOR1 (checks, work-array split, statistics) and the
// step routine RPDOR2 (Jacobian, time derivative, iteration matrix, stages,
// error test, step-size control, output points).
#include "runtime/ode/grk4t/grk4t.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/base/error_tables.hpp"
#include "runtime/solvers/linpack_lu.hpp"

namespace krt {
namespace {

using grk4t::kCoefficients;

// Checked with > before each attempt, so IDID = -1 comes once 501 counted steps have been taken in
// one call; rejections of the very first step are not counted.
constexpr int kStepLimit = 500;              // steps (accepted and counted rejected) per call
// q = 1e-12 * max(|T|, |TOUT|); for T = 0 and TOUT = 10 that is 1e-11, and a TOUT within q of T is
// reached by an Euler extrapolation with F0 instead of a step.
constexpr double kExtrapolation = 1e-12;     // outputs this close (relative) are extrapolated
// An absolute margin: the call ends once (T - TOUT) * direction > -1e-14.
constexpr double kReachedTout = 1e-14;
constexpr double kTolMin = 3.1622776601683794e-11;  // 1e-7 * sqrt(1e-7): smallest usable weight
// With the divisor fac = err^(1/4) / 0.9, an error of 0.0625 gives fac ≈ 0.556, so the next step
// is h / fac ≈ 1.8 h.
constexpr double kSafety = 0.9;
constexpr double kFacMin = 0.4;              // step growth at most 1/0.4
constexpr double kFacMax = 2.5;              // step reduction at most 1/2.5
constexpr double kKeepFraction = 0.2;        // a final step at most this part of the proposal is undone
constexpr double kShortFraction = 0.8;       // output-restricted steps are counted below this part
// IDID = -5 comes when more than 10 steps were output-restricted and they are more than 90 percent
// of all counted steps.
constexpr int kCrowdSteps = 10;
constexpr double kCrowdShare = 0.9;
// On a zero pivot the attempt is retried with 0.75 h; the factorization alone does not count as a
// step.
constexpr double kPivotRetry = 0.75;
// Relative increment for the Jacobian's columns and, scaled by 1/h, for the time difference in the
// time derivative.
constexpr double kJacIncrement = 1e-7;
constexpr double kJacIncrementMin = 9.99999977648258e-10;  // 1e-9 in single precision, as published



// Positions of RWORK and IWORK (0-based).
struct Work {
    // Overlays the caller's RWORK and IWORK. RWORK holds 3 scalars, then J and LU (n*n each), then
    // F0, FT and K1..K4 (n each): 3 + 2n^2 + 6n = 2n(n+3) + 3, which is grk4t::realWorkLength; for
    // n = 2 that is 23.
    int n;
    double* rw;
    int* iw;
    // Time of the state saved by keepState; the next call restarts from it.
    double& keptTime() { return rw[0]; }
    double& storedH() { return rw[1]; }
    // +1 or -1, fixed from TOUT - T on the first call and checked against TOUT on continuation
    // calls.
    double& dir() { return rw[2]; }
    double* jac() { return rw + 3; }
    // The factored iteration matrix; its first N words also hold the saved Y between calls.
    double* lu() { return rw + 3 + n * n; }
    double* f0() { return rw + 3 + 2 * n * n; }
    double* ft() { return f0() + n; }
    double* k1() { return f0() + 2 * n; }
    double* k2() { return f0() + 3 * n; }
    double* k3() { return f0() + 4 * n; }
    double* k4() { return f0() + 5 * n; }
    // Counts accepted steps and rejected ones once a step size is stored; RPDOR1 reports NST as
    // this minus rejected().
    int& steps() { return iw[0]; }
    int& nfe() { return iw[1]; }
    int& nje() { return iw[2]; }
    int& nlu() { return iw[3]; }
    int& rejected() { return iw[4]; }
    int& shortened() { return iw[5]; }
    int& noGrowth() { return iw[6]; }
    // 1 after keepState; the next call then restores T and Y before doing anything else.
    int& pendingRestore() { return iw[7]; }
    int& evalState() { return iw[8]; }
    // IWORK(10): set to 1 by RPDOR1 on the first call; a continuation call is refused unless it is
    // 1.
    int& started() { return iw[9]; }
    // Three ints passed to f and jac; the second and third are cleared at each new point, and the
    // third set to 1 asks f whether to stop.
    int* info3() { return iw + 10; }
    // Pivot indices from dgefa_, N ints from IWORK(14) on, so IWORK needs N + 13.
    int* pivots() { return iw + 13; }
};

// Evaluation states of IWORK(9).
enum EvalState : int { kNothing = 0, kF0 = 1, kJacobianAndFt = 2, kFtUnscaled = 3 };

// Bundles one call's arguments with the work view so the step helpers share one object.
struct Step {
    SolverCallbackF f;
    SolverCallbackJ1 jac;
    int n;
    double* t;
    double* y;
    double tout;
    const int* info;
    double* rtol;
    double* atol;
    IntegratorRealArgs* rargs;
    IntegratorIntArgs* iargs;
    int* idid;
    double* rpar;
    int* ipar;
    Work w;
    // INFO words are numbered from 1, as in the calling convention.
    bool word(InfoWord k) const { return info[k - 1] == 1; }
};

// f gets a copy of t, so a callback writing through the time pointer leaves *s.t unchanged; the
// callback's nonzero return is passed on as failure.
int evaluate(Step& s, double t, double* y, double* out) {
    double ta = t;
    return s.f(s.w.info3(), &ta, y, out);
}

// Ask whether the run is to stop after this point; the result vector is K1,
// which nothing reads afterwards.
int stopQuery(Step& s, bool& stop) {
    int* info = s.w.info3();
    // f is asked with the third word at 1 and leaves it at 1 to request a stop.
    info[2] = 1;
    double ta = *s.t;
    if (s.f(info, &ta, s.y, s.w.k1()) != 0) return 1;
    stop = info[2] == 1;
    return 0;
}

// The Jacobian of f at (T, Y): analytic or by forward differences.
int jacobian(Step& s) {
    Work& w = s.w;
    const int n = s.n;
    double* J = w.jac();
    double* scratch = w.ft();
    if (!s.word(kInfoJacobian)) {
        for (int k = 0; k < n; ++k) {
            const double yk = s.y[k];
            // The increment's magnitude is max(|1e-7 yk|, about 1e-9): for yk = 100 it is 1e-5,
            // for yk = 0 about 1e-9.
            const double d = signTransfer(std::max(std::fabs(kJacIncrement * yk), kJacIncrementMin), yk);
            s.y[k] = yk + d;
            const int rc = evaluate(s, *s.t, s.y, scratch);
            // Y[k] is restored before the failure test, so Y is unchanged even when f fails.
            s.y[k] = yk;
            if (rc != 0) return 1;
            for (int i = 0; i < n; ++i) J[k * n + i] = (scratch[i] - w.f0()[i]) / d;
        }
        w.nfe() += n;
    } else {
        // J is cleared first, so jac needs to set only nonzero entries; it gets a copy of Y in
        // FT's area.
        std::fill(J, J + n * n, 0.0);
        std::copy(s.y, s.y + n, scratch);
        int nrow = n;
        double ta = *s.t;
        if (s.jac(w.info3(), &ta, scratch, J, &nrow, s.rpar, s.ipar) != 0) return 1;
    }
    ++w.nje();
    // The matrix is now current at this point, so retries of this step reuse it.
    w.evalState() = kJacobianAndFt;
    return 0;
}

// The first step size from the Jacobian's row and column sums, or H0.
double firstStep(Step& s, double q) {
    if (s.word(kInfoH0)) return std::fabs(s.rargs->H0);
    const int n = s.n;
    const double* J = s.w.jac();
    double cmax = 0.0, rmax = 0.0;
    for (int k = 0; k < n; ++k) {
        double col = 0.0, row = 0.0;
        for (int i = 0; i < n; ++i) {
            col += std::fabs(J[k * n + i]);
            row += std::fabs(J[i * n + k]);
        }
        cmax = std::max(cmax, col);
        rmax = std::max(rmax, row);
    }
    // With T = 0, TOUT = 10 and largest column and row sums both 1000: l = max(10, 1000) = 1000, l
    // * 10q = 1e-7 < 1, so the first step is 1/l = 1e-3.
    const double l = std::max(100.0 / std::max(std::fabs(*s.t), std::fabs(s.tout)), std::sqrt(cmax * rmax));
    return l * 10.0 * q >= 1.0 ? 10.0 * q : 1.0 / l;
}

// E = I/(gamma h) - J, factored; false on a zero pivot.
bool factorIterationMatrix(Step& s, double h) {
    const int n = s.n;
    double* e = s.w.lu();
    const double* J = s.w.jac();
    for (int k = 0; k < n * n; ++k) e[k] = -J[k];
    // For h = 0.01 the diagonal term is 1/(0.231 * 0.01) ≈ 432.9.
    const double diagonal = 1.0 / (kCoefficients.gamma * h);
    for (int k = 0; k < n; ++k) e[k * n + k] += diagonal;
    int info = 0;
    // dgefa_ factors E in place; a nonzero info is the index of a zero pivot.
    dgefa_(e, &n, &n, s.w.pivots(), &info);
    ++s.w.nlu();
    return info == 0;
}

// FT = h times the time derivative of f by a difference in t.
int timeDerivative(Step& s, double h) {
    Work& w = s.w;
    double* ft = w.ft();
    // After a rejection FT was divided by the old h; multiplying by the new h reuses it without a
    // new evaluation of f.
    if (w.evalState() == kFtUnscaled) {
        for (int i = 0; i < s.n; ++i) ft[i] *= h;
        w.evalState() = kJacobianAndFt;
        return 0;
    }
    // The time offset is delta*h with |delta| = max(1e-9/|h|, 1e-7), so dividing by delta gives h
    // times df/dt; for h = 0.01 both bounds give delta = 1e-7, an offset of 1e-9.
    const double delta = std::max(std::fabs(kJacIncrementMin / h), kJacIncrement) * w.dir();
    if (evaluate(s, *s.t + delta * h, s.y, ft) != 0) return 1;
    for (int i = 0; i < s.n; ++i) ft[i] = (ft[i] - w.f0()[i]) / delta;
    ++w.nfe();
    return 0;
}

// The four stages K1..K4 with the factors of E; K4's area takes the stage
// arguments first.
int stages(Step& s, double h) {
    const auto& c = kCoefficients;
    Work& w = s.w;
    const int n = s.n;
    // Job 0 makes dgesl_ solve E x = b, not the transposed system; each solve overwrites its
    // right-hand side with x.
    const int job = 0;
    double* k1 = w.k1();
    double* k2 = w.k2();
    double* k3 = w.k3();
    double* k4 = w.k4();
    const double* f0 = w.f0();
    const double* ft = w.ft();
    auto solve = [&](double* b) { dgesl_(w.lu(), &n, &n, w.pivots(), b, &job); };

    for (int i = 0; i < n; ++i) k1[i] = f0[i] / c.gamma + ft[i];
    solve(k1);
    for (int i = 0; i < n; ++i) k4[i] = s.y[i] + c.a21 * k1[i];
    if (evaluate(s, *s.t + c.alpha2 * h, k4, k2) != 0) return 1;
    for (int i = 0; i < n; ++i) k2[i] = k2[i] / c.gamma + c.c21 * k1[i] / h + c.d2 * ft[i];
    solve(k2);
    for (int i = 0; i < n; ++i) k4[i] = s.y[i] + c.a31 * k1[i] + c.a32 * k2[i];
    if (evaluate(s, *s.t + c.alpha3 * h, k4, k3) != 0) return 1;
    for (int i = 0; i < n; ++i) {
        const double si = k3[i] / c.gamma;
        // S is kept in K4's area before K3 is solved, because K4's right-hand side needs S as
        // well.
        k4[i] = si;
        k3[i] = si + (c.c31 * k1[i] + c.c32 * k2[i]) / h + c.d3 * ft[i];
    }
    solve(k3);
    for (int i = 0; i < n; ++i) k4[i] += (c.c41 * k1[i] + c.c42 * k2[i] + c.c43 * k3[i]) / h + c.d4 * ft[i];
    solve(k4);
    // The stages make two calls and count three, as the published code.
    w.nfe() += 3;
    return 0;
}

// Result of the weighted error test for one attempt.
struct ErrorNorm {
    double err;      // root mean square of the weighted error, not finite when the estimate is not
    // Largest weight rtol*|y| + atol seen; below kTolMin the tolerances are rescaled.
    double maxWeight;
    int zeroWeight;  // 1-based component with a zero weight, or 0
    // 1-based component with the largest weighted error, 1 when all are zero.
    int imxer;
};

// Weights use the Y of the step start. Example: weighted errors 3 and 4 give big = 3, sum = 1,
// then sum = 1*(3/4)^2 + 1 = 1.5625, big = 4, err = 4*sqrt(1.5625/2) ≈ 3.536, the root mean
// square.
ErrorNorm errorNorm(Step& s) {
    const auto& c = kCoefficients;
    Work& w = s.w;
    const bool vec = s.word(kInfoVectorTol);
    ErrorNorm r{0.0, 0.0, 0, 1};
    double big = 0.0, sum = 0.0;  // sum of (e/big)^2, rescaled as big grows
    bool finite = true;
    for (int k = 0; k < s.n; ++k) {
        const double wk = s.rtol[vec ? k : 0] * std::fabs(s.y[k]) + s.atol[vec ? k : 0];
        // A zero weight ends the test at once; the other fields keep their partial values.
        if (wk == 0.0) {
            r.zeroWeight = k + 1;
            return r;
        }
        r.maxWeight = std::max(r.maxWeight, wk);
        const double e = (c.e[3] * w.k4()[k] + c.e[2] * w.k3()[k] + c.e[1] * w.k2()[k] + c.e[0] * w.k1()[k]) / wk;
        const double a = std::fabs(e);
        // A non-finite component is skipped in the sum but makes err infinite.
        if (!std::isfinite(a)) {
            finite = false;
            continue;
        }
        if (a > big) {
            sum = sum * (big / a) * (big / a) + 1.0;
            big = a;
            r.imxer = k + 1;
        } else if (a > 0.0) {
            sum += (a / big) * (a / big);
        }
    }
    r.err = finite ? big * std::sqrt(sum / s.n) : std::numeric_limits<double>::infinity();
    return r;
}

// Keeps (T, Y) of the step start for the next call; E's first N words hold Y.
void keepState(Step& s) {
    s.w.keptTime() = *s.t;
    std::copy(s.y, s.y + s.n, s.w.lu());
    s.w.pendingRestore() = 1;
}

// Returns 1 only when a callback fails; every other outcome is told by IDID.
int stepRoutine(Step& s) {
    Work& w = s.w;
    const int n = s.n;
    const double dir0 = s.tout - *s.t;
    // A first call clears the counters and flags in IWORK(1..9) but not the started flag; with
    // TOUT = T the direction is +1.
    if (s.info[kInfoStart - 1] == 0) {
        *s.idid = 0;
        w.dir() = dir0 >= 0.0 ? 1.0 : -1.0;
        w.storedH() = 0.0;
        std::fill(s.w.iw, s.w.iw + 9, 0);
        std::fill(w.info3(), w.info3() + 3, 0);
    }
    const double dir = w.dir();
    int stepsThisCall = 0;
    double q = kExtrapolation * std::max(std::fabs(*s.t), std::fabs(s.tout));
    double v = 0.0;
    int* info3 = w.info3();
    // Undoes the last call's extrapolation or short final step, so the step starts again from the
    // kept point.
    if (w.pendingRestore() == 1) {
        *s.t = w.keptTime();
        std::copy(w.lu(), w.lu() + n, s.y);
        w.pendingRestore() = 0;
        info3[1] = info3[2] = 0;
    }
    for (;;) {
        // F0 is evaluated once per point; rejected attempts and restored points reuse it.
        if (w.evalState() < kF0) {
            info3[1] = info3[2] = 0;
            if (evaluate(s, *s.t, s.y, w.f0()) != 0) return 1;
            ++w.nfe();
            w.evalState() = kF0;
        }
        if (std::fabs(s.tout - *s.t) <= q) {
            keepState(s);
            // Euler extrapolation: Y + (TOUT - T) * F0; HU reports that distance and H the stored
            // proposal.
            for (int i = 0; i < n; ++i) s.y[i] += (s.tout - *s.t) * w.f0()[i];
            s.rargs->HU = s.tout - *s.t;
            *s.t = s.tout;
            s.rargs->H = w.storedH();
            s.rargs->TN = s.tout;
            *s.idid = 3;
            if (s.word(kInfoStepEvent)) {
                bool stop = false;
                if (stopQuery(s, stop) != 0) return 1;
                if (stop) *s.idid = 5;
            }
            return 0;
        }
        // J is kept while the state is 2 or 3, so retries of the same step reuse it.
        if (w.evalState() < kJacobianAndFt && jacobian(s) != 0) return 1;
        // v is the proposed step, kept across the steps of one call.
        if (v == 0.0) v = w.storedH() == 0.0 ? firstStep(s, q) * dir : w.storedH();

        double h = 0.0;
        bool shortened = false;
        double err = 0.0, fac = 0.0;
        for (;;) {  // attempts of one step
            if (stepsThisCall > kStepLimit) {
                *s.idid = -1;
                return 0;
            }
            // The step no longer changes T in floating point: IDID = -6.
            if (*s.t + 0.1 * v == *s.t) {
                *s.idid = -6;
                return 0;
            }
            if (s.word(kInfoHmax) && std::fabs(v) > std::fabs(s.rargs->HMAX)) v = std::fabs(s.rargs->HMAX) * dir;
            if (s.word(kInfoTstop)) {
                const double tstop = s.rargs->TSTOP;
                // TSTOP is never passed: with T = 0 and TSTOP = 1, v = 1.5 becomes 1, and v = 0.6
                // becomes 0.5, since two such steps would pass it.
                if ((*s.t + v - tstop) * dir > 0.0)
                    v = tstop - *s.t;
                else if ((*s.t + 2.0 * v - tstop) * dir > 0.0)
                    v = (tstop - *s.t) / 2.0;
            }
            h = v;
            // A step is cut to land on TOUT when TOUT is nearer than v.
            shortened = std::fabs(s.tout - *s.t) < std::fabs(v);
            if (shortened) h = s.tout - *s.t;
            if (!factorIterationMatrix(s, h)) {
                v = kPivotRetry * h;
                continue;
            }
            if (timeDerivative(s, h) != 0) return 1;
            if (stages(s, h) != 0) return 1;
            const ErrorNorm e = errorNorm(s);
            // evalState is cleared so the next call evaluates F0 again.
            if (e.zeroWeight != 0) {
                s.iargs->IMXER = e.zeroWeight;
                w.evalState() = kNothing;
                *s.idid = -3;
                return 0;
            }
            s.iargs->IMXER = e.imxer;
            // Tolerances are scaled up by f so the largest weight reaches kTolMin; a largest
            // weight of 1e-12 gives f ≈ 31.6, reported in TOLSF with IDID = -2.
            if (e.maxWeight < kTolMin) {
                const double f = kTolMin / e.maxWeight;
                const int m = s.word(kInfoVectorTol) ? n : 1;
                for (int k = 0; k < m; ++k) {
                    s.rtol[k] *= f;
                    s.atol[k] *= f;
                }
                s.rargs->TOLSF = f;
                *s.idid = -2;
                return 0;
            }
            err = e.err;
            // A non-finite error fails the test and reduces the step most.
            const bool accepted = err <= 1.0;
            // fac divides h: err = 1 gives fac ≈ 1.11, so the next step is 0.9 h; a non-finite err
            // gives 2.5, so 0.4 h.
            fac = std::isfinite(err) ? std::pow(err, 0.25) / kSafety : kFacMax;
            // An accepted shortened step keeps fac unclamped for the stored proposal below; after
            // a rejection fac is at least 1, so the step does not grow.
            if (!(shortened && accepted)) {
                fac = std::clamp(fac, kFacMin, kFacMax);
                if (w.noGrowth() == 1 && fac < 1.0) fac = 1.0;
            }
            // Rejections before any step size is stored are not counted as steps or failures.
            if (accepted || w.storedH() != 0.0) {
                ++stepsThisCall;
                ++w.steps();
            }
            if (accepted) break;
            if (w.storedH() != 0.0) ++w.rejected();
            w.noGrowth() = 1;
            // FT is stored as df/dt so timeDerivative can rescale it for the retry.
            for (int i = 0; i < n; ++i) w.ft()[i] /= h;
            w.evalState() = kFtUnscaled;
            v = h / fac;
        }

        s.rargs->HU = h;
        s.rargs->TN = *s.t + h;
        // Outside a shortened step h equals v, so only a shortened step can be this small; it is
        // undone by the next call and merged into its step.
        if (std::fabs(h) > kKeepFraction * std::fabs(v)) {
            w.noGrowth() = 0;
            *s.idid = 2;
        } else {
            keepState(s);
            // F0, J and FT of the kept point stay valid for that restart.
            for (int i = 0; i < n; ++i) w.ft()[i] /= h;
            w.evalState() = kFtUnscaled;
            *s.idid = 3;
        }
        if (shortened) {
            *s.t = s.tout;
            w.storedH() = v;
            // If the error allowed more than h, the proposal comes from fac: v = 1, h = 0.3, fac =
            // 0.5 gives max(0.6, 0.4) = 0.6.
            if (std::fabs(h) < std::fabs(v) * fac) w.storedH() = std::max(std::fabs(h) / fac, std::fabs(v) / kFacMax) * dir;
            if (std::fabs(h) < kShortFraction * std::fabs(v)) ++w.shortened();
        } else {
            v = h / fac;
            *s.t += h;
            w.storedH() = v;
        }
        s.rargs->H = w.storedH();
        const auto& c = kCoefficients;
        for (int i = 0; i < n; ++i)
            s.y[i] += c.b[0] * w.k1()[i] + c.b[1] * w.k2()[i] + c.b[2] * w.k3()[i] + c.b[3] * w.k4()[i];
        // At a new point F0 and J are evaluated again, unless the call ends with a kept state.
        if (w.pendingRestore() == 0) w.evalState() = kNothing;
        if (s.word(kInfoStepEvent)) {
            bool stop = false;
            if (stopQuery(s, stop) != 0) return 1;
            if (stop) {
                *s.idid = 5;
                return 0;
            }
        }
        if (w.shortened() > kCrowdSteps && w.shortened() > kCrowdShare * w.steps()) {
            *s.idid = -5;
            return 0;
        }
        // TOUT reached (within kReachedTout), with IDID 2 or 3.
        if ((*s.t - s.tout) * dir + kReachedTout > 0.0) return 0;
        // Intermediate output: return after each step with IDID = 1.
        if (s.word(kInfoIntermediate)) {
            *s.idid = 1;
            return 0;
        }
        q = kExtrapolation * std::max(std::fabs(*s.t), std::fabs(s.tout));
    }
}


}  // namespace

// Checks all input before any step; illegal input is reported through rpderr_ with this routine's
// name and returns 1 without touching Y.
int RPDOR1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol,
           double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
           int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac, IntegrationContext*) {
    auto word = [info](int w) -> int& { return info[w - 1]; };
    auto illegal = [](int number, const double* reals, const int* ints) {
        rpderr_(&number, reals, ints);
        errorRoutineName_("RPDOR1", 6);
        return 1;
    };
    if (word(kInfoStart) == -1) return illegal(kMsgInfoMinusOne, nullptr, nullptr);
    // These INFO words must pass isFlag.
    for (int k : {1, 2, 3, 4, 5, 7, 8, 18})
        if (!isFlag(word(k))) return illegal(kMsgInfoWord, nullptr, nullptr);
    const int n = *neq;
    if (n <= 0) return illegal(kMsgNeq, nullptr, &n);
    if (*lrw < grk4t::realWorkLength(n)) {
        const int ints[2] = {grk4t::realWorkLength(n), *lrw};
        return illegal(kMsgRealWork, nullptr, ints);
    }
    if (*liw < grk4t::intWorkLength(n)) {
        const int ints[2] = {grk4t::intWorkLength(n), *liw};
        return illegal(kMsgIntWork, nullptr, ints);
    }
    // The tolerances are checked for one entry or for each of N, as the vector-tolerance word
    // says.
    const int ntol = word(kInfoVectorTol) == 1 ? n : 1;
    for (int k = 0; k < ntol; ++k) {
        if (rtol[k] < 0.0) return illegal(kMsgRtol, nullptr, nullptr);
        if (atol[k] < 0.0) return illegal(kMsgAtol, nullptr, nullptr);
        if (rtol[k] == 0.0 && atol[k] == 0.0) return illegal(kMsgZeroWeight, nullptr, nullptr);
    }
    const bool first = word(kInfoStart) == 0;
    if (!first && iwork[9] != 1) return illegal(kMsgNotStarted, nullptr, nullptr);
    const double tstop = rargs->TSTOP;
    // TOUT must not lie beyond TSTOP: T = 0, TOUT = 2, TSTOP = 1 gives (1 - 2)*(2 - 0) = -2 < 0.
    if (word(kInfoTstop) == 1 && (tstop - *tout) * (*tout - *t) < 0.0) {
        const double reals[2] = {tstop, *tout};
        return illegal(kMsgTstopBeforeTout, reals, nullptr);
    }
    if (word(kInfoHmax) == 1 && rargs->HMAX == 0.0) return illegal(kMsgHmax, &rargs->HMAX, nullptr);
    if (first && word(kInfoH0) == 1 && rargs->H0 == 0.0) return illegal(kMsgH0, nullptr, nullptr);
    if (word(kInfoTstop) == 1) {
        // On continuation calls the side is the direction stored in RWORK(3).
        const double side = first ? (*tout - *t) : rwork[2];
        if ((tstop - *t) * side < 0.0) {
            const double reals[2] = {tstop, *t};
            return illegal(kMsgTstopBehindT, reals, nullptr);
        }
    }
    if (!first && (*tout - *t) * rwork[2] < 0.0) return illegal(kMsgDirection, tout, nullptr);
    if (first) iwork[9] = 1;

    Step s{f, jac, n, t, y, *tout, info, rtol, atol, rargs, iargs, idid, rpar, ipar, Work{n, rwork, iwork}};
    if (stepRoutine(s) != 0) {
        errorRoutineName_("RPDOR2", 6);
        errorRoutineName_("RPDOR1", 6);
        return 1;
    }
    // After a negative IDID, INFO(1) = -1 makes the next call illegal until the caller resets it.
    word(kInfoStart) = *idid > 0 ? 1 : -1;
    iargs->NFE = iwork[1];
    iargs->NJE = iwork[2];
    iargs->NLU = iwork[3];
    // NST counts accepted steps only: counted steps minus rejections.
    iargs->NST = iwork[0] - iwork[4];
    iargs->NETF = iwork[4];
    return 0;
}

}  // namespace krt
