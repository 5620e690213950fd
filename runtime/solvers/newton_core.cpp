// The Newton solver core as a resumable state machine. Each call loads the
// saved state from the caller's workspaces, runs until it needs an evaluation
// (or the solve ends) and saves the state again before it returns.
#include "runtime/solvers/newton_core.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/solvers/newton_kernels.hpp"

namespace krt {

namespace {

// Saved reals (1-based words of the real state).
enum RealWord : int {
    // Words are 1-based, read through rw; kNumJacReals starts the three words that
    // numericJacobianStep keeps between calls.
    kActred = 1, kDelta = 2, kFnorm = 3, kFnorm1 = 4, kPnorm = 5, kPrered = 6, kRatio = 7,
    kReference = 8,   // reference norm of the line-sample report
    kNumJacReals = 11,  // 11..13
    kRetryFactor = 15, kRetryPerturbation = 16, kRetryFnorm = 17, kBracketLow = 18, kBracketHigh = 19,
};
// Saved ints (1-based words of the integer state).
enum IntWord : int {
    // A fresh solve clears integer words from 3 up, so words 1 and 2 are never reset here;
    // kNumJacInts starts the two words numericJacobianStep keeps.
    kPhase = 3, kIter = 4, kZeroRows = 5, kReferencePending = 6, kPendingInfo = 7, kFScaled = 8,
    kNcfail = 9, kNcsuc = 10, kNslow1 = 11, kNslow2 = 12, kNumJacSub = 13, kFirstJacobian = 14, kJeval = 15,
    kSing = 16, kNumJacInts = 17,  // 17..18
    kRetryIndex = 19, kFlagWord = 20,
};

// Flag word bits (scalar equations; for n > 1 only kNoNewJacobian).
enum : int {
    // kNoNewJacobian shares value 1 with kHaveLow; the bracket bits are used only when n == 1 and
    // kNoNewJacobian only when n > 1, so the two never meet.
    kHaveLow = 1, kHaveHigh = 2, kBisected = 4, kSignRecorded = 8, kSignPositive = 0x10, kBisectedToEnd = 0x40,
    kNoNewJacobian = 1,
};

// Where a resumed call continues; kept in the phase word.
enum Phase : int { kPhaseIterate = 0, kPhaseLineSample = 1, kPhaseSignSearch = 2 };

// Steps of the algorithm the machine moves between.
enum class Step {
    Start, Evaluated, Jacobian, NumericJacobian, RowScaling, Factorised, Prepare, TakeStep, TrialEvaluated,
    NextStep, SignSearch, SignSample, LineSample, LineSampleAnswer, EndSolve, Finish, Return
};

// kRetryStart is the first relative perturbation of the singular-Jacobian retries and kRetryLimit
// the size beyond which they stop. kTinyBracket is the bracket width below which bisection lands
// on an end. At or below kUpdateThreshold in scaled residual norm the rank-one update is skipped.
constexpr double kRetryStart = 1e-5;
constexpr double kRetryLimit = 0.2;
constexpr double kTinyBracket = 1e-13;
constexpr double kUpdateThreshold = 5e-12;

// Everything that must outlive a call is kept in the caller's arrays and in the rs_/is_ state
// words; the members from next_ on last for one call only. Each step sets next_, and run loops
// until a step requests an evaluation or the solve ends.
class Core {
public:
    Core(int* status, int jtype, int n, double* x, double* f, double* fjac, int ldfjac, double* q, double* r,
         int ioff, double tolA, double tolB, int maxfev, int ml, int mu, const double* nominal, double* d,
         double* s, double factor, int* info, int* nfev, int* njev, double* R, int lr, double* qtf,
         double* correction, double* trial, double* savedX, double* savedF, int firstGiven, double* rstate,
         int* istate, const char* const* names, int* ipvt, int flags, int fullNewton, int* budget)
        : status_(status), jtype_(jtype), n_(n), x_(x), f_(f), fjac_(fjac), ldfjac_(ldfjac), q_(q), r_(r),
          ioff_(ioff), tolA_(tolA), tolB_(tolB), maxfev_(maxfev), ml_(ml), mu_(mu), nominal_(nominal), d_(d),
          s_(s), factor_(factor), info_(info), nfev_(nfev), njev_(njev), R_(R), lr_(lr), qtf_(qtf),
          corr_(correction), trial_(trial), savedX_(savedX), savedF_(savedF), firstGiven_(firstGiven),
          rs_(rstate), is_(istate), names_(names), ipvt_(ipvt), flags_(flags), fullNewton_(fullNewton),
          budget_(budget) {}

    void run();

private:
    // --- state access -------------------------------------------------------
    double& rw(int word) { return rs_[word - 1]; }
    int& iw(int word) { return is_[word - 1]; }
    double& J(int i, int j) { return fjac_[(j - 1) * ldfjac_ + (i - 1)]; }
    double nominalOr1(int j) const { return nominal_ ? nominal_[j - 1] : 1.0; }
    double nominalOr0(int j) const { return nominal_ ? nominal_[j - 1] : 0.0; }
    bool detail() const { return (flags_ & kNewtonFlagDiagnostics) && (flags_ & kNewtonFlagVectors); }
    bool diagnostics() const { return flags_ & kNewtonFlagDiagnostics; }
    bool trace() const { return flags_ & kNewtonFlagTrace; }
    // True only for a scalar equation once residuals of both signs have been seen.
    bool bracketComplete() { return n_ == 1 && (iw(kFlagWord) & (kHaveLow | kHaveHigh)) == (kHaveLow | kHaveHigh); }
    // With q, r and a positive ioff the numeric Jacobian goes to q with leading dimension ioff and
    // is answered through kNewtonVariantJacobian.
    bool variant() const { return q_ && r_ && ioff_ > 0; }

    // A NaN or negative norm becomes the largest double, so a failed evaluation compares as worse
    // than any finite residual.
    static double residualNorm(int n, const double* v) {
        const double norm = safeEuclideanNorm(n, v);
        return (std::isnan(norm) || norm < 0.0) ? kLargestDouble : norm;
    }
    // kFScaled records in the saved state whether f holds s-scaled values, so unscaleF can be
    // repeated and stays right across calls.
    void scaleF() {
        for (int i = 0; i < n_; ++i) f_[i] *= s_[i];
        iw(kFScaled) = 1;
    }
    void unscaleF() {
        if (!iw(kFScaled)) return;
        for (int i = 0; i < n_; ++i) f_[i] /= s_[i];
        iw(kFScaled) = 0;
    }
    // Low is where the residual was negative and high where it was positive, not the smaller and
    // larger x; a zero residual records neither.
    void updateBracket(double value, double at) {
        if (n_ != 1) return;
        if (value < 0.0) {
            rw(kBracketLow) = at;
            iw(kFlagWord) |= kHaveLow;
        } else if (value > 0.0) {
            rw(kBracketHigh) = at;
            iw(kFlagWord) |= kHaveHigh;
        }
    }
    void say(const char* text) { KorvaneMessageKorvane(text); }
#if defined(KRT_VARIANT_ALTIVEX)
    void sayReal(const char* label, double value) { krt::KorvaneMessageReal(KRT_INFO, label, value); }
#else
    void sayReal(const char* label, double value) { krt::KorvaneMessageReal(label, value); }
#endif
    // The caller evaluates what the status asks for and calls again with that status or a failure
    // code; dispatch resumes from there.
    void request(int status) {
        *status_ = status;
        next_ = Step::Return;
    }
    // info is kept in the state because endSolve may first run a line-sample report over several
    // calls before finish writes it.
    void endWith(int info) {
        iw(kPendingInfo) = info;
        next_ = Step::EndSolve;
    }

    // --- steps --------------------------------------------------------------
    void start();
    void evaluated();
    void jacobian();
    void numericJacobian(int answer);
    void rowScaling();
    void factorised();
    void prepare();
    void takeStep();
    void trialEvaluated(bool failed);
    void nextStep();
    void signSearch();
    void signSample(bool failed);
    void lineSample(bool firstRow);
    void lineSampleAnswer();
    void endSolve();
    void finish();
    void singularRetry();
    void halfwayAnswer(bool failed);
    void dispatch(int status);
    // f may still hold scaled values here, and evaluated treats f as a fresh unscaled residual.
    void newJacobian() {
        unscaleF();
        next_ = Step::Evaluated;
    }

    int* status_;
    int jtype_, n_;
    double *x_, *f_, *fjac_;
    int ldfjac_;
    double *q_, *r_;
    int ioff_;
    double tolA_, tolB_;
    int maxfev_, ml_, mu_;
    const double* nominal_;
    double *d_, *s_;
    double factor_;
    int *info_, *nfev_, *njev_;
    double* R_;
    int lr_;
    double *qtf_, *corr_, *trial_, *savedX_, *savedF_;
    int firstGiven_;
    double* rs_;
    int* is_;
    const char* const* names_;
    int* ipvt_;
    int flags_, fullNewton_;
    int* budget_;

    // startCode_ carries a negative start code saying f or the Jacobian is already given.
    // skipSingular_ suppresses the singularity report for a given first Jacobian. accepted_ passes
    // trialEvaluated's verdict to nextStep, which runs right after it in the same call.
    Step next_ = Step::Return;
    int code_ = 0;            // the status this call works with
    int startCode_ = 1;       // start code of a fresh solve (1: none in this call)
    bool skipSingular_ = false;
    bool accepted_ = false;
};

// ---------------------------------------------------------------------------
// Entry and start

bool isListedRequest(int status) {
    switch (status) {
    case kNewtonEvaluate: case kNewtonJacobian: case kNewtonJacobianColumn: case kNewtonTrial:
    case kNewtonLineSample: case kNewtonSignSearch: case kNewtonVariantJacobian: case kNewtonHalfway:
    case 101: case 102: case 103: case 104: case 105: case 106: case 188:
        return true;
    default:
        return status >= kNewtonFixedStepFirst && status <= kNewtonFixedStepLast;
    }
}

// Each call starts fresh, handles a pending interrupt, or resumes from the caller's status, then
// runs steps until one requests an evaluation or the solve ends.
void Core::run() {
    code_ = *status_;
    const bool resume = code_ >= 1 && isListedRequest(code_);
    if (!resume) {
        for (int w = 1; w <= kNewtonRealStateSize; ++w) rw(w) = 0.0;
        for (int w = 3; w <= kNewtonIntStateSize; ++w) iw(w) = 0;
        *nfev_ = 0;
        *njev_ = 0;
        // Start codes -20..-40 keep the row scales s from before. Codes -31..-40 are moved up by
        // 10 (-35 becomes -25) and, for systems, forbid a new Jacobian after repeated failed
        // steps.
        const bool keepsScales = code_ <= -20 && code_ >= -40;
        if (code_ <= -31 && code_ >= -40) {
            code_ += 10;
            if (n_ > 1) iw(kFlagWord) = kNoNewJacobian;
        }
        if (!keepsScales)
            for (int i = 0; i < n_; ++i) s_[i] = 1.0;
        if (budget_) *budget_ = 0;
    }
    // The report that an interrupt starts is not itself interrupted.
    const bool reporting = resume && iw(kPhase) == kPhaseLineSample &&
                           (code_ == kNewtonLineSample || code_ == kNewtonLineSample + kNewtonFailedOffset);
    // The interrupt hook is not consulted while a report is being answered. When it fires, the
    // solve ends with no progress, and nfev -1 tells lineSample that no reference row exists yet.
    const KorvaneThreadData* td = korvaneGetThreadData();
    if (!reporting && td && td->newton.interruptPending &&
        td->newton.interruptPending(*nfev_, n_, x_, names_) != 0) {
        iw(kPendingInfo) = kNewtonNoProgress;
        *nfev_ = -1;
        next_ = Step::LineSample;
    } else if (!resume) {
        next_ = Step::Start;
    } else {
        dispatch(code_);
    }

    bool firstRow = true;
    // After an interrupt the starting row of the report is left out, and the first sample's norm
    // becomes the reference.
    if (next_ == Step::LineSample && *nfev_ == -1) firstRow = false;
    while (next_ != Step::Return) {
        switch (next_) {
        case Step::Start: start(); break;
        case Step::Evaluated: evaluated(); break;
        case Step::Jacobian: jacobian(); break;
        case Step::NumericJacobian: numericJacobian(-1); break;
        case Step::RowScaling: rowScaling(); break;
        case Step::Factorised: factorised(); break;
        case Step::Prepare: prepare(); break;
        case Step::TakeStep: takeStep(); break;
        case Step::TrialEvaluated: trialEvaluated(false); break;
        case Step::NextStep: nextStep(); break;
        case Step::SignSearch: signSearch(); break;
        case Step::SignSample: signSample(false); break;
        case Step::LineSample: lineSample(firstRow); firstRow = true; break;
        case Step::LineSampleAnswer: lineSampleAnswer(); break;
        case Step::EndSolve: endSolve(); break;
        case Step::Finish: finish(); break;
        case Step::Return: break;
        }
    }
}

void Core::dispatch(int status) {
    const int k = iw(kRetryIndex);
    switch (status) {
    case kNewtonEvaluate: next_ = Step::Evaluated; return;
    case kNewtonJacobian: ++*njev_; next_ = Step::RowScaling; return;
    case kNewtonJacobianColumn: numericJacobian(kNumJacPending); return;
    case kNewtonVariantJacobian: *nfev_ += n_; next_ = Step::RowScaling; return;
    case kNewtonTrial: next_ = Step::TrialEvaluated; return;
    case kNewtonLineSample: next_ = Step::LineSampleAnswer; return;
    case kNewtonSignSearch: next_ = Step::SignSample; return;
    case kNewtonHalfway: halfwayAnswer(false); return;
    case 101:
        // With no retry in progress x is nudged by 1e-8 (|x_j| + nominal_j) (x = 2, nominal 1: x
        // += 3e-8) and evaluated again, leaving the retry index at -1, so a success goes on with a
        // numeric Jacobian. At -1 a repeat ends the solve with f at the largest double. During a
        // singular retry the point counts as an infinite residual.
        ++*nfev_;
        iw(kFScaled) = 0;
        if (k == 0) {
            if (detail()) say("Trying to modify values.");
            for (int j = 1; j <= n_; ++j) x_[j - 1] += (std::fabs(x_[j - 1]) + nominalOr1(j)) * 1e-8;
            iw(kRetryIndex) = -1;
            request(kNewtonEvaluate);
        } else if (k == -1) {
            for (int i = 0; i < n_; ++i) f_[i] = kLargestDouble;
            endWith(kNewtonNoProgress);
        } else {
            rw(kFnorm) = kLargestDouble;
            next_ = Step::Evaluated;
        }
        return;
    case 102: next_ = Step::NumericJacobian; return;
    case 103:
        if (detail()) say("Error for numeric Jacobian");
        numericJacobian(kNumJacFailed);
        return;
    case 104:
        // The failed trial is abandoned: x and f return to the previous point, whose f was already
        // scaled, before the trial is scored as infinite.
        for (int i = 0; i < n_; ++i) {
            x_[i] = savedX_[i];
            f_[i] = savedF_[i];
        }
        iw(kFScaled) = 1;
        if (detail()) say("Handled error by setting error to max");
        trialEvaluated(true);
        return;
    case 105: next_ = Step::Finish; return;
    case 106: signSample(true); return;
    case 188: halfwayAnswer(true); return;
    default:  // fixed-step trial points
        next_ = Step::TrialEvaluated;
        return;
    }
}

void Core::start() {
    *info_ = kNewtonImproperInput;
    // Bad input ends the solve with kNewtonImproperInput before any evaluation. lr must hold the
    // packed upper triangle of n(n + 1)/2 words (6 for n = 3), and every nominal must be positive,
    // which NaN fails too.
    bool improper = (jtype_ != 1 && jtype_ != 2) || n_ < 1 || tolA_ < 0.0 || maxfev_ < 1 || ml_ < 0 || mu_ < 0 ||
                    factor_ <= 0.0 || ldfjac_ < n_ || lr_ < n_ * (n_ + 1) / 2;
    for (int j = 0; !improper && nominal_ && j < n_; ++j) improper = !(nominal_[j] > 0.0);
    if (improper) {
        *status_ = kNewtonDone;
        next_ = Step::Return;
        return;
    }
    iw(kIter) = 1;
    *info_ = kNewtonRunning;
    iw(kFirstJacobian) = 1;
    iw(kFScaled) = 0;
    // Codes from kNewtonStartGivenF down to -40 mean f already holds the residual at x; it is
    // counted as one evaluation instead of being requested.
    if (code_ <= kNewtonStartGivenF && code_ >= -40) {
        ++*nfev_;
        startCode_ = code_;
        next_ = Step::Evaluated;
        return;
    }
    request(kNewtonEvaluate);
}

// ---------------------------------------------------------------------------
// Current point, Jacobian, scaling and factorisation

void Core::evaluated() {
    iw(kFScaled) = 0;
    updateBracket(f_[0], x_[0]);
    iw(kJeval) = 1;
    // A restart code reuses the factorisation left in fjac and R: Q' f is formed directly and the
    // solve goes straight to a step with trust radius factor.
    if (startCode_ <= kNewtonRestart && startCode_ >= -30) {
        scaleF();
        rw(kFnorm) = residualNorm(n_, f_);
        for (int j = 1; j <= n_; ++j) {
            double sum = 0.0;
            for (int i = 1; i <= n_; ++i) sum += J(i, j) * f_[i - 1];
            qtf_[j - 1] = sum;
        }
        rw(kDelta) = factor_;
        // code_ becomes kNewtonJacobian for the two plain restart codes, else -startCode - 10 (-25
        // gives 15), which takeStep uses as a fixed-step count when it lies in that range.
        code_ = (startCode_ == kNewtonRestart || startCode_ == -30) ? kNewtonJacobian : -startCode_ - 10;
        startCode_ = 1;
        next_ = Step::TakeStep;
        return;
    }
    next_ = Step::Jacobian;
}

void Core::jacobian() {
    skipSingular_ = false;
    // An analytic Jacobian the caller already placed in fjac is taken as evaluated; code_ becomes
    // -startCode - 1 (-15 gives 14).
    if (jtype_ == 1 && startCode_ <= kNewtonStartGivenJacobian && startCode_ >= -19) {
        code_ = startCode_ == kNewtonStartGivenJacobian ? kNewtonJacobian : -startCode_ - 1;
        startCode_ = 1;
        ++*njev_;
        next_ = Step::RowScaling;
        return;
    }
    startCode_ = 1;
    // Differences serve jtype 2 and the case where the singular retries gave up (index -1). A
    // given first Jacobian with firstGiven is used as it stands, without the singularity report.
    if (jtype_ == 2 || iw(kRetryIndex) == -1) {
        if (jtype_ == 2 && firstGiven_ && iw(kFirstJacobian)) {
            skipSingular_ = true;
            next_ = Step::RowScaling;
            return;
        }
        next_ = Step::NumericJacobian;
        return;
    }
    request(kNewtonJacobian);
}

void Core::numericJacobian(int answer) {
    int& sub = iw(kNumJacSub);
    // A negative answer starts a fresh sweep; otherwise it is the caller's reply, and
    // numericJacobianStep resumes from its saved words. Central differences are used once more
    // than five slow Jacobian iterations have been counted.
    if (answer < 0) {
        if (detail()) say("Compute numeric Jacobian");
        sub = kNumJacStart;
    } else {
        sub = answer;
    }
    NumericJacobianOptions options;
    options.central = iw(kNslow2) > 5;
    options.diagnostics = diagnostics();
    options.analytic = jtype_ == 1;
    const bool v = variant();
    const int result = numericJacobianStep(sub, n_, v ? ioff_ : n_, x_, f_, v ? r_ : nullptr, v ? q_ : fjac_,
                                           v ? ioff_ : ldfjac_, nominal_, v ? corr_ : savedF_,
                                           NumericJacobianSaved{&rw(kNumJacReals), &iw(kNumJacInts)}, options, names_);
    if (result == kNumJacEvaluate) {
        request(kNewtonJacobianColumn);
    } else if (result == kNumJacGaveUp) {
        if (diagnostics()) say("Cannot evaluate numeric Jacobian");
        iw(kFScaled) = 0;
        endWith(kNewtonNoJacobianProgress);
    } else if (v) {
        request(kNewtonVariantJacobian);
    } else {
        *nfev_ += n_;
        next_ = Step::RowScaling;
    }
}

void Core::rowScaling() {
    // For a scalar equation the sign of the first nonzero derivative is recorded. A later
    // derivative of the other sign, before a bracket is known, starts a sign-change search instead
    // of a step.
    if (n_ == 1) {
        const double derivative = J(1, 1);
        int& flag = iw(kFlagWord);
        if (!(flag & kSignRecorded)) {
            if (derivative != 0.0) flag |= kSignRecorded | (derivative > 0.0 ? kSignPositive : 0);
        } else if (!bracketComplete() && derivative != 0.0 &&
                   ((derivative > 0.0) != ((flag & kSignPositive) != 0))) {
            next_ = Step::SignSearch;
            return;
        }
    }
    int zeroRows = 0;
    char line[96];
    for (int i = 1; i <= n_; ++i) {
        double sum = 0.0;
        for (int j = 1; j <= n_; ++j) sum += (std::fabs(x_[j - 1]) + nominalOr1(j)) * std::fabs(J(i, j));
        if (detail()) {
            snprintfC(line, sizeof line, "Residual scale row %d, J_sum=%g", i, sum);
            say(line);
        } else if (diagnostics() && sum == 0.0) {
            snprintfC(line, sizeof line, "Row %d of Jacobian is zero", i);
            say(line);
        }
        // A zero row with zero residual counts toward zeroRows; one with a nonzero residual sets n
        // + 1, which no count of zero pivots can equal, so factorised then tries the singular
        // retry.
        if (sum == 0.0) zeroRows = f_[i - 1] == 0.0 ? zeroRows + 1 : n_ + 1;
        // s_i = 1 / (1 + sum_j (|x_j| + nominal_j) |J_ij|): J = [2], x = 1 and nominal 1 give sum
        // 4 and s = 0.2.
        s_[i - 1] = 1.0 / (sum + 1.0);
        for (int j = 1; j <= n_; ++j) J(i, j) *= s_[i - 1];
    }
    iw(kZeroRows) = zeroRows;
    scaleF();
    rw(kFnorm) = residualNorm(n_, f_);

    // factorised and prepare read the diagonal of R from trial_.
    pivotedQrFactor(n_, n_, fjac_, ldfjac_, ipvt_ != nullptr, ipvt_, n_, trial_, savedX_, savedF_, names_, x_,
                    flags_);
    iw(kFirstJacobian) = 0;
    next_ = Step::Factorised;
}

void Core::factorised() {
    const double* rdiag = trial_;
    int zeros = 0;
    if (!skipSingular_) {
        double big = 0.0, small = kLargestDouble;
        for (int j = 0; j < n_; ++j) {
            const double a = std::fabs(rdiag[j]);
            if (a == 0.0) ++zeros;
            big = std::max(big, a);
            small = std::min(small, a);
        }
        if (detail()) {
            if (zeros == 0)
                sayReal("Condition estimate of Jacobian matrix", big / small);
            else
                say("Singular Jacobian matrix");
        } else if (diagnostics() && zeros > 0) {
            say("Singular Jacobian matrix");
        }
    }
    skipSingular_ = false;
    const int k = iw(kRetryIndex);
    // A singular Jacobian starts the retry at moved points, unless the residual is already zero,
    // every zero pivot is matched by a zero row with zero residual, the retries gave up, or a
    // scalar bracket is known.
    if (zeros > 0 && rw(kFnorm) != 0.0 && zeros != iw(kZeroRows) && k != -1 && !bracketComplete()) {
        singularRetry();
        return;
    }
    // A retry point with a non-singular Jacobian but a larger residual than at the start is pulled
    // halfway back toward the original point.
    if (k != 0 && k != -1 && rw(kFnorm) > rw(kRetryFnorm)) {
        rw(kRetryPerturbation) *= 0.5;
        x_[k - 1] -= rw(kRetryPerturbation);
        if (diagnostics()) say("Have found non-singular matrix, but larger error");
        request(kNewtonHalfway);
        return;
    }
    next_ = Step::Prepare;
}

// Perturbs one unknown at a time by p = max(1, |x_k|) h, undoing the previous one first (x = 50, h
// = 1e-5: p = 5e-4). After each sweep over all n, h flips sign, or grows tenfold while |h| <
// 1.5e-4 and twofold after: 1e-5, -1e-5, 1e-4, -1e-4, 1e-3, -1e-3, 2e-3 and so on. Past 0.2 the
// index becomes -1, which selects a numeric Jacobian.
void Core::singularRetry() {
    int& k = iw(kRetryIndex);
    double& h = rw(kRetryFactor);
    double& p = rw(kRetryPerturbation);
    char line[120];
    if (k > 0) {
        x_[k - 1] -= p;
    } else {
        // The residual norm before any perturbation is kept as the mark a retry point must beat.
        rw(kRetryFnorm) = rw(kFnorm);
        h = kRetryStart;
        if (trace()) {
            snprintfC(line, sizeof line,
                      "Jacobian is singular. Trying up to %d different points for Jacobian computation.", n_);
            say(line);
        }
    }
    ++k;
    if (k > n_) {
        k = 1;
        if (h > 0.0)
            h = -h;
        else
            h = std::fabs(h) < 1.5e-4 ? -10.0 * h : -2.0 * h;
        if (trace()) {
            snprintfC(line, sizeof line,
                      "Jacobian is still singular. Trying another %d points for Jacobian computation.", n_);
            say(line);
        }
        if (std::fabs(h) > kRetryLimit) {
            k = -1;
            if (jtype_ != 2 && diagnostics()) say("Using Numeric Jacobian");
        }
    }
    if (k >= 1) {
        p = std::max(1.0, std::fabs(x_[k - 1])) * h;
        x_[k - 1] += p;
    }
    request(kNewtonEvaluate);
}

// Bisects the last perturbation. A point beating the saved mark is kept and the step proceeds;
// otherwise p halves and x moves forward if the residual tied the mark exactly, back if not. Below
// 1e-14 of max(1, x_k) the retries give up (index -1) and the current point goes back through
// evaluated, which then takes a numeric Jacobian.
void Core::halfwayAnswer(bool failed) {
    ++*nfev_;
    const int k = iw(kRetryIndex);
    double& p = rw(kRetryPerturbation);
    if (failed) {
        iw(kFScaled) = 0;
        rw(kFnorm) = kLargestDouble;
    } else {
        scaleF();
        rw(kFnorm) = residualNorm(n_, f_);
        if (rw(kFnorm) < rw(kRetryFnorm)) {
            next_ = Step::Prepare;
            return;
        }
    }
    if (std::fabs(p) >= std::max(1.0, x_[k - 1]) * 1e-14) {
        p *= 0.5;
        if (rw(kFnorm) == rw(kRetryFnorm))
            x_[k - 1] += p;
        else
            x_[k - 1] -= p;
        request(kNewtonHalfway);
        return;
    }
    iw(kRetryIndex) = -1;
    unscaleF();
    next_ = Step::Evaluated;
}

void Core::prepare() {
    iw(kRetryIndex) = 0;
    const double* rdiag = trial_;
    // Column scales d_j = 1/(|x_j| + nominal_j) and the trust radius factor are set only on the
    // first iteration.
    if (iw(kIter) == 1) {
        for (int j = 1; j <= n_; ++j) d_[j - 1] = 1.0 / (std::fabs(x_[j - 1]) + nominalOr1(j));
        rw(kDelta) = factor_;
    }
    for (int i = 0; i < n_; ++i) qtf_[i] = f_[i];
    applyHouseholderTranspose(n_, fjac_, ldfjac_, qtf_);
    iw(kSing) = packUpperFactor(n_, fjac_, ldfjac_, rdiag, R_) ? 1 : 0;
    // Q is built explicitly in fjac, where nextStep reads it through J.
    formOrthogonalQ(n_, n_, fjac_, ldfjac_, savedX_);
    for (int j = 1; j <= n_; ++j) {
        const double scale = 1.0 / (std::fabs(x_[j - 1]) + nominalOr1(j));
        // Later Jacobians refresh the scales, except that after six or more slow Jacobian
        // iterations a scale may only shrink.
        d_[j - 1] = iw(kNslow2) < 6 ? scale : std::min(d_[j - 1], scale);
    }
    next_ = Step::TakeStep;
}

// ---------------------------------------------------------------------------
// Step, trial and the ratio test

void Core::takeStep() {
    // A full Newton step is allowed only while fewer than five consecutive slow steps have
    // occurred; corr_ is negated so that trial = x + corr_.
    doglegStep(n_, R_, lr_, d_, qtf_, rw(kDelta), corr_, trial_, savedX_, ipvt_,
               fullNewton_ != 0 && iw(kNslow1) < 5);
    for (int j = 0; j < n_; ++j) {
        corr_[j] = -corr_[j];
        trial_[j] = x_[j] + corr_[j];
    }
    // A scalar step leaving the bracket is replaced by the midpoint. Once the bracket is narrower
    // than kTinyBracket, it lands on the end it overshot instead, and kBisectedToEnd makes the
    // next such step take the midpoint again.
    if (n_ == 1 && bracketComplete()) {
        const double lo = rw(kBracketLow), hi = rw(kBracketHigh);
        const double low = std::min(lo, hi), high = std::max(lo, hi);
        if (trial_[0] < low || trial_[0] > high) {
            if (detail()) say("Using bisection");
            int& flag = iw(kFlagWord);
            if (high - low >= kTinyBracket || (flag & kBisectedToEnd)) {
                trial_[0] = 0.5 * (lo + hi);
                flag &= ~kBisectedToEnd;
            } else {
                trial_[0] = trial_[0] < low ? low : high;
                flag |= kBisectedToEnd;
            }
            flag |= kBisected;
            corr_[0] = trial_[0] - x_[0];
        }
    }
    // pnorm is the d-scaled step length; the first iteration caps the trust radius at it.
    for (int j = 0; j < n_; ++j) savedX_[j] = d_[j] * corr_[j];
    rw(kPnorm) = safeEuclideanNorm(n_, savedX_);
    if (iw(kIter) == 1) rw(kDelta) = std::min(rw(kDelta), rw(kPnorm));
    for (int j = 0; j < n_; ++j) {
        savedX_[j] = x_[j];
        x_[j] = trial_[j];
        savedF_[j] = f_[j];
    }

    // The trial request; fixed-step mode counts its steps in the status.
    int code = code_;
    // A fixed-step count in budget_ overrides the plain requests. Each trial asks for code - 1,
    // and when that reaches 10 the solve ends as converged with x at the unevaluated trial point:
    // a code of 13 asks for 12 and 11, then stops.
    if ((code == kNewtonJacobian || code == kNewtonJacobianColumn || code == kNewtonTrial) && budget_ &&
        *budget_ >= kNewtonFixedStepFirst && *budget_ <= kNewtonFixedStepLast)
        code = *budget_;
    if (code >= kNewtonFixedStepFirst && code <= kNewtonFixedStepLast) {
        --code;
        if (budget_) *budget_ = code;
        if (code == 10) {
            if (budget_) *budget_ = 0;
            // x stays at the unevaluated trial point, f at the previous point
            for (int j = 0; j < n_; ++j) f_[j] = savedF_[j];
            endWith(kNewtonConverged);
            return;
        }
        request(code);
        return;
    }
    request(kNewtonTrial);
}

void Core::trialEvaluated(bool failed) {
    double& fnorm = rw(kFnorm);
    double& fnorm1 = rw(kFnorm1);
    double& pnorm = rw(kPnorm);
    double& delta = rw(kDelta);
    // A failed trial counts as an evaluation with infinite residual.
    if (failed) {
        ++*nfev_;
        fnorm1 = kLargestDouble;
    } else {
        updateBracket(f_[0], x_[0]);
        for (int i = 0; i < n_; ++i) f_[i] *= s_[i];
        iw(kFScaled) = 1;
        ++*nfev_;
        fnorm1 = residualNorm(n_, f_);
    }
    if (detail()) sayReal("Scaled residual", fnorm1);
    int& flag = iw(kFlagWord);
    // After a bisection step that did not lower the residual, pnorm is capped by the d-scaled
    // bracket width, so the radius shrinks with the bracket.
    if (n_ == 1 && (flag & (kHaveLow | kHaveHigh | kBisected)) == (kHaveLow | kHaveHigh | kBisected)) {
        flag &= ~kBisected;
        if (fnorm1 < kLargestDouble && fnorm1 >= fnorm)
            pnorm = std::min(pnorm, std::fabs(rw(kBracketHigh) - rw(kBracketLow)) * d_[0]);
    }

    // Actual and predicted reduction; the predicted residual goes to trial_.
    const double actred = fnorm1 < fnorm ? 1.0 - (fnorm1 / fnorm) * (fnorm1 / fnorm) : -1.0;
    // The predicted residual is R p + Q' f with R packed by rows: row i starts at (i - 1)(2n - i +
    // 2)/2 (n = 3, i = 2: word 3), and the step entries are taken in pivot order.
    for (int i = 1; i <= n_; ++i) {
        double sum = 0.0;
        int l = (i - 1) * (2 * n_ - i + 2) / 2;
        for (int j = i; j <= n_; ++j) {
            const int unknown = ipvt_ ? ipvt_[j - 1] : j;
            sum += R_[l++] * corr_[unknown - 1];
        }
        trial_[i - 1] = sum + qtf_[i - 1];
    }
    const double t = safeEuclideanNorm(n_, trial_);
    // actred is 1 - (fnorm1/fnorm)^2, or -1 when the residual did not drop; prered is the same
    // fraction for the prediction, and a prered of 0 makes ratio 0, a failure.
    const double prered = t < fnorm ? 1.0 - (t / fnorm) * (t / fnorm) : 0.0;
    const double ratio = prered > 0.0 ? actred / prered : 0.0;
    rw(kActred) = actred;
    rw(kPrered) = prered;
    rw(kRatio) = ratio;
    if (detail() && prered >= 0.0) {
        sayReal("Old Residual", fnorm);
        sayReal("Predicted relative decrease", 1.0 - std::sqrt(1.0 - prered));
        if (fnorm1 == kLargestDouble)
            say("Failed to evaluate");
        else
            sayReal("Actual relative decrease", 1.0 - fnorm1 / fnorm);
    }

    // A ratio of at least 0.1 may raise delta to twice pnorm (at once for ratio >= 0.5, else on
    // the second success in a row), and sets it exactly there when the model was within 10%. A
    // failure halves delta, or cuts it a hundredfold when the first iteration gave a residual
    // above 1e30.
    if (ratio >= 0.1) {
        iw(kNcfail) = 0;
        ++iw(kNcsuc);
        if (ratio >= 0.5 || iw(kNcsuc) > 1) delta = std::max(delta, 2.0 * pnorm);
        if (std::fabs(ratio - 1.0) <= 0.1) delta = 2.0 * pnorm;
    } else {
        iw(kNcsuc) = 0;
        ++iw(kNcfail);
        delta *= (iw(kIter) == 1 && fnorm1 > 1e30) ? 0.01 : 0.5;
    }

    // Any ratio of at least 1e-4 accepts the point. For an evaluated trial savedF_ then holds the
    // trial residual either way (copied on acceptance, swapped in on rejection), where nextStep's
    // update reads it.
    accepted_ = ratio >= 1e-4;
    if (accepted_) {
        for (int i = 0; i < n_; ++i) savedF_[i] = f_[i];
        fnorm = fnorm1;
        ++iw(kIter);
        *info_ = kNewtonRunning;
    } else if (!failed) {
        for (int i = 0; i < n_; ++i) {
            x_[i] = savedX_[i];
            std::swap(f_[i], savedF_[i]);
        }
    }

    // kNslow1 counts consecutive steps below 0.1% actual reduction; kNslow2 counts steps below 10%
    // taken with a fresh Jacobian and resets at 10%.
    iw(kNslow1) = actred >= 0.001 ? 0 : iw(kNslow1) + 1;
    if (actred >= 0.1)
        iw(kNslow2) = 0;
    else if (iw(kJeval))
        ++iw(kNslow2);

    int info = kNewtonRunning;
    // Convergence needs step and residual both within tolB, or an exact zero. Later failure tests
    // override earlier ones, and the failure codes 2 to 5 still count as converged when both lie
    // within tolA.
    if ((tolB_ >= pnorm && tolB_ >= fnorm) || fnorm == 0.0) {
        info = kNewtonConverged;
    } else {
        if (*nfev_ >= maxfev_) info = kNewtonTooManyCalls;
        const double limit = 0.1 * std::max(0.1 * delta, pnorm);
        if (limit <= kMachineEpsilon) {
            info = kNewtonNoImprovement;
            if (diagnostics()) sayReal("Cannot reach precision since step bound is", limit);
        }
        if (iw(kNslow2) == 10) {
            info = kNewtonNoJacobianProgress;
            if (diagnostics()) say("Too many Jacobian evaluations due to slow iterations");
        }
        if (iw(kNslow1) == 45) {
            info = kNewtonNoProgress;
            if (diagnostics()) say("Too many slow iterations with no progress");
        }
        if (info >= 2 && info <= 5 && tolA_ >= pnorm && tolA_ >= fnorm) info = kNewtonConverged;
    }
    if (info != kNewtonRunning) {
        endWith(info);
        return;
    }
    next_ = Step::NextStep;
}

void Core::nextStep() {
    // Three failed steps in a row call for a new Jacobian, except for a system started with
    // kNoNewJacobian, which ends instead.
    if (iw(kNcfail) == 3) {
        if (n_ == 1 || iw(kFlagWord) == 0) {
            newJacobian();
        } else {
            endWith(kNewtonNoJacobianProgress);
        }
        return;
    }
    // A trial residual ten times the current one is not used for an update; the next step just
    // uses the already shrunk radius.
    if (rw(kFnorm1) >= 10.0 * rw(kFnorm)) {
        iw(kJeval) = 0;
        next_ = Step::TakeStep;
        return;
    }
    // Rank-one (Broyden) update of the factorisation with the trial residual
    // (in savedF_): u = (Q^T f1 - predicted)/pnorm in trial_, y in savedX_.
    const double pnorm = rw(kPnorm);
    // J holds Q here, so the sum is Q' f1; corr_ becomes D^2 p / pnorm, the other vector of the
    // update.
    for (int j = 1; j <= n_; ++j) {
        double sum = 0.0;
        for (int i = 1; i <= n_; ++i) sum += J(i, j) * savedF_[i - 1];
        savedX_[j - 1] = sum;
        trial_[j - 1] = (sum - trial_[j - 1]) / pnorm;
        corr_[j - 1] = d_[j - 1] * (d_[j - 1] * corr_[j - 1] / pnorm);
    }
    // Only an accepted step moves Q' f to the new point's residual.
    if (accepted_)
        for (int j = 0; j < n_; ++j) qtf_[j] = savedX_[j];
    // The update is skipped once the residual norm is down to kUpdateThreshold; a singular updated
    // R forces a fresh Jacobian.
    if (rw(kFnorm) > kUpdateThreshold) {
        bool sing = false;
        rankOneUpdateR(n_, n_, R_, lr_, corr_, trial_, savedX_, sing, ipvt_);
        applyRotationPairs(n_, n_, fjac_, ldfjac_, trial_, savedX_);
        applyRotationPairs(1, n_, qtf_, 1, trial_, savedX_);
        iw(kSing) = sing ? 1 : 0;
        if (sing) {
            newJacobian();
            return;
        }
        // A scalar equation with no bracket after more than four slow steps switches to the
        // sign-change search.
        if (n_ == 1 && !bracketComplete() && iw(kNslow1) > 4) {
            unscaleF();
            next_ = Step::SignSearch;
            return;
        }
    }
    iw(kJeval) = 0;
    next_ = Step::TakeStep;
}

// ---------------------------------------------------------------------------
// Scalar sign-change search

void Core::signSearch() {
    if (detail()) say("Line search to find interval with sign change");
    unscaleF();
    // The step is kept at least 1e-10 times the nominal in size, so the samples really move.
    const double least = nominalOr1(1) * 1e-10;
    if (std::fabs(corr_[0]) < least) corr_[0] = corr_[0] < 0.0 ? -least : least;
    savedX_[0] = x_[0];
    savedF_[0] = f_[0];
    iw(kPhase) = kPhaseSignSearch;
    x_[0] = savedX_[0] + corr_[0];
    request(kNewtonSignSearch);
}

// An exact zero ends the solve as converged, and a sample completing the bracket restarts
// iteration from that point; a failed sample skips both tests and moves on.
void Core::signSample(bool failed) {
    if (!failed) {
        ++*nfev_;
        if (f_[0] == 0.0) {
            iw(kFScaled) = 0;
            iw(kPhase) = kPhaseIterate;
            endWith(kNewtonConverged);
            return;
        }
        updateBracket(f_[0], x_[0]);
        if (bracketComplete()) {
            iw(kPhase) = kPhaseIterate;
            next_ = Step::Evaluated;
            return;
        }
    }
    // Each sample flips sides and grows by 1.2 from the saved x: c, -1.2c, 1.44c. Beyond 1e30
    // nominal the search gives up, restoring x and f and leaving a small step for the report.
    corr_[0] *= -1.2;
    if (std::fabs(corr_[0]) > 1e30 * nominalOr1(1)) {
        x_[0] = savedX_[0];
        f_[0] = savedF_[0];
        iw(kFScaled) = 0;
        corr_[0] = 0.001 * (std::fabs(x_[0]) + nominalOr0(1));
        iw(kPhase) = kPhaseIterate;
        endWith(kNewtonNoProgress);
        return;
    }
    x_[0] = savedX_[0] + corr_[0];
    request(kNewtonSignSearch);
}

// ---------------------------------------------------------------------------
// End of a solve and the line-sample report

void Core::endSolve() {
    const int info = iw(kPendingInfo);
    // A failed solve with diagnostics on first prints a line-sample report, possibly over many
    // calls, before finish.
    if (diagnostics() && info != kNewtonConverged) {
        next_ = Step::LineSample;
        return;
    }
    next_ = Step::Finish;
}

void Core::finish() {
    *info_ = iw(kPendingInfo);
    unscaleF();
    iw(kPhase) = kPhaseIterate;
    *status_ = kNewtonDone;
    next_ = Step::Return;
}

namespace {

// Appends one report row's numbers, flushing the line after the fifth number
// and after every further five residuals.
void sampleRow(std::string& line, double alpha, double norm, const double* f, int n) {
    // Flushes come at counts 5, 10, 15 and so on, alpha and the norm counted first; the unflushed
    // rest stays in line for the caller to close.
    char number[40];
    snprintfC(number, sizeof number, "{ %.16g", alpha);
    line = number;
    snprintfC(number, sizeof number, ", %.16g", norm);
    line += number;
    int count = 2;
    for (int i = 0; i < n; ++i) {
        snprintfC(number, sizeof number, ", %.16g", f[i]);
        line += number;
        ++count;
        if (count == 5 || (count > 5 && (count - 5) % 5 == 0)) {
            KorvaneMessageKorvane(line.c_str());
            line.clear();
        }
    }
}

}  // namespace

void Core::lineSample(bool firstRow) {
    // Without a step of this solve (an interrupt or a failure before the
    // first step) the samples go along the unknowns' own sizes, so that the
    // growing samples end the report.
    const double stepNorm = safeEuclideanNorm(n_, corr_);
    // With no usable step the direction comes from the unknowns' sizes; either way corr_ is then
    // cut to a thousandth, so the samples start close to x.
    if (!(stepNorm > 0.0) || stepNorm >= kLargestDouble)
        for (int j = 1; j <= n_; ++j) corr_[j - 1] = 0.001 * (std::fabs(x_[j - 1]) + nominalOr1(j));
    // x0 and its (scaled) residual are kept while the samples are taken.
    for (int j = 0; j < n_; ++j) {
        savedX_[j] = x_[j];
        savedF_[j] = f_[j];
        corr_[j] *= 0.001;
    }
    if (n_ == 1 && bracketComplete()) {
        say("Had interval with sign-change and still failed");
        char line[120];
        snprintfC(line, sizeof line, "Interval: [%g %g]", rw(kBracketLow), rw(kBracketHigh));
        say(line);
    }
    const int count = n_;
    krt::printNameVectorMessage("Search direction ", corr_, &count, 17);
    say("To investigate the properties of the function, you can plot the ");
    say("function in the search direction by pasting the following ");
    say("commands in the Vantrel command window:");
    say("  Amat={<...>};");
    say("  plotArray(Amat[:,1],Amat[:,2],-1);");
    say("The columns in Amat below are: {Line-search-alpha,scaled-residua-norm, residual[1] (unscaled), "
        "residual[2] (unscaled), ...}");
    say("The search is done from the starting point in both direction along the search-direction, the "
        "line-search-alpha is 0 at the starting point.");
    say("If the graph has discontinuities, local minima above zero,");
    say(" and/or knees that indicates the cause of the problem.");
    say("");
    say("Amat={");
    // The starting point is row 0 with alpha 0 and fnorm as the reference; otherwise the first
    // sample's norm becomes the reference.
    if (firstRow && *nfev_ != -1) {
        std::string line;
        sampleRow(line, 0.0, rw(kFnorm), f_, n_);
        line += "},";
        say(line.c_str());
        rw(kReference) = rw(kFnorm);
        iw(kReferencePending) = 0;
    } else {
        iw(kReferencePending) = 1;
    }
    *nfev_ = 0;
    iw(kPhase) = kPhaseLineSample;
    for (int j = 0; j < n_; ++j) x_[j] = savedX_[j] + corr_[j];
    request(kNewtonLineSample);
}

// Each sample scales corr_ by -1.1, alternating sides with 10% growth; alpha is its length,
// negative on odd-numbered samples. Sampling goes on while the residual stays under 1.1 times the
// reference (1000 times for a scalar) or fewer than 20 samples are taken, and stops once the step
// reaches 1e100.
void Core::lineSampleAnswer() {
    ++*nfev_;
    for (int i = 0; i < n_; ++i) f_[i] *= s_[i];
    const double r = residualNorm(n_, f_);
    const double vnorm = safeEuclideanNorm(n_, corr_);
    const double alpha = (*nfev_ % 2 == 1) ? -vnorm : vnorm;
    if (iw(kReferencePending)) {
        rw(kReference) = r;
        iw(kReferencePending) = 0;
    }
    const double reference = rw(kReference);
    const bool more = (r < 1.1 * reference || *nfev_ < 20 || (n_ == 1 && r < 1000.0 * reference)) && vnorm < 1e100;
    std::string line;
    sampleRow(line, alpha, r, f_, n_);
    line += more ? "}," : "}};";
    say(line.c_str());
    if (more) {
        for (int j = 0; j < n_; ++j) {
            corr_[j] *= -1.1;
            x_[j] = savedX_[j] + corr_[j];
        }
        request(kNewtonLineSample);
        return;
    }
    say("plotArray(Amat[:,1],Amat[:,2],-1);");
    say("");
    // x and f go back to the point the report started from before finish.
    for (int j = 0; j < n_; ++j) {
        x_[j] = savedX_[j];
        f_[j] = savedF_[j];
    }
    next_ = Step::Finish;
}

}  // namespace

void VtrNL(int* status, int jtype, int n, double* x, double* f, double* fjac, int ldfjac, double* q, double* r,
           int ioff, double tolA, double tolB, int maxfev, int ml, int mu, const double* nominal, double* d,
           double* s, double factor, int* info, int* nfev, int* njev, double* R, int lr, double* qtf,
           double* correction, double* trial, double* savedX, double* savedF, int firstGiven, double* rstate,
           int* istate, const char* const* names, int* ipvt, int flags, int fullNewton
#if !defined(KRT_VARIANT_ALTIVEX)
           ,
           int* budget
#endif
) {
#if defined(KRT_VARIANT_ALTIVEX)
    // This build has no budget argument, so a fixed-step count comes only from the status.
    int* budget = nullptr;
#endif
    // A null status, info, counter or state array leaves the call without any effect.
    if (!status || !info || !nfev || !njev || !rstate || !istate) return;
    Core core(status, jtype, n, x, f, fjac, ldfjac, q, r, ioff, tolA, tolB, maxfev, ml, mu, nominal, d, s, factor,
              info, nfev, njev, R, lr, qtf, correction, trial, savedX, savedF, firstGiven, rstate, istate, names,
              ipvt, flags, fullNewton, budget);
    core.run();
}

}  // namespace krt
