// Binary encoding: malformed headers from untrusted files, type resolution
// and conversion, presets and caller-supplied storage.
#include "amat_test_util.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

#include "runtime/base/trajectory.hpp"

using namespace amattest;

namespace {

// One malformed or borderline binary file: its bytes, the code the first amatGetMatrix must return
// after a NoClass open, and a piece of the expected error text (null leaves the text unchecked).
struct BinCase {
    const char* label;
    std::string bytes;
    int code;             // of the first amatGetMatrix after a NoClass open
    const char* message;  // part of the error text, or null
};

// A valid 1 x 1 double matrix named "a": 20 header bytes as five 32-bit fields, then the two name
// bytes including the NUL, then 8 data bytes; several cases cut this or put bytes before it.
std::string goodDouble() { return binHeader(0, 1, 1, 2, std::string("a\0", 2)) + doubles({1.0}); }

// Code 4 is the reader's format error and 0 is success. The dimension cases pair a huge declared
// size with a single stored element, so the reader must compare the declared size with the bytes
// left rather than trust the header. For example, 65536 x 65536 integers is 2^32 elements, which a
// 32-bit product cannot hold.
TEST(AmatBinaryMalformed, CorpusGivesDocumentedCodes) {
    const std::string name2("a\0", 2);
    const std::string name100 = std::string(100, 'q') + '\0';
    const BinCase cases[] = {
        {"truncated header", goodDouble().substr(0, 10), 4, "End-Of-File reached."},
        {"truncated name", binHeader(0, 1, 1, 8, "ab"), 4, "name length (= 8)"},
        {"truncated data", binHeader(0, 2, 2, 2, name2) + doubles({1, 2, 3}), 4,
         "shorter than the data"},
        {"negative rows", binHeader(0, -1, 1, 2, name2) + doubles({1}), 4,
         "Wrong row dimension (= -1)"},
        {"negative columns", binHeader(0, 1, -5, 2, name2) + doubles({1}), 4,
         "Wrong column dimension (= -5)"},
        {"huge dimensions", binHeader(0, 1 << 30, 1 << 30, 2, name2) + doubles({1}), 4,
         "shorter than the data"},
        {"int32 product overflow", binHeader(20, 65536, 65536, 2, name2) + doubles({1}), 4,
         "shorter than the data"},
        {"max dimensions", binHeader(0, INT32_MAX, INT32_MAX, 2, name2) + doubles({1}), 4,
         "shorter than the data"},
        {"char huge", binHeader(51, INT32_MAX, 3, 2, name2) + "abc", 4, "shorter than the data"},
        {"name length 0", binHeader(0, 1, 1, 0, "") + doubles({2.5}), 0, nullptr},
        {"name length 101", binHeader(0, 1, 1, 101, name100) + doubles({2.5}), 0, nullptr},
        {"name length 2^31-1", binHeader(0, 1, 1, INT32_MAX, "abc"), 4, "name length"},
        {"name length -2^31", binHeader(0, 1, 1, INT32_MIN, "abc"), 4, "name length"},
        {"name length -1", binHeader(0, 1, 1, -1, "abc"), 4, "name length"},
        {"precision 3", binHeader(30, 1, 1, 2, name2) + doubles({1}), 4,
         "Wrong precision flag (= 3) of numeric matrix"},
        {"type flag 2", binHeader(2, 1, 1, 2, name2) + doubles({1}), 4, "Wrong type flag (= 2)"},
        {"machine digit", binHeader(1000, 1, 1, 2, name2) + doubles({1}), 4,
         "incorrect format"},
        {"negative type", binHeader(-10, 1, 1, 2, name2) + doubles({1}), 4, "incorrect format"},
        {"char precision 1", binHeader(11, 1, 1, 2, name2) + "abcd", 4,
         "Wrong precision flag (= 1) of character matrix"},
        {"char code out of range", binHeader(1, 1, 1, 2, name2) + doubles({300.0}), 4,
         "character code"},
        {"char code nan", binHeader(1, 1, 1, 2, name2) +
                              doubles({std::numeric_limits<double>::quiet_NaN()}),
         4, "character code"},
        {"O digit and imagf ignored",
         le32(100) + le32(1) + le32(1) + le32(1) + le32(2) + name2 + doubles({4.0}), 0, nullptr},
        {"zero rows", binHeader(0, 0, 7, 2, name2), 0, nullptr},
        {"text as doubles", binHeader(1, 1, 2, 2, name2) + doubles({104, 105}), 0, nullptr},
        {"first byte EF without mark", "\xEF" + goodDouble(), 4, nullptr},
        {"only EF", "\xEF", 4, "End-Of-File reached."},
    };
    // Every case writes the same scratch file, which the next case overwrites.
    for (const BinCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = scratch("case.mat");
        writeBytes(path, c.bytes);
        AmatReadFile r;
        // The class "NoClass" checks no class matrix, so even a file with a broken first header
        // opens, and the fault shows in amatGetMatrix.
        ASSERT_EQ(amatGetOpen(path.c_str(), "NoClass", nullptr, &r), 0) << errorText();
        EXPECT_EQ(r.format, amatBinary);
        Owned m;
        int rc = amatGetMatrix(&r, m.get());
        EXPECT_EQ(rc, c.code) << errorText();
        if (c.message) {
            EXPECT_NE(errorText().find(c.message), std::string::npos) << errorText();
        }
        // After a successful read the file holds nothing more, so the next read must report the
        // end with code 3.
        if (rc == 0) {
            Owned past;
            EXPECT_EQ(amatGetMatrix(&r, past.get()), 3);
        }
        amatGetClose(&r);
    }
}

// The first name is 100 'q' characters ended by a NUL inside the declared length 101; the second
// fills all 101 bytes, ending in 'r'.
TEST(AmatBinaryMalformed, LongNamesAgainstWantedNames) {
    const std::string name100 = std::string(100, 'q');
    std::string path = scratch("n.mat");
    writeBytes(path, binHeader(0, 1, 1, 101, name100 + '\0') + doubles({2.5}) +
                         binHeader(0, 1, 1, 101, name100 + 'r') + doubles({3.5}));
    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "NoClass", nullptr, &r), 0);
    AmatMatrix m;
    // A preset name asks the reader for exactly that name; type 0 and null data leave the type and
    // the storage to the reader.
    amatInitValue(const_cast<char*>(name100.c_str()), 0, 0, 0, nullptr, &m);
    ASSERT_EQ(amatGetMatrix(&r, &m), 0) << errorText();
    EXPECT_EQ(static_cast<double*>(m.data)[0], 2.5);
    // The reader allocated the data for this plain AmatMatrix, so the test frees them; the preset
    // name is the test's own string.
    std::free(m.data);
    amatInitValue(const_cast<char*>(name100.c_str()), 0, 0, 0, nullptr, &m);
    // 101 name bytes without NUL: the name is 101 characters and differs.
    EXPECT_EQ(amatGetMatrix(&r, &m), 2);
    EXPECT_NE(errorText().find("matrix-name"), std::string::npos);
    // A name mismatch is code 2 and leaves no data allocated.
    EXPECT_EQ(m.data, nullptr);
    amatGetClose(&r);
}

// Codes of amatGetOpen checked here: 0 opened, 1 first matrix numeric, 2 wrong class or wrong
// matrix name, 3 other version, 5 file cannot be opened.
TEST(AmatBinaryClass, OpenChecksClassAndVersion) {
    std::string path = scratch("c.mat");
    AmatWriteFile w;
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, binTrans, "Akind", "2.0", nullptr, &w), 0);
    amatPutClose(&w);
    std::string bytes = readBytes(path);
    // The class matrix: type 51, 4 rows untransposed, width of "binTrans".
    std::int32_t header[5];
    // The header is five 32-bit fields: type, rows, columns, one field not checked here, and the
    // name length; 7 bytes fits "Aclass" with its NUL.
    std::memcpy(header, bytes.data(), 20);
    EXPECT_EQ(header[0], 51);
    EXPECT_EQ(header[1], 4);
    // 8 columns: the longest of the four rows is "binTrans", with 8 characters; "Akind", "2.0" and
    // the empty description are shorter.
    EXPECT_EQ(header[2], 8);
    EXPECT_EQ(header[4], 7);

    AmatReadFile r;
    EXPECT_EQ(amatGetOpen(path.c_str(), "Other", nullptr, &r), 2);
    EXPECT_NE(errorText().find("(= \"Akind\") does not correspond"), std::string::npos);
    // A wanted version that differs from the stored one gives code 3.
    EXPECT_EQ(amatGetOpen(path.c_str(), "Akind", "1.0", &r), 3);
    EXPECT_EQ(r.stream, nullptr);  // a failed open leaves nothing open
    ASSERT_EQ(amatGetOpen(path.c_str(), "Akind", "2.0", &r), 0);
    // The fourth row of the class matrix, "binTrans", sets the binTrans flag of the read file.
    EXPECT_EQ(r.binTrans, 1);
    // The three getters return copies, which the caller frees below.
    char* cls = amatGetClass(&r);
    char* ver = amatGetVersion(&r);
    char* descr = amatGetDescr(&r);
    EXPECT_STREQ(cls, "Akind");
    EXPECT_STREQ(ver, "2.0");
    // Rows shorter than the class matrix are stored with a NUL after their
    // text, so the single blank of an empty description survives trimming.
    EXPECT_STREQ(descr, " ");
    std::free(descr);
    std::free(cls);
    std::free(ver);
    Owned m;
    // The file holds only the class matrix, so the first data read reports the end.
    EXPECT_EQ(amatGetMatrix(&r, m.get()), 3);
    amatGetClose(&r);

    // First matrix numeric: 1; first matrix with another name: 2.
    double one = 1;
    // amatWrite replaces the file with the single matrix "x"; opened with a real class, a numeric
    // first matrix gives code 1.
    ASSERT_EQ(amatWrite(path.c_str(), amatBinary, matrixOf("x", 1, 1, doubleMatrix, &one)), 0);
    EXPECT_EQ(amatGetOpen(path.c_str(), "Akind", nullptr, &r), 1);
    const char* rows[3] = {"Akind", "2.0", "d"};
    // A char matrix named "class" that has only the class, version and description rows, with no
    // format row, still opens.
    ASSERT_EQ(amatWrite(path.c_str(), amatBinary, matrixOf("class", 3, 0, charMatrix, rows)), 0);
    ASSERT_EQ(amatGetOpen(path.c_str(), "Akind", "2.0", &r), 0) << errorText();
    amatGetClose(&r);
    // The same rows under the name "names" are not a class matrix, so the open gives code 2.
    ASSERT_EQ(amatWrite(path.c_str(), amatBinary, matrixOf("names", 3, 0, charMatrix, rows)), 0);
    EXPECT_EQ(amatGetOpen(path.c_str(), "Akind", nullptr, &r), 2);
    EXPECT_NE(errorText().find("has not the name \"class\" or \"Aclass\""), std::string::npos);
    EXPECT_EQ(amatGetOpen(scratch("missing.mat").c_str(), "Akind", nullptr, &r), 5);
    EXPECT_NE(errorText().find("Not possible to open file"), std::string::npos);
}

// Reads one matrix of a NoClass binary file into a preset matrix.
int readInto(const std::string& bytes, AmatMatrix* m, int wantedType = 0) {
    // Every call writes the same scratch file; -1 marks a failed open, so it cannot be confused
    // with the reader's codes 0 to 5.
    std::string path = scratch("one.mat");
    writeBytes(path, bytes);
    AmatReadFile r;
    if (amatGetOpen(path.c_str(), "NoClass", nullptr, &r) != 0) return -1;
    // With wantedType 0 the preset type of m decides the stored type; a nonzero wantedType
    // overrides it, as the conversion test shows.
    int rc = amatGetMatrixP(&r, m, wantedType);
    amatGetClose(&r);
    return rc;
}

// d is a 1 x 3 double matrix (1.9, -2.9, 7); f is a 1 x 3 matrix of type 10 whose 12 data bytes
// are three host floats (0.5, -1.5, 3).
TEST(AmatBinaryTypes, ConversionsFollowTheResolutionTable) {
    const std::string d = binHeader(0, 1, 3, 2, std::string("a\0", 2)) + doubles({1.9, -2.9, 7});
    float fl[3] = {0.5f, -1.5f, 3.0f};
    const std::string f = binHeader(10, 1, 3, 2, std::string("a\0", 2)) +
                          std::string(reinterpret_cast<char*>(fl), 12);
    {
        Owned m;
        m->type = integerMatrix;
        ASSERT_EQ(readInto(d, m.get()), 0) << errorText();
        EXPECT_EQ(m.n(0, 0), 1);
        EXPECT_EQ(m.n(0, 1), -2);  // truncation toward zero
    }
    {
        Owned m;  // preset double, file floats: real
        m->type = doubleMatrix;
        ASSERT_EQ(readInto(f, m.get()), 0);
        EXPECT_EQ(m->type, realMatrix);
        EXPECT_EQ(m.f(0, 1), -1.5f);
    }
    {
        Owned m;  // preset doubleRow, file floats: realRow
        m->type = doubleRowMatrix;
        ASSERT_EQ(readInto(f, m.get()), 0);
        EXPECT_EQ(m->type, realRowMatrix);
        EXPECT_EQ(m.fr(0, 2), 3.0f);
        // The test pins the capacity of the row storage at 10, more than the 3 elements read.
        EXPECT_EQ(m->capacity, 10);
    }
    {
        Owned m;  // any type, wanted double: floats widened
        ASSERT_EQ(readInto(f, m.get(), doubleMatrix), 0);
        EXPECT_EQ(m->type, doubleMatrix);
        EXPECT_EQ(m.d(0, 0), 0.5);
    }
    {
        Owned m;  // any type, wanted real: doubles narrowed
        ASSERT_EQ(readInto(d, m.get(), realMatrix), 0);
        EXPECT_EQ(m->type, realMatrix);
        // The comparison is with a float literal, so 1.9 narrowed to float matches exactly.
        EXPECT_EQ(m.f(0, 0), 1.9f);
    }
    {
        Owned m;
        m->type = charMatrix;
        // A char preset cannot take numeric data: code 2, and the message names both types.
        EXPECT_EQ(readInto(d, m.get()), 2);
        EXPECT_NE(errorText().find("should be of type \"char\" and not of type \"double\""),
                  std::string::npos);
    }
    {
        Owned m;
        // 9 is not a matrix type the reader knows, so the preset itself is a format error.
        m->type = 9;
        EXPECT_EQ(readInto(d, m.get()), 4);
        EXPECT_NE(errorText().find("matrix->type = 9"), std::string::npos);
    }
}

TEST(AmatBinaryTypes, IntegerConversionRefusesNonFiniteAndOutOfRange) {
    // Each bad value is the second element, after a valid 1, so the reader must reject it partway
    // through the data; 3e9 and -2147483649 lie just outside the 32-bit range.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), double(INFINITY), 3e9, -2147483649.0}) {
        SCOPED_TRACE(bad);
        Owned m;
        m->type = integerMatrix;
        EXPECT_EQ(readInto(binHeader(0, 1, 2, 2, std::string("a\0", 2)) + doubles({1, bad}),
                           m.get()),
                  4);
        EXPECT_NE(errorText().find("32-bit integer"), std::string::npos);
        // A rejected conversion leaves no partial data.
        EXPECT_EQ(m->data, nullptr);
    }
    Owned m;
    m->type = integerMatrix;
    // Fractions beyond the limits truncate toward zero, so 2147483647.9 becomes 2147483647 and
    // -2147483648.9 becomes -2147483648, both still in range.
    EXPECT_EQ(readInto(binHeader(0, 1, 2, 2, std::string("a\0", 2)) +
                           doubles({2147483647.9, -2147483648.9}),
                       m.get()),
              0);
    EXPECT_EQ(m.n(0, 0), 2147483647);
    EXPECT_EQ(m.n(0, 1), -2147483647 - 1);
}

// The file matrix is 2 x 3. A positive preset demands that exact size, a negative one is an upper
// bound (-1 rows fails for 2 rows, while -2 x -3 fits), and 0 accepts any size.
TEST(AmatBinaryPresets, DimensionRequirementsAreCheckedInOrder) {
    const std::string d23 = binHeader(0, 2, 3, 2, std::string("a\0", 2)) +
                            doubles({1, 2, 3, 4, 5, 6});
    struct {
        int nrow, ncol, code;
        const char* message;
    } cases[] = {
        {2, 3, 0, nullptr},
        {3, 3, 2, "row dimension = 3 required"},
        {2, 4, 2, "column dimension = 4 required"},
        {-1, 0, 2, "row dimension <= 1 required"},
        {0, -2, 2, "column dimension <= 2 required"},
        {-2, -3, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nrow << " x " << c.ncol);
        Owned m;
        m->nrow = c.nrow;
        m->ncol = c.ncol;
        EXPECT_EQ(readInto(d23, m.get()), c.code) << errorText();
        if (c.message) {
            EXPECT_NE(errorText().find(c.message), std::string::npos) << errorText();
        }
    }
}

// Storage supplied by the caller is filled only when the presets bound the
// matrix to fit in it.
TEST(AmatBinaryPresets, SuppliedStorageIsNeverOverrun) {
    const std::string d23 = binHeader(0, 2, 3, 2, std::string("a\0", 2)) +
                            doubles({1, 2, 3, 4, 5, 6});
    // -1 is a sentinel: any element still -1 was not written by the reader.
    double storage[8];
    for (double& v : storage) v = -1;
    AmatMatrix m;
    // Presets that admit any size with storage: refused, nothing written.
    amatInitValue(nullptr, 0, 0, doubleMatrix, storage, &m);
    // With storage supplied, 0 rows and 0 columns give no bound, so the read is refused before any
    // data move.
    EXPECT_EQ(readInto(d23, &m), 2);
    EXPECT_NE(errorText().find("not all predefined"), std::string::npos);
    // Rows bounded by 4 but open columns still leave the element count unbounded.
    amatInitValue(nullptr, -4, 0, doubleMatrix, storage, &m);
    EXPECT_EQ(readInto(d23, &m), 2);
    for (double v : storage) EXPECT_EQ(v, -1);
    // Bounded presets: filled.
    amatInitValue(nullptr, -2, -4, doubleMatrix, storage, &m);
    ASSERT_EQ(readInto(d23, &m), 0) << errorText();
    EXPECT_EQ(m.nrow, 2);
    EXPECT_EQ(storage[5], 6);
    EXPECT_EQ(storage[6], -1);
    // The reader allocated the name, while the data sit in storage, so only the name is freed.
    std::free(m.name);
    // Char rows into a supplied row array of 2.
    const char* rows[3] = {"x", "yy", "zzz"};
    std::string path = scratch("c.mat");
    ASSERT_EQ(amatWrite(path.c_str(), amatBinary, matrixOf("c", 3, 0, charMatrix, rows)), 0);
    char* supplied[2] = {nullptr, nullptr};
    // Three rows against a bound of two rows: the read is refused with code 2, and the supplied
    // row array stays untouched.
    amatInitValue(nullptr, -2, 0, charMatrix, supplied, &m);
    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "NoClass", nullptr, &r), 0);
    EXPECT_EQ(amatGetMatrix(&r, &m), 2);
    amatGetClose(&r);
    EXPECT_EQ(supplied[0], nullptr);
}

TEST(AmatBinaryChar, TrimModesAndPadding) {
    // The first row has trailing blanks, the second is all blanks, and the third sets the width to
    // 6.
    const char* rows[3] = {"ab  ", "    ", "abcdef"};
    std::string path = scratch("t.mat");
    AmatWriteFile w;
    // binTrans rows are their text padded to the width, without a NUL.
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, binTrans, "Atest", "1", nullptr, &w), 0);
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("blank", 3, 0, charMatrix, rows)), 0);
    // The same rows again, padded with NUL bytes instead of blanks.
    ASSERT_EQ(amatPutMatrixPadding(&w, matrixOf("zero", 3, 0, charMatrix, rows), '\0'), 0);
    amatPutClose(&w);
    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", nullptr, &r), 0);
    Owned a, b, c;
    // The last argument of amatGetMatrixP3 is the trim mode: 1 for the blank-padded matrix, 0 for
    // the NUL-padded one.
    ASSERT_EQ(amatGetMatrixP3(&r, a.get(), 0, nullptr, 1), 0);
    ASSERT_EQ(amatGetMatrixP3(&r, b.get(), 0, nullptr, 0), 0);
    amatGetClose(&r);
    EXPECT_STREQ(a.row(0), "ab");  // trailing blanks removed with trim 1
    EXPECT_EQ(a.row(1), nullptr);  // an all-blank row is no row
    EXPECT_STREQ(a.row(2), "abcdef");
    EXPECT_EQ(a->ncol, 6);
    EXPECT_STREQ(b.row(0), "ab  ");  // trim 0 keeps blanks, drops NUL padding
    EXPECT_STREQ(b.row(1), "    ");
    EXPECT_EQ(b->ncol, 6);

    // binNormal: column after column, a NUL just after each shorter row.
    ASSERT_EQ(amatWrite(path.c_str(), amatBinary, matrixOf("c", 2, 0, charMatrix, rows + 1)), 0);
    std::string bytes = readBytes(path);
    // This skips the 20 header bytes and the name "c" with its NUL. Each column then gives row 0
    // and then row 1, so column 5 is NUL then 'e', and column 6 is a blank then 'f'.
    EXPECT_EQ(bytes.substr(20 + 2), std::string(" a b c d\0e f", 12));
    ASSERT_EQ(amatRead(path.c_str(), c.get()), 0);
    EXPECT_STREQ(c.row(0), "    ");
    EXPECT_STREQ(c.row(1), "abcdef");
}

// amatGetName looks at the next matrix name without consuming its header; eof becomes 1 once no
// matrix is left.
TEST(AmatBinaryNames, GetNameLeavesHeaderPendingAndReportsEnd) {
    std::string path = scratch("g.mat");
    double one = 1;
    ASSERT_EQ(amatWrite(path.c_str(), amatBinary, matrixOf("first", 1, 1, doubleMatrix, &one)),
              0);
    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "NoClass", nullptr, &r), 0);
    int eof = -1;
    char* name = amatGetName(&r, &eof);
    ASSERT_STREQ(name, "first");
    EXPECT_EQ(eof, 0);
    std::free(name);  // the caller owns it; the pending read does not need it
    Owned m;
    // The matrix whose name was read ahead is still read in full.
    ASSERT_EQ(amatGetMatrix(&r, m.get()), 0) << errorText();
    EXPECT_STREQ(m->name, "first");
    EXPECT_EQ(amatGetName(&r, &eof), nullptr);
    EXPECT_EQ(eof, 1);
    // A pending header that is never consumed is released by the close.
    amatGetClose(&r);
    ASSERT_EQ(amatGetOpen(path.c_str(), "NoClass", nullptr, &r), 0);
    name = amatGetName(&r, &eof);
    std::free(name);
    amatGetClose(&r);
}

// Code 4 with "Unexpected null-pointer" is the answer to a null file; the calls without a return
// value only need to return without crashing.
TEST(AmatNullArguments, ReportUnexpectedNullPointer) {
    AmatMatrix m;
    amatInit(&m);
    EXPECT_EQ(amatGetMatrix(nullptr, &m), 4);
    EXPECT_EQ(errorText(), "Unexpected null-pointer");
    AmatWriteFile w;
    // A zeroed write file has no open stream, and amatPutMatrix also answers it with code 4.
    std::memset(static_cast<void*>(&w), 0, sizeof w);
    EXPECT_EQ(amatPutMatrix(&w, m), 4);
    EXPECT_EQ(amatGetOpen(nullptr, "NoClass", nullptr, nullptr), 4);
    EXPECT_EQ(amatGetClass(nullptr), nullptr);
    EXPECT_EQ(amatPutRclose(nullptr), 0);
    amatInit(nullptr);
    amatDel(nullptr);
    amatGetClose(nullptr);
    AmatMatrix* fresh = amatNew();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->data, nullptr);
    // amatDel releases the contents; the AmatMatrix from amatNew is itself freed with free.
    amatDel(fresh);
    std::free(fresh);
}

// Write errors give code 1: a void matrix, the unknown type 12, and a path under a missing
// directory.
TEST(AmatWriteErrors, VoidAndUnknownTypesAreRefused) {
    std::string path = scratch("v.mat");
    AmatWriteFile w;
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, binNormal, "", nullptr, nullptr, &w), 0);
    EXPECT_EQ(amatPutMatrix(&w, matrixOf("v", 1, 1, voidMatrix, nullptr)), 1);
    EXPECT_NE(errorText().find("matrix.type = voidMatrix"), std::string::npos);
    EXPECT_EQ(amatPutMatrix(&w, matrixOf("u", 1, 1, 12, nullptr)), 1);
    EXPECT_NE(errorText().find("(matrix.type = 12)"), std::string::npos);
    amatPutClose(&w);
    EXPECT_EQ(amatPutOpen((scratch("no") + "/dir/x.mat").c_str(), amatBinary, binNormal, "", nullptr,
                          nullptr, &w),
              1);
    EXPECT_NE(errorText().find("Error opening file"), std::string::npos);
}

}  // namespace

namespace {

// Inputs found by the fuzz target that once made the reader allocate
// gigabytes: dimensions of matrices without elements are bounded too.
TEST(AmatFuzzRegressions, InputsReadWithBoundedStorage) {
    std::filesystem::path dir =
        std::filesystem::path(KRT_TEST_SOURCE_DIR) / "runtime/base/data/amat_fuzz";
    int files = 0;
    // Each stored input is read under three presets; a file that does not open is skipped.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        for (int preset : {int(voidMatrix), int(doubleRowMatrix), int(integerMatrix)}) {
            AmatReadFile r;
            if (amatGetOpen(entry.path().c_str(), "NoClass", nullptr, &r) != 0) continue;
            int rc = 0;
            // At most 64 matrices per file; the loop stops at the first nonzero code, whether end
            // or error.
            for (int k = 0; k < 64 && rc == 0; ++k) {
                Owned m;
                m->type = preset;
                rc = amatGetMatrix(&r, m.get());
                // A matrix with rows but no columns holds no elements, so its row count is the
                // only size left to bound; 1 << 24 is 16777216.
                if (rc == 0 && m->nrow > 0 && m->ncol == 0) {
                    EXPECT_LE(m->nrow, 1 << 24);
                }
            }
            amatGetClose(&r);
        }
    }
    // This guards against an empty directory, which would let the loop pass without checking
    // anything.
    EXPECT_GT(files, 0);
}

TEST(AmatBinaryMalformed, MatricesWithoutElementsHaveBoundedRowCounts) {
    const std::string name2("a\0", 2);
    Owned m;
    m->type = doubleRowMatrix;
    // 0 rows by 184549377 columns has no elements and is accepted under a row preset.
    EXPECT_EQ(readInto(binHeader(0, 0, 184549377, 2, name2), m.get()), 0) << errorText();
    Owned c;
    // INT32_MAX char rows without elements exceed the bound of 16777216 rows, so this is a format
    // error.
    EXPECT_EQ(readInto(binHeader(51, INT32_MAX, 0, 2, name2), c.get()), 4);
    EXPECT_NE(errorText().find("without elements is larger than 16777216"), std::string::npos);
    Owned e;  // 1000 empty char rows at the end of a file are fine
    ASSERT_EQ(readInto(binHeader(51, 1000, 0, 2, name2), e.get()), 0) << errorText();
    EXPECT_EQ(e->nrow, 1000);
    // Rows without text come back as null pointers, up to the last one.
    EXPECT_EQ(e.row(999), nullptr);
}

}  // namespace

namespace {

// Peak resident memory (KiB) that fn adds, measured in a child process.
long addedPeakKiB(const std::function<void()>& fn) {
    // The pipe carries one long from the child to the parent.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    // Only the child runs fn, so the memory fn takes, and the peak it reaches, never enter the
    // test process.
    if (pid == 0) {
        close(fds[0]);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        fn();
        getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is a peak, so the difference counts only growth beyond the peak the child had
        // before fn.
        const long added = after.ru_maxrss - before.ru_maxrss;
        (void)!write(fds[1], &added, sizeof added);
        // _exit leaves without running exit handlers or destructors inherited from the test
        // process.
        _exit(0);
    }
    close(fds[1]);
    long added = -1;
    // -1 reports any failure: no pipe, or fewer bytes than a long.
    if (read(fds[0], &added, sizeof added) != static_cast<ssize_t>(sizeof added)) added = -1;
    close(fds[0]);
    int status = 0;
    // Waiting reaps the child so that no zombie process remains.
    waitpid(pid, &status, 0);
    return added;
}

// The class matrix of a transposed trajectory file.
std::string binTransClass() {
    // The rows are class, version, an empty description and the format; "Atrajectory" sets the
    // width to 11.
    const char* rows[4] = {"Atrajectory", "1.1", "", "binTrans"};
    std::string data;
    // For each column j, the rows in turn, with short rows padded by blanks: the column-major 4 x
    // 11 text that follows the header.
    for (int j = 0; j < 11; ++j)
        for (const char* r : rows) data.push_back(j < static_cast<int>(std::strlen(r)) ? r[j] : ' ');
    return binHeader(51, 4, 11, 7, std::string("Aclass\0", 7)) + data;
}

}  // namespace

// Files of a few dozen bytes whose headers declare millions of rows without
// elements (found by fuzzing): neither the matrix reader nor the trajectory
// reader may spend memory on rows the file does not hold.
TEST(AmatFuzzRegressions, DeclaredRowsWithoutElementsCostNoMemory) {
    // Rows stored one by one took 135 MiB for 16,777,215 rows; an untouched
    // row table takes none (AddressSanitizer's shadow of it about 17 MiB a matrix).
    constexpr long kMostAddedKiB = 48 * 1024;
    // Each case is a bare header: no element bytes follow the declared rows.
    const std::string name("data\0", 5), text("name\0", 5), description("description\0", 12);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"integer matrix 16777215 x 0", binHeader(20, 16777215, 0, 5, name)},
        {"double matrix 16777215 x 0", binHeader(0, 16777215, 0, 5, name)},
        {"char matrix 16777215 x 0", binHeader(51, 16777215, 0, 5, text)},
        {"char matrix 4194528 x 0 (64-bit codes)", binHeader(1, 4194528, 0, 12, description)},
        {"transposed char matrix 0 x 16777215", binTransClass() + binHeader(51, 0, 16777215, 5, text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch("declared.mat");
        writeBytes(path, c.bytes);
        // Every file is opened with both classes under four presets; an open whose class does not
        // match is skipped.
        for (int preset : {int(voidMatrix), int(charMatrix), int(realRowMatrix), int(doubleRowMatrix)}) {
            const long kib = addedPeakKiB([&] {
                for (const char* cls : {"NoClass", "Atrajectory"}) {
                    AmatReadFile r;
                    if (amatGetOpen(path.c_str(), cls, nullptr, &r) != 0) continue;
                    Owned m;
                    m->type = preset;
                    amatGetMatrix(&r, m.get());
                    amatGetClose(&r);
                }
            });
            // -1 would mean the child's measurement failed.
            EXPECT_GE(kib, 0);
            EXPECT_LT(kib, kMostAddedKiB) << "matrix reader, preset " << preset;
        }
        // The trajectory reader runs for each precision value from 0 to 3, and its result is freed
        // inside the child.
        for (int precision = 0; precision < 4; ++precision) {
            const long kib = addedPeakKiB([&] { krt::atrajFree(krt::atrajRead(path.c_str(), precision)); });
            EXPECT_GE(kib, 0);
            EXPECT_LT(kib, kMostAddedKiB) << "trajectory reader, precision " << precision;
        }
    }
}
