// Services of the model-services layer that the stand-alone run calls: the
// input-signal loader.
#pragma once

#include "runtime/model/input_signals.hpp"

extern "C" {

// Loads the input trajectory (default "dsu.txt") and maps the model inputs;
// *error 0, or -1 when the file could not be read. Returns *error.
int inputSignalsLoad(const char* fileName, void* record, double* time, int order, int* error, int mode,
                     int* indexFlag);
void inputSignalsFree(void);

}  // extern "C"
