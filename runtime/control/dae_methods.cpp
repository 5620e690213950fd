/*
 * Each routine passes one DAE method's call on to its solver entry point. It hands over the
 * instance's time, state and derivative vectors, option words, tolerances, option records and work
 * arrays, the solver callbacks, and the integration context as the last argument. DASSL and ODASSL
 * switch to their root-finding entry point when the model declares crossing functions, adding NZ,
 * JCROSS and JROOT. rpar and ipar are fresh zero locals on every call. Only the DASSL routine
 * stores a model-data update hook in its method record before the solver runs.
 */
#include "runtime/control/dae_methods.hpp"

#include "runtime/control/model_setup.hpp"
#include "runtime/control/solver_callbacks.hpp"
#include "runtime/dae/dassl/dassl_driver.hpp"
#include "runtime/dae/dassl/dassl_roots.hpp"
#include "runtime/dae/idassl/idassl.hpp"
#include "runtime/dae/mexx/mexx.hpp"
#include "runtime/dae/odassl/odassl_driver.hpp"

namespace krt {
namespace {

// Any nonzero dae flag selects the DAE form of the model-data initialisation; zero selects the ODE
// form.
void dataUpdate(double* t, int dae) {
    if (dae)
        aadsInitializeDataDae(t);
    else
        aadsInitializeData(t);
}

}  // namespace

int dasslMethod(ControlState& c, IntegrationContext& ctx, int* idid) {
    // This is stored on every call, before either DASSL entry point runs, so the method record
    // holds the hook for the whole call.
    c.methods.dassl.dataUpdate = dataUpdate;
    double rpar = 0.0;
    int ipar = 0;
    // The declared maximum nzMax picks the entry point, while the current count nz is what the
    // root finder receives.
    if (c.nzMax > 0)
        return RPDAB1(AADSFD, &c.neq, &c.T, c.Y, c.YPRIME, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs, idid,
                      c.RWORK, &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, AADSJ2, AADSFH, &c.nz, c.JCROSS, c.JROOT, &ctx);
    return RPDAA1(AADSFD, &c.neq, &c.T, c.Y, c.YPRIME, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs, idid,
                  c.RWORK, &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, AADSJ2, &ctx);
}

int odasslMethod(ControlState& c, IntegrationContext& ctx, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    if (c.nzMax > 0)
        return odasslrt_(AADSFD, &c.neqtot, &c.neq, &c.T, c.Y, c.YPRIME, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs,
                         &c.iargs, idid, c.RWORK, &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, AADSJ2, AADSFH, &c.nz,
                         c.JCROSS, c.JROOT, &ctx);
    // Without crossing functions the plain ODASSL entry point gets the same sizes: NEQTOT for the
    // index-reduced system and NEQ for the model's equations.
    return RPDAC1(AADSFD, &c.neqtot, &c.neq, &c.T, c.Y, c.YPRIME, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs,
                  &c.iargs, idid, c.RWORK, &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, AADSJ2, &ctx);
}

int mexxMethod(ControlState& c, IntegrationContext& ctx, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    return mexx_(aadsffMexx, &c.daeDims, &c.T, c.Y, c.YPRIME, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs,
                 idid, c.RWORK, &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, AADSJ1, &ctx);
}

int idasslMethod(ControlState& c, IntegrationContext& ctx, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    return idassl_(AADSFD, AADSFI, &c.daeDims, &c.T, c.Y, c.YPRIME, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs,
                   &c.iargs, idid, c.RWORK, &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, AADSJ2, &ctx);
}

}  // namespace krt
