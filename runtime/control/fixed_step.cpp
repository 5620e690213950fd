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

int fail(int* info) {
    krt::errorRoutineName_("RPDOF1", 6);
    word(info, kInfoStart) = -1;
    return 1;
}

int report(int number, const int* ints, int* info) {
    krt::rpderr_(&number, nullptr, ints);
    return fail(info);
}

// True when no value is Inf or NaN; no early exit, so that it stays cheap.
bool allFinite(const double* values, int n) {
    bool finite = true;
    for (int i = 0; i < n; ++i) finite &= std::isfinite(values[i]);
    return finite;
}

}  // namespace

int fixedStepIntegrate(SolverCallbackF f, SolverCallbackG g, int* neq, double* t, double* y, double* tout,
                       int* info, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork,
                       int* lrw, double* gnew, double* gold, int* ng, int* ncross, double* t0) {
    KorvaneThreadData* td = korvaneGetThreadData();
    int p = 0;
    const int n = *neq;
    // Phase 1, the call's start: a first call checks the options and sets the
    // order up; a continued call takes the order of the previous one.
    if (word(info, kInfoStart) == 0) {
        for (InfoWord w : {kInfoHmax, kInfoMaxOrd, kInfoStepEvent})
            if (word(info, w) != 0 && word(info, w) != 1) return report(1, nullptr, info);
        if (n < 1) return report(2, &n, info);
        if (word(info, kInfoMaxOrd) == 1) {
            if (iargs->MAXORD < 1) return report(3, &iargs->MAXORD, info);
            p = std::min(iargs->MAXORD, 4);
        } else {
            p = 4;
        }
        const int needed[2] = {(2 * p - 1) * n, *lrw};
        if (*lrw < needed[0]) return report(4, needed, info);
        rargs->HU = 0.0;
        iargs->NFE = 0;
        iargs->NST = 0;
        iargs->NQU = p;
        if (*t == *tout) {
            word(info, kInfoStart) = 1;
            return 0;
        }
    } else if (word(info, kInfoStart) == 1) {
        p = iargs->NQU;
        if (p < 1 || p > 4) return report(3, &p, info);
    } else {
        return report(word(info, kInfoStart) == -1 ? 21 : 1, nullptr, info);
    }

    // Phase 2, the settings of this call: the model's Euler factor, the event
    // log, whether crossing functions are watched and outputs stored.
    const std::int32_t* basicI = td ? td->basic.basicI : nullptr;
    const double* basicD = td ? static_cast<const double*>(td->basic.basicD) : nullptr;
    const bool eulerFactorUsed = basicI && basicI[0] == 2 && basicD && basicD[1] != 0.0;
    const bool eventLog = basicI && (basicI[1] & 2) != 0;
    const bool crossingsWanted = *ng > 0 || (basicI && basicI[5] != 0);
    const double* outputs = nullptr;
    int ny = 0;
    const bool storeOutputs = td && embeddedModelOutputs(stepPointSink(*td), &outputs, &ny) && ny > 0;

    // Phase 3, the grid: steps of HMAX anchored at t0 up to TOUT, or one step
    // to TOUT without a maximum step.
    const double tIn = *t;
    const double tEnd = *tout;
    const bool onGrid = word(info, kInfoHmax) == 1 && rargs->HMAX > 0.0;
    const double h = onGrid ? rargs->HMAX : tEnd - tIn;
    const double tol = 1e5 * kRoundOff * std::max(std::fabs(tEnd - tIn), std::fabs(tEnd));

    // Stage vectors in the real work array: k1, then a2, k2, a3, k3, a4, k4
    // as far as the order needs them.
    double* k1 = rwork;
    double* a2 = rwork + n;
    double* k2 = rwork + 2 * n;
    double* a3 = rwork + 3 * n;
    double* k3 = rwork + 4 * n;
    double* a4 = rwork + 5 * n;
    double* k4 = rwork + 6 * n;
    int cb[3] = {0, 0, 0};

    double tc = tIn;
    double tn = tIn;
    double hs = 0.0;
    // Phase 4, the steps.
    for (bool last = false; !last;) {
        // The next grid point; a time event just after it, or an end just
        // after it, is taken as the step's end.
        const double nextEvent = basicD ? basicD[2] : kNoTimeEvent;
        if (onGrid) {
            const int k = word(info, kInfoGridSteps) + 1;
            word(info, kInfoGridSteps) = k;
            tn = k * h + *t0;
            if (tn < nextEvent && nextEvent < tn + tol && nextEvent < tEnd) tn = nextEvent;
            if (tn >= tEnd) {
                last = true;
            } else if (tEnd <= tn + tol) {
                tn = tEnd;
                last = true;
            }
        } else {
            tn = tEnd;
            last = true;
        }
        hs = tn - tc;

        // Outputs of the last step are stored at its start (order 1) or middle
        // (order 2), where the method evaluated them.
        if (last && storeOutputs) {
            double tEval = tc;
            if (td->driverRun.fixedStepEndEvaluated != 1 && tc != 0.0) {
                if (p == 1) tEval = tc - hs;
                else if (p == 2) tEval = tc - hs / 2;
            }
            storeStepPoint_(stepPointSink(*td), tEval);
        }
        if (td) td->driverRun.fixedStepEndEvaluated = 0;
        cb[0] = cb[1] = cb[2] = 0;

        // Stages; a failure leaves T at the last completed step, with its states.
        double tm = tc + 0.5 * hs;
        if (f(cb, &tc, y, k1) != 0) {
            *t = tc;
            return fail(info);
        }
        // Y takes the new states only when they and every stage derivative
        // are finite; otherwise the step fails with T and Y at its start.
        const double* stages[4] = {k1, k2, k3, k4};
        auto advance = [&](auto newState) {
            // The usual case in one pass: from order 2 on, a2 is free to hold
            // the new states until all are known to be finite. From order 3
            // on every stage enters each new state with a non-zero factor,
            // and a sum or product with Inf or NaN is never finite: finite
            // new states mean finite stages. Order 2 leaves k1 out.
            if (p > 1) {
                bool finite = p > 2 || allFinite(k1, n);
                for (int i = 0; i < n; ++i) {
                    a2[i] = newState(i);
                    finite &= std::isfinite(a2[i]);
                }
                if (finite) {
                    for (int i = 0; i < n; ++i) y[i] = a2[i];
                    return true;
                }
            }
            int bad = -1;
            for (int s = 0; s < p; ++s) {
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
        };
        bool advanced = true;
        if (p == 1) {
            const double he = eulerFactorUsed ? hs * basicD[1] : hs;
            advanced = advance([&](int i) { return y[i] + he * k1[i]; });
        } else {
            for (int i = 0; i < n; ++i) a2[i] = y[i] + (hs / 2) * k1[i];
            if (f(cb, &tm, a2, k2) != 0) {
                *t = tc;
                return fail(info);
            }
            if (p == 2) {
                advanced = advance([&](int i) { return y[i] + hs * k2[i]; });
            } else if (p == 3) {
                for (int i = 0; i < n; ++i) a3[i] = y[i] + hs * (2 * k2[i] - k1[i]);
                if (f(cb, &tn, a3, k3) != 0) {
                    *t = tc;
                    return fail(info);
                }
                advanced = advance([&](int i) { return y[i] + (hs / 6) * (k1[i] + 4 * k2[i] + k3[i]); });
            } else {
                for (int i = 0; i < n; ++i) a3[i] = y[i] + (hs / 2) * k2[i];
                if (f(cb, &tm, a3, k3) != 0) {
                    *t = tc;
                    return fail(info);
                }
                for (int i = 0; i < n; ++i) a4[i] = y[i] + hs * k3[i];
                if (f(cb, &tn, a4, k4) != 0) {
                    *t = tc;
                    return fail(info);
                }
                advanced = advance(
                    [&](int i) { return y[i] + (hs / 6) * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]); });
            }
        }
        if (!advanced) {
            *t = tc;
            return fail(info);
        }
        iargs->NFE += p;
        iargs->NST += 1;
        *idid = 2;

        // Step event: the model's stop query at the step's end.
        if (word(info, kInfoStepEvent) == 1) {
            cb[2] = 1;
            if (td) td->driverRun.fixedStepEndEvaluated = 1;
            if (f(cb, &tn, y, k1) != 0) {
                *t = tn;
                return fail(info);
            }
            if (cb[2] == 1) {
                last = true;
                *idid = 5;
            }
        }

        // Crossing functions at the step's end: a sign change ends the call
        // with IDID 4; with the event log the crossing monitor follows them.
        bool skipCrossings = false;
        if (nextEvent <= tn) {
            last = true;
            skipCrossings = !eventLog;
        }
        if (!skipCrossings && crossingsWanted) {
            cb[0] = 0;
            if (g(cb, &tn, y, gnew) != 0) {
                *t = tn;
                return fail(info);
            }
            *ncross += 1;
            if (eventLog) {
                crossMonInit(ng, gold, tc);
                crossMonMask(-1, *ng);
            }
            bool crossed = false;
            for (int j = 0; j < *ng; ++j) {
                if (gold[j] * gnew[j] <= 0.0) {
                    last = true;
                    *idid = 4;
                    crossed = true;
                    if (!eventLog) break;
                    crossMonMask(j, *ng);
                }
            }
            if (eventLog) {
                double eventTime = 0.0, eventBound = 0.0;
                const double reach = tn * 1.0000000000000222;
                if (crossed || (driverTimeEventWindow(&eventTime, &eventBound) &&
                                (reach >= eventTime || reach >= eventBound)))
                    crossMonPredict(ng, gold, gnew, tc, tn, nullptr, nullptr);
                crossMonAverage(ng, gold, tc);
            }
        }
        tc = tn;
    }
    // Phase 5, the call's end: time reached, continuation, last step size.
    *t = tn;
    word(info, kInfoStart) = 1;
    rargs->HU = hs;
    return 0;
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
