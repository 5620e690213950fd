// The co-simulation solver of an instance: CVODE (BDF, Newton, dense direct
// linear solver) over the instance's own state array, with the event
// indicators as root functions, the grouped difference-quotient Jacobian,
// input extrapolation and the statistics printed at termination.
#pragma once

#include <cstdint>

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

#include "fmu/fmi/cosim_callbacks.hpp"
#include "fmu/fmi/fmi2_types.hpp"
#include "fmu/fmi/solver_calls.hpp"

struct FmuInstance;

namespace altivex {

// Totals over the whole run: CVODE's own counters restart at every
// re-initialisation and are added in before each one and at the end.
struct CosimStatistics {
    std::int32_t externalSteps;
    std::int32_t internalSteps;
    std::int32_t rhsEvaluations;
    std::int32_t nonlinearIterations;
    std::int32_t convergenceFailures;
    std::int32_t rootEvaluations;
    std::int32_t jacobianEvaluations;
    float cpuSeconds;  // filled when the statistics are printed
    std::int32_t rejectedExternalSteps;
    std::int32_t rejectedInternalSteps;
    std::int32_t rejectedRhsEvaluations;
    std::int32_t rejectedJacobianEvaluations;
};
static_assert(sizeof(CosimStatistics) == 48, "twelve 32-bit words");

// The model's column grouping of the state Jacobian. groupTable: the group
// count G, then for each group its column count and its 1-based columns.
// rowTable: G rows of nx entries, entry (g, r) the 1-based column of group g
// whose perturbation changes derivative r, or 0. count 0: no grouping.
struct JacobianGroups {
    int count = 0;
    const int* groupTable = nullptr;
    const int* rowTable = nullptr;
};

// One SUNDIALS context per solver, shared with every copy whose vectors were
// cloned from the solver's (FMU states): freed when its last user goes.
struct SharedSundialsContext {
    SUNContext context;
    int users;
};

struct CosimSolver {
    N_Vector states;          // over the instance's state array x
    void* cvode;
    N_Vector absoluteTolerances;
    N_Vector relativeTolerances;
    N_Vector errorWeights;    // filled from CVODE for the Jacobian
    N_Vector work1;           // right-hand side at perturbed states
    N_Vector work2;           // saved states of a column group
    SUNMatrix jacobian;
    SUNLinearSolver linearSolver;
    SharedSundialsContext* context;
    CosimStatistics statistics;
    double clockAtSetup;      // processor clock in milliseconds
    JacobianGroups groups;
    int running;              // inside CVode: the record must outlive the call
    int releasePending;       // freed when CVode has returned
    int tooCloseRestart;      // a target was too close: the next restart begins with the explicit step
    int stepFromHistory;      // since then, or since a target a rounding error ahead: restarts begin
                              // with a step from the last accepted one
    double lastAcceptedStep;  // CVODE's last accepted step before the latest restart that had one
    SUNMatrix keptJacobian;   // the last Jacobian formed, for the first step of a later restart
    int jacobianKept;         // keptJacobian holds one
    int reuseJacobian;        // the first Jacobian asked for after this restart is the kept one
    int jacobiansFormed;      // Jacobians formed since CVODE's last restart (its own count includes
                              // one handed back, and survives a restart without a step)
    long stepsSinceJacobian;  // internal steps of earlier runs since the kept Jacobian was formed
    long jacobianStep;        // CVODE's step count at its forming in the current run (0: formed before it)
};

// The calls of this solver that a co-simulation instance keeps in its
// solver record: set-up, re-initialisation, statistics, release and input change.
const SolverCalls* cosimSolverCalls();

// Creates the solver at the instance's time and states; 0 on success, 1 after
// a logged failure with everything released.
int cosimSetupSolver(FmuInstance* instance, double tolerance);
// Integrates to target, handling every root and step event on the way with an
// event update and a re-initialisation: 0 reached, 1 failed, 2 the model
// terminated itself in an event.
int integration_step(FmuInstance* instance, double target);
// Re-initialises CVODE at the instance's time and states (adding CVODE's
// counters into the totals first when add is set); 0 or 1.
int cosimReInit(FmuInstance* instance, bool add);
// Adds CVODE's current counters and the Jacobians formed since its last
// restart into statistics; a failed query adds -1.
// Returns 1 when the last query failed, else 0.
int cosimAddStatistics(FmuInstance* instance, CosimStatistics* statistics);
// Prints the statistics (when CVODE exists) and frees the solver.
void cosimPrintStatistics(FmuInstance* instance);
// Frees the solver and clears the instance's pointer; nothing without one.
void cosimFreeSolver(FmuInstance* instance);

// Solver copies for FMU states. A state is an instance record of its own.
int cosimCopySolver(FmuInstance* destination, const FmuInstance* source);
fmi2Status cosimSaveSolverState(FmuInstance* instance, FmuInstance* state);
fmi2Status cosimRestoreSolverState(const FmuInstance* state, FmuInstance* instance);

// Non-zero when the model asked to stop after the current internal step.
int cosimStepHook(const FmuInstance* instance);

}  // namespace altivex
