/*
 * Tests the korvane input-file writers (akorvaneWrite and akorvaneWriteOld) and the reader
 * akorvaneRead, over text and binary matrix files. Records are built from a small table of
 * entries, written, compared with golden data files, and read back, either into a new record (null
 * target) or into a given model record. Text files in each format version are assembled inline
 * from matrix declarations to check the exact error messages that make akorvaneRead return null.
 * Every record is released through freeRecord, so every name and description string is allocated
 * with malloc. The fixture skips when the matrix library is a placeholder build, and captures
 * messages so notices can be compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "runtime/base/input_file.hpp"

namespace {

using krt_test::dataPath;
using krt_test::dup;
using krt_test::errorText;
using krt_test::readAll;
using krt_test::scratchPath;
using krt_test::writeAll;

// One row of the test table: the InitialValueEntry fields plus the entry's name and description.
// kind, category and baseType are narrowed when copied into the record.
struct EntryData {
    const char* name;
    const char* description;
    double value, weight, min, max;
    int kind, category, baseType;
};

// A small record: a parameter, a state with its derivative, an output, a
// string parameter, and two entries that are not written (category 0 and an
// empty name).
const EntryData kEntries[] = {
    {"p", "gain", 1.5, 0, 0, 10, KRT_IV_FIXED, 1, 0},
    {"x", "position", -0.25, 0, -1, 1, KRT_IV_FREE, 2, 0},
    {"der(x)", "", 0, 0, 0, 0, KRT_IV_FREE, 3, 0},
    {"y", "output\nwith two lines", 3, 0.5, 0, 0, KRT_IV_DESIRED, 4, 0},
    {"n", "count", 4, 0, 0, 0, KRT_IV_CONTINUE, 6, 2},
    {"s", "a string \\ value", 0, 0, 0, 0, KRT_IV_FIXED, 8, 0},
    {"hidden", "", 7, 0, 0, 0, KRT_IV_FIXED, 0, 0},
    {"", "", 8, 0, 0, 0, KRT_IV_FIXED, 6, 0},
};
// The written entries are the first six of kEntries, so expectReadBackOf can compare read entry i
// with kEntries[i].
constexpr int kWritten = 6;

// Starts from akorvaneNew's defaults and changes a few experiment, method and settings fields, so
// a round trip shows that they are written. Without descriptions the descriptions array stays
// null, which the writer treats as a record without descriptions.
InputRecord* makeRecord(bool withDescriptions) {
    InputRecord* r = krt::akorvaneNew();
    r->experiment.StopTime = 2.5;
    r->experiment.Increment = 0.01;
    r->experiment.nInterval = 0;
    r->experiment.Algorithm = 4;
    r->method.eveps = 1e-12;
    r->settings.lres = 0;
    const int n = static_cast<int>(sizeof kEntries / sizeof kEntries[0]);
    r->ni = n;
    // The arrays and strings come from calloc and malloc because akorvaneClear frees them when the
    // record is released.
    r->names = static_cast<char**>(std::calloc(n, sizeof(char*)));
    if (withDescriptions) r->descriptions = static_cast<char**>(std::calloc(n, sizeof(char*)));
    r->entries = static_cast<InitialValueEntry*>(std::calloc(n, sizeof(InitialValueEntry)));
    for (int i = 0; i < n; ++i) {
        const EntryData& s = kEntries[i];
        r->names[i] = dup(s.name);
        if (withDescriptions) r->descriptions[i] = dup(s.description);
        InitialValueEntry& e = r->entries[i];
        e.value = s.value;
        e.weight = s.weight;
        e.min = s.min;
        e.max = s.max;
        e.kind = static_cast<std::uint8_t>(s.kind);
        e.category = static_cast<std::uint8_t>(s.category);
        e.baseType = static_cast<std::int16_t>(s.baseType);
    }
    // The counts are set by hand to describe kEntries; the writer and reader do not derive them
    // here.
    r->np = r->ndp = 1;
    r->nx = 1;
    r->ny = 1;
    r->nw = 1;
    return r;
}

// akorvaneClear releases what the record owns. The record itself is then freed with free, as for
// every record from akorvaneNew or akorvaneRead in these tests.
void freeRecord(InputRecord* r) {
    krt::akorvaneClear(r);
    std::free(r);
}

class InputFileTest : public ::testing::Test {
protected:
    // Skips each test when amatTextGen gives null, i.e. in a placeholder build.
    void SetUp() override { KRT_REQUIRE_MATRIX_FILES(); }
    // Holds every message printed during a test, so notices can be compared with messages.text().
    krt_test::MessageCapture messages;
};


// Packs the fields into arrays so a failure names the position of the field in these lists.
void expectSameMethod(const InputMethod& a, const InputMethod& b) {
    const std::int32_t ia[] = {a.grid, a.nt,  a.dense,  a.evgrid, a.evu,  a.evuord, a.error,  a.jac,
                               a.xd0c, a.f3,  a.f4,     a.f5,     a.debug, a.pdebug, a.fmax,  a.ordmax,
                               a.eviter, a.fexcep, a.shared, a.memkey};
    const std::int32_t ib[] = {b.grid, b.nt,  b.dense,  b.evgrid, b.evu,  b.evuord, b.error,  b.jac,
                               b.xd0c, b.f3,  b.f4,     b.f5,     b.debug, b.pdebug, b.fmax,  b.ordmax,
                               b.eviter, b.fexcep, b.shared, b.memkey};
    const double da[] = {a.hmax, a.hmin, a.h0, a.teps, a.eveps, a.delaym, a.tscale};
    const double db[] = {b.hmax, b.hmin, b.h0, b.teps, b.eveps, b.delaym, b.tscale};
    for (std::size_t i = 0; i < sizeof ia / sizeof ia[0]; ++i) EXPECT_EQ(ia[i], ib[i]) << "integer " << i;
    for (std::size_t i = 0; i < sizeof da / sizeof da[0]; ++i) EXPECT_EQ(da[i], db[i]) << "double " << i;
}

void expectSameRecord(const InputRecord* a, const InputRecord* b) {
    const InputExperiment& x = a->experiment;
    const InputExperiment& y = b->experiment;
    EXPECT_EQ(x.StartTime, y.StartTime);
    EXPECT_EQ(x.StopTime, y.StopTime);
    EXPECT_EQ(x.Increment, y.Increment);
    EXPECT_EQ(x.nInterval, y.nInterval);
    EXPECT_EQ(x.Tolerance, y.Tolerance);
    EXPECT_EQ(x.MaxFixedStep, y.MaxFixedStep);
    EXPECT_EQ(x.Algorithm, y.Algorithm);
    expectSameMethod(a->method, b->method);
    // The settings are compared byte for byte, so any field that differs fails the check.
    EXPECT_EQ(0, std::memcmp(&a->settings, &b->settings, sizeof a->settings));
}

// The record written and read back: experiment, method, settings, and the
// written entries with their names, descriptions, values, bounds, kinds,
// categories and base types.
void expectReadBackOf(const InputRecord* written, const InputRecord* read, bool withDescriptions) {
    expectSameRecord(written, read);
    // The category-0 entry and the empty-named entry are not written, so exactly six come back.
    ASSERT_EQ(read->ni, kWritten);
    EXPECT_EQ(read->descriptions != nullptr, withDescriptions);
    for (int i = 0; i < kWritten; ++i) {
        const EntryData& s = kEntries[i];
        const InitialValueEntry& e = read->entries[i];
        EXPECT_STREQ(read->names[i], s.name);
        if (withDescriptions) {
            EXPECT_STREQ(read->descriptions[i], s.description);
        }
        EXPECT_EQ(e.value, s.value) << s.name;
        EXPECT_EQ(e.weight, s.weight) << s.name;
        EXPECT_EQ(e.min, s.min) << s.name;
        EXPECT_EQ(e.max, s.max) << s.name;
        EXPECT_EQ(e.kind, s.kind) << s.name;
        EXPECT_EQ(e.category, s.category) << s.name;
        EXPECT_EQ(e.baseType, s.baseType) << s.name;
        // Nominal is neither written nor read, so it comes back as 0.
        EXPECT_EQ(e.nominal, 0.0);
    }
    EXPECT_EQ(read->np, 1);
    EXPECT_EQ(read->ndp, 1);
    EXPECT_EQ(read->nx, 1);
    EXPECT_EQ(read->ny, 1);
    EXPECT_EQ(read->nu, 0);
    EXPECT_EQ(read->nw, 1);
}

// Text output (binary 0) must match the golden data files byte for byte, with and without
// descriptions.
TEST_F(InputFileTest, WriteMatchesGoldenFiles) {
    struct Case {
        bool descriptions;
        const char* golden;
    } cases[] = {{true, "dsin_golden.txt"}, {false, "dsin_golden_nodesc.txt"}};
    for (const Case& c : cases) {
        InputRecord* r = makeRecord(c.descriptions);
        const std::string path = scratchPath(c.golden);
        ASSERT_EQ(krt::akorvaneWrite(path.c_str(), 0, r, "Test record"), 0) << errorText();
        EXPECT_EQ(readAll(path), readAll(dataPath(c.golden))) << c.golden;
        freeRecord(r);
    }
    // The file written without descriptions must not carry the initialDescription matrix.
    const std::string nodesc = readAll(dataPath("dsin_golden_nodesc.txt"));
    EXPECT_EQ(nodesc.find("initialDescription"), std::string::npos);
    EXPECT_EQ(nodesc.find("# Matrix with 6 columns"), std::string::npos);

    InputRecord* r = makeRecord(true);
    const std::string old = scratchPath("dsin_v11.txt");
    // The old-layout writer is checked against its own golden file.
    ASSERT_EQ(krt::akorvaneWriteOld(old.c_str(), 0, r, "Old record"), 0) << errorText();
    EXPECT_EQ(readAll(old), readAll(dataPath("dsin_golden_v11.txt")));
    freeRecord(r);
}

// Each mode writes a text and a binary file from the same record. Each file is read into a new
// record and compared field by field with the record that was written.
TEST_F(InputFileTest, TextAndBinaryRoundTrips) {
    for (bool withDescriptions : {true, false}) {
        InputRecord* r = makeRecord(withDescriptions);
        for (int binary : {0, 1}) {
            const std::string path = scratchPath(binary ? "dsin.mat" : "dsin.txt");
            ASSERT_EQ(krt::akorvaneWrite(path.c_str(), binary, r, "Round trip"), 0) << errorText();
            InputRecord* back = krt::akorvaneRead(path.c_str(), nullptr);
            ASSERT_NE(back, nullptr) << errorText();
            expectReadBackOf(r, back, withDescriptions);
            freeRecord(back);
        }
        freeRecord(r);
    }
}

// The old layout keeps only parameters, states and derivatives. Derivatives come back without
// names, and kinds come back from the category, not as written: state x, written FREE, returns
// FIXED, and its derivative returns FREE.
TEST_F(InputFileTest, OldLayoutRoundTrip) {
    InputRecord* r = makeRecord(true);
    for (int binary : {0, 1}) {
        const std::string path = scratchPath(binary ? "old.mat" : "old.txt");
        ASSERT_EQ(krt::akorvaneWriteOld(path.c_str(), binary, r, "Old"), 0) << errorText();
        InputRecord* back = krt::akorvaneRead(path.c_str(), nullptr);
        ASSERT_NE(back, nullptr) << errorText();
        EXPECT_EQ(back->experiment.StopTime, 2.5);
        EXPECT_EQ(back->experiment.Algorithm, 4);
        EXPECT_EQ(back->experiment.MaxFixedStep, 0.0);
        expectSameMethod(back->method, r->method);
        EXPECT_EQ(back->settings.lres, 0);
        ASSERT_EQ(back->ni, 3);  // p, x and der(x)
        EXPECT_STREQ(back->names[0], "p");
        EXPECT_STREQ(back->names[1], "x");
        EXPECT_STREQ(back->names[2], "");
        EXPECT_EQ(back->entries[0].value, 1.5);
        EXPECT_EQ(back->entries[1].value, -0.25);
        EXPECT_EQ(back->entries[1].kind, KRT_IV_FIXED);
        EXPECT_EQ(back->entries[2].category, 3);
        EXPECT_EQ(back->entries[2].kind, KRT_IV_FREE);
        freeRecord(back);
    }
    freeRecord(r);
}

// A record in a model's declaration order: states, derivatives and outputs
// before and between the parameters. The old layout groups parameters and
// states by category, and each value comes back on its own variable.
TEST_F(InputFileTest, OldLayoutFromARecordInDeclarationOrder) {
    // Declared states and derivatives sit before and between the parameters mu and k. a (category
    // 6) is neither a parameter nor a state.
    const EntryData order[] = {
        {"x1", "", 2, 0, 0, 0, KRT_IV_FIXED, 2, 0},  {"x2", "", -3, 0, 0, 0, KRT_IV_FIXED, 2, 0},
        {"der(x1)", "", 0, 0, 0, 0, KRT_IV_FREE, 3, 0}, {"a", "", 4, 0, 0, 0, KRT_IV_FREE, 6, 0},
        {"mu", "", 1.25, 0, 0, 0, KRT_IV_FIXED, 1, 0}, {"der(x2)", "", 0, 0, 0, 0, KRT_IV_FREE, 3, 0},
        {"k", "", 7, 0, 0, 0, KRT_IV_FIXED, 1, 0},
    };
    const int n = static_cast<int>(sizeof order / sizeof order[0]);
    // Builds a fresh record each time, because one is consumed by a read into the model's record.
    const auto make = [&] {
        InputRecord* r = krt::akorvaneNew();
        r->ni = n;
        r->np = r->ndp = 2;
        r->nx = 2;
        r->nw = 1;
        r->names = static_cast<char**>(std::calloc(n, sizeof(char*)));
        r->entries = static_cast<InitialValueEntry*>(std::calloc(n, sizeof(InitialValueEntry)));
        for (int i = 0; i < n; ++i) {
            r->names[i] = dup(order[i].name);
            r->entries[i].value = order[i].value;
            r->entries[i].kind = static_cast<std::uint8_t>(order[i].kind);
            r->entries[i].category = static_cast<std::uint8_t>(order[i].category);
        }
        return r;
    };
    InputRecord* r = make();
    const std::string path = scratchPath("declared.txt");
    ASSERT_EQ(krt::akorvaneWriteOld(path.c_str(), 0, r, "Old"), 0) << errorText();
    const std::string text = readAll(path);
    // The names are grouped by category, whatever the declaration order.
    EXPECT_NE(text.find("char param_names(2,2)\nmu\nk\n"), std::string::npos) << text;
    EXPECT_NE(text.find("char x_names(2,2)\nx1\nx2\n"), std::string::npos) << text;

    // A new record: parameters first, then states and their derivatives.
    InputRecord* back = krt::akorvaneRead(path.c_str(), nullptr);
    ASSERT_NE(back, nullptr) << errorText();
    ASSERT_EQ(back->ni, 6);
    const struct {
        const char* name;
        double value;
        int category;
    } expected[] = {{"mu", 1.25, 1}, {"k", 7, 1}, {"x1", 2, 2}, {"x2", -3, 2}, {"", 0, 3}, {"", 0, 3}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(back->names[i], expected[i].name) << i;
        EXPECT_EQ(back->entries[i].value, expected[i].value) << i;
        EXPECT_EQ(back->entries[i].category, expected[i].category) << i;
    }
    freeRecord(back);

    // The model's own record: values by name, categories as declared.
    InputRecord* model = make();
    // -100 marks the values the read did not set.
    for (int i = 0; i < n; ++i) model->entries[i].value = -100;
    ASSERT_EQ(krt::akorvaneRead(path.c_str(), model), model) << errorText();
    for (int i = 0; i < n; ++i) {
        // Only parameters and states are written in the old layout, so only they receive values,
        // matched by name.
        const bool written = order[i].category == 1 || order[i].category == 2;
        EXPECT_EQ(model->entries[i].value, written ? order[i].value : -100) << order[i].name;
        EXPECT_EQ(model->entries[i].category, order[i].category) << order[i].name;
    }
    // Every name on the file exists in the model, so no 'ignored' notice is printed.
    EXPECT_EQ(messages.text(), "");
    freeRecord(model);
    freeRecord(r);
}

// The fixtures are read with the format of each version from 1.0 to 1.4. Fields missing from older
// versions keep akorvaneNew's defaults, e.g. memkey 2473 in version 1.0.
TEST_F(InputFileTest, VersionFixtures) {
    InputRecord* r = krt::akorvaneRead(dataPath("dsin_v10.txt").c_str(), nullptr);
    ASSERT_NE(r, nullptr) << errorText();
    EXPECT_EQ(r->experiment.StopTime, 5.0);
    EXPECT_EQ(r->experiment.nInterval, 50);
    EXPECT_EQ(r->experiment.Tolerance, 1e-5);
    EXPECT_EQ(r->experiment.Algorithm, 3);      // row 6
    EXPECT_EQ(r->experiment.MaxFixedStep, 0.0);
    EXPECT_EQ(r->method.grid, 2);
    EXPECT_EQ(r->method.delaym, 1e-6);
    EXPECT_EQ(r->method.memkey, 2473);          // not in version 1.0
    EXPECT_EQ(r->settings.lprec, 1);
    EXPECT_EQ(r->settings.lperf, 1);            // row 8
    EXPECT_EQ(r->settings.lform, 0);            // row 10
    EXPECT_EQ(r->settings.la, 1);
    EXPECT_EQ(r->settings.lres, 1);
    EXPECT_EQ(r->settings.lshare, 0);
    ASSERT_EQ(r->ntgrid, 3);
    EXPECT_EQ(r->tgrid[2], 2.0);
    ASSERT_EQ(r->ni, 4);
    EXPECT_EQ(r->np, 2);
    EXPECT_EQ(r->ndp, 2);
    EXPECT_EQ(r->nx, 1);
    EXPECT_EQ(r->descriptions, nullptr);
    EXPECT_STREQ(r->names[1], "p2");
    EXPECT_EQ(r->entries[1].value, -2.0);
    EXPECT_EQ(r->entries[2].category, 2);
    EXPECT_EQ(r->entries[2].kind, KRT_IV_FIXED);
    EXPECT_STREQ(r->names[3], "");
    EXPECT_EQ(r->entries[3].category, 3);
    EXPECT_EQ(r->entries[3].kind, KRT_IV_FREE);
    freeRecord(r);

    r = krt::akorvaneRead(dataPath("dsin_v11.txt").c_str(), nullptr);
    ASSERT_NE(r, nullptr) << errorText();
    EXPECT_EQ(r->method.grid, 5);
    EXPECT_EQ(r->method.tscale, 0.5);
    EXPECT_EQ(r->method.shared, 2);
    EXPECT_EQ(r->method.memkey, 4711);
    EXPECT_EQ(r->settings.lshare, 1);  // forced by grid 5 and shared 2
    EXPECT_EQ(r->settings.lform, 1);
    EXPECT_EQ(r->ni, 3);
    freeRecord(r);

    r = krt::akorvaneRead(dataPath("dsin_v12.txt").c_str(), nullptr);
    ASSERT_NE(r, nullptr) << errorText();
    EXPECT_EQ(r->settings.levent, 1);  // row 9
    EXPECT_EQ(r->settings.lres, 0);
    ASSERT_EQ(r->ni, 7);
    struct Expect {
        int kind;
        double weight;
    } kinds[7] = {{KRT_IV_CONTINUE, 0}, {KRT_IV_FIXED, 0},   {KRT_IV_FREE, 0}, {KRT_IV_FREE, 0},
                  {KRT_IV_DESIRED, 0.5}, {KRT_IV_FREE, 0}, {KRT_IV_FIXED, 0}};
    // In the 1.2 fixture the values are 10, 11, ... by row. The kinds come from column-1 codes: -1
    // fixed, -2 continue, 0 free, and a positive code desired with that weight.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(r->entries[i].kind, kinds[i].kind) << "row " << i + 1;
        EXPECT_EQ(r->entries[i].weight, kinds[i].weight) << "row " << i + 1;
        EXPECT_EQ(r->entries[i].value, 10.0 + i);
    }
    EXPECT_EQ(r->entries[5].baseType, 2);
    EXPECT_STREQ(r->descriptions[6], "str");
    EXPECT_EQ(r->np, 1);
    EXPECT_EQ(r->nx, 1);
    EXPECT_EQ(r->ny, 1);
    EXPECT_EQ(r->nu, 1);
    EXPECT_EQ(r->nw, 1);
    freeRecord(r);

    for (const char* name : {"dsin_v13.txt", "dsin_v14.txt"}) {
        r = krt::akorvaneRead(dataPath(name).c_str(), nullptr);
        ASSERT_NE(r, nullptr) << errorText();
        EXPECT_EQ(r->experiment.StartTime, 1.0);
        EXPECT_EQ(r->experiment.MaxFixedStep, 0.125);
        EXPECT_EQ(r->experiment.Algorithm, 11);
        // The 1.3 and 1.4 fixtures differ here only in la.
        EXPECT_EQ(r->settings.la, std::string(name) == "dsin_v13.txt" ? 1 : 0);
        EXPECT_EQ(r->settings.lform, 1);
        ASSERT_EQ(r->ni, 3);
        EXPECT_EQ(r->entries[0].min, -5.0);
        EXPECT_EQ(r->entries[2].kind, KRT_IV_DESIRED);
        EXPECT_EQ(r->entries[2].weight, 1.5);
        EXPECT_EQ(r->entries[2].baseType, 4);
        EXPECT_EQ(r->descriptions, nullptr);
        freeRecord(r);
    }
}

// A version 1.4 text file with the given matrices after the class matrix.
std::string file14(const std::string& body, const char* version = "1.4") {
    // Builds a text matrix file: the "#1" header, then the 3x8 class matrix naming Akorvane, the
    // version and a description line, then the body. The version defaults to 1.4.
    return std::string("#1\nchar Aclass(3,8)\nAkorvane\n") + version + "\ndescription\n\n" + body;
}

// Three names of width 6: a state, its derivative and one more variable.
const char* kNames3 = "char initialName(3,6)\nx\nder(x)\nw\n\n";

// The rows of the 3x6 initialValue matrix are: column-1 kind code, value, minimum, maximum,
// category, base type.
std::string initialValues(const std::string& rows) { return std::string(kNames3) + "double initialValue(3,6)\n" + rows; }

struct FailureCase {
    const char* label;
    std::string text;
    std::string message;  // the whole message, or its start when it ends with '*'
};

// Every case reuses the same scratch file. Each "%F" in the expected message is replaced with that
// path. An expected text ending in '*' is compared only as a prefix of the error text.
void expectFailures(const std::vector<FailureCase>& cases) {
    for (const FailureCase& c : cases) {
        const std::string path = scratchPath("bad.txt");
        writeAll(path, c.text);
        InputRecord* r = krt::akorvaneRead(path.c_str(), nullptr);
        EXPECT_EQ(r, nullptr) << c.label;
        // The read should fail; a record from an unexpected success is still freed.
        if (r) freeRecord(r);
        std::string expected = c.message;
        size_t pos;
        while ((pos = expected.find("%F")) != std::string::npos) expected.replace(pos, 2, path);
        if (!expected.empty() && expected.back() == '*') {
            expected.pop_back();
            EXPECT_EQ(errorText().substr(0, expected.size()), expected) << c.label;
        } else {
            EXPECT_EQ(errorText(), expected) << c.label;
        }
    }
}

TEST_F(InputFileTest, ReadFailuresWithTheirMessages) {
    // "0.4" rounds to category 0, which is reported as out of range. Experiment needs 6 rows
    // before version 1.3. The empty text fails on its first character.
    expectFailures({
        {"version 1.5", file14("", "1.5"),
         "Wrong version number (= \"1.5\") of korvane input file \"%F\".\n"
         "Supported versions are \"1.0\", \"1.1\", \"1.2\", \"1.3\" and \"1.4\".\n"},
        {"7 experiment rows in 1.2", file14("double experiment(7,1)\n0 1 0 500 1e-4 0 8\n", "1.2"),
         "Matrix \"experiment\" on file \"%F\"\nhas 7 instead of 6 rows (file version number < 1.3).\n"},
        {"category 7", file14(initialValues("-1 0 0 0 2 0\n0 0 0 0 3 0\n0 0 0 0 7 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas wrong variable type (= 7) in row 3.\n"},
        {"category rounds to 0", file14(initialValues("-1 0 0 0 0.4 0\n0 0 0 0 3 0\n0 0 0 0 2 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas wrong variable type (= 0) in row 1.\n"},
        {"negative base type", file14(initialValues("-1 0 0 0 2 0\n0 0 0 0 3 -1\n0 0 0 0 6 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas wrong variable base type (= -1) in row 2 (must be >=0).\n"},
        {"states and derivatives", file14(initialValues("-1 0 0 0 2 0\n0 0 0 0 2 0\n0 0 0 0 3 0\n")),
         "Matrix \"initial\" on file \"%F\" is wrong.\n"
         "number of states (=2) is not equal to number of state derivatives (=1).\n"},
        {"extra matrix", file14("double foo(1,1)\n1\n"), "Matrix \"foo\" is not expected on file \"%F\".\n"},
        {"wrong class", "#1\nchar Aclass(3,11)\nAtrajectory\n1.1\n \n\n",
         "Not possible to read matrices from file \"%F\",\nbecause the class name (= \"Atrajectory\")*"},
        {"missing file", "", "Error reading first character from file \"%F\":\nEnd-Of-File reached.\n"},
    });
}

// A matrix the file repeats: the later copy replaces the earlier one, whose
// storage is freed (the sanitizer build reports a leak otherwise).
TEST_F(InputFileTest, ARepeatedMatrixReplacesTheEarlierCopy) {
    // Unlike experiment and method, tgrid and initialName may be repeated on a file: the later
    // copy is the one kept.
    const std::string path = scratchPath("repeated.txt");
    writeAll(path, file14("double tgrid(2,1)\n0\n1\n\n" + std::string(kNames3) +
                          "char initialName(3,6)\na\nder(a)\nb\n\n"
                          "double initialValue(3,6)\n-1 1 0 0 2 0\n0 0 0 0 3 0\n0 0 0 0 6 0\n\n"
                          "double tgrid(3,1)\n0\n0.5\n2\n"));
    InputRecord* r = krt::akorvaneRead(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr) << errorText();
    ASSERT_EQ(r->ntgrid, 3);
    EXPECT_EQ(r->tgrid[0], 0.0);
    EXPECT_EQ(r->tgrid[1], 0.5);
    EXPECT_EQ(r->tgrid[2], 2.0);
    ASSERT_EQ(r->ni, 3);
    EXPECT_STREQ(r->names[0], "a");
    EXPECT_STREQ(r->names[1], "der(a)");
    EXPECT_STREQ(r->names[2], "b");
    freeRecord(r);
}

// The rule that grid 5 with shared 2 forces lshare belongs to a "settings"
// matrix read from the file: without one, lshare keeps its value.
TEST_F(InputFileTest, LshareRuleOnlyWithSettingsOnTheFile) {
    // Twenty-seven method rows, with grid 5 in row 1 and shared 2 in row 26.
    const std::string method =
        "double method(27,1)\n5 1 3 1 1 0 0 0 0 0 0 0 0 100 0 0 0 0 0 2e-14 1e-10 20 1e-6 1 1 2 2473\n\n";
    const std::string path = scratchPath("lshare.txt");
    writeAll(path, file14(method));
    InputRecord* r = krt::akorvaneRead(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr) << errorText();
    EXPECT_EQ(r->method.grid, 5);
    EXPECT_EQ(r->method.shared, 2);
    // Without a settings matrix on the file, lshare keeps akorvaneNew's 0 despite grid 5 and
    // shared 2.
    EXPECT_EQ(r->settings.lshare, 0);
    freeRecord(r);
    writeAll(path, file14(method + "int settings(13,1)\n1 1 0 0 1 0 1 1 0 0 1 0 1\n"));
    r = krt::akorvaneRead(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr) << errorText();
    EXPECT_EQ(r->settings.lshare, 1);
    freeRecord(r);
}

// The minimum row counts depend on the version. Experiment needs 7 rows from 1.3. Method needs 23
// rows in 1.0 and 27 from 1.1. Settings needs 10 rows in 1.0 and 13 in 1.4.
TEST_F(InputFileTest, ShortMatricesAreRejected) {
    expectFailures({
        {"experiment 1.3", file14("double experiment(6,1)\n0 1 0 500 1e-4 8\n", "1.3"),
         "Matrix \"experiment\" on file \"%F\"\nhas 6 rows, but at least 7 rows are required (file version number 1.3).\n"},
        {"method 1.0", file14("double method(20,1)\n1 1 3 1 1 0 0 0 0 0 0 0 0 100 0 0 0 0 0 2e-14\n", "1.0"),
         "Matrix \"method\" on file \"%F\"\nhas 20 rows, but at least 23 rows are required (file version number 1.0).\n"},
        {"method 1.1", file14("double method(23,1)\n1 1 3 1 1 0 0 0 0 0 0 0 0 100 0 0 0 0 0 2e-14 1e-10 20 1e-6\n", "1.1"),
         "Matrix \"method\" on file \"%F\"\nhas 23 rows, but at least 27 rows are required (file version number 1.1).\n"},
        {"settings 1.0", file14("int settings(9,1)\n0 1 0 0 1 0 1 0 0\n", "1.0"),
         "Matrix \"settings\" on file \"%F\"\nhas 9 rows, but at least 10 rows are required (file version number 1.0).\n"},
        {"settings 1.4", file14("int settings(12,1)\n0 1 0 0 1 0 1 0 0 0 0 1\n"),
         "Matrix \"settings\" on file \"%F\"\nhas 12 rows, but at least 13 rows are required (file version number 1.4).\n"},
    });
}

TEST_F(InputFileTest, BadIntegerValuesAreFormatErrors) {
    // The first 26 method rows; each case appends a row 27 (memkey) or replaces the leading grid
    // value.
    const std::string method = "1 1 3 1 1 0 0 0 0 0 0 0 0 100 0 0 0 0 0 2e-14 1e-10 20 1e-6 1 1 1 ";
    // An integer field must hold a finite, whole value that fits its type. -3e9 exceeds 32 bits,
    // and a base type of 40000 exceeds the 16-bit baseType. Values print in %g form, e.g. 1e+300.
    expectFailures({
        {"nInterval nan", file14("double experiment(7,1)\n0 1 0 nan 1e-4 0 8\n"),
         "Matrix \"experiment\" on file \"%F\"\nhas the value nan in row 4, which is not a valid integer.\n"},
        {"Algorithm huge", file14("double experiment(7,1)\n0 1 0 1 1e-4 0 1e300\n"),
         "Matrix \"experiment\" on file \"%F\"\nhas the value 1e+300 in row 7, which is not a valid integer.\n"},
        {"memkey inf", file14("double method(27,1)\n" + method + "inf\n"),
         "Matrix \"method\" on file \"%F\"\nhas the value inf in row 27, which is not a valid integer.\n"},
        {"grid out of range", file14("double method(27,1)\n-3e9 " + method.substr(2) + "1\n"),
         "Matrix \"method\" on file \"%F\"\nhas the value -3e+09 in row 1, which is not a valid integer.\n"},
        {"settings nan", file14("int settings(13,1)\n0 1 0 0 1 0 nan 1 0 0 1 0 1\n"),
         "Matrix \"settings\" on file \"%F\"\nhas the value nan in row 7, which is not a valid integer.\n"},
        {"category nan", file14(initialValues("-1 0 0 0 nan 0\n0 0 0 0 3 0\n0 0 0 0 2 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a variable type (= nan) in row 1 that is not a valid integer.\n"},
        {"category huge", file14(initialValues("-1 0 0 0 2 0\n0 0 0 0 1e300 0\n0 0 0 0 2 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a variable type (= 1e+300) in row 2 that is not a valid integer.\n"},
        {"base type inf", file14(initialValues("-1 0 0 0 2 inf\n0 0 0 0 3 0\n0 0 0 0 6 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a variable base type (= inf) in row 1 that is not a valid integer.\n"},
        {"base type too wide", file14(initialValues("-1 0 0 0 2 0\n0 0 0 0 3 0\n0 0 0 0 6 40000\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a variable base type (= 40000) in row 3 that is not a valid integer.\n"},
    });
}

// Values no model can mean: refused when reading into a new record and when
// reading into the model's own record, naming the row and the value.
TEST_F(InputFileTest, ValuesNoModelCanMeanAreRefused) {
    const std::string experiment = "double experiment(7,1)\n0 1 0 500 1e-4 0 8\n\n";
    const std::string method = "1 1 3 1 1 0 0 0 0 0 0 0 0 100 0 0 0 0 0 2e-14 1e-10 20 1e-6 1 1 1 2473\n\n";
    // Column 1 must be finite, and the bounds must not be NaN with the maximum not below the
    // minimum. Experiment and method may each appear only once, and nInterval (row 4) and eviter
    // (row 22) must be whole numbers.
    const std::vector<FailureCase> cases = {
        {"code nan", file14(initialValues("-1 0 0 0 2 0\n0 0 0 0 3 0\nnan 0 0 0 6 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a type of initial value (= nan) in row 3 that is not a finite "
         "number.\n"},
        {"code inf", file14(initialValues("-inf 0 0 0 2 0\n0 0 0 0 3 0\n0 0 0 0 6 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a type of initial value (= -inf) in row 1 that is not a finite "
         "number.\n"},
        {"min nan", file14(initialValues("-1 0 0 0 2 0\n0 0 nan 1 3 0\n0 0 0 0 6 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a minimum (= nan) in row 2 that is not a number.\n"},
        {"max nan", file14(initialValues("-1 0 0 nan 2 0\n0 0 0 0 3 0\n0 0 0 0 6 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a maximum (= nan) in row 1 that is not a number.\n"},
        {"max below min", file14(initialValues("-1 0 0 0 2 0\n0 0 0 0 3 0\n0 0 2 1.5 6 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a maximum (= 1.5) below its minimum (= 2) in row 3.\n"},
        {"category 7", file14(initialValues("-1 0 0 0 2 0\n0 0 0 0 3 0\n0 0 0 0 7 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas wrong variable type (= 7) in row 3.\n"},
        {"base type -3", file14(initialValues("-1 0 0 0 2 -3\n0 0 0 0 3 0\n0 0 0 0 6 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas wrong variable base type (= -3) in row 1 (must be >=0).\n"},
        {"base type nan", file14(initialValues("-1 0 0 0 2 0\n0 0 0 0 3 nan\n0 0 0 0 6 0\n")),
         "Matrix \"initial\" on file \"%F\"\nhas a variable base type (= nan) in row 2 that is not a valid "
         "integer.\n"},
        {"repeated experiment", file14(experiment + experiment),
         "Matrix \"experiment\" is stored more than once on file \"%F\".\n"},
        {"repeated method", file14("double method(27,1)\n" + method + "double method(27,1)\n" + method),
         "Matrix \"method\" is stored more than once on file \"%F\".\n"},
        {"nInterval 2.5", file14("double experiment(7,1)\n0 1 0 2.5 1e-4 0 8\n"),
         "Matrix \"experiment\" on file \"%F\"\nhas the value 2.5 in row 4, which is not a valid integer.\n"},
        {"eviter 20.5", file14("double method(27,1)\n1 1 3 1 1 0 0 0 0 0 0 0 0 100 0 0 0 0 0 2e-14 1e-10 20.5 1e-6 1 1 1 2473\n"),
         "Matrix \"method\" on file \"%F\"\nhas the value 20.5 in row 22, which is not a valid integer.\n"},
    };
    expectFailures(cases);
    // The same files read into a record of the model (the command-line
    // main's road): refused alike, and the record keeps its entries.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = scratchPath("given.txt");
        writeAll(path, c.text);
        InputRecord* r = makeRecord(false);
        EXPECT_EQ(krt::akorvaneRead(path.c_str(), r), nullptr);
        std::string expected = c.message;
        // Each message holds one "%F", so replacing only the first occurrence suffices.
        expected.replace(expected.find("%F"), 2, path);
        EXPECT_EQ(errorText(), expected);
        // Entry 0 is p, with value 1.5 and category 1: a refused read leaves the given record's
        // entries as they were.
        EXPECT_EQ(r->entries[0].value, 1.5);
        EXPECT_EQ(r->entries[0].category, 1);
        freeRecord(r);
    }
}

// What a valid file may carry stays readable: weights of any size in
// column 1, equal or infinite bounds, a string parameter's base type 539
// (string, with its flag bits) and flag bits on a numeric base type.
TEST_F(InputFileTest, EveryMeaningfulValueIsKept) {
    const std::string path = scratchPath("kept.txt");
    // Rows: x is desired with weight 7 and infinite bounds; der(x) has weight 2.5 and equal bounds
    // 3 and 3; s is a fixed string parameter with base type 539; k is continued with value 4.
    writeAll(path, file14("char initialName(4,6)\nx\nder(x)\ns\nk\n\n"
                          "double initialValue(4,6)\n7 1 -inf inf 2 2048\n2.5 0 3 3 3 0\n-1 0 0 0 8 539\n"
                          "-2 4 1 2 6 1538\n"));
    InputRecord* r = krt::akorvaneRead(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr) << errorText();
    ASSERT_EQ(r->ni, 4);
    EXPECT_EQ(r->entries[0].kind, KRT_IV_DESIRED);
    EXPECT_EQ(r->entries[0].weight, 7.0);
    EXPECT_EQ(r->entries[0].min, -INFINITY);
    EXPECT_EQ(r->entries[0].max, INFINITY);
    EXPECT_EQ(r->entries[0].baseType, 2048);
    EXPECT_EQ(r->entries[1].weight, 2.5);
    EXPECT_EQ(r->entries[1].min, 3.0);
    EXPECT_EQ(r->entries[2].baseType, 539);
    EXPECT_EQ(r->entries[3].kind, KRT_IV_CONTINUE);
    EXPECT_EQ(r->entries[3].baseType, 1538);
    freeRecord(r);
}

// Truncated, damaged and oversized files end with a message, never a crash.
TEST_F(InputFileTest, MalformedCorpusEndsInMessages) {
    std::vector<std::string> corpus;
    for (const char* golden : {"dsin_golden.txt", "dsin_golden_v11.txt", "dsin_v10.txt", "dsin_v12.txt"}) {
        const std::string text = readAll(dataPath(golden));
        // Prefixes every 13 bytes, starting with the empty file, so that most cuts fall inside a
        // matrix.
        for (std::size_t cut = 0; cut < text.size(); cut += 13) corpus.push_back(text.substr(0, cut));
    }
    InputRecord* r = makeRecord(true);
    const std::string bin = scratchPath("good.mat");
    ASSERT_EQ(krt::akorvaneWrite(bin.c_str(), 1, r, "binary"), 0);
    freeRecord(r);
    const std::string binary = readAll(bin);
    for (std::size_t cut = 1; cut < binary.size(); cut += 7) corpus.push_back(binary.substr(0, cut));
    std::string damaged = binary;
    // Bytes set to 0xff every 97 bytes from offset 40 damage headers and data alike.
    for (std::size_t i = 40; i < damaged.size(); i += 97) damaged[i] = static_cast<char>(0xff);
    corpus.push_back(damaged);
    // Hand-made cases: huge or negative dimensions, rows shorter than declared, too few columns,
    // values without names, descriptions alone, a matrix unknown to version 1.0, an int experiment
    // matrix, an unsupported header and binary garbage.
    corpus.push_back(file14("double experiment(2000000000,1)\n1\n"));
    corpus.push_back(file14("double initialValue(1000000,6)\n1 2 3\n"));
    corpus.push_back(file14("char initialName(100000,2000000000)\nx\n"));
    corpus.push_back(file14("double tgrid(-5,1)\n"));
    corpus.push_back(file14(std::string(kNames3) + "double initialValue(3,5)\n1 2 3 4 5\n1 2 3 4 5\n1 2 3 4 5\n"));
    corpus.push_back(file14(std::string(kNames3) + "double initialValue(2,6)\n1 2 3 4 5 6\n1 2 3 4 5 6\n"));
    corpus.push_back(file14("double initialValue(1,6)\n-1 0 0 0 1 0\n"));  // values without names
    corpus.push_back(file14("char initialDescription(1,1)\nx\n"));
    corpus.push_back(file14("double param(1,1)\n1\n", "1.0"));
    corpus.push_back(file14("int experiment(7,1)\n0 1 0 5 0 0 8\n"));
    corpus.push_back("#2\n");
    corpus.push_back(std::string("\x01\x02\x03", 3));
    int failures = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const std::string path = scratchPath("corpus.txt");
        writeAll(path, corpus[i]);
        // Clearing the error text first means a failure must set a message of its own.
        amatErrorFunction()[0] = '\0';
        InputRecord* read = krt::akorvaneRead(path.c_str(), nullptr);
        // A prefix can still be a complete valid file, so a read may succeed; only the entry count
        // is then checked.
        if (read) {
            EXPECT_GE(read->ni, 0);
            freeRecord(read);
        } else {
            ++failures;
            EXPECT_FALSE(errorText().empty()) << "case " << i;
        }
    }
    // At least one case of the corpus must fail.
    EXPECT_GT(failures, 0);
}

TEST_F(InputFileTest, ReadingIntoAGivenRecord) {
    InputRecord* r = makeRecord(true);
    r->entries[0].nominal = 2.0;
    const std::string path = scratchPath("given.txt");
    // The file has p as desired with weight 0.5 and value 9, a name unknown to the model, x
    // continued with value 4, and string parameter s with its value in the description column.
    writeAll(path, file14("char initialName(4,7)\np\nunknown\nx\ns\n\n"
                          "double initialValue(4,6)\n0.5 9 1 2 6 0\n-1 1 0 0 1 0\n-2 4 0 0 2 0\n-1 0 0 0 8 0\n\n"
                          "char initialDescription(4,9)\ndp\ndu\ndx\nnew value\n"));
    ASSERT_EQ(krt::akorvaneRead(path.c_str(), r), r) << errorText();
    // Entries are matched by name into the given record, so ni stays 8 and the unknown name only
    // causes a notice.
    EXPECT_EQ(r->ni, 8);
    EXPECT_EQ(r->entries[0].value, 9.0);
    EXPECT_EQ(r->entries[0].kind, KRT_IV_DESIRED);
    EXPECT_EQ(r->entries[0].weight, 0.5);
    EXPECT_EQ(r->entries[0].min, 1.0);
    EXPECT_EQ(r->entries[0].category, 1);  // category, base type and nominal stay
    EXPECT_EQ(r->entries[0].nominal, 2.0);
    // The file's description "dp" is not taken for p; only the string parameter's description, its
    // value, replaces the record's.
    EXPECT_STREQ(r->descriptions[0], "gain");
    EXPECT_EQ(r->entries[1].kind, KRT_IV_CONTINUE);
    EXPECT_EQ(r->entries[1].value, 4.0);
    EXPECT_STREQ(r->descriptions[5], "new value");  // string parameter value
    EXPECT_EQ(messages.text(),
              "0:... initial variable \"unknown\" in file \"" + path + "\" ignored (not in model).\n");
    freeRecord(r);
}

// The 1.0 fixture holds parameters p1 and p2 and state x. Only x is in the model, so it takes the
// file's value and the fixed kind. p keeps 1.5, and p1 and p2 each print a notice.
TEST_F(InputFileTest, ReadingOldLayoutIntoAGivenRecord) {
    InputRecord* r = makeRecord(false);
    ASSERT_EQ(krt::akorvaneRead(dataPath("dsin_v10.txt").c_str(), r), r) << errorText();
    EXPECT_EQ(r->entries[1].value, 0.25);  // x is in the file, p1 and p2 are not
    EXPECT_EQ(r->entries[1].kind, KRT_IV_FIXED);
    EXPECT_EQ(r->entries[0].value, 1.5);
    EXPECT_EQ(r->ntgrid, 3);
    EXPECT_EQ(messages.text(), "0:... parameter \"p1\" in file \"" + dataPath("dsin_v10.txt") +
                                   "\" ignored (not in model).\n0:... parameter \"p2\" in file \"" +
                                   dataPath("dsin_v10.txt") + "\" ignored (not in model).\n");
    freeRecord(r);
}

// A negative count in the given record is refused before the file's matrices are used. nw is reset
// to 0 before the record is cleared.
TEST_F(InputFileTest, GivenRecordWithNegativeDimensionIsAProgrammingError) {
    InputRecord* r = krt::akorvaneNew();
    r->nw = -1;
    EXPECT_EQ(krt::akorvaneRead(dataPath("dsin_v14.txt").c_str(), r), nullptr);
    EXPECT_EQ(errorText(), "Programming error detected when reading korvane input file \"" +
                               dataPath("dsin_v14.txt") +
                               "\":\nFunction akorvaneRead is called with wrong value of variable\n\"nw\" (must be >= 0).\n");
    r->nw = 0;
    freeRecord(r);
}

// With value 5, a nominal of 0 gives 1 and a nominal of -3 gives its magnitude 3.
TEST_F(InputFileTest, NominalsAndStateScales) {
    EXPECT_EQ(krt::akorvaneNominal(5.0, 0.0), 1.0);
    EXPECT_EQ(krt::akorvaneNominal(5.0, -3.0), 3.0);
    InputRecord* r = makeRecord(false);
    r->entries[1].nominal = -4.0;
    // entries[1] (x) and entries[6] are the two category-2 entries, so two scales are written in
    // entry order. The third slot, holding 99, must stay untouched.
    r->entries[6].category = 2;  // a second state, without nominal
    double scales[3] = {0, 0, 99};
    krt::akorvaneStateScales(r, scales);
    EXPECT_EQ(scales[0], 4.0);
    EXPECT_EQ(scales[1], 1.0);
    EXPECT_EQ(scales[2], 99.0);
    freeRecord(r);
}

TEST_F(InputFileTest, FloatMatricesAreWidened) {
    const std::string path = scratchPath("float.mat");
    // Writes a binary file directly with the matrix library, so the matrices hold floats instead
    // of the doubles akorvaneWrite stores.
    AmatWriteFile f;
    std::memset(&f, 0, sizeof f);
    ASSERT_EQ(amatPutOpen(path.c_str(), 1, binNormal, "Akorvane", "1.4", "floats", &f), 0);
    // Rows 1 to 7 give StartTime 0.5, StopTime 4, Increment 0.25, nInterval 16, Tolerance 1e-3,
    // MaxFixedStep 0.125 and Algorithm 2.
    float experiment[7] = {0.5f, 4.0f, 0.25f, 16.0f, 1e-3f, 0.125f, 2.0f};
    float settings[13] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    char n0[] = "a", n1[] = "b";
    char* names[2] = {n0, n1};
    // The 2x6 values are stored column by column. Entry a: code -1, value 3, category 1, base type
    // 0. Entry b: weight 0.5, value 4, category 6, base type 1.
    float values[12] = {-1, 0.5f, 3, 4, 0, 0, 0, 0, 1, 6, 0, 1};
    AmatMatrix m[4];
    amatInitValue(const_cast<char*>("experiment"), 7, 1, realMatrix, experiment, &m[0]);
    amatInitValue(const_cast<char*>("settings"), 13, 1, realMatrix, settings, &m[1]);
    amatInitValue(const_cast<char*>("initialName"), 2, 1, charMatrix, names, &m[2]);
    amatInitValue(const_cast<char*>("initialValue"), 2, 6, realMatrix, values, &m[3]);
    for (const AmatMatrix& x : m) ASSERT_EQ(amatPutMatrix(&f, x), 0) << errorText();
    amatPutClose(&f);
    InputRecord* r = krt::akorvaneRead(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr) << errorText();
    EXPECT_EQ(r->experiment.StartTime, 0.5);
    EXPECT_EQ(r->experiment.nInterval, 16);
    // 1e-3 is not exact as a float, so the expected value is the float widened to double.
    EXPECT_EQ(r->experiment.Tolerance, static_cast<double>(1e-3f));
    EXPECT_EQ(r->experiment.MaxFixedStep, 0.125);
    EXPECT_EQ(r->experiment.Algorithm, 2);
    EXPECT_EQ(r->settings.lx, 0);
    EXPECT_EQ(r->settings.lform, 1);
    ASSERT_EQ(r->ni, 2);
    EXPECT_EQ(r->entries[0].kind, KRT_IV_FIXED);
    EXPECT_EQ(r->entries[1].kind, KRT_IV_DESIRED);
    EXPECT_EQ(r->entries[1].weight, 0.5);
    EXPECT_EQ(r->entries[1].value, 4.0);
    EXPECT_EQ(r->entries[0].category, 1);
    EXPECT_EQ(r->entries[1].category, 6);
    EXPECT_EQ(r->entries[1].baseType, 1);
    freeRecord(r);
}

TEST_F(InputFileTest, DefaultsAndClear) {
    InputRecord* r = krt::akorvaneNew();
    EXPECT_EQ(r->experiment.nInterval, 100);
    EXPECT_EQ(r->experiment.Tolerance, 1e-4);
    EXPECT_EQ(r->experiment.Algorithm, 8);
    EXPECT_EQ(r->method.dense, 3);
    EXPECT_EQ(r->method.pdebug, 100);
    EXPECT_EQ(r->method.teps, 2e-14);
    EXPECT_EQ(r->method.eveps, 1e-10);
    EXPECT_EQ(r->method.eviter, 20);
    EXPECT_EQ(r->method.delaym, 1e-6);
    EXPECT_EQ(r->method.memkey, 2473);
    // The 13 default settings in field order, compared byte for byte.
    const InputSettings s{0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1};
    EXPECT_EQ(0, std::memcmp(&r->settings, &s, sizeof s));
    r->tgrid = static_cast<double*>(std::malloc(sizeof(double)));
    r->ntgrid = 1;
    // Clearing frees tgrid and zeroes its count; the record itself stays allocated until free.
    krt::akorvaneClear(r);
    EXPECT_EQ(r->tgrid, nullptr);
    EXPECT_EQ(r->ntgrid, 0);
    std::free(r);
}

}  // namespace
