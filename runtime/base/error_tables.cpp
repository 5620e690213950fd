#include "runtime/base/error_tables.hpp"

#include <cstddef>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/message_texts.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"

namespace {

constexpr std::size_t kExpansionSize = 2000;

// Values handed to texts by the wrappers that pass none of their own: enough
// zeros and blank fields for every placeholder a table text holds, so that no
// text reads past them.
constexpr int kNoInts[8] = {};
constexpr double kNoDoubles[8] = {};
constexpr char kBlankFields[] = "        ";  // eight fields of length 1

// A text buffer that never overflows: whatever would pass its end is cut.
class Expansion {
public:
    void append(const char* text, std::size_t n) {
        const std::size_t room = kExpansionSize - 1 - used_;
        if (n > room) n = room;
        std::memcpy(buffer_ + used_, text, n);
        used_ += n;
        buffer_[used_] = '\0';
    }
    void append(char c) { append(&c, 1); }
    template <typename T>
    void appendNumber(const char* format, T value) {
        char number[64];
        const int n = krt::snprintfC(number, sizeof number, format, value);
        if (n > 0) append(number, std::strlen(number));
    }
    const char* text() const { return buffer_; }

private:
    char buffer_[kExpansionSize] = "";
    std::size_t used_ = 0;
};

// One "%s" field of length L: trailing white space is dropped (a NUL met in
// that scan ends the field there), the first character always stays. A NUL
// inside the kept part ends it, so that it cannot cut the rest of the message.
void appendField(Expansion& out, const char* field, int length) {
    int end = length;
    for (int j = length - 1; j >= 1 && (field[j] == '\0' || krt::isspaceC(static_cast<unsigned char>(field[j])));
         --j)
        end = j;
    int n = 0;
    while (n < end && field[n] != '\0') ++n;
    out.append(field, static_cast<std::size_t>(n));
}

// Prints the table text of number; an out-of-range number prints entry 0
// with the number itself as its integer.
void printTableText(const krt::MessageTable& table, int kind, int number, const double* doubles,
                    const int* ints, const char* strings, int fieldLength) {
    if (!krt::inRange(table, number)) ints = &number;
    krt::dserrPrint(kind, "", krt::messageText(table, number), doubles, ints, strings, fieldLength);
}

}  // namespace

namespace krt {

void dserrPrint(int kind, const char* /*routine*/, const char* text, const double* doubles, const int* ints,
                const char* strings, int fieldLength) {
    Expansion out;
    for (const char* p = text; p && *p; ++p) {
        if (*p != '%') {
            out.append(*p);
            continue;
        }
        const char c = p[1];
        if (c == '\0') {  // a lone "%" at the end is copied
            out.append('%');
            break;
        }
        ++p;
        // A placeholder whose kind of value was not passed stays as it is.
        if ((c == 'd' && !ints) || (c == 'e' && !doubles) || (c == 's' && !strings)) {
            out.append('%');
            out.append(c);
        } else if (c == 'd') {
            out.appendNumber("%d", *ints++);
        } else if (c == 'e') {
            out.appendNumber("%e", *doubles++);
        } else if (c == 's') {
            if (fieldLength > 0) {
                appendField(out, strings, fieldLength);
                strings += fieldLength;
            } else {
                const std::size_t n = std::strlen(strings);
                out.append(strings, n);
                strings += n + 1;
            }
        } else {
            out.append('%');
            out.append(c);
        }
    }
    aprint(kind, out.text());
}

int dserru_(const int* kind, const int* number, const double* doubles, const int* ints, const char* strings,
            ftnlen fieldLength) {
    printTableText(krt::kDserruTable, *kind, *number, doubles, ints, strings, fieldLength);
    return 0;
}

int dserruNum_(const int* number, const char* /*description*/, const int* level) {
    const int kind = *level + 1;
    dserru_(&kind, number, kNoDoubles, kNoInts, kBlankFields, 1);
    return 0;
}

int dserruMsg_(const int* number, const char* /*description*/, const int* level, const int* ints,
               const void*, const double* doubles, const char* strings, const void*, const void*,
               const void*, const void*, const void*, const void*, ftnlen fieldLength) {
    const int kind = *level + 1;
    dserru_(&kind, number, doubles, ints, strings, fieldLength);
    return 0;
}

#if !defined(KRT_VARIANT_ALTIVEX)

int rpderr_(const int* number, const double* doubles, const int* ints) {
    const int n = *number;
    const int kind = (n == 34 || n == 36 || n == 50) ? KRT_WARNING : KRT_ERROR;
    printTableText(krt::kRpderrTable, kind, n, doubles, ints, kBlankFields, 1);
    return 1;
}

int dserrs_(const int* kind, const int* number, const double* doubles, const int* ints, const char* strings,
            ftnlen fieldLength) {
    printTableText(krt::kDserrsTable, *kind, *number, doubles, ints, strings, fieldLength);
    return 0;
}

int dserrr_(const int* kind, const int* number, const double* doubles, const int* ints, const char* strings,
            ftnlen fieldLength) {
    printTableText(krt::kDserrrTable, *kind, *number, doubles, ints, strings, fieldLength);
    return 0;
}

int dserrsDrv_(const int* number, const char* /*description*/, const int* level) {
    const int kind = *level + 1;
    KorvaneThreadData* d = korvaneGetThreadData();
    const double* values = d ? d->driver.messageValues : kNoDoubles;
    dserrs_(&kind, number, values, kNoInts, kBlankFields, 1);
    return 0;
}

int dserrsMsg_(const int* number, const char* /*description*/, const int* level, const int* ints,
               const void*, const double* doubles, const char* strings, const void*, const void*,
               const void*, const void*, const void*, ftnlen fieldLength) {
    const int kind = *level + 1;
    dserrs_(&kind, number, doubles, ints, strings, fieldLength);
    return 0;
}

int setErrorCode_(const int* code, const char* /*description*/) {
    if (KorvaneThreadData* d = korvaneGetThreadData()) d->lastErrorCode = *code;
    return 1;
}

int getErrorCode_(const int* flag, int* code, char* text, ftnlen textLength) {
    KorvaneThreadData* d = korvaneGetThreadData();
    *code = (*flag == 1 && d) ? d->lastErrorCode : 0;
    if (text && textLength > 0) std::memset(text, ' ', static_cast<std::size_t>(textLength));
    return 0;
}

int errorModeSet_(const int*) { return 0; }
int errorRoutineName_(const char* name, ftnlen nameLength) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (d && d->routineTagObserver && name) d->routineTagObserver(name, static_cast<int>(nameLength));
    return 0;
}
int errorModeReset_(const int*) { return 0; }

void displayBlank_(const int* count, const void*, const void*, int* status) {
    const int kind = KRT_INFO, emptyLine = 6;
    for (int i = 0; i < *count; ++i) dserrr_(&kind, &emptyLine, kNoDoubles, kNoInts, kBlankFields, 1);
    *status = 0;
}

void displayText_(const char* text, const void*, const void*, const void*, const void*, const void*,
                  int* status, ftnlen textLength) {
    const int kind = KRT_INFO, textLine = 7;
    // A text of length 0 is an empty line (not a NUL-terminated text to scan).
    if (textLength > 0)
        dserrr_(&kind, &textLine, kNoDoubles, kNoInts, text, textLength);
    else
        dserrr_(&kind, &textLine, kNoDoubles, kNoInts, "", 0);
    *status = 0;
}

void displayLines_(const int* count, const char* text, const void*, const void*, int* status,
                   ftnlen textLength) {
    displayBlank_(count, nullptr, nullptr, status);
    displayText_(text, nullptr, nullptr, nullptr, nullptr, nullptr, status, textLength);
}

void displayLines2_(const int* count, const char* text, const void*, const void*, int* status,
                    ftnlen textLength) {
    displayLines_(count, text, nullptr, nullptr, status, textLength);
}

void displayLinesIf_(const int* flags, const int* count, const char* text, const void*, const void*,
                     int* status, ftnlen textLength) {
    if (flags[0] == 1) displayLines_(count, text, nullptr, nullptr, status, textLength);
}

#endif  // !KRT_VARIANT_ALTIVEX

}  // namespace krt
