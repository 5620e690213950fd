// Grouped and column-wise difference-quotient Jacobians of the co-simulation
// right-hand side, with CVODE's own increment rule kept above a floor set by
// each state's nominal.
#include "fmu/fmi/cosim_jacobian.hpp"

#include <algorithm>
#include <cmath>

#include <cvode/cvode.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "fmu/fmi/fmu_instance.hpp"

namespace altivex {

namespace {

constexpr double kUnitRoundoff = 2.220446049250313e-16;  // 2^-52
constexpr int kColumnTries = 5;                           // shrinking retries of a failing column
constexpr double kRetryFactor = -5.0;                     // each retry: the increment / -5
constexpr long kMaxStepsPerJacobian = 51;                 // CVODE's default steps between Jacobians

// The increment of state j, negated for a negative state: CVODE's rule,
// max(srur |y|, minInc / ewt), and at least srur times the state's nominal.
// CVODE's minInc shrinks with the current step, and a Jacobian formed on the
// short first step of a restart serves the steps up to 10^4 times longer
// that follow it. For a state near zero (the lateral motion of a symmetric
// flight) an increment that small leaves its column to the rounding of f;
// scaled by the later steps, those entries turn the Newton iteration
// divergent in components far below their tolerance, which its convergence
// test never sees. The nominal floor keeps the rounding of each column
// below srur relative to f, whatever the step.
double columnIncrement(double y, double srur, double minInc, double ewt, double nominal) {
    const double inc = std::max({srur * std::fabs(y), minInc / ewt, srur * std::fabs(nominal)});
    return y < 0.0 ? -inc : inc;
}

// The Jacobian word of the flag record reads 1 while the model is evaluated
// for the Jacobian, and 0 again on every way out.
class JacobianWord {
public:
    explicit JacobianWord(FmuInstance* instance) : flags_(instance->flags) {
        if (flags_) flags_->jacobianEvaluation = 1;
    }
    ~JacobianWord() {
        if (flags_) flags_->jacobianEvaluation = 0;
    }
    JacobianWord(const JacobianWord&) = delete;
    JacobianWord& operator=(const JacobianWord&) = delete;

private:
    ModelFlagRecord* flags_;
};

// Column by column, with up to five shrinking tries per column; column j of
// J is borrowed as the data of column (and given back on every way out).
int columnwiseJacobian(FmuInstance* instance, double t, N_Vector y, N_Vector fy, SUNMatrix J, double srur,
                       double minInc, N_Vector errorWeights, N_Vector rhs, N_Vector column) {
    double* own = N_VGetArrayPointer(column);
    double* yd = N_VGetArrayPointer(y);
    const double* ewt = N_VGetArrayPointer(errorWeights);
    const sunindextype n = N_VGetLength(y);
    int result = 0;
    for (sunindextype j = 0; j < n && result == 0; ++j) {
        N_VSetArrayPointer(SUNDenseMatrix_Column(J, j), column);
        const double saved = yd[j];
        double inc = columnIncrement(saved, srur, minInc, ewt[j], instance->nominals[j]);
        bool formed = false;
        for (int attempt = 0; attempt < kColumnTries && !formed; ++attempt) {
            yd[j] = saved + inc;
            inc = yd[j] - saved;
            if (cosimRhs(t, y, rhs, instance) == 0)
                formed = true;
            else
                inc /= kRetryFactor;
        }
        yd[j] = saved;
        if (!formed) {
            result = 1;
            break;
        }
        N_VLinearSum(1.0 / inc, rhs, -1.0 / inc, fy, column);
    }
    N_VSetArrayPointer(own, column);
    return result;
}

// Keeps J, just formed, with its age: none yet, at CVODE's current step.
// Nothing is kept when either fails.
void keepJacobian(CosimSolver* solver, SUNMatrix J) {
    solver->jacobianKept = SUNMatCopy(J, solver->keptJacobian) == SUNMAT_SUCCESS &&
                           CVodeGetNumSteps(solver->cvode, &solver->jacobianStep) == CV_SUCCESS;
    solver->stepsSinceJacobian = 0;
}

}  // namespace

void cosimJacobianAtRestart(CosimSolver* solver, long stepsInRun) {
    solver->stepsSinceJacobian += stepsInRun - solver->jacobianStep;
    solver->jacobianStep = 0;
    solver->jacobiansFormed = 0;
    solver->reuseJacobian = solver->jacobianKept && solver->stepsSinceJacobian < kMaxStepsPerJacobian ? 1 : 0;
}

int cosimJacobianIncrements(FmuInstance* instance, N_Vector fy, double* srur, double* minInc) {
    CosimSolver* solver = cosimSolverOf(instance);
    if (fmiCheckSundialsFlag(instance, CVodeGetErrWeights(solver->cvode, solver->errorWeights), "CVodeGetErrWeights"))
        return 1;
    *srur = std::sqrt(kUnitRoundoff);
    const double fnorm = N_VWrmsNorm(fy, solver->errorWeights);
    double h = 0.0;
    if (fmiCheckSundialsFlag(instance, CVodeGetCurrentStep(solver->cvode, &h), "CVodeGetCurrentStep")) return 1;
    const double n = static_cast<double>(N_VGetLength(fy));
    *minInc = fnorm != 0.0 ? 1000.0 * std::fabs(h) * kUnitRoundoff * n * fnorm : 1.0;
    return 0;
}

int cosimGroupedJacobian(FmuInstance* instance, const JacobianGroups& groups, double t, N_Vector y, N_Vector fy,
                         SUNMatrix J, double srur, double minInc, N_Vector increments) {
    CosimSolver* solver = cosimSolverOf(instance);
    double* yd = N_VGetArrayPointer(y);
    const double* f = N_VGetArrayPointer(fy);
    const double* ewt = N_VGetArrayPointer(solver->errorWeights);
    const double* perturbed = N_VGetArrayPointer(solver->work1);
    double* saved = N_VGetArrayPointer(solver->work2);
    double* inc = N_VGetArrayPointer(increments);
    const sunindextype n = N_VGetLength(y);

    const int* group = groups.groupTable + 1;
    for (int g = 0; g < groups.count; ++g) {
        const int columns = group[0];
        const int* column = group + 1;
        for (int c = 0; c < columns; ++c) {
            const int j = column[c] - 1;
            saved[j] = yd[j];
            yd[j] += columnIncrement(yd[j], srur, minInc, ewt[j], instance->nominals[j]);
            inc[j] = yd[j] - saved[j];
        }
        const int failed = cosimRhs(t, y, solver->work1, instance);
        for (int c = 0; c < columns; ++c) yd[column[c] - 1] = saved[column[c] - 1];
        if (failed) return 1;
        const int* rows = groups.rowTable + static_cast<sunindextype>(g) * n;
        for (sunindextype r = 0; r < n; ++r) {
            const int c = rows[r];
            if (c > 0) SM_ELEMENT_D(J, r, c - 1) = (perturbed[r] - f[r]) / inc[c - 1];
        }
        group += 1 + columns;
    }
    return 0;
}

}  // namespace altivex

extern "C" int cosimDenseJacobian(double t, N_Vector y, N_Vector fy, SUNMatrix J, void* userData, N_Vector tmp1,
                                  N_Vector tmp2, N_Vector tmp3) {
    auto* instance = static_cast<FmuInstance*>(userData);
    altivex::CosimSolver* solver = altivex::cosimSolverOf(instance);
    if (solver->reuseJacobian) {
        solver->reuseJacobian = 0;
        if (SUNMatCopy(solver->keptJacobian, J) == SUNMAT_SUCCESS) return 0;
    }
    ++solver->jacobiansFormed;
    double srur = 0.0;
    double minInc = 0.0;
    if (altivex::cosimJacobianIncrements(instance, fy, &srur, &minInc) != 0) return 1;
    altivex::JacobianWord word(instance);
    // No grouping, or a grouped evaluation failed: one column at a time.
    const bool formed =
        (solver->groups.count > 0 &&
         altivex::cosimGroupedJacobian(instance, solver->groups, t, y, fy, J, srur, minInc, tmp3) == 0) ||
        altivex::columnwiseJacobian(instance, t, y, fy, J, srur, minInc, solver->errorWeights, tmp1, tmp2) == 0;
    if (!formed) {
        solver->jacobianKept = 0;
        return 1;
    }
    altivex::keepJacobian(solver, J);
    return 0;
}
