// A test model in residual form (model kind 1): a pendulum of length 1 in
// x, y, u, v and the multiplier lambda. The first four states are
// differential (the run-time subtracts der(x) from their f), the last one
// algebraic (f is its residual): the length constraint differentiated
// twice, so the DAE has index 1. The run-time declares the algebraic state
// without a name; the output lambda shows it.
#include "runtime/model/model_interface.hpp"
#include "tests/models/model_support.hpp"
#include "tests/models/test_models.hpp"

using testmodels::fLength;
using testmodels::setIuser;

namespace {

constexpr int kStates = 5;
constexpr int kDifferential = 4;

void pendulumDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*,
                      int*, double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    if (*iopt == 2) {
        for (int i = 0; i < 3; ++i) info[i] = 0;
        for (int i = 0; i < 8; ++i) sig[i] = 0;
        for (int i = 0; i < 20; ++i) dim[i] = 0;
        info[0] = 1;  // residual form
        sig[0] = kStates;
        sig[2] = 2;
        sig[5] = 1;
        dim[0] = kStates;
        dim[2] = 2;
        dim[5] = 1;
        dim[8] = fLength(kStates, 2, 0, 0, 0);
        dim[11] = kDifferential;
        dim[12] = kStates - kDifferential;
    } else if (*iopt == 3) {
        testmodels::declarePendulumSignals();
        setIuser(iuser, kStates, 2, 0, 0);
    } else if (*iopt == 4) {
        const double start[kStates] = {1.0, 0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < kStates; ++i) x[i] = start[i];
        for (int i = 0; i < kDifferential; ++i) blo3val(2, i + 1, start[i], 0.0, 0.0, 0.0, 1);
        dp[0] = 9.81;
        blo3val(1, 1, 9.81, 0.0, 0.0, 0.0, 1);
    }
}

void pendulumDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*,
                     double* f, double* y, double*, double*, double*, int*, void*, int* result) {
    *result = 0;
    if (*opcode == 5) return;
    const double g = dp[0];
    f[0] = x[2];
    f[1] = x[3];
    f[2] = -x[4] * x[0];
    f[3] = -x[4] * x[1] - g;
    f[4] = x[2] * x[2] + x[3] * x[3] - g * x[1] - x[4] * (x[0] * x[0] + x[1] * x[1]);
    y[0] = x[4];
    y[1] = x[0] * x[0] + x[1] * x[1] - 1.0;
    if (*opcode != 7) *level = 4;
}

}  // namespace

extern "C" void pendulumDaeModel(InterfaceBlock* block) { testmodels::fill(block, pendulumDsblock, pendulumDsblockb); }
