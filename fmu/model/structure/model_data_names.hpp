// The one place where the names under which the equation sections know the
// fields of the model data record meet the record's own names, and the one
// accessor of relation k (slot k of every per-relation array).
#pragma once

#include <cstdint>

#include "fmu/model/structure/model_data.hpp"
#include "fmu/support/event_fields.hpp"

namespace altivex {

// Relation k (1..10): crossing flag (its Boolean in bit 0x1), state word,
// value (left side minus right side), crossing output, epsilon state
// (offset of the crossing function) and nominal value (scale). The equation
// sections' per-relation names, all at relation k's slot:
//   relationValues, relationValue          -> value
//   relationScales (of one relation), relationScale -> nominal
//   crossingOffsets, relationOffset        -> epsilonState
//   crossingEpsilons, relationEpsilon      -> crossingOutput
//   relationBooleans, relationState        -> crossingFlag
//   relationStarted, relationSetUp         -> state
inline RelationSlot relationOf(ModelInstanceData* d, int k) {
    return relationSlot(d->crossingFlags, d->relationStates, &d->relationScales[0][0], kRelationSlots, k);
}

// Other names of the same fields.
inline double& modelTime(ModelInstanceData* d) { return d->time; }
inline std::int32_t& initializationCounter(ModelInstanceData* d) { return d->initCallCount; }
inline std::int32_t& initCallCounter(ModelInstanceData* d) { return d->initCallCount; }
inline double& hysteresisEpsilon(ModelInstanceData* d) { return d->eventEpsilon; }
inline double& nonlinearToleranceBase(ModelInstanceData* d) { return d->solverTolerance; }
inline double& nonlinearTolerance(ModelInstanceData* d) { return d->solverTolerance; }
inline std::int32_t& failureAdviceFlag(ModelInstanceData* d) { return d->solverStateWord; }
inline std::int32_t& nonlinearFailureReported(ModelInstanceData* d) { return d->solverStateWord; }
inline std::int32_t& stateSelectionDone(ModelInstanceData* d) { return d->stateSelectionChanged; }
inline std::int32_t& eventIterationCount(ModelInstanceData* d) { return d->eventIteration; }
inline double* preValues(ModelInstanceData* d) { return d->discretePreValues; }
inline double* sampleTicks(ModelInstanceData* d) { return d->nextTick; }
inline double* sampleTicksPending(ModelInstanceData* d) { return d->currentTick; }
inline double& stepMemorySavedTime(ModelInstanceData* d) { return d->stepMemoryPreviousTime; }
// The four step-memory time stamps: previous and latest of the first pair,
// then of the second pair.
inline double& stepMemoryTimes(ModelInstanceData* d, int i) {
    switch (i) {
        case 0: return d->stepMemoryPreviousTime;
        case 1: return d->stepMemoryTime;
        case 2: return d->secondStepMemoryTimes[0];
        default: return d->secondStepMemoryTimes[1];
    }
}

// The integer state the equation systems keep between calls, one record
// after the other in equationIntTemporaries: the linear systems 1 to 4, then
// the nonlinear systems 1 and 2.
inline constexpr int kLinearSystemOrders[] = {4, 10, 4, 10};
inline constexpr int kNonlinearSystemOrders[] = {4, 4};

// Linear system s: the solver's integer work (2n+1 ints), its factorisation
// state word, the parameter-change counter stored before its last solve,
// and one unused int.
struct LinearSystemStore {
    std::int32_t* integerWork;
    std::int32_t* factorState;
    std::int32_t* parameterStamp;
};
inline constexpr int linearStoreInts(int n) { return 2 * n + 1 + 3; }
inline LinearSystemStore linearSystemStore(ModelInstanceData* d, int system) {
    int offset = 0;
    for (int s = 1; s < system; ++s) offset += linearStoreInts(kLinearSystemOrders[s - 1]);
    const int n = kLinearSystemOrders[system - 1];
    std::int32_t* base = d->equationIntTemporaries + offset;
    return LinearSystemStore{base, base + 2 * n + 1, base + 2 * n + 2};
}

// Nonlinear system s: the solver's integer work (20+n ints), the
// Jacobian-copy flag, the initialisation stamp and the state selection's
// integer work (3n ints).
struct NonlinearSystemStore {
    std::int32_t* integerWork;
    std::int32_t* jacobianSaved;
    std::int32_t* initStamp;
    std::int32_t* selectionWork;
};
inline constexpr int nonlinearStoreInts(int n) { return 20 + n + 2 + 3 * n; }
static_assert(linearStoreInts(4) * 2 + linearStoreInts(10) * 2 + nonlinearStoreInts(4) * 2 == kEquationIntTemporaries,
              "the equation systems' stores fill the integer temporaries");
inline NonlinearSystemStore nonlinearSystemStore(ModelInstanceData* d, int system) {
    int offset = 0;
    for (int n : kLinearSystemOrders) offset += linearStoreInts(n);
    for (int s = 1; s < system; ++s) offset += nonlinearStoreInts(kNonlinearSystemOrders[s - 1]);
    const int n = kNonlinearSystemOrders[system - 1];
    std::int32_t* base = d->equationIntTemporaries + offset;
    return NonlinearSystemStore{base, base + 20 + n, base + 21 + n, base + 22 + n};
}

}  // namespace altivex
