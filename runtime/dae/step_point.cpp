// Step point store: the outputs at the point where the integrator stands,
// for the output derivatives of embedded runs.
#include <cstring>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_deps.hpp"
#include "runtime/control/driver_entry.hpp"

extern "C" void storeStepPoint_(double t) {
    KorvaneThreadData* td = korvaneGetThreadData();
    if (!td) return;
    krt::DriverRunState& s = td->driverRun;
    s.savedOutputTime = t;
    const double* outputs = nullptr;
    int ny = 0;
    if (!krt::embeddedModelOutputs(&outputs, &ny) || !outputs || !s.savedOutputs) return;
    // Never copy more than the store was made for.
    const std::int64_t count = ny < s.savedOutputCount ? ny : s.savedOutputCount;
    if (count > 0) std::memcpy(s.savedOutputs, outputs, static_cast<std::size_t>(count) * sizeof(double));
}
