// LSODAR's step: the Nordsieck step of LSODE with automatic switching
// between the Adams methods (functional iteration) and the BDF methods
// (chord Newton iteration), the Adams step sizes bounded by their stability
// regions, weighted max norms, and an iteration matrix that measures its own
// norm and can use the model's column grouping.
#pragma once

#include "runtime/ode/lsode/lsode_step.hpp"
#include "runtime/ode/lsodar/lsodar_state.hpp"

namespace krt {

// One step as lsodeStep_, with the switching data w; MUSED = METH on
// acceptance. JSTART -1 (after a switch) reloads the coefficients.
int lsodarStep_(LsodeState& s, LsodarState& w, double* y, double* yh, double* ewt, double* savf, double* acor,
                double* wm, int* iwm, const NordsieckCallbacks& cb, NordsieckMatrixRoutine pjac,
                NordsieckSolveRoutine slvs);

// The iteration matrix of lsodeJac_ with max norms, grouped difference
// columns when the model supplies them, no retries of failing columns, and
// PDNORM of LSODAR's record (reached through cb.ctx) set.
int lsodarJac_(LsodeState& s, double* y, double* yh, double* ewt, double* ftem, double* savf, double* wm, int* iwm,
               const NordsieckCallbacks& cb);

// max over rows i of W(i) * sum_j |A(i,j)|/W(j): A full N x N column-major,
// or a band in the LINPACK layout with NRA rows (A at the top of the band).
double lsodarMatNormFull_(int n, const double* a, const double* w);
double lsodarMatNormBand_(int n, const double* a, int nra, int ml, int mu, const double* w);

}  // namespace krt
