// The variable API: list the model's variables, find them by name or number,
// read their descriptions and read or write their values by (category,
// index). Every function works on the instance it is given; with an
// interface block of version 9 or more that carries a dispatch table, the
// call goes unchanged to the table's slot instead.
#pragma once

#include <cstdint>

#include "runtime/base/export.hpp"

struct KorvaneThreadData;

extern "C" {

// One variable as the enumerations and lookups answer it.
struct VariableInfo {
    std::int32_t category;   // 0 time/indicator, 1 parameter, 2 state, 3 derivative,
                             // 4 output, 5 input, 6 auxiliary, 7 alias, 8 string parameter
    std::int32_t index;      // 0-based position within its category
    std::uint32_t typeFlags; // the registry entry's type word
    const char* name;        // the registry entry's name; valid while the registry exists
};

KRT_API int KorvaneEnumerateVariables(KorvaneThreadData* instance, VariableInfo* info, int* cursor);
KRT_API int KorvaneEnumerateAliases(KorvaneThreadData* instance, VariableInfo* info, const char** aliasName,
                                    int* sign, int* cursor);
KRT_API int KorvaneEnumerateAll(KorvaneThreadData* instance, VariableInfo* info, const char** aliasName, int* sign,
                                int* cursor);
KRT_API int KorvaneFindVariableByName(KorvaneThreadData* instance, const char* name, VariableInfo* info);
KRT_API int KorvaneFindVariableByNumber(KorvaneThreadData* instance, int category, int n, VariableInfo* info);
KRT_API int KorvaneVariablesNr(KorvaneThreadData* instance, int category);
KRT_API const char* KorvaneVariablesName(KorvaneThreadData* instance, int category, int n);
KRT_API double KorvaneGetValue(KorvaneThreadData* instance, int category, int index);
KRT_API int KorvaneSetValue(KorvaneThreadData* instance, int category, int index, double value);
KRT_API const char* KorvaneVariableDescription2(KorvaneThreadData* instance, int category, int n, int rowHint);
KRT_API const char* KorvaneVariableDescription(KorvaneThreadData* instance, int category, int n);

}  // extern "C"

namespace krt {

// Categories that exist only for reading values.
inline constexpr int kCategoryInputReadOnly = 10;
inline constexpr int kCategoryParameterReadOnly = 14;
inline constexpr int kCategoryTime = 15;
inline constexpr int kTimeIndex = 0xffffff;

}  // namespace krt
