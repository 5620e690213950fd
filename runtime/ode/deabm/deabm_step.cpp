// DEABM's step (predict, evaluate, estimate, correct, evaluate, choose order
// and step size), its starting step and its interpolation.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/ode/deabm/deabm_work.hpp"

namespace krt::deabm {
namespace {

// Highest order: reaching it ends phase 1 and stops any further raise.
constexpr int kMaxOrder = 12;
constexpr double kSmall = 1e-14;  // the unit round-off handed to the starting step
// Bound of the derivative estimates of the starting step: large, so that it
// caps only overflowing quotients.
const double kBig = std::sqrt(DBL_MAX);

// 2^k and the error constants, indexed 1..13.
constexpr double kTwo[14] = {0, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};
// Indexed by order up to k + 1 = 13; they scale the error estimates erkm2, erkm1, erk and erkp1.
constexpr double kGstr[14] = {0,      0.5,    0.0833, 0.0417,  0.0264,  0.0188,  0.0143,
                              0.0114, 0.00936, 0.00789, 0.00679, 0.00592, 0.00524, 0.00468};


// sqrt(sum (v_l / wt_l)^2); where the squares overflow (weights far below
// the solution, from tiny tolerances) it is summed scaled by the largest
// quotient, so that the rounding test can still enlarge the tolerances.
double weightedNorm(const double* v, const double* wt, int n) {
    // The plain sum is tried first; only an infinite or NaN sum leads to the scaled pass.
    double sum = 0.0;
    for (int l = 0; l < n; ++l) sum += (v[l] / wt[l]) * (v[l] / wt[l]);
    if (std::isfinite(sum)) return std::sqrt(sum);
    double scale = 0.0;
    for (int l = 0; l < n; ++l) scale = std::max(scale, std::fabs(v[l] / wt[l]));
    // An infinite largest quotient, or a zero one, is returned as it stands, because scaling by it
    // cannot give a finite sum.
    if (!std::isfinite(scale) || scale == 0.0) return scale;
    sum = 0.0;
    for (int l = 0; l < n; ++l) sum += (v[l] / wt[l] / scale) * (v[l] / wt[l] / scale);
    return scale * std::sqrt(sum);
}

// t is passed by value, so whatever the callback writes through its time pointer never reaches the
// caller's time.
int evaluate(int* info, SolverCallbackF f, double t, const double* y, double* out) {
    return f(info, &t, const_cast<double*>(y), out);
}

int modelFailure(const char* tag) {
    errorRoutineName_(tag, 6);
    return 1;
}

// Block 1: the coefficients of order K and step H from the step-size history.
void coefficients(const Work& w, int& nsp1) {
    const int k = w.kord();
    const int kp1 = k + 1;
    const int kp2 = k + 2;
    const double h = w.h();
    double* alpha = w.alpha();
    double* beta = w.beta();
    double* psi = w.psi();
    double* v = w.v();
    double* ww = w.w();
    double* sig = w.sig();
    double* g = w.g();
    double* gi = w.gi();
    int* iv = w.iv();
    int& ns = w.ns();
    int& ivc = w.ivc();
    int& kgi = w.kgi();
    if (h != w.hold()) ns = 0;
    if (ns <= w.kold()) ns = ns + 1;
    nsp1 = ns + 1;
    // While the order is below the count of equal steps, the coefficients stored for the previous
    // step still hold and are reused.
    if (k < ns) return;

    beta[ns] = 1.0;
    alpha[ns] = 1.0 / ns;
    double temp1 = h * ns;
    sig[nsp1] = 1.0;
    // psi[i-1] is shifted to hold the sum of the latest i step sizes, and beta and alpha follow
    // from the old and new psi.
    for (int i = nsp1; i <= k; ++i) {
        const double temp2 = psi[i - 1];
        psi[i - 1] = temp1;
        beta[i] = beta[i - 1] * psi[i - 1] / temp2;
        temp1 = temp2 + h;
        alpha[i] = h / temp1;
        sig[i + 1] = i * alpha[i] * sig[i];
    }
    psi[k] = temp1;

    // After a step-size change, v and w restart from 1/(iq(iq+1)): v[1] = 1/2, v[2] = 1/6.
    if (ns <= 1) {
        for (int iq = 1; iq <= k; ++iq) {
            v[iq] = 1.0 / (iq * (iq + 1));
            ww[iq] = v[iq];
        }
        ivc = 0;
        kgi = 0;
        if (k != 1) {
            kgi = 1;
            gi[1] = ww[2];
        }
    } else {
        // An order raised since the last computation needs one more v entry, resumed from iv when
        // a lowering left one stored.
        if (k > w.kprev()) {
            int jv = 0;
            if (ivc != 0) {
                jv = kp1 - iv[ivc];
                ivc = ivc - 1;
            } else {
                jv = 1;
                v[k] = 1.0 / (k * kp1);
                ww[k] = v[k];
                if (k == 2) {
                    kgi = 1;
                    gi[1] = ww[2];
                }
            }
            const int nsm2 = ns - 2;
            if (nsm2 >= jv) {
                int i = 0;
                for (int j = jv; j <= nsm2; ++j) {
                    i = k - j;
                    v[i] = v[i] - alpha[j + 1] * v[i + 1];
                    ww[i] = v[i];
                }
                if (i == 2) {
                    kgi = ns - 1;
                    gi[kgi] = ww[2];
                }
            }
        }
        // The k + 1 - ns leading entries of v advance by alpha[ns]; g[ns+1] is read from the
        // result.
        const int limit1 = kp1 - ns;
        const double temp5 = alpha[ns];
        for (int iq = 1; iq <= limit1; ++iq) {
            v[iq] = v[iq] - temp5 * v[iq + 1];
            ww[iq] = v[iq];
        }
        g[nsp1] = ww[1];
        if (limit1 != 1) {
            kgi = ns;
            gi[kgi] = ww[2];
        }
        ww[limit1 + 1] = v[limit1 + 1];
        // A lowered order records limit1 + 2 in iv, so a later raise restarts from there instead
        // of rebuilding v.
        if (k < w.kold()) {
            ivc = ivc + 1;
            iv[ivc] = limit1 + 2;
        }
    }
    w.kprev() = k;
    // The remaining g[i] come from reducing ww in place with alpha[i-1]; ww holds scratch values
    // after this.
    for (int i = ns + 2; i <= kp1; ++i) {
        const int limit2 = kp2 - i;
        const double temp6 = alpha[i - 1];
        for (int iq = 1; iq <= limit2; ++iq) ww[iq] = ww[iq] - temp6 * ww[iq + 1];
        g[i] = ww[1];
    }
}

}  // namespace

// Largest absolute entry; 0 when n is 0.
double deabmMaxNorm_(const double* v, int n) {
    double norm = 0.0;
    for (int k = 0; k < n; ++k) norm = std::max(norm, std::fabs(v[k]));
    return norm;
}

// Estimates a starting step from a to b. It bounds df/dx by differencing f at a + da, and df/dy
// with up to three perturbed evaluations, and |f| by every evaluation seen. It then sizes h so
// that a local error of order morder matches the tolerances in etol. spy, pv, yp and sf are
// scratch vectors of length n, and nfe grows by 1 + min(n+1, 3) unless a quotient overflows first.
int RPDOA5(int* info, SolverCallbackF f, int n, double a, double b, const double* y, const double* yprime,
           const double* etol, int morder, double small, double big, double* spy, double* pv, double* yp,
           double* sf, int& nfe, double& h) {
    const double dx = b - a;
    const double absdx = std::fabs(dx);
    // With small = 1e-14 this is 10^-5.25, about 5.6e-6.
    const double relper = std::pow(small, 0.375);

    // At a = 0 both bounds are 0, so the fallback gives da = relper*dx, for example 5.6e-6 when dx
    // = 1.
    double da = signTransfer(std::max(std::min(relper * std::fabs(a), absdx), 100.0 * small * std::fabs(a)), dx);
    if (da == 0.0) da = relper * dx;
    if (evaluate(info, f, a + da, y, sf) != 0) return modelFailure("RPDOA5");
    ++nfe;

    for (int j = 0; j < n; ++j) yp[j] = sf[j] - yprime[j];
    double delf = deabmMaxNorm_(yp, n);
    // The quotient is capped at big rather than computed when it would overflow.
    const double dfdxb = delf < big * std::fabs(da) ? delf / std::fabs(da) : big;
    double fbnd = deabmMaxNorm_(sf, n);

    double dely = relper * deabmMaxNorm_(y, n);
    if (dely == 0.0) dely = relper;
    dely = signTransfer(dely, dx);
    delf = deabmMaxNorm_(yprime, n);
    fbnd = std::max(fbnd, delf);
    // The first perturbation points along yprime; a zero yprime is replaced by a vector of ones
    // with no preferred signs.
    if (delf != 0.0) {
        for (int j = 0; j < n; ++j) spy[j] = yp[j] = yprime[j];
    } else {
        for (int j = 0; j < n; ++j) {
            spy[j] = 0.0;
            yp[j] = 1.0;
        }
        delf = deabmMaxNorm_(yp, n);
    }

    double dfdub = 0.0;
    const int lk = std::min(n + 1, 3);
    for (int k = 1; k <= lk; ++k) {
        for (int j = 0; j < n; ++j) pv[j] = y[j] + dely * (yp[j] / delf);
        // Pass 2 perturbs at a + da and differences against sf = f(a + da, y); passes 1 and 3
        // perturb at a against yprime.
        if (k == 2) {
            if (evaluate(info, f, a + da, pv, yp) != 0) return modelFailure("RPDOA5");
            for (int j = 0; j < n; ++j) pv[j] = yp[j] - sf[j];
        } else {
            if (evaluate(info, f, a, pv, yp) != 0) return modelFailure("RPDOA5");
            for (int j = 0; j < n; ++j) pv[j] = yp[j] - yprime[j];
        }
        ++nfe;
        fbnd = std::max(fbnd, deabmMaxNorm_(yp, n));
        delf = deabmMaxNorm_(pv, n);
        if (delf >= big * std::fabs(dely)) {
            dfdub = big;
            break;
        }
        dfdub = std::max(dfdub, delf / std::fabs(dely));
        if (k == lk) break;
        if (delf == 0.0) delf = 1.0;
        // The next direction takes its sizes from |pv| after pass 1 and from y after pass 2. Each
        // sign comes from spy, which keeps the first nonzero component seen.
        for (int j = 0; j < n; ++j) {
            double dy = 0.0;
            if (k == 2) {
                dy = y[j];
                if (dy == 0.0) dy = dely / relper;
            } else {
                dy = std::fabs(pv[j]);
                if (dy == 0.0) dy = delf;
            }
            if (spy[j] == 0.0) spy[j] = yp[j];
            if (spy[j] != 0.0) dy = signTransfer(dy, spy[j]);
            yp[j] = dy;
        }
        delf = deabmMaxNorm_(yp, n);
    }

    // Bound of the second derivative: df/dx plus df/dy times the bound of f.
    const double ydpb = dfdxb + dfdub * fbnd;
    double tolmin = big;
    double tolsum = 0.0;
    for (int k = 0; k < n; ++k) {
        const double tolexp = std::log10(etol[k]);
        tolmin = std::min(tolmin, tolexp);
        tolsum += tolexp;
    }
    // Example: all etol 1e-6 and morder 1 give 0.5*(-6 - 6)/2 = -3, so tolp = 1e-3.
    const double tolp = std::pow(10.0, 0.5 * (tolsum / n + tolmin) / (morder + 1));

    // With ydpb > 0, h = tolp/sqrt(ydpb/2) makes 0.5*ydpb*h^2 equal tolp^2; with only f nonzero
    // the first-order term fbnd*h is matched instead.
    h = absdx;
    if (ydpb == 0.0 && fbnd == 0.0) {
        if (tolp < 1.0) h = absdx * tolp;
    } else if (ydpb == 0.0) {
        if (tolp < fbnd * absdx) h = tolp / fbnd;
    } else {
        const double srydpb = std::sqrt(0.5 * ydpb);
        if (tolp < srydpb * absdx) h = tolp / srydpb;
    }
    if (h * dfdub > 1.0) h = 1.0 / dfdub;
    // Floor relative to a. At a = 0 it falls back to small*|b|.
    h = std::max(h, 100.0 * small * std::fabs(a));
    if (h == 0.0) h = small * std::fabs(b);
    h = signTransfer(h, dx);
    return 0;
}

// Takes one step from x. outcome stays Enlarged when the step or the tolerance is too small for
// the precision: h or eps is then raised with no step taken. It is Impossible when no retry can
// pass, and Taken after a successful step. On success, y, yp, phi, x, k and h hold the new state,
// and p holds y at xold for the interpolation.
int RPDOA4(int* info, SolverCallbackF f, const Work& w, Flags& fl, StepOutcome& outcome) {
    const int n = w.n;
    double* y = w.yy();
    double* yp = w.yp();
    double* p = w.p();
    const double* wt = w.wt();
    double* g = w.g();
    double* sig = w.sig();
    double* beta = w.beta();
    double* psi = w.psi();
    double& x = w.x();
    double& h = w.h();
    double& eps = w.eps();
    int& k = w.kord();
    const double fouru = w.fouru();
    auto phi = [&w](int col) { return w.phi(col); };

    // Block 0: is the step possible in this precision? The first step.
    outcome = StepOutcome::Enlarged;
    // A step under fouru*|x| would not change x. h is raised to that floor and eps is left as it
    // is.
    if (std::fabs(h) < fouru * std::fabs(x)) {
        h = signTransfer(fouru * std::fabs(x), h);
        return 0;
    }
    const double p5eps = 0.5 * eps;
    // Half eps below the rounding level of y means the tolerances are too small. eps becomes the
    // factor, just above 2*round, by which they must grow.
    const double round = w.twou() * weightedNorm(y, wt, n);
    if (p5eps < round) {
        eps = 2.0 * round * (1.0 + fouru);
        return 0;
    }
    outcome = StepOutcome::Taken;
    g[1] = 1.0;
    g[2] = 0.5;
    sig[1] = 1.0;
    // The first step starts at order 1 with phi(1) = yp and phi(2) = 0. Its size comes from RPDOA5
    // with the weights as tolerances, and columns 3 to 6 serve as scratch.
    if (fl.start) {
        for (int l = 0; l < n; ++l) {
            phi(1)[l] = yp[l];
            phi(2)[l] = 0.0;
        }
        double h0 = 0.0;
        if (RPDOA5(info, f, n, x, x + h, y, yp, wt, 1, kSmall, kBig, phi(3), phi(4), phi(5), phi(6), w.nfe(),
                   h0) != 0)
            return modelFailure("RPDOA4");
        h = h0;
        w.hold() = 0.0;
        k = 1;
        w.kold() = 0;
        w.kprev() = 0;
        fl.start = false;
        fl.phase1 = true;
        fl.nornd = true;
        // Tolerances within 100 times the rounding level switch on compensated summation, with
        // phi(15) as its running correction.
        if (p5eps <= 100.0 * round) {
            fl.nornd = false;
            std::fill(phi(15), phi(15) + n, 0.0);
        }
    }
    int ifail = 0;

    double erk = 0.0, erkm1 = 0.0, absh = 0.0;
    int knew = k;
    for (;;) {
        int nsp1 = 0;
        coefficients(w, nsp1);
        const int kp1 = k + 1, kp2 = k + 2, km1 = k - 1, km2 = k - 2;

        // Block 2: predict, evaluate, estimate the local errors.
        ++w.ksteps();
        // Differences from column ns + 1 on are rescaled by beta for the new step size.
        for (int i = nsp1; i <= k; ++i)
            for (int l = 0; l < n; ++l) phi(i)[l] *= beta[i];
        // phi(kp2) keeps the old last difference for the update after a successful step.
        for (int l = 0; l < n; ++l) {
            phi(kp2)[l] = phi(kp1)[l];
            phi(kp1)[l] = 0.0;
            p[l] = 0.0;
        }
        // Accumulates the predictor sum of g[i]*phi(i) while turning phi(i) into the predicted
        // differences.
        for (int j = 1; j <= k; ++j) {
            const int i = kp1 - j;
            for (int l = 0; l < n; ++l) {
                p[l] += g[i] * phi(i)[l];
                phi(i)[l] += phi(i + 1)[l];
            }
        }
        // Compensated form: phi(16) keeps the rounding lost when forming p, for the corrector.
        if (!fl.nornd) {
            for (int l = 0; l < n; ++l) {
                const double tau = h * p[l] - phi(15)[l];
                p[l] = y[l] + tau;
                phi(16)[l] = (p[l] - y[l]) - tau;
            }
        } else {
            for (int l = 0; l < n; ++l) p[l] = y[l] + h * p[l];
        }
        w.xold() = x;
        x = x + h;
        absh = std::fabs(h);
        if (evaluate(info, f, x, p, yp) != 0) return modelFailure("RPDOA4");
        ++w.nfe();

        double erkm2 = 0.0;
        erkm1 = 0.0;
        erk = 0.0;
        // Weighted sums of squares for orders k - 2, k - 1 and k, formed from the new derivative
        // minus phi(1).
        for (int l = 0; l < n; ++l) {
            const double temp3 = 1.0 / wt[l];
            const double temp4 = yp[l] - phi(1)[l];
            if (km2 > 0) erkm2 += ((phi(km1)[l] + temp4) * temp3) * ((phi(km1)[l] + temp4) * temp3);
            if (km2 >= 0) erkm1 += ((phi(k)[l] + temp4) * temp3) * ((phi(k)[l] + temp4) * temp3);
            erk += (temp4 * temp3) * (temp4 * temp3);
        }
        if (km2 > 0) erkm2 = absh * sig[km1] * kGstr[km2] * std::sqrt(erkm2);
        if (km2 >= 0) erkm1 = absh * sig[k] * kGstr[km1] * std::sqrt(erkm1);
        const double temp5 = absh * std::sqrt(erk);
        const double err = temp5 * (g[k] - g[kp1]);
        erk = temp5 * sig[kp1] * kGstr[k];
        knew = k;
        // The order is lowered when the lower estimates are no larger: both of them for k ≥ 3, or
        // erkm1 at most half of erk for k = 2.
        if (km2 > 0) {
            if (std::max(erkm1, erkm2) <= erk) knew = km1;
        } else if (km2 == 0) {
            if (erkm1 <= 0.5 * erk) knew = km1;
        }
        if (err <= eps) break;

        // Block 3: the step failed; restore and retry with a smaller step.
        fl.phase1 = false;
        // Undoes block 2: x, the differences phi(1..k) and psi return to their values before the
        // attempt.
        x = w.xold();
        for (int i = 1; i <= k; ++i)
            for (int l = 0; l < n; ++l) phi(i)[l] = (phi(i)[l] - phi(i + 1)[l]) / beta[i];
        for (int i = 2; i <= k; ++i) psi[i - 1] = psi[i] - h;
        // Each failure halves h, and from the third on the order drops to 1. Past the third, a
        // factor sqrt(p5eps/erk) below 0.5 is used instead: p5eps 1e-6 and erk 1e-2 give 0.01.
        ++ifail;
        double temp2 = 0.5;
        if (ifail >= 3) knew = 1;
        if (ifail > 3 && p5eps < 0.25 * erk) temp2 = std::sqrt(p5eps / erk);
        h = temp2 * h;
        k = knew;
        w.ns() = 0;
        // A failed test that no smaller step can pass: the comparisons
        // below never end the retries with a step that is not finite or 0
        // (at X = 0 the floor is 0), and larger tolerances do not make a
        // non-finite error estimate pass.
        if (!std::isfinite(h) || h == 0.0) {
            outcome = StepOutcome::Impossible;
            return 0;
        }
        // The retry would go below the smallest usable step. A non-finite error ends the run;
        // otherwise h goes to the floor and eps is doubled for the caller to enlarge the
        // tolerances.
        if (std::fabs(h) < fouru * std::fabs(x)) {
            if (!std::isfinite(err)) {
                outcome = StepOutcome::Impossible;
                return 0;
            }
            outcome = StepOutcome::Enlarged;
            h = signTransfer(fouru * std::fabs(x), h);
            eps = eps + eps;
            return 0;
        }
    }

    // Block 4: the step succeeded; correct, evaluate, update the differences.
    const int kp1 = k + 1, kp2 = k + 2, km1 = k - 1;
    w.kold() = k;
    w.hold() = h;
    const double temp1 = h * g[kp1];
    // Corrector y = p + h*g[k+1]*(yp - phi(1)). p takes the old y, which the interpolation uses as
    // the value at xold.
    for (int l = 0; l < n; ++l) {
        const double old = y[l];
        if (!fl.nornd) {
            const double rho = temp1 * (yp[l] - phi(1)[l]) - phi(16)[l];
            y[l] = p[l] + rho;
            phi(15)[l] = (y[l] - p[l]) - rho;
        } else {
            y[l] = p[l] + temp1 * (yp[l] - phi(1)[l]);
        }
        p[l] = old;
    }
    if (evaluate(info, f, x, y, yp) != 0) return modelFailure("RPDOA4");
    ++w.nfe();
    // phi(kp1) becomes the new difference and phi(kp2) its change from the saved one; phi(1..k)
    // are brought up to date.
    for (int l = 0; l < n; ++l) {
        phi(kp1)[l] = yp[l] - phi(1)[l];
        phi(kp2)[l] = phi(kp1)[l] - phi(kp2)[l];
    }
    for (int i = 1; i <= k; ++i)
        for (int l = 0; l < n; ++l) phi(i)[l] += phi(kp1)[l];

    // The order of the next step.
    double erkp1 = 0.0;
    // Phase 1 raises the order each step until the first lowering or order 12.
    if (knew == km1 || k == kMaxOrder) fl.phase1 = false;
    if (fl.phase1) {
        k = kp1;
        erk = erkp1;
    } else if (knew == km1) {
        k = km1;
        erk = erkm1;
    } else if (kp1 <= w.ns()) {
        erkp1 = absh * kGstr[kp1] * weightedNorm(phi(kp2), wt, n);
        if (k == 1) {
            if (erkp1 < 0.5 * erk) {
                k = kp1;
                erk = erkp1;
            }
        } else if (erkm1 <= std::min(erk, erkp1)) {
            k = km1;
            erk = erkm1;
        } else if (erkp1 < erk && k != kMaxOrder) {
            k = kp1;
            erk = erkp1;
        }
    }

    // The step size of the next step.
    double hnew = h + h;
    // h doubles in phase 1 or when erk*2^(k+1) ≤ p5eps. Otherwise it shrinks by r, clamped to
    // 0.5..0.9, only when erk > p5eps: erk = 4*p5eps at k = 1 gives r = 0.5.
    if (!fl.phase1 && p5eps < erk * kTwo[k + 1]) {
        hnew = h;
        if (p5eps < erk) {
            const double r = std::pow(p5eps / erk, 1.0 / (k + 1));
            hnew = absh * std::max(0.5, std::min(0.9, r));
            hnew = signTransfer(std::max(hnew, fouru * std::fabs(x)), h);
        }
    }
    h = hnew;
    return 0;
}

// Evaluates the interpolating polynomial of the last step at xout from the modified differences, p
// (y at xold) and yy (y at x). It writes both yout and ypout and leaves the work state untouched,
// so it may be called for several output points between steps.
void deabmInterpolate_(const Work& w, double xout, double* yout, double* ypout) {
    const int n = w.n;
    const int kold = w.kold();
    const double* alpha = w.alpha();
    const double* ww = w.w();
    const double* gg = w.g();
    const double* gi = w.gi();
    const int* iv = w.iv();
    const double* p = w.p();
    const double* yy = w.yy();

    // xi measures xout from xold in units of the last step: xold 1, x 1.5 and xout 1.25 give xi =
    // 0.5 and xim1 = -0.5.
    const double hi = xout - w.xold();
    const double h = w.x() - w.xold();
    const double xi = hi / h;
    const double xim1 = xi - 1.0;

    double wl[15] = {};
    double g[15] = {};
    double c[15] = {};
    double xiq = xi;
    // wl[iq] = xi^(iq+1)/(iq(iq+1)), the seeds of the integration coefficients at xi.
    for (int iq = 1; iq <= kold + 1; ++iq) {
        xiq = xi * xiq;
        wl[iq] = xiq / (iq * (iq + 1));
    }

    double gdi = 0.0;
    // gdi is read from gi when stored for this order; otherwise it is rebuilt from ww, starting at
    // the iv mark or at 1/((kold+1)(kold+2)).
    if (kold <= w.kgi()) {
        gdi = gi[kold];
    } else {
        int m = 2;
        if (w.ivc() > 0) {
            const int iw = iv[w.ivc()];
            gdi = ww[iw];
            m = kold - iw + 3;
        } else {
            gdi = 1.0 / ((kold + 1) * (kold + 2));
        }
        for (int i = m; i <= kold; ++i) gdi = ww[kold + 2 - i] - alpha[i] * gdi;
    }

    g[1] = xi;
    g[2] = 0.5 * xi * xi;
    c[1] = 1.0;
    c[2] = xi;
    // g and c are the integral and value coefficients at xi, advanced by the same alpha recurrence
    // the step uses.
    for (int i = 2; i <= kold; ++i) {
        const double gamma = 1.0 + xim1 * alpha[i];
        for (int jq = 1; jq <= kold + 2 - i; ++jq) wl[jq] = gamma * wl[jq] - alpha[i] * wl[jq + 1];
        g[i + 1] = wl[1];
        c[i + 1] = gamma * c[i];
    }

    const double sigma = (wl[2] - xim1 * wl[1]) / gdi;
    const double rmu = xim1 * c[kold + 1] / gdi;
    const double hmu = rmu / h;

    // Sums columns kold + 1 down to 2; phi(1) and the blend of p and yy through sigma and rmu are
    // added last.
    for (int l = 0; l < n; ++l) yout[l] = ypout[l] = 0.0;
    for (int j = 1; j <= kold; ++j) {
        const int i = kold + 2 - j;
        const double gdif = gg[i] - gg[i - 1];
        const double temp2 = (g[i] - g[i - 1]) - sigma * gdif;
        const double temp3 = (c[i] - c[i - 1]) + rmu * gdif;
        const double* col = w.phi(i);
        for (int l = 0; l < n; ++l) {
            yout[l] += temp2 * col[l];
            ypout[l] += temp3 * col[l];
        }
    }
    const double* phi1 = w.phi(1);
    for (int l = 0; l < n; ++l) {
        yout[l] = ((1.0 - sigma) * p[l] + sigma * yy[l]) + h * (yout[l] + (g[1] - sigma * gg[1]) * phi1[l]);
        ypout[l] = hmu * (p[l] - yy[l]) + (ypout[l] + (c[1] + rmu * gg[1]) * phi1[l]);
    }
}

}  // namespace krt::deabm
