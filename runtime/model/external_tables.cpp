// Built-in tables, data-file cache, grid interpolation and matrix copying.
#include "runtime/model/external_tables.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/table_state.hpp"
#include "runtime/model/tables.hpp"

namespace krt {
namespace {

// A table that usertab hands out: data holds rows*cols values stored row after row (usertab
// reports colWise 0), and kind is the interpolation dimension a caller must ask for.
struct BuiltInTable {
    const char* name;
    const double* data;
    int kind, rows, cols;
};

// Each array's length equals rows*cols of the entry that points to it: 6*2, 4*3 and 4*4 values.
const double kTestTable1[] = {0, 0, 1, 1, 2, 4, 3, 9, 4, 16, 5, 25};
const double kTestTable2[] = {0, 0, 0, 1, 2, 0.5, 2, 4, 1, 3, 6, 1.5};
const double kTestTable3[] = {0, 0, 2, 4, 0, 0, 5, 15, 1, 3, 10, 20, 2, 6, 15, 25};
const BuiltInTable kBuiltInTables[] = {
    {"TestTable_1", kTestTable1, 1, 6, 2},
    {"TestTable_2", kTestTable2, 1, 4, 3},
    {"TestTable_3", kTestTable3, 2, 4, 4},
};

constexpr const char* kOutOfMemory = "Simulator is unfortunately out of memory.";
// Upper bound for each dimension size and for the product of all sizes in interpolateChecked, so
// value counts and element indices stay within int.
constexpr std::int64_t kMaxTableValues = INT_MAX;

void sendError(const char* text) { KorvaneMessageError(text); }

// Table state of the calling thread's data; null when there is no thread data, which callers treat
// as failure.
TableState* tableState() {
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? &d->tables : nullptr;
}

// Releases the matrix, the three matrices ExternalTable2 prepares and the copied file name, then
// resets the entry so a reused slot starts empty.
void freeEntry(DataFileEntry& e) {
    amatDel(&e.matrix);
    amatDel(&e.preparedDims);
    amatDel(&e.preparedGrid);
    amatDel(&e.preparedValues);
    std::free(e.fileName);
    e = DataFileEntry{};
}

// Allocates the fixed array of kMaxDataFileMatrices zeroed entries on first use; later calls
// return at once. A failed allocation is reported and leaves dataFiles null, so the next call
// tries again.
bool dataFileCacheInit(TableState& s) {
    if (s.dataFiles) return true;
    s.dataFiles = static_cast<DataFileEntry*>(std::calloc(kMaxDataFileMatrices, sizeof(DataFileEntry)));
    s.dataFileCount = 0;
    if (!s.dataFiles) sendError(kOutOfMemory);
    return s.dataFiles != nullptr;
}

// Index of the matrix (file, name): >= 0, -1 of another type (reported), -2 absent.
int dataFileGetMatrix(TableState& s, const std::string& file, const std::string& name, int type) {
    // Linear search over the filled entries; the first entry whose file and name both match
    // decides, so a type mismatch ends the search with -1.
    for (int i = 0; i < s.dataFileCount; ++i) {
        const DataFileEntry& e = s.dataFiles[i];
        if (!e.matrix.name || name != e.matrix.name || !e.fileName || file != e.fileName) continue;
        if (e.matrix.type == type) return i;
        tableError("Matrix %.300s has wrong type in file %.300s.", name.c_str(), file.c_str());
        return -1;
    }
    return -2;
}

// True when any cached matrix came from this file; dataFileFindMatrix uses it so that each file is
// read only once.
bool fileInCache(const TableState& s, const std::string& file) {
    for (int i = 0; i < s.dataFileCount; ++i)
        if (s.dataFiles[i].fileName && file == s.dataFiles[i].fileName) return true;
    return false;
}

// Reads all matrices of a file into the cache: 0 read, 1 not readable, 2
// cache full. A file that fails part way leaves nothing in the cache.
int dataFileLoad(TableState& s, const std::string& file) {
    AmatReadFile f;
    // A file that cannot be opened adds nothing to the cache.
    if (amatGetOpen(file.c_str(), "NoClass", "", &f) != 0) return 1;
    // Start of this file's entries, kept so that a failure can roll back to it.
    const int first = s.dataFileCount;
    int result = 0;
    for (;;) {
        if (s.dataFileCount >= kMaxDataFileMatrices) {
            sendError("Simulator is not able to read all matrices from data file.");
            result = 2;
            break;
        }
        DataFileEntry& e = s.dataFiles[s.dataFileCount];
        // The slot is reset and all four matrices initialised before the read, so freeEntry can
        // delete them on rollback however far the read got.
        e = DataFileEntry{};
        amatInit(&e.matrix);
        amatInit(&e.preparedDims);
        amatInit(&e.preparedGrid);
        amatInit(&e.preparedValues);
        const int rc = amatGetMatrix(&f, &e.matrix);
        // Return code 3 ends the read with success; this slot is not counted, so dataFileCount
        // covers only matrices actually read.
        if (rc == 3) break;
        if (rc != 0) {
            amatDel(&e.matrix);
            tableError("Error reading matrix:\n%.1200s\n", std::string(amatErrorFunction()).c_str());
            result = 1;
            break;
        }
        // Each entry owns a copy of the file name including its terminating zero (size()+1 bytes),
        // which freeEntry frees.
        const std::size_t n = file.size() + 1;
        e.fileName = static_cast<char*>(std::malloc(n));
        if (!e.fileName) {
            amatDel(&e.matrix);
            sendError("Simulator could not allocate space for matrix.");
            result = 1;
            break;
        }
        std::memcpy(e.fileName, file.c_str(), n);
        ++s.dataFileCount;
    }
    amatGetClose(&f);
    // Any failure, a full cache included, frees every entry of this file and restores the count,
    // so the cache holds either all of a file's matrices or none.
    if (result != 0) {
        for (int i = first; i < s.dataFileCount; ++i) freeEntry(s.dataFiles[i]);
        s.dataFileCount = first;
    }
    return result;
}

// Length of a vector argument, or -1 when neither count is 1.
std::int64_t vectorLength(int rows, int cols) {
    // A 1 x n or n x 1 shape gives n: 1x5 gives 5, 3x1 gives 3, 2x3 gives -1, and 1x0 gives 0,
    // which callers reject afterwards.
    if (rows != 1 && cols != 1) return -1;
    if (rows < 0 || cols < 0) return -1;
    return static_cast<std::int64_t>(rows) * cols;
}

// k with g(k) <= x <= g(k+1), for x strictly inside g(0) .. g(n-1).
int gridIntervalSearch(double x, const double* g, int n) {
    // Start guess assumes even spacing. With g = {0,1,2,4}, n = 4, x = 3 the guess is (3*2/4 =
    // 1.5) truncated to 1; x > g[2] = 2 moves k to 2, and g[2] <= 3 <= g[3].
    int k = static_cast<int>((x - g[0]) * (n - 2) / (g[n - 1] - g[0]));
    // Clamping to 0..n-2 keeps g[k+1] in bounds before the walks correct an uneven grid.
    if (k < 0) k = 0;
    if (k > n - 2) k = n - 2;
    while (k < n - 2 && x > g[k + 1]) ++k;
    while (k > 0 && g[k] > x) --k;
    return k;
}

// Written as !(a < b) so that a NaN entry also fails; 0 or 1 points pass.
bool strictlyIncreasing(const double* g, std::int64_t n) {
    for (std::int64_t i = 0; i + 1 < n; ++i)
        if (!(g[i] < g[i + 1])) return false;
    return true;
}

// One dimension: value and (when der) time derivative.
double interpolate1Core(double x, const double* xs, const double* ys, int n, double du, double* der) {
    // The derivative stays 0 for NaN input and outside the grid, where the value is held constant.
    if (der) *der = 0.0;
    // NaN is returned before the comparisons, since every comparison with NaN is false.
    if (std::isnan(x)) return x;
    // End values are held outside the grid, with no extrapolation; with a single point one of
    // these tests is true for any non-NaN x, so ys[0] is returned.
    if (x <= xs[0]) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    const int k = gridIntervalSearch(x, xs, n);
    const double h = xs[k + 1] - xs[k];
    if (der) *der = (ys[k + 1] - ys[k]) * du / h;
    // Linear interpolation: xs = {0,2}, ys = {0,4}, x = 0.5 gives 0 + 4*0.5/2 = 1.
    return ys[k] + (ys[k + 1] - ys[k]) * (x - xs[k]) / h;
}

// d dimensions, arguments checked.
double interpolateCore(const int* n, int d, const double* grid, const double* values, const double* u,
                       const double* du, double* der) {
    if (d == 1) return interpolate1Core(u[0], grid, values, n[0], du ? du[0] : 0.0, der);
    // Values per index of the first dimension, which varies slowest in the values array: n =
    // {3,4,5} gives slice 20, so index k starts at values + 20k.
    std::int64_t slice = 1;
    for (int i = 1; i < d; ++i) slice *= n[i];
    const double x = u[0];
    const double* g = grid;
    const int n1 = n[0];
    // Interpolates the remaining d-1 dimensions at first-dimension index k; their grids follow the
    // first n1 grid points.
    auto sub = [&](int k, double* subDer) {
        return interpolateCore(n + 1, d - 1, grid + n1, values + k * slice, u + 1, du ? du + 1 : nullptr, subDer);
    };
    if (std::isnan(x)) {
        if (der) *der = 0.0;
        return x;
    }
    // Outside the first dimension's grid the edge slice is used and u[0] contributes nothing to
    // the derivative.
    if (x <= g[0]) return sub(0, der);
    if (x >= g[n1 - 1]) return sub(n1 - 1, der);
    const int k = gridIntervalSearch(x, g, n1);
    double d0 = 0.0, d1 = 0.0;
    const double v0 = sub(k, der ? &d0 : nullptr), v1 = sub(k + 1, der ? &d1 : nullptr);
    const double h = g[k + 1] - g[k];
    // Product rule on v0 + t*(v1-v0) with t = (x-g[k])/h. du is non-null whenever der is, because
    // InterpolateDer passes zeros for a null du.
    if (der) *der = d0 + (x - g[k]) * (d1 - d0) / h + (v1 - v0) * du[0] / h;
    return (x - g[k]) * (v1 - v0) / h + v0;
}

// Checks every shape and size before interpolateCore, which indexes without checks; each failure
// is reported and returns 0 with the derivative 0.
double interpolateChecked(const double* dims, int dimsRows, int dimsCols, const double* grid, int gridRows,
                          int gridCols, const double* values, int valRows, int valCols, const double* u, int uRows,
                          int uCols, const double* du, double* der) {
    if (der) *der = 0.0;
    const std::int64_t d = vectorLength(dimsRows, dimsCols), nu = vectorLength(uRows, uCols);
    if (d < 0 || nu < 0 || !dims || !u) {
        sendError("Arguments to Interpolate must be vectors.");
        return 0.0;
    }
    if (nu != d) {
        sendError("The size of the argument vector is not the same as\n  the dimension vector of a table.");
        return 0.0;
    }
    // At most 64 entries, the size of the local n array.
    if (d < 1 || d > 64) {
        sendError("The dimension vector of a table must have 1 to 64 entries.");
        return 0.0;
    }
    int n[64];
    std::int64_t sum = 0, product = 1;
    for (int i = 0; i < d; ++i) {
        if (!std::isfinite(dims[i]) || std::floor(dims[i]) != dims[i]) {
            sendError("The dimension vector of a table must only contain integers.");
            return 0.0;
        }
        if (dims[i] < 1 || dims[i] > static_cast<double>(kMaxTableValues)) {
            sendError("The dimension vector of a table must only contain sizes >= 1 that fit the table.");
            return 0.0;
        }
        n[i] = static_cast<int>(dims[i]);
        sum += n[i];
        // Each factor is at most INT_MAX and the running product is checked after each step, so
        // the 64-bit product cannot overflow.
        product *= n[i];
        if (product > kMaxTableValues) {
            sendError("The dimension vector of a table must only contain sizes >= 1 that fit the table.");
            return 0.0;
        }
    }
    // The grid holds every dimension's points one after another: dims {3,4} need 7 grid values and
    // 12 table values.
    if (static_cast<std::int64_t>(gridRows) * gridCols != sum || gridRows < 0 || gridCols < 0 || !grid) {
        sendError("The size of the grid vector is not consistent with\n  information in the dimension vector of a "
                  "table.");
        return 0.0;
    }
    if (static_cast<std::int64_t>(valRows) * valCols != product || valRows < 0 || valCols < 0 || !values) {
        sendError("The size of the table value vector is not\n  consistent with information in the dimension vector.");
        return 0.0;
    }
    const double* g = grid;
    // Each dimension's run of n[i] points is checked on its own; g then steps to the next run.
    for (int i = 0; i < d; ++i) {
        if (!strictlyIncreasing(g, n[i])) {
            sendError("The grid vector of a table must be strictly increasing in each dimension.");
            return 0.0;
        }
        g += n[i];
    }
    return interpolateCore(n, static_cast<int>(d), grid, values, u, du, der);
}

// The one-dimensional checks of interpolateChecked, without a derivative; a one-point table is
// allowed and returns ys[0].
double interpolate1Checked(double x, const double* xs, int xRows, int xCols, const double* ys, int yRows, int yCols) {
    const std::int64_t nx = vectorLength(xRows, xCols), ny = vectorLength(yRows, yCols);
    if (nx < 0 || ny < 0 || !xs || !ys) {
        sendError("Arguments to Interpolate1 must be vectors.");
        return 0.0;
    }
    if (nx != ny) {
        sendError("The x and y vectors must have the same length in Interpolate1.");
        return 0.0;
    }
    if (nx < 1) {
        sendError("The x and y vectors must not be empty in Interpolate1.");
        return 0.0;
    }
    if (!strictlyIncreasing(xs, nx)) {
        sendError("The x vector must be strictly increasing in Interpolate1.");
        return 0.0;
    }
    return interpolate1Core(x, xs, ys, static_cast<int>(nx), 0.0, nullptr);
}

// A column-by-column double matrix of its own, or false (reported).
bool newMatrix(AmatMatrix& m, const char* name, int nrow, int ncol) {
    // The data block is at least one double even for zero elements, so a null from malloc always
    // means out of memory. On failure both buffers are freed and m stays without data.
    amatInit(&m);
    const std::size_t count = static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol);
    void* data = std::malloc(count ? count * sizeof(double) : sizeof(double));
    char* copy = nullptr;
    if (name) {
        copy = static_cast<char*>(std::malloc(std::strlen(name) + 1));
        if (copy) std::strcpy(copy, name);
    }
    if (!data || (name && !copy)) {
        std::free(data);
        std::free(copy);
        sendError(kOutOfMemory);
        return false;
    }
    m.name = copy;
    m.nrow = nrow;
    m.ncol = ncol;
    m.type = doubleMatrix;
    m.data = data;
    return true;
}

// Lookups request doubleMatrix and newMatrix sets that type, so the data is read as doubles.
double* doubles(const AmatMatrix& m) { return static_cast<double*>(m.data); }

}  // namespace

// Splits the reference at its last '/': "data/t.mat/A" gives file "data/t.mat" and matrix "A"; a
// reference without '/' names a matrix in "dsdata.mat".
int dataFileFindMatrix(const char* reference, AmatMatrix** matrix) {
    TableState* s = tableState();
    if (!s || !reference || !dataFileCacheInit(*s)) return -1;
    const char* slash = std::strrchr(reference, '/');
    const std::string file = slash ? std::string(reference, slash - reference) : std::string("dsdata.mat");
    const std::string name = slash ? std::string(slash + 1) : std::string(reference);
    int index = dataFileGetMatrix(*s, file, name, doubleMatrix);
    if (index == -2 && !fileInCache(*s, file)) {
        // Read a file once; a matrix absent from a file already read is absent.
        if (dataFileLoad(*s, file) == 1 && !fileInCache(*s, file)) {
            tableError("Simulator could not find the data file %.300s.", file.c_str());
            return -1;
        }
        index = dataFileGetMatrix(*s, file, name, doubleMatrix);
    }
    if (index == -2)
        tableError("Simulator could not find matrix %.300s in file %.300s.", name.c_str(), file.c_str());
    // -1 covers both a wrong type (already reported) and an absent matrix.
    if (index < 0) return -1;
    // Points into the cache array, which is allocated once, so the pointer stays valid until
    // dataFileCacheFree.
    if (matrix) *matrix = &s->dataFiles[index].matrix;
    return index;
}

void dataFileCacheFree() {
    TableState* s = tableState();
    if (!s || !s->dataFiles) return;
    for (int i = 0; i < s->dataFileCount; ++i) freeEntry(s->dataFiles[i]);
    std::free(s->dataFiles);
    s->dataFiles = nullptr;
    s->dataFileCount = 0;
}

}  // namespace krt

using namespace krt;

extern "C" {

// A table must match by name and kind: asking for "TestTable_3" with nipo 1 reports that
// 1D-interpolation was required for a 2D-table and returns 1. The data pointer refers to a const
// static array and must only be read.
int usertab(const char* tableName, int nipo, int dims[2], int* colWise, double** data) {
    for (const BuiltInTable& t : kBuiltInTables) {
        // A null name matches nothing and ends at the not-found report.
        if (!tableName || std::strcmp(t.name, tableName) != 0) continue;
        if (t.kind != nipo) {
            tableError("%dD-interpolation required for %dD-table \"%.300s\"\n", nipo, t.kind, tableName);
            return 1;
        }
        if (data) *data = const_cast<double*>(t.data);
        if (colWise) *colWise = 0;
        if (dims) {
            dims[0] = t.rows;
            dims[1] = t.cols;
        }
        return 0;
    }
    tableError("The table matrix \"%.300s\" was not found in the user\nsupplied function \"usertab\" on file "
               "\"usertab\".\n",
               tableName ? tableName : "");
    return 1;
}

double Interpolate(double* dims, int dimsRows, int dimsCols, double* grid, int gridRows, int gridCols, double* values,
                   int valRows, int valCols, double* u, int uRows, int uCols) {
    return interpolateChecked(dims, dimsRows, dimsCols, grid, gridRows, gridCols, values, valRows, valCols, u, uRows,
                              uCols, nullptr, nullptr);
}

double InterpolateDer(double* dims, int dimsRows, int dimsCols, double* grid, int gridRows, int gridCols,
                      double* values, int valRows, int valCols, double* u, int uRows, int uCols, double* du) {
    double der = 0.0;
    // 64 matches the largest dimension count; a null du thus gives a derivative of 0.
    static const double zeros[64] = {};
    interpolateChecked(dims, dimsRows, dimsCols, grid, gridRows, gridCols, values, valRows, valCols, u, uRows, uCols,
                       du ? du : zeros, &der);
    return der;
}

double Interpolate1(double x, double* xs, int xRows, int xCols, double* ys, int yRows, int yCols) {
    return interpolate1Checked(x, xs, xRows, xCols, ys, yRows, yCols);
}

// Lookups stop at the first reference that fails, and 0 is returned.
double ExternalTable(const char* dimsReference, const char* gridReference, const char* valuesReference, double* u,
                     int uRows, int uCols) {
    AmatMatrix *dims = nullptr, *grid = nullptr, *values = nullptr;
    if (dataFileFindMatrix(dimsReference, &dims) < 0 || dataFileFindMatrix(gridReference, &grid) < 0 ||
        dataFileFindMatrix(valuesReference, &values) < 0)
        return 0.0;
    return Interpolate(doubles(*dims), dims->nrow, dims->ncol, doubles(*grid), grid->nrow, grid->ncol,
                       doubles(*values), values->nrow, values->ncol, u, uRows, uCols);
}

double ExternalTable1(const char* xReference, const char* yReference, double x) {
    AmatMatrix *xs = nullptr, *ys = nullptr;
    if (dataFileFindMatrix(xReference, &xs) < 0 || dataFileFindMatrix(yReference, &ys) < 0) return 0.0;
    // A one-entry dimension vector holding x's element count, so Interpolate checks that y has as
    // many values and that x is strictly increasing.
    double dims = static_cast<double>(static_cast<std::int64_t>(xs->nrow) * xs->ncol);
    return Interpolate(&dims, 1, 1, doubles(*xs), xs->nrow, xs->ncol, doubles(*ys), ys->nrow, ys->ncol, &x, 1, 1);
}

// The referenced matrix holds the row grid in its first column, the column grid in its first row
// and the values in its interior; it is converted once and kept in the cache entry.
double ExternalTable2(const char* tableReference, double u1, double u2) {
    AmatMatrix* m = nullptr;
    const int index = dataFileFindMatrix(tableReference, &m);
    if (index < 0) return 0.0;
    DataFileEntry& e = korvaneGetThreadData()->tables.dataFiles[index];
    if (!e.prepared) {
        const int rows = m->nrow, cols = m->ncol;
        if (rows < 2 || cols < 2) {
            tableError("Table matrix \"%.300s\" needs at least 2 rows and 2 columns.", m->name ? m->name : "");
            return 0.0;
        }
        // A 3x4 matrix gives n1 = 2 and n2 = 3: five grid values t(2,1), t(3,1), t(1,2), t(1,3),
        // t(1,4) and six values.
        const int n1 = rows - 1, n2 = cols - 1;
        AmatMatrix dims, grid, values;
        if (!newMatrix(dims, nullptr, 2, 1)) return 0.0;
        if (!newMatrix(grid, nullptr, n1 + n2, 1)) {
            amatDel(&dims);
            return 0.0;
        }
        if (!newMatrix(values, nullptr, n1 * n2, 1)) {
            amatDel(&dims);
            amatDel(&grid);
            return 0.0;
        }
        const double* t = doubles(*m);
        // 1-based element (i,j) of the column-major table.
        auto at = [&](int i, int j) { return t[static_cast<std::int64_t>(j - 1) * rows + (i - 1)]; };
        doubles(dims)[0] = n1;
        doubles(dims)[1] = n2;
        for (int i = 1; i <= n1; ++i) doubles(grid)[i - 1] = at(i + 1, 1);
        for (int j = 1; j <= n2; ++j) doubles(grid)[n1 + j - 1] = at(1, j + 1);
        // Row index varies slowest, matching interpolateCore's layout with the first dimension
        // slowest.
        for (int i = 1; i <= n1; ++i)
            for (int j = 1; j <= n2; ++j) doubles(values)[static_cast<std::int64_t>(i - 1) * n2 + (j - 1)] = at(i + 1, j + 1);
        // The cache entry now owns these matrices; freeEntry releases them.
        e.preparedDims = dims;
        e.preparedGrid = grid;
        e.preparedValues = values;
        e.prepared = 1;
    }
    double u[2] = {u1, u2};
    return Interpolate(doubles(e.preparedDims), 2, 1, doubles(e.preparedGrid), e.preparedGrid.nrow, 1,
                       doubles(e.preparedValues), e.preparedValues.nrow, 1, u, 2, 1);
}

double ReadMatrix(const char* reference, double* out, int nrow, int ncol) {
    AmatMatrix* m = nullptr;
    if (dataFileFindMatrix(reference, &m) < 0) return 0.0;
    if (m->nrow != nrow || m->ncol != ncol || !out) {
        tableError("Incompatible dimension of matrix: %.300s\n", m->name ? m->name : "");
        return 0.0;
    }
    // The cache keeps the matrix: later lookups of the same reference find it.
    const double* data = doubles(*m);
    // Turns the column-major file matrix into out row by row.
    for (int i = 0; i < nrow; ++i)
        for (int j = 0; j < ncol; ++j)
            out[static_cast<std::int64_t>(i) * ncol + j] = data[static_cast<std::int64_t>(j) * nrow + i];
    return 1.0;
}

double WriteMatrix(const char* name, double* in, int nrow, int ncol) {
    if (!name || !in || nrow < 0 || ncol < 0) {
        sendError("Simulator is unfortunately out of memory.\n");
        return 0.0;
    }
    AmatMatrix m;
    if (!newMatrix(m, name, nrow, ncol)) return 0.0;
    for (int i = 0; i < nrow; ++i)
        for (int j = 0; j < ncol; ++j)
            doubles(m)[static_cast<std::int64_t>(j) * nrow + i] = in[static_cast<std::int64_t>(i) * ncol + j];
    // The name is cut to 75 characters before ".mat" is added: "A" is written to "A.mat".
    const std::string fileName = std::string(name).substr(0, 75) + ".mat";
    const int rc = amatWrite(fileName.c_str(), amatBinary, m);
    // The temporary matrix is deleted whether or not the write succeeded.
    amatDel(&m);
    if (rc != 0) {
        tableError("Error writing matrix: %.300s\n%.1000s\n", name, std::string(amatErrorFunction()).c_str());
        return 0.0;
    }
    return 1.0;
}

}  // extern "C"
