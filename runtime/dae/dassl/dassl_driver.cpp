/*
 * Runs one call of a DASSL-style integrator. On a first call (start word 0) the Driver checks the
 * INFO words, sizes and tolerances, lays out the real work array, chooses the initial step and
 * loads the Phi history. On a continuation call it restores TN, H and UROUND from RWORK and may
 * return at once by interpolation. stepLoop then takes steps through the extension or a variant
 * until TOUT, TSTOP, a step event, an extension root or a failure, and ends in successReturn or
 * failureReturn, which save TN and H and write the statistics records. Illegal input sets the
 * start word to −1 and returns 1; every other outcome returns 0 and is reported through IDID.
 */
#include "runtime/dae/dassl/dassl_driver.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_matrix.hpp"
#include "runtime/dae/dassl/dassl_step.hpp"
#include "runtime/integration/step_point.hpp"

namespace krt {
namespace {

// Steps allowed per call, counted as NST − NSTL; reaching the limit ends the call with IDID −1.
constexpr int kMaxStepsPerCall = 500;
constexpr int kMaxOrder = 5;
constexpr double kHminFactor = 4.0;       // HMIN = 4 * UROUND * max(|TN|, |TOUT|)
constexpr double kTstopFactor = 100.0;    // TSTOP reached within 100 * UROUND * (|TN| + |H|)
constexpr double kTstopMargin = 4.0;      // variant: steps end 4 * UROUND short of TSTOP
constexpr int kVariantLastInfoWord = 12;  // the variant also reads INFO(12), row scaling
constexpr int kVariantIntegerBase = 22;
constexpr int kIntegerBase = 20;
constexpr int kIwVariantMatrixKind = 6;
constexpr int kIwRowFirst = 1;
constexpr int kIwRowLast = 2;

// Copies the DasslCall, but its pointers still refer to the caller's arrays, so all writes through
// rw, iw and info reach the caller.
class Driver {
public:
    Driver(const DasslCall& a, DasslDriverExtension& ext, const DasslVariant* variant)
        : a_(a), ext_(ext), variant_(variant), n_(*a.neq), neqtot_(dasslEquations(a)) {}

    int run();

private:
    // One-based accessors match the Fortran positions: rw(1) is rwork[0].
    double& rw(int pos) { return a_.rwork[pos - 1]; }
    int& iw(int pos) { return a_.iwork[pos - 1]; }
    int& info(int word) { return a_.info[word - 1]; }

    // Illegal input: the numbered message, the tag, INFO(1) = -1, result 1.
    int illegal(int number, const double* reals = nullptr, const int* ints = nullptr) {
        rpderr_(&number, reals, ints);
        return fatal();
    }
    int fatal() {
        // The routine tag is passed with length 6.
        errorRoutineName_(variant_ && variant_->tag ? variant_->tag : ext_.tag(), 6);
        info(kInfoStart) = -1;
        return 1;
    }

    int firstCallChecks();
    int toleranceChecks();
    void layout();
    int firstCall();
    int continuation(bool* done);
    int stepLoop();
    // A position of 0 means the extension keeps no LENPD word.
    int lenpdPosition() const { return variant_ ? variant_->lenpdPosition : ext_.lenpdPosition(); }
    bool passesTstop(double tstop) const;
    double stepToTstop(double tstop) const;
    int stopTests(bool* done);
    void interpolateTo(double tout);
    int stepEventQuery(double time, bool* requested);
    int successReturn();
    int failureReturn();
    void writeStatistics();

    DasslCall a_;
    DasslDriverExtension& ext_;
    const DasslVariant* variant_;
    int n_;
    int neqtot_;
    int mxord_ = kMaxOrder;
    int lenpd_ = 0;
    // positions of the work-array parts
    int lDelta_ = 0, lE_ = 0, lWt_ = 0, lPhi_ = 0, lPd_ = 0, ntemp_ = 0;
    double tn_ = 0.0, h_ = 0.0, hmin_ = 0.0, uround_ = kDasslUround;
    // Info words passed to the residual callback; word 2 set to 1 turns a call into the stop
    // query.
    int cbinfo_[3] = {0, 0, 0};
    double stepResult_ = 1.0;
    bool accepted_ = false;
    // Smallest and largest accepted step of this call, valid only once accepted_ is set.
    double hminUsed_ = 0.0, hmaxUsed_ = 0.0;
};

// The ML, MU, MAXORD, HMAX and H0 values are copied from the argument records into the work arrays
// before they are validated.
int Driver::firstCallChecks() {
    iw(kIwML) = a_.iargs->ML;
    iw(kIwMU) = a_.iargs->MU;
    iw(kIwMaxOrd) = a_.iargs->MAXORD;
    rw(kRwHmax) = a_.rargs->HMAX;
    rw(kRwH) = a_.rargs->H0;
    const int lastWord = variant_ ? kVariantLastInfoWord : 11;
    // The unsigned cast rejects negative words and words above 1 in one test.
    for (int word = kInfoVectorTol; word <= lastWord; ++word)
        if (static_cast<unsigned>(info(word)) > 1u) return illegal(1);
    if (static_cast<unsigned>(info(kInfoStepEvent)) > 1u) return illegal(1);
    if (!ext_.infoWordsValid(a_)) return illegal(1);
    if (variant_) {
        // The variant needs at least one equation and at least as many equations in total as
        // states.
        if (neqtot_ < 1 || n_ < 1 || neqtot_ < n_) {
            const int ints[2] = {neqtot_, n_};
            return illegal(37, nullptr, ints);
        }
    } else if (n_ <= 0) {
        return illegal(2, nullptr, &n_);
    }
    int value = 0;
    if (const int number = ext_.checkCount(&value)) return illegal(number, nullptr, &value);
    mxord_ = kMaxOrder;
    if (info(kInfoMaxOrd) == 1) {
        mxord_ = iw(kIwMaxOrd);
        if (mxord_ < 1 || mxord_ > kMaxOrder) return illegal(3, nullptr, &mxord_);
    }
    iw(kIwMaxOrd) = mxord_;
    int mtype = 0;
    if (variant_) {
        iw(kIwVariantMatrixKind) = info(kInfoJacobian) == 1 ? kMatrixDenseAnalytic : kMatrixDenseDifferences;
        if (info(kInfoRowScaling) == 1) {
            const int first = iw(kIwRowFirst), last = iw(kIwRowLast);
            if (first < 1 || last > neqtot_) return illegal(16, nullptr, &first);
            if (last < first) return illegal(17, nullptr, &last);
        }
        // A variant always uses a dense matrix of neqtot·(neqtot + 2) entries.
        lenpd_ = neqtot_ * (neqtot_ + 2);
    } else if (info(kInfoBanded) == 1) {
        const int ml = iw(kIwML), mu = iw(kIwMU);
        if (ml < 0 || ml >= n_) return illegal(16, nullptr, &ml);
        if (mu < 0 || mu >= n_) return illegal(17, nullptr, &mu);
        // Band storage: for example, n 10, ml 2 and mu 1 take (4 + 1 + 1)·10 = 60 entries.
        lenpd_ = (2 * ml + mu + 1) * n_;
        mtype = info(kInfoJacobian) == 1 ? kMatrixBandAnalytic : kMatrixBandDifferences;
    } else {
        lenpd_ = n_ * n_;
        mtype = info(kInfoJacobian) == 1 ? kMatrixDenseAnalytic : kMatrixDenseDifferences;
    }
    if (!variant_) iw(kIwMtype) = mtype;
    if (const int position = lenpdPosition()) iw(position) = lenpd_;
    // Real work length: extension base, residual entries, (mxord + 3)·n for E, weights and Phi,
    // the matrix, and the crossings.
    int lenrw = ext_.realBase() + neqtot_ + (mxord_ + 3) * n_ + lenpd_ + ext_.crossingCount();
    // Banded differences need extra room: n 10, ml 2 and mu 1 add 2·(10/4 + 1) = 6.
    if (mtype == kMatrixBandDifferences) lenrw += 2 * (n_ / (iw(kIwML) + iw(kIwMU) + 1) + 1);
    const int leniw = variant_ ? kVariantIntegerBase + neqtot_ : kIntegerBase + n_;
    if (*a_.lrw < lenrw) {
        const int ints[2] = {lenrw, *a_.lrw};
        return illegal(4, nullptr, ints);
    }
    if (*a_.liw < leniw) {
        const int ints[2] = {leniw, *a_.liw};
        return illegal(5, nullptr, ints);
    }
    if (*a_.tout == *a_.t) return illegal(18, a_.t);
    if (info(kInfoHmax) == 1 && rw(kRwHmax) <= 0.0) return illegal(10, &rw(kRwHmax));
    iw(kIwNst) = 0;
    iw(kIwNre) = 0;
    iw(kIwNje) = 0;
    iw(kIwNstl) = 0;
    // Counters start at zero only on a first call; continuation calls keep adding to them.
    ext_.clearCounters(a_.iwork);
    *a_.idid = 1;
    return 0;
}

int Driver::toleranceChecks() {
    // With scalar tolerances, index 0 is read once and checked for every component.
    double rtoli = a_.rtol[0], atoli = a_.atol[0];
    bool positive = false;
    for (int i = 0; i < n_; ++i) {
        if (info(kInfoVectorTol) == 1) {
            rtoli = a_.rtol[i];
            atoli = a_.atol[i];
        }
        if (rtoli > 0.0 || atoli > 0.0) positive = true;
        if (rtoli < 0.0) return illegal(6);
        if (atoli < 0.0) return illegal(7);
    }
    // At least one positive tolerance is needed, in any component.
    if (!positive) return illegal(8);
    return 0;
}

// Places the parts one-based and in order. For example, realBase 40, neqtot 3, n 3, 2 crossings
// and mxord 5 give Delta 41, E 46, Wt 49, Phi 52 and Pd 70.
void Driver::layout() {
    mxord_ = iw(kIwMaxOrd);
    lenpd_ = variant_ ? neqtot_ * (neqtot_ + 2) : iw(lenpdPosition());
    lDelta_ = ext_.realBase() + 1;
    lE_ = lDelta_ + neqtot_ + ext_.crossingCount();
    lWt_ = lE_ + n_;
    lPhi_ = lWt_ + n_;
    lPd_ = lPhi_ + (mxord_ + 1) * n_;
    ntemp_ = lenpd_ + 1;
}

// Overwrites the caller's y and yprime with the values at tout, using the last order KOLD.
void Driver::interpolateTo(double tout) {
    int kold = iw(kIwKold);
    dasslInterpolate_(&tn_, &tout, a_.y, a_.yprime, a_.neq, &kold, &rw(lPhi_), &rw(kRwPsi));
}

int Driver::firstCall() {
    const double t = *a_.t;
    const double tout = *a_.tout;
    tn_ = t;
    *a_.idid = 1;
    iw(kIwAccepted) = 0;
    double* wt = &rw(lWt_);
    // The initial weights come from the initial y; any weight that is not positive is rejected.
    dasslWeights_(a_.neq, &info(kInfoVectorTol), a_.rtol, a_.atol, a_.y, wt);
    for (int i = 0; i < n_; ++i)
        if (wt[i] <= 0.0) return illegal(13);
    rw(kRwUround) = uround_;
    // For example, t 0 and tout 10 give HMIN = 40·UROUND; a smaller span is illegal.
    hmin_ = kHminFactor * uround_ * std::max(std::fabs(t), std::fabs(tout));
    if (std::fabs(tout - t) < hmin_) {
        const double reals[2] = {tout, t};
        return illegal(14, reals);
    }
    double h0;
    if (info(kInfoH0) == 1) {
        h0 = rw(kRwH);
        if ((tout - t) * h0 < 0.0) {
            const double reals[2] = {tout, t};
            return illegal(11, reals);
        }
        if (h0 == 0.0) return illegal(12);
    } else {
        // Default step: 0.001·|tout − t|, limited by 0.5/‖y'‖. A span of 10 gives 0.01; with ‖y'‖
        // 100 the limit 0.5/0.01 = 50 is exceeded, so h0 becomes 0.005, signed toward tout.
        h0 = 0.001 * std::fabs(tout - t);
        const double ypnorm = dasslNorm_(a_.neq, a_.yprime, wt, a_.rpar);
        if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
        h0 = std::copysign(h0, tout - t);
    }
    if (info(kInfoHmax) == 1) {
        const double rh = std::fabs(h0) / rw(kRwHmax);
        if (rh > 1.0) h0 /= rh;
    }
    if (info(kInfoTstop) == 1) {
        const double tstop = rw(kRwTstop);
        if ((tstop - t) * h0 < 0.0) {
            const double reals[2] = {tstop, t};
            return illegal(15, reals);
        }
        // The first step is shortened so that it ends at TSTOP rather than beyond it.
        if ((t + h0 - tstop) * h0 > 0.0) h0 = tstop - t;
        if ((tstop - tout) * h0 < 0.0) {
            const double reals[2] = {tstop, tout};
            return illegal(9, reals);
        }
    }
    // Only the plain driver calls RPDAZ3 here; a negative IDID from it returns with H stored
    // before Phi is loaded.
    if (info(11) == 1 && !variant_) {
        int nonneg = info(10);
        if (RPDAZ3(&tn_, a_.y, a_.yprime, a_.neq, cbinfo_, a_.res, a_.jac, &h0, wt, a_.idid, a_.rpar, a_.ipar,
                   &rw(lPhi_), &rw(lDelta_), &rw(lE_), &rw(lPd_), a_.iwork, &hmin_, &uround_, &nonneg, &ntemp_,
                   *a_.ctx) != 0)
            return fatal();
        if (*a_.idid < 0) {
            rw(kRwH) = h0;
            h_ = h0;
            return 0;
        }
    }
    h_ = h0;
    rw(kRwH) = h_;
    // Phi column 0 holds y and column 1 holds h·y'.
    double* phi = &rw(lPhi_);
    for (int i = 0; i < n_; ++i) {
        phi[i] = a_.y[i];
        phi[n_ + i] = h_ * a_.yprime[i];
    }
    // afterLoad returning 1 is fatal; run treats 2 as a finished call.
    const int r = ext_.afterLoad(a_, tn_, h_);
    return r == 1 ? fatal() : r;
}

int Driver::continuation(bool* done) {
    *done = false;
    tn_ = rw(kRwTn);
    h_ = rw(kRwH);
    uround_ = rw(kRwUround);
    // Hook result 1 is fatal and 2 ends the call successfully before any step.
    const int r = ext_.atContinuation(a_, tn_);
    if (r == 1) return fatal();
    if (r == 2) {
        *done = true;
        return successReturn();
    }
    if (info(kInfoHmax) == 1) {
        const double rh = std::fabs(h_) / rw(kRwHmax);
        if (rh > 1.0) h_ /= rh;
    }
    const double t = *a_.t;
    const double tout = *a_.tout;
    if (t == tout) return illegal(18, a_.t);
    // TOUT must lie in the direction of the current step.
    if ((t - tout) * h_ > 0.0) {
        const double reals[2] = {tout, t};
        return illegal(11, reals);
    }
    // Without intermediate output the call returns at TOUT once TN has reached it. With
    // intermediate output it returns as soon as TN lies past the caller's T: at TOUT if TN passed
    // it, else at TN with IDID 1.
    auto early = [&](bool* ended) {
        *ended = false;
        if (info(kInfoIntermediate) == 0) {
            if ((tn_ - tout) * h_ >= 0.0) {
                interpolateTo(tout);
                *a_.t = tout;
                *a_.idid = 3;
                *ended = true;
            }
        } else if ((tn_ - t) * h_ > 0.0) {
            if ((tn_ - tout) * h_ > 0.0) {
                interpolateTo(tout);
                *a_.t = tout;
                *a_.idid = 3;
            } else {
                interpolateTo(tn_);
                *a_.t = tn_;
                *a_.idid = 1;
            }
            *ended = true;
        }
    };
    if (info(kInfoTstop) == 0) {
        early(done);
        if (*done) return successReturn();
        return 0;
    }
    const double tstop = rw(kRwTstop);
    if ((tn_ - tstop) * h_ > 0.0) {
        const double reals[2] = {tstop, t};
        return illegal(15, reals);
    }
    if ((tstop - tout) * h_ < 0.0) {
        const double reals[2] = {tstop, tout};
        return illegal(9, reals);
    }
    early(done);
    if (*done) return successReturn();
    // Relative closeness to TSTOP: UROUND 2.2e−16, TN 10 and H 0.1 give about 2.2e−13.
    if (std::fabs(tn_ - tstop) <= kTstopFactor * uround_ * (std::fabs(tn_) + std::fabs(h_))) {
        interpolateTo(tstop);
        *a_.t = tstop;
        *a_.idid = 2;
        *done = true;
        return successReturn();
    }
    // A step that would pass TSTOP is cut so that it ends there.
    if (passesTstop(tstop)) {
        h_ = stepToTstop(tstop);
        rw(kRwH) = h_;
    }
    return 0;
}

bool Driver::passesTstop(double tstop) const {
    const double margin = variant_ && variant_->tstopMargins ? kTstopMargin * uround_ : 0.0;
    // For example, TN 0, H 1 and TSTOP 0.5 give 0.5 > 0, so the step passes; a variant with
    // margins also counts steps ending within 4·UROUND of TSTOP as passing.
    return (tn_ + h_ * (1.0 + margin) - tstop) * h_ > 0.0;
}

double Driver::stepToTstop(double tstop) const {
    const double margin = variant_ && variant_->tstopMargins ? kTstopMargin * uround_ : 0.0;
    // The cut step ends at TSTOP, or a relative 4·UROUND short of it for a variant with margins.
    return (tstop - tn_) * (1.0 - margin);
}

// The model's answer to the stop query at time with the current solution.
int Driver::stepEventQuery(double time, bool* requested) {
    // The accepted-step flag is cleared first, and Delta serves as scratch for the residual.
    iw(kIwAccepted) = 0;
    int ires = 0;
    cbinfo_[2] = 1;
    if (a_.res(cbinfo_, &time, a_.y, a_.yprime, &rw(lDelta_), &ires) != 0) return 1;
    *requested = cbinfo_[2] == 1;
    return 0;
}

// done starts true; only the branches that keep stepping clear it.
int Driver::stopTests(bool* done) {
    *done = true;
    const double tout = *a_.tout;
    const double tstop = rw(kRwTstop);
    auto atTout = [&]() {
        interpolateTo(tout);
        *a_.t = tout;
        *a_.idid = 3;
    };
    auto atTstop = [&]() {
        interpolateTo(tstop);
        *a_.t = tstop;
        *a_.idid = 2;
    };
    const bool nearTstop = std::fabs(tn_ - tstop) <= kTstopFactor * uround_ * (std::fabs(tn_) + std::fabs(h_));
    if (info(kInfoTstop) == 0) {
        if (info(kInfoIntermediate) == 0) {
            // Without TSTOP or intermediate output, stepping continues until TN reaches TOUT.
            if ((tn_ - tout) * h_ < 0.0) {
                *done = false;
                return 0;
            }
            atTout();
        } else if ((tn_ - tout) * h_ >= 0.0) {
            atTout();
        } else {
            *a_.t = tn_;
            *a_.idid = 1;
        }
        return 0;
    }
    // With TSTOP, TOUT is checked first, then closeness to TSTOP; otherwise the next step may be
    // cut to TSTOP.
    if ((tn_ - tout) * h_ >= 0.0) {
        atTout();
    } else if (nearTstop) {
        atTstop();
    } else if (info(kInfoIntermediate) == 0) {
        if (passesTstop(tstop)) h_ = stepToTstop(tstop);
        *done = false;
    } else {
        *a_.t = tn_;
        // In intermediate mode only the plain driver cuts the next step to TSTOP.
        if (!variant_ && passesTstop(tstop)) h_ = stepToTstop(tstop);
        *a_.idid = 1;
    }
    return 0;
}

int Driver::stepLoop() {
    iw(kIwAccepted) = 0;
    int nonneg = info(10);
    for (;;) {
        if (*a_.idid == -12) return failureReturn();
        if (iw(kIwNst) - iw(kIwNstl) >= kMaxStepsPerCall) {
            *a_.idid = -1;
            return failureReturn();
        }
        // Before a new step, after an accepted one, the model may ask for a step event; the call
        // then returns at TN with IDID 5.
        if (iw(kIwAccepted) == 1 && info(kInfoStepEvent) == 1) {
            bool requested = false;
            if (stepEventQuery(*a_.t, &requested) != 0) return fatal();
            if (requested) {
                *a_.t = tn_;
                *a_.idid = 5;
                return successReturn();
            }
        }
        cbinfo_[1] = 0;
        cbinfo_[2] = 0;
        double* wt = &rw(lWt_);
        double* phi = &rw(lPhi_);
        // Weights are recomputed from Phi column 0, the current solution.
        dasslWeights_(a_.neq, &info(kInfoVectorTol), a_.rtol, a_.atol, phi, wt);
        for (int i = 0; i < n_; ++i) {
            if (wt[i] <= 0.0) {
                *a_.idid = -3;
                return failureReturn();
            }
        }
        // Tolerances too small for the precision: r > 1 scales RTOL and ATOL up by r and returns
        // IDID −2 so that the caller can retry.
        const double r = dasslNorm_(a_.neq, phi, wt, a_.rpar) * 100.0 * uround_;
        if (r > 1.0) {
            const int count = info(kInfoVectorTol) == 1 ? n_ : 1;
            for (int i = 0; i < count; ++i) {
                a_.rtol[i] *= r;
                a_.atol[i] *= r;
            }
            *a_.idid = -2;
            return failureReturn();
        }
        // HMIN follows the growing TN.
        hmin_ = kHminFactor * uround_ * std::max(std::fabs(tn_), std::fabs(*a_.tout));
        if (ext_.storesStepPoints()) {
            const double* outputs = nullptr;
            int ny = 0;
            if (embeddedModelOutputs(a_.ctx->stepPoint, &outputs, &ny)) storeStepPoint_(a_.ctx->stepPoint, tn_);
        }

        if (variant_) {
            const DasslWorkParts parts{lDelta_, lE_, lWt_, lPhi_, lPd_};
            if (variant_->step(a_, parts, &tn_, &h_, &stepResult_, cbinfo_, &hmin_, &uround_) != 0) return fatal();
        } else {
            DasslStepCall step{&tn_, &h_, &stepResult_, wt, cbinfo_, &rw(lDelta_), &rw(lDelta_) + n_, &rw(lE_),
                               phi, &rw(lPd_), &hmin_, &uround_, &nonneg, &ntemp_};
            if (ext_.step(a_, step) != 0) return fatal();
        }
        // A step that overshoots TSTOP by less than HMIN is snapped onto TSTOP.
        if (ext_.tstopSnap() && !variant_ && info(kInfoTstop) == 1) {
            const double tstop = rw(kRwTstop);
            if ((tn_ - tstop) * stepResult_ > 0.0 && std::fabs(tn_ - tstop) < hmin_) tn_ = tstop;
        }
        if (*a_.idid < 0) return failureReturn();
        // The step statistics of this call count accepted steps only.
        if (!accepted_) {
            hminUsed_ = hmaxUsed_ = stepResult_;
            accepted_ = true;
        } else {
            hminUsed_ = std::min(hminUsed_, stepResult_);
            hmaxUsed_ = std::max(hmaxUsed_, stepResult_);
        }
        if (info(kInfoHmax) == 1) {
            const double rh = std::fabs(h_) / rw(kRwHmax);
            if (rh > 1.0) h_ /= rh;
        }
        iw(kIwAccepted) = 1;
        // afterStep returning 1 is fatal and 2, a root, ends the call.
        const int root = ext_.afterStep(a_, tn_);
        if (root == 1) return fatal();
        if (root == 2) return successReturn();
        bool done = false;
        stopTests(&done);
        if (done) return successReturn();
    }
}

int Driver::successReturn() {
    rw(kRwTn) = tn_;
    rw(kRwH) = h_;
    ext_.onSuccess(a_);
    const int idid = *a_.idid;
    // After a normal return at TN, TOUT or TSTOP the model may still turn it into a step event
    // (IDID 5).
    if (idid >= 1 && idid <= 3 && info(kInfoStepEvent) == 1) {
        bool requested = false;
        if (stepEventQuery(*a_.t, &requested) != 0) return fatal();
        if (requested) *a_.idid = 5;
    }
    writeStatistics();
    return 0;
}

int Driver::failureReturn() {
    // Start word −1 makes the next call fail with message 21 unless the caller resets it; T
    // reports the last reached TN.
    info(kInfoStart) = -1;
    *a_.t = tn_;
    rw(kRwTn) = tn_;
    rw(kRwH) = h_;
    writeStatistics();
    return 0;
}

void Driver::writeStatistics() {
    IntegratorIntArgs& s = *a_.iargs;
    s.NQU = iw(kIwKold);
    s.NQ = iw(kIwK);
    s.NFE = iw(kIwNre);
    s.NJE = iw(kIwNje);
    s.NST = iw(kIwNst);
    s.NETF = iw(kIwNetf);
    s.NCFN = iw(kIwNcfn);
    IntegratorRealArgs& r = *a_.rargs;
    r.HU = rw(kRwHold);
    r.H = rw(kRwH);
    r.TN = rw(kRwTn);
    // No accepted step in this call reports 0 for both.
    r.HMINUSED = accepted_ ? hminUsed_ : 0.0;
    r.HMAXUSED = accepted_ ? hmaxUsed_ : 0.0;
    ext_.statistics(a_);
}

int Driver::run() {
    *a_.idid = 0;
    // TSTOP is refreshed from the real arguments on every call.
    rw(kRwTstop) = a_.rargs->TSTOP;
    const int start = info(kInfoStart);
    if (start == 1) {
        // The step count at the call's start is the base of the steps-per-call limit.
        iw(kIwNstl) = iw(kIwNst);
    } else if (start == -1) {
        return illegal(21, a_.t);
    } else if (start != 0) {
        return illegal(1);
    } else if (firstCallChecks() != 0) {
        return 1;
    }
    if (ext_.checkEveryCall(a_) != 0) return fatal();
    if (toleranceChecks() != 0) return 1;
    layout();
    if (start == 0) {
        const int r = firstCall();
        if (r == 1) return 1;
        if (r == 2) return successReturn();
    } else {
        bool done = false;
        if (continuation(&done) != 0) return 1;
        // successReturn has already run inside continuation.
        if (done) return 0;
    }
    return stepLoop();
}

}  // namespace

int DasslDriverExtension::step(const DasslCall& a, const DasslStepCall& s) {
    // Shifted by one so that the Fortran positions index directly.
    double* rw = a.rwork - 1;
    int* iw = a.iwork - 1;
    return RPDAZ5(s.tn, a.y, a.yprime, a.neq, s.cbinfo, a.res, a.jac, s.h, s.stepResult, s.wt, &a.info[kInfoStart - 1],
                  a.idid, a.rpar, a.ipar, s.phi, s.delta, s.e, s.wm, a.iwork, &rw[kRwAlpha], &rw[kRwBeta],
                  &rw[kRwGamma], &rw[kRwPsi], &rw[kRwSigma], &rw[kRwCj], &rw[kRwCjold], &rw[kRwHold], &rw[kRwS],
                  s.hmin, s.uround, &iw[kIwPhase], &iw[kIwJcalc], &iw[kIwK], &iw[kIwKold], &iw[kIwNs], s.nonneg,
                  s.ntemp, *a.ctx);
}

int dasslDrive(const DasslCall& a, DasslDriverExtension* ext, const DasslVariant* variant) {
    if (!a.ctx) return 1;  // no context: no record to keep the integration in
    // The plain extension lives on the stack for this call only and is used when none is given.
    DasslPlainDriver plain;
    Driver driver(a, ext ? *ext : plain, variant);
    return driver.run();
}

int RPDAA1(SolverCallbackRes res, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
           double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
           double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ2 jac,
           IntegrationContext* ctx) {
    // The plain entry: no variant and no extension.
    const DasslCall call{res, neq, t, y, yprime, tout, info, rtol, atol, rargs, iargs, idid,
                         rwork, lrw, iwork, liw, rpar, ipar, jac, nullptr, ctx};
    return dasslDrive(call, nullptr);
}

}  // namespace krt
