// Table store, 1D interpolation and the table-file cache.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/amat.hpp"
#include "runtime/model/external_tables.hpp"
#include "runtime/model/tables.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/model/table_fixture.hpp"

using tabletest::TableTest;

namespace {

// Defines a built-in table by name: no data pointer, zero sizes and a last argument of 0.0.
double defineBuiltIn(const char* name, double nipo, double nipoType) {
    return vtrTableInit(nipo, nipoType, name, "NoName", nullptr, 0, 0, 0.0);
}

}  // namespace

TEST_F(TableTest, BuiltInSplineTableIsTheSquareEverywhereWithDerivatives) {
    // The first definition in the fresh fixture instance gets id 0.
    const double id = defineBuiltIn("TestTable_1", 1, 1);
    ASSERT_EQ(id, 0.0);
    for (double u : {-7.5, -1.0, -0.2, 0.0, 0.3, 1.0, 2.7, 4.99, 5.0, 6.5, 40.0}) {
        // The tolerance grows with u^2, so points far outside such as u = 40 are held to a
        // relative bound.
        EXPECT_NEAR(vtrTableIpo1(id, 2, u), u * u, 1e-9 * (1 + u * u)) << u;
        // The chain rule with du = 3 gives f'(u)*du = 2u*3.
        EXPECT_NEAR(vtrTableIpo1Der(id, 2, u, 3.0), 2 * u * 3.0, 1e-9 * (1 + std::fabs(u))) << u;
        // The second time derivative is f''*du^2 + f'*ddu = 2*9 + 2u*0.5.
        EXPECT_NEAR(vtrTableIpo1DerDer(id, 2, u, 3.0, 0.5), 2 * 9.0 + 2 * u * 0.5, 1e-8 * (1 + std::fabs(u))) << u;
    }
    EXPECT_EQ(instancetest::messages().size(), 0u);
}

TEST_F(TableTest, LinearTableExtrapolatesItsEndIntervalsAndKeepsTheSideAtBreakpoints) {
    // Row-wise table (x, y): slopes 1, 3, 5, 7, 9.
    const double id = defineBuiltIn("TestTable_1", 1, 0);
    // The data points are the squares at 0..5. Below 0 the first slope (1) continues, so -2 gives
    // -2; above 5 the last slope (9) continues, so 6 gives 25+9. At 2.5 the result is 4 + 0.5*5 =
    // 6.5.
    EXPECT_DOUBLE_EQ(vtrTableIpo1(id, 2, -2.0), -2.0);
    EXPECT_DOUBLE_EQ(vtrTableIpo1(id, 2, 6.0), 25.0 + 9.0);
    EXPECT_DOUBLE_EQ(vtrTableIpo1(id, 2, 2.5), 6.5);
    EXPECT_DOUBLE_EQ(vtrTableIpo1DerDer(id, 2, 2.5, 1.0, 1.0), 0.0);
    // At x = 2 the slope is the one of the side the search came from.
    vtrTableIpo1(id, 2, 1.5);
    EXPECT_DOUBLE_EQ(vtrTableIpo1Der(id, 2, 2.0, 1.0), 3.0);
    vtrTableIpo1(id, 2, 2.5);
    EXPECT_DOUBLE_EQ(vtrTableIpo1Der(id, 2, 2.0, 1.0), 5.0);
}

TEST_F(TableTest, AkimaValuesAgreeWithAnIndependentAkimaInterpolation) {
    // The reference file has lines starting with x or y that list the grid, and other lines that
    // give u, the value and the derivative. Blank lines and lines starting with # are skipped.
    std::ifstream in(std::string(KRT_TEST_SOURCE_DIR) + "/runtime/model/data/akima_reference.txt");
    ASSERT_TRUE(in) << "reference file missing";
    std::string line, tag;
    std::vector<double> x, y;
    std::vector<std::vector<double>> cases;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        if (line[0] == 'x' || line[0] == 'y') {
            s >> tag;
            std::vector<double>& v = line[0] == 'x' ? x : y;
            // Every number after the tag is appended, so the grid may span the whole line.
            for (double a; s >> a;) v.push_back(a);
        } else {
            double u, value, der;
            s >> u >> value >> der;
            cases.push_back({u, value, der});
        }
    }
    ASSERT_EQ(x.size(), 7u);
    ASSERT_GT(cases.size(), 20u);
    // The x column followed by the y column is the column-wise layout, which the last argument 1.0
    // selects for the 7 by 2 matrix.
    std::vector<double> colWise(x);
    colWise.insert(colWise.end(), y.begin(), y.end());
    const double id = vtrTableInit(1, 1, "NoName", "NoName", colWise.data(), 7, 2, 1.0);
    ASSERT_GE(id, 0.0);
    for (const auto& c : cases) {
        EXPECT_NEAR(vtrTableIpo1(id, 2, c[0]), c[1], 1e-12) << c[0];
        EXPECT_NEAR(vtrTableIpo1Der(id, 2, c[0], 1.0), c[2], 1e-12) << c[0];
    }
}

TEST_F(TableTest, CollinearDataGiveTheStraightLineAlsoOutside) {
    // Column-wise 4 by 2: x = 0,1,3,4 and y = 1,3,7,9, all on y = 1 + 2x.
    double table[] = {0, 1, 3, 4, 1, 3, 7, 9};  // column-wise: y = 1 + 2x
    const double id = vtrTableInit(1, 1, "", "", table, 4, 2, 1.0);
    for (double u : {-3.0, 0.5, 2.0, 3.5, 10.0}) {
        EXPECT_NEAR(vtrTableIpo1(id, 2, u), 1 + 2 * u, 1e-12);
        EXPECT_NEAR(vtrTableIpo1Der(id, 2, u, 1.0), 2.0, 1e-12);
    }
}

TEST_F(TableTest, SingleRowTableReturnsItsOrdinate) {
    // One row stored row-wise: x = 4 with the columns 7 and 8. Column 3 yields 8 for any u, and
    // the derivatives are 0.
    double table[] = {4.0, 7.0, 8.0};  // one row, row-wise
    const double id = vtrTableInit(1, 1, nullptr, nullptr, table, 1, 3, 0.0);
    EXPECT_EQ(vtrTableIpo1(id, 3, -100.0), 8.0);
    EXPECT_EQ(vtrTableIpo1Der(id, 2, 1.0, 1.0), 0.0);
    EXPECT_EQ(vtrTableIpo1DerDer(id, 2, 1.0, 1.0, 1.0), 0.0);
}

TEST_F(TableTest, DefinitionErrorsConsumeNoId) {
    // Read column-wise (last argument 1.0 below), the abscissae are 0, 2, 1, which are not
    // increasing. Most cases vary one argument from this base.
    double decreasing[] = {0, 2, 1, 0, 1, 2};
    struct Case {
        double nipo, type;
        const char *table, *file;
        double* data;
        int rows, cols;
        const char* text;
    } cases[] = {
        {3, 0, "", "", decreasing, 3, 2, "Argument 1 (nipo=3) of function \"vtrTableInit\""},
        {1, 2, "", "", decreasing, 3, 2, "nipoType=2"},
        {1, 0, "", "", decreasing, 3, 2, "NOT STRICT monotonically increasing because"},
        {1, 0, "", "", decreasing, 3, 1, "does not have appropriate\ndimensions for 1D interpolation."},
        {1, 0, "NoName", "tables.mat", decreasing, 3, 2, "The file name for a table (= \"tables.mat\") is defined"},
        {2, 0, "TestTable_1", "", nullptr, 0, 0, "2D-interpolation required for 1D-table \"TestTable_1\""},
        {1, 0, "Missing", "", nullptr, 0, 0, "The table matrix \"Missing\" was not found in the user"},
        {1, 0, "", "", nullptr, 3, 2, "has no data"},
        {std::nan(""), 0, "", "", decreasing, 3, 2, "Argument 1 (nipo="},
    };
    for (const Case& c : cases) {
        instancetest::messages().clear();
        // Each case must fail with -2 and print its text. The messages are cleared first so that
        // each check sees only its own output.
        EXPECT_EQ(vtrTableInit(c.nipo, c.type, c.table, c.file, c.data, c.rows, c.cols, 1.0), -2.0) << c.text;
        EXPECT_NE(printed().find(c.text), std::string::npos) << printed();
    }
    // A time table only needs non-decreasing times.
    double steps[] = {0, 1, 1, 2, 0, 0, 1, 1};
    EXPECT_EQ(vtrTableInit(0, 0, "", "", steps, 4, 2, 1.0), 0.0);
}

TEST_F(TableTest, The801stDefinitionFails) {
    double table[] = {0, 1, 0, 1};
    // Ids are handed out from 0 up to kMaxTables-1 in order.
    for (int i = 0; i < krt::kMaxTables; ++i) ASSERT_EQ(vtrTableInit(1, 0, "", "", table, 2, 2, 1.0), i);
    EXPECT_EQ(vtrTableInit(1, 0, "", "", table, 2, 2, 1.0), -2.0);
    EXPECT_NE(printed().find("The maximum number of tables (= 800) is reached."), std::string::npos);
    // Table 799 still works after the refusal: the identity on [0,1] gives 0.5.
    EXPECT_DOUBLE_EQ(vtrTableIpo1(799, 2, 0.5), 0.5);
    // After a store reset the next definition starts again at id 0.
    krt::tableStoreReset();
    EXPECT_EQ(vtrTableInit(1, 0, "", "", table, 2, 2, 1.0), 0.0);
}

TEST_F(TableTest, EntryChecksRefuseBadIdsKindsAndColumns) {
    // TestTable_2 has 4 rows and 3 columns, as the message below shows, so column 4 is out of
    // range.
    const double id = defineBuiltIn("TestTable_2", 1, 0);
    double steps[] = {0, 1, 0, 1};
    // A time table (nipo = 0) becomes id 1, which makes the valid range 0 .. 1 for the cases
    // below.
    const double timeId = vtrTableInit(0, 0, "", "", steps, 2, 2, 1.0);
    struct Case {
        double id, icol;
        const char* text;
    } cases[] = {
        {5, 2, "ID (= 5) of a table is not in the range 0 .. 1"},
        {std::nan(""), 2, "of a table is not in the range 0 .. 1"},
        {1e300, 2, "of a table is not in the range 0 .. 1"},
        {timeId, 2, "(table defined for 0D-interpolation)"},
        {id, 4, "in column 4, which is out of range."},
        {id, std::nan(""), "which is out of range."},
    };
    for (const Case& c : cases) {
        instancetest::messages().clear();
        // Every refused call returns 0.
        EXPECT_EQ(vtrTableIpo1(c.id, c.icol, 1.0), 0.0);
        EXPECT_NE(printed().find(c.text), std::string::npos) << printed();
    }
    instancetest::messages().clear();
    EXPECT_EQ(vtrTableIpo1DerDer(id, 1, 1.0, 1.0, 1.0), 0.0);
    EXPECT_NE(printed().find("DerDer: Table \"TestTable_2(4,3)\""), std::string::npos);
    // A valid column still evaluates after all the refusals: column 3 at 1.5 gives 0.75.
    EXPECT_DOUBLE_EQ(vtrTableIpo1(id, 3, 1.5), 0.75);
}

TEST_F(TableTest, LinearEvaluationGuardsDataChangedAfterDefinition) {
    double table[] = {0, 1, 2, 0, 1, 2};
    const double id = vtrTableInit(1, 0, "", "", table, 3, 2, 1.0);
    // The evaluation sees this change to the caller's array and repeats the monotonicity check
    // that the definition made.
    table[1] = 3;  // now X(1) = 0, X(2) = 3 > X(3) = 2
    EXPECT_EQ(vtrTableIpo1(id, 2, 3.5), 0.0);
    EXPECT_NE(printed().find("NOT STRICT monotonically increasing because\n   (2,1) (=3.000000e+00) >="), std::string::npos);
}

TEST_F(TableTest, PrintListsTheStore) {
    defineBuiltIn("TestTable_1", 1, 0);
    // The printout is four messages: a heading, a rule, one line per table with its size and a
    // trailing line.
    vtrTablePrint();
    const auto& m = instancetest::messages();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].text, " file name  table");
    EXPECT_EQ(m[1].text, " ________________\n");
    EXPECT_EQ(m[2].text, " NoName     TestTable_1(6,2)");
    EXPECT_EQ(m[3].text, " ");
}

TEST_F(TableTest, FileTablesFromTextAndBinaryFilesAreCachedCaseInsensitively) {
    // The file tests need matrix file support and skip when it is not ready.
    if (!krt_test::matrixFilesReady()) GTEST_SKIP();
    const std::string text = krt_test::scratchPath("Tables.txt");
    // The text format: a #1 header, then a "double name(rows,cols)" line for each matrix, followed
    // by its rows.
    krt_test::writeAll(text, "#1\ndouble tab1(3,2)\n0 0\n1 10\n2 20\n");
    double values[] = {0, 1, 2, 5, 6, 7};
    AmatMatrix m;
    // 3 by 2 values stored as x = 0,1,2 and y = 5,6,7; at 0.5 this gives 5.5 below.
    amatInitValue(const_cast<char*>("tab2"), 3, 2, doubleMatrix, values, &m);
    const std::string binary = krt_test::scratchPath("tables.mat");
    ASSERT_EQ(amatWrite(binary.c_str(), amatBinary, m), 0);

    const double a = vtrTableInit(1, 0, "tab1", text.c_str(), nullptr, 0, 0, 0.0);
    std::string upper = text;
    // Replaces the trailing "Tables" of "Tables.txt" with "TABLES". The cache matches this name to
    // the loaded file, so the file is not read again.
    upper.replace(upper.size() - 10, 6, "TABLES");
    const double b = vtrTableInit(1, 0, "tab1", upper.c_str(), nullptr, 0, 0, 0.0);
    const double c = vtrTableInit(1, 0, "tab2", binary.c_str(), nullptr, 0, 0, 0.0);
    ASSERT_EQ(a, 0.0);
    ASSERT_EQ(b, 1.0);
    ASSERT_EQ(c, 2.0);
    EXPECT_DOUBLE_EQ(vtrTableIpo1(a, 2, 1.5), 15.0);
    EXPECT_DOUBLE_EQ(vtrTableIpo1(c, 2, 0.5), 5.5);
    // Only two loads for three definitions: the text file once and the binary file once.
    EXPECT_EQ(instancetest::count(printed(), "loading (tables for interpolation)"), 2);
    // A matrix missing from a file that is already cached fails without reloading; the load count
    // stays at 2.
    EXPECT_EQ(vtrTableInit(1, 0, "absent", text.c_str(), nullptr, 0, 0, 0.0), -2.0);
    EXPECT_NE(printed().find("Matrix \"absent\" not found on file"), std::string::npos);
    EXPECT_EQ(instancetest::count(printed(), "loading (tables for interpolation)"), 2);
}

TEST_F(TableTest, ATableFileThatFailsPartWayIsNotCached) {
    if (!krt_test::matrixFilesReady()) GTEST_SKIP();
    const std::string path = krt_test::scratchPath("broken.txt");
    // The matrix bad declares 3 rows but has one, so reading fails and even good, which is
    // complete, is reported as -2.
    krt_test::writeAll(path, "#1\ndouble good(2,2)\n0 0\n1 1\ndouble bad(3,2)\n0 0\n");
    EXPECT_EQ(vtrTableInit(1, 0, "good", path.c_str(), nullptr, 0, 0, 0.0), -2.0);
    krt_test::writeAll(path, "#1\ndouble good(2,2)\n0 0\n1 1\ndouble bad(3,2)\n0 0\n1 1\n2 2\n");
    // The file is read again, completely this time.
    EXPECT_EQ(vtrTableInit(1, 0, "bad", path.c_str(), nullptr, 0, 0, 0.0), 0.0);
    EXPECT_EQ(instancetest::count(printed(), "loading (tables for interpolation)"), 2);
    EXPECT_DOUBLE_EQ(vtrTableIpo1(0, 2, 1.5), 1.5);
}

TEST(TableInstances, TwoInstancesOnTwoThreadsKeepTheirOwnTables) {
    auto run = [](double scale, double* result, int* failures) {
        // Each thread makes and installs its own zeroed instance, so the table store is per
        // thread.
        auto* d = static_cast<KorvaneThreadData*>(std::calloc(1, sizeof(KorvaneThreadData)));
        korvaneSetThreadData(d);
        korvaneResetThreadData(1);
        double table[] = {0, 1, 0, scale};
        for (int round = 0; round < 2000; ++round) {
            // Clearing at the end of each round lets every definition get id 0 again.
            const double id = vtrTableInit(1, 0, "", "", table, 2, 2, 1.0);
            if (id != 0.0) ++*failures;
            *result = vtrTableIpo1(id, 2, 0.5);
            if (*result != 0.5 * scale) ++*failures;
            vtrTableClear();
        }
        // The same cleanup as the fixture's TearDown, done on this thread.
        krt::tableServicesFree();
        korvaneSetThreadData(nullptr);
        std::free(d);
    };
    double r1 = 0, r2 = 0;
    int f1 = 0, f2 = 0;
    // Scales 2 and 8 evaluated at 0.5 must give 1 and 4, and neither thread may see the other's
    // table.
    std::thread a(run, 2.0, &r1, &f1), b(run, 8.0, &r2, &f2);
    a.join();
    b.join();
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 0);
    EXPECT_EQ(r1, 1.0);
    EXPECT_EQ(r2, 4.0);
}
