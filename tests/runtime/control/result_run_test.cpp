// The result file written from the integration driver's own vectors: the
// bouncing ball with RKFIX4, the caller writing a row after every output
// point and stopping the run at 0.7; read back with scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/result_file.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/control/driver.hpp"
#include "runtime/control/driver_entry.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/base/result_reader.hpp"
#include "tests/runtime/control/control_fixture.hpp"

namespace {

using controltest::ControlTest;

struct Column {
    std::vector<double> values;
};

using ResultTables = krt_test::ResultDump;

// False (with the test failed) when the file cannot be read back.
bool readBack(const std::string& path, ResultTables* t) {
    if (!std::filesystem::exists(krt_test::python())) {
        ADD_FAILURE() << "no python with scipy";
        return false;
    }
    std::string out;
    if (!krt_test::readResult(path, t, &out)) {
        ADD_FAILURE() << out;
        return false;
    }
    return true;
}

class ResultRun : public ControlTest {
protected:
    // Sets the model up for RKFIX4 on [0, 1] with nInterval output intervals
    // and every signal stored in double precision.
    void prepareRun(void (*model)(InterfaceBlock*), int nInterval) {
        ASSERT_EQ(setup(model), 0) << printed();
        experiment(0.0, 1.0, 0.0, nInterval, 14);
        int err = -1;
        ASSERT_EQ(gridSetup(), 0);
        krt::integratorDimensionCheck(&err);
        ASSERT_EQ(err, 0) << printed();
        ASSERT_EQ(gridSetup(), 0);
        krt::Settings& s = d->settings;
        s.lprec = 1;
        s.lx = s.lxd = s.lu = s.ly = s.lw = s.la = 1;
        s.lres = 1;
        s.lform = 1;
        d->run.startTime = 0.0;
        d->run.stopTime = 1.0;
    }

    void TearDown() override {
        krt::resultClose();
        ControlTest::TearDown();
    }
};

TEST_F(ResultRun, DriverRowsWithTheEventPairAndTheTimeReached) {
    KRT_REQUIRE_MATRIX_FILES();
    ASSERT_NO_FATAL_FAILURE(prepareRun(bouncingBallModel, 10));

    const std::string path = krt_test::scratchPath("dsres.mat");
    ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
    int status = 0, rows = 0;
    for (int i = 0; i < 100; ++i) {
        krt::aadsbs(&status);
        ASSERT_EQ(status, 0) << printed();
        ASSERT_EQ(krt::resultWriteRow(), 0);
        rows += d->driver.outputPointKind;
        if (c().T >= 0.7 - 1e-12) break;
    }
    const double reached = c().T;
    krt::resultCloseAt(1, reached);
    EXPECT_EQ(rows, 9);  // 0 .. 0.7 by 0.1, and 0.5 twice

    ResultTables t;
    if (!readBack(path, &t)) return;
    const double stopStored = t.rows1 == 2 ? t.data1[static_cast<std::size_t>(t.cols1)] : NAN;
    const int rows2 = t.rows2, cols2 = t.cols2;
    const std::vector<double>& data2 = t.data2;
    const std::vector<std::string>& names = t.names;
    const auto& info = t.dataInfo;
    EXPECT_EQ(stopStored, reached);
    ASSERT_EQ(rows2, 9);
    auto column = [&](const std::string& name) {
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == name && info[k][0] == 2) return info[k][1];
        return 0;
    };
    const int h = column("h"), v = column("v");
    ASSERT_GT(h, 1);
    ASSERT_GT(v, 1);
    auto at = [&](int row, int col) { return data2[static_cast<std::size_t>(row * cols2 + col - 1)]; };
    const double g = 9.81;
    for (int n = 0; n <= 5; ++n) {
        EXPECT_NEAR(at(n, 1), 0.1 * n, 1e-14);
        EXPECT_NEAR(at(n, h), 1 - g * 0.01 * n * n / 2, 1e-13) << n;
    }
    EXPECT_EQ(at(6, 1), at(5, 1));  // the event at 0.5: before, then after
    EXPECT_LT(at(5, v), 0.0);
    EXPECT_EQ(at(6, h), 0.0);
    EXPECT_NEAR(at(6, v), 0.8 * g * 0.5, 1e-13);
    EXPECT_NEAR(at(8, 1), 0.7, 1e-14);
}

// Constant outputs go into data_1 with the values the driver's own signal
// vector holds at the start (y2 = p2 = 3 in the alias model).
TEST_F(ResultRun, ConstantsComeFromTheDriversSignals) {
    KRT_REQUIRE_MATRIX_FILES();
    ASSERT_NO_FATAL_FAILURE(prepareRun(aliasModel, 4));
    int status = 0;
    krt::aadsbs(&status);  // the start point fills the driver's signal vector
    ASSERT_EQ(status, 0) << printed();
    const std::string path = krt_test::scratchPath("dsres_const.mat");
    ASSERT_EQ(krt::resultOpen(path.c_str(), 0), 0);
    ASSERT_EQ(krt::resultWriteRow(), 0);
    krt::resultCloseAt(1, c().T);

    ResultTables t;
    if (!readBack(path, &t)) return;
    int column = 0;
    for (std::size_t k = 0; k < t.names.size(); ++k)
        if (t.names[k] == "y2") {
            ASSERT_EQ(t.dataInfo[k][0], 1) << "y2 is constant: stored in data_1";
            column = t.dataInfo[k][1];
        }
    ASSERT_GT(column, 1);
    ASSERT_GE(t.rows1, 1);
    EXPECT_EQ(t.data1[static_cast<std::size_t>(column - 1)], 3.0);
}

}  // namespace
