// The signal registry: names, positions, lookups, aliases, marks and the
// initial-value tables.
#include <cstring>

#include "tests/runtime/model/model_fixture.hpp"

namespace {

using modeltest::count;
using modeltest::ModelTest;
using modeltest::printed;

// A registry built directly: nx = 2, nu = 1, ny = 1, nz = 6, nw = 1 and
// aliases; parameters and string parameters as given.
class RegistryTest : public ModelTest {
protected:
    // The counts run in the order states, inputs, outputs, indicators, auxiliaries, derivatives,
    // aliases. The row count is one row for time plus their sum: with the default of 4 aliases,
    // 1+2+1+1+6+1+2+4 = 18. Parameters and string parameters are announced separately through
    // registrySetParameterCounts.
    void build(int aliases = 4, int parameters = 1, int strings = 1) {
        krt::registrySetParameterCounts(parameters, 0, 0, strings);
        const int counts[7] = {2, 1, 1, 6, 1, 2, aliases};
        int status = -1;
        krt::registryAlloc(1 + 2 + 1 + 1 + 6 + 1 + 2 + aliases, counts, &status);
        ASSERT_EQ(status, 0);
        add("x1", 1);
        add("x2", 1);
        add("u", 2);
        add("y", 3);
        int dims[2] = {2, 3};
        // One declaration of a 2 by 3 array with kind 4, which adds six rows Z(1,1) through
        // Z(2,3).
        krt::registryAddSignalArray("Z", "indicators", 4, 2, dims, 6, &status);
        ASSERT_EQ(status, 0);
        add("w", 5);
        add("der(x1)", 6);
        add("der(x2)", 6);
        if (parameters > 0) {
            krt::registryAddParameter("p", "parameter", 3, &status);
            ASSERT_EQ(status, 0);
        }
        if (strings > 0) {
            krt::registryAddStringParameter("s", "string", &status);
            ASSERT_EQ(status, 0);
        }
    }
    // The kind is what decides the group, and the group index is one less than the kind: 1 state,
    // 2 input, 3 output, 5 auxiliary and 6 derivative give groups 0, 1, 2, 4 and 5.
    void add(const char* name, int kind) {
        int status = -1;
        krt::registryAddSignal(name, "", kind, &status);
        ASSERT_EQ(status, 0) << name;
    }
    struct Lookup {
        int result, group, element, sign;
    };
    Lookup lookup(const char* name) {
        // Starting values that getVariableAllIndex would never produce (group and element -5, sign
        // 99) show which outputs a lookup really writes.
        Lookup l{0, -5, -5, 99};
        l.result = getVariableAllIndex(name, &l.group, &l.element, &l.sign);
        return l;
    }
    const krt::SignalRegistry& reg() { return d->model.registry; }
};

TEST_F(RegistryTest, ArrayElementNamesRunFirstSubscriptFastest) {
    build();
    // The first subscript runs fastest, so the element index i follows column-major order, for
    // example Z(1,2) has i = 2.
    const char* expected[6] = {"Z(1,1)", "Z(2,1)", "Z(1,2)", "Z(2,2)", "Z(1,3)", "Z(2,3)"};
    for (int i = 0; i < 6; ++i) {
        // rowOf[group][element] gives the row in entries, and group 3 holds the indicators.
        const krt::SignalEntry& e = reg().entries[reg().rowOf[3][i]];
        EXPECT_STREQ(e.name, expected[i]);
        EXPECT_EQ(e.position, i);
        EXPECT_EQ(e.category, 0);
        Lookup l = lookup(expected[i]);
        EXPECT_EQ(l.group, 3) << expected[i];
        EXPECT_EQ(l.element, i);
        EXPECT_EQ(l.result, 3);
    }
}

TEST_F(RegistryTest, LookupsByNameAndPosition) {
    build();
    EXPECT_STREQ(reg().entries[0].name, "Time");
    EXPECT_STREQ(reg().entries[0].description, "Time in [s]");
    struct Case {
        const char* name;
        int result, group, element, sign;
    };
    // " x 1" finds x1 because lookups ignore blanks in names (as registryNameEqual shows below).
    // Time has element -1. "nothing" and the string parameter "s" come back as group -1 and leave
    // the sign at 99.
    const Case cases[] = {
        {"Time", 0, 0, -1, 1},   {" x 1", 0, 0, 0, 1},    {"x2", 0, 0, 1, 1},       {"u", 1, 1, 0, 1},
        {"y", 2, 2, 0, 1},       {"w", 4, 4, 0, 1},       {"der(x2)", 5, 5, 1, 1}, {"p", 6, 6, 0, 1},
        {"nothing", 0, -1, -1, 99}, {"s", 0, -1, -1, 99},
    };
    for (const Case& c : cases) {
        Lookup l = lookup(c.name);
        EXPECT_EQ(l.result, c.result) << c.name;
        EXPECT_EQ(l.group, c.group) << c.name;
        EXPECT_EQ(l.element, c.element) << c.name;
        EXPECT_EQ(l.sign, c.sign) << c.name;
    }
    // Positions in the signal vector: time, x, u, y, z, w, xd.
    EXPECT_EQ(reg().entries[reg().rowOf[0][1]].position, 2);
    EXPECT_EQ(reg().entries[reg().rowOf[1][0]].position, 3);
    EXPECT_EQ(reg().entries[reg().rowOf[2][0]].position, 4);
    EXPECT_EQ(reg().entries[reg().rowOf[4][0]].position, 11);
    EXPECT_EQ(reg().entries[reg().rowOf[5][1]].position, 13);
    int group, element;
    // Unlike getVariableAllIndex, registryFindByName does not match "x 1" to x1.
    krt::registryFindByName("x 1", &group, &element);
    EXPECT_EQ(group, -1);
    krt::registryFindByName("Z(2,3)", &group, &element);
    EXPECT_EQ(group, 3);
    EXPECT_EQ(element, 5);
    EXPECT_EQ(krt::registryNameEqual("a b", "ab"), 1);
    EXPECT_EQ(krt::registryNameEqual("a b", "abc"), 0);
}

TEST_F(RegistryTest, AliasesResolveOrStayUnresolved) {
    // Six alias slots are allocated for the six aliases added next, so the registry is full
    // afterwards.
    build(6);
    int status = -1;
    // Alias indices start at 1, so index 2 of type 1 is x2, stored as element 1. The sign -1 is
    // kept.
    krt::registryAddAlias("xNeg", "", 1, 2, -1, &status);
    krt::registryAddAlias("pAlias", "", 7, 1, 1, &status);
    krt::registryAddAlias("bad", "", 1, 3, 1, &status);
    krt::registryAddAlias("badType", "", 8, 1, 1, &status);
    krt::registryAddAliasByName("zRef", "", "Z(2,1)", 1, &status);
    krt::registryAddAliasByName("lost", "", "nowhere", 1, &status);
    // Out-of-range or unknown references only print a message and leave the alias unresolved. The
    // status stays 0.
    EXPECT_EQ(status, 0);
    const std::string out = printed();
    EXPECT_EQ(count(out, "Index (= 3) of alias signal \"bad\" is not in\nrange 1..2\n"), 1) << out;
    EXPECT_EQ(count(out, "Type (= 8) of alias signal \"badType\" not in range 1..7\n"), 1);
    EXPECT_EQ(count(out, "Reference name \"nowhere\" for alias \"lost\" is unknown.\n"), 1);
    Lookup l = lookup("xNeg");
    EXPECT_EQ(l.result, -1);
    EXPECT_EQ(l.group, 0);
    EXPECT_EQ(l.element, 1);
    EXPECT_EQ(l.sign, -1);
    l = lookup("pAlias");
    EXPECT_EQ(l.group, 6);
    EXPECT_EQ(l.element, 0);
    l = lookup("zRef");
    EXPECT_EQ(l.group, 3);
    EXPECT_EQ(l.element, 1);
    // An unresolved alias reports sign 0, which tells it apart from an unknown name (that case
    // leaves the sign untouched at 99).
    for (const char* name : {"bad", "badType", "lost"}) {
        l = lookup(name);
        EXPECT_EQ(l.result, 0) << name;
        EXPECT_EQ(l.group, -1) << name;
        EXPECT_EQ(l.element, -1) << name;
        EXPECT_EQ(l.sign, 0) << name;
    }
    // The registry is full now.
    modeltest::messages().clear();
    // A seventh alias does not fit the six slots, and only this is refused with status 1.
    krt::registryAddAlias("more", "", 1, 1, 1, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(count(printed(), "typ = 7, ndim = "), 1) << printed();
}

TEST_F(RegistryTest, AliasArrayMayEndAtTheGroupsLastElement) {
    struct Case {
        int start, elements;
        bool resolved;
    };
    // Group of size 6 (the indicators).
    const Case cases[] = {{0, 6, true}, {3, 3, true}, {1, 4, true}, {4, 3, false}, {-1, 2, false}};
    for (const Case& c : cases) {
        // Each case needs a new registry, so the fixture's own teardown and setup are run by hand.
        TearDown();
        SetUp();
        build(6);
        int dims[1] = {c.elements};
        int status = -1;
        krt::registryAddAliasArray("za", "", 4, 1, dims, c.elements, c.start, -1, &status);
        EXPECT_EQ(status, 0);
        char name[16];
        std::snprintf(name, sizeof name, "za(%d)", c.elements);
        Lookup l = lookup(name);
        if (c.resolved) {
            EXPECT_EQ(l.group, 3) << c.start << "+" << c.elements;
            // The lookup names the alias array's last element, za(n), so for {1, 4} it resolves to
            // element 1 + 4 - 1 = 4.
            EXPECT_EQ(l.element, c.start + c.elements - 1);
            EXPECT_EQ(l.sign, -1);
            EXPECT_EQ(printed(), "");
        } else {
            EXPECT_EQ(l.group, -1) << c.start << "+" << c.elements;
            EXPECT_EQ(count(printed(), "of alias signal \"za\" not in\nrange 1..6\n"), 1) << printed();
        }
    }
}

TEST_F(RegistryTest, MarksApplyToTheLastDeclaration) {
    int status = -1;
    krt::registrySetParameterCounts(0, 0, 0, 0);
    // Rows: Time 0, x 1, y1 2, der(x) 3, y2 4, xa 5. Together they use all 1+1+2+1+1 = 6 allocated
    // rows.
    const int counts[7] = {1, 0, 2, 0, 0, 1, 1};
    krt::registryAlloc(1 + 1 + 2 + 1 + 1, counts, &status);
    add("x", 1);
    add("y1", 3);
    krt::registryMarkConstant(1.0, &status);  // after an output: marked
    // A mark goes to the most recently declared row. It shows in the low 16 bits of
    // elementOrFlags.
    EXPECT_EQ(reg().entries[2].elementOrFlags & 0xFFFF, 1);
    // Type flags also go to the most recently declared row, here y1.
    krt::registrySetTypeFlags(0x400);
    EXPECT_EQ(reg().entries[2].typeWord, 0x400u);
    // After a state: a warning naming it, nothing marked.
    add("der(x)", 6);
    modeltest::messages().clear();
    krt::registryMarkConstant(2.5, &status);
    EXPECT_EQ(count(printed(), "state or state derivative constant (\"der(x)=2.500000e+00\").\n"), 1) << printed();
    EXPECT_EQ(reg().entries[3].elementOrFlags & 0xFFFF, 0);
    // After an alias: ignored with a warning, the reference stays.
    add("y2", 3);
    krt::registryAddAlias("xa", "", 1, 1, 1, &status);
    modeltest::messages().clear();
    krt::registryMarkConstant(1.0, &status);
    EXPECT_EQ(count(printed(), "The call is ignored"), 1) << printed();
    Lookup l = lookup("xa");
    EXPECT_EQ(l.group, 0);
    EXPECT_EQ(l.element, 0);
    EXPECT_EQ(reg().entries[4].elementOrFlags & 0xFFFF, 0);
}

TEST_F(RegistryTest, MarkAfterARefusedParameterIsIgnored) {
    krt::registrySetParameterCounts(0, 0, 0, 0);
    const int counts[7] = {1, 0, 0, 0, 0, 0, 0};
    int status = -1;
    krt::registryAlloc(2, counts, &status);
    // No parameter slots were announced, so the parameter is refused. The mark that follows has no
    // accepted declaration to attach to.
    krt::registryAddParameter("p", "", 3, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(count(printed(), "Error should never occur, too many parameters.\n"), 1);
    krt::registryMarkConstant(1.0, &status);
    EXPECT_EQ(count(printed(), "The call is ignored"), 1);
}

TEST_F(RegistryTest, CountersRefuseOverflowingDeclarations) {
    krt::registrySetParameterCounts(0, 0, 0, 0);
    const int counts[7] = {1, 0, 0, 0, 0, 0, 0};
    int status = -1;
    krt::registryAlloc(2, counts, &status);
    add("x", 1);
    // Only one state was counted, so a second state is refused and printed with its kind,
    // dimensions and name. So is a state array of two elements.
    krt::registryAddSignal("x2", "", 1, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(count(printed(), "Error should never occur. Wrong counters.\ntyp = 1, ndim = 1, idim = 1, name = x2\n"),
              1)
        << printed();
    int dims[1] = {2};
    krt::registryAddSignalArray("arr", "", 1, 1, dims, 2, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(count(printed(), "typ = 1, ndim = 1, idim = 1, nelem = 2, name = arr\n"), 1);
}

TEST_F(RegistryTest, EmptyRegistryIsRefused) {
    krt::registrySetParameterCounts(0, 0, 0, 0);
    const int counts[7] = {0, 0, 0, 0, 0, 0, 0};
    int status = -1;
    // Zero rows are refused. One row, the time row, is accepted, and it is the single non-alias
    // entry.
    krt::registryAlloc(0, counts, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(count(printed(), "No signal elements defined.\n"), 1);
    krt::registryAlloc(1, counts, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reg().nonAliasCount, 1);
}

TEST_F(RegistryTest, InitialValueTablesAndStartKinds) {
    build();
    ASSERT_EQ(krt::registryInitialAlloc(), 0);
    int np, nx, ny, nu, nw, ns;
    InitialValueEntry* entries = nullptr;
    // The initial-value tables leave out time and the indicators and keep declaration order, with
    // parameters and string parameters after the signals.
    const char** names = krt::registryInitialTables(&np, &nx, &ny, &nu, &nw, &ns, &entries);
    EXPECT_EQ(np, 1);
    EXPECT_EQ(nx, 2);
    EXPECT_EQ(ny, 1);
    EXPECT_EQ(nu, 1);
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(ns, 1);
    // Declaration order without time and indicators: x1 x2 u y w der(x1) der(x2) p s
    const char* expected[9] = {"x1", "x2", "u", "y", "w", "der(x1)", "der(x2)", "p", "s"};
    const int kinds[9] = {0, 0, 0, 1, 1, 1, 1, 0, 0};
    const int categories[9] = {2, 2, 5, 4, 6, 3, 3, 1, 8};
    ASSERT_EQ(reg().initialLength, 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(names[i], expected[i]);
        EXPECT_EQ(entries[i].kind, kinds[i]) << expected[i];
        EXPECT_EQ(entries[i].category, categories[i]) << expected[i];
    }
    // The string parameter's base type is checked against this value.
    EXPECT_EQ(entries[8].baseType, 539);
    struct Case {
        int startKind;
        double weightBefore;
        int kind;
        double weight;
    };
    // blo3val takes category, one-based element, value, min, max, nominal and start kind. Category
    // 2 holds the states, so (2, 2) is x2, that is entries[1]. Start kind 2 gives weight 1.0 only
    // when none was set before, and keeps 0.5 when it was. Start kind 3 gives kind 1. Start kinds
    // 1 and 4 give kind 0.
    const Case cases[] = {{1, 0, 0, 0}, {2, 0, 2, 1.0}, {2, 0.5, 2, 0.5}, {3, 0, 1, 0}, {4, 0, 0, 0}};
    for (const Case& c : cases) {
        // Kind and weight are reset before each case so that no result carries over from the
        // previous one.
        entries[1].kind = 0;
        entries[1].weight = c.weightBefore;
        blo3val(2, 2, 1.5, -1.0, 2.0, 3.0, c.startKind);
        EXPECT_EQ(entries[1].kind, c.kind) << c.startKind;
        EXPECT_EQ(entries[1].weight, c.weight);
        EXPECT_EQ(entries[1].value, 1.5);
        EXPECT_EQ(entries[1].min, -1.0);
        EXPECT_EQ(entries[1].max, 2.0);
        EXPECT_EQ(entries[1].nominal, 3.0);
    }
    // Category 3, element 2 is der(x2), and registryStartDerivatives copies its value into xd[1].
    // Category 1, element 1 is the parameter p at entries[7].
    blo3val(3, 2, 7.0, 0, 0, 0, 1);
    blo3val(1, 1, 8.0, 0, 0, 0, 1);
    double xd[2] = {0, 0};
    krt::registryStartDerivatives(xd);
    EXPECT_EQ(xd[1], 7.0);
    EXPECT_EQ(entries[7].value, 8.0);
    // Out of range elements and categories change nothing.
    blo3val(2, 3, 9.0, 0, 0, 0, 1);
    blo3val(2, 0, 9.0, 0, 0, 0, 1);
    blo3val(8, 1, 9.0, 0, 0, 0, 1);
    for (int i = 0; i < 9; ++i) EXPECT_NE(entries[i].value, 9.0);
}

// A model may declare its names and descriptions from one buffer that it
// fills anew for every declaration: the registry keeps its own copies.
TEST_F(RegistryTest, DeclaredTextsAreCopied) {
    krt::registrySetParameterCounts(1, 0, 0, 1);
    const int counts[7] = {1, 0, 1, 0, 0, 1, 2};
    int status = -1;
    // Only six rows are allocated, yet rowsFilled reaches 8 below: the parameter and the string
    // parameter announced by registrySetParameterCounts(1, 0, 0, 1) come on top.
    krt::registryAlloc(1 + 1 + 1 + 1 + 2, counts, &status);
    ASSERT_EQ(status, 0);
    char name[32], description[32];
    // Each declaration is made from the same two buffers, which are wiped afterwards. A registry
    // that kept the buffer pointers would show empty names below.
    auto declare = [&](const char* n, const char* t, auto add) {
        std::strcpy(name, n);
        std::strcpy(description, t);
        add();
        EXPECT_EQ(status, 0) << n;
        std::memset(name, 0, sizeof name);  // the model reuses its buffer
        std::memset(description, 0, sizeof description);
    };
    declare("x", "state", [&] { krt::registryAddSignal(name, description, 1, &status); });
    declare("y", "output", [&] { krt::registryAddSignal(name, description, 3, &status); });
    declare("der(x)", "derivative", [&] { krt::registryAddSignal(name, description, 6, &status); });
    declare("p", "gain", [&] { krt::registryAddParameter(name, description, 3, &status); });
    declare("s", "file", [&] { krt::registryAddStringParameter(name, description, &status); });
    declare("xa", "alias of x", [&] { krt::registryAddAlias(name, description, 1, 1, 1, &status); });
    int dims[1] = {1};
    declare("ya", "alias array", [&] { krt::registryAddAliasArray(name, description, 3, 1, dims, 1, 0, -1, &status); });

    // An alias array of one element is named with its subscript, "ya(1)".
    const char* names[] = {"Time", "x", "y", "der(x)", "p", "s", "xa", "ya(1)"};
    const char* descriptions[] = {"Time in [s]", "state", "output", "derivative", "gain", "file", "alias of x",
                                  "alias array"};
    ASSERT_EQ(reg().rowsFilled, 8);
    for (int row = 0; row < 8; ++row) {
        EXPECT_STREQ(reg().entries[row].name, names[row]);
        EXPECT_STREQ(reg().entries[row].description, descriptions[row]);
    }
    EXPECT_EQ(lookup("xa").group, 0);
    ASSERT_EQ(krt::registryInitialAlloc(), 0);
    int np, nx, ny, nu, nw, ns;
    InitialValueEntry* entries = nullptr;
    const char** initial = krt::registryInitialTables(&np, &nx, &ny, &nu, &nw, &ns, &entries);
    const char* expected[5] = {"x", "y", "der(x)", "p", "s"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(initial[i], expected[i]);
    // Index 4 of the initial descriptions is the string parameter s.
    EXPECT_STREQ(krt::registryInitialDescriptions()[4], "file");
}

// The rows of a signal array share one copy of the description.
TEST_F(RegistryTest, ArrayRowsShareTheirDescriptionCopy) {
    build();
    const char* description = reg().entries[reg().rowOf[3][0]].description;
    EXPECT_STREQ(description, "indicators");
    // Pointer equality, not just equal text: all six Z rows point at the first row's copy.
    for (int i = 1; i < 6; ++i) EXPECT_EQ(reg().entries[reg().rowOf[3][i]].description, description);
}

TEST_F(RegistryTest, NameListsForTheControlLayer) {
    build();
    // The list starts at x2 and continues with the input and the output. The caller releases the
    // array with std::free.
    const char** names = krt::registryStateInputOutputNames(1);
    EXPECT_STREQ(names[0], "x2");
    EXPECT_STREQ(names[1], "u");
    EXPECT_STREQ(names[2], "y");
    std::free(names);
    EXPECT_EQ(krt::registryInputCount(), 1);
    EXPECT_STREQ(krt::registryInputName(0), "u");
    // An index past the last input gives nullptr.
    EXPECT_EQ(krt::registryInputName(1), nullptr);
}

}  // namespace

namespace {

TEST_F(RegistryTest, StateCopiesHaveTheirOwnArrays) {
    build();
    ASSERT_EQ(krt::registryInitialAlloc(), 0);
    krt::SignalRegistry copy{};
    // The copy gets its own entries array but shares the name strings. Its rowOf tables point into
    // its own groupBuffer, within 2 * nonAliasCount, and it shares the result trajectory.
    ASSERT_EQ(stateArraysCopy(&copy, &d->model.registry), 0);
    EXPECT_NE(copy.entries, reg().entries);
    EXPECT_EQ(copy.entries[1].name, reg().entries[1].name);  // names are shared
    EXPECT_EQ(copy.rowOf[3][5], reg().rowOf[3][5]);
    EXPECT_GE(copy.rowOf[3], copy.groupBuffer);
    EXPECT_LT(copy.rowOf[3], copy.groupBuffer + 2 * copy.nonAliasCount);
    EXPECT_EQ(copy.resultTrajectory, reg().resultTrajectory);
    // A second copy into the same record reuses its arrays.
    krt::SignalEntry* entries = copy.entries;
    InitialValueEntry* initial = copy.initialEntries;
    // The source value is changed between copies to show that a second copy into the same record
    // refreshes the contents while keeping the arrays.
    d->model.registry.initialEntries[0].value = 4.0;
    ASSERT_EQ(stateArraysCopy(&copy, &d->model.registry), 0);
    EXPECT_EQ(copy.entries, entries);
    EXPECT_EQ(copy.initialEntries, initial);
    EXPECT_EQ(copy.initialEntries[0].value, 4.0);
    // After freeing, the copy's entries pointer is null.
    stateArraysFree(&copy);
    EXPECT_EQ(copy.entries, nullptr);
}

}  // namespace
