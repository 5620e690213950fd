// CVODE for co-simulation: set-up, one integration to a target with its
// events, re-initialisation, statistics and the solver copies kept in FMU
// states. What CVODE calls back lies below, in cosim_callbacks.cpp.
#include "fmu/fmi/cosim_solver.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "fmu/fmi/cosim_jacobian.hpp"
#include "fmu/fmi/fmi_functions.hpp"
#include "fmu/fmi/fmi_log.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/fmi/fmu_results.hpp"
#include "fmu/fmi/solver_calls.hpp"
#include "fmu/model/structure/model_queries.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace altivex {

namespace {

constexpr double kNonlinearConvergenceCoefficient = 0.1;
constexpr long kMaxSteps = 100000;
constexpr int kMaxNonlinearIterations = 3;
constexpr int kMaxErrorTestFailures = 15;
constexpr double kTimeEpsilon = 8.881784197001252e-16;     // 2^-50: "same time" relative to |t| + 1
constexpr double kInitialStepEpsilon = 4.440892098500626e-16;  // 2^-51: explicit first step after CV_TOO_CLOSE
// The first step of a later restart, as a fraction of the last accepted step:
// CVODE lets the step after the first grow by up to 10^4, so the second step
// may be ten times the history's, while the short first step keeps the start
// after the sample's discontinuity as accurate as a tiny one does.
constexpr double kHistoryStepFraction = 1e-3;

void destroy(N_Vector& v) {
    if (v) N_VDestroy(v);
    v = nullptr;
}

SharedSundialsContext* newContext(const FmuInstance* instance) {
    auto* shared = static_cast<SharedSundialsContext*>(fmiAllocate(instance, 1, sizeof(SharedSundialsContext)));
    if (!shared) return nullptr;
    shared->users = 1;
    if (SUNContext_Create(nullptr, &shared->context) != 0) {
        instance->callbacks->freeMemory(shared);
        return nullptr;
    }
    return shared;
}

void dropContext(const FmuInstance* instance, SharedSundialsContext*& shared) {
    if (!shared) return;
    if (--shared->users == 0) {
        SUNContext_Free(&shared->context);
        instance->callbacks->freeMemory(shared);
    }
    shared = nullptr;
}

// Everything of a solver record but the record itself.
void releaseSolverParts(const FmuInstance* instance, CosimSolver* s) {
    if (s->cvode) CVodeFree(&s->cvode);
    if (s->linearSolver) SUNLinSolFree(s->linearSolver);
    if (s->jacobian) SUNMatDestroy(s->jacobian);
    if (s->keptJacobian) SUNMatDestroy(s->keptJacobian);
    s->linearSolver = nullptr;
    s->jacobian = nullptr;
    s->keptJacobian = nullptr;
    destroy(s->states);
    destroy(s->absoluteTolerances);
    destroy(s->relativeTolerances);
    destroy(s->errorWeights);
    destroy(s->work1);
    destroy(s->work2);
    dropContext(instance, s->context);
}

double processorMilliseconds() { return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

// Fills the tolerance vectors from the nominals: v >= 0 gives atol v * rtol and
// rtol; v < 0 gives atol -v * rtol and no relative tolerance.
void fillTolerances(const FmuInstance* instance, CosimSolver* s, double rtol) {
    double* atol = N_VGetArrayPointer(s->absoluteTolerances);
    double* rel = N_VGetArrayPointer(s->relativeTolerances);
    for (std::int64_t i = 0; i < instance->nx; ++i) {
        const double v = instance->nominals[i];
        atol[i] = std::fabs(v) * rtol;
        rel[i] = v >= 0.0 ? rtol : 0.0;
    }
}

// The part of the set-up that can fail; 0 or 1.
int buildSolver(FmuInstance* instance, CosimSolver* s, double rtol) {
    const auto nx = static_cast<sunindextype>(instance->nx);
    s->context = newContext(instance);
    if (fmiCheckSundialsPointer(instance, s->context, "SUNContext_Create")) return 1;
    SUNContext ctx = s->context->context;
    s->states = N_VMake_Serial(nx, instance->x, ctx);
    if (fmiCheckSundialsPointer(instance, s->states, "N_VMake_Serial")) return 1;
    s->cvode = CVodeCreate(CV_BDF, ctx);
    if (fmiCheckSundialsPointer(instance, s->cvode, "CVodeCreate")) return 1;
    if (fmiCheckSundialsFlag(instance, CVodeInit(s->cvode, cosimRhs, instance->time, s->states), "CVodeInit"))
        return 1;
    if (fmiCheckSundialsFlag(instance, CVodeSetUserData(s->cvode, instance), "CVodeSetUserData")) return 1;
    s->absoluteTolerances = N_VNew_Serial(nx, ctx);
    if (fmiCheckSundialsPointer(instance, s->absoluteTolerances, "N_VNew_Serial")) return 1;
    s->relativeTolerances = N_VNew_Serial(nx, ctx);
    if (fmiCheckSundialsPointer(instance, s->relativeTolerances, "N_VNew_Serial")) return 1;
    fillTolerances(instance, s, rtol);
    if (fmiCheckSundialsFlag(instance, CVodeWFtolerances(s->cvode, cosimErrorWeights), "CVodeWFtolerances")) return 1;
    if (fmiCheckSundialsFlag(instance, CVodeSetNonlinConvCoef(s->cvode, kNonlinearConvergenceCoefficient),
                             "CVodeSetNonlinConvCoef"))
        return 1;
    if (fmiCheckSundialsFlag(instance, CVodeRootInit(s->cvode, static_cast<int>(instance->nz), cosimRootFunction),
                             "CVodeRootInit"))
        return 1;
    s->groups.count = getJacobianGroups(&s->groups.groupTable, &s->groups.rowTable);
    s->jacobian = SUNDenseMatrix(nx, nx, ctx);
    if (fmiCheckSundialsPointer(instance, s->jacobian, "SUNDenseMatrix")) return 1;
    s->keptJacobian = SUNDenseMatrix(nx, nx, ctx);
    if (fmiCheckSundialsPointer(instance, s->keptJacobian, "SUNDenseMatrix")) return 1;
    s->linearSolver = SUNLinSol_Dense(s->states, s->jacobian, ctx);
    if (fmiCheckSundialsPointer(instance, s->linearSolver, "SUNLinSol_Dense")) return 1;
    if (fmiCheckSundialsFlag(instance, CVodeSetLinearSolver(s->cvode, s->linearSolver, s->jacobian),
                             "CVodeSetLinearSolver"))
        return 1;
    if (fmiCheckSundialsFlag(instance, CVodeSetJacFn(s->cvode, cosimDenseJacobian), "CVodeSetJacFn")) return 1;
    if (fmiCheckSundialsFlag(instance, CVodeSetMaxNumSteps(s->cvode, kMaxSteps), "CVodeSetMaxNumSteps")) return 1;
    if (fmiCheckSundialsFlag(instance, CVodeSetMaxNonlinIters(s->cvode, kMaxNonlinearIterations),
                             "CVodeSetMaxNonlinIters"))
        return 1;
    if (fmiCheckSundialsFlag(instance, CVodeSetMaxErrTestFails(s->cvode, kMaxErrorTestFailures),
                             "CVodeSetMaxErrTestFails"))
        return 1;
    for (N_Vector* v : {&s->work1, &s->work2, &s->errorWeights}) {
        *v = N_VNew_Serial(nx, ctx);
        if (fmiCheckSundialsPointer(instance, *v, "N_VNew_Serial")) return 1;
        N_VConst(0.0, *v);
    }
    if (fmiCheckSundialsFlag(instance, CVodeSetErrHandlerFn(s->cvode, cosimErrorHandler, instance),
                             "CVodeSetErrHandlerFn"))
        return 1;
    if (instance->flags) instance->flags->stepFlag = 0;
    s->statistics = CosimStatistics{};
    s->clockAtSetup = processorMilliseconds();
    return 0;
}

// The first step of a restart at time t from the step history: a fraction of
// the last accepted step, at most the distance to the next sample and never
// below the explicit step that t + h still resolves.
double firstStepFromHistory(double t, double lastAccepted, double nextSample) {
    double h = kHistoryStepFraction * lastAccepted;
    if (nextSample > t) h = std::fmin(h, nextSample - t);
    return std::fmax(h, (std::fabs(t) + 1.0) * kInitialStepEpsilon);
}

// Restarts CVODE at the instance's time and states. A step set once stays in
// force across re-initialisations, so once one was set every restart sets
// its own: the restart right after a target that CVODE refused as too close
// begins with the explicit step set from its own time (the step before it
// was cut short by that target), every later one with a step from the
// history, which CVODE may grow back to the history's size at once. Before
// any target a rounding error ahead (integration_step) CVODE chooses the
// first step itself. 0 done, 1 failed (logged).
int restartCvode(FmuInstance* instance, CosimSolver* s) {
    long steps = 0;
    if (fmiCheckSundialsFlag(instance, CVodeGetNumSteps(s->cvode, &steps), "CVodeGetNumSteps")) return 1;
    cosimJacobianAtRestart(s, steps);
    if (s->stepFromHistory && !s->tooCloseRestart) {
        double last = 0.0;
        if (fmiCheckSundialsFlag(instance, CVodeGetLastStep(s->cvode, &last), "CVodeGetLastStep")) return 1;
        if (last > 0.0) s->lastAcceptedStep = last;  // none when no step was taken since the last restart
    }
    if (fmiCheckSundialsFlag(instance, CVodeReInit(s->cvode, instance->time, s->states), "CVodeReInit")) return 1;
    const double t = instance->time;
    double h = 0.0;
    if (s->tooCloseRestart) {
        h = (std::fabs(t) + 1.0) * kInitialStepEpsilon;
        s->tooCloseRestart = 0;
        s->stepFromHistory = 1;
    } else if (s->stepFromHistory) {
        const double nextSample = instance->timeEvents ? instance->timeEvents->nextTimeEvent : 0.0;
        h = firstStepFromHistory(t, s->lastAcceptedStep, nextSample);
    } else {
        return 0;  // CVODE chooses the first step itself
    }
    return fmiCheckSundialsFlag(instance, CVodeSetInitStep(s->cvode, h), "CVodeSetInitStep") ? 1 : 0;
}

// After a root or a step event: an event update at tret and a restart of
// CVODE there. 0 go on, 1 failed, 2 the model terminated itself.
int handleEventInIntegration(FmuInstance* instance, CosimSolver* s, double tret) {
    // The event sees the inputs of its time; given input derivatives go on
    // acting until the end of the communication step.
    fmiSetModelTime(instance, tret);
    cosimExtrapolateInputs(instance, tret);
    if (fmuResultPoint(instance, true, false) != fmi2OK) return 1;
    int terminated = 0;
    if (fmiEventUpdate(instance, &terminated) != fmi2OK) {
        fmiErrorExit(instance);
        return 1;
    }
    if (fmuResultPoint(instance, true, false) != fmi2OK) return 1;
    if (terminated) return 2;
    cosimAddStatistics(instance, &s->statistics);
    return restartCvode(instance, s);
}

// CVODE towards target in one-step mode with the stop time at target, asking
// the step hook after every internal step: CV_ROOT_RETURN for a root or a
// requested stop (tret the internal time, never beyond target), CV_SUCCESS
// with tret = target when target is reached, or CVODE's failure flag.
int advance(FmuInstance* instance, CosimSolver* s, double target, double* tret) {
    // The stop time keeps CVODE from stepping past target (so no root beyond
    // it is seen). CVODE refuses a stop time whose distance from its time
    // underflows when squared; such a target is too close to integrate to
    // anyway, which CVODE itself then reports.
    double now = 0.0;
    int flag = CVodeGetCurrentTime(s->cvode, &now);
    if (flag != CV_SUCCESS) return flag;
    if ((target - now) * (target - now) > 0.0) {
        flag = CVodeSetStopTime(s->cvode, target);
        if (flag != CV_SUCCESS) return flag;
    }
    // One-step mode takes one step per call, so CVODE's own limit of steps
    // per call never applies: the same limit is kept here.
    for (long steps = 1;; ++steps) {
        if (steps > kMaxSteps) {
            char message[160];
            std::snprintf(message, sizeof message, "At t = %g, mxstep steps taken before reaching tout.", *tret);
            cosimErrorHandler(CV_TOO_MUCH_WORK, "CVODE", "CVode", message, instance);
            return CV_TOO_MUCH_WORK;
        }
        flag = CVode(s->cvode, target, s->states, tret, CV_ONE_STEP);
        if (flag == CV_ROOT_RETURN || flag < 0) return flag;
        if (cosimStepHook(instance)) return CV_ROOT_RETURN;
        if (flag == CV_TSTOP_RETURN || *tret >= target) {
            if (*tret != target) {
                flag = CVodeGetDky(s->cvode, target, 0, s->states);
                if (flag != CV_SUCCESS) return flag;
            }
            *tret = target;
            return CV_SUCCESS;
        }
    }
}

}  // namespace

const SolverCalls* cosimSolverCalls() {
    static constexpr SolverCalls kCalls{&cosimSetupSolver, &cosimReInit, &cosimPrintStatistics, &cosimFreeSolver,
                                        &cosimRememberInput};
    return &kCalls;
}

int cosimSetupSolver(FmuInstance* instance, double tolerance) {
    if (instance->nx == 0) {  // CVODE needs a state: one dummy, reported from then on
        instance->nx = 1;
        instance->x[0] = 0.0;
        instance->nominals[0] = 1.0;
    }
    const double rtol = tolerance > 0.0 ? tolerance : kDefaultTolerance;
    auto* s = static_cast<CosimSolver*>(fmiAllocate(instance, 1, sizeof(CosimSolver)));
    if (!s) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "memory allocation failed");
        return 1;
    }
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    instance->solver = s;
    if (buildSolver(instance, s, rtol) == 0) return 0;
    cosimFreeSolver(instance);  // nothing is printed: the solver never ran
    return 1;
}

int cosimStepHook(const FmuInstance* instance) {
    return instance->flags && instance->flags->stepEventRequested != 0 ? 1 : 0;
}

int integration_step(FmuInstance* instance, double target) {
    CosimSolver* s = instance->solver;
    double tret = instance->time;
    for (;;) {
        // A target a rounding error ahead (a host's step end beside a sample
        // instant, or an event at the target itself) counts as reached:
        // CVODE would refuse it as too close after a restart, or reach it in
        // a step that short and grow its steps back from it. From then on
        // every restart sets its own first step from the step history, as
        // after a target that CVODE refused.
        if (target - instance->time <= (std::fabs(instance->time) + 1.0) * kTimeEpsilon) {
            s->stepFromHistory = 1;
            tret = target;
            break;
        }
        // The outputs at the start of an integration are the base of the
        // output derivatives; an interval of a rounding error is none.
        CosimIoDerivatives* io = instance->ioDerivatives;
        if (fmiCallModel(instance, krt::kRequestOutputs, "fetching current output", nullptr) == 0 && io) {
            std::memcpy(io->previousOutputs, instance->y, static_cast<std::size_t>(instance->ny) * sizeof(double));
            io->previousOutputTime = instance->time;
        }
        s->running = 1;
        const int flag = advance(instance, s, target, &tret);
        s->running = 0;
        if (s->releasePending) {  // a model failure terminated the instance inside CVode
            cosimFreeSolver(instance);
            return 1;
        }
        if (flag == CV_TOO_CLOSE) {
            double h = 0.0;
            if (fmiCheckSundialsFlag(instance, CVodeGetCurrentStep(s->cvode, &h), "CVodeGetCurrentStep")) return 1;
            if (h == 0.0) h = (std::fmax(std::fabs(target), std::fabs(instance->time)) + 1.0) * kInitialStepEpsilon;
            fmiLog(instance, instance->instanceName, fmi2OK, "",
                   "Internal step too small at t = %f, setting initial step size explicitly to %.16e",
                   instance->time, h);
            if (fmiCheckSundialsFlag(instance, CVodeSetInitStep(s->cvode, h), "CVodeSetInitStep")) return 1;
            s->tooCloseRestart = 1;
            continue;
        }
        if (flag == CV_ROOT_RETURN) {
            const int r = handleEventInIntegration(instance, s, tret);
            if (r != 0) return r;
            continue;
        }
        if (flag == CV_SUCCESS) break;
        fmiCheckSundialsFlag(instance, flag, "CVode");
        return 1;
    }
    if (std::fabs(tret) - std::fabs(target) > (std::fabs(instance->time) + 1.0) * kTimeEpsilon) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "Internal step error: tret = %.16e  !=  tout = %.16e",
               tret, target);
        return 1;
    }
    ++s->statistics.externalSteps;
    return 0;
}

int cosimReInit(FmuInstance* instance, bool add) {
    CosimSolver* s = instance->solver;
    if (add) cosimAddStatistics(instance, &s->statistics);
    return restartCvode(instance, s);
}

int cosimAddStatistics(FmuInstance* instance, CosimStatistics* statistics) {
    CosimSolver* s = instance->solver;
    struct Counter {
        int (*query)(void*, long*);
        const char* name;
        std::int32_t CosimStatistics::*total;
    };
    static constexpr Counter kCounters[] = {
        {CVodeGetNumRhsEvals, "CVodeGetNumRhsEvals", &CosimStatistics::rhsEvaluations},
        {CVodeGetNumNonlinSolvIters, "CVodeGetNumNonlinSolvIters", &CosimStatistics::nonlinearIterations},
        {CVodeGetNumNonlinSolvConvFails, "CVodeGetNumNonlinSolvConvFails", &CosimStatistics::convergenceFailures},
        {CVodeGetNumGEvals, "CVodeGetNumGEvals", &CosimStatistics::rootEvaluations},
        {CVodeGetNumSteps, "CVodeGetNumSteps", &CosimStatistics::internalSteps},
    };
    bool failed = false;
    for (const Counter& c : kCounters) {
        long value = 0;
        failed = fmiCheckSundialsFlag(instance, c.query(s->cvode, &value), c.name);
        statistics->*c.total += failed ? -1 : static_cast<std::int32_t>(value);
    }
    statistics->jacobianEvaluations += s->jacobiansFormed;
    return failed ? 1 : 0;
}

void cosimPrintStatistics(FmuInstance* instance) {
    CosimSolver* s = instance->solver;
    if (!s) return;
    if (s->cvode) {
        CosimStatistics& st = s->statistics;
        st.cpuSeconds = static_cast<float>((processorMilliseconds() - s->clockAtSetup) / 1000.0);
        cosimAddStatistics(instance, &st);
        double scale = 0.0;
        if (CVodeGetTolScaleFactor(s->cvode, &scale) != CV_SUCCESS) scale = -1.0;
        fmiLog(instance, instance->instanceName, fmi2OK, "",
               "Sundials CVode Statistics\n"
               "    Stop time                                : %.2f s\n"
               "    Simulation time                          : %.2f s\n"
               "    Number of external steps                 : %d\n"
               "    Number of internal steps                 : %d\n"
               "    Number of non-linear iterations          : %d\n"
               "    Number of non-linear convergence failures: %d\n"
               "    Number of f function evaluations         : %d\n"
               "    Number of g function evaluations         : %d\n"
               "    Number of Jacobian-evaluations (direct)  : %d\n"
               "    Suggested tolerance scale factor         : %.1f\n"
               "    Grouping used                            : %s\n",
               instance->time, static_cast<double>(st.cpuSeconds), st.externalSteps, st.internalSteps,
               st.nonlinearIterations, st.convergenceFailures, st.rhsEvaluations, st.rootEvaluations,
               st.jacobianEvaluations, scale, s->groups.count > 0 ? "yes" : "no");
        fmiLog(instance, instance->instanceName, fmi2OK, "",
               "Rejected count\n"
               "    Number of external steps                 : %d\n"
               "    Number of internal steps                 : %d\n"
               "    Number of f function evaluations         : %d\n"
               "    Number of Jacobian-evaluations (direct)  : %d\n",
               st.rejectedExternalSteps, st.rejectedInternalSteps, st.rejectedRhsEvaluations,
               st.rejectedJacobianEvaluations);
    }
    cosimFreeSolver(instance);
}

void cosimFreeSolver(FmuInstance* instance) {
    CosimSolver* s = instance->solver;
    if (!s) return;
    if (s->running) {
        s->releasePending = 1;
        return;
    }
    releaseSolverParts(instance, s);
    instance->callbacks->freeMemory(s);
    instance->solver = nullptr;
}

// ---------------------------------------------------------------------------
// Solver copies for FMU states

int cosimCopySolver(FmuInstance* destination, const FmuInstance* source) {
    const CosimSolver* from = source->solver;
    CosimSolver* to = destination->solver;
    auto failed = [&]() {
        fmiLog(destination, destination->instanceName, fmi2Error, "", "memory allocation failed");
        cosimFreeSolver(destination);
        return 1;
    };
    if (!to) {
        to = static_cast<CosimSolver*>(fmiAllocate(destination, 1, sizeof(CosimSolver)));
        if (!to) {
            fmiLog(destination, destination->instanceName, fmi2Error, "", "memory allocation failed");
            return 1;
        }
        std::memset(static_cast<void*>(to), 0, sizeof *to);
        destination->solver = to;
        // The clones share the source's context, which lives as long as any of them.
        to->context = from->context;
        ++to->context->users;
        for (auto [dst, src] : {std::pair{&to->states, from->states}, {&to->absoluteTolerances, from->absoluteTolerances},
                                {&to->relativeTolerances, from->relativeTolerances},
                                {&to->errorWeights, from->errorWeights}, {&to->work1, from->work1},
                                {&to->work2, from->work2}}) {
            *dst = N_VClone(src);
            if (!*dst) return failed();
        }
    }
    N_VScale(1.0, from->absoluteTolerances, to->absoluteTolerances);
    N_VScale(1.0, from->relativeTolerances, to->relativeTolerances);
    N_VScale(1.0, from->errorWeights, to->errorWeights);
    N_VScale(1.0, from->work1, to->work1);
    N_VScale(1.0, from->work2, to->work2);
    to->groups = from->groups;
    return 0;
}

fmi2Status cosimSaveSolverState(FmuInstance* instance, FmuInstance* state) {
    if (instance->nx == 0) return fmi2OK;
    if (!instance->solver) {
        cosimFreeSolver(state);
        return fmi2OK;
    }
    CosimStatistics kept = instance->solver->statistics;
    if (cosimCopySolver(state, instance) != 0) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "memory allocation failed");
        cosimFreeSolver(state);
        return fmiErrorExit(instance);
    }
    cosimAddStatistics(instance, &kept);
    state->solver->statistics = kept;
    return fmi2OK;
}

fmi2Status cosimRestoreSolverState(const FmuInstance* state, FmuInstance* instance) {
    if (instance->nx == 0) return fmi2OK;
    // CVODE keeps adaptivity data over a re-initialisation, so a run from the
    // restored point would depend on what the instance integrated before. A
    // fresh CVODE makes it the same in every instance, every time.
    const bool hadSolver = instance->solver != nullptr;
    CosimStatistics now{};
    double clockAtSetup = 0.0;
    if (hadSolver) {
        now = instance->solver->statistics;
        clockAtSetup = instance->solver->clockAtSetup;
        if (!instance->solver->running) cosimFreeSolver(instance);
    }
    if (!instance->solver) {
        if (cosimSetupSolver(instance, state->tolerance) != 0) {
            fmiLog(instance, instance->instanceName, fmi2Error, "", "memory allocation failed");
            return fmiErrorExit(instance);
        }
        if (hadSolver) instance->solver->clockAtSetup = clockAtSetup;
    }
    if (state->solver) {
        if (cosimCopySolver(instance, state) != 0) {
            fmiLog(instance, instance->instanceName, fmi2Error, "", "memory allocation failed");
            return fmiErrorExit(instance);
        }
        CosimStatistics st = state->solver->statistics;
        st.rejectedExternalSteps += now.externalSteps - st.externalSteps;
        st.rejectedInternalSteps += now.internalSteps - st.internalSteps;
        st.rejectedRhsEvaluations += now.rhsEvaluations - st.rhsEvaluations;
        instance->solver->statistics = st;
    } else if (hadSolver) {
        instance->solver->statistics = now;
    }
    CosimSolver* s = instance->solver;
    if (!s || !s->cvode) {
        fmiLog(instance, instance->instanceName, fmi2Error, "", "%s: no solver to restore into", "fmi2SetFMUstate");
        return fmiErrorExit(instance);
    }
    fmiCheckSundialsFlag(instance, CVodeReInit(s->cvode, instance->time, s->states), "CVodeReInit");
    s->jacobianKept = s->reuseJacobian = s->jacobiansFormed = 0;  // a Jacobian of the instance's own past
    s->jacobianStep = s->stepsSinceJacobian = 0;
    return fmi2OK;
}

}  // namespace altivex
