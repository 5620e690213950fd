// Instance state of the result file during a run and of the driver words
// that a value changed from outside the run marks.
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
    std::int64_t rowsEnd;            // file offset just after the last complete row
};

// Driver words touched by a value set after initialisation. The integration
// driver owns their meaning: at its next call it restarts the method when
// pendingStatus is 1 (unless it is just after its start point), and runs an
// event step when eventPending is 1, counting it in externalChanges when
// stepEventNow marks it as an external change; it clears the words it handled.
struct ExternalChangeWords {
    double* scaledStates;            // the driver's scaled states Y, nx values, or null
    double* scaledDerivatives;       // the driver's scaled derivatives YPRIME, or null
    std::int32_t derivativeMode;     // 1 when the driver keeps scaled derivatives
    std::int32_t action;             // driver action; 2 just after the start point
    std::int32_t pendingStatus;      // 1: restart the method at the next call
    std::int32_t stepEventNow;       // 1: the pending event is an external change
    std::int32_t eventPending;       // 1: the next call runs the event step
    std::int32_t externalChanges;    // external changes handled by the driver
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
