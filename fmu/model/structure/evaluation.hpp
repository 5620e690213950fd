// The model evaluation routine: the one entry through which the FMI layer
// evaluates the compiled model.
#pragma once

#include "fmu/support/evaluation_records.hpp"

struct ModelInstanceData;

// Runs the requested equation levels on the instance's arrays and record;
// returns 0, the outcome is in QiErr (0 success) and level.
int dsblock_(int* request, int* level, double* time, double* states, double* stateDerivativeInputs,
             double* inputs, double* realParameters, int* integerParameters, int* booleanParameters,
             double* derivatives, double* outputs, double* auxiliaries, double* crossings,
             TimeEventRecord* timeEvents, ModelFlagRecord* flags, char** stringParameters, ModelInstanceData* data,
             int* QiErr, int unused);

// dsblock_ on the process-wide default record.
int dsblockDefault_(int* request, int* level, double* time, double* states, double* stateDerivativeInputs,
                    double* inputs, double* realParameters, int* integerParameters, int* booleanParameters,
                    double* derivatives, double* outputs, double* auxiliaries, double* crossings,
                    TimeEventRecord* timeEvents, ModelFlagRecord* flags, char** stringParameters, int* QiErr);
