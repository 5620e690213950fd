// The result file during a run, driven by a stand-in for the control layer
// (it sets the time, the output-point kind and the signal vectors), and read
// back by an independent reader (scipy for binary files, a small python
// parser for text files).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_test_support.hpp"
#include "result_reader.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/base/trajectory.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/work_storage.hpp"

namespace {

using krt_test::readResult;
using krt_test::ResultDump;

// Skips the calling test when the configured python is absent; otherwise it fails the test with
// the reader's own output when the file does not parse. The do-while lets the macro stand as one
// statement after an if.
#define READ_RESULT(path, dump)                                                 \
    do {                                                                        \
        std::string output_;                                                    \
        if (!std::filesystem::exists(krt_test::python()))                       \
            GTEST_SKIP() << "no python with scipy";                             \
        ASSERT_TRUE(readResult(path, &dump, &output_)) << output_;              \
    } while (0)

// Signal vector: time, x1, x2 (states), u (input), y (constant output),
// w (auxiliary), der(x1), der(x2). Parameter p. Aliases a = -x1, b = w.
constexpr int kSignals = 8;

// Each test gets a fresh zeroed thread data block, a registry of ten entries and the driver's
// signal vectors in work storage. Tests then call resultOpen, resultWriteRow and resultClose or
// resultCloseAt in that order, as the control layer would.
class ResultFile : public ::testing::Test {
protected:
    void SetUp() override {
        // This can skip the test before d is set, which is why TearDown returns early while d is
        // still null.
        KRT_REQUIRE_MATRIX_FILES();
        data_ = std::make_unique<KorvaneThreadData>();
        // Zeroed before it is installed and reset, so every setting not written below starts at 0.
        std::memset(static_cast<void*>(data_.get()), 0, sizeof *data_);
        korvaneSetThreadData(data_.get());
        korvaneResetThreadData(1);
        d = data_.get();
        krt::Settings& s = d->settings;
        // The tests show that lprec 0 gives float32 matrices, lform 0 a text file and lres 0 no
        // file at all.
        s.lprec = 1;
        s.lx = s.lxd = s.lu = s.ly = s.lz = s.lw = s.la = 1;
        s.lres = 1;
        s.lform = 1;
        setTimes(0.0, 10.0);
        basicI_.assign(20, 0);
        d->basic.basicI = basicI_.data();

        int st = 0;
        krt::registrySetParameterCounts(1, 0, 0, 0);
        const int counts[7] = {2, 1, 1, 0, 1, 2, 2};
        // The total of 10 matches the entries registered below: seven signals, two aliases and the
        // parameter. Time is not registered, yet it still becomes column one.
        krt::registryAlloc(1 + 2 + 1 + 1 + 1 + 2 + 2, counts, &st);
        ASSERT_EQ(st, 0);
        krt::registryAddSignal("x1", "first state", 1, &st);
        krt::registryAddSignal("x2", "second state", 1, &st);
        krt::registryAddSignal("u", "input", 2, &st);
        krt::registryAddSignal("y", "constant output", 3, &st);
        // Called right after y is added; the expected layout below has y in data_1 with the value
        // 3.0.
        krt::registryMarkConstant(3.0, &st);
        krt::registryAddSignal("w", "auxiliary", 5, &st);
        krt::registryAddParameter("p", "parameter", 3, &st);
        krt::registryAddSignal("der(x1)", "", 6, &st);
        krt::registryAddSignal("der(x2)", "", 6, &st);
        // An alias reuses a column with a sign: a is x1 negated, so its data info reads column -2,
        // and b is w unchanged, in column 5.
        krt::registryAddAlias("a", "minus x1", 1, 1, -1, &st);
        krt::registryAddAlias("b", "same as w", 5, 1, 1, &st);
        ASSERT_EQ(st, 0);

        // The saved vector is the pre-event copy that eventPoint fills.
        allocDoubles(&d->driver.signalVector, kSignals);
        allocDoubles(&d->driver.savedSignalVector, kSignals);
        allocDoubles(&d->model.slots.dp, 1);
        d->model.lengthDp = 1;
        // The parameter p is 0.25, which the binary test finds in data_1, column 3.
        doubles(d->model.slots.dp)[0] = 0.25;
        setSignals(d->driver.signalVector, 0.0, 0.0);
    }

    void TearDown() override {
        if (!d) return;
        // This runs even when the test already closed the file; ClosingTwice shows that an extra
        // close changes nothing. It comes before the storage and registry are freed.
        krt::resultClose();
        int count = 1, kind = 3;
        for (std::int64_t* v : allocated_) krt::workStorageFree(v, nullptr, &count, &kind);
        krt::registryFree();
        korvaneSetThreadData(nullptr);
    }

    // Keeps the run's times and the experiment record's times equal, so data_1 starts with the
    // same start and stop as the run.
    void setTimes(double start, double stop) {
        d->run.startTime = start;
        d->run.stopTime = stop;
        d->runRecord.experiment.StartTime = start;
        d->runRecord.experiment.StopTime = stop;
    }

    void allocDoubles(std::int64_t* index, int length) {
        int count = 1, kind = 3, st = 0;
        krt::workStorageAlloc(index, &length, &count, &kind, &st);
        ASSERT_EQ(st, 0);
        allocated_.push_back(index);
    }
    double* doubles(std::int64_t index) { return static_cast<double*>(krt::workElementAddress(index, 3)); }

    // x1 = t + offset, x2 = 10 t, u = -t, y = 3, w = t * t, derivatives 1 and 10.
    void setSignals(std::int64_t vector, double t, double offset) {
        double* v = doubles(vector);
        // For example, t = 4.2 gives x2 = 42 and w = 17.64, the values the binary test checks in
        // row 6.
        const double values[kSignals] = {t, t + offset, 10 * t, -t, 3.0, t * t, 1.0, 10.0};
        std::memcpy(v, values, sizeof values);
    }

    // One output point of the driver.
    int outputPoint(double t) {
        d->driver.time = t;
        setSignals(d->driver.signalVector, t, 0.0);
        d->driver.outputPointKind = 1;
        return krt::resultWriteRow();
    }
    // An output point after an event at t: x1 jumps by 100.
    int eventPoint(double t) {
        d->driver.time = t;
        setSignals(d->driver.savedSignalVector, t, 0.0);
        setSignals(d->driver.signalVector, t, 100.0);
        // Kind 2 makes resultWriteRow write two rows at the same time, the saved vector first and
        // then the current one; the binary test sees x1 at 2 and then at 102.
        d->driver.outputPointKind = 2;
        return krt::resultWriteRow();
    }

    // The run from 0 to 10 that ends at 4.2, with an event at 2.
    void runStoppedAt42(const std::string& path) {
        ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
        for (double t : {0.0, 1.0}) ASSERT_EQ(outputPoint(t), 0);
        ASSERT_EQ(eventPoint(2.0), 0);
        for (double t : {3.0, 4.2}) ASSERT_EQ(outputPoint(t), 0);
        // Six rows in all, two of them at t = 2, with 4.2 passed as the time reached.
        ASSERT_EQ(krt::resultCloseAt(1, 4.2), 0);
    }

    KorvaneThreadData* d = nullptr;

private:
    std::unique_ptr<KorvaneThreadData> data_;
    std::vector<std::int64_t*> allocated_;
    std::vector<std::int32_t> basicI_;
};

TEST_F(ResultFile, BinaryRunStoppedEarlyCarriesTheTimeReachedAndTheRegistryLayout) {
    const std::string path = krt_test::scratchPath("dsres.mat");
    runStoppedAt42(path);
    // resultOpen sets this entry to 1 when it makes a file; with lres 0 it clears it instead.
    EXPECT_EQ(d->basic.basicI[7], 1);  // lw

    ResultDump r;
    READ_RESULT(path, r);
    const std::vector<std::string> names = {"Time", "x1", "x2", "u", "y", "w", "p", "der(x1)", "der(x2)", "a", "b"};
    EXPECT_EQ(r.names, names);
    ASSERT_EQ(r.descriptions.size(), names.size());
    EXPECT_EQ(r.descriptions[0], "Time in [s]");
    EXPECT_EQ(r.descriptions[4], "constant output");
    EXPECT_EQ(r.descriptions[9], "minus x1");
    // Varying signals in data_2 in registry order; y and p in data_1; the
    // aliases share the columns of x1 (negated) and w.
    const std::vector<std::array<int, 4>> info = {
        {0, 1, 0, -1}, {2, 2, 0, -1}, {2, 3, 0, -1}, {2, 4, 0, -1}, {1, 2, 0, 0},  {2, 5, 0, -1},
        {1, 3, 0, 0},  {2, 6, 0, -1}, {2, 7, 0, -1}, {2, -2, 0, -1}, {2, 5, 0, -1}};
    // The first two numbers give the matrix and the signed column. For example, x1 is column 2 of
    // data_2 and its negation a has -2, while y and p are columns 2 and 3 of data_1.
    EXPECT_EQ(r.dataInfo, info);

    ASSERT_EQ(r.rows1, 2);
    ASSERT_EQ(r.cols1, 3);
    EXPECT_EQ(r.d1(1, 1), 0.0);
    EXPECT_EQ(r.d1(2, 1), 4.2);  // the stop time became the time reached
    EXPECT_EQ(r.d1(1, 2), 3.0);
    EXPECT_EQ(r.d1(2, 3), 0.25);
    EXPECT_EQ(r.type1, "float64");

    // Seven columns: time, x1, x2, u, w and the two derivatives; y and p sit in data_1, and the
    // aliases have no column of their own.
    ASSERT_EQ(r.rows2, 6);
    ASSERT_EQ(r.cols2, 7);
    const double times[] = {0.0, 1.0, 2.0, 2.0, 3.0, 4.2};
    for (int row = 1; row <= 6; ++row) EXPECT_EQ(r.d2(row, 1), times[row - 1]) << row;
    EXPECT_EQ(r.d2(3, 2), 2.0);    // x1 before the event first
    EXPECT_EQ(r.d2(4, 2), 102.0);  // then after it
    EXPECT_EQ(r.d2(6, 3), 42.0);
    EXPECT_EQ(r.d2(6, 5), 4.2 * 4.2);
    EXPECT_EQ(r.d2(6, 7), 10.0);
}

TEST_F(ResultFile, TextRunKeepsTheExperimentStopTime) {
    d->settings.lform = 0;
    const std::string path = krt_test::scratchPath("dsres.txt");
    runStoppedAt42(path);
    ResultDump r;
    READ_RESULT(path, r);
    ASSERT_EQ(r.rows1, 2);
    // The text form is not patched, so the experiment's stop time of 10 stays although the run
    // stopped at 4.2.
    EXPECT_EQ(r.d1(2, 1), 10.0);
    ASSERT_EQ(r.rows2, 6);
    EXPECT_EQ(r.d2(4, 2), 102.0);
    EXPECT_EQ(r.names.size(), 11u);
    EXPECT_EQ(r.dataInfo[9], (std::array<int, 4>{2, -2, 0, -1}));
}

TEST_F(ResultFile, FileIsReadableAfterEveryRowBeforeItIsClosed) {
    const std::string path = krt_test::scratchPath("dsres.mat");
    // The file must read as valid right after opening with no rows, and again after rows are
    // added, all before any close.
    ASSERT_EQ(krt::resultOpen(path.c_str(), 1), 0);
    ResultDump empty;
    READ_RESULT(path, empty);
    EXPECT_EQ(empty.rows2, 0);
    EXPECT_EQ(empty.names[0], "Index");
    for (double t : {0.0, 0.5, 1.0}) ASSERT_EQ(outputPoint(t), 0);
    ResultDump r;
    READ_RESULT(path, r);
    EXPECT_EQ(r.rows2, 3);
    EXPECT_EQ(r.d2(3, 1), 1.0);
    EXPECT_EQ(r.d1(2, 1), 10.0);  // no patch before the end
}

TEST_F(ResultFile, FloatResultsAreClampedToTheFloatRange) {
    d->settings.lprec = 0;
    const std::string path = krt_test::scratchPath("dsres.mat");
    ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
    // Time and two signals lie beyond float range. With lprec 0 they become plus or minus FLT_MAX
    // (3.4028234663852886e38 as a double), while 0.1 becomes its nearest float.
    d->driver.time = 1e39;
    double* v = doubles(d->driver.signalVector);
    v[1] = 1e39;
    v[2] = -1e39;
    v[3] = 0.1;
    d->driver.outputPointKind = 1;
    ASSERT_EQ(krt::resultWriteRow(), 0);
    krt::resultCloseAt(1, 4.2);
    ResultDump r;
    READ_RESULT(path, r);
    EXPECT_EQ(r.type1, "float32");
    EXPECT_EQ(r.type2, "float32");
    EXPECT_EQ(r.d1(2, 1), static_cast<double>(4.2f));
    ASSERT_EQ(r.rows2, 1);
    EXPECT_EQ(r.d2(1, 1), 3.4028234663852886e38);
    EXPECT_EQ(r.d2(1, 2), 3.4028234663852886e38);
    EXPECT_EQ(r.d2(1, 3), -3.4028234663852886e38);
    EXPECT_EQ(r.d2(1, 4), static_cast<double>(0.1f));
}

TEST(ClampToFloat, LimitsAndRounding) {
    const double largest = 3.4028234663852886e38;
    // FLT_MAX written as a double converts exactly, and infinities and huge values clamp to it;
    // NaN stays NaN.
    EXPECT_EQ(krt::clampToFloat(largest), 3.4028235e38f);
    EXPECT_EQ(krt::clampToFloat(INFINITY), 3.4028235e38f);
    EXPECT_EQ(krt::clampToFloat(-largest), -3.4028235e38f);  // the float itself, rounded
    EXPECT_EQ(krt::clampToFloat(-1e300), -3.4028235e38f);
    EXPECT_EQ(krt::clampToFloat(-INFINITY), -3.4028235e38f);
    EXPECT_EQ(krt::clampToFloat(0.1), 0.1f);
    EXPECT_TRUE(std::isnan(krt::clampToFloat(NAN)));
}

TEST_F(ResultFile, NoResultFileWantedCreatesNothing) {
    d->settings.lres = 0;
    // A nonzero value here shows that resultOpen clears the entry even when no file is wanted.
    d->basic.basicI[7] = 5;
    const std::string path = krt_test::scratchPath("dsres.mat");
    EXPECT_EQ(krt::resultOpen(path.c_str(), 0), 0);
    EXPECT_EQ(d->basic.basicI[7], 0);
    EXPECT_EQ(outputPoint(1.0), 0);
    // Writing rows and closing both succeed without any file being created.
    EXPECT_EQ(krt::resultWriteFirstRow(d), 0);
    krt::resultCloseAt(1, 1.0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ResultFile, FirstRowIsWrittenOnceAndOnlyWhenNoneWasWritten) {
    const std::string path = krt_test::scratchPath("dsres.mat");
    ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
    d->driver.outputPointKind = 0;
    // With no row written and kind 0, the call writes a row and sets the kind to 1. The second
    // call sees this and writes nothing, so the file has one row.
    EXPECT_EQ(krt::resultWriteFirstRow(d), 0);
    EXPECT_EQ(d->driver.outputPointKind, 1);
    EXPECT_EQ(krt::resultWriteFirstRow(d), 0);
    krt::resultClose();
    ResultDump r;
    READ_RESULT(path, r);
    EXPECT_EQ(r.rows2, 1);

    ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
    ASSERT_EQ(outputPoint(0.0), 0);
    ASSERT_EQ(outputPoint(1.0), 0);
    EXPECT_EQ(krt::resultWriteFirstRow(d), 0);
    krt::resultClose();
    ResultDump r2;
    READ_RESULT(path, r2);
    EXPECT_EQ(r2.rows2, 2);
    EXPECT_EQ(r2.d1(2, 1), 10.0);  // closed without the patch flag
}

TEST_F(ResultFile, StartEqualToStopGivesOneRowOfConstantsAndNoPatch) {
    setTimes(3.0, 3.0);
    const std::string path = krt_test::scratchPath("dsres.mat");
    ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
    ASSERT_EQ(outputPoint(3.0), 0);
    // With start equal to stop, data_1 has a single row, and the 1.5 given at close is not patched
    // in: its time stays 3.0.
    krt::resultCloseAt(1, 1.5);
    ResultDump r;
    READ_RESULT(path, r);
    ASSERT_EQ(r.rows1, 1);
    EXPECT_EQ(r.d1(1, 1), 3.0);
    EXPECT_EQ(r.d1(1, 3), 0.25);
}

TEST_F(ResultFile, ClosingTwiceLeavesTheFileAsTheFirstCloseLeftIt) {
    const std::string path = krt_test::scratchPath("dsres.mat");
    runStoppedAt42(path);
    // Another close with a new time, and then a plain close, change nothing: the stop time stays
    // 4.2 and there are still six rows.
    krt::resultCloseAt(1, 7.0);
    krt::resultClose();
    ResultDump r;
    READ_RESULT(path, r);
    EXPECT_EQ(r.d1(2, 1), 4.2);
    EXPECT_EQ(r.rows2, 6);
}

// What the run-time's own reader finds in data_2: rows, and whether every
// row has the values outputPoint wrote for its time.
struct OwnReading {
    int rows = -1;
    bool rowsSound = false;
};

OwnReading readOwn(const std::string& path) {
    OwnReading r;
    // Matrix index 1 is data_2. Times compare exactly because row * 1e-3 is the same expression
    // the writer passed as k * 1e-3, and column 2 is x2 = 10 t.
    Trajectory* t = krt::atrajRead(path.c_str(), 1);
    if (!t) return r;
    r.rows = t->data[1].nrow;
    r.rowsSound = true;
    for (int row = 0; row < r.rows; ++row) {
        const double time = krt::atrajElement(t, 1, row, 0);
        r.rowsSound = r.rowsSound && time == row * 1e-3 && krt::atrajElement(t, 1, row, 2) == 10 * time;
    }
    krt::atrajFree(t);
    return r;
}

// A process writing rows, one every few tenths of a millisecond, is killed
// with SIGKILL at a random moment: the file reads with both readers, its
// rows are the first ones written with their values, and only rows of about
// the last 100 ms before the kill are missing. A run that ends normally has
// every row, however fast they came.
TEST_F(ResultFile, KilledWriterLosesOnlyItsLastMomentsAndACleanEndKeepsEveryRow) {
    if (!std::filesystem::exists(krt_test::python())) GTEST_SKIP() << "no python with scipy";
    constexpr int kMaxRows = 1 << 16;
    // Lives in an anonymous shared mapping so the parent can read, after the kill, how many rows
    // the forked child handed over and when.
    struct Progress {
        std::atomic<int> rows;
        std::uint64_t handedAt[kMaxRows];  // monotonic milliseconds
    };
    void* shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* progress = new (shared) Progress();
    std::srand(static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string path = krt_test::scratchPath("killed" + std::to_string(attempt) + ".mat");
        progress->rows = 0;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // On any failure the child exits with 1, which the parent sees as not signalled. After
            // all rows it waits in pause, so only the kill can end it.
            if (krt::resultOpen(path.c_str(), 0) != 0) _exit(1);
            for (int k = 0; k < kMaxRows; ++k) {
                progress->handedAt[k] = krt::platform::monotonicMillis();
                if (outputPoint(k * 1e-3) != 0) _exit(1);
                // Counted only after resultWriteRow returns, so the row in progress at the kill is
                // uncounted; that is why the file may hold handed + 1 rows.
                progress->rows = k + 1;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            pause();
            _exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + std::rand() % 400));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
        const int handed = progress->rows;
        ASSERT_GT(handed, 100);
        // Every row handed over well before the last one must be in the file.
        const std::uint64_t last = progress->handedAt[handed - 1];
        int due = 0;
        while (due < handed && progress->handedAt[due] + 150 <= last) ++due;

        ResultDump r;
        READ_RESULT(path, r);
        const OwnReading own = readOwn(path);
        EXPECT_EQ(own.rows, r.rows2);
        EXPECT_TRUE(own.rowsSound);
        EXPECT_GE(r.rows2, due);
        EXPECT_LE(r.rows2, handed + 1);  // the row being written may be in
        for (int row = 1; row <= r.rows2; ++row) {
            ASSERT_EQ(r.d2(row, 1), (row - 1) * 1e-3) << row;
            ASSERT_EQ(r.d2(row, 3), 10 * r.d2(row, 1)) << row;
        }
    }
    munmap(shared, sizeof(Progress));

    const std::string path = krt_test::scratchPath("clean.mat");
    ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
    constexpr int kRows = 20000;
    for (int k = 0; k < kRows; ++k) ASSERT_EQ(outputPoint(k * 1e-3), 0);
    krt::resultCloseAt(1, (kRows - 1) * 1e-3);
    ResultDump r;
    READ_RESULT(path, r);
    ASSERT_EQ(r.rows2, kRows);
    EXPECT_EQ(r.d2(kRows, 1), (kRows - 1) * 1e-3);
    EXPECT_EQ(r.d2(kRows, 5), r.d2(kRows, 1) * r.d2(kRows, 1));
    EXPECT_EQ(r.d1(2, 1), (kRows - 1) * 1e-3);
    const OwnReading own = readOwn(path);
    EXPECT_EQ(own.rows, kRows);
    EXPECT_TRUE(own.rowsSound);
}

TEST_F(ResultFile, RowsBeforeAFailedWriteStayReadableAndTheEndTimeIsPatched) {
    for (int lform : {1, 0}) {
        SCOPED_TRACE(lform ? "binary" : "text");
        d->settings.lform = lform;
        const std::string path = krt_test::scratchPath(lform ? "dsres.mat" : "dsres.txt");
        ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
        ASSERT_EQ(outputPoint(0.0), 0);
        const auto size = std::filesystem::file_size(path);
        int written = 1;
        {
            // Room for two more rows and part of a third.
            const rlim_t rowBytes = lform ? 7 * 8 : 7 * 24 + 12;
            // Binary rows are seven 8-byte doubles, 56 bytes, so the limit is size plus 140: rows
            // at t = 1 and 2 fit, and t = 3 fails partway. The limit lasts only for this block, so
            // the row at 4.5 below can be written.
            krt_test::FileSizeLimit limit(size + 2 * rowBytes + rowBytes / 2);
            for (int k = 1; k <= 5; ++k) {
                if (outputPoint(k) != 0) break;
                ++written;
            }
        }
        EXPECT_EQ(written, 3);
        // The run goes on after the failure and ends at 4.5; the close
        // reports that rows were lost.
        ASSERT_EQ(outputPoint(4.5), 0);
        EXPECT_EQ(krt::resultCloseAt(1, 4.5), 1);
        ResultDump r;
        READ_RESULT(path, r);
        // The partial third row is not counted: the reader sees t = 0, 1, 2 and 4.5, and x2 at 4.5
        // is 45.
        ASSERT_EQ(r.rows2, 4);
        const double times[] = {0.0, 1.0, 2.0, 4.5};
        for (int row = 1; row <= 4; ++row) EXPECT_EQ(r.d2(row, 1), times[row - 1]);
        EXPECT_EQ(r.d2(4, 3), 45.0);
        // Only the binary form patches the stop time to 4.5; the text form keeps 10.
        EXPECT_EQ(r.d1(2, 1), lform ? 4.5 : 10.0);
    }
}

}  // namespace

namespace {

// The real-time layer of this system always answers 1: grid 5 cannot run.
TEST_F(ResultFile, RowToTheRealTimeLayerStopsAndExchangesNothingUseful) {
    const std::string path = krt_test::scratchPath("dsres.mat");
    ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
    int mode = 0, answer = -1;
    // Without an answer pointer the call returns 0. With one, mode 0 returns 2 and stores 0, while
    // mode 1 returns 0 and stores 1.
    EXPECT_EQ(krt::resultRowToHook(&mode, nullptr, nullptr), 0);
    EXPECT_EQ(krt::resultRowToHook(&mode, nullptr, &answer), 2);
    EXPECT_EQ(answer, 0);
    mode = 1;
    EXPECT_EQ(krt::resultRowToHook(&mode, nullptr, &answer), 0);
    EXPECT_EQ(answer, 1);
}

}  // namespace
