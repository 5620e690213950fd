// Element counts and shape comparison of array descriptors, for the string
// and built-in functions.
#pragma once

#include <cstdint>

namespace altivex {

// Number of elements of an array of these sizes: 1 for ndims < 1, 0 when a
// size is 0 or negative; formed in 64 bits, so it cannot overflow.
inline std::int64_t elementCount(int ndims, const std::int32_t* dims) {
    std::int64_t n = 1;
    for (int k = 0; k < ndims; ++k) {
        if (dims[k] <= 0) return 0;
        n *= dims[k];
        if (n > INT32_MAX) return INT32_MAX;
    }
    return n;
}

// Same ndims and the same sizes.
template <class A, class B>
bool sameShape(const A& a, const B& b) {
    if (a.ndims != b.ndims) return false;
    for (int k = 0; k < a.ndims; ++k)
        if (a.dims[k] != b.dims[k]) return false;
    return true;
}

}  // namespace altivex
