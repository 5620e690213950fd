// The discrete-change check that equation code calls three times per pass,
// and the hooks the generated code calls (all empty in this library).
#pragma once

#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/support/evaluation_records.hpp"

struct ModelInstanceData;

// Compares the model's discrete variables with their stored values (a
// changed sampled output asks for another event pass), keeps the step memory
// and commits the sample ticks of an accepted event. type: 0 after the first
// start-value section, 2 in the initial event pass, 1 at the end of a pass;
// accepted: the call ends an accepted inline step.
void checkDiscreteChanges(double* time, double* X, double* dX, double* U, double* DP, int* integerParameters,
                          int* booleanParameters, double* F, double* Y, double* W, double* QZ,
                          TimeEventRecord* timeEvents, ModelFlagRecord* flags, char** stringParameters,
                          ModelInstanceData* record, int type, int accepted);

void nonlinearSystemHook(int states, int secondSize, int system, int systemSize, void* local1, void* local2);
void solverProgressHook(double value, int flag);
void homotopyStepHook(double* time, double* X, double* dX, double* U, double* DP, int* integerParameters,
                      int* booleanParameters, double* F, double* Y, double* W, double* QZ,
                      TimeEventRecord* timeEvents, ModelFlagRecord* flags, char** stringParameters,
                      ModelInstanceData* record, int flag);

namespace altivex {

// The two calls with the arguments of an evaluation frame.
void runDiscreteCheck(EquationFrame& f, int type, int accepted);
void callHomotopyStepHook(EquationFrame& f, int flag);

}  // namespace altivex
