// One step of the ODASSL method for overdetermined systems: NEQTOT residual
// components for NEQ unknowns, the last NC = NEQTOT - NEQ of them constraint
// rows that every Newton correction meets. The step is DASSL's (shared
// coefficients, order selection and history updates); the corrector and the
// iteration matrix are the method's own.
#pragma once

#include <cstdint>

#include "runtime/integration/integrator_convention.hpp"

namespace krt {

// Positions in the integer work array (1-based) beyond the shared counters.
enum OdasslIwork : int {
    kOdIwRowFirst = 1,   // row-scaling range
    kOdIwRowLast = 2,
    kOdIwMatrixKind = 6,
    kOdIwPivots = 23,
};

// Blocks of the iteration-matrix area WM (offsets 0-based, column-wise).
struct OdasslMatrixLayout {
    int neqtot, neq, nc, ldc;
    OdasslMatrixLayout(int total, int unknowns)
        : neqtot(total), neq(unknowns), nc(total - unknowns), ldc(total - unknowns > 1 ? total - unknowns : 1) {}
    long a() const { return neqtot; }
    long b() const { return a() + static_cast<long>(neq) * neq; }
    long bt() const { return b() + static_cast<long>(nc) * neq; }
    long norms() const { return bt() + static_cast<long>(nc) * neq; }
    long s() const { return norms() + neqtot; }
    long size() const { return static_cast<long>(neqtot) * (neqtot + 2); }
};

// Corrector result flags.
enum OdasslCorrectorFlag : int {
    kOdConverged = 0,
    kOdNoConvergence = 1,
    kOdSingular = 2,
    kOdSingularAgain = 3,
};

// The step's own settings: the row-scaling switch and the record's count of
// consecutive singular matrices.
struct OdasslStepOptions {
    int rowScaling;
    std::int32_t* singularCount;
};

// One step (RPDAC2). Returns 0 with idid 1 (accepted, tn advanced) or
// negative (y, yprime interpolated at the last accepted point), 1 when a
// callback failed fatally.
int RPDAC2(double* tn, double* y, double* yprime, const int* neqtot, const int* neq, int* cbinfo,
           SolverCallbackRes res, SolverCallbackJ2 jac, double* h, double* stepResult, double* wt, int* info,
           int* idid, double* rpar, int* ipar, double* phi, double* delta, double* e, double* wm, int* iwork,
           double* alpha, double* beta, double* gamma, double* psi, double* sigma, double* cj, double* cjold,
           double* hold, const double* hmin, const double* uround, std::int32_t* phase, std::int32_t* jcalc,
           std::int32_t* k, std::int32_t* kold, std::int32_t* ns, const OdasslStepOptions& options,
           const IntegrationContext& ctx);

// The Newton corrector (RPDAC3): at most maxit iterations per matrix, a new
// matrix once when an old one fails. flag as OdasslCorrectorFlag; ires that
// of the last residual. Returns 1 when a callback failed fatally.
int RPDAC3(const int* neqtot, const int* neq, double* tn, double* y, double* yprime, double* rpar, int* ipar,
           std::int32_t* jcalc, const double* h, const double* cj, double* cjold, const double* uround, int* nre,
           int* nje, int maxit, int* cbinfo, SolverCallbackRes res, const double* wt, int* iwork,
           const OdasslStepOptions& options, double* e, double* delta, double* wm, int* flag, int* ires,
           SolverCallbackJ2 jac, const IntegrationContext& ctx);

// Builds the iteration matrix by differences around (tn, y, yprime), whose
// residual is delta, and factorises it (RPDAC4). singular 1 when a row norm
// vanished or a pivot was zero; ires negative when a column could not be
// evaluated. Returns 1 when a callback failed fatally.
int RPDAC4(const int* neqtot, const int* neq, double* tn, double* y, double* yprime, int* cbinfo,
           SolverCallbackRes res, const double* delta, const double* uround, const double* cj, const double* h,
           const double* wt, double* wm, int* iwork, int rowScaling, int* ires, int* singular,
           const IntegrationContext& ctx);

// The Newton correction with the factorised matrix: r1 = delta(1..NEQ) and
// r2 = delta(NEQ+1..NEQTOT) in, the correction in delta(1..NEQ) out (the
// constraint part of delta then holds w = S^-1 (r2 - B A^-1 r1)).
void odasslCorrection(const OdasslMatrixLayout& m, double* wm, const int* iwork, double* delta);

}  // namespace krt
