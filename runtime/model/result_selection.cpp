// Selection of the signals stored in the result file: the name, description
// and dataInfo tables and the constant data "data_1", built from the registry
// and the run's output settings.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/base/signal_vectors.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/model_interface.hpp"

namespace {

using krt::SignalEntry;
using krt::SignalRegistry;

// elementOrFlags keeps the constant flag in its low 16 bits and the result matrix in its high 16
// bits: 0 for none, 1 for data_1, 2 for data_2. groupSignOrColumn holds the column.
int resultMatrix(const SignalEntry& e) { return (e.elementOrFlags >> 16) & 0xFFFF; }
bool isConstant(const SignalEntry& e) { return (e.elementOrFlags & 0xFFFF) != 0; }
void setSlot(SignalEntry& e, int matrix, int column) {
    e.elementOrFlags = (e.elementOrFlags & 0xFFFF) | (matrix << 16);
    e.groupSignOrColumn = column;
}
void clearSlot(SignalEntry& e) { setSlot(e, 0, 0); }

// For an alias the same fields instead hold a signed 16-bit group and sign, with the element index
// in elementOrFlags.
int aliasGroup(const SignalEntry& e) { return static_cast<std::int16_t>(e.groupSignOrColumn & 0xFFFF); }
int aliasSign(const SignalEntry& e) { return static_cast<std::int16_t>((e.groupSignOrColumn >> 16) & 0xFFFF); }

// The registry row an alias refers to, or -1 when it is unresolved.
int aliasTarget(const SignalRegistry* r, const SignalEntry& e) {
    const int g = aliasGroup(e);
    const int k = e.elementOrFlags;
    // Only groups 0 to 6 and elements already filled in the group resolve.
    if (g < 0 || g > 6 || k < 0 || k >= r->filled[g]) return -1;
    return r->rowOf[g][k];
}

}  // namespace

namespace krt {

// Empties the three matrices without freeing them, because they point into the registry's
// resultNames and resultInts. dataInfo keeps its 4 columns.
void registryClearResultInfo(void) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    Trajectory* t = d->model.registry.resultTrajectory;
    if (!t) return;
    for (AmatMatrix* m : {&t->name, &t->description, &t->dataInfo}) {
        m->nrow = 0;
        m->ncol = m == &t->dataInfo ? 4 : 0;
        m->data = nullptr;
    }
}

// Returns the name table and the data_2 column count of the last selection. It needs thread data.
const char** registryResultNames(int* columns) {
    SignalRegistry& r = korvaneGetThreadData()->model.registry;
    *columns = r.resultColumns;
    return r.resultNames;
}

Trajectory* registrySelectResultSignals(int* columns, int** columnMap, int abscissa) {
    KorvaneThreadData* d = korvaneGetThreadData();
    SignalRegistry* r = &d->model.registry;
    Trajectory* traj = r->resultTrajectory;
    if (!traj || !r->entries) return nullptr;
    const krt::Settings& st = d->settings;
    // Indexed by a target's category: 0 is never stored, 1 is always stored, and 2 to 7 follow lx,
    // lxd, ly, lu and lw.
    const int selected[8] = {0, 1, st.lx, st.lxd, st.ly, st.lu, st.lw, st.lw};
    const int n = r->rowsFilled;  // rows never filled take part in nothing
    const int capacity = r->nonAliasCount + r->aliasCount;

    bool marked = false;
    for (int row = 1; row < n; ++row) {
        SignalEntry& e = r->entries[row];
        // Alias and string rows keep their fields, because setSlot would overwrite an alias's
        // group, sign and element.
        if (e.category != 7 && e.category != 8) clearSlot(e);
        if (e.typeWord & 0x800u) marked = true;
    }
    // Any row with type bit 0x800 makes registryExcludedFromResult consider marked rows only,
    // unless lz is set.
    const int markedOnly = (marked && st.lz == 0) ? 1 : 0;

    // Result rows in registry order, each with its target row.
    std::vector<int> rows, targets;
    for (int row = 1; row < n; ++row) {
        const SignalEntry& e = r->entries[row];
        if (e.category == 0 || e.category == 8 || !e.name || e.name[0] == '\0') continue;
        if (e.category == 7 && st.la == 0) continue;
        if (registryExcludedFromResult(row, st.lperf, markedOnly)) continue;
        int target = row;
        if (e.category == 7) {
            target = aliasTarget(r, e);
            if (target < 0) {
                char text[300];
                krt::snprintfC(text, sizeof text,
                               "Alias \"%.200s\" refers to no signal and is not stored in the result file.\n",
                               e.name);
                aprint(KRT_WARNING, text);
                continue;
            }
        }
        const int c = r->entries[target].category;
        if (c < 0 || c > 7 || !selected[c]) continue;
        rows.push_back(row);
        targets.push_back(target);
    }
    // Row 0 of every table is the abscissa, so T is one more than the number of selected rows.
    const int T = 1 + static_cast<int>(rows.size());

    // Names take the first capacity pointers and descriptions the next capacity. resultInts holds
    // dataInfo column-major, T by 4, followed by the column map.
    const char** names = r->resultNames;
    const char** descriptions = r->resultNames + capacity;
    std::int32_t* info = r->resultInts;
    std::int32_t* map = r->resultInts + 4 * static_cast<std::size_t>(capacity);
    auto setInfo = [&](int listRow, int a, int b, int c, int e) {
        info[listRow] = a;
        info[T + listRow] = b;
        info[2 * T + listRow] = c;
        info[3 * T + listRow] = e;
    };

    // Slots: data_2 columns for changing signals, data_1 columns for constants.
    int nextData2 = 2, nextData1 = 2;
    // Column 1 of both matrices holds time, so signal columns start at 2. map[k-1] is the signal
    // position for data_2 column k.
    std::vector<int> constants;  // rows whose value goes into data_1
    auto assign = [&](int target) {
        SignalEntry& e = r->entries[target];
        if (!isConstant(e)) {
            const int k = nextData2++;
            setSlot(e, 2, k);
            map[k - 1] = e.position;
        } else {
            const int k = nextData1++;
            setSlot(e, 1, k);
            constants.push_back(target);
        }
    };
    for (int row = 1; row < n; ++row)
        if (r->entries[row].category != 7 && r->entries[row].category != 8) clearSlot(r->entries[row]);
    // Non-alias rows are placed first, so their columns follow registry order. Aliases only get
    // their names here.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SignalEntry& e = r->entries[rows[i]];
        const int listRow = static_cast<int>(i) + 1;
        names[listRow] = e.name;
        descriptions[listRow] = e.description ? e.description : "";
        if (e.category == 7) continue;
        assign(rows[i]);
        const SignalEntry& t = r->entries[rows[i]];
        if (resultMatrix(t) == 2)
            setInfo(listRow, 2, t.groupSignOrColumn, 0, -1);
        else
            setInfo(listRow, 1, t.groupSignOrColumn, 0, 0);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SignalEntry& e = r->entries[rows[i]];
        if (e.category != 7) continue;
        // A target that has no column yet gets one, and a target that already has one keeps it.
        // The column carries aliasSign: for example, sign -1 on data_2 column 5 gives the dataInfo
        // row (2, -5, 0, -1).
        if (resultMatrix(r->entries[targets[i]]) == 0) assign(targets[i]);
        const SignalEntry& t = r->entries[targets[i]];
        const int m = resultMatrix(t);
        setInfo(static_cast<int>(i) + 1, m, aliasSign(e) * t.groupSignOrColumn, 0, m == 2 ? -1 : 0);
    }
    // D and C count the time column. A C below 2 means there are no constants and data_1 stays
    // empty.
    const int D = nextData2 - 1, C = nextData1 - 1;

    // data_1: the start (and stop) time and the constants.
    const double start = d->run.startTime, stop = d->run.stopTime;
    // Two rows (start, stop) when start < stop, otherwise one. For example, 3 constants with start
    // 0 and stop 10 give a 2-by-4 matrix.
    const int R = C < 2 ? 0 : (start < stop ? 2 : 1);
    AmatMatrix& data1 = traj->data[0];
    AmatMatrix& data2 = traj->data[1];
    // lprec selects double storage; otherwise values are narrowed to float.
    const int type = st.lprec ? doubleMatrix : realMatrix;
    std::free(data1.data);
    data1.data = nullptr;
    data1.nrow = R;
    data1.ncol = C < 2 ? 0 : C;
    data1.type = type;
    data2.type = type;
    data2.nrow = 0;
    data2.ncol = D;
    if (C >= 2) {
        const std::size_t size = st.lprec ? sizeof(double) : sizeof(float);
        data1.data = std::calloc(static_cast<std::size_t>(R) * C, size);
        if (!data1.data) {
            aprint(KRT_ERROR, "Not enough storage for result data\n");
            return nullptr;
        }
        const double* dp = d->model.lengthDp > 0 ? krt::workDoubles(d, d->model.slots.dp) : nullptr;
        const double* signals = krt::currentSignals(d);
        auto put = [&](int row, int column, double v) {
            // Column-major: row r of column c is element (c-1)*R + r.
            const std::size_t at = static_cast<std::size_t>(column - 1) * R + row;
            if (st.lprec)
                static_cast<double*>(data1.data)[at] = v;
            else
                static_cast<float*>(data1.data)[at] = static_cast<float>(v);
        };
        put(0, 1, start);
        if (R == 2) put(1, 1, stop);
        for (int target : constants) {
            const SignalEntry& e = r->entries[target];
            double v = 0.0;
            // Category 1 constants are read from the dp vector, bounds-checked against lengthDp.
            // The others come from the current signals. Each value fills every row.
            if (e.category == 1)
                v = dp && e.position >= 0 && e.position < d->model.lengthDp ? dp[e.position] : 0.0;
            else
                v = signals ? signals[e.position] : 0.0;
            for (int row = 0; row < R; ++row) put(row, e.groupSignOrColumn, v);
        }
    }

    // The abscissa is named "Index" when abscissa is set, otherwise after registry row 0. Its
    // dataInfo row is (0, 1, 0, -1).
    names[0] = abscissa ? "Index" : r->entries[0].name;
    descriptions[0] = r->entries[0].description;
    setInfo(0, 0, 1, 0, -1);
    map[0] = 0;
    int longestName = 0, longestDescription = 0;
    // Each character matrix is as wide as its longest entry.
    for (int i = 0; i < T; ++i) {
        longestName = std::max<int>(longestName, static_cast<int>(std::strlen(names[i])));
        longestDescription = std::max<int>(longestDescription, static_cast<int>(std::strlen(descriptions[i])));
    }
    traj->name.data = names;
    traj->name.nrow = T;
    traj->name.ncol = longestName;
    traj->description.data = descriptions;
    traj->description.nrow = T;
    traj->description.ncol = longestDescription;
    traj->dataInfo.data = info;
    traj->dataInfo.nrow = T;
    traj->dataInfo.ncol = 4;
    // Kept so that registryResultNames reports the same column count later.
    r->resultColumns = D;
    *columns = D;
    *columnMap = map;
    return traj;
}

// Gives the file layer this file's select and clear functions to call.
int resultOpen(const char* fileName, int indexFlag) {
    return krt::resultFileOpen(fileName, indexFlag, registrySelectResultSignals, registryClearResultInfo);
}

}  // namespace krt
