// The iteration matrix of the DASSL step, PD = dG/dy + CJ * dG/dy' (from the
// analytic callback, by grouped or column-wise differences, or in band form),
// and the consistent initial derivatives by backward-Euler steps.
#pragma once

#include <cstdint>

#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// One entry of the model's group result patterns: kind 0 or 1 (low 32 bits
// tested) and the integer pattern.
struct DasslGroupPattern {
    std::int64_t kind;
    const std::int32_t* pattern;
};
static_assert(sizeof(DasslGroupPattern) == 16);

// What a column whose perturbed evaluation fails tries next: SmallFirst
// retries once with an increment from |y|, |h y'| when the weight dominated,
// then divides by -5 (four evaluations, a message after each failure);
// Plain divides by -5 at once and gives up at the fourth failure without a
// message.
enum class DasslDifferenceRetry { SmallFirst, Plain };

// The n columns of dG/dy + cj dG/dy' by differences, rows residual
// components each (pd column-wise with leading dimension rows; e holds rows
// values). Without dae (an explicit residual f - y') cj is subtracted on the
// diagonal. Returns 0 done, 1 fatal, 2 a column could not be evaluated
// (ires then negative).
int dasslColumnDifferences(int n, int rows, double* x, double* y, double* yprime, const double* delta, double cj,
                           double h, const double* wt, double* e, double* pd, int* info, SolverCallbackRes res,
                           int* ires, double squr, bool dae, DasslDifferenceRetry retry);

// Difference increment of one component: squr * max(|y|, |h y'|, |wt|) with
// the sign of h y'.
double dasslIncrement(double squr, double y, double hyp, double wt);

// Forms and factors the iteration matrix in wm; ier the factorisation's
// result, ires that of the last residual (< 0 when a difference evaluation
// failed for good). Returns 1 when a callback failed fatally or a group
// pattern has an unknown kind.
int RPDAZ8(const int* neq, double* x, double* y, double* yprime, const double* delta, double* cj, double* h,
           int* ier, const double* wt, double* e, double* wm, std::int32_t* iwm, int* info, SolverCallbackRes res,
           int* ires, const double* uround, SolverCallbackJ2 jac, double* rpar, int* ipar, const int* ntemp,
           const IntegrationContext& ctx);

// Consistent initial derivatives: one backward-Euler step from x with step
// h (reduced on failure); idid 1 with x advanced, or -12. Returns 1 when a
// callback failed fatally.
int RPDAZ3(double* x, double* y, double* yprime, const int* neq, int* info, SolverCallbackRes res,
           SolverCallbackJ2 jac, double* h, const double* wt, int* idid, double* rpar, int* ipar, double* phi,
           double* delta, double* e, double* wm, std::int32_t* iwm, const double* hmin, const double* uround,
           const int* nonneg, const int* ntemp, const IntegrationContext& ctx);

}  // namespace krt
