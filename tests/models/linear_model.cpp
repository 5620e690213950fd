// A linear model with known matrices, in the variants the derivative and
// linearisation tests need, and a static gain whose only state is the
// run-time's dummy state.
//   x' = A x + B u,  y = C x + D u
//   A = [-1 2; -3 -4], B = [0.5; 1], C = [1 -1], D = [d], d a parameter (2)
#include <atomic>

#include "runtime/model/model_interface.hpp"
#include "tests/models/model_support.hpp"
#include "tests/models/test_models.hpp"

namespace {

std::atomic<long> g_evaluations{0};

// The matrices the analytic Jacobian request asks the model to fill.
struct JacobianSeeds {
    double* a = nullptr;
    double* b = nullptr;
    double* c = nullptr;
    double* d = nullptr;
};
thread_local JacobianSeeds t_seeds;

void registerSeeds(int, double* a, double* b, double* c, double* d, int, int, int, double*, int*, int*, int) {
    t_seeds = {a, b, c, d};
}

void clear(int* info, int* sig, int* dim) {
    for (int i = 0; i < 3; ++i) info[i] = 0;
    for (int i = 0; i < 8; ++i) sig[i] = 0;
    for (int i = 0; i < 20; ++i) dim[i] = 0;
}

void describe(int* iopt, int* info, int* sig, int* dim, double* x, double* dp, int* iuser, int analytic) {
    if (*iopt == 2) {
        clear(info, sig, dim);
        info[2] = analytic;
        sig[0] = 2;
        sig[1] = 1;
        sig[2] = 1;
        sig[5] = 1;
        dim[0] = 2;
        dim[1] = 1;
        dim[2] = 1;
        dim[5] = 1;
        dim[8] = testmodels::fLength(2, 1, 0, 0, 0);
        dim[11] = 2;
    } else if (*iopt == 3) {
        blo3sx_("x1", "first state", 2, 11);
        blo3sx_("x2", "second state", 2, 12);
        blo3sd_("der(x1)", "", 7, 0);
        blo3sd_("der(x2)", "", 7, 0);
        blo3su_("u", "input", 1, 5);
        blo3sy_("y", "output", 1, 6);
        blo3pd_("d", "feed-through gain", 1, 17);
        testmodels::setIuser(iuser, 2, 1, 0, 0);
    } else if (*iopt == 4) {
        x[0] = 1.0;
        x[1] = 0.0;
        dp[0] = 2.0;
        blo3val(2, 1, 1.0, 0.0, 0.0, 0.0, 1);
        blo3val(2, 2, 0.0, 0.0, 0.0, 0.0, 1);
        blo3val(5, 1, 0.0, 0.0, 0.0, 0.0, 1);
        blo3val(1, 1, 2.0, 0.0, 0.0, 0.0, 1);
    }
}

void numericDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*, int*,
                     double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    describe(iopt, info, sig, dim, x, dp, iuser, 0);
}

void analyticDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*, double* dp, int*,
                      int*, double*, int* iuser, void*, int* ierr) {
    *ierr = 0;
    describe(iopt, info, sig, dim, x, dp, iuser, 1);
}

void linearDsblock(int* opcode, int* level, double*, double* x, double*, double* u, double* dp, int*, int*, double* f,
                   double* y, double*, double*, double*, int*, void*, int* result) {
    *result = 0;
    if (*opcode == 5) return;
    ++g_evaluations;
    f[0] = -x[0] + 2.0 * x[1] + 0.5 * u[0];
    f[1] = -3.0 * x[0] - 4.0 * x[1] + u[0];
    y[0] = x[0] - x[1] + dp[0] * u[0];
    if (t_seeds.a) {
        const double a[4] = {-1.0, -3.0, 2.0, -4.0};  // column-major
        for (int i = 0; i < 4; ++i) t_seeds.a[i] = a[i];
        if (t_seeds.b) t_seeds.b[0] = 0.5, t_seeds.b[1] = 1.0;
        if (t_seeds.c) t_seeds.c[0] = 1.0, t_seeds.c[1] = -1.0;
        if (t_seeds.d) t_seeds.d[0] = dp[0];
    }
    if (*opcode != 7) *level = 4;
}

// Column groups of the combined columns x1, x2, u: the first group of the
// structure has one empty list; then one group per column, with row maps of
// both types.
int g_groups[] = {1, 0, 3, 1, 1, 1, 2, 1, 3, 0};
int g_rowsOfColumn1[] = {1, 1, 1};
int g_rowsOfColumn2[] = {1, 2, 3, 1, 2, 3};  // one block: column 2, 3 rows
int g_rowsOfColumn3[] = {3, 3, 3};
struct RowMap {
    long long type;
    int* map;
};
RowMap g_rowMaps[] = {{0, nullptr}, {0, g_rowsOfColumn1}, {1, g_rowsOfColumn2}, {0, g_rowsOfColumn3}};
thread_local double t_jacobianBase[3];

// ---- static gain: y = 3 u, no states of its own ---------------------------

void gainDsblockb(int* iopt, int* info, int* sig, int* dim, double*, double*, double*, double*, int*, int*, double*,
                  int* iuser, void*, int* ierr) {
    *ierr = 0;
    if (*iopt == 2) {
        clear(info, sig, dim);
        sig[0] = 1;
        sig[1] = 1;
        sig[2] = 1;
        dim[0] = 1;
        dim[1] = 1;
        dim[2] = 1;
        dim[8] = testmodels::fLength(1, 1, 0, 0, 0);
    } else if (*iopt == 3) {
        blo3su_("u", "input", 1, 5);
        blo3sy_("y", "3 u", 1, 3);
        testmodels::setIuser(iuser, 1, 1, 0, 0);
    }
}

void gainDsblock(int* opcode, int* level, double*, double*, double*, double* u, double*, int*, int*, double* f,
                 double* y, double*, double*, double*, int*, void*, int* result) {
    *result = 0;
    if (*opcode == 5) return;
    f[0] = 0.0;
    y[0] = 3.0 * u[0];
    if (*opcode != 7) *level = 4;
}

}  // namespace

extern "C" {

void linearModel(InterfaceBlock* block) { testmodels::fill(block, linearDsblock, numericDsblockb); }

void linearAnalyticModel(InterfaceBlock* block) {
    testmodels::fill(block, linearDsblock, analyticDsblockb);
    block->seedRegistration = reinterpret_cast<KrtAnyFunction>(registerSeeds);
}

void linearGroupedModel(InterfaceBlock* block) {
    linearModel(block);
    block->jacobianGroups = g_groups;
    block->jacobianRowMaps = g_rowMaps;
    block->jacobianBase = t_jacobianBase;
}

long linearModelEvaluations(void) { return g_evaluations.load(); }

void staticGainModel(InterfaceBlock* block) { testmodels::fill(block, gainDsblock, gainDsblockb); }

}  // extern "C"
