// Request and status files: a supervising process follows a run through
// "status.", "success." and "failure." and stops it or sets values through
// "request." and "stop." in the working directory.
#pragma once

#include "runtime/base/export.hpp"

struct KorvaneThreadData;

extern "C" {

// Handler of one request line: (line, time, states, parameters, auxiliaries).
typedef void (*RequestHandlerFunction)(char* line, double* time, double* x, double* dp, double* w);

// The process-wide handler of request lines (null: lines are only checked for "Stop").
KRT_API extern RequestHandlerFunction HandleRequest;
KRT_API void setHandleRequest(RequestHandlerFunction handler);

// Polls the request and stop files at an output point; 1 when a stop was requested.
KRT_API int atoutputpoint_(double* time);
// Reads "request." (receive mode 0) or notes that it exists (mode 1); the stop flag.
KRT_API int ReceiveAndHandleRequest(double* time, double* x, double* dp, double* w);
// Writes "success." or "failure." and "status." at the end of a run (1 success).
KRT_API int terminating_(int* status);

// Callbacks passed as pointers to requestFileConsume: the handler used when
// none is set, and the check of every line for "Stop".
void requestHandlerDefault(char* line, double* time, double* x, double* dp, double* w);
void requestStopLineCheck(const char* line);

}  // extern "C"

namespace krt {

// 1 when written or when writing is suppressed, 0 when the file could not be opened.
int requestFileWrite(const char* fileName, const char* text);
// Removes "success." and "failure." of an earlier run (regular files only),
// unless status files are off for the instance.
void endFilesClear();
// 1 when the file was read (then it is gone); 0 when it is absent, no
// regular file (left as it is, reported once) or not whole yet (left for a
// later poll: empty, or its last line unfinished and not yet unchanged for
// a second of the wall clock). Lines are read one at a time, at most 1999
// characters each.
int requestFileConsume(const char* fileName, double* time, double* x, double* dp, double* w,
                       RequestHandlerFunction handler, void (*lineCheck)(const char*));
// 1 when the file was present as a regular file (then it is gone); anything
// else of that name is left as it is and reported once.
int stopFileCheck(const char* fileName, char* buffer);

// The request-poll clock stamp shared by all instances (-2 before the first poll).
int& requestPollStamp();

// Receive modes of "request.": read it now, look whether it exists, seen
// (waiting to be read where the model's vectors are at hand).
enum RequestReceiveMode : int { kRequestReadNow = 0, kRequestLook = 1, kRequestSeen = 2 };

// Which file asked for a stop (the instance's stopRequested word): the
// output point that returned it ends the run as its end, not as a failure.
enum RequestedStop : int { kNoStopRequested = 0, kStopByStopFile = 1, kStopByRequestFile = 2 };

// The log line of a run that ends at time t as the supervisor asked (kind
// as above).
void requestedStopMessage(int kind, double t);

// Reads a "request." file that an output point has seen, with the given
// vectors (states, parameters, auxiliaries); false when none was seen or
// it was not read.
bool requestFileApply(KorvaneThreadData* d, double* time, double* x, double* dp, double* w);

}  // namespace krt
