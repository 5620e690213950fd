// Initial values: range checks, the roles of the entries and the start-point
// evaluation; the results go back into the run record.
#include "runtime/control/initial_values.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/control/method_table.hpp"

namespace {

enum Category { kParameter = 1, kState = 2, kDerivative = 3, kOutput = 4, kInput = 5, kAuxiliary = 6 };

void error(const std::string& text) { aprint(KRT_ERROR, text.c_str()); }

using krt::formatC;

double scaleOf(const InitialValueEntry& e) { return e.nominal == 0.0 ? 1.0 : std::fabs(e.nominal); }

// The model vectors an entry category maps to, with their lengths.
struct Vectors {
    double* v[7] = {};
    double* saved[7] = {};
    int n[7] = {};
};

Vectors modelVectors(KorvaneThreadData* d) {
    krt::ControlState& c = d->simControl;
    Vectors m;
    m.v[kParameter] = krt::workDoubles(d, d->model.slots.dp);
    m.n[kParameter] = d->model.lengthDp;
    m.v[kState] = c.x0;
    m.v[kDerivative] = c.xd0;
    m.n[kState] = m.n[kDerivative] = c.nxMax;
    if (c.signal) {
        m.v[kOutput] = c.signal + c.posY;
        m.v[kInput] = c.signal + c.posU;
        m.v[kAuxiliary] = c.signal + c.posW;
    }
    m.n[kOutput] = c.ny;
    m.n[kInput] = c.nu;
    m.n[kAuxiliary] = c.nw;
    if (double* f = krt::workDoubles(d, d->model.slots.f)) {  // the model-call layer's copies: f, y, w
        m.saved[kOutput] = f + c.nxMax;
        m.saved[kAuxiliary] = f + c.nxMax + c.ny;
    }
    return m;
}

double* element(const Vectors& m, int category, int index, bool saved = false) {
    double* const* table = saved ? m.saved : m.v;
    if (category < 1 || category > 6 || !table[category] || index >= m.n[category]) return nullptr;
    return table[category] + index;
}

}  // namespace

namespace krt {

int initialValueCalculation(InputRecord* r, int defaultWeights, int embedded) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!r || !d) return 1;
    std::int32_t* basicI = d->basic.basicI;
    if (d->settings.lw && d->settings.lres && basicI) basicI[7] = 1;
    const int examined = std::min(std::max(r->np + 2 * r->nx + r->nu + r->ny + r->nw, r->ni), r->entries ? r->ni : 0);
    const auto name = [r](int i) { return r->names && r->names[i] ? r->names[i] : ""; };

    // A value moved into its range is moved in the model as well, so that the
    // calculation and the run start from it.
    const Vectors before = modelVectors(d);
    int rangeCounts[7] = {};
    for (int i = 0; i < examined; ++i) {
        InitialValueEntry& e = r->entries[i];
        const int n = (e.category >= kParameter && e.category <= kAuxiliary) ? rangeCounts[e.category]++ : 0;
        if (!(e.min < e.max) || (e.value >= e.min && e.value <= e.max)) continue;
        error(formatC("Initial value %s = %e is not in the\ndefined range %e ... %e\n", name(i), e.value, e.min,
                     e.max));
        if (e.kind == KRT_IV_CONTINUE) {
            error("Ignoring the range for continue simulation.\n");
            continue;
        }
        const double bound = e.value < e.min ? e.min : e.max;
        if (std::fabs(e.value - bound) >= 1e-4 * scaleOf(e)) return 1;
        e.value = bound;
        if (double* p = element(before, e.category, n)) *p = bound;
        error("Moving into range.\n");
    }

    int nTuner = 0, nResidue = 0, nDesired = 0;
    bool continuing = false;
    for (int i = 0; i < examined; ++i) {
        const InitialValueEntry& e = r->entries[i];
        const int k = e.category;
        if (k < kParameter || k > kAuxiliary) continue;
        if (e.kind == KRT_IV_CONTINUE) continuing = true;
        const bool tunable = k == kParameter || k == kState || k == kInput;
        if (tunable && (e.kind == KRT_IV_FREE || e.kind == KRT_IV_DESIRED || (k != kState && e.kind == KRT_IV_CONTINUE)))
            ++nTuner;
        else if (!tunable && e.kind == KRT_IV_FIXED)
            ++nResidue;
        else if (!tunable && e.kind == KRT_IV_DESIRED)
            ++nDesired;
    }
    if (continuing && basicI) basicI[10] = 1;

    if (continuing) {
        aprint(KRT_INFO, "... starting from known values.\n");
    } else if (nTuner > 0 || nResidue > 0) {
        if (d->simControl.modelKind == krt::kModelDae) {
            error("Presently, initial value calculation via optimization or solution\nof a non-linear equation is "
                  "only possible for ODEs. Since the \nmodel is no ODE, the initial value calculation is stopped\n");
            return 1;
        }
        if (nTuner < nResidue) {
            error(formatC("Initial value problem is not well-defined:\n   Number of free or desired\n       states, "
                         "parameters and inputs     = %d (nTuner)\n   Number of fixed state derivatives,\n       "
                         "outputs and auxiliary variables   = %d (nResidue)\n\nOne of the following relations must "
                         "hold:\n   - nTuner=0 and nResidue=0 (is directly solved)\n   - nTuner=nResidue (is solved "
                         "by non-linear equation solver)\n   - nTuner>nResidue (is solved by optimization)\n\nIf e.g., "
                         "nTuner < nResidue, the problem is overconstrained.\n",
                         nTuner, nResidue));
            return 1;
        }
        // The equation-solver and optimiser paths are not part of this build.
        error(formatC("Initial value calculation with %d tuners and %d residue equations\n"
                     "is not available in this build.\n",
                     nTuner, nResidue));
        return 1;
    }

    Vectors m = modelVectors(d);
    // Outputs and auxiliaries start from their entries; inputs too when embedded.
    {
        int counts[7] = {};
        for (int i = 0; i < examined; ++i) {
            const InitialValueEntry& e = r->entries[i];
            const int k = e.category;
            if (k < kParameter || k > kAuxiliary) continue;
            const int n = counts[k]++;
            if (k == kOutput || k == kAuxiliary || (k == kInput && embedded)) {
                if (double* p = element(m, k, n)) *p = e.value;
                if (double* p = element(m, k, n, true)) *p = e.value;
            }
        }
    }

    int err = 0;
    integratorDimensionCheck(&err);
    if (err != 0) return 1;
    m = modelVectors(d);

    {
        int counts[7] = {};
        for (int i = 0; i < examined; ++i) {
            const InitialValueEntry& e = r->entries[i];
            const int k = e.category;
            if (k < kParameter || k > kAuxiliary) continue;
            const int n = counts[k]++;
            if (e.kind != KRT_IV_CONTINUE || k == kParameter || k == kInput) continue;
            if (double* p = element(m, k, n)) *p = e.value;
            if (double* p = element(m, k, n, true)) *p = e.value;
        }
    }

    krt::ControlState& c = d->simControl;
    if (krt::modelEvalStartPoint(c.x0, m.v[kInput], c.xd0, m.v[kOutput], m.v[kAuxiliary], 1) != 0) return 1;

    if (!embedded) {
        int counts[7] = {};
        for (int i = 0; i < examined; ++i) {
            InitialValueEntry& e = r->entries[i];
            const int k = e.category;
            if (k < kParameter || k > kAuxiliary) continue;
            const int n = counts[k]++;
            if (const double* p = element(m, k, n)) e.value = *p;
            if (k == kState && c.xScale && n < c.nxMax) c.xScale[n] = scaleOf(e);
            if (defaultWeights) {
                const int defaultKind = (k == kParameter || k == kState || k == kInput) ? KRT_IV_FIXED : KRT_IV_FREE;
                if (e.kind != defaultKind) {
                    e.kind = static_cast<std::uint8_t>(defaultKind);
                    e.weight = 0.0;
                }
            }
        }
    }
    return 0;
}

int initialValueCalculationStandalone(InputRecord* record, int defaultWeights) {
    return initialValueCalculation(record, defaultWeights, 0);
}

}  // namespace krt
