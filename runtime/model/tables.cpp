// Table store, table-file cache and 1D interpolation.
#include "runtime/model/tables.hpp"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/external_tables.hpp"

namespace krt {
namespace {

// Returns the table state of the calling thread's instance, or null when the thread has no
// instance data. tableLookup reports that case; the other callers here fail without a message.
TableState* tableState() {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? &d->tables : nullptr;
}

// Makes a malloc'd copy that includes the terminator and is released with free. It returns null
// both for a null input and when malloc fails, so callers cannot tell the two apart.
char* copyName(const char* text) {
    if (!text) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Frees the names of records 0..count-1 and sets them to null, so a second call never frees a name
// twice. The records array itself stays allocated.
void freeRecordNames(TableState& s) {
    if (!s.records) return;
    for (int i = 0; i < s.count; ++i) {
        std::free(s.records[i].tableName);
        std::free(s.records[i].fileName);
        s.records[i].tableName = s.records[i].fileName = nullptr;
    }
}

// Frees each matrix's contents with amatDel before its node, then the name and the entry. It does
// not unlink the entry from any list.
void freeFileEntry(TableFileEntry* e) {
    for (TableFileMatrix* m = e->matrices; m;) {
        TableFileMatrix* next = m->next;
        amatDel(&m->matrix);
        std::free(m);
        m = next;
    }
    std::free(e->fileName);
    std::free(e);
}

void freeFileCache(TableState& s) {
    for (TableFileEntry* e = s.files; e;) {
        TableFileEntry* next = e->next;
        freeFileEntry(e);
        e = next;
    }
    s.files = nullptr;
}

// Messages use this so a null name prints as an empty string instead of passing null to %s.
const char* shown(const char* name) { return name ? name : ""; }

// The first pair (k, k+1), 1-based, of `count` values read by `at` that is
// not increasing (strict: value(k) >= value(k+1)); 0 when none. NaNs never offend.
template <class At>
int firstOffendingPair(int first, int last, bool strict, At at) {
    for (int k = first; k < last; ++k) {
        const double a = at(k), b = at(k + 1);
        if (strict ? a >= b : a > b) return k;
    }
    return 0;
}

// Time and 1D tables accept a single row, but a 2D table needs its header row and column plus
// data, so 2x2 is the smallest. kinds is indexed by nipo, which vtrTableInit has already limited
// to 0..2.
int checkDimensions(int nipo, const char* name, int rows, int cols) {
    static const char* const kinds[] = {"time interpolation", "1D interpolation", "2D interpolation"};
    const bool ok = nipo == 2 ? rows >= 2 && cols >= 2 : rows >= 1 && cols >= 2;
    if (ok) return 0;
    tableError("Table matrix \"%.300s(%d,%d)\" does not have appropriate\ndimensions for %s.\n", shown(name), rows,
               cols, kinds[nipo]);
    return 1;
}

// A time table needs only a non-decreasing first column, so a first column of 0, 1, 1, 2 passes
// for nipo 0. For nipo 1 it fails at pair (2,3). In a 2D table the corner (1,1) is not an
// abscissa, so the column is checked from row 2 and the row from column 2.
int checkAbscissas(int nipo, const char* name, const double* data, int colWise, int rows, int cols) {
    const char* n = shown(name);
    auto col1 = [&](int k) { return tableElement(data, colWise, rows, cols, k, 1); };
    auto row1 = [&](int k) { return tableElement(data, colWise, rows, cols, 1, k); };
    if (nipo == 0) {
        const int k = firstOffendingPair(1, rows, false, col1);
        if (k == 0) return 0;
        tableError("The values of the first column of table \"%.300s(%d,%d)\" are\nNOT monotonically increasing "
                   "because\n   %.300s(%d,1) (=%23.15e) >\n   %.300s(%d,1) (=%23.15e).\n",
                   n, rows, cols, n, k, col1(k), n, k + 1, col1(k + 1));
        return 1;
    }
    const int k = firstOffendingPair(nipo == 1 ? 1 : 2, rows, true, col1);
    if (k != 0) {
        tableError("The values of the first column of table \"%.300s(%d,%d)\" are\nNOT STRICT monotonically increasing "
                   "because\n   %.300s(%d,1) (=%23.15e) >=\n   %.300s(%d,1) (=%23.15e).\n",
                   n, rows, cols, n, k, col1(k), n, k + 1, col1(k + 1));
        return 1;
    }
    if (nipo == 2) {
        const int c = firstOffendingPair(2, cols, true, row1);
        if (c != 0) {
            tableError("The values of the first row of table \"%.300s(%d,%d)\" are\nNOT STRICT monotonically "
                       "increasing because\n   %.300s(1,%d) (=%23.15e) >=\n   %.300s(1,%d) (=%23.15e).\n",
                       n, rows, cols, n, c, row1(c), n, c + 1, row1(c + 1));
            return 1;
        }
    }
    return 0;
}

// Common checks of the 1D entries; the record, or null after the message.
TableRecord* oneDimTable(double tableID, double icolArg, int* icol, const char* prefix) {
    // The ID is rounded, so 1.4 looks up table 1. tableLookup reports an out-of-range ID itself.
    TableRecord* r = tableLookup(roundArgument(tableID));
    if (!r) return nullptr;
    const char* n = shown(r->tableName);
    if (r->nipo != 1) {
        tableError("Table \"%.300s(%d,%d)\" is not defined for 1D-interpolation\n(table defined for "
                   "%dD-interpolation).\n",
                   n, r->dims[0], r->dims[1], r->nipo);
        return nullptr;
    }
    *icol = roundArgument(icolArg);
    // Column 1 holds the abscissa, so only columns 2..cols carry values. The kInvalidIndex that a
    // NaN produces also fails here.
    if (*icol < 2 || *icol > r->dims[1]) {
        tableError("%sTable \"%.300s(%d,%d)\" is used for 1D-interpolation\nin column %d, which is out of range.\n",
                   prefix, n, r->dims[0], r->dims[1], *icol);
        return nullptr;
    }
    return r;
}

// Interval search from the cached interval (see tables.hpp conventions).
int searchInterval(TableRecord& r, double u) {
    // Linear tables keep t in 1..n-1 for the interval [X(t), X(t+1)], clamped so that values
    // outside the grid extrapolate the end interval. Splines use t in 1..n+1 for [X(t-1), X(t)],
    // where 1 and n+1 are the virtual segments before X(1) and after X(n). For example, X = 0, 1,
    // 2 and u = 1.5 give t = 2 for linear and t = 3 for spline.
    const int n = r.dims[0];
    int t = r.cache[0];
    auto X = [&](int i) { return tableElement(r, i, 1); };
    if (r.nipoType == 0) {
        // A cached index outside the valid range restarts at 1. Otherwise the walk starts from the
        // previous call's interval, so a slowly moving u costs only a few steps.
        if (t < 1 || t > n - 1) t = 1;
        while (t < n - 1 && u > X(t + 1)) ++t;
        while (t > 1 && u < X(t)) --t;
    } else {
        if (t < 1 || t > n + 1) t = 1;
        while (t < n + 1 && u > X(t)) ++t;
        while (t > 1 && u < X(t - 1)) --t;
    }
    r.cache[0] = t;
    return t;
}

// Value (order 0), first (1) or second (2) time derivative of a 1D table.
double interpolate1D(TableRecord& r, int icol, int order, double u, double du, double ddu) {
    const int t = searchInterval(r, u);
    if (r.nipoType == 0) {
        const double x0 = tableElement(r, t, 1), x1 = tableElement(r, t + 1, 1);
        const double y0 = tableElement(r, t, icol), y1 = tableElement(r, t + 1, icol);
        // Guards the division by x1 - x0: an interval that is not increasing is reported and gives
        // 0.
        if (x0 >= x1) {
            const char* n = shown(r.tableName);
            tableError("The values of the first column of table \"%.300s(%d,%d)\" are\nNOT STRICT monotonically "
                       "increasing because\n   %.300s(%d,1) (=%e) >=\n   %.300s(%d,1) (=%e).\n",
                       n, r.dims[0], r.dims[1], n, t, x0, n, t + 1, x1);
            return 0.0;
        }
        // Worked example: X = 0, 2, Y = 1, 5 and u = 0.5 give 1 + 4·0.5/2 = 2. Order 1 is the
        // interval slope times du; order 2 is 0, since a linear piece has no curvature.
        if (order == 0) return y0 + ((y1 - y0) * (u - x0)) / (x1 - x0);
        if (order == 1) return (y0 - y1) / (x0 - x1) * du;
        return 0.0;
    }
    double c[4];
    // The returned x0 is the segment start, so the cubic is evaluated in dx = u - x0 by Horner's
    // rule.
    const double x0 = tableSplineSegment(c, r.data, t, icol, r.colWise, r.dims[0], r.dims[1]);
    const double dx = u - x0;
    if (order == 0) return ((c[3] * dx + c[2]) * dx + c[1]) * dx + c[0];
    const double slope = (3 * dx * c[3] + 2 * c[2]) * dx + c[1];
    if (order == 1) return slope * du;
    // By the chain rule, d²y(u(t))/dt² = y''·du² + y'·ddu, with y' and y'' taken from the cubic.
    return du * du * (6 * dx * c[3] + 2 * c[2]) + slope * ddu;
}

double ipo1(double tableID, double icolArg, int order, double u, double du, double ddu, const char* prefix) {
    int icol = 0;
    TableRecord* r = oneDimTable(tableID, icolArg, &icol, prefix);
    if (!r) return 0.0;
    // A single-row table has no interval to search, so its one value is returned for every u and
    // all derivatives are 0.
    if (r->dims[0] == 1) return order == 0 ? tableElement(*r, 1, icol) : 0.0;
    return interpolate1D(*r, icol, order, u, du, ddu);
}

// Akima's weighted node slope from four consecutive interval slopes.
double akimaSlope(double a, double b, double c, double e) {
    // Each middle slope is weighted by how much the slopes on the far side change. For slopes 1,
    // 1, 3, 3 both weights are 0, so the mean 2 is returned instead of 0/0.
    const double wb = std::fabs(e - c), wc = std::fabs(b - a);
    if (wb + wc == 0.0) return (b + c) / 2;
    return (wb * b + wc * c) / (wb + wc);
}

}  // namespace

int roundArgument(double x) {
    // The 1e9 bound keeps the cast within int. Rounding is half away from zero: 2.5 gives 3, -2.5
    // gives -3 and 2.4 gives 2.
    if (!std::isfinite(x) || std::fabs(x) > 1e9) return kInvalidIndex;
    return x >= 0 ? static_cast<int>(x + 0.5) : static_cast<int>(x - 0.5);
}

void tableError(const char* fmt, ...) {
    // The text overwrites the shared amat error buffer and is truncated at kErrorTextSize.
    char* buf = amatErrorFunction();
    va_list args;
    va_start(args, fmt);
    vsnprintfC(buf, kErrorTextSize, fmt, args);
    va_end(args);
    KorvaneMessageError(buf);
}

TableRecord* tableLookup(int id) {
    TableState* s = tableState();
    const int last = s ? s->count - 1 : -1;
    if (!s || id < 0 || id > last) {
        // An empty store has last = -1, which is printed as 0, so the range reads 0 .. 0 both for
        // an empty store and for a single table.
        tableError("ID (= %d) of a table is not in the range 0 .. %d\n", id, last > 0 ? last : 0);
        return nullptr;
    }
    return &s->records[id];
}

// The records array stays allocated, and the next vtrTableInit fills the slots again from ID 0.
void tableStoreReset() {
    TableState* s = tableState();
    if (!s) return;
    freeRecordNames(*s);
    s->count = 0;
}

// vtrTableClear drops the records together with the table-file cache their data may point into,
// and only then is the data-file cache freed.
void tableServicesFree() {
    vtrTableClear();
    dataFileCacheFree();
}

int tableNameGiven(const char* name) {
    // "NoName" matches exactly and case-sensitively. Only spaces count as blank, so a name made of
    // tabs counts as given.
    if (!name || std::strcmp(name, "NoName") == 0) return 0;
    for (const char* p = name; *p; ++p)
        if (*p != ' ') return 1;
    return 0;
}

int tableSourceKind(const char* tableName, const char* fileName) {
    const int table = tableNameGiven(tableName), file = tableNameGiven(fileName);
    // For example, tableName "NoName" with fileName "   " selects kind 1, the caller's matrix.
    if (!table && !file) return 1;
    if (table && !file) return 2;
    if (table && file) return 3;
    tableError("The file name for a table (= \"%.300s\") is defined,\nbut not the corresponding table name "
               "(tableName).\n",
               fileName);
    return 0;
}

// The loop ends only when both strings reach their terminators together. A prefix compares lower
// because its 0 is below the other string's character. The cast to unsigned char keeps toupper
// defined for bytes above 127.
int compareNamesNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int ca = std::toupper(static_cast<unsigned char>(*a));
        const int cb = std::toupper(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

TableFileEntry* tableFileLoad(const char* fileName, int* error) {
    TableState* s = tableState();
    // On a null argument or a missing instance it returns null and leaves *error untouched.
    // vtrTableInit therefore tests the null result as well as error.
    if (!error || !s || !fileName) return nullptr;
    *error = 0;
    // tail follows the last next field during the search, so a new entry is appended without a
    // second walk. Names match case-insensitively, so "A.MAT" reuses the cached "a.mat".
    TableFileEntry** tail = &s->files;
    for (TableFileEntry* e = s->files; e; e = e->next) {
        if (compareNamesNoCase(e->fileName, fileName) == 0) return e;
        tail = &e->next;
    }
    char text[512];
    snprintfC(text, sizeof text, "... \"%.400s\" loading (tables for interpolation)", fileName);
    KorvaneMessageKorvane(text);
    AmatReadFile file;
    if (amatGetOpen(fileName, "NoClass", "", &file) != 0) {
        KorvaneMessageError(amatErrorFunction());
        *error = 1;
        return nullptr;
    }
    auto* entry = static_cast<TableFileEntry*>(std::calloc(1, sizeof(TableFileEntry)));
    if (entry) entry->fileName = copyName(fileName);
    // A failed name copy frees the zero-filled entry. The file is closed before the message is
    // sent.
    if (!entry || !entry->fileName) {
        std::free(entry);
        amatGetClose(&file);
        tableError("Not enough storage available to read matrices\nfrom file \"%.300s\".\n", fileName);
        *error = 1;
        return nullptr;
    }
    // The entry joins the cache only when the whole file was read: a file
    // that fails part way is never served truncated.
    TableFileMatrix** last = &entry->matrices;
    for (;;) {
        auto* node = static_cast<TableFileMatrix*>(std::calloc(1, sizeof(TableFileMatrix)));
        if (!node) {
            tableError("Not enough storage available to read matrix\nfrom file \"%.300s\".\n", fileName);
            break;
        }
        amatInit(&node->matrix);
        const int rc = amatGetMatrix(&file, &node->matrix);
        // Return code 3 ends the read successfully: the empty node is dropped and the complete
        // entry is linked at the tail. Any other nonzero code stops the read with the amat
        // message.
        if (rc == 3) {
            std::free(node);
            amatGetClose(&file);
            *tail = entry;
            return entry;
        }
        if (rc != 0) {
            amatDel(&node->matrix);
            std::free(node);
            KorvaneMessageError(amatErrorFunction());
            break;
        }
        *last = node;
        last = &node->next;
    }
    // Both break paths end here: the file is closed, the partly read entry is freed with its
    // matrices, and *error is set.
    amatGetClose(&file);
    freeFileEntry(entry);
    *error = 1;
    return nullptr;
}

AmatMatrix* tableFileFindMatrix(TableFileEntry* entry, const char* tableName, int type) {
    if (!entry || !tableName) return nullptr;
    // The search stops at the first matrix with this exact, case-sensitive name. A type mismatch
    // there is reported rather than searching on for a later matrix of the same name.
    for (TableFileMatrix* m = entry->matrices; m; m = m->next) {
        if (!m->matrix.name || std::strcmp(m->matrix.name, tableName) != 0) continue;
        if (m->matrix.type == type) return &m->matrix;
        tableError("Table matrix \"%.300s\" has not the required datatype\n", tableName);
        return nullptr;
    }
    tableError("Matrix \"%.300s\" not found on file \"%.300s\".\n", tableName, entry->fileName);
    return nullptr;
}

double tableSplineSegment(double seg[4], const double* data, int t, int icol, int colWise, int rows, int cols) {
    const int n = rows;
    auto X = [&](int i) { return tableElement(data, colWise, rows, cols, i, 1); };
    auto Y = [&](int i) { return tableElement(data, colWise, rows, cols, i, icol); };
    // k clamps t to a real interval [X(k-1), X(k)] in 2..n, with width h0 and slope s0. The
    // virtual segments t = 1 and t = n+1 borrow the neighbourhood of the first or last interval.
    const int k = t < 2 ? 2 : (t < n ? t : n);
    const double h0 = X(k) - X(k - 1), s0 = (Y(k) - Y(k - 1)) / h0;
    // These are the defaults for a two-row table. Every neighbouring slope equals s0, so both node
    // slopes are s0, seg[2] = seg[3] = 0, and the segment is the straight line through the two
    // points.
    double hm1 = 1, sm1 = s0, hp1 = 1, sp1 = s0;
    if (n > 2 && k == 2) {
        hp1 = X(3) - X(2);
        sp1 = (Y(3) - Y(2)) / hp1;
        // A neighbour slope beyond an end is extrapolated linearly as 2·s0 - sp1; for example, s0
        // = 3 and sp1 = 5 give 1.
        sm1 = 2 * s0 - sp1;
    } else if (k > 2) {
        hm1 = X(k - 1) - X(k - 2);
        sm1 = (Y(k - 1) - Y(k - 2)) / hm1;
        if (k == n) {
            sp1 = 2 * s0 - sm1;
        } else {
            hp1 = X(k + 1) - X(k);
            sp1 = (Y(k + 1) - Y(k)) / hp1;
        }
    }
    // sm2 and sp2 are the second neighbours, extrapolated the same way when they fall outside the
    // table.
    const double sm2 = k > 3 ? (Y(k - 2) - Y(k - 3)) / (X(k - 2) - X(k - 3)) : 2 * sm1 - s0;
    const double sp2 = k < n - 1 ? (Y(k + 2) - Y(k + 1)) / (X(k + 2) - X(k + 1)) : 2 * sp1 - s0;
    double x0, y0, h, s, d0, d1;
    // Before X(1), the virtual segment has width hp1 and ends at (X(1), Y(1)), so its start value
    // steps back along sm1. Its d1 equals the d0 of the first real segment, which keeps the slope
    // continuous at X(1).
    if (t < 2) {
        h = hp1;
        x0 = X(1) - hp1;
        y0 = Y(1) - hp1 * sm1;
        s = sm1;
        d1 = akimaSlope(sm2, sm1, s0, sp1);
        d0 = ((sm2 + sm1) - (h0 - hp1) * hp1 * (s0 - sp1) / ((hp1 + h0) * (hp1 + h0))) / 2;
    } else if (t > n) {
        h = hm1;
        x0 = X(n);
        y0 = Y(n);
        s = sp1;
        d0 = akimaSlope(sm1, s0, sp1, sp2);
        d1 = ((sp2 + sp1) - (hm1 - h0) * hm1 * (sm1 - s0) / ((hm1 + h0) * (hm1 + h0))) / 2;
    } else {
        x0 = X(k - 1);
        y0 = Y(k - 1);
        h = h0;
        s = s0;
        d0 = akimaSlope(sm2, sm1, s0, sp1);
        d1 = akimaSlope(sm1, s0, sp1, sp2);
    }
    // These Hermite coefficients give p(h) = y0 + s·h and p'(h) = d1, so adjacent segments join in
    // both value and slope.
    seg[0] = y0;
    seg[1] = d0;
    seg[2] = (3 * s - 2 * d0 - d1) / h;
    seg[3] = (d0 + d1 - 2 * s) / (h * h);
    return x0;
}

}  // namespace krt

using namespace krt;

extern "C" {

double vtrTableInit(double nipoArg, double nipoTypeArg, const char* tableName, const char* fileName, double* table,
                    int nrow, int ncol, double colWiseArg) {
    // Rounding lets 1.0000001 pass as 1, while NaN becomes kInvalidIndex and fails. -2 marks a
    // failed definition, since IDs are never negative.
    const int nipo = roundArgument(nipoArg);
    if (nipo < 0 || nipo > 2) {
        tableError("Argument 1 (nipo=%d) of function \"vtrTableInit\"\nhas to be 0 (time-interpolation), 1 "
                   "(1D-interpolation)\nor 2 (2D-interpolation).\n",
                   nipo);
        return -2.0;
    }
    const int nipoType = roundArgument(nipoTypeArg);
    if (nipoType != 0 && nipoType != 1) {
        tableError("Argument 2 (nipoType=%d) of function \"vtrTableInit\"\nhas to be 0 (linear interpolation) "
                   "or 1 (spline interpolation).\n",
                   nipoType);
        return -2.0;
    }
    TableState* s = tableState();
    if (!s) return -2.0;
    if (s->count >= kMaxTables) {
        tableError("The maximum number of tables (= %d) is reached.\nNo more table memory is available\n", kMaxTables);
        return -2.0;
    }
    const double* data = nullptr;
    int rows = 0, cols = 0, colWise = 0;
    switch (tableSourceKind(tableName, fileName)) {
    // The record keeps the caller's pointer rather than a copy, so the array must stay valid while
    // the table is used.
    case 1:
        data = table;
        rows = nrow;
        cols = ncol;
        colWise = roundArgument(colWiseArg);
        break;
    case 2: {
        int dims[2] = {0, 0};
        double* found = nullptr;
        if (usertab(tableName, nipo, dims, &colWise, &found) != 0) return -2.0;
        data = found;
        rows = dims[0];
        cols = dims[1];
        break;
    }
    // data points into the table-file cache, whose matrices are read column by column.
    // vtrTableClear frees that cache together with the records.
    case 3: {
        int error = 0;
        TableFileEntry* entry = tableFileLoad(fileName, &error);
        if (error || !entry) return -2.0;
        AmatMatrix* m = tableFileFindMatrix(entry, tableName, doubleMatrix);
        if (!m) return -2.0;
        data = static_cast<const double*>(m->data);
        rows = m->nrow;
        cols = m->ncol;
        colWise = 1;
        break;
    }
    default:
        return -2.0;
    }
    // Any nonzero value means column-wise, including the kInvalidIndex a NaN produces.
    colWise = colWise != 0 ? 1 : 0;
    if (checkDimensions(nipo, tableName, rows, cols) != 0) return -2.0;
    if (!data) {
        tableError("Table matrix \"%.300s(%d,%d)\" has no data.\n", shown(tableName), rows, cols);
        return -2.0;
    }
    if (checkAbscissas(nipo, tableName, data, colWise, rows, cols) != 0) return -2.0;
    // The array is allocated only after a definition passes every check, so a failing first call
    // leaves records null.
    if (!s->records) {
        s->records = static_cast<TableRecord*>(std::calloc(kMaxTables, sizeof(TableRecord)));
        if (!s->records) {
            tableError("Not enough storage available for the table store.\n");
            return -2.0;
        }
    }
    const int id = s->count;
    TableRecord& r = s->records[id];
    // The slot is reset to zeros, except that its state value carries over from what the slot held
    // before.
    const int state = r.state;
    r = TableRecord{};
    r.state = state;
    // A failed copy leaves the name null, which messages show as an empty string.
    r.tableName = copyName(tableName);
    r.fileName = copyName(fileName);
    r.data = data;
    r.colWise = colWise;
    r.nipo = nipo;
    r.nipoType = nipoType;
    r.dims[0] = rows;
    r.dims[1] = cols;
    r.extrapolation = 1;
    // 2D searches start at row and column 2, because index 1 holds the axes. Time and 1D tables
    // start at interval 1.
    const int start = nipo == 2 ? 2 : 1;
    r.cache[0] = r.cache[1] = r.cache[2] = start;
    // count advances last, so any earlier failure leaves it unchanged and the same slot is reused
    // by the next definition.
    s->count = id + 1;
    return static_cast<double>(id);
}

// Unlike tableStoreReset, this also frees the records array and the table-file cache. The
// data-file cache stays.
void vtrTableClear(void) {
    TableState* s = tableState();
    if (!s) return;
    freeRecordNames(*s);
    std::free(s->records);
    s->records = nullptr;
    s->count = 0;
    freeFileCache(*s);
}

double vtrTableIpo1(double tableID, double icol, double u) {
    return ipo1(tableID, icol, 0, u, 0.0, 0.0, "");
}

double vtrTableIpo1Der(double tableID, double icol, double u, double du) {
    return ipo1(tableID, icol, 1, u, du, 0.0, "");
}

double vtrTableIpo1DerDer(double tableID, double icol, double u, double du, double ddu) {
    // Only this form prefixes its out-of-range column message with "DerDer: ".
    return ipo1(tableID, icol, 2, u, du, ddu, "DerDer: ");
}

void vtrTablePrint(void) {
    TableState* s = tableState();
    if (!s) return;
    // The minimum file-name width of 9 is the length of the "file name" header.
    int wf = 9, wt = 1;
    for (int i = 0; i < s->count; ++i) {
        const int f = static_cast<int>(std::strlen(shown(s->records[i].fileName)));
        const int t = static_cast<int>(std::strlen(shown(s->records[i].tableName)));
        if (f > wf) wf = f;
        if (t > wt) wt = t;
    }
    // Widths are capped at 200 and each name is cut to 200 characters, so every line fits the
    // 512-byte buffer.
    if (wf > 200) wf = 200;
    if (wt > 200) wt = 200;
    char text[512];
    snprintfC(text, sizeof text, " %-*s  table", wf, "file name");
    KorvaneMessageKorvane(text);
    const std::size_t len = std::strlen(text);
    // The underline covers the header after its leading space.
    std::string underline = " " + std::string(len > 1 ? len - 1 : 0, '_') + "\n";
    KorvaneMessageKorvane(underline.c_str());
    for (int i = 0; i < s->count; ++i) {
        const TableRecord& r = s->records[i];
        snprintfC(text, sizeof text, " %-*.200s  %-*.200s(%d,%d)", wf, shown(r.fileName), wt, shown(r.tableName),
                  r.dims[0], r.dims[1]);
        KorvaneMessageKorvane(text);
    }
    KorvaneMessageKorvane(" ");
}

}  // extern "C"
