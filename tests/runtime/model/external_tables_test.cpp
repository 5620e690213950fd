// Grid interpolation, the data-file cache and the matrix copy services.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/base/amat.hpp"
#include "runtime/model/external_tables.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/model/table_fixture.hpp"

using tabletest::TableTest;

namespace {

// Returns all text printed so far, not only the latest message; tests that need one case's text
// clear the messages first.
std::string lastMessages() { return instancetest::printed(); }

}  // namespace

TEST_F(TableTest, InterpolateIsBilinearInsideAndConstantOutside) {
    double dims[] = {2, 3};
    // The grid holds the 2 points of x, 0 and 2, followed by the 3 points of y, 0, 1 and 3; the
    // values run row by row, one row of 3 for each x.
    double grid[] = {0, 2, 0, 1, 3};
    double values[] = {0, 1, 3, 10, 11, 13};  // z = 5 x + y on the grid
    auto at = [&](double x, double y) {
        double u[] = {x, y};
        return Interpolate(dims, 2, 1, grid, 5, 1, values, 6, 1, u, 2, 1);
    };
    // At x = 1, y = 0.5 the bilinear value is 5 * 1 + 0.5 = 5.5; at x = 0.4, y = 2 it is 2 + 2 =
    // 4.
    EXPECT_DOUBLE_EQ(at(1.0, 0.5), 5.5);
    EXPECT_DOUBLE_EQ(at(0.4, 2.0), 4.0);
    EXPECT_DOUBLE_EQ(at(-5.0, 2.0), 2.0);   // x below: the line x = 0
    EXPECT_DOUBLE_EQ(at(1.0, 9.0), 8.0);    // y above: the line y = 3
    EXPECT_DOUBLE_EQ(at(7.0, -1.0), 10.0);  // both outside: the corner
    double u[] = {1.0, 0.5}, du[] = {2.0, 4.0};
    // The derivative along du = (2, 4) is the gradient (5, 1) applied to du: 5 * 2 + 1 * 4 = 14.
    EXPECT_DOUBLE_EQ(InterpolateDer(dims, 2, 1, grid, 5, 1, values, 6, 1, u, 2, 1, du), 5 * 2.0 + 4.0);
    double xs[] = {0, 1, 4}, ys[] = {0, 2, 8};
    // Between x = 1 and 4 the values rise from 2 to 8, a slope of 2, so 2.5 gives 5; x = -1 is
    // held at the first point, giving 0.
    EXPECT_DOUBLE_EQ(Interpolate1(2.5, xs, 1, 3, ys, 3, 1), 5.0);
    EXPECT_DOUBLE_EQ(Interpolate1(-1, xs, 1, 3, ys, 3, 1), 0.0);
    EXPECT_EQ(instancetest::messages().size(), 0u);
}

TEST_F(TableTest, InterpolateRefusesInconsistentArguments) {
    double grid[] = {0, 2, 0, 1, 3}, values[] = {0, 1, 3, 10, 11, 13}, u[] = {1, 1};
    struct Case {
        double dims[2];
        int gridLength, valueLength, uRows, uCols;
        const char* text;
    } cases[] = {
        {{2, 2.5}, 5, 6, 2, 1, "The dimension vector of a table must only contain integers."},
        {{2, 3}, 5, 6, 2, 2, "Arguments to Interpolate must be vectors."},
        {{2, 3}, 4, 6, 2, 1, "The size of the grid vector is not consistent with"},
        {{2, 3}, 5, 5, 2, 1, "The size of the table value vector is not\n  consistent"},
        {{0, 5}, 5, 0, 2, 1, "sizes >= 1"},
        {{2e9, 2e9}, 5, 6, 2, 1, "sizes >= 1"},
        {{2, NAN}, 5, 6, 2, 1, "must only contain integers."},
    };
    // Each case breaks one rule: a non-integer or NaN size, a matrix argument, a grid of 4 instead
    // of 2 + 3 = 5, 5 values instead of 2 * 3 = 6, or sizes of 0 or 2e9.
    for (const Case& c : cases) {
        instancetest::messages().clear();
        double dims[2] = {c.dims[0], c.dims[1]};
        // Every refusal returns 0.0 and prints the matching text.
        EXPECT_EQ(Interpolate(dims, 2, 1, grid, c.gridLength, 1, values, c.valueLength, 1, u, c.uRows, c.uCols), 0.0);
        EXPECT_NE(lastMessages().find(c.text), std::string::npos) << lastMessages();
    }
    // The y part 0, 3, 1 is out of order, and it is refused even though its length is right.
    double dims[] = {2, 3}, unordered[] = {0, 2, 0, 3, 1};
    instancetest::messages().clear();
    EXPECT_EQ(Interpolate(dims, 2, 1, unordered, 5, 1, values, 6, 1, u, 2, 1), 0.0);
    EXPECT_NE(lastMessages().find("strictly increasing"), std::string::npos);
}

TEST_F(TableTest, DataFilesAreReadOnceAndServeAllTheirMatrices) {
    KRT_REQUIRE_MATRIX_FILES();
    krt_test::ScratchWorkingDirectory here;
    krt_test::writeAll("dsdata.mat",
                       "#1\ndouble xs(3,1)\n0\n1\n4\ndouble ys(1,3)\n0 2 8\n"
                       "double t2(3,3)\n0 0 1\n0 1 2\n2 3 6\nint wrong(1,1)\n1\n");
    EXPECT_DOUBLE_EQ(ExternalTable1("xs", "ys", 2.5), 5.0);
    EXPECT_DOUBLE_EQ(ExternalTable1("dsdata.mat/xs", "dsdata.mat/ys", 0.5), 1.0);
    // Table (u1 grid 0, 2; u2 grid 0, 1): corners 1, 2, 3, 6.
    EXPECT_DOUBLE_EQ(ExternalTable2("t2", 1.0, 0.5), 3.0);
    // The corner at u1 = 2, u2 = 1 gives 6; the line above gives 3 as the mean of 1.5 at u1 = 0
    // and 4.5 at u1 = 2.
    EXPECT_DOUBLE_EQ(ExternalTable2("t2", 2.0, 1.0), 6.0);
    double one = 0;
    // The matrix is declared int, so it is refused with a type message.
    EXPECT_EQ(ReadMatrix("wrong", &one, 1, 1), 0.0);
    EXPECT_NE(lastMessages().find("Matrix wrong has wrong type in file dsdata.mat."), std::string::npos);
    // An absent matrix does not read the file again.
    const int count = d->tables.dataFileCount;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadMatrix("absent", &one, 1, 1), 0.0);
    // Misses are answered without reading the file again, so the data-file count stays the same.
    EXPECT_EQ(d->tables.dataFileCount, count);
    EXPECT_NE(lastMessages().find("Simulator could not find matrix absent in file dsdata.mat."), std::string::npos);
    EXPECT_EQ(ExternalTable1("nofile.mat/xs", "ys", 1.0), 0.0);
    EXPECT_NE(lastMessages().find("Simulator could not find the data file nofile.mat."), std::string::npos);
}

TEST_F(TableTest, WriteMatrixThenReadMatrixRoundTripAndScipyReadsTheFile) {
    KRT_REQUIRE_MATRIX_FILES();
    krt_test::ScratchWorkingDirectory here;
    // Row by row: the first row is 1.5, -2, 3 and the second is 4, 5.25, 6e10.
    double in[] = {1.5, -2, 3, 4, 5.25, 6e10};  // 2 x 3, row by row
    ASSERT_EQ(WriteMatrix("gains", in, 2, 3), 1.0) << lastMessages();
    double out[6] = {0};
    ASSERT_EQ(ReadMatrix("gains.mat/gains", out, 2, 3), 1.0) << lastMessages();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], in[i]);
    // The cache keeps the matrix: read again, it is still there.
    ASSERT_EQ(ReadMatrix("gains.mat/gains", out, 2, 3), 1.0);
    EXPECT_EQ(out[5], 6e10);
    double wrong[6] = {7, 7, 7, 7, 7, 7};
    // Asking for a 2 by 3 matrix as 3 by 2 is refused, and the output is left untouched.
    EXPECT_EQ(ReadMatrix("gains.mat/gains", wrong, 3, 2), 0.0);
    EXPECT_NE(lastMessages().find("Incompatible dimension of matrix: gains"), std::string::npos);
    EXPECT_EQ(wrong[0], 7.0);
    // scipy reading the file with the same 2 by 3 layout shows that it is a standard MAT file.
    const std::string script =
        "import scipy.io\n"
        "m = scipy.io.loadmat('" + krt_test::scratchPath("gains.mat") + "')\n"
        "g = m['gains']\n"
        "assert g.shape == (2, 3), g.shape\n"
        "assert (g == [[1.5, -2, 3], [4, 5.25, 6e10]]).all(), g\n"
        "print('ok')\n";
    std::string output;
    if (!krt_test::runPython(script, &output)) GTEST_SKIP() << "python3 with scipy not available";
    EXPECT_EQ(output, "ok\n");
}
