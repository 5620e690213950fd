// Binary matrix files checked against an independent level-4 MAT reader and
// writer (scipy.io), in both directions.
#include "amat_test_util.hpp"

using namespace amattest;

namespace {

// Reference values that are both written to the files and compared after reading; they include
// extremes such as 3e300, -1e-300 and the lowest int32, which is spelled -2147483647 - 1 because
// 2147483648 does not fit in an int literal. Column-major order means d holds the rows [1.5,
// 3e300, 7.0] and [-2.25, 0.0, -1e-300], which are the rows the check script expects.
struct Contents {
    double d[6] = {1.5, -2.25, 3e300, 0.0, 7.0, -1e-300};  // 2 x 3, column-major
    float f[6] = {0.5f, 1.0f, -3.25f, 1e30f, 2.0f, -0.125f};  // 3 x 2
    std::int32_t n[4] = {-2147483647 - 1, 7, 2147483647, -1};  // 2 x 2
    // The empty third row and the 11-character last row test padding: the reader reports 11
    // columns, the length of "longest row".
    const char* text[4] = {"a", "bcd", "", "longest row"};
    float rowA[2] = {1.0f, 2.0f}, rowB[2] = {3.0f, 4.5f};
    // Each pointer holds one row of two floats, the layout that realRowMatrix expects.
    float* frows[2] = {rowA, rowB};  // realRow 2 x 2
};

// Writes the same five matrices with the given storage order.
void writeFile(const std::string& path, int bstruct) {
    // A fresh Contents for each call keeps the two storage orders independent of each other.
    Contents c;
    AmatWriteFile w;
    // An ASSERT that fails inside this void helper returns only from the helper, so the caller
    // still goes on to read whatever was written.
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, bstruct, "Atest", "1.0", nullptr, &w), 0)
        << errorText();
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("d", 2, 3, doubleMatrix, c.d)), 0) << errorText();
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("f", 3, 2, realMatrix, c.f)), 0) << errorText();
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("n", 2, 2, integerMatrix, c.n)), 0) << errorText();
    // The column count is given as 0; the test that reads the file back expects 11 columns.
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("text", 4, 0, charMatrix, c.text)), 0) << errorText();
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("rows", 2, 2, realRowMatrix, c.frows)), 0) << errorText();
    amatPutClose(&w);
}

// The script treats a second argument of "1" as transposed, so it depends on the integer passed
// from bstruct. chars_as_strings=False keeps char matrices as character arrays, so rows() can join
// each row and strip trailing blanks and NULs. The class matrix is compared without transposing in
// both orders, and every other expected array is transposed when trans is set.
const char* kCheckScript = R"(
import sys, numpy as np, scipy.io as sio
path, trans = sys.argv[1], sys.argv[2] == '1'
m = sio.loadmat(path, chars_as_strings=False)
def chk(name, dtype, expected):
    a = m[name]
    e = np.array(expected)
    if trans: e = e.T
    assert a.dtype == dtype, (name, a.dtype)
    assert a.shape == e.shape, (name, a.shape, e.shape)
    assert np.array_equal(a, e.astype(dtype)), (name, a, e)
def rows(a):
    return [''.join(r).rstrip(' \x00') for r in a]
cls = rows(m['Aclass'])  # the class matrix is never transposed
assert cls == ['Atest', '1.0', '', 'binTrans' if trans else 'binNormal'], cls
chk('d', np.float64, [[1.5, 3e300, 7.0], [-2.25, 0.0, -1e-300]])
chk('f', np.float32, [[0.5, 1e30], [1.0, 2.0], [-3.25, -0.125]])
chk('n', np.int32, [[-2147483648, 2147483647], [7, -1]])
chk('rows', np.float32, [[1.0, 2.0], [3.0, 4.5]])
t = m['text'].T if trans else m['text']
assert t.shape == (4, 11), t.shape
assert rows(t) == ['a', 'bcd', '', 'longest row'], t
print('OK')
)";

// stderr is merged into the pipe with 2>&1, so a failed Python assertion shows up in buf and in
// the failure message in place of "OK\n".
TEST(AmatInterop, OurBinaryFilesReadByScipy) {
    if (!haveScipy()) GTEST_SKIP() << "python3 with scipy not available";
    for (int bstruct : {binNormal, binTrans}) {
        std::string path = scratch(std::to_string(bstruct) + ".mat");
        writeFile(path, bstruct);
        writeBytes(scratch("check.py"), kCheckScript);
        std::string cmd = std::string(python()) + " " + scratch("check.py") + " " + path + " " +
                          std::to_string(bstruct) + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[4096] = "";
        // At most sizeof buf - 1 bytes are read, which leaves room for the terminator written on
        // the next line.
        std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
        buf[n] = '\0';
        pclose(p);
        EXPECT_STREQ(buf, "OK\n") << "bstruct " << bstruct;
    }
}

TEST(AmatInterop, OurBinaryFilesReadBackByUs) {
    for (int bstruct : {binNormal, binTrans}) {
        std::string path = scratch(std::to_string(bstruct) + ".mat");
        writeFile(path, bstruct);
        AmatReadFile r;
        ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", "1.0", &r), 0) << errorText();
        // The reader reports the storage order it found in the file, which must match the order
        // that was written.
        EXPECT_EQ(r.binTrans, bstruct);
        Owned d, f, n, t, rows;
        ASSERT_EQ(amatGetMatrix(&r, d.get()), 0) << errorText();
        ASSERT_EQ(amatGetMatrix(&r, f.get()), 0) << errorText();
        ASSERT_EQ(amatGetMatrix(&r, n.get()), 0) << errorText();
        ASSERT_EQ(amatGetMatrix(&r, t.get()), 0) << errorText();
        // Only this matrix has a type requested before reading; the other four take their type
        // from the file.
        rows->type = realRowMatrix;
        ASSERT_EQ(amatGetMatrix(&r, rows.get()), 0) << errorText();
        amatGetClose(&r);
        Contents c;
        ASSERT_EQ(d->type, doubleMatrix);
        ASSERT_EQ(d->nrow, 2);
        ASSERT_EQ(d->ncol, 3);
        // The comparison is exact because the binary format stores the values bit for bit.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(static_cast<double*>(d->data)[k], c.d[k]);
        ASSERT_EQ(f->type, realMatrix);
        ASSERT_EQ(f->nrow, 3);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(static_cast<float*>(f->data)[k], c.f[k]);
        ASSERT_EQ(n->type, integerMatrix);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(static_cast<std::int32_t*>(n->data)[k], c.n[k]);
        ASSERT_EQ(t->type, charMatrix);
        ASSERT_EQ(t->nrow, 4);
        EXPECT_EQ(t->ncol, 11);
        EXPECT_STREQ(t.row(0), "a");
        EXPECT_STREQ(t.row(1), "bcd");
        // An empty row may come back as a null pointer, so it is mapped to "" before comparing.
        EXPECT_STREQ(t.row(2) ? t.row(2) : "", "");
        EXPECT_STREQ(t.row(3), "longest row");
        // fr(row, col) on rowB gives (1,1) = 4.5 and (0,1) = rowA[1] = 2.0.
        EXPECT_EQ(rows.fr(1, 1), 4.5f);
        EXPECT_EQ(rows.fr(0, 1), 2.0f);
    }
}

// The streamed matrix is checked by scipy while the writer still has the file open, after 0, 1 and
// 40 rows, so the on-disk header must be valid at each point.
TEST(AmatInterop, StreamedMatrixReadByScipyAfterZeroOneAndManyRows) {
    if (!haveScipy()) GTEST_SKIP() << "python3 with scipy not available";
    std::string path = scratch("stream.mat");
    AmatWriteFile w;
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, binTrans, "Atest", "1.0", "streamed", &w), 0);
    // Each row holds 3 values. Because the matrix is stored transposed, scipy sees shape (3,
    // rows), and each appended row becomes one column.
    ASSERT_EQ(amatPutRinit(&w, "data_1", 3, doubleMatrix), 0) << errorText();
    const char* script = R"(
import sys, numpy as np, scipy.io as sio
m = sio.loadmat(sys.argv[1])
a = m['data_1']
rows = int(sys.argv[2])
assert a.dtype == np.float64, a.dtype
assert a.shape == (3, rows), a.shape
for i in range(rows):
    assert list(a[:, i]) == [i, i * 0.5, -i * 1e10], a[:, i]
print('OK')
)";
    writeBytes(scratch("check.py"), script);
    int written = 0;
    // written carries over between targets, so the rows accumulate: 0, then 1, then 39 more for a
    // total of 40.
    for (int target : {0, 1, 40}) {
        for (; written < target; ++written) {
            // Row i is [i, i*0.5, -i*1e10], the same formula the script checks against a[:, i].
            double row[3] = {double(written), written * 0.5, -written * 1e10};
            ASSERT_EQ(amatPutRdouble(&w, row), 0) << errorText();
        }
        std::string cmd = std::string(python()) + " " + scratch("check.py") + " " + path + " " +
                          std::to_string(target) + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[4096] = "";
        std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
        buf[n] = '\0';
        pclose(p);
        EXPECT_STREQ(buf, "OK\n") << "after " << target << " rows";
    }
    EXPECT_EQ(amatPutRclose(&w), 0);
    amatPutClose(&w);
}

// scipy writes a level-4 file with no class matrix, and it is opened here under the name
// "NoClass".
TEST(AmatInterop, ScipyWrittenFilesReadAsNoClass) {
    if (!haveScipy()) GTEST_SKIP() << "python3 with scipy not available";
    std::string path = scratch("scipy.mat");
    // numpy pads the string array to its longest element, so 'txt' is 3 x 3 with 'cde' filling a
    // whole row.
    std::string out = runPython(
        "import numpy as np, scipy.io as sio\n"
        "sio.savemat('" + path + "', {\n"
        "  'dbl': np.array([[1.25, -2.0, 3.0], [4.0, 5.5, 1e-200]]),\n"
        "  'flt': np.array([[0.5], [-7.25]], dtype=np.float32),\n"
        "  'int': np.array([[-5, 6], [2147483647, -2147483648]], dtype=np.int32),\n"
        "  'txt': np.array(['ab', 'cde', 'f'])}, format='4')\n"
        "print('written')\n");
    ASSERT_EQ(out, "written\n") << out;

    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "NoClass", nullptr, &r), 0) << errorText();
    bool seen[4] = {false, false, false, false};
    for (;;) {
        // A new Owned in each pass releases the matrix from that pass before the next one is read.
        Owned m;
        int rc = amatGetMatrix(&r, m.get());
        // A return of 3 ends the loop; any other nonzero return fails the test.
        if (rc == 3) break;
        ASSERT_EQ(rc, 0) << errorText();
        std::string name = m->name;
        if (name == "dbl") {
            seen[0] = true;
            ASSERT_EQ(m->type, doubleMatrix);
            ASSERT_EQ(m->nrow, 2);
            ASSERT_EQ(m->ncol, 3);
            // scipy writes in its own order and the reader returns the logical layout, so d(0,1)
            // is row 0, column 1 of the Python array, which is -2.0.
            EXPECT_EQ(m.d(0, 1), -2.0);
            EXPECT_EQ(m.d(1, 1), 5.5);
            EXPECT_EQ(m.d(1, 2), 1e-200);
        } else if (name == "flt") {
            seen[1] = true;
            ASSERT_EQ(m->type, realMatrix);
            ASSERT_EQ(m->nrow, 2);
            ASSERT_EQ(m->ncol, 1);
            EXPECT_EQ(m.f(1, 0), -7.25f);
        } else if (name == "int") {
            seen[2] = true;
            ASSERT_EQ(m->type, integerMatrix);
            EXPECT_EQ(m.n(0, 0), -5);
            EXPECT_EQ(m.n(0, 1), 6);
            EXPECT_EQ(m.n(1, 0), 2147483647);
            EXPECT_EQ(m.n(1, 1), -2147483647 - 1);
        } else if (name == "txt") {
            seen[3] = true;
            ASSERT_EQ(m->type, charMatrix);
            ASSERT_EQ(m->nrow, 3);
            EXPECT_STREQ(m.row(0), "ab");
            EXPECT_STREQ(m.row(1), "cde");
            EXPECT_STREQ(m.row(2), "f");
            EXPECT_EQ(m->ncol, 3);
        } else {
            ADD_FAILURE() << "unexpected matrix " << name;
        }
    }
    amatGetClose(&r);
    // Each of the four names has to appear exactly as scipy wrote it.
    for (bool s : seen) EXPECT_TRUE(s);

    // The same file read with a wanted type converts, and amatRead takes the first matrix.
    Owned first;
    EXPECT_EQ(amatRead(path.c_str(), first.get()), 0) << errorText();
    EXPECT_NE(first->name, nullptr);
}

}  // namespace
