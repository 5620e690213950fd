// Views of the current instance that the driver module's routines share.
#pragma once

namespace krt {

// 1 when the driver's current interval ends at a time event (stop kinds 2
// and 3); then *eventTime and *eventBound hold the pending interval.
int driverTimeEventWindow(double* eventTime, double* eventBound);

}  // namespace krt
