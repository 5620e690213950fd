// The String variables of the drone: "x" and "y", then the shape types of
// the visual shapes; the constant section assigns them in its first three
// shares.
#include "fmu/model/equations/constant_section.hpp"

#include <iterator>

#include "fmu/model/structure/string_variables.hpp"

namespace altivex::drone {

// The index of each text is the slot it is written to, so the 116 entries must stay in slot order.
const char* const kStringVariableTexts[kStringVariableSlots] = {
    "x", "y", "cylinder", "cone", "cylinder", "cylinder", "cylinder", "cone", "cylinder", "cylinder",
    "cylinder", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "cone", "cylinder", "cylinder",
    "cylinder", "sphere", "cylinder", "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cylinder",
    "sphere", "cylinder", "cylinder", "cylinder", "sphere", "pipecylinder", "pipecylinder", "sphere",
    "cylinder", "cone", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "sphere", "cylinder",
    "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cone", "cylinder", "cone", "cone", "cylinder",
    "cylinder", "cone", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "sphere", "cylinder",
    "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cone", "cylinder", "cone", "cone", "cylinder",
    "cylinder", "cone", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "sphere", "cylinder",
    "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cone", "cylinder", "cone", "cone", "cylinder",
    "cylinder", "cone", "cone", "cylinder", "cylinder", "cylinder", "cylinder", "sphere", "cylinder",
    "cylinder", "cylinder", "sphere", "cylinder", "cylinder", "cone", "cylinder", "cone", "cone", "cylinder",
    "cylinder", "cylinder", "cylinder", "cylinder",
};

namespace {

// The slots each share assigns, in the order it assigns them.
constexpr int kStringSlots0[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 23, 24,
                                 25, 27, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 42, 43, 44, 46, 47, 48, 49,
                                 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 61, 62, 63, 65, 66, 67, 68, 69, 70, 71, 72};
// Share 1 finishes the upper slots and then assigns 0, 1, 18 and 22, which share 0 skipped.
constexpr int kStringSlots1[] = {73, 74, 75,  76,  77,  78,  80,  81,  82,  84,  85,  86,  87,  88, 89,
                                 90, 91, 92,  93,  94,  95,  96,  97,  99,  100, 101, 103, 104, 105, 106,
                                 107, 108, 109, 110, 111, 112, 113, 114, 115, 0,   1,   18,  22};
// Share 2 takes the slots left by shares 0 and 1, so the three lists together hold each slot 0 to
// 115 exactly once (63 + 43 + 10 = 116).
constexpr int kStringSlots2[] = {26, 30, 41, 45, 60, 64, 79, 83, 98, 102};

// One share's slot list, with its length taken from the array by std::size.
struct StringShare {
    const int* slots;
    int count;
};

// Indexed by the share number; with only three entries, shares 3 to 10 of the constant section
// have no strings.
constexpr StringShare kStringShares[] = {
    {kStringSlots0, static_cast<int>(std::size(kStringSlots0))},
    {kStringSlots1, static_cast<int>(std::size(kStringSlots1))},
    {kStringSlots2, static_cast<int>(std::size(kStringSlots2))},
};

}  // namespace

void assignStringVariables(ModelInstanceData* record, int n) {
    // Any n outside 0 to 2 returns at once, which is how the later constant shares assign nothing.
    if (n < 0 || n >= static_cast<int>(std::size(kStringShares))) return;
    const StringShare& share = kStringShares[n];
    // The slot serves both as the index of the text and as the target, e.g. share 2's first entry
    // writes kStringVariableTexts[26] into slot 26.
    for (int i = 0; i < share.count; ++i)
        setStringVariable(record, kStringVariableTexts[share.slots[i]], share.slots[i]);
}

}  // namespace altivex::drone
