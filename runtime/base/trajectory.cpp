// Trajectory objects: construction, the "Atrajectory" file writer (whole or
// with one data matrix streamed row by row) and the reader of the three file
// forms.
#include "runtime/base/trajectory.hpp"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "runtime/base/amat_internal.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/thread_data.hpp"

namespace {

// Written after "dataInfo" in a text file (see atrajPutOpen). It documents the four columns that
// readStandard checks on reading.
constexpr const char* kDataInfoComment =
    "\n"
    "# Matrix with 4 columns defining the data of the signals:\n"
    "#\n"
    "# dataInfo(i,1)=    j: name i data is stored in matrix \"data_j\".\n"
    "#                      (1,1)=0, means that name(1) is used as abscissa\n"
    "#                      for ALL data matrices!\n"
    "#\n"
    "# dataInfo(i,2)=    k: name i data is stored in column abs(k) of matrix\n"
    "#                      data_j with sign(k) used as sign.\n"
    "#\n"
    "# dataInfo(i,3)=    0: Linear interpolation of the column data\n"
    "#              = 1..4: Piecewise convex hermite spline interpolation\n"
    "#                      of the column data. Curve is differentiable upto\n"
    "#                      order 1..4. The spline is defined by a polygon.\n"
    "#                      It touches the polygon in the middle of every segment\n"
    "#                      and at the beginning and final point. Between such\n"
    "#                      points the spline is convex. The polygon is also the\n"
    "#                      convex envelope of the spline.\n"
    "#\n"
    "# dataInfo(i,4)=   -1: name i is not defined outside of the defined time range\n"
    "#              =    0: Keep first/last value outside of time range\n"
    "#              =    1: Linear interpolation through first/last two points outside\n"
    "#                      of time range.\n"
    "#";

// Only sets the error text; each caller then returns its own failure value.
void setAllocError() {
    krt::errorTextPrintf("Not possible to allocate enough storage for a trajectory:\n%.400s\n", std::strerror(ENOMEM));
}

// Returns null on allocation failure; callers check each result.
char* copyText(const char* text) {
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Precision 0/1 give column-major float/double storage, 2/3 row-pointer storage; any other value
// falls back to column-major double.
int typeOfPrecision(int precision) {
    switch (precision) {
    case 0: return realMatrix;
    case 1: return doubleMatrix;
    case 2: return realRowMatrix;
    case 3: return doubleRowMatrix;
    default: return doubleMatrix;
    }
}

// Frees a matrix's storage and clears it, keeping its name.
void clearKeepName(AmatMatrix* m) {
    // The name is detached so amatDel cannot free it, then put back.
    char* name = m->name;
    m->name = nullptr;
    amatDel(m);
    m->name = name;
}

// Moves everything but the name from one matrix into another (which is cleared first).
void moveData(AmatMatrix* from, AmatMatrix* to) {
    // Ownership of the storage moves to `to`. `from` is left with null data and zero dimensions,
    // so freeing it later cannot free the moved storage twice.
    clearKeepName(to);
    to->nrow = from->nrow;
    to->ncol = from->ncol;
    to->type = from->type;
    to->data = from->data;
    to->capacity = from->capacity;
    to->rowsRead = from->rowsRead;
    from->data = nullptr;
    from->nrow = from->ncol = 0;
}

// Abscissa of a data matrix at a row, as a double.
double abscissaAt(const AmatMatrix& m, int row) {
    // Column-major storage holds column 1 in its first nrow elements, so the abscissa is element
    // `row`; row-pointer storage is indexed by row, then column 0.
    switch (m.type) {
    case realMatrix: return static_cast<const float*>(m.data)[row];
    case doubleMatrix: return static_cast<const double*>(m.data)[row];
    case realRowMatrix: return static_cast<float* const*>(m.data)[row][0];
    case doubleRowMatrix: return static_cast<double* const*>(m.data)[row][0];
    default: return 0.0;
    }
}

// Fewest bytes a data matrix takes in a file: its header alone holds the
// name "data_j" and the two dimensions.
constexpr std::int64_t kMinDataMatrixBytes = 8;

// Each data matrix is checked in two passes: first for NaN, then for non-decreasing order. Equal
// neighbours pass, since only b < a fails. Example: 0, 1, 1, 2 passes; 0, 2, 1 fails as "row 2 has
// 2 and row 3 has 1". Matrices without data or columns are skipped.
bool checkAbscissa(const Trajectory* traj, const char* fileName) {
    for (int j = 0; j < traj->nData; ++j) {
        const AmatMatrix& m = traj->data[j];
        if (!m.data || m.ncol < 1) continue;
        for (int i = 0; i < m.nrow; ++i) {
            // A NaN compares false with everything: it would pass the ordering
            // check and break every search of the evaluation.
            if (std::isnan(abscissaAt(m, i))) {
                krt::errorTextPrintf("Error when reading a trajectory object from file \"%.400s\",\n"
                         "because the abscissa (column 1) of matrix \"data_%d(%d,%d)\" is not a number\n"
                         "in row %d.\n",
                         fileName, j + 1, m.nrow, m.ncol, i + 1);
                return false;
            }
        }
        for (int i = 1; i < m.nrow; ++i) {
            const double a = abscissaAt(m, i - 1);
            const double b = abscissaAt(m, i);
            if (b < a) {
                krt::errorTextPrintf("Error when reading a trajectory object from file \"%.400s\",\n"
                         "because the abscissa (column 1) of matrix \"data_%d(%d,%d)\" is decreasing:\n"
                         "row %d has %.17g and row %d has %.17g.\n",
                         fileName, j + 1, m.nrow, m.ncol, i, a, i + 1, b);
                return false;
            }
        }
    }
    return true;
}

std::int32_t* info(Trajectory* traj) { return static_cast<std::int32_t*>(traj->dataInfo.data); }

// Generated dataInfo of the legacy and class-less forms: (1, c, 0, -1).
bool generateDataInfo(Trajectory* traj, int ncol) {
    // The storage is column-major ncol x 4: v[c + k*ncol] is row c, column k+1. Example: ncol 3
    // gives rows (1,1,0,-1), (1,2,0,-1), (1,3,0,-1). Every column, abscissa included, maps to its
    // own column of data_1, uses linear interpolation and is undefined outside the time range.
    auto* v = static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(ncol) * 4, sizeof(std::int32_t)));
    if (!v) {
        setAllocError();
        return false;
    }
    for (int c = 0; c < ncol; ++c) {
        v[c] = 1;
        v[c + ncol] = c + 1;
        v[c + 2 * ncol] = 0;
        v[c + 3 * ncol] = -1;
    }
    // The old dataInfo storage is freed; its name stays.
    clearKeepName(&traj->dataInfo);
    traj->dataInfo.type = integerMatrix;
    traj->dataInfo.nrow = ncol;
    traj->dataInfo.ncol = 4;
    traj->dataInfo.data = v;
    return true;
}

// Reads, in file order, name, description, dataInfo and then data_1 .. data_nData, where nData is
// the largest matrix index in dataInfo column 1. Every failed check sets the error text and
// returns false.
bool readStandard(AmatReadFile* f, Trajectory* traj, int precision, const char* fileName, TrajectoryReader* reader) {
    if (amatGetMatrix(f, &traj->name) != 0) return false;
    const int n = traj->name.nrow;
    if (n < 2) {
        krt::errorTextPrintf("Error when reading a trajectory object from file \"%.400s\",\n"
                 "because matrix \"name\" does not have at least 2 rows.\n",
                 fileName);
        return false;
    }
    if (amatGetMatrix(f, &traj->description) != 0) return false;
    // An empty description (0 rows) is accepted; otherwise it needs one row per name.
    if (traj->description.nrow != 0 && traj->description.nrow != n) {
        krt::errorTextPrintf("Error when reading matrix \"description(%d,%d)\" from file \"%.400s\",\n"
                 "because the number of rows is different to matrix \"name\" (= %d rows).\n",
                 traj->description.nrow, traj->description.ncol, fileName, n);
        return false;
    }
    // The preset column count is what amatGetMatrix compares a matrix with elements against.
    traj->dataInfo.ncol = 4;
    if (amatGetMatrix(f, &traj->dataInfo) != 0) return false;
    const AmatMatrix& di = traj->dataInfo;
    // The matrix library does not compare the dimensions of a matrix without
    // elements with the preset ones.
    if (di.ncol != 4) {
        krt::errorTextPrintf("Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                 "because column dimension = 4 required.\n",
                 di.nrow, di.ncol, fileName);
        return false;
    }
    if (di.nrow != n) {
        krt::errorTextPrintf("Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                 "because the number of rows is different to matrix \"name\" (= %d rows).\n",
                 di.nrow, di.ncol, fileName, n);
        return false;
    }
    const std::int32_t* v = info(traj);
    // Data matrices that the rest of the file can hold at most.
    const std::int64_t left = krt::amat::remainingBytes(f->stream);
    // Each data matrix takes at least kMinDataMatrixBytes, so a matrix index larger than the
    // remainder could hold is rejected before atrajResize allocates for it. Example: 80 bytes left
    // allows indices up to 10. A negative remainder leaves only the INT32_MAX bound.
    const std::int64_t maxData = left < 0 ? INT32_MAX : left / kMinDataMatrixBytes;
    int nData = 0;
    for (int i = 0; i < n; ++i) {
        const int j = v[i], interp = v[i + 2 * n], extrap = v[i + 3 * n];
        // Only row 1 (the abscissa) may use j = 0, which shares the abscissa across all data
        // matrices; every other row needs j >= 1.
        if (j < (i == 0 ? 0 : 1) || j > maxData) {
            krt::errorTextPrintf("Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                     "because element (%d,1) = %d, is not valid.\n",
                     di.nrow, di.ncol, fileName, i + 1, j);
            return false;
        }
        if (interp < 0 || interp > 4) {
            krt::errorTextPrintf("Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                     "because element dataInfo(%d,3) = %d (= interpolation method)\nmust be in the range 0..%d.\n",
                     di.nrow, di.ncol, fileName, i + 1, interp, 4);
            return false;
        }
        if (extrap < -1 || extrap > 1) {
            krt::errorTextPrintf("Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                     "because element dataInfo(%d,4) = %d (= extrapolation method)\nhas to be in the range -1..%d.\n",
                     di.nrow, di.ncol, fileName, i + 1, extrap, 1);
            return false;
        }
        if (j > nData) nData = j;
    }
    // With nData 0, atrajResize allocates nothing and returns 0.
    if (krt::atrajResize(traj, nData, precision) != 0) return false;
    for (int j = 0; j < nData; ++j) {
        const bool last = j == nData - 1;
        // Only for the last data matrix, and only with a reader, the positions before its header
        // and after its data are kept, so atrajRefresh can reread that matrix as the file grows.
        if (last && reader && std::fgetpos(f->stream, &reader->headerPos) != 0) {
            krt::errorTextPrintf("Error when reading a trajectory object from file \"%.400s\":\n%.400s\n", fileName,
                     std::strerror(errno));
            return false;
        }
        if (amatGetMatrix(f, &traj->data[j]) != 0) return false;
        if (last && reader && std::fgetpos(f->stream, &reader->dataPos) != 0) {
            krt::errorTextPrintf("Error when reading a trajectory object from file \"%.400s\":\n%.400s\n", fileName,
                     std::strerror(errno));
            return false;
        }
    }
    // A last data matrix without rows ends the read as a failure.
    if (nData > 0 && traj->data[nData - 1].nrow < 1) return false;
    // This runs only after the data are loaded, because column counts are known only then. Row 1
    // is skipped since its j may be 0. The sign of k only flips values. Example: [2, -3] needs
    // data_2 to have at least 3 columns.
    for (int i = 1; i < n; ++i) {
        const int j = v[i];
        const int k = v[i + n] < 0 ? -v[i + n] : v[i + n];
        const AmatMatrix& d = traj->data[j - 1];
        if (k < 1 || k > d.ncol) {
            krt::errorTextPrintf("Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                     "because element (%d,1:2) = [%d, %d] references a column of\n"
                     "matrix \"data_%d(%d,%d)\" which is outside of the\nmatrix column range\n",
                     di.nrow, di.ncol, fileName, i + 1, j, k, j, d.nrow, d.ncol);
            return false;
        }
    }
    return true;
}

// The single data matrix of the legacy and class-less forms: at least two
// columns and, since the signal table is made from its column count, at
// least one row (a matrix without elements may declare any column count).
bool checkSingleData(const AmatMatrix& m, const char* name, const char* fileName) {
    // The message names the first condition not met: "2 columns" when ncol < 2, else "1 row".
    if (m.ncol >= 2 && m.nrow >= 1) return true;
    krt::errorTextPrintf("Error when reading numeric matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
             "because the matrix for a trajectory object must have at least\n%s.\n",
             name ? name : "", m.nrow, m.ncol, fileName, m.ncol < 2 ? "2 columns" : "1 row");
    return false;
}

// Version 1.0 files hold a matrix "names" and a matrix "data". Each is read into a local matrix
// given a literal name for the lookup. The name is cleared before moveData so the literal never
// reaches amatDel.
bool readLegacy(AmatReadFile* f, Trajectory* traj, int precision, const char* fileName) {
    AmatMatrix names;
    amatInit(&names);
    names.name = const_cast<char*>("names");
    names.type = charMatrix;
    if (amatGetMatrix(f, &names) != 0) return false;
    names.name = nullptr;
    moveData(&names, &traj->name);
    if (krt::atrajResize(traj, 1, precision) != 0) return false;
    AmatMatrix data;
    amatInit(&data);
    data.name = const_cast<char*>("data");
    data.type = typeOfPrecision(precision);
    // The column count is preset to the number of names so that amatGetMatrix compares the data
    // matrix with it.
    data.ncol = traj->name.nrow;
    const int rc = amatGetMatrix(f, &data);
    data.name = nullptr;
    if (rc != 0) return false;
    moveData(&data, &traj->data[0]);
    if (!checkSingleData(traj->data[0], "data", fileName)) return false;
    return generateDataInfo(traj, traj->data[0].ncol);
}

// Takes the file's first matrix, whatever its name, as data_1. Signal names are generated with
// amatTextGen from the prefix "col_", one per column. name.ncol becomes the longest generated
// name's length.
bool readClassless(AmatReadFile* f, Trajectory* traj, int precision, const char* fileName) {
    if (krt::atrajResize(traj, 1, precision) != 0) return false;
    AmatMatrix data;
    amatInit(&data);
    data.type = typeOfPrecision(precision);
    if (amatGetMatrix(f, &data) != 0) return false;
    // The matrix's name string now belongs to the trajectory and is freed by atrajDel.
    traj->fileDescription = data.name;
    data.name = nullptr;
    moveData(&data, &traj->data[0]);
    if (!checkSingleData(traj->data[0], traj->fileDescription, fileName)) return false;
    const int ncol = traj->data[0].ncol;
    char** names = amatTextGen("col_", ncol);
    if (!names) return false;
    clearKeepName(&traj->name);
    traj->name.type = charMatrix;
    traj->name.data = names;
    traj->name.nrow = ncol;
    traj->name.ncol = 0;
    for (int c = 0; c < ncol; ++c) {
        const int len = static_cast<int>(std::strlen(names[c]));
        if (len > traj->name.ncol) traj->name.ncol = len;
    }
    return generateDataInfo(traj, ncol);
}

}  // namespace

namespace krt {

// Returns 1 so callers can pass the result on as their own error code.
int atrajNullPointer(void) {
    krt::snprintfC(amatErrorFunction(), krt::kErrorTextSize, "%s", "Unexpected null-pointer");
    return 1;
}

// All fields are cleared before the nData check, so atrajDel is valid on the trajectory whatever
// the outcome. gridPoints starts at 201. On any failure, atrajDel frees what was allocated and 1
// is returned.
int atrajInit(Trajectory* traj, int nData, int precision) {
    if (!traj) return 0;
    traj->gridPoints = 201;
    traj->fileDescription = nullptr;
    traj->data = nullptr;
    traj->evalState = nullptr;
    traj->nData = 0;
    amatInit(&traj->name);
    amatInit(&traj->description);
    amatInit(&traj->dataInfo);
    if (nData < 0) {
        krt::errorTextPrintf("Input argument %.400s=%d of function %.400s must be >= 0.\n", "nData", nData, "atrajInit");
        return 1;
    }
    traj->name.name = copyText("name");
    traj->description.name = copyText("description");
    traj->dataInfo.name = copyText("dataInfo");
    traj->name.type = charMatrix;
    traj->description.type = charMatrix;
    traj->dataInfo.type = integerMatrix;
    traj->dataInfo.ncol = 4;
    if (!traj->name.name || !traj->description.name || !traj->dataInfo.name) {
        setAllocError();
        atrajDel(traj);
        return 1;
    }
    if (atrajResize(traj, nData, precision) == 0) return 0;
    atrajDel(traj);
    return 1;
}

// The trajectory comes from malloc; release it with atrajFree, not atrajDel alone.
Trajectory* atrajNew(int nData, int precision) {
    auto* traj = static_cast<Trajectory*>(std::malloc(sizeof(Trajectory)));
    if (!traj) {
        setAllocError();
        return nullptr;
    }
    atrajInit(traj, nData, precision);
    return traj;
}

// Allocates the data matrices once, named data_1 .. data_nDataNew with the precision's type; nData
// must still be 0. A request for 0 does nothing. If a name allocation fails, nData is already set,
// so atrajDel frees the matrices named so far.
int atrajResize(Trajectory* traj, int nDataNew, int precision) {
    if (!traj) return atrajNullPointer();
    if (nDataNew == 0) return 0;
    if (nDataNew < 0) {
        krt::errorTextPrintf("Input argument %.400s=%d of function %.400s must be >= 0.\n", "nDataNew", nDataNew,
                 "atrajResize");
        return 1;
    }
    if (traj->nData != 0) {
        krt::errorTextPrintf("traj->nData (=%d) of function %.400s must be zero.\n", traj->nData, "atrajResize");
        return 1;
    }
    // calloc zeroes the array, so matrices not yet initialised are all-zero when atrajDel meets
    // them.
    auto* data = static_cast<AmatMatrix*>(std::calloc(static_cast<std::size_t>(nDataNew), sizeof(AmatMatrix)));
    if (!data) {
        setAllocError();
        return 1;
    }
    traj->data = data;
    traj->nData = nDataNew;
    for (int j = 0; j < nDataNew; ++j) {
        amatInit(&data[j]);
        data[j].type = typeOfPrecision(precision);
        char name[32];
        krt::snprintfC(name, sizeof name, "data_%d", j + 1);
        data[j].name = copyText(name);
        if (!data[j].name) {
            setAllocError();
            return 1;
        }
    }
    return 0;
}

// Frees everything the trajectory owns, but not the trajectory itself, and leaves nData 0 with
// null data and evalState.
void atrajDel(Trajectory* traj) {
    if (!traj) return;
    std::free(traj->fileDescription);
    traj->fileDescription = nullptr;
    amatDel(&traj->name);
    amatDel(&traj->description);
    amatDel(&traj->dataInfo);
    if (TrajectoryEval* e = traj->evalState) {
        std::free(e->signals);
        std::free(e->segments);
        std::free(e);
        traj->evalState = nullptr;
    }
    for (int j = 0; j < traj->nData; ++j) amatDel(&traj->data[j]);
    std::free(traj->data);
    traj->data = nullptr;
    traj->nData = 0;
}

void atrajFree(Trajectory* traj) {
    if (!traj) return;
    atrajDel(traj);
    std::free(traj);
}

// Values of 1 or less are ignored and the previous count stays.
void atrajSetGridPoints(Trajectory* traj, int n) {
    if (traj && n > 1) traj->gridPoints = n;
}

// With s < 0 the whole trajectory is written and the file closed. With s >= 0, data_1 .. data_s
// are written whole and, when s < nData, row streaming of data_{s+1} begins, leaving the file
// open. The caller then uses atrajPutRdouble/atrajPutRreal and atrajPutClose with the same s.
// Example: s 1, nData 2 writes name, description, dataInfo and data_1, then streams data_2. If s
// >= nData, every matrix is written and the file closed.
int atrajPutOpen(const char* fileName, Trajectory* traj, int s, int format, AmatWriteFile* file) {
    if (!traj || !file) return atrajNullPointer();
    if (amatPutOpen(fileName, format, s >= 0 ? binTrans : binNormal, "Atrajectory", "1.1", traj->fileDescription,
                    file) != 0)
        return 1;
    bool ok = amatPutMatrix(file, traj->name) == 0 && amatPutMatrix(file, traj->description) == 0 &&
              amatPutMatrixD(file, traj->dataInfo, kDataInfoComment,
                             static_cast<const char* const*>(traj->name.data), 4) == 0;
#if !defined(KRT_VARIANT_ALTIVEX)
    // The stop time in row 2 of "data_1" is replaced at the end of the run.
    if (ok && s > 0 && s < traj->nData) file->patchState = amatPatchArmed;
#endif
    // s is clamped to nData, so no matrix index past the array is written.
    const int m = s < 0 ? traj->nData : (s < traj->nData ? s : traj->nData);
    for (int j = 0; ok && j < m; ++j) ok = amatPutMatrix(file, traj->data[j]) == 0;
    if (ok && s >= 0 && s < traj->nData) {
        const AmatMatrix& d = traj->data[s];
        if (amatPutRinit(file, d.name, d.ncol, d.type) == 0) return 0;
        ok = false;
    }
    // Reached after a whole write or any failure; the file is closed in both cases.
    amatPutClose(file);
    return ok ? 0 : 1;
}

int atrajPutRdouble(AmatWriteFile* file, const double* row) { return amatPutRdouble(file, row); }

int atrajPutRreal(AmatWriteFile* file, const float* row) { return amatPutRreal(file, row); }

// Ends the row stream, writes the matrices after the streamed one, then frees the data of data_1
// .. data_{s+1}, keeping their names. Each failure closes the file and returns 1; otherwise the
// result is that of the checked close.
int atrajPutClose(AmatWriteFile* file, Trajectory* traj, int s) {
    if (!traj) {
        atrajNullPointer();
        amatPutClose(file);
        return 1;
    }
    if (amatPutRclose(file) != 0) {
        amatPutClose(file);
        return 1;
    }
    for (int j = s + 1; j < traj->nData; ++j) {
        // Skipped indices occur only when s < -1.
        if (j < 0) continue;
        if (amatPutMatrix(file, traj->data[j]) != 0) {
            amatPutClose(file);
            return 1;
        }
    }
    for (int j = 0; j <= s && j < traj->nData; ++j) clearKeepName(&traj->data[j]);
    return krt::amatPutCloseChecked(file);
}

// The file record starts zeroed. s = -1 makes atrajPutOpen write everything and close the file.
int atrajWrite(const char* fileName, Trajectory* traj, int format) {
    AmatWriteFile file;
    std::memset(&file, 0, sizeof file);
    return atrajPutOpen(fileName, traj, -1, format, &file);
}

Trajectory* atrajRead(const char* fileName, int precision) { return atrajReadFile(fileName, precision, nullptr); }

// A file first opened with class "Atrajectory" is read as version 1.1 (standard) or 1.0 (legacy).
// A return of 1 from that open makes it reopen the file as "NoClass". Any form passes
// checkAbscissa last. Failure frees the trajectory and returns null with the error text set.
Trajectory* atrajReadFile(const char* fileName, int precision, TrajectoryReader* reader) {
    if (reader) {
        std::memset(&reader->file, 0, sizeof reader->file);
        reader->trajectory = nullptr;
    }
    if (!fileName) {
        atrajNullPointer();
        return nullptr;
    }
    Trajectory* traj = atrajNew(0, precision);
    if (!traj) return nullptr;
    AmatReadFile f;
    std::memset(&f, 0, sizeof f);
    bool ok = false;
    const int rc = amatGetOpen(fileName, "Atrajectory", nullptr, &f);
    if (rc == 1) {
        std::memset(&f, 0, sizeof f);
        if (amatGetOpen(fileName, "NoClass", nullptr, &f) == 0) ok = readClassless(&f, traj, precision, fileName);
    } else if (rc == 0) {
        char* version = amatGetVersion(&f);
        traj->fileDescription = amatGetDescr(&f);
        if (version && std::strcmp(version, "1.1") == 0) {
            ok = readStandard(&f, traj, precision, fileName, reader);
        } else if (version && std::strcmp(version, "1.0") == 0) {
            ok = readLegacy(&f, traj, precision, fileName);
        } else {
            krt::errorTextPrintf("Error when reading a trajectory object from file \"%.400s\",\n"
                     "because the version number (= %.400s) is not 1.0 or 1.1.\n",
                     fileName, version ? version : "");
        }
        std::free(version);
    }
    if (ok) ok = checkAbscissa(traj, fileName);
    if (!ok) {
        amatGetClose(&f);
        atrajFree(traj);
        return nullptr;
    }
    // Only with a reader and row-pointer precision 2 or 3 does the file stay open, owned by the
    // reader, for atrajRefresh; otherwise it is closed here.
    if (reader && (precision == 2 || precision == 3)) {
        reader->file = f;
        reader->trajectory = traj;
        if (rc != 0 || traj->nData < 1) {
            // Only the standard form records the positions of its last data matrix.
            std::memset(&reader->headerPos, 0, sizeof reader->headerPos);
            std::memset(&reader->dataPos, 0, sizeof reader->dataPos);
        }
        return traj;
    }
    amatGetClose(&f);
    return traj;
}

// Seeks to the last data matrix's header and reads it again from the kept data position, then
// stores the new end position. It returns the rows gained, taken from rowsRead when positive, else
// nrow. Example: 100 rows before and 130 after return 30. Any failure closes the reader's file and
// returns 0.
int atrajRefresh(TrajectoryReader* reader) {
    if (!reader || !reader->file.stream || !reader->trajectory || reader->trajectory->nData < 1) return 0;
    Trajectory* traj = reader->trajectory;
    AmatMatrix* m = &traj->data[traj->nData - 1];
    const int before = m->rowsRead > 0 ? m->rowsRead : m->nrow;
    std::fflush(reader->file.stream);
    if (std::fsetpos(reader->file.stream, &reader->headerPos) != 0 ||
        amatGetMatrixP2(&reader->file, m, 0, &reader->dataPos) != 0 ||
        std::fgetpos(reader->file.stream, &reader->dataPos) != 0) {
        amatGetClose(&reader->file);
        return 0;
    }
    const int after = m->rowsRead > 0 ? m->rowsRead : m->nrow;
    return after - before;
}

// Only the file is closed; the trajectory still belongs to the caller of atrajReadFile and must be
// freed there.
void atrajReaderClose(TrajectoryReader* reader) {
    if (!reader) return;
    if (reader->file.stream) amatGetClose(&reader->file);
    reader->trajectory = nullptr;
}

int atrajSignalCount(const Trajectory* traj) { return traj ? traj->name.nrow : 0; }

// The index is 0-based; null when it is out of range or there are no names.
const char* atrajSignalName(const Trajectory* traj, int index) {
    if (!traj || index < 0 || index >= traj->name.nrow || !traj->name.data) return nullptr;
    return static_cast<char* const*>(traj->name.data)[index];
}

const char* atrajSignalDescription(const Trajectory* traj, int index) {
    if (!traj || index < 0 || index >= traj->description.nrow || !traj->description.data) return nullptr;
    return static_cast<char* const*>(traj->description.data)[index];
}

// All indices are 0-based. Any index out of range returns 0.0, which cannot be told apart from a
// stored 0.
double atrajElement(const Trajectory* traj, int matrix, int row, int column) {
    if (!traj || matrix < 0 || matrix >= traj->nData) return 0.0;
    const AmatMatrix& m = traj->data[matrix];
    if (!m.data || row < 0 || row >= m.nrow || column < 0 || column >= m.ncol) return 0.0;
    return krt::matrixElement(m, row, column);
}

// Takes the first abscissa of data_1, or of data_2 when data_1 has no rows; 0.0 when neither has
// any.
double atrajTmin(const Trajectory* traj) {
    if (!traj || traj->nData < 1) return 0.0;
    if (traj->data[0].nrow > 0) return atrajElement(traj, 0, 0, 0);
    if (traj->nData > 1 && traj->data[1].nrow > 0) return atrajElement(traj, 1, 0, 0);
    return 0.0;
}

double atrajTmax(const Trajectory* traj) {
    if (!traj || traj->nData < 1) return 0.0;
    if (traj->data[0].nrow > 0) return atrajElement(traj, 0, traj->data[0].nrow - 1, 0);
    if (traj->nData > 1 && traj->data[1].nrow > 0) return atrajElement(traj, 1, traj->data[1].nrow - 1, 0);
    return 0.0;
}

// With two data matrices, data_2 gives the row count, since getRowSub reads data_1 from its first
// row only. Any other nData sets the error text and returns -1.
int atrajRowCount(const Trajectory* traj) {
    if (!traj) return -1;
    if (traj->nData == 1) return traj->data[0].nrow;
    if (traj->nData == 2) return traj->data[1].nrow;
    krt::errorTextPrintf("Function atrajGetRow requires traj.nData=1 or 2 and not =%d.\n", traj->nData);
    return -1;
}

}  // namespace krt

namespace {

// Values of the signals first .. last-1 at one row: with two data matrices the
// signals of "data_1" are taken from its first row.
template <class T>
int getRowSub(const Trajectory* traj, int row, T* values, int first, int last, const char* which) {
    // For each signal i, dataInfo row i gives matrix j (1-based) and a signed column k. Signals
    // past the dataInfo rows use column 1 of the last matrix, and j = 0 (the shared abscissa) also
    // means the last matrix. Example: nData 2 and row (1, -2) give -data_1(row 0, column 2) for
    // every requested row. values needs last - first elements.
    if (!traj) return krt::atrajNullPointer();
    const int rows = krt::atrajRowCount(traj);
    if (rows < 0) return 1;
    if (last < first) {
        krt::errorTextPrintf("Index to atrajGetRow%ssub %d..%d is must be increasing.\n", which, first, last);
        return 1;
    }
    if (first < 0 || last > traj->name.nrow) {
        krt::errorTextPrintf("Index to atrajGetRow%ssub %d..%d is not in range 0..%d.\n", which, first, last, traj->name.nrow);
        return 1;
    }
    if (row < 0 || row >= rows) {
        krt::errorTextPrintf("irow=%d of atrajGetRow is not in range 0..%d.\n", row, rows);
        return 1;
    }
    const auto* info = static_cast<const std::int32_t*>(traj->dataInfo.data);
    const int n = traj->dataInfo.nrow;
    for (int i = first; i < last; ++i) {
        int j = i < n ? info[i] - 1 : traj->nData - 1;
        int k = i < n ? info[i + n] : 1;
        if (j < 0) j = traj->nData - 1;
        const int r = (traj->nData == 2 && j == 0) ? 0 : row;
        const double v = krt::atrajElement(traj, j, r, (k < 0 ? -k : k) - 1);
        values[i - first] = static_cast<T>(k < 0 ? -v : v);
    }
    return 0;
}

}  // namespace

namespace krt {

int atrajGetRowDsub(const Trajectory* traj, int row, double* values, int first, int last) {
    return getRowSub(traj, row, values, first, last, "D");
}

int atrajGetRowRsub(const Trajectory* traj, int row, float* values, int first, int last) {
    return getRowSub(traj, row, values, first, last, "R");
}

int atrajGetRowD(const Trajectory* traj, int row, double* values) {
    return atrajGetRowDsub(traj, row, values, 0, atrajSignalCount(traj));
}

int atrajGetRowR(const Trajectory* traj, int row, float* values) {
    return atrajGetRowRsub(traj, row, values, 0, atrajSignalCount(traj));
}

}  // namespace krt

namespace krt {

// Column-major element (row, column) is at row + column*nrow, computed in long to keep the product
// from overflowing int. Example: nrow 5, row 2, column 3 gives element 17. No bounds check is made
// here; atrajElement makes it.
double matrixElement(const AmatMatrix& m, int row, int column) {
    switch (m.type) {
    case realMatrix: return static_cast<const float*>(m.data)[row + static_cast<long>(column) * m.nrow];
    case doubleMatrix: return static_cast<const double*>(m.data)[row + static_cast<long>(column) * m.nrow];
    case realRowMatrix: return static_cast<float* const*>(m.data)[row][column];
    case doubleRowMatrix: return static_cast<double* const*>(m.data)[row][column];
    default: return 0.0;
    }
}

}  // namespace krt
