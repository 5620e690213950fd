// Services of other modules that the driver module calls: the numbered
// integrator messages and error hooks, the crossing-function callback, the
// crossing monitor and the signal registry, and the instance views of the
// run set-up (embedded mode, the model's outputs, the pending time event).
#pragma once

#include <cstdint>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/export.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/control/solver_callbacks.hpp"
#include "runtime/model/model_interface.hpp"

extern "C" {

void crossMonReset(void);
int crossMonInit(int* ng, double* g, double t);
void crossMonAverage(int* ng, double* g, double t);
int crossMonPredict(int* ng, double* gOld, double* gNew, double t, double tNew, int* marks, double* window);
void crossMonMask(int j, int ng);

}  // extern "C"

namespace krt {

// 1 when the current instance runs embedded and the model has outputs;
// then *outputs points to the model's current outputs and *ny is their number.
int embeddedModelOutputs(const double** outputs, int* ny);

// 1 when the driver's current interval ends at a time event (stop kinds 2
// and 3); then *eventTime and *eventBound hold the pending interval.
int driverTimeEventWindow(double* eventTime, double* eventBound);

}  // namespace krt

extern "C" {

// Input signals of the current instance.
void inputSignalsEval(void* record, double* t, double* u);
void inputSignalsNextEvent(void* record, double* next, int* pending);
void inputSignalsUpdateEvent(void* record);

// External clock layer of grid 5.
int resultRowToHook(int* mode, double* nextTime, int* restart);

// Event log and the crossing monitor's near-time-event test.
void ZrkLogEvents(int code, double t, int kinds, ...);
void crossMonNearTimeEvent(double t, double* none);

// One result row (two for an event with output-point kind 2).
int resultWriteRow(void);

}  // extern "C"
