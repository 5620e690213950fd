// The integration driver: a re-entrant state machine that advances the run
// from output point to output point with the selected method, and its event
// step, output point and terminal call.
#pragma once

struct KorvaneThreadData;

namespace krt {

// Advances to the next point where the caller must act; *status 0 output
// point (write a row), 1 end reached, 2 failure, 3 terminated by the model at
// an event, 4 impossible action word. Returns 0.
int aadsbs(int* status);

// Everything a result row needs at an output point; kind 1 start point or
// point after an event, 2 grid point or point before an event.
void aadsOutputPoint(int* kind, int* status, int* pending);

// Handles the event due at the current time.
void aadsEventStep(int* status, int* pending, int restartAfterRoot, int embedded);

// Reads a "request." file that this output point has seen, where no event
// iteration is to come, as an event is handled: the point's row becomes the
// row before, the method restarts from the values set, and the row after
// follows (both rows where an event writes both). *status and *pending as
// the output point left them (0 and 0) or as an event's rows set them; a
// "Stop" asks for the end.
void requestStepAtOutputPoint(int* status, int* pending);

// Runs the model's terminal section after a successful end; 1 when the
// model's status was acceptable.
int aadsTerminal(double* y);

// Merges the model's next time event with the next input discontinuity.
void aadsMergeTimeEvents(int* inputPending, int* modelPending, double* inputTime, double* modelTime,
                         int* mergeKind, int* stopKind, double* next);

// Evaluates the model of instance again at its current time, as an output
// point does, without counting a result point; clears the input-changed
// flag. 1 on success. The variable API calls it after an input was set.
int evaluateAfterInputChange(KorvaneThreadData* instance);

}  // namespace krt
