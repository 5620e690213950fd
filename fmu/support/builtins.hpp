// Run-time functions behind Modelica built-in operators that generated code
// calls by name. Every failure is a model error and does not return.
#pragma once

#include "fmu/support/array_descriptors.hpp"

// Solves |y| = x for y, taking the sign of guess; x must not be negative.
// text is the equation being solved, quoted in the error.
double inverseAbs(double x, double guess, const char* text);
// The range check of an Integer-to-enumeration conversion; returns toConvert.
int checkEnumConversion(int toConvert, int maxEnumValue, const char* message);

// spatialDistribution over the transport buffers of the bound delay table:
// the initial distribution (points relative to x, one value each) gives the
// slot; a step stores the inflow when store is set and reads both outflows.
int spatialDistributionInit(int bufferSize, double x, int ignored, RealArray initialPoints,
                            RealArray initialValues);
void spatialDistributionStep(int slot, double in0, double in1, double x, int direction, int store, double* out0,
                             double* out1);

// getMemory/putMemory hooks: a memory argument given as a 1 x 1 size is an error.
void* getMemory(void** memory, int a, int b);
void putMemory(int store, void** memory, int a, int b, void* value);

// floor(x) as an Integer; a value whose floor lies outside the Integer range
// (or NaN) is a model error.
int integerFloor(double x);

// identity(n) as an Integer matrix.
IntegerArray IntegerIdentityMatrix(int n);

// The element-wise when over a vector condition: an element fires at an event
// when its condition is true and it is armed; a false condition arms it again.
// Returns whether any element fired (then *fired = 1).
bool arrayWhen(IntegerArray cond, IntegerArray armed, IntegerArray next, int eventFlag, int* fired);
