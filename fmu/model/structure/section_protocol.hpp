// The protocol every equation chunk keeps: a chunk works only while no
// restart is pending and the status is 0 or terminate(); it continues the
// section whose gate is open in the record's sectionActive; at its end it
// passes a non-zero model status on to QiErr. Sections open by storing their
// gate in sectionActive.
#pragma once

#include <cmath>

#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace altivex {

// runState of a reset model; no level gate opens while it holds.
inline constexpr int kRunStateReset = -1;

// The gate at the top of the driver and of every chunk.
inline bool chunkMayRun(const EquationFrame& f) {
    return f.data->restartFlag == 0 && (*f.status == krt::kResultOk || *f.status == krt::kResultTerminate);
}

// The tail of every chunk, also when its gate failed.
inline void chunkTail(EquationFrame& f) {
    if (f.data->modelStatus != 0) *f.status = f.data->modelStatus;
}

// The init-call test: an initialisation is in progress. Each success marks a
// discrete change, so an initialisation always runs another pass.
inline bool initCall(ModelInstanceData* d) {
    if (d->initFlag != 1) return false;
    d->discreteChanged = 1;
    return true;
}

// Gate of the bound-parameter sections: parameters changed, and no homotopy
// continuation beyond its simplified start (a NaN lambda closes it).
inline int boundParameterGate(const ModelInstanceData* d) {
    return d->parametersChanged && (!d->homotopyActive || d->homotopyLambda == 0.0);
}

// The homotopy conditions of the section gates: no continuation running,
// or one at its simplified start (lambda 0), or at or below it. A NaN lambda
// fails both.
inline bool homotopyAtStart(const ModelInstanceData* d) { return !d->homotopyActive || d->homotopyLambda == 0.0; }
inline bool homotopyNotBeyondStart(const ModelInstanceData* d) {
    return !d->homotopyActive || d->homotopyLambda <= 0.0;
}

// The gates of the start-value and initial-equation sections. The
// staged-initialisation marker is never set in this library, so only the
// initialisation flag opens them; each marks a discrete change while it is
// evaluated (see initCall), the initial gates only when the host does not
// skip the initial equations.
inline bool skipsInitialEquations(const EquationFrame& f) { return f.flags && f.flags->skipInitialEquations; }
inline int parametersGate(const ModelInstanceData* d) { return d->parametersChanged != 0; }
inline int startGate(ModelInstanceData* d) { return initCall(d) && d->runState < krt::kRunFurtherPass; }
inline int startGateNotInSteps(ModelInstanceData* d) { return startGate(d) && homotopyNotBeyondStart(d); }
inline int startGateAtHomotopyStart(ModelInstanceData* d) { return startGate(d) && homotopyAtStart(d); }
inline int initialGate(EquationFrame& f) { return !skipsInitialEquations(f) && initCall(f.data); }
inline int initialGateNotInSteps(EquationFrame& f) {
    return initialGate(f) && homotopyNotBeyondStart(f.data) && f.data->runState < krt::kRunFurtherPass;
}

// Gate of equation level k (1 outputs, 2 derivatives, 3 all auxiliaries).
inline int levelGate(const EquationFrame& f, int k) {
    const int request = *f.request;
    return ((request >= k && *f.level < k) || f.data->eventFlag || request == krt::kRequestCrossings) &&
           f.data->runState != kRunStateReset;
}

// Opens level k when its gate holds: stores the gate and the level.
inline bool openLevel(EquationFrame& f, int k) {
    f.data->sectionActive = levelGate(f, k);
    if (f.data->sectionActive) *f.level = k;
    return f.data->sectionActive != 0;
}

// One chunk: fn runs only while the chunk gate holds; the tail always.
template <typename Body>
void runChunk(EquationFrame& f, Body&& body) {
    if (chunkMayRun(f)) body();
    chunkTail(f);
}

// Makes an equation's text the only entry of the function-name stack, so
// that an error raised by a library call it makes names the equation. The
// evaluation routine has bound the thread's context before any section runs.
inline void makeEquationTextCurrent(const char* text) {
    ThreadRuntimeContext* ctx = getThreadContext();
    ctx->equationNode.name = text;
    ctx->equationNode.next = nullptr;
    ctx->functionStack = &ctx->equationNode;
    ctx->frameWord = 0;
}

// Empties the function-name stack without releasing scratch arrays.
inline void clearEquationText() {
    ThreadRuntimeContext* ctx = getThreadContext();
    ctx->functionStack = nullptr;
    ctx->frameWord = 0;
}

// numerator / denominator; a zero denominator (either sign) is a model error
// naming both operands, which does not return. NaN and infinities divide.
inline double guardedDivide(const char* numeratorText, double numerator, const char* denominatorText,
                            double denominator) {
    if (denominator == 0.0) modelDivisionByZero(numeratorText, numerator, denominatorText, denominator);
    return numerator / denominator;
}

// sqrt(x) for x >= 0; a negative or NaN x is a domain error that does not return.
inline double guardedSqrt(const char* argumentText, double x) {
    if (!(x >= 0.0)) modelDomainError(argumentText, x, "sqrt");
    return std::sqrt(x);
}

}  // namespace altivex
