// The DSblock request protocol: the only place where the run-time calls the
// model's entries (dsblock_, dsblockb_ and the other callbacks of the
// interface block).
#pragma once

#include <cstdint>

#include "runtime/base/export.hpp"

struct KorvaneThreadData;

extern "C" {

// The model's evaluation entry: operation code, level, time, x, xd, u, dp, ip,
// lp, F, y, w, z, BasicDStruct, BasicIStruct, string parameters, result code.
typedef void (*DsblockFunction)(int* opcode, int* level, double* time, double* x, double* xd, double* u,
                                double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                                double* basicD, int* basicI, void* stringParameters, int* result);
// The model's description entry.
typedef void (*DsblockbFunction)(int* iopt, int* info, int* sig, int* dim, double* time, double* x, double* xd,
                                 double* dp, int* ip, int* lp, double* f, int* iuser, void* stringParameters,
                                 int* ierr);
typedef void (*GetDimensionsFunction)(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                                      void*);
typedef void (*InitializeDataFunction)(double* time, double* x, double* xd, double* u, double* dp, int* ip,
                                       int* lp, double* f, double* y, double* w, double* z, double* basicD,
                                       int* basicI, void* stringParameters, int a, int b, int c, int d);
typedef int (*UpdateParametersCallback)(double* time, double* x, double* xd, double* u, double* dp);
typedef void (*SeedRegistrationFunction)(int zero, double* a, double* b, double* c, double* d, int nx, int nu,
                                         int ny, double* values, int* first, int* second, int count);

// Passed as a pointer: the default event request.
void dsblockEvent(int* block, int* level, int* timeEventNow, double* time, double* x, double* xd, double* u,
                  double* z, int* rootsFound, double* nextTimeEvent, int* crossingTypes, int* dims,
                  int* priority, int* eventResult);
KRT_API void setUpdateParametersCB(UpdateParametersCallback callback);

}  // extern "C"

namespace krt {

int dsblockDescribe(int* block, int* iopt, int* info, int* sig, int* dim, double* time, double* x, double* xd,
                    int* result);
void dsblockStart(int* block, double* time, double* x, double* xd, double* u, int* crossingTypes,
                  double* nextTimeEvent, int* dims, int* result);
void dsblockOutputs(int* block, int* info, double* time, double* x, double* xd, double* u, double* y,
                    int* result);
void dsblockDerivatives(int* block, int* info, double* time, double* x, double* xd, double* u, double* out,
                        int* result);
// An index-reduced model's equation values beyond its nx derivatives (the
// constraint groups of the last derivative request) into out; returns their
// number (0 for other models).
int dsblockHdaeConstraints(double* out);
void dsblockCrossings(int* block, int* info, double* time, double* x, double* xd, double* u, double* z,
                      int* result);
void dsblockOutputPoint(int* block, int* level, double* time, double* x, double* xd, double* u, double* w,
                        int* result);
void dsblockTerminal(int* block, int* flag, double* time, double* x, double* xd, double* u, double* y,
                     int* result);
int dsblockJacobian(int* block, int* reserved, double* time, double* x, double* xd, double* u, double* scratch,
                    double* a, int* nx, double* b, int* nu, double* c, int* ny, double* d, int* result);
int dsblockJacobianSimple(int* block, int* reserved, double* time, double* x, double* xd, double* u,
                          double* scratch, double* a, int* count, int* result);
int dsblockJacobian2(int* block, int* reserved, double* time, double* x, double* xd, double* u,
                     double* scratch, double* values, int* first, int* second, int* count, int* result);
void dsblockTerminalHook(int* block, int* reserved, int* result);
int dsblockStopRequested(int* info);
void dsblockInitializeData(double* time, double* x, double* xd, double* u, void* reserved);
int modelEvalDerivOutputs(double* x, double* u, double* derivatives, double* outputs);
int modelEvalStartPoint(double* x, double* u, double* derivatives, double* outputs, double* auxiliaries,
                        int withEvent);
int modelJacobianMatrices(double* x, double* u, double* matrix, int nx, int nu, int ny);
void stateVectorSplit(double* outputs, double* derivatives, double* auxiliaries, double* f, int* dims);
void callTimeEventHook(double time);
void callGetDimensions(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6, void* a7, void* a8, void* a9,
                       void* a10, void* a11);
void callInitializeData(double* time, double* x, double* xd, double* u, double* dp, int* ip, int* lp, double* f,
                        double* y, double* w, double* z, double* basicD, int* basicI, void* stringParameters,
                        int a, int b, int c, int d);
int instanceStartHook(void);

}  // namespace krt

namespace krt {

// The model's derivative request at level 0 with the given vectors, for the
// impulse handling; returns the F vector, whose first entries then hold the
// derivatives (null when the block has none).
double* evaluateDerivativesInF(double* time, double* x, double* xd, double* u, int* result);
// The F vector of the current instance's block, or null.
double* blockFVector();

}  // namespace krt
