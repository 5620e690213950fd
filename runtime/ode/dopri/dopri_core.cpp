// The step core shared by DOPRI5 and DOPRI8: argument checks, the status
// protocol between calls, the first step size, the stepping loop with error
// test and step-size control, output points, and the two drivers that map
// INFO to the core's status and the status back to IDID.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/base/error_tables.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/ode/dopri/dopri.hpp"

namespace krt {
namespace {

constexpr double kRoundOff = 1e-14;          // unit round-off, fixed
constexpr double kU26 = 26.0 * kRoundOff;    // smallest relative step and interval
constexpr double kRelTolFloor = 3e-14;       // RTOL(1) is raised to this
constexpr int kStepLimit = 500;              // accepted steps per call
constexpr int kCrowdLimit = 100;             // calls whose interval is at most half the step
constexpr double kSafety = 0.9;
constexpr double kRejectFloor = 0.1;         // smallest factor after a rejection
constexpr double kLaterGrowth = 10.0;        // growth cap after the first step of a call

// Core statuses; the sign of 1 and 2 selects one-step mode.
enum Status : int {
    kFirstCall = 1,
    kContinue = 2,
    kTolRaised = 3,
    kTooManySteps = 4,
    kNoErrorTest = 5,
    kStepTooSmall = 6,
    kCrowded = 7,
};

// Message numbers of the integrator message table.

using StageRoutine = int (*)(int entry, int* info, SolverCallbackF f, int n, double t, double h, const double* y,
                             const double* yp, double* const* fv);

// What distinguishes the two pairs: constants of the step control, the stage
// routine, and which stage vectors hold the results.
struct PairControl {
    const char* driverTag;
    const char* coreTag;
    int order;                 // of the advancing solution: the exponent is 1/order
    double rejectBound;        // 9^order: below it the rejection factor is 0.9/ESTTOL^(1/order)
    double acceptThreshold;    // (0.9/firstGrowth-ish)^order: the floor of ESTTOL in the control
    double firstGrowth;        // growth cap of the first accepted step of a call
    int stageEvaluations;      // f evaluations of one stage-routine call
    int stageVectors;          // F1..Fk before SAVRE and SAVAE
    int extraVectors;          // stage vectors after SAVAE
    int solution, error;       // stage vectors with the new solution and the error estimate
    int slope;                 // stage vector with f at the new point, or -1: evaluate anew
    StageRoutine stages;
    std::int32_t IntegratorWords::*firstUse;
};

const PairControl kDopri5 = {"RPDOL1", "RPDOL2", 5, 59049.0, 1.889568e-4, 1000.0, 6, 5, 0, 4, 3, 1,
                             dopri::dopri5Stages, &IntegratorWords::dopri5FirstCall};
const PairControl kDopri8 = {"RPDOM1", "RPDOM2", 8, 43046721.0, 4.3046721e-9, 10.0, 12, 7, 3, 3, 6, -1,
                             dopri::dopri8Stages, &IntegratorWords::dopri8FirstCall};


// Reports an illegal input of the core; the driver names the routines.
int report(int number, const double* reals, const int* ints) {
    rpderr_(&number, reals, ints);
    return 1;
}

// The pieces of RWORK and IWORK.
struct Work {
    double* yp;
    double& h;
    double& hold;
    double* fv[10];
    double& savre;
    double& savae;
    int& nfe;
    int& kop;
    int& init;
    int& jflag;
    int& kflag;
    int& status;

    Work(const PairControl& p, int n, double* rwork, int* iwork)
        : yp(rwork), h(rwork[n]), hold(rwork[n + 1]), fv{},
          savre(rwork[(p.stageVectors + 1) * n + 2]), savae(rwork[(p.stageVectors + 1) * n + 3]),
          nfe(iwork[0]), kop(iwork[1]), init(iwork[2]), jflag(iwork[3]), kflag(iwork[4]), status(iwork[5]) {
        for (int k = 0; k < p.stageVectors; ++k) fv[k] = rwork + (k + 1) * n + 2;
        for (int k = 0; k < p.extraVectors; ++k) fv[p.stageVectors + k] = rwork + (p.stageVectors + 1 + k) * n + 4;
    }
};

// Everything a core call needs besides the work arrays.
struct CoreCall {
    const PairControl& p;
    SolverCallbackF f;
    int n;
    double* y;
    double* t;
    double tout;
    const int* info;
    double* rtol;
    double* atol;
    int* idid;
    IntegratorIntArgs* iargs;
    Work& w;
    IntegratorWords& words;     // the words kept between calls
    int info3[3] = {0, 0, 0};   // the callback information record of this call
};

// The factor of the next step after an accepted one. The control relates the
// error of this step to that of the last one through c = -log10(RTOL)/10; where
// that constant is not positive (RTOL >= 1) or on the first step of a call
// the step is scaled by the error alone.
double acceptedFactor(const PairControl& p, bool first, double c, double esttol, double eprev, double h,
                      double hold) {
    const double exponent = 1.0 / p.order;
    if (first || !(c > 0.0))
        return esttol <= p.acceptThreshold ? p.firstGrowth : kSafety / std::pow(esttol, exponent);
    const double e = std::max(esttol, p.acceptThreshold);
    return std::min(std::pow(c * eprev / (e * e), exponent) * h / hold, kLaterGrowth);
}

// The first step size: the largest h with h^order |yp_i| <= tol_i; 0 when no
// tolerance is positive; at least U26 times the magnitudes of t and dt.
double firstStepSize(const CoreCall& k, double dt) {
    double h = std::fabs(dt);
    bool positive = false;
    for (int i = 0; i < k.n; ++i) {
        const double tol = k.rtol[0] * std::fabs(k.y[i]) + k.atol[0];
        if (tol > 0.0) {
            positive = true;
            const double ypi = std::fabs(k.w.yp[i]);
            if (std::pow(h, k.p.order) * ypi > tol) h = std::pow(tol / ypi, 1.0 / k.p.order);
        }
    }
    if (!positive) h = 0.0;
    return std::max(h, kU26 * std::max(std::fabs(*k.t), std::fabs(dt)));
}

// The weighted error of the attempted step; not finite when the estimate is
// not; -1 when a weight is not positive (no error test possible).
double weightedError(const CoreCall& k, double scale, double ae, double h) {
    const double* ynew = k.w.fv[k.p.solution];
    const double* e = k.w.fv[k.p.error];
    double eeoet = 0.0;
    bool finite = true;
    for (int i = 0; i < k.n; ++i) {
        const double et = std::fabs(ynew[i]) + std::fabs(k.y[i]) + ae;
        if (et <= 0.0) return -1.0;
        const double r = std::fabs(e[i]) / et;
        if (!std::isfinite(r)) finite = false;
        eeoet = std::max(eeoet, r);
    }
    if (!finite) return std::numeric_limits<double>::quiet_NaN();
    return std::fabs(h) * eeoet * scale;
}

// The stop query after a step: true when the run is to stop there.
int stopQuery(CoreCall& k, bool& stop) {
    k.info3[2] = 1;
    double tq = *k.t;
    if (k.f(k.info3, &tq, k.y, k.w.yp) != 0) return 1;
    stop = k.info3[2] == 1;
    k.info3[1] = k.info3[2] = 0;
    return 0;
}

// The stepping loop from step 11 on; iflag is the status on return.
int stepLoop(CoreCall& k, int& iflag, double c, bool first, int s0) {
    Work& w = k.w;
    const PairControl& p = k.p;
    const double exponent = 1.0 / p.order;
    const double scale = 2.0 / k.rtol[0];
    const double ae = scale * k.atol[0];
    double eprev = 0.0;
    bool output = false;
    for (;;) {
        bool hfaild = false;
        const double hmin = kU26 * std::fabs(*k.t);
        const double dt = k.tout - *k.t;
        if (std::fabs(dt) < 2.0 * std::fabs(w.h)) {
            if (std::fabs(dt) <= std::fabs(w.h) / kSafety) {
                output = true;
                w.h = dt;
            } else {
                w.h = 0.5 * dt;
            }
        }
        double esttol = 0.0;
        for (;;) {  // attempts of one step
            if (k.iargs->NST - s0 > kStepLimit) {
                iflag = w.kflag = kTooManySteps;
                return 0;
            }
            if (p.stages(dopri::kStageStep, k.info3, k.f, k.n, *k.t, w.h, k.y, w.yp, w.fv) != 0) return 1;
            w.nfe += p.stageEvaluations;
            esttol = weightedError(k, scale, ae, w.h);
            if (esttol < 0.0) {
                iflag = w.kflag = kNoErrorTest;
                return 0;
            }
            // A non-finite error fails the test like a large one.
            if (esttol <= 1.0) break;
            hfaild = true;
            output = false;
            const double s = esttol < p.rejectBound ? kSafety / std::pow(esttol, exponent) : kRejectFloor;
            w.h *= s;
            if (std::fabs(w.h) <= hmin) {
                iflag = w.kflag = kStepTooSmall;
                return 0;
            }
        }
        *k.t += w.h;
        std::copy(w.fv[p.solution], w.fv[p.solution] + k.n, k.y);
        if (p.slope >= 0) {
            std::copy(w.fv[p.slope], w.fv[p.slope] + k.n, w.yp);
        } else {
            double ta = *k.t;
            if (k.f(k.info3, &ta, k.y, w.yp) != 0) return 1;
            ++w.nfe;
        }
        double s = acceptedFactor(p, first, c, esttol, eprev, w.h, w.hold);
        if (hfaild) s = std::min(s, 1.0);
        first = false;
        w.hold = w.h;
        w.h = signTransfer(std::max(std::fabs(w.h) * s, hmin), w.h);
        // The floor also on the first step: a zero estimate there must not
        // make the next step's factor zero.
        eprev = std::max(esttol, p.acceptThreshold);
        ++k.iargs->NST;
        if (k.info[kInfoStepEvent - 1] == 1) {
            bool stop = false;
            if (stopQuery(k, stop) != 0) return 1;
            if (stop) {
                *k.idid = 5;
                if (iflag < 0) {
                    iflag = -kContinue;
                } else {
                    iflag = kContinue;
                    if (output) *k.t = k.tout;
                }
                return 0;
            }
        }
        if (output) {
            *k.t = k.tout;
            iflag = kContinue;
            return 0;
        }
        if (iflag < 0) {
            iflag = -kContinue;
            return 0;
        }
    }
}

int core(CoreCall& k, int& iflag) {
    Work& w = k.w;
    const PairControl& p = k.p;
    auto illegal = [](int number, const double* reals, const int* ints) { return report(number, reals, ints); };
    *k.idid = 0;
    const int s0 = k.iargs->NST;
    if (k.n < 1) return illegal(kMsgNeq, nullptr, &k.n);
    if (k.rtol[0] < 0.0) return illegal(kMsgRtol, nullptr, nullptr);
    if (k.atol[0] < 0.0) return illegal(kMsgAtol, nullptr, nullptr);

    int mflag = std::abs(iflag);
    if (mflag != kFirstCall) {
        if (*k.t == k.tout && w.kflag != kTolRaised) return illegal(kMsgToutIsT, k.t, nullptr);
        bool resume = false;
        if (mflag == kContinue) {
            if (w.kflag == kTolRaised || w.init == 0) {
                resume = true;
            } else if (w.kflag == kTooManySteps) {
                w.nfe = 0;
            } else if ((w.kflag == kNoErrorTest && k.atol[0] == 0.0) ||
                       (w.kflag == kStepTooSmall && k.rtol[0] <= w.savre && k.atol[0] <= w.savae)) {
                return illegal(kMsgInfoMinusOne, k.t, nullptr);
            }
        } else if (iflag == kTolRaised || (iflag == kNoErrorTest && k.atol[0] > 0.0)) {
            resume = true;
        } else if (iflag == kTooManySteps) {
            w.nfe = 0;
            resume = true;
        } else {
            return illegal(kMsgInfoMinusOne, k.t, nullptr);
        }
        if (resume) {
            iflag = w.jflag;
            if (w.kflag == kTolRaised) mflag = std::abs(iflag);
        }
    }

    w.jflag = iflag;
    w.kflag = 0;
    w.savre = k.rtol[0];
    w.savae = k.atol[0];
    if (k.rtol[0] < kRelTolFloor) {
        k.rtol[0] = kRelTolFloor;
        iflag = w.kflag = kTolRaised;
        return 0;
    }
    const double c = -0.1 * std::log10(k.rtol[0]);
    const double dt = k.tout - *k.t;

    bool needFirstStep = w.init == 0;
    if (mflag == kFirstCall) {
        std::int32_t& firstUse = k.words.*p.firstUse;
        if (firstUse != 0) {
            if (p.stages(dopri::kStageInit, k.info3, k.f, k.n, *k.t, 0.0, k.y, w.yp, w.fv) != 0) return 1;
            firstUse = 0;
        }
        w.init = 0;
        w.kop = 0;
        double ta = *k.t;
        if (k.f(k.info3, &ta, k.y, w.yp) != 0) return 1;
        w.nfe = 1;
        if (*k.t == k.tout) {
            iflag = kContinue;
            return 0;
        }
        needFirstStep = true;
    }
    if (needFirstStep) {
        w.init = 1;
        w.h = firstStepSize(k, dt);
        w.jflag = iflag < 0 ? -kContinue : kContinue;
    }
    w.h = signTransfer(w.h, dt);
    if (std::fabs(w.h) >= 2.0 * std::fabs(dt)) ++w.kop;
    if (w.kop == kCrowdLimit) {
        iflag = kCrowded;
        return 0;
    }
    if (std::fabs(dt) <= kU26 * std::fabs(*k.t)) {
        for (int i = 0; i < k.n; ++i) k.y[i] += dt * w.yp[i];
        double ta = k.tout;
        if (k.f(k.info3, &ta, k.y, w.yp) != 0) return 1;
        ++w.nfe;
        *k.t = k.tout;
        iflag = kContinue;
        return 0;
    }
    return stepLoop(k, iflag, c, true, s0);
}


int driver(const PairControl& p, SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info,
           double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
           double* rwork, int* lrw, int* iwork, int* liw, IntegratorWords* words) {
    auto word = [info](int w) -> int& { return info[w - 1]; };
    auto fail = [&]() {
        errorRoutineName_(p.driverTag, 6);
        word(kInfoStart) = -1;
        return 1;
    };
    if (!words) return fail();  // no words to keep between calls
    auto illegal = [&](int number, const double* reals, const int* ints) {
        rpderr_(&number, reals, ints);
        return fail();
    };
    if (word(kInfoStart) == -1) return illegal(kMsgInfoMinusOne, t, nullptr);
    if (!isFlag(word(kInfoStart)) || !isFlag(word(kInfoIntermediate)) ||
        !isFlag(word(kInfoStepEvent)))
        return illegal(kMsgInfoWord, nullptr, nullptr);
    // The work arrays must hold the layout; the method table allocates more.
    const int n = std::max(*neq, 0);
    const int needed = (p.stageVectors + 1 + p.extraVectors) * n + 4;
    if (*lrw < needed) {
        const int ints[2] = {needed, *lrw};
        return illegal(kMsgRealWork, nullptr, ints);
    }
    if (*liw < 6) {
        const int ints[2] = {6, *liw};
        return illegal(kMsgIntWork, nullptr, ints);
    }

    Work w(p, n, rwork, iwork);
    const bool oneStep = word(kInfoIntermediate) == 1;
    int iflag = 0;
    if (word(kInfoStart) == 0) {
        iargs->NST = 0;
        iflag = oneStep ? -kFirstCall : kFirstCall;
    } else {
        iflag = w.status;
        if (oneStep) {
            if (iflag == kContinue || iflag == kStepTooSmall || iflag == kCrowded) iflag = -kContinue;
        } else if (iflag == kStepTooSmall || iflag == kCrowded) {
            iflag = kContinue;
        }
    }

    CoreCall k{p, f, *neq, y, t, *tout, info, rtol, atol, idid, iargs, w, *words};
    if (core(k, iflag) != 0) {
        errorRoutineName_(p.coreTag, 6);
        return fail();
    }

    iargs->NFE = w.nfe;
    rargs->HU = w.hold;
    rargs->H = w.h;
    w.status = iflag;
    if (w.init == 1) word(kInfoStart) = 1;
    switch (iflag) {
        case kContinue: *idid = *idid == 5 ? 5 : 2; break;
        case -kContinue: *idid = *idid == 5 ? 5 : 1; break;
        case kTolRaised: *idid = -2; break;
        case kTooManySteps: *idid = -1; break;
        case kNoErrorTest: *idid = -3; break;
        case kStepTooSmall: *idid = -6; break;
        case kCrowded: *idid = -5; break;
        default: break;
    }
    if (*idid < 0) word(kInfoStart) = -1;
    return 0;
}

}  // namespace

int RPDOL1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol,
           double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
           int* iwork, int* liw, double*, int*, IntegrationContext* ctx) {
    return driver(kDopri5, f, neq, t, y, tout, info, rtol, atol, rargs, iargs, idid, rwork, lrw, iwork, liw,
                  ctx ? ctx->words : nullptr);
}

int RPDOM1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol,
           double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
           int* iwork, int* liw, double*, int*, IntegrationContext* ctx) {
    return driver(kDopri8, f, neq, t, y, tout, info, rtol, atol, rargs, iargs, idid, rwork, lrw, iwork, liw,
                  ctx ? ctx->words : nullptr);
}

}  // namespace krt
