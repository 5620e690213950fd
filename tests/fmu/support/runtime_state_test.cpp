// Process-wide run-time state: instance records, clock, and
// the C-locale readers only the model library has.
#include <clocale>
#include <cstdio>
#include <string>

#include "fmu/support/runtime_context.hpp"
#include "fmu/support/runtime_state.hpp"
#include "runtime/base/amat.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {


TEST_F(FrameTest, WithoutABoundRecordTheLastInstanceRecordsServe) {
    FmuInstance* a = make(fmi2ModelExchange, 0, "a");
    FmuInstance* b = make(fmi2ModelExchange, 0, "b");
    EXPECT_EQ(getModelFlagRecord(), b->flags);
    EXPECT_EQ(getTimeEventRecord(), b->timeEvents);
    // While a's record is bound (an evaluation of a), a's own records serve.
    bindModelData(a->modelData);
    EXPECT_EQ(getModelFlagRecord(), a->flags);
    EXPECT_EQ(getTimeEventRecord(), a->timeEvents);
    release(a);  // unbinds a's record
    EXPECT_EQ(getModelFlagRecord(), b->flags);
    release(b);
    EXPECT_EQ(getModelFlagRecord(), nullptr);
}

TEST(RuntimeState, ProcessorClockKeepsCountingOverAWrap) {
    const double before = cpuClockMsFrom(2000000000L);
    EXPECT_EQ(before, cpuClockMsFrom(2000000000L));
    const double after = cpuClockMsFrom(5L);
    EXPECT_EQ(after - before, 4294967296.0 + 5.0 - 2000000000.0);
    EXPECT_EQ(cpuClockMsFrom(-1L), 0.0);  // clock failure
    EXPECT_GE(cpuClockMs(), 0.0);
}

TEST(RuntimeState, TextHelpers) {
    char out[32];
    copyWithoutNewlines(out, "a\nb\n\nc");
    EXPECT_STREQ(out, "abc");
    EXPECT_STREQ(textOrEmpty(nullptr), "");
    EXPECT_STREQ(textOrEmpty("x"), "x");
}

// The readers use the C locale whatever the process has set, and never write
// beyond the sizes they are given.
TEST(RuntimeState, LocaleReadersAreBounded) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; then "C" stays
    double value = 0.0;
    char word[50];
    EXPECT_EQ(sscanfLgWord("2.5 tolerance", &value, word), 2);
    EXPECT_EQ(value, 2.5);
    EXPECT_STREQ(word, "tolerance");
    float f[4];
    EXPECT_EQ(sscanfG4("1.5,2,3,4.25,", &f[0], &f[1], &f[2], &f[3]), 4);
    EXPECT_EQ(f[3], 4.25f);
    char version[6] = {};
    EXPECT_EQ(sscanfVersion("( version = \"1.2.3-long\" )", version, sizeof version), 1);
    EXPECT_STREQ(version, "1.2.3");
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs(" >= \"a relation text\" word) 7 1 2 3", file);
    std::rewind(file);
    char op[3] = {}, text[8] = {}, last[16] = {};
    EXPECT_EQ(fscanfRelation(file, op, sizeof op, text, sizeof text, last, sizeof last), 2);
    EXPECT_STREQ(op, ">=");
    EXPECT_STREQ(text, "a relat");  // cut at its size; the rest does not match
    std::fclose(file);
    file = std::tmpfile();
    std::fputs(" 7 1 2 3", file);
    std::rewind(file);
    int n = 0, a = 0, b = 0, c = 0;
    EXPECT_EQ(fscanfD(file, &n), 1);
    EXPECT_EQ(fscanfD3(file, &a, &b, &c), 3);
    EXPECT_EQ(n + a + b + c, 13);
    std::fclose(file);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// The process-wide record, put back as it was after each test.
class RuntimeRecord : public ::testing::Test {
protected:
    void TearDown() override { runtimeState() = saved_; }
    RuntimeState& state() { return runtimeState(); }

private:
    RuntimeState saved_ = runtimeState();
};

TEST_F(RuntimeRecord, WordsAndNamesOfTheRunTime) {
    EXPECT_EQ(getProgramName(), nullptr);  // nothing names the program in the model library
    char program[] = "drone";
    state().programName = program;
    EXPECT_EQ(getProgramName(), program);

    state().integrationStarted = 0;
    setIntegrationStarted();
    EXPECT_EQ(state().integrationStarted, 1);

    char a[] = "body.a", b[] = "body.b";
    VariableTableEntry table[2] = {{{}, a, nullptr}, {{}, b, nullptr}};
    const int map[] = {1, 0, -1};
    EXPECT_EQ(getComponentName(0), nullptr);  // no table
    state().variableTable = table;
    state().indexMap = map;
    state().indexMapSize = 3;
    EXPECT_STREQ(getComponentName(0), "body.b");
    EXPECT_STREQ(getComponentName(1), "body.a");
    for (int outside : {-1, 2, 3}) EXPECT_EQ(getComponentName(outside), nullptr) << outside;

    EXPECT_EQ(solverConsole(3, 1, nullptr), 0);
}

TEST_F(RuntimeRecord, SolverCountersAreResetNineAtATime) {
    resetSolverCounters();  // no statistics record: nothing happens
    std::int32_t counters[kSolverCounterCount + 1];
    std::fill(std::begin(counters), std::end(counters), 7);
    state().solverStatistics = counters;
    resetSolverCounters();
    for (int i = 0; i < kSolverCounterCount; ++i) EXPECT_EQ(counters[i], 0) << i;
    EXPECT_EQ(counters[kSolverCounterCount], 7);
}

// With the diagnostics flag set, the table goes to its file (read back by the
// run-time's matrix reader) and the counters restart; either way both
// buffers are freed and cleared.
TEST_F(RuntimeRecord, DiagnosticsAreWrittenWhenFlaggedAndAlwaysFreed) {
    const std::string file = krt_test::scratchPath("diagnostics.mat");
    std::filesystem::remove(file);
    std::int32_t counters[kSolverCounterCount];
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged);
        std::fill(std::begin(counters), std::end(counters), 4);
        state().solverStatistics = counters;
        auto* table = static_cast<std::int32_t*>(std::malloc(2 * kDiagnosticsColumns * sizeof(std::int32_t)));
        for (int i = 0; i < 2 * kDiagnosticsColumns; ++i) table[i] = 10 + i;
        state().diagnosticsTable = table;
        state().diagnosticsBuffer = std::malloc(16);
        state().diagnosticsComponents = 2;
        state().diagnosticsFlag = flagged;
        state().diagnosticsTarget = file.c_str();
        EXPECT_EQ(freeDiagnostics(), 0);
        EXPECT_EQ(state().diagnosticsTable, nullptr);
        EXPECT_EQ(state().diagnosticsBuffer, nullptr);
        EXPECT_EQ(counters[0], flagged ? 0 : 4);
        EXPECT_EQ(std::filesystem::exists(file), flagged);
    }
    AmatMatrix m;
    amatInit(&m);
    ASSERT_EQ(amatRead(file.c_str(), &m), 0);
    ASSERT_EQ(m.type, integerMatrix);
    ASSERT_EQ(m.nrow, kDiagnosticsColumns);  // one column per component
    ASSERT_EQ(m.ncol, 2);
    const auto* values = static_cast<const std::int32_t*>(m.data);
    EXPECT_EQ(values[kDiagnosticsColumns], 13);  // component 2, first counter
    amatDel(&m);
}

TEST_F(RuntimeRecord, ModelBlockHookFromModeTwoElseTheDefaultRecordIsReset) {
    static RuntimeState* seenState;
    static int seenRequest;
    static double seenTime;
    static void* seenData;
    state().modelBlock = [](RuntimeState* s, int request, double time, void* data) {
        seenState = s;
        seenRequest = request;
        seenTime = time;
        seenData = data;
        return 5;
    };
    int data = 0;
    state().modelBlockMode = 2;
    EXPECT_EQ(callModelBlock(3, 1.5, &data), 5);
    EXPECT_EQ(seenState, &runtimeState());
    EXPECT_EQ(seenRequest, 3);
    EXPECT_EQ(seenTime, 1.5);
    EXPECT_EQ(seenData, &data);

    seenState = nullptr;
    defaultModelData()->stepMemoryCount = 4;
    state().modelBlockMode = 1;
    EXPECT_EQ(callModelBlock(3, 1.5, &data), 0);
    EXPECT_EQ(seenState, nullptr);
    EXPECT_EQ(defaultModelData()->stepMemoryCount, 0);
}

}  // namespace
