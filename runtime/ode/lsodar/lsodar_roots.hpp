// LSODAR's root check: the crossing functions g(t, y) at the start, just
// beyond a root returned before, and over every step, with the first root
// located by the shared secant search.
#pragma once

#include "runtime/integration/integrator_convention.hpp"
#include "runtime/ode/lsodar/lsodar_state.hpp"
#include "runtime/ode/lsode/lsode_state.hpp"

namespace krt {

// Outcome of a root check (irt).
enum LsodarRootResult : int {
    kLsodarNoRoot = 0,
    kLsodarRoot = 1,
    kLsodarLastGoodPoint = 14,  // the search ended at the last point where g could be evaluated
    kLsodarZeroAtStart = -1,    // job 1: g is zero at the start and just after it
};

// The check of job 1 (first call), 2 (start of a continuation call) or 3
// (after a step) on the history YH at TN; G0, G1 and GX hold NGC values
// each, JROOT marks the functions at a root. Y is overwritten (with the
// solution at the root when there is one, whose time is then w.T0). Returns
// 1 when g failed at the start or beyond the old root, or the interpolation
// failed; failures of g inside the search of job 3 only end the search.
// ctx: the crossing monitor's switch and the driver's next time event.
int RPDOC4(int job, LsodeState& s, LsodarState& w, int* info, SolverCallbackG g, double* y, const double* yh,
           double* g0, double* g1, double* gx, const int* jcross, int* jroot, int* irt, const IntegrationContext& ctx);

// The search on [x0, x1] by reverse communication (flags of
// crossingRootSearch) with hming the time resolution and snaptol the
// distance within which a trial point moves onto toutc; the search's own
// values live in w.
int lsodarRootFind_(int ng, double hming, int* jflag, double* x0, double* x1, double* g0, double* g1, double* gx,
                    double* x, const int* jcross, int* jroot, double snaptol, double toutc, int* state,
                    LsodarState& w);

}  // namespace krt
