// Directional derivatives from the Jacobian blocks at the current point
// (analytic, or by differences over the model's column groups or column by
// column), input derivatives for extrapolating the inputs over a step and
// output derivatives by a difference quotient.
#include "runtime/control/derivatives.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/run_api.hpp"
#include "runtime/model/dsblock.hpp"

namespace {

using krt::JacobianBlocks;

// These are the variable kinds carried in the kind bits of a value reference; only these four are
// accepted as rows or columns.
enum Kind { kState = 2, kDerivative = 3, kOutput = 4, kInput = 5 };

// sqrt of the double epsilon: the relative step of the differences.
constexpr double kStepFactor = 1.4901161193847656e-08;
// The absolute time gap below which the output difference quotient returns 0 instead of dividing.
constexpr double kTimeEpsilon = 2.220446049250313e-16;

// The kind is taken from the bits above kReferenceKindShift and compared with the Kind values
// above.
int kindOf(unsigned reference) {
    return static_cast<int>((reference >> krt::kReferenceKindShift) & krt::kReferenceKindMask);
}
// The index within the kind's vector is 0-based, so it is checked against nx, nu or ny directly.
int indexOf(unsigned reference) { return static_cast<int>(reference & krt::kReferenceIndexMask); }

// A row map entry of the model's Jacobian structure.
struct RowMapEntry {
    // Row maps of type 0 hold one entry for each of the nx+ny rows. Row maps of type 1 hold a
    // count followed by blocks of (column, row count, rows).
    std::int64_t type;  // 0 one column per row, 1 blocks of (column, rows)
    const int* map;
};

// Reallocates *p zero-filled when its length changes (or it is missing and
// wanted); false on allocation failure.
bool resize(double*& p, int newLength, bool changed, bool& stale) {
    // The buffer is kept when its size is unchanged and it either exists or is not wanted.
    // Otherwise it is freed and rebuilt, even when the new length is 0, and stale is set so the
    // blocks are recomputed.
    if (!changed && (p || newLength <= 0)) return true;
    std::free(p);
    p = nullptr;
    stale = true;
    if (newLength <= 0) return true;
    p = static_cast<double*>(std::calloc(static_cast<std::size_t>(newLength), sizeof(double)));
    return p != nullptr;
}

// The model at the instance's current time with the vectors of its signal
// vector (states and inputs possibly perturbed); false when it fails.
bool evaluate(KorvaneThreadData* d, double* derivatives, double* outputs) {
    krt::ControlState& c = d->simControl;
    double* x = c.signal + c.posX;
    double* xd = c.signal + c.posXd;
    double* u = c.signal + c.posU;
    int info[3] = {0, 0, 0};
    int result = 0;
    // With no states the derivative call is skipped and result stays 0, so only outputs are
    // evaluated.
    if (c.nxMax > 0) krt::dsblockDerivatives(&c.blockNumber, info, &c.T, x, xd, u, derivatives, &result);
    // Outputs are not evaluated after a derivative failure, so the output buffer keeps its earlier
    // contents.
    if (result != 0) return false;
    if (c.ny > 0) krt::dsblockOutputs(&c.blockNumber, info, &c.T, x, xd, u, outputs, &result);
    return result == 0;
}

// The model's evaluation mode for numeric Jacobians while it lives.
class NumericJacobianMode {
public:
    // Construction writes 1 into the evaluation-mode word and destruction writes 0, so every
    // return path of the caller restores normal mode.
    explicit NumericJacobianMode(KorvaneThreadData* d) : basicI_(d->basic.basicI) { set(1); }
    ~NumericJacobianMode() { set(0); }
    NumericJacobianMode(const NumericJacobianMode&) = delete;
    NumericJacobianMode& operator=(const NumericJacobianMode&) = delete;

private:
    void set(int mode) {
        // Without a basic integer array both writes are skipped.
        if (basicI_) basicI_[krt::kBasicIWordEvaluationMode] = mode;
    }
    std::int32_t* basicI_;
};

// The difference quotients of one set of perturbed columns.
class Perturbation {
public:
    // The states and inputs are perturbed in place in the signal vector, so evaluate sees them
    // without copying.
    Perturbation(KorvaneThreadData* d, int nx, int nu, int ny)
        : d_(d), j_(d->runApi.jacobian), nx_(nx), nu_(nu), ny_(ny) {
        krt::ControlState& c = d->simControl;
        x_ = c.signal + c.posX;
        u_ = c.signal + c.posU;
    }

    // The variable of combined column k (0-based: states, then inputs).
    double& column(int k) { return k < nx_ ? x_[k] : u_[k - nx_]; }

    // Both passes over the columns; false when both evaluations failed.
    template <typename Columns>
    bool passes(const Columns& columns, const double* base) {
        // Both passes always run. The flags decide in quotient whether a central or a one-sided
        // quotient is used.
        plusOk_ = pass(columns, base, true);
        minusOk_ = pass(columns, base, false);
        return plusOk_ || minusOk_;
    }

    // The quotient for row r (derivatives, then outputs) and column k.
    double quotient(int r, int k) const {
        // Rows 0..nx-1 are derivatives and rows nx..nx+ny-1 are outputs; i is the row's index
        // within its own vector.
        const double* plus = r < nx_ ? j_.plusDerivatives : j_.plusOutputs;
        const double* minus = r < nx_ ? j_.minusDerivatives : j_.minusOutputs;
        const double* base = r < nx_ ? j_.baseDerivatives : j_.baseOutputs;
        const int i = r < nx_ ? r : r - nx_;
        const double hp = j_.plusIncrements[k], hm = j_.minusIncrements[k];
        // A failed plus pass falls back to base and minus. For example, with v = 2 and the step h,
        // hm = -2h, which gives (base-minus)/(2h).
        if (!plusOk_) return (base[i] - minus[i]) / -hm;
        if (!minusOk_) return (plus[i] - base[i]) / hp;
        // The real increments from pass are used, not the nominal step. For v = 2, hp = 2h and hm
        // = -2h, so the denominator is 4h.
        return (plus[i] - minus[i]) / (hp - hm);
    }

    // Stores the quotient in the block given by row and column.
    void store(int r, int k) {
        // Entries outside the nx+ny rows or nx+nu columns from a model row map are skipped
        // silently.
        if (r < 0 || r >= nx_ + ny_ || k < 0 || k >= nx_ + nu_) return;
        const double v = quotient(r, k);
        if (r < nx_) {
            // Every block is column-major: column k of A starts at k*nx, and column k of C starts
            // at k*ny.
            if (k < nx_)
                j_.a[static_cast<std::size_t>(k) * nx_ + r] = v;
            else
                j_.b[static_cast<std::size_t>(k - nx_) * nx_ + r] = v;
        } else {
            if (k < nx_)
                j_.c[static_cast<std::size_t>(k) * ny_ + (r - nx_)] = v;
            else
                j_.d[static_cast<std::size_t>(k - nx_) * ny_ + (r - nx_)] = v;
        }
    }

private:
    template <typename Columns>
    bool pass(const Columns& columns, const double* base, bool plus) {
        double* increments = plus ? j_.plusIncrements : j_.minusIncrements;
        for (int k : columns) {
            const double v = base[k];
            // The step is relative but never below kStepFactor. For v = 3 the step is
            // 3*kStepFactor, and for v = 0.5 it is kStepFactor.
            const double step = kStepFactor * std::max(std::fabs(v), 1.0);
            // plus: away from zero; minus: toward it
            const bool up = (v >= 0.0) == plus;
            column(k) = up ? v + step : v - step;
            // The increment is taken as the difference actually stored, which absorbs rounding of
            // v+step.
            increments[k] = column(k) - v;
        }
        const bool ok = evaluate(d_, plus ? j_.plusDerivatives : j_.minusDerivatives,
                                 plus ? j_.plusOutputs : j_.minusOutputs);
        // Every column of the set is reset from base whether or not the evaluation succeeded, so
        // the next set starts unperturbed.
        for (int k : columns) column(k) = base[k];
        return ok;
    }

    KorvaneThreadData* d_;
    JacobianBlocks& j_;
    int nx_, nu_, ny_;
    double* x_;
    double* u_;
    bool plusOk_ = false, minusOk_ = false;
};

// A list of 1-based column numbers as 0-based columns within range.
struct ColumnList {
    // entries holds 1-based column numbers. limit is nx+nu, the number of combined columns.
    const int* entries;
    int length;
    int limit;
    struct Iterator {
        const int* p;
        // The stored 1-based number is turned into the 0-based combined column here.
        int operator*() const { return *p - 1; }
        Iterator& operator++() {
            ++p;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return p != o.p; }
    };
    Iterator begin() const { return {entries}; }
    Iterator end() const { return {entries + length}; }
    // This must pass before any column is perturbed, because column() would index past x or u
    // otherwise.
    bool valid() const {
        for (int i = 0; i < length; ++i)
            if (entries[i] < 1 || entries[i] > limit) return false;
        return true;
    }
};

// A one-element range, so that a single column goes through the same pass template as a column
// group.
struct OneColumn {
    int k;
    const int* begin() const { return &k; }
    const int* end() const { return &k + 1; }
};

// groups[0] is the count of leading lists, each stored as a length followed by its entries. Then
// come the count of column groups and each group as a length plus 1-based columns. For {1, 2,5,6,
// 2, 1,3, 2,1,2}, one list is skipped and the groups are {3} and {1,2}. Row map firstLists+g
// belongs to group g.
int groupedDifferences(KorvaneThreadData* d, int nx, int nu, int ny, const double* base) {
    const int* groups = d->interface.jacobianGroups;
    const auto* maps = static_cast<const RowMapEntry*>(d->interface.jacobianRowMaps);
    Perturbation p(d, nx, nu, ny);
    // Skip the first group's lists; their row maps come first.
    int pos = 0;
    const int firstLists = groups[pos++];
    for (int list = 0; list < firstLists; ++list) pos += groups[pos] + 1;
    const int columnGroups = groups[pos++];
    for (int g = 0; g < columnGroups; ++g) {
        // All columns of one group are perturbed together and cost a single pair of evaluations.
        const ColumnList columns{groups + pos + 1, groups[pos], nx + nu};
        pos += groups[pos] + 1;
        if (!columns.valid()) return -4;
        // The method returns -4 when a group has out-of-range columns or when both of its
        // evaluations fail.
        if (!p.passes(columns, base)) return -4;
        const RowMapEntry& entry = maps[firstLists + g];
        // A group without a row map is evaluated, but nothing is stored for it.
        if (!entry.map) continue;
        if (entry.type == 0) {
            for (int r = 0; r < nx + ny; ++r)
                if (entry.map[r] >= 1) p.store(r, entry.map[r] - 1);
        } else if (entry.type == 1) {
            // For {1, 3,2, 1,4}, one block names column 3 with rows 1 and 4, so the quotient is
            // stored at rows 0 and 3 of combined column 2.
            const int blocks = entry.map[0];
            int at = 1;
            for (int b = 0; b < blocks; ++b) {
                const int column = entry.map[at] - 1;
                const int count = entry.map[at + 1];
                for (int i = 0; i < count; ++i) p.store(entry.map[at + 2 + i] - 1, column);
                at += 2 + count;
            }
        } else {
            // Any row-map type other than 0 or 1 stops the computation with -4.
            return -4;
        }
    }
    return 0;
}

// Each of the nx+nu columns takes its own plus and minus evaluation, 2*(nx+nu) model calls in all.
// Every row is stored for it.
int columnDifferences(KorvaneThreadData* d, int nx, int nu, int ny, const double* base) {
    Perturbation p(d, nx, nu, ny);
    for (int k = 0; k < nx + nu; ++k) {
        // The method returns -2 here when both evaluations of a column fail.
        if (!p.passes(OneColumn{k}, base)) return -2;
        for (int r = 0; r < nx + ny; ++r) p.store(r, k);
    }
    return 0;
}

// It always returns true, so callers can warn and fail in a single condition.
bool wrongReference(unsigned reference) {
    aprint(KRT_WARNING,
           krt::formatC("valueReference: #i%d# does not refer to derivative or output\n", static_cast<int>(reference))
               .c_str());
    return true;
}

}  // namespace

namespace krt {

// The A, B, C and D blocks are sized nx*nx, nx*nu, ny*nx and ny*nu. The difference work vectors
// exist only when no analytic Jacobian is selected.
int jacobianBuffersAlloc(KorvaneThreadData* instance, int nx, int nu, int ny) {
    JacobianBlocks& j = instance->runApi.jacobian;
    bool stale = false;
    // resize is called before && ok, so every buffer is resized even after an earlier allocation
    // fails.
    bool ok = resize(j.a, nx * nx, nx != j.nx, stale);
    ok = resize(j.b, nx * nu, nx != j.nx || nu != j.nu, stale) && ok;
    ok = resize(j.c, ny * nx, nx != j.nx || ny != j.ny, stale) && ok;
    ok = resize(j.d, ny * nu, nu != j.nu || ny != j.ny, stale) && ok;
    if (!instance->simControl.options.jac) {
        const bool nxChanged = nx != j.workNx, nyChanged = ny != j.workNy, nzChanged = nx + nu != j.workNz;
        for (double** p : {&j.plusDerivatives, &j.minusDerivatives, &j.baseDerivatives})
            ok = resize(*p, nx, nxChanged, stale) && ok;
        for (double** p : {&j.plusOutputs, &j.minusOutputs, &j.baseOutputs}) ok = resize(*p, ny, nyChanged, stale) && ok;
        for (double** p : {&j.plusIncrements, &j.minusIncrements}) ok = resize(*p, nx + nu, nzChanged, stale) && ok;
        // The work sizes are recorded separately from the block sizes, because the work vectors
        // are skipped while jac is set.
        j.workNx = nx, j.workNy = ny, j.workNz = nx + nu;
    }
    // A reallocated buffer holds zeros, so the blocks must be recomputed before they are used.
    if (stale) instance->resultAndValues.change.jacobianStale = 1;
    j.nx = nx, j.nu = nu, j.ny = ny;
    // On any allocation failure every buffer is freed and all sizes go back to 0.
    if (!ok) {
        jacobianBuffersFree(instance);
        return -1;
    }
    return 0;
}

void jacobianBuffersFree(KorvaneThreadData* instance) {
    JacobianBlocks& j = instance->runApi.jacobian;
    for (double** p : {&j.a, &j.b, &j.c, &j.d, &j.plusDerivatives, &j.plusOutputs, &j.minusDerivatives,
                       &j.minusOutputs, &j.baseDerivatives, &j.baseOutputs, &j.plusIncrements, &j.minusIncrements}) {
        std::free(*p);
        *p = nullptr;
    }
    j.nx = j.nu = j.ny = 0;
    j.workNx = j.workNy = j.workNz = 0;
}

// The result is 0 on success or when the blocks are still current. Otherwise it is -1 for memory,
// -2 for a failed analytic Jacobian or column difference, -3 for a missing instance, a bad state
// or a failed base evaluation, and the group result.
int directionalDerivativesCompute(KorvaneThreadData* d) {
    if (!d) return -3;
    const int nx = d->runRecord.nx, nu = d->runRecord.nu, ny = d->runRecord.ny;
    if (jacobianBuffersAlloc(d, nx, nu, ny) != 0) return -1;
    // Blocks that are not stale are reused without any model call.
    if (!d->resultAndValues.change.jacobianStale) return 0;
    ControlState& c = d->simControl;
    // The run record's sizes must fit within the instance's vectors, because the blocks are read
    // from and written to those vectors.
    if (!c.signal || nx > c.nxMax || nu > c.nu || ny > c.ny) return -3;
    JacobianBlocks& j = d->runApi.jacobian;
    double* x = c.signal + c.posX;
    double* xd = c.signal + c.posXd;
    double* u = c.signal + c.posU;
    // The analytic path fills A, B, C and D directly, and n gives the model the three sizes.
    if (c.options.jac) {
        int reserved = 0, result = 0, n[3] = {nx, nu, ny};
        dsblockJacobian(&c.blockNumber, &reserved, &c.T, x, xd, u, nullptr, j.a, &n[0], j.b, &n[1], j.c, &n[2], j.d,
                        &result);
        if (result != 0) return -2;
        d->resultAndValues.change.jacobianStale = 0;
        return 0;
    }
    // The mode stays set through the base evaluation, the differences and the final re-evaluation.
    NumericJacobianMode mode(d);
    // The unperturbed values serve the one-sided quotients.
    if (!evaluate(d, j.baseDerivatives, j.baseOutputs)) return -3;
    double* base = d->interface.jacobianBase;
    const int* groups = d->interface.jacobianGroups;
    // Grouping needs interface version 5 or later, a nonzero count of leading lists, the
    // interface's base buffer and its row maps.
    const bool grouped = d->interface.version >= 5 && groups && groups[0] > 0 && base && d->interface.jacobianRowMaps;
    double* values = base;
    double* own = nullptr;
    if (!grouped) {
        // At least one element is allocated, so a system without states and inputs does not fail
        // here.
        own = static_cast<double*>(std::calloc(static_cast<std::size_t>(nx + nu > 0 ? nx + nu : 1), sizeof(double)));
        if (!own) return -1;
        values = own;
    }
    // Values hold x and then u in combined-column order. Every pass restores the perturbed columns
    // from them.
    for (int k = 0; k < nx; ++k) values[k] = x[k];
    for (int k = 0; k < nu; ++k) values[nx + k] = u[k];
    // Only the grouped path can return -4, and only the column path can return -2.
    const int result = grouped ? groupedDifferences(d, nx, nu, ny, values) : columnDifferences(d, nx, nu, ny, values);
    std::free(own);
    // The model's own values are those of the current point again.
    evaluate(d, j.baseDerivatives, j.baseOutputs);
    if (result != 0) return result;
    d->resultAndValues.change.jacobianStale = 0;
    return 0;
}

// The table holds (kMaxInputDerivativeOrder+1)*nu values, one row per order. Row 0 is reserved for
// the base input values written by inputDerivativeBase.
int inputDerivativeStore(KorvaneThreadData* d, int order, int index, double value) {
    InputSignalsState& s = d->inputs;
    const int nu = d->simControl.nu;
    // Order 0 is rejected here because that row holds the base values, not a derivative.
    if (order < 1 || order > kMaxInputDerivativeOrder || index < 0 || index >= nu) return -1;
    // The table is allocated once, at the nu of that first call, and derivativeInputs records that
    // width.
    if (!s.derivatives) {
        s.derivatives = static_cast<double*>(
            std::calloc(static_cast<std::size_t>(kMaxInputDerivativeOrder + 1) * nu, sizeof(double)));
        if (!s.derivatives) return -1;
        s.derivativeInputs = nu;
    }
    // derivativeOrder only grows and records the highest order set so far.
    if (order > s.derivativeOrder) s.derivativeOrder = order;
    // For example, with nu = 3, order 2 and index 1, the value goes to element 2*3+1 = 7.
    s.derivatives[static_cast<std::size_t>(order) * nu + index] = value;
    return 0;
}

// Row 0 is filled with the current inputs, and both t0 and the last extrapolation time are reset
// to time. Nothing happens before any derivative is stored.
void inputDerivativeBase(KorvaneThreadData* d, double time) {
    InputSignalsState& s = d->inputs;
    ControlState& c = d->simControl;
    if (!s.derivatives || !c.signal) return;
    // derivativeInputs bounds the loop, so only the width from the first allocation is copied.
    for (int i = 0; i < s.derivativeInputs; ++i) s.derivatives[i] = c.signal[c.posU + i];
    s.t0 = time;
    s.lastExtrapolationTime = time;
}

// The instance's sizes and times are reset along with the buffers, so a later store starts a new
// table.
void inputDerivativeFree(KorvaneThreadData* d) {
    InputSignalsState& s = d->inputs;
    std::free(s.derivatives);
    s.derivatives = nullptr;
    std::free(s.work);
    s.work = nullptr;
    s.derivativeInputs = 0;
    s.derivativeOrder = 0;
    s.t0 = 0.0;
    s.lastExtrapolationTime = 0.0;
}

}  // namespace krt

extern "C" {

// The function returns 0 on success, 1 for a missing instance or a bad value reference, and 2 when
// the blocks cannot be computed.
int KorvaneGetDirectionalDerivatives(KorvaneThreadData* d, const unsigned* unknowns, int unknownCount,
                                     const unsigned* knowns, int knownCount, const double* seeds, double* results) {
    if (!d) return 1;
    krt::CurrentInstance current(d);
    using Fn = int (*)(KorvaneThreadData*, const unsigned*, int, const unsigned*, int, const double*, double*);
    // A dispatch-table function, when present, answers the call in place of the local computation.
    if (auto f = krt::dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::getDirectionalDerivatives))
        return f(d, unknowns, unknownCount, knowns, knownCount, seeds, results);
    // This may reuse cached blocks or recompute them, and it may reallocate them when the sizes
    // changed.
    const int computed = krt::directionalDerivativesCompute(d);
    if (computed < 0) {
        const char* text = computed == -1   ? " Failed to allocate memory for Jacobian calculation \n"
                           : computed == -2 ? " Failed to compute analytical Jacobian\n"
                           : computed == -3 ? " Failed to compute values at current point\n"
                           : computed == -4 ? " Failed to compute values at vicinity of states and inputs\n"
                                            : " Unexpected error\n";
        aprint(KRT_ERROR, text);
        return 2;
    }
    const JacobianBlocks& j = d->runApi.jacobian;
    for (int i = 0; i < unknownCount; ++i) {
        results[i] = 0.0;
        const int rowKind = kindOf(unknowns[i]), row = indexOf(unknowns[i]);
        // Any row kind other than derivative or output gives 0 rows, so such a reference always
        // fails.
        const int rows = rowKind == kDerivative ? j.nx : rowKind == kOutput ? j.ny : 0;
        // wrongReference is only evaluated for an out-of-range row, where it warns and the
        // function returns 1.
        if (row >= rows && wrongReference(unknowns[i])) return 1;
        for (int k = 0; k < knownCount; ++k) {
            const int columnKind = kindOf(knowns[k]), column = indexOf(knowns[k]);
            const int columns = columnKind == kState ? j.nx : columnKind == kInput ? j.nu : 0;
            if (column >= columns && wrongReference(knowns[k])) return 1;
            const double* block = rowKind == kDerivative ? (columnKind == kState ? j.a : j.b)
                                                         : (columnKind == kState ? j.c : j.d);
            // The product accumulates column by column. For derivative row 0, state column 1 with
            // seed 2 and input column 0 with seed 1, it gives a[nx]*2 + b[0]*1.
            results[i] += block[static_cast<std::size_t>(column) * rows + row] * seeds[k];
        }
    }
    return 0;
}

// The function returns 1 when every entry was handled, whether stored or warned about. It returns
// 0 for a missing instance or when storage fails.
int KorvaneSetRealInputDerivatives(KorvaneThreadData* d, const unsigned* references, int count, const int* orders,
                                   const double* values) {
    if (!d) return 0;
    krt::CurrentInstance current(d);
    using Fn = int (*)(KorvaneThreadData*, const unsigned*, int, const int*, const double*);
    // The dispatch function is only used from interface version 20 onward.
    if (d->interface.version >= 20)
        if (auto f = krt::dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::setRealInputDerivatives))
            return f(d, references, count, orders, values);
    // An entry with a bad order or kind is warned about and skipped, and the remaining entries are
    // still processed.
    for (int i = 0; i < count; ++i) {
        const int reference = static_cast<int>(references[i]);
        if (orders[i] < 1) {
            aprint(KRT_WARNING, krt::formatC("SetRealInputDerivatives: order of #r%d# is %d which is less than 1, no "
                                             "input derivative will be set for this variable",
                                             reference, orders[i])
                                    .c_str());
        } else if (orders[i] > krt::kMaxInputDerivativeOrder) {
            aprint(KRT_WARNING, krt::formatC("SetRealInputDerivatives: max order is %d order of #r%d# is %d which is "
                                             "more than this, no input derivative will be set for this variable",
                                             krt::kMaxInputDerivativeOrder, reference, orders[i])
                                    .c_str());
        } else if (kindOf(references[i]) != kInput) {
            aprint(KRT_WARNING, krt::formatC("SetRealInputDerivatives: variable #r%d# is not an input, no input "
                                             "derivative will be set for this variable",
                                             reference)
                                    .c_str());
        } else if (krt::inputDerivativeStore(d, orders[i], indexOf(references[i]), values[i]) != 0) {
            // The loop stops at the first allocation failure, so later entries are not stored.
            return 0;
        }
    }
    return 1;
}

// Each first-order output derivative is a backward difference between the current output in the
// signal vector and the outputs saved at savedOutputTime.
int KorvaneGetRealOutputDerivatives(KorvaneThreadData* d, const unsigned* references, int count, const int* orders,
                                    double* results) {
    if (!d) return 0;
    krt::CurrentInstance current(d);
    using Fn = int (*)(KorvaneThreadData*, const unsigned*, int, const int*, double*);
    if (d->interface.version >= 21)
        if (auto f = krt::dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::getRealOutputDerivatives))
            return f(d, references, count, orders, results);
    const krt::ControlState& c = d->simControl;
    const krt::DriverRunState& r = d->driverRun;
    const int ny = c.ny;
    for (int i = 0; i < count; ++i) {
        const int reference = static_cast<int>(references[i]);
        const int index = indexOf(references[i]);
        // Any order other than 1 is warned about, and results[i] is left unchanged.
        if (orders[i] != 1) {
            aprint(KRT_WARNING, krt::formatC("GetRealOutputDerivatives: order of #r%d# is %d. Only Order 1 is "
                                             "supported for output derivatives, no output derivative will be set "
                                             "for this variable",
                                             reference, orders[i])
                                    .c_str());
        } else if (kindOf(references[i]) != kOutput) {
            // References that are not outputs give 0 without a warning.
            results[i] = 0.0;
        } else if (index >= ny || index >= r.savedOutputCount || !r.savedOutputs || !c.signal) {
            aprint(KRT_ERROR,
                   krt::formatC("GetRealOtuputDerivatives: valuereference #r%d# is not valid. Ignoring", reference)
                       .c_str());
        } else if (std::fabs(c.T - r.savedOutputTime) < kTimeEpsilon) {
            results[i] = 0.0;
        } else {
            // For example, an output of 5 at T = 2 that was saved as 4 at time 1.5 gives (5-4)/0.5
            // = 2.
            results[i] = (c.signal[c.posY + index] - r.savedOutputs[index]) / (c.T - r.savedOutputTime);
        }
    }
    // Once an instance is given, the result is 1 even when entries were warned about or skipped.
    return 1;
}

}  // extern "C"
