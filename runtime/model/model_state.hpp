// Per-instance state of the model interface: the DSblock work vectors, the
// description the model gave of itself, the declaration counters, the option
// store and the signal registry. One field group of KorvaneThreadData.
#pragma once

#include <cstdint>

#include "runtime/base/input_file.hpp"
#include "runtime/base/trajectory.hpp"

struct KorvaneThreadData;

namespace krt {

// The six DSblock work vectors (1-based indexes into the work storage).
struct DsblockWorkSlots {
    std::int64_t dp, ip, lp, f, iuser, strpar;
};

// Signal groups 0..6 (kind = group + 1).
inline constexpr int kGroupCount = 7;

// Bits of SignalEntry::nameOwned. The registry keeps its own copies of the
// declared names and descriptions; the rows of one array share the copy of
// its description, owned by the array's first row.
inline constexpr std::uint8_t kOwnsName = 1;
inline constexpr std::uint8_t kOwnsDescription = 2;

// One row of the signal registry.
struct SignalEntry {
    std::uint32_t typeWord;       // bits 0-1 base type, 0x200/0x400 protection, 0x800 marked
    std::int8_t category;         // 0 time/indicator, 1 parameter, 2 state, 3 derivative,
                                  // 4 output, 5 input, 6 auxiliary, 7 alias, 8 string parameter
    std::uint8_t nameOwned;       // kOwnsName, kOwnsDescription: texts the registry allocated
    std::int32_t elementOrFlags;  // alias: referenced element (0-based, -1 unresolved);
                                  // else low 16 bits constant flag, high 16 bits result matrix
    std::int32_t groupSignOrColumn;  // alias: low 16 bits group (-1 unresolved), high 16 bits sign;
                                     // else the result column
    std::int32_t position;        // see registryAdd*
    const char* name;
    const char* description;
};

struct SignalRegistry {
    std::int32_t nonAliasCount;
    std::int32_t aliasCount;
    SignalEntry* entries;         // capacity = nonAliasCount + aliasCount rows
    std::int32_t rowsFilled;
    std::int32_t categorisedCount;
    std::int32_t lastFirst, lastCount;  // the last declaration
    std::int32_t currentGroup = -1;     // -1 after allocation
    std::int32_t total[kGroupCount], filled[kGroupCount], base[kGroupCount];
    std::int32_t* rowOf[kGroupCount];         // registry row of each element of a group
    std::int32_t* initialPosOf[kGroupCount];  // initial-value table position of each element
    std::int32_t* groupBuffer;
    std::int32_t parameterCount;
    std::int32_t stringParameterCount;
    std::int32_t stringParametersFilled;
    // result tables lent to the result file
    const char** resultNames;     // names (capacity), then descriptions (capacity)
    std::int32_t* resultInts;     // dataInfo (4 x capacity), then the result column map
    std::int32_t resultColumns;
    Trajectory* resultTrajectory;
    // initial-value tables
    std::int32_t initialLength;
    const char** initialNames;
    InitialValueEntry* initialEntries;
    const char** initialDescriptions;
};

// Counters of the signal declarations, per kind X U Y Z W D A.
struct SignalDeclarationCounters {
    std::int32_t errorFlag;
    std::int32_t requiredDeclarations[7];
    std::int32_t requiredElements[7];
    std::int32_t declarationsMade[7];
    std::int32_t elementsDeclared[7];
};

struct ParameterDeclarationCounters {
    std::int32_t errorFlag;
    std::int32_t requiredParameters;      // SIG(6)
    std::int32_t requiredElements[3];     // double DIM(6), integer DIM(7), logical DIM(8)
    std::int32_t parametersDeclared;
    std::int32_t elementsDeclared[3];
};

struct DsuseOptionStore {
    double solverReals[5];
    std::int32_t solverInts[4];
    double runReals[8];
    std::int32_t runInts[6];
    std::int32_t gxd, kxd;
    double storeIncrement;
    std::int32_t storeIncrementFlag;
    char blockDescription[132], blockVersion[8];
    char modelDescription[132], modelVersion[8];
    char blockHelp[255], modelHelp[255], modelName[255];
};

struct DescriptionRecord {
    char blockName[8];
    std::int32_t instantiationType, modelType, stepEvents, analyticJacobian;
    std::int32_t sig[6];
    std::int32_t dim[16];
};

// Hooks of the command-line main (null for instances of the model-run API).
typedef int (*OutputPointHook)(KorvaneThreadData* instance, double* time, double* x, double* xd, double* u,
                               double* dp, double* y, double* w, double* z, int* result);
typedef int (*StopHook)(KorvaneThreadData* instance);
// Evaluates the model again at the current time after an input was set; set
// by the control layer, 1 on success.
typedef int (*InputChangedHook)(KorvaneThreadData* instance);

// Services of the control layer that the model interface calls: the
// output-point poll (request files, status), the request handler at an event,
// the step diagnostics' storage once the state count is known, and what a
// value that the caller sets during the run tells the driver (category and
// index as the variable API's, value the new one). Set by the control
// layer's model set-up; null (nothing to call) until then.
struct ControlServices {
    int (*atOutputPoint)(double* time);
    int (*handleRequest)(double* time, double* x, double* dp, double* w);
    void (*stateCountKnown)(int nx);
    void (*valueSetDuringRun)(KorvaneThreadData* instance, int category, int index, double value);
};

struct ModelInterfaceState {
    DsblockWorkSlots slots;
    std::int32_t lengthDp, lengthIp, lengthLp, lengthF, lengthIuser, lengthStrpar;
    std::int32_t lengthStates;    // nx: length of the state and derivative vectors
    std::int32_t blockNumber = 1;
    std::int32_t dim[20];         // DIM as rewritten by the description query
    std::int32_t hdaeCounts[5];   // the model's own DIM(12..16) before that: HDAE counts NF1..NF5
    std::int32_t daeForm;         // 1: derivative requests return residuals; 2: the HDAE groups
    std::int32_t eventOutputFlag; // 2 after -995, 1 after -993 (grid modes 1 and 4)
    std::int32_t initializeDataReported;  // 1 once a missing data initialiser was reported in this run
    double nextEventTime;         // the driver's next-event time and its copy
    double nextEventCopy;
    OutputPointHook outputPointHook;
    StopHook stopHook;
    InputChangedHook inputChangedHook;
    ControlServices control;
    SignalDeclarationCounters signals;
    ParameterDeclarationCounters parameters;
    DsuseOptionStore options;
    DescriptionRecord description;
    SignalRegistry registry;
};

}  // namespace krt
