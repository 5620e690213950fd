/*
 * Binds the ODASSL step to the shared DASSL driver in two variants, one plain and one with root
 * finding. Each entry point packs its arguments into a DasslCall and hands it to dasslDrive with a
 * DasslVariant. The variant's step function reads the method record from the context and takes the
 * row-scaling switch from INFO. It then calls RPDAC2 with the RWORK areas of DasslWorkParts and
 * the IWORK words of its own driver. The two variants keep separate singular-matrix counters and
 * place their phase and JCALC words one IWORK position apart.
 */
#include "runtime/dae/odassl/odassl_driver.hpp"

#include "runtime/dae/dassl/dassl_driver.hpp"
#include "runtime/dae/dassl/dassl_kernels.hpp"
#include "runtime/dae/dassl/dassl_roots.hpp"
#include "runtime/dae/odassl/odassl_state.hpp"
#include "runtime/dae/odassl/odassl_step.hpp"
#include "runtime/integration/integration_context.hpp"

namespace krt {
namespace {

// IWORK positions (1-based) of the two drivers.
enum : int {
    // The root-finding driver keeps phase and JCALC one word later than the plain one, so
    // kIwRootPhase sharing 17 with kIwPlainJcalc is no clash: each variant reads only its own
    // pair.
    kIwPlainPhase = 16,
    kIwPlainJcalc = 17,
    kIwRootPhase = 17,
    kIwRootJcalc = 18,
    kIwRootFound = 21,
    kIwRootLenpd = 22,
};

// The step with the words of one driver.
template <int PhasePosition, int JcalcPosition, bool Roots>
int step(const DasslCall& a, const DasslWorkParts& parts, double* tn, double* h, double* stepResult, int* cbinfo,
         const double* hmin, const double* uround) {
    // Without a method record in the context, the counter lives in this zero-initialised local, so
    // consecutive singular matrices are then counted only within one step.
    OdasslState fallback{};
    OdasslState& st = a.ctx->state ? methodState<OdasslState>(*a.ctx) : fallback;
    const OdasslStepOptions options{a.info[kInfoRowScaling - 1], Roots ? &st.rootSingularCount : &st.singularCount};
    // Shifted by one so that rw[pos] and iw[pos] address the 1-based RWORK and IWORK positions of
    // the shared layout directly.
    double* rw = a.rwork - 1;
    int* iw = a.iwork - 1;
    return RPDAC2(tn, a.y, a.yprime, a.neqtot, a.neq, cbinfo, a.res, a.jac, h, stepResult, &rw[parts.wt], a.info,
                  a.idid, a.rpar, a.ipar, &rw[parts.phi], &rw[parts.delta], &rw[parts.e], &rw[parts.pd], a.iwork,
                  &rw[kRwAlpha], &rw[kRwBeta], &rw[kRwGamma], &rw[kRwPsi], &rw[kRwSigma], &rw[kRwCj], &rw[kRwCjold],
                  &rw[kRwHold], hmin, uround, &iw[PhasePosition], &iw[JcalcPosition], &iw[kIwK], &iw[kIwKold],
                  &iw[kIwNs], options, *a.ctx);
}

// The template arguments must match the IWORK positions listed beside them, since the driver and
// the step read the same phase and JCALC words.
constexpr DasslVariant kPlain{"RPDAC1", 0, kIwPlainPhase, kIwPlainJcalc, true,
                              step<kIwPlainPhase, kIwPlainJcalc, false>};
constexpr DasslVariant kWithRoots{nullptr, kIwRootLenpd, kIwRootPhase, kIwRootJcalc, false,
                                  step<kIwRootPhase, kIwRootJcalc, true>};

}  // namespace

int RPDAC1(SolverCallbackRes res, int* neqtot, int* neq, double* t, double* y, double* yprime, double* tout,
           int* info, double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs, int* idid,
           double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar, SolverCallbackJ2 jac,
           IntegrationContext* ctx) {
    const DasslCall call{res, neq, t, y, yprime, tout, info, rtol, atol, rargs, iargs, idid,
                         rwork, lrw, iwork, liw, rpar, ipar, jac, neqtot, ctx};
    return dasslDrive(call, nullptr, &kPlain);
}

int odasslrt_(SolverCallbackRes res, int* neqtot, int* neq, double* t, double* y, double* yprime, double* tout,
              int* info, double* rtol, double* atol, IntegratorRealArgs* rargs, IntegratorIntArgs* iargs,
              int* idid, double* rwork, int* lrw, int* iwork, int* liw, double* rpar, int* ipar,
              SolverCallbackJ2 jac, SolverCallbackG g, int* ng, int* jcross, int* jroot, IntegrationContext* ctx) {
    const DasslCall call{res, neq, t, y, yprime, tout, info, rtol, atol, rargs, iargs, idid,
                         rwork, lrw, iwork, liw, rpar, ipar, jac, neqtot, ctx};
    // The extension gets the 1-based IWORK positions of the root-found flag and of the
    // kIwRootLenpd word, which kWithRoots also passes, so both sides agree on them.
    DasslRootExtension roots(g, ng, jcross, jroot, {kIwRootFound, kIwRootLenpd, false});
    return dasslDrive(call, &roots, &kWithRoots);
}

}  // namespace krt
