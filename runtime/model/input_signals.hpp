// Input signals of the current instance: the loader of the input trajectory,
// the model inputs at a time and the discontinuities of the trajectory.
#pragma once

namespace krt {

// Loads the input trajectory (default "dsu.txt") and maps the model inputs;
// *error 0, or -1 when the file could not be read. Returns *error.
int inputSignalsLoad(const char* fileName, void* record, double* time, int order, int* error, int mode,
                     int* indexFlag);
void inputSignalsFree(void);

void inputSignalsEval(void* record, double* t, double* u);
void inputSignalsNextEvent(void* record, double* next, int* pending);
void inputSignalsUpdateEvent(void* record);

}  // namespace krt
