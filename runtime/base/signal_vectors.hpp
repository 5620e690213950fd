// The run's current and saved signal vectors (element 0 the time, then x, u,
// y, z, w, xd) and its current time: the integration driver's own once it has
// set up its vectors, else the work vectors of the driver-common group.
#pragma once

#include <cstdint>

#include "runtime/base/thread_data.hpp"

namespace krt {

inline double* currentSignals(KorvaneThreadData* d) {
    return d->simControl.signal ? d->simControl.signal : workDoubles(d, d->driver.signalVector);
}

inline double* savedSignals(KorvaneThreadData* d) {
    return d->simControl.signal ? d->simControl.preEvent : workDoubles(d, d->driver.savedSignalVector);
}

inline double currentTime(const KorvaneThreadData* d) {
    return d->simControl.signal ? d->simControl.T : d->driver.time;
}

}  // namespace krt
