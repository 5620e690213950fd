/*
 * modelEquations opens the constant section only on an initialisation call before a further pass,
 * stores its share 0 and hands over to equationDriver, which runs every chunk of kChunks in array
 * order; both copy a non-zero model status into *f.status.
 */
#include "fmu/model/equations/equation_driver.hpp"

#include "fmu/model/equations/constant_section.hpp"
#include "fmu/model/equations/equation_chunks.hpp"
#include "fmu/model/structure/section_protocol.hpp"

namespace altivex::drone {

namespace {

using Chunk = void (*)(EquationFrame&);

// The position in this array is the evaluation order; each chunk relies on the gates that earlier
// chunks stored.
constexpr Chunk kChunks[kEquationChunks] = {
    equationChunk01, equationChunk02, equationChunk03, equationChunk04, equationChunk05, equationChunk06,
    equationChunk07, equationChunk08, equationChunk09, equationChunk10, equationChunk11, equationChunk12,
    equationChunk13, equationChunk14, equationChunk15, equationChunk16, equationChunk17, equationChunk18,
    equationChunk19, equationChunk20, equationChunk21, equationChunk22, equationChunk23, equationChunk24,
    equationChunk25, equationChunk26, equationChunk27, equationChunk28, equationChunk29, equationChunk30,
    equationChunk31, equationChunk32, equationChunk33, equationChunk34, equationChunk35, equationChunk36,
    equationChunk37,
};

}  // namespace

void modelEquations(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    d->sectionActive = 1;
    // Replaces the 1 just stored: the gate holds only when initCall is true and runState is below
    // kRunFurtherPass.
    d->sectionActive = initCall(d) && d->runState < krt::kRunFurtherPass;
    if (d->sectionActive) {
        *f.level = 0;
        storeConstants(f.auxiliaries, kConstantSection[0]);
        assignStringVariables(d, 0);
    }
    equationDriver(f);
    if (d->modelStatus != 0) *f.status = d->modelStatus;
}

void equationDriver(EquationFrame& f) {
    // When chunkMayRun refuses, no chunk runs at all, but the status hand-over below still
    // happens.
    if (chunkMayRun(f))
        for (Chunk chunk : kChunks) chunk(f);
    if (f.data->modelStatus != 0) *f.status = f.data->modelStatus;
}

}  // namespace altivex::drone
