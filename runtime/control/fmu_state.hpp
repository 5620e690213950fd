// FMU states of the model-run API: a complete in-memory copy of an instance's
// simulation state, taken, restored and freed by the caller (FMI 2.0's
// get/set/free FMU state). Serialisation is not supported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/base/export.hpp"
#include "runtime/base/thread_data.hpp"

namespace krt {

// The work arrays a state holds, and the groups of arrays that share one
// element count; a restore needs every group's count to match.
inline constexpr int kFmuStateArrays = 19;
inline constexpr int kFmuStateGroups = 14;

// Engine modes.
inline constexpr int kFmuStateSet = 0;
inline constexpr int kFmuStateGet = 1;
inline constexpr int kFmuStateFree = 2;

// Engine results.
inline constexpr int kFmuStateOk = 0;
inline constexpr int kFmuStateNoMemory = 1;
inline constexpr int kFmuStateMismatch = 2;
inline constexpr int kFmuStateBadArgument = 99;

}  // namespace krt

extern "C" {

// One saved state, owned by the caller between get and free: a copy of the
// instance record (its memory-locating fields are the block's own), a heap
// copy of every work array and the element counts they were taken with.
struct FmuStateBlock {
    KorvaneThreadData record;
    void* arrays[krt::kFmuStateArrays];
    std::int64_t storedCounts[krt::kFmuStateGroups];
};

// 0 ok, 1 out of memory, 2 the state does not fit the instance, 99 bad
// argument. A get into a null *state allocates the block.
KRT_API int KorvaneGetFMUState(KorvaneThreadData* instance, FmuStateBlock** state);
KRT_API int KorvaneSetFMUState(KorvaneThreadData* instance, FmuStateBlock* state);
// Frees *state and sets it to null; 0 also when there is nothing to free.
KRT_API int KorvaneFreeFMUState(KorvaneThreadData* instance, FmuStateBlock** state);
// Serialisation is not supported: always 1.
KRT_API int KorvaneSerializedFMUstateSize(KorvaneThreadData* instance, FmuStateBlock* state, std::size_t* size);
KRT_API int KorvaneSerializeFMUstate(KorvaneThreadData* instance, FmuStateBlock* state, char* bytes,
                                     std::size_t size);
KRT_API int KorvaneDeSerializeFMUstate(KorvaneThreadData* instance, const char* bytes, std::size_t size,
                                       FmuStateBlock** state);

}  // extern "C"

namespace krt {

// Get (mode 1), set (mode 0) or free (mode 2) a state of the instance; the
// results of the exports.
int fmuStateEngine(KorvaneThreadData* instance, FmuStateBlock** address, FmuStateBlock* state, int mode);
// Copies the scalar part and the owned buffers of source into destination
// (modes 0, 1), or frees the block's owned buffers (mode 2, source unused).
int fmuStateCopyScalars(KorvaneThreadData* destination, const KorvaneThreadData* source, int mode);
// Copies a rows x columns double matrix into *slot, reallocated when its
// dimensions differ; a null source frees the slot.
int fmuStateArrayCopy(double** slot, const double* source, int rows, int columns, int sourceRows,
                      int sourceColumns);

}  // namespace krt
