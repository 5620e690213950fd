// A stand-alone simulation program: one hand-written test model handed to
// the command-line main. KRT_MODEL names the model's fill function.
#include "runtime/control/main_program.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/event_helpers.hpp"
#include "runtime/model/event_log.hpp"
#include "tests/models/test_models.hpp"

namespace {

DsblockFunction g_ball = nullptr;

// The bouncing ball that ends the run with terminate() at its first bounce.
void terminatingBall(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp, int* ip,
                     int* lp, double* f, double* y, double* w, double* z, double* basicD, int* basicI, void* strpar,
                     int* result) {
    const double v = x ? x[1] : 0.0;
    g_ball(opcode, level, time, x, xd, u, dp, ip, lp, f, y, w, z, basicD, basicI, strpar, result);
    if (*opcode == 5 && x && v < 0.0 && x[1] > 0.0) *result = -999;
}

[[maybe_unused]] void terminatingBallModel(InterfaceBlock* block) {
    bouncingBallModel(block);
    g_ball = reinterpret_cast<DsblockFunction>(block->dsblock);
    block->dsblock = reinterpret_cast<KrtAnyFunction>(terminatingBall);
}

// The bouncing ball translated with event logging: it asks for the event
// log (word 1 of its basic integer record) and evaluates its relation
// h < 0 with the relation helper at every event iteration.
struct BallRelation {
    int value = 0;
    double offset = 0.0, signedEpsilon = 0.0;
} g_relation;

void eventLoggingBall(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp, int* ip,
                      int* lp, double* f, double* y, double* w, double* z, double* basicD, int* basicI,
                      void* strpar, int* result) {
    constexpr int kEventLogFlag = 2;
    if (*opcode == 0 && basicI) basicI[1] |= kEventLogFlag;
    if (*opcode == 5 && x) {
        int found = 0;
        ZrkLogEvents(1, *time, 0, nullptr, 0, 0.0);
        handleevent5("h < 0", "h", &g_relation.value, &g_relation.offset, &g_relation.signedEpsilon, 1e-10, x[0], 1,
                     kEventLogFlag, &found, nullptr, 1, 0, 0, 1e-10, 0, 1);
    }
    g_ball(opcode, level, time, x, xd, u, dp, ip, lp, f, y, w, z, basicD, basicI, strpar, result);
}

// The model's dimensions as its translator reports them: one relation.
void ballDimensions(void*, void*, void*, void*, void*, void*, void*, void*, void* relations, void*, void*) {
    *static_cast<int*>(relations) = 1;
}

[[maybe_unused]] void eventLoggingBallModel(InterfaceBlock* block) {
    bouncingBallModel(block);
    g_ball = reinterpret_cast<DsblockFunction>(block->dsblock);
    block->dsblock = reinterpret_cast<KrtAnyFunction>(eventLoggingBall);
    block->getDimensions = reinterpret_cast<KrtAnyFunction>(ballDimensions);
}

}  // namespace

int main(int argc, char** argv) {
    InterfaceBlock block;
    KRT_MODEL(&block);
    block.modelName = KRT_MODEL_NAME;
    return korvaneMainModel(argc, argv, &block);
}
