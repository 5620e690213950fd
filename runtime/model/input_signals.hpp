// Input signals of the current instance: the model inputs u read from an
// input trajectory ("dsu.txt" unless named) or extrapolated from values and
// derivatives set by the caller, and the input events (pairs of rows with
// equal time in the input data). The context argument is the instance's
// input-signal record (&KorvaneThreadData::inputs); it is not read.
#pragma once

namespace krt {

struct InputSignalsState;

// The run's output grid (the real-time grid reads no input file); the
// driver sets it wherever the grid is chosen.
void inputSignalsSetGrid(InputSignalsState* state, int grid);

// Loads the input trajectory and sets up its evaluation at *time. *readFailure
// -1 when the file could not be read (the inputs keep their start values);
// *indexColumn 1 when the first signal is "Index". Returns 1 when a flag
// pointer is null, else 0.
int inputSignalsLoad(const char* fileName, void* context, double* time, int order, int* readFailure, int warn,
                     int* indexColumn);
// The time of the next input event and whether there is one; both unchanged
// without an input trajectory or in the real-time grid.
int inputSignalsNextEvent(void* context, double* next, int* valid);
// Moves the input evaluation past the current input event.
int inputSignalsUpdateEvent(void* context);
// u at time *t.
int inputSignalsEval(void* context, double* t, double* u);
// u from the caller-supplied values and derivatives (Taylor polynomial).
void inputSignalsExternal(double t, double* u);
// Frees the input trajectory and the caller-supplied derivative buffers.
void inputSignalsFree(void);

}  // namespace krt
