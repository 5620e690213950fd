#include "fmu/support/event_runtime.hpp"

#include <algorithm>
#include <cmath>

#include "fmu/support/model_messages.hpp"
#include "fmu/support/runtime_context.hpp"
#include "fmu/support/runtime_state.hpp"
#include "runtime/base/clocale.hpp"

namespace {

// Model statuses the event run-time sets.
constexpr std::int32_t kStatusTerminate = -999;
constexpr std::int32_t kStatusRepeat = -998;

// No time event pending at or above this value.
constexpr double kNoTimeEvent = 1e30;
// Time events closer than this many units of the time's magnitude merge.
constexpr double kTimeEventMergeUnits = 1.3322676295501878e-15;  // 3 * 2^-51
// A sample tick this close above the time counts as reached.
constexpr double kSampleTickTolerance = 5e-14;
// A time event this close above the time counts as reached.
constexpr double kTimeEventTolerance = 4e-14;

constexpr int kLogEvents = 0x2;
constexpr int kLogInitialisation = 0x4;

double g_globalStopwatchStart = 0.0;
bool g_globalStopwatchStarted = false;

double timeScaleOf(const TimeEventRecord* t) { return t ? t->timeScale : 0.0; }

int logFlags() {
    const ModelFlagRecord* flags = getModelFlagRecord();
    return flags ? flags->logFlags : 0;
}

// The time scale is the largest |start| of all samples: it widens the
// tolerances of later tick and time-event comparisons.
void widenTimeScale(double start) {
    if (TimeEventRecord* t = getTimeEventRecord()) t->timeScale = std::max(t->timeScale, std::fabs(start));
}

void logSampleEvent(double start, double interval, int init) {
    const int flags = logFlags();
    if ((flags & kLogEvents) == 0 || (init != 0 && (flags & kLogInitialisation) == 0)) return;
    // %g takes at most 13 characters: the label stays below 36 and the line
    // below 60 characters.
    char label[64];
    char line[64];
    krt::sprintfC(label, "sample(%g,%g)", start, interval);
    krt::sprintfC(line, "Sample event (%.60s) at time:", label);
    modelMessageReal(line, currentTime());
}

enum class SampleKind { Standard, Plain };

// Steps of the first tick after a time, found from the time, that rounding
// may leave to correct, either way.
constexpr int kTickCorrections = 4;

[[noreturn]] void ticksNotCountable() { modelError("Sample ticks cannot be counted this far from the sample start"); }

// Steps 2 to 5 shared by the sample forms: (re)start the slot's tick count
// and, at an event, advance the current tick past the time. Returns whether a
// tick was passed; *tNext receives the time of the next tick. A time whose
// ticks a double cannot count is refused with a model error.
bool advanceTicks(const altivex::EventFields& e, double time, double start, double interval, int slot, int init,
                  int eventFlag, SampleKind kind, double* tNext) {
    const bool restart = kind == SampleKind::Standard ? (init != 0 || (eventFlag != 0 && e.nextTick[slot] == 0))
                                                      : (init != 0 || (eventFlag != 0 &&
                                                                       e.committedSampleFlags[slot] == 0));
    if (restart) {
        widenTimeScale(start);
        const double k = sampleTick(std::max(time, start), start, interval);
        if (!(k < altivex::kLargestSampleTick)) ticksNotCountable();
        if (init != 0 || k > e.nextTick[slot]) e.nextTick[slot] = k;
    }
    if (eventFlag == 0) return false;
    // Tick times are computed from the tick index, never accumulated, so a
    // clock does not drift over many periods.
    const double reached = time + kSampleTickTolerance * (std::fabs(time) + timeScaleOf(getTimeEventRecord()));
    const auto tickTime = [&](double k) { return start + (k - 1) * interval; };
    double k = e.nextTick[slot];
    const bool passed = tickTime(k) <= reached;
    if (passed) {
        // The first tick after the time, however far behind the clock is (a
        // state restored from elsewhere, a time set far ahead): tick times
        // grow with the index, and the quotient is off by rounding only.
        // Where a few steps do not correct it, ticks lie closer than the
        // doubles of this time tell apart; beyond 2^53 a double no longer
        // counts them. Either way the time is refused.
        double first = std::max(k + 1, std::floor((reached - start) / interval) + 2);
        if (!(first < altivex::kLargestSampleTick)) ticksNotCountable();
        for (int step = 0; step < kTickCorrections && first - 1 > k && tickTime(first - 1) > reached; ++step)
            first -= 1;
        for (int step = 0; step < kTickCorrections && tickTime(first) <= reached; ++step) first += 1;
        const bool isFirst = tickTime(first) > reached && (first - 1 == k || tickTime(first - 1) <= reached);
        if (!isFirst || !(first < altivex::kLargestSampleTick)) ticksNotCountable();
        k = first;
    }
    e.currentTick[slot] = k;
    *tNext = tickTime(k);
    return passed;
}

// Steps 6 to 9 shared by the sample forms: mark the slot as sampled at this
// event, register the next tick as a time event, and fire only in the first
// pass of the event iteration.
int finishSample(ModelInstanceData* record, const altivex::EventFields& e, int slot, double next, bool passed,
                 double start, double interval, int init) {
    e.sampleEventFlags[slot] = 1;
    registerTimeEvent(next, record);
    const bool fired = passed && *e.eventIteration == 1;
    if (fired) logSampleEvent(start, interval, init);
    return fired ? 1 : 0;
}

}  // namespace

int eventIterationFlag() {
    const altivex::ModelBinding& b = boundModel();
    return b.events.eventFlag ? *b.events.eventFlag : 0;
}

TimeEventRecord* getTimeEventRecordOf(ModelInstanceData* record) {
    if (record) {
        const altivex::ModelBinding b = bindingOfRecord(record);
        if (b.timeEvents) return b.timeEvents;
    }
    return getTimeEventRecord();
}

void registerTimeEvent(double t, ModelInstanceData* record) {
    TimeEventRecord* events = getTimeEventRecordOf(record);
    const altivex::ModelBinding b = bindingOfRecord(record);
    if (!events || !b.events.earliestTimeEvent) return;
    double& next = events->nextTimeEvent;
    double& earliest = *b.events.earliestTimeEvent;
    const double tolerance = kTimeEventMergeUnits * (std::fabs(t) + events->timeScale);
    if (next >= kNoTimeEvent) earliest = next;
    if (t >= next + tolerance) return;
    if (t < earliest) {
        earliest = t;
        if (next > t + tolerance) next = t;
        return;
    }
    if (t <= earliest + tolerance) next = std::max(next, t);
}

void registerTimeEventGlobal(double t) { registerTimeEvent(t, nullptr); }

int timeEvent(double eventTime, int, ModelInstanceData* record, double time, double timeScale, std::int32_t* event,
              std::int32_t* changed, int log, int markEvent, std::int32_t* state) {
    if (!event || !state) return 0;
    if (time < eventTime - kTimeEventTolerance * (std::fabs(time) + timeScale)) {
        registerTimeEvent(eventTime, record);
        if (*state != 0) {
            if (changed) *changed = 1;
            *state = 0;
            if (markEvent) *event = 1;
        }
    } else if (*state == 0) {
        if (changed) *changed = 1;
        *state = 1;
        if (log) modelMessageReal("Time event at time:", time);
        if (markEvent) *event = 1;
    }
    return 0;
}

double sampleTick(double t, double start, double interval) { return std::ceil((t - start) / interval) + 1; }

int sampleEvent(ModelInstanceData* record, double time, double start, double interval, int slot, int init,
                int eventFlag) {
    if (interval <= 0) modelError("Sample did not have positive sample interval");
    const altivex::ModelBinding b = bindingOfRecord(record);
    const altivex::EventFields& e = b.events;
    if (init == 2) return 0;
    double next = 0.0;
    const bool passed = advanceTicks(e, time, start, interval, slot, init, eventFlag, SampleKind::Standard, &next);
    if (eventFlag == 0) return 0;
    return finishSample(record, e, slot, next, passed, start, interval, init);
}

int sampleEventSub(ModelInstanceData* record, double time, double start, double interval, int shift, int factor,
                   int slot, int init, int eventFlag) {
    if (interval <= 0 || factor < 1) modelError("Sample did not have positive sample interval");
    const altivex::ModelBinding b = bindingOfRecord(record);
    const altivex::EventFields& e = b.events;
    if (init == 2) return 0;
    double next = 0.0;
    const bool passed = advanceTicks(e, time, start, interval, slot, init, eventFlag, SampleKind::Standard, &next);
    if (eventFlag == 0) return 0;
    // The base tick just passed, counted from 0, must be one of
    // factor-1-shift, 2*factor-1-shift, ...
    const double c = e.currentTick[slot];
    const double offset = factor - 1 - shift;
    const double q = std::floor((0.1 + c - 2 - offset) / factor);
    const double l = q * factor + offset;
    return finishSample(record, e, slot, start + (l + factor) * interval, passed && l == c - 2 && q >= 0, start,
                        interval, init);
}

int sampleEventPlain(ModelInstanceData* record, double time, double start, double interval, int slot, int init,
                     int eventFlag) {
    const altivex::ModelBinding b = bindingOfRecord(record);
    const altivex::EventFields& e = b.events;
    double next = 0.0;
    const bool passed = advanceTicks(e, time, start, interval, slot, init, eventFlag, SampleKind::Plain, &next);
    if (eventFlag == 0) return 0;
    return finishSample(record, e, slot, next, passed, start, interval, init);
}

double homotopy(double actual, double simplified, ModelInstanceData* record) {
    const altivex::ModelBinding b = bindingOfRecord(record);
    if (!b.events.homotopyLambda) return actual;
    *b.events.homotopyUsed = 1;
    const double lambda = *b.events.homotopyLambda;
    return simplified * (1 - lambda) + actual * lambda;
}

void terminateModel(const char* message) {
    std::int32_t* status = getStatusWord();
    if (*status == kStatusTerminate) return;
    modelMessage("Simulation successfully terminated");
    modelMessage(message ? message : "");
    *status = kStatusTerminate;
}

void requestRepeatCall() { *getStatusWord() = kStatusRepeat; }

double stopwatch(double* start, int mode) {
    if (mode == 0) {
        const double now = cpuClockMs();
        if (start) *start = now;
        return now;
    }
    return (cpuClockMs() - (start ? *start : 0.0)) * 0.001;
}

double stopwatchGlobal() {
    if (!g_globalStopwatchStarted) {
        g_globalStopwatchStarted = true;
        return stopwatch(&g_globalStopwatchStart, 0);
    }
    return stopwatch(&g_globalStopwatchStart, 1);
}
