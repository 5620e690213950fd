/*
 * Decides, for each relation in a model, whether its Boolean or sign result changes from one call
 * to the next and whether that change counts as an event, using a per-relation hysteresis offset
 * around zero that may grow up to a limit. relation works on a value word; bandRelation adds a
 * state word with band, pending and saved bits and returns the distance to the band edge;
 * handleevent3 tracks a three-way sign between an upper and a lower threshold; roundEvent5 detects
 * changes in a rounded value. The extern C entry points only forward to these, with the build
 * variant deciding whether an event-log index is passed and how logPolicy reads the log flags. A
 * detected event sets the caller's event-found flag outside event iterations.
 */
#include "runtime/model/event_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/model/event_log.hpp"

namespace krt {
namespace {

constexpr double kLargeCrossing = 0.1;    // |z| above this counts as large (keeps a band)
// This factor shrinks the offset to a millionth of epsilon once the crossing value is far from
// zero.
constexpr double kTinyOffsetFactor = 1e-6;
// A crossing value smaller than 100 epsilon counts as small and gets the full epsilon offset.
constexpr double kSmallCrossingFactor = 100.0;
constexpr double kAdaptFactor = 10.0;     // the epsilon grows tenfold per event at most
// handleevent3 treats |z| <= epsilon/100000 as zero.
constexpr double kSignBandDivisor = 100000.0;
// handleevent3 counts z as lying on a threshold when it is within this distance; that threshold
// then moves to 0.9 epsilon.
constexpr double kAtThreshold = 2.220446049250313e-15;
constexpr double kShiftedThreshold = 0.9;

// State word of a relation with a band.
constexpr int kStateValue = 1;
// The band bit means the stored offset shifts z at event calls.
constexpr int kStateBand = 2;
// The pending bit marks a value change seen in pending mode that has not yet been taken over.
constexpr int kStatePending = 4;
// Only the low bits survive when the saved bits are written.
constexpr int kStateLowBits = 1 | 2 | 4 | 8;
// These are copies of the value and band bits plus a presence bit, written at an event's first
// call in saved-state mode.
constexpr int kSavedValue = 16;
constexpr int kSavedBand = 32;
constexpr int kSavedPresent = 64;
constexpr int kSavedBits = kSavedValue | kSavedBand | kSavedPresent;

// Passed as the index wherever the caller supplies none.
constexpr int kNoIndex = -1;

// What the log-flag word of one call allows.
struct LogPolicy {
    bool logChange;    // message and event-log row for a change
    bool warn;         // warning when the epsilon grows
    bool recordTexts;  // texts for the event log's summaries
};

// The AltiVec variant enables logging with bit 2, logs changes during event iterations only when
// bit 4 is also set, and never records texts. The other variant uses the flags' magnitude:
// negative flags log changes on bit 4 and positive flags on bit 2, warnings need either bit, and
// texts need bit 2. For example, flags = -2 gives no change log but does give warnings and texts.
LogPolicy logPolicy(int flags, [[maybe_unused]] bool eventIteration) {
#if defined(KRT_VARIANT_ALTIVEX)
    const bool on = (flags & 2) != 0;
    return LogPolicy{on && (!eventIteration || (flags & 4) != 0), on, false};
#else
    // Negating in unsigned arithmetic keeps INT_MIN from overflowing.
    const unsigned magnitude = flags < 0 ? 0u - static_cast<unsigned>(flags) : static_cast<unsigned>(flags);
    const bool change = flags < 0 ? (magnitude & 4u) != 0 : (magnitude & 2u) != 0;
    return LogPolicy{change, (magnitude & 6u) != 0, (magnitude & 2u) != 0};
#endif
}

void recordTexts([[maybe_unused]] int index, [[maybe_unused]] const char* expression,
                 [[maybe_unused]] const char* crossing) {
#if !defined(KRT_VARIANT_ALTIVEX)
    // Only the non-AltiVec variant records texts; in the other variant this does nothing.
    eventLogSetExpression(index, expression, crossing);
#endif
}

const char* text(const char* s) { return s ? s : ""; }

// The relation's comparison of f with zero: s is its base comparison, the
// value s or its negation, and sign the side of the hysteresis offset.
struct Classified {
    bool value;
    double sign;
};

Classified classify(double f, int inclusive, int negate) {
    // Worked case with inclusive 0: f = 2 gives s true and sign -1, while f = -1 gives s false and
    // sign +1. A NaN makes s false.
    const bool s = inclusive == 0 ? f > 0.0 : f < 0.0;  // false for NaN
    const bool value = negate ? !s : s;
    return Classified{value, s != (inclusive != 0) ? -1.0 : 1.0};
}

void logChange(const char* expression, const char* crossing, bool value, double z) {
    char line[1000];
    // The expression and the crossing text are each cut to 400 characters.
    snprintfC(line, sizeof line, "Expression %.400s became %s ( %.400s = %g )", text(expression),
              value ? "true" : "false", text(crossing), z);
    KorvaneMessageKorvane(line);
    ZrkLogEvents(kEventLogDetail, 0.0, kEventKindRelation, expression, value ? 1 : 0, value ? 1.0 : 0.0);
}

// The grown epsilon of a crossing function that stays small, with the warning.
double adaptedEpsilon(const char* expression, double epsilon, double limit, double offset, bool warn) {
    // grown = max(epsilon, min(limit, 10 |offset|)). For example, epsilon 1e-6, offset 1e-6 and
    // limit 1e-3 give 1e-5.
    const double grown = std::max(epsilon, std::min(limit, kAdaptFactor * std::fabs(offset)));
    if (grown > epsilon && warn) {
        char line[600];
        snprintfC(line, sizeof line, "Warning: Event epsilon of %.400s increased to %g.\n", text(expression), grown);
        KorvaneMessageKorvane(line);
    }
    return grown;
}

void relation(const char* expression, const char* crossing, int* value, double* offset, double* signedEpsilon,
              double epsilon, double z, int eventIteration, int logFlags, int* eventFound, int* secondFlag,
              int inclusive, int negate, int useOffset, double epsilonLimit, int adapt, int index) {
    const LogPolicy policy = logPolicy(logFlags, eventIteration != 0);
    if (policy.recordTexts) recordTexts(index, expression, crossing);
    // With useOffset set, the relation compares z shifted by the stored offset instead of z
    // itself.
    const double f = useOffset ? z - *offset : z;
    const Classified r = classify(f, inclusive, negate);
    *signedEpsilon = r.sign * epsilon;
    const bool changed = r.value != (*value != 0);
    const double absZ = std::fabs(z);
    // Outside an event iteration an unchanged value raises no event. Without useOffset the offset
    // still follows z: the full signed epsilon while |z| < epsilon, a millionth of it once |z|
    // exceeds both the limit and 100 epsilon, and otherwise unchanged.
    if (!eventIteration && !changed) {
        if (!useOffset) {
            if (epsilon > absZ)
                *offset = *signedEpsilon;
            else if (absZ > epsilonLimit && absZ > kSmallCrossingFactor * epsilon)
                *offset = *signedEpsilon * kTinyOffsetFactor;
        }
        *value = r.value ? 1 : 0;
        return;
    }
    // This path is taken on a change or on any event-iteration call, but the event flags are set
    // only outside event iterations.
    if (!eventIteration) {
        if (eventFound) *eventFound = 1;
        if (secondFlag) *secondFlag = 1;
    }
    // Without useOffset the offset is the full or the tiny signed epsilon, depending on |z|. With
    // it, a small |z| grows the offset through adaptedEpsilon when adapting, and otherwise the
    // offset keeps its magnitude but at least epsilon.
    if (!useOffset)
        *offset = kSmallCrossingFactor * epsilon > absZ ? *signedEpsilon : *signedEpsilon * kTinyOffsetFactor;
    else if (absZ < epsilonLimit && adapt)
        *offset = r.sign * adaptedEpsilon(expression, epsilon, epsilonLimit, *offset, policy.warn);
    else
        *offset = r.sign * std::max(epsilon, std::fabs(*offset));
    // Without useOffset every call on this path logs; with useOffset only a real change logs.
    if (policy.logChange && (!useOffset || changed)) logChange(expression, crossing, r.value, z);
    *value = r.value ? 1 : 0;
}

int bandRelation(const char* expression, const char* crossing, int* state, double* offset, double* signedEpsilon,
                 double epsilon, double z, double* distance, int eventIteration, int atEvent, int pendingMode,
                 int logFlags, int* eventFound, int inclusive, int negate, int* started, double epsilonLimit,
                 int adapt, int savedStateMode, int index) {
    const LogPolicy policy = logPolicy(logFlags, eventIteration != 0);
    const bool wasStarted = *started != 0;
    const bool eventCall = atEvent || eventIteration;
    // The stored offset shifts z only after the first call, at an event call and with the band bit
    // set.
    const double f = wasStarted && eventCall && (*state & kStateBand) ? z - *offset : z;
    const Classified r = classify(f, inclusive, negate);
    const int value = r.value ? 1 : 0;
    const double absZ = std::fabs(z);
    const bool large = absZ > kLargeCrossing;
    if (policy.recordTexts) recordTexts(index, expression, crossing);

    int saved = 0;
    // Saving happens only at an event's first call outside an iteration in saved-state mode; the
    // copy is written only while the relation has not yet started.
    if (savedStateMode && atEvent && !eventIteration) {
        if (!wasStarted) {
            const int s = *state;
            *state = (s & kStateLowBits) | ((s & kStateValue) ? kSavedValue : 0) | ((s & kStateBand) ? kSavedBand : 0) |
                     kSavedPresent;
        }
        saved = *state & kSavedBits;
    }
    if (eventCall) *signedEpsilon = r.sign * epsilon;
    // In pending mode with neither the band nor the pending bit set, a differing value only marks
    // pending, and an equal value with |z| > 0.1 enters the band with a full-epsilon offset.
    if (pendingMode && !(*state & (kStateBand | kStatePending))) {
        if ((*state & kStateValue) != value) {
            *state |= kStatePending;
        } else if (large) {
            *state = value + kStateBand;
            *signedEpsilon = *offset = r.sign * epsilon;
        }
    }

    const bool differs = (*state & kStateValue) != value;
    // The event path covers every event-iteration call, and calls at an event whose value differs
    // while the band bit is set or z is large.
    const bool eventPath = eventIteration || (atEvent && differs && ((*state & kStateBand) || large));
    if (eventPath) {
        if (!eventIteration && eventFound) *eventFound = 1;
        if (wasStarted) {
            if (absZ < epsilonLimit && adapt)
                *offset = r.sign * adaptedEpsilon(expression, epsilon, epsilonLimit, *offset, policy.warn);
            else
                *offset = r.sign * std::max(epsilon, std::fabs(*offset));
        } else {
            const double signedEps = r.sign * epsilon;
            *offset = kSmallCrossingFactor * epsilon > absZ ? signedEps : signedEps * kTinyOffsetFactor;
        }
        if (policy.logChange && (!wasStarted || differs)) logChange(expression, crossing, r.value, z);
        *state = wasStarted ? (*state & kStateBand) | value : value;
        if (large) *state |= kStateBand;
    } else {
        // Off the event path, a saved copy with a band or a large z whose value differs from the
        // new one still raises an event, once, and the saved bits are then dropped.
        if ((saved & kSavedPresent) && ((saved & kSavedBand) || large) && value != ((saved & kSavedValue) ? 1 : 0)) {
            if (policy.logChange && (!wasStarted || differs)) logChange(expression, crossing, r.value, z);
            if (eventFound) *eventFound = 1;
            saved = 0;
        }
        // At an event's first call, a |z| of at most 0.1 clears all bits except the value bit, and
        // the offset follows the same |z| rule as in relation.
        if (!wasStarted && atEvent) {
            if (absZ <= kLargeCrossing) *state &= kStateValue;
            const double signedEps = r.sign * epsilon;
            if (epsilon > absZ)
                *offset = signedEps;
            else if (absZ > epsilonLimit && absZ > kSmallCrossingFactor * epsilon)
                *offset = signedEps * kTinyOffsetFactor;
        }
        // Without a band the state becomes the value; outside events it keeps the pending bit, and
        // it keeps any saved bits.
        if (!(*state & kStateBand)) *state = (atEvent ? value : value + (*state & kStatePending)) | saved;
    }

    *started = 1;
    // Without a band the distance is 0.1. With a band it is |offset| - z on one side and |offset|
    // + z on the other; for example, offset 0.01 and z 0.004 give 0.006 on the first side.
    double d = kLargeCrossing;
    if (*state & kStateBand) {
        const bool positiveSide = (*state & kStateValue) != ((inclusive == negate) ? 1 : 0);
        d = positiveSide ? std::fabs(*offset) - z : std::fabs(*offset) + z;
    }
    if (distance) distance[0] = distance[1] = d;
    return *state & kStateValue;
}

void signWarning(const char* expression, double grown) {
    // %G prints the grown epsilon after the words.
    std::string line = std::string("Warning: Event epsilon of ") + text(expression) + " increased to" +
                       formatC(" %G", grown);
    KorvaneMessageKorvane(line.c_str());
}

}  // namespace
}  // namespace krt

using namespace krt;

extern "C" {

#if defined(KRT_VARIANT_ALTIVEX)

// The AltiVec entry points take no index and pass kNoIndex instead.
void handleevent5(const char* expression, const char* crossing, int* value, double* offset, double* signedEpsilon,
                  double epsilon, double z, int eventIteration, int logFlags, int* eventFound, int* secondFlag,
                  int inclusive, int negate, int useOffset, double epsilonLimit, int adapt) {
    relation(expression, crossing, value, offset, signedEpsilon, epsilon, z, eventIteration, logFlags, eventFound,
             secondFlag, inclusive, negate, useOffset, epsilonLimit, adapt, kNoIndex);
}

// Same as handleevent5 but without the second event flag.
void handleevent4(const char* expression, const char* crossing, int* value, double* offset, double* signedEpsilon,
                  double epsilon, double z, int eventIteration, int logFlags, int* eventFound, int inclusive,
                  int negate, int useOffset, double epsilonLimit, int adapt) {
    relation(expression, crossing, value, offset, signedEpsilon, epsilon, z, eventIteration, logFlags, eventFound,
             nullptr, inclusive, negate, useOffset, epsilonLimit, adapt, kNoIndex);
}

// The unnamed double argument is not used.
int handleevent5S(const char* expression, const char* crossing, int* state, double* offset, double* signedEpsilon,
                  double epsilon, double z, double* distance, int eventIteration, int atEvent, int pendingMode,
                  int logFlags, int* eventFound, int inclusive, int negate, int* started, double epsilonLimit,
                  int adapt, double, int savedStateMode) {
    return bandRelation(expression, crossing, state, offset, signedEpsilon, epsilon, z, distance, eventIteration,
                        atEvent, pendingMode, logFlags, eventFound, inclusive, negate, started, epsilonLimit, adapt,
                        savedStateMode, kNoIndex);
}

#else

void handleevent5(const char* expression, const char* crossing, int* value, double* offset, double* signedEpsilon,
                  double epsilon, double z, int eventIteration, int logFlags, int* eventFound, int* secondFlag,
                  int inclusive, int negate, int useOffset, double epsilonLimit, int adapt, int index) {
    relation(expression, crossing, value, offset, signedEpsilon, epsilon, z, eventIteration, logFlags, eventFound,
             secondFlag, inclusive, negate, useOffset, epsilonLimit, adapt, index);
}

void handleevent4(const char* expression, const char* crossing, int* value, double* offset, double* signedEpsilon,
                  double epsilon, double z, int eventIteration, int logFlags, int* eventFound, int inclusive,
                  int negate, int useOffset, double epsilonLimit, int adapt, int index) {
    relation(expression, crossing, value, offset, signedEpsilon, epsilon, z, eventIteration, logFlags, eventFound,
             nullptr, inclusive, negate, useOffset, epsilonLimit, adapt, index);
}

int handleevent5S(const char* expression, const char* crossing, int* state, double* offset, double* signedEpsilon,
                  double epsilon, double z, double* distance, int eventIteration, int atEvent, int pendingMode,
                  int logFlags, int* eventFound, int inclusive, int negate, int* started, double epsilonLimit,
                  int adapt, double, int savedStateMode, int index) {
    return bandRelation(expression, crossing, state, offset, signedEpsilon, epsilon, z, distance, eventIteration,
                        atEvent, pendingMode, logFlags, eventFound, inclusive, negate, started, epsilonLimit, adapt,
                        savedStateMode, index);
}

#endif

// Both variants pass saved-state mode off and no index.
int handleevent4S(const char* expression, const char* crossing, int* state, double* offset, double* signedEpsilon,
                  double epsilon, double z, double* distance, int eventIteration, int atEvent, int pendingMode,
                  int logFlags, int* eventFound, int inclusive, int negate, int* started, double epsilonLimit,
                  int adapt, double) {
    return bandRelation(expression, crossing, state, offset, signedEpsilon, epsilon, z, distance, eventIteration,
                        atEvent, pendingMode, logFlags, eventFound, inclusive, negate, started, epsilonLimit, adapt,
                        0, kNoIndex);
}

void handleevent3(const char* expression, int* sign, double* upper, double* lower, double z, int initialCall,
                  int logFlags, double epsilon, double, int* eventFound, int eventIteration, double epsilonLimit,
                  int adapt) {
    const LogPolicy policy = logPolicy(logFlags, eventIteration != 0);
    // On the initial call outside an event iteration, the sign is set to -2, a value
    // classification never yields.
    if (initialCall && !eventIteration) *sign = -2;
    const int old = *sign;
    bool classifyNow = true, plainBand = true;
    // In an event iteration, a sign of -1 or 1 is kept while z has not passed its threshold: the
    // thresholds are flipped to the far side and classification is skipped.
    if (eventIteration) {
        const double absUpper = std::fabs(*upper);
        const double absZ = std::fabs(z);
        if (old == -1 && absZ < epsilonLimit && absUpper > epsilon && *upper > z) {
            *upper = *lower = absUpper;
            classifyNow = plainBand = false;
        } else if (old == 1 && absZ < epsilonLimit && absUpper > epsilon && z > *lower) {
            *upper = *lower = -absUpper;
            classifyNow = plainBand = false;
        } else if (old == -1 && z < epsilonLimit && z > *upper && adapt) {
            const double grown = std::min(std::max(epsilon, epsilonLimit), kAdaptFactor * absUpper);
            *upper = *lower = grown;
            if (policy.logChange) signWarning(expression, grown);
            if (z > grown) {
                *sign = 1;
                *upper = *lower = -grown;
            }
            classifyNow = plainBand = false;
        } else if (old == 1 && z > -epsilonLimit && *lower > z && adapt) {
            const double grown = std::min(std::max(epsilon, epsilonLimit), kAdaptFactor * absUpper);
            *upper = *lower = -grown;
            if (policy.logChange) signWarning(expression, grown);
            if (-grown > z) {
                *sign = -1;
                *upper = *lower = grown;
            }
            classifyNow = plainBand = false;
        } else if (absUpper > epsilon) {
            *upper = absUpper;
            *lower = -absUpper;
            plainBand = false;
        }
    }
    // The plain band is ±epsilon; if z lies on either edge, that edge moves inward to 0.9 epsilon.
    if (plainBand) {
        *upper = epsilon;
        *lower = -epsilon;
        if (std::fabs(z - *upper) <= kAtThreshold)
            *upper = kShiftedThreshold * epsilon;
        else if (std::fabs(z - *lower) <= kAtThreshold)
            *lower = -kShiftedThreshold * epsilon;
    }
    if (classifyNow) {
        // For example, epsilon 1e-5 gives a zero band of ±1e-10.
        const double band = epsilon / kSignBandDivisor;
        if (z >= -band && z <= band)
            *sign = 0;
        else if (z > band)
            *sign = 1;
        else if (z < -band)
            *sign = -1;
    }
    // An unchanged sign neither logs nor raises an event.
    if (*sign == old) return;
    // kSides and kResults are indexed by sign + 1, so -1, 0 and 1 map to 0, 1 and 2.
    if (*sign >= -1 && *sign <= 1 && policy.logChange) {
        static const char* const kSides[3] = {" ( < 0).", " ( == 0).", " ( > 0)."};
        static const int kResults[3] = {kRelationResultNegative, kRelationResultZero, kRelationResultPositive};
        const std::string line =
            std::string("Expression ") + text(expression) + " became" + formatC(" %G", z) + kSides[*sign + 1];
        KorvaneMessageKorvane(line.c_str());
        ZrkLogEvents(kEventLogDetail, 0.0, kEventKindRelation, expression, kResults[*sign + 1], z);
    }
    // The initial call never raises an event.
    if (initialCall == 0 && eventFound) *eventFound = 1;
}

void roundEvent5(const char* expression, RoundingFunction rounding, double unrounded, double* previous,
                 double* copyTarget, double copyValue, double, double, double, int eventIteration, int logFlags,
                 int* eventFound, int* secondFlag, int, int, int, int index) {
    const LogPolicy policy = logPolicy(logFlags, eventIteration != 0);
    if (policy.recordTexts) recordTexts(index, expression, "");
    // Without a rounding function or a previous value, only the texts are recorded.
    if (!rounding || !previous) return;
    const double r = rounding(unrounded);
    // The copy is made on every call, whether or not the rounded value changed.
    if (copyTarget) *copyTarget = copyValue;
    // A NaN in either value counts as a change, since NaN never compares equal.
    if (r != *previous || std::isnan(r) || std::isnan(*previous)) {
        if (!eventIteration) {
            if (eventFound) *eventFound = 1;
            if (secondFlag) *secondFlag = 1;
        }
        if (policy.logChange) {
            char line[600];
            snprintfC(line, sizeof line, "Expression %.400s became %g ( unrounded = %.12g )", text(expression), r,
                      unrounded);
            KorvaneMessageKorvane(line);
            ZrkLogEvents(kEventLogDetail, 0.0, kEventKindRelation, expression, kRelationResultValue, r);
        }
    }
    *previous = r;
}

void roundEvent4(const char* expression, RoundingFunction rounding, double unrounded, double* previous,
                 double* copyTarget, double copyValue, double u7, double u8, double u9, int eventIteration,
                 int logFlags, int* eventFound, int u14, int u15, int u16, int index) {
    // Same as roundEvent5 but without the second event flag.
    roundEvent5(expression, rounding, unrounded, previous, copyTarget, copyValue, u7, u8, u9, eventIteration,
                logFlags, eventFound, nullptr, u14, u15, u16, index);
}

}  // extern "C"
