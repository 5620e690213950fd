// Non-finite values after an integration step. A step whose states or
// derivatives are not finite is a failed step: a method that can shrink its
// step tries again with a smaller one; a fixed-step method reports it with
// reportNonFiniteStep and ends the run as failed.
#pragma once

namespace krt {

// 0-based index of the first of the n values that is infinite or NaN, or -1.
int firstNonFinite(const double* values, int n);

// Error message naming the time t and state `index` (0-based, by its name
// in the model when it has one), whose value (derivative when derivative is
// set) became non-finite in a step that ended at t.
void reportNonFiniteStep(double t, int index, bool derivative);

}  // namespace krt
