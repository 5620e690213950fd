// The model's GUID, sizes and start values as the FMI layer and the run-time
// ask for them, answered from the compiled model's constant record. The size
// queries share their leading positions.
#pragma once

const char* modelGuid();
// The model's external libraries (null-terminated list), or null.
const char* const* modelExternalLibraries();

void getModelSizes(int* states, int* nonlinearHookSize, int* inputs, int* outputs, int* auxiliaries,
                   int* realParameters, int* relations, int* extraArray1, int* extraArray2);
void getModelSizesRuntime(int* states, int* nonlinearHookSize, int* inputs, int* outputs, int* auxiliaries,
                          int* realParameters, int* stringParameters, int* relations, int* relationsAgain,
                          int* extraArray1, int* extraArray2);
void getModelSizesFull(int* states, int* nonlinearHookSize, int* inputs, int* outputs, int* auxiliaries,
                       int* realParameters, int* stringParameters, int* relations, int* relationsAgain,
                       int* reservedZero1, int* reservedZero2, int* extraArray1, int* extraArray2);
void getModelEventSizes(int* relations, int* reservedZero1, int* reservedZero2, int* sampleCalls,
                        int* reservedZero3, int* equationTemporaries, int* position7, int* nonlinearSystems,
                        int* position9, int* stepMemoryValues);

// The model's Jacobian column grouping (see CompiledModel): returns the group
// count G, 0 when the model has none (both tables then null).
int getJacobianGroups(const int** groups, const int** rows);

// Start values of states, parameters and inputs; any array may be null. The
// status word is left as the caller set it.
void declare_(double* states, double* realParameters, double* inputs, char** stringParameters, int* status);
