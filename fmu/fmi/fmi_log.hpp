// Logging to the host and the model message sink.
#pragma once

#include "fmu/fmi/fmi2_types.hpp"

struct FmuInstance;

// One message to the host (printf-style), with the collected prefix in front.
// Returns 0 when nothing was sent.
int fmiLog(FmuInstance* instance, const char* instanceName, fmi2Status status, const char* category,
           const char* format, ...) __attribute__((format(printf, 5, 6)));
// Appends a message to the instance's prefix.
void fmiCollectMessage(FmuInstance* instance, const char* instanceName, fmi2Status status, const char* category,
                       const char* format, ...) __attribute__((format(printf, 5, 6)));
// The instance inside a model call on the calling thread, or null: model
// messages go to it.
FmuInstance* instanceInModelCall();
// Makes instance the one in a model call on this thread; returns the one it
// replaces, to be put back when the call ends.
FmuInstance* enterModelCall(FmuInstance* instance);
// The sink of model messages: immediate or deferred, level 0/1/other.
void fmiModelMessage(const char* text, int immediate, int level);
// Copy of text (null becomes "<NULL>", at most 1024 characters) from the host.
char* fmiStrDup(const fmi2CallbackFunctions* callbacks, const char* text);

// Sends a composed text as the host logger's format, with every '%' doubled so
// that the host prints it as it stands.
int fmiSendToHost(const fmi2CallbackFunctions* callbacks, const char* instanceName, fmi2Status status,
                  const char* category, const char* text);
