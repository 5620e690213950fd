// Multi-simulation files of the command-line main: one simulation per row of
// the input table ("multIn.csv"), one result row per simulation in the
// output file ("multOut.csv") with the columns the output header
// ("multOutHeader.csv") names.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "runtime/base/input_file.hpp"

namespace krt {

// Codes of special output columns and of special input columns.
inline constexpr int kMultiColumnUnknown = -1;
inline constexpr int kMultiColumnTerminal = -2;
inline constexpr int kMultiColumnTime = -3;
inline constexpr int kMultiInputIgnored = -1;
inline constexpr int kMultiInputLinearize = -2;

// Longest name or number a table holds, in characters.
inline constexpr std::size_t kMultiTokenMax = 898;

struct MultiSimOutputColumn {
    int group;   // signal group 0..6, or one of the codes above
    int index;   // element in the group (0-based)
    int sign;    // +1, or -1 for a negated alias
};

// The state of one multi-simulation: its three streams, the input column
// map, the output columns and the flags of the headers.
struct MultiSimState {
    FILE* input = nullptr;
    FILE* header = nullptr;
    FILE* output = nullptr;
    bool inputOwned = false, headerOwned = false, outputOwned = false;  // opened by name: closed here
    bool headersRead = false;
    bool terminal = false;   // the output header has a "terminal" column
    bool linearize = false;  // the input header has a "linearize:" column
    int linearizeValue = 0;  // that column's value in the current row
    std::vector<int> inputMap;  // entry index, kMultiInputIgnored or kMultiInputLinearize
    std::vector<MultiSimOutputColumn> outputs;
};

// Token reader results.
inline constexpr int kMultiTokenRead = 1;
inline constexpr int kMultiTokenLineEnd = 0;  // a line break, or the end of the file
inline constexpr int kMultiTokenTooLong = -1;

// Reads one token (separators: tabs, blanks, commas, semicolons; a token in
// double quotes may hold them and line breaks) into buffer (at least
// kMultiTokenMax + 2 bytes). quoted (may be null) tells a quoted token.
int multiSimReadToken(FILE* stream, char* buffer, std::size_t bufferSize, int* quoted);

// Reads the next row of the input table into the run record: 1 a row was
// read, 0 the table ended, -1 an error (reported: a file that cannot be
// opened, an over-long token, a number that cannot be read, an incomplete
// last row). The first call opens the files and reads the headers; the
// output file is opened only once both inputs are open.
int multiSimNextRow(const char* inputFile, const char* headerFile, const char* outputFile, InputRecord* record,
                    MultiSimState* state);
// Writes one result row of the current instance; 0 for a null state, else 1.
int multiSimWriteRow(int success, MultiSimState* state, int endOfRun);
// Closes the streams opened by name.
void multiSimClose(MultiSimState* state);

}  // namespace krt
