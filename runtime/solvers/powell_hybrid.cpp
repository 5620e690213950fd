/*
 * Reverse-communication Powell hybrid (dogleg) solver. Each call starts a solve or resumes it
 * after the caller has evaluated f at x. It returns with *status set to the phase that needs the
 * next evaluation, or 0 with *info set when the solve is done. Hybrid is rebuilt from the
 * arguments on every call, and everything that survives between calls lives in PowellHybridState.
 * Each cycle QR-factors the Jacobian, takes a dogleg step, evaluates the trial point and adjusts
 * the trust radius. It then either recomputes the Jacobian or applies a Broyden rank-one update to
 * Q and R.
 */
#include "runtime/solvers/powell_hybrid.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/solvers/newton_kernels.hpp"
#include "runtime/base/lapack.hpp"

namespace krt {

namespace {

// The phase values double as the status codes the caller sees; kIdle means no solve is in
// progress.
enum Phase : int { kIdle = 0, kStartPoint = 1, kAnalyticJacobian = 2, kNumericColumn = 3, kTrialPoint = 4 };

double norm2(int n, const double* v) {
    const int one = 1;
    return dnrm2_(&n, v, &one);
}

class Hybrid {
public:
    Hybrid(int* status, int jtype, int n, double* x, double* f, double* fjac, int ldfjac, double xtol, int maxfev,
           int ml, int mu, double epsfcn, double* diag, int scaleMode, double factor, int* info, int* nfev,
           int* njev, double* R, int lr, double* qtf, double* wa1, double* wa2, double* wa3, double* wa4,
           int firstGiven, PowellHybridState& st)
        : status_(status), jtype_(jtype), n_(n), x_(x), f_(f), fjac_(fjac), ld_(ldfjac), xtol_(xtol),
          maxfev_(maxfev), ml_(ml), mu_(mu), epsfcn_(epsfcn), diag_(diag), scaleMode_(scaleMode), factor_(factor),
          info_(info), nfev_(nfev), njev_(njev), R_(R), lr_(lr), qtf_(qtf), wa1_(wa1), wa2_(wa2), wa3_(wa3),
          wa4_(wa4), firstGiven_(firstGiven), st_(st) {}

    void run();

private:
    double& J(int i, int j) { return fjac_[(j - 1) * ld_ + (i - 1)]; }
    double scaledXNorm(double* scratch) {
        for (int j = 0; j < n_; ++j) scratch[j] = diag_[j] * x_[j];
        return norm2(n_, scratch);
    }
    // Status 0 with phase idle tells the caller that no further evaluation is needed.
    void finish(int info) {
        *info_ = info;
        st_.phase = kIdle;
        *status_ = 0;
    }
    // The caller must evaluate f at x and call again with the status unchanged.
    void ask(int phase) {
        st_.phase = phase;
        *status_ = phase;
    }
    void start();
    void jacobian();
    void numericColumn(bool answer);
    void factorAndStep();
    void step();
    void trialEvaluated();

    int* status_;
    int jtype_, n_;
    double *x_, *f_, *fjac_;
    int ld_;
    double xtol_;
    int maxfev_, ml_, mu_;
    double epsfcn_;
    double* diag_;
    int scaleMode_;
    double factor_;
    int *info_, *nfev_, *njev_;
    double* R_;
    int lr_;
    double *qtf_, *wa1_, *wa2_, *wa3_, *wa4_;
    int firstGiven_;
    PowellHybridState& st_;
};

// A call resumes only when a solve is in progress and the status echoes the phase that was asked
// for. Any other status restarts from scratch.
void Hybrid::run() {
    const int status = *status_;
    const bool resume = st_.phase != kIdle && status == st_.phase;
    if (!resume) {
        start();
        return;
    }
    switch (status) {
    case kStartPoint:
        ++*nfev_;
        st_.fnorm = norm2(n_, f_);
        st_.iter = 1;
        st_.ncsuc = st_.ncfail = st_.nslow1 = st_.nslow2 = 0;
        st_.firstJacobian = 1;
        jacobian();
        return;
    case kAnalyticJacobian:
        ++*njev_;
        factorAndStep();
        return;
    case kNumericColumn: numericColumn(true); return;
    case kTrialPoint: trialEvaluated(); return;
    default: start(); return;
    }
}

// Improper input finishes with info 0. With scaleMode 2, every caller scale must be positive, and
// lr must hold the packed n(n+1)/2 values.
void Hybrid::start() {
    *nfev_ = 0;
    *njev_ = 0;
    st_.phase = kIdle;
    bool improper = (jtype_ != 1 && jtype_ != 2) || n_ < 1 || xtol_ < 0.0 || maxfev_ < 1 || ml_ < 0 || mu_ < 0 ||
                    factor_ <= 0.0 || ld_ < n_ || lr_ < n_ * (n_ + 1) / 2;
    for (int j = 0; !improper && scaleMode_ == 2 && j < n_; ++j) improper = diag_[j] <= 0.0;
    if (improper) {
        finish(0);
        return;
    }
    *info_ = 0;
    ask(kStartPoint);
}

// Analytic Jacobians are requested from the caller. With firstGiven, the caller's fjac serves as
// the first Jacobian without differencing. Otherwise f at the base point is saved in wa4.
void Hybrid::jacobian() {
    st_.jeval = 1;
    if (jtype_ == 1) {
        ask(kAnalyticJacobian);
        return;
    }
    if (firstGiven_ && st_.firstJacobian) {
        factorAndStep();
        return;
    }
    for (int i = 0; i < n_; ++i) wa4_[i] = f_[i];  // f at the base point
    st_.column = 0;
    numericColumn(false);
}

// Builds forward differences one column per round trip. The unknown of column j is moved by h =
// eps*|x_j|, or by eps when x_j is 0, where eps = sqrt(max(epsfcn, machine epsilon)). E.g. epsfcn
// 0 gives eps ≈ 1.49e-8, so x_j = 2 moves by about 2.98e-8. When the answer comes back, the column
// is set to (f - f_base)/h and x_j is restored.
void Hybrid::numericColumn(bool answer) {
    const double eps = std::sqrt(std::max(epsfcn_, kMachineEpsilon));
    if (answer) {
        const int j = st_.column;
        for (int i = 1; i <= n_; ++i) J(i, j) = (f_[i - 1] - wa4_[i - 1]) / st_.columnStep;
        x_[j - 1] = st_.columnValue;
    }
    if (st_.column < n_) {
        const int j = ++st_.column;
        st_.columnValue = x_[j - 1];
        double h = eps * std::fabs(st_.columnValue);
        if (h == 0.0) h = eps;
        st_.columnStep = h;
        x_[j - 1] = st_.columnValue + h;
        ask(kNumericColumn);
        return;
    }
    // f is restored to the base values because it holds the last perturbed evaluation. With the
    // setup defaults ml = mu = n - 1, the count added is n.
    for (int i = 0; i < n_; ++i) f_[i] = wa4_[i];
    *nfev_ += std::min(n_, ml_ + mu_ + 1);
    ++*njev_;
    factorAndStep();
}

// QR factorisation without pivoting: wa1 gets R's diagonal and wa2 the Jacobian's column norms. On
// the first iteration without fixed scales, diag takes the column norms, using 1 for a zero
// column. The radius starts at factor times the scaled norm of x, or at factor when that norm is
// 0. qtf must be formed before formOrthogonalQ overwrites the Householder vectors.
void Hybrid::factorAndStep() {
    st_.firstJacobian = 0;
    pivotedQrFactor(n_, n_, fjac_, ld_, false, nullptr, 0, wa1_, wa2_, wa3_, nullptr, x_, 0);
    if (st_.iter == 1) {
        if (scaleMode_ != 2)
            for (int j = 0; j < n_; ++j) diag_[j] = wa2_[j] == 0.0 ? 1.0 : wa2_[j];
        st_.xnorm = scaledXNorm(wa3_);
        st_.delta = factor_ * st_.xnorm;
        if (st_.delta == 0.0) st_.delta = factor_;
    }
    for (int i = 0; i < n_; ++i) qtf_[i] = f_[i];
    applyHouseholderTranspose(n_, fjac_, ld_, qtf_);
    packUpperFactor(n_, fjac_, ld_, wa1_, R_);
    formOrthogonalQ(n_, n_, fjac_, ld_, wa1_);
    // From here on, the scales only grow, staying at least as large as the current column norms.
    if (scaleMode_ != 2)
        for (int j = 0; j < n_; ++j) diag_[j] = std::max(diag_[j], wa2_[j]);
    step();
}

void Hybrid::step() {
    // Called without pivots and without the overflow guard. The step is negated to give the move
    // from x; wa2 holds the trial point and wa3 the scaled step.
    doglegStep(n_, R_, lr_, diag_, qtf_, st_.delta, wa1_, wa2_, wa3_, nullptr, false, false);
    for (int j = 0; j < n_; ++j) {
        wa1_[j] = -wa1_[j];
        wa2_[j] = x_[j] + wa1_[j];
        wa3_[j] = diag_[j] * wa1_[j];
    }
    st_.pnorm = norm2(n_, wa3_);
    // On the first iteration, the radius is cut to the scaled length of the first step.
    if (st_.iter == 1) st_.delta = std::min(st_.delta, st_.pnorm);
    // The caller evaluates at x: keep the current point and residual aside.
    for (int j = 0; j < n_; ++j) {
        std::swap(x_[j], wa2_[j]);
        wa4_[j] = f_[j];
    }
    ask(kTrialPoint);
}

void Hybrid::trialEvaluated() {
    // Back to the published layout: x, f the current point; wa2, wa4 the trial.
    for (int j = 0; j < n_; ++j) {
        std::swap(x_[j], wa2_[j]);
        std::swap(f_[j], wa4_[j]);
    }
    ++*nfev_;
    double& fnorm = st_.fnorm;
    double& delta = st_.delta;
    const double pnorm = st_.pnorm;
    const double fnorm1 = norm2(n_, wa4_);
    st_.fnorm1 = fnorm1;
    // actred and prered are relative reductions of the squared norm, using the trial residual and
    // the linear model |Q^T f + R p| respectively. No actual decrease gives -1, no predicted
    // decrease gives 0 and then ratio 0. E.g. fnorm 2, fnorm1 1 and model norm 0.5 give 0.75 /
    // 0.9375 = 0.8.
    const double actred = fnorm1 < fnorm ? 1.0 - (fnorm1 / fnorm) * (fnorm1 / fnorm) : -1.0;
    int l = 0;
    // l walks the row-packed R row by row to form R p + Q^T f.
    for (int i = 1; i <= n_; ++i) {
        double sum = 0.0;
        for (int j = i; j <= n_; ++j) sum += R_[l++] * wa1_[j - 1];
        wa3_[i - 1] = qtf_[i - 1] + sum;
    }
    const double temp = norm2(n_, wa3_);
    const double prered = temp < fnorm ? 1.0 - (temp / fnorm) * (temp / fnorm) : 0.0;
    const double ratio = prered > 0.0 ? actred / prered : 0.0;

    // A ratio below 0.1 halves the radius. A ratio of 0.5 or more, or a second success in a row,
    // raises the radius to at least twice the step. A ratio within 0.1 of 1 sets it to exactly
    // twice the step.
    if (ratio < 0.1) {
        st_.ncsuc = 0;
        ++st_.ncfail;
        delta *= 0.5;
    } else {
        st_.ncfail = 0;
        ++st_.ncsuc;
        if (ratio >= 0.5 || st_.ncsuc > 1) delta = std::max(delta, 2.0 * pnorm);
        if (std::fabs(ratio - 1.0) <= 0.1) delta = 2.0 * pnorm;
    }
    // Any ratio of at least 1e-4 accepts the trial point, even when the radius shrank.
    if (ratio >= 1e-4) {
        for (int j = 0; j < n_; ++j) {
            x_[j] = wa2_[j];
            f_[j] = wa4_[j];
        }
        st_.xnorm = scaledXNorm(wa2_);
        fnorm = fnorm1;
        ++st_.iter;
    }
    // nslow1 counts consecutive steps with actred below 0.001. nslow2 grows only on steps right
    // after a fresh Jacobian and resets once actred reaches 0.1.
    st_.nslow1 = actred >= 0.001 ? 0 : st_.nslow1 + 1;
    if (st_.jeval) ++st_.nslow2;
    if (actred >= 0.1) st_.nslow2 = 0;

    const double xnorm = st_.xnorm;
    // Convergence means a zero residual, or the step (when fnorm <= 1e-10) or else the radius
    // being within xtol relative to the scaled norm of x. The tolerance is absolute when that norm
    // is at most xtol.
    const double T = xnorm <= xtol_ ? xtol_ : xtol_ * xnorm;
    if (fnorm == 0.0 || (fnorm <= 1e-10 ? pnorm <= T : delta <= T)) {
        finish(1);
        return;
    }
    int info = 0;
    // Later tests overwrite earlier ones, so when several hold, the last one's code is kept.
    if (*nfev_ >= maxfev_) info = 2;
    if (0.1 * std::max(0.1 * delta, pnorm) <= kMachineEpsilon * xnorm) info = 3;
    if (st_.nslow2 == 5) info = 4;
    if (st_.nslow1 == 10) info = 5;
    if (info != 0) {
        finish(info);
        return;
    }
    // Two failed steps in a row force a fresh Jacobian instead of an update.
    if (st_.ncfail == 2) {
        jacobian();
        return;
    }

    // Broyden update of Q and R.
    for (int j = 1; j <= n_; ++j) {
        double sum = 0.0;
        // Since fjac holds Q, sum is (Q^T f_trial)_j. wa2 becomes (Q^T f_trial - model)/pnorm and
        // wa1 the scaled direction D²p/pnorm, the two factors of the rank-one change. qtf moves to
        // the trial point only if it was accepted.
        for (int i = 1; i <= n_; ++i) sum += J(i, j) * wa4_[i - 1];
        wa2_[j - 1] = (sum - wa3_[j - 1]) / pnorm;
        wa1_[j - 1] = diag_[j - 1] * ((diag_[j - 1] * wa1_[j - 1]) / pnorm);
        if (ratio >= 1e-4) qtf_[j - 1] = sum;
    }
    bool sing = false;
    // The rotations encoded in wa2 and wa3 are applied to Q and to qtf, treated as a 1 x n row, so
    // that both stay consistent with the new R.
    rankOneUpdateR(n_, n_, R_, lr_, wa1_, wa2_, wa3_, sing, nullptr);
    applyRotationPairs(n_, n_, fjac_, ld_, wa2_, wa3_);
    applyRotationPairs(1, n_, qtf_, 1, wa2_, wa3_);
    // jeval 0 marks that the next step uses an updated rather than a recomputed Jacobian.
    st_.jeval = 0;
    step();
}

}  // namespace

// If any required pointer is null, it returns without changing status or info.
void powellHybridSolve(int* status, int* jtype, int* n, double* x, double* f, double* fjac, int* ldfjac,
                       double* xtol, int* maxfev, int* ml, int* mu, double* epsfcn, double* scales, int* scaleMode,
                       double* factor, int* info, int* nfev, int* njev, double* R, int* lr, double* qtf,
                       double* wa1, double* wa2, double* wa3, double* wa4, int* firstGiven,
                       PowellHybridState* state) {
    if (!status || !jtype || !n || !ldfjac || !xtol || !maxfev || !ml || !mu || !epsfcn || !scaleMode || !factor ||
        !info || !nfev || !njev || !lr || !firstGiven || !state)
        return;
    Hybrid h(status, *jtype, *n, x, f, fjac, *ldfjac, *xtol, *maxfev, *ml, *mu, *epsfcn, scales, *scaleMode,
             *factor, info, nfev, njev, R, *lr, qtf, wa1, wa2, wa3, wa4, *firstGiven, *state);
    h.run();
}

// On a first call (status <= 0), the mode selects analytic, numeric, or numeric with a given first
// Jacobian. An unknown mode zeroes the results and returns, and the scales start at 1. Work holds
// n scales, n values of qtf, four n-long scratch vectors and then R, which is 6n + n(n+1)/2 values
// in all. The defaults are the call limit 200(n+1) for kPowellNumeric and 100(n+1) otherwise, and
// sqrt(machine epsilon) as the tolerance when tol <= 0.
void powellHybridSetup(int* status, int* mode, int* n, double* x, double* f, double* fjac, double* tol,
                       int* result, double* work, PowellHybridState* state) {
    if (!status || !mode || !n || !tol || !result || !state) return;
    const int nn = *n;
    int jtype = 1, firstGiven = 0;
    if (*status <= 0) {
        switch (*mode) {
        case kPowellAnalytic: break;
        case kPowellNumeric: jtype = 2; break;
        case kPowellNumericFirstGiven: jtype = 2; firstGiven = 1; break;
        default:
            result[0] = result[1] = result[2] = 0;
            return;
        }
        for (int j = 0; j < nn; ++j) work[j] = 1.0;
    } else {
        jtype = *mode == kPowellAnalytic ? 1 : 2;
        firstGiven = *mode == kPowellNumericFirstGiven ? 1 : 0;
    }
    int maxfev = (*mode == kPowellNumeric ? 200 : 100) * (nn + 1);
    double xtol = *tol > 0.0 ? *tol : std::sqrt(kMachineEpsilon);
    int ml = nn - 1, mu = nn - 1, scaleMode = 2, lr = nn * (nn + 1) / 2, ld = nn;
    double epsfcn = 0.0, factor = 100.0;
    double* scales = work;
    double* qtf = work + nn;
    double* wa = work + 2 * nn;
    double* R = work + 6 * nn;
    powellHybridSolve(status, &jtype, n, x, f, fjac, &ld, &xtol, &maxfev, &ml, &mu, &epsfcn, scales, &scaleMode,
                      &factor, &state->info, &state->nfev, &state->njev, R, &lr, qtf, wa, wa + nn, wa + 2 * nn,
                      wa + 3 * nn, &firstGiven, state);
    // Code 5 is reported as 4, so both slow-progress stops share one result code.
    result[0] = state->info == 5 ? 4 : state->info;
    result[1] = state->nfev;
    result[2] = state->njev;
}

}  // namespace krt
