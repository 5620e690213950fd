// The variable API on a small registry built with the declaration services,
// with a stand-in for the control layer (initialised flag, the driver's
// scaled vectors and event words, the evaluation after an input change).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/variable_api.hpp"
#include "runtime/model/work_storage.hpp"

namespace {

int g_runCalls = 0;

// The control layer's evaluation after an input change: the test counts it
// and clears the flag as the real one does.
int countEvaluation(KorvaneThreadData* instance) {
    ++g_runCalls;
    // Clearing the flag is what stops a second read from running the evaluation again.
    instance->resultAndValues.change.inputChanged = 0;
    return 1;
}

struct Row {
    int category;
    int index;
    const char* name;
};

// x1 x2 x3 (states), u1, y1, w1, parameters p1 p2, der(x1) der(x2) of three
// announced derivatives, the alias a1 = -x2 and the unresolved alias a2.
class VariableApi : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = std::make_unique<KorvaneThreadData>();
        // The instance is zeroed before reset so that every pointer and flag starts at 0.
        std::memset(static_cast<void*>(data_.get()), 0, sizeof *data_);
        korvaneSetThreadData(data_.get());
        korvaneResetThreadData(1);
        d = data_.get();

        int st = 0;
        // Two real parameters, matching p1 and p2 below.
        krt::registrySetParameterCounts(2, 0, 0, 0);
        const int counts[7] = {3, 1, 1, 0, 1, 3, 2};
        // The total is one row more than the sum of the seven counts: 1+3+1+1+0+1+3+2 = 12. Three
        // derivatives are announced but only two are declared, which leaves one row unfilled.
        krt::registryAlloc(1 + 3 + 1 + 1 + 0 + 1 + 3 + 2, counts, &st);
        ASSERT_EQ(st, 0);
        krt::registryAddSignal("x1", "state 1", 1, &st);
        krt::registryAddSignal("x2", "state 2", 1, &st);
        krt::registryAddSignal("x3", "state 3", 1, &st);
        krt::registryAddSignal("u1", "input", 2, &st);
        krt::registryAddSignal("y1", "output", 3, &st);
        krt::registryAddSignal("w1", "auxiliary", 5, &st);
        // The flags set here are the ones enumeration later reports for w1, 0x802.
        krt::registrySetTypeFlags(0x802);
        krt::registryAddParameter("p1", "parameter 1", 3, &st);
        krt::registryAddParameter("p2", "parameter 2", 3, &st);
        krt::registryAddSignal("der(x1)", "derivative 1", 6, &st);
        krt::registryAddSignal("der(x2)", "derivative 2", 6, &st);
        // a1 is resolved with sign -1; enumeration reports it as x2.
        krt::registryAddAlias("a1", "minus x2", 1, 2, -1, &st);
        // 9999 resolves to nothing, so a2 stays unresolved.
        krt::registryAddAlias("a2", "dangling", 9999, 1, 1, &st);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(krt::registryInitialAlloc(), 0);

        // Ten signals, filled with 100+k below. The reads show states at 1..3, the input at 4, the
        // output at 5, the auxiliary at 6 and derivatives from 7.
        allocDoubles(&d->driver.signalVector, 10);
        allocDoubles(&d->model.slots.dp, 2);
        allocDoubles(&d->model.slots.f, 8);
        allocDoubles(&d->work.scales, 3);
        int length = 18, count = 1, kind = 1;
        // Kind 1 allocates 32-bit integers here; allocDoubles uses kind 3 for doubles. iuser needs
        // 18 elements because basicI points 4 elements in and word 8 is used.
        krt::workStorageAlloc(&d->model.slots.iuser, &length, &count, &kind, &st);
        ASSERT_EQ(st, 0);
        iuser = static_cast<std::int32_t*>(krt::workElementAddress(d->model.slots.iuser, 1));
        iuser[0] = 3;  // nx
        iuser[1] = 1;  // ny
        iuser[2] = 1;  // nw
        d->basic.basicI = iuser + 4;

        for (int k = 0; k < 10; ++k) signals()[k] = 100.0 + k;
        params()[0] = 7.0;
        params()[1] = 8.0;
        double* scale = doubles(d->work.scales);
        // One scale per state, divided out when a state is set after start: x2 = 10 with scale 4
        // stores 2.5.
        scale[0] = 2.0;
        scale[1] = 4.0;
        scale[2] = 8.0;
        g_runCalls = 0;
        d->model.inputChangedHook = countEvaluation;
    }

    void TearDown() override {
        int count = 1, kind3 = 3, kind1 = 1;
        // Each block must be freed with the kind it was allocated with: 3 for the doubles, 1 for
        // iuser.
        for (std::int64_t* v : allocated_) krt::workStorageFree(v, nullptr, &count, &kind3);
        allocated_.clear();
        krt::workStorageFree(&d->model.slots.iuser, nullptr, &count, &kind1);
        krt::registryInitialFree();
        krt::registryFree();
        korvaneSetThreadData(nullptr);
    }

    // Records the slot so that TearDown frees it. A failed allocation aborts SetUp through the
    // ASSERT.
    void allocDoubles(std::int64_t* index, int length) {
        int count = 1, kind = 3, st = 0;
        krt::workStorageAlloc(index, &length, &count, &kind, &st);
        ASSERT_EQ(st, 0);
        allocated_.push_back(index);
    }
    double* doubles(std::int64_t index) { return static_cast<double*>(krt::workElementAddress(index, 3)); }
    double* signals() { return doubles(d->driver.signalVector); }
    double* params() { return doubles(d->model.slots.dp); }

    // Initialised run as the control layer leaves it after its start point.
    void startRun() {
        // Marks the run as initialised and points the driver at scaled vectors that the test owns
        // and can read back.
        d->control.initialized = 1;
        scaledStates.assign(3, 0.0);
        scaledDerivatives.assign(3, 0.0);
        d->simControl.Y = scaledStates.data();
        d->simControl.YPRIME = scaledDerivatives.data();
        d->simControl.driverAction = 3;
        d->model.control.valueSetDuringRun = &krt::valueSetDuringRun;
    }

    // Returns the n-th entry of a category in the start-value list, or null if there are fewer.
    const InitialValueEntry* initialEntry(int category, int n) {
        const krt::SignalRegistry& r = d->model.registry;
        for (int k = 0; k < r.initialLength; ++k)
            if (r.initialEntries[k].category == category && n-- == 0) return &r.initialEntries[k];
        return nullptr;
    }

    KorvaneThreadData* d = nullptr;
    std::int32_t* iuser = nullptr;
    std::vector<double> scaledStates, scaledDerivatives;

private:
    std::unique_ptr<KorvaneThreadData> data_;
    std::vector<std::int64_t*> allocated_;
};

TEST_F(VariableApi, EnumerationWalksEveryRowInRegistryOrderWithoutAliases) {
    // The rows in registry order with aliases skipped. The last is the announced third derivative,
    // reported as category 0, index -1 with no name.
    const Row expected[] = {{0, -1, "Time"}, {2, 0, "x1"},     {2, 1, "x2"},      {2, 2, "x3"},
                            {5, 0, "u1"},    {4, 0, "y1"},     {6, 0, "w1"},      {1, 0, "p1"},
                            {1, 1, "p2"},    {3, 0, "der(x1)"}, {3, 1, "der(x2)"}, {0, -1, nullptr}};
    VariableInfo info{};
    int cursor = 0;
    for (const Row& row : expected) {
        ASSERT_EQ(KorvaneEnumerateVariables(d, &info, &cursor), 1);
        EXPECT_EQ(info.category, row.category);
        EXPECT_EQ(info.index, row.index);
        if (row.name) {
            EXPECT_STREQ(info.name, row.name);
        } else {
            EXPECT_EQ(info.name, nullptr);  // announced derivative never declared
            EXPECT_EQ(info.typeFlags, 0u);
        }
    }
    // After the twelfth row the walk ends with 0.
    EXPECT_EQ(KorvaneEnumerateVariables(d, &info, &cursor), 0);

    // The cursor is a plain row number, so a walk can start at w1 directly.
    cursor = 6;
    ASSERT_EQ(KorvaneEnumerateVariables(d, &info, &cursor), 1);
    EXPECT_STREQ(info.name, "w1");
    EXPECT_EQ(info.typeFlags, 0x802u);

    cursor = 0;
    // Without an info target the call returns 0 and leaves the cursor alone.
    EXPECT_EQ(KorvaneEnumerateVariables(d, nullptr, &cursor), 0);
    EXPECT_EQ(cursor, 0);
}

TEST_F(VariableApi, AliasesAnswerTheReferencedVariableWithTheirOwnNameAndSign) {
    VariableInfo info{};
    const char* alias = nullptr;
    int sign = 0;
    int cursor = 0;
    ASSERT_EQ(KorvaneEnumerateAliases(d, &info, &alias, &sign, &cursor), 1);
    EXPECT_STREQ(alias, "a1");
    EXPECT_EQ(sign, -1);
    EXPECT_EQ(info.category, 2);
    EXPECT_EQ(info.index, 1);
    EXPECT_STREQ(info.name, "x2");
    ASSERT_EQ(KorvaneEnumerateAliases(d, &info, nullptr, nullptr, &cursor), 1);
    // The unresolved alias is reported as category 7, index -1, with its own name.
    EXPECT_EQ(info.category, 7);  // unresolved: reported as itself
    EXPECT_EQ(info.index, -1);
    EXPECT_STREQ(info.name, "a2");
    EXPECT_EQ(KorvaneEnumerateAliases(d, &info, &alias, &sign, &cursor), 0);

    // All rows, one per call: 12 non-alias rows of which one unfilled, 2 aliases.
    cursor = 0;
    int rows = 0, aliases = 0;
    // The combined walk gives sign 1 for non-alias rows. The twelfth row here is a1, so the
    // aliases come before the unfilled derivative row in this walk.
    while (KorvaneEnumerateAll(d, &info, &alias, &sign, &cursor)) {
        ++rows;
        if (alias) {
            ++aliases;
        } else {
            EXPECT_EQ(sign, 1);
        }
        if (rows == 12) {
            EXPECT_STREQ(alias, "a1");
            EXPECT_STREQ(info.name, "x2");
        }
    }
    EXPECT_EQ(rows, 14);
    EXPECT_EQ(aliases, 2);
}

TEST_F(VariableApi, LookupsByNameAndNumber) {
    VariableInfo info{};
    ASSERT_EQ(KorvaneFindVariableByName(d, "der(x2)", &info), 1);
    EXPECT_EQ(info.category, 3);
    EXPECT_EQ(info.index, 1);
    // The match is exact, so an inserted blank fails.
    EXPECT_EQ(KorvaneFindVariableByName(d, "x 2", &info), 0);  // blanks count here
    EXPECT_EQ(KorvaneFindVariableByName(d, "a1", &info), 0);   // aliases are not looked up
    EXPECT_EQ(KorvaneFindVariableByName(d, "x2", nullptr), 0);

    ASSERT_EQ(KorvaneFindVariableByNumber(d, 1, 1, &info), 1);
    EXPECT_STREQ(info.name, "p2");
    // Index 2 of category 3 is the announced but undeclared derivative, so the lookup fails.
    EXPECT_EQ(KorvaneFindVariableByNumber(d, 3, 2, &info), 0);
    EXPECT_STREQ(KorvaneVariablesName(d, 5, 0), "u1");
    EXPECT_EQ(KorvaneVariablesName(d, 5, 1), nullptr);

    // Counts per category, including 0 for 3 and 7 in this registry.
    const int counts[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 0}, {4, 1}, {5, 1}, {6, 1}, {7, 0}, {8, 0}};
    for (const auto& c : counts) EXPECT_EQ(KorvaneVariablesNr(d, c[0]), c[1]) << "category " << c[0];
}

TEST_F(VariableApi, DescriptionsUseAMatchingHintElseTheNthOfTheCategory) {
    EXPECT_STREQ(KorvaneVariableDescription(d, 2, 1), "state 2");
    EXPECT_STREQ(KorvaneVariableDescription2(d, 2, 0, 3), "state 2");   // row 2 is x2
    EXPECT_STREQ(KorvaneVariableDescription2(d, 2, 0, 5), "state 1");   // row 4 is an input
    EXPECT_STREQ(KorvaneVariableDescription2(d, 7, 1, -1), "dangling");  // aliases as stored
    // No row matches, and index 1 is past the single output, so the result is null.
    EXPECT_EQ(KorvaneVariableDescription2(d, 4, 1, 99), nullptr);
}

TEST_F(VariableApi, GetValueByCategoryAndIndex) {
    d->driver.time = 4.5;
    struct Case {
        int category, index;
        double value;
    } cases[] = {
        {1, 1, 8.0},     {14, 0, 7.0},   {1, 2, 0.0},         {1, -1, 0.0},          {2, 2, 103.0},
        {3, 1, 108.0},   {3, 2, 109.0},  {3, 3, 0.0},         {4, 0, 105.0},         {5, 0, 104.0},
        {10, 0, 104.0},  {6, 0, 106.0},  {6, 1, 0.0},         {15, 0, 0.0},          {15, 0xffffff, 4.5},
        {0, 0, 0.0},     {7, 0, 0.0},    {2, -1, 0.0},
    };
    // Out-of-range indices and categories read 0. Category 14 reads the parameters, 10 the input,
    // and 15 with index 0xffffff the driver time.
    for (const Case& c : cases)
        EXPECT_EQ(KorvaneGetValue(d, c.category, c.index), c.value) << c.category << "," << c.index;
    // A null instance reads 0, and none of these reads ran the evaluation.
    EXPECT_EQ(KorvaneGetValue(nullptr, 2, 0), 0.0);
    EXPECT_EQ(g_runCalls, 0);

    d->resultAndValues.change.inputChanged = 1;
    // A pending input change runs the evaluation once before the read, and the evaluation clears
    // the flag.
    KorvaneGetValue(d, 2, 0);
    EXPECT_EQ(g_runCalls, 1);
    EXPECT_EQ(d->resultAndValues.change.inputChanged, 0);
    // Without the control layer's hook the values are read as they are.
    d->model.inputChangedHook = nullptr;
    d->resultAndValues.change.inputChanged = 1;
    EXPECT_EQ(KorvaneGetValue(d, 2, 0), 101.0);
    EXPECT_EQ(d->resultAndValues.change.inputChanged, 1);
}

TEST_F(VariableApi, SetBeforeInitialisationEditsVectorAndStartValueOrNothing) {
    // Before initialisation a set writes the signal vector and the matching start entry.
    ASSERT_EQ(KorvaneSetValue(d, 2, 1, 5.5), 1);
    EXPECT_EQ(signals()[2], 5.5);
    EXPECT_EQ(initialEntry(2, 1)->value, 5.5);
    ASSERT_EQ(KorvaneSetValue(d, 1, 0, -3.0), 1);
    EXPECT_EQ(params()[0], -3.0);
    EXPECT_EQ(initialEntry(1, 0)->value, -3.0);
    ASSERT_EQ(KorvaneSetValue(d, 6, 0, 9.0), 1);
    EXPECT_EQ(initialEntry(6, 0)->value, 9.0);

    // Third derivative: announced, so in range, but it has no start value.
    // The call is refused and changes nothing.
    EXPECT_EQ(KorvaneSetValue(d, 3, 2, 42.0), 0);
    EXPECT_EQ(signals()[9], 109.0);

    d->resultAndValues.change.jacobianStale = 0;
    // Each refused set still marks the Jacobian stale.
    const int refused[][2] = {{2, 3}, {2, -1}, {1, 2}, {10, 0}, {14, 0}, {15, 0xffffff}, {0, 0}, {7, 0}, {8, 0}};
    for (const auto& r : refused) {
        EXPECT_EQ(KorvaneSetValue(d, r[0], r[1], 1.0), 0) << r[0] << "," << r[1];
        EXPECT_EQ(d->resultAndValues.change.jacobianStale, 1);
        d->resultAndValues.change.jacobianStale = 0;
    }
    EXPECT_EQ(KorvaneGetValue(d, 5, 0), 104.0);
    EXPECT_EQ(KorvaneSetValue(nullptr, 2, 0, 1.0), 0);
    // Before initialisation a null instance fails and nothing marks the driver.
    EXPECT_EQ(d->simControl.eventPending, 0);  // the driver is not touched
}

TEST_F(VariableApi, SetStateAfterInitialisationScalesAndMarksAnEventWithoutRestart) {
    startRun();
    // After start, a state is written in full to the signals and divided by its scale into the
    // driver's vector. The start data stays unchanged.
    ASSERT_EQ(KorvaneSetValue(d, 2, 1, 10.0), 1);
    EXPECT_EQ(signals()[2], 10.0);
    EXPECT_EQ(scaledStates[1], 2.5);  // 10 / scale 4
    EXPECT_EQ(d->driverRun.pendingStatus, 0);
    EXPECT_EQ(d->simControl.eventPending, 1);
    EXPECT_EQ(d->simControl.stepEventNow, 1);
    EXPECT_EQ(initialEntry(2, 1)->value, 0.0);  // start data untouched
}

TEST_F(VariableApi, SetAfterInitialisationMarksTheDriverByCategory) {
    struct Case {
        const char* what;
        int category, index;
        double value;
        int modelKind, action, eventAlreadyPending;
        int restart, event, inputChanged;
    } cases[] = {
        {"derivative of an ODE", 3, 0, 6.0, 0, 3, 0, 0, 0, 0},
        {"derivative of a DAE", 3, 0, 6.0, 1, 3, 0, 1, 1, 0},
        {"output", 4, 0, 6.0, 0, 3, 0, 0, 0, 0},
        {"input changed", 5, 0, 6.0, 0, 3, 0, 1, 1, 1},
        {"input unchanged", 5, 0, 104.0, 0, 3, 0, 1, 1, 0},
        {"input NaN", 5, 0, std::numeric_limits<double>::quiet_NaN(), 0, 3, 0, 1, 1, 1},
        {"auxiliary", 6, 0, 6.0, 0, 3, 0, 1, 1, 0},
        {"auxiliary after start", 6, 0, 6.0, 0, 2, 0, 0, 1, 0},
        {"input, event pending", 5, 0, 6.0, 0, 3, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // TearDown and SetUp between cases give every case a fresh instance.
        TearDown();  // a fresh instance per case
        SetUp();
        startRun();
        krt::ControlState& driver = d->simControl;
        driver.modelKind = c.modelKind;
        driver.driverAction = c.action;
        driver.eventPending = c.eventAlreadyPending;
        ASSERT_EQ(KorvaneSetValue(d, c.category, c.index, c.value), 1);
        EXPECT_EQ(d->driverRun.pendingStatus, c.restart);
        EXPECT_EQ(driver.stepEventNow, c.event);
        // eventPending ends set if this call marked an event or one was already pending.
        EXPECT_EQ(driver.eventPending, c.event || c.eventAlreadyPending);
        EXPECT_EQ(d->resultAndValues.change.inputChanged, c.inputChanged);
        EXPECT_EQ(d->resultAndValues.change.jacobianStale, 1);
        if (c.category == 3) {
            // For a DAE the derivative is scaled into YPRIME as 6 / scale 2 = 3; for an ODE it is
            // not written.
            EXPECT_EQ(scaledDerivatives[0], c.modelKind == 1 ? 3.0 : 0.0);
        }
        if (c.category == 6) {
            // F holds the 3 derivatives, then the 1 output, then the auxiliaries, so w1 is at
            // element 4.
            EXPECT_EQ(doubles(d->model.slots.f)[3 + 1 + 0], 6.0);  // F: xd, y, then w
        }
    }
}

TEST_F(VariableApi, SetParameterAfterInitialisationCountsEveryCall) {
    startRun();
    ASSERT_EQ(KorvaneSetValue(d, 1, 1, 8.0), 1);
    ASSERT_EQ(KorvaneSetValue(d, 1, 1, 8.0), 1);
    // basicI word 8 counts every parameter set, even one that repeats the value.
    EXPECT_EQ(d->basic.basicI[8], 2);
    // An out-of-range parameter is refused and not counted. No parameter set marks a restart or
    // event.
    EXPECT_EQ(KorvaneSetValue(d, 1, 2, 8.0), 0);
    EXPECT_EQ(d->basic.basicI[8], 2);
    EXPECT_EQ(d->driverRun.pendingStatus + d->simControl.eventPending + d->simControl.stepEventNow, 0);
}

// ---- forwarding to the dispatch table -------------------------------------

struct Calls {
    // The forwarding functions record their last call here for the checks.
    std::string last;
    int category = 0, index = 0;
    double value = 0.0;
};
Calls g_calls;

int fwdEnumerate(KorvaneThreadData*, VariableInfo*, int* cursor) {
    g_calls.last = "EnumerateVariables";
    g_calls.index = *cursor;
    return 7;
}
int fwdFindByName(KorvaneThreadData*, const char* name, VariableInfo*) {
    g_calls.last = std::string("FindVariableByName ") + name;
    return 8;
}
int fwdNr(KorvaneThreadData*, int category) {
    g_calls.last = "VariablesNr";
    g_calls.category = category;
    return 99;
}
double fwdGet(KorvaneThreadData*, int category, int index) {
    g_calls.last = "GetValue";
    g_calls.category = category;
    g_calls.index = index;
    return 1.25;
}
int fwdSet(KorvaneThreadData*, int category, int index, double value) {
    g_calls.last = "SetValue";
    g_calls.category = category;
    g_calls.index = index;
    g_calls.value = value;
    return 5;
}
const char* fwdDescription29(KorvaneThreadData*, int, int, int) { return "slot 29"; }
const char* fwdDescription32(KorvaneThreadData*, int, int, int) { return "slot 32"; }

TEST_F(VariableApi, InterfaceVersion9AndLaterForwardsToTheDispatchTable) {
    // Forty generic function slots, cast to the dispatch table type. Only the slots these tests
    // reach are filled.
    void (*table[40])(void) = {};
    table[18] = reinterpret_cast<void (*)(void)>(&fwdEnumerate);
    table[21] = reinterpret_cast<void (*)(void)>(&fwdFindByName);
    table[23] = reinterpret_cast<void (*)(void)>(&fwdNr);
    table[25] = reinterpret_cast<void (*)(void)>(&fwdGet);
    table[26] = reinterpret_cast<void (*)(void)>(&fwdSet);
    table[29] = reinterpret_cast<void (*)(void)>(&fwdDescription29);
    table[32] = reinterpret_cast<void (*)(void)>(&fwdDescription32);
    d->interface.dispatch = reinterpret_cast<InterfaceDispatchTable*>(table);

    d->interface.version = 8;  // too old: answered locally
    // Below version 9 the calls are answered from the registry despite the table.
    EXPECT_EQ(KorvaneVariablesNr(d, 2), 3);
    EXPECT_STREQ(KorvaneVariableDescription(d, 2, 0), "state 1");

    d->interface.version = 9;
    VariableInfo info{};
    int cursor = 4;
    // From version 9 the call goes to slot 18 with the caller's cursor, and its return value comes
    // back unchanged.
    EXPECT_EQ(KorvaneEnumerateVariables(d, &info, &cursor), 7);
    EXPECT_EQ(g_calls.index, 4);
    EXPECT_EQ(KorvaneFindVariableByName(d, "q", &info), 8);
    EXPECT_EQ(g_calls.last, "FindVariableByName q");
    EXPECT_EQ(KorvaneVariablesNr(d, 6), 99);
    EXPECT_EQ(g_calls.category, 6);
    d->resultAndValues.change.jacobianStale = 0;
    EXPECT_EQ(KorvaneSetValue(d, 2, 1, 3.5), 5);
    EXPECT_EQ(g_calls.last, "SetValue");
    EXPECT_EQ(g_calls.value, 3.5);
    // The forwarded set leaves the stale flag and the signal vector untouched.
    EXPECT_EQ(d->resultAndValues.change.jacobianStale, 0);  // the table's business
    EXPECT_EQ(signals()[2], 102.0);
    d->resultAndValues.change.inputChanged = 1;
    EXPECT_EQ(KorvaneGetValue(d, 15, 0xffffff), 1.25);
    // The pending-input evaluation runs before the read is forwarded to slot 25.
    EXPECT_EQ(g_runCalls, 1);  // the evaluation comes first
    EXPECT_EQ(g_calls.index, 0xffffff);
    // With version 9 the description entry returns null; version 12 uses slot 29 and version 13
    // uses slot 32 for the hinted form.
    EXPECT_EQ(KorvaneVariableDescription(d, 2, 0), nullptr);  // version 9 has no slot for it

    d->interface.version = 12;
    EXPECT_STREQ(KorvaneVariableDescription(d, 2, 0), "slot 29");
    d->interface.version = 13;
    EXPECT_STREQ(KorvaneVariableDescription2(d, 2, 0, 1), "slot 32");
    d->interface.dispatch = nullptr;
    // With no dispatch table the description is answered locally again.
    EXPECT_STREQ(KorvaneVariableDescription(d, 2, 0), "state 1");
}

}  // namespace
