// Delay and transport buffers: ring buffers of (time, value) points behind
// the model's delay operators, and of (position, value) points behind its
// spatial transport operators. The buffer array belongs to the model, which
// passes it on every call and addresses a buffer by its row (0-based).
#pragma once

#include <cstdint>

#include "runtime/base/export.hpp"

extern "C" {

// One delay or transport buffer. Models allocate arrays of these records, so
// the layout is fixed.
struct DelayBuffer {
    double* times;          // time (delay) or position (transport) of each point
    double* values;         // value of each point; in the same block, behind the times
    double delayTime;       // delay time of the last read
    std::int32_t size;      // ring capacity
    std::int32_t oldest;    // first valid point
    std::int32_t position;  // read position cached between calls
    std::int32_t newest;    // last valid point
};

#if !defined(KRT_VARIANT_ALTIVEX)
// Continuous delays.
KRT_API int allocDelayBuffers(DelayBuffer* buffers, int count, int bufferSize);
KRT_API int delayIni2(DelayBuffer* buffers, int row, double delayTime, double reserved, double time, double value);
KRT_API double delayWrite2(DelayBuffer* buffers, int row, double time, double value);
KRT_API double delayRead2(DelayBuffer* buffers, int row, double delayTime, double time);
KRT_API double delayFunction2(DelayBuffer* buffers, int row, double delayTime, double maximumDelay, double time,
                              double value, const char* name);
KRT_API int copyDelay(DelayBuffer* target, const DelayBuffer* source, int count);
KRT_API void freeDelay(DelayBuffer* buffers, int count);

// Delays of piecewise-constant signals, announcing the instant their delayed
// value changes as a time event (DD) or through crossing functions (DC).
KRT_API double delayDDFunction2(DelayBuffer* buffers, double value, double delayTime, int* initialised, int row,
                                double reserved, double time, int write, int* eventFlag);
KRT_API double delayDCFunction2(DelayBuffer* buffers, double value, double delayTime, int* initialised, int row,
                                double reserved, double time, int write, double* crossing, double reserved1,
                                double reserved2, double reserved3, double* crossingPair, int* changed);

// Transport of a distribution along [x, x + 1].
KRT_API int transportIni2(DelayBuffer* buffers, int row, int bufferSize, double x, double value);
KRT_API void transportPut2(DelayBuffer* buffers, double in0, double in1, double x, int positive, int row);
KRT_API void transportGet2(DelayBuffer* buffers, double in0, double in1, double x, int positive, int row,
                           double* out0, double* out1);
KRT_API void transportFunction3(DelayBuffer* buffers, double in0, double in1, double x, int positive, int row,
                                double* out0, double* out1, int put);
KRT_API double transportPosition(DelayBuffer* buffers, int row, int index);
#else
// The model library keeps the buffers in the table of the model instance
// bound to the calling thread and addresses them by slot.
// Takes the next slot for a transport of buffer size bufferSize over
// [x, x + 1] with the start value; the slot, or -1 with the reason in the
// thread's error-text buffer (the caller raises it as a model error).
int transportIni2(int bufferSize, double x, double value);
// Stores the inflow when put is set, then reads both outflows; a slot that
// is not in use passes the inputs through.
void transportFunction3(double in0, double in1, double x, int positive, int slot, double* out0, double* out1,
                        int put);
#endif

}  // extern "C"

namespace krt {

// Rings smaller than this are made this large: thinning a full ring needs a
// few points to drop.
inline constexpr int kMinimumDelayRing = 8;

// Steps shared by both builds, on one buffer.
void delayInit(DelayBuffer& buffer, double delayTime, double time, double value);
double delayWrite(DelayBuffer& buffer, double time, double value);
double delayRead(DelayBuffer& buffer, int row, double delayTime, double time);
// Stores a change of a piecewise-constant signal.
void delayWriteDiscrete(DelayBuffer& buffer, double value, double time);
// Moves the read position to the last change at or before delayedTime; 1 and
// the time of the following change in *nextChange when there is one, else 0.
int delayFindDiscrete(DelayBuffer& buffer, int row, double delayedTime, double* nextChange);
// 1 on success; 0 (with an error message) when the ring cannot hold the
// bufferSize / 10 + 4 points of the distribution.
int transportInit(DelayBuffer& buffer, int bufferSize, double x, double value);
void transportPut(DelayBuffer& buffer, double in0, double in1, double x, int positive);
void transportGet(DelayBuffer& buffer, double in0, double in1, double x, int positive, double* out0,
                  double* out1);

#if defined(KRT_VARIANT_ALTIVEX)
inline constexpr int kDelaySlots = 2000;

// The delay and transport buffers of one model instance: slots handed out in
// order; the record array grows as slots are taken. Zero-filled is empty.
struct DelayTable {
    DelayBuffer* slots;
    std::int32_t capacity;        // records allocated
    std::int32_t used;            // slots handed out
};

// Makes table the one the calling thread's delay functions use (null: none);
// returns the one bound before.
DelayTable* bindDelayTable(DelayTable* table);
// Takes the next slot of the bound table with a ring of bufferSize points
// (at least kMinimumDelayRing), initialised as delayInit does. Returns the
// slot, or -1 with the reason in the thread's error-text buffer.
int allocDelaySlot(double delayTime, double bufferSize, double time, double value);
// The buffer of a slot of the bound table, or null.
DelayBuffer* getDelaySlot(int slot);
// Frees every buffer of the table and its records; the table is then empty.
void freeDelaySlots(DelayTable* table);
#endif

}  // namespace krt
