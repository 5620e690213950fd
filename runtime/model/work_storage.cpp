/*
 * Gives each work vector its own zero-filled calloc block and turns its address into a 1-based
 * element index relative to the current instance's work base, so an index and a kind lead back to
 * the vector through workElementAddress. workStorageAlloc puts the first element at a multiple of
 * the element size from the base and stores, in the byte before it, the distance back to the block
 * start. workStorageFree reads that byte to find the pointer to free, so it must get indexes from
 * workStorageAlloc with the same kind. Alongside sit blank-trimming helpers and left-aligned
 * number formatting.
 */
#include "runtime/model/work_storage.hpp"

#include <cstdio>
#include <cstdlib>

#include "runtime/base/clocale.hpp"
#include "runtime/base/thread_data.hpp"

namespace {

// A zero base, when no instance is current, makes workStorageAlloc skip calloc and end with status
// 3.
std::uintptr_t workBase() {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? reinterpret_cast<std::uintptr_t>(d->storage.workBase) : 0;
}

}  // namespace

namespace krt {

int workElementSize(int kind) {
    // Indexed by kind - 1, so kind 0 or 7 falls outside and yields size 0.
    static constexpr int kSizes[kWorkKindCount] = {4, 4, 8, 8, 8, 1};
    return (kind >= 1 && kind <= kWorkKindCount) ? kSizes[kind - 1] : 0;
}

void* workElementAddress(std::int64_t index, int kind) {
    const int b = workElementSize(kind);
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !b) return nullptr;
    return workAddress(d, index, b);
}

}  // namespace krt

namespace krt {

void workStorageAlloc(std::int64_t* indexes, const int* lengths, const int* count, const int* kind, int* status) {
    const std::uintptr_t base = workBase();
    for (int i = 0; i < *count; ++i) {
        const int length = lengths[i];
        if (length <= 0) {
            *status = 1;
            std::printf("Storage to be allocated is zero or negativ (len=%d).\n", length);
            return;
        }
        const int b = krt::workElementSize(*kind);
        if (b == 0) {
            *status = 2;
            std::printf("Storage type (= %d) to be allocated must be 1, 2, 3, 4.\n", *kind);
            return;
        }
        // One spare element keeps length elements inside the block, since the first element may
        // lie up to b bytes past the block start: it ends at most at start + b + length*b.
        void* block = base ? std::calloc(static_cast<std::size_t>(length) + 1, static_cast<std::size_t>(b))
                           : nullptr;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
        // a: the first element lies at base + a*b, 1 to b bytes past the block start.
        std::intptr_t a = 0;
        // Example with b = 8: base 1000 and start 1010 give a = 2, first 1016, distance 6. Base
        // 1000 and start 990 give a = 1 - 17/8 = -1, first 992, distance 2.
        if (start < base)
            a = 1 - static_cast<std::intptr_t>((base - start + b - 1) / b);
        else
            a = static_cast<std::intptr_t>((start - base) / b) + 1;
        const std::uintptr_t first = base + static_cast<std::uintptr_t>(a * b);
        const std::uintptr_t distance = first - start;
        // Also rejects a null block. The distance must fit the one marker byte and never exceed b,
        // so at most 8.
        if (!block || distance < 1 || distance > static_cast<std::uintptr_t>(b)) {
            std::free(block);
            *status = 3;
            std::printf("Not possible to allocate storage for %d numeric elements.\n", length);
            return;
        }
        // The byte before the first element leads back to the block start.
        *reinterpret_cast<unsigned char*>(first - 1) = static_cast<unsigned char>(distance);
        indexes[i] = static_cast<std::int64_t>(a) + 1;
    }
    *status = 0;
}

void workStorageFree(const std::int64_t* indexes, const void*, const int* count, const int* kind) {
    for (int i = 0; i < *count; ++i) {
        auto* first = static_cast<unsigned char*>(krt::workElementAddress(indexes[i], *kind));
        if (!first) continue;
        // The marker byte written by workStorageAlloc, 1 to 8, leads back to the calloc pointer.
        const unsigned distance = first[-1];
        std::free(first - distance);
    }
}

int firstNonBlank(const char* text, ftnlen length) {
    for (int i = 0; i < length; ++i)
        if (text[i] != ' ') return i + 1;
    return 0;
}

int lastNonBlank(const char* text, ftnlen length) {
    int n = length;
    while (n > 0 && text[n - 1] == ' ') --n;
    return n < 0 ? 0 : n;
}

int formatDoubleField(const double* value, const void*, const int* precision, char* out, int width,
                      std::size_t outSize) {
    krt::snprintfC(out, outSize, "%-*.*e", width, *precision, *value);
    return 0;
}

int formatIntField(const int* value, char* out, int width, std::size_t outSize) {
    krt::snprintfC(out, outSize, "%-*d", width, *value);
    return 0;
}

}  // namespace krt
