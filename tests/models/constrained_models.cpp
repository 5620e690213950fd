// A test model of the index-reduced kind (model kind 2): a pendulum of
// length 1 in x, y, u, v. The multiplier that keeps the mass on the circle
// is eliminated with the acceleration-level constraint, so the model states
// all four equations in the first group of the index-reduced form and the
// extrapolation method integrates them as they are. Outputs lambda and the
// drift x^2 + y^2 - 1.
#include "runtime/model/model_interface.hpp"
#include "tests/models/model_support.hpp"
#include "tests/models/test_models.hpp"

using testmodels::fLength;
using testmodels::setIuser;

namespace {

constexpr int kStates = 4;
constexpr int kOutputs = 2;
constexpr int kIndexReduced = 2;

void constrainedDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*,
                         int*, double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    if (*iopt == 2) {
        for (int i = 0; i < 3; ++i) info[i] = 0;
        for (int i = 0; i < 8; ++i) sig[i] = 0;
        for (int i = 0; i < 20; ++i) dim[i] = 0;
        info[0] = kIndexReduced;
        sig[0] = kStates;
        sig[2] = kOutputs;
        sig[5] = 1;
        dim[0] = kStates;
        dim[2] = kOutputs;
        dim[5] = 1;
        dim[8] = fLength(kStates, kOutputs, 0, 0, 0);
        dim[11] = kStates;  // every equation in the first group
    } else if (*iopt == 3) {
        testmodels::declarePendulumSignals();
        setIuser(iuser, kStates, kOutputs, 0, 0);
    } else if (*iopt == 4) {
        testmodels::startPendulum(x, dp);
    }
}

void constrainedDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*,
                        double* f, double* y, double*, double*, double*, int*, void*, int* result) {
    *result = 0;
    if (*opcode == 5) return;
    const double g = dp[0];
    const double lambda = testmodels::pendulumDerivatives(x, g, f);
    y[0] = lambda;
    y[1] = x[0] * x[0] + x[1] * x[1] - 1.0;
    if (*opcode != 7) *level = 4;
}

}  // namespace

extern "C" void constrainedPendulumModel(InterfaceBlock* block) {
    testmodels::fill(block, constrainedDsblock, constrainedDsblockb);
}
