// The array descriptors of generated model code: number of dimensions, the
// dimension sizes (outermost first) and the elements in row-major order.
// Descriptors are values; a copy shares dims and data with its original.
// Boolean arrays are Integer arrays holding 0 and 1.
#pragma once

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
