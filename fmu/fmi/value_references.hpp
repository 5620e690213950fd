// How an FMI value reference addresses a variable of the instance: the index
// into the array of its category in bits 0-23, the category in bits 24-27 and
// the evaluation level a read needs in bits 28-31. 0xFFFFFFFF is the time.
#pragma once

#include <cstdint>

namespace altivex {

enum VariableCategory : unsigned {
    kCategoryParameter = 1,
    kCategoryState = 2,
    kCategoryDerivative = 3,
    kCategoryOutput = 4,
    kCategoryInput = 5,
    kCategoryAuxiliary = 6,
    kCategoryStringParameter = 8,
    kCategoryFixedInput = 10,       // an input that may not be set
    kCategorySpare1 = 11,
    kCategorySpare2 = 12,
    kCategoryFixedString = 13,      // a string that may not be set
    kCategoryFixedParameter = 14,   // a parameter that may not be set
    kCategoryTime = 15,
};

inline constexpr std::uint32_t kTimeReference = 0xFFFFFFFFu;
inline constexpr std::uint32_t kIndexMask = 0x00FFFFFFu;
inline constexpr int kCategoryShift = 24;
inline constexpr int kLevelShift = 28;
inline constexpr std::uint32_t kNibble = 0xFu;
// The level a read of the time asks for.
inline constexpr int kTimeLevel = 15;

constexpr std::uint32_t referenceIndex(std::uint32_t vr) { return vr & kIndexMask; }
constexpr unsigned referenceCategory(std::uint32_t vr) { return (vr >> kCategoryShift) & kNibble; }
constexpr int referenceLevel(std::uint32_t vr) { return static_cast<int>((vr >> kLevelShift) & kNibble); }
constexpr std::uint32_t makeReference(unsigned category, std::uint32_t index, int level = 0) {
    return (static_cast<std::uint32_t>(level) << kLevelShift) | (category << kCategoryShift) | index;
}

}  // namespace altivex
