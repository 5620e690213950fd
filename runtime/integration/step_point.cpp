#include "runtime/integration/step_point.hpp"

#include <cstring>

#include "runtime/base/thread_data.hpp"
#include "runtime/model/dsblock.hpp"

namespace krt {

int embeddedModelOutputs(const double** outputs, int* ny) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !d->noLog) return 0;
    const ModelInterfaceState& m = d->model;
    if (m.lengthF <= 0 || m.lengthIuser <= 0) return 0;
    const int* iuser = workInts(d, m.slots.iuser);
    const double* f = workDoubles(d, m.slots.f);
    if (!iuser || !f || iuser[1] <= 0) return 0;
    *outputs = f + iuser[0];
    *ny = iuser[1];
    return 1;
}

void storeStepPoint_(double t) {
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

}  // namespace krt
