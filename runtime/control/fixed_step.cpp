#include "runtime/control/fixed_step.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/driver_views.hpp"
#include "runtime/control/method_context.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/control/solver_callbacks.hpp"
#include "runtime/integration/step_point.hpp"
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/model/event_log.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/nonfinite.hpp"

namespace krt {
namespace {

constexpr double kRoundOff = 1e-14;
constexpr double kNoTimeEvent = 1e37;

// The INFO word of a 1-based word number.
int& word(int* info, InfoWord w) { return info[w - 1]; }
int word(const int* info, InfoWord w) { return info[w - 1]; }

int fail(int* info) {
    krt::errorRoutineName_("RPDOF1", 6);
    word(info, kInfoStart) = -1;
    return 1;
}

// Message number with its figures for a call that cannot start: -1.
int refuse(int number, const int* ints, int* info) {
    krt::rpderr_(&number, nullptr, ints);
    fail(info);
    return -1;
}

// True when no value is Inf or NaN; no early exit, so that it stays cheap.
bool allFinite(const double* values, int n) {
    bool finite = true;
    for (int i = 0; i < n; ++i) finite &= std::isfinite(values[i]);
    return finite;
}

// The settings of one call, read once at its start.
struct CallSettings {
    int order = 0;                 // 1 (EULER) to 4 (RKFIX4)
    int n = 0;
    bool onGrid = false;           // steps of HMAX anchored at t0, else one step to TOUT
    double h = 0.0;                // the grid step, or the whole interval
    double tol = 0.0;              // an end or a time event this close past a grid point ends the step there
    double tEnd = 0.0;
    double t0 = 0.0;
    bool eulerFactorUsed = false;  // order 1: the model's factor scales the increment
    bool eventLog = false;
    bool crossingsWanted = false;
    bool storeOutputs = false;
    bool stepEvent = false;
    const double* basicD = nullptr;  // the model's real words: the Euler factor, the next time event
    KorvaneThreadData* td = nullptr;
};

// The stage vectors in the real work array: k1, then a2, k2, a3, k3, a4, k4
// as far as the order needs them.
struct Stages {
    double* k1;
    double* a2;
    double* k2;
    double* a3;
    double* k3;
    double* a4;
    double* k4;
    Stages(double* rwork, int n)
        : k1(rwork), a2(rwork + n), k2(rwork + 2 * n), a3(rwork + 3 * n), k3(rwork + 4 * n), a4(rwork + 5 * n),
          k4(rwork + 6 * n) {}
};

// The call's start. A first call checks the options and sets the order up; a
// continued call takes the order of the previous one. Returns the order, 0
// when a first call at TOUT has nothing to do, or -1 after a reported error.
int startCall(int n, int* info, const int* lrw, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, double t,
              double tout) {
    if (word(info, kInfoStart) == 1) {
        const int p = iargs->NQU;
        if (p < 1 || p > 4) return refuse(3, &p, info);
        return p;
    }
    if (word(info, kInfoStart) != 0) return refuse(word(info, kInfoStart) == -1 ? 21 : 1, nullptr, info);
    for (InfoWord w : {kInfoHmax, kInfoMaxOrd, kInfoStepEvent})
        if (word(info, w) != 0 && word(info, w) != 1) return refuse(1, nullptr, info);
    if (n < 1) return refuse(2, &n, info);
    int p = 4;
    if (word(info, kInfoMaxOrd) == 1) {
        if (iargs->MAXORD < 1) return refuse(3, &iargs->MAXORD, info);
        p = std::min(iargs->MAXORD, 4);
    }
    const int needed[2] = {(2 * p - 1) * n, *lrw};
    if (*lrw < needed[0]) return refuse(4, needed, info);
    rargs->HU = 0.0;
    iargs->NFE = 0;
    iargs->NST = 0;
    iargs->NQU = p;
    if (t == tout) {
        word(info, kInfoStart) = 1;
        return 0;
    }
    return p;
}

// The settings of this call: the grid, the model's Euler factor, the event
// log, whether crossing functions are watched and outputs stored.
CallSettings callSettings(int order, int n, const int* info, const IntegratorRealArgs* rargs, double tIn, double tEnd,
                          double t0, int ng) {
    CallSettings s;
    s.order = order;
    s.n = n;
    s.td = korvaneGetThreadData();
    const std::int32_t* basicI = s.td ? s.td->basic.basicI : nullptr;
    s.basicD = s.td ? static_cast<const double*>(s.td->basic.basicD) : nullptr;
    s.eulerFactorUsed = basicI && basicI[0] == 2 && s.basicD && s.basicD[1] != 0.0;
    s.eventLog = basicI && (basicI[1] & 2) != 0;
    s.crossingsWanted = ng > 0 || (basicI && basicI[5] != 0);
    const double* outputs = nullptr;
    int ny = 0;
    s.storeOutputs = s.td && embeddedModelOutputs(stepPointSink(*s.td), &outputs, &ny) && ny > 0;
    s.stepEvent = word(info, kInfoStepEvent) == 1;
    s.onGrid = word(info, kInfoHmax) == 1 && rargs->HMAX > 0.0;
    s.h = s.onGrid ? rargs->HMAX : tEnd - tIn;
    s.tol = 1e5 * kRoundOff * std::max(std::fabs(tEnd - tIn), std::fabs(tEnd));
    s.tEnd = tEnd;
    s.t0 = t0;
    return s;
}

// The end of the next step: the next grid point, counted in INFO; a time
// event just after it, or an end just after it, is taken as the step's end.
// Without a grid the step goes to TOUT. Sets last for the call's last step.
double nextStepEnd(const CallSettings& s, int* info, double nextEvent, bool& last) {
    if (!s.onGrid) {
        last = true;
        return s.tEnd;
    }
    const int k = word(info, kInfoGridSteps) + 1;
    word(info, kInfoGridSteps) = k;
    double tn = k * s.h + s.t0;
    if (tn < nextEvent && nextEvent < tn + s.tol && nextEvent < s.tEnd) tn = nextEvent;
    if (tn >= s.tEnd) {
        last = true;
    } else if (s.tEnd <= tn + s.tol) {
        tn = s.tEnd;
        last = true;
    }
    return tn;
}

// Outputs of the last step are stored at its start (order 1) or middle
// (order 2), where the method evaluated them.
void storeLastStepOutputs(const CallSettings& s, double tc, double hs) {
    double tEval = tc;
    if (s.td->driverRun.fixedStepEndEvaluated != 1 && tc != 0.0) {
        if (s.order == 1) tEval = tc - hs;
        else if (s.order == 2) tEval = tc - hs / 2;
    }
    storeStepPoint_(stepPointSink(*s.td), tEval);
}

// Y takes the new states only when they and every stage derivative are
// finite; otherwise the step is reported and fails with Y at its start.
template <int P, class NewState>
bool advance(int n, double* y, const Stages& st, double tn, NewState newState) {
    // The usual case in one pass: from order 2 on, a2 is free to hold the new
    // states until all are known to be finite. From order 3 on every stage
    // enters each new state with a non-zero factor, and a sum or product with
    // Inf or NaN is never finite: finite new states mean finite stages.
    // Order 2 leaves k1 out.
    if constexpr (P > 1) {
        double* a2 = st.a2;
        bool finite = P > 2 || allFinite(st.k1, n);
        for (int i = 0; i < n; ++i) {
            a2[i] = newState(i);
            finite &= std::isfinite(a2[i]);
        }
        if (finite) {
            for (int i = 0; i < n; ++i) y[i] = a2[i];
            return true;
        }
    }
    const double* stages[4] = {st.k1, st.k2, st.k3, st.k4};
    int bad = -1;
    for (int s = 0; s < P; ++s) {
        const int j = firstNonFinite(stages[s], n);
        if (j >= 0 && (bad < 0 || j < bad)) bad = j;
    }
    for (int i = 0; i < (bad < 0 ? n : bad); ++i) {
        if (!std::isfinite(newState(i))) {
            bad = i;
            break;
        }
    }
    if (bad >= 0) {
        reportNonFiniteStep(tn, bad);
        return false;
    }
    for (int i = 0; i < n; ++i) y[i] = newState(i);
    return true;
}

// One explicit Runge-Kutta step of order P from (tc, y) to tn = tc + hs: the
// stages, then the new states. False when a stage evaluation fails or the
// new states are not finite; Y then keeps the step's start.
template <int P>
bool rungeKuttaStep(const CallSettings& s, SolverCallbackF f, int* cb, double& tc, double& tn, double hs, double* y,
                    const Stages& st) {
    const int n = s.n;
    double* k1 = st.k1;
    double tm = tc + 0.5 * hs;
    if (f(cb, &tc, y, k1) != 0) return false;
    if constexpr (P == 1) {
        const double he = s.eulerFactorUsed ? hs * s.basicD[1] : hs;
        return advance<1>(n, y, st, tn, [&](int i) { return y[i] + he * k1[i]; });
    } else {
        double* a2 = st.a2;
        double* k2 = st.k2;
        const double half = hs / 2;
        for (int i = 0; i < n; ++i) a2[i] = y[i] + half * k1[i];
        if (f(cb, &tm, a2, k2) != 0) return false;
        if constexpr (P == 2) {
            return advance<2>(n, y, st, tn, [&](int i) { return y[i] + hs * k2[i]; });
        } else {
            double* a3 = st.a3;
            double* k3 = st.k3;
            const double sixth = hs / 6;
            if constexpr (P == 3) {
                for (int i = 0; i < n; ++i) a3[i] = y[i] + hs * (2 * k2[i] - k1[i]);
                if (f(cb, &tn, a3, k3) != 0) return false;
                return advance<3>(n, y, st, tn, [&](int i) { return y[i] + sixth * (k1[i] + 4 * k2[i] + k3[i]); });
            } else {
                double* a4 = st.a4;
                double* k4 = st.k4;
                for (int i = 0; i < n; ++i) a3[i] = y[i] + half * k2[i];
                if (f(cb, &tm, a3, k3) != 0) return false;
                for (int i = 0; i < n; ++i) a4[i] = y[i] + hs * k3[i];
                if (f(cb, &tn, a4, k4) != 0) return false;
                return advance<4>(n, y, st, tn,
                                  [&](int i) { return y[i] + sixth * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]); });
            }
        }
    }
}

enum class StepEvent { None, Stop, Failed };

// The step event: the model's stop query at the step's end (k1 takes its
// derivatives).
StepEvent stepEventQuery(const CallSettings& s, SolverCallbackF f, int* cb, double& tn, double* y, double* k1) {
    cb[2] = 1;
    if (s.td) s.td->driverRun.fixedStepEndEvaluated = 1;
    if (f(cb, &tn, y, k1) != 0) return StepEvent::Failed;
    return cb[2] == 1 ? StepEvent::Stop : StepEvent::None;
}

// The crossing functions at the step's end: a sign change ends the call with
// IDID 4; with the event log the crossing monitor follows them. False when g
// fails.
bool checkCrossings(const CallSettings& s, SolverCallbackG g, int* cb, double tc, double& tn, double* y,
                    double* gnew, double* gold, int* ng, int* ncross, bool& last, int* idid) {
    cb[0] = 0;
    if (g(cb, &tn, y, gnew) != 0) return false;
    *ncross += 1;
    if (s.eventLog) {
        crossMonInit(ng, gold, tc);
        crossMonMask(-1, *ng);
    }
    bool crossed = false;
    for (int j = 0; j < *ng; ++j) {
        if (gold[j] * gnew[j] <= 0.0) {
            last = true;
            *idid = 4;
            crossed = true;
            if (!s.eventLog) break;
            crossMonMask(j, *ng);
        }
    }
    if (s.eventLog) {
        double eventTime = 0.0, eventBound = 0.0;
        const double reach = tn * 1.0000000000000222;
        if (crossed ||
            (driverTimeEventWindow(&eventTime, &eventBound) && (reach >= eventTime || reach >= eventBound)))
            crossMonPredict(ng, gold, gnew, tc, tn, nullptr, nullptr);
        crossMonAverage(ng, gold, tc);
    }
    return true;
}

// The steps of the call at order P, to TOUT or to an event, a stop or a
// failure (T at the last completed step, with its states).
template <int P>
int takeSteps(const CallSettings& s, SolverCallbackF f, SolverCallbackG g, double* t, double* y, int* info,
              IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, const Stages& st, double* gnew,
              double* gold, int* ng, int* ncross) {
    int cb[3] = {0, 0, 0};
    double tc = *t;
    double tn = tc;
    double hs = 0.0;
    for (bool last = false; !last;) {
        const double nextEvent = s.basicD ? s.basicD[2] : kNoTimeEvent;
        tn = nextStepEnd(s, info, nextEvent, last);
        hs = tn - tc;
        if (last && s.storeOutputs) storeLastStepOutputs(s, tc, hs);
        if (s.td) s.td->driverRun.fixedStepEndEvaluated = 0;
        cb[0] = cb[1] = cb[2] = 0;

        if (!rungeKuttaStep<P>(s, f, cb, tc, tn, hs, y, st)) {
            *t = tc;
            return fail(info);
        }
        iargs->NFE += P;
        iargs->NST += 1;
        *idid = 2;

        if (s.stepEvent) {
            const StepEvent e = stepEventQuery(s, f, cb, tn, y, st.k1);
            if (e == StepEvent::Failed) {
                *t = tn;
                return fail(info);
            }
            if (e == StepEvent::Stop) {
                last = true;
                *idid = 5;
            }
        }
        // A time event reached ends the call; its crossings are left to the
        // event handling unless the event log follows them.
        bool skipCrossings = false;
        if (nextEvent <= tn) {
            last = true;
            skipCrossings = !s.eventLog;
        }
        if (!skipCrossings && s.crossingsWanted &&
            !checkCrossings(s, g, cb, tc, tn, y, gnew, gold, ng, ncross, last, idid)) {
            *t = tn;
            return fail(info);
        }
        tc = tn;
    }
    // The call's end: time reached, continuation, last step size.
    *t = tn;
    word(info, kInfoStart) = 1;
    rargs->HU = hs;
    return 0;
}

}  // namespace

int fixedStepIntegrate(SolverCallbackF f, SolverCallbackG g, int* neq, double* t, double* y, double* tout,
                       int* info, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork,
                       int* lrw, double* gnew, double* gold, int* ng, int* ncross, double* t0) {
    const int order = startCall(*neq, info, lrw, rargs, iargs, *t, *tout);
    if (order < 0) return 1;
    if (order == 0) return 0;
    const CallSettings s = callSettings(order, *neq, info, rargs, *t, *tout, *t0, *ng);
    const Stages st(rwork, s.n);
    switch (order) {
    case 1: return takeSteps<1>(s, f, g, t, y, info, rargs, iargs, idid, st, gnew, gold, ng, ncross);
    case 2: return takeSteps<2>(s, f, g, t, y, info, rargs, iargs, idid, st, gnew, gold, ng, ncross);
    case 3: return takeSteps<3>(s, f, g, t, y, info, rargs, iargs, idid, st, gnew, gold, ng, ncross);
    default: return takeSteps<4>(s, f, g, t, y, info, rargs, iargs, idid, st, gnew, gold, ng, ncross);
    }
}

int fixedStepMethod(ControlState& c, IntegrationContext& /*ctx*/, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    double* gnew = c.signal + c.posZ;
    double* gold = c.preEvent + c.posZ;
    if (c.INFO[kInfoStart - 1] == 0 && c.nz > 0) {
        int info[3] = {0, 0, 0};
        c.crossingEvaluations += 1;
        if (AADSFH(info, &c.T, c.Y, gnew) != 0) return 1;
    }
    for (int j = 0; j < c.nz; ++j) gold[j] = gnew[j];
    int ncross = 0;
    const int result = RPDOF1(&aadsff, &c.neq, &c.T, c.Y, &c.tout, c.INFO, &c.rargs, &c.iargs, idid, c.RWORK,
                              &c.LRW, &rpar, &ipar, gnew, gold, &c.nz, &ncross, &c.tGridStart);
    c.crossingEvaluations += ncross;
    return result;
}

}  // namespace krt

extern "C" int RPDOF1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info,
                      IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw,
                      double*, int*, double* gnew, double* gold, int* ng, int* ncross, double* t0) {
    return krt::fixedStepIntegrate(f, AADSFH, neq, t, y, tout, info, rargs, iargs, idid, rwork, lrw, gnew, gold, ng,
                                   ncross, t0);
}
