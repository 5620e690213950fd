// Preparing an instance for integration: the model's description, its
// dimensions and vectors, the default run options, the communication grid,
// the method's work arrays and tolerances, and the start-point dimension check.
#pragma once

#include "runtime/base/export.hpp"

struct KorvaneThreadData;

namespace krt {

// Describes the model (block 1, node "++++") and runs integratorSetup; err 1
// on failure (then the model's end-of-run hook has been called).
void modelSetup(int* blockNumber, int* mode, const char* nodeName, int* err, ftnlen nodeNameLength);
// info[3] and DIM[20] of the description, its default records
// (doubles: StopTime, Increment, h0, hmin, hmax, Tolerance, delaym, MaxFixedStep;
//  ints: fmax, ordmax, stiff preference, dense, precision word, nInterval).
void integratorSetup(const int* info, const int* dim, const double* defaultDoubles, const int* defaultInts,
                     int* err);
void communicationGridSetup(int* err);
void integratorDimensionCheck(int* err);
void integratorFreeWork(void);
void signalVectorsFree(void);
void aadsInitializeData(double* t);
void aadsInitializeDataDae(double* t);

// What a value that the caller sets during the run tells the driver (the
// model services' hook): the scaled unknowns follow a state and a DAE's
// derivative; the driver treats the change as an event (its event-pending
// flag, with the step-event flag marking it as an external change, which it
// counts when it handles it) and, for derivatives, inputs and auxiliaries,
// restarts (its pending status) unless it is just after its start point. A
// derivative of another form and an output change nothing.
void valueSetDuringRun(KorvaneThreadData* instance, int category, int index, double value);
// Hands the model services what they read of the run: the crossing
// monitor's output interval and next time events, the input signals' grid.
// Called at set-up and wherever the driver changes one of them.
void shareRunWithServices(KorvaneThreadData* instance);

// The model's analytic-Jacobian word as the current instance recorded it.
int analyticJacobianWord();

}  // namespace krt
