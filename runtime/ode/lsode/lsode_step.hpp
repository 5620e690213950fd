// One step of the Nordsieck-history integrators: predictor, corrector
// (functional or chord Newton iteration), local error test, order and step
// size for the next step; the iteration matrix P = I - H*EL(1)*J and its
// solve.
#pragma once

#include "runtime/integration/integration_context.hpp"
#include "runtime/integration/integrator_convention.hpp"
#include "runtime/ode/lsode/lsode_state.hpp"

namespace krt {

// The model callbacks of one call with their information record.
struct NordsieckCallbacks {
    SolverCallbackF f;
    SolverCallbackJ1 jac;
    int* info;       // SolverCallbackInfo, three words
    double* rpar;
    int* ipar;
    const IntegrationContext* ctx;  // the driver's words and sinks of this call
};

// Builds and factors the iteration matrix into WM(3..) (pivots in IWM(21..)):
// 0 with IERPJ = 0 or 1 (singular), 1 on a model failure that ends the step.
using NordsieckMatrixRoutine = int (*)(LsodeState& s, double* y, double* yh, double* ewt, double* ftem,
                                       double* savf, double* wm, int* iwm, const NordsieckCallbacks& cb);
// Solves P*x = b in place in x with the factors of the matrix routine.
using NordsieckSolveRoutine = int (*)(LsodeState& s, double* wm, int* iwm, double* x);

// What a method adds to the step of the core: its weighted norm, its
// corrector convergence test, a bound on every step ratio, a switch of the
// method after an accepted step, limits on the order and step-size factors
// and reports of the error tests. The defaults are LSODE's.
class NordsieckStepHooks {
public:
    virtual ~NordsieckStepHooks() = default;
    virtual double norm(int n, const double* v, const double* w) const;
    // At the first step, before the coefficients of METH are loaded.
    virtual void start(LsodeState&) {}
    // The step ratio of a rescaling after the RMAX and HMAX bounds (NQ may be new, H is still the old one).
    virtual double boundRatio(LsodeState&, double rh) { return rh; }
    // After the prediction, with the predicted history.
    virtual void predicted(const LsodeState&, const double* /*yh*/, const double* /*ewt*/) {}
    // Corrector iteration m (from 0) made a correction of norm del (delp the
    // one before): true when the iteration has converged. May update CRATE.
    virtual bool converged(LsodeState& s, int m, double del, double delp);
    // A corrector iteration failed; the error test gave dsm.
    virtual void iterationFailed(const LsodeState&, double /*told*/, const double* /*ewt*/, const double* /*acor*/) {}
    virtual void errorTested(const LsodeState&, double /*told*/, const double* /*ewt*/, const double* /*acor*/,
                             double /*dsm*/) {}
    // After an accepted step with its history updated: true when the method
    // was switched (METH, MITER, NQ and L set); rh is then the step ratio.
    virtual bool switched(LsodeState&, const double* /*yh*/, const double* /*ewt*/, double /*dsm*/, double& /*rh*/) {
        return false;
    }
    // Limits the step-size factors of one order higher, the same and one lower.
    virtual void limitFactors(LsodeState&, double& /*rhup*/, double& /*rhsm*/, double& /*rhdn*/) {}
    // Whether a factor below 1.1 leaves H unchanged for the order newq.
    virtual bool tenPercentRule(const LsodeState&, double /*rh*/, int /*newq*/) const { return true; }
};

// How the iteration matrix is formed: the norm that sizes the smallest
// difference increment, how often a failed difference-quotient column is
// tried, an optional routine for grouped columns and one that sees the
// scaled matrix before 1 is added on its diagonal.
struct NordsieckMatrixOptions {
    double (*norm)(int n, const double* v, const double* w);
    int columnAttempts;
    // Full difference quotients by column groups: 1 done, 0 not applicable,
    // -1 a model failure (the evaluation mode is then already 0).
    int (*groupedColumns)(LsodeState& s, double* y, const double* ewt, double* ftem, const double* savf, double* p,
                          double r0, double hl0, const NordsieckCallbacks& cb);
    // The scaled matrix -H*EL(1)*J: full (ld = N) or band (ld rows from the
    // diagonal row's top, ML and MU).
    void (*measured)(LsodeState& s, const double* p, int ld, int ml, int mu, bool band, const double* ewt,
                     double hl0, const NordsieckCallbacks& cb);
};

// The matrix routine for the given options (lsodeJac_ is the one of LSODE).
int nordsieckMatrix(LsodeState& s, double* y, double* yh, double* ewt, double* ftem, double* savf, double* wm,
                    int* iwm, const NordsieckCallbacks& cb, const NordsieckMatrixOptions& options);

// One step with the history YH (NYH = N rows), weights EWT (inverted), SAVF
// and ACOR (N each), WM and IWM as the matrix routine needs. Returns 0 when
// the step is over (KFLAG 0 accepted, -1 repeated error-test failures, -2
// repeated convergence failures), 1 when a model evaluation failed where the
// step cannot go on.
// JSTART -1 on entry: the method may have changed; its coefficients are
// loaded again when it did. hooks null: LSODE's step.
int lsodeStep_(LsodeState& s, double* y, double* yh, double* ewt, double* savf, double* acor, double* wm,
               int* iwm, const NordsieckCallbacks& cb, NordsieckMatrixRoutine pjac, NordsieckSolveRoutine slvs,
               NordsieckStepHooks* hooks = nullptr);

int lsodeJac_(LsodeState& s, double* y, double* yh, double* ewt, double* ftem, double* savf, double* wm, int* iwm,
              const NordsieckCallbacks& cb);

int odeSolve_(LsodeState& s, double* wm, int* iwm, double* x);

// Leading dimension of the band storage of the iteration matrix.
inline int nordsieckBandRows(int ml, int mu) { return 2 * ml + mu + 1; }

// The model's evaluation mode (1 while difference quotients are evaluated).
void nordsieckEvaluationMode(const NordsieckCallbacks& cb, int mode);

}  // namespace krt
