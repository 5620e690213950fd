// Matrix files: matrix records, opening files for reading, reading matrix
// headers and data in both encodings, and continuing a growing row matrix.
//
// Headers are untrusted input: every size taken from a file is computed in
// 64 bits and compared with what is left of the file before anything is
// allocated or read.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <type_traits>
#include <vector>

#include "runtime/base/amat.hpp"
#include "runtime/base/amat_internal.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/thread_data.hpp"

// Binary elements are copied into memory with fread and memcpy without byte swapping, which gives
// the right values only on a little-endian host; the assert stops the build on any other.
static_assert(std::endian::native == std::endian::little,
              "binary matrix files are little-endian; this host reads them natively");

using namespace krt::amat;

namespace krt::amat {

// Subtracts the ftell position from the fstat size; the result bounds every size a header declares
// before memory is allocated. Returns -1 when either call fails, and 0 instead of a negative count
// when the position lies beyond the end.
std::int64_t remainingBytes(FILE* stream) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return -1;
    long pos = std::ftell(stream);
    if (pos < 0) return -1;
    std::int64_t left = static_cast<std::int64_t>(st.st_size) - pos;
    return left < 0 ? 0 : left;
}

}  // namespace krt::amat

namespace {

// Element count of the stack buffers used for chunked reading and conversion; 4096 doubles make 32
// KiB per buffer, so a large matrix is converted without a second heap block of its size.
constexpr int kChunkElements = 4096;
// Matrices without elements have no data on file to bound their row count.
constexpr int kMaxRowsWithoutElements = 1 << 24;

// State of one read call.
struct ReadCall {
    // One ReadCall lives for a single getMatrix or amatGetName call and carries what the header
    // parse found on to the checks, the type choice, the allocation and the data readers; the name
    // and dimensions themselves sit in f->header.
    AmatReadFile* f;
    AmatMatrix* m;
    int precision = 0;    // binary precision digit of the stored matrix
    int stored = 0;       // stored type 1..4
    // result can differ from stored: a stored real matrix read into a doubleRowMatrix preset gives
    // realRowMatrix, and stored doubles read into a realMatrix preset give floats.
    int result = 0;       // resolved result type
    // Decides who frees f->header.name: when clear, the name points at the caller's wanted name or
    // the matrix's own and must not be freed by this call.
    bool ownName = false; // header name allocated by this call
    bool rowsZeroed = false;  // row pointers freshly allocated, all null
    // The accessors put an empty string in place of a null name, so every message can pass them to
    // %s.
    const char* fileName() const { return str(f->fileName); }
    const char* name() const { return str(f->header.name); }
    int nrow() const { return f->header.nrow; }
    int ncol() const { return f->header.ncol; }
};

// Formats the header error with both texts and passes the code through, so callers can return its
// result directly.
int headerEof(const char* fileName, const char* text, int code) {
    krt::errorTextPrintf("Error reading matrix header from file \"%.400s\":\n%.400s\n", fileName,
                         text);
    return code;
}

// ---- binary header -----------------------------------------------------------

std::int32_t le32(const unsigned char* p) {
    // Assembles the four bytes least significant first, whatever the host order; bytes 0A 00 00 00
    // give 10.
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 |
                      static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

// Reads a binary header into f->header; wantedName (or null) must match.
int readBinaryHeader(ReadCall& c, const char* wantedName) {
    AmatReadFile* f = c.f;
    // Twenty bytes: type word, row count, column count, imaginary flag and name length, 4 bytes
    // each; the imaginary flag in bytes 12..15 is not read here.
    unsigned char raw[20];
    std::size_t got = std::fread(raw, 1, sizeof raw, f->stream);
    // A short read splits three ways: a stream error gives 4, no byte at all is a clean end of
    // file (3, which callers take as the end of the matrix list), and a partial header is a
    // truncated file (4).
    if (got != sizeof raw) {
        if (std::ferror(f->stream)) return headerEof(c.fileName(), systemErrorText(), 4);
        if (got == 0) return headerEof(c.fileName(), kEofText, 3);
        return headerEof(c.fileName(), kEofText, 4);
    }
    std::int32_t type = le32(raw), mrows = le32(raw + 4), ncols = le32(raw + 8);
    std::int32_t namlen = le32(raw + 16);
    // The thousands digit must be zero; a negative or four-digit type word is refused as a foreign
    // format before any length from the header is used.
    if (type < 0 || type / 1000 != 0) {
        krt::errorTextPrintf(
            "Cannot read matrix from file \"%.400s\".\nThe file has incorrect format (note that "
            "binary files must be saved with '-v4' in MATLAB).\n",
            c.fileName());
        return 4;
    }
    std::int64_t left = remainingBytes(f->stream);
    // The name length is compared with the bytes left, so a corrupt header cannot make malloc
    // request up to 2 GiB; when the size is unknown (-1) only the sign is checked.
    if (namlen < 0 || (left >= 0 && namlen > left)) {
        krt::errorTextPrintf(
            "Cannot read matrix from file \"%.400s\".\nThe name length (= %d) of the matrix "
            "header is negative or larger than the rest of the file.\n",
            c.fileName(), namlen);
        return 4;
    }
    // One extra byte for the terminator stored after the fread.
    char* name = static_cast<char*>(std::malloc(static_cast<std::size_t>(namlen) + 1));
    if (!name) {
        krt::errorTextPrintf(
            "Error when reading matrix from file \"%.400s\",\nbecause it is not possible to "
            "allocate storage for\nthe matrix name (length = %d)\n:%.400s\n",
            c.fileName(), namlen, systemErrorText());
        return 4;
    }
    if (std::fread(name, 1, static_cast<std::size_t>(namlen), f->stream) !=
        static_cast<std::size_t>(namlen)) {
        std::free(name);
        return headerEof(c.fileName(), std::ferror(f->stream) ? systemErrorText() : kEofText, 4);
    }
    name[namlen] = '\0';
    // With a wanted name the file's copy is only compared and freed; header.name then borrows the
    // caller's string, so ownName stays false and no path of this call frees it.
    if (wantedName) {
        if (std::strcmp(name, wantedName) != 0) {
            krt::errorTextPrintf(
                "Error when reading matrix \"%.400s\" from file \"%.400s\",\nbecause "
                "matrix-name = \"%.400s\" required.\n",
                name, c.fileName(), wantedName);
            std::free(name);
            return 2;
        }
        std::free(name);
        f->header.name = const_cast<char*>(wantedName);
    } else {
        f->header.name = name;
        c.ownName = true;
    }
    // Tens digit of the type word is the precision, units digit the kind. Examples: 0 is a double
    // matrix, 10 a float matrix, 20 an int32 matrix and 51 a char matrix stored as bytes.
    int precision = (type / 10) % 10, kind = type % 10;
    if (kind == 1) {
        // Char matrices accept any precision digit here; readBinaryCharData later allows only 0
        // and 5.
        c.stored = charMatrix;
    } else if (kind == 0) {
        if (precision > 2) {
            krt::errorTextPrintf(
                "Wrong precision flag (= %d) of numeric matrix \"%.400s\" on file \"%.400s\"\n"
                "Flag must be 0 (= 64-bit) or 1 (32-bit).\n",
                precision, c.name(), c.fileName());
            return 4;
        }
        // Precision 0, 1 and 2 select 8-byte doubles, 4-byte floats and 4-byte integers.
        c.stored = precision == 0 ? doubleMatrix : precision == 1 ? realMatrix : integerMatrix;
    } else {
        krt::errorTextPrintf(
            "Wrong type flag (= %d) of matrix \"%.400s\" on file \"%.400s\".\nThe type flag "
            "must be 0 (= numeric matrix) or 1 (= character matrix).\n",
            kind, c.name(), c.fileName());
        return 4;
    }
    c.precision = precision;
    f->header.type = c.stored;
    // With binTrans the stored dimensions are swapped: a matrix stored as 3 by 5 becomes a 5-row,
    // 3-column matrix whose rows lie contiguous in the file.
    f->header.nrow = f->binTrans ? ncols : mrows;
    f->header.ncol = f->binTrans ? mrows : ncols;
    return 0;
}

// ---- text header -------------------------------------------------------------

// Skips white space and "#" comments; 0, or the header message with
// eofCode at end of file and 4 on a read error.
int skipBlankAndComments(ReadCall& c, const char* eofText, int eofCode) {
    // Consumes characters up to the first non-blank one and pushes it back with ungetc, so the
    // following fgets or number scan starts at it; a comment runs from # to the end of its line.
    FILE* s = c.f->stream;
    for (;;) {
        int ch = std::getc(s);
        // eofCode lets the caller choose: 3 before a declaration, where the end of the file ends
        // the list of matrices, and 4 inside data, where it means truncation.
        if (ch == EOF) {
            if (std::ferror(s)) return headerEof(c.fileName(), systemErrorText(), 4);
            return headerEof(c.fileName(), eofText, eofCode);
        }
        if (ch == '#') {
            while (ch != '\n' && ch != EOF) ch = std::getc(s);
            if (ch == EOF) {
                if (std::ferror(s)) return headerEof(c.fileName(), systemErrorText(), 4);
                return headerEof(c.fileName(), eofText, eofCode);
            }
            continue;
        }
        if (!krt::isspaceC(ch)) {
            std::ungetc(ch, s);
            return 0;
        }
    }
}

// Parses "(rows,cols" after the name; false when it does not scan.
bool parseDimensions(const char* p, std::int32_t* rows, std::int32_t* cols) {
    // Only the opening parenthesis and the comma are required; strtoll skips leading blanks, so "(
    // 3, 4)" gives 3 and 4, and nothing after the column count, the closing parenthesis included,
    // is examined.
    if (*p != '(') return false;
    ++p;
    for (std::int32_t* out : {rows, cols}) {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(p, &end, 10);
        // Refuses an empty number, an overflow of long long and a value outside int32, so a huge
        // count cannot wrap into a small or negative dimension.
        if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
        *out = static_cast<std::int32_t>(v);
        p = end;
        if (out == rows) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return true;
}

int readTextHeader(ReadCall& c, const char* wantedName) {
    AmatReadFile* f = c.f;
    // Blank lines and comments before the declaration are skipped; an end of file here is the
    // normal end of the matrix list and returns 3.
    if (int rc = skipBlankAndComments(c, "End-of-File reached", 3)) return rc;
    char line[200];
    if (!std::fgets(line, sizeof line, f->stream)) {
        if (std::ferror(f->stream)) return headerEof(c.fileName(), systemErrorText(), 4);
        return headerEof(c.fileName(), kEofText, 3);
    }
    char typeWord[11] = "";
    char name[101] = "";
    int consumed = 0;
    // %10s takes the type word, %100[^( \t] the name up to a parenthesis or blank, and %n records
    // where the name ended so the dimensions are parsed from there; items counts only the two
    // strings.
    int items = krt::sscanfC4(line, "%10s %100[^( \t]%n", typeWord, name, &consumed, nullptr);
    std::int32_t rows = 0, cols = 0;
    int stored = 0;
    // Text files spell the types int, float, double and char; any other word leaves stored at 0,
    // which fails the check below.
    if (!std::strcmp(typeWord, "int")) stored = integerMatrix;
    else if (!std::strcmp(typeWord, "float")) stored = realMatrix;
    else if (!std::strcmp(typeWord, "double")) stored = doubleMatrix;
    else if (!std::strcmp(typeWord, "char")) stored = charMatrix;
    if (items < 2 || stored == 0 || !parseDimensions(line + consumed, &rows, &cols)) {
        krt::errorTextPrintf(
            "Error scanning the following declaration on file \"%.400s\":\n%.400sExpected is: "
            "<type> <name> (<row_dimension>, <column_dimension>)\nwhere <type> is \"integer\", "
            "\"real\", \"double\" or \"char\" and\n<name> is the name of the matrix.\n",
            c.fileName(), line);
        return 4;
    }
    if (wantedName) {
        if (std::strcmp(name, wantedName) != 0) {
            krt::errorTextPrintf(
                "Error scanning the following declaration on file \"%.400s\":\n%.400sName of "
                "matrix is wrong, should be \"%.400s\".\n",
                c.fileName(), line, wantedName);
            return 2;
        }
        f->header.name = const_cast<char*>(wantedName);
    } else {
        // Without a wanted name the scanned name is copied to the heap, since name is a local
        // buffer, and this call owns the copy.
        char* copy = duplicate(name);
        if (!copy) {
            krt::errorTextPrintf(
                "Error when reading matrix from file \"%.400s\",\nbecause it is not possible to "
                "allocate storage for\nthe matrix name (length = %d)\n:%.400s\n",
                c.fileName(), static_cast<int>(std::strlen(name) + 1), systemErrorText());
            return 4;
        }
        f->header.name = copy;
        c.ownName = true;
    }
    // Text files carry no precision digit; 0 keeps the binary-only precision logic out of the way.
    c.precision = 0;
    c.stored = stored;
    f->header.type = stored;
    f->header.nrow = rows;
    f->header.ncol = cols;
    return 0;
}

// Dispatches on the format set by openAndIdentify; any other value means the record was not opened
// by amatGetOpen.
int readHeader(ReadCall& c, const char* wantedName) {
    if (c.f->format == amatBinary) return readBinaryHeader(c, wantedName);
    if (c.f->format == amatText) return readTextHeader(c, wantedName);
    krt::errorTextPrintf("Error should never occur when reading file \"%.400s\"\n(FileFormat = %d).\n",
                         c.fileName(), c.f->format);
    return 4;
}

// ---- checks ------------------------------------------------------------------

const char* storedWord(int stored) {
    // Word for the stored type in messages; anything other than the three numeric types prints as
    // char.
    switch (stored) {
    case integerMatrix: return "integer";
    case realMatrix: return "real";
    case doubleMatrix: return "double";
    default: return "char";
    }
}

// Negative dimensions are legal in presets, as upper bounds, but never in a file header.
int checkNegative(const ReadCall& c) {
    if (c.nrow() < 0) {
        krt::errorTextPrintf(
            "Wrong row dimension (= %d) of matrix \"%.400s\" on file \"%.400s\".\nDimension "
            "must be >= 0.\n",
            c.nrow(), c.name(), c.fileName());
        return 4;
    }
    if (c.ncol() < 0) {
        krt::errorTextPrintf(
            "Wrong column dimension (= %d) of matrix \"%.400s\" on file \"%.400s\".\nDimension "
            "must be >= 0.\n",
            c.ncol(), c.name(), c.fileName());
        return 4;
    }
    return 0;
}

// what: 0 "row dimension =", 1 "column dimension =", 2 "row dimension <=", 3 "column dimension <=".
int dimensionMismatch(const ReadCall& c, int what, int value) {
    // what indexes words: 0 and 1 report an exact preset, 2 and 3 a negative preset used as an
    // upper bound, printed as its absolute value.
    static const char* const words[] = {"row dimension =", "column dimension =",
                                        "row dimension <=", "column dimension <="};
    krt::errorTextPrintf(
        "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause %s %d "
        "required.\n",
        c.name(), c.nrow(), c.ncol(), c.fileName(), words[what], value);
    return 2;
}

// Only a numeric preset against a stored char matrix and a char preset against a stored numeric
// matrix are refused; a voidMatrix preset accepts either, and numeric types convert among
// themselves later.
int checkType(const ReadCall& c) {
    const AmatMatrix* m = c.m;
    bool numericPreset = m->type == integerMatrix || m->type == realMatrix ||
                         m->type == doubleMatrix || m->type == realRowMatrix ||
                         m->type == doubleRowMatrix;
    if (numericPreset && c.stored == charMatrix) {
        krt::errorTextPrintf(
            "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause matrix "
            "should be of type \"integer\", \"real\" or \"double\"\nand not of type \"%.400s\".\n",
            c.name(), c.nrow(), c.ncol(), c.fileName(), "char");
        return 2;
    }
    if (m->type == charMatrix && c.stored != charMatrix) {
        krt::errorTextPrintf(
            "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause matrix "
            "should be of type \"char\" and not of type \"%.400s\".\n",
            c.name(), c.nrow(), c.ncol(), c.fileName(), storedWord(c.stored));
        return 2;
    }
    return 0;
}

int checkPreset(const ReadCall& c) {
    const AmatMatrix* m = c.m;
    if (int rc = checkType(c)) return rc;
    if (int rc = checkNegative(c)) return rc;
    // A file matrix with no rows or no columns is accepted whatever the presets are, so an empty
    // matrix can stand for any fixed shape.
    if (c.nrow() == 0 || c.ncol() == 0) return 0;
    // A positive preset requires that exact count, a negative one is an upper bound, zero leaves
    // it free. Example: preset nrow -10 with 12 rows on file gives code 2 reporting row dimension
    // <= 10; 8 rows pass.
    if (m->nrow > 0 && c.nrow() != m->nrow) return dimensionMismatch(c, 0, m->nrow);
    if (m->ncol > 0 && c.ncol() != m->ncol) return dimensionMismatch(c, 1, m->ncol);
    // The negation is done in 64 bits, so INT32_MIN as a preset does not overflow.
    if (m->nrow < 0 && c.nrow() > -static_cast<std::int64_t>(m->nrow))
        return dimensionMismatch(c, 2, -m->nrow);
    if (m->ncol < 0 && c.ncol() > -static_cast<std::int64_t>(m->ncol))
        return dimensionMismatch(c, 3, -m->ncol);
    return 0;
}

// Rejects a matrix whose data cannot fit in what remains of the file.
int checkSize(const ReadCall& c) {
    // Empty matrices need no bytes from the file, yet char and row results still allocate one
    // pointer per row, so the row count alone is capped at 2^24.
    if (c.nrow() == 0 || c.ncol() == 0) {
        // No data on file, but the rows of a char or row matrix still get
        // pointers: bound them.
        if (c.nrow() > kMaxRowsWithoutElements) {
            krt::errorTextPrintf(
                "Cannot read matrix \"%.400s(%d,%d)\" from file \"%.400s\":\nthe row dimension "
                "of a matrix without elements is larger than %d.\n",
                c.name(), c.nrow(), c.ncol(), c.fileName(), kMaxRowsWithoutElements);
            return 4;
        }
        return 0;
    }
    std::int64_t left = remainingBytes(c.f->stream);
    // A stream whose size is unknown cannot be bounded and is let through.
    if (left < 0) return 0;
    // rows * cols * elementSize <= left is tested by division so nothing overflows. Example: a
    // binary double matrix of 1000 by 1000 with 1,000,000 bytes left gives 1000000 / 8 / 1000 =
    // 125, fewer than 1000 rows, so it is refused before allocation.
    std::int64_t rows = c.nrow(), cols = c.ncol();
    // Minimum bytes per element: binary 8 for precision 0 (doubles, or char codes stored as
    // doubles), 4 for precision 1 and 2, 1 for byte chars; text needs one character per number and
    // one newline per char row.
    std::int64_t elementSize = 1;  // a text element needs at least one character
    if (c.f->format == amatBinary)
        elementSize = c.precision == 0 ? 8 : (c.precision == 1 || c.precision == 2) ? 4 : 1;
    else if (c.stored == charMatrix)
        cols = 1;  // a text row is at least its newline
    // rows * cols * elementSize <= left, without overflow.
    if (rows > left / elementSize / cols) {
        krt::errorTextPrintf(
            "Cannot read matrix \"%.400s(%d,%d)\" from file \"%.400s\":\nthe file is shorter "
            "than the data that the matrix header declares.\n",
            c.name(), c.nrow(), c.ncol(), c.fileName());
        return 4;
    }
    return 0;
}

// Picks the in-memory type from the preset and the stored type; wantedType matters only for a
// voidMatrix preset reading stored floats or doubles. Example: voidMatrix, stored real, wantedType
// doubleMatrix gives doubleMatrix; stored integer gives integerMatrix whatever is wanted.
int resolveType(ReadCall& c, int wantedType) {
    int preset = c.m->type, stored = c.stored;
    switch (preset) {
    case voidMatrix:
        if (stored == realMatrix) c.result = wantedType == doubleMatrix ? doubleMatrix : realMatrix;
        else if (stored == doubleMatrix)
            c.result = wantedType == realMatrix ? realMatrix : doubleMatrix;
        else c.result = stored;
        return 0;
    case integerMatrix:
    case realMatrix:
    case charMatrix:
    case realRowMatrix: c.result = preset; return 0;
    // A double preset follows a stored float matrix down to realMatrix, as doubleRowMatrix becomes
    // realRowMatrix; every other stored type reads as doubles.
    case doubleMatrix: c.result = stored == realMatrix ? realMatrix : doubleMatrix; return 0;
    case doubleRowMatrix:
        c.result = stored == realMatrix ? realRowMatrix : doubleRowMatrix;
        return 0;
    default:
        krt::errorTextPrintf(
            "Error should never occur when reading matrix \"%.400s(%d,%d)\"\nfrom file "
            "\"%.400s\" (matrix->type = %d)\n",
            c.name(), c.nrow(), c.ncol(), c.fileName(), preset);
        return 4;
    }
}

// ---- storage -----------------------------------------------------------------

std::size_t elementSize(int type) {
    // Bytes of one element of a numeric result type: 8 for the double types, 4 for int32 and the
    // float types.
    return (type == doubleMatrix || type == doubleRowMatrix) ? 8 : 4;
}

bool isRowType(int type) { return type == realRowMatrix || type == doubleRowMatrix; }

// The element count is clamped to INT32_MAX because the message prints it with %d.
int allocationFailure(const ReadCall& c, std::int64_t elements) {
    krt::errorTextPrintf(
        "Error when reading numeric matrix \"%.400s(%d,%d)\" from file\n\"%.400s\", since it "
        "is not possible to allocate storage for\n%d numeric elements.\n",
        c.name(), c.nrow(), c.ncol(), c.fileName(),
        static_cast<int>(elements > INT32_MAX ? INT32_MAX : elements));
    return 4;
}

// Allocates storage for the result type; capacity out for row types.
int allocateStorage(const ReadCall& c, void** data, std::int32_t* capacity) {
    // n is at least 1 so calloc never gets a zero count for a char matrix without rows.
    std::int64_t n = c.nrow() == 0 ? 1 : c.nrow();
    std::int64_t ncol = c.ncol();
    *capacity = 0;
    // Char rows start as null pointers from calloc and the readers fill them one by one; getMatrix
    // records this as rowsZeroed for the empty-width case.
    if (c.result == charMatrix) {
        *data = std::calloc(static_cast<std::size_t>(n), sizeof(char*));
        return *data ? 0 : allocationFailure(c, n * ncol);
    }
    if (isRowType(c.result)) {
        // Row matrices get room for at least 10 row pointers, so a matrix that grows by continued
        // reads does not reallocate at once; unused slots stay null from calloc.
        std::int32_t cap = c.nrow() < 10 ? 10 : c.nrow();
        void** rows = static_cast<void**>(std::calloc(static_cast<std::size_t>(cap), sizeof(void*)));
        if (!rows) return allocationFailure(c, n * ncol);
        std::size_t rowBytes = static_cast<std::size_t>(ncol) * elementSize(c.result);
        // With zero columns no rows are allocated and every pointer stays null, matching amatDel,
        // which frees rows only when ncol is positive.
        for (std::int32_t i = 0; rowBytes > 0 && i < c.nrow(); ++i) {
            rows[i] = std::malloc(rowBytes);
            if (!rows[i]) {
                // On a failed row the rows 0..i-1 already allocated and the pointer array are
                // released before reporting.
                freeRows(rows, i);
                std::free(rows);
                return allocationFailure(c, n * ncol);
            }
        }
        *data = rows;
        *capacity = cap;
        return 0;
    }
    // A matrix without elements gets one element of storage.
    std::int64_t elements = static_cast<std::int64_t>(c.nrow()) * ncol;
    // An empty matrix still gets one byte, so malloc is not asked for zero bytes, whose result may
    // be null and would read as a failure.
    std::int64_t bytes = elements * static_cast<std::int64_t>(elementSize(c.result));
    *data = std::malloc(static_cast<std::size_t>(bytes > 0 ? bytes : 1));
    return *data ? 0 : allocationFailure(c, n * ncol);
}

// ---- numeric data ------------------------------------------------------------

int numericReadError(const ReadCall& c, int code) {
    krt::errorTextPrintf(
        "Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
        c.name(), c.nrow(), c.ncol(), c.fileName());
    return code;
}

// Reached when a value from a float or double source, or from text, does not fit int32; %g also
// prints infinities and NaN.
int notAnInteger(const ReadCall& c, double value) {
    krt::errorTextPrintf(
        "Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\":\n"
        "the value %g cannot be stored as a 32-bit integer.\n",
        c.name(), c.nrow(), c.ncol(), c.fileName(), value);
    return 4;
}

// Truncation toward zero, refusing NaN, infinities and values out of range.
bool toInt32(double v, std::int32_t* out) {
    // The bounds are exclusive and one past the int32 limits, so truncation toward zero stays in
    // range: -2147483648.9 becomes -2147483648, while 2147483648.0 and NaN fail the comparison.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

template <class T>
int convertOne(const ReadCall& c, double v, T* out) {
    if constexpr (std::is_same_v<T, std::int32_t>) {
        if (!toInt32(v, out)) return notAnInteger(c, v);
    } else {
        *out = static_cast<T>(v);
    }
    return 0;
}

// Reads count stored binary elements into out, converted to T.
template <class T>
int readBinaryBlock(const ReadCall& c, T* out, std::size_t count) {
    FILE* s = c.f->stream;
    int p = c.precision;
    // When the stored precision already matches T the bytes go straight into out; otherwise each
    // element passes through a double and is converted, which lets a double file fill float or
    // int32 storage and the reverse.
    bool same = (p == 0 && std::is_same_v<T, double>) || (p == 1 && std::is_same_v<T, float>) ||
                (p == 2 && std::is_same_v<T, std::int32_t>);
    if (same) return std::fread(out, sizeof(T), count, s) == count ? 0 : numericReadError(c, 4);
    // Sized for kChunkElements elements of the widest stored size, 8 bytes; size is the byte width
    // of one stored element.
    alignas(8) unsigned char raw[kChunkElements * 8];
    std::size_t size = p == 0 ? 8 : 4;
    while (count > 0) {
        std::size_t n = count < kChunkElements ? count : kChunkElements;
        // A short fread at any chunk is a truncated file and returns 4, leaving earlier chunks
        // already stored in out.
        if (std::fread(raw, size, n, s) != n) return numericReadError(c, 4);
        for (std::size_t k = 0; k < n; ++k) {
            double v;
            if (p == 0) {
                std::memcpy(&v, raw + 8 * k, 8);
            } else if (p == 1) {
                float x;
                std::memcpy(&x, raw + 4 * k, 4);
                v = x;
            } else {
                std::int32_t x;
                std::memcpy(&x, raw + 4 * k, 4);
                if constexpr (std::is_same_v<T, std::int32_t>) {
                    out[k] = x;
                    continue;
                }
                v = x;
            }
            // Conversion to int32 can fail (fraction truncated, range refused); to float or double
            // it cannot.
            if (int rc = convertOne(c, v, out + k)) return rc;
        }
        out += n;
        count -= n;
    }
    return 0;
}

template <class T>
int readBinaryNumericAs(ReadCall& c, void* data, int firstRow) {
    // Four layouts meet here: row-pointer or column-major storage in memory, each filled from a
    // column-major or a row-after-row (binTrans) file.
    std::size_t nrow = static_cast<std::size_t>(c.nrow()), ncol = static_cast<std::size_t>(c.ncol());
    if (nrow == 0 || ncol == 0) return 0;
    bool rows = isRowType(c.result);
    // Rows contiguous in file and memory: each row is read straight into its own pointer, starting
    // at firstRow when a growing row matrix is continued.
    if (rows && c.f->binTrans) {
        T** r = static_cast<T**>(data);
        for (std::size_t i = static_cast<std::size_t>(firstRow); i < nrow; ++i)
            if (int rc = readBinaryBlock(c, r[i], ncol)) return rc;
        return 0;
    }
    // Column-major in both file and memory: one block read covers the whole matrix.
    if (!rows && !c.f->binTrans) return readBinaryBlock(c, static_cast<T*>(data), nrow * ncol);
    // Scattered layouts: read a chunk of file order, place each element.
    T chunk[kChunkElements];
    // The two scattered layouts read every element from the first one, whatever firstRow is, and
    // place each chunk element by element.
    std::size_t total = nrow * ncol;
    for (std::size_t start = 0; start < total; start += kChunkElements) {
        std::size_t n = total - start < kChunkElements ? total - start : kChunkElements;
        if (int rc = readBinaryBlock(c, chunk, n)) return rc;
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t idx = start + k;
            // File column-major into row pointers: element idx is row idx % nrow, column idx /
            // nrow. With nrow 3, idx 4 lands in row 1, column 1.
            if (rows) {  // file column-major
                static_cast<T**>(data)[idx % nrow][idx / nrow] = chunk[k];
            } else {     // file row after row
                // File row after row into column-major storage: with nrow 2 and ncol 4, idx 5 is
                // row 1, column 1, stored at 1 + 1 * 2 = 3.
                std::size_t i = idx / ncol, j = idx % ncol;
                static_cast<T*>(data)[i + j * nrow] = chunk[k];
            }
        }
    }
    return 0;
}

// Plain and row types of one precision share an instantiation; doubleMatrix and doubleRowMatrix
// take the default.
int readBinaryNumeric(ReadCall& c, void* data, int firstRow) {
    switch (c.result) {
    case integerMatrix: return readBinaryNumericAs<std::int32_t>(c, data, firstRow);
    case realMatrix:
    case realRowMatrix: return readBinaryNumericAs<float>(c, data, firstRow);
    default: return readBinaryNumericAs<double>(c, data, firstRow);
    }
}

// One number of a text matrix, after blank space and comments.
int scanTextNumber(ReadCall& c, double* value, bool asFloat) {
    // End of file before a number is code 4, since the header promised more numbers.
    if (int rc = skipBlankAndComments(c, "End-of-File reached", 4)) return rc;
    int n;
    // A float result is scanned as float, so the text is rounded once to single precision rather
    // than through a double first.
    if (asFloat) {
        float x = 0;
        n = krt::fscanfG(c.f->stream, &x);
        *value = x;
    } else {
        n = krt::fscanfLg(c.f->stream, value);
    }
    if (n == 1) return 0;
    // A failed scan returns 3 when the stream reached its end and 4 when the text does not parse.
    return numericReadError(c, std::feof(c.f->stream) ? 3 : 4);
}

// Reads numbers straight into storage that already exists, caller storage or a continued row
// matrix; numbers come row after row from the file.
int readTextNumeric(ReadCall& c, void* data, int firstRow) {
    int nrow = c.nrow(), ncol = c.ncol();
    bool rows = isRowType(c.result);
    // For row types the first firstRow rows are skipped in memory; getMatrix moved the stream past
    // them with fsetpos.
    for (int i = rows ? firstRow : 0; i < nrow; ++i) {
        for (int j = 0; j < ncol; ++j) {
            double v;
            // at is the column-major index used by the plain types; row types index [i][j]
            // directly.
            std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(nrow);
            if (int rc = scanTextNumber(c, &v, c.result == realMatrix)) return rc;
            int rc = 0;
            switch (c.result) {
            case integerMatrix: rc = convertOne(c, v, static_cast<std::int32_t*>(data) + at); break;
            case realMatrix: static_cast<float*>(data)[at] = static_cast<float>(v); break;
            case doubleMatrix: static_cast<double*>(data)[at] = v; break;
            case realRowMatrix: static_cast<float**>(data)[i][j] = static_cast<float>(v); break;
            default: static_cast<double**>(data)[i][j] = v; break;
            }
            if (rc) return rc;
        }
    }
    return 0;
}

// Reads the elements of a text matrix in file order (row after row) into
// values, which grows with what is read: a header that declares more than
// the file holds ends at the end of the file, having reserved no more.
int readTextValues(ReadCall& c, std::vector<double>& values) {
    // count is computed in 64 bits because nrow times ncol can exceed int32.
    const std::int64_t count = static_cast<std::int64_t>(c.nrow()) * c.ncol();
    // Reserves at most one chunk: growth then follows the numbers actually read, so a header
    // declaring far more than the file holds fails at the end of the file without a large
    // reservation.
    values.reserve(static_cast<std::size_t>(count < kChunkElements ? count : kChunkElements));
    for (std::int64_t k = 0; k < count; ++k) {
        double v;
        if (int rc = scanTextNumber(c, &v, c.result == realMatrix)) return rc;
        std::int32_t unused;
        // The integer range is checked while reading, so storeTextValues can cast without a check.
        if (c.result == integerMatrix && !toInt32(v, &unused)) return notAnInteger(c, v);
        values.push_back(v);
    }
    return 0;
}

// Stores values (file order) into freshly allocated storage of the result type.
void storeTextValues(const ReadCall& c, const std::vector<double>& values, void* data) {
    const std::size_t nrow = static_cast<std::size_t>(c.nrow()), ncol = static_cast<std::size_t>(c.ncol());
    for (std::size_t i = 0; i < nrow; ++i) {
        for (std::size_t j = 0; j < ncol; ++j) {
            // values holds file order, row after row: element (i, j) is at i * ncol + j. With nrow
            // 2 and ncol 3, (1, 1) is values[4] and goes to column-major index 1 + 1 * 2 = 3.
            const double v = values[i * ncol + j];
            const std::size_t at = i + j * nrow;
            switch (c.result) {
            case integerMatrix: static_cast<std::int32_t*>(data)[at] = static_cast<std::int32_t>(v); break;
            case realMatrix: static_cast<float*>(data)[at] = static_cast<float>(v); break;
            case doubleMatrix: static_cast<double*>(data)[at] = v; break;
            case realRowMatrix: static_cast<float**>(data)[i][j] = static_cast<float>(v); break;
            default: static_cast<double**>(data)[i][j] = v; break;
            }
        }
    }
}

// ---- char data ---------------------------------------------------------------

int textRowReadError(const ReadCall& c, const char* why) {
    krt::errorTextPrintf(
        "Error reading data of text matrix \"%.40s(%d,%d)\" from file \"%.400s\":\n%.400s\n",
        c.name(), c.nrow(), c.ncol(), c.fileName(), why);
    return 4;
}

int textRowAllocError(const ReadCall& c, std::size_t n) {
    krt::errorTextPrintf(
        "Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nsince it is not "
        "possible to allocate storage for\n%d characters.\n",
        c.name(), c.nrow(), c.ncol(), c.fileName(), static_cast<int>(n));
    return 4;
}

// Frees rows 0..count-1 that this read stored and clears them.
void freeStoredRows(char** rows, int count) {
    // Nulling each slot after freeing keeps a later amatDel of the same pointer array from freeing
    // the rows again.
    for (int i = 0; i < count; ++i) {
        std::free(rows[i]);
        rows[i] = nullptr;
    }
}

// Stores rows[i] from len characters (trimmed by the caller); null when empty.
int storeRow(const ReadCall& c, char** rows, int i, const char* text, std::size_t len) {
    // An empty row (length 0 after trimming) is stored as a null pointer, not an empty string, so
    // users of char matrices must accept null rows.
    rows[i] = nullptr;
    if (len == 0) return 0;
    char* row = static_cast<char*>(std::malloc(len + 1));
    if (!row) return textRowAllocError(c, len + 1);
    std::memcpy(row, text, len);
    row[len] = '\0';
    rows[i] = row;
    return 0;
}

// trim 1 strips trailing white space, trim 0 only trailing NUL padding. Example: "ab  " of width 4
// keeps length 2 with trim 1 and 4 with trim 0.
std::size_t trimmedLength(const char* text, std::size_t len, int trim) {
    while (len > 0 && (trim ? krt::isspaceC(static_cast<unsigned char>(text[len - 1])) != 0
                            : text[len - 1] == '\0'))
        --len;
    return len;
}

// Converts a stored character (byte or double code) to a char.
int charFromCode(const ReadCall& c, double v, char* out) {
    // Codes outside 0..255, NaN included, are refused, so the cast to unsigned char never wraps.
    if (!(v >= 0.0 && v < 256.0)) {
        krt::errorTextPrintf(
            "Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\":\nthe "
            "character code %g is not in 0 .. 255.\n",
            c.name(), c.nrow(), c.ncol(), c.fileName(), v);
        return 4;
    }
    *out = static_cast<char>(static_cast<unsigned char>(v));
    return 0;
}

// Reads count characters of precision 0 or 5 into out.
int readBinaryChars(const ReadCall& c, char* out, std::size_t count) {
    FILE* s = c.f->stream;
    // Precision 5 stores one byte per character, read as is; precision 0 stores each character as
    // a double code, converted chunk by chunk.
    if (c.precision == 5) {
        if (std::fread(out, 1, count, s) != count)
            return textRowReadError(c, std::ferror(s) ? systemErrorText() : kEofText);
        return 0;
    }
    double chunk[kChunkElements];
    while (count > 0) {
        std::size_t n = count < kChunkElements ? count : kChunkElements;
        if (std::fread(chunk, 8, n, s) != n)
            return textRowReadError(c, std::ferror(s) ? systemErrorText() : kEofText);
        for (std::size_t k = 0; k < n; ++k)
            if (int rc = charFromCode(c, chunk[k], out + k)) return rc;
        out += n;
        count -= n;
    }
    return 0;
}

int readBinaryCharData(ReadCall& c, char** rows, int trim, int* longest) {
    // Only precision 0 and 5 carry characters; the header parser let any digit through for char
    // matrices.
    if (c.precision != 0 && c.precision != 5) {
        krt::errorTextPrintf(
            "Wrong precision flag (= %d) of character matrix \"%.400s(%d,%d)\"\non file "
            "\"%.400s\".\nFlag must be 0 (= 64-bit) or 5 (= 8-bit unsigned integer).\n",
            c.precision, c.name(), c.nrow(), c.ncol(), c.fileName());
        return 4;
    }
    std::size_t nrow = static_cast<std::size_t>(c.nrow()), width = static_cast<std::size_t>(c.ncol());
    if (nrow == 0) return 0;
    // Rows without characters are empty (null): fresh storage is left
    // untouched, so a header that declares many of them costs no more than
    // the file holds.
    if (width == 0) {
        if (!c.rowsZeroed)
            for (std::size_t i = 0; i < nrow; ++i) rows[i] = nullptr;
        return 0;
    }
    // The whole matrix is read into one block, then each row is gathered into row and trimmed;
    // when the file size is known, checkSize has bounded nrow * width by it.
    char* block = static_cast<char*>(std::malloc(nrow * width + 1));
    char* row = static_cast<char*>(std::malloc(width + 1));
    int rc = (!block || !row) ? textRowAllocError(c, nrow * width + 1) : 0;
    int stored = 0;
    if (rc == 0) rc = readBinaryChars(c, block, nrow * width);
    for (std::size_t i = 0; rc == 0 && i < nrow; ++i) {
        // With binTrans row i is contiguous at i * width; otherwise the block is column-major and
        // row i collects block[i + j * nrow]. Example: nrow 2, width 3, row 1 takes bytes 1, 3 and
        // 5.
        if (c.f->binTrans) {
            std::memcpy(row, block + i * width, width);
        } else {
            for (std::size_t j = 0; j < width; ++j) row[j] = block[i + j * nrow];
        }
        std::size_t len = trimmedLength(row, width, trim);
        rc = storeRow(c, rows, static_cast<int>(i), row, len);
        // stored counts the rows handed to rows, so a later failure frees only those.
        if (rc == 0) stored = static_cast<int>(i) + 1;
        if (rc == 0 && rows[i]) {
            int stored = static_cast<int>(std::strlen(rows[i]));
            // The longest trimmed row becomes the matrix's ncol: a file width of 80 with no row
            // longer than 12 characters gives ncol 12.
            if (stored > *longest) *longest = stored;
        }
    }
    if (rc != 0) freeStoredRows(rows, stored);
    std::free(block);
    std::free(row);
    return rc;
}

int readTextCharData(ReadCall& c, char** rows, int* longest) {
    FILE* s = c.f->stream;
    // Every row starts null, so freeing all nrow rows after a failure frees only those read.
    for (int i = 0; i < c.nrow(); ++i) rows[i] = nullptr;
    std::int64_t left = remainingBytes(s);
    std::int64_t width = c.ncol();
    // The line buffer is bounded by the bytes left and by int range, since fgets takes an int
    // size.
    if (left >= 0 && width > left) width = left;  // no line is longer than the file
    if (width > (INT32_MAX - 2) / 2) width = (INT32_MAX - 2) / 2;
    // Twice the width plus two: a row may hold backslash escapes of two characters each, plus the
    // newline and the terminator. Example: width 5 gives a 12-byte buffer.
    std::size_t size = static_cast<std::size_t>(2 * width + 2);
    char* line = static_cast<char*>(std::malloc(size));
    if (!line) return textRowAllocError(c, size);
    int rc = 0;
    for (int i = 0; rc == 0 && i < c.nrow(); ++i) {
        // Each row of a text char matrix is one line; a missing line is a truncated file (4).
        if (!std::fgets(line, static_cast<int>(size), s)) {
            rc = textRowReadError(c, std::ferror(s) ? systemErrorText() : kEofText);
            break;
        }
        std::size_t len = std::strlen(line);
        bool lineEnd = true;  // the line's end (or the file's) follows what was read
        if (len > 0 && line[len - 1] == '\n') {
            line[--len] = '\0';
        } else {  // discard the rest of a longer line
            // The row did not fit the buffer: the rest of the line is read and dropped, and
            // lineEnd stays true only when the line ended right after what was kept.
            int ch = std::getc(s);
            lineEnd = ch == '\n' || ch == EOF;
            while (ch != '\n' && ch != EOF) ch = std::getc(s);
        }
        // A carriage return before the line end (Windows line ends) is not
        // part of the row.
        if (lineEnd && len > 0 && line[len - 1] == '\r') line[--len] = '\0';
        // Escapes are decoded after the line end is removed, so an encoded newline stays inside
        // the row; decoding can shorten the row, so its length is taken again.
        decodeEscapes(line);
        len = std::strlen(line);
        rows[i] = static_cast<char*>(std::malloc(len + 1));
        if (!rows[i]) {
            rc = textRowAllocError(c, len + 1);
            break;
        }
        std::memcpy(rows[i], line, len + 1);
        if (static_cast<int>(len) > *longest) *longest = static_cast<int>(len);
    }
    if (rc != 0) freeStoredRows(rows, c.nrow());
    std::free(line);
    return rc;
}

// ---- one matrix --------------------------------------------------------------

int supplyError(const ReadCall& c) {
    const AmatMatrix* m = c.m;
    // Reached when the caller passed data but left a dimension or the type unset, so the size of
    // its storage is unknown.
    krt::errorTextPrintf(
        "Programming error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\".\n"
        "Function amatGetMatrix is called with storage supplied for the\nmatrix data "
        "(matrix.data != NULL), but row dimension, column dimension\nand matrix type are not "
        "all predefined\n(matrix.nrow = %d, matrix.ncol = %d, matrix.type = %.400s)\n",
        c.name(), c.nrow(), c.ncol(), c.fileName(), m->nrow, m->ncol, typeName(m->type));
    return 4;
}

// Caller storage holds |nrow| x |ncol| elements (char: |nrow| rows); a
// larger matrix in the file, or presets that bound nothing, are refused
// instead of overrunning it.
int checkSuppliedStorage(const ReadCall& c, bool continued) {
    const AmatMatrix* m = c.m;
    // Caller storage needs a nonzero row preset, a nonzero column preset except for char matrices,
    // and a type; a continued read returns 4, a fresh one 2.
    if (m->nrow == 0 || (m->ncol == 0 && m->type != charMatrix) || m->type == voidMatrix) {
        supplyError(c);
        return continued ? 4 : 2;
    }
    // Presets may be negative bounds, so the room is taken from their absolute values. Example:
    // presets -10 and 5 give room for 10 by 5, and a file matrix of 8 by 5 fits.
    std::int64_t rows = std::llabs(static_cast<std::int64_t>(m->nrow));
    std::int64_t cols = std::llabs(static_cast<std::int64_t>(m->ncol));
    // Char storage is an array of row pointers, so only the row count limits it.
    bool fits = c.nrow() <= rows && (c.result == charMatrix || c.ncol() <= cols);
    if (c.nrow() == 0 || c.ncol() == 0) fits = true;
    if (!fits) {
        krt::errorTextPrintf(
            "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause the "
            "storage supplied for it holds only %d rows and %d columns.\n",
            c.name(), c.nrow(), c.ncol(), c.fileName(), m->nrow, m->ncol);
        return 2;
    }
    return 0;
}

// Grows a library-owned row matrix to the header's row count.
int growRowMatrix(ReadCall& c) {
    AmatMatrix* m = c.m;
    // A continued row matrix must keep its column count; only rows can be added.
    if (c.ncol() != m->ncol) {
        krt::errorTextPrintf(
            "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause column "
            "dimension = %d required.\n",
            c.name(), c.nrow(), c.ncol(), c.fileName(), m->ncol);
        return 2;
    }
    int newRows = c.nrow();
    void** rows = static_cast<void**>(m->data);
    // Capacity doubles, or jumps to the new row count when doubling falls short, capped at
    // INT32_MAX. Example: capacity 10 and 25 rows give 25; capacity 10 and 15 rows give 20.
    if (m->capacity < newRows) {
        std::int64_t cap = 2 * static_cast<std::int64_t>(m->capacity);
        if (cap < newRows) cap = newRows;
        if (cap > INT32_MAX) cap = INT32_MAX;
        void** grown = static_cast<void**>(
            std::realloc(rows, static_cast<std::size_t>(cap) * sizeof(void*)));
        if (!grown) return allocationFailure(c, static_cast<std::int64_t>(newRows) * c.ncol());
        // New slots are nulled so the loop below and freeRows can tell empty slots from rows.
        for (std::int64_t i = m->capacity; i < cap; ++i) grown[i] = nullptr;
        m->data = rows = grown;
        m->capacity = static_cast<std::int32_t>(cap);
    }
    std::size_t rowBytes = static_cast<std::size_t>(c.ncol()) * elementSize(c.result);
    // Rows below the matrix's current nrow already exist; only the newly declared rows are
    // allocated, and slots already holding storage are skipped.
    int first = m->nrow < 0 ? 0 : m->nrow;
    for (int i = first; rowBytes > 0 && i < newRows; ++i) {
        if (rows[i]) continue;
        rows[i] = std::malloc(rowBytes);
        if (!rows[i]) {
            // On failure the rows from first up to the failing one are released and nulled before
            // 4 is returned.
            for (int k = first; k < i; ++k) {
                std::free(rows[k]);
                rows[k] = nullptr;
            }
            return allocationFailure(c, static_cast<std::int64_t>(newRows) * c.ncol());
        }
    }
    return 0;
}

// Reads one matrix in stages that share ReadCall: header (or the one amatGetName left pending),
// checks, type choice, storage, data, handoff. On failure it frees the storage and name this call
// allocated; m's fields are assigned only on success, though growRowMatrix may already have
// enlarged a continued row matrix.
int getMatrix(AmatReadFile* f, AmatMatrix* m, int wantedType, fpos_t* position, int trim) {
    ReadCall c{f, m};
    // A pending header comes from amatGetName: its precision and type were saved, and the stream
    // already sits at the data.
    if (f->pending) {
        f->pending = 0;
        c.precision = f->pendingPrecision;
        c.stored = f->header.type;
        // The handle owns the pending name: the matrix keeps its own, or takes it.
        if (m->name) {
            // A name set in the matrix replaces the pending one, which is freed; otherwise the
            // pending name passes to the matrix on success.
            std::free(f->header.name);
            f->header.name = m->name;
        } else {
            c.ownName = true;
        }
    } else {
        // The header is cleared before parsing so an early failure leaves no stale name behind.
        f->header.name = nullptr;
        f->header.nrow = f->header.ncol = f->header.type = 0;
        f->header.data = m->data;
        // m->name, when set, is the name the next matrix on file must have; any other name gives
        // code 2.
        if (int rc = readHeader(c, m->name)) {
            if (c.ownName) std::free(f->header.name);
            f->header.name = nullptr;
            return rc;
        }
    }

    int rc = 0;
    // When continuing, m->nrow already counts the rows read before, so the dimension presets are
    // not checked, only type and sign.
    if (!position) rc = checkPreset(c);
    else if ((rc = checkType(c)) == 0) rc = checkNegative(c);
    if (rc == 0) rc = checkSize(c);
    if (rc == 0) rc = resolveType(c, wantedType);

    void* data = m->data;
    bool ownData = false;
    std::int32_t capacity = m->capacity;
    int firstRow = 0;
    // Text elements into library storage are read before it is allocated.
    const bool textFirst = rc == 0 && !data && f->format == amatText && c.result != charMatrix;
    // Text numbers into library storage are scanned into this vector first and allocation follows,
    // so a header that overstates its size fails at the end of the text before full storage is
    // requested.
    std::vector<double> textValues;
    if (textFirst) rc = readTextValues(c, textValues);
    if (rc == 0) {
        if (!data) {
            rc = allocateStorage(c, &data, &capacity);
            ownData = rc == 0;
            c.rowsZeroed = ownData && c.result == charMatrix;
        } else if (position && isRowType(m->type) && m->type == c.result) {
            // Continuing applies when position is given, the preset is a row type and the file
            // resolves to that same type: the rows grow, then reading resumes at the saved
            // position.
            rc = growRowMatrix(c);
            data = m->data;
            capacity = m->capacity;
            // rowsRead from the previous call tells the readers which rows to skip.
            firstRow = m->rowsRead < 0 ? 0 : m->rowsRead;
            if (rc == 0 && std::fsetpos(f->stream, position) != 0) {
                krt::errorTextPrintf(
                    "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\":\nthe "
                    "saved stream position cannot be restored: %.400s\n",
                    c.name(), c.nrow(), c.ncol(), c.fileName(), systemErrorText());
                rc = 4;
            }
        } else {
            rc = checkSuppliedStorage(c, position != nullptr);
        }
    }

    // For char matrices ncol is replaced by the longest row length the readers report.
    int ncol = c.ncol();
    if (rc == 0) {
        if (c.result == charMatrix) {
            int longest = 0;
            char** rows = static_cast<char**>(data);
            if (f->format == amatBinary) rc = readBinaryCharData(c, rows, trim, &longest);
            else rc = readTextCharData(c, rows, &longest);
            ncol = longest;
        } else if (f->format == amatBinary) {
            rc = readBinaryNumeric(c, data, firstRow);
        } else if (textFirst) {
            // The numbers were read before allocation; here they are only placed.
            storeTextValues(c, textValues, data);
        } else {
            rc = readTextNumeric(c, data, firstRow);
        }
    }

    // On failure storage this call allocated is released: the row pointers of row types up to
    // capacity, null slots included, then the array; the char readers already freed their own
    // rows.
    if (rc != 0) {
        if (ownData) {
            if (isRowType(c.result) && c.ncol() > 0) freeRows(static_cast<void**>(data), capacity);
            std::free(data);
        }
        if (c.ownName) std::free(f->header.name);
        f->header.name = nullptr;
        return rc;
    }
    // A name the caller supplied stays; otherwise the matrix takes ownership of the name read from
    // the file.
    if (!m->name) m->name = f->header.name;
    m->nrow = c.nrow();
    m->ncol = ncol;
    m->type = c.result;
    m->data = data;
    m->capacity = isRowType(c.result) ? capacity : 0;
    // rowsRead records how many rows exist so a later continued read knows where to start; plain
    // types store 0.
    m->rowsRead = (isRowType(c.result)) ? c.nrow() : 0;
    // The handle no longer refers to the name, whoever owns it now.
    f->header.name = nullptr;
    return 0;
}

// Resets every field without freeing; used on a fresh record and after amatGetClose has released
// what it held.
void clearReadHandle(AmatReadFile* f) {
    f->fileName = nullptr;
    f->stream = nullptr;
    f->format = amatText;
    f->binTrans = 0;
    amatInit(&f->classMatrix);
    f->pending = 0;
    f->pendingPrecision = 0;
    amatInit(&f->header);
}

// Reads the first byte of a freshly opened stream; 0 or 5.
int firstByte(AmatReadFile* f, const char* fileName, int* ch) {
    *ch = std::getc(f->stream);
    // An empty file or a read error at the first byte is code 5, a file that cannot be identified.
    if (*ch == EOF) {
        krt::errorTextPrintf("Error reading first character from file \"%.400s\":\n%.400s\n",
                             fileName, std::ferror(f->stream) ? systemErrorText() : kEofText);
        return 5;
    }
    return 0;
}

// fopen failure is code 5 with the system's reason.
int openStream(AmatReadFile* f, const char* fileName, const char* mode) {
    f->stream = std::fopen(fileName, mode);
    if (!f->stream) {
        krt::errorTextPrintf("Not possible to open file \"%.400s\": %.400s\n", fileName,
                             systemErrorText());
        return 5;
    }
    return 0;
}

int openAndIdentify(AmatReadFile* f, const char* fileName) {
    if (int rc = openStream(f, fileName, "r")) return rc;
    int ch = 0;
    if (int rc = firstByte(f, fileName, &ch)) return rc;
    // A UTF-8 byte order mark (EF BB BF) before a text file is skipped, and the byte after it
    // decides the format.
    if (ch == 0xEF) {
        int b1 = std::getc(f->stream), b2 = std::getc(f->stream);
        if (b1 == 0xBB && b2 == 0xBF) {
            if (int rc = firstByte(f, fileName, &ch)) return rc;
        } else {
            // EF without the rest of the mark: the stream is reopened so reading starts again at
            // the first byte, since ungetc cannot push back three characters; that byte is not #,
            // so the file is taken as binary.
            std::fclose(f->stream);
            if (int rc = openStream(f, fileName, "r")) return rc;
            if (int rc = firstByte(f, fileName, &ch)) return rc;
        }
    }
    // A text file begins with #1; only the digit is checked here, and the rest of the first line
    // stays in the stream for the header reader.
    if (ch == '#') {
        f->format = amatText;
        int next = std::getc(f->stream);
        if (next == EOF) {
            // An end of file right after # is code 4, a read error 5.
            return headerEof(fileName, std::ferror(f->stream) ? systemErrorText() : kEofText,
                             std::ferror(f->stream) ? 5 : 4);
        }
        if (next != '1') {
            krt::errorTextPrintf(
                "Error reading format and version information in first line of \nfile "
                "\"%.400s\": \"#%.400s\" expected, but \"#%c\" found.\n",
                fileName, "1", next);
            return 5;
        }
        return 0;
    }
    // Anything else is taken as binary; the stream is reopened in binary mode so the first header
    // is read from offset 0 without text translation.
    f->format = amatBinary;
    std::fclose(f->stream);
    return openStream(f, fileName, "rb");
}

int getOpen(const char* fileName, const char* className, const char* version, AmatReadFile* f) {
    if (int rc = openAndIdentify(f, fileName)) return rc;
    f->fileName = duplicate(fileName);
    if (!f->fileName) {
        krt::errorTextPrintf(
            "Not possible to allocate enough storage in order to open\nfile \"%.400s\" for "
            "reading of matrices:\n%.400s\n",
            fileName, systemErrorText());
        return 5;
    }
    // NoClass opens a file without a class matrix; the first matrix read is then a data matrix.
    if (className && std::strcmp(className, "NoClass") == 0) return 0;

    AmatMatrix& cm = f->classMatrix;
    amatInit(&cm);
    cm.type = charMatrix;
    // The class matrix is read as a char matrix with white space trimmed, before binTrans can be
    // known, so it is read in the column-major layout.
    int rc = getMatrix(f, &cm, 0, nullptr, 1);
    // Codes are mapped to amatGetOpen's: a type or name mismatch (2) becomes 1, end of file (3)
    // becomes 4, any other failure 5.
    if (rc != 0) return rc == 2 ? 1 : rc == 3 ? 4 : 5;
    if (std::strcmp(cm.name, "class") != 0 && std::strcmp(cm.name, "Aclass") != 0) {
        krt::errorTextPrintf(
            "Not possible to read matrices from file \"%.400s\",\nbecause the first matrix on "
            "file (=\"%.400s\")\nhas not the name \"class\" or \"Aclass\".\n",
            fileName, cm.name);
        return 2;
    }
    if (cm.nrow < 3) {
        krt::errorTextPrintf(
            "Not possible to read matrices from file \"%.400s\",\nbecause matrix \"Aclass\" has "
            "less than 3 rows.\n(in the first row the class-name, in the second row\nthe "
            "version-number and in the third row the description text\nmust be stored)\n",
            fileName);
        return 5;
    }
    char** rows = static_cast<char**>(cm.data);
    // Row 0 must equal className exactly; a null className or an empty first row, stored as null,
    // cannot match and gives 2.
    if (!className || !rows[0] || std::strcmp(rows[0], className) != 0) {
        krt::errorTextPrintf(
            "Not possible to read matrices from file \"%.400s\",\nbecause the class name (= "
            "\"%.400s\") does not correspond to\nthe required class name (= \"%.400s\").\nNote, "
            "that the class name is stored in the first row\nof the first matrix \"Aclass\" on "
            "file.\n",
            fileName, str(rows[0]), str(className));
        return 2;
    }
    // A null version skips the check; a mismatch gives 3.
    if (version && (!rows[1] || std::strcmp(rows[1], version) != 0)) {
        krt::errorTextPrintf(
            "Not possible to read matrices from file \"%.400s\",\nbecause the version number  (= "
            "\"%.400s\") does not correspond to\nthe required version number (= \"%.400s\").\n"
            "Note, that the version number is stored in the second row\nof the first matrix "
            "\"Aclass\" on file.\n",
            fileName, str(rows[1]), version);
        return 3;
    }
    // A fourth row reading binTrans switches every later numeric and char matrix of this file to
    // the row-after-row layout.
    if (cm.nrow > 3 && rows[3] && std::strcmp(rows[3], "binTrans") == 0) f->binTrans = 1;
    return 0;
}

// Hands the row to the caller and nulls its slot, so amatDel on the class matrix does not free it
// and a second call returns null; null also when no class matrix was read or it lacks that row.
char* takeClassRow(AmatReadFile* f, int row) {
    if (!f) {
        amatNullPointer();
        return nullptr;
    }
    AmatMatrix& cm = f->classMatrix;
    if (!cm.data || cm.type != charMatrix || cm.nrow <= row) return nullptr;
    char** rows = static_cast<char**>(cm.data);
    char* text = rows[row];
    rows[row] = nullptr;
    return text;
}

}  // namespace

extern "C" {

int amatNullPointer(void) {
    krt::errorTextPrintf("Unexpected null-pointer");
    return 4;
}

// Zeroes the record without freeing what it pointed to; a null record is ignored.
void amatInit(AmatMatrix* matrix) {
    if (!matrix) return;
    matrix->name = nullptr;
    matrix->nrow = matrix->ncol = matrix->type = 0;
    matrix->data = nullptr;
    matrix->capacity = matrix->rowsRead = 0;
}

// Takes name and data as given, without copying; amatDel frees both later.
void amatInitValue(char* name, int nrow, int ncol, int type, void* data, AmatMatrix* matrix) {
    if (!matrix) return;
    matrix->name = name;
    matrix->nrow = nrow;
    matrix->ncol = ncol;
    matrix->type = type;
    matrix->data = data;
    matrix->capacity = matrix->rowsRead = 0;
}

// The new record is empty, as after amatInit; amatDel releases its contents but not the record
// itself, which came from malloc.
AmatMatrix* amatNew(void) {
    AmatMatrix* m = static_cast<AmatMatrix*>(std::malloc(sizeof(AmatMatrix)));
    if (!m) {
        krt::errorTextPrintf("Not possible to allocate storage for a matrix.\n");
        return nullptr;
    }
    amatInit(m);
    return m;
}

void amatDel(AmatMatrix* matrix) {
    if (!matrix) return;
    std::free(matrix->name);
    if (matrix->data) {
        // Char rows are counted by nrow; row matrices may own pointers up to capacity, so the
        // larger of capacity and nrow is freed.
        if (matrix->type == charMatrix) {
            // A text matrix without columns has only empty (null) rows.
            if (matrix->ncol > 0) freeRows(static_cast<void**>(matrix->data), matrix->nrow);
        } else if (isRowType(matrix->type) && matrix->ncol > 0) {  // rows without columns hold no storage
            std::int32_t n = matrix->capacity > matrix->nrow ? matrix->capacity : matrix->nrow;
            freeRows(static_cast<void**>(matrix->data), n);
        }
        std::free(matrix->data);
    }
    // The record ends empty, so a second amatDel frees nothing.
    amatInit(matrix);
}

int amatGetOpen(const char* fileName, const char* className, const char* version,
                AmatReadFile* file) {
    // A null record or file name returns 4 before anything is touched.
    if (!file || !fileName) return amatNullPointer();
    // The record is cleared first so amatGetClose after a failed open frees only what getOpen set.
    clearReadHandle(file);
    int rc = getOpen(fileName, className, version, file);
    if (rc != 0) amatGetClose(file);
    return rc;
}

void amatGetClose(AmatReadFile* file) {
    if (!file) return;
    if (file->stream) std::fclose(file->stream);
    std::free(file->fileName);
    amatDel(&file->classMatrix);
    // Only a pending header's name belongs to the handle; otherwise header.name is null or
    // borrowed.
    if (file->pending) std::free(file->header.name);
    clearReadHandle(file);
}

char* amatGetClass(AmatReadFile* file) { return takeClassRow(file, 0); }
char* amatGetVersion(AmatReadFile* file) { return takeClassRow(file, 1); }
char* amatGetDescr(AmatReadFile* file) { return takeClassRow(file, 2); }

char* amatGetName(AmatReadFile* file, int* endOfFile) {
    if (endOfFile) *endOfFile = 0;
    if (!file || !file->stream) {
        amatNullPointer();
        return nullptr;
    }
    // A header left pending by an earlier call is dropped and its name freed; the stream is not
    // moved back to it.
    if (file->pending) {  // a header read before and not yet consumed
        file->pending = 0;
        std::free(file->header.name);
        file->header.name = nullptr;
    }
    // The dummy matrix only gives the ReadCall a target; no data is read.
    AmatMatrix dummy;
    amatInit(&dummy);
    ReadCall c{file, &dummy};
    file->header.name = nullptr;
    // No wanted name, so the header parser allocates the name and the handle keeps it as pending.
    int rc = readHeader(c, nullptr);
    if (rc != 0) {
        if (c.ownName) std::free(file->header.name);
        file->header.name = nullptr;
        // endOfFile is 1 only for code 3, a clean end of the file before the next declaration.
        if (endOfFile) *endOfFile = rc == 3 ? 1 : 0;
        return nullptr;
    }
    // The caller gets its own copy; the handle keeps the original until amatGetMatrix or
    // amatGetClose consumes it.
    char* copy = duplicate(file->header.name);
    if (!copy) {
        std::free(file->header.name);
        file->header.name = nullptr;
        krt::errorTextPrintf(
            "Error when reading matrix from file \"%.400s\",\nbecause it is not possible to "
            "allocate storage for\nthe matrix name (length = %d)\n:%.400s\n",
            str(file->fileName), 0, systemErrorText());
        return nullptr;
    }
    // The stream now sits at the matrix data; the next read call takes it without parsing a
    // header.
    file->pending = 1;
    file->pendingPrecision = c.precision;
    return copy;
}

int amatGetMatrix(AmatReadFile* file, AmatMatrix* matrix) {
    // File's type for a voidMatrix preset, no continuation, white space trimmed from binary char
    // rows.
    return amatGetMatrixP3(file, matrix, 0, nullptr, 1);
}

int amatGetMatrixP(AmatReadFile* file, AmatMatrix* matrix, int wantedType) {
    return amatGetMatrixP3(file, matrix, wantedType, nullptr, 1);
}

int amatGetMatrixP2(AmatReadFile* file, AmatMatrix* matrix, int wantedType, fpos_t* position) {
    return amatGetMatrixP3(file, matrix, wantedType, position, 1);
}

int amatGetMatrixP3(AmatReadFile* file, AmatMatrix* matrix, int wantedType, fpos_t* position,
                    int trim) {
    // A closed handle, with a null stream, counts as a null pointer and returns 4.
    if (!file || !matrix || !file->stream) return amatNullPointer();
    return getMatrix(file, matrix, wantedType, position, trim);
}

int amatRead(const char* fileName, AmatMatrix* matrix) {
    // Null arguments return 2, the read-failure code, after the message.
    if (!fileName || !matrix) {
        amatNullPointer();
        return 2;
    }
    AmatReadFile file;
    // Any open failure, whatever its code, becomes 1.
    if (amatGetOpen(fileName, "NoClass", nullptr, &file) != 0) return 1;
    int rc = amatGetMatrix(&file, matrix);
    amatGetClose(&file);
    // The handle is closed before returning, and every read failure becomes 2.
    return rc == 0 ? 0 : 2;
}

}  // extern "C"
