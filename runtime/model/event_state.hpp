// Per-instance state of the event services: the crossing monitor (a pointer
// to the record it allocates on first use) and the event log. Two field
// groups of KorvaneThreadData, data only.
#pragma once

#include <cstdint>
#include <cstdio>

namespace krt {

struct CrossingMonitor;

// What the monitor reads of the run, given by the integration driver at
// set-up and wherever it changes: the output interval (the scale of the
// look-ahead window) and the next time events of the model and the inputs.
struct CrossingRunView {
    double outputInterval;
    double modelNextTimeEvent[2];     // the model's next time event and its latest time
    double nextInputEvent;
    std::int32_t modelEventPending;
    std::int32_t inputEventPending;
};

struct CrossingMonitorState {
    CrossingMonitor* monitor;     // null until first use
    CrossingRunView run;
};

struct EventLogState {
    std::int32_t opened;          // the log was opened in this run
    FILE* file;                   // "eventlog.txt", null when none
    std::int32_t iteration;       // current event iteration, 0 outside one
    std::int32_t mark;            // the event was also reported in the log
    std::int64_t lastFlush;       // calendar time of the last flush, seconds
    std::int32_t maxCounters[3];  // maxima of the iteration statistics
};

}  // namespace krt
