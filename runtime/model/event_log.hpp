// The event log "eventlog.txt": a semicolon-separated table of every event
// iteration (detail rows per relation, time condition or state selection)
// and one summary per event with the crossing monitor's view of what
// triggered it and what came close. Written only while the model's basic
// integer record asks for it (word 1, bit 2 or 4).
#pragma once

#include <string>

#include "runtime/base/export.hpp"
#include "runtime/model/event_state.hpp"

extern "C" {

// The single entry of every row: code >= 1 starts iteration `code`; -1 a
// detail row of `kind`; -2 an event summary (kind: the event types), -3 the
// initialization, -4 the termination summary; -5 marks the event as also
// logged in the log; -6 suppresses the next summary unless a detail row
// follows.
KRT_API void ZrkLogEvents(int code, double time, int kind, const char* expression, int result, double value);

}  // extern "C"

namespace krt {

// Event codes and detail kinds of ZrkLogEvents.
inline constexpr int kEventLogDetail = -1;
inline constexpr int kEventLogSummary = -2;
inline constexpr int kEventLogInitialization = -3;
inline constexpr int kEventLogTermination = -4;
inline constexpr int kEventLogMark = -5;
inline constexpr int kEventLogSuppress = -6;
inline constexpr int kEventKindTime = 1;
inline constexpr int kEventKindInput = 2;
inline constexpr int kEventKindRelation = 4;
inline constexpr int kEventKindStateSelect = 8;

// Result codes of a relation row (kind 4) besides 0 false and 1 true.
inline constexpr int kRelationResultValue = 2;
inline constexpr int kRelationResultZero = 3;
inline constexpr int kRelationResultPositive = 4;
inline constexpr int kRelationResultNegative = 5;

inline constexpr const char* kEventLogFile = "eventlog.txt";

// Opens the log once per run when it is active.
void eventLogOpen();
// Closes an open log and clears the event-log state of the instance (start
// and end of a run).
void eventLogResetRun();
// The same for the given state (null: nothing to do).
void resetEventLogState(EventLogState* state);

// Removes every occurrence of substring from text.
void removeSubstring(std::string& text, const char* substring);
// destination = source without newline characters.
void copyWithoutMarker(std::string& destination, const char* source);

#if defined(KRT_VARIANT_ALTIVEX)
// The model library keeps one event log per model instance: its FMI layer
// installs a source that gives the state of the instance being evaluated;
// while it gives null there is no log. Without a source, the process-wide
// record's state is used.
using EventLogStateSource = EventLogState* (*)();
void setEventLogStateSource(EventLogStateSource source);
#else
// Records the texts of relation `index` (1-based) for the summaries.
void eventLogSetExpression(int index, const char* expression, const char* crossing);
#endif

}  // namespace krt
