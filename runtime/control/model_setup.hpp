// Preparing an instance for integration: the model's description, its
// dimensions and vectors, the default run options, the communication grid,
// the method's work arrays and tolerances, and the start-point dimension check.
#pragma once

#include "runtime/base/export.hpp"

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

// The model's analytic-Jacobian word as the current instance recorded it.
int analyticJacobianWord();

}  // namespace krt
