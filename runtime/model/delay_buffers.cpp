// Delay and transport buffers.
#include "runtime/model/delay_buffers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/dsblock.hpp"

namespace krt {
namespace {

// Offset of the first point beyond the delay time at initialisation.
constexpr double kHistoryStart = 1e6;
// Part of a full ring that is thinned (one point in four dropped).
constexpr double kThinnedPart = 0.7;
// Relative tolerance of the maximum delay time.
constexpr double kMaximumDelaySlack = 1.00001;
// Relative distance below which a delayed change counts as now.
constexpr double kEventTimeResolution = 4e-14;
// Values of the evaluation-mode word in the BasicIStruct: a read made in the linearisation mode is
// switched to the Jacobian mode.
constexpr int kModeJacobian = 1;
constexpr int kModeLinearisation = 2;
// BasicDStruct word with the model's time scale for event resolution.
constexpr int kBasicDWordTimeScale = 3;
// Transport: end points just inside the interval, the distance below which a
// new point replaces its neighbour, and the far end of an upper-end drop.
constexpr double kTransportEdge = 1e-9;
// Offset given to the point kept just above the lower end when putLower has dropped every point up
// to the one before the newest.
constexpr double kTransportDrop = 1e-8;
constexpr double kTransportMerge = 1.4;
// Weight of the value change at the far end of a full ring, compared with the changes to the two
// neighbours of the new point, when choosing between overwriting the end point and losing a point
// at the far end.
constexpr double kTransportFullCost = 0.7;
constexpr double kTransportUpperDrop = 0.999999999;

// The ring wraps, so with size 8 the point after 7 is 0 and the point before 0 is 7.
int next(const DelayBuffer& b, int i) { return i + 1 >= b.size ? 0 : i + 1; }
int prev(const DelayBuffer& b, int i) { return i <= 0 ? b.size - 1 : i - 1; }
// Ring distance from the oldest point.
int fromOldest(const DelayBuffer& b, int i) { return (i - b.oldest + b.size) % b.size; }
// Index i is live when it lies between oldest and newest in ring order. For example, with size 10,
// oldest 8 and newest 2 the live span is 4 steps: index 9 is at distance 1 and is live, while
// index 5 is at distance 7 and is not.
bool inRing(const DelayBuffer& b, int i) {
    return i >= 0 && i < b.size && fromOldest(b, i) <= fromOldest(b, b.newest);
}
// delayInit writes indices 0 and 1, so a ring needs storage and at least two points.
bool usable(const DelayBuffer& b) { return b.times && b.size >= 2; }

void reportError(const char* text) { krt::KorvaneMessageError(text); }

// The text of a failed buffer allocation, in the thread's error-text buffer.
char* allocationFailure(int bufferSize) {
    // allocDelayBuffers passes the returned text to KorvaneMessageError; allocDelaySlot only
    // leaves it formatted.
    return errorTextPrintf("Failed to allocate memory for delay.\n You might decrease the number of delays\n  or the "
                           "'double Buffersize=%d;' in vantrel/source/dsblock5\n",
                           bufferSize);
}

// Drops the points at or after time (a repeated or rejected step rewrites
// its future); the oldest point always stays.
void dropFuture(DelayBuffer& b, double time) {
    while (b.newest != b.oldest && b.times[b.newest] >= time) b.newest = prev(b, b.newest);
}

// Frees a quarter of the oldest 70 % of a full ring: walking back from the
// end of that part, every fourth point (the second, sixth, ... counted back)
// is dropped and the others move up.
void thin(DelayBuffer& b) {
    // The part is the oldest floor(size * 0.7) points. With size 10 and oldest 0, end is 7, so
    // points 0..6 are thinned.
    const int end = (b.oldest + static_cast<int>(b.size * kThinnedPart)) % b.size;
    // This guards a part of zero length.
    if (end == b.oldest) return;
    // k reads backwards and j writes backwards. Because j waits one step in every four, a later
    // copy overwrites one kept point. With the example above, points 5 and 1 are lost, the rest
    // shift up, and oldest becomes 2, which frees two slots.
    int k = end, j = end, step = 0;
    do {
        k = prev(b, k);
        ++step;
        if (step % 4 != 3) j = prev(b, j);
        b.times[j] = b.times[k];
        b.values[j] = b.values[k];
    } while (k != b.oldest);
    // delayWrite calls thin only after newest has wrapped onto oldest, so moving oldest forward
    // frees the slot that newest now occupies.
    b.oldest = j;
}

#if !defined(KRT_VARIANT_ALTIVEX)
// Returns 0 when no BasicDStruct is present, so the time scale then adds nothing.
double basicDWord(int word) {
    auto* basicD = static_cast<double*>(getBasicDKorvaneStruct());
    return basicD ? basicD[word] : 0.0;
}
#endif

// A read during linearisation would give wrong results; it goes on as a
// numeric-Jacobian read, with an error unless the user asked for it.
void linearisationCheck() {
    auto* basicI = static_cast<int*>(getBasicIKorvaneStruct());
    if (!basicI || basicI[kBasicIWordEvaluationMode] != kModeLinearisation) return;
    if (!std::getenv("ZRK_ENABLE_DELAY_LIN"))
        reportError(
            "A model using delay is linearized; the results would not be correct.\nIf you really want to get "
            "some results you can set the environment variable, ZRK_ENABLE_DELAY_LIN, please contact support "
            "for more information.");
    // The mode is set to Jacobian in both cases, so later reads in this evaluation skip the check.
    basicI[kBasicIWordEvaluationMode] = kModeJacobian;
}

// This is linear interpolation, or extrapolation when at is outside the pair. For example, p = (1,
// 0), c = (3, 4) and at = 2 give 0 + 4 * 1 / 2 = 2.
double interpolate(const DelayBuffer& b, int p, int c, double at) {
    const double dt = b.times[c] - b.times[p];
    // Two points at the same time form a jump, and the later value is used.
    if (dt == 0.0) return b.values[c];
    return b.values[p] + (b.values[c] - b.values[p]) * (at - b.times[p]) / dt;
}

// The value at r between the point before c and c, held at both ends.
double transportValueAt(const DelayBuffer& b, int c, double r) {
    // Positions outside the pair return the end value instead of extrapolating.
    const int p = prev(b, c);
    if (b.times[p] >= r) return b.values[p];
    if (r >= b.times[c]) return b.values[c];
    return interpolate(b, p, c, r);
}

// Inflow at the lower end x.
void putLower(DelayBuffer& b, double x, double in0) {
    // The ring holds positions in increasing order, from oldest at the lower end to newest at the
    // upper end. The field named times stores positions here.
    double* P = b.times;
    double* V = b.values;
    const int N = b.size;
    int F = b.oldest, L = b.newest;
    // The lower end has moved up past the oldest point, so points below x are dropped.
    if (x >= P[F]) {
        if (x > P[F] && F != L) {
            int n = next(b, F);
            for (;;) {
                if (x <= P[n]) break;
                // The points F, n and L are always kept. n is moved just above x so that the order
                // stays strictly increasing.
                if (next(b, n) == L) {
                    P[n] = x + kTransportDrop;
                    break;
                }
                // The cached read position follows the dropped point so that it stays inside the
                // ring.
                if (b.position == F) b.position = n;
                F = n;
                n = next(b, n);
                if (F == L) break;
            }
        }
    } else {
        const int n = next(b, F);
        // A new point within 1.4 / N of its upper neighbour only moves F to x. Otherwise a slot
        // below F is taken.
        if (!(std::fabs(P[n] - x) < kTransportMerge / N)) {
            const int p = prev(b, F);
            const bool full = p == L;
            // In a full ring, F is overwritten when in0 differs little from V[F] and V[n] compared
            // with its weighted difference from V[L]. Otherwise the newest point is dropped to
            // free a slot.
            const bool overwrite =
                full && kTransportFullCost * std::fabs(in0 - V[L]) / N > std::fabs(in0 - V[n]) + std::fabs(in0 - V[F]);
            if (!overwrite) {
                if (full) {
                    if (b.position == L) b.position = prev(b, L);
                    L = prev(b, L);
                }
                F = p;
            }
        }
    }
    P[F] = x;
    V[F] = in0;
    b.oldest = F;
    b.newest = L;
}

// Inflow at the upper end x + 1.
void putUpper(DelayBuffer& b, double x, double in1) {
    // This mirrors putLower at the upper end x + 1, working from newest downwards.
    double* P = b.times;
    double* V = b.values;
    const int N = b.size;
    const double end = x + 1.0;
    int F = b.oldest, L = b.newest;
    // The upper end has moved down, so points above it are dropped.
    if (end <= P[L]) {
        if (end < P[L] && L != F) {
            int before = prev(b, L);
            for (;;) {
                if (P[before] <= end) break;
                // The points F, before and L are always kept. before is moved just below the new
                // end.
                if (prev(b, before) == F) {
                    P[before] = x + kTransportUpperDrop;
                    break;
                }
                if (b.position == L) b.position = before;
                L = before;
                before = prev(b, before);
                if (L == F) break;
            }
        }
    } else {
        const int before = prev(b, L);
        // A new point close to its lower neighbour only moves L. Otherwise the slot after L is
        // used, and a full ring either overwrites L or drops the oldest point.
        if (!(std::fabs(P[before] - end) < kTransportMerge / N)) {
            const int after = next(b, L);
            const bool full = after == F;
            const bool overwrite = full && kTransportFullCost * std::fabs(in1 - V[F]) / N >
                                               std::fabs(in1 - V[before]) + std::fabs(in1 - V[L]);
            if (!overwrite) {
                if (full) {
                    if (b.position == F) b.position = next(b, F);
                    F = next(b, F);
                }
                L = after;
            }
        }
    }
    P[L] = end;
    V[L] = in1;
    b.oldest = F;
    b.newest = L;
}

}  // namespace

// delayTime is stored even when the ring has no storage.
void delayInit(DelayBuffer& b, double delayTime, double time, double value) {
    b.delayTime = delayTime;
    if (!usable(b)) return;
    // Point 0 lies far enough in the past that any read back to the full delay interpolates
    // between two equal values. The history before time is therefore constant at value.
    b.times[0] = time - std::fabs(delayTime) - kHistoryStart;
    b.values[0] = value;
    b.times[1] = time;
    b.values[1] = value;
    b.oldest = 0;
    b.newest = 1;
    b.position = 1;
}

// Returns value unchanged, so a caller can write the sample and use it in one expression.
double delayWrite(DelayBuffer& b, double time, double value) {
    if (!usable(b)) return value;
    // Points at or after time are removed first, so a repeated step replaces its own earlier
    // samples and times stay increasing.
    dropFuture(b, time);
    b.newest = next(b, b.newest);
    // A full ring is thinned rather than losing its oldest points, so the reach into the past is
    // kept.
    if (b.newest == b.oldest) thin(b);
    b.times[b.newest] = time;
    b.values[b.newest] = value;
    // Dropping or thinning can leave the cached position outside the live span.
    if (!inRing(b, b.position)) b.position = b.newest;
    return value;
}

// Returns the value at time - delayTime. The search starts from the cached position, so successive
// reads with slowly moving times take few steps.
double delayRead(DelayBuffer& b, int row, double delayTime, double time) {
    b.delayTime = delayTime;
    const double td = time - delayTime;
    linearisationCheck();
    if (!usable(b)) return 0.0;
    if (!inRing(b, b.position)) b.position = b.newest;
    // Beyond the newest point the last two points are extrapolated linearly.
    if (td > b.times[b.newest]) {
        b.position = b.newest;
    } else if (td < b.times[b.oldest]) {
        char text[400];
        snprintfC(text, sizeof text,
                  "Extrapolation to past occured in Delay-Block No. %d: \nBuffersize(=%g) too small or "
                  "DelayTime(=%g sec) too big\nfor chosen simulation settings\nYou might increase the double "
                  "Buffersize=... in vantrel/source/dsblock5",
                  row, static_cast<double>(b.size), delayTime);
        reportError(text);
        // After the error the two oldest points are extrapolated.
        b.position = next(b, b.oldest);
    } else if (td > b.times[b.position]) {
        while (td > b.times[b.position]) b.position = next(b, b.position);
    } else {
        while (b.position != b.oldest && !(b.times[b.position] < td)) b.position = prev(b, b.position);
        // The loop stops at the last point earlier than td, and the following point becomes c. For
        // example, with times 0, 1, 2, 3, position 3 and td 1.5, the loop stops at 1 and the
        // interpolation uses points 1 and 2.
        b.position = next(b, b.position);
    }
    // Every branch leaves position with times[prev] < td <= times[position], except the
    // extrapolation cases.
    return interpolate(b, prev(b, b.position), b.position, td);
}

// Stores only changes of a piecewise-constant signal, as (time, new value) pairs.
void delayWriteDiscrete(DelayBuffer& b, double value, double time) {
    if (!usable(b)) return;
    dropFuture(b, time);
    // An unchanged value adds no point, so the ring holds only real changes.
    if (b.values[b.newest] == value) return;
    b.newest = next(b, b.newest);
    if (b.newest == b.oldest) b.oldest = next(b, b.oldest);  // the oldest change is lost
    b.times[b.newest] = time;
    b.values[b.newest] = value;
    if (!inRing(b, b.position)) b.position = b.newest;
}

// Sets position to the last stored change at or before td. Returns 1 with the time of the
// following change in *nextChange, or 0 when no later change is stored.
int delayFindDiscrete(DelayBuffer& b, int row, double td, double* nextChange) {
    if (!usable(b)) return 0;
    if (!inRing(b, b.position)) b.position = b.newest;
    // At or after the newest change, td already sees the final value.
    if (td >= b.times[b.newest]) {
        b.position = b.newest;
        return 0;
    }
    if (td < b.times[b.oldest]) {
        char text[400];
        snprintfC(text, sizeof text,
                  "Extrapolation to past occured in Delay-Block No. %d: \nBuffersize(=%g) too small or too many "
                  "changes for discrete variable\nfor chosen simulation settings\nYou might increase the double "
                  "Buffersize=... in vantrel/source/dsblock5",
                  row, static_cast<double>(b.size));
        reportError(text);
    }
    // The search continues after the past-extrapolation error, so position ends at oldest in that
    // case.
    if (td >= b.times[b.position]) {
        while (b.position != b.newest && b.times[next(b, b.position)] <= td) b.position = next(b, b.position);
    } else {
        while (b.position != b.oldest && b.times[b.position] > td) b.position = prev(b, b.position);
    }
    if (b.position == b.newest) return 0;
    *nextChange = b.times[next(b, b.position)];
    return 1;
}

// Fills the ring with m + 4 equal points covering [x, x + 1]: both ends, points 1e-9 inside each
// end, and m midpoints of equal cells. Returns 1 on success, or 0 after reporting an error.
int transportInit(DelayBuffer& b, int bufferSize, double x, double value) {
    // For example, bufferSize 40 gives m = 4, interior points at x + 0.125, 0.375, 0.625 and
    // 0.875, and newest 7.
    const int m = bufferSize / 10;
    if (!usable(b) || m < 0 || b.size < m + 4) {
        char text[300];
        snprintfC(text, sizeof text,
                  "The transport buffer (size %d) cannot hold the %d points of a distribution with buffer size "
                  "%d.\n",
                  b.times ? b.size : 0, m + 4, bufferSize);
        reportError(text);
        return 0;
    }
    // Used here only to set oldest 0 and position 1. The times it writes are overwritten below.
    delayInit(b, 1.0, x + 1.0, value);
    b.times[0] = x;
    b.times[1] = x + kTransportEdge;
    // Midpoint of cell j when [x, x + 1] is cut into m equal cells.
    for (int j = 0; j < m; ++j) b.times[2 + j] = x + (j + 0.5) / m;
    b.times[m + 2] = x + 1.0 - kTransportEdge;
    b.times[m + 3] = x + 1.0;
    for (int j = 0; j < m + 4; ++j) b.values[j] = value;
    b.newest = m + 3;
    return 1;
}

// A nonzero positive sends the inflow in at the lower end x. Otherwise it enters at the upper end
// x + 1.
void transportPut(DelayBuffer& b, double in0, double in1, double x, int positive) {
    if (!usable(b)) return;
    if (positive)
        putLower(b, x, in0);
    else
        putUpper(b, x, in1);
}

// Reads the outflow at the end opposite the inflow, while the inflow side passes its input
// straight through.
void transportGet(DelayBuffer& b, double in0, double in1, double x, int positive, double* out0, double* out1) {
    if (!usable(b)) {
        *out0 = in0;
        *out1 = in1;
        return;
    }
    const int F = b.oldest, L = b.newest;
    // c is the upper point of a pair, so it must not be the oldest point.
    int c = inRing(b, b.position) && b.position != F ? b.position : next(b, F);
    // Flow entering at x leaves at x + 1, and flow entering at x + 1 leaves at x.
    const double r = positive ? x + 1.0 : x;
    if (positive) {
        while (c != L && r > b.times[c]) c = next(b, c);
        while (prev(b, c) != F && r < b.times[prev(b, c)]) c = prev(b, c);
    } else {
        while (c != L && r >= b.times[c]) c = next(b, c);
        while (prev(b, c) != F && r <= b.times[prev(b, c)]) c = prev(b, c);
    }
    // The found point is cached so that the next read starts near it.
    b.position = c;
    if (positive) {
        *out0 = in0;
        *out1 = transportValueAt(b, c, r);
    } else {
        *out1 = in1;
        *out0 = transportValueAt(b, c, r);
    }
}

}  // namespace krt

#if !defined(KRT_VARIANT_ALTIVEX)
extern "C" {

// Each buffer gets one zeroed block holding its times followed by its values, with at least
// kMinimumDelayRing points. Returns 0 on success. On a failed allocation it reports the error,
// frees the buffers already set up and returns 1.
int allocDelayBuffers(DelayBuffer* buffers, int count, int bufferSize) {
    const int size = bufferSize < krt::kMinimumDelayRing ? krt::kMinimumDelayRing : bufferSize;
    for (int i = 0; i < count; ++i) {
        // The times and values for each buffer share one block, so one free releases both.
        auto* block = static_cast<double*>(std::calloc(2 * static_cast<std::size_t>(size), sizeof(double)));
        if (!block) {
            krt::KorvaneMessageError(krt::allocationFailure(bufferSize));
            for (int k = 0; k < i; ++k) {
                std::free(buffers[k].times);
                buffers[k].times = buffers[k].values = nullptr;
                buffers[k].size = 0;
            }
            return 1;
        }
        buffers[i].times = block;
        buffers[i].values = block + size;
        buffers[i].size = size;
    }
    return 0;
}

// The unnamed double argument is ignored, and the result is always 1.
int delayIni2(DelayBuffer* buffers, int row, double delayTime, double, double time, double value) {
    krt::delayInit(buffers[row], delayTime, time, value);
    return 1;
}

double delayWrite2(DelayBuffer* buffers, int row, double time, double value) {
    return krt::delayWrite(buffers[row], time, value);
}

double delayRead2(DelayBuffer* buffers, int row, double delayTime, double time) {
    return krt::delayRead(buffers[row], row, delayTime, time);
}

// Writes the sample and returns its delayed value, warning when delayTime exceeds maximumDelay.
double delayFunction2(DelayBuffer* buffers, int row, double delayTime, double maximumDelay, double time,
                      double value, const char* name) {
    // The slack tolerates rounding. For example, maximum 2 allows delay times up to 2.00002
    // without an error.
    if (delayTime > maximumDelay * krt::kMaximumDelaySlack) {
        char text[600];
        krt::snprintfC(text, sizeof text, "Delay time %g exceeded maximum delay time %g in \"%.400s\"\n", delayTime,
                       maximumDelay, name ? name : "");
        krt::KorvaneMessageError(text);
    }
    // The write comes before the read, so a zero delay reads the sample just written.
    krt::delayWrite(buffers[row], time, value);
    return krt::delayRead(buffers[row], row, delayTime, time);
}

// Copies each buffer deeply. A target block of the same size is reused. Returns 1 when an
// allocation fails, leaving that target empty and later targets unchanged.
int copyDelay(DelayBuffer* target, const DelayBuffer* source, int count) {
    for (int i = 0; i < count; ++i) {
        DelayBuffer& t = target[i];
        const DelayBuffer& s = source[i];
        if (!s.times) {
            std::free(t.times);
            t = DelayBuffer{};
            t.delayTime = s.delayTime;
            continue;
        }
        // The target is reallocated only when it has no block or its size differs.
        if (!t.times || t.size != s.size) {
            std::free(t.times);
            t.times = t.values = nullptr;
            t.size = 0;
            t.times = static_cast<double*>(std::malloc(2 * static_cast<std::size_t>(s.size) * sizeof(double)));
            if (!t.times) return 1;
        }
        std::memcpy(t.times, s.times, 2 * static_cast<std::size_t>(s.size) * sizeof(double));
        // values must point into the target's own block, not the source's.
        t.values = t.times + s.size;
        t.delayTime = s.delayTime;
        t.size = s.size;
        t.oldest = s.oldest;
        t.position = s.position;
        t.newest = s.newest;
    }
    return 0;
}

// Frees one block per buffer, since values lies in the same block as times, and clears each entry.
void freeDelay(DelayBuffer* buffers, int count) {
    if (!buffers) return;
    for (int i = 0; i < count; ++i) {
        std::free(buffers[i].times);
        buffers[i] = DelayBuffer{};
    }
}

namespace {

// First use of a piecewise-constant delay: only the first point is valid.
void discreteStart(DelayBuffer& b, double delayTime, double time, double value, int* initialised) {
    // *initialised makes the setup run once per delay.
    if (*initialised != 0) return;
    krt::delayInit(b, delayTime, time, value);
    *initialised = 1;
    // Only point 0 is kept. It lies before any td, so the initial value holds until the first
    // stored change.
    b.position = b.newest = 0;
}

}  // namespace

// Returns the delayed piecewise-constant value and schedules the instant when the next stored
// change reaches the output.
double delayDDFunction2(DelayBuffer* buffers, double value, double delayTime, int* initialised, int row, double,
                        double time, int write, int* eventFlag) {
    DelayBuffer& b = buffers[row];
    discreteStart(b, delayTime, time, value, initialised);
    *eventFlag = 0;
    if (write) {
        krt::delayWriteDiscrete(b, value, time);
        double change = 0.0;
        if (krt::delayFindDiscrete(b, row, time - delayTime, &change)) {
            // The stored change reaches the output delayTime later.
            const double at = change + delayTime;
            // The change is scheduled as a time event only when it lies beyond the resolution. For
            // example, with time 10 and time scale 0 the margin is 4e-13, so a change at 10 +
            // 1e-13 sets *eventFlag instead.
            if (at - (std::fabs(time) + krt::basicDWord(krt::kBasicDWordTimeScale)) * krt::kEventTimeResolution >
                time)
                krt::callTimeEventHook(at);
            else
                *eventFlag = 1;
        }
    }
    // Without storage the input passes through.
    return b.times ? b.values[b.position] : value;
}

// Returns the delayed piecewise-constant value and gives crossing functions that change sign when
// td moves past the current or next stored change.
double delayDCFunction2(DelayBuffer* buffers, double value, double delayTime, int* initialised, int row, double,
                        double time, int write, double* crossing, double, double, double, double* crossingPair,
                        int* changed) {
    DelayBuffer& b = buffers[row];
    discreteStart(b, delayTime, time, value, initialised);
    if (!b.times) return value;
    if (write) {
        const int before = b.position;
        krt::delayWriteDiscrete(b, value, time);
        double change = 0.0;
        krt::delayFindDiscrete(b, row, time - delayTime, &change);
        // *changed is only ever set here and never cleared.
        if (b.position != before) *changed = 1;
    }
    const double td = time - delayTime;
    *crossing = td - b.times[b.position];
    // This becomes positive if td falls below the current change.
    crossingPair[0] = -(td - b.times[b.position]);
    // This turns negative once td passes the next change by more than 1e-16. With no later change
    // it stays at 1.
    crossingPair[1] = b.position == b.newest ? 1.0 : 1e-16 - (td - b.times[krt::next(b, b.position)]);
    return b.values[b.position];
}

int transportIni2(DelayBuffer* buffers, int row, int bufferSize, double x, double value) {
    if (!buffers) return 0;
    return krt::transportInit(buffers[row], bufferSize, x, value);
}

void transportPut2(DelayBuffer* buffers, double in0, double in1, double x, int positive, int row) {
    if (buffers) krt::transportPut(buffers[row], in0, in1, x, positive);
}

void transportGet2(DelayBuffer* buffers, double in0, double in1, double x, int positive, int row, double* out0,
                   double* out1) {
    if (!buffers) {
        *out0 = in0;
        *out1 = in1;
        return;
    }
    krt::transportGet(buffers[row], in0, in1, x, positive, out0, out1);
}

void transportFunction3(DelayBuffer* buffers, double in0, double in1, double x, int positive, int row,
                        double* out0, double* out1, int put) {
    if (put) transportPut2(buffers, in0, in1, x, positive, row);
    transportGet2(buffers, in0, in1, x, positive, row, out0, out1);
}

// Returns 1e100 when there is no buffer or no storage.
double transportPosition(DelayBuffer* buffers, int row, int index) {
    if (!buffers) return 1e100;
    return buffers[row].times ? buffers[row].times[index] : 1e100;
}

}  // extern "C"

#else  // the model library

namespace krt {
namespace {

// The tag gives delay tables their own per-thread slot.
struct DelayTableTag {};
using BoundTable = platform::ThreadSlot<DelayTableTag>;

DelayTable* boundTable() { return static_cast<DelayTable*>(BoundTable::get()); }

}  // namespace

// Returns the table bound before, so a caller can restore it after a nested evaluation.
DelayTable* bindDelayTable(DelayTable* table) {
    DelayTable* previous = boundTable();
    BoundTable::set(table);
    return previous;
}

// Returns the new slot index, or -1 with the error text formatted.
int allocDelaySlot(double delayTime, double bufferSize, double time, double value) {
    DelayTable* table = boundTable();
    if (!table) {
        errorTextPrintf("No delay memory is available outside a model evaluation.\n");
        return -1;
    }
    if (table->used >= kDelaySlots) {
        errorTextPrintf("The maximum number of delays (= %d) is reached.\nNo more delay memory is available\n",
                        kDelaySlots);
        return -1;
    }
    // The 0.1 keeps a size such as 99.99999 from truncating to 99.
    const int n = static_cast<int>(bufferSize + 0.1);
    const int size = n < kMinimumDelayRing ? kMinimumDelayRing : n;
    if (table->used == table->capacity) {
        // Capacity starts at 16 and doubles, capped at kDelaySlots. realloc may move the slots, so
        // pointers from getDelaySlot are stale after this.
        const int capacity = table->capacity == 0 ? 16 : std::min(2 * table->capacity, kDelaySlots);
        auto* slots = static_cast<DelayBuffer*>(
            std::realloc(table->slots, static_cast<std::size_t>(capacity) * sizeof(DelayBuffer)));
        // On failure realloc leaves the old slots in place.
        if (!slots) {
            allocationFailure(n);
            return -1;
        }
        table->slots = slots;
        table->capacity = capacity;
    }
    auto* block = static_cast<double*>(std::calloc(2 * static_cast<std::size_t>(size), sizeof(double)));
    if (!block) {
        allocationFailure(n);
        return -1;
    }
    // The slot is counted only after its block is allocated.
    const int slot = table->used++;
    DelayBuffer& b = table->slots[slot];
    b = DelayBuffer{};
    b.times = block;
    b.values = block + size;
    b.size = size;
    delayInit(b, delayTime, time, value);
    return slot;
}

// Returns null when no table is bound or the slot is out of range.
DelayBuffer* getDelaySlot(int slot) {
    DelayTable* table = boundTable();
    if (!table || slot < 0 || slot >= table->used) return nullptr;
    return &table->slots[slot];
}

// Leaves the table empty with no storage, ready to be reused.
void freeDelaySlots(DelayTable* table) {
    if (!table) return;
    for (int i = 0; i < table->used; ++i) std::free(table->slots[i].times);
    std::free(table->slots);
    *table = DelayTable{};
}

}  // namespace krt

extern "C" {

// Allocates a slot and lays out the transport points. Returns the slot index, or -1 on failure.
int transportIni2(int bufferSize, double x, double value) {
    const int slot = krt::allocDelaySlot(1.0, bufferSize, x + 1.0, value);
    if (slot < 0) return -1;
    // A slot whose layout fails stays allocated while -1 is returned.
    return krt::transportInit(*krt::getDelaySlot(slot), bufferSize, x, value) ? slot : -1;
}

// With no valid slot, both ends pass their inputs through.
void transportFunction3(double in0, double in1, double x, int positive, int slot, double* out0, double* out1,
                        int put) {
    DelayBuffer* b = krt::getDelaySlot(slot);
    if (!b) {
        *out0 = in0;
        *out1 = in1;
        return;
    }
    if (put) krt::transportPut(*b, in0, in1, x, positive);
    krt::transportGet(*b, in0, in1, x, positive, out0, out1);
}

}  // extern "C"
#endif
