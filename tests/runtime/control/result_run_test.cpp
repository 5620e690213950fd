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
#include "runtime/control/driver.hpp"
#include "runtime/control/driver_entry.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/control/control_fixture.hpp"

namespace {

using controltest::ControlTest;

struct Column {
    std::vector<double> values;
};

class ResultRun : public ControlTest {
protected:
    void TearDown() override {
        resultClose();
        ControlTest::TearDown();
    }
};

TEST_F(ResultRun, DriverRowsWithTheEventPairAndTheTimeReached) {
    KRT_REQUIRE_MATRIX_FILES();
    ASSERT_EQ(setup(bouncingBallModel), 0) << printed();
    experiment(0.0, 1.0, 0.0, 10, 14);
    int err = -1;
    ASSERT_EQ(gridSetup(), 0);
    integratorDimensionCheck(&err);
    ASSERT_EQ(err, 0) << printed();
    ASSERT_EQ(gridSetup(), 0);
    krt::Settings& s = d->settings;
    s.lprec = 1;
    s.lx = s.lxd = s.lu = s.ly = s.lw = s.la = 1;
    s.lres = 1;
    s.lform = 1;
    d->run.startTime = 0.0;
    d->run.stopTime = 1.0;

    const std::string path = krt_test::scratchPath("dsres.mat");
    ASSERT_EQ(resultOpen(path.c_str(), 0), 0);
    int status = 0, rows = 0;
    for (int i = 0; i < 100; ++i) {
        aadsbs(&status);
        ASSERT_EQ(status, 0) << printed();
        ASSERT_EQ(resultWriteRow(), 0);
        rows += d->driver.outputPointKind;
        if (c().T >= 0.7 - 1e-12) break;
    }
    const double reached = c().T;
    resultCloseAt(1, reached);
    EXPECT_EQ(rows, 9);  // 0 .. 0.7 by 0.1, and 0.5 twice

    if (!std::filesystem::exists(krt_test::python())) GTEST_SKIP() << "no python with scipy";
    const std::string script = "import sys\nsys.argv = ['read_result', r'''" + path + "''']\nexec(open(r'''" +
                               krt_test::dataPath("read_result.py") + "''').read())\n";
    std::string out;
    ASSERT_TRUE(krt_test::runPython(script, &out)) << out;

    // Columns of h and v in data_2, and data_1(2,1).
    std::istringstream in(out);
    std::string line;
    std::vector<std::string> names;
    std::vector<std::vector<int>> info;
    int rows2 = 0, cols2 = 0;
    std::vector<double> data2;
    double stopStored = NAN;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key;
        int i = 0;
        l >> key;
        if (key == "name") {
            std::string name;
            l >> i >> name;
            names.push_back(name);
        } else if (key == "info") {
            std::vector<int> row(4);
            l >> i >> row[0] >> row[1] >> row[2] >> row[3];
            info.push_back(row);
        } else if (key == "data_1") {
            int r = 0, cc = 0;
            l >> r >> cc;
            std::vector<double> v(static_cast<std::size_t>(r * cc));
            for (double& x : v) l >> x;
            if (r == 2) stopStored = v[static_cast<std::size_t>(cc)];
        } else if (key == "data_2") {
            l >> rows2 >> cols2;
            data2.resize(static_cast<std::size_t>(rows2 * cols2));
            for (double& x : data2) l >> x;
        }
    }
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

}  // namespace
