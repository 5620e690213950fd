// The result file during a run: opened at the end of the initialisation,
// one row per output point (two at an output point after an event: the
// values before it, then after it), closed with the time actually reached.
#pragma once

#include "runtime/base/thread_data.hpp"

namespace krt {

// Where the stored signals come from, given by the caller: select builds the
// result trajectory and the column map of the selected signals (null when it
// fails; abscissa non-zero names it "Index"), release drops that selection.
typedef Trajectory* (*ResultSelectFunction)(int* columns, int** columnMap, int abscissa);
typedef void (*ResultReleaseFunction)(void);

// Builds the result trajectory from the caller's selection and writes the
// file up to the streamed "data_2". 0 ok (also when no result file is
// wanted), 1 error (reported).
int resultFileOpen(const char* fileName, int indexFlag, ResultSelectFunction select,
                   ResultReleaseFunction release);

// Appends the rows the driver's output-point kind asks for. 0 ok or nothing
// to do, 1 write error (reported; the rows before it stay readable).
int resultWriteRow(void);

// Writes the first row unless a row was already written; an output-point
// kind of 0 is taken as 1.
int resultWriteFirstRow(KorvaneThreadData* instance);

// Builds a double row from the current signal vector and hands it to the
// real-time layer. 0, or 2 when that layer asks to stop.
int resultRowToHook(int* mode, void* context, int* answer);

// The value limited to the float range (NaN stays NaN).
float clampToFloat(double value);

// Frees the row buffers and closes the file, then releases the selection;
// with patch non-zero the stop time in "data_1" of a binary file becomes
// endTime. 1 when this call ended a file that lost a row or its end (each
// failure was reported when it happened; what was written stays): the run
// that wrote it failed. 0 otherwise, also when no file was open.
int resultCloseAt(int patch, double endTime);
int resultClose(void);

}  // namespace krt
