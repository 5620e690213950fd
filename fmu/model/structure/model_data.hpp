// The model instance data record: everything the compiled model keeps between
// two evaluations apart from the arrays the FMI instance owns. Each instance
// owns one record, copied from the process-wide default record; a state copy
// carries it as one opaque block, so it holds no heap memory of its own.
#pragma once

#include <cstdint>

#include "fmu/support/evaluation_records.hpp"

struct ThreadRuntimeContext;

namespace altivex {

inline constexpr int kEquationTemporaries = 4150;
inline constexpr int kEquationIntTemporaries = 148;
inline constexpr int kDiscreteVariables = 18;
inline constexpr int kStepMemoryValues = 22;
inline constexpr int kDiscretePreValues = 10066;
inline constexpr int kRelationSlots = 11;     // relations 1..10
inline constexpr int kSampleSlots = 19;       // sample() indices 0..17
inline constexpr int kCrossingSlots = 21;     // 20 crossing functions
inline constexpr int kStringSlots = 116;
inline constexpr int kStringSlotSize = 500;
inline constexpr int kNonlinearSystemSlots = 2;  // systems whose solver counts are kept
// Restart passes of one event iteration before it fails.
inline constexpr int kMaxEventRestarts = 25;

}  // namespace altivex

struct BlockTimer {
    std::int64_t calls;                 // first word: cleared by a reset
    double totalTime;
    double maxTime;
};

struct ExternalObjectEntry {
    void* object;
    void (*destructor)(void*);
};

struct DerivativeWorkspace {
    void* pointers[4];
    std::int32_t ints[3];
    void* morePointers[3];
    std::int32_t lastInt;
    std::int32_t present;
};

struct StringVariableStore {
    char slots[altivex::kStringSlots][altivex::kStringSlotSize];
    char* slotPointers[altivex::kStringSlots];
};

struct ModelInstanceData {
    TimeEventRecord* timeEvents;
    ModelFlagRecord* flags;
    std::int32_t runState;
    std::int32_t eventHandled;
    std::int32_t inlineIntegration;
    double equationTemporaries[altivex::kEquationTemporaries];
    std::int32_t equationIntTemporaries[altivex::kEquationIntTemporaries];
    double time;
    double startTime;
    double crossingPrediction[6];
    std::int32_t eventFlag;
    std::int32_t eventIteration;
    std::int32_t maxRestarts;
    double eventEpsilon;
    std::int32_t initialCallFlag;
    std::int32_t initCallCount;
    std::int32_t modelStatus;
    std::int32_t restartFlag;
    double homotopyLambda;
    double homotopyLastLambda;
    double homotopyStep;
    std::int32_t homotopyUsed;
    std::int32_t homotopyActive;
    double earliestTimeEvent;
    double stepMemoryPreviousTime;
    double stepMemoryTime;
    BlockTimer blockTimers;
    std::int32_t blockTimerCount;
    double discretePreviousValues[altivex::kDiscreteVariables];
    double stepMemoryPrevious[altivex::kStepMemoryValues];
    double stepMemory[altivex::kStepMemoryValues];
    double discretePreValues[altivex::kDiscretePreValues];
    std::int32_t relationStates[altivex::kRelationSlots];
    std::int32_t homotopyTriedAtCall;
    double nextTick[altivex::kSampleSlots];
    double currentTick[altivex::kSampleSlots];
    std::int32_t committedSampleFlags[altivex::kSampleSlots];
    std::int32_t sampleEventFlags[altivex::kSampleSlots];
    std::int32_t crossingFlags[altivex::kRelationSlots];
    double relationScales[5][altivex::kRelationSlots];
    double storedCrossingValues[altivex::kCrossingSlots];
    double crossingHistory[4][altivex::kCrossingSlots];
    std::int32_t initFlag;
    std::int32_t discreteChanged;
    std::int32_t relationChanged;
    std::int32_t stateSelectionChanged;
    std::int32_t eventChangeMarker;
    std::int32_t parametersChanged;
    ExternalObjectEntry externalObjects;
    std::int32_t parameterChangeStamp;
    std::int32_t perturbationMode;
    DerivativeWorkspace derivativeWorkspace;
    StringVariableStore strings;
    // Copies of the instance's two extra arrays; both are empty for the
    // models built here (sizes 0), so the areas hold no element.
    std::int32_t sectionActive;
    // A crossing evaluation at a point whose results up to this level were
    // kept from the last evaluation, which computes only what the crossing
    // functions need beyond it: the level the call then leaves computed. 0
    // when the call computes every level it asks for; cleared at every call
    // and pass.
    std::int32_t crossingsKeptLevel;
    // Whether this evaluation may keep the level-1 and level-2 results of
    // the last one (noted as level 1 opens: crossing functions at the point
    // whose derivatives were evaluated, nothing set since), and whether that
    // evaluation completed its level 2.
    std::int32_t levelTwoKeepNoted;
    std::int32_t levelTwoComplete;
    // The nonlinear solver's counts of this instance, per system: calls,
    // Jacobian evaluations and evaluations; cleared at every initialisation.
    std::int32_t nonlinearSystemCounters[3][altivex::kNonlinearSystemSlots];
    double solverTolerance;
    std::int32_t stepMemoryCount;
    double secondStepMemoryTimes[2];
    std::int32_t solverStateWord;
    // Resources folder of this instance. The text is owned by the FMI
    // instance (its length is not bounded), the record only refers to it.
    const char* resourcesLocation;
};

// Binds the record to the calling thread for the run-time support (time,
// status word and the two small records); null when the thread has no
// run-time context.
ThreadRuntimeContext* bindModelData(ModelInstanceData* record);

// Record life.
void initModelData(ModelInstanceData* record);
void resetModelData(ModelInstanceData* record);
void resetDefaultModelData();
// Copies the whole record from source (another instance's, or a state's)
// and keeps what binds destination to its owner: its time-event and flag
// records, its resources folder, its derivative workspace and external
// objects. The string slot table points at destination's own slots, and
// every slot ends in a NUL.
void copyModelData(ModelInstanceData* destination, const ModelInstanceData* source);
// What binds a record to its owner (see copyModelData): taken before the
// record's bytes are overwritten in place, given back afterwards, which also
// points the string slot table at the record's own slots and ends every slot
// in a NUL.
struct ModelDataBindings {
    TimeEventRecord* timeEvents;
    ModelFlagRecord* flags;
    const char* resourcesLocation;
    DerivativeWorkspace derivativeWorkspace;
    ExternalObjectEntry externalObjects;
};
ModelDataBindings modelDataBindings(const ModelInstanceData* record);
void rebindModelData(ModelInstanceData* record, const ModelDataBindings& bindings);
// The name of a field whose value no record can hold and that steers the
// evaluation (a count past its array, an unknown run state, a flag neither 0
// nor 1, a time or sample tick that is not a finite number), or null: a
// record from outside (a state image) is checked before it is used.
const char* modelDataFault(const ModelInstanceData* record);
ModelInstanceData* defaultModelData();
int getModelDataSize();

// Accessors: a null record means the process-wide default record.
void clearSampleEventFlags(ModelInstanceData* record);
int getRunState(ModelInstanceData* record);
void setRunState(ModelInstanceData* record, int value);
void setInlineIntegration(ModelInstanceData* record, int value);
void setPerturbationMode(ModelInstanceData* record, int value);
double getStartTime();
int getEventRecordFlag(ModelInstanceData* record);
// Stores the directional-derivative workspace of the FMI layer; present is
// set when a result is given, and a given result is set to 0.
void setDerivativeWorkspaceEx(ModelInstanceData* record, void* p0, void* p1, void* p2, void* p3, int i0, int i1,
                              int i2, void* q0, void* q1, void* q2, int last, int* result);
void setDerivativeWorkspace(ModelInstanceData* record, void* p0, void* p1, void* p2, void* p3, int i0, int i1,
                            int i2, void* q0, void* q1, void* q2, int last);
BlockTimer* getBlockTimers(ModelInstanceData* record, int* count);
// Nonlinear-solver statistics of the record: the number of nonlinear systems
// and its three per-system counter arrays (calls, Jacobian evaluations,
// evaluations); each out-argument is written only when given.
void getNonlinearStatistics(ModelInstanceData* record, int* count, int** first, int** second, int** third,
                            int* extra);
void storeExtraArrays(ModelInstanceData* record, const double* first, const double* second);
void loadExtraArrays(ModelInstanceData* record, double* first, double* second);
ExternalObjectEntry* getExternalObjectTable();
void initTimeEventRecord(TimeEventRecord* timeEvents, ModelFlagRecord* flags);
