// Multi-simulation tables: the token reader, the row reader and the row
// writer of the command-line main.
#include "runtime/control/multi_simulation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/model_interface.hpp"

namespace krt {

namespace {

// With this size the token reader's limit, the smaller of the buffer size less one and
// kMultiTokenMax, comes out at kMultiTokenMax, so the buffer never cuts a token shorter than the
// table allows.
constexpr std::size_t kTokenBuffer = kMultiTokenMax + 2;

// Tab, space, comma and semicolon all count as one kind of separator, and the reader skips any run
// of them.
bool isSeparator(int c) { return c == '\t' || c == ' ' || c == ',' || c == ';'; }
bool isLineBreak(int c) { return c == '\n' || c == '\r'; }

void error(const std::string& text) { aprint(KRT_ERROR, text.c_str()); }

// Opens a table by name, or takes the open descriptor of a name "#n"; an
// output by name only when it is a regular file (*refused says what it is).
FILE* openTable(const char* name, const char* mode, bool* owned, const char** refused) {
    *owned = false;
    *refused = nullptr;
    if (!name || !*name) return nullptr;
    // A name "#n" takes descriptor n. Only one to nine digits are accepted, so the number fits an
    // int, and anything else sets EBADF for the reported reason. For example, "#3" opens
    // descriptor 3, which is not owned, so closing later only flushes it.
    if (name[0] == '#') {
        const char* digits = name + 1;
        if (!*digits || std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 9) {
            errno = EBADF;
            return nullptr;
        }
        return fdopen(atoiC(digits), mode);
    }
    // Outputs go through the platform opener, which may refuse a name and say why in *refused.
    // Inputs use plain fopen.
    FILE* stream = mode[0] == 'w' ? krt::platform::openOutputFile(name, refused) : std::fopen(name, mode);
    *owned = stream != nullptr;
    return stream;
}

bool openOne(FILE** stream, bool* owned, const char* name, const char* mode) {
    const char* refused = nullptr;
    *stream = openTable(name, mode, owned, &refused);
    if (*stream) return true;
    // The reason text comes from the refusal if there is one, otherwise from errno.
    char reason[200];
    krt::platform::outputOpenReason(refused, errno, reason, sizeof reason);
    error(formatC("Multi-simulation: the file \"%s\" cannot be opened (%s).\n", name ? name : "", reason));
    return false;
}

// The streams in the order they must open: the output file only after both
// inputs, so that a missing input leaves no empty output behind.
bool openFiles(const char* inputFile, const char* headerFile, const char* outputFile, MultiSimState& s) {
    // The || chain stops at the first failure, and multiSimClose then releases whichever streams
    // were already open.
    if (!openOne(&s.input, &s.inputOwned, inputFile, "r") || !openOne(&s.header, &s.headerOwned, headerFile, "r") ||
        !openOne(&s.output, &s.outputOwned, outputFile, "w")) {
        multiSimClose(&s);
        return false;
    }
    return true;
}

// Reads the input header: 0, or -1 (reported).
int readInputHeader(MultiSimState& s, const InputRecord& record) {
    char token[kTokenBuffer];
    int read;
    // The header is read up to the first line end. Every token, including an ignored one, gets an
    // entry in inputMap, so the data columns stay aligned with the header columns.
    while ((read = multiSimReadToken(s.input, token, sizeof token, nullptr)) == kMultiTokenRead) {
        if (std::strcmp(token, "linearize:") == 0) {
            s.linearize = true;
            s.inputMap.push_back(kMultiInputLinearize);
            continue;
        }
        int entry = kMultiInputIgnored;
        // The lookup keeps the first matching name, so a duplicated parameter name maps to its
        // first entry.
        for (int i = 0; i < record.ni && record.names; ++i)
            if (record.names[i] && std::strcmp(record.names[i], token) == 0) {
                entry = i;
                break;
            }
        if (entry == kMultiInputIgnored) aprint(KRT_INFO, "Ignoring unknown parameter for multi-simulation\n");
        s.inputMap.push_back(entry);
    }
    // A line end or end of file finishes the header normally; only a token that is too long fails.
    return read == kMultiTokenTooLong ? -1 : 0;
}

// Reads the output header and writes the output file's header line: 0, or
// -1 (reported).
int readOutputHeader(MultiSimState& s) {
    char token[kTokenBuffer];
    int quoted = 0, read;
    while ((read = multiSimReadToken(s.header, token, sizeof token, &quoted)) == kMultiTokenRead) {
        // Output headers are joined with ';', and a token that was quoted in the header file is
        // written quoted again.
        if (!s.outputs.empty()) std::fputc(';', s.output);
        std::fprintf(s.output, quoted ? "\"%s\"" : "%s", token);
        MultiSimOutputColumn column{kMultiColumnUnknown, 0, 1};
        if (std::strcmp(token, "terminal") == 0) {
            s.terminal = true;
            column.group = kMultiColumnTerminal;
        } else if (std::strcmp(token, "time") == 0) {
            column.group = kMultiColumnTime;
        } else {
            int group = -1, element = 0, sign = 1;
            // The lookup fills group, element and sign. A group still below zero means the name is
            // unknown, and any negative sign is stored as -1.
            getVariableAllIndex(token, &group, &element, &sign);
            if (group < 0) {
                aprint(KRT_INFO, "Ignoring unknown output for multi-simulation\n");
                group = kMultiColumnUnknown;
            }
            column = {group, element, sign < 0 ? -1 : 1};
        }
        s.outputs.push_back(column);
    }
    std::fputc('\n', s.output);
    return read == kMultiTokenTooLong ? -1 : 0;
}

// Entry categories whose start values every row begins from again.
constexpr int kOutputEntry = 4, kAuxiliaryEntry = 6;
// These entries have their start values saved after the headers are read and restored before each
// later row.
bool keepsStartValue(const InitialValueEntry& e) { return e.category == kOutputEntry || e.category == kAuxiliaryEntry; }

// The next number of the table, over separators and line breaks: 1 read,
// 0 end of file, -1 an error (reported).
int readNumber(MultiSimState& s, const char* fileName, double* value) {
    char token[kTokenBuffer];
    // Line ends are skipped, so a row may span several lines. Only end of file or a stream error
    // stops the loop without a token.
    for (;;) {
        const int read = multiSimReadToken(s.input, token, sizeof token, nullptr);
        if (read == kMultiTokenTooLong) return -1;
        if (read == kMultiTokenRead) break;
        if (std::feof(s.input) || std::ferror(s.input)) return 0;
    }
    char* end = nullptr;
    errno = 0;
    *value = strtodC(token, &end);
    // The whole token must parse. For example, "1.5e3" gives 1500, but "1.5x" leaves end at 'x'
    // and is rejected. The message shows at most 40 characters of the token.
    if (end == token || *end != '\0') {
        error(formatC("Multi-simulation: \"%.40s\" in \"%s\" is not a number.\n", token, fileName));
        return -1;
    }
    return 1;
}

}  // namespace

int multiSimReadToken(FILE* stream, char* buffer, std::size_t bufferSize, int* quoted) {
    if (quoted) *quoted = 0;
    if (buffer && bufferSize > 0) buffer[0] = '\0';
    // The buffer and *quoted are cleared first, so a line-end result always leaves an empty token.
    if (!stream || !buffer || bufferSize < 2) return kMultiTokenLineEnd;
    int c = std::fgetc(stream);
    while (isSeparator(c)) c = std::fgetc(stream);
    if (c == EOF) return kMultiTokenLineEnd;
    if (isLineBreak(c)) {
        // Consecutive line breaks are swallowed, so "\r\n" or blank lines give one line end, and
        // the first character after them is pushed back.
        while (isLineBreak(c = std::fgetc(stream))) {
        }
        if (c != EOF) std::ungetc(c, stream);
        return kMultiTokenLineEnd;
    }
    // Inside quotes, separators and line breaks are part of the token; only a quote or end of file
    // ends it.
    const bool inQuotes = c == '"';
    if (inQuotes) {
        if (quoted) *quoted = 1;
        c = std::fgetc(stream);
    }
    // The longest token kept; one character more tells that it is too long.
    const std::size_t limit = std::min(bufferSize - 1, kMultiTokenMax);
    std::size_t n = 0;
    while (c != EOF && (inQuotes ? c != '"' : !(isSeparator(c) || isLineBreak(c)))) {
        // Reaching the limit is an error only when another token character follows. With a limit
        // of 3, "abc," is accepted, because ',' ends the loop first.
        if (n >= limit) {
            buffer[n] = '\0';
            error("Too long variable name for multi-simulation\n");
            return kMultiTokenTooLong;
        }
        buffer[n++] = static_cast<char>(c);
        c = std::fgetc(stream);
    }
    buffer[n] = '\0';
    if (inQuotes && c == '"') c = std::fgetc(stream);
    while (isSeparator(c)) c = std::fgetc(stream);
    if (c != EOF) std::ungetc(c, stream);
    return kMultiTokenRead;
}

int multiSimNextRow(const char* inputFile, const char* headerFile, const char* outputFile, InputRecord* record,
                    MultiSimState* state) {
    if (!record || !state) return -1;
    MultiSimState& s = *state;
    // The first call opens the files, reads both headers and saves the start values of the kept
    // entries in spare. Every later call restores those values before reading its row.
    if (!s.headersRead) {
        if (!openFiles(inputFile, headerFile, outputFile, s)) return -1;
        aprint(KRT_INFO, "Files opened\n");
        if (readInputHeader(s, *record) != 0 || readOutputHeader(s) != 0) {
            multiSimClose(&s);
            return -1;
        }
        s.headersRead = true;
        for (int i = 0; i < record->ni && record->entries; ++i)
            if (keepsStartValue(record->entries[i])) record->entries[i].spare = record->entries[i].value;
    } else {
        for (int i = 0; i < record->ni && record->entries; ++i)
            if (keepsStartValue(record->entries[i])) record->entries[i].value = record->entries[i].spare;
    }
    // multiSimClose clears the input, so each call after the table has ended returns 0.
    if (!s.input) return 0;  // the table ended before
    const int columns = static_cast<int>(s.inputMap.size());
    for (int k = 0; k < columns; ++k) {
        double value = 0.0;
        const int read = readNumber(s, inputFile, &value);
        // End of file before the first column is the normal end of the table; end of file in the
        // middle of a row is reported as a short row and returns -1.
        if (read == 0 && k > 0)
            error(formatC("Multi-simulation: the last row of \"%s\" has %d of %d values.\n", inputFile, k, columns));
        if (read <= 0) {
            multiSimClose(&s);
            return read == 0 && k == 0 ? 0 : -1;
        }
        // A linearize column's value is truncated to an int. Ignored columns and targets out of
        // range are read and dropped.
        const int target = s.inputMap[static_cast<std::size_t>(k)];
        if (target == kMultiInputLinearize)
            s.linearizeValue = static_cast<int>(value);
        else if (target >= 0 && target < record->ni && record->entries)
            record->entries[target].value = value;
    }
    // With no input columns at all, no row is ever produced.
    return columns > 0 ? 1 : 0;
}

int multiSimWriteRow(int success, MultiSimState* state, int endOfRun) {
    if (!state) return 0;
    MultiSimState& s = *state;
    if (endOfRun) aprint(KRT_INFO, "Completed one simulation.\n");
    // Without an output stream there is nothing to write, but the call still returns 1.
    if (!s.output) return 1;
    KorvaneThreadData* d = korvaneGetThreadData();
    const ControlState* c = d ? &d->simControl : nullptr;
    const double* dp = d ? workDoubles(d, d->model.slots.dp) : nullptr;
    for (std::size_t k = 0; k < s.outputs.size(); ++k) {
        const MultiSimOutputColumn& column = s.outputs[k];
        double value = 0.0;
        // Time is written even after a failed run, and the terminal column writes 1 for success
        // and 0 otherwise.
        if (column.group == kMultiColumnTime) {
            value = c ? c->T : 0.0;
        } else if (column.group == kMultiColumnTerminal) {
            value = success ? 1.0 : 0.0;
        } else if (success && c && c->signal) {
            // Positions and lengths of the groups in the signal vector and the parameters.
            const double* base = nullptr;
            int length = 0;
            switch (column.group) {
                // States and their derivatives both use nxMax as their length. Any other group,
                // such as 3, gives no base, so the column writes 0.
                case 0: base = c->signal + c->posX, length = c->nxMax; break;
                case 1: base = c->signal + c->posU, length = c->nu; break;
                case 2: base = c->signal + c->posY, length = c->ny; break;
                case 4: base = c->signal + c->posW, length = c->nw; break;
                case 5: base = c->signal + c->posXd, length = c->nxMax; break;
                case 6: base = dp, length = d->model.lengthDp; break;
                default: break;
            }
            // The index is checked against the group's length, and the sign is applied. For
            // example, with sign -1 and base[2] equal to 4.5, the column writes -4.5.
            if (base && column.index >= 0 && column.index < length) value = column.sign * base[column.index];
        }
        // The %.17g format is enough digits for a double to read back to the same value.
        fprintfC(s.output, k == 0 ? "%.17g" : ";%.17g", value);
    }
    std::fputc('\n', s.output);
    // A borrowed descriptor is flushed after every row so its data is written out even though this
    // code never closes it.
    if (endOfRun || !s.outputOwned) std::fflush(s.output);
    return 1;
}

void multiSimClose(MultiSimState* state) {
    if (!state) return;
    MultiSimState& s = *state;
    // Owned streams are closed and borrowed ones only flushed. Every pointer is nulled, so a
    // second call does nothing.
    const auto close = [](FILE*& stream, bool& owned) {
        if (stream && owned) std::fclose(stream);
        else if (stream) std::fflush(stream);
        stream = nullptr;
        owned = false;
    };
    close(s.input, s.inputOwned);
    close(s.header, s.headerOwned);
    close(s.output, s.outputOwned);
}

}  // namespace krt
