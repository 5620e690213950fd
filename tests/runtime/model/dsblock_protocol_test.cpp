// The DSblock request protocol, exercised with the scripted mock model.
#include <cmath>

#include "tests/runtime/model/model_fixture.hpp"

namespace {

using modeltest::count;
using modeltest::ModelTest;
using modeltest::printed;

// Fixture whose setup fills each section of F with known values, so every copy a request makes can
// be traced to the section it came from.
class ProtocolTest : public ModelTest {
protected:
    int block = 1;
    double t = 0.25;
    double xs[4] = {1, 2, 3, 4};
    double xds[4] = {0.5, 0.6, 0.7, 0.8};
    double us[2] = {0, 0};
    int result = -7;

    // Describes nx = 2, ny = 1, nw = 1, nz = 4 and clears the description calls.
    void SetUp() override {
        ModelTest::SetUp();
        describeMock(2, 1, 1, 4);
        ASSERT_EQ(query(), 0) << printed();
        // Clearing the recorded calls here leaves only each test's own model calls to be counted.
        mock::calls().clear();
        // F: f = {10, 11}, y = {20}, w = {30}, z = {40..43}
        double* F = f();
        F[0] = 10;
        F[1] = 11;
        F[2] = 20;
        F[3] = 30;
        for (int i = 0; i < 4; ++i) F[4 + i] = 40 + i;
    }
    // The basic records as the query placed them. The integer one follows IUSER's four count
    // words. The double one sits at F + 8, behind f, y, w and z (2 + 1 + 1 + 4).
    int* basicI() { return d->basic.basicI; }
    double* basicD() { return static_cast<double*>(d->basic.basicD); }
};

// Which requests call the model at which level, and what they copy back.
TEST_F(ProtocolTest, LevelsDecideModelCallsAndCopiesAlwaysComeFromF) {
    struct Case {
        const char* request;
        int level;
        bool called;
    };
    const Case cases[] = {{"outputs", 0, true},      {"outputs", 1, false},     {"derivatives", 1, true},
                          {"derivatives", 2, false}, {"crossings", 3, true},    {"crossings", 4, false}};
    for (const Case& c : cases) {
        mock::calls().clear();
        int info[3] = {c.level, 0, 0};
        double out[4] = {-1, -1, -1, -1};
        const std::string r = c.request;
        int opcode = -1;
        if (r == "outputs") {
            krt::dsblockOutputs(&block, info, &t, xs, xds, us, out, &result);
            opcode = 1;
            EXPECT_EQ(out[0], 20);
            EXPECT_EQ(out[1], -1);
        } else if (r == "derivatives") {
            krt::dsblockDerivatives(&block, info, &t, xs, xds, us, out, &result);
            opcode = 2;
            EXPECT_EQ(out[0], 10);
            EXPECT_EQ(out[1], 11);
            EXPECT_EQ(out[2], -1);
        } else {
            krt::dsblockCrossings(&block, info, &t, xs, xds, us, out, &result);
            opcode = 4;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 40 + i);
        }
        // A model call must receive pointers into F for each section and into IUSER for the
        // integer record, matching the layout f, y, w, z, then the double record.
        ASSERT_EQ(mock::calls().size(), c.called ? 1u : 0u) << r << " level " << c.level;
        if (c.called) {
            EXPECT_EQ(mock::calls()[0].opcode, opcode);
            EXPECT_EQ(mock::calls()[0].level, c.level);
            EXPECT_EQ(mock::calls()[0].f, f());
            EXPECT_EQ(mock::calls()[0].y, f() + 2);
            EXPECT_EQ(mock::calls()[0].w, f() + 3);
            EXPECT_EQ(mock::calls()[0].z, f() + 4);
            EXPECT_EQ(mock::calls()[0].basicD, f() + 8);
            EXPECT_EQ(mock::calls()[0].basicI, iuser() + 4);
        }
    }
}

// The model raises INFO(1) from 0 to 4 during the outputs call. At level 4 the derivatives and
// crossings requests that follow no longer call it, so there is one call in all.
TEST_F(ProtocolTest, ModelRaisesTheCallersLevel) {
    mock::script().raiseLevel = 4;
    int info[3] = {0, 0, 0};
    double out[4];
    krt::dsblockOutputs(&block, info, &t, xs, xds, us, out, &result);
    EXPECT_EQ(info[0], 4);
    krt::dsblockDerivatives(&block, info, &t, xs, xds, us, out, &result);
    krt::dsblockCrossings(&block, info, &t, xs, xds, us, out, &result);
    EXPECT_EQ(mock::calls().size(), 1u);
}

// With the indicator count in IUSER(4) set to 0, a crossings request calls the model only once
// basicI[5] is 1. It never writes out, since there are no indicators to copy.
TEST_F(ProtocolTest, CrossingsWithoutIndicatorsCallOnlyWhenTheModelAsksForSteps) {
    iuser()[3] = 0;
    int info[3] = {0, 0, 0};
    double out[1] = {-1};
    krt::dsblockCrossings(&block, info, &t, xs, xds, us, out, &result);
    EXPECT_TRUE(mock::calls().empty());
    EXPECT_EQ(out[0], -1);
    basicI()[5] = 1;
    krt::dsblockCrossings(&block, info, &t, xs, xds, us, out, &result);
    EXPECT_EQ(mock::calls().size(), 1u);
    EXPECT_EQ(out[0], -1);
}

// In residual form with DIM(12) = 1, the first derivative entry becomes f − xd, here 10 − 0.5 =
// 9.5, while the second stays plain f. Level 2 skips the model call, so the fixture's F values are
// used.
TEST_F(ProtocolTest, DerivativesInResidualFormSubtractXdInTheFirstPart) {
    d->model.daeForm = 1;
    d->model.dim[11] = 1;
    int info[3] = {2, 0, 0};
    double out[2];
    krt::dsblockDerivatives(&block, info, &t, xs, xds, us, out, &result);
    EXPECT_DOUBLE_EQ(out[0], 10 - 0.5);
    EXPECT_DOUBLE_EQ(out[1], 11);
}

// The start request calls the model with opcode 0 at level -1 after placing the caller's xd in F.
// Codes 0, -998, -995 and -990 become 0 silently. -999 becomes 0 with a notice only when
// basicI[10] is set. Other codes pass through with the start failure message, and next[1] and dims
// stay untouched.
TEST_F(ProtocolTest, StartRequestMapsResultCodes) {
    struct Case {
        int code;
        int word10;
        int expected;
        const char* message;
    };
    const Case cases[] = {{0, 0, 0, nullptr},
                          {-998, 0, 0, nullptr},
                          {-995, 0, 0, nullptr},
                          {-990, 0, 0, nullptr},
                          {-999, 1, 0, "Ignoring terminate at starting point and continuing simulating."},
                          {-999, 0, -999, "Error: Terminate command at starting point."},
                          {5, 0, 5, "Error: Integrator failed to start model."},
                          {-989, 0, -989, "Error: Integrator failed to start model."}};
    for (const Case& c : cases) {
        mock::calls().clear();
        modeltest::messages().clear();
        mock::script().results = {c.code};
        basicI()[10] = c.word10;
        int types[4] = {0, 0, 0, 0};
        double next[2] = {0, 99};
        int dims[2] = {2, 4};
        krt::dsblockStart(&block, &t, xs, xds, us, types, next, dims, &result);
        EXPECT_EQ(result, c.expected) << c.code;
        ASSERT_EQ(mock::calls().size(), 1u);
        EXPECT_EQ(mock::calls()[0].opcode, 0);
        EXPECT_EQ(mock::calls()[0].level, -1);
        EXPECT_EQ(mock::calls()[0].fFirst, 0.5);  // the caller's xd was placed in F
        if (c.message)
            EXPECT_EQ(count(printed(), c.message), 1) << printed();
        else
            EXPECT_EQ(printed(), "");
        EXPECT_EQ(next[1], 99);
        EXPECT_EQ(dims[0], 2);
        EXPECT_EQ(dims[1], 4);
    }
}

// The next time event is read from basicD[2] as the model left it, the model time is set to t, and
// the four crossing types alternate 1, -1. When the model writes nothing, the next event reads
// 1e37.
TEST_F(ProtocolTest, StartRequestGivesTheModelsTimeEventAndCrossingPairs) {
    mock::script().evaluate = [](const mock::Call& c) { c.basicD[2] = 0.75; };
    int types[4] = {0, 0, 0, 0};
    double next[2] = {0, 0};
    int dims[2] = {0, 0};
    krt::dsblockStart(&block, &t, xs, xds, us, types, next, dims, &result);
    EXPECT_EQ(next[0], 0.75);
    EXPECT_EQ(d->basic.modelTime, t);
    EXPECT_EQ(types[0], 1);
    EXPECT_EQ(types[1], -1);
    EXPECT_EQ(types[2], 1);
    EXPECT_EQ(types[3], -1);
    // Without an answer of the model there is no time event.
    mock::script().evaluate = nullptr;
    krt::dsblockStart(&block, &t, xs, xds, us, types, next, dims, &result);
    EXPECT_EQ(next[0], 1e37);
}

// With five indicators and no weight, f, y, w and z end at 2 + 1 + 0 + 5 = 8, where the double
// record sits. Directions are set in pairs of 1, -1, so the fifth entry keeps its 7.
TEST_F(ProtocolTest, CrossingDirectionsForAnOddCountLeaveTheLastEntry) {
    iuser()[3] = 5;
    iuser()[2] = 0;  // keep the record inside F
    int types[5] = {7, 7, 7, 7, 7};
    double next[2] = {0, 0};
    int dims[2] = {0, 0};
    krt::dsblockStart(&block, &t, xs, xds, us, types, next, dims, &result);
    EXPECT_EQ(types[0], 1);
    EXPECT_EQ(types[1], -1);
    EXPECT_EQ(types[2], 1);
    EXPECT_EQ(types[3], -1);
    EXPECT_EQ(types[4], 7);
}

// Runs one event request at level 3 with the scripted result codes and grid mode, checks that
// next[1] is left as given, and returns the event result.
class EventTest : public ProtocolTest {
protected:
    int event(std::vector<int> codes, int grid = 1) {
        mock::calls().clear();
        mock::script().results = std::move(codes);
        d->run.grid = grid;
        int level = 3, timeEventNow = 0, jroot = 0, types[4] = {0}, dims[2] = {2, 4}, priority = 0;
        double z[4] = {0};
        double next[2] = {0, 5};
        int eventResult = -7;
        dsblockEvent(&block, &level, &timeEventNow, &t, xs, xds, us, z, &jroot, next, types, dims, &priority,
                     &eventResult);
        EXPECT_EQ(next[1], 5);
        return eventResult;
    }
};

// The model is called once, with opcode 5 at level 0. Codes 0, -994, -992, -991 and -990 give 1;
// -999 gives 3; 1, -1 and -996 give 2.
TEST_F(EventTest, ResultCodesMapToEventResults) {
    struct Case {
        int code;
        int expected;
    };
    const Case cases[] = {{0, 1},    {-999, 3}, {-994, 1}, {-992, 1}, {-991, 1},
                          {-990, 1}, {1, 2},    {-1, 2},   {-996, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(event({c.code}), c.expected) << c.code;
        ASSERT_EQ(mock::calls().size(), 1u);
        EXPECT_EQ(mock::calls()[0].opcode, 5);
        EXPECT_EQ(mock::calls()[0].level, 0);
    }
}

// Code -998 repeats the start request (opcode 0, level -1) once. A -998 from the repeat is not
// repeated again and the event ends with 1, while a -999 from the repeat gives 3.
TEST_F(EventTest, RepeatAsStartPointOnceThenContinue) {
    EXPECT_EQ(event({-998, -998}), 1);
    ASSERT_EQ(mock::calls().size(), 2u);
    EXPECT_EQ(mock::calls()[1].opcode, 0);
    EXPECT_EQ(mock::calls()[1].level, -1);
    EXPECT_EQ(event({-998, 0}), 1);
    EXPECT_EQ(mock::calls().size(), 2u);
    EXPECT_EQ(event({-998, -999}), 3);
}

// Codes -995 and -993 both give event result 0. Under grid modes 1 and 4 they set the event output
// flag to 2 and 1; modes 2 and 0 leave it at 0.
TEST_F(EventTest, AcceptedCodesSetTheEventOutputFlagOnlyUnderGridModesOneAndFour) {
    struct Case {
        int code, grid, flag;
    };
    const Case cases[] = {{-995, 1, 2}, {-993, 1, 1}, {-995, 4, 2}, {-993, 4, 1}, {-995, 2, 0}, {-993, 0, 0}};
    for (const Case& c : cases) {
        d->model.eventOutputFlag = 0;
        EXPECT_EQ(event({c.code}, c.grid), 0);
        EXPECT_EQ(d->model.eventOutputFlag, c.flag) << c.code << " grid " << c.grid;
    }
}

// The event request takes the next time event, 1.5, from basicD[2] and clears the pending stop
// request in basicI[6].
TEST_F(EventTest, TimeEventComesFromTheModelAndTheStopRequestIsCleared) {
    mock::script().evaluate = [](const mock::Call& c) { c.basicD[2] = 1.5; };
    basicI()[6] = 1;
    int level = 0, tn = 0, jroot = 0, types[4], dims[2], priority = 0, er = 0;
    double z[4], next[2] = {0, 0};
    dsblockEvent(&block, &level, &tn, &t, xs, xds, us, z, &jroot, next, types, dims, &priority, &er);
    EXPECT_EQ(next[0], 1.5);
    EXPECT_EQ(basicI()[6], 0);
}

namespace updates {
int calls = 0;
int answer = 0;
// Counts its calls and reports the scripted answer as its result.
int callback(double*, double*, double*, double*, double*) {
    ++calls;
    return answer;
}
}  // namespace updates

// Each callback answer of 1 adds one to basicI[8]. A -998 event asks twice, so the count goes from
// 1 to 3, and answer 0 leaves the word at 1. The callback is set back to null at the end.
TEST_F(EventTest, UpdateParametersCallbackCountsChanges) {
    setUpdateParametersCB(updates::callback);
    updates::calls = 0;
    updates::answer = 1;
    basicI()[8] = 0;
    event({0});
    EXPECT_EQ(updates::calls, 1);
    EXPECT_EQ(basicI()[8], 1);
    updates::answer = 0;
    event({-998, 0});  // the repeat asks again
    EXPECT_EQ(updates::calls, 3);
    EXPECT_EQ(basicI()[8], 1);
    setUpdateParametersCB(nullptr);
}

namespace stops {
// Scripted answers and call counters for the stop query and the stop hook, reset in each case.
int queryAnswer = 0, hookAnswer = 0, queryCalls = 0, hookCalls = 0;
int query() {
    ++queryCalls;
    return queryAnswer;
}
int hook(KorvaneThreadData*) {
    ++hookCalls;
    return hookAnswer;
}
}  // namespace stops

// A set pending word basicI[6] gives 1 without asking anything. Otherwise the query is asked first
// and then the hook, and a 1 from either gives 1. Every case clears basicI[6]. With INFO(3) = 1 on
// entry, the derivatives request neither calls the model nor writes out.
TEST_F(ProtocolTest, StopCheckAsksPendingFlagThenQueryThenHook) {
    struct Case {
        int word6;
        bool withQuery, withHook;
        int queryAnswer, hookAnswer;
        int expected, queryCalls, hookCalls;
    };
    const Case cases[] = {
        {0, false, false, 0, 0, 0, 0, 0}, {1, false, false, 0, 0, 1, 0, 0}, {0, true, false, 1, 0, 1, 1, 0},
        {1, true, true, 1, 1, 1, 0, 0},   {0, true, true, 0, 1, 1, 1, 1},   {0, true, true, 0, 0, 0, 1, 1},
        {0, false, true, 0, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        stops::queryAnswer = c.queryAnswer;
        stops::hookAnswer = c.hookAnswer;
        stops::queryCalls = stops::hookCalls = 0;
        d->interface.stopQuery = c.withQuery ? stops::query : nullptr;
        d->model.stopHook = c.withHook ? stops::hook : nullptr;
        basicI()[6] = c.word6;
        int info[3] = {0, 0, 1};
        double out[2] = {-1, -1};
        krt::dsblockDerivatives(&block, info, &t, xs, xds, us, out, &result);
        EXPECT_EQ(info[2], c.expected);
        EXPECT_EQ(stops::queryCalls, c.queryCalls);
        EXPECT_EQ(stops::hookCalls, c.hookCalls);
        EXPECT_EQ(basicI()[6], 0);
        EXPECT_EQ(out[0], -1);
        EXPECT_TRUE(mock::calls().empty());
        // The same check without a derivative request.
        basicI()[6] = c.word6;
        int info2[3] = {0, 0, 0};
        krt::dsblockStopRequested(info2);
        EXPECT_EQ(info2[2], c.expected);
    }
}

// Block 2 makes derivatives and event requests return 999 without calling the model or touching
// out and F, and prints the range message.
TEST_F(ProtocolTest, WrongBlockNumberIsRefusedWithoutModelCall) {
    int two = 2;
    int info[3] = {0, 0, 0};
    double out[4] = {-1, -1, -1, -1};
    const double f0 = f()[0];
    krt::dsblockDerivatives(&two, info, &t, xs, xds, us, out, &result);
    EXPECT_EQ(result, 999);
    EXPECT_TRUE(mock::calls().empty());
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(f()[0], f0);
    EXPECT_EQ(count(printed(), "Error should never occur:\nBlock identifier IDBLO (= 2) is not in the range\n"
                               "1 <= IDBLO <= 1.\n"),
              1)
        << printed();
    int level = 0, tn = 0, jroot = 0, types[4], dims[2], priority = 0, er = 0;
    double z[4], next[2];
    dsblockEvent(&two, &level, &tn, &t, xs, xds, us, z, &jroot, next, types, dims, &priority, &er);
    EXPECT_EQ(er, 999);
    EXPECT_TRUE(mock::calls().empty());
}

// With the model entry missing, the outputs request still sets result 0 and reports it. Each other
// missing entry is reported under its own name, and dsblockDescribe returns -1.
TEST_F(ProtocolTest, MissingEntriesAreReported) {
    d->interface.dsblock = nullptr;
    int info[3] = {0, 0, 0};
    double out[4];
    krt::dsblockOutputs(&block, info, &t, xs, xds, us, out, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count(printed(), "Failed to initialize dsblock_"), 1) << printed();
    double a[4];
    int n = 2;
    d->interface.dsblockb = nullptr;
    int iopt = 1, sig[8], dim[20];
    double x0 = 0;
    EXPECT_EQ(krt::dsblockDescribe(&block, &iopt, info, sig, dim, &t, &x0, &x0, &result), -1);
    EXPECT_EQ(count(printed(), "Failed to initialize dsblockb_"), 1);
    krt::callGetDimensions(a, a, a, a, a, a, a, a, a, a, &n);
    EXPECT_EQ(count(printed(), "Failed to initialize GetDimensions"), 1);
    krt::callInitializeData(&t, xs, xds, us, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, 1, 0, 0, 1);
    EXPECT_EQ(count(printed(), "Failed to initialize initializeData"), 1);
}

// The output point request hands the model's result 3 to the hook, which runs once. It returns 3
// as result and copies w = 30 from F.
TEST_F(ProtocolTest, OutputPointPollsOnlyAfterSuccessAndAlwaysRunsTheHook) {
    static int hookCalls, hookResult;
    hookCalls = 0;
    d->model.outputPointHook = [](KorvaneThreadData*, double*, double*, double*, double*, double*, double*, double*,
                                  double*, int* r) {
        ++hookCalls;
        hookResult = *r;
        return 0;
    };
    mock::script().results = {3};
    int level = 0;
    double w[1] = {-1};
    krt::dsblockOutputPoint(&block, &level, &t, xs, xds, us, w, &result);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(hookResult, 3);
    EXPECT_EQ(w[0], 30);
    EXPECT_EQ(mock::calls()[0].opcode, 3);
}

// Only flag 1 runs the terminal section: one opcode 7 call at level 0, then y = 20 copied from F.
// Flag 0 does nothing.
TEST_F(ProtocolTest, TerminalSectionOnlyWithFlagOne) {
    double y[1] = {-1};
    int flag = 0;
    krt::dsblockTerminal(&block, &flag, &t, xs, xds, us, y, &result);
    EXPECT_TRUE(mock::calls().empty());
    EXPECT_EQ(y[0], -1);
    flag = 1;
    krt::dsblockTerminal(&block, &flag, &t, xs, xds, us, y, &result);
    ASSERT_EQ(mock::calls().size(), 1u);
    EXPECT_EQ(mock::calls()[0].opcode, 7);
    EXPECT_EQ(mock::calls()[0].level, 0);
    EXPECT_EQ(y[0], 20);
}

namespace seeds {
// One registration as passed to the seed callback: dense matrix pointers, sizes, sparse values and
// their count.
struct Registration {
    double* a;
    double* b;
    int nx, nu, ny;
    double* values;
    int count;
};
std::vector<Registration> log;
void callback(int, double* a, double* b, double*, double*, int nx, int nu, int ny, double* values, int*, int*,
              int count) {
    log.push_back(Registration{a, b, nx, nu, ny, values, count});
}
}  // namespace seeds

// Under version 11 the seed callback receives A, B, nx and nu before one derivatives call at level
// 0, and a withdrawal with null A afterwards.
TEST_F(ProtocolTest, JacobianRegistrationDependsOnTheInterfaceVersion) {
    double A[4], B[2];
    int nx = 2, nu = 1, ny = 0, reserved = 0;
    // Version 11 with the seed callback: registration, evaluation, withdrawal.
    seeds::log.clear();
    d->interface.version = 11;
    d->interface.seedRegistration = reinterpret_cast<KrtAnyFunction>(seeds::callback);
    EXPECT_EQ(krt::dsblockJacobian(&block, &reserved, &t, xs, xds, us, nullptr, A, &nx, B, &nu, nullptr, &ny, nullptr,
                              &result),
              0);
    ASSERT_EQ(seeds::log.size(), 2u);
    EXPECT_EQ(seeds::log[0].a, A);
    EXPECT_EQ(seeds::log[0].b, B);
    EXPECT_EQ(seeds::log[0].nx, 2);
    EXPECT_EQ(seeds::log[0].nu, 1);
    EXPECT_EQ(seeds::log[1].a, nullptr);
    ASSERT_EQ(mock::calls().size(), 1u);
    EXPECT_EQ(mock::calls()[0].opcode, 2);
    EXPECT_EQ(mock::calls()[0].level, 0);

    // Versions 6 to 10: the model's cells, dense only.
    double* matrixCell = reinterpret_cast<double*>(1);
    // Versions 6 to 10 place A and nx in the model's cells only for the call, then reset the cells
    // to null and 0. The starting values 1 and -1 make that reset visible.
    double* valuesCell = reinterpret_cast<double*>(1);
    int countCell = -1;
    d->interface.version = 8;
    d->interface.seedSlot1 = &matrixCell;
    d->interface.seedSlot2 = &countCell;
    d->interface.seedSlot3 = &valuesCell;
    double* seen = nullptr;
    int seenCount = 0;
    mock::script().evaluate = [&](const mock::Call&) {
        seen = matrixCell;
        seenCount = countCell;
    };
    EXPECT_EQ(krt::dsblockJacobianSimple(&block, &reserved, &t, xs, xds, us, nullptr, A, &nx, &result), 0);
    EXPECT_EQ(seen, A);
    EXPECT_EQ(seenCount, 2);
    EXPECT_EQ(matrixCell, nullptr);
    EXPECT_EQ(valuesCell, nullptr);
    EXPECT_EQ(countCell, 0);
    // B given under a cell version: refused without a model call.
    mock::calls().clear();
    EXPECT_EQ(krt::dsblockJacobian(&block, &reserved, &t, xs, xds, us, nullptr, A, &nx, B, &nu, nullptr, &ny, nullptr,
                              &result),
              1);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(mock::calls().empty());
    // Versions below 6 and version 11 without the callback: refused.
    for (int version : {5, 11}) {
        d->interface.version = version;
        d->interface.seedRegistration = nullptr;
        EXPECT_EQ(krt::dsblockJacobianSimple(&block, &reserved, &t, xs, xds, us, nullptr, A, &nx, &result), 1);
        EXPECT_EQ(result, -1);
    }
    EXPECT_TRUE(mock::calls().empty());
}

// Version 12 registers the sparse values array with its count of 3 and no dense matrix, then
// withdraws with null values.
TEST_F(ProtocolTest, SparseJacobianRegistration) {
    double values[3];
    int first[3], second[3], n = 3, reserved = 0;
    seeds::log.clear();
    d->interface.version = 12;
    d->interface.seedRegistration = reinterpret_cast<KrtAnyFunction>(seeds::callback);
    EXPECT_EQ(krt::dsblockJacobian2(&block, &reserved, &t, xs, xds, us, nullptr, values, first, second, &n, &result), 0);
    ASSERT_EQ(seeds::log.size(), 2u);
    EXPECT_EQ(seeds::log[0].values, values);
    EXPECT_EQ(seeds::log[0].count, 3);
    EXPECT_EQ(seeds::log[0].a, nullptr);
    EXPECT_EQ(seeds::log[1].values, nullptr);
}

// The model writes A, B, C and D one after another, column by column, into the buffer registered
// as A. The result is the 3 by 3 matrix with columns (1, 3, 7), (2, 4, 8) and (5, 6, 9).
TEST_F(ProtocolTest, LinearisationMatrixIsAssembledFromTheFourBlocks) {
    // A = [1 2; 3 4], B = [5; 6], C = [7 8], D = [9] written by the model.
    d->interface.seedRegistration = reinterpret_cast<KrtAnyFunction>(seeds::callback);
    seeds::log.clear();
    // C and D follow B in the buffer.
    mock::script().evaluate = [](const mock::Call&) {
        const seeds::Registration& r = seeds::log.front();
        double* a = r.a;
        a[0] = 1, a[1] = 3, a[2] = 2, a[3] = 4;
        double* b = a + 4;
        b[0] = 5, b[1] = 6;
        double* c = b + 2;
        c[0] = 7, c[1] = 8;
        double* dd = c + 2;
        dd[0] = 9;
    };
    double m[9];
    EXPECT_EQ(krt::modelJacobianMatrices(xs, us, m, 2, 1, 1), 0);
    const double expected[9] = {1, 3, 7, 2, 4, 8, 5, 6, 9};  // [A B; C D] column-major
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], expected[i]) << i;
    // Cell versions cannot take B, C, D.
    d->interface.version = 8;
    EXPECT_EQ(krt::modelJacobianMatrices(xs, us, m, 2, 1, 1), 1);
}

// With start and stop time equal, flag 1 makes one output point call (opcode 3, level 7). It then
// copies derivative 10, output 20 and weight 30 from F.
TEST_F(ProtocolTest, StartPointEvaluationAtTheStopTimeOnlyCopies) {
    d->run.startTime = 1.0;
    d->run.stopTime = 1.0;
    double der[2], y[1], w[1];
    EXPECT_EQ(krt::modelEvalStartPoint(xs, us, der, y, w, 1), 0);
    ASSERT_EQ(mock::calls().size(), 1u);
    EXPECT_EQ(mock::calls()[0].opcode, 3);
    EXPECT_EQ(mock::calls()[0].level, 7);
    EXPECT_EQ(der[0], 10);
    EXPECT_EQ(y[0], 20);
    EXPECT_EQ(w[0], 30);
    // The evaluations of the initial-value calculation (flag 0) follow
    // changed tuners: derivatives and outputs are requested afresh.
    mock::calls().clear();
    EXPECT_EQ(krt::modelEvalStartPoint(xs, us, der, y, w, 0), 0);
    ASSERT_GE(mock::calls().size(), 2u);
    EXPECT_EQ(mock::calls()[0].opcode, 2);
    EXPECT_EQ(mock::calls()[0].level, 0);
}

// A terminate code at the start fails with both messages. With basicI[10] set, the terminate is
// ignored and an opcode 5 call follows as the fourth call. With flag 0, code -993 passes and -998
// fails.
TEST_F(ProtocolTest, StartPointEvaluationTerminateHandling) {
    d->run.stopTime = 1.0;
    double der[2], y[1], w[1];
    mock::script().results = {-999};
    EXPECT_EQ(krt::modelEvalStartPoint(xs, us, der, y, w, 1), 1);
    EXPECT_EQ(count(printed(), "Error: Terminate command at starting point."), 1);
    EXPECT_EQ(count(printed(), "error when evaluating model.\n"), 1);
    // With word 10 the run goes on and an event iteration follows.
    mock::calls().clear();
    modeltest::messages().clear();
    basicI()[10] = 1;
    mock::script().results = {-999};
    EXPECT_EQ(krt::modelEvalStartPoint(xs, us, der, y, w, 1), 0);
    EXPECT_EQ(count(printed(), "Ignoring terminate at starting point and continuing simulating."), 1);
    ASSERT_EQ(mock::calls().size(), 4u);
    EXPECT_EQ(mock::calls()[3].opcode, 5);
    // Accepted codes pass; other codes fail.
    mock::calls().clear();
    mock::script().results = {-993};
    EXPECT_EQ(krt::modelEvalStartPoint(xs, us, der, y, w, 0), 0);
    mock::calls().clear();
    mock::script().results = {-998};
    EXPECT_EQ(krt::modelEvalStartPoint(xs, us, der, y, w, 0), 1);
}

// The same results {0, 4} make the function return 0 when the model raises the level to 1. When it
// does not, the function returns 1 and prints the evaluation message.
TEST_F(ProtocolTest, DerivOutputsReportsAFailure) {
    double der[2], y[1];
    mock::script().results = {0, 4};
    mock::script().raiseLevel = 1;  // outputs are then evaluated separately
    EXPECT_EQ(krt::modelEvalDerivOutputs(xs, us, der, y), 0);
    mock::calls().clear();
    mock::script().results = {0, 4};
    mock::script().raiseLevel = 0;
    EXPECT_EQ(krt::modelEvalDerivOutputs(xs, us, der, y), 1);
    EXPECT_EQ(count(printed(), "error when evaluating model.\n"), 1);
}

}  // namespace
