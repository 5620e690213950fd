// The model evaluation routine: binds the instance's record to the calling
// thread, arms the error trap, prepares the record for the request and runs
// the model's equations with the restart (event) iteration, the global
// homotopy continuation and, during inline integration, the conversion
// between a crossing check and a real event.
//
// Keep dsblock_ free of locals with destructors: model errors longjmp back
// to the setjmp below.
#include "fmu/model/structure/evaluation.hpp"

#include <csetjmp>
#include <cstring>

#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/model_hooks.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/relation_runtime.hpp"
#include "fmu/support/runtime_context.hpp"
#include "fmu/support/runtime_state.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace {

using altivex::EquationFrame;

// Copied into the record at each initialisation; decideRestart allows another pass while
// eventIteration is at most this.
constexpr int kMaxRestarts = altivex::kMaxEventRestarts;
constexpr double kEventEpsilon = 1e-10;
constexpr double kSolverTolerance = 1e-4;
// Marks the step-memory times as not yet set after an initialisation.
constexpr double kUnsetStamp = -1e33;
// The time-event record is set to this whenever an event is prepared; run compares the time
// against nextTimeEvent before turning an event request into a crossing check.
constexpr double kNoTimeEventPending = 1e100;
// Every this many passes the relation states are cleared again.
constexpr int kRelationStateCycle = 11;

// Bit of logFlags that turns on the restart-iteration message and the event-time report;
// decideRestart sets it itself for the final allowed pass.
constexpr int kLogEvents = 0x2;
constexpr int kLogQuiet = 0x400;  // no homotopy and final-iteration reports

// Homotopy continuation.
constexpr double kHomotopyDoubleBelow = 0.08;   // increments below this may double
// Example: step 0.05, last reduction at lambda 0.2, lambda now 0.55; 0.55 > 0.2 + 6 * 0.05 = 0.5,
// so the step doubles to 0.1 before it is added.
constexpr double kHomotopyDoubleAfter = 6;      // ... after this many increments past the last reduction
// A lambda above this is snapped to exactly 1, so summed floating steps still reach 1 and the next
// kResultHomotopyNext ends the continuation.
constexpr double kHomotopyLambdaEnd = 0.999999999;
constexpr double kHomotopySmallestStep = 1e-4;

const altivex::ModelSizes& sizes() { return altivex::kCompiledModel.sizes; }

bool hasRelations() { return sizes().relations > 0; }

// A null flag record reads as no log bits set.
int logFlags(const EquationFrame& f) { return f.flags ? f.flags->logFlags : 0; }

// Step 2: the call preamble.
void preamble(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    ModelFlagRecord* flags = f.flags;
    d->time = *f.time;
    // Only a start request is an initialisation; every other request type leaves initFlag 0.
    d->initFlag = *f.request == krt::kRequestStart;
    d->eventHandled = 0;
    d->crossingsKeptLevel = 0;
    if (d->runState == krt::kRunNormal || d->runState == krt::kRunFirstPass) {
        d->relationChanged = 0;
        d->stateSelectionChanged = 0;
        d->eventChangeMarker = 0;
        // An initialisation always counts as a parameter change.
        if (d->initFlag) {
            d->parameterChangeStamp = 0;
            flags->parameterChangeCounter += 1;
        }
    }
    // Example: counter 5, stamp 5; an initialisation sets the stamp to 0 and the counter to 6, so
    // parametersChanged is 1, the level drops to 0 and the stamp becomes 6.
    d->parametersChanged = flags->parameterChangeCounter != d->parameterChangeStamp;
    if (d->parametersChanged) *f.level = 0;
    d->parameterChangeStamp = flags->parameterChangeCounter;
    // An initialisation, an event or terminal request, or changed parameters all make this call an
    // event call.
    d->eventFlag = d->initFlag || *f.request == krt::kRequestEvent || *f.request == krt::kRequestTerminal ||
                   d->parametersChanged;
    flags->eventCallFlag = d->eventFlag;
    if (d->initFlag) d->initCallCount += 1;
    d->modelStatus = 0;
    flags->stepMemoryMode = 0;
}

// Step 3: what every initialisation call resets.
void initialisationReset(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    // Both step-memory stamps and the two secondary ones start unset, and the step-memory count
    // restarts at 0.
    d->stepMemoryPreviousTime = d->stepMemoryTime = kUnsetStamp;
    d->secondStepMemoryTimes[0] = d->secondStepMemoryTimes[1] = kUnsetStamp;
    d->stepMemoryCount = 0;
    d->solverStateWord = 0;
    d->startTime = d->time;
    d->initialCallFlag = 1;
    f.flags->logFlags = 0;
    d->maxRestarts = kMaxRestarts;
    d->eventEpsilon = kEventEpsilon;
    d->solverTolerance = kSolverTolerance;
    // The record's own counters are cleared here, once per initialisation call.
    std::memset(d->nonlinearSystemCounters, 0, sizeof d->nonlinearSystemCounters);
}

void clearRelationStates(ModelInstanceData* d) {
    // relationStates is 1-based: entries 1 to sizes().relations are cleared and entry 0 is left
    // alone.
    for (int k = 1; k <= sizes().relations; ++k) d->relationStates[k] = 0;
}

// Step 9.4: the start of every pass.
void startPass(ModelInstanceData* d) {
    // Checked before the increment: the states are cleared when the counter reads 10, 21, 32 and
    // so on, that is at the start of every eleventh pass.
    if (d->eventIteration % kRelationStateCycle == kRelationStateCycle - 1) clearRelationStates(d);
    d->restartFlag = 0;
    d->crossingsKeptLevel = 0;
    d->eventIteration += 1;
    d->discreteChanged = 0;
}

// Step 9 before the pass start.
void prepareEvent(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    if (d->eventFlag) {
        f.timeEvents->nextTimeEvent = kNoTimeEventPending;
        d->eventHandled = 1;
    }
    // A crossing check always starts from cleared relation states; an event does so too unless the
    // run state is a further pass or leaving initialisation, where the states of the previous pass
    // are kept.
    if (*f.request == krt::kRequestCrossings ||
        (d->eventFlag && d->runState != krt::kRunFurtherPass && d->runState != krt::kRunLeaveInit))
        clearRelationStates(d);
    if (d->eventFlag) clearSampleEventFlags(d);
}

enum class HomotopyOutcome { Stop, EvaluateAgain };

// The homotopy handling after each evaluation.
HomotopyOutcome homotopyAfterEvaluation(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    int& status = *f.status;
    const bool quiet = (logFlags(f) & kLogQuiet) != 0;
    // Homotopy is tried automatically only for a failure status 1 to 4, at or before the start
    // time, on the first pass, when the model uses homotopy, is not already in it and has not
    // tried it during this initialisation call.
    if (status >= 1 && status <= 4 && d->time <= d->startTime && d->eventIteration <= 1 && d->homotopyUsed &&
        !d->homotopyActive && d->homotopyTriedAtCall != d->initCallCount) {
        d->homotopyTriedAtCall = d->initCallCount;
        if (!quiet) modelMessage("Trying to solve non-linear system using global homotopy-method.");
        d->homotopyActive = 1;
        status = krt::kResultHomotopyStart;
    }
    if (status == krt::kResultHomotopyStart) {
        // A start request is ignored when homotopy is not active, or when lambda is already 0.
        if (!d->homotopyActive || d->homotopyLambda == 0) return HomotopyOutcome::Stop;
        // Start from the simplified problem.
        d->homotopyLambda = 0;
        altivex::callHomotopyStepHook(f, 0);
        d->modelStatus = 0;
        status = 0;
        return HomotopyOutcome::EvaluateAgain;
    }
    if (status == krt::kResultHomotopyNext) {
        if (!d->homotopyActive) return HomotopyOutcome::Stop;
        d->modelStatus = 0;
        status = 0;
        // Reaching lambda 1 means the actual problem was solved, which ends the continuation.
        if (d->homotopyLambda >= 1) {
            d->homotopyActive = 0;
            return HomotopyOutcome::Stop;
        }
        if (d->homotopyStep < kHomotopyDoubleBelow &&
            d->homotopyLambda > d->homotopyLastLambda + kHomotopyDoubleAfter * d->homotopyStep)
            d->homotopyStep *= 2;
        d->homotopyLambda += d->homotopyStep;
        if (d->homotopyLambda > kHomotopyLambdaEnd) d->homotopyLambda = 1;
        altivex::callHomotopyStepHook(f, 0);
        return HomotopyOutcome::EvaluateAgain;
    }
    // Any other failure while homotopy is active backs off; it gives up when even the simplified
    // problem (lambda 0) failed or the step has shrunk to kHomotopySmallestStep.
    if (status != 0 && d->homotopyActive) {
        if (d->homotopyLambda <= 0) {
            modelMessage("Error: could not solve simplified initialization for homotopy method.");
            return HomotopyOutcome::Stop;
        }
        if (d->homotopyStep <= kHomotopySmallestStep) {
            modelMessage(d->homotopyLastLambda > 0
                             ? "Error: adaptive homotopy method got stuck after starting. Enable homotopy "
                               "debugging, simulate again, and open continuation.csv to investigate"
                             : "Error: adaptive homotopy method could not start using actual - check that actual "
                               "and simplified arguments are similar.");
            return HomotopyOutcome::Stop;
        }
        // Step back and take half the increment.
        d->modelStatus = 0;
        status = 0;
        // Example: lambda 0.65 with step 0.1 fails; lambda returns to 0.55, the step halves to
        // 0.05, 0.55 is recorded as the last reduction and lambda becomes 0.6.
        d->homotopyLambda -= d->homotopyStep;
        d->homotopyStep /= 2;
        d->homotopyLastLambda = d->homotopyLambda;
        d->homotopyLambda += d->homotopyStep;
        modelMessage("Error: reducing step size for homotopy.");
        altivex::callHomotopyStepHook(f, 0);
        return HomotopyOutcome::EvaluateAgain;
    }
    return HomotopyOutcome::Stop;
}

// Step 10: one pass of the equations with the homotopy handling.
void evaluate(EquationFrame& f) {
    // The equations run again each time the homotopy handling changes lambda, until it stops.
    do {
        altivex::kCompiledModel.equations(f);
    } while (homotopyAfterEvaluation(f) == HomotopyOutcome::EvaluateAgain);
}

// Step 11: a crossing check converted from an event request becomes a real
// event when a crossing function changed sign against the stored values.
bool crossingTurnsIntoEvent(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    // Only during inline integration and on the pass after the demotion in run (eventIteration 1,
    // raised to 2 by startPass) is the check compared with the stored values.
    if (!d->inlineIntegration || *f.request != krt::kRequestCrossings || d->eventIteration != 2) return false;
    const int n = 2 * sizes().relations;
    for (int i = 0; i < n; ++i) {
        // A negative product means the value changed sign since the stored event values; an exact
        // zero on either side does not count.
        if (d->storedCrossingValues[i] * f.crossings[i] < 0) {
            d->discreteChanged = 1;
            *f.request = krt::kRequestEvent;
            d->eventFlag = 1;
            // Resetting the iteration and returning true makes run prepare a full event and start
            // the count again at pass 1.
            d->eventIteration = 0;
            return true;
        }
    }
    return false;
}

enum class RestartDecision { NextPass, Return, Complete };

// Step 13: whether another pass is due, and where it runs.
RestartDecision decideRestart(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    // An initialisation of a model with relations always asks for another pass, as does any
    // changed discrete value.
    const bool changed = (d->initFlag && hasRelations()) || d->discreteChanged;
    if (changed && d->eventIteration <= d->maxRestarts) {
        // A failed pass returns to the caller at once, without its error message or the final
        // completion step.
        if (d->modelStatus != 0 || *f.status != 0) return RestartDecision::Return;
        const int flags = logFlags(f);
        if (flags & kLogEvents) {
            if (d->runState == krt::kRunNormal || d->runState == krt::kRunLeaveInit)
                modelMessage("Iterating to find consistent restart conditions.");
        } else if (d->eventIteration == d->maxRestarts && (flags & kLogQuiet) == 0) {
            modelMessage("");
            modelMessage("On the final iteration for restart conditions we get:");
            f.flags->logFlags |= kLogEvents;  // the last pass reports its events
        }
        // The first restart of an initialisation resets the count and clears initFlag, so later
        // passes run as event passes.
        if (d->initFlag) {
            d->eventIteration = 0;
            d->initFlag = 0;
        }
        d->parametersChanged = 0;
        d->eventFlag = 1;
        *f.level = 0;
        if (d->runState == krt::kRunLeaveInit) d->runState = krt::kRunNormal;
        // Only a normal run state loops within this call; any other state is marked as a further
        // pass and the caller must call again, and run then keeps the iteration count.
        if (d->runState == krt::kRunNormal) return RestartDecision::NextPass;
        d->runState = krt::kRunFurtherPass;  // the caller's next call runs the next pass
        return RestartDecision::Return;
    }
    // Passes ran out while values still changed: the call fails with kResultError in both the
    // status and the record.
    if (d->eventIteration > d->maxRestarts) {
        modelMessage("");
        modelMessageReal("ERROR: Finding consistent restart conditions failed at time: ", d->time);
        modelMessage("");
        *f.status = krt::kResultError;
        d->modelStatus = krt::kResultError;
        return RestartDecision::Return;
    }
    return RestartDecision::Complete;
}

// Step 14: the call completes.
void complete(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    d->runState = krt::kRunNormal;
    // initialCallFlag is set only by initialisationReset, so initFlag stays 1 here only on an
    // initialisation call, and is then cleared for the next call.
    d->initFlag = d->initialCallFlag;
    d->initialCallFlag = 0;
    if (((d->initFlag && hasRelations()) || d->discreteChanged || d->eventIteration > 1) &&
        (logFlags(f) & kLogEvents))
        modelMessageReal("      during event at Time : ", d->time);
    const int request = *f.request;
    // A successful event or terminal request that did not change relations or state selection
    // reports the event as done, or as changed when eventChangeMarker is set.
    if (*f.status == 0 && !d->initFlag && d->eventFlag && !d->relationChanged && !d->stateSelectionChanged &&
        (request == krt::kRequestEvent || request == krt::kRequestTerminal))
        *f.status = d->eventChangeMarker ? krt::kResultEventChanged : krt::kResultEventDone;
    if (d->initFlag) resetDelayCounters();
    // Mode 1 also passes the state derivatives and their count; any other non-zero mode passes a
    // count of 0.
    if (f.flags->crossingPredictionMode != 0)
        predictCrossingStep(d, d->time, d->initFlag, d->eventFlag, f.crossings, sizes().relations, f.derivatives,
                            f.flags->crossingPredictionMode == 1 ? sizes().states : 0, f.timeEvents);
    if (d->eventFlag) {
        for (int k = 1; k <= sizes().relations; ++k) {
            if (d->relationStates[k] == 0) {
                // Crossings are stored in pairs: relation k uses entries 2k-2 and 2k-1. An
                // inactive relation with bit 0x2 set, or a zero second value, has both entries set
                // to 0.1, and its flags keep only bit 0x1; an active one keeps bits 0x1 and 0x2.
                if ((d->crossingFlags[k] & 0x2) || f.crossings[2 * k - 1] == 0)
                    f.crossings[2 * k - 2] = f.crossings[2 * k - 1] = 0.1;
                d->crossingFlags[k] &= 0x1;
            } else {
                d->crossingFlags[k] &= 0x3;
            }
        }
        // These stored values are what crossingTurnsIntoEvent compares against during the next
        // crossing check.
        if (d->inlineIntegration)
            for (int i = 0; i < 2 * sizes().relations; ++i) d->storedCrossingValues[i] = f.crossings[i];
    }
    // A crossing evaluation that kept the results of the last one leaves the
    // higher levels uncomputed: a read that needs them evaluates again.
    *f.level = d->crossingsKeptLevel > 0 ? d->crossingsKeptLevel : request;
}

// Steps 2 to 14 after the trap is armed.
void run(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    preamble(f);
    if (d->initFlag) initialisationReset(f);
    if (d->eventFlag && !d->inlineIntegration) f.flags->stepEventRequested = 0;
    if (d->initFlag) {
        // Setting both copies to 1.0 means no sign change can be seen until an event stores real
        // values.
        for (int i = 0; i < 2 * sizes().relations; ++i) d->storedCrossingValues[i] = f.crossings[i] = 1.0;
        for (double& v : d->discretePreviousValues) v = 0;
    }
    // A run state ordered below kRunFurtherPass starts a new count; a further-pass call continues
    // the count of the earlier call.
    if (d->runState < krt::kRunFurtherPass) d->eventIteration = 0;
    // Example: an event request at time 2.0 with the next time event at 5.0 and no step event
    // requested is first run as a crossing check.
    if (d->inlineIntegration && *f.request == krt::kRequestEvent && d->time < f.timeEvents->nextTimeEvent &&
        f.flags->stepEventRequested == 0) {
        // Between time events an event request is first a crossing check.
        d->eventFlag = 0;
        *f.request = krt::kRequestCrossings;
        d->eventIteration = 1;
    }
    // kRunNoEventPrep skips the preparation only before the first pass; after a crossing turns
    // into an event it always runs.
    bool prepare = d->runState != krt::kRunNoEventPrep;
    for (;;) {
        if (prepare) {
            prepareEvent(f);
            startPass(d);
        }
        for (;;) {
            evaluate(f);
            // The break leaves the inner loop, and the outer loop then prepares the new event and
            // starts its pass.
            if (crossingTurnsIntoEvent(f)) break;  // again from the event preparation
            if (d->discreteChanged) d->eventHandled = 1;
            switch (decideRestart(f)) {
            case RestartDecision::NextPass:
                startPass(d);
                continue;
            case RestartDecision::Return:
                return;
            case RestartDecision::Complete:
                complete(f);
                return;
            }
        }
        prepare = true;
    }
}

}  // namespace

int dsblock_(int* request, int* level, double* time, double* states, double* stateDerivativeInputs,
             double* inputs, double* realParameters, int* integerParameters, int* booleanParameters,
             double* derivatives, double* outputs, double* auxiliaries, double* crossings,
             TimeEventRecord* timeEvents, ModelFlagRecord* flags, char** stringParameters, ModelInstanceData* data,
             int* QiErr, int) {
    // Without a context no trap can be armed, so the call fails before reading any of the arrays.
    ThreadRuntimeContext* ctx = bindModelData(data);
    if (!ctx) {  // no run-time context for this thread: report failure, touch nothing
        *QiErr = 1;
        return 0;
    }
    // A non-zero return means a model error longjmp'd here; the passes it skipped never reached
    // their returns, so the shared marks and the function-name stack are reset.
    if (setjmp(ctx->errorJump) != 0) {
        // An error report unwound to here: the frames it skipped left their
        // function names and marks behind.
        ctx->trapArmed = 0;
        resetMarksAndStack();
        *QiErr = 1;
        return 0;
    }
    ctx->trapArmed = 1;
    EquationFrame frame{.request = request,
                        .level = level,
                        .time = time,
                        .states = states,
                        .stateDerivativeInputs = stateDerivativeInputs,
                        .inputs = inputs,
                        .realParameters = realParameters,
                        .integerParameters = integerParameters,
                        .booleanParameters = booleanParameters,
                        .derivatives = derivatives,
                        .outputs = outputs,
                        .auxiliaries = auxiliaries,
                        .crossings = crossings,
                        .timeEvents = timeEvents,
                        .flags = flags,
                        .stringParameters = stringParameters,
                        .data = data,
                        .status = QiErr};
    run(frame);
    // A status already set by the passes takes precedence over the record's modelStatus; the
    // return value is 0 on every path.
    if (data->modelStatus != 0 && *QiErr == 0) *QiErr = data->modelStatus;
    ctx->trapArmed = 0;
    return 0;
}

int dsblockDefault_(int* request, int* level, double* time, double* states, double* stateDerivativeInputs,
                    double* inputs, double* realParameters, int* integerParameters, int* booleanParameters,
                    double* derivatives, double* outputs, double* auxiliaries, double* crossings,
                    TimeEventRecord* timeEvents, ModelFlagRecord* flags, char** stringParameters, int* QiErr) {
    // Passes the default record from defaultModelData and 0 for the unused last argument.
    return dsblock_(request, level, time, states, stateDerivativeInputs, inputs, realParameters, integerParameters,
                    booleanParameters, derivatives, outputs, auxiliaries, crossings, timeEvents, flags,
                    stringParameters, defaultModelData(), QiErr, 0);
}
