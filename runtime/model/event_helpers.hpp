// The relation helpers that generated model code calls for every relation
// that can switch: the new Boolean value with a hysteresis offset against
// chattering, the event-found flag when the value changes during continuous
// integration, adaptation of the event epsilon of a crossing function that
// stays small, and a message and event-log row per logged change.
//
// Log flags: in korvanert a negative word logs changes when its magnitude
// has bit 4, a non-negative one when it has bit 2; bit 2 of the magnitude
// also records the relation texts for the event log. In altivex the word has
// no sign: bit 2 logs changes, during event iteration together with bit 4,
// and no texts are recorded (its forms take no crossing-function index).
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

typedef double (*RoundingFunction)(double);

#if defined(KRT_VARIANT_ALTIVEX)

void handleevent5(const char* expression, const char* crossing, int* value, double* offset, double* signedEpsilon,
                  double epsilon, double z, int eventIteration, int logFlags, int* eventFound, int* secondFlag,
                  int inclusive, int negate, int useOffset, double epsilonLimit, int adapt);
void handleevent4(const char* expression, const char* crossing, int* value, double* offset, double* signedEpsilon,
                  double epsilon, double z, int eventIteration, int logFlags, int* eventFound, int inclusive,
                  int negate, int useOffset, double epsilonLimit, int adapt);
int handleevent5S(const char* expression, const char* crossing, int* state, double* offset, double* signedEpsilon,
                  double epsilon, double z, double* distance, int eventIteration, int atEvent, int pendingMode,
                  int logFlags, int* eventFound, int inclusive, int negate, int* started, double epsilonLimit,
                  int adapt, double unused, int savedStateMode);

#else

KRT_API void handleevent5(const char* expression, const char* crossing, int* value, double* offset,
                          double* signedEpsilon, double epsilon, double z, int eventIteration, int logFlags,
                          int* eventFound, int* secondFlag, int inclusive, int negate, int useOffset,
                          double epsilonLimit, int adapt, int index);
KRT_API void handleevent4(const char* expression, const char* crossing, int* value, double* offset,
                          double* signedEpsilon, double epsilon, double z, int eventIteration, int logFlags,
                          int* eventFound, int inclusive, int negate, int useOffset, double epsilonLimit, int adapt,
                          int index);
KRT_API int handleevent5S(const char* expression, const char* crossing, int* state, double* offset,
                          double* signedEpsilon, double epsilon, double z, double* distance, int eventIteration,
                          int atEvent, int pendingMode, int logFlags, int* eventFound, int inclusive, int negate,
                          int* started, double epsilonLimit, int adapt, double unused, int savedStateMode,
                          int index);

#endif

// handleevent5S without saved state and without texts.
KRT_API int handleevent4S(const char* expression, const char* crossing, int* state, double* offset,
                          double* signedEpsilon, double epsilon, double z, double* distance, int eventIteration,
                          int atEvent, int pendingMode, int logFlags, int* eventFound, int inclusive, int negate,
                          int* started, double epsilonLimit, int adapt, double unused);

// Three-valued sign of z (-1, 0, 1; -2 not yet classified) with a band
// [lower, upper] around zero.
KRT_API void handleevent3(const char* expression, int* sign, double* upper, double* lower, double z, int initialCall,
                          int logFlags, double epsilon, double unused, int* eventFound, int eventIteration,
                          double epsilonLimit, int adapt);

// Events of a rounding function: *previous holds the last rounded value.
// Arguments 7-9 and 14-16 are not read.
KRT_API void roundEvent5(const char* expression, RoundingFunction rounding, double unrounded, double* previous,
                         double* copyTarget, double copyValue, double unused7, double unused8, double unused9,
                         int eventIteration, int logFlags, int* eventFound, int* secondFlag, int unused14,
                         int unused15, int unused16, int index);
KRT_API void roundEvent4(const char* expression, RoundingFunction rounding, double unrounded, double* previous,
                         double* copyTarget, double copyValue, double unused7, double unused8, double unused9,
                         int eventIteration, int logFlags, int* eventFound, int unused14, int unused15, int unused16,
                         int index);

}  // extern "C"
