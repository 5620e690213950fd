// Step point store: the outputs at the point where the integrator stands,
// for the output derivatives of embedded runs.
#pragma once

namespace krt {

// Keeps the model's current outputs with time t (embedded runs).
void storeStepPoint_(double t);

// 1 when the current instance runs embedded and the model has outputs;
// then *outputs points to the model's current outputs and *ny is their number.
int embeddedModelOutputs(const double** outputs, int* ny);

}  // namespace krt
