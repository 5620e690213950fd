// Services of other modules that the driver module calls: the numbered
// integrator messages and error hooks, the crossing-function callback, the
// crossing monitor, the event log, the input signals and the signal
// registry, and the instance views of the run set-up (embedded mode, the
// model's outputs, the pending time event).
#pragma once

#include <cstdint>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/export.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/control/solver_callbacks.hpp"
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/model/event_log.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/model_interface.hpp"

namespace krt {

// 1 when the current instance runs embedded and the model has outputs;
// then *outputs points to the model's current outputs and *ny is their number.
int embeddedModelOutputs(const double** outputs, int* ny);

// 1 when the driver's current interval ends at a time event (stop kinds 2
// and 3); then *eventTime and *eventBound hold the pending interval.
int driverTimeEventWindow(double* eventTime, double* eventBound);

}  // namespace krt

extern "C" {

// External clock layer of grid 5.
int resultRowToHook(int* mode, double* nextTime, int* restart);

// One result row (two for an event with output-point kind 2).
int resultWriteRow(void);

}  // extern "C"
