/*
 * Answers the queries of the FMI layer and the run-time from the constant record kCompiledModel
 * and keeps no state of its own. The size queries build on one another. getModelSizesRuntime fills
 * getModelSizes' outputs and adds the string-parameter count and a second copy of the relation
 * count. getModelSizesFull adds two zeros on top of that. declare_ writes the start values through
 * applyStartValues and then hands the string-parameter array to the record's string-declaration
 * hook.
 */
#include "fmu/model/structure/model_queries.hpp"

#include "fmu/model/structure/compiled_model.hpp"

using altivex::kCompiledModel;

const char* modelGuid() { return kCompiledModel.guid; }

const char* const* modelExternalLibraries() { return kCompiledModel.externalLibraries; }

void getModelSizes(int* states, int* nonlinearHookSize, int* inputs, int* outputs, int* auxiliaries,
                   int* realParameters, int* relations, int* extraArray1, int* extraArray2) {
    const altivex::ModelSizes& s = kCompiledModel.sizes;
    *states = s.states;
    *nonlinearHookSize = s.nonlinearHookSize;
    *inputs = s.inputs;
    *outputs = s.outputs;
    *auxiliaries = s.auxiliaries;
    *realParameters = s.realParameters;
    *relations = s.relations;
    *extraArray1 = s.extraArray1;
    *extraArray2 = s.extraArray2;
}

void getModelSizesRuntime(int* states, int* nonlinearHookSize, int* inputs, int* outputs, int* auxiliaries,
                          int* realParameters, int* stringParameters, int* relations, int* relationsAgain,
                          int* extraArray1, int* extraArray2) {
    // relationsAgain ends up with the same value as relations.
    getModelSizes(states, nonlinearHookSize, inputs, outputs, auxiliaries, realParameters, relations, extraArray1,
                  extraArray2);
    *stringParameters = kCompiledModel.sizes.stringParameters;
    *relationsAgain = kCompiledModel.sizes.relations;
}

void getModelSizesFull(int* states, int* nonlinearHookSize, int* inputs, int* outputs, int* auxiliaries,
                       int* realParameters, int* stringParameters, int* relations, int* relationsAgain,
                       int* reservedZero1, int* reservedZero2, int* extraArray1, int* extraArray2) {
    getModelSizesRuntime(states, nonlinearHookSize, inputs, outputs, auxiliaries, realParameters, stringParameters,
                         relations, relationsAgain, extraArray1, extraArray2);
    *reservedZero1 = 0;
    *reservedZero2 = 0;
}

// Positions 2, 3 and 5 are always written as 0; the others are copied from the sizes record.
void getModelEventSizes(int* relations, int* reservedZero1, int* reservedZero2, int* sampleCalls,
                        int* reservedZero3, int* equationTemporaries, int* position7, int* nonlinearSystems,
                        int* position9, int* stepMemoryValues) {
    const altivex::ModelSizes& s = kCompiledModel.sizes;
    *relations = s.relations;
    *reservedZero1 = 0;
    *reservedZero2 = 0;
    *sampleCalls = s.sampleCalls;
    *reservedZero3 = 0;
    *equationTemporaries = s.equationTemporaries;
    *position7 = s.eventSizePosition7;
    *nonlinearSystems = s.nonlinearSystems;
    *position9 = s.eventSizePosition9;
    *stepMemoryValues = s.stepMemoryValues;
}

int getJacobianGroups(const int** groups, const int** rows) {
    // The grouping counts only when both tables exist; if either is null, both outputs become null
    // and 0 is returned.
    const bool grouped = kCompiledModel.jacobianGroups && kCompiledModel.jacobianRows;
    *groups = grouped ? kCompiledModel.jacobianGroups : nullptr;
    *rows = grouped ? kCompiledModel.jacobianRows : nullptr;
    // The group count is read from the first entry of the groups table, so a table starting {3,
    // ...} returns 3.
    return grouped ? kCompiledModel.jacobianGroups[0] : 0;
}

void declare_(double* states, double* realParameters, double* inputs, char** stringParameters, int*) {
    // applyStartValues skips null arrays, so a caller can fetch only some of the start values; the
    // trailing status pointer is never touched.
    applyStartValues(kCompiledModel.startValues, kCompiledModel.startValueCount, states, realParameters, inputs);
    // The string hook runs only when the caller passes an array and the compiled model supplies a
    // hook.
    if (stringParameters && kCompiledModel.declareStrings) kCompiledModel.declareStrings(stringParameters);
}
