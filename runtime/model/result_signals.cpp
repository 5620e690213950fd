/*
 * Chooses which registry signals the result file stores and builds the trajectory's name,
 * description and dataInfo tables and its constant matrix data_1. The arrays are owned by the
 * thread's ResultSelection. registrySelectResultSignals first clears any earlier selection and
 * creates a new two-matrix trajectory. It then picks rows and gives each stored target a column,
 * in data_1 for constants or in data_2 for changing values, and fills the tables. It returns the
 * data_2 column count and a map from columns to signal positions. These stay valid until the next
 * select or clear, and registryClearResultInfo detaches and frees them.
 */
#include "runtime/model/result_signals.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/amat.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/signal_vectors.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/base/trajectory.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/model_state.hpp"

namespace {

using krt::SignalEntry;

constexpr int kCategoryAlias = 7;
constexpr int kCategoryString = 8;

int constantFlag(const SignalEntry& e) { return e.elementOrFlags & 0xFFFF; }
int aliasGroup(const SignalEntry& e) { return static_cast<std::int16_t>(e.groupSignOrColumn & 0xFFFF); }
int aliasSign(const SignalEntry& e) { return static_cast<std::int16_t>((e.groupSignOrColumn >> 16) & 0xFFFF); }

// The row an alias stands for, or -1 when it is unresolved.
int aliasTarget(const krt::SignalRegistry& r, const SignalEntry& e) {
    const int g = aliasGroup(e);
    const int element = e.elementOrFlags;
    // Rejects groups that are out of range or have no row table, and elements beyond the group's
    // total or not yet filled.
    if (g < 0 || g >= krt::kGroupCount || !r.rowOf[g] || element < 0 || element >= r.total[g]) return -1;
    if (element >= r.filled[g]) return -1;
    return r.rowOf[g][element];
}

// The pointers are nulled after freeing, so a second clear frees nothing twice.
void freeTables(krt::ResultSelection& s) {
    std::free(s.names);
    std::free(s.descriptions);
    std::free(s.dataInfo);
    std::free(s.columnMap);
    s.names = nullptr;
    s.descriptions = nullptr;
    s.dataInfo = nullptr;
    s.columnMap = nullptr;
}

// Width is the longest row, with a null row counting as empty. The matrix points at rows itself,
// so rows must outlive it.
void setCharMatrix(AmatMatrix& m, const char** rows, int n) {
    int width = 0;
    for (int i = 0; i < n; ++i) {
        const int len = rows[i] ? static_cast<int>(std::strlen(rows[i])) : 0;
        if (len > width) width = len;
    }
    m.nrow = n;
    m.ncol = width;
    m.data = static_cast<void*>(rows);
}

}  // namespace

extern "C" {

Trajectory* registrySelectResultSignals(int* nColumns, int** columnMap, int abscissaFlag) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return nullptr;
    const krt::SignalRegistry& reg = d->model.registry;
    if (!reg.entries) return nullptr;
    krt::ResultSelection& s = d->resultAndValues.selection;
    const krt::Settings& set = d->settings;
    const int precision = set.lprec != 0 ? 1 : 0;

    // Releases the earlier trajectory and tables first, so that repeated calls do not keep the old
    // ones.
    registryClearResultInfo();
    s.trajectory = atrajNew(2, precision);
    // Both data matrices are written below, so a trajectory without exactly two counts as an
    // allocation failure.
    if (!s.trajectory || s.trajectory->nData != 2) {
        aprint(KRT_ERROR, "Not enough storage for result data\n");
        registryClearResultInfo();
        return nullptr;
    }

    const int n = reg.nonAliasCount + reg.aliasCount;
    const int selected[8] = {0, 1, set.lx, set.lxd, set.ly, set.lu, set.lw, set.lw};
    bool marked = false;
    // Any row with type bit 0x800 makes registryExcludedFromResult consider marked rows only,
    // unless lz is set.
    for (int r = 1; r < n; ++r)
        if (reg.entries[r].typeWord & 0x800u) marked = true;
    const int markedOnly = marked && set.lz == 0 ? 1 : 0;

    // Result rows with the row each one stores (itself, or an alias's target).
    std::vector<int> resultRows, targets;
    for (int r = 1; r < n; ++r) {
        const SignalEntry& e = reg.entries[r];
        if (e.category == 0 || e.category == kCategoryString || !e.name || !*e.name) continue;
        if (e.category == kCategoryAlias && set.la == 0) continue;
        if (registryExcludedFromResult(r, set.lperf, markedOnly)) continue;
        const int target = e.category == kCategoryAlias ? aliasTarget(reg, e) : r;
        if (target < 0) continue;  // an unresolved alias stores nothing
        const int c = reg.entries[target].category;
        // A target that is itself an alias or string is never stored. Unresolved aliases were
        // skipped silently above.
        if (c < 0 || c >= kCategoryAlias || !selected[c]) continue;
        resultRows.push_back(r);
        targets.push_back(target);
    }

    // Each stored row gets one column, in data_1 when it is constant.
    std::vector<int> slotMatrix(static_cast<std::size_t>(n), 0), slotColumn(static_cast<std::size_t>(n), 0);
    // Column 1 of each matrix holds time, so the first signal column is 2.
    int columns2 = 1, columns1 = 1;
    auto assign = [&](int target) {
        // A target that was already placed keeps its column, so all rows naming it share that
        // column.
        if (slotMatrix[target] != 0) return;
        if (constantFlag(reg.entries[target])) {
            slotMatrix[target] = 1;
            slotColumn[target] = ++columns1;
        } else {
            slotMatrix[target] = 2;
            slotColumn[target] = ++columns2;
        }
    };
    // Rows that store themselves are placed before the targets of aliases, so their columns follow
    // registry order.
    for (std::size_t k = 0; k < resultRows.size(); ++k)
        if (resultRows[k] == targets[k]) assign(targets[k]);
    for (std::size_t k = 0; k < resultRows.size(); ++k)
        if (resultRows[k] != targets[k]) assign(targets[k]);

    const int rows = 1 + static_cast<int>(resultRows.size());
    s.names = static_cast<const char**>(std::calloc(static_cast<std::size_t>(rows), sizeof(char*)));
    s.descriptions = static_cast<const char**>(std::calloc(static_cast<std::size_t>(rows), sizeof(char*)));
    s.dataInfo = static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(rows) * 4, sizeof(std::int32_t)));
    // There is one entry per data_2 column, indexed by column minus 1.
    s.columnMap = static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(columns2), sizeof(std::int32_t)));

    // data_1: the start and stop time, then the constant values.
    const double start = d->run.startTime, stop = d->run.stopTime;
    // Two rows (start, stop) when start < stop, otherwise one. Without constants there is no
    // data_1 at all.
    const int rows1 = columns1 < 2 ? 0 : (start < stop ? 2 : 1);
    void* values1 = nullptr;
    // 8 or 4 bytes per element, to match the double or float storage chosen by lprec.
    if (rows1 > 0) values1 = std::calloc(static_cast<std::size_t>(rows1 * columns1), precision ? 8 : 4);
    if (!s.names || !s.descriptions || !s.dataInfo || !s.columnMap || (rows1 > 0 && !values1)) {
        std::free(values1);
        aprint(KRT_ERROR, "Not enough storage for result data\n");
        registryClearResultInfo();
        return nullptr;
    }
    // Writes v into every row of the column. For column 1 this puts start into both rows, and row
    // 1 is then overwritten with stop.
    auto put1 = [&](int column, double v) {
        for (int row = 0; row < rows1; ++row) {
            const std::size_t at = static_cast<std::size_t>((column - 1) * rows1 + row);
            if (precision)
                static_cast<double*>(values1)[at] = v;
            else
                static_cast<float*>(values1)[at] = static_cast<float>(v);
        }
    };
    if (rows1 > 0) {
        put1(1, start);
        if (rows1 == 2) {
            if (precision)
                static_cast<double*>(values1)[1] = stop;
            else
                static_cast<float*>(values1)[1] = static_cast<float>(stop);
        }
    }

    // dataInfo is column-major, rows by 4: entry (row, j) is at j*rows + row.
    auto info = [&](int row, int a, int b, int c, int e) {
        s.dataInfo[row] = a;
        s.dataInfo[rows + row] = b;
        s.dataInfo[2 * rows + row] = c;
        s.dataInfo[3 * rows + row] = e;
    };
    s.names[0] = abscissaFlag ? "Index" : reg.entries[0].name;
    s.descriptions[0] = reg.entries[0].description;
    info(0, 0, 1, 0, -1);
    s.columnMap[0] = 0;

    const double* signals = krt::currentSignals(d);
    const double* dp = krt::workDoubleVector(d, d->model.slots.dp);
    // Keeps a target that is shared by several rows from being written twice.
    std::vector<char> filled(static_cast<std::size_t>(n), 0);
    auto fillTarget = [&](int target) {
        if (filled[target]) return;
        filled[target] = 1;
        const SignalEntry& t = reg.entries[target];
        if (slotMatrix[target] == 2) {
            s.columnMap[slotColumn[target] - 1] = t.position;
        } else {
            // Category 1 constants come from the dp work vector, and the others from the current
            // signals at the target's position.
            const double* source = t.category == 1 ? dp : signals;
            put1(slotColumn[target], source ? source[t.position] : 0.0);
        }
    };
    for (std::size_t k = 0; k < resultRows.size(); ++k) {
        const int row = static_cast<int>(k) + 1;
        const SignalEntry& e = reg.entries[resultRows[k]];
        s.names[row] = e.name;
        s.descriptions[row] = e.description;
        const int t = targets[k];
        fillTarget(t);
        // An alias's column carries its sign: for example, sign -1 on data_2 column 5 gives the
        // dataInfo row (2, -5, 0, -1).
        const int sign = e.category == kCategoryAlias ? aliasSign(e) : 1;
        info(row, slotMatrix[t], sign * slotColumn[t], 0, slotMatrix[t] == 2 ? -1 : 0);
    }

    Trajectory* traj = s.trajectory;
    setCharMatrix(traj->name, s.names, rows);
    setCharMatrix(traj->description, s.descriptions, rows);
    traj->dataInfo.nrow = rows;
    traj->dataInfo.ncol = 4;
    traj->dataInfo.data = s.dataInfo;
    const int type = precision ? doubleMatrix : realMatrix;
    traj->data[0].type = type;
    traj->data[0].nrow = rows1;
    traj->data[0].ncol = rows1 > 0 ? columns1 : 0;
    traj->data[0].data = values1;
    traj->data[1].type = type;
    traj->data[1].nrow = 0;
    // data_2 starts with no rows and with time plus one column per stored changing signal.
    traj->data[1].ncol = columns2;

    *nColumns = columns2;
    *columnMap = s.columnMap;
    // The returned map belongs to the selection and stays valid until the next select or clear.
    return traj;
}

void registryClearResultInfo(void) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    krt::ResultSelection& s = d->resultAndValues.selection;
    if (Trajectory* t = s.trajectory) {
        // The matrices are emptied first, so atrajFree gets no pointer into the arrays that
        // freeTables releases next.
        for (AmatMatrix* m : {&t->name, &t->description, &t->dataInfo}) {
            m->nrow = 0;
            m->ncol = 0;
            m->data = nullptr;
        }
        atrajFree(t);
        s.trajectory = nullptr;
    }
    freeTables(s);
}

}  // extern "C"
