// Checks of the run options before a run is set up; refused values are
// reported with the numbered simulation messages, corrections are written
// back into the instance's run options.
#pragma once

#include "runtime/base/input_file.hpp"

namespace krt {

// err 0 when all checks passed, 1 at the first refused value.
void simParameterChecks(int* err);
// err 2 when the checked value is refused, else 0.
void experimentCheck(const int* which, int* err);
void methodParameterCheck(const int* which, int* err);
void outputFlagCheck(const int* which, int* err);
// Time-vector and grid-mode corrections; messages only.
void fixedStepGridCheck(void);

// The information lines of a changed communication grid (value at width 11).
void reportIntervalsChanged(const char* text, int value);
void reportStepChanged(const char* text, double value);

// True when a count of output intervals or fixed steps (computed in double)
// fits the 32-bit counters; else an error naming the value that gives it.
bool countFits(double count, const char* valueName, double value, const char* what);
// True when every start value of the record (string parameters aside) is
// finite; else an error naming the first variable that is not.
bool startValuesValid(const InputRecord* record);

}  // namespace krt
