/*
 * Tests of writing and reading trajectory files, text (format 0) and binary (format 1). makeResult
 * builds a two-matrix result in memory. It is written whole with atrajWrite, or streamed with
 * atrajPutOpen, one atrajPutRdouble per row of data_2, then atrajPutClose. It is read back with
 * atrajRead in each precision 0..3 and compared by expectResult. Streaming needs that call order,
 * because close writes the matrices after the streamed one and may patch the stop time into
 * data_1. Other tests cover a growing file followed through a TrajectoryReader, a check of binary
 * output with scipy, legacy and class-less file forms, and the reader's error messages.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "runtime/base/trajectory.hpp"

namespace {

using krt_test::dataPath;
using krt_test::dup;
using krt_test::errorText;
using krt_test::readAll;
using krt_test::scratchPath;
using krt_test::writeAll;

// Builds a calloc'd array of malloc'd copies, one per row, in the form makeResult stores its char
// matrices.
char** texts(std::initializer_list<const char*> rows) {
    auto** t = static_cast<char**>(std::calloc(rows.size(), sizeof(char*)));
    int i = 0;
    for (const char* r : rows) t[i++] = dup(r);
    return t;
}

// A result-like trajectory: "Time", a parameter "k" in data_1 (2 rows) and
// the signals "x" and "y" (y negated) in data_2.
constexpr int kRows2 = 4;
// The two rows at time 0.5 form an event pair in data_2.
const double kTime[kRows2] = {0.0, 0.5, 0.5, 2.0};
const double kX[kRows2] = {1.0, 1.5, -3.25, 0.125};
const double kY[kRows2] = {10.0, 20.0, 30.0, 40.0};

Trajectory* makeResult() {
    // Two data matrices held in double precision.
    Trajectory* traj = krt::atrajNew(2, 1);
    traj->fileDescription = dup("result of a test");
    traj->name.data = texts({"Time", "k", "x", "y"});
    traj->name.nrow = 4;
    traj->name.ncol = 4;
    traj->description.data = texts({"Time in s", "gain", "", "output \\ value"});
    traj->description.nrow = 4;
    traj->description.ncol = 14;
    // Column-stored 4×4. Read across, the rows are Time (0,1,0,0), k (1,2,0,0), x (2,2,0,1) and y
    // (2,-3,1,1). So k is column 2 of data_1, x column 2 of data_2, and y column 3 of data_2,
    // negated, with Hermite order 1.
    const std::int32_t info[16] = {0, 1, 2, 2, 1, 2, 2, -3, 0, 0, 0, 1, 0, 0, 1, 1};
    traj->dataInfo.data = std::malloc(sizeof info);
    std::memcpy(traj->dataInfo.data, info, sizeof info);
    traj->dataInfo.nrow = 4;
    traj->dataInfo.ncol = 4;
    auto* d1 = static_cast<double*>(std::malloc(4 * sizeof(double)));
    // Column-stored 2×2: the first column holds times 0 and 2, the second k = 3.5 in both rows.
    const double d1v[4] = {0.0, 2.0, 3.5, 3.5};  // rows (0, 3.5) and (2, 3.5)
    std::memcpy(d1, d1v, sizeof d1v);
    traj->data[0].data = d1;
    traj->data[0].nrow = 2;
    traj->data[0].ncol = 2;
    auto* d2 = static_cast<double*>(std::malloc(3 * kRows2 * sizeof(double)));
    for (int r = 0; r < kRows2; ++r) {
        d2[r] = kTime[r];
        d2[r + kRows2] = kX[r];
        d2[r + 2 * kRows2] = kY[r];
    }
    traj->data[1].data = d2;
    traj->data[1].nrow = kRows2;
    traj->data[1].ncol = 3;
    return traj;
}

// Streams a result file the way a run writes it: data_1 whole, data_2 row by row.
void writeStreamed(const std::string& path, int format, double stopTime = -1.0) {
    Trajectory* traj = makeResult();
    AmatWriteFile f;
    std::memset(&f, 0, sizeof f);
    ASSERT_EQ(krt::atrajPutOpen(path.c_str(), traj, 1, format, &f), 0) << errorText();
    for (int r = 0; r < kRows2; ++r) {
        const double row[3] = {kTime[r], kX[r], kY[r]};
        ASSERT_EQ(krt::atrajPutRdouble(&f, row), 0) << errorText();
    }
    // The patch applies only when open recorded a position. Marking it pending makes close
    // overwrite the end time in data_1 with stopTime, which expectResult then checks.
    if (stopTime >= 0.0 && f.patchState == amatPatchRecorded) {
        f.patchValue = stopTime;
        f.patchState = amatPatchPending;
    }
    ASSERT_EQ(krt::atrajPutClose(&f, traj, 1), 0) << errorText();
    EXPECT_EQ(traj->data[0].data, nullptr);  // released up to the streamed matrix
    EXPECT_STREQ(traj->data[1].name, "data_2");
    krt::atrajFree(traj);
}

// Element at 0-based row r and column c of data matrix j, whatever the storage form.
double element(const Trajectory* traj, int j, int r, int c) { return krt::atrajElement(traj, j, r, c); }

// stopTime is the value expected in row 1, column 0 of data_1: 2.0, unless a patch changed it.
void expectResult(const Trajectory* traj, double stopTime = 2.0) {
    ASSERT_NE(traj, nullptr) << errorText();
    EXPECT_STREQ(traj->fileDescription, "result of a test");
    ASSERT_EQ(traj->nData, 2);
    ASSERT_EQ(krt::atrajSignalCount(traj), 4);
    EXPECT_STREQ(krt::atrajSignalName(traj, 3), "y");
    EXPECT_STREQ(krt::atrajSignalDescription(traj, 3), "output \\ value");
    EXPECT_STREQ(krt::atrajSignalDescription(traj, 0), "Time in s");
    const auto* info = static_cast<const std::int32_t*>(traj->dataInfo.data);
    // info[7] is y's signed column -3 and info[11] its interpolation order 1; both must survive
    // the round trip.
    EXPECT_EQ(info[7], -3);
    EXPECT_EQ(info[11], 1);
    ASSERT_EQ(traj->data[0].nrow, 2);
    EXPECT_EQ(element(traj, 0, 1, 0), stopTime);
    EXPECT_EQ(element(traj, 0, 1, 1), 3.5);
    ASSERT_EQ(traj->data[1].nrow, kRows2);
    ASSERT_EQ(traj->data[1].ncol, 3);
    for (int r = 0; r < kRows2; ++r) {
        EXPECT_EQ(element(traj, 1, r, 0), kTime[r]);
        EXPECT_EQ(element(traj, 1, r, 1), kX[r]);
        EXPECT_EQ(element(traj, 1, r, 2), kY[r]);
    }
}

class TrajectoryFileTest : public ::testing::Test {
protected:
    void SetUp() override { KRT_REQUIRE_MATRIX_FILES(); }
};

TEST_F(TrajectoryFileTest, WholeAndStreamedFilesReadBackInEveryPrecision) {
    for (int format : {0, 1}) {
        for (bool streamed : {false, true}) {
            const std::string path = scratchPath(format ? "dsres.mat" : "dsres.txt");
            if (streamed) {
                writeStreamed(path, format);
            } else {
                Trajectory* traj = makeResult();
                ASSERT_EQ(krt::atrajWrite(path.c_str(), traj, format), 0) << errorText();
                krt::atrajFree(traj);
            }
            // Precision p must give type types[p] for both matrices: float columns, double
            // columns, float rows, double rows.
            const int types[4] = {realMatrix, doubleMatrix, realRowMatrix, doubleRowMatrix};
            for (int precision : {0, 1, 2, 3}) {
                Trajectory* back = krt::atrajRead(path.c_str(), precision);
                expectResult(back);  // the values are exact in float as well
                if (back) {
                    EXPECT_EQ(back->data[0].type, types[precision]);
                    EXPECT_EQ(back->data[1].type, types[precision]);
                }
                krt::atrajFree(back);
            }
        }
    }
}

TEST_F(TrajectoryFileTest, ReadResultIsEvaluatedWithItsDataInfo) {
    const std::string path = scratchPath("dsres.txt");
    writeStreamed(path, 0);
    using Eval = int (*)(Trajectory*, double, double*);
    // Both column precisions use atrajEval; the two row forms need their own entry points.
    const Eval evals[4] = {krt::atrajEval, krt::atrajEval, krt::atrajEvalRealRow, krt::atrajEvalDoubleRow};
    for (int precision : {0, 1, 2, 3}) {
        Trajectory* traj = krt::atrajRead(path.c_str(), precision);
        ASSERT_NE(traj, nullptr) << errorText();
        const char* names[] = {"k", "y", "Time"};
        ASSERT_EQ(krt::atrajEvalInit(traj, names, 3, 0.0), 0) << errorText();
        double v[3];
        // At 0.25, k is constant 3.5. y runs from 10 at 0 to 20 at 0.5, so it is 15, returned
        // negated as -15. Time returns the time itself.
        ASSERT_EQ(evals[precision](traj, 0.25, v), 0) << errorText();
        EXPECT_EQ(v[0], 3.5) << precision;
        EXPECT_EQ(v[1], -15.0) << precision;
        EXPECT_EQ(v[2], 0.25) << precision;
        krt::atrajEvalNextTime(traj);  // past the event at 0.5
        ASSERT_EQ(evals[precision](traj, 0.5, v), 0);
        // Past the event y starts from 30, returned negated.
        EXPECT_EQ(v[1], -30.0) << precision;
        krt::atrajFree(traj);
    }
}

TEST_F(TrajectoryFileTest, TextFileCarriesTheDataInfoComment) {
    const std::string path = scratchPath("dsres.txt");
    writeStreamed(path, 0);
    const std::string text = readAll(path);
    // The file must contain this exact block: the explanation of dataInfo, then the matrix with
    // each row's signal name.
    const std::string comment =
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
        "#\n"
        "int dataInfo(4,4)\n"
        "  0  1  0  0   # Time\n"
        "  1  2  0  0   # k\n"
        "  2  2  0  1   # x\n"
        "  2 -3  1  1   # y\n";
    EXPECT_NE(text.find(comment), std::string::npos) << text;
    EXPECT_NE(text.find("char Aclass(3,"), std::string::npos);
    EXPECT_NE(text.find("double data_2(4,3)"), std::string::npos);
    // A text file carries no binTrans marker.
    EXPECT_EQ(readAll(scratchPath("dsres.txt")).find("binTrans"), std::string::npos);
}

TEST_F(TrajectoryFileTest, BinaryFilesReadByScipy) {
    const std::string streamed = scratchPath("dsres.mat");
    writeStreamed(streamed, 1);
    Trajectory* traj = makeResult();
    const std::string whole = scratchPath("whole.mat");
    ASSERT_EQ(krt::atrajWrite(whole.c_str(), traj, 1), 0) << errorText();
    krt::atrajFree(traj);
    // Checks both files apart from the runtime's own reader: the streamed file must say binTrans,
    // the whole one binNormal. dataInfo must be int32 and data_2 float64.
    const std::string script =
        "import scipy.io, numpy as np\n"
        "def txt(a): return [''.join(r).rstrip(' \\x00') for r in a]\n"
        "for f, order in (('" + streamed + "', 'binTrans'), ('" + whole + "', 'binNormal')):\n"
        "    m = scipy.io.loadmat(f, chars_as_strings=False)\n"
        "    # in a binTrans file every matrix after the class matrix is stored transposed\n"
        "    t = (lambda a: a.T) if order == 'binTrans' else (lambda a: a)\n"
        "    assert txt(m['Aclass']) == ['Atrajectory', '1.1', 'result of a test', order], txt(m['Aclass'])\n"
        "    assert txt(t(m['name'])) == ['Time', 'k', 'x', 'y'], txt(t(m['name']))\n"
        "    assert txt(t(m['description'])) == ['Time in s', 'gain', '', 'output \\\\ value'], txt(t(m['description']))\n"
        "    d1, d2, info = t(m['data_1']), t(m['data_2']), t(m['dataInfo'])\n"
        "    assert info.dtype == np.int32\n"
        "    assert (info == [[0,1,0,0],[1,2,0,0],[2,2,0,1],[2,-3,1,1]]).all(), info\n"
        "    assert (d1 == [[0,3.5],[2,3.5]]).all(), d1\n"
        "    assert d2.dtype == np.float64 and (d2 == [[0,1,10],[0.5,1.5,20],[0.5,-3.25,30],[2,0.125,40]]).all(), d2\n"
        "print('ok')\n";
    std::string out;
    // Skips rather than fails when Python or scipy is missing.
    if (!krt_test::runPython(script, &out)) GTEST_SKIP() << "python3 with scipy not available";
    EXPECT_EQ(out, "ok\n");
}

TEST_F(TrajectoryFileTest, StopTimePatchInBinaryResultFiles) {
    const std::string bin = scratchPath("patched.mat");
    // 1.75 replaces the end time 2.0 in row 1 of data_1.
    writeStreamed(bin, 1, 1.75);
    Trajectory* back = krt::atrajRead(bin.c_str(), 1);
    expectResult(back, 1.75);
    krt::atrajFree(back);

    // A text file never records the position.
    Trajectory* traj = makeResult();
    AmatWriteFile f;
    std::memset(&f, 0, sizeof f);
    ASSERT_EQ(krt::atrajPutOpen(scratchPath("r.txt").c_str(), traj, 1, 0, &f), 0);
    // A text file stays armed and never reaches recorded, so the patch step in writeStreamed would
    // not apply to it.
    EXPECT_EQ(f.patchState, amatPatchArmed);
    ASSERT_EQ(krt::atrajPutClose(&f, traj, 1), 0);
    krt::atrajFree(traj);
    // Stream index 0: no patch is armed.
    traj = makeResult();
    ASSERT_EQ(krt::atrajPutOpen(scratchPath("r0.mat").c_str(), traj, 0, 1, &f), 0);
    EXPECT_EQ(f.patchState, amatPatchOff);
    ASSERT_EQ(krt::atrajPutClose(&f, traj, 0), 0);
    krt::atrajFree(traj);
}

// The matrices after the streamed one stay in the stream's buffer until the
// file is closed: a close that cannot write them fails, and still closes.
TEST_F(TrajectoryFileTest, ACloseThatCannotWriteTheLastMatricesFails) {
    Trajectory* traj = makeResult();
    AmatWriteFile f;
    std::memset(&f, 0, sizeof f);
    const std::string path = scratchPath("cut.mat");
    // With stream index 0, close still has to write every data matrix. The size limit below equals
    // the file's size after open, so close cannot add a byte.
    ASSERT_EQ(krt::atrajPutOpen(path.c_str(), traj, 0, 1, &f), 0) << errorText();
    int rc = 0;
    {
        // The limit only holds within this scope, so the checks below run without it.
        krt_test::FileSizeLimit limit(std::filesystem::file_size(path));
        rc = krt::atrajPutClose(&f, traj, 0);
    }
    EXPECT_EQ(rc, 1);
    // The stream is closed even though close failed.
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(errorText(), "Error when closing file \"" + path + "\":\nFile too large\n");
    krt::atrajFree(traj);
}

TEST_F(TrajectoryFileTest, StreamIndexAtOrBeyondTheEndWritesEverything) {
    // -1 and 2 are outside the stream indices 0..1 of the two data matrices. Open then writes the
    // whole file and closes it at once, and the reread must match the full result.
    for (int s : {-1, 2}) {
        Trajectory* traj = makeResult();
        AmatWriteFile f;
        std::memset(&f, 0, sizeof f);
        const std::string path = scratchPath("all.txt");
        ASSERT_EQ(krt::atrajPutOpen(path.c_str(), traj, s, 0, &f), 0);
        EXPECT_EQ(f.stream, nullptr);  // closed
        krt::atrajFree(traj);
        Trajectory* back = krt::atrajRead(path.c_str(), 1);
        expectResult(back);
        krt::atrajFree(back);
    }
}

TEST_F(TrajectoryFileTest, RefreshFollowsAGrowingFile) {
    for (int format : {0, 1}) {
        const std::string path = scratchPath(format ? "grow.mat" : "grow.txt");
        Trajectory* traj = makeResult();
        AmatWriteFile f;
        std::memset(&f, 0, sizeof f);
        ASSERT_EQ(krt::atrajPutOpen(path.c_str(), traj, 1, format, &f), 0);
        const double row0[3] = {0, 1, 2};
        ASSERT_EQ(krt::atrajPutRdouble(&f, row0), 0);
        TrajectoryReader reader;
        // The reader keeps the file at hand so that atrajRefresh can add rows written later;
        // precision 3 stores rows.
        Trajectory* read = krt::atrajReadFile(path.c_str(), 3, &reader);
        ASSERT_NE(read, nullptr) << errorText();
        EXPECT_EQ(read->data[1].nrow, 1);
        for (int r = 1; r <= 3; ++r) {
            const double row[3] = {0.5 * r, 1.0 + r, 2.0 * r};
            ASSERT_EQ(krt::atrajPutRdouble(&f, row), 0);
        }
        // Refresh returns the number of rows added: 3 for the rows put since the first read, then
        // 0 when nothing has changed.
        EXPECT_EQ(krt::atrajRefresh(&reader), 3) << errorText();
        ASSERT_EQ(read->data[1].nrow, 4);
        EXPECT_EQ(element(read, 1, 3, 2), 6.0);
        EXPECT_EQ(krt::atrajRefresh(&reader), 0);
        ASSERT_EQ(krt::atrajPutClose(&f, traj, 1), 0);
        krt::atrajReaderClose(&reader);
        EXPECT_EQ(reader.trajectory, nullptr);
        krt::atrajFree(read);
        krt::atrajFree(traj);
    }
}

TEST_F(TrajectoryFileTest, LegacyAndClasslessForms) {
    const std::string legacy = scratchPath("legacy.txt");
    // Legacy version 1.0 has "names" and "data" and no description or dataInfo. The reader renames
    // them to name and data_1 and builds dataInfo: both signals in matrix 1, columns 1 and 2,
    // linear, extrapolation -1.
    writeAll(legacy,
             "#1\nchar Aclass(3,11)\nAtrajectory\n1.0\nold\n\n"
             "char names(2,4)\nTime\nu\n\n"
             "double data(3,2)\n0 1\n1 2\n2 4\n");
    Trajectory* t = krt::atrajRead(legacy.c_str(), 1);
    ASSERT_NE(t, nullptr) << errorText();
    EXPECT_STREQ(t->name.name, "name");
    EXPECT_STREQ(t->data[0].name, "data_1");
    EXPECT_STREQ(krt::atrajSignalName(t, 1), "u");
    EXPECT_STREQ(t->fileDescription, "old");
    EXPECT_EQ(t->description.nrow, 0);
    const std::int32_t info[8] = {1, 1, 1, 2, 0, 0, -1, -1};
    ASSERT_EQ(t->dataInfo.nrow, 2);
    EXPECT_EQ(0, std::memcmp(t->dataInfo.data, info, sizeof info));
    EXPECT_EQ(element(t, 0, 2, 1), 4.0);
    krt::atrajFree(t);

    const std::string classless = scratchPath("classless.txt");
    // Class-less: a single matrix becomes data_1, its name becomes the file description and its
    // signals are named col_1..col_3. At 0.5, col_3 lies between 2 and 5, giving 3.5.
    writeAll(classless, "#1\ndouble table(2,3)\n0 1 2\n1 3 5\n");
    t = krt::atrajRead(classless.c_str(), 1);
    ASSERT_NE(t, nullptr) << errorText();
    EXPECT_STREQ(t->fileDescription, "table");
    ASSERT_EQ(krt::atrajSignalCount(t), 3);
    EXPECT_STREQ(krt::atrajSignalName(t, 0), "col_1");
    EXPECT_STREQ(krt::atrajSignalName(t, 2), "col_3");
    const std::int32_t info3[12] = {1, 1, 1, 1, 2, 3, 0, 0, 0, -1, -1, -1};
    EXPECT_EQ(0, std::memcmp(t->dataInfo.data, info3, sizeof info3));
    const char* names[] = {"col_3"};
    ASSERT_EQ(krt::atrajEvalInit(t, names, 1, 0.0), 0);
    double v = 0;
    ASSERT_EQ(krt::atrajEval(t, 0.5, &v), 0);
    EXPECT_EQ(v, 3.5);
    krt::atrajFree(t);

    // The legacy form in a binary file.
    {
        AmatWriteFile f;
        std::memset(&f, 0, sizeof f);
        const std::string path = scratchPath("legacy.mat");
        // The legacy form is written through the matrix-file layer directly, with the class rows
        // "Atrajectory" and "1.0".
        ASSERT_EQ(amatPutOpen(path.c_str(), 1, binNormal, "Atrajectory", "1.0", nullptr, &f), 0);
        char n0[] = "Time", n1[] = "u";
        char* rows[2] = {n0, n1};
        // Column-stored 3×2: times 0, 1, 2 and u = 1, 2, 4, the same as the text legacy file.
        double d[6] = {0, 1, 2, 1, 2, 4};
        AmatMatrix names, data;
        amatInitValue(const_cast<char*>("names"), 2, 4, charMatrix, rows, &names);
        amatInitValue(const_cast<char*>("data"), 3, 2, doubleMatrix, d, &data);
        ASSERT_EQ(amatPutMatrix(&f, names), 0);
        ASSERT_EQ(amatPutMatrix(&f, data), 0);
        amatPutClose(&f);
        t = krt::atrajRead(path.c_str(), 1);
        ASSERT_NE(t, nullptr) << errorText();
        EXPECT_STREQ(krt::atrajSignalName(t, 1), "u");
        EXPECT_EQ(element(t, 0, 2, 1), 4.0);
        krt::atrajFree(t);
    }

    // The same class-less data in a binary file.
    AmatMatrix m;
    // Column-stored 2×3: columns (0,1), (1,3) and (2,5), the same table as the text file.
    double values[6] = {0, 1, 1, 3, 2, 5};
    amatInitValue(const_cast<char*>("table"), 2, 3, doubleMatrix, values, &m);
    const std::string bin = scratchPath("classless.mat");
    ASSERT_EQ(amatWrite(bin.c_str(), 1, m), 0);
    t = krt::atrajRead(bin.c_str(), 3);
    ASSERT_NE(t, nullptr) << errorText();
    EXPECT_EQ(t->data[0].type, doubleRowMatrix);
    EXPECT_EQ(element(t, 0, 1, 2), 5.0);
    krt::atrajFree(t);
}

// Builds a text trajectory file: the class rows "Atrajectory", the version and a blank
// description, then the four given matrix texts in order.
std::string standardFile(const std::string& version, const std::string& names, const std::string& description,
                         const std::string& dataInfo, const std::string& data) {
    return "#1\nchar Aclass(3,11)\nAtrajectory\n" + version + "\n \n\n" + names + "\n" + description + "\n" +
           dataInfo + "\n" + data;
}

TEST_F(TrajectoryFileTest, ReaderValidationMessages) {
    const std::string names = "char name(2,4)\nTime\nu\n";
    const std::string desc = "char description(0,0)\n";
    const std::string info = "int dataInfo(2,4)\n0 1 0 0\n1 2 0 0\n";
    const std::string data = "double data_1(3,2)\n0 0\n1 1\n2 2\n";
    struct Case {
        const char* label;
        std::string text;
        std::string message;
    } cases[] = {
        {"version", standardFile("1.2", names, desc, info, data),
         "Error when reading a trajectory object from file \"%F\",\nbecause the version number (= 1.2) is not 1.0 or 1.1.\n"},
        {"one name", standardFile("1.1", "char name(1,4)\nTime\n", desc, info, data),
         "Error when reading a trajectory object from file \"%F\",\nbecause matrix \"name\" does not have at least 2 rows.\n"},
        {"description rows", standardFile("1.1", names, "char description(1,1)\nd\n", info, data),
         "Error when reading matrix \"description(1,1)\" from file \"%F\",\n"
         "because the number of rows is different to matrix \"name\" (= 2 rows).\n"},
        {"dataInfo rows", standardFile("1.1", names, desc, "int dataInfo(1,4)\n0 1 0 0\n", data),
         "Error when reading matrix \"dataInfo(1,4)\" from file \"%F\",\n"
         "because the number of rows is different to matrix \"name\" (= 2 rows).\n"},
        {"matrix 0", standardFile("1.1", names, desc, "int dataInfo(2,4)\n0 1 0 0\n0 2 0 0\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"%F\",\nbecause element (2,1) = 0, is not valid.\n"},
        {"interpolation", standardFile("1.1", names, desc, "int dataInfo(2,4)\n0 1 0 0\n1 2 5 0\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"%F\",\n"
         "because element dataInfo(2,3) = 5 (= interpolation method)\nmust be in the range 0..4.\n"},
        {"extrapolation", standardFile("1.1", names, desc, "int dataInfo(2,4)\n0 1 0 0\n1 2 0 -2\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"%F\",\n"
         "because element dataInfo(2,4) = -2 (= extrapolation method)\nhas to be in the range -1..1.\n"},
        {"column", standardFile("1.1", names, desc, "int dataInfo(2,4)\n0 1 0 0\n1 -3 0 0\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"%F\",\n"
         "because element (2,1:2) = [1, 3] references a column of\n"
         "matrix \"data_1(3,2)\" which is outside of the\nmatrix column range\n"},
        {"decreasing", standardFile("1.1", names, desc, info, "double data_1(3,2)\n0 0\n2 1\n1 2\n"),
         "Error when reading a trajectory object from file \"%F\",\n"
         "because the abscissa (column 1) of matrix \"data_1(3,2)\" is decreasing:\n"
         "row 2 has 2 and row 3 has 1.\n"},
        {"one column", "#1\ndouble table(2,1)\n0\n1\n",
         "Error when reading numeric matrix \"table(2,1)\" from file \"%F\",\n"
         "because the matrix for a trajectory object must have at least\n2 columns.\n"},
        // A matrix without elements may declare any dimension: nothing that the
        // rest of the file cannot fill is allocated.
        {"dataInfo without columns", standardFile("1.1", names, desc, "int dataInfo(2,0)\n", data),
         "Error when reading matrix \"dataInfo(2,0)\" from file \"%F\",\n"
         "because column dimension = 4 required.\n"},
        {"matrix beyond the file", standardFile("1.1", names, desc, "int dataInfo(2,4)\n0 1 0 0\n50000000 2 0 0\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"%F\",\nbecause element (2,1) = 50000000, is not valid.\n"},
        {"class-less without rows", "#1\ndouble a(0,2147483647)\n",
         "Error when reading numeric matrix \"a(0,2147483647)\" from file \"%F\",\n"
         "because the matrix for a trajectory object must have at least\n1 row.\n"},
        {"legacy without rows", "#1\nchar Aclass(3,11)\nAtrajectory\n1.0\nold\n\nchar names(2,4)\nTime\nu\n\ndouble data(0,99999999)\n",
         "Error when reading numeric matrix \"data(0,99999999)\" from file \"%F\",\n"
         "because the matrix for a trajectory object must have at least\n1 row.\n"},
        {"NaN abscissa", standardFile("1.1", names, desc, info, "double data_1(3,2)\n0 0\n1 1\nnan 2\n"),
         "Error when reading a trajectory object from file \"%F\",\n"
         "because the abscissa (column 1) of matrix \"data_1(3,2)\" is not a number\nin row 3.\n"},
    };
    // Each case must fail to read and leave exactly its message, with %F replaced by the file's
    // path.
    for (const Case& c : cases) {
        const std::string path = scratchPath("bad.txt");
        writeAll(path, c.text);
        Trajectory* t = krt::atrajRead(path.c_str(), 1);
        EXPECT_EQ(t, nullptr) << c.label;
        krt::atrajFree(t);
        std::string expected = c.message;
        const std::size_t pos = expected.find("%F");
        expected.replace(pos, 2, path);
        EXPECT_EQ(errorText(), expected) << c.label;
    }
    // Equal neighbours are an event, not a decrease.
    const std::string path = scratchPath("event.txt");
    // Rows 1 and 2 share time 1; equal neighbours must be accepted.
    writeAll(path, standardFile("1.1", names, desc, info, "double data_1(4,2)\n0 0\n1 1\n1 2\n2 2\n"));
    Trajectory* t = krt::atrajRead(path.c_str(), 1);
    EXPECT_NE(t, nullptr) << errorText();
    krt::atrajFree(t);
}

TEST_F(TrajectoryFileTest, ConstructionAndResize) {
    Trajectory t;
    // Init fills in the standard matrix names and an integer dataInfo, with 201 grid points.
    ASSERT_EQ(krt::atrajInit(&t, 0, 1), 0);
    EXPECT_STREQ(t.name.name, "name");
    EXPECT_STREQ(t.description.name, "description");
    EXPECT_STREQ(t.dataInfo.name, "dataInfo");
    EXPECT_EQ(t.dataInfo.type, integerMatrix);
    EXPECT_EQ(t.gridPoints, 201);
    EXPECT_EQ(krt::atrajResize(&t, 0, 1), 0);
    EXPECT_EQ(t.nData, 0);
    // Resizing is allowed only while nData is zero. Precision 3 makes the data matrices double
    // rows, named data_1, data_2 in order.
    ASSERT_EQ(krt::atrajResize(&t, 2, 3), 0);
    EXPECT_STREQ(t.data[1].name, "data_2");
    EXPECT_EQ(t.data[1].type, doubleRowMatrix);
    EXPECT_EQ(krt::atrajResize(&t, 1, 1), 1);
    EXPECT_EQ(errorText(), "traj->nData (=2) of function atrajResize must be zero.\n");
    // atrajDel empties the trajectory, which sets nData back to 0.
    krt::atrajDel(&t);
    EXPECT_EQ(t.nData, 0);
    EXPECT_EQ(krt::atrajInit(&t, -1, 1), 1);
    EXPECT_EQ(errorText(), "Input argument nData=-1 of function atrajInit must be >= 0.\n");
    EXPECT_EQ(krt::atrajInit(nullptr, 1, 1), 0);
    EXPECT_EQ(krt::atrajPutOpen("x.txt", nullptr, -1, 0, nullptr), 1);
    EXPECT_EQ(errorText(), "Unexpected null-pointer");
    krt::atrajSetGridPoints(nullptr, 5);
}

}  // namespace
