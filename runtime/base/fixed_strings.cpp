/*
 * Keyword lookup in lists of fixed-width, blank-padded entries, wrapping of long texts into
 * display lines, and filling of blank-padded output fields, all in the by-reference convention
 * where each text travels with its length. selectKeyword_ runs matchKeyword_ first and relies only
 * on the index it leaves behind. printWrapped_ takes its width from pageSize_ and sends each line
 * through displayLinesIf_, so the caller's flags and status pass straight through to the display
 * routines. The helpers copyBlankFilled and allBlank keep the padding rule: a shorter text is
 * filled with blanks, and trailing blanks never count as content.
 */
#include "runtime/base/fixed_strings.hpp"

#include <algorithm>
#include <cstring>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"

namespace krt {

// Walks back over trailing blanks but never below position 1. For example, "ab  " with length 4
// gives 2, and an all-blank field gives 1. A length of 0 or less skips the loop and also gives 1.
int trimmedLength(const char* text, int length) {
    int n = length;
    while (n > 1 && text[n - 1] == ' ') --n;
    return std::max(n, 1);
}

}  // namespace krt

#if !defined(KRT_VARIANT_ALTIVEX)

namespace {

constexpr int kPageLines = 25;
constexpr int kPageColumns = 80;
constexpr int kWrapFieldLength = 255;  // only this much of a wrapped text is printed
constexpr int kMinSegment = 15;        // a break is searched no closer than this to the segment start
constexpr const char* kBreakCharacters = ", .:;!+-_)*&";

// Copies source (sourceLength characters) into a field of fieldLength,
// blank-filled; a longer source is cut.
void copyBlankFilled(char* field, int fieldLength, const char* source, int sourceLength) {
    // A zero or negative length copies nothing, and because the fill starts at max(n, 0) the whole
    // field is still blanked. For example, "++++" into a field of 10 gives four plus signs and six
    // blanks.
    const int n = std::min(fieldLength, sourceLength);
    if (n > 0) std::memcpy(field, source, static_cast<std::size_t>(n));
    for (int i = std::max(n, 0); i < fieldLength; ++i) field[i] = ' ';
}

bool allBlank(const char* text, int length) {
    for (int i = 0; i < length; ++i)
        if (text[i] != ' ') return false;
    return true;
}

}  // namespace

namespace krt {

int matchKeyword_(const char* key, const char* list, const int* count, int* result, int* index,
                  ftnlen keyLength, ftnlen entryLength) {
    // The key takes part only up to its trimmed length, so "ls   " is looked up as "ls". A key
    // longer than an entry can match none of them.
    const int n = krt::trimmedLength(key, keyLength);
    const int e = entryLength;
    if (n > e) {  // longer than any entry: the index keeps its value
        *result = KRT_KEY_NONE;
        return 0;
    }
    int abbreviations = 0;
    for (int i = 1; i <= *count; ++i) {
        // Entries lie back to back, so entry i (1-based) starts (i - 1) * entryLength characters
        // into the list.
        const char* entry = list + static_cast<std::ptrdiff_t>(i - 1) * e;
        if (std::memcmp(key, entry, static_cast<std::size_t>(n)) != 0) continue;
        *index = i;
        // The key is a prefix of this entry. If the rest of the entry is not blank, it is only an
        // abbreviation. The index still moves here, so with exactly one abbreviation it already
        // points at that entry. For example, "ls" against "lsode1", "lsode2" and "lsodar" counts
        // three abbreviations and ends as ambiguous with index 0.
        if (n < e && !allBlank(entry + n, e - n)) {
            ++abbreviations;
            continue;
        }
        *result = KRT_KEY_EXACT;  // an exact match wins over abbreviations
        return 0;
    }
    if (abbreviations == 1) {
        *result = KRT_KEY_ABBREVIATION;
    } else {
        *index = 0;
        *result = abbreviations > 1 ? KRT_KEY_AMBIGUOUS : KRT_KEY_NONE;
    }
    return 0;
}

int selectKeyword_(char* key, const int* direction, const char* list, const int* count, int* index,
                   int* status, ftnlen keyLength, ftnlen entryLength) {
    *status = 0;
    int result = 0;
    // The result code is not used here; only the index decides, and it is 0 when the key matched
    // nothing or was ambiguous.
    matchKeyword_(key, list, count, &result, index, keyLength, entryLength);
    // A stale caller index past the list (possible only when the key is
    // longer than the entries) is treated as no match.
    if (*index <= 0 || *index > *count) {
        *status = 2;
        return 0;
    }
    if (*direction == 0) return 0;
    // Moves to the following entry, wrapping from the last to the first. With count 3, index 3
    // becomes 1 and index 1 becomes 2. The key is then overwritten with that entry, cut or
    // blank-filled to keyLength.
    if (*direction < 0) *index = *index < *count ? *index + 1 : 1;
    copyBlankFilled(key, keyLength, list + static_cast<std::ptrdiff_t>(*index - 1) * entryLength, entryLength);
    return 0;
}

int pageSize_(const void*, int* lines, int* columns) {
    *lines = kPageLines;
    *columns = kPageColumns;
    return 0;
}

int printWrapped_(const int* flags, const int* emptyLines, const char* text, const int* firstColumn,
                  const void*, const void*, int* status, ftnlen textLength) {
    int pageLines = 0, width = 0;
    pageSize_(nullptr, &pageLines, &width);
    const int c0 = *firstColumn;
    // With a first column outside 1 .. 80 there is no room to indent continuation lines, so the
    // text goes out unwrapped as a single line.
    if (c0 < 1 || c0 > width) {
        krt::displayLinesIf_(flags, emptyLines, text, nullptr, nullptr, status, textLength);
        return 0;
    }
    char field[kWrapFieldLength];
    copyBlankFilled(field, kWrapFieldLength, text, textLength);
    const int n = krt::trimmedLength(field, kWrapFieldLength);

    // Positions are 1-based: the segment runs from s to its end, at most to e.
    int s = c0;
    int e = width;
    bool first = true;
    const int noEmptyLines = 0;
    char line[kWrapFieldLength + kPageColumns];
    for (;;) {
        int end = e;
        if (n <= e) {
            end = n;
        } else {
            for (int j = e; j >= s + kMinSegment; --j) {
                // The break character itself stays at the end of the line, because end is its own
                // position.
                if (std::strchr(kBreakCharacters, field[j - 1])) {
                    end = j;
                    break;
                }
            }
        }
        int used = 0;
        if (first) {
            std::memcpy(line, field, static_cast<std::size_t>(end));
            used = end;
        } else {
            std::memset(line, ' ', static_cast<std::size_t>(c0 - 1));
            std::memcpy(line + c0 - 1, field + s - 1, static_cast<std::size_t>(end - s + 1));
            used = c0 - 1 + end - s + 1;
        }
        // Only the first line gets the caller's leading empty lines; continuation lines are passed
        // zero.
        krt::displayLinesIf_(flags, first ? emptyLines : &noEmptyLines, line, nullptr, nullptr, status, used);
        first = false;
        if (*status > 0 || end >= n) break;
        s = end + 1;
        // A continuation line holds c0 - 1 blanks plus positions s .. e, which is 80 characters in
        // all. For example, with c0 = 11 and a first line ending at 80: s = 81, e = 150, giving 10
        // blanks plus 70 text characters.
        e = width + end - c0 + 1;  // continuation line with its indentation: at most width characters
    }
    return 0;
}

int markerText_(const int* flag, char* text, int* used, ftnlen textLength) {
    if (*flag != 0) {
        copyBlankFilled(text, textLength, "++++", 4);
        *used = std::min(textLength, 4);
    } else {
        // A blank field counts as one used character, the same minimum that trimmedLength keeps.
        copyBlankFilled(text, textLength, "", 0);
        *used = 1;
    }
    return 0;
}

void dsblockNameOf_(const int* block, char* name, int* errorFlag, ftnlen nameLength) {
    // Only block 1 has a name. For any other number the name field is left untouched, and
    // errorFlag is set but never cleared here.
    if (*block == 1) {
        copyBlankFilled(name, nameLength, "dsblock ", 8);
        return;
    }
    *errorFlag = 1;
    const int kind = KRT_ERROR, number = 1010;
    const int values[2] = {*block, 1};  // the number and the highest block number
    const double noDouble = 0.0;
    krt::dserru_(&kind, &number, &noDouble, values, " ", 1);
}

int reportNoInputs_(const void*, const void*, const void*, int* status) {
    const KorvaneThreadData* d = korvaneGetThreadData();
    // Missing thread data counts as a model without inputs.
    const bool hasInputs = d && d->driver.nInputs > 0;
    const char* text = hasInputs ? "... All U signals are zero." : "... No signal U defined";
    const int noEmptyLines = 0;
    krt::displayLines_(&noEmptyLines, text, nullptr, nullptr, status, static_cast<ftnlen>(std::strlen(text)));
    return 0;
}

int clearFlag_(int* flag) {
    *flag = 0;
    return 0;
}

int showParameters_(const void*, const void*, const void*, const void*) { return 0; }
int showSignals_(const void*, const void*, const void*, const void*) { return 0; }
void* showTableEntry_(const void*, const void*, const void*, const void*) { return nullptr; }

}  // namespace krt

#endif  // !KRT_VARIANT_ALTIVEX
