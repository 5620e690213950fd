/*
 * Adapters from the method table to the ODE method routines: each passes the instance's
 * ControlState fields by address, with aadsff as right-hand side and the IntegrationContext last.
 * DEABM and both DOPRI variants share one argument list through callOde; GRK4T calls RPDOR1 itself
 * because it also takes AADSJ1 before the context.
 */
#include "runtime/control/explicit_methods.hpp"

#include "runtime/control/solver_callbacks.hpp"
#include "runtime/ode/deabm/deabm.hpp"
#include "runtime/ode/dopri/dopri.hpp"
#include "runtime/ode/grk4t/grk4t.hpp"

namespace krt {
namespace {

int callOde(IntegratorOdeRoutine routine, ControlState& c, IntegrationContext& ctx, int* idid) {
    // Fresh zero rpar and ipar on every call; only their addresses reach the routine.
    double rpar = 0.0;
    int ipar = 0;
    return routine(&aadsff, &c.neq, &c.T, c.Y, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs, idid, c.RWORK,
                   &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, &ctx);
}

}  // namespace

int deabmMethod(ControlState& c, IntegrationContext& ctx, int* idid) { return callOde(RPDOA1, c, ctx, idid); }
int dopri5Method(ControlState& c, IntegrationContext& ctx, int* idid) { return callOde(RPDOL1, c, ctx, idid); }
int dopri8Method(ControlState& c, IntegrationContext& ctx, int* idid) { return callOde(RPDOM1, c, ctx, idid); }

int grk4tMethod(ControlState& c, IntegrationContext& ctx, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    return RPDOR1(&aadsff, &c.neq, &c.T, c.Y, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs, idid, c.RWORK,
                  &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, &AADSJ1, &ctx);
}

}  // namespace krt
