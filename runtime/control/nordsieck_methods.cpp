/*
 * Each routine hands the instance state in c, the callbacks aadsff and AADSJ1, and ctx to its
 * driver routine and returns the driver's result; idid is passed on to the driver.
 */
#include "runtime/control/nordsieck_methods.hpp"

#include "runtime/control/solver_callbacks.hpp"
#include "runtime/ode/lsodar/lsodar.hpp"
#include "runtime/ode/lsode/lsode.hpp"

namespace krt {

int lsodeMethod(ControlState& c, IntegrationContext& ctx, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    return RPDOB1(&aadsff, &c.neq, &c.T, c.Y, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs, idid, c.RWORK,
                  &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, &AADSJ1, &ctx);
}

// Beyond lsodeMethod's arguments, this passes AADSFH, c.nz, c.JCROSS and c.JROOT.
int lsodarMethod(ControlState& c, IntegrationContext& ctx, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    return RPDOC1(&aadsff, &c.neq, &c.T, c.Y, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs, idid, c.RWORK,
                  &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, &AADSJ1, &AADSFH, &c.nz, c.JCROSS, c.JROOT, &ctx);
}

}  // namespace krt
