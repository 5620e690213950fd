// The protocol every equation chunk keeps: a chunk works only while no
// restart is pending and the status is 0 or terminate(); it continues the
// section whose gate is open in the record's sectionActive; at its end it
// passes a non-zero model status on to QiErr. Sections open by storing their
// gate in sectionActive.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "runtime/base/protocol_codes.hpp"

namespace altivex {

// runState of a reset model; no level gate opens while it holds.
inline constexpr int kRunStateReset = -1;

// The gate at the top of the driver and of every chunk.
inline bool chunkMayRun(const EquationFrame& f) {
    return f.data->restartFlag == 0 && (*f.status == krt::kResultOk || *f.status == krt::kResultTerminate);
}

// The tail of every chunk, also when its gate failed.
inline void chunkTail(EquationFrame& f) {
    if (f.data->modelStatus != 0) *f.status = f.data->modelStatus;
}

// The init-call test: an initialisation is in progress. Each success marks a
// discrete change, so an initialisation always runs another pass.
inline bool initCall(ModelInstanceData* d) {
    if (d->initFlag != 1) return false;
    d->discreteChanged = 1;
    return true;
}

// Gate of equation level k (1 outputs, 2 derivatives, 3 all auxiliaries).
inline int levelGate(const EquationFrame& f, int k) {
    const int request = *f.request;
    return ((request >= k && *f.level < k) || f.data->eventFlag || request == krt::kRequestCrossings) &&
           f.data->runState != kRunStateReset;
}

// Opens level k when its gate holds: stores the gate and the level.
inline bool openLevel(EquationFrame& f, int k) {
    f.data->sectionActive = levelGate(f, k);
    if (f.data->sectionActive) *f.level = k;
    return f.data->sectionActive != 0;
}

// One chunk: fn runs only while the chunk gate holds; the tail always.
template <typename Body>
void runChunk(EquationFrame& f, Body&& body) {
    if (chunkMayRun(f)) body();
    chunkTail(f);
}

}  // namespace altivex
