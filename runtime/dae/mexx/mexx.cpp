// MEXX: the checked entry mexx_ (arguments, work-array split, statistics)
// and mexxExtrapolate_ (set-up, step attempts over the tableau columns,
// projection of accepted steps, order and step-size control).
#include "runtime/dae/mexx/mexx.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/integration/integration_context.hpp"

namespace krt {
namespace {

// Checked only for attempts that are neither the first step nor the last piece up to TOUT (see
// run), and counted per call, so the counter restarts on every call.
constexpr int kAttemptLimit = 500;               // step attempts per call (after the first step)
constexpr int kRejectLimit = 20;                 // consecutive rejections
constexpr double kReachedTout = 1e-14;           // TOUT - T at which TOUT counts as reached
constexpr double kHminScale = 4.0 * kMexxRound;  // HMIN = 4e-14 max(|T|, |TOUT|)
constexpr double kTolFloor = 100.0 * kMexxRound; // RTOL at or below this is too small
constexpr double kProjectionErrLimit = 10.0;     // projection error that rejects a step
constexpr double kProjectionCutMin = 0.45;
constexpr double kProjectionCut = 0.9;
// A lower column is preferred when its work per unit step W is below 0.9 times that of the column
// above it: for example W(3) = 8 against W(4) = 10 gives 8 < 9, so column 3 is taken.
constexpr double kWorkRatio = 0.9;               // a column is preferred when its work is below this share
constexpr int kFirstWork = 6;                    // A(1)
constexpr int kMsgAllTolerancesZero = 8;         // rpderr_: every RTOL and ATOL is zero
constexpr int kMsgToutNotAfterT = 11;            // rpderr_: TOUT (=%e) before T (=%e)

// Positive values are normal returns to the caller; negative values end the call with a failure.
enum Idid : int {
    kIdidStep = 1,
    kIdidTout = 2,
    kIdidStepEvent = 5,
    kIdidTooMuchWork = -1,
    kIdidTolTooSmall = -2,
    kIdidBadAtol = -3,
    kIdidRejections = -6,
    kIdidProjection = -7,
    kIdidSingular = -8,
    kIdidCallback = -11,
};

// Maps the 1-based column j to its substep count. j must lie in 1..kMexxMaxColumns; callers keep
// it at most kopt + 1, and kopt + 1 never exceeds kmax.
int stepNumber(int j) { return kMexxStepNumbers[j - 1]; }

// Set-up of a start call. Returns 0, or IDID -2 / -3 for an unusable
// tolerance, after the set-up is complete, so that a continuation finds a
// fully initialised method.
int setUp(MexxCall& c) {
    MexxState& s = c.s;
    auto info = [&c](int word) { return c.info[word - 1]; };
    // Set before the tolerance checks, so even a call that returns -2 or -3 leaves INFO(1) at 1
    // and the next call skips set-up.
    c.info[kInfoStart - 1] = 1;
    s.evaluations = s.jacobians = s.attempts = s.rejected = s.substepFailures = s.consecutiveRejects = 0;
    // A(j) accumulates the substep counts: A(1) = 6 and A(j) = A(j-1) + n_j. This is the cost of
    // building columns 1..j, which W = A / hh turns into work per unit step.
    s.a[0] = kFirstWork;
    for (int j = 1; j < kMexxMaxColumns; ++j) s.a[j] = s.a[j - 1] + kMexxStepNumbers[j];
    std::fill(s.hh, s.hh + kMexxMaxColumns, 0.0);
    std::fill(s.w, s.w + kMexxMaxColumns, 0.0);
    s.reject = s.last = s.accepted = s.projected = 0;
    s.vectorTol = info(kInfoVectorTol);
    s.analyticJacobian = info(kInfoJacobian);
    // With no HMAX or H0 given, both default to the whole span TOUT - T, which mexx_ has already
    // checked to be positive.
    const double span = c.tout - *c.t;
    s.hmax = info(kInfoHmax) == 1 ? c.rargs->HMAX : span;
    s.h = info(kInfoH0) == 1 ? c.rargs->H0 : std::min(s.hmax, span);

    int code = 0;
    double tolmin = 1.0;
    // With scalar tolerances only entry 0 is read. Only the first failure is recorded, and RTOL is
    // tested before ATOL.
    const int n = s.vectorTol ? c.ny1 : 1;
    for (int i = 0; i < n; ++i) {
        const double r = c.rtol[i], a = c.atol[i];
        if (code == 0 && r <= kTolFloor) code = kIdidTolTooSmall;
        if (code == 0 && a <= 0.0) code = kIdidBadAtol;
        // Vector tolerances give the smallest min(1, RTOL + ATOL) over all components. A scalar
        // tolerance uses RTOL + ATOL as it stands, even above 1.
        tolmin = s.vectorTol ? std::min(tolmin, std::min(1.0, r + a)) : r + a;
    }
    // For example tolmin = 1e-6 gives estimate 1.5 + 3.6 = 5.1, hence k = 5, and with kmax = 12
    // the first column is 5.
    s.kopt = mexx::firstColumn(tolmin, s.kmax);
    s.kc = s.kopt;
    s.errOld = 0.0;
    s.rate = 0.0;
    std::fill(s.eventInfo, s.eventInfo + 3, 0);
    std::fill(s.eventMask, s.eventMask + 3, 0);
    for (int i = 0; i < c.ny1; ++i) {
        const double r = c.rtolOf(i);
        // Each scale is at least ATOL/RTOL, so a component near zero still has a positive weight.
        // With RTOL = 0 the floor is 0 and the scale is |y| alone.
        c.scal[i] = std::max(std::fabs(c.y[i]), r > 0.0 ? c.atolOf(i) / r : 0.0);
    }
    return code;
}

// The loop of one call over step attempts.
class Integration {
public:
    Integration(MexxCall& c, int* idid) : c_(c), s_(c.s), idid_(*idid) {}
    int run();

private:
    // Accept means the column is built, not yet that it passed. Reject means its error is too
    // large and H is cut from hh. Repeat means H has already been reduced, either by the row or by
    // the projection. Stop means IDID is set and the call ends.
    enum class Attempt { Accept, Reject, Repeat, Stop };

    Attempt column(int j, double& err);
    Attempt firstOrLastColumns(double& err);
    Attempt regularColumns(double& err);
    Attempt atOptimalColumn(double& err);
    bool tooManyRejections();
    bool stepTooSmall();
    int projectInitialValues(bool* stop);
    Attempt acceptColumns(bool* stop, int* result);
    void nextOrderAndStep();
    int stepEvent(bool* requested);

    MexxCall& c_;
    MexxState& s_;
    int& idid_;
};

// kc advances only when the row completes. A row failure already cut H, set reject and counted the
// consecutive rejection inside mexxTableauRow_.
Integration::Attempt Integration::column(int j, double& err) {
    const int rc = mexxTableauRow_(c_, j, &err);
    if (rc == kMexxRowCallbackFailure) {
        idid_ = kIdidCallback;
        return Attempt::Stop;
    }
    if (rc == kMexxRowRejected) return Attempt::Repeat;
    s_.kc = j;
    return Attempt::Accept;  // the column is there; the caller tests it
}

// Column KOPT is computed: accept, try column KOPT+1 (where the table holds
// it), or reject.
Integration::Attempt Integration::atOptimalColumn(double& err) {
    if (err <= 1.0) return Attempt::Accept;
    const int next = s_.kopt + 1;
    // Column KOPT+1 is tried only if the error could plausibly fall below 1 there, i.e. err is at
    // most n_{KOPT+1} squared.
    if (next <= s_.kmax && err <= double(stepNumber(next)) * stepNumber(next)) {
        const Attempt a = column(next, err);
        if (a != Attempt::Accept) return a;
        if (err <= 1.0) return Attempt::Accept;
    }
    return Attempt::Reject;
}

Integration::Attempt Integration::firstOrLastColumns(double& err) {
    for (int j = 1; j <= s_.kopt; ++j) {
        const Attempt a = column(j, err);
        if (a != Attempt::Accept) return a;
        // Column 1 has no error estimate and returns err = 0, so without j > 1 it would always be
        // accepted.
        if (j > 1 && err <= 1.0) return Attempt::Accept;
    }
    return atOptimalColumn(err);
}

// Columns below KOPT are built without any test, and the convergence test starts at KOPT-1.
Integration::Attempt Integration::regularColumns(double& err) {
    for (int j = 1; j < s_.kopt; ++j) {
        const Attempt a = column(j, err);
        if (a != Attempt::Accept) return a;
    }
    // This is skipped for KOPT = 2, where err would still be column 1's zero, and after a
    // rejection. Otherwise an err above (n_KOPT n_{KOPT+1})^2 predicts no convergence even at
    // column KOPT+1, so the step is rejected early.
    if (s_.kopt != 2 && !s_.reject) {
        if (err <= 1.0) return Attempt::Accept;
        const double bound = double(stepNumber(s_.kopt)) * stepNumber(s_.kopt + 1);
        if (err > bound * bound) return Attempt::Reject;
    }
    const Attempt a = column(s_.kopt, err);
    if (a != Attempt::Accept) return a;
    return atOptimalColumn(err);
}

bool Integration::tooManyRejections() {
    // The 21st consecutive rejection stops the call.
    if (s_.consecutiveRejects <= kRejectLimit) return false;
    idid_ = kIdidRejections;
    return true;
}

// The step may not shrink below the unit round-off's scale of T and TOUT.
bool Integration::stepTooSmall() {
    const double hmin = kHminScale * std::max(std::fabs(*c_.t), std::fabs(c_.tout));
    if (s_.h >= hmin) return false;
    // A step shrunk below HMIN reports the same IDID -6 as too many rejections.
    idid_ = kIdidRejections;
    return true;
}

int Integration::projectInitialValues(bool* stop) {
    const int nlam = c_.ny1 + c_.ny2;
    double* v = c_.proj;
    std::copy(c_.y, c_.y + nlam, v);
    // Slots beyond y and the multipliers hold the projection's mu, and they start at zero.
    std::fill(v + nlam, v + c_.ntot, 0.0);
    const int rc = mexxProject_(c_, *c_.t, v);
    *stop = rc != 0;
    if (rc == 1) idid_ = kIdidProjection;
    if (rc == 2) idid_ = kIdidSingular;
    if (rc == 3) idid_ = kIdidCallback;
    // A failed projection Newton iteration (1) returns 0 with IDID -7. A singular matrix (2) or a
    // callback failure (3) is fatal and returns 1.
    if (rc != 0) return rc == 1 ? 0 : 1;
    // Only the differential part is written back, and projected stays 0 on failure, so a later
    // call projects again.
    std::copy(v, v + c_.ny1, c_.y);
    s_.projected = 1;
    return 0;
}

// The accepted columns' solution projected at T + H; a large projection
// error rejects the step.
Integration::Attempt Integration::acceptColumns(bool* stop, int* result) {
    const int ny1 = c_.ny1, nlam = c_.ny1 + c_.ny2;
    double* v = c_.proj;
    for (int i = 0; i < nlam; ++i) v[i] = c_.tab(1, i);
    std::fill(v + nlam, v + c_.ntot, 0.0);
    // The last step lands exactly on TOUT rather than on T + H, so rounding in T + H cannot leave
    // a tiny remainder.
    const double tNew = s_.last ? c_.tout : *c_.t + s_.h;
    const int rc = mexxProject_(c_, tNew, v);
    if (rc != 0) {
        *stop = true;
        idid_ = rc == 1 ? kIdidProjection : rc == 2 ? kIdidSingular : kIdidCallback;
        *result = rc == 1 ? 0 : 1;
        return Attempt::Stop;
    }
    // The projection's correction of the extrapolated y.
    double* correction = c_.w1;
    for (int i = 0; i < ny1; ++i) correction[i] = v[i] - c_.tab(1, i);
    const double errp = mexxNorm_(c_, correction);
    // Written as a negated comparison so that a NaN norm also rejects the step.
    if (!(errp <= kProjectionErrLimit)) {
        ++s_.rejected;
        ++s_.consecutiveRejects;
        // A rejection needs errp > 10, so 0.9/errp is below 0.09 and the factor is 0.45. A NaN
        // errp also yields 0.45 from std::max.
        s_.h *= std::max(kProjectionCutMin, kProjectionCut / errp);
        s_.reject = 1;
        return Attempt::Repeat;
    }
    s_.consecutiveRejects = 0;
    c_.rargs->HU = s_.h;
    // The order of column kc is 2 kc, since extrapolation proceeds in h^2.
    c_.iargs->NQU = 2 * s_.kc;
    *c_.t = tNew;
    std::copy(v, v + ny1, c_.y);
    for (int q = ny1; q < nlam; ++q) c_.y[q] = c_.tab(1, q);
    // YPRIME comes from the extrapolated f values stored after the y and multiplier components of
    // row 1.
    for (int i = 0; i < ny1; ++i) c_.yprime[i] = c_.tab(1, nlam + i);
    s_.accepted = 1;
    return Attempt::Accept;
}

// The column for the next step and its step size.
void Integration::nextOrderAndStep() {
    const int kc = s_.kc;
    const double* w = s_.w;
    auto W = [w](int j) { return w[j - 1]; };
    int koptn;
    // After acceptance kc is at least 2, because columns are accepted only from j > 1.
    if (kc == 2) {
        koptn = s_.reject ? 2 : 3;
    } else if (kc <= s_.kopt) {
        koptn = kc;
        if (W(kc - 1) < kWorkRatio * W(kc)) koptn = kc - 1;
        // This test comes second and overrides the step down whenever column kc is cheaper per
        // unit step than kc-1.
        if (W(kc) < W(kc - 1)) koptn = std::min(kc + 1, s_.kmax - 1);
    } else {
        koptn = kc - 1;
        if (kc > 3 && W(kc - 2) < kWorkRatio * W(kc - 1)) koptn = kc - 2;
        if (W(kc) < W(koptn)) koptn = std::min(kc, s_.kmax - 1);
    }
    // Never a column beyond the table.
    koptn = std::max(2, std::min(koptn, std::max(2, s_.kmax - 1)));
    if (s_.reject) {
        s_.kopt = std::min(kc, koptn);
        // After a rejection the order does not rise above kc and H does not grow.
        s_.h = std::min(s_.h, s_.hh[s_.kopt - 1]);
        s_.reject = 0;
    } else {
        // Column kc+1 has proposed no step, so it is estimated from column kc's by the work ratio
        // A(kc+1)/A(kc). For example hh = 0.1, A(kc) = 20 and A(kc+1) = 28 give H = 0.14.
        s_.h = koptn <= kc ? s_.hh[koptn - 1] : s_.hh[kc - 1] * s_.a[kc] / s_.a[kc - 1];
        s_.kopt = koptn;
    }
    c_.rargs->H = s_.h;
    c_.iargs->NQ = 2 * s_.kopt;
}

int Integration::stepEvent(bool* requested) {
    s_.eventInfo[0] = s_.eventInfo[1] = 0;
    s_.eventInfo[2] = 1;
    std::fill(s_.eventMask, s_.eventMask + 3, 1);
    // The query passes info {0, 0, 1} with every mask word set. The model asks for a return by
    // leaving eventInfo[2] at 1.
    if (c_.fm(s_.eventInfo, s_.eventMask, c_.t, c_.y, c_.fv) != 0) return 1;
    *requested = s_.eventInfo[2] == 1;
    return 0;
}

int Integration::run() {
    // This already holds when a previous call reached TOUT, so no step is taken.
    if (c_.tout - *c_.t <= kReachedTout) {
        idid_ = kIdidTout;
        return 0;
    }
    int attemptsThisCall = 0;
    for (;;) {
        s_.h = std::min({s_.h, c_.tout - *c_.t, s_.hmax});
        // Marks the attempt that closes the gap to TOUT, within 1e-14.
        s_.last = s_.h >= c_.tout - *c_.t - kReachedTout ? 1 : 0;
        if (!s_.projected) {
            bool stop = false;
            const int result = projectInitialValues(&stop);
            if (stop) return result;
        }
        // A step below the minimum never ends: only the last piece up to TOUT may be that short.
        if (!s_.last && stepTooSmall()) return 0;
        ++s_.attempts;
        ++attemptsThisCall;
        s_.eventInfo[1] = 0;
        const bool firstOrLast = !s_.accepted || s_.last;
        if (!firstOrLast && attemptsThisCall > kAttemptLimit) {
            idid_ = kIdidTooMuchWork;
            return 0;
        }
        double err = 0.0;
        Attempt a = firstOrLast ? firstOrLastColumns(err) : regularColumns(err);
        if (a == Attempt::Stop) return 1;
        if (a == Attempt::Reject) {
            // The order is kept at or below the last computed column. It drops once more if the
            // column below is cheaper per unit step. H becomes that column's proposal from this
            // attempt.
            s_.kopt = std::min(s_.kc, s_.kopt);
            if (s_.kopt > 2 && s_.w[s_.kopt - 2] < kWorkRatio * s_.w[s_.kopt - 1]) --s_.kopt;
            ++s_.rejected;
            ++s_.consecutiveRejects;
            if (tooManyRejections()) return 0;
            s_.h = s_.hh[s_.kopt - 1];
            // The shortened step no longer reaches TOUT.
            s_.last = 0;
            s_.reject = 1;
            if (stepTooSmall()) return 0;
            continue;
        }
        if (a == Attempt::Accept) {
            bool stop = false;
            int result = 0;
            a = acceptColumns(&stop, &result);
            if (stop) return result;
        }
        if (a == Attempt::Repeat) {
            // An unstable or failed row, or a large projection error: H was reduced.
            if (tooManyRejections() || stepTooSmall()) return 0;
            continue;
        }
        nextOrderAndStep();
        if (c_.info[kInfoStepEvent - 1] == 1) {
            bool requested = false;
            if (stepEvent(&requested) != 0) {
                idid_ = kIdidCallback;
                return 1;
            }
            if (requested) {
                idid_ = kIdidStepEvent;
                return 0;
            }
        }
        // With intermediate output each accepted step returns. IDID is 2 only if that step ended
        // at TOUT.
        if (c_.info[kInfoIntermediate - 1] == 1) {
            idid_ = *c_.t >= c_.tout - kReachedTout ? kIdidTout : kIdidStep;
            return 0;
        }
        s_.reject = 0;
        if (c_.tout - *c_.t <= kReachedTout) {
            idid_ = kIdidTout;
            return 0;
        }
    }
}

}  // namespace

namespace mexx {

int columns(bool maxordGiven, int maxord) {
    // MAXORD counts order, and each column adds order 2. For example MAXORD = 7 gives 3 columns;
    // MAXORD = 1 gives the minimum of 2.
    return maxordGiven ? std::min(kMexxMaxColumns, std::max(2, maxord / 2)) : kMexxMaxColumns;
}

long long realWorkLength(int ny1, int ny2, int ny3, int kmax) {
    const long long ntot = static_cast<long long>(ny1) + ny2 + ny3;
    // The length is the tableau, Jacobian, (B, C3^T), S2, SCAL and four work vectors, plus 1. For
    // example NY1 = 2, NY2 = 1, NY3 = 0 and KMAX = 12 give 60 + 1 + 9 + 2 + 1 + 2 + 12 = 87.
    return kmax * (2LL * ny1 + ny2) + 1 + ntot * ntot + static_cast<long long>(ny1) * (ny2 + ny3) +
           static_cast<long long>(ny2) * ny2 + ny1 + 4 * ntot;
}

int firstColumn(double tolmin, int kmax) {
    const double estimate = 1.5 - 0.6 * std::log10(tolmin);
    // A tolmin of zero gives log10 = -inf and an infinite estimate, which falls to kmax instead of
    // being cast to int.
    const int k = estimate < kmax ? static_cast<int>(estimate) : kmax;  // also for a zero level
    // The column is first held in [3, kmax-2]. For small tables the next line lowers it: kmax = 2
    // gives 3 and then 2.
    const int kopt = std::max(3, std::min(kmax - 2, k));
    // Column KOPT + 1 must fit into the table as well.
    return std::max(2, std::min(kopt, kmax - 1));
}

}  // namespace mexx

int mexxExtrapolate_(MexxCall& c, int* idid) {
    // INFO(1) = 0 requests set-up. setUp sets it to 1, so later calls continue the integration.
    if (c.info[kInfoStart - 1] == 0) {
        const int code = setUp(c);
        if (code != 0) {
            *idid = code;
            return 0;
        }
    }
    return Integration(c, idid).run();
}

int mexx_(SolverCallbackFM fm, DaeDimensions* dims, double* t, double* y, double* yprime, double* tout, int* info,
          double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
          double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac,
          IntegrationContext* ctx) {
    // This return leaves IDID unset.
    if (!ctx || !ctx->state) return 1;  // no record to keep the integration in
    MexxState& s = methodState<MexxState>(*ctx);
    auto word = [info](int w) { return info[w - 1]; };
    auto illegal = [](int number, const double* reals = nullptr, const int* ints = nullptr) {
        rpderr_(&number, reals, ints);
        return 1;
    };

    // Checks of the arguments.
    const int kmax = mexx::columns(word(kInfoMaxOrd) == 1, iargs->MAXORD);
    // The unsigned cast turns negative words into large values, so one comparison requires each of
    // the 20 words to be 0 or 1.
    for (int w = 1; w <= 20; ++w)
        if (static_cast<unsigned>(word(w)) > 1u) return illegal(kMsgInfoWord);
    const int ny1 = dims->n[0], ny2 = dims->n[1], ny3 = dims->n[2];
    if (ny1 <= 0 || ny2 < 0 || ny3 < 0) {
        // Reports NY1 if it is not positive, or else the smaller of NY2 and NY3, which is the
        // negative one.
        const int ints[1] = {ny1 <= 0 ? ny1 : std::min(ny2, ny3)};
        return illegal(kMsgNeq, nullptr, ints);
    }
    const long long lenrw = mexx::realWorkLength(ny1, ny2, ny3, kmax);
    const int ntot = ny1 + ny2 + ny3;
    if (*lrw < lenrw) {
        // The required length is clamped to the largest int for the message.
        const int ints[2] = {static_cast<int>(std::min<long long>(lenrw, 0x7fffffff)), *lrw};
        return illegal(kMsgRealWork, nullptr, ints);
    }
    // IWORK holds the NTOT pivot indices of the LU factorisations.
    if (*liw < ntot) {
        const int ints[2] = {ntot, *liw};
        return illegal(kMsgIntWork, nullptr, ints);
    }
    const int ntol = word(kInfoVectorTol) == 1 ? ny1 : 1;
    bool allZero = true;
    for (int i = 0; i < ntol; ++i) {
        if (rtol[i] < 0.0) return illegal(kMsgRtol);
        if (atol[i] < 0.0) return illegal(kMsgAtol);
        if (rtol[i] != 0.0 || atol[i] != 0.0) allZero = false;
    }
    // A scale RTOL·SCAL + ATOL of zero everywhere would leave the norm nothing to divide by.
    if (allZero) return illegal(kMsgAllTolerancesZero);
    if (word(kInfoHmax) == 1 && rargs->HMAX < 0.0) {
        const double reals[1] = {rargs->HMAX};
        return illegal(kMsgHmax, reals);
    }
    if (*t >= *tout) {
        const double reals[2] = {*tout, *t};
        return illegal(kMsgToutNotAfterT, reals);
    }
    if (word(kInfoH0) == 1 && rargs->H0 <= 0.0) {
        const double reals[1] = {rargs->H0};
        return illegal(kMsgH0, reals);
    }
    // A continuation needs the set-up of a start call for this table.
    if (word(kInfoStart) == 1 && s.kmax != kmax) return illegal(kMsgNotStarted);

    double* tableau = rwork;
    // These pointers carve RWORK in the same order and sizes that realWorkLength adds up.
    double* jacobian = tableau + std::size_t(kmax) * (2 * ny1 + ny2);
    double* constraint = jacobian + std::size_t(ntot) * ntot;
    double* lambdaLu = constraint + std::size_t(ny1) * (ny2 + ny3);
    double* scal = lambdaLu + std::size_t(ny2) * ny2;
    double* fv = scal + ny1;
    MexxCall c{fm,       jac,        ny1,        ny2,      ny3,  ntot,   t,      y,          yprime,
               *tout,    info,       rtol,       atol,     rargs, iargs, iwork,  rpar,       ipar,
               s,        tableau,    jacobian,   constraint, lambdaLu, scal, fv, fv + ntot, fv + 2 * ntot,
               fv + 3 * ntot, ctx->modelWords};
    if (word(kInfoStart) == 0) s.kmax = kmax;

    const int result = mexxExtrapolate_(c, idid);
    iargs->NFE = s.evaluations;
    iargs->NJE = s.jacobians;
    iargs->NST = s.attempts;
    iargs->NETF = s.rejected;
    // NFE, NJE, NST and NETF are copied after every call, while NCFN is copied only when the
    // result is 0.
    if (result == 0) iargs->NCFN = s.substepFailures;
    return result;
}

}  // namespace krt
