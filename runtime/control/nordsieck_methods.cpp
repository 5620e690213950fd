#include "runtime/control/nordsieck_methods.hpp"

#include "runtime/control/solver_callbacks.hpp"
#include "runtime/ode/lsode/lsode.hpp"

namespace krt {

int lsodeMethod(ControlState& c, int* idid) {
    double rpar = 0.0;
    int ipar = 0;
    return RPDOB1(&aadsff, &c.neq, &c.T, c.Y, &c.tout, c.INFO, c.RTOL, c.ATOL, &c.rargs, &c.iargs, idid, c.RWORK,
                  &c.LRW, c.IWORK, &c.LIW, &rpar, &ipar, &AADSJ1);
}

}  // namespace krt
