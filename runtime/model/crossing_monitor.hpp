// The crossing monitor of an instance: running averages of the crossing
// functions' magnitudes, linear prediction of crossings about to happen
// within a look-ahead window, the distances to the next time event and input
// discontinuity, and the relation texts the event log prints. The event log
// reports a predicted crossing as a possible missed event.
#pragma once

#include <cstdint>

#include "runtime/model/event_state.hpp"

namespace krt {

struct CrossingMonitor {
    std::int32_t suppress;        // set by the event log's mark -6
    std::int32_t detailCount;     // event-log detail rows since the last summary
    std::int32_t nearFlag;        // a crossing or an event lies within the window
    char** expressionTexts;       // per relation (relationCount entries)
    char** crossingTexts;
    std::int32_t storedTexts;     // completed text pairs
    std::int32_t relationCount;   // -1 until queried from the model
    std::int32_t count;           // crossing functions of the arrays below
    double* magnitudes;           // running average of |z(i)|
    double* previousValues;       // z at the last averaging
    std::int32_t* marks;          // 0 none, 1 crossing predicted, -1 masked
    double* predicted;            // z(i) when its crossing was predicted
    std::int32_t* mask;           // 1: excluded from prediction
    std::int32_t maskCount;
    double previousTime;
    double timeEventDistance;     // -1 unless within the window
    double inputEventDistance;
    double tolerance;
    double window;                // negative: computed on next use
    std::int32_t sampleCount;     // -1 not initialised, then 1 + averagings
};

// The instance's monitor, created on first use; null only when that fails.
CrossingMonitor* crossMonGet();
// Puts the instance's monitor (created if needed) into its initial state.
void crossMonReset();
// First sample of n functions z at t: 1 when the monitor took it.
int crossMonInit(int* n, double* z, double t);
void crossMonAverage(int* n, double* z, double t);
// Marks the functions whose straight line from the slope points reaches zero
// before t2 + window; mask (non-zero = excluded) and window default to the
// monitor's own when null. Returns the near flag.
int crossMonPredict(int* n, double* z1, double* z2, double t1, double t2, int* mask, double* window);
// Distances from t to the next time event and input discontinuity when they
// lie within the window; returns the near flag.
int crossMonNearTimeEvent(double t, double* none);
// Index 0..n-1 excludes that function from prediction; any other clears all.
void crossMonMask(int index, int n);
// What the monitor reads of the run; the driver sets it at set-up and
// wherever one of its values changes.
void crossMonSetRunView(CrossingMonitorState* state, const CrossingRunView& view);
// Frees the monitor with its arrays and texts.
void crossMonDelete(CrossingMonitor* monitor);

}  // namespace krt
