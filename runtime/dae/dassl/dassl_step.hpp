// One step of the DASSL method: fixed-leading-coefficient BDF coefficients,
// prediction, the modified Newton corrector, the local error test and the
// choice of order and step size for the next step.
#pragma once

#include <cstdint>

#include "runtime/control/integrator_convention.hpp"

namespace krt {

struct DasslState;

// The state of a first step (start flag 0): order 1, no history of step
// sizes, a new iteration matrix with cj = 1/h, the doubling phase; the
// step's failure counters cleared and the start flag set to 1.
void dasslFirstStep(double h, std::int32_t* iwm, int* start, double* psi, double* cj, double* cjold, double* hold,
                    std::int32_t* jcalc, std::int32_t* phase, std::int32_t* k, std::int32_t* kold, std::int32_t* ns);

// Coefficients of one attempt of the fixed-leading-coefficient BDF step.
struct DasslCoefficients {
    double ck;   // error-estimate constant
    int nsp1;    // first history column rescaled by BETA
};
// The start of an attempt of order k from *x: NS, the ALPHA, BETA, GAMMA,
// PSI and SIGMA recursions (1-based in the published sense), *cj = -ALPHAS/h
// (a new matrix, *jcalc = -1, when it left [0.6, 5/3] times cjold), the
// history columns rescaled by BETA and *x advanced by h.
DasslCoefficients dasslBeginAttempt(int n, double* x, double h, int k, int kold, double hold, std::int32_t* ns,
                                    double* alpha, double* beta, double* gamma, double* psi, double* sigma,
                                    double* phi, double* cj, double cjold, std::int32_t* jcalc);
// Predictor of order kp1 - 1: y = sum of the columns, y' = sum of GAMMA times them.
void dasslPredict(int n, int kp1, const double* phi, const double* gamma, double* y, double* yprime);

// Applies a Newton correction: y -= delta, e -= delta, y' -= cj delta over
// the unknowns; returns its weighted norm (not finite when a component is not).
double dasslApplyCorrection(const int* neq, const double* delta, double cj, const double* wt, double* y, double* e,
                            double* yprime);

// Error estimates of the orders around k after a converged corrector.
struct DasslOrderEstimates {
    int knew;       // k, or k - 1 when the lower order looks better
    double est;     // estimate of the chosen order
    double erkm1;   // estimate at order k - 1
    double terk, terkm1;
};
// scratch holds n values.
DasslOrderEstimates dasslOrderEstimates(const int* neq, int k, double enorm, const double* e, const double* phi,
                                        const double* sigma, const double* wt, double* scratch);
// After an accepted step of order kStep: the order and step size of the next
// step, then the update of the differences. slow carries DASSL's
// slow-convergence statistics (null: none).
void dasslAcceptedStep(const int* neq, int kStep, int kdiff, int maxord, int ns, const DasslOrderEstimates& o,
                       const double* e, double* phi, const double* wt, double* scratch, std::int32_t* iphase,
                       std::int32_t* k, double* h, DasslState* slow);
// A rejected attempt: the time, the history columns and PSI of the last
// accepted step are restored.
void dasslRejectedStep(int n, int nsp1, int kp1, double xold, double* x, double* phi, const double* beta,
                       double* psi, double h);
// After the ncf-th convergence failure of a step: a quarter of the step
// size; true to retry (fewer than 10 failures and |h| still >= hmin).
bool dasslConvergenceRetry(int ncf, double* h, double hmin);
// Order and step size for the retry after the nef-th error-test failure.
void dasslErrorTestRetry(int nef, int knew, double est, std::int32_t* k, double* h);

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
