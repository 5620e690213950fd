// Process-wide run-time state: instance records, clock, and
// the C-locale readers only the model library has.
#include <clocale>
#include <cstdio>
#include <string>

#include "fmu/support/runtime_context.hpp"
#include "fmu/support/runtime_state.hpp"
#include "tests/fmu/frame_fixture.hpp"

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

}  // namespace
