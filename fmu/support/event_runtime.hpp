// The event run-time of model code: sample() clocks, time events, homotopy,
// terminate() and timers. The operations work on the model data record of
// the running evaluation (or the record they are given) through the event
// view its binding carries, and on the time-event record through which the
// FMI layer learns the next time event.
#pragma once

#include <cstdint>

#include "fmu/support/evaluation_records.hpp"

struct ModelInstanceData;

// Accessors of the bound record.
int eventIterationFlag();
// record's own time-event record when it has one, else the one of the
// instance bound to the calling thread (or instantiated last).
TimeEventRecord* getTimeEventRecordOf(ModelInstanceData* record);

// Time events: merges a requested time t into the next time event of the
// record's time-event record. A later request never replaces an earlier one;
// requests within a few rounding units of the earliest merge into the latest.
void registerTimeEvent(double t, ModelInstanceData* record);
void registerTimeEventGlobal(double t);
// The relation time >= eventTime as a time event; returns 0.
int timeEvent(double eventTime, int ignored, ModelInstanceData* record, double time, double timeScale,
              std::int32_t* event, std::int32_t* changed, int log, int markEvent, std::int32_t* state);

namespace altivex {
// Sample ticks are counted in doubles: from this one on, the next tick is no
// longer one more.
inline constexpr double kLargestSampleTick = 9007199254740992.0;  // 2^53
}  // namespace altivex

// Samples. sampleTick is the 1-based index of the first tick at or after t.
double sampleTick(double t, double start, double interval);
// sample(start, interval) for slot (0-based): 1 when it fires at this event.
int sampleEvent(ModelInstanceData* record, double time, double start, double interval, int slot, int init,
                int eventFlag);
// The same clock firing on every factor-th tick, shifted by shift ticks.
int sampleEventSub(ModelInstanceData* record, double time, double start, double interval, int shift, int factor,
                   int slot, int init, int eventFlag);
// Variant without the interval check, keyed on the committed sample flag.
int sampleEventPlain(ModelInstanceData* record, double time, double start, double interval, int slot, int init,
                     int eventFlag);

// homotopy(actual, simplified) with the record's lambda; marks the record as
// using homotopy.
double homotopy(double actual, double simplified, ModelInstanceData* record);
// terminate(message): reports once and sets the status word to -999.
void terminateModel(const char* message);
// Asks the evaluation routine to call again (status word -998).
void requestRepeatCall();

// Mode 0 reads the processor clock in milliseconds (stored in *start when
// given); any other mode returns the seconds since *start.
double stopwatch(double* start, int mode);
double stopwatchGlobal();
