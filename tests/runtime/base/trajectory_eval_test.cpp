/*
 * Tests of trajectory evaluation. makeTrajectory builds a one-matrix trajectory in memory,
 * column-stored, with "Time" as abscissa and one dataInfo row per signal. Each test selects
 * signals and a start time with atrajEvalInit, then evaluates at chosen times with atrajEval or
 * its row and float variants. Two rows with the same time form an event pair: evaluation stays on
 * its left side until atrajEvalNextTime moves past it. atrajGetNextTime reports the next event
 * time with valid = 1, or the end time with valid = 0. Some tests write the trajectory to a
 * scratch file and read it back in another storage form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "runtime/base/trajectory.hpp"

namespace {

// Heap copy of s made with malloc, like every other buffer makeTrajectory hands to the trajectory.
char* dup(const char* s) {
    char* c = static_cast<char*>(std::malloc(std::strlen(s) + 1));
    std::strcpy(c, s);
    return c;
}

// A trajectory of one column-stored double data matrix: abscissa "Time" and
// the given signals, each with its interpolation and extrapolation.
struct Signal {
    const char* name;
    std::vector<double> values;
    int interpolation;
    int extrapolation;
    // -1 stores the signal's column index negated in dataInfo, and evaluation then returns the
    // negated values.
    int sign = 1;
};

// The second argument of atrajNew selects the storage: 1 for doubles, 0 for floats when asFloat is
// set.
Trajectory* makeTrajectory(const std::vector<double>& time, const std::vector<Signal>& signals, bool asFloat = false) {
    Trajectory* traj = krt::atrajNew(1, asFloat ? 0 : 1);
    // n counts Time plus the signals; each of them gets one data column, one name row and one
    // dataInfo row.
    const int n = static_cast<int>(signals.size()) + 1;
    const int rows = static_cast<int>(time.size());
    auto** names = static_cast<char**>(std::calloc(n, sizeof(char*)));
    names[0] = dup("Time");
    for (int i = 1; i < n; ++i) names[i] = dup(signals[i - 1].name);
    traj->name.data = names;
    traj->name.nrow = n;
    traj->name.ncol = 8;
    // dataInfo is n rows by 4 columns stored column by column. info[i] is the data matrix (0 for
    // the abscissa), info[i+n] the signed 1-based column, info[i+2n] the interpolation and
    // info[i+3n] the extrapolation. With one signal (n = 2) that is {0, 1, 1, ±2, 0, ip, 0, ep}.
    auto* info = static_cast<std::int32_t*>(std::calloc(4 * n, sizeof(std::int32_t)));
    info[0] = 0;
    info[n] = 1;
    for (int i = 1; i < n; ++i) {
        info[i] = 1;
        info[i + n] = signals[i - 1].sign * (i + 1);
        info[i + 2 * n] = signals[i - 1].interpolation;
        info[i + 3 * n] = signals[i - 1].extrapolation;
    }
    traj->dataInfo.data = info;
    traj->dataInfo.nrow = n;
    traj->dataInfo.ncol = 4;
    AmatMatrix& d = traj->data[0];
    d.nrow = rows;
    d.ncol = n;
    if (asFloat) {
        auto* v = static_cast<float*>(std::calloc(rows * n, sizeof(float)));
        // Element (r, c) of the column-stored matrix lies at r + c*rows, with Time in column 0.
        for (int r = 0; r < rows; ++r) {
            v[r] = static_cast<float>(time[r]);
            for (int c = 1; c < n; ++c) v[r + c * rows] = static_cast<float>(signals[c - 1].values[r]);
        }
        d.data = v;
    } else {
        auto* v = static_cast<double*>(std::calloc(rows * n, sizeof(double)));
        for (int r = 0; r < rows; ++r) {
            v[r] = time[r];
            for (int c = 1; c < n; ++c) v[r + c * rows] = signals[c - 1].values[r];
        }
        d.data = v;
    }
    return traj;
}

// Evaluates the one selected signal at t. -99 shows a value that was never written, and the error
// text is printed if the call fails.
double evalOne(Trajectory* traj, double t) {
    double v = -99.0;
    EXPECT_EQ(krt::atrajEval(traj, t, &v), 0) << krt_test::errorText();
    return v;
}

class TrajectoryEvalTest : public ::testing::Test {
protected:
    void SetUp() override { KRT_REQUIRE_MATRIX_FILES(); }
};

TEST_F(TrajectoryEvalTest, EventPairIsPassedOnlyWhenTheCallerMovesOn) {
    // Times {0,1,1,2} hold an event pair at t = 1. Before atrajEvalNextTime the stretch is rows
    // 0..1, so with extrapolation 0 u stays at 1 at t = 1.5. After it the stretch is rows 2..3,
    // giving 5 + 0.5 = 5.5.
    Trajectory* traj = makeTrajectory({0, 1, 1, 2}, {{"u", {0, 1, 5, 6}, 0, 0}});
    const char* names[] = {"u"};
    ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, 0.0), 0);
    int valid = -1;
    EXPECT_EQ(krt::atrajGetNextTime(traj, &valid), 1.0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(evalOne(traj, 0.5), 0.5);
    EXPECT_EQ(evalOne(traj, 1.0), 1.0);  // left value
    EXPECT_EQ(evalOne(traj, 1.5), 1.0);  // held beyond the stretch
    krt::atrajEvalNextTime(traj);
    EXPECT_EQ(evalOne(traj, 1.0), 5.0);
    EXPECT_EQ(evalOne(traj, 1.5), 5.5);
    // With the pair passed only the end time 2 is left, and it is reported with valid = 0.
    EXPECT_EQ(krt::atrajGetNextTime(traj, &valid), 2.0);
    EXPECT_EQ(valid, 0);
    krt::atrajFree(traj);
}

TEST_F(TrajectoryEvalTest, StartAtTheEventBeginsOnItsRightSide) {
    Trajectory* traj = makeTrajectory({0, 1, 1, 2}, {{"u", {0, 1, 5, 6}, 0, 0}});
    // The start time equals the event time, so the run begins past the pair. A null name list with
    // count 0 selects every column with Time first, as v[0] shows.
    ASSERT_EQ(krt::atrajEvalInit(traj, nullptr, 0, 1.0), 0);
    double v[2] = {-1, -1};
    ASSERT_EQ(krt::atrajEval(traj, 1.0, v), 0);
    EXPECT_EQ(v[0], 1.0);  // the abscissa itself
    EXPECT_EQ(v[1], 5.0);
    krt::atrajFree(traj);
}

// Data that begin with an event pair: a run that starts before it meets the
// event (left value up to it, right value after it); a run that starts at it
// begins on its right side. Column- and row-stored data alike.
TEST_F(TrajectoryEvalTest, LeadingEventPairIsKeptWhenTheRunStartsBeforeIt) {
    // The pair is the first two rows. A run from 0 therefore has only the left value 0 until it
    // moves past the event, and extrapolation 0 holds that value at 0.5.
    Trajectory* traj = makeTrajectory({1, 1, 2}, {{"u", {0, 5, 6}, 0, 0}});
    const std::string path = krt_test::scratchPath("leading.mat");
    ASSERT_EQ(krt::atrajWrite(path.c_str(), traj, 1), 0) << krt_test::errorText();
    krt::atrajFree(traj);
    // Precision 1 reads double columns, which atrajEval handles; precision 3 reads double rows,
    // which need atrajEvalDoubleRow.
    for (int precision : {1, 3}) {  // double, double rows
        SCOPED_TRACE(precision);
        auto eval = [&](Trajectory* t, double time) {
            double v[2] = {-99, -99};
            EXPECT_EQ(precision == 3 ? krt::atrajEvalDoubleRow(t, time, v) : krt::atrajEval(t, time, v), 0);
            return v[1];
        };
        Trajectory* t = krt::atrajRead(path.c_str(), precision);
        ASSERT_NE(t, nullptr) << krt_test::errorText();
        ASSERT_EQ(krt::atrajEvalInit(t, nullptr, 0, 0.0), 0);
        int valid = -1;
        EXPECT_EQ(krt::atrajGetNextTime(t, &valid), 1.0);
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(eval(t, 0.5), 0.0);
        EXPECT_EQ(eval(t, 1.0), 0.0);  // left value up to the event
        krt::atrajEvalNextTime(t);
        EXPECT_EQ(eval(t, 1.0), 5.0);
        EXPECT_EQ(eval(t, 1.5), 5.5);
        EXPECT_EQ(krt::atrajGetNextTime(t, &valid), 2.0);
        EXPECT_EQ(valid, 0);

        // A second init on the same trajectory starts over: begun at the event, it skips the pair,
        // and the next time is the end time 2.
        ASSERT_EQ(krt::atrajEvalInit(t, nullptr, 0, 1.0), 0);  // started at the event
        EXPECT_EQ(krt::atrajGetNextTime(t, &valid), 2.0);
        EXPECT_EQ(valid, 0);
        EXPECT_EQ(eval(t, 1.0), 5.0);
        krt::atrajFree(t);
    }
}

TEST_F(TrajectoryEvalTest, ExtrapolationModes) {
    const std::vector<double> t = {0, 1, 2};
    const std::vector<double> y = {0, 1, 3};
    // mode is the extrapolation code and t0 the init time. Mode 1 at t = 3 follows the line
    // through (1,1) and (2,3), slope 2, giving 5; at t = -1 it follows (0,0) and (1,1), giving -1.
    // Mode 0 keeps 3 or 0. Set up at t0 = 2, even mode 1 keeps 3.
    struct Case {
        int mode;
        double t0, t, expected;
    } cases[] = {
        {1, 0.0, 3.0, 5.0},    // line through the last two rows
        {0, 0.0, 3.0, 3.0},    // last value kept
        {-1, 0.0, 3.0, 3.0},   // like 0
        {1, 0.0, -1.0, -1.0},  // before the first row
        {0, 0.0, -1.0, 0.0},
        {1, 2.0, 3.0, 3.0},    // set up at the last row: empty stretch keeps the last value
    };
    for (const Case& c : cases) {
        Trajectory* traj = makeTrajectory(t, {{"y", y, 0, c.mode}});
        const char* names[] = {"y"};
        ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, c.t0), 0);
        EXPECT_DOUBLE_EQ(evalOne(traj, c.t), c.expected) << "mode " << c.mode << " t0 " << c.t0 << " t " << c.t;
        krt::atrajFree(traj);
    }
}

TEST_F(TrajectoryEvalTest, NegativeColumnGivesNegatedValues) {
    // y is stored as column -2, so at 0.5 the value (2 + 4) / 2 = 3 comes back as -3.
    Trajectory* traj = makeTrajectory({0, 1}, {{"y", {2, 4}, 0, 0, -1}});
    const char* names[] = {"y"};
    ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, 0.0), 0);
    EXPECT_EQ(evalOne(traj, 0.5), -3.0);
    krt::atrajFree(traj);
}

TEST_F(TrajectoryEvalTest, MissingSignalKeepsCallersValueAndIsListed) {
    Trajectory* traj = makeTrajectory({0, 1}, {{"y", {2, 4}, 0, 0}});
    const char* names[] = {"nope", "y", "gone"};
    // Return 1 flags the unknown names, listed one per line with three leading spaces; the known
    // name is still selected.
    ASSERT_EQ(krt::atrajEvalInit(traj, names, 3, 0.0), 1);
    EXPECT_EQ(krt_test::errorText(), "   nope\n   gone\n");
    // v[0] and v[2] belong to the missing names and keep 7 and 8; only v[1] gets 2 + 0.5 * 2 = 3.
    double v[3] = {7, 7, 8};
    ASSERT_EQ(krt::atrajEval(traj, 0.5, v), 0);
    EXPECT_EQ(v[0], 7.0);
    EXPECT_EQ(v[1], 3.0);
    EXPECT_EQ(v[2], 8.0);
    krt::atrajFree(traj);
}

TEST_F(TrajectoryEvalTest, TrailingEventPairKeepsTheLastValue) {
    // The pair is the last two rows. Past it the stretch is the single last row, so even
    // extrapolation 1 keeps 5 at t = 7.
    Trajectory* traj = makeTrajectory({0, 1, 1}, {{"u", {0, 1, 5}, 0, 1}});
    const char* names[] = {"u"};
    ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, 0.0), 0);
    int valid = 0;
    EXPECT_EQ(krt::atrajGetNextTime(traj, &valid), 1.0);
    EXPECT_EQ(valid, 1);
    krt::atrajEvalNextTime(traj);
    EXPECT_EQ(evalOne(traj, 1.0), 5.0);
    EXPECT_EQ(evalOne(traj, 7.0), 5.0);
    krt::atrajFree(traj);
}

TEST_F(TrajectoryEvalTest, EventPairTolerance) {
    // a and b are the two times that may form a pair. At ±1, times 1e-15 apart merge and 1e-12
    // apart do not; near zero, 3e-14 merges and 5e-14 does not.
    struct Case {
        double a, b;
        bool pair;
    } cases[] = {
        {1.0, 1.0 + 1e-15, true},
        {1.0, 1.0 + 1e-12, false},
        {0.0, 3e-14, true},  // near zero the bound is 4.44e-14
        {0.0, 5e-14, false},
        {-1.0, -1.0 + 1e-15, true},
    };
    for (const Case& c : cases) {
        // The grid is a-1, a, b, b+1 and init starts at a-1, so the first event looked at is the
        // one at a.
        Trajectory* traj = makeTrajectory({c.a - 1.0, c.a, c.b, c.b + 1.0}, {{"u", {0, 1, 5, 6}, 0, 0}});
        const char* names[] = {"u"};
        ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, c.a - 1.0), 0);
        int valid = -1;
        krt::atrajGetNextTime(traj, &valid);
        EXPECT_EQ(valid, c.pair ? 1 : 0) << c.a << " " << c.b;
        krt::atrajFree(traj);
    }
}

TEST_F(TrajectoryEvalTest, HermiteOrdersOverThreePoints) {
    // At t = 1 the single piece from (0,0) to (2,0) is bent towards (1,1)
    // by A(0) of the order; at t = 0.5 the parameter is s = -0.5 (w = 0.25).
    const double atOne[4] = {0.5, 0.625, 0.6875, 0.7265625};
    const double atHalf[4] = {0.5 - 0.5 * 0.25, 0.625 - 0.75 * 0.25 + 0.125 * 0.0625,
                              0.6875 - 0.9375 * 0.25 + 0.3125 * 0.0625 - 0.0625 * 0.015625,
                              0.7265625 - 1.09375 * 0.25 + 0.546875 * 0.0625 - 0.21875 * 0.015625 +
                                  0.0390625 * 0.00390625};
    for (int order = 1; order <= 4; ++order) {
        Trajectory* traj = makeTrajectory({0, 1, 2}, {{"y", {0, 1, 0}, order, 0}});
        const char* names[] = {"y"};
        ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, 0.0), 0);
        // The values at t = 1 are exact binary fractions, so they must match exactly; the sums for
        // t = 0.5 are rounded differently, hence the 1e-13 margin.
        EXPECT_DOUBLE_EQ(evalOne(traj, 1.0), atOne[order - 1]) << "order " << order;
        EXPECT_NEAR(evalOne(traj, 0.5), atHalf[order - 1], 1e-13) << "order " << order;
        // At the first data point every order returns the data value 0.
        EXPECT_DOUBLE_EQ(evalOne(traj, 0.0), 0.0);
        krt::atrajFree(traj);
    }
}

TEST_F(TrajectoryEvalTest, HermiteStaysInsideTheConvexEnvelope) {
    // Straight data give the straight line for every order.
    for (int order = 1; order <= 4; ++order) {
        // For collinear data the spline equals the polygon, so every order must give 2t, both at
        // rows and between them.
        Trajectory* traj = makeTrajectory({0, 1, 2, 3, 4}, {{"y", {0, 2, 4, 6, 8}, order, 0}});
        const char* names[] = {"y"};
        ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, 0.0), 0);
        for (double t : {0.25, 1.0, 1.7, 2.5, 3.9}) EXPECT_NEAR(evalOne(traj, t), 2 * t, 1e-12) << order << " " << t;
        krt::atrajFree(traj);
    }
}

TEST_F(TrajectoryEvalTest, UnknownInterpolationClearsValues) {
    Trajectory* traj = makeTrajectory({0, 1, 2}, {{"y", {0, 1, 0}, 7, 0}});
    const char* names[] = {"y"};
    ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, 0.0), 0);
    double v = 3.0;
    // Order 7 passes init but fails at evaluation: the call returns 1, sets the value to 0 and
    // names the signal.
    EXPECT_EQ(krt::atrajEval(traj, 0.5, &v), 1);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(krt_test::errorText(), "Interpolation type = 7 of signal \"y\" is unknown.\n");
    krt::atrajFree(traj);
}

TEST_F(TrajectoryEvalTest, FloatDataAreEvaluatedInFloatAndWidened) {
    // Float storage: 0.1 is not exact in float, so the value expected at t = 1 is the widened
    // float. 5.5 is exact in both types.
    Trajectory* traj = makeTrajectory({0, 1, 1, 2}, {{"u", {0, 0.1, 5, 6}, 0, 0}}, true);
    const char* names[] = {"u"};
    ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, 0.0), 0);
    EXPECT_EQ(evalOne(traj, 1.0), static_cast<double>(0.1f));
    krt::atrajEvalNextTime(traj);
    EXPECT_EQ(evalOne(traj, 1.5), static_cast<double>(5.5f));
    krt::atrajFree(traj);
}

TEST_F(TrajectoryEvalTest, ArgumentErrors) {
    // Init argument errors return 2 and set the error text. With a non-null name list, a count of
    // 0 is refused, while a null list with count 0 selects every signal.
    EXPECT_EQ(krt::atrajEvalInit(nullptr, nullptr, 0, 0.0), 2);
    EXPECT_EQ(krt_test::errorText(), "Argument traj=Null of function atrajEvalInit.\n");
    Trajectory* empty = krt::atrajNew(0, 1);
    EXPECT_EQ(krt::atrajEvalInit(empty, nullptr, 0, 0.0), 2);
    EXPECT_EQ(krt_test::errorText(), "Trajectory has no data.\n");
    const char* names[] = {"y"};
    EXPECT_EQ(krt::atrajEvalInit(empty, names, 0, 0.0), 2);
    EXPECT_EQ(krt_test::errorText(), "Argument nname=0 is wrong.\n");
    double v = 1.0;
    // Evaluating a trajectory whose init failed returns 1 with the null-pointer message.
    EXPECT_EQ(krt::atrajEval(empty, 0.0, &v), 1);
    EXPECT_EQ(krt_test::errorText(), "Unexpected null-pointer");
    krt::atrajFree(empty);

    Trajectory* traj = makeTrajectory({0, 1}, {{"y", {2, 4}, 0, 0}});
    // Entry 1 + n of dataInfo (n = 2) is y's signed column, pointed here at column 5 of a 2-column
    // matrix.
    static_cast<std::int32_t*>(traj->dataInfo.data)[1 + 2] = 5;  // column 5 of 2
    EXPECT_EQ(krt::atrajEvalInit(traj, names, 1, 0.0), 2);
    EXPECT_EQ(krt_test::errorText(),
              "Wrong argument traj->info of function atrajEvalInit\n(column (= 5) is out of range 1..2).\n");
    v = 9.0;
    // The refused init left nothing selected, so evaluation succeeds and v keeps 9.
    EXPECT_EQ(krt::atrajEval(traj, 0.5, &v), 0);  // nothing selected
    EXPECT_EQ(v, 9.0);
    krt::atrajFree(traj);
}

// No interval holds a NaN time: every storage form refuses it, clears the
// values and reads nothing outside the data (the stretch ends at the last row).
TEST_F(TrajectoryEvalTest, NotANumberTimeIsRefused) {
    const double nan = std::nan("");
    // Columns are Time, then y (linear, extrapolation 1) and h (Hermite order 3), so the checks
    // cover both interpolation paths.
    Trajectory* traj = makeTrajectory({0, 1, 2}, {{"y", {0, 1, 0}, 0, 1}, {"h", {0, 1, 0}, 3, 1}});
    const std::string path = krt_test::scratchPath("nan.mat");
    ASSERT_EQ(krt::atrajWrite(path.c_str(), traj, 1), 0) << krt_test::errorText();
    krt::atrajFree(traj);
    // Precision 0 reads float columns, 1 double columns, 2 float rows and 3 double rows; both
    // column forms are evaluated through atrajEval.
    for (int precision : {0, 1, 2, 3}) {
        SCOPED_TRACE(precision);
        Trajectory* t = krt::atrajRead(path.c_str(), precision);
        ASSERT_NE(t, nullptr) << krt_test::errorText();
        ASSERT_EQ(krt::atrajEvalInit(t, nullptr, 0, 0.0), 0) << krt_test::errorText();
        double v[3] = {7, 7, 7};
        int rc = 0;
        switch (precision) {
        case 2: rc = krt::atrajEvalRealRow(t, nan, v); break;
        case 3: rc = krt::atrajEvalDoubleRow(t, nan, v); break;
        default: rc = krt::atrajEval(t, nan, v); break;
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(krt_test::errorText(), "Trajectory cannot be evaluated at time = NaN.\n");
        EXPECT_EQ(v[0], 0.0);
        EXPECT_EQ(v[2], 0.0);
        if (precision == 0) {
            float f[3] = {7, 7, 7};
            // The float entry point takes a float NaN and must clear its output just like the
            // double one.
            EXPECT_EQ(krt::atrajEvalReal(t, std::nanf(""), f), 1);
            EXPECT_EQ(f[1], 0.0f);
        }
        // The state is intact: a valid time evaluates as before.
        switch (precision) {
        case 2: rc = krt::atrajEvalRealRow(t, 0.5, v); break;
        case 3: rc = krt::atrajEvalDoubleRow(t, 0.5, v); break;
        default: rc = krt::atrajEval(t, 0.5, v); break;
        }
        EXPECT_EQ(rc, 0) << krt_test::errorText();
        EXPECT_EQ(v[1], 0.5);
        krt::atrajFree(t);
    }
}

TEST_F(TrajectoryEvalTest, SignalPairsFromRowsOrFromTheGrid) {
    Trajectory* traj = makeTrajectory({0, 1, 1, 2}, {{"u", {0, 1, 5, 6}, 0, 0}, {"w", {1, 2, 3, 4}, 0, 0, -1}});
    const char* names[] = {"u"};
    // Fetching signal pairs must not disturb this state; the check at the end that t = 1.5 still
    // gives 1 confirms that.
    ASSERT_EQ(krt::atrajEvalInit(traj, names, 1, 0.0), 0);  // the caller's state survives

    int n = 0;
    double *x = nullptr, *y = nullptr;
    // With no x name and no window the pair comes straight from the data: x is the Time column and
    // y the next one, 4 doubles further. Return 0 means pointers into the data; return 1 means
    // malloc'd copies that the caller frees.
    ASSERT_EQ(krt::atrajGetSignalPair(traj, nullptr, 0, "u", 0, &n, &x, &y, 0.0), 0);
    const double* data = static_cast<const double*>(traj->data[0].data);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(x, data);
    EXPECT_EQ(y, data + 4);

    ASSERT_EQ(krt::atrajGetSignalPair(traj, "u", 0, "w", 0, &n, &x, &y, 0.0), 1);  // w is negated: a copy
    ASSERT_EQ(n, 4);
    EXPECT_EQ(x[2], 5.0);
    EXPECT_EQ(y[2], -3.0);
    std::free(x);
    std::free(y);

    // With a window the pair is evaluated on the grid, with both values at the event.
    krt::atrajSetGridPoints(traj, 5);
    // With 5 grid points over 0..2 the grid is 0, 0.5, 1, 1.5, 2. The event at 1 adds two more
    // points, so n = 7 and u steps from 1 to 5 there.
    ASSERT_EQ(krt::atrajGetSignalPair(traj, "Time", 0, "u", 0, &n, &x, &y, 10.0), 1) << krt_test::errorText();
    const double ex[] = {0, 0.5, 1, 1, 1, 1.5, 2};
    const double ey[] = {0, 0.5, 1, 5, 5, 5.5, 6};
    ASSERT_EQ(n, 7);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(x[i], ex[i]) << i;
        EXPECT_EQ(y[i], ey[i]) << i;
    }
    std::free(x);
    std::free(y);

    EXPECT_EQ(krt::atrajGetSignalPair(traj, "Time", 0, "v", 0, &n, &x, &y, 0.0), 2);
    EXPECT_EQ(krt_test::errorText(), "Signal \"v\" is not contained in trajectory.\n");
    EXPECT_EQ(evalOne(traj, 1.5), 1.0);  // still before the event
    krt::atrajFree(traj);

    Trajectory* empty = krt::atrajNew(0, 1);
    // A trajectory with no data matrix is refused with return 2.
    EXPECT_EQ(krt::atrajGetSignalPair(empty, "a", 0, "b", 0, &n, &x, &y, 0.0), 2);
    EXPECT_EQ(krt_test::errorText(), "Trajectory has no signals and is empty.\n");
    krt::atrajFree(empty);
}

TEST_F(TrajectoryEvalTest, RowAccess) {
    Trajectory* traj = makeTrajectory({0, 1, 2}, {{"u", {3, 4, 5}, 0, 0, -1}});
    double row[2];
    // Rows are 0-based: row 1 gives time 1 and u = 4, which is stored negated and so comes back as
    // -4. Row 3 of 3 is refused below, and so is a decreasing column range for atrajGetRowDsub.
    ASSERT_EQ(krt::atrajGetRowD(traj, 1, row), 0);
    EXPECT_EQ(row[0], 1.0);
    EXPECT_EQ(row[1], -4.0);
    EXPECT_EQ(krt::atrajRowCount(traj), 3);
    EXPECT_EQ(krt::atrajTmin(traj), 0.0);
    EXPECT_EQ(krt::atrajTmax(traj), 2.0);
    EXPECT_EQ(krt::atrajGetRowD(traj, 3, row), 1);
    EXPECT_EQ(krt_test::errorText(), "irow=3 of atrajGetRow is not in range 0..3.\n");
    EXPECT_EQ(krt::atrajGetRowDsub(traj, 0, row, 1, 0), 1);
    EXPECT_EQ(krt_test::errorText(), "Index to atrajGetRowDsub 1..0 is must be increasing.\n");
    krt::atrajFree(traj);
}

}  // namespace
