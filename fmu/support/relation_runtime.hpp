// The relation wrappers that hand one relation's data of a model data record
// to the relation helpers, and the crossing-step prediction of inline
// fixed-step integration.
#pragma once

#include "fmu/support/evaluation_records.hpp"

struct ModelInstanceData;

// Relation k (1-based) of record through the hysteresis helper; sets the
// record's discreteChanged and relationChanged when its value changes.
void handleevent5Instance(ModelInstanceData* record, const char* expressionText, const char* crossingText, int k,
                          int logFlags, int direction, int invert);
// Relation k through the state-keeping helper: writes the two crossing
// values of the relation into crossing and returns its truth value. A change
// at an event sets discreteChanged and eventChangeMarker.
int handleevent5SInstance(ModelInstanceData* record, const char* expressionText, const char* crossingText,
                          double* crossing, int k, int option, double time, int logFlags, int direction,
                          int invert);

// Predicts whether a crossing function (or the next time event) reaches zero
// within the next two inline steps and, if so, scales the first
// nDerivatives derivatives so that the first step ends on it.
void predictCrossingStep(ModelInstanceData* record, double time, int init, int eventFlag, const double* crossing,
                         int relations, double* derivatives, int nDerivatives, TimeEventRecord* timeEvents);
