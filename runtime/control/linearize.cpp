// Linearisation: the model's analytic Jacobian when it has one, else
// difference quotients with steps relative to each variable, one-sided next
// to a bound.
#include "runtime/control/linearize.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/run_api.hpp"
#include "runtime/control/run_end.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/model_interface.hpp"

namespace {

// Every variable uses the same relative step. The step is also printed in the linearisation
// message.
constexpr double kRelativeStep = 1e-6;
// Replaces the relative step when a central step would cross a bound. Its sign then picks the
// side.
constexpr double kOneSidedStep = 1e-7;
// Written into the model's evaluation-mode word while linearising. The mode returns to 0
// afterwards.
constexpr int kEvaluationModeLinearize = 2;

enum Category { kState = 2, kInput = 5 };

// The model's evaluation mode for linearisation while it lives.
class LinearizationMode {
public:
    // The mode is set here and cleared in the destructor. Every exit from the scope in
    // linearizeModel therefore restores mode 0, including the return inside the column loop. A
    // null basicI is left alone.
    explicit LinearizationMode(KorvaneThreadData* d) : basicI_(d->basic.basicI) {
        if (basicI_) basicI_[krt::kBasicIWordEvaluationMode] = kEvaluationModeLinearize;
    }
    ~LinearizationMode() {
        if (basicI_) basicI_[krt::kBasicIWordEvaluationMode] = 0;
    }
    LinearizationMode(const LinearizationMode&) = delete;
    LinearizationMode& operator=(const LinearizationMode&) = delete;

private:
    std::int32_t* basicI_;
};

void dimensionError(const char* what, int nu, int ny, int nx) {
    aprint(KRT_ERROR, krt::formatC("%s\n(number of inputs  = %d,\n number of outputs = %d,\n number of states  = %d)\n",
                                   what, nu, ny, nx)
                          .c_str());
}

}  // namespace

namespace krt {

// Example: nominal 0 and value 2 give base 0.001 + 2 = 2.001 and a central step of 2.001e-6. With
// value 0, range [0, 10] and nominal 0, base is 0.001 and h is 5e-10. Since 0 - h < 0, the step
// becomes one-sided, 0.001 * 1e-7 = 1e-10, forward.
void linearizeIncrement(LinearizeIncrement* result, double min, double max, double nominal, double value,
                        double relativeStep) {
    result->central = 1;
    const double scale = nominal == 0.0 ? 1.0 : std::fabs(nominal);
    const double base = scale * 0.001 + std::fabs(value);
    // The step stays central when the range is empty or the value lies outside it. It also stays
    // central when the step e exceeds max - min.
    if (min < max && min <= value && value <= max) {
        const double e = base * relativeStep;
        if (e <= max - min) {
            const double h = e / 2;
            // At most one bound can be crossed here. Crossing both would need 2h > max - min, but
            // e <= max - min rules that out.
            if (value - h < min) {
                relativeStep = kOneSidedStep;
                result->central = 0;
            } else if (value + h > max) {
                relativeStep = -kOneSidedStep;
                result->central = 0;
            }
        }
    }
    // A negative increment, set at the upper bound, makes the one-sided quotient a backward
    // difference.
    result->increment = base * relativeStep;
}

int linearizeModel(InputRecord* record, LinearSystem* system) {
    KorvaneThreadData* d = korvaneGetThreadData();
    // Null input fails without a message.
    if (!record || !system || !d) return 1;
    const ControlState& c = d->simControl;
    const int nx = record->nx, nu = record->nu, ny = record->ny;
    bool dummy = false;
    // Only a model with one state is checked. If its first state entry is named "_dummy", that
    // state's row and column are left out of the result.
    if (nx == 1 && record->entries && record->names)
        for (int i = 0; i < record->ni; ++i)
            if (record->entries[i].category == kState) {
                dummy = record->names[i] && std::strcmp(record->names[i], "_dummy") == 0;
                break;
            }
    aprint(KRT_INFO, formatC("... linearize\n    (relative precision = %8.2e, relative stepsize=%8.2e)\n",
                             c.options.Tolerance, kRelativeStep)
                         .c_str());
    aLinInit(system);
    // The record's dimensions must equal those of the running instance. Otherwise z and f would
    // not match the model's vectors.
    if (nx != c.nxMax || nu != c.nu) {
        aprint(KRT_ERROR, formatC("internal error due to incompatible dimensions\n(number of states = %d and %d\n "
                                  "number of inputs = %d and %d\n",
                                  nx, c.nxMax, nu, c.nu)
                              .c_str());
        return 1;
    }
    if (nx + ny < 1 || nx + nu < 1) {
        dimensionError("Not possible to linearize due to dimension error", nu, ny, nx);
        return 1;
    }
    // The matrix is column-major with rows - skip rows per column. For nx=2, nu=1 and ny=1 it is 3
    // by 3, and column k starts at k*3.
    const std::size_t rows = static_cast<std::size_t>(nx + ny), columns = static_cast<std::size_t>(nx + nu);
    // On success the matrix belongs to system->ABCD. On every failure return after this point it
    // is freed here.
    auto* matrix = static_cast<double*>(std::calloc(rows * columns, sizeof(double)));
    std::vector<double> work;
    std::vector<LinearizeIncrement> increments;
    // An allocation failure in either vector is reported the same way as a failed calloc.
    try {
        // The work vector holds z0 and z (columns each) plus f0, fPlus and fMinus (rows each).
        // This fits within 3 * (rows + columns).
        work.assign(3 * (rows + columns), 0.0);
        increments.assign(columns, LinearizeIncrement{1, 0.0});
    } catch (...) {
        std::free(matrix);
        matrix = nullptr;
    }
    if (!matrix) {
        dimensionError("Not enough memory for linearization", nu, ny, nx);
        return 1;
    }
    double* z0 = work.data();
    double* z = z0 + columns;
    double* f0 = z + columns;
    double* fPlus = f0 + rows;
    double* fMinus = fPlus + rows;
    // States fill z[0..nx) and inputs fill z[nx..nx+nu), in record order. Entries past the
    // dimension counts are ignored.
    int ix = 0, iu = 0;
    for (int i = 0; record->entries && i < record->ni; ++i) {
        const InitialValueEntry& e = record->entries[i];
        int k = -1;
        if (e.category == kState && ix < nx) k = ix++;
        if (e.category == kInput && iu < nu) k = nx + iu++;
        if (k < 0) continue;
        z0[k] = z[k] = e.value;
        linearizeIncrement(&increments[static_cast<std::size_t>(k)], e.min, e.max, e.nominal, e.value, kRelativeStep);
    }
    // The model's values at z, false when it fails.
    const auto evaluate = [&](double* f) { return modelEvalDerivOutputs(z, z + nx, f, f + nx) == 0; };
    // f0 is the reference for the one-sided quotients.
    if (!evaluate(f0)) {
        std::free(matrix);
        return 1;
    }
    // The dummy state is the only state, so dropping it removes column 0 and row 0.
    const int skip = dummy ? 1 : 0;
    const std::size_t resultRows = rows - skip;
    bool done = false;
    {
        LinearizationMode mode(d);
        // The analytic Jacobian is used only with no dummy state and method.jac set. If it returns
        // nonzero, difference quotients are used instead.
        if (!dummy && record->method.jac && modelJacobianMatrices(z, z + nx, matrix, nx, nu, ny) == 0) {
            aprint(KRT_INFO, "... used analytic Jacobian\n");
            done = true;
        }
        for (std::size_t k = skip; !done && k < columns; ++k) {
            double* column = matrix + (k - skip) * resultRows;
            const LinearizeIncrement& inc = increments[k];
            const double value = z0[k];
            bool ok = true;
            if (inc.central) {
                double h = inc.increment;
                // If both evaluations fail, the step is divided by 10 and tried once more.
                for (int attempt = 0; attempt < 2; ++attempt) {
                    z[k] = value + h / 2;
                    const bool plus = evaluate(fPlus);
                    z[k] = value - h / 2;
                    const bool minus = evaluate(fMinus);
                    z[k] = value;
                    ok = plus || minus;
                    if (!ok) {
                        h /= 10;
                        continue;
                    }
                    // Example: value 2 and h 2e-6 evaluate the model at 2 ± 1e-6. If only one side
                    // succeeds, the quotient against f0 over h/2 is used instead.
                    for (std::size_t r = skip; r < rows; ++r)
                        column[r - skip] = plus && minus ? (fPlus[r] - fMinus[r]) / h
                                           : plus       ? (fPlus[r] - f0[r]) / (h / 2)
                                                        : (f0[r] - fMinus[r]) / (h / 2);
                    break;
                }
            } else {
                // The signed increment gives a forward or backward quotient through the same
                // division.
                z[k] = value + inc.increment;
                ok = evaluate(fPlus);
                z[k] = value;
                if (ok)
                    for (std::size_t r = skip; r < rows; ++r) column[r - skip] = (fPlus[r] - f0[r]) / inc.increment;
            }
            if (!ok) {
                std::free(matrix);
                // z[k] is already restored, so this puts the model back at the linearisation point
                // before failing.
                evaluate(f0);
                return 1;
            }
        }
        // The model's own values are those of the linearisation point again.
        evaluate(f0);
    }
    // The dummy state drops out of the reported state count. The names are taken with the same
    // skip.
    system->nx = nx - skip;
    system->nu = nu;
    system->ny = ny;
    system->xuyName = const_cast<char**>(registryStateInputOutputNames(skip));
    system->ABCD = matrix;
    return 0;
}

}  // namespace krt

extern "C" {

// Returns 1 on success and 0 on failure, the reverse of linearizeModel.
int KorvaneLinearize(KorvaneThreadData* d, LinearSystem* system) {
    if (!d || !system) return 0;
    using Fn = int (*)(KorvaneThreadData*, LinearSystem*);
    // A model-supplied replacement handles the whole call.
    if (auto f = krt::dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::linearize)) return f(d, system);
    krt::CurrentInstance current(d);
    if (!krt::simInitializeOnce()) return 0;
    // The record is refreshed from the instance so that the linearisation point is its current
    // state.
    krt::runRecordFromInstance(&d->runRecord);
    return krt::linearizeModel(&d->runRecord, system) == 0 ? 1 : 0;
}

}  // extern "C"
