// Input signals of the current instance: the model inputs at a time and the
// discontinuities of the input trajectory.
#pragma once

extern "C" {

void inputSignalsEval(void* record, double* t, double* u);
void inputSignalsNextEvent(void* record, double* next, int* pending);
void inputSignalsUpdateEvent(void* record);

}  // extern "C"
