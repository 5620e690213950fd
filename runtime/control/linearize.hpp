// Linearisation of the model at its current point into the matrices
// [A B; C D] of a linear system.
#pragma once

#include "runtime/base/input_file.hpp"
#include "runtime/base/linear_system.hpp"

namespace krt {

// Step of one column: central (1) or one-sided (0, the sign of the
// increment gives the side).
struct LinearizeIncrement {
    int central;
    double increment;
};

// The increment of a variable with the given range, nominal value and value.
void linearizeIncrement(LinearizeIncrement* result, double min, double max, double nominal, double value,
                        double relativeStep);
// Linearises the current instance's model at the record's states and
// inputs into *system (which owns the matrix and the name list afterwards):
// 0 ok, 1 failure (reported).
int linearizeModel(InputRecord* record, LinearSystem* system);

}  // namespace krt
