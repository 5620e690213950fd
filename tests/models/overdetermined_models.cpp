// A test model in index-reduced (HDAE) form (model kind 2): the pendulum of
// length 1 in x, y, u, v with the multiplier eliminated,
//   x' = u, y' = v, u' = -lambda x, v' = -lambda y - g,
//   lambda = (u^2 + v^2 - g y) / (x^2 + y^2),
// and its two invariants as constraint groups: the position constraint
// x^2 + y^2 - 1 (group 4) and the velocity constraint x u + y v (group 5).
// The equations follow each other in f: four derivatives, then the two
// constraint residuals.
#include "runtime/model/model_interface.hpp"
#include "tests/models/model_support.hpp"
#include "tests/models/test_models.hpp"

using testmodels::fLength;
using testmodels::setIuser;

namespace {

constexpr int kStates = 4;
constexpr int kOutputs = 3;
constexpr int kEquations = 6;  // NF1 + NF4 + NF5
constexpr int kHdaeForm = 2;

void hdaePendulumDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*,
                          int*, double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    if (*iopt == 2) {
        for (int i = 0; i < 3; ++i) info[i] = 0;
        for (int i = 0; i < 8; ++i) sig[i] = 0;
        for (int i = 0; i < 20; ++i) dim[i] = 0;
        info[0] = kHdaeForm;
        sig[0] = kStates;
        sig[2] = kOutputs;
        sig[5] = 1;
        dim[0] = kStates;
        dim[2] = kOutputs;
        dim[5] = 1;
        dim[8] = fLength(kEquations, kOutputs, 0, 0, 0);
        dim[11] = kStates;  // NF1: the derivatives
        dim[14] = 1;        // NF4: position constraint
        dim[15] = 1;        // NF5: velocity constraint
    } else if (*iopt == 3) {
        testmodels::declarePendulumStates();
        blo3sy_("lambda", "multiplier", 6, 10);
        blo3sy_("drift", "x^2 + y^2 - 1", 5, 13);
        blo3sy_("vdrift", "x*u + y*v", 6, 9);
        blo3pd_("g", "gravity", 1, 7);
        setIuser(iuser, kStates, kOutputs, 0, 0);
    } else if (*iopt == 4) {
        testmodels::startPendulum(x, dp);
    }
}

void hdaePendulumDsblock(int* opcode, int* level, double*, double* x, double*, double*, double* dp, int*, int*,
                         double* f, double* y, double*, double*, double*, int*, void*, int* result) {
    *result = 0;
    if (*opcode == 5) return;
    const double g = dp[0];
    const double lambda = testmodels::pendulumDerivatives(x, g, f);
    f[4] = x[0] * x[0] + x[1] * x[1] - 1.0;
    f[5] = x[0] * x[2] + x[1] * x[3];
    y[0] = lambda;
    y[1] = f[4];
    y[2] = f[5];
    if (*opcode != 7) *level = 4;
}

}  // namespace

extern "C" void hdaePendulumModel(InterfaceBlock* block) {
    testmodels::fill(block, hdaePendulumDsblock, hdaePendulumDsblockb);
}
