// Request and status files: a supervising process follows a run through
// "status.", "success." and "failure." and stops it or sets values through
// "request." and "stop." in the working directory.
#pragma once

#include "runtime/base/export.hpp"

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
// 0 when the file was absent, else 1.
int requestFileConsume(const char* fileName, double* time, double* x, double* dp, double* w,
                       RequestHandlerFunction handler, void (*lineCheck)(const char*));
// 1 when the file was present (then it is gone).
int stopFileCheck(const char* fileName, char* buffer);

// The request-poll clock stamp shared by all instances (-2 before the first poll).
int& requestPollStamp();

}  // namespace krt
