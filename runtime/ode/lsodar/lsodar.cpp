// LSODAR's driver: the Nordsieck driver with the method left to the step's
// switching, a work layout for both methods and the crossing functions, the
// root checks at the start, at continuation calls and after every step, and
// the stop query through the model.
#include "runtime/ode/lsodar/lsodar.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/base/error_tables.hpp"
#include "runtime/integration/step_point.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/ode/lsodar/lsodar_roots.hpp"
#include "runtime/ode/lsodar/lsodar_step.hpp"
#include "runtime/ode/lsode/nordsieck.hpp"
#include "runtime/ode/lsode/nordsieck_driver.hpp"

namespace krt {
namespace {

constexpr int kAdamsMaxOrder = 12;
constexpr int kBdfMaxOrder = 5;

// Banded Jacobians (JT 4, 5) need (2 ML + MU + 1) N + 2 words, full ones N*N + 2; for N = 10, ML =
// MU = 1 that is 42 instead of 102.
int matrixLength(int n, int jt, int ml, int mu) {
    return (jt == 4 || jt == 5) ? (2 * ml + mu + 1) * n + 2 : n * n + 2;
}

// A maximum order as given (0: the method's maximum), at most the method's.
int bounded(int order, int most) { return order <= 0 ? most : std::min(order, most); }

}  // namespace

namespace lsodar {

// Three NG-long crossing-function arrays start at word 21; the Adams and BDF layouts are sized and
// the larger taken, plus 3N for EWT, SAVF and ACOR. For N = 2, NG = 1, JT = 2, default orders: lyh
// = 24, len1n = 49, len1s = 41, so 49 + 6 = 55.
int realWorkLength(int n, int ng, int mxordn, int mxords, int jt, int ml, int mu) {
    const int lyh = 21 + 3 * ng;
    const int len1n = lyh - 1 + (bounded(mxordn, kAdamsMaxOrder) + 1) * n;
    const int len1s = lyh - 1 + (bounded(mxords, kBdfMaxOrder) + 1) * n + matrixLength(n, jt, ml, mu);
    return std::max(len1n, len1s) + 3 * n;
}

int intWorkLength(int n) { return 20 + n; }

}  // namespace lsodar

namespace {

// Used when IWORK(6) is not positive.
constexpr int kMxstep = 500;
constexpr int kMxhnil = 10;
constexpr int kMxhnilGiven = 5;   // the TN + H = TN warning at most five times

// Message numbers passed to nordsieckIllegal.
enum Message : int {
    kMsgMaxord = 3,
    kMsgMl = 16,
    kMsgMu = 17,
    kMsgNg = 19,
    kMsgRootAtStart = 20,
    kMsgJcross = 23,
};

// IWORK and RWORK positions of LSODAR's own inputs and results (1-based).
enum : int {
    kIwIxpr = 5,
    kIwMxstep = 6,
    kIwMxhnil = 7,
    kIwMxordn = 8,
    kIwMxords = 9,
    kIwNge = 10,
    kIwMused = 19,
    kIwMeth = 20,
    kRwTolsf = 14,
    kRwTsw = 15,
};

class LsodarExtension final : public NordsieckDriverExtension {
public:
    LsodarExtension(LsodarState& w, SolverCallbackG g, int ng, int* jcross, int* jroot)
        : w_(w), g_(g), ng_(ng), jcross_(jcross), jroot_(jroot) {}

    const char* tag() const override { return "RPDOC1"; }
    // INFO words 1 to 9, 18 and 19.
    bool readsWord(int k) const override { return (k >= 1 && k <= 9) || k == 18 || k == 19; }

    void settings(NordsieckCall& c) override {
        const bool band = c.word(kInfoBanded);
        // JT: analytic full 1, analytic banded 4, differenced full 2, differenced banded 5.
        jt_ = c.word(kInfoJacobian) ? (band ? 4 : 1) : (band ? 5 : 2);
        const bool orders = c.word(kInfoMaxOrd);
        // Without the max-order word both orders are 0, which means the method's maximum.
        c.iw[kIwMxordn - 1] = orders ? c.iargs->MAXORD : 0;
        c.iw[kIwMxords - 1] = orders ? c.iargs->MAXORDS : 0;
        // A first call overwrites IWORK(5..7) and RWORK(14), so those inputs take their set
        // values.
        if (c.info[kInfoStart - 1] == 0) {
            c.iw[kIwIxpr - 1] = 0;
            c.iw[kIwMxstep - 1] = 0;
            c.iw[kIwMxhnil - 1] = kMxhnilGiven;
            c.rw[kRwTolsf - 1] = 0.0;
        }
        w_.ITASKC = c.itask;
    }

    int methodChecks(NordsieckCall& c) override {
        LsodeState& s = c.s;
        // Band widths are read from IWORK(1) and IWORK(2) and must lie in 0..N-1.
        if (jt_ == 4 || jt_ == 5) {
            if (c.iw[0] < 0 || c.iw[0] >= c.n) return nordsieckIllegal(c, kMsgMl, nullptr, &c.iw[0]);
            if (c.iw[1] < 0 || c.iw[1] >= c.n) return nordsieckIllegal(c, kMsgMu, nullptr, &c.iw[1]);
        }
        if (ng_ < 0) return nordsieckIllegal(c, kMsgNg, nullptr, &ng_);
        for (int i = 0; i < ng_; ++i) {
            // A bad JCROSS entry is reported with its 1-based index and value.
            if (jcross_[i] >= -1 && jcross_[i] <= 1) continue;
            const int index = i + 1;
            const double value = jcross_[i];
            return nordsieckIllegal(c, kMsgJcross, &value, &index);
        }
        w_.NGC = ng_;
        w_.IXPR = c.iw[kIwIxpr - 1];
        w_.INSUFR = 0;
        w_.INSUFI = 0;
        s.MXSTEP = c.iw[kIwMxstep - 1] > 0 ? c.iw[kIwMxstep - 1] : kMxstep;
        s.MXHNIL = c.iw[kIwMxhnil - 1] > 0 ? c.iw[kIwMxhnil - 1] : kMxhnil;
        for (int k : {kIwMxordn, kIwMxords})
            if (c.iw[k - 1] < 0) return nordsieckIllegal(c, kMsgMaxord, nullptr, &c.iw[k - 1]);
        w_.MXORDN = bounded(c.iw[kIwMxordn - 1], kAdamsMaxOrder);
        w_.MXORDS = bounded(c.iw[kIwMxords - 1], kBdfMaxOrder);
        w_.JTYP = jt_;
        // The integration starts with Adams (METH 1), functional iteration and the Adams maximum
        // order; later switches happen in the step.
        s.METH = 1;
        s.MITER = 0;
        s.MAXORD = w_.MXORDN;
        return 0;
    }

    void layout(NordsieckCall& c, int& lenrw, int& leniw) override {
        LsodeState& s = c.s;
        const int n = c.n;
        // g at T0, g at T1 and g at TX occupy words 21.., each NG long, followed by YH; EWT, SAVF
        // and ACOR take the last 3N words.
        w_.LG0 = 21;
        w_.LG1 = w_.LG0 + ng_;
        w_.LGX = w_.LG1 + ng_;
        s.LYH = w_.LGX + ng_;
        s.LWM = s.LYH + (w_.MXORDS + 1) * s.NYH;
        lenrw = lsodar::realWorkLength(n, ng_, w_.MXORDN, w_.MXORDS, jt_, c.iw[0], c.iw[1]);
        s.LEWT = lenrw - 3 * n + 1;
        s.LSAVF = s.LEWT + n;
        s.LACOR = s.LSAVF + n;
        leniw = lsodar::intWorkLength(n);
    }

    double norm(int n, const double* v, const double* w) const override { return odeMaxNorm_(n, v, w); }

    // TSW starts at the initial T, so it reports that time until the first method switch.
    void setUp(NordsieckCall& c) override {
        w_.TSW = *c.t;
        w_.LF0 = c.s.LYH + c.s.NYH;
        w_.MUSED = 0;
        w_.NGE = 0;
        w_.PDNORM = 0.0;
    }

    int started(NordsieckCall& c) override {
        w_.IRFND = 0;
        w_.TOUTC = c.tout;
        if (w_.NGC == 0) return 0;
        int irt = 0;
        if (check(c, 1, irt) != 0) return nordsieckFatal(c);
        // A crossing function already at a root at the start time is illegal input.
        if (irt != kLsodarNoRoot) return nordsieckIllegal(c, kMsgRootAtStart);
        return 0;
    }

    int continued(NordsieckCall& c) override {
        LsodeState& s = c.s;
        const int previousRoot = w_.IRFND;
        if (w_.NGC > 0) {
            if (c.itask == 1 || c.itask == 4) w_.TOUTC = c.tout;
            int irt = 0;
            if (check(c, 2, irt) != 0) return nordsieckFatal(c);
            // A root found between the last step and the new TOUT is returned without stepping.
            if (irt == kLsodarRoot || irt == kLsodarLastGoodPoint) return atRoot(c, irt);
        }
        w_.IRFND = 0;
        // After a root return in one-step mode the solution at TN is returned from YH's first
        // column, so the step that passed the root is reported.
        if (previousRoot == 1 && w_.TLAST != s.TN && c.itask == 2) {
            std::copy(c.yh(), c.yh() + c.n, c.y);
            *c.t = s.TN;
            return nordsieckNormalReturn(c, false) != 0 ? 1 : 2;
        }
        return 0;
    }

    bool tooMuchAccuracy(double tolsf, double& reported) const override {
        if (tolsf <= 0.01) return false;
        // Reported as 200 times the factor: tolsf = 0.05 gives 10.
        reported = 200.0 * tolsf;
        return true;
    }

    // The model's stop request; no derivative is evaluated.
    int stopQuery(NordsieckCall& c, double, bool& answer) override {
        // The third word is set to 1, the model clears it to continue; both words are cleared
        // afterwards for the next callback.
        c.cb.info[2] = 1;
        dsblockStopRequested(c.cb.info);
        answer = c.cb.info[2] == 1;
        c.cb.info[1] = 0;
        c.cb.info[2] = 0;
        return 0;
    }

    void beforeStep(NordsieckCall& c) override {
        const double* outputs = nullptr;
        int ny = 0;
        if (embeddedModelOutputs(c.cb.ctx->stepPoint, &outputs, &ny)) storeStepPoint_(c.cb.ctx->stepPoint, c.s.TN);
    }

    int step(NordsieckCall& c) override {
        return lsodarStep_(c.s, w_, c.y, c.yh(), c.ewt(), c.savf(), c.acor(), c.wm(), c.iw, c.cb, &lsodarJac_,
                           &odeSolve_);
    }

    int afterStep(NordsieckCall& c) override {
        LsodeState& s = c.s;
        // When the step switched methods, the switch time is recorded, the order cap follows the
        // new method, BDF gets sqrt(UROUND) in WM(1), and JSTART = -1 makes the next step take up
        // the change.
        if (s.METH != w_.MUSED) {
            w_.TSW = s.TN;
            s.MAXORD = s.METH == 2 ? w_.MXORDS : w_.MXORDN;
            if (s.METH == 2) c.wm()[0] = std::sqrt(s.UROUND);
            s.JSTART = -1;
        }
        if (w_.NGC == 0) return 0;
        int irt = 0;
        if (check(c, 3, irt) != 0) return nordsieckFatal(c);
        if (irt == kLsodarRoot || irt == kLsodarLastGoodPoint) return atRoot(c, irt);
        return 0;
    }

    void statistics(NordsieckCall& c) override {
        c.rw[kRwTsw - 1] = w_.TSW;
        c.iw[kIwNge - 1] = w_.NGE;
        c.iw[kIwMused - 1] = w_.MUSED;
        c.iw[kIwMeth - 1] = c.s.METH;
        w_.TLAST = *c.t;
        c.iargs->NGE = w_.NGE;
        c.iargs->MUSED = w_.MUSED;
        c.iargs->METH = c.s.METH;
        c.rargs->TSW = w_.TSW;
    }

private:
    int check(NordsieckCall& c, int job, int& irt) {
        // RWORK offsets are 1-based, so 1 is subtracted for the pointers; job is 1 at the start, 2
        // on continuation, 3 after a step.
        return RPDOC4(job, c.s, w_, c.cb.info, g_, c.y, c.yh(), c.rw + w_.LG0 - 1, c.rw + w_.LG1 - 1,
                      c.rw + w_.LGX - 1, jcross_, jroot_, &irt, *c.cb.ctx);
    }

    // A return at the root T0 (Y is there already).
    int atRoot(NordsieckCall& c, int irt) {
        w_.IRFND = 1;
        *c.t = w_.T0;
        // IDID 14 when only the last point where g could be evaluated was reached, else 4.
        c.rootIdid = irt == kLsodarLastGoodPoint ? 14 : 4;
        return nordsieckNormalReturn(c, false) != 0 ? 1 : 2;
    }

    LsodarState& w_;
    SolverCallbackG g_;
    int ng_;
    int* jcross_;
    int* jroot_;
    // Full differenced Jacobian until settings sets the type.
    int jt_ = 2;
};

}  // namespace

int RPDOC1(SolverCallbackF f, int* neq, double* t, double* y, double* tout, int* info, double* rtol, double* atol,
           IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw, int* iwork,
           int* liw, double* rpar, int* ipar, SolverCallbackJ1 jac, SolverCallbackG g, int* ng, int* jcross,
           int* jroot, IntegrationContext* ctx) {
    // The Nordsieck and root state live in ctx between calls.
    if (!ctx || !ctx->state) return 1;  // no record to keep the integration in
    LsodarRecord& record = methodState<LsodarRecord>(*ctx);
    // The three callback words, cleared at each call.
    int cinfo[3] = {0, 0, 0};
    LsodarExtension ext(record.roots, g, *ng, jcross, jroot);
    NordsieckCall c{record.nordsieck, {f, jac, cinfo, rpar, ipar, ctx}, ext, *neq, t, y, *tout, info, rtol, atol,
                    rargs, iargs, idid, rwork, iwork, *lrw, *liw};
    return nordsieckDrive(c);
}

}  // namespace krt
