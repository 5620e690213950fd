// The four numbered message tables of the by-reference codes. Entry 0 of each
// table is the shared out-of-range text; entry k is message number
// first + k - 1.
#pragma once

namespace krt {

struct MessageTable {
    const char* const* texts;  // texts[0]: out-of-range text
    int first;                 // number of texts[1]
    int last;                  // number of the last entry
};

// Text of a number; an out-of-range number gives entry 0.
inline const char* messageText(const MessageTable& table, int number) {
    return (number >= table.first && number <= table.last) ? table.texts[number - table.first + 1]
                                                           : table.texts[0];
}

inline bool inRange(const MessageTable& table, int number) {
    return number >= table.first && number <= table.last;
}

extern const MessageTable kDserruTable;  // 1001 .. 1053: DSblock interface
#if !defined(KRT_VARIANT_ALTIVEX)
extern const MessageTable kRpderrTable;  // 1 .. 50: integrators
extern const MessageTable kDserrsTable;  // 1 .. 80: simulation driver
extern const MessageTable kDserrrTable;  // 1 .. 7: storage management, display lines
#endif

}  // namespace krt
