// Array descriptors of model code: {ndims, dims, data}, row-major (the last
// index varies fastest), passed and returned by value. A copy shares dims and
// data with the descriptor it was copied from. Boolean arrays are Integer
// arrays holding 0 and 1.
#pragma once

#include <cstddef>
#include <cstdint>

struct RealArray {
    std::int32_t ndims;
    std::int32_t* dims;
    double* data;
};

struct IntegerArray {
    std::int32_t ndims;
    std::int32_t* dims;
    std::int32_t* data;
};

struct StringArray {
    std::int32_t ndims;
    std::int32_t* dims;
    char** data;
};

static_assert(sizeof(RealArray) == 24 && offsetof(RealArray, dims) == 8 && offsetof(RealArray, data) == 16);
static_assert(sizeof(IntegerArray) == 24 && offsetof(IntegerArray, dims) == 8 &&
              offsetof(IntegerArray, data) == 16);
static_assert(sizeof(StringArray) == 24 && offsetof(StringArray, dims) == 8 && offsetof(StringArray, data) == 16);

// Product of dims[0..n-1]; 1 when n <= 0. Formed in unsigned arithmetic, so
// a product beyond the int32 range wraps instead of being undefined.
inline std::int32_t productOfDims(int n, const std::int32_t* dims) {
    std::uint32_t p = 1;
    for (int k = 0; k < n; ++k) p *= static_cast<std::uint32_t>(dims[k]);
    return static_cast<std::int32_t>(p);
}

// Number of elements: the product of the sizes; 1 for ndims < 1.
inline std::int32_t RealNrElements(RealArray a) { return productOfDims(a.ndims, a.dims); }
inline std::int32_t IntegerNrElements(IntegerArray a) { return productOfDims(a.ndims, a.dims); }
inline std::int32_t StringNrElements(StringArray a) { return productOfDims(a.ndims, a.dims); }

namespace altivex::detail {
inline std::int32_t sameSizes(int na, const std::int32_t* da, int nb, const std::int32_t* db) {
    if (na != nb) return 0;
    for (int k = 0; k < na; ++k)
        if (da[k] != db[k]) return 0;
    return 1;
}
}  // namespace altivex::detail

// 1 when both arrays have the same ndims and sizes, else 0.
inline std::int32_t RealMatchingSizes(RealArray a, RealArray b) {
    return altivex::detail::sameSizes(a.ndims, a.dims, b.ndims, b.dims);
}
inline std::int32_t IntegerMatchingSizes(IntegerArray a, IntegerArray b) {
    return altivex::detail::sameSizes(a.ndims, a.dims, b.ndims, b.dims);
}
inline std::int32_t StringMatchingSizes(StringArray a, StringArray b) {
    return altivex::detail::sameSizes(a.ndims, a.dims, b.ndims, b.dims);
}
