// IDASSL: the DASSL method for models translated for inline integration.
// Each step predicts as DASSL does and hands the discretised equations to
// the model's inline code in one call, which reports its verdict in the
// inline corrector block; the step then runs DASSL's error test, order and
// step-size selection. With INFO(20) = 0 the step solves the corrector
// itself on the residual callback.
#pragma once

#include <cstdint>

#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Method 15: returns 0 with *idid the outcome, or 1 after illegal input or
// a fatal callback failure (INFO(1) then -1). NEQ = DIMS(1), ND = DIMS(2).
int idassl_(SolverCallbackRes res, SolverCallbackResI resi, DaeDimensions* dims, double* t, double* y,
            double* yprime, double* tout, int* info, double* rtol, double* atol, IntegratorRealArgs* rargs,
            IntegratorIntArgs* iargs, int* idid, double* rwork, int* lrw, int* iwork, int* liw, double* rpar,
            int* ipar, SolverCallbackJ2 jac, IntegrationContext* ctx);

// One step. Returns 0 with idid 1 (accepted) or negative; 1 when a callback,
// the matrix or the interpolation failed fatally.
int idasslStep_(double* x, double* y, double* yprime, const int* neq, const int* nd, const int* inlineMode,
                double* w, int* nw, SolverCallbackResI resi, int* info, SolverCallbackRes res, SolverCallbackJ2 jac,
                double* h, double* stepResult, double* wt, int* jstart, int* idid, double* rpar, int* ipar,
                double* phi, double* delta, double* e, double* wm, std::int32_t* iwm, double* alpha, double* beta,
                double* gamma, double* psi, double* sigma, double* cji, double* cjiold, double* hold, double* s,
                const double* hmin, const double* uround, std::int32_t* iphase, std::int32_t* jcalc,
                std::int32_t* k, std::int32_t* kold, std::int32_t* ns, const int* nonneg, const int* ntemp,
                const IntegrationContext& ctx);

// Iteration matrix of the non-inline corrector, scaled for the reciprocal
// coefficient: leading columns dG/dy + dG/dy'/CJI, trailing ones divided by
// CJI. Returns 0 with ier and the last ires, or 1 on a fatal failure.
int idasslMatrix_(const int* neq, const int* nd, double* x, double* y, double* yprime, const double* delta,
                  double* cji, double* h, int* ier, const double* wt, double* e, double* wm, std::int32_t* iwm,
                  int* info, SolverCallbackRes res, int* ires, const double* uround, SolverCallbackJ2 jac,
                  double* rpar, int* ipar, const int* ntemp, const IntegrationContext& ctx);

}  // namespace krt
