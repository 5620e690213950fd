// One step of the DASSL method: fixed-leading-coefficient BDF coefficients,
// prediction, the modified Newton corrector, the local error test and the
// choice of order and step size for the next step.
#pragma once

#include <cstdint>

#include "runtime/control/integrator_convention.hpp"

namespace krt {

// The step's arguments in the order of the published code. Returns 0 with
// idid 1 (accepted, x advanced) or negative (x, y, yprime at the last
// accepted point); 1 when a callback or the matrix routine failed fatally.
int RPDAZ5(double* x, double* y, double* yprime, const int* neq, int* info, SolverCallbackRes res,
           SolverCallbackJ2 jac, double* h, double* stepResult, double* wt, int* jstart, int* idid, double* rpar,
           int* ipar, double* phi, double* delta, double* e, double* wm, std::int32_t* iwm, double* alpha,
           double* beta, double* gamma, double* psi, double* sigma, double* cj, double* cjold, double* hold,
           double* s, const double* hmin, const double* uround, std::int32_t* iphase, std::int32_t* jcalc,
           std::int32_t* k, std::int32_t* kold, std::int32_t* ns, const int* nonneg, const int* ntemp);

}  // namespace krt
