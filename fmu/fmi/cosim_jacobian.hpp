// The state Jacobian of the co-simulation solver by difference quotients of
// the right-hand side, perturbing the columns of a group together when the
// model's column grouping says their effects do not overlap.
#pragma once

#include <nvector/nvector_serial.h>
#include <sundials/sundials_matrix.h>

#include "fmu/fmi/cosim_solver.hpp"

namespace altivex {

// Increment parameters of CVODE's dense difference-quotient rule: srur, the
// square root of the unit roundoff, and minInc. Fills the solver's error
// weights. 0, or 1 when a CVODE query failed.
int cosimJacobianIncrements(FmuInstance* instance, N_Vector fy, double* srur, double* minInc);

// One right-hand-side evaluation per group; increments land in increments'
// data. A state's increment is CVODE's, max(srur |y|, minInc / ewt), and at
// least srur times its nominal. 0, or 1 when an evaluation failed.
int cosimGroupedJacobian(FmuInstance* instance, const JacobianGroups& groups, double t, N_Vector y, N_Vector fy,
                         SUNMatrix J, double srur, double minInc, N_Vector increments);

// At a restart of CVODE after stepsInRun internal steps: ages the kept
// Jacobian by the steps taken since it was formed, and lets it serve the
// restart's first Jacobian while it is younger than CVODE's own default
// interval between two Jacobians.
void cosimJacobianAtRestart(CosimSolver* solver, long stepsInRun);

}  // namespace altivex

extern "C" {
// CVODE's Jacobian function (CVodeSetJacFn): the kept Jacobian when the
// restart allowed it (only the first call after it; every later call, such as
// CVODE's retry after a failed Newton iteration, forms a fresh one), else a
// fresh one, which is kept. 0, or 1 (recoverable) when a column could not be
// formed.
int cosimDenseJacobian(double t, N_Vector y, N_Vector fy, SUNMatrix J, void* instance, N_Vector tmp1, N_Vector tmp2,
                       N_Vector tmp3);
}
