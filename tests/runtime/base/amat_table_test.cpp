// Tables of matrices (amatReadAll, amatWriteAll) and the text-matrix helpers.
#include "amat_test_util.hpp"

using namespace amattest;

namespace {

// The table of the tests: a required 5 x 1 integer matrix with storage,
// a char matrix of names, and a double matrix whose rows follow the names.
struct Table {
    // Caller-owned storage for the fixed 5 x 1 counts matrix. The reader fills it in place, so
    // ReadsLinkedDimensions finds the file's last count, 5, in ints[4].
    std::int32_t ints[5] = {};
    AmatMatrix counts, names, values;
    // One entry per matrix the reader accepts. An entry's position is the index that error texts
    // use, as in "m[2]" for values.
    AmatWanted wanted[3];
    Table() {
        amatInitValue(const_cast<char*>("counts"), 5, 1, integerMatrix, ints, &counts);
        // Names and values start without storage. Whatever the reader allocates for them is
        // released by the destructor.
        amatInitValue(const_cast<char*>("names"), 0, 0, charMatrix, nullptr, &names);
        // Values fixes 2 columns and leaves its row count open, to be taken from the names entry.
        amatInitValue(const_cast<char*>("values"), 0, 2, doubleMatrix, nullptr, &values);
        wanted[0] = {&counts, 1, 0, 0, 0, 0, 0};
        wanted[1] = {&names, 1, 0, 0, 0, 0, 0};
        wanted[2] = {&values, 0, 1, 0, 1, 0, 0};  // rows = rows of entry 1
    }
    ~Table() {
        // Char rows are freed one by one through amatTextDel, so nrow must still match the number
        // of rows allocated.
        amatTextDel(static_cast<char**>(names.data), names.nrow);
        std::free(values.data);
    }
};

// Writes a text file with the given matrices through amatWriteAll.
void writeTable(const std::string& path, int nvalues, bool extra, int countRows = 5) {
    std::int32_t counts[5] = {1, 2, 3, 4, 5};
    const char* names[3] = {"x", "y", "z"};
    double values[6] = {1, 2, 3, 4, 5, 6};
    const char* comments[3] = {"row x", "row y", "row z"};
    // A countRows of 0 writes counts as an empty matrix, which the reader then treats as a missing
    // required matrix.
    AmatMatrix mc = matrixOf("counts", countRows, 1, integerMatrix, counts);
    AmatMatrix mn = matrixOf("names", 3, 0, charMatrix, names);
    // nvalues 3 matches the 3 names, while nvalues 2 breaks the row link. The 6 doubles are
    // column-major, so 2 rows use only the first 4.
    AmatMatrix mv = matrixOf("values", nvalues, 2, doubleMatrix, values);
    // stray is written only when extra is set, giving the reader a matrix that no entry asks for.
    AmatMatrix mx = matrixOf("stray", 1, 1, doubleMatrix, values);
    // Values gets three row comments, one after each row. Counts gets a header comment whose
    // leading newline leaves a blank line before it.
    AmatWriteItem items[4] = {{&mc, 0, nullptr, "\n# counts"},
                              {&mn, 0, nullptr, nullptr},
                              {&mv, 3, comments, nullptr},
                              {&mx, 0, nullptr, nullptr}};
    // A failed ASSERT inside a void helper only returns from the helper; the calling test goes on
    // and then fails at the read.
    ASSERT_EQ(amatWriteAll(path.c_str(), amatText, "Atable", "1.0", "test table", items,
                           extra ? 4 : 3),
              0)
        << errorText();
}

TEST(AmatTable, ReadsLinkedDimensions) {
    std::string path = scratch("t.txt");
    writeTable(path, 3, false);
    Table t;
    // Class "Atable" and version "1.0" match what writeTable put on file.
    ASSERT_EQ(amatReadAll(path.c_str(), "Atable", "1.0", t.wanted, 3), 0) << errorText();
    for (const AmatWanted& w : t.wanted) EXPECT_EQ(w.present, 1);
    EXPECT_EQ(t.ints[4], 5);
    EXPECT_EQ(t.names.nrow, 3);
    EXPECT_STREQ(static_cast<char**>(t.names.data)[2], "z");
    EXPECT_EQ(t.values.nrow, 3);
    // Values is 3 x 2 and column-major, so row 2, column 1 sits at 2 + 1 * 3 = 5, which holds the
    // sixth written value, 6.
    EXPECT_EQ(static_cast<double*>(t.values.data)[5], 6);
    // A row comment follows its row as two blanks and "# ".
    EXPECT_NE(readBytes(path).find("  # row z\n"), std::string::npos);
}

struct TableCase {
    const char* label;
    int nvalues;
    bool extra;
    int countRows;
    const char* message;
};

TEST(AmatTable, TableErrorsGiveCodeFive) {
    // Each case breaks one table rule, and every one must give code 5 together with the quoted
    // error text.
    const TableCase cases[] = {
        {"one row fewer", 2, false, 5,
         "because row dimension does not agree with row dimension of\nmatrix \"names(3,"},
        {"unexpected matrix", 3, true, 5, "Matrix \"stray\" is not expected on file"},
        {"required with zero rows", 3, false, 0, "Matrix \"counts\" has to be present"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = scratch("t.txt");
        writeTable(path, c.nvalues, c.extra, c.countRows);
        // A fresh Table for each case, so every read starts with empty names and values and frees
        // what it allocated.
        Table t;
        EXPECT_EQ(amatReadAll(path.c_str(), "Atable", "1.0", t.wanted, 3), 5);
        EXPECT_NE(errorText().find(c.message), std::string::npos) << errorText();
    }
}

TEST(AmatTable, ProgrammingErrorsAndOpenCodes) {
    std::string path = scratch("t.txt");
    writeTable(path, 3, false);
    {
        Table t;
        t.counts.data = nullptr;  // 5 x 1 fixed without storage
        EXPECT_EQ(amatReadAll(path.c_str(), "Atable", "1.0", t.wanted, 3), 5);
        EXPECT_NE(errorText().find("without providing storage"), std::string::npos);
    }
    {
        Table t;
        t.values.nrow = 3;  // rowDim > 0 needs nrow 0
        // Storage from malloc, so the destructor's free is valid for it.
        t.values.data = std::malloc(6 * sizeof(double));
        EXPECT_EQ(amatReadAll(path.c_str(), "Atable", "1.0", t.wanted, 3), 5);
        EXPECT_NE(errorText().find("m[2].matrix.nrow = 3 (!= 0)"), std::string::npos);
    }
    {
        Table t;
        // 7 points past the three entries.
        t.wanted[2].rowIndex = 7;
        EXPECT_EQ(amatReadAll(path.c_str(), "Atable", "1.0", t.wanted, 3), 5);
        EXPECT_NE(errorText().find("Index rowIndex/colIndex (= 7)"), std::string::npos);
    }
    Table t;
    // A version other than the file's gives 3, which differs from the 5 of the table errors.
    EXPECT_EQ(amatReadAll(path.c_str(), "Atable", "2.0", t.wanted, 3), 3);
}

TEST(AmatTextHelpers, FindRemembersPositionAndWraps) {
    const char* rows[4] = {"a", nullptr, "c", "d"};
    AmatMatrix m = matrixOf("n", 4, 1, charMatrix, rows);
    // Each hit is stored in rowsRead, and the next search starts after it. The null row is passed
    // over.
    EXPECT_EQ(amatTextFind(&m, "a"), 0);
    EXPECT_EQ(amatTextFind(&m, "c"), 2);
    EXPECT_EQ(m.rowsRead, 2);
    EXPECT_EQ(amatTextFind(&m, "d"), 3);
    // Starting after row 3, the search wraps around to row 0.
    EXPECT_EQ(amatTextFind(&m, "a"), 0);  // wraps from the last row
    EXPECT_EQ(amatTextFind(&m, "zz"), -1);
    // A miss returns -1 and resets rowsRead to 0.
    EXPECT_EQ(m.rowsRead, 0);
    EXPECT_EQ(amatTextFind(&m, nullptr), -1);
}

TEST(AmatTextHelpers, IndexFindsEveryPresentName) {
    const char* ab[2] = {"a", "b"};
    const char* ba[2] = {"b", "a"};
    const char* aa[2] = {"a", "a"};
    const char* ax[2] = {"a", "x"};
    AmatMatrix mab = matrixOf("AB", 2, 1, charMatrix, ab);
    AmatMatrix mba = matrixOf("BA", 2, 1, charMatrix, ba);
    AmatMatrix maa = matrixOf("AA", 2, 1, charMatrix, aa);
    AmatMatrix max = matrixOf("AX", 2, 1, charMatrix, ax);
    // The result holds one index per row of the second matrix, giving that name's row in the
    // first: "a" is row 1 of BA and "b" is row 0. The array comes from malloc and is released with
    // free.
    int* r = amatTextIndex(&mba, &mab, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 0);
    std::free(r);
    // The second "a" lies before the start row; the search wraps fully.
    r = amatTextIndex(&mab, &maa, 1);
    ASSERT_NE(r, nullptr) << errorText();
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0);
    std::free(r);
    // With a last argument of 0, a name that is not found gives -1. With 1, the call instead
    // returns null and sets an error text.
    r = amatTextIndex(&mab, &max, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[1], -1);
    std::free(r);
    EXPECT_EQ(amatTextIndex(&mab, &max, 1), nullptr);
    EXPECT_EQ(errorText(), "Name \"x\" in matrix \"AX\" is unknown.\n");
}

TEST(AmatTextHelpers, GenerateAndResize) {
    // Generated names are the prefix plus the 1-based row number: row 0 is "u1" and row 9 is
    // "u10".
    char** t = amatTextGen("u", 10);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t[0], "u1");
    EXPECT_STREQ(t[9], "u10");
    amatTextDel(t, 10);

    t = amatTextGen("x", 3);
    std::free(t[1]);
    // Rows are heap strings that the library frees, so a replacement must also come from malloc,
    // as strdup's result does.
    t[1] = strdup("kept");
    // Growing keeps the existing rows and generates names for the new ones from their row numbers,
    // so rows 3 and 4 become "x4" and "x5".
    t = amatTextResize(t, 3, 5, "x");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t[1], "kept");
    EXPECT_STREQ(t[3], "x4");
    EXPECT_STREQ(t[4], "x5");
    // Resizing to the same count returns the same array.
    EXPECT_EQ(amatTextResize(t, 5, 5, "x"), t);
    t = amatTextResize(t, 5, 2, "x");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t[1], "kept");
    // After shrinking, only 2 rows remain to free.
    amatTextDel(t, 2);
}

}  // namespace
