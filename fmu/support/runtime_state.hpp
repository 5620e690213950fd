// Process-wide run-time state of the model library: the records of the
// instance instantiated last, the processor clock, and the C-locale helpers
// only this library has. (Delay and transport buffers belong to each
// instance: runtime/model/delay_buffers.)
#pragma once

#include <cstdint>
#include <cstdio>

#include "fmu/support/evaluation_records.hpp"

struct RuntimeState;

// The hook through which the run-time's dispatcher evaluates the model: the
// state and the three arguments of callModelBlock.
using ModelBlockHook = int (*)(RuntimeState* state, int request, double time, void* data);

// One entry of the run-time's variable table; the fourth pointer is the
// component name.
struct VariableTableEntry {
    void* fields[3];
    char* componentName;
    void* last;
};

// The counters of the nonlinear solver's statistics record that are reset
// together.
inline constexpr int kSolverCounterCount = 9;
// Counters per component in the diagnostics table.
inline constexpr int kDiagnosticsColumns = 3;

// The run-time state the model library's built-in run-time code reads and
// writes: one record for the process, zero at load, shared by every instance
// and thread without a lock.
struct RuntimeState {
    char* programName;                 // printed by the interrupt report; null
    std::int32_t reserved[2];          // cleared by resetDelayCounters; no reader
    std::int32_t* solverStatistics;    // the nonlinear solver's counters, or null
    VariableTableEntry* variableTable;
    const int* indexMap;               // component index -> entry of variableTable
    int indexMapSize;
    std::int32_t* diagnosticsTable;    // kDiagnosticsColumns counters per component (malloc)
    void* diagnosticsBuffer;           // second diagnostics buffer (malloc)
    int diagnosticsComponents;         // rows of diagnosticsTable
    std::int32_t diagnosticsFlag;      // write the table when it is freed
    const char* diagnosticsTarget;     // file the table goes to
    std::int32_t integrationStarted;
    std::int32_t consoleGate;          // enables solverConsole; nothing sets it
    TimeEventRecord* timeEvents;       // records of the instance instantiated last
    ModelFlagRecord* flags;
    ModelBlockHook modelBlock;
    std::int32_t modelBlockMode;       // the hook is called from mode 2 on
    void (*resetDefaultModel)();       // resets the default model data record
};

// The process-wide record.
RuntimeState& runtimeState();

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

char* getProgramName();
void setIntegrationStarted();
// The component name of the variable-table entry the index map gives for
// index; null without a table or for an index outside the map.
char* getComponentName(int index);
// Zeroes the nine counters of the solver statistics (none: nothing).
void resetSolverCounters();
// Writes the diagnostics table to the diagnostics target when the flag is set
// (then resets the solver counters), frees both diagnostics buffers and
// clears them. 0, or 1 when the table could not be written.
int freeDiagnostics();
// The model-block hook from mode 2 on; below, a reset of the default model
// data record (0). -1 when the hook is missing.
int callModelBlock(int request, double time, void* data);
// The interactive solver console: 0 unless the console gate is set, which
// nothing does.
int solverConsole(int evaluations, int n, double* x, ...);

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
