#include "runtime/control/explicit_methods.hpp"

#include "runtime/control/solver_callbacks.hpp"
#include "runtime/ode/deabm/deabm.hpp"
#include "runtime/ode/dopri/dopri.hpp"
#include "runtime/ode/grk4t/grk4t.hpp"

namespace krt {
namespace {

using OdeRoutine = int (*)(SolverCallbackF, int*, double*, double*, double*, int*, double*, double*,
                           IntegratorRealArgs*, IntegratorIntArgs*, int*, double*, int*, int*, int*, double*, int*);

int callOde(OdeRoutine routine, ControlState& c, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    return routine(&aadsff, &c.neq, &c.T, c.Y, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs, idid, c.RWORK,
                   &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar);
}

}  // namespace

int deabmMethod(ControlState& c, int* idid) { return callOde(RPDOA1, c, idid); }
int dopri5Method(ControlState& c, int* idid) { return callOde(RPDOL1, c, idid); }
int dopri8Method(ControlState& c, int* idid) { return callOde(RPDOM1, c, idid); }

int grk4tMethod(ControlState& c, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    return RPDOR1(&aadsff, &c.neq, &c.T, c.Y, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs, idid, c.RWORK,
                  &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, &AADSJ1);
}

}  // namespace krt
