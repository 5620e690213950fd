/*
 * Reports Boolean changes from compiled models: the two values are compared, the sign of the flags
 * word picks which bit enables reporting, and a reported change goes to the event log as a
 * relation row and to the messages as a blank-padded line.
 */
#include "runtime/model/boolean_log.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/base/messages.hpp"
#include "runtime/model/event_log.hpp"

namespace {

constexpr int kLineLength = 200;
constexpr int kReportNegative = 4;
constexpr int kReportPositive = 2;

// Appends text to the blank-padded line at position *at, never beyond it.
void put(char* line, int* at, const char* text, int length) {
    const int n = std::max(0, std::min(length, kLineLength - *at));
    std::memcpy(line + *at, text, static_cast<std::size_t>(n));
    *at += n;
}

}  // namespace

extern "C" {

int booleanchanged_(const char* name, const int* oldValue, const int* newValue, int* flags, int* changed,
                    ftnlen nameLength) {
    bool negative = false;
    if (flags) {
        negative = *flags < 0;
        // The flags come back non-negative even when nothing changed; INT_MIN becomes INT_MAX
        // because its negation overflows.
        if (negative) *flags = *flags == INT_MIN ? INT_MAX : -*flags;
    }
    if (*newValue == *oldValue) return 0;
    *changed = 1;
    if (!flags) return 0;
    // Example: -4 reports (4 has bit 4), -2 does not, and 2 and 6 both do.
    if (!(*flags & (negative ? kReportNegative : kReportPositive))) return 0;

    // The name is blank-padded with an explicit length: the row gets a
    // terminated copy without its trailing blanks.
    const int length = name ? std::max(0, nameLength) : 0;
    std::string trimmed(name ? name : "", static_cast<std::size_t>(length));
    // For an empty or all-blank name, npos + 1 wraps to 0 and the whole string is erased.
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    const bool value = *newValue != 0;
    ZrkLogEvents(krt::kEventLogDetail, 0.0, krt::kEventKindRelation, trimmed.c_str(), value ? 1 : 0,
                      value ? 1.0 : 0.0);

    char line[kLineLength];
    std::memset(line, ' ', sizeof line);
    int at = 0;
    put(line, &at, "Variable ", 9);
    put(line, &at, name ? name : "", length);
    put(line, &at, " changed to ", 12);
    // Both texts are six characters, so the line has the same length for either value.
    put(line, &at, value ? "true. " : "false.", 6);
    krt::printTrimmed(line, kLineLength);
    return 0;
}

}  // extern "C"
