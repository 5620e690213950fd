// 2D tables: bilinear and Akima bivariate interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/model/tables_2d.hpp"
#include "tests/runtime/model/table_fixture.hpp"

using tabletest::TableTest;

namespace {

// Row-wise table of z(x, y) on the grids xs, ys.
template <class F>
std::vector<double> grid(const std::vector<double>& xs, const std::vector<double>& ys, F z) {
    // Builds the row-wise layout the 2D tables read: the first row holds the y grid after one
    // leading element, and each later row holds an x value followed by z at every y. So xs of size
    // m and ys of size n give m+1 rows and n+1 columns; for example {0,1} and {0,2,4} give the 3
    // by 4 matrix used below.
    std::vector<double> t;
    t.push_back(0.0);
    for (double y : ys) t.push_back(y);
    for (double x : xs) {
        t.push_back(x);
        for (double y : ys) t.push_back(z(x, y));
    }
    return t;
}

}  // namespace

TEST_F(TableTest, BilinearBuiltInTable3) {
    // A built-in table name with no data pointer and zero sizes; as the first definition in a
    // fresh instance it receives id 0.
    const double id = vtrTableInit(2, 0, "TestTable_3", "", nullptr, 0, 0, 0.0);
    ASSERT_EQ(id, 0.0);
    EXPECT_DOUBLE_EQ(vtrTableIpo2(id, 0.5, 1.0), 4.5);
    EXPECT_DOUBLE_EQ(vtrTableIpo2(id, 1.0, 2.0), 10.0);
}

TEST_F(TableTest, PlanesAreReproducedInsideAndOutsideByBothMethods) {
    auto plane = [](double x, double y) { return 1.5 + 2.0 * x - 3.0 * y; };
    auto t = grid({0, 1, 2.5, 3, 5}, {-1, 0, 0.5, 2}, plane);
    for (int type = 0; type <= 1; ++type) {
        // The loop runs both methods, type 0 and type 1, on the same data. The last argument 0.0
        // matches the row-wise layout that grid produces, and the sizes are 5+1 rows by 4+1
        // columns.
        const double id = vtrTableInit(2, type, "", "", t.data(), 6, 5, 0.0);
        ASSERT_GE(id, 0.0);
        for (double x : {-3.0, 0.0, 0.7, 2.6, 4.9, 8.0})
            for (double y : {-4.0, -1.0, 0.2, 1.9, 6.0}) {
                EXPECT_NEAR(vtrTableIpo2(id, x, y), plane(x, y), 1e-10) << type << " " << x << " " << y;
                // The first derivative combines the partials with the input derivatives: 2*du1 -
                // 3*du2 = 2*0.5 - 3*2 = -5, at every point, including the extrapolated ones.
                EXPECT_NEAR(vtrTableIpo2Der(id, x, y, 0.5, 2.0), 2.0 * 0.5 - 3.0 * 2.0, 1e-10);
                // A plane has no second partials, so only the ddu terms remain: 2*1.0 +
                // (-3)*(-1.0) = 5.
                EXPECT_NEAR(vtrTableIpo2DerDer(id, x, y, 0.5, 2.0, 1.0, -1.0), 2.0 + 3.0, 1e-9);
            }
    }
}

TEST_F(TableTest, BilinearSecondDerivative) {
    auto t = grid({0, 1}, {0, 2, 4}, [](double x, double y) { return x * y; });
    const double id = vtrTableInit(2, 0, "", "", t.data(), 3, 4, 0.0);
    // W = x y: d2W/dt2 = 2 du1 du2 + y ddu1 + x ddu2.
    EXPECT_NEAR(vtrTableIpo2DerDer(id, 0.5, 3.0, 2.0, 0.0, 1.0, 0.0), 3.0, 1e-12);
    // The same point with du2 = 1.5 and ddu2 = 0.5: 2*2*1.5 + 3*1 + 0.5*0.5 = 6 + 3 + 0.25 = 9.25.
    EXPECT_NEAR(vtrTableIpo2DerDer(id, 0.5, 3.0, 2.0, 1.5, 1.0, 0.5), 2 * 2.0 * 1.5 + 3.0 + 0.25, 1e-12);
}

TEST_F(TableTest, SplineValueAndFirstPartialsAreContinuousAcrossGridLines) {
    auto f = [](double x, double y) { return std::sin(x) * std::cos(0.7 * y) + 0.1 * x * x * y; };
    const std::vector<double> xs = {0, 0.5, 1.5, 2, 3.5, 4}, ys = {-1, 0, 0.8, 2, 2.5};
    auto t = grid(xs, ys, f);
    // Six x values and five y values give 7 rows by 6 columns.
    const double id = vtrTableInit(2, 1, "", "", t.data(), 7, 6, 0.0);
    const double e = 1e-9;
    // Across x grid lines (including the ends, into the virtual cells).
    for (double xl : xs)
        for (double y : {-1.5, -0.4, 0.3, 1.7, 2.4, 3.0}) {
            // The two sides of each grid line are probed at a distance e; y values beyond the grid
            // are included.
            const double a = vtrTableIpo2(id, xl - e, y), b = vtrTableIpo2(id, xl + e, y);
            EXPECT_NEAR(a, b, 1e-7) << xl << " " << y;
            EXPECT_NEAR(vtrTableIpo2Der(id, xl - e, y, 1, 0), vtrTableIpo2Der(id, xl + e, y, 1, 0), 1e-6);
            EXPECT_NEAR(vtrTableIpo2Der(id, xl - e, y, 0, 1), vtrTableIpo2Der(id, xl + e, y, 0, 1), 1e-6);
        }
    for (double yl : ys)
        for (double x : {-0.5, 0.2, 1.0, 2.7, 3.9, 5.0}) {
            EXPECT_NEAR(vtrTableIpo2(id, x, yl - e), vtrTableIpo2(id, x, yl + e), 1e-7) << x << " " << yl;
            EXPECT_NEAR(vtrTableIpo2Der(id, x, yl - e, 1, 0), vtrTableIpo2Der(id, x, yl + e, 1, 0), 1e-6);
            EXPECT_NEAR(vtrTableIpo2Der(id, x, yl - e, 0, 1), vtrTableIpo2Der(id, x, yl + e, 0, 1), 1e-6);
        }
    // Interpolating: the grid values are met.
    EXPECT_NEAR(vtrTableIpo2(id, 1.5, 0.8), f(1.5, 0.8), 1e-12);
    // The first time derivative agrees with a difference quotient.
    const double h = 1e-6, x = 1.2, y = 1.1, du1 = 0.3, du2 = -0.8;
    // A central difference along the direction (du1, du2) with step h, which the analytic time
    // derivative must match.
    const double fd = (vtrTableIpo2(id, x + h * du1, y + h * du2) - vtrTableIpo2(id, x - h * du1, y - h * du2)) / (2 * h);
    EXPECT_NEAR(vtrTableIpo2Der(id, x, y, du1, du2), fd, 1e-7);
    EXPECT_EQ(instancetest::messages().size(), 0u);
}

TEST_F(TableTest, SmallGridsStayInsideTheMatrix) {
    // One value.
    double one[] = {0, 5, 2, 7};
    // A 2 by 2 matrix holds a single grid point, z = 7 at x = 2 and y = 5. The spline then returns
    // that constant anywhere, and its derivative is 0.
    const double single = vtrTableInit(2, 1, "", "", one, 2, 2, 0.0);
    EXPECT_EQ(vtrTableIpo2(single, -9, 9), 7.0);
    EXPECT_EQ(vtrTableIpo2Der(single, 1, 1, 1, 1), 0.0);
    // One grid row, three grid columns: bilinear follows the row.
    auto row = grid({1}, {0, 1, 2}, [](double, double y) { return 10 * y; });
    // With a single x row, bilinear evaluation follows the row in y whatever x is: 10*1.5 = 15,
    // and the derivative is 10*du2 = 10.
    const double lin = vtrTableInit(2, 0, "", "", row.data(), 2, 4, 0.0);
    EXPECT_DOUBLE_EQ(vtrTableIpo2(lin, 5.0, 1.5), 15.0);
    EXPECT_DOUBLE_EQ(vtrTableIpo2Der(lin, 5.0, 1.5, 1.0, 1.0), 10.0);
    const double spl = vtrTableInit(2, 1, "", "", row.data(), 2, 4, 0.0);
    // The spline method does not accept a single x value; it returns 0 and prints the message
    // checked below.
    EXPECT_EQ(vtrTableIpo2(spl, 5.0, 1.5), 0.0);
    EXPECT_NE(printed().find("Number of x values <= 1"), std::string::npos);
    // Two grid points in x: the spline uses the core differences throughout.
    auto two = grid({0, 1}, {0, 1, 2, 3}, [](double x, double y) { return 2 * x + y * y; });
    // z = 2x + y^2 with only x = 0 and x = 1. The expected values are (0.5, 1) gives 1+1 = 2, (-2,
    // 1) gives -4+1 = -3 and (3, 2) gives 6+4 = 10, so the test expects the linear x part to be
    // extended outside.
    const double id = vtrTableInit(2, 1, "", "", two.data(), 3, 5, 0.0);
    EXPECT_NEAR(vtrTableIpo2(id, 0.5, 1.0), 2.0, 1e-12);
    EXPECT_NEAR(vtrTableIpo2(id, -2.0, 1.0), -3.0, 1e-12);
    EXPECT_NEAR(vtrTableIpo2(id, 3.0, 2.0), 10.0, 1e-12);
}

TEST_F(TableTest, TwoDimensionalEntryChecks) {
    const double oneDim = vtrTableInit(1, 0, "TestTable_1", "", nullptr, 0, 0, 0.0);
    // A table defined for 1D is refused by the 2D entry, which returns 0.
    EXPECT_EQ(vtrTableIpo2(oneDim, 1, 1), 0.0);
    EXPECT_NE(printed().find("is not defined for 2D-interpolation\n(table defined for 1D-interpolation)."),
              std::string::npos);
    // A NaN id fails the range check. The range printed is 0 .. 0 because one table exists.
    EXPECT_EQ(vtrTableIpo2(std::nan(""), 1, 1), 0.0);
    EXPECT_NE(printed().find("of a table is not in the range 0 .. 0"), std::string::npos);
}
