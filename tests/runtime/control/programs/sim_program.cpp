// A stand-alone simulation program: one hand-written test model handed to
// the command-line main. KRT_MODEL names the model's fill function.
#include "runtime/control/main_program.hpp"
#include "runtime/model/dsblock.hpp"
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

}  // namespace

int main(int argc, char** argv) {
    InterfaceBlock block;
    KRT_MODEL(&block);
    block.modelName = KRT_MODEL_NAME;
    return korvaneMainModel(argc, argv, &block);
}
