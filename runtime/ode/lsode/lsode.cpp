// LSODE's driver: the INFO words turned into the method flag, task and
// options, the argument checks, the work layout, the first step size, the
// output tasks, stop queries after accepted steps and the statistics.
#include "runtime/ode/lsode/lsode.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/integration/integration_context.hpp"
#include "runtime/ode/lsode/lsode_step.hpp"
#include "runtime/ode/lsode/nordsieck.hpp"
#include "runtime/ode/lsode/nordsieck_driver.hpp"

namespace krt {
namespace lsode {

// 20 fixed words, MAXORD+1 history columns, the matrix (n*n+2 for MITER 1 or 2, (2ml+mu+1)*n+2 for
// banded), and 3n for EWT, SAVF and ACOR; n 3, MF 21, MAXORD 5 give 20+18+11+9 = 58.
int realWorkLength(int n, int mf, int maxord, int ml, int mu) {
    const int miter = mf % 10;
    const int lenwm = miter == 0 ? 0 : (miter <= 2 ? n * n + 2 : (2 * ml + mu + 1) * n + 2);
    return 20 + (maxord + 1) * n + lenwm + 3 * n;
}

// Twenty words, plus n when MITER is nonzero.
int intWorkLength(int n, int mf) { return mf % 10 == 0 ? 20 : 20 + n; }

}  // namespace lsode

namespace {

// kMxstep caps steps per call; kMxhnil caps the printed too-small-step warnings.
constexpr int kMxstep = 500;
constexpr int kMxhnil = 10;
constexpr int kRepeatLimit = 5;   // first calls with TOUT = T, and illegal calls in a row

// Message numbers only LSODE prints (the shared input checks are IntegratorMessage).
enum Message : int {
    kMsgMaxord = 3,
    kMsgToutBehind = 11,
    kMsgToutTooClose = 14,
    kMsgMl = 16,
    kMsgMu = 17,
    kMsgRepeatedIllegal = 22,
    kMsgWeightDuringRun = 34,
    kMsgStepTooSmall = 36,
    kMsgHmin = 42,
    kMsgWeightAtStart = 43,
    kMsgStepWarningsSuppressed = 50,
};

}  // namespace

int nordsieckFatal(NordsieckCall& c) {
    errorRoutineName_(c.ext.tag(), 6);
    // The start word -1 makes nordsieckDrive refuse every later call until the caller resets it.
    c.info[kInfoStart - 1] = -1;
    return 1;
}

int nordsieckIllegal(NordsieckCall& c, int number, const double* reals, const int* ints) {
    c.s.ILLIN += 1;
    // ILLIN counts illegal calls since the last normal or error return; the fifth prints message
    // 22 without values.
    if (c.s.ILLIN >= kRepeatLimit) {
        number = kMsgRepeatedIllegal;
        reals = nullptr;
        ints = nullptr;
    }
    rpderr_(&number, reals, ints);
    return nordsieckFatal(c);
}

int nordsieckInterpolate(NordsieckCall& c, double t, double* y) {
    const int k = 0;
    return RPDOZ3(c.s, &t, &k, c.yh(), &c.s.NYH, y);
}

namespace {

int fatal(NordsieckCall& c) { return nordsieckFatal(c); }

int illegal(NordsieckCall& c, int number, const double* reals = nullptr, const int* ints = nullptr) {
    return nordsieckIllegal(c, number, reals, ints);
}

void writeStatistics(NordsieckCall& c) {
    LsodeState& s = c.s;
    c.rw[10] = s.HU;
    c.rw[11] = s.H;
    c.rw[12] = s.TN;
    c.iw[10] = s.NST;
    c.iw[11] = s.NFE;
    c.iw[12] = s.NJE;
    c.iw[13] = s.NQU;
    c.iw[14] = s.NQ;
    c.iargs->NQU = s.NQU;
    c.iargs->NQ = s.NQ;
    c.iargs->NFE = s.NFE;
    c.iargs->NJE = s.NJE;
    c.iargs->NST = s.NST;
    c.iargs->IMXER = c.iw[15];
    c.rargs->HU = s.HU;
    c.rargs->H = s.H;
    c.rargs->TOLSF = c.rw[13];
    c.rargs->TN = s.TN;
    c.ext.statistics(c);
}

int stopQuery(NordsieckCall& c, double time, bool& answer) { return c.ext.stopQuery(c, time, answer); }

}  // namespace

// A normal return (IDID 1, 2, 3, 4, 5 or 14).
int nordsieckNormalReturn(NordsieckCall& c, bool queried) {
    LsodeState& s = c.s;
    s.ILLIN = 0;
    // 2 when TCRIT was hit, 1 for one-step tasks, 3 when TOUT was reached; a root result
    // overrides, and an answered stop query makes it 5.
    int idid = c.ihit ? 2 : ((c.itask == 2 || c.itask == 5) ? 1 : 3);
    if (c.rootIdid != 0) idid = c.rootIdid;
    if (queried) {
        idid = 5;
    } else if (c.iw[2] == 1) {
        c.iw[2] = 0;
        if (c.word(kInfoStepEvent)) {
            bool stop = false;
            if (stopQuery(c, *c.t, stop) != 0) return fatal(c);
            if (stop) idid = 5;
        }
    } else if (c.interpolatedInside) {
        c.iw[2] = 1;
    }
    *c.idid = idid;
    c.info[kInfoStart - 1] = 1;
    writeStatistics(c);
    return 0;
}

namespace {

int normalReturn(NordsieckCall& c, bool queried) { return nordsieckNormalReturn(c, queried); }

int errorReturn(NordsieckCall& c, int idid) {
    LsodeState& s = c.s;
    // Error returns report Y from history column 1 at TN.
    std::copy(c.yh(), c.yh() + c.n, c.y);
    *c.t = s.TN;
    s.ILLIN = 0;
    *c.idid = idid;
    c.info[kInfoStart - 1] = -1;
    writeStatistics(c);
    return 0;
}

// Y at TOUT by interpolation, T = TOUT; the pending query marks whether the
// point is the end of the last step.
int interpolateAtTout(NordsieckCall& c) {
    if (nordsieckInterpolate(c, c.tout, c.y) != 0) return 1;
    *c.t = c.tout;
    // Only a TOUT equal to TN is the end of a step, so only then is a query pending.
    c.iw[2] = c.s.TN == c.tout ? 1 : 0;
    c.interpolatedInside = c.s.TN != c.tout;
    return 0;
}

// Return at the end of the last step (at TCRIT when it was hit).
int returnAtTn(NordsieckCall& c) {
    std::copy(c.yh(), c.yh() + c.n, c.y);
    *c.t = c.s.TN;
    // T is reported as TCRIT itself, though TN may differ from it by the tolerance of tcritHit.
    if ((c.itask == 4 || c.itask == 5) && c.ihit) *c.t = c.tcrit;
    return normalReturn(c, false);
}

bool tcritHit(const NordsieckCall& c) {
    const LsodeState& s = c.s;
    // Within 100 roundoff units of |TN| + |H|: about 2.4e-14 for TN = 1, H = 0.1.
    return std::fabs(s.TN - c.tcrit) <= 100.0 * s.UROUND * (std::fabs(s.TN) + std::fabs(s.H));
}

// Shortens the next step so that it does not pass TCRIT.
void approachTcrit(NordsieckCall& c) {
    LsodeState& s = c.s;
    // A step that would pass TCRIT by more than 4 roundoff units is shortened to land just short
    // of it; JSTART -2 tells the stepper H changed.
    if ((s.TN + s.H * (1.0 + 4.0 * s.UROUND) - c.tcrit) * s.H > 0.0) {
        s.H = (c.tcrit - s.TN) * (1.0 - 4.0 * s.UROUND);
        // A pending reload of the coefficients (JSTART -1) rescales too.
        if (s.JSTART >= 0) s.JSTART = -2;
    }
}

// The weights from YH column 1, inverted; false (after message 34 or 43)
// when one is not positive.
bool weights(NordsieckCall& c, bool atStart) {
    LsodeState& s = c.s;
    double* ewt = c.ewt();
    odeErrorWeights_(c.n, c.itol, c.rtol, c.atol, c.yh(), ewt);
    for (int i = 0; i < c.n; ++i) {
        if (ewt[i] > 0.0) continue;
        const int index = i + 1;
        if (atStart) {
            illegal(c, kMsgWeightAtStart, &ewt[i], &index);
        } else {
            const double reals[2] = {s.TN, ewt[i]};
            int number = kMsgWeightDuringRun;
            rpderr_(&number, reals, &index);
            fatal(c);
        }
        return false;
    }
    // Inverted so that later code multiplies, as in acor[i]*ewt[i].
    for (int i = 0; i < c.n; ++i) ewt[i] = 1.0 / ewt[i];
    return true;
}

// The INFO words as method flag, tolerance kind and task; the optional inputs
// into RWORK and IWORK.
void deriveSettings(NordsieckCall& c) {
    const bool band = c.word(kInfoBanded);
    c.itol = c.word(kInfoVectorTol) ? 4 : 1;
    const bool oneStep = c.word(kInfoIntermediate);
    const bool tstop = c.word(kInfoTstop);
    // Tasks: 1 to TOUT, 4 to TOUT without passing TSTOP, 2 one step, 5 one step without passing
    // TSTOP.
    c.itask = oneStep ? (tstop ? 5 : 2) : (tstop ? 4 : 1);
    // RWORK positions 0, 4, 5 and 6 hold TSTOP, H0, HMAX and HMIN, zero when not given; IWORK 0
    // and 1 the band widths.
    c.rw[0] = tstop ? c.rargs->TSTOP : 0.0;
    c.rw[4] = c.word(kInfoH0) ? c.rargs->H0 : 0.0;
    c.rw[5] = c.word(kInfoHmax) ? c.rargs->HMAX : 0.0;
    c.rw[6] = c.word(kInfoHmin) ? c.rargs->HMIN : 0.0;
    c.iw[0] = band ? c.iargs->ML : 0;
    c.iw[1] = band ? c.iargs->MU : 0;
    c.ext.settings(c);
}

// The first step size from the tolerances and f at the start.
bool firstStep(NordsieckCall& c, double& h0) {
    LsodeState& s = c.s;
    const double t = *c.t;
    const double tdist = std::fabs(c.tout - t);
    const double w0 = std::max(std::fabs(t), std::fabs(c.tout));
    // TOUT must be more than 2 roundoff units of the larger of |T| and |TOUT| away from T.
    if (tdist < 2.0 * s.UROUND * w0) {
        const double reals[2] = {c.tout, t};
        illegal(c, kMsgToutTooClose, reals);
        return false;
    }
    const bool rvec = c.itol == 3 || c.itol == 4;
    const bool avec = c.itol == 2 || c.itol == 4;
    double tol = c.rtol[0];
    if (rvec)
        for (int i = 0; i < c.n; ++i) tol = std::max(tol, c.rtol[i]);
    // All relative tolerances zero: tol comes from atol/|y| over nonzero components.
    if (tol <= 0.0) {
        for (int i = 0; i < c.n; ++i) {
            const double ayi = std::fabs(c.y[i]);
            if (ayi != 0.0) tol = std::max(tol, c.atol[avec ? i : 0] / ayi);
        }
    }
    tol = std::min(std::max(tol, 100.0 * s.UROUND), 0.001);
    const double ydot = c.ext.norm(c.n, c.yh() + s.NYH, c.ewt());
    // Column 2 still holds unscaled f here. tol 1e-3, w0 10 and ydot 0 give sum 10 and h0 about
    // 0.316, then capped by tdist.
    const double sum = 1.0 / (tol * w0 * w0) + tol * ydot * ydot;
    h0 = std::min(1.0 / std::sqrt(sum), tdist);
    h0 = std::copysign(h0, c.tout - t);
    return true;
}

// Checks and set-up of a first call; 1 after illegal input or a failure,
// -1 for the quiet return with TOUT = T, 0 ready to step.
int firstCall(NordsieckCall& c) {
    LsodeState& s = c.s;
    s.INIT = 0;
    if (c.tout == *c.t) {
        // NTREP counts consecutive first calls with TOUT = T; the fifth is illegal.
        s.NTREP += 1;
        if (s.NTREP < kRepeatLimit) {
            *c.idid = 3;  // T = TOUT reached; a stale IDID would tell another outcome
            return -1;
        }
        return illegal(c, kMsgInfiniteLoop, c.t);
    }
    s.NTREP = 0;
    if (c.n <= 0) return illegal(c, kMsgNeq, nullptr, &c.n);
    s.N = c.n;
    if (c.ext.methodChecks(c) != 0) return 1;
    double h0 = c.rw[4];
    // A given H0 pointing away from TOUT is illegal.
    if ((c.tout - *c.t) * h0 < 0.0) {
        const double reals[2] = {c.tout, *c.t};
        return illegal(c, kMsgToutBehind, reals);
    }
    const double hmax = c.rw[5];
    if (hmax < 0.0) return illegal(c, kMsgHmax, &hmax);
    // HMXI 0 means no step bound.
    s.HMXI = hmax > 0.0 ? 1.0 / hmax : 0.0;
    s.HMIN = c.rw[6];
    if (s.HMIN < 0.0) return illegal(c, kMsgHmin, &s.HMIN);
    s.NYH = c.n;
    s.LIWM = 1;
    int lenrw = 0, leniw = 0;
    c.ext.layout(c, lenrw, leniw);
    c.iw[16] = lenrw;
    c.iw[17] = leniw;
    if (c.lrw < lenrw) {
        const int ints[2] = {lenrw, c.lrw};
        return illegal(c, kMsgRealWork, nullptr, ints);
    }
    if (c.liw < leniw) {
        const int ints[2] = {leniw, c.liw};
        return illegal(c, kMsgIntWork, nullptr, ints);
    }
    const bool rvec = c.itol == 3 || c.itol == 4;
    const bool avec = c.itol == 2 || c.itol == 4;
    for (int i = 0; i < c.n; ++i) {
        if (c.rtol[rvec ? i : 0] < 0.0) return illegal(c, kMsgRtol);
        if (c.atol[avec ? i : 0] < 0.0) return illegal(c, kMsgAtol);
    }

    // Set-up: f at the start, the weights, the first step size.
    s.UROUND = kNordsieckUround;
    c.iw[2] = 0;
    s.TN = *c.t;
    if (c.itask == 4 || c.itask == 5) {
        c.tcrit = c.rw[0];
        // TCRIT may not lie between T and TOUT: T 0, TOUT 1, TCRIT 0.5 give (0.5-1)*(1-0) < 0.
        if ((c.tcrit - c.tout) * (c.tout - *c.t) < 0.0) {
            const double reals[2] = {c.tcrit, c.tout};
            return illegal(c, kMsgTstopBeforeTout, reals);
        }
        // A given H0 that passes TCRIT is cut to reach it.
        if (h0 != 0.0 && (*c.t + h0 - c.tcrit) * h0 > 0.0) h0 = c.tcrit - *c.t;
    }
    s.JSTART = 0;
    if (s.MITER > 0) c.wm()[0] = std::sqrt(s.UROUND);
    s.NHNIL = s.NST = s.NJE = s.NSLAST = s.NQU = 0;
    s.HU = 0.0;
    s.CCMAX = 0.3;
    s.MAXCOR = 3;
    s.MSBP = 20;
    s.MXNCF = 10;
    c.ext.setUp(c);
    double* yh = c.yh();
    // f at the start fills history column 2, Y column 1.
    if (c.cb.f(c.cb.info, c.t, c.y, yh + s.NYH) != 0) return fatal(c);
    s.NFE = 1;
    std::copy(c.y, c.y + c.n, yh);
    s.NQ = 1;
    s.H = 1.0;
    if (!weights(c, true)) return 1;
    if (h0 == 0.0 && !firstStep(c, h0)) return 1;
    // rh > 1 when |h0| exceeds HMAX; h0 is then scaled down to HMAX.
    const double rh = std::fabs(h0) * s.HMXI;
    if (rh > 1.0) h0 /= rh;
    s.H = h0;
    // Column 2 becomes h0*f, the Nordsieck scaling.
    for (int i = 0; i < c.n; ++i) yh[s.NYH + i] *= h0;
    return c.ext.started(c);
}

// Task logic of a continuation call: 1 fatal, 2 returned, 0 step on.
int continuation(NordsieckCall& c) {
    LsodeState& s = c.s;
    // NSLAST marks this call's starting step count, so MXSTEP limits steps per call.
    s.NSLAST = s.NST;
    if (const int r = c.ext.continued(c); r != 0) return r;
    if (c.itask == 1 || c.itask == 4) {
        if (c.itask == 4) {
            c.tcrit = c.rw[0];
            if ((s.TN - c.tcrit) * s.H > 0.0) {
                const double reals[2] = {c.tcrit, s.TN};
                return illegal(c, kMsgTstopBehindT, reals);
            }
            if ((c.tcrit - c.tout) * s.H < 0.0) {
                const double reals[2] = {c.tcrit, c.tout};
                return illegal(c, kMsgTstopBeforeTout, reals);
            }
        }
        // The last step already passed TOUT: interpolate and return without stepping.
        if ((s.TN - c.tout) * s.H >= 0.0) {
            if (interpolateAtTout(c) != 0) return fatal(c);
            return normalReturn(c, false) != 0 ? 1 : 2;
        }
        if (c.itask == 1) return 0;
    } else if (c.itask == 2) {
        return 0;
    } else {
        c.tcrit = c.rw[0];
        if ((s.TN - c.tcrit) * s.H > 0.0) {
            const double reals[2] = {c.tcrit, s.TN};
            return illegal(c, kMsgTstopBehindT, reals);
        }
    }
    // Tasks 4 and 5 return at once when TN is already at TCRIT.
    c.ihit = tcritHit(c);
    if (c.ihit) return returnAtTn(c) != 0 ? 1 : 2;
    approachTcrit(c);
    return 0;
}

// The steps until the task is done.
int integrate(NordsieckCall& c, bool firstPass) {
    LsodeState& s = c.s;
    // The first pass skips the query and weights that firstCall just handled.
    bool skipWeights = firstPass;
    for (;;) {
        if (!skipWeights) {
            if (c.iw[2] == 1) {
                c.iw[2] = 0;
                if (c.word(kInfoStepEvent)) {
                    // The query sees Y at TN from history column 1; a stop returns with IDID 5.
                    std::copy(c.yh(), c.yh() + c.n, c.y);
                    bool stop = false;
                    if (stopQuery(c, s.TN, stop) != 0) return fatal(c);
                    if (stop) {
                        *c.t = s.TN;
                        return normalReturn(c, true);
                    }
                }
                c.cb.info[1] = 0;
                c.cb.info[2] = 0;
            }
            c.ext.beforeStep(c);
            // MXSTEP steps in this call end with IDID -1.
            if (s.NST - s.NSLAST >= s.MXSTEP) return errorReturn(c, -1);
            if (!weights(c, false)) return 1;
        }
        skipWeights = false;
        const double tolsf = s.UROUND * c.ext.norm(c.n, c.yh(), c.ewt());
        // Tolerances below roundoff end with IDID -2 and a reported scale factor.
        if (c.ext.tooMuchAccuracy(tolsf, c.rw[13])) return errorReturn(c, -2);
        // An H too small to move TN is warned about at most MXHNIL times, with a suppression note
        // on the last.
        if (s.TN + s.H == s.TN) {
            s.NHNIL += 1;
            if (s.NHNIL <= s.MXHNIL) {
                const double reals[2] = {s.TN, s.H};
                int number = kMsgStepTooSmall;
                rpderr_(&number, reals, nullptr);
                if (s.NHNIL == s.MXHNIL) {
                    number = kMsgStepWarningsSuppressed;
                    rpderr_(&number, nullptr, &s.MXHNIL);
                }
            }
        }
        if (c.ext.step(c) != 0) return fatal(c);
        c.iw[2] = 1;
        if (s.KFLAG < 0) {
            const double* acor = c.acor();
            const double* ewt = c.ewt();
            int imxer = 1;
            double big = 0.0;
            // IMXER is the 1-based component with the largest weighted correction; the first wins
            // ties.
            for (int i = 0; i < c.n; ++i) {
                const double size = std::fabs(acor[i] * ewt[i]);
                if (size > big) {
                    big = size;
                    imxer = i + 1;
                }
            }
            c.iw[15] = imxer;
            // KFLAG -1 gives IDID -6, other failures -7.
            return errorReturn(c, s.KFLAG == -1 ? -6 : -7);
        }
        s.INIT = 1;
        // A nonzero result ends the call: 1 as a failure, other codes as a return already made.
        if (const int r = c.ext.afterStep(c); r != 0) return r == 1 ? 1 : 0;
        switch (c.itask) {
            case 1:
                if ((s.TN - c.tout) * s.H < 0.0) continue;
                if (interpolateAtTout(c) != 0) return fatal(c);
                return normalReturn(c, false);
            case 2: return returnAtTn(c);
            case 4:
                if ((s.TN - c.tout) * s.H >= 0.0) {
                    if (interpolateAtTout(c) != 0) return fatal(c);
                    return normalReturn(c, false);
                }
                c.ihit = tcritHit(c);
                if (c.ihit) return returnAtTn(c);
                approachTcrit(c);
                continue;
            // Task 5: one step, with ihit telling returnAtTn whether to report TCRIT.
            default:
                c.ihit = tcritHit(c);
                return returnAtTn(c);
        }
    }
}

}  // namespace

int nordsieckDrive(NordsieckCall& c) {
    LsodeState& s = c.s;
    int* info = c.info;
    if (info[kInfoStart - 1] == -1) return illegal(c, kMsgInfoMinusOne, c.t);
    for (int k = 1; k <= kInfoWords; ++k)
        if (c.ext.readsWord(k) && info[k - 1] != 0 && info[k - 1] != 1) return illegal(c, kMsgInfoWord);
    deriveSettings(c);
    if (info[kInfoStart - 1] == 1) {
        // INIT becomes 1 only after an accepted step, so a continuation before one is refused.
        if (s.INIT == 0) return illegal(c, kMsgNotStarted);
        c.n = s.N;
        const int r = continuation(c);
        if (r == 1) return 1;
        if (r == 2) return 0;
        return integrate(c, false);
    }
    const int r = firstCall(c);
    if (r == -1) return 0;
    if (r != 0) return 1;
    return integrate(c, true);
}

namespace {

// LSODE: the method flag from INFO, one method for the whole integration.
class LsodeExtension final : public NordsieckDriverExtension {
public:
    const char* tag() const override { return "RPDOB1"; }
    bool readsWord(int k) const override { return (k >= 1 && k <= 9) || (k >= 16 && k <= 19); }
    void settings(NordsieckCall& c) override {
        const bool other = c.word(kInfoOtherCorrector);
        const bool band = c.word(kInfoBanded);
        // MF: tens digit the method (1 Adams, 2 BDF), units digit MITER; a given Jacobian is 1
        // (full) or 4 (band), otherwise 2 or 5; stiff, banded, no Jacobian and no other corrector
        // give 25.
        const int newton = c.word(kInfoJacobian) ? (band ? 4 : 1) : (band ? 5 : 2);
        if (c.word(kInfoStiff)) c.mf = other ? 20 : 20 + newton;
        else c.mf = other ? 10 + newton : 10;
        c.iw[4] = c.word(kInfoMaxOrd) ? c.iargs->MAXORD : 0;
        c.iw[5] = 0;
        c.iw[6] = 0;
    }
    int methodChecks(NordsieckCall& c) override {
        LsodeState& s = c.s;
        s.METH = c.mf / 10;
        s.MITER = c.mf - 10 * s.METH;
        if (s.MITER == 4 || s.MITER == 5) {
            // Band widths must lie in 0..n-1.
            if (c.iw[0] < 0 || c.iw[0] >= c.n) return illegal(c, kMsgMl, nullptr, &c.iw[0]);
            if (c.iw[1] < 0 || c.iw[1] >= c.n) return illegal(c, kMsgMu, nullptr, &c.iw[1]);
        }
        int maxord = c.iw[4];
        if (maxord < 0) return illegal(c, kMsgMaxord, nullptr, &maxord);
        // MAXORD 0 means the largest: 12 for Adams, 5 for BDF.
        if (maxord == 0) maxord = 100;
        s.MAXORD = std::min(maxord, s.METH == 1 ? 12 : 5);
        s.MXSTEP = kMxstep;
        s.MXHNIL = kMxhnil;
        return 0;
    }
    void layout(NordsieckCall& c, int& lenrw, int& leniw) override {
        LsodeState& s = c.s;
        // 1-based RWORK layout: YH from word 21, then WM, EWT, SAVF and ACOR; n 3, MF 21, MAXORD 5
        // give LWM 39, LEWT 50, LSAVF 53, LACOR 56 and length 58.
        s.LYH = 21;
        s.LWM = s.LYH + (s.MAXORD + 1) * s.NYH;
        const int lenwm = lsode::realWorkLength(c.n, c.mf, s.MAXORD, c.iw[0], c.iw[1]) - 20 -
                          (s.MAXORD + 1) * c.n - 3 * c.n;
        s.LEWT = s.LWM + lenwm;
        s.LSAVF = s.LEWT + c.n;
        s.LACOR = s.LSAVF + c.n;
        lenrw = s.LACOR + c.n - 1;
        leniw = lsode::intWorkLength(c.n, c.mf);
    }
    double norm(int n, const double* v, const double* w) const override { return odeWrmsNorm_(n, v, w); }
    bool tooMuchAccuracy(double tolsf, double& reported) const override {
        if (tolsf <= 1.0) return false;
        // The reported scale factor is twice the excess.
        reported = 2.0 * tolsf;
        return true;
    }
    // F in its stop-query mode; the vector it gets is SAVF, which the next
    // step overwrites before reading.
    int stopQuery(NordsieckCall& c, double time, bool& answer) override {
        // Mode word 2 set to 1 asks f for a stop decision; f leaves it at 1 to stop.
        c.cb.info[2] = 1;
        double tq = time;
        if (c.cb.f(c.cb.info, &tq, c.y, c.savf()) != 0) return 1;
        answer = c.cb.info[2] == 1;
        c.cb.info[1] = 0;
        c.cb.info[2] = 0;
        return 0;
    }
    int step(NordsieckCall& c) override {
        return lsodeStep_(c.s, c.y, c.yh(), c.ewt(), c.savf(), c.acor(), c.wm(), c.iw, c.cb, &lsodeJac_, &odeSolve_);
    }
};

}  // namespace

int RPDOB1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol, double* atol,
           IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw, int* iwork,
           int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac, IntegrationContext* ctx) {
    // Without a record it returns 1 and prints nothing.
    if (!ctx || !ctx->state) return 1;  // no record to keep the integration in
    int cinfo[3] = {0, 0, 0};
    LsodeExtension ext;
    NordsieckCall c{methodState<LsodeState>(*ctx), {f, jac, cinfo, rpar, ipar, ctx}, ext, *neq, t, y, *tout, info,
                    rtol, atol, rargs, iargs, idid, rwork, iwork, *lrw, *liw};
    return nordsieckDrive(c);
}

}  // namespace krt
