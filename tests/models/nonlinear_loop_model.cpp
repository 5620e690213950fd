// A model with a nonlinear algebraic loop solved by the run-time's Newton
// solver inside its equations: x' = -z, where z solves z + z^3 = x; output z.
#include "runtime/model/model_interface.hpp"
#include "runtime/solvers/newton_entries.hpp"
#include "tests/models/model_support.hpp"
#include "tests/models/test_models.hpp"

namespace {

// The loop's solver arrays and counters. A generated model keeps them in its
// own data; the test programs run one instance, so one record serves.
struct LoopSystem {
    double z = 1.0;  // start value of each solve: the last solution
    double jac = 0.0;
    double rwork[krt::newtonRealWorkLength(1)] = {};
    int iwork[krt::newtonIntWorkLength(1)] = {};
    int calls[1] = {0}, jacs[1] = {0};
    int reported = 0;
};
LoopSystem g_loop;

// Solves z + z^3 = x by reverse communication; false when it fails.
bool solveLoop(double x, double time, int flags) {
    static const char* const names[] = {"z"};
    LoopSystem& s = g_loop;
    double z = s.z;
    double r = z + z * z * z - x;
    int status = 0, info = 0, failed = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        vtrnon8_(&status, 1, 1, &z, &r, &s.jac, nullptr, nullptr, 0, 1e-12, 1e-12, &info, s.rwork,
                 krt::newtonRealWorkLength(1), s.iwork, flags, 0, 1, time, s.calls, s.jacs, 1, names, nullptr,
                 &failed, "Tag: simulation.nonlinear[1]", 1, &s.reported, 0, nullptr);
        if (status <= 0) break;
        if (status == 2)
            s.jac = 1.0 + 3.0 * z * z;
        else
            r = z + z * z * z - x;
    }
    if (info != 1 || failed) return false;
    s.z = z;
    return true;
}

void loopDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double*, int*, int*,
                  double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    if (*iopt == 2) {
        for (int i = 0; i < 3; ++i) info[i] = 0;
        for (int i = 0; i < 8; ++i) sig[i] = 0;
        for (int i = 0; i < 20; ++i) dim[i] = 0;
        sig[0] = 1;
        sig[2] = 1;
        dim[0] = 1;
        dim[2] = 1;
        dim[8] = testmodels::fLength(1, 1, 0, 0, 0);
        dim[11] = 1;
    } else if (*iopt == 3) {
        blo3sx_("x", "state", 1, 5);
        blo3sd_("der(x)", "derivative of x", 6, 15);
        blo3sy_("z", "root of z + z^3 = x", 1, 19);
        testmodels::setIuser(iuser, 1, 1, 0, 0);
    } else if (*iopt == 4) {
        x[0] = 2.0;
        blo3val(2, 1, 2.0, 0.0, 0.0, 0.0, 1);
    }
}

void loopDsblock(int* opcode, int* level, double* time, double* x, double*, double*, double*, int*, int*, double* f,
                 double* y, double*, double*, double*, int*, void*, int* result) {
    *result = 0;
    if (*opcode == 5) return;
    if (!solveLoop(x[0], time ? *time : 0.0, 0)) {
        *result = -1;
        return;
    }
    f[0] = -g_loop.z;
    y[0] = g_loop.z;
    if (*opcode != 7) *level = 4;
}

}  // namespace

void nonlinearLoopModel(InterfaceBlock* block) { testmodels::fill(block, loopDsblock, loopDsblockb); }
