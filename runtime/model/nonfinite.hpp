// Non-finite values after an integration step. A step whose states or
// derivatives are not finite is a failed step: a method that can shrink its
// step tries again with a smaller one; a fixed-step method reports it with
// reportNonFiniteStep and ends the run as failed. A crossing function that
// is not finite cannot be searched for its root: every method with a root
// finder ends the run at it with reportNonFiniteCrossing.
#pragma once

namespace krt {

// 0-based index of the first of the n values that is infinite or NaN, or -1.
int firstNonFinite(const double* values, int n);

// Error message of a method that cannot shrink its step: the step that
// ended at t gave state `index` (0-based; named as in the model when it has
// a name) or its derivative a non-finite value.
void reportNonFiniteStep(double t, int index);

// Error message of a run that ends because crossing function `index`
// (0-based) is infinite or NaN at time t.
void reportNonFiniteCrossing(double t, int index, double value);

}  // namespace krt
