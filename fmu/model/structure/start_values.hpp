// Start values as a table generated from a model's variable list; the
// declaration routine stores them one by one.
#pragma once

#include <cstddef>

enum StartArray { kStartState, kStartInput, kStartParameter };

struct StartValue {
    StartArray array;
    int index;
    double value;
};

// Stores each value into its array; a null array is skipped.
void applyStartValues(const StartValue* values, std::size_t count, double* X, double* DP, double* U);
