// One step of the DASSL method: fixed-leading-coefficient BDF coefficients,
// prediction, the modified Newton corrector, the local error test and the
// choice of order and step size for the next step. The parts that do not
// depend on how the corrector equation is solved are offered on their own,
// so that the inline-integration variant runs the same code around its own
// corrector.
#pragma once

#include <cstdint>

#include "runtime/dae/dassl/dassl_state.hpp"
#include "runtime/integration/integrator_convention.hpp"

namespace krt {

struct DasslState;

// The state of a first step (start flag 0): order 1, no history of step
// sizes, a new iteration matrix with cj = 1/h, the doubling phase; the
// step's failure counters cleared and the start flag set to 1.
void dasslFirstStep(double h, std::int32_t* iwm, int* start, double* psi, double* cj, double* cjold, double* hold,
                    std::int32_t* jcalc, std::int32_t* phase, std::int32_t* k, std::int32_t* kold, std::int32_t* ns);

// Applies a Newton correction: y -= delta, e -= delta, y' -= cj delta over
// the unknowns; returns its weighted norm (not finite when a component is not).
double dasslApplyCorrection(const int* neq, const double* delta, double cj, const double* wt, double* y, double* e,
                            double* yprime);

// The step's arguments in the order of the published code. Returns 0 with
// idid 1 (accepted, x advanced) or negative (x, y, yprime at the last
// accepted point); 1 when a callback or the matrix routine failed fatally.
int RPDAZ5(double* x, double* y, double* yprime, const int* neq, int* info, SolverCallbackRes res,
           SolverCallbackJ2 jac, double* h, double* stepResult, double* wt, int* jstart, int* idid, double* rpar,
           int* ipar, double* phi, double* delta, double* e, double* wm, std::int32_t* iwm, double* alpha,
           double* beta, double* gamma, double* psi, double* sigma, double* cj, double* cjold, double* hold,
           double* s, const double* hmin, const double* uround, std::int32_t* iphase, std::int32_t* jcalc,
           std::int32_t* k, std::int32_t* kold, std::int32_t* ns, const int* nonneg, const int* ntemp,
           const IntegrationContext& ctx);

// The history of a step: the modified divided differences phi (n x K+1)
// with the coefficient vectors, the error weights and the norm's scale.
struct DasslHistory {
    int n;
    const int* neq;
    double* phi;
    double* alpha;
    double* beta;
    double* gamma;
    double* psi;
    double* sigma;
    double* wt;
    const double* rpar;

    double* column(int j) const { return phi + static_cast<long>(j - 1) * n; }
    double norm(const double* v) const;
};

// Order and step-size words of the step.
struct DasslOrderState {
    std::int32_t* k;
    std::int32_t* kold;
    std::int32_t* ns;
    std::int32_t* iphase;
    double* h;
    double* hold;
    int maxord;
};

// The coefficients of one attempt at order K with step H.
struct DasslAttempt {
    int kp1 = 0, kp2 = 0, km1 = 0, nsp1 = 0;
    double alphas = 0.0;  // -(1 + 1/2 + ... + 1/K)
    double ck = 0.0;      // error constant of the attempt
    double xold = 0.0;
};

// Error estimates of a converged attempt for the order selection.
struct DasslErrorEstimates {
    int knew = 0;
    double est = 0.0, erkm1 = 0.0, terk = 0.0, terkm1 = 0.0;
};

// Coefficients of the attempt; the differences NS+1..K+1 are scaled by BETA
// and x advanced by H.
DasslAttempt dasslBeginAttempt(const DasslHistory& hist, const DasslOrderState& ord, double* x);
// The leading coefficient cj = -ALPHAS/h of the attempt; a new iteration
// matrix (*jcalc = -1) when it left [0.6, 5/3] times cjold.
void dasslLeadingCoefficient(const DasslAttempt& att, double h, double* cj, double cjold, std::int32_t* jcalc);
// Predicted y and y' from the differences.
void dasslPredict(const DasslHistory& hist, const DasslAttempt& att, double* y, double* yprime);
// Error estimates at orders K and K-1 (K-2), with the order KNEW the step
// would drop to; delta is scratch.
DasslErrorEstimates dasslErrorEstimates(const DasslHistory& hist, const DasslAttempt& att, int k, const double* e,
                                        double* delta);
// Accepted step: order and step size of the next step and the update of the
// differences with the correction e; delta is scratch. slow, when not null,
// holds the slow-convergence statistics (cleared on a rise above order 2,
// and its mode selects the cautious step-size exponent at order 1).
void dasslAcceptStep(const DasslHistory& hist, const DasslOrderState& ord, const DasslAttempt& att,
                     DasslErrorEstimates est, const double* e, double* delta, DasslState* slow);
// Rejected attempt: x back to the attempt's start, the differences and PSI
// restored, the phase set to 1.
void dasslRestoreAttempt(const DasslHistory& hist, const DasslOrderState& ord, const DasslAttempt& att, double* x);
// Failure counters of one step call.
struct DasslFailureCounts {
    int nsf = 0, ncf = 0, nef = 0;
};
// A failed corrector: the step reduced and IDID set when no retry is left
// (-8 singular, -11 impossible residual, -10 failed residual, -7, or -9
// after repeated error-test failures; with hminCode, -110 for a failed
// residual once H fell below HMIN). Returns true to retry.
bool dasslCorrectorFailure(DasslFailureCounts& counts, int* nsf, int ier, int ires, double* h, double hmin,
                           bool hminCode, int* idid);
// A failed error test: order and step reduced; IDID -6 when H fell below
// HMIN. Returns true to retry.
bool dasslErrorTestFailure(DasslFailureCounts& counts, const DasslOrderState& ord, const DasslErrorEstimates& est,
                           double hmin, int* idid);

}  // namespace krt
