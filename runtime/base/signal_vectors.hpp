// The run's current and saved signal vectors (element 0 the time, then x, u,
// y, z, w, xd) and its current time: the integration driver's own once it has
// set up its vectors, else the work vectors of the driver-common group.
#pragma once

#include <cstdint>

#include "runtime/base/thread_data.hpp"

namespace krt {

inline double* workDoubleVector(const KorvaneThreadData* d, std::int64_t index) {
    if (index == 0) return nullptr;
    auto base = reinterpret_cast<std::uintptr_t>(d->storage.workBase);
    return reinterpret_cast<double*>(base + static_cast<std::uintptr_t>((index - 1) * 8));
}

inline double* currentSignals(KorvaneThreadData* d) {
    return d->simControl.signal ? d->simControl.signal : workDoubleVector(d, d->driver.signalVector);
}

inline double* savedSignals(KorvaneThreadData* d) {
    return d->simControl.signal ? d->simControl.preEvent : workDoubleVector(d, d->driver.savedSignalVector);
}

inline double currentTime(const KorvaneThreadData* d) {
    return d->simControl.signal ? d->simControl.T : d->driver.time;
}

}  // namespace krt
