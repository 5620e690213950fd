// Step point store: the outputs at the point where the integrator stands,
// for the output derivatives of embedded runs.
#pragma once

#include <cstdint>

namespace krt {

// Where the outputs come from and where they are kept. The driver fills it;
// modelInts null: the run is not embedded (nothing is stored).
struct StepPointSink {
    const std::int32_t* modelInts;  // [0] position of the outputs in modelReals, [1] their number
    const double* modelReals;
    double* saved;                  // the store, capacity doubles (null: none)
    std::int64_t capacity;
    double* savedTime;              // time of the stored outputs
};

// Keeps the model's current outputs with time t.
void storeStepPoint_(const StepPointSink& sink, double t);

// 1 when the run is embedded and the model has outputs; then *outputs points
// to the model's current outputs and *ny is their number.
int embeddedModelOutputs(const StepPointSink& sink, const double** outputs, int* ny);

}  // namespace krt
