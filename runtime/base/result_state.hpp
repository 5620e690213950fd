// Instance state of the result file during a run and the run-API words that
// a value changed from outside the run marks.
#pragma once

#include <cstdint>

#include "runtime/base/amat.hpp"

struct Trajectory;

namespace krt {

// The result-file writer: "data_2" of the result trajectory is streamed one
// row per output point.
struct ResultFileWriter {
    AmatWriteFile resultFile;        // the open result file with its patch state
    float* resultRowReal;            // nResultColumns floats (lprec 0)
    double* resultRowDouble;         // nResultColumns doubles (lprec 1, real-time layer)
    std::int32_t resultFileOpen;     // 1 after a successful resultOpen
    Trajectory* resultTrajectory;    // belongs to the signal registry
    std::int32_t nResultColumns;     // columns of "data_2": time and the varying signals
    std::int32_t* resultColumnMap;   // column c -> position in the signal vector (owned by the registry)
    std::int32_t resultRowWritten;   // 1 once a row was written, or when no file is wanted
    std::int32_t writeFailed;        // 1 once a row did not reach the file; the close reports it
    std::int64_t rowsEnd;            // file offset just after the last complete row
    char* checkedName;               // the file's name made absolute at the open: still its name at the close?
    void (*releaseSelection)(void);  // given with the selection when the file was opened
    // Binary files: rows not yet in the file, written with their count at
    // most every kResultPublishMillis (and at the end).
    unsigned char* pendingRows;      // pendingCapacity rows
    std::int32_t pendingCount;       // rows waiting in pendingRows
    std::int32_t pendingCapacity;
    std::int32_t rowBytes;           // bytes of one row in the file
    std::uint64_t publishedAt;       // monotonic milliseconds of the last write to the file
};

// Run-API words that a value set from outside the run marks.
struct ExternalChangeWords {
    std::int32_t inputChanged;       // an input got a new value; outputs are stale
    std::int32_t jacobianStale;      // 1: the Jacobian blocks are computed afresh
};

// The tables of the result file chosen from the signal registry: lent to
// the result trajectory while the file is open.
struct ResultSelection {
    Trajectory* trajectory;          // "name", "description", "dataInfo", "data_1", "data_2"
    const char** names;              // one row per stored signal; row 1 the abscissa
    const char** descriptions;
    std::int32_t* dataInfo;          // rows x 4, column by column
    std::int32_t* columnMap;         // data_2 column -> signal-vector position
};

struct ResultAndValueState {
    ResultFileWriter result;
    ResultSelection selection;
    ExternalChangeWords change;
};

}  // namespace krt
