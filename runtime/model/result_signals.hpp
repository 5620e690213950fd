// The choice of the signals stored in the result file, made from the signal
// registry and the run's settings.
#pragma once

struct Trajectory;

extern "C" {

// Builds the result trajectory of the current instance: names, descriptions
// and dataInfo of every stored signal, "data_1" with the signals that do not
// change during the run (start and stop time in column 1), and an empty
// "data_2" of *nColumns columns; columnMap[c] is the signal-vector position
// of data_2 column c + 1 (entry 0 the time). Null on failure (reported).
Trajectory* registrySelectResultSignals(int* nColumns, int** columnMap, int abscissaFlag);

// Takes the tables back from the result trajectory and frees it.
void registryClearResultInfo(void);

}  // extern "C"
