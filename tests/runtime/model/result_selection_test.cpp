// Which registry rows go to the result file, and how: the name, description
// and dataInfo tables, the column map and the constant data "data_1".
#include <algorithm>
#include <cstring>

#include "tests/runtime/model/model_fixture.hpp"

namespace {

using modeltest::count;
using modeltest::ModelTest;
using modeltest::printed;

// x (state), u (input), y (output), w1, w2 (auxiliaries), der(x), parameter p
// and the aliases the test adds.
class ResultSelectionTest : public ModelTest {
protected:
    // Work-storage indexes of the signal vector and the parameter vector that build allocates.
    std::int64_t signalVector = 0, dpIndex = 0;

    // The counts give one state, one input, one output, no indicators, two auxiliaries, one
    // derivative and the given aliases. addMore runs after the base declarations and before the
    // storage is set up, so the test's aliases are declared last.
    void build(int aliases, void (*addMore)() = nullptr) {
        krt::registrySetParameterCounts(1, 0, 0, 0);
        const int counts[7] = {1, 1, 1, 0, 2, 1, aliases};
        int status = -1;
        krt::registryAlloc(1 + 1 + 1 + 1 + 2 + 1 + aliases, counts, &status);
        ASSERT_EQ(status, 0);
        krt::registryAddSignal("x", "state", 1, &status);
        krt::registryAddSignal("u", "input", 2, &status);
        krt::registryAddSignal("y", "output", 3, &status);
        krt::registryAddSignal("w1", "aux 1", 5, &status);
        krt::registryAddSignal("w2", "aux 2", 5, &status);
        krt::registryAddSignal("der(x)", "derivative", 6, &status);
        krt::registryAddParameter("p", "parameter", 3, &status);
        ASSERT_EQ(status, 0);
        if (addMore) addMore();
        // Signal vector: time, x, u, y, w1, w2, der(x) = 0, 1, 2, ...
        int length = 7, one = 1, kind = 3;
        krt::workStorageAlloc(&signalVector, &length, &one, &kind, &status);
        d->driver.signalVector = signalVector;
        double* s = krt::workDoubles(d, signalVector);
        // Each position gets a distinct value (0, 10, ... 60), so mixed-up columns would show.
        for (int i = 0; i < 7; ++i) s[i] = 10.0 * i;
        int lp = 1;
        krt::workStorageAlloc(&dpIndex, &lp, &one, &kind, &status);
        d->model.slots.dp = dpIndex;
        d->model.lengthDp = 1;
        krt::workDoubles(d, dpIndex)[0] = 2.5;
        // The first eight settings are switched on. Tests turn off single flags such as lx, lw, lz
        // and lprec afterwards.
        d->settings = krt::Settings{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
        d->run.startTime = 0.0;
        d->run.stopTime = 1.0;
    }
    void TearDown() override {
        int one = 1, kind = 3;
        if (signalVector) krt::workStorageFree(&signalVector, nullptr, &one, &kind);
        ModelTest::TearDown();
    }

    struct Row {
        std::string name;
        int info[4];
    };
    // dataInfo is stored by columns of T rows, so the four values of row i sit at i, T + i, 2T + i
    // and 3T + i. The trajectory is kept in traj for the data checks.
    std::vector<Row> select(int* columns = nullptr, int** map = nullptr, int abscissa = 0) {
        int c = 0;
        int* m = nullptr;
        Trajectory* t = krt::registrySelectResultSignals(&c, &m, abscissa);
        if (columns) *columns = c;
        if (map) *map = m;
        std::vector<Row> rows;
        if (!t) return rows;
        traj = t;
        const int T = t->dataInfo.nrow;
        const auto* info = static_cast<const int*>(t->dataInfo.data);
        for (int i = 0; i < T; ++i) {
            Row r{static_cast<const char* const*>(t->name.data)[i], {}};
            for (int k = 0; k < 4; ++k) r.info[k] = info[k * T + i];
            rows.push_back(r);
        }
        return rows;
    }
    Trajectory* traj = nullptr;
};

TEST_F(ResultSelectionTest, ChangingSignalsGoToData2AndConstantsToData1) {
    build(0);
    int columns = 0;
    int* map = nullptr;
    auto rows = select(&columns, &map);
    // Time, x, u, y, w1, w2, der(x), p
    ASSERT_EQ(rows.size(), 8u);
    const char* names[8] = {"Time", "x", "u", "y", "w1", "w2", "der(x)", "p"};
    // Each row is {matrix, column, 0, flag}. Time is column 1 of data_1, and changing signals are
    // columns 2 to 7 of data_2 with flag -1. The parameter p is column 2 of data_1 with flag 0.
    const int expected[8][4] = {{0, 1, 0, -1}, {2, 2, 0, -1}, {2, 3, 0, -1}, {2, 4, 0, -1},
                                {2, 5, 0, -1}, {2, 6, 0, -1}, {2, 7, 0, -1}, {1, 2, 0, 0}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rows[i].name, names[i]);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(rows[i].info[k], expected[i][k]) << names[i] << " " << k;
    }
    EXPECT_EQ(columns, 7);
    // The column map takes data_2 column k + 1 from signal-vector position k.
    for (int k = 0; k < 7; ++k) EXPECT_EQ(map[k], k);  // signal-vector positions
    // data_1: two rows (start and stop time) and the parameter value.
    const AmatMatrix& d1 = traj->data[0];
    ASSERT_EQ(d1.nrow, 2);
    ASSERT_EQ(d1.ncol, 2);
    EXPECT_EQ(d1.type, doubleMatrix);
    // data_1 is stored by columns: {start time, stop time} and then the parameter value repeated
    // for both rows.
    const auto* v = static_cast<const double*>(d1.data);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_EQ(v[2], 2.5);
    EXPECT_EQ(v[3], 2.5);
    EXPECT_EQ(traj->data[1].ncol, 7);
    EXPECT_EQ(std::string(static_cast<const char* const*>(traj->description.data)[0]), "Time in [s]");
    // The index abscissa.
    rows = select(nullptr, nullptr, 1);
    EXPECT_EQ(rows[0].name, "Index");
}

TEST_F(ResultSelectionTest, SettingsSelectCategories) {
    build(0);
    d->settings.lx = 0;
    d->settings.lw = 0;
    d->settings.lprec = 0;
    // With stopTime equal to startTime, data_1 keeps a single row. With lprec off it is stored as
    // float.
    d->run.stopTime = 0.0;
    auto rows = select();
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Time", "u", "y", "der(x)", "p"}));
    const AmatMatrix& d1 = traj->data[0];
    EXPECT_EQ(d1.type, realMatrix);
    EXPECT_EQ(d1.nrow, 1);  // start time equals stop time
    EXPECT_EQ(static_cast<const float*>(d1.data)[1], 2.5f);
}

TEST_F(ResultSelectionTest, AliasesOfAnExcludedAuxiliaryShareOneColumn) {
    build(3, [] {
        int status = 0;
        krt::registrySetTypeFlags(0);
        krt::registryAddAlias("a1", "", 5, 1, 1, &status);
        krt::registryAddAlias("a2", "", 5, 1, -1, &status);
        krt::registryAddAlias("a3", "", 5, 1, 1, &status);
    });
    // w1 is stored only with lperf.
    d->model.registry.entries[4].typeWord = 0x400;
    auto rows = select();
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Time", "x", "u", "y", "w2", "der(x)", "p", "a1", "a2", "a3"}));
    // x u y w2 der(x) take columns 2..6; w1 gets column 7 through its first alias.
    EXPECT_EQ(rows[7].info[0], 2);
    EXPECT_EQ(rows[7].info[1], 7);
    EXPECT_EQ(rows[8].info[1], -7);
    EXPECT_EQ(rows[9].info[1], 7);
    EXPECT_EQ(rows[8].info[3], -1);
}

TEST_F(ResultSelectionTest, MarkedSignalsAloneWhenIndicatorsAreOff) {
    build(1, [] {
        int status = 0;
        krt::registryAddAlias("xa", "", 1, 1, 1, &status);
    });
    d->settings.lz = 0;
    // With lz cleared, w1, der(x) and the alias xa are left out, while w2 stays because it carries
    // flag 0x800.
    d->model.registry.entries[5].typeWord = 0x800;  // w2
    auto rows = select();
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Time", "x", "u", "y", "w2", "p"}));
}

TEST_F(ResultSelectionTest, UnresolvedAliasesAreSkippedWithAWarning) {
    build(2, [] {
        int status = 0;
        krt::registryAddAliasByName("lost", "", "nowhere", 1, &status);
        // pa is an alias of type 7, element 1, which is the parameter p. It sits in data_1 column
        // 2, so its sign -1 gives column -2 and flag 0.
        krt::registryAddAlias("pa", "", 7, 1, -1, &status);
    });
    modeltest::messages().clear();
    auto rows = select();
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r.name);
    EXPECT_EQ(names.back(), "pa");
    EXPECT_EQ(std::count(names.begin(), names.end(), "lost"), 0);
    EXPECT_EQ(count(printed(), "Alias \"lost\" refers to no signal"), 1) << printed();
    EXPECT_EQ(rows.back().info[0], 1);
    EXPECT_EQ(rows.back().info[1], -2);  // the parameter's data_1 column, negated
    EXPECT_EQ(rows.back().info[3], 0);
}

TEST_F(ResultSelectionTest, ClearingDetachesTheTables) {
    build(0);
    select();
    // Clearing nulls the name and dataInfo data pointers and sets their row counts to zero.
    krt::registryClearResultInfo();
    EXPECT_EQ(traj->name.data, nullptr);
    EXPECT_EQ(traj->name.nrow, 0);
    EXPECT_EQ(traj->dataInfo.data, nullptr);
}

}  // namespace
