// The compile-time interface between the model frame (FMI layer, run-time
// support, evaluation routine) and one compiled model. A model provides these
// functions; the frame's sources are linked unchanged with any model that
// does (the drone model of this library, the small test models).
//
// Model errors unwind with longjmp to the evaluation routine: model code must
// not keep C++ objects with destructors on the stack between the evaluation
// routine and any call that can raise an error (see runtime_context.hpp).
#pragma once

#include "fmu/fmi/instance_records.hpp"

struct ModelInstanceData;

// The model's GUID: "{" 8-4-4-4-12 hexadecimal digits "}".
const char* modelGuid();

// Sizes, out-arguments in order: nx, second count, nu, ny, nw, np, number of
// string parameters, relations, relations, two reserved, two extra array sizes.
void getModelSizesFull(int* nx, int* second, int* nu, int* ny, int* nw, int* np, int* nString, int* nRel,
                       int* nRel2, int* reserved1, int* reserved2, int* extra1, int* extra2);

// Start values of states, parameters and inputs; any array may be null. QiErr
// is left as the caller set it.
void declare_(double* X, double* DP, double* U, char** strings, int* QiErr);

// The equation routine: the argument list of the evaluation routine without
// its last word. It reports failures in the record's modelStatus or through
// the error path of the run-time support.
void modelEquations(int* request, int* level, double* time, double* X, double* dX, double* U, double* DP,
                    int* IP, int* LP, double* F, double* Y, double* W, double* QZ, TimeEventRecord* timeEvents,
                    ModelFlagRecord* flags, char** strings, ModelInstanceData* data, int* QiErr);

// The model evaluation routine of the frame (one call per evaluation).
int dsblock_(int* request, int* level, double* time, double* X, double* dX, double* U, double* DP, int* IP,
             int* LP, double* F, double* Y, double* W, double* QZ, TimeEventRecord* timeEvents,
             ModelFlagRecord* flags, char** strings, ModelInstanceData* data, int* QiErr, int unused);

// Further size queries of a compiled model (same leading positions).
void getModelSizes(int* nx, int* second, int* nu, int* ny, int* nw, int* np, int* nRel, int* extra1, int* extra2);
void getModelSizesRuntime(int* nx, int* second, int* nu, int* ny, int* nw, int* np, int* nString, int* nRel,
                          int* nRel2, int* extra1, int* extra2);
void getModelEventSizes(int* nRel, int* a, int* b, int* nSamples, int* c, int* nTemporaries, int* d, int* nNonlinear,
                        int* e, int* nStepMemory);
// Out-arguments are written only when given.
void getNonlinearStatistics(int* count, int** first, int** second, int** third, int* extra);
