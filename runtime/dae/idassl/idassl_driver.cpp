/*
 * Runs method 15 through dasslDrive, which calls back into InlineDriver for its hooks and for
 * every step. InlineDriver changes only the hooks that differ. It reports 5*NEQ+1 words as the
 * inline work vector's length, turns off the TSTOP snap and the step-point store, and requires the
 * inline INFO word to be a flag. It routes each step to idasslStep_, passing the RWORK and IWORK
 * words named by the kRw and kIw offsets.
 */
#include "runtime/dae/idassl/idassl.hpp"

#include "runtime/dae/dassl/dassl_driver.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"

namespace krt {
namespace {

// The DASSL driver with the inline work vector W between DELTA and E, the
// IDASSL step, and neither step-point store nor TSTOP snap.
class InlineDriver final : public DasslPlainDriver {
public:
    // The inline vector uses 1+ND+4*NEQ words (see the block positions set in idasslStep_).
    // 5*NEQ+1 covers every ND up to NEQ: with NEQ = 3 and ND = 3 the last work area ends at word
    // 16.
    InlineDriver(SolverCallbackResI resi, int neq, int nd) : resi_(resi), nd_(nd), inlineLength_(5 * neq + 1) {}

    int crossingCount() const override { return inlineLength_; }
    bool tstopSnap() const override { return false; }
    bool storesStepPoints() const override { return false; }
    bool infoWordsValid(const DasslCall& a) const override { return isFlag(a.info[kInfoInline - 1]); }

    int step(const DasslCall& a, const DasslStepCall& s) override {
        // Shifted by one so the 1-based kRw and kIw offsets index RWORK and IWORK directly.
        double* rw = a.rwork - 1;
        int* iw = a.iwork - 1;
        // A local copy, since idasslStep_ takes the length through a non-const pointer.
        int nw = inlineLength_;
        return idasslStep_(s.tn, a.y, a.yprime, a.neq, &nd_, &a.info[kInfoInline - 1], s.extra, &nw, resi_,
                           s.cbinfo, a.res, a.jac, s.h, s.stepResult, s.wt, &a.info[kInfoStart - 1], a.idid,
                           a.rpar, a.ipar, s.phi, s.delta, s.e, s.wm, a.iwork, &rw[kRwAlpha], &rw[kRwBeta],
                           &rw[kRwGamma], &rw[kRwPsi], &rw[kRwSigma], &rw[kRwCj], &rw[kRwCjold], &rw[kRwHold],
                           &rw[kRwS], s.hmin, s.uround, &iw[kIwPhase], &iw[kIwJcalc], &iw[kIwK], &iw[kIwKold],
                           &iw[kIwNs], s.nonneg, s.ntemp, *a.ctx);
    }

private:
    SolverCallbackResI resi_;
    int nd_;
    int inlineLength_;
};

}  // namespace

int idassl_(SolverCallbackRes res, SolverCallbackResI resi, DaeDimensions* dims, double* t, double* y,
            double* yprime, double* tout, int* info, double* rtol, double* atol, IntegratorRealArgs* rargs,
            IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw, int* iwork, int* liw, double* rpar,
            int* ipar, SolverCallbackJ2 jac, IntegrationContext* ctx) {
    // NEQ is DIMS(1) and ND is DIMS(2). The local neq lives until dasslDrive returns, which
    // matters because the call holds its address.
    int neq = dims->n[0];
    InlineDriver inlineDriver(resi, neq, dims->n[1]);
    const DasslCall call{res, &neq, t, y, yprime, tout, info, rtol, atol, rargs, iargs, idid,
                         rwork, lrw, iwork, liw, rpar, ipar, jac, nullptr, ctx};
    return dasslDrive(call, &inlineDriver);
}

}  // namespace krt
