// Process-wide run-time state of the model library: the records of the
// instance instantiated last, the processor clock, and the C-locale helpers
// only this library has. (Delay and transport buffers belong to each
// instance: runtime/model/delay_buffers.)
#pragma once

#include <cstdint>
#include <cstdio>

#include "fmu/support/evaluation_records.hpp"

void setInstanceRecords(TimeEventRecord* timeEvents, ModelFlagRecord* flags);
// The records of the instance whose model data is bound to the calling thread;
// only without such a binding those of the instance instantiated last.
TimeEventRecord* getTimeEventRecord();
ModelFlagRecord* getModelFlagRecord();
// Forgets the records when they belong to an instance being freed.
void clearInstanceRecords(const TimeEventRecord* timeEvents, const ModelFlagRecord* flags);

double cpuClockMs();
// The clock step behind cpuClockMs, fed with a raw processor-clock value.
double cpuClockMsFrom(long raw);

void resetDelayCounters();

void copyWithoutNewlines(char* destination, const char* text);
const char* textOrEmpty(const char* s);

// C-locale scanning helpers (values read with the "C" locale whatever the
// host's locale).
int fscanfD(FILE* stream, int* value);
int fscanfU3(FILE* stream, unsigned* a, unsigned* b, unsigned* c);
int fscanfD3(FILE* stream, int* a, int* b, int* c);
// The text readers take the size of each destination buffer (at least 1) and
// never write beyond it.
int fscanfRelation(FILE* stream, char* op, int opSize, char* text, int textSize, char* word, int wordSize);
int sscanfVersion(const char* text, char* version, int versionSize);
int sscanfLgWord(const char* text, double* value, char* word);  // word: 50 bytes
int sscanfG4(const char* text, float* a, float* b, float* c, float* d);
