// What a compiled model gives the model frame: its GUID, its sizes as one
// constant record, its declaration routine and its equation routine. Each
// model library links the frame with exactly one model, which defines
// kCompiledModel; the frame's size queries, declaration routine and
// evaluation routine serve every model from it.
#pragma once

#include <cstddef>

#include "fmu/model/structure/start_values.hpp"
#include "fmu/support/evaluation_records.hpp"

struct ModelInstanceData;

namespace altivex {

struct ModelSizes {
    int states;                   // continuous states (X) and their derivatives (F)
    int nonlinearHookSize;        // handed to the nonlinear-system hook with the state count
    int inputs;                   // U
    int outputs;                  // Y
    int auxiliaries;              // W
    int realParameters;           // DP
    int stringParameters;
    int relations;                // relations with crossing functions; two event indicators each
    int extraArray1;              // element counts of the two extra instance arrays
    int extraArray2;
    int sampleCalls;              // sample() calls
    int equationTemporaries;
    int eventSizePosition7;       // positions 7 and 9 of the event-size query; no reader
    int nonlinearSystems;
    int eventSizePosition9;
    int stepMemoryValues;
};

// The arguments of one evaluation, shared by the evaluation routine, the
// equation routine and every equation section. Arrays are indexed from 0 and
// owned by the FMI instance.
struct EquationFrame {
    int* request;                 // what the caller wants (initialisation, outputs, ...)
    int* level;                   // highest equation level valid for the current point
    double* time;
    double* states;               // X
    double* stateDerivativeInputs;  // dX: null, read by no equation
    double* inputs;               // U
    double* realParameters;       // DP
    int* integerParameters;       // null: no such parameters
    int* booleanParameters;       // null: no such parameters
    double* derivatives;          // F
    double* outputs;              // Y
    double* auxiliaries;          // W
    double* crossings;            // QZ: two crossing functions per relation
    TimeEventRecord* timeEvents;
    ModelFlagRecord* flags;
    char** stringParameters;
    ModelInstanceData* data;      // the instance's model data record
    int* status;                  // QiErr
};

// A discrete variable that the discrete-change check compares: its name, its
// auxiliary, its slot among the stored values and what a change sets.
struct DiscreteVariable {
    enum Effect : int { kLogOnly = 0, kNextPass = 1, kNextPassMarked = 2 };
    const char* name;
    int auxiliary;                // index in W
    int slot;                     // index in the record's discretePreviousValues
    Effect effect;                // kNextPass: discreteChanged; kNextPassMarked: also eventChangeMarker
};

// A source of one step-memory value: an auxiliary or a state derivative.
struct StepMemorySource {
    enum Array : int { kAuxiliary = 0, kDerivative = 1 };
    Array array;
    int index;
};

struct CompiledModel {
    const char* guid;             // "{" 8-4-4-4-12 hexadecimal digits "}"
    ModelSizes sizes;
    // Start values of states, real parameters and inputs (generated from the
    // model's variable list).
    const StartValue* startValues;
    std::size_t startValueCount;
    // Stores in each string-parameter slot a pointer to its start text; null
    // for a model without string parameters.
    void (*declareStrings)(char** stringParameters);
    // One pass of the model's equations. Failures go to the record's
    // modelStatus or through the error path of the run-time support.
    void (*equations)(EquationFrame& frame);
    // The model's external libraries: a null-terminated list of file names
    // ("./name" lies next to the model library); null for none.
    const char* const* externalLibraries;
    // The discrete-change check: the compared variables in their order and
    // the sources of the step memory (sizes.stepMemoryValues of them).
    const DiscreteVariable* discreteVariables;
    int discreteVariableCount;
    const StepMemorySource* stepMemorySources;
    // Column grouping of the Jacobian of the derivatives by the states, fixed
    // when the model was compiled: states of one group never change the same
    // derivative, so one difference quotient serves the whole group. The
    // group table holds the group count G, then per group its column count and
    // its columns (1-based states); the row table G rows of `states` entries,
    // each the 1-based column of the group that changes that derivative, or 0.
    // Both null: no grouping.
    const int* jacobianGroups;
    const int* jacobianRows;
};

// The model linked with the frame; defined by that model.
extern const CompiledModel kCompiledModel;

}  // namespace altivex
