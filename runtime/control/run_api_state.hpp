// Instance fields of the model-run API: run targets, fixed-step bookkeeping,
// string-parameter copies, snapshot hooks and the Jacobian blocks kept for
// directional derivatives.
#pragma once

#include <cstdint>

struct InputRecord;

extern "C" {
// A caller's hook around snapshots; receives the run record.
typedef void (*KorvaneSnapshotHook)(InputRecord* record);
}

namespace krt {

// A string-parameter copy: at most 500 characters and the terminating zero.
inline constexpr int kStringCopySize = 501;

// The four blocks of the model's Jacobian at the current point, column-major:
// A = d(der)/dx (nx x nx), B = d(der)/du (nx x nu), C = dy/dx (ny x nx),
// D = dy/du (ny x nu), and the work vectors of the difference quotients.
struct JacobianBlocks {
    double* a;
    double* b;
    double* c;
    double* d;
    std::int32_t nx, nu, ny;       // the dimensions the blocks were made for
    std::int32_t workNx, workNy, workNz;  // lengths of the work vectors below
    double* plusDerivatives;       // nx
    double* plusOutputs;           // ny
    double* minusDerivatives;      // nx
    double* minusOutputs;          // ny
    double* baseDerivatives;       // nx, the values at the unperturbed point
    double* baseOutputs;           // ny
    double* plusIncrements;        // nx + nu
    double* minusIncrements;       // nx + nu
};

struct RunApiState {
    std::int32_t runPastStop;      // 1: run targets are not clamped to the stop time
    std::int32_t fixedStepState;   // 0 none, 1 base of KorvaneRun valid, 2 multiple found, 3 not-a-multiple told
    double fixedStepBase;          // time from which KorvaneRun adds up its steps
    char** stringCopies;           // string-parameter copies (embedded instances)
    std::int32_t stringCopyCount;
    KorvaneSnapshotHook loadSnapshotHook;
    KorvaneSnapshotHook saveSnapshotHook;
    double* snapshotTimeGrid;      // time vector of the last snapshot read
    JacobianBlocks jacobian;
    std::int32_t resultLost;       // 1 once a reset reported a lost result file: the instance ends failed
};

}  // namespace krt
