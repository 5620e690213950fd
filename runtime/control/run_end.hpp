// The routines between the run record and a run: copies between the run
// record and the instance, the DAE check, the initial-value sign fix, the
// snapshot times, the terminal section and the end of a run.
#pragma once

#include "runtime/base/input_file.hpp"

namespace krt {

void runRecordToInstance(InputRecord* record);
void runRecordFromInstance(InputRecord* record);
void runRecordFromState(InputRecord* record);
// Gives the record its own copies of its descriptions (an input file read
// into it frees and replaces the text of a string parameter); the record
// keeps them through runRecordFromInstance and runRecordFromState until
// runRecordFreeDescriptions, which points it back at the registry's.
// One record per instance; 0 ok, 1 no storage (the record is unchanged).
int runRecordOwnDescriptions(InputRecord* record);
void runRecordFreeDescriptions(InputRecord* record);
// apiMode 0 (command-line main) resets the snapshot trigger; 1 does nothing.
void snapshotTimesSetup(int apiMode);
// 0 ok, 1 refused.
int daeSolverCheck(InputRecord* record);
void daeEntryCount(int* position, int* count, const int* structure, const int* nx, const int* nf1, const int* nf2);
void initialValueSignFix(InputRecord* record);
// The final outputs and, with mode 5, the terminal section (may change *status).
void simTerminalSection(int* status, int mode);
// Ends a run: terminal section, final-state file, end lines, log, status files
// and the end command. status bit 0 success, bit 1 ended by terminate().
// Returns 1 when the run ended successfully (a final-state file that could
// not be written, or a result file that lost rows or its end, fails it),
// else 0. earlierFailure (may be null): a failure of the instance reported
// before this end (a result lost at a reset), logged as an error that fails
// the run after its terminal section.
int simEndOfRun(int status, InputRecord record, int mode, int runCommand, const char* command,
                const char* earlierFailure);

}  // namespace krt
