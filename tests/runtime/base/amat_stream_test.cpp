// Row streaming: the file reads back after every appended row, in both
// encodings; continuing a growing row matrix; the stop-time patch.
#include "amat_test_util.hpp"

using namespace amattest;

namespace {

// Reads the whole file afresh and returns data_1 as a doubleRow matrix.
void readStreamed(const std::string& path, Owned& m) {
    // The file is reopened from the start on each call. The first matrix ("before") is skipped, so
    // data_1 has to be the second matrix in the file.
    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", nullptr, &r), 0) << errorText();
    Owned skip;
    ASSERT_EQ(amatGetMatrix(&r, skip.get()), 0) << errorText();
    // Requesting doubleRowMatrix lets the caller index the result with dr(row, col).
    m->type = doubleRowMatrix;
    ASSERT_EQ(amatGetMatrix(&r, m.get()), 0) << errorText();
    amatGetClose(&r);
}

// The parameter is the file format, amatText or amatBinary.
class AmatStream : public ::testing::TestWithParam<int> {};

TEST_P(AmatStream, FileReadsBackAfterEveryRow) {
    int format = GetParam();
    std::string path = scratch("s.mat");
    AmatWriteFile w;
    // binTrans is required here, because amatPutRinit refuses binNormal.
    ASSERT_EQ(amatPutOpen(path.c_str(), format, binTrans, "Atest", "1.0", nullptr, &w), 0);
    std::int32_t before[2] = {1, 2};
    // This matrix makes the streamed one the second in the file, which checks that the header
    // rewrite leaves earlier data intact.
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("before", 1, 2, integerMatrix, before)), 0);
    ASSERT_EQ(amatPutRinit(&w, "data_1", 3, doubleRowMatrix), 0) << errorText();
    // The values reach 11e200 and -11e-7, so the text encoding has to keep full double precision
    // for the exact comparisons to pass.
    for (int row = 0; row < 12; ++row) {
        double values[3] = {row * 0.25, -row * 1e-7, row * 1e200};
        ASSERT_EQ(amatPutRdouble(&w, values), 0) << errorText();
        Owned m;
        readStreamed(path, m);
        ASSERT_EQ(m->nrow, row + 1);
        ASSERT_EQ(m->ncol, 3);
        for (int i = 0; i <= row; ++i) {
            EXPECT_EQ(m.dr(i, 0), i * 0.25);
            EXPECT_EQ(m.dr(i, 1), -i * 1e-7);
            EXPECT_EQ(m.dr(i, 2), i * 1e200);
        }
    }
    EXPECT_EQ(amatPutRclose(&w), 0) << errorText();
    amatPutClose(&w);
    Owned m;
    readStreamed(path, m);
    EXPECT_EQ(m->nrow, 12);
    if (format == amatText) {
        EXPECT_NE(readBytes(path).find("double data_1(12,3) "), std::string::npos);
    } else {
        // Stored transposed: mrows = columns, ncols = rows.
        std::string bytes = readBytes(path);
        // A binary header is five int32 values (20 bytes) placed just before the name. In
        // transposed storage, header[1] = 3 is the column count and header[2] = 12 is the row
        // count; header[0] is expected to be 0.
        std::size_t at = bytes.find("data_1");
        ASSERT_NE(at, std::string::npos);
        std::int32_t header[5];
        std::memcpy(header, bytes.data() + at - 20, 20);
        EXPECT_EQ(header[0], 0);
        EXPECT_EQ(header[1], 3);
        EXPECT_EQ(header[2], 12);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AmatStream, ::testing::Values(int(amatText), int(amatBinary)));

// In the text format, an empty streamed matrix cannot be read while it is still open. Once closed,
// it reads as a valid 0 x 2 matrix.
TEST(AmatStreamText, UnclosedEmptyMatrixDoesNotReadUntilClosed) {
    std::string path = scratch("e.txt");
    AmatWriteFile w;
    ASSERT_EQ(amatPutOpen(path.c_str(), amatText, binTrans, "Atest", "1.0", nullptr, &w), 0);
    ASSERT_EQ(amatPutRinit(&w, "data_1", 2, realMatrix), 0);
    {
        AmatReadFile r;
        ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", nullptr, &r), 0);
        Owned m;
        EXPECT_EQ(amatGetMatrix(&r, m.get()), 4);  // "data_1 (0,2)" does not scan
        amatGetClose(&r);
    }
    ASSERT_EQ(amatPutRclose(&w), 0);
    amatPutClose(&w);
    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", nullptr, &r), 0);
    Owned m;
    EXPECT_EQ(amatGetMatrix(&r, m.get()), 0) << errorText();
    EXPECT_EQ(m->nrow, 0);
    EXPECT_EQ(m->ncol, 2);
    amatGetClose(&r);
}

// Each of the three refusals returns 1 and leaves a specific message in errorText.
TEST(AmatStreamErrors, RinitRefusesStdoutWrongTypeAndBinNormal) {
    AmatWriteFile w;
    ASSERT_EQ(amatPutConnect(stdout, "console", &w), 0);
    EXPECT_EQ(amatPutRinit(&w, "x", 2, doubleMatrix), 1);
    EXPECT_NE(errorText().find("output stream is no file, but stdout"), std::string::npos);

    std::string path = scratch("n.mat");
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, binTrans, "", nullptr, nullptr, &w), 0);
    // integerMatrix is refused for streaming, and the message reports its numeric type value.
    EXPECT_EQ(amatPutRinit(&w, "x", 2, integerMatrix), 1);
    EXPECT_NE(errorText().find("Wrong argument \"type\" (= 1)"), std::string::npos);
    amatPutClose(&w);
    // The same writer is reused with binNormal, which streaming refuses no matter what the type
    // is.
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, binNormal, "", nullptr, nullptr, &w), 0);
    EXPECT_EQ(amatPutRinit(&w, "x", 2, doubleMatrix), 1);
    EXPECT_NE(errorText().find("bstruct = binTrans"), std::string::npos);
    amatPutClose(&w);
}

// A reader that keeps the file open continues the growing matrix without
// re-reading the rows it has.
TEST(AmatStreamContinue, GrowingRowMatrixIsContinuedAndCapacityDoubles) {
    // The capacity grows to the larger of double the old capacity and the rows needed. After 3
    // rows it is 10. For 25 rows it becomes max(20, 25) = 25. For 26 rows it becomes max(50, 26) =
    // 50.
    std::string path = scratch("g.mat");
    AmatWriteFile w;
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, binTrans, "Atest", "1.0", nullptr, &w), 0);
    ASSERT_EQ(amatPutRinit(&w, "data_1", 2, realMatrix), 0);
    auto append = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            float row[2] = {float(i), float(-i)};
            ASSERT_EQ(amatPutRreal(&w, row), 0);
        }
    };
    append(0, 3);

    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", nullptr, &r), 0);
    // headerPos is taken right after opening, so it points at the matrix header; dataPos marks
    // where the rows already read end.
    fpos_t headerPos, dataPos;
    ASSERT_EQ(fgetpos(r.stream, &headerPos), 0);
    Owned m;
    m->type = realRowMatrix;
    ASSERT_EQ(amatGetMatrix(&r, m.get()), 0) << errorText();
    EXPECT_EQ(m->nrow, 3);
    EXPECT_EQ(m->capacity, 10);
    ASSERT_EQ(fgetpos(r.stream, &dataPos), 0);

    append(3, 25);
    std::fflush(r.stream);  // drop buffered bytes of the older file state
    ASSERT_EQ(fsetpos(r.stream, &headerPos), 0);
    // Reading restarts at the header to pick up the new row count, then resumes at dataPos, so
    // only the rows appended since then are read.
    ASSERT_EQ(amatGetMatrixP2(&r, m.get(), 0, &dataPos), 0) << errorText();
    EXPECT_EQ(m->nrow, 25);
    EXPECT_EQ(m->capacity, 25);  // max(2 x 10, 25)
    EXPECT_EQ(m->rowsRead, 25);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(m.fr(i, 0), float(i));
        EXPECT_EQ(m.fr(i, 1), float(-i));
    }
    // dataPos is moved to the end of the 25 rows now held, so the next continuation reads only row
    // 25.
    ASSERT_EQ(fgetpos(r.stream, &dataPos), 0);
    append(25, 26);
    std::fflush(r.stream);
    ASSERT_EQ(fsetpos(r.stream, &headerPos), 0);
    ASSERT_EQ(amatGetMatrixP2(&r, m.get(), 0, &dataPos), 0) << errorText();
    EXPECT_EQ(m->nrow, 26);
    EXPECT_EQ(m->capacity, 50);
    EXPECT_EQ(m.fr(25, 1), -25.0f);
    amatGetClose(&r);
    amatPutClose(&w);
}

// A continued read into storage that the caller supplied never grows past it.
TEST(AmatStreamContinue, SuppliedStorageIsNotOverrunWhenTheFileGrows) {
    std::string path = scratch("s.mat");
    AmatWriteFile w;
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, binTrans, "Atest", "1.0", nullptr, &w), 0);
    ASSERT_EQ(amatPutRinit(&w, "data_1", 2, doubleMatrix), 0);
    double row[2] = {1, 2};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(amatPutRdouble(&w, row), 0);

    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", nullptr, &r), 0);
    fpos_t headerPos;
    ASSERT_EQ(fgetpos(r.stream, &headerPos), 0);
    double storage[4] = {0, 0, 0, 0};
    AmatMatrix m;
    // m is a plain AmatMatrix rather than an Owned, so the name the reader sets has to be freed by
    // hand further down.
    amatInitValue(nullptr, 2, 2, doubleMatrix, storage, &m);
    ASSERT_EQ(amatGetMatrix(&r, &m), 0) << errorText();
    fpos_t dataPos;
    ASSERT_EQ(fgetpos(r.stream, &dataPos), 0);
    // Two rows of {1, 2} in column-major order fill storage as [1, 1, 2, 2], so index 3 is element
    // (1,1) = 2.
    EXPECT_EQ(storage[3], 2.0);

    ASSERT_EQ(amatPutRdouble(&w, row), 0);  // the file now holds 3 rows
    std::fflush(r.stream);
    ASSERT_EQ(fsetpos(r.stream, &headerPos), 0);
    EXPECT_EQ(amatGetMatrixP2(&r, &m, 0, &dataPos), 2);
    EXPECT_NE(errorText().find("storage supplied"), std::string::npos) << errorText();
    std::free(m.name);
    amatGetClose(&r);
    amatPutClose(&w);
}

// The parameter is the storage order, binNormal or binTrans.
class AmatPatch : public ::testing::TestWithParam<int> {};

// The first 2-row double matrix has its element (2,1) replaced by the value
// set before the streamed matrix is closed; other matrices are untouched.
TEST_P(AmatPatch, StopTimeIsPatchedIntoFirstTwoRowMatrix) {
    int bstruct = GetParam();
    std::string path = scratch("p.mat");
    AmatWriteFile w;
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, bstruct, "Atest", "1.0", nullptr, &w), 0);
    // Once armed, the writer records the position of the first 2-row double matrix it writes and
    // ignores other shapes.
    w.patchState = amatPatchArmed;
    double three[3] = {1, 2, 3};
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("three", 3, 1, doubleMatrix, three)), 0);
    EXPECT_EQ(w.patchState, amatPatchArmed);  // a 3-row matrix records nothing
    // In column-major order, element (1,0) here is the stop value 10, and that is the element the
    // patch overwrites.
    double info[10] = {0, 10, 1, 1, 2, 2, 3, 3, 4, 4};  // 2 x 5: start 0, stop 10
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("data_1", 2, 5, doubleMatrix, info)), 0);
    EXPECT_EQ(w.patchState, amatPatchRecorded);
    EXPECT_EQ(w.patchKind, 6);
    double other[4] = {5, 6, 7, 8};
    // "other" is also a 2-row double matrix, but the patch position has already been recorded, so
    // c.d(1,0) stays 6.
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("other", 2, 2, doubleMatrix, other)), 0);
    if (bstruct == binTrans) {
        ASSERT_EQ(amatPutRinit(&w, "data_2", 2, doubleMatrix), 0);
        double row[2] = {0, 1};
        ASSERT_EQ(amatPutRdouble(&w, row), 0);
        // Setting the state to pending makes the writer put 7.5 at the recorded position while
        // closing the stream, and the state then drops to off.
        w.patchValue = 7.5;
        w.patchState = amatPatchPending;
        ASSERT_EQ(amatPutRclose(&w), 0) << errorText();
        EXPECT_EQ(w.patchState, amatPatchOff);
    } else {
        // No streaming in binNormal files: write at the recorded position by hand.
        ASSERT_EQ(fsetpos(w.stream, &w.patchPos), 0);
        double v = 7.5;
        // A single 8-byte double is written at the recorded position, in place of the stop value.
        ASSERT_EQ(fwrite(&v, 8, 1, w.stream), 1u);
    }
    amatPutClose(&w);

    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", nullptr, &r), 0);
    Owned a, b, c;
    ASSERT_EQ(amatGetMatrix(&r, a.get()), 0);
    ASSERT_EQ(amatGetMatrix(&r, b.get()), 0);
    ASSERT_EQ(amatGetMatrix(&r, c.get()), 0);
    amatGetClose(&r);
    EXPECT_EQ(a.d(2, 0), 3);
    EXPECT_EQ(b.d(0, 0), 0);
    // Only the stop value changes from 10 to 7.5; the start b.d(0,0) and the later elements keep
    // their values.
    EXPECT_EQ(b.d(1, 0), 7.5);
    EXPECT_EQ(b.d(1, 1), 1);
    EXPECT_EQ(b.d(0, 4), 4);
    EXPECT_EQ(c.d(1, 0), 6);
}

INSTANTIATE_TEST_SUITE_P(Orders, AmatPatch, ::testing::Values(int(binNormal), int(binTrans)));

// A float matrix records a float patch; the header rewrite after a row
// (not only the one at close) writes a pending value.
TEST(AmatPatchFloat, FloatMatrixGetsFloatPatch) {
    std::string path = scratch("pf.mat");
    AmatWriteFile w;
    ASSERT_EQ(amatPutOpen(path.c_str(), amatBinary, binTrans, "Atest", "1.0", nullptr, &w), 0);
    w.patchState = amatPatchArmed;
    float info[4] = {0, 10, 1, 1};
    // Column-major, so element (1,0) is the 10 that the float patch replaces with 2.5, and (1,1)
    // keeps its value of 1.
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("data_1", 2, 2, realMatrix, info)), 0);
    EXPECT_EQ(w.patchKind, 5);
    ASSERT_EQ(amatPutRinit(&w, "data_2", 1, realMatrix), 0);
    w.patchValue = 2.5;
    w.patchState = amatPatchPending;
    float row[1] = {9};
    ASSERT_EQ(amatPutRreal(&w, row), 0);  // the rewrite after a row writes the value
    EXPECT_EQ(w.patchState, amatPatchOff);
    ASSERT_EQ(amatPutRclose(&w), 0);
    amatPutClose(&w);
    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", nullptr, &r), 0);
    Owned a, b;
    ASSERT_EQ(amatGetMatrix(&r, a.get()), 0);
    ASSERT_EQ(amatGetMatrix(&r, b.get()), 0);
    amatGetClose(&r);
    EXPECT_EQ(a.f(1, 0), 2.5f);
    EXPECT_EQ(a.f(1, 1), 1.0f);
    EXPECT_EQ(b.f(0, 0), 9.0f);
}

}  // namespace
