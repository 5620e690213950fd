// Per-instance state of the event services: the crossing monitor (a pointer
// to the record it allocates on first use) and the event log. Two field
// groups of KorvaneThreadData, data only.
#pragma once

#include <cstdint>
#include <cstdio>

namespace krt {

struct CrossingMonitor;

struct CrossingMonitorState {
    CrossingMonitor* monitor;     // null until first use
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
