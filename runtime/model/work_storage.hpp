// Work storage of the DSblock layer and the integrators: every vector is its
// own zero-filled heap block, addressed by a 1-based element index relative to
// the work base of the current instance, so that by-reference codes reach all
// vectors as elements of one work array. Also small helpers on blank-padded
// texts and left-aligned number fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/base/export.hpp"

struct KorvaneThreadData;

namespace krt {

// Allocates count vectors of one kind with the given lengths; status 0
// success, 1 a length <= 0, 2 a kind outside 1 .. 6, 3 no memory. Vectors
// allocated before a failure stay allocated.
void workStorageAlloc(std::int64_t* indexes, const int* lengths, const int* count, const int* kind, int* status);
// Frees count vectors of one kind given by their indexes.
void workStorageFree(const std::int64_t* indexes, const void* reserved, const int* count, const int* kind);

// 1-based position of the first non-blank among length characters, 0 if none.
int firstNonBlank(const char* text, ftnlen length);
// 1-based position of the last non-blank character, 0 when all are blanks.
int lastNonBlank(const char* text, ftnlen length);

// "%-*.*e" (width, precision, value) into out, cut to outSize - 1 characters.
int formatDoubleField(const double* value, const void* reserved, const int* precision, char* out, int width,
                      std::size_t outSize);
// "%-*d" (width, value) into out, cut to outSize - 1 characters.
int formatIntField(const int* value, char* out, int width, std::size_t outSize);

// Element sizes of the storage kinds 1 .. 6 (int, logical, three double
// kinds, byte).
inline constexpr int kWorkKindCount = 6;
int workElementSize(int kind);  // 0 for a kind outside 1 .. 6

// Address of element `index` (1-based) of a vector of the given kind, seen
// from the current instance's work base; null without a current instance or
// for a bad kind.
void* workElementAddress(std::int64_t index, int kind);

}  // namespace krt

