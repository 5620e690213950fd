// Matrix files for model functions, on the run-time's matrix-file library.
//
// A reader opens the file, scans it for the first matrix of the wanted name
// and closes it again before it checks or copies anything, so that only the
// matrix it found is held when a check fails; that matrix is freed before the
// error unwinds. Scratch memory that a copy needs is asked for first
// (scratchFits): when it is not there, the matrix is freed and the
// allocation then raises the buffer's overflow error.
#include "fmu/support/matrix_files.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/model_messages.hpp"
#include "fmu/support/model_strings.hpp"
#include "fmu/support/real_arrays.hpp"
#include "fmu/support/runtime_context.hpp"
#include "fmu/support/string_arrays.hpp"
#include "runtime/base/amat.hpp"
#include "runtime/base/thread_data.hpp"

namespace altivex {

namespace {

constexpr const char* kNoClass = "NoClass";
constexpr const char* kReadFailed = "Read of matrix failed";
// What writeMatrices counts as the result of an item of unknown type.
constexpr int kUnknownItemType = 100;

// A named-matrix scan: the file is open only between scanOpen and scanRun.
struct Scan {
    AmatReadFile file;
    int opened;
    int lastRead;    // result of the last read; 0 before any
    int found;
    AmatMatrix matrix;  // the matrix found, owned by the scan's caller
};

// Opens fileName for reading without a class matrix. When assertOnOpen is
// set, a failure is the error "ret==0" with the library's message.
void scanOpen(Scan* s, const char* fileName, bool assertOnOpen) {
    s->opened = 0;
    s->lastRead = 0;
    s->found = 0;
    amatInit(&s->matrix);
    const int ret = amatGetOpen(fileName, kNoClass, nullptr, &s->file);
    if (ret == 0) s->opened = 1;
    else if (assertOnOpen) modelAssert(0, "ret==0", amatErrorFunction());
}

void scanClose(Scan* s) {
    if (!s->opened) return;
    amatGetClose(&s->file);
    s->opened = 0;
}

// A check made while the file is open: the file is closed before it fails.
void checkOpen(Scan* s, bool condition, const char* conditionText, const char* message) {
    if (condition) return;
    scanClose(s);
    modelAssert(0, conditionText, message);
}

// Reads matrices until the first one named matrixName, the end of the file, a
// read error or a matrix without elements; then closes the file. trim as in
// amatGetMatrixP3.
void scanRun(Scan* s, const char* matrixName, int trim) {
    if (!s->opened) return;
    for (;;) {
        amatInit(&s->matrix);
        s->lastRead = amatGetMatrixP3(&s->file, &s->matrix, 0, nullptr, trim);
        if (s->lastRead <= 1 && s->matrix.name && std::strcmp(s->matrix.name, matrixName) == 0) {
            s->found = 1;
            break;
        }
        amatDel(&s->matrix);
        if (s->lastRead != 0) break;
    }
    scanClose(s);
}

// The outcome of a scan: with assertOnReadError, a read error is the error
// "ret<=1" with the library's message; a matrix not found is "Read of matrix
// failed".
void scanResult(const Scan* s, bool assertOnReadError) {
    if (assertOnReadError && s->lastRead >= 2) modelAssert(0, "ret<=1", amatErrorFunction());
    if (!s->found) modelAssert(0, "found", kReadFailed);
}

// How a reader scans.
struct ScanRules {
    bool assertOnOpen;       // an open failure is the error "ret==0"; else the scan is skipped
    bool assertOnReadError;  // a read error is the error "ret<=1"; else the scan just ends
    int trim;                // as in amatGetMatrixP3
    int mostDims;            // 0: ndims is not checked; else it must be 1 .. mostDims
};

constexpr ScanRules kRealRules{true, true, 1, 0};
constexpr ScanRules kRealArrayRules{true, true, 1, 2};
constexpr ScanRules kIntegerArrayRules{false, false, 1, 2};
constexpr ScanRules kStringVectorRules{false, true, 0, 1};  // trailing blanks of the rows stay

// The named-matrix scan of a reader: open, check ndims, scan, close, and
// the errors of its outcome. Afterwards s->matrix holds the matrix found.
void scanNamed(Scan* s, const char* fileName, const char* matrixName, int ndims, const ScanRules& rules) {
    scanOpen(s, fileName, rules.assertOnOpen);
    if (rules.mostDims == 2)
        checkOpen(s, ndims <= 2 && ndims >= 1, "(ndims<=2)&&(ndims>=1)",
                  "Current version can only read scalars, vectors, and matrices");
    else if (rules.mostDims == 1)
        checkOpen(s, ndims <= 1 && ndims >= 1, "(ndims<=1)&&(ndims>=1)", "Current version can only read scalars and vectors");
    scanRun(s, matrixName, rules.trim);
    scanResult(s, rules.assertOnReadError);
}

// A check on the matrix found: it is freed before the check fails.
void checkFound(Scan* s, bool condition, const char* conditionText, const char* message) {
    if (condition) return;
    amatDel(&s->matrix);
    modelAssert(0, conditionText, message);
}

void requireNumeric(Scan* s) {
    const int t = s->matrix.type;
    checkFound(s, t == doubleMatrix || t == realMatrix || t == integerMatrix,
               "amatrix.type==doubleMatrix || amatrix.type==realMatrix || amatrix.type==integerMatrix",
               "No string matrices allowed");
}

// Elements of a stored matrix; a count beyond the Integer range is held at
// its largest value, so that its allocation fails with the overflow report.
int elementCount(const AmatMatrix& m) {
    const std::int64_t n = std::int64_t{m.nrow < 0 ? 0 : m.nrow} * (m.ncol < 0 ? 0 : m.ncol);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

double elementAsDouble(const AmatMatrix& m, std::int64_t k) {
    switch (m.type) {
    case integerMatrix: return static_cast<const std::int32_t*>(m.data)[k];
    case realMatrix: return static_cast<const float*>(m.data)[k];
    default: return static_cast<const double*>(m.data)[k];
    }
}

// Column-major file data to a row-major nrow x ncol array.
template <class T, class Get>
void transposeInto(const AmatMatrix& m, T* out, Get get) {
    if (!m.data) return;
    const std::int64_t nrow = m.nrow, ncol = m.ncol;
    for (std::int64_t i = 0; i < nrow; ++i)
        for (std::int64_t j = 0; j < ncol; ++j) out[i * ncol + j] = get(m, j * nrow + i);
}

// Scratch for the copy of the matrix found; see the head of this file.
char** stringsFor(Scan* s, int n) {
    if (!scratchFits(0, 0, 0, n)) amatDel(&s->matrix);
    return allocStrings(n);
}

// A copy of text in the thread's character buffer; when it does not fit, the
// file (when open) and matrix are let go and the allocation raises its error.
char* copyOrRelease(const char* text, AmatReadFile* file, AmatMatrix* matrix) {
    const std::size_t len = std::strlen(text);
    char* copy = len < INT_MAX ? allocStringOrNull(static_cast<unsigned>(len)) : nullptr;
    if (!copy) {
        amatDel(matrix);
        if (file) amatGetClose(file);
        return allocStringChars(len < INT_MAX ? static_cast<int>(len) : INT_MAX);
    }
    std::memcpy(copy, text, len + 1);
    return copy;
}

// The stored matrix as a 2-dimensional array with the given dimension
// vector; its scratch as told at the head of this file.
template <class A, class Get>
A storedMatrix(Scan* s, std::int32_t* dims, Get get) {
    const int n = elementCount(s->matrix);
    constexpr bool real = std::is_same_v<A, RealArray>;
    if (!scratchFits(real ? n : 0, real ? 0 : n, 0, 0)) amatDel(&s->matrix);
    A r{2, dims, nullptr};
    if constexpr (real) r.data = allocReals(n);
    else r.data = allocIntegers(n);
    r.dims[0] = s->matrix.nrow;
    r.dims[1] = s->matrix.ncol;
    transposeInto(s->matrix, r.data, get);
    amatDel(&s->matrix);
    return r;
}

std::int32_t integerElement(const AmatMatrix& m, std::int64_t k) { return static_cast<const std::int32_t*>(m.data)[k]; }

}  // namespace

RealArray readRealMatrix(const char* fileName, const char* matrixName, int rows, int cols) {
    const RealArray result = RealAllocMatrix(rows, cols);
    Scan s;
    scanNamed(&s, fileName, matrixName, 0, kRealRules);
    checkFound(&s, rows == s.matrix.nrow && cols == s.matrix.ncol, "rows==amatrix.nrow && cols==amatrix.ncol",
               "Matrix dimension incorrect");
    requireNumeric(&s);
    transposeInto(s.matrix, result.data, elementAsDouble);
    amatDel(&s.matrix);
    return result;
}

IntegerArray readMatrixSize(const char* fileName, const char* matrixName) {
    const IntegerArray result = IntegerAllocVector(2);
    Scan s;
    scanNamed(&s, fileName, matrixName, 0, kRealRules);
    result.data[0] = s.matrix.nrow;
    result.data[1] = s.matrix.ncol;
    amatDel(&s.matrix);
    return result;
}

StringArray readMatrixNames(const char* fileName) {
    AmatReadFile file;
    if (amatGetOpen(fileName, kNoClass, nullptr, &file) != 0) modelAssert(0, "ret==0", amatErrorFunction());
    int count = 0;
    for (int ret = 0; ret == 0;) {
        AmatMatrix m;
        amatInit(&m);
        ret = amatGetMatrix(&file, &m);
        if (ret <= 1) ++count;
        amatDel(&m);
    }
    amatGetClose(&file);

    const StringArray result = StringAllocMatrix(count, 2);
    for (int k = 0; k < 2 * count; ++k) result.data[k] = const_cast<char*>("");
    if (amatGetOpen(fileName, kNoClass, nullptr, &file) != 0) return result;
    // The file may have grown since it was counted: the table holds count rows.
    int n = 0;
    for (int ret = 0; ret == 0 && n < count;) {
        AmatMatrix m;
        amatInit(&m);
        ret = amatGetMatrix(&file, &m);
        if (ret <= 1) {
            result.data[2 * n] = copyOrRelease(m.name ? m.name : "", &file, &m);
            result.data[2 * n + 1] = const_cast<char*>(m.type == integerMatrix ? "Integer"
                                                       : m.type == realMatrix || m.type == doubleMatrix ? "Real"
                                                                                                        : "Unknown");
            ++n;
        }
        amatDel(&m);
    }
    amatGetClose(&file);
    return result;
}

RealArray readRealArray(const char* fileName, const char* matrixName, int ndims) {
    std::int32_t* dims = allocSizes(2);
    Scan s;
    scanNamed(&s, fileName, matrixName, ndims, kRealArrayRules);
    requireNumeric(&s);
    const RealArray r = storedMatrix<RealArray>(&s, dims, elementAsDouble);
    return ndims == 1 ? RealVector(r) : r;
}

double readRealScalar(const char* fileName, const char* matrixName) {
    return RealScalar(readRealArray(fileName, matrixName, 2));
}

IntegerArray readIntegerArray(const char* fileName, const char* matrixName, int ndims) {
    std::int32_t* dims = allocSizes(2);
    Scan s;
    scanNamed(&s, fileName, matrixName, ndims, kIntegerArrayRules);
    checkFound(&s, s.matrix.type == integerMatrix, "amatrix.type==integerMatrix", "Integer matrix required");
    const IntegerArray r = storedMatrix<IntegerArray>(&s, dims, integerElement);
    return ndims == 1 ? IntegerVector(r) : r;
}

int readIntegerScalar(const char* fileName, const char* matrixName) {
    return IntegerScalar(readIntegerArray(fileName, matrixName, 2));
}

StringArray readStringVector(const char* fileName, const char* matrixName, int ndims) {
    std::int32_t* dims = allocSizes(1);
    Scan s;
    scanNamed(&s, fileName, matrixName, ndims, kStringVectorRules);
    checkFound(&s, s.matrix.type == charMatrix, "amatrix.type==charMatrix", "Only string matrices allowed");
    const int nrow = s.matrix.nrow < 0 ? 0 : s.matrix.nrow;
    const StringArray r{1, dims, stringsFor(&s, nrow)};
    r.dims[0] = nrow;
    char* const* rows = static_cast<char* const*>(s.matrix.data);
    for (int k = 0; k < nrow; ++k)
        r.data[k] = rows && rows[k] ? copyOrRelease(rows[k], nullptr, &s.matrix) : const_cast<char*>("");
    amatDel(&s.matrix);
    return StringVector(r);
}

char* readStringScalar(const char* fileName, const char* matrixName) {
    return StringScalar(readStringVector(fileName, matrixName, 1));
}

namespace {

// Texts that the append mode frees on every path (malloc'ed, or null).
struct AppendPaths {
    char* target;  // the file to replace: fileName with its links resolved
    char* temp;    // the new contents, beside the target
};

void freePaths(AppendPaths* p) {
    std::free(p->target);
    std::free(p->temp);
}

// A new empty file in the directory of target, for the rewritten contents;
// its name, or null.
char* createTempBeside(const char* target) {
    static std::atomic<unsigned> counter{0};
    const char* slash = std::strrchr(target, '/');
    const std::size_t dirLength = slash ? static_cast<std::size_t>(slash - target) + 1 : 0;
    const std::size_t size = dirLength + 64;
    char* name = static_cast<char*>(std::malloc(size));
    if (!name) return nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(name, size, "%.*smatrix.%ld.%u.tmp", static_cast<int>(dirLength), target,
                      static_cast<long>(getpid()), counter.fetch_add(1));
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    std::free(name);
    return nullptr;
}

// Says that an append left fileName as it was, and why.
void reportUnchanged(const char* fileName, const char* reason) {
    char text[1000];
    std::snprintf(text, sizeof text, "writeRealMatrix: file \"%.300s\" is left unchanged:\n%.600s", fileName, reason);
    modelMessageLevel(1, text);
}

// Rewrites fileName with its matrices (those named like matrix dropped) and
// then matrix, through a temporary file that replaces it only when it was
// written whole. Anything that cannot be read leaves the file unchanged.
bool appendReplacing(const char* fileName, const AmatMatrix& matrix) {
    AppendPaths paths{nullptr, nullptr};
    AmatReadFile in;
    int inOpen = 0;
    struct stat original;
    const bool exists = stat(fileName, &original) == 0;
    const int statError = exists ? 0 : errno;
    if (amatGetOpen(fileName, kNoClass, "0.0", &in) == 0) {
        inOpen = 1;
    } else if (exists && !(S_ISREG(original.st_mode) && original.st_size == 0)) {
        // There, but not readable as a matrix file (an empty file holds no matrices).
        reportUnchanged(fileName, amatErrorFunction());
        return false;
    } else if (!exists && statError != ENOENT) {
        reportUnchanged(fileName, std::strerror(statError));
        return false;
    }

    paths.target = exists ? realpath(fileName, nullptr) : nullptr;
    if (!paths.target) paths.target = strdup(fileName);
    if (paths.target) paths.temp = createTempBeside(paths.target);
    if (!paths.temp) {
        if (inOpen) amatGetClose(&in);
        freePaths(&paths);
        return false;
    }
    if (exists) chmod(paths.temp, original.st_mode & 07777);

    AmatWriteFile out;
    bool ok = amatPutOpen(paths.temp, amatBinary, binNormal, "", "", "", &out) == 0;
    const int outOpen = ok ? 1 : 0;
    bool readError = false;
    while (ok && inOpen) {
        AmatMatrix m;
        amatInit(&m);
        // Rows of text matrices keep their blanks, so that they are written back as they were.
        const int ret = amatGetMatrixP3(&in, &m, 0, nullptr, 0);
        if (ret >= 2) {
            readError = ret != 3;  // 3: the end of the file
            amatDel(&m);
            break;
        }
        if (!m.name || std::strcmp(m.name, matrix.name) != 0) ok = amatPutMatrix(&out, m) == 0;
        amatDel(&m);
    }
    if (readError) {
        reportUnchanged(fileName, amatErrorFunction());
        ok = false;
    }
    if (inOpen) amatGetClose(&in);
    if (ok) ok = amatPutMatrix(&out, matrix) == 0;
    if (ok) ok = std::fflush(out.stream) == 0 && !std::ferror(out.stream) && fsync(fileno(out.stream)) == 0;
    if (outOpen) amatPutClose(&out);
    if (ok) ok = std::rename(paths.temp, paths.target) == 0;
    if (!ok) unlink(paths.temp);
    freePaths(&paths);
    return ok;
}

}  // namespace

int writeRealMatrix(const char* fileName, const char* matrixName, RealArray matrix, int append) {
    modelAssert(matrix.ndims == 2, "mat.ndims==2", "Only writing of matrices");
    const BufferMark mark = takeMark();
    const RealArray t = RealReverseDims(matrix);
    AmatMatrix m;
    amatInitValue(const_cast<char*>(matrixName), matrix.dims[0], matrix.dims[1], doubleMatrix, t.data, &m);
    const bool ok = append ? appendReplacing(fileName, m) : amatWrite(fileName, amatBinary, m) == 0;
    restoreMark(mark);
    return ok ? 1 : 0;
}

namespace {

// One array item of writeMatrices: made two-dimensional and column-major in
// the scratch buffers, then written. The scratch is asked for first: when it
// is not there, the file is closed and the conversion raises its error.
template <class A, class Matrix, class Reverse>
int putArray(AmatWriteFile* out, const char* name, int type, const A& a, Matrix toMatrix, Reverse reverse) {
    const std::int64_t n = a.ndims < 1 ? 1 : std::int64_t{a.dims[0]} * (a.ndims > 1 ? a.dims[1] : 1);
    const int count = n < 0 ? 0 : (n > INT_MAX ? INT_MAX : static_cast<int>(n));
    // Two dimension vectors (matrix view, reversed copy) and the elements.
    const bool fits = scratchFits(type == doubleMatrix ? count : 0, type == integerMatrix ? count : 0, 4,
                                  type == charMatrix ? count : 0);
    if (!fits) amatPutClose(out);
    const BufferMark mark = takeMark();
    const A r = reverse(toMatrix(a));
    AmatMatrix m;
    amatInitValue(const_cast<char*>(name), a.dims[0], a.ndims > 1 ? a.dims[1] : 1, type, r.data, &m);
    // A text matrix holds one text per row: every element of a String
    // matrix is written, column after column.
    if (type == charMatrix) amatInitValue(const_cast<char*>(name), count, 1, type, r.data, &m);
    const int ret = amatPutMatrix(out, m);
    restoreMark(mark);
    return ret;
}

}  // namespace

void writeMatrices(const char* fileName, int count, ...) {
    AmatWriteFile out;
    if (amatPutOpen(fileName, amatBinary, binNormal, "", "", "", &out) != 0)
        modelAssert(0, "false", "failed to open output file");
    va_list items;
    va_start(items, count);
    for (int k = 0; k < count; ++k) {
        const char* name = va_arg(items, const char*);
        const int type = va_arg(items, int);
        const int ndims = va_arg(items, int);
        if (static_cast<unsigned>(ndims) > 2) {
            va_end(items);
            amatPutClose(&out);
            modelAssert(0, "ndims>=0 && ndims<=2", "Current version can only write scalars, vectors and matrices");
        }
        int ret = kUnknownItemType;
        AmatMatrix m;
        if (ndims == 0) {
            if (type == kMatrixItemInteger) {
                std::int32_t v = va_arg(items, int);
                amatInitValue(const_cast<char*>(name), 1, 1, integerMatrix, &v, &m);
                ret = amatPutMatrix(&out, m);
            } else if (type == kMatrixItemReal) {
                double v = va_arg(items, double);
                amatInitValue(const_cast<char*>(name), 1, 1, doubleMatrix, &v, &m);
                ret = amatPutMatrix(&out, m);
            } else if (type == kMatrixItemString) {
                const char* v = va_arg(items, const char*);
                amatInitValue(const_cast<char*>(name), 1, 1, charMatrix, &v, &m);
                ret = amatPutMatrixPadding(&out, m, '\0');
            }
        } else if (type == kMatrixItemInteger) {
            ret = putArray(&out, name, integerMatrix, *va_arg(items, const IntegerArray*), IntegerMatrix,
                           IntegerReverseDims);
        } else if (type == kMatrixItemReal) {
            ret = putArray(&out, name, doubleMatrix, *va_arg(items, const RealArray*), RealMatrix, RealReverseDims);
        } else if (type == kMatrixItemString) {
            ret = putArray(&out, name, charMatrix, *va_arg(items, const StringArray*), StringMatrix,
                           StringReverseDims);
        }
        if (ret != 0) {
            va_end(items);
            amatPutClose(&out);
            modelAssert(0, "ret==0", "Write of matrix must succeed");
        }
    }
    va_end(items);
    amatPutClose(&out);
}

}  // namespace altivex
