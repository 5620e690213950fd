// The fields of a model data record that the event run-time works on, as
// pointers into the record. The run-time support does not know the record's
// layout: the model frame fills this view when it binds a record (see
// ModelBinding in runtime_context.hpp).
#pragma once

#include <cstdint>

namespace altivex {

// One relation's data. Relation k (1-based) lives at slot k of every
// per-relation array; the five value slices are consecutive arrays of
// relationSlots doubles each.
struct RelationSlot {
    std::int32_t* crossingFlag;   // bit 0x1 truth value, bit 0x2 asks for a crossing reset
    std::int32_t* state;          // state word of the relation evaluator
    double* value;                // slice 0: left side minus right side
    double* crossingOutput;       // slice 2: +epsilon or -epsilon by the side of the relation
    double* epsilonState;         // slice 3: hysteresis offset of the crossing function
    double* nominal;              // slice 4: scale of the relation's value
};

inline constexpr int kRelationValueSlices = 5;

inline RelationSlot relationSlot(std::int32_t* crossingFlags, std::int32_t* relationStates, double* relationScales,
                                 int relationSlots, int k) {
    return RelationSlot{crossingFlags + k,
                        relationStates + k,
                        relationScales + 0 * relationSlots + k,
                        relationScales + 2 * relationSlots + k,
                        relationScales + 3 * relationSlots + k,
                        relationScales + 4 * relationSlots + k};
}

struct EventFields {
    std::int32_t* eventFlag;          // the evaluation handles an event
    std::int32_t* eventIteration;     // pass number of the event iteration (1: first pass)
    std::int32_t* initFlag;           // the pass belongs to an initialisation
    double* homotopyLambda;
    std::int32_t* homotopyUsed;
    double* earliestTimeEvent;        // earliest time event requested since none was pending
    // Per sample() slot.
    double* nextTick;                 // 1-based tick from which the next event evaluation counts
    double* currentTick;              // tick reached in the current event evaluation
    std::int32_t* committedSampleFlags;
    std::int32_t* sampleEventFlags;
    // Relations.
    double* eventEpsilon;             // relative hysteresis epsilon
    std::int32_t* discreteChanged;    // another event pass is needed
    std::int32_t* relationChanged;    // the word next to discreteChanged
    std::int32_t* eventChangeMarker;  // an event result becomes "changed"
    std::int32_t* crossingFlags;
    std::int32_t* relationStates;
    double* relationScales;           // kRelationValueSlices x relationSlots
    int relationSlots;
    double* crossingPrediction;       // time of the last event, prediction step, effective step, ...
    double* crossingHistory;          // four slices of crossingSlots doubles
    int crossingSlots;

    RelationSlot relation(int k) const {
        return relationSlot(crossingFlags, relationStates, relationScales, relationSlots, k);
    }
    double* history(int slice) const { return crossingHistory + (slice - 1) * crossingSlots; }
};

}  // namespace altivex
