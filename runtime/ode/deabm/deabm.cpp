// DEABM's driver RPDOA1 (work-array split, repeated-call guard, flags and
// statistics) and its integration loop RPDOA2 (checks, first evaluation,
// steps, output points, stop queries).
#include "runtime/ode/deabm/deabm.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/ode/deabm/deabm_work.hpp"

namespace krt {
namespace {

using deabm::Flags;
using deabm::Work;

constexpr double kTwoU = 2e-14;    // twice the unit round-off, fixed at 1e-14
constexpr double kFourU = 4e-14;
constexpr int kStepLimit = 500;    // steps attempted before IDID = -1
constexpr int kStiffSteps = 50;    // consecutive steps of order <= 4 that hint stiffness
constexpr int kLowOrder = 4;
constexpr int kRepeatLimit = 5;    // calls in a row at the same T before the loop guard



struct Loop {
    SolverCallbackF f;
    int n;
    double* t;
    double* y;
    double tout;
    int* info;
    double* rtol;
    double* atol;
    int* idid;
    const Work& w;
    Flags& fl;
    int cinfo[3] = {0, 0, 0};   // the callback information record of this call
    bool word(InfoWord k) const { return info[k - 1] == 1; }
    int& start() { return info[kInfoStart - 1]; }
};

int illegal(Loop& l, int number, const double* reals, const int* ints) {
    rpderr_(&number, reals, ints);
    l.start() = -1;
    errorRoutineName_("RPDOA2", 6);
    return 1;
}

int modelFailure(Loop& l) {
    l.start() = -1;
    errorRoutineName_("RPDOA2", 6);
    return 1;
}

// The stop query at (time, Y): IDID = 5 when the run is to stop.
int stopQuery(Loop& l, double time) {
    l.cinfo[2] = 1;
    double tq = time;
    if (l.f(l.cinfo, &tq, l.y, l.w.ypout()) != 0) return 1;
    if (l.cinfo[2] == 1) *l.idid = 5;
    return 0;
}

// Returns the state at the end of the last step: T = X, Y = YY, YPOUT = YP.
void returnAtX(Loop& l) {
    const int n = l.n;
    std::copy(l.w.yy(), l.w.yy() + n, l.y);
    std::copy(l.w.yp(), l.w.yp() + n, l.w.ypout());
    *l.t = l.w.x();
    l.w.told() = l.w.x();
}

// A return with a negative IDID at the end of the last step.
int failAtX(Loop& l, int idid) {
    *l.idid = idid;
    returnAtX(l);
    l.start() = -1;
    l.fl.intout = false;
    return 0;
}


int checks(Loop& l) {
    const Work& w = l.w;
    const double t = *l.t;
    if (l.start() == -1) return illegal(l, kMsgInfoMinusOne, l.t, nullptr);
    for (int k : {kInfoStart, kInfoVectorTol, kInfoIntermediate, kInfoTstop, kInfoStepEvent})
        if (!isFlag(l.info[k - 1])) return illegal(l, kMsgInfoWord, nullptr, nullptr);
    if (l.n < 1) return illegal(l, kMsgNeq, nullptr, &l.n);
    const int ntol = l.word(kInfoVectorTol) ? l.n : 1;
    for (int k = 0; k < ntol; ++k)
        if (l.rtol[k] < 0.0) return illegal(l, kMsgRtol, nullptr, nullptr);
    for (int k = 0; k < ntol; ++k)
        if (l.atol[k] < 0.0) return illegal(l, kMsgAtol, nullptr, nullptr);
    if (l.word(kInfoTstop)) {
        const double tstop = w.tstop();
        if (signTransfer(1.0, l.tout - t) != signTransfer(1.0, tstop - t)) {
            const double reals[2] = {tstop, t};
            return illegal(l, kMsgTstopBehindT, reals, nullptr);
        }
        if (std::fabs(tstop - t) < std::fabs(l.tout - t)) {
            const double reals[2] = {tstop, l.tout};
            return illegal(l, kMsgTstopBeforeTout, reals, nullptr);
        }
    }
    if (w.init() != 0) {
        if (t == l.tout) return illegal(l, kMsgToutIsT, l.t, nullptr);
        if (t != w.told()) {
            const double reals[2] = {w.told(), t};
            return illegal(l, kMsgTChanged, reals, nullptr);
        }
        if (w.init() != 1 && w.delsgn() * (l.tout - t) < 0.0) return illegal(l, kMsgDirection, &l.tout, nullptr);
    }
    return 0;
}

// The loop (the published DDES with stop queries and a counted f).
int integrate(Loop& l) {
    const Work& w = l.w;
    Flags& fl = l.fl;
    const int n = l.n;
    if (l.start() == 0) {
        w.twou() = kTwoU;
        w.fouru() = kFourU;
        w.iquit() = 0;
        w.init() = 0;
        w.nfe() = 0;
        w.steps() = 0;
        w.ksteps() = 0;
        fl.intout = false;
        fl.stiff = false;
        w.kle4() = 0;
        fl.start = fl.phase1 = fl.nornd = true;
        w.pendingQuery() = 0;
        l.start() = 1;
    }
    if (checks(l) != 0) return 1;

    // Zero tolerances are replaced by a small relative one.
    const int ntol = l.word(kInfoVectorTol) ? n : 1;
    for (int k = 0; k < ntol; ++k) {
        if (!(l.rtol[k] + l.atol[k] > 0.0)) {
            l.rtol[k] = w.fouru();
            *l.idid = -2;
        }
    }
    if (*l.idid == -2) {
        l.start() = -1;
        return 0;
    }

    if (w.init() == 0) {
        w.init() = 1;
        double a = *l.t;
        if (l.f(l.cinfo, &a, l.y, w.yp()) != 0) return modelFailure(l);
        ++w.nfe();
        if (*l.t == l.tout) {
            *l.idid = 2;
            std::copy(w.yp(), w.yp() + n, w.ypout());
            w.told() = *l.t;
            return 0;
        }
    }
    if (w.init() == 1) {
        w.init() = 2;
        w.x() = *l.t;
        std::copy(l.y, l.y + n, w.yy());
        w.delsgn() = signTransfer(1.0, l.tout - *l.t);
        w.h() = signTransfer(std::max(w.fouru() * std::fabs(w.x()), std::fabs(l.tout - w.x())), l.tout - w.x());
    }

    // The step limit is the work of one call, that is of one output interval,
    // as the driver's warning says; the run's count of steps goes on.
    w.ksteps() = 0;
    const double absdel = std::fabs(l.tout - *l.t);
    while (std::fabs(w.x() - *l.t) < absdel) {
        // TSTOP reached: extrapolate to TOUT.
        if (l.word(kInfoTstop) && std::fabs(w.tstop() - w.x()) < w.fouru() * std::fabs(w.x())) {
            for (int k = 0; k < n; ++k) l.y[k] = w.yy()[k] + (l.tout - w.x()) * w.yp()[k];
            double a = l.tout;
            if (l.f(l.cinfo, &a, l.y, w.ypout()) != 0) return modelFailure(l);
            ++w.nfe();
            *l.idid = 3;
            *l.t = l.tout;
            w.told() = l.tout;
            if (l.word(kInfoStepEvent)) {
                if (stopQuery(l, l.tout) != 0) return modelFailure(l);
                w.pendingQuery() = 0;
            }
            return 0;
        }
        // Intermediate output after every step.
        if (l.word(kInfoIntermediate) && fl.intout) {
            *l.idid = 1;
            returnAtX(l);
            fl.intout = false;
            if (l.word(kInfoStepEvent)) {
                if (stopQuery(l, w.x()) != 0) return modelFailure(l);
                w.pendingQuery() = 0;
            }
            return 0;
        }
        if (w.ksteps() > kStepLimit) {
            int idid = -1;
            w.ksteps() = 0;
            if (fl.stiff) {
                idid = -4;
                fl.stiff = false;
                w.kle4() = 0;
            }
            return failAtX(l, idid);
        }
        // The end of the last step is asked once before the next step.
        if (w.pendingQuery() == 1) {
            if (l.word(kInfoStepEvent)) {
                std::copy(w.yy(), w.yy() + n, l.y);
                std::copy(w.yp(), w.yp() + n, w.ypout());
                if (stopQuery(l, w.x()) != 0) return modelFailure(l);
                if (*l.idid == 5) {
                    *l.t = w.x();
                    w.told() = w.x();
                    fl.intout = false;
                    w.pendingQuery() = 0;
                    return 0;
                }
            }
            l.cinfo[1] = l.cinfo[2] = 0;
        }
        double ha = std::fabs(w.h());
        if (l.word(kInfoTstop)) ha = std::min(ha, std::fabs(w.tstop() - w.x()));
        w.h() = signTransfer(ha, w.h());
        w.eps() = 1.0;
        for (int k = 0; k < n; ++k) {
            const int j = l.word(kInfoVectorTol) ? k : 0;
            w.wt()[k] = l.rtol[j] * std::fabs(w.yy()[k]) + l.atol[j];
            if (w.wt()[k] <= 0.0) return failAtX(l, -3);
            // A weight so small (or not a number) that the solution measured
            // in it overflows: no tolerance can be derived from it.
            if (!(std::fabs(w.yy()[k]) / w.wt()[k] <= DBL_MAX)) return failAtX(l, -3);
        }
        deabm::StepOutcome outcome = deabm::StepOutcome::Taken;
        const int attempted = w.ksteps();
        const int result = deabm::RPDOA4(l.cinfo, l.f, w, fl, outcome);
        w.steps() += w.ksteps() - attempted;
        if (result != 0) return modelFailure(l);
        // The local error test cannot be satisfied: the run ends there.
        if (outcome == deabm::StepOutcome::Impossible) return failAtX(l, -3);
        if (outcome == deabm::StepOutcome::Enlarged) {
            const int m = l.word(kInfoVectorTol) ? n : 1;
            for (int k = 0; k < m; ++k) {
                l.rtol[k] *= w.eps();
                l.atol[k] *= w.eps();
            }
            return failAtX(l, -2);
        }
        ++w.kle4();
        if (w.kold() > kLowOrder)
            w.kle4() = 0;
        else if (w.kle4() >= kStiffSteps)
            fl.stiff = true;
        fl.intout = true;
        w.pendingQuery() = 1;
    }

    deabm::deabmInterpolate_(w, l.tout, l.y, w.ypout());
    *l.idid = 3;
    *l.t = l.tout;
    w.told() = l.tout;
    w.pendingQuery() = 1;
    if (w.x() == l.tout) {
        *l.idid = 2;
        fl.intout = false;
        if (l.word(kInfoStepEvent)) {
            if (stopQuery(l, l.tout) != 0) return modelFailure(l);
            w.pendingQuery() = 0;
        }
    }
    return 0;
}

}  // namespace

int RPDOA1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol,
           double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
           int* iwork, int* liw, double*, int*, IntegrationContext* ctx) {
    auto fail = [info]() {
        errorRoutineName_("RPDOA1", 6);
        info[kInfoStart - 1] = -1;
        return 1;
    };
    if (!ctx || !ctx->words) return fail();  // no words to keep between calls
    const int n = *neq;
    rwork[0] = rargs->TSTOP;
    std::int32_t& repeats = ctx->words->deabmRepeatedCalls;
    if (n >= 1 && *lrw >= deabm::realWorkLength(n) && repeats >= kRepeatLimit && *t == rwork[n + 20]) {
        int number = kMsgInfiniteLoop;
        rpderr_(&number, t, nullptr);
        return fail();
    }
    *idid = 0;
    if (*lrw < deabm::realWorkLength(std::max(n, 0))) {
        int number = kMsgRealWork;
        const int ints[2] = {deabm::realWorkLength(n), *lrw};
        rpderr_(&number, nullptr, ints);
        return fail();
    }
    if (*liw < deabm::kIntWorkLength) {
        int number = kMsgIntWork;
        const int ints[2] = {deabm::kIntWorkLength, *liw};
        rpderr_(&number, nullptr, ints);
        return fail();
    }
    const Work w{std::max(n, 0), rwork, iwork};
    if (n >= 1) w.tstar() = *t;
    int* words = w.flagWords();
    Flags fl{words[0] != -1, words[1] != -1, words[2] != -1, words[3] != -1, words[4] != -1};

    Loop loop{f, n, t, y, *tout, info, rtol, atol, idid, w, fl};
    if (integrate(loop) != 0) return fail();

    const bool values[5] = {fl.start, fl.phase1, fl.nornd, fl.stiff, fl.intout};
    for (int k = 0; k < 5; ++k) words[k] = values[k] ? 1 : -1;
    if (*idid != -2) ++repeats;
    if (*t != w.tstar()) repeats = 0;

    iargs->NQU = w.kold();
    iargs->NQ = w.kord();
    iargs->NFE = w.nfe();
    iargs->NST = w.steps();
    rargs->HU = w.hold();
    rargs->H = w.h();
    rargs->TOLSF = w.eps();
    rargs->TN = w.x();
    return 0;
}

}  // namespace krt
