/*
 * Writes the event log as a semicolon-separated table, with ZrkLogEvents as the single entry point
 * for every row. The file is opened lazily on the first row that is not an iteration start. Detail
 * rows carry the current iteration number. A summary, initialization or termination row is
 * followed, outside altivex, by continuation lines built from the crossing monitor's marks, stored
 * relation texts and predicted residuals. Per-instance state (file, iteration, mark, last flush)
 * is reached through state(), and nothing is written unless the diagnostics word has an active
 * bit. eventLogSetExpression fills the monitor's text tables that writeContinuation reads, and
 * resetEventLogState zeroes everything so the next row opens the file again and writes the header.
 */
#include "runtime/model/event_log.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/thread_data.hpp"
#if !defined(KRT_VARIANT_ALTIVEX)
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/model/dsblock.hpp"
#endif

namespace krt {
namespace {

constexpr std::int32_t kLogBitWithTexts = 2;
constexpr std::int32_t kLogBitPlain = 4;
// Checked after each summary against time(nullptr), so the file is flushed at most once per
// elapsed calendar second, not after every event.
constexpr std::time_t kFlushInterval = 1;  // seconds of calendar time between flushes

#if defined(KRT_VARIANT_ALTIVEX)
// Only bit 2 switches logging on in this variant; active() masks the diagnostics word with these
// bits.
constexpr std::int32_t kActiveBits = kLogBitWithTexts;
constexpr const char* kHeader =
    "Event iteration details;;;;Time;Type(s) logged in dslog;Iteration failed\n"
    "Iteration;Event type;Expression;Result\n\n";
constexpr const char* kInputEventRow = "%d;%d;U time event;\n";

// Process-wide, replaced by setEventLogStateSource; null means the thread record's state is used.
EventLogStateSource g_stateSource = nullptr;

// With a source installed only the source's state is used: none (no log)
// while no instance is bound.
EventLogState* state() {
    if (g_stateSource) return g_stateSource();
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? &d->eventLog : nullptr;
}
#else
constexpr std::int32_t kActiveBits = kLogBitWithTexts | kLogBitPlain;
constexpr const char* kHeader =
    "Event iteration details;;;;Event summary;;;Triggering expression;;Bifurcation warning\n"
    "Iteration;Event type;Expression;Result;Time;Type(s) logged in dslog;Minor/Failed;Expression;Crossing;"
    "Expression;Crossing;Residual\n\n";
constexpr const char* kInputEventRow = "%d;%d;Input time event;\n";
constexpr int kRelationCountSlot = 8;  // ninth of the model's eleven dimensions
constexpr int kDimensionSlots = 11;

EventLogState* state() {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? &d->eventLog : nullptr;
}
#endif

// Gives 0, and so no logging, when there is no thread data or no basic integer record.
std::int32_t flagsWord() {
    const KorvaneThreadData* d = korvaneGetThreadData();
    return d && d->basic.basicI ? d->basic.basicI[kBasicIWordDiagnostics] : 0;
}

bool active() { return (flagsWord() & kActiveBits) != 0; }

// Code 2 formats the value into the caller's buffer and returns it, so the buffer must outlive the
// use; any code other than 0 and 2-5 prints "true".
const char* relationResultText(int result, double value, char* buffer, std::size_t size) {
    switch (result) {
        case 0: return "false";
        case kRelationResultValue: snprintfC(buffer, size, "%.16g", value); return buffer;
        case kRelationResultZero: return " == 0";
        case kRelationResultPositive: return " > 0";
        case kRelationResultNegative: return " < 0";
        default: return "true";
    }
}

// Newlines are stripped so each row stays one line, and %.400s caps long expressions. Kinds other
// than the four constants, or a relation or state-select row without an expression, write nothing.
void writeDetail(FILE* file, int iteration, int kind, const char* expression, int result, double value) {
    std::string text;
    if (expression) copyWithoutMarker(text, expression);
    switch (kind) {
        case kEventKindTime:
            if (result == 1) {
                if (expression) krt::fprintfC(file, "%d;%d;%.400s;\n", iteration, kind, text.c_str());
            } else if (result == 0) {
                krt::fprintfC(file, "%d;%d;time >= %.16g;\n", iteration, kind, value);
            } else if (result == -1) {
                krt::fprintfC(file, "%d;%d;time < %.16g;\n", iteration, kind, value);
            } else {
                krt::fprintfC(file, "%d;%d;Time event;\n", iteration, kind);
            }
            break;
        case kEventKindInput: krt::fprintfC(file, kInputEventRow, iteration, kind); break;
        case kEventKindRelation:
            if (expression) {
                char number[40];
                krt::fprintfC(file, "%d;%d;%s;%s\n", iteration, kind, text.c_str(),
                         relationResultText(result, value, number, sizeof number));
            }
            break;
        case kEventKindStateSelect:
            if (expression) krt::fprintfC(file, ";%d;State select;%s\n", kind, text.c_str());
            break;
        default: break;
    }
}

// Any code that is neither summary nor initialization prints a termination row. Summaries put the
// event types in column 6 and minorFailed in column 7, while initialization and termination put
// the mark there.
void writeSummaryRow(FILE* file, int code, double time, int kind, int result, int minorFailed, int mark) {
    if (code == kEventLogSummary)
        krt::fprintfC(file, ";;;;%.16g;%d;%d\n", time, kind, minorFailed);
    else if (code == kEventLogInitialization)
        krt::fprintfC(file, result == 0 ? ";;;;%.16g;Initialization (off);%d\n" : ";;;;%.16g;Initialization;%d\n", time,
                 mark);
    else
        krt::fprintfC(file, ";;;;%.16g;Termination;%d\n", time, mark);
}

#if !defined(KRT_VARIANT_ALTIVEX)

// k is 1-based; an out-of-range k, a missing table or an unset entry all give "Not available".
const char* textOf(char** texts, const CrossingMonitor& m, int k) {
    const char* t = texts && k >= 1 && k <= m.relationCount ? texts[k - 1] : nullptr;
    return t ? t : "Not available";
}

// The lines below a summary: what triggered the event (left, columns 8-9)
// and what the monitor saw approaching zero (right, columns 10-12).
void writeContinuation(FILE* file, CrossingMonitor& m, int types) {
    std::vector<std::string> left, right;
    if (types & kEventKindStateSelect) left.emplace_back(";;;;;;;Step event;");
    if (types & kEventKindTime) left.emplace_back(";;;;;;;Time event;");
    if (types & kEventKindInput) left.emplace_back(";;;;;;;Input time event;");
    // marks holds two entries per relation, relation k at 2k-2 and 2k-1; with a null marks array
    // no relation is scanned.
    const int pairs = m.marks ? m.count / 2 : 0;
    for (int k = 1; k <= pairs; ++k) {
        const int a = m.marks[2 * k - 2], b = m.marks[2 * k - 1];
        // A -1 in either entry makes the relation a trigger, listed on the left.
        if (a == -1 || b == -1)
            left.push_back(formatC(";;;;;;;%.400s;%.400s", textOf(m.expressionTexts, m, k), textOf(m.crossingTexts, m, k)));
    }
    // The right side is "Not supported" only for a pure state-select event; otherwise it is filled
    // only while nearFlag is set.
    if (types == kEventKindStateSelect) {
        right.emplace_back("Not supported;;");
    } else if (m.nearFlag) {
        // A non-negative distance is listed only when that event type did not itself trigger this
        // event.
        if (m.timeEventDistance >= 0.0 && !(types & kEventKindTime))
            right.push_back(formatC("Time event;;%.16g", m.timeEventDistance));
        if (m.inputEventDistance >= 0.0 && !(types & kEventKindInput))
            right.push_back(formatC("Input time event;;%.16g", m.inputEventDistance));
        for (int k = 1; k <= pairs; ++k) {
            const int a = m.marks[2 * k - 2], b = m.marks[2 * k - 1];
            // Relations already on the left (any -1) and those with no entry equal to 1 are
            // skipped, which guarantees n >= 1 below.
            if ((a != 1 && b != 1) || a == -1 || b == -1) continue;
            std::string residual;
            if (m.predicted) {
                double sum = 0.0;
                int n = 0;
                if (a == 1) sum += m.predicted[2 * k - 2], ++n;
                if (b == 1) sum += m.predicted[2 * k - 1], ++n;
                // Mean of the predicted values whose mark is 1; for example both marked with 0.2
                // and 0.4 gives 0.3.
                residual = formatC("%.16g", sum / n);
            }
            right.push_back(formatC("%.400s;%.400s;%s", textOf(m.expressionTexts, m, k),
                                    textOf(m.crossingTexts, m, k), residual.c_str()));
        }
    }
    // The longer list sets the line count. Left parts get a trailing ";" and empty ones are nine
    // semicolons, so right entries always start in column 10.
    for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
        std::string line = i < left.size() ? left[i] + ";" : std::string(";;;;;;;;;");
        if (i < right.size()) line += right[i];
        krt::fprintfC(file, "%s\n", line.c_str());
    }
    // Clearing marks and setting both distances to -1 (tested with >= 0 above) keeps the next
    // summary from repeating this event's entries.
    if (m.marks) std::memset(m.marks, 0, static_cast<std::size_t>(m.count) * sizeof *m.marks);
    m.timeEventDistance = m.inputEventDistance = -1.0;
}

// The model's relation count (the ninth of its eleven dimensions); 0 when
// the model does not offer the query.
int queryRelationCount() {
    const KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !d->interface.getDimensions) return 0;
    // Zeroed 64-bit slots leave room for whatever scalar the model writes; only the first four
    // bytes of slot 8 are read as the count, and a non-positive count gives 0.
    std::int64_t slots[kDimensionSlots] = {};  // room for any scalar the model writes
    void* p[kDimensionSlots];
    for (int i = 0; i < kDimensionSlots; ++i) p[i] = &slots[i];
    krt::callGetDimensions(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10]);
    std::int32_t count;
    std::memcpy(&count, &slots[kRelationCountSlot], sizeof count);
    return count > 0 ? count : 0;
}

// Returns a malloc'd copy without newlines that the monitor's tables own, or null when allocation
// fails.
char* storedCopy(const char* text) {
    std::string copy;
    copyWithoutMarker(copy, text);
    char* stored = static_cast<char*>(std::malloc(copy.size() + 1));
    if (stored) std::memcpy(stored, copy.c_str(), copy.size() + 1);
    return stored;
}

#endif

}  // namespace

// A null or empty substring leaves text unchanged; the search resumes at the erase position, so
// adjacent occurrences are all removed.
void removeSubstring(std::string& text, const char* substring) {
    if (!substring || !*substring) return;
    const std::size_t length = std::strlen(substring);
    for (std::size_t at = text.find(substring); at != std::string::npos; at = text.find(substring, at))
        text.erase(at, length);
}

void copyWithoutMarker(std::string& destination, const char* source) {
    destination = source ? source : "";
    removeSubstring(destination, "\n");
}

void eventLogOpen() {
    EventLogState* s = state();
    // opened is set before the open attempt, so a failed open is reported once per run and not
    // retried on every row; with file left null, every write below is skipped.
    if (!s || !active() || s->opened) return;
    s->opened = 1;
    // A file left over from an earlier open is closed before a new one is opened.
    if (s->file) std::fclose(s->file);
    const char* refused = nullptr;
    s->file = krt::platform::openOutputFile(kEventLogFile, &refused);
    if (!s->file) {
        char reason[200], text[1000];
        krt::platform::outputOpenReason(refused, errno, reason, sizeof reason);
        snprintfC(text, sizeof text, "Could not write to file \"%.400s\": %.400s.\n", kEventLogFile, reason);
        KorvaneMessageKorvane(text);
        return;
    }
    krt::fprintfC(s->file, "%s", kHeader);
}

void eventLogResetRun() { resetEventLogState(state()); }

// Zeroing clears opened as well, so the next row of a new run reopens the log.
void resetEventLogState(EventLogState* s) {
    if (!s) return;
    if (s->file) std::fclose(s->file);
    *s = EventLogState{};
}

#if defined(KRT_VARIANT_ALTIVEX)

void setEventLogStateSource(EventLogStateSource source) { g_stateSource = source; }

#else

void eventLogSetExpression(int index, const char* expression, const char* crossing) {
    if (!(flagsWord() & kLogBitWithTexts) || !expression || !crossing || index < 1) return;
    CrossingMonitor* m = crossMonGet();
    if (!m) return;
    // A negative relationCount means the model has not been queried yet; the query runs once, on
    // the first recorded text.
    if (m->relationCount < 0) m->relationCount = queryRelationCount();
    // Also stops further work once every relation has both texts stored.
    if (index > m->relationCount || m->storedTexts >= m->relationCount) return;
    if (!m->expressionTexts && !m->crossingTexts) {
        const auto n = static_cast<std::size_t>(m->relationCount);
        m->expressionTexts = static_cast<char**>(std::calloc(n, sizeof(char*)));
        m->crossingTexts = static_cast<char**>(std::calloc(n, sizeof(char*)));
        // Setting the count to 0 makes every later call return at the range check, since index is
        // at least 1.
        if (!m->expressionTexts || !m->crossingTexts) {  // stops all recording
            std::free(m->expressionTexts);
            std::free(m->crossingTexts);
            m->expressionTexts = m->crossingTexts = nullptr;
            m->relationCount = 0;
            return;
        }
    }
    if (!m->expressionTexts || !m->crossingTexts) return;
    char*& e = m->expressionTexts[index - 1];
    char*& c = m->crossingTexts[index - 1];
    // The first texts given for an index are kept. storedTexts counts only indexes holding both
    // texts, so a failed copy is retried on the next call.
    if (e && c) return;
    if (!e) e = storedCopy(expression);
    if (!c) c = storedCopy(crossing);
    if (e && c) m->storedTexts += 1;
}

#endif

}  // namespace krt

using namespace krt;

extern "C" {

void ZrkLogEvents(int code, double time, int kind, const char* expression, int result, double value) {
    EventLogState* s = state();
    if (!s || !active()) return;
    // An iteration start only records the number and does not open the file.
    if (code >= 1) {
        s->iteration = code;
        return;
    }
    if (!s->opened) {
        eventLogOpen();
        // A fresh open also drops any mark set before the file existed.
        s->mark = 0;
    }
#if defined(KRT_VARIANT_ALTIVEX)
    const bool suppressed = false;
#else
    CrossingMonitor* m = crossMonGet();
    // A summary is skipped only when suppression was requested and no detail row has arrived
    // since.
    const bool suppressed = m && m->suppress && m->detailCount == 0;
#endif
    const bool summary = code == kEventLogSummary || code == kEventLogInitialization || code == kEventLogTermination;
    switch (code) {
#if !defined(KRT_VARIANT_ALTIVEX)
        case kEventLogSuppress: if (m) m->suppress = 1; break;
#endif
        case kEventLogMark: s->mark = 1; break;
        case kEventLogDetail:
            if (s->file) writeDetail(s->file, s->iteration, kind, expression, result, value);
#if !defined(KRT_VARIANT_ALTIVEX)
            if (m) m->detailCount += 1;
#endif
            break;
        default:
            if (summary && s->file && !suppressed) {
#if defined(KRT_VARIANT_ALTIVEX)
                const int minorFailed = s->mark == 1 ? 1 : 0;
#else
                // 1 when the event was marked; -1 when suppression was requested but detail rows
                // kept the summary; otherwise 0.
                const int minorFailed = s->mark == 1 ? 1 : (m && m->suppress ? -1 : 0);
#endif
                writeSummaryRow(s->file, code, time, kind, result, minorFailed, s->mark);
            }
            break;
    }
#if !defined(KRT_VARIANT_ALTIVEX)
    // Suppression survives only until the next row of any other code.
    if (code != kEventLogSuppress && m) m->suppress = 0;
#endif
    if (!summary) return;
    if (s->file && !suppressed) {
#if !defined(KRT_VARIANT_ALTIVEX)
        if (m) writeContinuation(s->file, *m, kind);
#endif
        krt::fprintfC(s->file, "\n");
    }
    // Iteration and mark are reset even when the summary was suppressed, so the next event starts
    // clean.
    s->iteration = 0;
    s->mark = 0;
#if !defined(KRT_VARIANT_ALTIVEX)
    if (m) m->detailCount = m->nearFlag = 0;
#endif
    const std::time_t now = std::time(nullptr);
    // lastFlush starts at 0 after a reset, so the first summary of a run always flushes.
    if (s->file && now - static_cast<std::time_t>(s->lastFlush) >= kFlushInterval) {
        std::fflush(s->file);
        s->lastFlush = static_cast<std::int64_t>(now);
    }
}

}  // extern "C"
