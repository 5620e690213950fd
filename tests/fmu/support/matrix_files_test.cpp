// Matrix files of model functions: what they write is read back by the
// run-time's reader and by scipy, appends keep every other matrix of a file,
// failures give their messages and leave no file open and no matrix behind,
// and an append to a file that cannot be read leaves it as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fmu/support/integer_arrays.hpp"
#include "fmu/support/matrix_files.hpp"
#include "fmu/support/model_strings.hpp"
#include "fmu/support/real_arrays.hpp"
#include "fmu/support/string_arrays.hpp"
#include "runtime/base/amat.hpp"
#include "tests/fmu/support/model_code_fixture.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

using namespace altivex;
using krt_test::readAll;
using krt_test::runPython;
using krt_test::scratchPath;
using krt_test::writeAll;
using fmutest::capturedLines;
using fmutest::runTrapped;

// Counts the entries of /proc/self/fd, Linux's list of open descriptors. The iterator's own
// descriptor is counted too, which cancels out when two counts are compared.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The sorted file names of dir, used to show that a call left no extra file behind.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes doubles column-major as binary level-4 matrices through the
// run-time's writer (an independent path from the model functions).
void writeDoubles(const std::string& file, const std::vector<std::pair<std::string, std::vector<double>>>& ms) {
    // Each vector is stored as a 1 x n double matrix under its name.
    AmatWriteFile f;
    ASSERT_EQ(amatPutOpen(file.c_str(), amatBinary, binNormal, "", "", "", &f), 0);
    for (const auto& [name, values] : ms) {
        AmatMatrix m;
        amatInitValue(const_cast<char*>(name.c_str()), 1, static_cast<int>(values.size()), doubleMatrix,
                      const_cast<double*>(values.data()), &m);
        ASSERT_EQ(amatPutMatrix(&f, m), 0);
    }
    amatPutClose(&f);
}

// name, nrow, ncol and elements (as doubles, column-major) of every matrix.
struct Stored {
    std::string name;
    int nrow, ncol, type;
    std::vector<double> values;
    bool operator==(const Stored&) const = default;
};

// Returns an empty list when the file cannot be opened, and stops at the first matrix that cannot
// be read. Integer data is widened to double, and each matrix is freed with amatDel after copying.
std::vector<Stored> readBack(const std::string& file) {
    std::vector<Stored> out;
    AmatReadFile f;
    if (amatGetOpen(file.c_str(), "NoClass", nullptr, &f) != 0) return out;
    for (;;) {
        AmatMatrix m;
        amatInit(&m);
        if (amatGetMatrix(&f, &m) != 0) break;
        Stored s{m.name, m.nrow, m.ncol, m.type, {}};
        for (int k = 0; k < m.nrow * m.ncol && m.type != charMatrix; ++k)
            s.values.push_back(m.type == doubleMatrix ? static_cast<double*>(m.data)[k]
                                                      : static_cast<std::int32_t*>(m.data)[k]);
        out.push_back(s);
        amatDel(&m);
    }
    amatGetClose(&f);
    return out;
}

class MatrixFilesTest : public fmutest::ModelCodeTest {
protected:
    // The report of a failing call (see ModelCodeTest::failure), checking that
    // it left no descriptor open.
    template <class F>
    std::string failureClosing(F&& fn) {
        // The descriptor count is taken before the call so a file left open shows up as a
        // difference.
        const int before = openDescriptors();
        const std::string text = failure(fn);
        EXPECT_EQ(openDescriptors(), before) << text;
        return text;
    }
};

TEST_F(MatrixFilesTest, WrittenMatricesReadBackTransposedByOurReaderAndScipy) {
    static std::string file;
    file = scratchPath("m.mat");
    static RealArray a;
    // Six values 1 to 6, reused below as a 2 x 3 view and as a 3 x 2 view.
    a = RealVectorLiteral(6, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
    ASSERT_EQ(runTrapped([] {
                  // The view reads the six values row-major as [[1, 2, 3], [4, 5, 6]].
                  const RealArray m = RealArrayView(a.data, 2, 2, 3);
                  // A result of 1 marks success. The last argument is 0 here, whereas the append
                  // tests pass 1.
                  EXPECT_EQ(writeRealMatrix(file.c_str(), "A", m, 0), 1);
              }),
              0);
    // Stored column by column under nrow 2, ncol 3.
    EXPECT_EQ(readBack(file), (std::vector<Stored>{{"A", 2, 3, doubleMatrix, {1, 4, 2, 5, 3, 6}}}));
    static RealArray r;
    // Reading back with the sizes 2 x 3 restores the row-major order 1 to 6.
    ASSERT_EQ(runTrapped([] { r = readRealMatrix(file.c_str(), "A", 2, 3); }), 0);
    ASSERT_EQ(r.ndims, 2);
    EXPECT_EQ(std::vector<double>(r.data, r.data + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    // Mixed items, each read back by the model's readers.
    static std::string mixed;
    mixed = scratchPath("mixed.mat");
    ASSERT_EQ(runTrapped([] {
                  const IntegerArray iv = IntegerVectorLiteral(3, 7, 8, 9);
                  const RealArray rm = RealArrayView(a.data, 2, 3, 2);
                  const StringArray sv = StringVectorLiteral(2, const_cast<char*>("ab"), const_cast<char*>("cde"));
                  // The count 6 is followed, per item, by a name, two numbers and a value: scalars
                  // are passed by value and arrays by pointer. The second number matches each
                  // item's ndims: 0 for scalars, 1 for iv and sv, 2 for rm.
                  writeMatrices(mixed.c_str(), 6, "n", 1, 0, 42, "x", 3, 0, 2.5, "s", 4, 0, "hello", "iv", 1, 1, &iv,
                                "rm", 3, 2, &rm, "sv", 4, 1, &sv);
              }),
              0);
    struct Got {
        int n, i0, i2;
        double x, rm01, rm20;
        std::string s, sv1;
        int rows, cols;
    };
    static Got g;
    ASSERT_EQ(runTrapped([] {
                  g.n = readIntegerScalar(mixed.c_str(), "n");
                  const IntegerArray iv = readIntegerArray(mixed.c_str(), "iv", 1);
                  g.i0 = iv.data[0];
                  g.i2 = iv.data[2];
                  g.x = readRealScalar(mixed.c_str(), "x");
                  const RealArray rm = readRealArray(mixed.c_str(), "rm", 2);
                  g.rm01 = rm.data[1];
                  // In the 3 x 2 view, data[4] is row 3, column 1, which holds 5.
                  g.rm20 = rm.data[4];
                  g.s = readStringScalar(mixed.c_str(), "s");
                  g.sv1 = readStringVector(mixed.c_str(), "sv", 1).data[1];
                  // readMatrixSize returns the rows and columns as a two-element Integer array.
                  const IntegerArray size = readMatrixSize(mixed.c_str(), "rm");
                  g.rows = size.data[0];
                  g.cols = size.data[1];
              }),
              0);
    EXPECT_EQ(g.n, 42);
    EXPECT_EQ(g.i0, 7);
    EXPECT_EQ(g.i2, 9);
    EXPECT_EQ(g.x, 2.5);
    EXPECT_EQ(g.rm01, 2.0);
    EXPECT_EQ(g.rm20, 5.0);
    EXPECT_EQ(g.s, "hello");
    EXPECT_EQ(g.sv1, "cde");
    EXPECT_EQ(g.rows, 3);
    EXPECT_EQ(g.cols, 2);

    std::string out;
    // Prints each non-metadata variable of both files, sorted by name, with its shape. Strings are
    // stripped of padding blanks and NULs.
    if (!runPython("import scipy.io\n"
                   "for f in ['" + file + "', '" + mixed + "']:\n"
                   "    d = scipy.io.loadmat(f)\n"
                   "    for k in sorted(x for x in d if not x.startswith('__')):\n"
                   "        v = d[k]\n"
                   "        print(k, v.shape, v.tolist() if v.dtype.kind != 'U' else [s.rstrip(' \\x00') for s in v])\n",
                   &out))
        GTEST_SKIP() << "no scipy";
    // scipy sees A as 2 x 3 with the model's rows. The vector iv is a 3 x 1 column, scalars are 1
    // x 1, and string items are plain string arrays.
    EXPECT_EQ(out,
              "A (2, 3) [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]\n"
              "iv (3, 1) [[7], [8], [9]]\n"
              "n (1, 1) [[42]]\n"
              "rm (3, 2) [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]\n"
              "s (1,) ['hello']\n"
              "sv (2,) ['ab', 'cde']\n"
              "x (1, 1) [[2.5]]\n");
}

TEST_F(MatrixFilesTest, ReadersOfTextFilesAndTheNamesList) {
    static std::string file;
    file = scratchPath("t.txt");
    // A "#1" header, then blocks of a type, a name with (rows, cols), and one line per row. D
    // appears twice with different sizes.
    writeAll(file,
             "#1\nint I(2,2)\n 1 2\n 3 4\n\nfloat F(1,2)\n 0.5 1.5\n\nchar C(2,3)\nab \nxyz\n\n"
             "double D(2,1)\n 7\n 8\n\ndouble D(1,1)\n 9\n");
    static StringArray names;
    static RealArray i, f, d;
    static StringArray c;
    ASSERT_EQ(runTrapped([] {
                  names = readMatrixNames(file.c_str());
                  i = readRealArray(file.c_str(), "I", 2);
                  f = readRealArray(file.c_str(), "F", 1);
                  d = readRealArray(file.c_str(), "D", 1);  // the first of the name
                  c = readStringVector(file.c_str(), "C", 1);
              }),
              0);
    // Both D blocks are listed, which gives 5 rows of a name and a type.
    ASSERT_EQ(names.dims[0], 5);
    std::vector<std::string> listed;
    // 10 = 5 rows times 2 columns, read row-major.
    for (int k = 0; k < 10; ++k) listed.push_back(names.data[k]);
    // int is reported as Integer, float and double as Real, and char as Unknown.
    EXPECT_EQ(listed, (std::vector<std::string>{"I", "Integer", "F", "Real", "C", "Unknown", "D", "Real", "D", "Real"}));
    EXPECT_EQ(std::vector<double>(i.data, i.data + 4), (std::vector<double>{1, 2, 3, 4}));
    // Asking for one dimension turns the 1 x 2 matrix into a vector.
    EXPECT_EQ(f.ndims, 1);
    EXPECT_EQ(std::vector<double>(f.data, f.data + 2), (std::vector<double>{0.5, 1.5}));
    // The first D, 2 x 1, holds 7 and 8.
    EXPECT_EQ(std::vector<double>(d.data, d.data + 2), (std::vector<double>{7, 8}));
    EXPECT_EQ(std::string(c.data[0]), "ab ");  // trailing blanks stay
    EXPECT_EQ(std::string(c.data[1]), "xyz");

    static StringArray none;
    const std::string empty = scratchPath("empty.mat");
    // A file with only the header holds no matrices.
    writeAll(empty, "#1\n");
    file = empty;
    ASSERT_EQ(runTrapped([] { none = readMatrixNames(file.c_str()); }), 0);
    // Even with no matrices the list stays two-dimensional, 0 x 2.
    EXPECT_EQ(none.ndims, 2);
    EXPECT_EQ(none.dims[0], 0);
    EXPECT_EQ(none.dims[1], 2);
}

TEST_F(MatrixFilesTest, ReadFailuresGiveTheirMessagesAndLeaveNothingOpen) {
    static std::string file, missing;
    file = scratchPath("f.mat");
    missing = scratchPath("none.mat");
    AmatWriteFile w;
    ASSERT_EQ(amatPutOpen(file.c_str(), amatBinary, binNormal, "", "", "", &w), 0);
    const double m32[6] = {1, 2, 3, 4, 5, 6};
    const std::int32_t one[1] = {5};
    const char* rows[1] = {"text"};
    AmatMatrix m;
    // M is a 3 x 2 double matrix, C a 1 x 4 text row and K a 1 x 1 integer.
    amatInitValue(const_cast<char*>("M"), 3, 2, doubleMatrix, const_cast<double*>(m32), &m);
    ASSERT_EQ(amatPutMatrix(&w, m), 0);
    amatInitValue(const_cast<char*>("C"), 1, 4, charMatrix, rows, &m);
    ASSERT_EQ(amatPutMatrix(&w, m), 0);
    amatInitValue(const_cast<char*>("K"), 1, 1, integerMatrix, const_cast<std::int32_t*>(one), &m);
    ASSERT_EQ(amatPutMatrix(&w, m), 0);
    amatPutClose(&w);

    const std::string noFile = "Not possible to open file \"" + missing + "\": No such file or directory\n";
    // A name that is not in the file makes the reader run on to the end of the file.
    const std::string noMatrix = "Error reading matrix header from file \"" + file + "\":\nEnd-Of-File reached.\n";
    const std::string mismatchedSize = "rows==amatrix.nrow && cols==amatrix.ncol";
    const std::string realTypes =
        "amatrix.type==doubleMatrix || amatrix.type==realMatrix || amatrix.type==integerMatrix";
    struct Case {
        const char* what;
        void (*call)();
        std::string message, condition;
    };
    // The integer readers and readStringVector report both a missing file and a missing matrix
    // with their own "Read of matrix failed" and the condition "found", instead of the file
    // message.
    const Case cases[] = {
        {"real matrix, no file", [] { readRealMatrix(missing.c_str(), "M", 3, 2); }, noFile, "ret==0"},
        {"size, no file", [] { readMatrixSize(missing.c_str(), "M"); }, noFile, "ret==0"},
        {"names, no file", [] { readMatrixNames(missing.c_str()); }, noFile, "ret==0"},
        {"real array, no file", [] { readRealArray(missing.c_str(), "M", 2); }, noFile, "ret==0"},
        {"integer array, no file", [] { readIntegerArray(missing.c_str(), "K", 2); }, "Read of matrix failed", "found"},
        {"string vector, no file", [] { readStringVector(missing.c_str(), "C", 1); }, "Read of matrix failed", "found"},
        {"real matrix, no matrix", [] { readRealMatrix(file.c_str(), "X", 3, 2); }, noMatrix, "ret<=1"},
        {"real scalar, no matrix", [] { readRealScalar(file.c_str(), "X"); }, noMatrix, "ret<=1"},
        {"string, no matrix", [] { readStringScalar(file.c_str(), "X"); }, noMatrix, "ret<=1"},
        {"integer, no matrix", [] { readIntegerScalar(file.c_str(), "X"); }, "Read of matrix failed", "found"},
        {"wrong size", [] { readRealMatrix(file.c_str(), "M", 2, 3); }, "Matrix dimension incorrect", mismatchedSize},
        {"text as real", [] { readRealArray(file.c_str(), "C", 2); }, "No string matrices allowed", realTypes},
        {"real as integer", [] { readIntegerArray(file.c_str(), "M", 2); }, "Integer matrix required",
         "amatrix.type==integerMatrix"},
        {"real as text", [] { readStringVector(file.c_str(), "M", 1); }, "Only string matrices allowed",
         "amatrix.type==charMatrix"},
        {"three dimensions", [] { readRealArray(file.c_str(), "M", 3); },
         "Current version can only read scalars, vectors, and matrices", "(ndims<=2)&&(ndims>=1)"},
        {"text matrix", [] { readStringVector(file.c_str(), "C", 2); }, "Current version can only read scalars and vectors",
         "(ndims<=1)&&(ndims>=1)"},
        {"not a vector", [] { readRealArray(file.c_str(), "M", 1); },
         "vector requires exactly one vector non-unit dimension", "!found_non_one"},
        {"not a scalar", [] { readRealScalar(file.c_str(), "M"); }, "scalar requires exactly one element",
         "RealNrElements(a)==1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureClosing(c.call), failed(c.message, c.condition)) << c.what;
}

TEST_F(MatrixFilesTest, ScratchOverflowWhileAMatrixIsHeldReleasesTheFileFirst) {
    static std::string file;
    file = scratchPath("big.mat");
    // V needs 64 reals, and the text matrix T needs 40 characters.
    writeDoubles(file, {{"V", std::vector<double>(64, 1.0)}});
    writeAll(scratchPath("t.txt"), "#1\nchar T(1,40)\n" + std::string(40, 'x') + "\n");
    static std::string text;
    text = scratchPath("t.txt");
    struct Case {
        const char* what;
        void (*call)();
        const char* message;
    };
    const Case cases[] = {
        {"reals",
         [] {
             // Filling the buffer up to 32 reals short makes the 64 values of V overflow while the
             // file is open.
             allocReals(kRealBufferSize - 32);
             readRealArray(file.c_str(), "V", 2);
         },
         "Out of memory for reals"},
        {"characters",
         [] {
             // With 20 characters left, T's 40 do not fit.
             allocStringChars(kCharBufferSize - 20);
             readStringVector(text.c_str(), "T", 1);
         },
         "Room to allocate string"},
    };
    for (const auto& c : cases) {
        // Because failureClosing compares descriptor counts, the file must already be closed when
        // the overflow is reported.
        const std::string report = failureClosing(c.call);
        EXPECT_NE(report.find(c.message), std::string::npos) << c.what << ": " << report;
        // Restores the marks and the stack so the next case starts with empty buffers.
        resetMarksAndStack();
    }
}

TEST_F(MatrixFilesTest, AppendKeepsEveryMatrixAndReplacesTheNamedOne) {
    const std::string dir = scratchPath("append");
    std::filesystem::remove_all(dir);  // left by an earlier run
    std::filesystem::create_directories(dir);
    static std::string file;
    file = dir + "/many.mat";
    std::vector<std::pair<std::string, std::vector<double>>> many;
    // 25 matrices M1 to M25, each 1 x 2 holding (k, -k).
    for (int k = 1; k <= 25; ++k) many.push_back({"M" + std::to_string(k), {double(k), double(-k)}});
    writeDoubles(file, many);
    static RealArray a;
    a = RealVectorLiteral(2, 10.0, 20.0);
    static const char* name;
    static int result;
    // name and result are static so the capture-free lambda can use them. The last argument, 1,
    // asks writeRealMatrix to append, and its return value is passed back.
    auto append = [&](const char* n) {
        name = n;
        EXPECT_EQ(runTrapped([] { result = writeRealMatrix(file.c_str(), name, RealArrayView(a.data, 2, 1, 2), 1); }), 0);
        return result;
    };

    // A new name keeps all 25 matrices in order and adds NEW at the end.
    ASSERT_EQ(append("NEW"), 1);
    std::vector<Stored> expected;
    for (const auto& [n, v] : many) expected.push_back({n, 1, 2, doubleMatrix, v});
    expected.push_back({"NEW", 1, 2, doubleMatrix, {10, 20}});
    EXPECT_EQ(readBack(file), expected);

    ASSERT_EQ(append("M7"), 1);  // replaced: dropped in place, the new one last
    // Index 6 is M7.
    expected.erase(expected.begin() + 6);
    expected.push_back({"M7", 1, 2, doubleMatrix, {10, 20}});
    EXPECT_EQ(readBack(file), expected);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"many.mat"});  // no temporary file left

    // Through a symbolic link: the file it names is replaced, the link stays.
    std::filesystem::create_symlink("many.mat", dir + "/link.mat");
    file = dir + "/link.mat";
    ASSERT_EQ(append("M1"), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    // M1 is rewritten at the end of the file the link points to.
    EXPECT_EQ(readBack(dir + "/many.mat").back(), (Stored{"M1", 1, 2, doubleMatrix, {10, 20}}));
    std::filesystem::remove(file);

    // A file that does not exist, and an empty one, get the new matrix alone.
    for (const std::string& fresh : {dir + "/fresh.mat", dir + "/empty.mat"}) {
        // empty.mat is created with zero bytes, while fresh.mat is never created.
        if (fresh.ends_with("empty.mat")) writeAll(fresh, "");
        file = fresh;
        ASSERT_EQ(append("Y"), 1) << fresh;
        EXPECT_EQ(readBack(fresh), (std::vector<Stored>{{"Y", 1, 2, doubleMatrix, {10, 20}}})) << fresh;
    }

    std::string out;
    file = dir + "/many.mat";
    if (!runPython("import scipy.io\nd = scipy.io.loadmat('" + file +
                       "')\nks = [k for k in d if not k.startswith('__')]\n"
                       "print(len(ks), d['M25'].tolist(), d['M7'].tolist())\n",
                   &out))
        GTEST_SKIP() << "no scipy";
    // The 25 matrices plus NEW give 26 names, and M7 holds the appended values.
    EXPECT_EQ(out, "26 [[25.0, -25.0]] [[10.0, 20.0]]\n");
}

TEST_F(MatrixFilesTest, AppendToAFileItCannotReadLeavesItUnchanged) {
    const std::string dir = scratchPath("corrupt");
    std::filesystem::remove_all(dir);  // left by an earlier run
    std::filesystem::create_directories(dir);
    const std::string good = dir + "/good.mat";
    writeDoubles(good, {{"A", {1, 2, 3}}, {"B", {4, 5, 6}}});
    const std::string whole = readAll(good);
    struct Case {
        const char* what;
        std::string contents;  // empty: a directory
    };
    // One case cuts the last 5 bytes off a valid file, and another adds bytes after the whole
    // file.
    const Case cases[] = {
        {"garbage text", "this is no matrix file\n"},
        {"truncated data", whole.substr(0, whole.size() - 5)},
        {"truncated header", whole + std::string("\x00\x00\x00\x00\x02", 5)},
        {"directory", ""},
    };
    for (const auto& c : cases) {
        static std::string file;
        file = dir + "/target";
        // Removes the target left by the previous case.
        std::filesystem::remove_all(file);
        if (c.contents.empty()) std::filesystem::create_directories(file + "/inside");
        else writeAll(file, c.contents);
        // The listing taken before the call shows afterwards that no temporary file remains.
        const auto listing = filesIn(dir);
        static int result;
        const int before = openDescriptors();
        capturedLines().clear();
        ASSERT_EQ(runTrapped([] {
                      const RealArray m = RealFillScalar(1.0, 2, 1, 1);
                      result = writeRealMatrix(file.c_str(), "A", m, 1);
                  }),
                  0)
            << c.what;
        // The call returns normally, with no model error, but reports 0 for the write that did not
        // happen.
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(openDescriptors(), before) << c.what;
        EXPECT_EQ(filesIn(dir), listing) << c.what;
        // The file's contents must be byte for byte what they were.
        if (!c.contents.empty()) EXPECT_EQ(readAll(file), c.contents) << c.what;
        else EXPECT_TRUE(std::filesystem::is_directory(file + "/inside"));
        ASSERT_FALSE(capturedLines().empty()) << c.what;
        // The last captured line has level 1 and names the unchanged file.
        EXPECT_EQ(capturedLines().back().level, 1) << c.what;
        EXPECT_NE(capturedLines().back().text.find("writeRealMatrix: file \"" + file + "\" is left unchanged:\n"),
                  std::string::npos)
            << c.what;
    }
}

TEST_F(MatrixFilesTest, WriteFailuresCloseTheFile) {
    static std::string file;
    file = scratchPath("w.mat");
    static std::string noDir;
    noDir = scratchPath("missing/w.mat");
    struct Case {
        const char* what;
        void (*call)();
        std::string message, condition;
    };
    const Case cases[] = {
        {"open", [] { writeMatrices(noDir.c_str(), 0); }, "failed to open output file", "false"},
        {"dimensions", [] { writeMatrices(file.c_str(), 1, "x", 3, 3, nullptr); },
         "Current version can only write scalars, vectors and matrices", "ndims>=0 && ndims<=2"},
        {"type", [] { writeMatrices(file.c_str(), 2, "x", 3, 0, 1.0, "y", 2, 0); }, "Write of matrix must succeed",
         "ret==0"},
        {"not a matrix", [] { writeRealMatrix(file.c_str(), "x", RealFillScalar(1.0, 1, 2), 0); },
         "Only writing of matrices", "mat.ndims==2"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureClosing(c.call), failed(c.message, c.condition)) << c.what;

    // A call with zero matrices succeeds and leaves an empty file.
    ASSERT_EQ(runTrapped([] { writeMatrices(file.c_str(), 0); }), 0);
    EXPECT_EQ(readAll(file), "");
}

TEST_F(MatrixFilesTest, BlockViewsShareSizesAndData) {
    static RealArray r;
    static IntegerArray i;
    static StringArray s;
    ASSERT_EQ(runTrapped([] {
                  // r is 2 x 3 x 4 (24 values), i is 3 x 5 and s is 4 x 2.
                  r = RealFillScalar(0.0, 3, 2, 3, 4);
                  i = IntegerFillScalar(0, 2, 3, 5);
                  s = StringFillScalar(const_cast<char*>(""), 2, 4, 2);
              }),
              0);
    const RealArray rv = RealBlockView(1, 1, r);  // second 3 x 4 block
    EXPECT_EQ(rv.ndims, 2);
    // The view points into r's own dims array instead of holding its sizes separately.
    EXPECT_EQ(rv.dims, r.dims + 1);
    EXPECT_EQ(rv.data, r.data + 12);
    const RealArray rv2 = RealBlockView(2, 5, r);  // last row of four
    EXPECT_EQ(rv2.ndims, 1);
    // Block 5 of four values starts at 5 * 4 = 20.
    EXPECT_EQ(rv2.data, r.data + 20);
    const IntegerArray iv = IntegerBlockView(1, 2, i);
    EXPECT_EQ(iv.ndims, 1);
    // Block 2 of five values starts at 2 * 5 = 10.
    EXPECT_EQ(iv.data, i.data + 10);
    const StringArray sv = StringBlockView(1, 3, s);
    // Block 3 of two strings starts at 3 * 2 = 6.
    EXPECT_EQ(sv.data, s.data + 6);
    EXPECT_EQ(sv.dims, s.dims + 1);
}

}  // namespace
