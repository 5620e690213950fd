// The profiling report at the end of a run: the model's block timers and
// its function and FMU timers, printed to the log with the estimated
// overhead of one timer call subtracted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krt {

// One timer record of the model (80 bytes, laid out by the model).
struct ProfilingTimer {
    unsigned char modelOnly[32];
    std::int32_t calls;
    std::int32_t pad36;
    double longest;      // [s]
    double shortest;     // [s]
    double total;        // [s]
    const char* name;    // block name, or a function name with parts separated by "."
    std::int32_t flags;  // bit 0: function or FMU timer; flags / 4: nesting depth
    std::int32_t pad76;
};
static_assert(sizeof(ProfilingTimer) == 80);
static_assert(offsetof(ProfilingTimer, calls) == 32);
static_assert(offsetof(ProfilingTimer, longest) == 40);
static_assert(offsetof(ProfilingTimer, shortest) == 48);
static_assert(offsetof(ProfilingTimer, total) == 56);
static_assert(offsetof(ProfilingTimer, name) == 64);
static_assert(offsetof(ProfilingTimer, flags) == 72);

// Deepest indentation of a timer name; deeper nesting from the model's data
// is printed at this depth.
inline constexpr int kProfilingMaxNesting = 40;

// Prints the report for the current instance when its interface block
// supplies timers with at least one call. Duplicate function timers are
// merged into the first of them; the merged records are reset.
void profilingReport(void);
// The report for an array of timers.
void profilingReportTimers(ProfilingTimer* timers, int count);

}  // namespace krt
