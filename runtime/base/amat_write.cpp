// Matrix files: opening files for writing, writing whole matrices in the text
// and binary encodings, streaming one matrix row by row, and the stop-time
// patch of a binary result file.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include "runtime/base/amat.hpp"
#include "runtime/base/amat_internal.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/thread_data.hpp"

// Headers and values are copied byte for byte from memory, so nothing below ever swaps bytes.
static_assert(std::endian::native == std::endian::little,
              "binary matrix files are little-endian; this host writes them natively");

using namespace krt::amat;

namespace {

// A handle without a name writes to stdout, or to a stream connected without a name.
const char* fileNameOf(const AmatWriteFile* f) { return f->fileName ? f->fileName : "stdout"; }

// Prints the reason and returns 1, the error result of every writer here, so callers can return
// the call's result directly.
int writeFailure(const AmatWriteFile* f, const AmatMatrix& m, const char* why) {
    krt::errorTextPrintf("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n",
                         str(m.name), m.nrow, m.ncol, fileNameOf(f), why);
    return 1;
}

// Reads errno, so it must follow the failed call with nothing in between that can set errno.
int writeFailure(const AmatWriteFile* f, const AmatMatrix& m) {
    return writeFailure(f, m, systemErrorText());
}

// Heap buffer without exceptions: p is null when the allocation failed.
template <class T>
struct Buffer {
    T* p;
    // At least one element is allocated, so a null p always means the allocation failed.
    explicit Buffer(std::size_t n) : p(static_cast<T*>(std::malloc((n ? n : 1) * sizeof(T)))) {}
    ~Buffer() { std::free(p); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    T& operator[](std::size_t i) { return p[i]; }
    T* data() { return p; }
};

// A count of 0 succeeds without calling fwrite.
bool writeAll(FILE* s, const void* data, std::size_t size, std::size_t count) {
    return count == 0 || std::fwrite(data, size, count, s) == count;
}

// A null row is written as an empty one.
std::size_t rowLength(const char* row) { return row ? std::strlen(row) : 0; }

// ---- binary --------------------------------------------------------------------

// Writes the 20-byte header and the name; mrows/ncols exchanged for binTrans.
bool writeBinaryHeader(AmatWriteFile* f, int typeCode, std::int32_t nrow, std::int32_t ncol,
                       const char* name, bool transposed) {
    // The five int32 fields are the type code, the row count, the column count, a zero and the
    // name length counting its terminator; transposed swaps the two counts. A copy stays in
    // f->header so that streamed rows can raise a count and rewrite it. Example: name "x" as 3x2
    // untransposed gives {code, 3, 2, 0, 2}.
    std::size_t nameLength = std::strlen(name) + 1;
    std::int32_t header[5] = {typeCode, transposed ? ncol : nrow, transposed ? nrow : ncol, 0,
                              static_cast<std::int32_t>(nameLength)};
    std::memcpy(f->header, header, sizeof header);
    return writeAll(f->stream, header, sizeof header, 1) && writeAll(f->stream, name, 1, nameLength);
}

bool patchApplies(const AmatWriteFile* f, const AmatMatrix& m) {
#if defined(KRT_VARIANT_ALTIVEX)
    (void)f;
    (void)m;
    return false;
#else
    // Only an armed handle and a float or double matrix of exactly two rows qualify. Under
    // KRT_VARIANT_ALTIVEX no matrix does.
    return f->patchState == amatPatchArmed && m.nrow == 2 && m.ncol > 0 &&
           (m.type == doubleMatrix || m.type == realMatrix);
#endif
}

// Records the current position as element (2,1) of the patched matrix.
void recordPatch(AmatWriteFile* f, int type) {
    // Called right after the first value is written, so the position is where the second value in
    // file order begins. If fgetpos fails, the position is zeroed and the state stays armed, so a
    // later qualifying matrix can still record it.
    if (std::fgetpos(f->stream, &f->patchPos) != 0) {
        std::memset(&f->patchPos, 0, sizeof f->patchPos);
        return;
    }
    // The patch is later written in the width patchKind names: a double for doubleRowMatrix,
    // otherwise a float.
    f->patchKind = type == doubleMatrix ? doubleRowMatrix : realRowMatrix;
    f->patchState = amatPatchRecorded;
}

template <class T>
int writeBinaryNumeric(AmatWriteFile* f, const AmatMatrix& m, int typeCode) {
    // binTrans stores the logical rows one after another; otherwise the columns follow one after
    // another.
    bool trans = f->bstruct == binTrans;
    if (!writeBinaryHeader(f, typeCode, m.nrow, m.ncol, str(m.name), trans)) return writeFailure(f, m);
    std::size_t nrow = m.nrow > 0 ? static_cast<std::size_t>(m.nrow) : 0;
    std::size_t ncol = m.ncol > 0 ? static_cast<std::size_t>(m.ncol) : 0;
    std::size_t total = nrow * ncol;
    // The header goes out even for an empty matrix or one without data, so a reader still sees its
    // name and dimensions.
    if (total == 0 || !m.data) return 0;
    FILE* s = f->stream;
    bool rowType = m.type == realRowMatrix || m.type == doubleRowMatrix;
    bool patch = patchApplies(f, m);
    // Row-type data is an array of row pointers. Transposed output writes each row as it is;
    // untransposed output gathers the rows column by column into one block.
    if (rowType) {
        const T* const* rows = static_cast<const T* const*>(m.data);
        if (trans) {
            for (std::size_t i = 0; i < nrow; ++i)
                if (!writeAll(s, rows[i], sizeof(T), ncol)) return writeFailure(f, m);
            return 0;
        }
        Buffer<T> block(total);
        if (!block.p) return writeFailure(f, m, "not enough memory\n");
        for (std::size_t j = 0; j < ncol; ++j)
            for (std::size_t i = 0; i < nrow; ++i) block[i + j * nrow] = rows[i][j];
        return writeAll(s, block.data(), sizeof(T), total) ? 0 : writeFailure(f, m);
    }
    const T* data = static_cast<const T*>(m.data);
    if (!trans) {
        // The data is already column-major, so element (2,1) directly follows the first value, and
        // the position is recorded between the two.
        if (patch) {
            if (!writeAll(s, data, sizeof(T), 1)) return writeFailure(f, m);
            recordPatch(f, m.type);
            return writeAll(s, data + 1, sizeof(T), total - 1) ? 0 : writeFailure(f, m);
        }
        return writeAll(s, data, sizeof(T), total) ? 0 : writeFailure(f, m);
    }
    // Row after row of the logical matrix.
    Buffer<T> block(total);
    if (!block.p) return writeFailure(f, m, "not enough memory\n");
    for (std::size_t i = 0; i < nrow; ++i)
        for (std::size_t j = 0; j < ncol; ++j) block[i * ncol + j] = data[i + j * nrow];
    // In row order the second row starts after ncol values, which is where element (2,1) lies.
    if (patch) {
        if (!writeAll(s, block.data(), sizeof(T), ncol)) return writeFailure(f, m);
        recordPatch(f, m.type);
        return writeAll(s, block.data() + ncol, sizeof(T), total - ncol) ? 0 : writeFailure(f, m);
    }
    return writeAll(s, block.data(), sizeof(T), total) ? 0 : writeFailure(f, m);
}

// Writes text rows as a type-51 char block whose width is the longest row. Transposed output lays
// each row out contiguously; otherwise the block is stored column by column. Short rows are filled
// with pad, except that in column order the byte just past a row's text is '\0'.
int writeBinaryChar(AmatWriteFile* f, const AmatMatrix& m, char pad) {
    std::size_t nrow = m.nrow > 0 ? static_cast<std::size_t>(m.nrow) : 0;
    const char* const* rows = static_cast<const char* const*>(m.data);
    // Null data is written as a matrix with no rows.
    if (!rows) nrow = 0;
    std::size_t width = 0;
    for (std::size_t i = 0; i < nrow; ++i) width = std::max(width, rowLength(rows[i]));
    // The width has to fit the int32 header field.
    if (width > INT32_MAX) return writeFailure(f, m, "row too long");
    bool trans = f->bstruct == binTrans;
    if (!writeBinaryHeader(f, 51, static_cast<std::int32_t>(nrow), static_cast<std::int32_t>(width),
                           str(m.name), trans))
        return writeFailure(f, m);
    if (nrow == 0 || width == 0) return 0;
    Buffer<char> block(nrow * width);
    if (!block.p) return writeFailure(f, m, "not enough memory\n");
    std::memset(block.p, pad, nrow * width);
    for (std::size_t i = 0; i < nrow; ++i) {
        std::size_t len = rowLength(rows[i]);
        for (std::size_t j = 0; j < len; ++j) {
            if (trans) block[i * width + j] = rows[i][j];
            else block[i + j * nrow] = rows[i][j];
        }
        // Example: nrow 2, width 4 and row 0 "ab" put a at byte 0 and b at byte 2; byte 4 gets
        // '\0' and byte 6 keeps pad.
        if (!trans && len < width) block[i + len * nrow] = '\0';
    }
    return writeAll(f->stream, block.data(), 1, nrow * width) ? 0 : writeFailure(f, m);
}

// ---- text ------------------------------------------------------------------------

bool putText(FILE* s, const char* text) { return std::fputs(text, s) >= 0; }

// Row comment after a row's last value.
bool writeRowComment(FILE* s, const char* comment, int indent) {
    // A null comment writes nothing. With a positive indent, the comment follows indent-1 spaces
    // and "# " and is escaped so it stays on the line. With indent 0 or less, it is written as
    // given with no marker.
    if (!comment) return true;
    if (indent > 0) {
        for (int k = 1; k < indent; ++k)
            if (std::fputc(' ', s) == EOF) return false;
        return putText(s, "# ") && writeEscaped(s, comment);
    }
    return putText(s, comment);
}

// Counts the decimal digits of the magnitude: 0 gives 1 and -345 gives 3.
int digitsOf(std::int64_t v) {
    if (v < 0) v = -v;
    int d = 1;
    while (v >= 10) {
        v /= 10;
        ++d;
    }
    return d;
}

// NaN and infinities are never whole.
bool isWhole(double v) { return std::isfinite(v) && std::trunc(v) == v; }

// Limits v to the range from -limit to limit. NaN passes through, since both comparisons are false
// for it.
double clampTo(double v, double limit) {
    if (v > limit) return limit;
    if (v < -limit) return -limit;
    return v;
}

template <class Get>
int writeTextDouble(AmatWriteFile* f, const AmatMatrix& m, Get value,
                    const char* const* rowComments, int indent) {
    FILE* s = f->stream;
    int nrow = m.nrow, ncol = m.ncol;
    // Integer columns: whole values below 10^7 in magnitude; width = most digits.
    Buffer<int> width(static_cast<std::size_t>(ncol > 0 ? ncol : 0));
    if (!width.p) return writeFailure(f, m, "not enough memory\n");
    for (int j = 0; j < ncol; ++j) {
        int w = 0;
        // w turns -1 at the first value that disqualifies the column, which also ends that
        // column's scan.
        for (int i = 0; i < nrow && w >= 0; ++i) {
            double v = value(i, j);
            if (isWhole(v) && std::fabs(v) < 10000000.0)
                w = std::max(w, digitsOf(static_cast<std::int64_t>(v)));
            else
                w = -1;
        }
        width[static_cast<std::size_t>(j)] = w;
    }
    bool ok = true;
    for (int i = 0; i < nrow && ok; ++i) {
        int count = 0;
        for (int j = 0; j < ncol && ok; ++j) {
            // Infinities become plus or minus DBL_MAX, so they print as finite numbers.
            double v = clampTo(value(i, j), DBL_MAX);
            int w = width[static_cast<std::size_t>(j)];
            if (w > 0) {
                // Width w+1 leaves room for a minus sign: values 5 and -12 give w 2 and print as "
                // 5" and " -12". count adds the leading space and that width.
                ok = krt::fprintfC(s, " %*d", w + 1, static_cast<int>(v)) >= 0;
                count += w + 2;
            } else {
                // Small whole values in a non-integer column print as %7d padded to the same 24
                // characters as %23.16E, keeping the column aligned.
                if (isWhole(v) && v >= -100000.0 && v <= 100000.0)
                    ok = krt::fprintfC(s, " %7d                ", static_cast<int>(v)) >= 0;
                else
                    ok = krt::fprintfC(s, " %23.16E", v) >= 0;
                count += 24;
            }
            if (ok && count > 70 && j < ncol - 1) {
                ok = putText(s, "\n");
                count = 0;
            }
        }
        if (ok && rowComments) ok = writeRowComment(s, rowComments[i], indent);
        if (ok) ok = putText(s, "\n");
    }
    return ok ? 0 : writeFailure(f, m);
}

template <class Get>
int writeTextReal(AmatWriteFile* f, const AmatMatrix& m, Get value,
                  const char* const* rowComments, int indent) {
    FILE* s = f->stream;
    bool ok = true;
    for (int i = 0; i < m.nrow && ok; ++i) {
        for (int j = 0; j < m.ncol && ok; ++j) {
            // This is the largest float value, so values beyond the float range print as that
            // bound.
            double v = clampTo(value(i, j), 3.4028234663852886e38);
            // Each value takes 15 characters either way. After every fifth value of a longer row,
            // the row continues on a new line indented by four spaces.
            if (isWhole(v) && v >= -100000.0 && v <= 100000.0)
                ok = krt::fprintfC(s, " %7d       ", static_cast<int>(v)) >= 0;
            else
                ok = krt::fprintfC(s, " %14.7E", v) >= 0;
            if (ok && (j + 1) % 5 == 0 && j < m.ncol - 1) ok = putText(s, "\n    ");
        }
        if (ok && rowComments) ok = writeRowComment(s, rowComments[i], indent);
        if (ok) ok = putText(s, "\n");
    }
    return ok ? 0 : writeFailure(f, m);
}

int writeTextInteger(AmatWriteFile* f, const AmatMatrix& m, const char* const* rowComments,
                     int indent) {
    FILE* s = f->stream;
    const std::int32_t* data = static_cast<const std::int32_t*>(m.data);
    std::size_t nrow = static_cast<std::size_t>(m.nrow);
    std::int64_t largest = 0;
    bool negative = false;
    for (std::size_t k = 0; k < nrow * static_cast<std::size_t>(m.ncol); ++k) {
        // Widening to 64 bits lets -2147483648 be negated without overflow.
        std::int64_t v = data[k];
        largest = std::max(largest, v < 0 ? -v : v);
        negative = negative || v < 0;
    }
    // One width serves the whole matrix: values 7 and -120 give 3 + 1 = 4. Seven values go on each
    // line.
    int w = digitsOf(largest) + (negative ? 1 : 0);
    bool ok = true;
    for (int i = 0; i < m.nrow && ok; ++i) {
        for (int j = 0; j < m.ncol && ok; ++j) {
            ok = krt::fprintfC(s, " %*d", w, data[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nrow]) >= 0;
            if (ok && (j + 1) % 7 == 0 && j < m.ncol - 1) ok = putText(s, "\n    ");
        }
        if (ok && rowComments) ok = writeRowComment(s, rowComments[i], indent);
        if (ok) ok = putText(s, "\n");
    }
    return ok ? 0 : writeFailure(f, m);
}

// Writes a char header with the row count and a width that is the larger of ncol and the longest
// row. Each row is then escaped onto its own line; a null row becomes an empty line.
int writeTextChar(AmatWriteFile* f, const AmatMatrix& m) {
    FILE* s = f->stream;
    const char* const* rows = static_cast<const char* const*>(m.data);
    int nrow = rows && m.nrow > 0 ? m.nrow : 0;
    std::size_t longest = 0;
    for (int i = 0; i < nrow; ++i) longest = std::max(longest, rowLength(rows[i]));
    // The declared width covers every row, so that reading back never cuts one.
    std::size_t declared = std::max(longest, static_cast<std::size_t>(m.ncol > 0 ? m.ncol : 0));
    if (declared > INT32_MAX) return writeFailure(f, m, "row too long");
    bool ok = krt::fprintfC(s, "char %s(%d,%d)\n", str(m.name), nrow, static_cast<int>(declared)) >= 0;
    for (int i = 0; i < nrow && ok; ++i) {
        if (rows[i]) ok = writeEscaped(s, rows[i]);
        if (ok) ok = putText(s, "\n");
    }
    return ok ? 0 : writeFailure(f, m);
}

// Writes an optional header comment line, a type line such as "double x(2,3)", the values and a
// blank line before the next matrix. A matrix with no rows, no columns or no data gets only the
// type line and the blank line.
int writeText(AmatWriteFile* f, const AmatMatrix& m, const char* headerComment,
              const char* const* rowComments, int indent) {
    FILE* s = f->stream;
    if (headerComment && *headerComment) {
        if (!putText(s, headerComment) || !putText(s, "\n")) return writeFailure(f, m);
    }
    if (m.type == charMatrix) {
        if (int rc = writeTextChar(f, m)) return rc;
        return putText(s, "\n") ? 0 : writeFailure(f, m);
    }
    const char* word = m.type == integerMatrix                              ? "int"
                       : (m.type == realMatrix || m.type == realRowMatrix) ? "float"
                                                                            : "double";
    if (krt::fprintfC(s, "%s %s(%d,%d)\n", word, str(m.name), m.nrow, m.ncol) < 0)
        return writeFailure(f, m);
    int rc = 0;
    bool empty = m.nrow <= 0 || m.ncol <= 0 || !m.data;
    if (!empty) {
        std::size_t nrow = static_cast<std::size_t>(m.nrow);
        switch (m.type) {
        case integerMatrix: rc = writeTextInteger(f, m, rowComments, indent); break;
        case realMatrix: {
            const float* d = static_cast<const float*>(m.data);
            rc = writeTextReal(f, m, [&](int i, int j) { return static_cast<double>(d[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nrow]); }, rowComments, indent);
            break;
        }
        case realRowMatrix: {
            const float* const* r = static_cast<const float* const*>(m.data);
            rc = writeTextReal(f, m, [&](int i, int j) { return static_cast<double>(r[i][j]); }, rowComments, indent);
            break;
        }
        case doubleMatrix: {
            const double* d = static_cast<const double*>(m.data);
            rc = writeTextDouble(f, m, [&](int i, int j) { return d[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nrow]; }, rowComments, indent);
            break;
        }
        // Only doubleRowMatrix reaches here: putMatrix has already rejected voidMatrix and
        // out-of-range types, and charMatrix returned above.
        default: {
            const double* const* r = static_cast<const double* const*>(m.data);
            rc = writeTextDouble(f, m, [&](int i, int j) { return r[i][j]; }, rowComments, indent);
            break;
        }
        }
    }
    if (rc != 0) return rc;
    return putText(s, "\n") ? 0 : writeFailure(f, m);
}

// Every whole-matrix write passes through here. voidMatrix and unknown types give 1. The binary
// type codes are 20 for int32, 10 for float and 0 for double; char matrices use pad.
int putMatrix(AmatWriteFile* f, const AmatMatrix& m, const char* headerComment,
              const char* const* rowComments, int indent, char pad) {
    if (m.type == voidMatrix) {
        krt::errorTextPrintf(
            "Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\nThe datatype of the "
            "matrix is not specified (matrix.type = voidMatrix).\n",
            str(m.name), m.nrow, m.ncol, fileNameOf(f));
        return 1;
    }
    if (m.type < 0 || m.type > doubleRowMatrix) {
        krt::errorTextPrintf(
            "Error should never occur when writing matrix \"%.400s(%d,%d)\" to\nfile \"%.400s\" "
            "(matrix.type = %d)\n",
            str(m.name), m.nrow, m.ncol, fileNameOf(f), m.type);
        return 1;
    }
    // Any format other than amatText is written in the binary encoding.
    if (f->format == amatText) return writeText(f, m, headerComment, rowComments, indent);
    switch (m.type) {
    case integerMatrix: return writeBinaryNumeric<std::int32_t>(f, m, 20);
    case realMatrix:
    case realRowMatrix: return writeBinaryNumeric<float>(f, m, 10);
    case doubleMatrix:
    case doubleRowMatrix: return writeBinaryNumeric<double>(f, m, 0);
    default: return writeBinaryChar(f, m, pad);
    }
}

// ---- streaming ---------------------------------------------------------------------

int rowwiseFailure(const AmatWriteFile* f) {
    krt::errorTextPrintf("Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n",
                         str(f->rowName), fileNameOf(f), systemErrorText());
    return 1;
}

int formatFailure(const AmatWriteFile* f) {
    krt::errorTextPrintf(
        "Error should never occur when writing matrix \"%.400s\" to\nfile \"%.400s\" "
        "(file.format = %d)\n",
        str(f->rowName), fileNameOf(f), f->format);
    return 1;
}

// Rewrites the binary header (and a pending stop-time value) in place.
int rewriteHeader(AmatWriteFile* f) {
    // Saves the current position, writes a pending stop-time value at its recorded place, rewrites
    // the header from f->header at headerPos and returns to the saved position so writing can go
    // on. The pending state is cleared before the attempt, so a failed patch is not retried.
    FILE* s = f->stream;
    fpos_t here;
    if (std::fgetpos(s, &here) != 0) return rowwiseFailure(f);
#if !defined(KRT_VARIANT_ALTIVEX)
    if (f->patchState == amatPatchPending) {
        f->patchState = amatPatchOff;
        if (std::fsetpos(s, &f->patchPos) != 0) return rowwiseFailure(f);
        bool ok;
        if (f->patchKind == doubleRowMatrix) {
            ok = writeAll(s, &f->patchValue, sizeof(double), 1);
        } else {
            // A float patch is clamped to FLT_MAX so the conversion stays in range.
            float v = static_cast<float>(clampTo(f->patchValue, FLT_MAX));
            ok = writeAll(s, &v, sizeof(float), 1);
        }
        if (!ok) return rowwiseFailure(f);
    }
#endif
    if (std::fsetpos(s, &f->headerPos) != 0 || !writeAll(s, f->header, sizeof f->header, 1) ||
        std::fsetpos(s, &here) != 0)
        return rowwiseFailure(f);
    return 0;
}

// Rewrites "(rows,ncol) " of a streamed text matrix in place.
int rewriteDimensions(AmatWriteFile* f) {
    // amatPutRinit took headerPos right after the name and followed "(0,ncol)" with spaces, so a
    // longer count overwrites those spaces on the same line.
    FILE* s = f->stream;
    fpos_t here;
    if (std::fgetpos(s, &here) != 0 || std::fsetpos(s, &f->headerPos) != 0 ||
        krt::fprintfC(s, "(%d,%d) ", f->rowCount, f->rowNcol) < 0 || std::fsetpos(s, &here) != 0)
        return rowwiseFailure(f);
    return 0;
}

int rowFailure(const AmatWriteFile* f, int row) {
    krt::errorTextPrintf(
        "Error when writing row %d of matrix \"%.400s\" row-wise\nto file \"%.400s\": %.400s\n",
        row, str(f->rowName), fileNameOf(f), systemErrorText());
    return 1;
}

// Writes size bytes at offset, however many calls it takes; returns the
// bytes written, size unless a call failed (errno tells why).
std::size_t writeAtMost(int fd, const void* data, std::size_t size, off_t offset) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // pwrite leaves the stream's own position unchanged, so callers move the FILE position
        // themselves afterwards.
        const ssize_t n = ::pwrite(fd, p + done, size - done, offset + static_cast<off_t>(done));
        // An interrupted call is retried. A zero-byte write counts as an I/O error, so the loop
        // cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool writeAt(int fd, const void* data, std::size_t size, off_t offset) {
    return writeAtMost(fd, data, size, offset) == size;
}

// The file offset of a position recorded with fgetpos.
bool offsetOf(FILE* s, const fpos_t& pos, off_t* offset) {
#if defined(__GLIBC__)
    (void)s;
    *offset = pos.__pos;
    return true;
#else
    // Moves the stream to pos to read its offset with ftello, then moves it back.
    fpos_t here;
    if (std::fgetpos(s, &here) != 0 || std::fsetpos(s, &pos) != 0) return false;
    *offset = ftello(s);
    return std::fsetpos(s, &here) == 0 && *offset >= 0;
#endif
}

// Keeps the signals that end a process by default from arriving while a row
// is on disk and its count is not: one arriving then is delivered, with its
// usual effect, when the scope restores the caller's mask.
class TerminationDeferred {
public:
    TerminationDeferred() {
        sigset_t deferred;
        sigemptyset(&deferred);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&deferred, sig);
        // If blocking fails, active_ stays false and the destructor leaves the mask alone.
        active_ = pthread_sigmask(SIG_BLOCK, &deferred, &saved_) == 0;
    }
    ~TerminationDeferred() {
        if (active_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    TerminationDeferred(const TerminationDeferred&) = delete;
    TerminationDeferred& operator=(const TerminationDeferred&) = delete;

private:
    // The caller's mask, restored as a whole when the scope ends.
    sigset_t saved_;
    bool active_;
};

// Rows of a streamed binary matrix, count rows of rowBytes each. The rows
// reach the file before the header counts them, so that a reader, or a run
// that is killed, never sees a count that includes a missing row. The rows
// and the header go out as one write each with nothing in between: a kill
// that cannot be deferred (SIGKILL) can at worst leave rows after the
// counted ones. *counted: the rows the header counts now; the others are
// left to be written again.
int putBinaryRows(AmatWriteFile* f, const void* rows, std::size_t count, std::size_t rowBytes,
                  std::size_t* counted) {
    *counted = 0;
    FILE* s = f->stream;
    const int fd = fileno(s);
    // header[2] holds the rows streamed so far, because amatPutRinit wrote ncol in the second
    // field and 0 in the third. number is therefore the 1-based number of this call's first row.
    const int number = f->header[2] + 1;
    // The flush makes the file hold every buffered byte before pwrite writes around the stream,
    // and ftello then gives the end of the data so far.
    if (std::fflush(s) != 0 || fd < 0) return rowFailure(f, number);
    const off_t start = ftello(s);
    off_t headerAt = 0;
    if (start < 0 || !offsetOf(s, f->headerPos, &headerAt)) return rowFailure(f, number);
#if !defined(KRT_VARIANT_ALTIVEX)
    // A pending stop-time value goes to its recorded offset once, before the rows; the state is
    // cleared first so it is never written twice.
    if (f->patchState == amatPatchPending) {
        f->patchState = amatPatchOff;
        off_t patchAt = 0;
        const float single = static_cast<float>(clampTo(f->patchValue, FLT_MAX));
        const bool isDouble = f->patchKind == doubleRowMatrix;
        // A failed patch is reported in the buffer only; the rows still go.
        if (!offsetOf(s, f->patchPos, &patchAt) ||
            !(isDouble ? writeAt(fd, &f->patchValue, sizeof(double), patchAt)
                       : writeAt(fd, &single, sizeof(float), patchAt)))
            rowwiseFailure(f);
    }
#endif
    std::size_t done = 0;
    int failure = 0;
    {
        TerminationDeferred deferred;
        // Rows of zero bytes, from ncol 0, are all counted without writing anything.
        if (rowBytes == 0) {
            done = count;
        } else {
            const std::size_t bytes = writeAtMost(fd, rows, count * rowBytes, start);
            if (bytes < count * rowBytes) failure = errno;
            // Only whole rows count; the bytes of a partial row are overwritten by the next write.
            // Example: rowBytes 16 with 40 bytes written gives done 2.
            done = bytes / rowBytes;
        }
        if (done > 0) {
            // The count rises only after the rows are on disk, and it goes out in a single write.
            f->header[2] += static_cast<std::int32_t>(done);
            if (!writeAt(fd, f->header, sizeof f->header, headerAt)) {
                // The rows stay uncounted and the next ones replace them.
                f->header[2] -= static_cast<std::int32_t>(done);
                done = 0;
                failure = errno;
            }
        }
    }
    // The stream goes on after the counted rows.
    const off_t end = start + static_cast<off_t>(done * rowBytes);
    // Moves the stream past the counted rows, since pwrite did not move it. Uncounted bytes beyond
    // that point are overwritten by later rows.
    if (fseeko(s, end, SEEK_SET) != 0 && done > 0) {
        // Where the next row would go is unknown: these are taken back.
        failure = errno;
        f->header[2] -= static_cast<std::int32_t>(done);
        (void)writeAt(fd, f->header, sizeof f->header, headerAt);
        done = 0;
    }
    *counted = done;
    // On partial success the result is 1 with *counted set, and the message names the first
    // uncounted row.
    if (done == count) return 0;
    errno = failure ? failure : EIO;
    return rowFailure(f, number + static_cast<int>(done));
}

template <class T>
int putRow(AmatWriteFile* f, const T* row) {
    // Binary streams pass the row to putBinaryRows. Text streams print 3 doubles or 5 floats per
    // line, then count the row and rewrite the dimension line.
    if (!f || !row || !f->stream || !f->rowName) {
        amatNullPointer();
        return 1;
    }
    FILE* s = f->stream;
    std::size_t n = f->rowNcol > 0 ? static_cast<std::size_t>(f->rowNcol) : 0;
    if (f->format == amatBinary) {
        std::size_t counted = 0;
        return putBinaryRows(f, row, 1, n * sizeof(T), &counted);
    }
    if (f->format != amatText) return formatFailure(f);
    constexpr bool isDouble = std::is_same_v<T, double>;
    const std::size_t perLine = isDouble ? 3 : 5;
    bool ok = true;
    for (std::size_t j = 0; j < n && ok; ++j) {
        ok = krt::fprintfC(s, isDouble ? " %23.16E" : " %14.7E", static_cast<double>(row[j])) >= 0;
        if (ok && (j + 1) % perLine == 0 && j + 1 < n) ok = putText(s, "\n    ");
    }
    if (ok) ok = putText(s, "\n") && std::fflush(s) == 0;
    if (!ok) return rowFailure(f, f->rowCount + 1);
    ++f->rowCount;
    // Its result is ignored: the row is already counted in rowCount.
    rewriteDimensions(f);
    std::fflush(s);
    return 0;
}

// After the stream is closed: frees the names and marks the handle closed.
void releaseWriteHandle(AmatWriteFile* f) {
    std::free(f->fileName);
    std::free(f->rowName);
    f->stream = nullptr;
    f->fileName = nullptr;
    f->rowName = nullptr;
}

void clearWriteHandle(AmatWriteFile* f, int format) {
    // Zeroes every field, including the stream, the names and the patch state, then sets the
    // format. Nothing the handle held is freed, so this is only for a fresh or released handle.
    std::memset(static_cast<void*>(f), 0, sizeof *f);
    f->format = format;
}

// Writes the class description as the char matrix "Aclass": class name, version, description (a
// single space when missing or empty) and, in binary files only, the bstruct word. ncol becomes
// the longest of those rows.
int writeClassMatrix(AmatWriteFile* f, int bstruct, const char* className, const char* version,
                     const char* description) {
    const char* rows[4] = {className, version && *version ? version : " ",
                           description && *description ? description : " ",
                           bstruct == binTrans ? "binTrans" : "binNormal"};
    AmatMatrix cm;
    amatInitValue(const_cast<char*>("Aclass"), f->format == amatBinary ? 4 : 3, 0, charMatrix,
                  const_cast<char**>(rows), &cm);
    for (int i = 0; i < cm.nrow; ++i)
        cm.ncol = std::max(cm.ncol, static_cast<std::int32_t>(std::strlen(rows[i])));
    return putMatrix(f, cm, nullptr, nullptr, 0, ' ');
}

}  // namespace

extern "C" {

// Clears the handle and opens fileName through the platform layer; a null or empty name uses
// stdout. Text files then get the "#1" marker and, when className is non-empty, the class matrix.
// On a failure after opening, the stream is closed and 1 returned. bstruct is stored only on
// success and governs the matrices written afterwards.
int amatPutOpen(const char* fileName, int format, int bstruct, const char* className,
                const char* version, const char* description, AmatWriteFile* file) {
    if (!file) return amatNullPointer();
    clearWriteHandle(file, format);
    if (fileName && *fileName) {
        const char* refused = nullptr;
        file->stream = krt::platform::openOutputFile(fileName, &refused);
        // A refusal by the platform layer is reported with its own reason, apart from a plain open
        // failure.
        if (refused) {
            char reason[200];
            krt::errorTextPrintf("Error opening file \"%.400s\": %s.\n", fileName,
                                 krt::platform::outputOpenReason(refused, errno, reason, sizeof reason));
            return 1;
        }
        if (!file->stream) {
            krt::errorTextPrintf(
                "Error opening file \"%.400s\": %.400s, please make sure it is a valid file name "
                "and the running process have write access to the current working directory\n",
                fileName, systemErrorText());
            return 1;
        }
        // Only named files can be streamed row-wise; amatPutRinit checks this flag.
        file->isFile = 1;
        file->fileName = duplicate(fileName);
        if (!file->fileName) {
            krt::errorTextPrintf(
                "Not possible to allocate enough storage in order to open\nfile \"%.400s\" for "
                "writing of matrices:\n%.400s\n",
                fileName, systemErrorText());
            std::fclose(file->stream);
            clearWriteHandle(file, format);
            return 1;
        }
    } else {
        file->stream = stdout;
    }
    bool ok = format != amatText || putText(file->stream, "#1\n");
    if (ok && className && *className) {
        // The class matrix is always stored untransposed.
        ok = writeClassMatrix(file, bstruct, className, version, description) == 0;
    }
    if (!ok) {
        krt::errorTextPrintf("Error writing class description of class \"%.400s\" to\nfile \"%.400s\":\n%.400s\n",
                             str(className), fileNameOf(file), systemErrorText());
        amatPutClose(file);
        return 1;
    }
    file->bstruct = bstruct;
    return 0;
}

// Attaches an already open stream as a text target without writing any header. The name pointer is
// stored, not copied, and releaseWriteHandle later frees it, so it has to be malloc'd or null.
// Closing the handle also closes the stream.
int amatPutConnect(FILE* stream, const char* name, AmatWriteFile* file) {
    if (!file || !stream) return amatNullPointer();
    clearWriteHandle(file, amatText);
    file->stream = stream;
    file->fileName = const_cast<char*>(name);
    return 0;
}

// A handle without a stream is ignored, so a second close does nothing. A failed fclose goes
// unreported here; amatPutCloseChecked reports it.
void amatPutClose(AmatWriteFile* file) {
    if (!file || !file->stream) return;
    std::fclose(file->stream);
    releaseWriteHandle(file);
}

int amatPutMatrix(AmatWriteFile* file, AmatMatrix matrix) {
    return amatPutMatrixD(file, matrix, nullptr, nullptr, 0);
}

// Row comments, when given, need one entry per row; entries may be null. Comments are used only in
// text files and not for char matrices.
int amatPutMatrixD(AmatWriteFile* file, AmatMatrix matrix, const char* headerComment,
                   const char* const* rowComments, int indent) {
    if (!file || !file->stream) return amatNullPointer();
    return putMatrix(file, matrix, headerComment, rowComments, indent, ' ');
}

// pad only affects binary char matrices.
int amatPutMatrixPadding(AmatWriteFile* file, AmatMatrix matrix, char pad) {
    if (!file || !file->stream) return amatNullPointer();
    return putMatrix(file, matrix, nullptr, nullptr, 0, pad);
}

// Starts a row-wise matrix of ncol columns. The target must be a named file opened with binTrans;
// row types fold into realMatrix or doubleMatrix. A header with zero rows is written, and its
// position is kept so each later row can update the count.
int amatPutRinit(AmatWriteFile* file, const char* name, int ncol, int type) {
    if (!file || !name || !file->stream) return amatNullPointer();
    if (!file->isFile) {
        krt::errorTextPrintf(
            "Not possible to use functions amatPutRxxx, in order to write\nmatrix \"%.400s\" "
            "row-wise, because output stream is no file, but stdout.\n",
            name);
        return 1;
    }
    if (type == realRowMatrix) type = realMatrix;
    if (type == doubleRowMatrix) type = doubleMatrix;
    if (type != realMatrix && type != doubleMatrix) {
        krt::errorTextPrintf(
            "Wrong argument \"type\" (= %d) in function amatPutRinit,\nwhen initializing writing "
            "of matrix \"%.400s\" to file \"%.400s\".\n(type = realMatrix or doubleMatrix "
            "required).\n",
            type, name, fileNameOf(file));
        return 1;
    }
    if (file->bstruct != binTrans) {
        krt::errorTextPrintf(
            "In order to write matrix \"%.400s\" row-wise to file \"%.400s\",\nthe file has to be "
            "opened with \"bstruct = binTrans\" and not\nwith \"bstruct = binNormal\" (function "
            "amatPutOpen).\n",
            name, fileNameOf(file));
        return 1;
    }
    std::free(file->rowName);
    file->rowName = duplicate(name);
    if (!file->rowName) {
        krt::errorTextPrintf(
            "Not possible to allocate enough storage in order to open\nfile \"%.400s\" for "
            "writing of matrix \"%.400s\":\n%.400s\n",
            fileNameOf(file), name, systemErrorText());
        return 1;
    }
    file->rowType = type;
    file->rowNcol = ncol;
    file->rowCount = 0;
    FILE* s = file->stream;
    if (file->format == amatBinary) {
        // The binary header stores ncol as the first count and 0 as the second, and putBinaryRows
        // raises the second as rows arrive.
        if (std::fgetpos(s, &file->headerPos) != 0 ||
            !writeBinaryHeader(file, type == doubleMatrix ? 0 : 10, ncol, 0, name, false))
            return rowwiseFailure(file);
        // A reader opening the file now already finds a complete header with zero rows.
        std::fflush(s);  // readable with zero rows already
        return 0;
    }
    if (file->format != amatText) return formatFailure(file);
    // headerPos is taken just after the name, so rewriteDimensions writes over the " (0,ncol)" and
    // the spaces that follow it.
    if (krt::fprintfC(s, "%s %s", type == doubleMatrix ? "double" : "float", name) < 0 ||
        std::fgetpos(s, &file->headerPos) != 0 ||
        krt::fprintfC(s, " (0,%d)                             \n", ncol) < 0)
        return rowwiseFailure(file);
    std::fflush(s);
    return 0;
}

int amatPutRdouble(AmatWriteFile* file, const double* row) { return putRow(file, row); }

int amatPutRreal(AmatWriteFile* file, const float* row) { return putRow(file, row); }

// Ends a row-wise matrix: binary files get the final header and any pending stop-time value, text
// files a blank line and a last dimension rewrite. The file stays open for further matrices.
// Without an active row-wise matrix, it does nothing and returns 0.
int amatPutRclose(AmatWriteFile* file) {
    if (!file || !file->stream || !file->rowName) return 0;
    int rc;
    if (file->format == amatBinary) {
        rc = rewriteHeader(file);
    } else if (file->format == amatText) {
        rc = putText(file->stream, "\n") ? rewriteDimensions(file) : rowwiseFailure(file);
    } else {
        rc = formatFailure(file);
    }
    if (std::fflush(file->stream) != 0 && rc == 0) rc = rowwiseFailure(file);
    std::free(file->rowName);
    file->rowName = nullptr;
    return rc;
}

// Writes one untransposed matrix to a new file with no class matrix, since the class name is
// empty, and returns 0 or 1.
int amatWrite(const char* fileName, int format, AmatMatrix matrix) {
    AmatWriteFile file;
    if (amatPutOpen(fileName, format, binNormal, "", nullptr, nullptr, &file) != 0) return 1;
    int rc = amatPutMatrix(&file, matrix);
    amatPutClose(&file);
    return rc == 0 ? 0 : 1;
}

}  // extern "C"

namespace krt {

// Unlike amatPutClose, this reports a failed fclose, which is where writing out buffered data can
// fail. The handle is released either way.
int amatPutCloseChecked(AmatWriteFile* file) {
    if (!file || !file->stream) return 0;
    const bool closed = std::fclose(file->stream) == 0;
    if (!closed)
        krt::errorTextPrintf("Error when closing file \"%.400s\":\n%.400s\n", fileNameOf(file), systemErrorText());
    releaseWriteHandle(file);
    return closed ? 0 : 1;
}

// Writes count rows stored one after another, each of rowNcol values of rowType, in one call;
// binary files only. Even on failure, *counted tells how many rows the header now counts, so the
// caller can send the rest again. A count of 0 or less writes nothing and returns 0.
int amatPutRrows(AmatWriteFile* file, const void* rows, int count, int* counted) {
    if (counted) *counted = 0;
    if (!file || !file->stream || !file->rowName || (!rows && count > 0)) {
        amatNullPointer();
        return 1;
    }
    if (file->format != amatBinary) return formatFailure(file);
    if (count <= 0) return 0;
    const std::size_t element = file->rowType == doubleMatrix ? sizeof(double) : sizeof(float);
    const std::size_t n = file->rowNcol > 0 ? static_cast<std::size_t>(file->rowNcol) : 0;
    std::size_t done = 0;
    const int rc = putBinaryRows(file, rows, static_cast<std::size_t>(count), n * element, &done);
    if (counted) *counted = static_cast<int>(done);
    return rc;
}

}  // namespace krt
