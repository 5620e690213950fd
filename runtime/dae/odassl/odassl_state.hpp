// The record of the ODASSL method between calls: the count of consecutive
// singular iteration matrices, which survives steps and calls, kept apart
// for the plain and the root-finding driver.
#pragma once

#include <cstdint>

namespace krt {

struct OdasslState {
    std::int32_t singularCount;      // RPDAC1's step
    std::int32_t rootSingularCount;  // odasslrt_'s step
};

}  // namespace krt
