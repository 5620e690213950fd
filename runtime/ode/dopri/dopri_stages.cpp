// The stage routines of DOPRI5 and DOPRI8: one step of each pair with the
// stage values folded into the few stage vectors of the work array.
#include "runtime/ode/dopri/dopri.hpp"
#include "runtime/ode/dopri/dopri_tableaus.hpp"

namespace krt::dopri {
namespace {

// out = y + h * sum_j a(j) k_j over the stages j < i whose coefficient is not 0.
template <int S>
void stageArgument(int n, const double* y, double h, const double (&a)[S], int i, const double* const* k,
                   double* out) {
    for (int m = 0; m < n; ++m) {
        double sum = 0.0;
        for (int j = 0; j < i; ++j)
            if (a[j] != 0.0) sum += a[j] * k[j][m];
        out[m] = y[m] + h * sum;
    }
}

int evaluate(SolverCallbackF f, int* info, double t, double ch, const double* arg, double* out) {
    double ts = t + ch;
    return f(info, &ts, const_cast<double*>(arg), out);
}

// DOPRI8 keeps k1 in YP and k2..k13 in these stage vectors (0-based: F1..F7
// are 0..6, the three vectors after SAVAE 7..9); F7 takes the stage
// arguments, then the error estimate, F4 the new solution.
constexpr int kArgument8 = 6;
constexpr int kSolution8 = 3;
constexpr int kError8 = 6;
constexpr int kSlot8[13] = {-1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 0, 1, 2};

// A stage value may share its vector with a later one only when nothing reads
// it after the later stage is evaluated, and never the argument vector. (The
// solution and the error are written element by element after all reads.)
constexpr bool foldingValid() {
    const auto& tb = kPrinceDormand87;
    for (int j = 1; j < 13; ++j) {
        if (kSlot8[j] == kArgument8) return false;
        for (int m = j + 1; m < 13; ++m) {
            if (kSlot8[m] != kSlot8[j]) continue;
            for (int i = m + 1; i < 13; ++i)
                if (tb.a[i][j] != 0.0) return false;
            if (tb.b[j] != 0.0 || tb.bhat[j] != 0.0) return false;
        }
    }
    return true;
}
static_assert(foldingValid(), "DOPRI8 stage vectors are reused only after their last use");

}  // namespace

int dopri5Stages(int entry, int* info, SolverCallbackF f, int n, double t, double h, const double* y,
                 const double* yp, double* const* fv) {
    if (entry != kStageStep) return 0;
    const auto& tb = kDormandPrince54;
    double* f1 = fv[0];
    double* f2 = fv[1];
    double* f3 = fv[2];
    double* f4 = fv[3];
    double* f5 = fv[4];
    // k1 = YP; k2 in F1, k3 in F2, k4 in F3, k5 in F4, k6 in F1 (k2 is not
    // needed after the sixth stage argument); F5 holds the stage arguments.
    const double* k[7] = {yp, f1, f2, f3, f4, nullptr, nullptr};
    double* out[7] = {nullptr, f1, f2, f3, f4, f1, f2};
    for (int i = 1; i < 6; ++i) {
        stageArgument(n, y, h, tb.a[i], i, k, f5);
        if (evaluate(f, info, t, tb.c[i] * h, f5, out[i]) != 0) return 1;
    }
    k[5] = f1;
    // The new solution; its error terms are summed before k7 takes F2 (k3).
    stageArgument(n, y, h, tb.b, 6, k, f5);
    for (int m = 0; m < n; ++m) {
        double e = 0.0;
        for (int j = 0; j < 6; ++j)
            if (tb.b[j] != tb.bhat[j]) e += (tb.b[j] - tb.bhat[j]) * k[j][m];
        f3[m] = e;
    }
    if (evaluate(f, info, t, h, f5, f2) != 0) return 1;
    const double e7 = tb.b[6] - tb.bhat[6];
    for (int m = 0; m < n; ++m) f4[m] = f3[m] + e7 * f2[m];
    return 0;
}

int dopri8Stages(int entry, int* info, SolverCallbackF f, int n, double t, double h, const double* y,
                 const double* yp, double* const* fv) {
    if (entry != kStageStep) return 0;
    const auto& tb = kPrinceDormand87;
    const double* k[13] = {yp};
    double* arg = fv[kArgument8];
    for (int i = 1; i < 13; ++i) {
        stageArgument(n, y, h, tb.a[i], i, k, arg);
        double* out = fv[kSlot8[i]];
        if (evaluate(f, info, t, tb.c[i] * h, arg, out) != 0) return 1;
        k[i] = out;
    }
    double* ynew = fv[kSolution8];
    double* err = fv[kError8];
    for (int m = 0; m < n; ++m) {
        double sum = 0.0;
        double e = 0.0;
        for (int j = 0; j < 13; ++j) {
            if (tb.b[j] != 0.0) sum += tb.b[j] * k[j][m];
            if (tb.b[j] != tb.bhat[j]) e += (tb.b[j] - tb.bhat[j]) * k[j][m];
        }
        ynew[m] = y[m] + h * sum;
        err[m] = e;
    }
    return 0;
}

}  // namespace krt::dopri
