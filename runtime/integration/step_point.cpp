/*
 * Keeps an embedded run's current model outputs together with the integrator's time;
 * storeStepPoint_ relies on embeddedModelOutputs to find those outputs inside the model's real
 * record.
 */
#include "runtime/integration/step_point.hpp"

#include <cstring>

namespace krt {

int embeddedModelOutputs(const StepPointSink& sink, const double** outputs, int* ny) {
    const std::int32_t* iuser = sink.modelInts;
    // An output count of zero or less is treated like a run that is not embedded.
    if (!iuser || !sink.modelReals || iuser[1] <= 0) return 0;
    *outputs = sink.modelReals + iuser[0];
    *ny = iuser[1];
    return 1;
}

void storeStepPoint_(const StepPointSink& sink, double t) {
    // The time is written even when no outputs get copied.
    if (sink.savedTime) *sink.savedTime = t;
    const double* outputs = nullptr;
    int ny = 0;
    if (!embeddedModelOutputs(sink, &outputs, &ny) || !outputs || !sink.saved) return;
    // Never copy more than the store was made for.
    const std::int64_t count = ny < sink.capacity ? ny : sink.capacity;
    if (count > 0) std::memcpy(sink.saved, outputs, static_cast<std::size_t>(count) * sizeof(double));
}

}  // namespace krt
