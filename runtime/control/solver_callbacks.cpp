/*
 * Implements the C-linkage callbacks through which the integration methods evaluate the model,
 * working on the calling thread's ControlState. Each one maps the method's scaled unknowns to
 * model states (x = xScale·y), evaluates the inputs, passes one dsblock request and divides the
 * results by xScale again. The fields callbackInfo, lastEvalTime and crossingEvaluated decide
 * whether the model starts from a fresh evaluation level or reuses one reached at the same time.
 * commonEntry always resets that level, while the crossing and Jacobian callbacks reset it only
 * when the time changes. Model failures go through modelFailure, except in AADSFD, which answers
 * through *ires.
 */
#include "runtime/control/solver_callbacks.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/nonfinite.hpp"

namespace krt {

namespace {

constexpr int kModelFailureCode = 12345;
constexpr int kImpossibleKindCode = -99;

// Bundles the thread data with its control state. The accessors point into the one signal vector
// at the state, derivative and input offsets, so whatever is written through x() is what the model
// reads.
struct Frame {
    KorvaneThreadData* d;
    ControlState& c;
    double* x() const { return c.signal + c.posX; }
    double* xd() const { return c.signal + c.posXd; }
    double* u() const { return c.signal + c.posU; }
    // The derivative input the requests read: the copy of xd in the pre-event vector.
    double* derivativeInput() const { return c.preEvent + c.posXd; }
};

// The control state belongs to the thread data, so each callback works on the instance of the
// thread that calls it.
Frame frame() {
    KorvaneThreadData* d = korvaneGetThreadData();
    return {d, d->simControl};
}

void evaluateInputs(Frame& f, double* t) {
    inputSignalsEval(&f.d->inputs, t, f.u());
}

// The methods integrate y = x / xScale; for example, xScale 1000 and y 2 give x = 2000. Reads neq
// values from y.
void unscaleStates(Frame& f, const double* y) {
    double* x = f.x();
    for (int i = 0; i < f.c.neq; ++i) x[i] = f.c.xScale[i] * y[i];
}

// Entry of the evaluating callbacks: inputs, counts, fresh evaluation level.
void commonEntry(Frame& f, const int* info, double* t) {
    ControlState& c = f.c;
    evaluateInputs(f, t);
    // info[2] == 1 is the stop query, which is not counted as an evaluation. Dynamics evaluations
    // are counted only when the basic integer struct is absent or its word 3 is zero.
    if (info[2] != 1) {
        ++c.rhsEvaluations;
        const auto* basicI = static_cast<const std::int32_t*>(getBasicIKorvaneStruct());
        if (!basicI || basicI[3] == 0) ++c.dynamicsEvaluations;
    }
    c.lastEvalTime = *t;
    // Word 0 set to zero makes the model start at a fresh evaluation level; words 1 and 2 carry
    // the method's request through unchanged.
    c.callbackInfo[0] = 0;
    c.callbackInfo[1] = info[1];
    c.callbackInfo[2] = info[2];
    // With the flag cleared, an AADSFH call at the same time sets it and reuses the level reached
    // here instead of resetting it.
    c.crossingEvaluated = 0;
}

// The model may change callbackInfo, for example word 2 in answer to the stop query, and the
// method reads its answer from info.
void copyInfoBack(const Frame& f, int* info) {
    for (int k = 0; k < 3; ++k) info[k] = f.c.callbackInfo[k];
}

// The model's failure in a callback: its code and routine for the error
// framework, and the routine and time for the driver, which names them when
// the model gave no message of its own.
int modelFailure(ControlState& c, double t, const char* routine) {
    // The earliest failure of the call is the one named.
    if (!c.failedEvaluation || t < c.failedEvaluationTime) {
        // Any routine name not listed here, "aadsff" included, is described as the derivatives
        // evaluation.
        const std::string_view r = routine;
        c.failedEvaluation = r == "AADSFH"   ? "crossing functions (AADSFH)"
                             : r == "AADSJ1" ? "Jacobian (AADSJ1)"
                             : r == "AADSJ2" ? "Jacobian (AADSJ2)"
                             : r == "AADSFI" ? "inline-integration residual (AADSFI)"
                                             : "derivatives (aadsff)";
        c.failedEvaluationTime = t;
    }
    // Always returns 1, which the callers pass on as their own result, so the method sees a failed
    // callback.
    int code = kModelFailureCode;
    krt::setErrorCode_(&code, routine);
    krt::errorRoutineName_(routine, static_cast<ftnlen>(std::strlen(routine)));
    return 1;
}

// The unknown-number message and error code of an impossible model kind.
void impossibleKind(const char* routine, int* ires) {
    // Reports the numbered message with one zero real and one zero integer and an empty text, then
    // tags the routine; *ires = -2 asks the method to stop.
    int kind = 2, number = kImpossibleKindCode;
    double reals[1] = {0.0};
    int ints[1] = {0};
    krt::dserrs_(&kind, &number, reals, ints, " ", 1);
    int code = kImpossibleKindCode;
    krt::setErrorCode_(&code, routine);
    krt::errorRoutineName_(routine, static_cast<ftnlen>(std::strlen(routine)));
    *ires = -2;
}

// The model writes its failure flag into result; out may be null when only the stop query is
// answered.
int derivatives(Frame& f, double* t, double* derivativeInput, double* out) {
    int result = 0;
    krt::dsblockDerivatives(&f.c.blockNumber, f.c.callbackInfo, t, f.x(), derivativeInput, f.u(), out, &result);
    return result;
}

// Shared by AADSJ1 (yprime and cj null) and AADSJ2. The model's matrix is stored column-major with
// leading dimension *nrowpd, so entry (i, j) is pd[j*ld + i].
int jacobian(int* info, double* t, double* y, double* yprime, double* pd, int* nrowpd, double* cj,
             const char* routine) {
    (void)info;
    Frame f = frame();
    ControlState& c = f.c;
    // At the same time the evaluation level and the crossing flag are kept; only a new time
    // restarts them.
    if (*t != c.lastEvalTime) {
        c.callbackInfo[0] = 0;
        c.crossingEvaluated = 0;
        c.lastEvalTime = *t;
    }
    unscaleStates(f, y);
    // Without yprime the model reads the pre-event derivative copy and gets coefficient 0.
    double* xdIn = f.derivativeInput();
    double coefficient = 0.0;
    if (yprime) {
        xdIn = f.xd();
        for (int i = 0; i < c.neq; ++i) xdIn[i] = c.xScale[i] * yprime[i];
        coefficient = *cj;
    }
    int result = 0;
    const int status = krt::dsblockJacobianSimple(&c.blockNumber, c.callbackInfo, t, f.x(), xdIn, f.u(), &coefficient,
                                             pd, nrowpd, &result);
    if (status != 0 || result != 0) return modelFailure(c, *t, routine);
    const int ld = *nrowpd;
    // For an ODE model the model returns only df/dx, so subtracting cj on the diagonal forms the
    // iteration matrix of the residual f − y'. The later scaling leaves diagonal entries
    // unchanged, so the order of the two loops does not matter there.
    if (yprime && c.modelKind == krt::kModelOde)
        for (int i = 0; i < c.neq; ++i) pd[i * ld + i] -= coefficient;
    // Converts to scaled unknowns: entry (i, j) is multiplied by xScale[j]/xScale[i]; for example,
    // xScale[j] = 10 and xScale[i] = 2 turn 4 into 20.
    for (int j = 0; j < c.neq; ++j)
        for (int i = 0; i < c.neq; ++i) pd[j * ld + i] *= c.xScale[j] / c.xScale[i];
    return 0;
}

}  // namespace

// Evaluates at the driver's stored point c.Y, c.T rather than at a point passed in by a method.
void scaledDerivativesAtCurrentPoint(ControlState& c, double* out, int* err) {
    Frame f{korvaneGetThreadData(), c};
    unscaleStates(f, c.Y);
    // A DAE model gets a zero derivative input here, so its residual is evaluated at x' = 0.
    if (c.modelKind == krt::kModelDae) std::memset(f.derivativeInput(), 0, size_t(c.neq) * sizeof(double));
    // The states were just written: evaluate afresh instead of reusing a level
    // reached at another point.
    c.callbackInfo[0] = 0;
    c.callbackInfo[2] = 0;
    *err = derivatives(f, &c.T, f.derivativeInput(), out);
    // The division is done whatever *err holds.
    for (int i = 0; i < c.neq; ++i) out[i] /= c.xScale[i];
}

}  // namespace krt

extern "C" {

// ODE models write directly into dy; other kinds go through c.F and are scaled into dy afterwards.
int aadsff(int* info, double* t, double* y, double* dy) {
    krt::Frame f = krt::frame();
    krt::ControlState& c = f.c;
    krt::commonEntry(f, info, t);
    krt::unscaleStates(f, y);
    const bool stopQuery = info[2] == 1;
    double* out = c.modelKind == krt::kModelOde ? dy : c.F;
    const int result = krt::derivatives(f, t, f.derivativeInput(), out);
    krt::copyInfoBack(f, info);
    if (result != 0) return krt::modelFailure(c, *t, "aadsff");
    // A stop query leaves dy untouched.
    if (stopQuery) return 0;  // answered without an evaluation
    for (int i = 0; i < c.neq; ++i) dy[i] = out[i] / c.xScale[i];
    return 0;
}

// For HDAE models the mask selects which parts of F are packed into fout; other kinds fill fout
// with all neq scaled derivatives.
int aadsffMexx(int* info, int* mask, double* t, double* y, double* fout) {
    krt::Frame f = krt::frame();
    krt::ControlState& c = f.c;
    krt::commonEntry(f, info, t);
    krt::unscaleStates(f, y);
    const bool stopQuery = info[2] == 1;
    int result = 0;
    if (c.modelKind == krt::kModelHdae) {
        // Only mask word 0 is turned into 0 or 1; words 1 and 2 pass to the selection as given.
        c.hdaeSelection[0] = mask[0] != 0 ? 1 : 0;
        c.hdaeSelection[3] = mask[1];
        c.hdaeSelection[4] = mask[2];
        result = krt::derivatives(f, t, f.derivativeInput(), c.F);
        if (result == 0 && !stopQuery) {
            // The constraint values are placed in F after the first nxMax entries.
            krt::dsblockHdaeConstraints(c.F + c.nxMax);
            const int* nf = c.nf;
            const int* e = c.nfEff;
            // Packs the effective counts contiguously: nfEff[0] scaled derivatives, then nfEff[3]
            // unscaled values of part 3 read after the full nf[0..2] block, then part 4 read after
            // nf[0..3].
            if (mask[0])
                for (int i = 0; i < e[0]; ++i) fout[i] = c.F[i] / c.xScale[i];
            if (mask[1])
                for (int j = 0; j < e[3]; ++j) fout[e[0] + j] = c.F[nf[0] + nf[1] + nf[2] + j];
            if (mask[2])
                for (int j = 0; j < e[4]; ++j) fout[e[0] + e[3] + j] = c.F[nf[0] + nf[1] + nf[2] + nf[3] + j];
        }
    } else {
        result = krt::derivatives(f, t, f.derivativeInput(), fout);
        if (result == 0 && !stopQuery)
            for (int i = 0; i < c.neq; ++i) fout[i] /= c.xScale[i];
    }
    krt::copyInfoBack(f, info);
    return result != 0 ? krt::modelFailure(c, *t, "aadsff") : 0;
}

int AADSFH(int* /*info*/, double* t, double* y, double* g) {
    krt::Frame f = krt::frame();
    krt::ControlState& c = f.c;
    if (*t != c.lastEvalTime) {
        c.callbackInfo[0] = 0;
        c.crossingEvaluated = 1;
        c.lastEvalTime = *t;
        // The inputs are evaluated only when the time changes; at the same time the values from
        // the previous evaluation are used.
        krt::evaluateInputs(f, t);
    } else if (c.crossingEvaluated) {
        c.callbackInfo[0] = 0;  // same time, possibly other states: evaluate again
    } else {
        c.crossingEvaluated = 1;
    }
    c.lastCrossingEvalTime = *t;
    krt::unscaleStates(f, y);
    // A DAE model's crossings see the last derivative the methods wrote into xd.
    if (c.modelKind == krt::kModelDae) std::memcpy(f.derivativeInput(), f.xd(), size_t(c.neq) * sizeof(double));
    int result = 0;
    krt::dsblockCrossings(&c.blockNumber, c.callbackInfo, t, f.x(), f.derivativeInput(), f.u(), g, &result);
    if (result != 0) return krt::modelFailure(c, *t, "AADSFH");
    // Every method with a root finder evaluates its crossing functions here.
    // A value that is not finite has no sign to watch: the evaluation fails,
    // and the driver ends the run when the method returns, naming the
    // earliest time such a value was seen at.
    if (const int bad = krt::firstNonFinite(g, c.nz); bad >= 0) {
        // Keeps the earliest time, and stores the index one-based so that 0 can mean none found.
        if (c.nonFiniteCrossing == 0 || *t < c.nonFiniteCrossingTime) {
            c.nonFiniteCrossing = bad + 1;
            c.nonFiniteCrossingTime = *t;
            c.nonFiniteCrossingValue = g[bad];
        }
        return krt::modelFailure(c, *t, "AADSFH");
    }
    return 0;
}

int AADSFD(int* info, double* t, double* y, double* yprime, double* delta, int* ires) {
    krt::Frame f = krt::frame();
    krt::ControlState& c = f.c;
    krt::commonEntry(f, info, t);
    krt::unscaleStates(f, y);
    const bool stopQuery = info[2] == 1;
    int result = 0;
    switch (c.modelKind) {
        // ODE residual in scaled form: delta = f/xScale − y'; for example, f 6, xScale 2 and y' 1
        // give 2.
        case 0:
            result = krt::derivatives(f, t, f.derivativeInput(), delta);
            if (result == 0 && !stopQuery)
                for (int i = 0; i < c.neq; ++i) delta[i] = delta[i] / c.xScale[i] - yprime[i];
            break;
        // The DAE model takes the unscaled y' as its derivative input and returns the residual
        // itself.
        case 1: {
            double* xd = f.xd();
            for (int i = 0; i < c.neq; ++i) xd[i] = c.xScale[i] * yprime[i];
            result = krt::derivatives(f, t, xd, delta);
            if (result == 0 && !stopQuery)
                for (int i = 0; i < c.neq; ++i) delta[i] /= c.xScale[i];
            break;
        }
        case 2: {
            result = krt::derivatives(f, t, f.derivativeInput(), c.F);
            if (result == 0 && !stopQuery) {
                krt::dsblockHdaeConstraints(c.F + c.nxMax);
                const int* nf = c.nf;
                const int* e = c.nfEff;
                for (int i = 0; i < e[0]; ++i) delta[i] = c.F[i] / c.xScale[i] - yprime[i];
                int to = e[0];
                int from = nf[0];
                // Copies groups 1 to 4: each takes nfEff[g] entries into delta but skips nf[g]
                // entries in F. For example, nf = {3,2,…} and nfEff = {3,1,…} put group 1 from
                // F[3] into delta[3], and group 2 starts at F[5] and delta[4].
                for (int g = 1; g < 5; ++g) {
                    for (int j = 0; j < e[g]; ++j) delta[to + j] = c.F[from + j];
                    to += e[g];
                    from += nf[g];
                }
            }
            break;
        }
        case krt::kModelInlineDae:
            // An inline model has no residual; its step-event query is
            // answered without an evaluation.
            if (stopQuery) {
                result = krt::derivatives(f, t, f.derivativeInput(), nullptr);
                break;
            }
            [[fallthrough]];
        default:
            krt::copyInfoBack(f, info);
            krt::impossibleKind("AADSFD", ires);
            return 1;
    }
    krt::copyInfoBack(f, info);
    // A model failure here is not fatal: *ires = -1 lets the method retry, the callback still
    // returns 0, and modelFailure does not record it.
    if (result != 0) {
        KorvaneMessageKorvane("Solver will attempt to handle this problem.\n");
        *ires = -1;
    } else {
        *ires = 0;
    }
    return 0;
}

// Residual of an inline-integration model: the method's xd and iteration unknowns w are placed in
// one slice and updated in place by the model.
int AADSFI(int* info, double* t, double* x, double* xd, double* w, int* nw, int* ires) {
    krt::Frame f = krt::frame();
    krt::ControlState& c = f.c;
    krt::commonEntry(f, info, t);
    if (c.modelKind != krt::kModelInlineDae) {
        krt::copyInfoBack(f, info);
        krt::impossibleKind("AADSFI", ires);
        return 1;
    }
    // More iteration unknowns than inlineLimit: message 76 with both counts, *ires = -2, and 0 as
    // the callback result.
    if (*nw > c.inlineLimit) {
        int kind = 2, number = 76;
        double reals[1] = {0.0};
        int ints[2] = {*nw, c.inlineLimit};
        krt::dserrs_(&kind, &number, reals, ints, " ", 1);
        krt::copyInfoBack(f, info);
        *ires = -2;
        return 0;
    }
    const int n = c.neq;
    // A negative *nw is treated as no iteration unknowns.
    const int nIter = std::max(*nw, 0);
    double* slice = f.xd();
    std::memcpy(slice, xd, size_t(n) * sizeof(double));
    // The iteration unknowns lie nxMax entries after the derivatives in the signal vector.
    std::memcpy(slice + c.nxMax, w, size_t(nIter) * sizeof(double));
    int result = 0;
    // States are passed from x unscaled, unlike the other callbacks.
    krt::dsblockDerivatives(&c.blockNumber, c.callbackInfo, t, x, slice, f.u(), c.F, &result);
    // The model's updated derivatives and iteration unknowns are copied back to the method.
    std::memcpy(xd, slice, size_t(n) * sizeof(double));
    std::memcpy(w, slice + c.nxMax, size_t(nIter) * sizeof(double));
    krt::copyInfoBack(f, info);
    if (result != 0) {
        *ires = -2;
        return krt::modelFailure(c, *t, "AADSFI");
    }
    *ires = 0;
    return 0;
}

// ODE Jacobian: no y' and no coefficient.
int AADSJ1(int* info, double* t, double* y, double* pd, int* nrowpd, double* /*rpar*/, int* /*ipar*/) {
    return krt::jacobian(info, t, y, nullptr, pd, nrowpd, nullptr, "AADSJ1");
}

// DAE iteration matrix with coefficient cj.
int AADSJ2(int* info, double* t, double* y, double* yprime, double* pd, int* nrowpd, double* cj, double* /*rpar*/,
           int* /*ipar*/) {
    return krt::jacobian(info, t, y, yprime, pd, nrowpd, cj, "AADSJ2");
}

}  // extern "C"
