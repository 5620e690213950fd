// The event log "eventlog.txt": a scripted sequence of rows against a
// golden file, the texts kept for the summaries, the failure to open the
// file, flushing, and a fresh log per run.
#include "runtime/model/event_log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "runtime/model/event_helpers.hpp"
#include "tests/runtime/model/event_fixture.hpp"

namespace {

using eventtest::EventServices;
using EventLog = EventServices;

// Every detail row here is logged at time 0.5 with the given kind, expression, result and value;
// leaving out the value passes 0.0.
void detail(int kind, const char* expression, int result, double value = 0.0) {
    ZrkLogEvents(krt::kEventLogDetail, 0.5, kind, expression, result, value);
}

// The whole log is compared with the golden file, so each call and its order here shapes the
// expected text; adding, changing or moving a call needs the golden file changed to match.
TEST_F(EventLog, ScriptedSequenceWritesTheGoldenFile) {
    // Setting basicI[1] turns the log on; with 2 the relation texts are kept, unlike the 4 of the
    // test below.
    basicI[1] = 2;
    ZrkLogEvents(krt::kEventLogInitialization, 0.0, 0, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogMark, 0.0, 0, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogInitialization, 0.0, 0, nullptr, 1, 0.0);

    // Iteration 1: a relation records its texts and writes its row, then
    // every detail kind.
    ZrkLogEvents(1, 0.5, 0, nullptr, 0, 0.0);
    int value = 0, found = 0;
    double offset = 0.0, signedEps = 0.0;
    // The expression holds a newline, h is -0.5 and the log flags are 2: the printed message keeps
    // the newline, as the final check shows, while the kept text drops it, as the texts test below
    // shows.
    handleevent5("h\n < 0", "h", &value, &offset, &signedEps, 1e-3, -0.5, 1, 2, &found, nullptr, 1, 0, 0, 1e-2, 0,
                 1);
    detail(1, "time >= 0.5", 1);
    detail(1, nullptr, 0, 1.5);
    detail(1, nullptr, -1, 2.5);
    detail(1, nullptr, 7);
    detail(1, nullptr, 1);  // no expression: no row
    detail(2, nullptr, 0);
    // Kind 4 is logged once for each of these results, so the golden file fixes how each of them,
    // 9 included, is written.
    for (int result : {0, 1, 2, 3, 4, 5, 9}) detail(4, "e", result, 0.25);
    detail(4, nullptr, 1);
    detail(8, "x1", 0);
    detail(16, "q", 0);  // no such kind
    ZrkLogEvents(0, 0.5, 0, nullptr, 0, 0.0);
    ZrkLogEvents(2, 0.5, 0, nullptr, 0, 0.0);
    detail(4, "e", 1);

    // The monitor at t = 1: relation 1 crossed (masked), relation 2 about to
    // cross, a time event 0.25 and an input discontinuity 0.125 ahead.
    d->run.algorithm = 14;
    d->crossing.run.modelEventPending = 1;
    d->crossing.run.modelNextTimeEvent[0] = d->crossing.run.modelNextTimeEvent[1] = 1.25;
    d->crossing.run.inputEventPending = 1;
    d->crossing.run.nextInputEvent = 1.125;
    int n = 4;
    // At t = 0.5 the first two entries are positive and the last two negative; by t = 0.875 the
    // first two have changed sign to -0.1.
    double z0[4] = {1.0, 1.0, -1.0, -1.0};
    double z1[4] = {-0.1, -0.1, -0.05, -0.0625};
    // From t = 0.875 to 1.0 the third entry rises from -0.05 to -0.025 and the fourth from -0.0625
    // to -0.0375, both heading toward zero.
    double z2[4] = {-0.1, -0.1, -0.025, -0.0375};
    ASSERT_EQ(krt::crossMonInit(&n, z0, 0.5), 1);
    krt::crossMonMask(-1, n);
    krt::crossMonMask(0, n);
    krt::crossMonMask(1, n);
    ASSERT_EQ(krt::crossMonPredict(&n, z1, z2, 0.875, 1.0, nullptr, nullptr), 1);
    ZrkLogEvents(krt::kEventLogSummary, 1.0, 1 | 8, nullptr, 0, 0.0);
    // Once the summary is written, the monitor's near flag, the mark of entry 2 and the time-event
    // distance read 0, 0 and -1.
    EXPECT_EQ(monitor().nearFlag, 0);
    EXPECT_EQ(monitor().marks[2], 0);
    EXPECT_EQ(monitor().timeEventDistance, -1.0);

    // Suppression: a summary right after -6 is not written; details before
    // the -6 let it through as minor; a detail after it clears it.
    ZrkLogEvents(krt::kEventLogSuppress, 2.0, 0, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogSummary, 2.0, 4, nullptr, 0, 0.0);
    detail(4, "e", 1);
    ZrkLogEvents(krt::kEventLogSuppress, 3.0, 0, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogSummary, 3.0, 8, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogSuppress, 3.5, 0, nullptr, 0, 0.0);
    detail(4, "e", 1);
    ZrkLogEvents(krt::kEventLogSummary, 3.5, 0, nullptr, 0, 0.0);

    ZrkLogEvents(krt::kEventLogMark, 4.0, 0, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogSummary, 4.0, 4, nullptr, 0, 0.0);

    d->crossing.run.modelEventPending = 1;
    krt::crossMonNearTimeEvent(1.0, nullptr);
    ZrkLogEvents(krt::kEventLogSummary, 5.0, 0, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogTermination, 10.0, 0, nullptr, 0, 0.0);
    krt::diagnosticsStorageFree();  // the end of the run closes the file

    // The golden file is read from the source tree through KRT_TEST_SOURCE_DIR, not from the
    // working folder.
    EXPECT_EQ(log(), krt_test::readAll(std::string(KRT_TEST_SOURCE_DIR) + "/runtime/model/data/eventlog_golden.txt"));
    // The change message is printed exactly once, newline included, even though the relation's row
    // also goes to the log file.
    EXPECT_EQ(instancetest::count(printed(), "Expression h\n < 0 became true ( h = -0.5 )"), 1);
}

TEST_F(EventLog, WithWordFourNoTextsAreKept) {
    basicI[1] = 4;
    int value = 0, found = 0;
    double offset = 0.0, signedEps = 0.0;
    handleevent5("h < 0", "h", &value, &offset, &signedEps, 1e-3, -0.5, 1, 2, &found, nullptr, 1, 0, 0, 1e-2, 0, 1);
    int n = 2;
    double z[2] = {1.0, 1.0};
    ASSERT_EQ(krt::crossMonInit(&n, z, 0.0), 1);
    // Entry 0's mark is set by hand so that the summary has a marked relation to report.
    monitor().marks[0] = -1;
    ZrkLogEvents(krt::kEventLogSummary, 1.0, 4, nullptr, 0, 0.0);
    krt::diagnosticsStorageFree();
    // Without kept texts the summary's expression and crossing columns read Not available, while
    // the relation's own row still carries the text passed to handleevent5.
    EXPECT_NE(log().find("0;4;h < 0;true\n;;;;1;4;0\n;;;;;;;Not available;Not available;\n\n"), std::string::npos)
        << log();
}

TEST_F(EventLog, TextsOfARelationAreKeptOnceWithinItsCount) {
    basicI[1] = 2;
    krt::eventLogSetExpression(0, "zero", "z");       // no such relation
    // Relation 2 is kept at index 1, so relation 1 sits at index 0; the newline is dropped from
    // the kept expression.
    krt::eventLogSetExpression(2, "b\n > 0", "b");
    krt::eventLogSetExpression(2, "other", "o");      // the first texts stay
    krt::eventLogSetExpression(3, "c > 0", "c");      // beyond the model's count
    krt::eventLogSetExpression(1, "a > 0", nullptr);  // both texts needed
    const krt::CrossingMonitor& m = monitor();
    // The count is the model's two relations, so relation 3 above is refused and only relation 2
    // counts as stored.
    EXPECT_EQ(m.relationCount, 2);
    EXPECT_EQ(m.storedTexts, 1);
    EXPECT_STREQ(m.expressionTexts[1], "b > 0");
    EXPECT_STREQ(m.crossingTexts[1], "b");
    EXPECT_EQ(m.expressionTexts[0], nullptr);

    // Negative log flags of a relation log its change but keep no texts.
    int value = 0, found = 0;
    double offset = 0.0, signedEps = 0.0;
    handleevent5("a > 0", "a", &value, &offset, &signedEps, 1e-3, 1.0, 0, -4, &found, nullptr, 0, 0, 0, 1e-2, 0, 1);
    EXPECT_EQ(m.expressionTexts[0], nullptr);
    EXPECT_EQ(instancetest::count(printed(), "Expression a > 0 became true"), 1);
    // With log flags 2 the same relation now keeps its texts, which raises the stored count to 2.
    handleevent5("a > 0", "a", &value, &offset, &signedEps, 1e-3, 1.0, 0, 2, &found, nullptr, 0, 0, 0, 1e-2, 0, 1);
    EXPECT_STREQ(m.expressionTexts[0], "a > 0");
    EXPECT_EQ(m.storedTexts, 2);
}

TEST_F(EventLog, AModelWithoutTheDimensionQueryKeepsNoTexts) {
    basicI[1] = 2;
    // Without the dimension query the relation count stays 0, no text arrays are made and nothing
    // is printed.
    d->interface.getDimensions = nullptr;
    krt::eventLogSetExpression(1, "a > 0", "a");
    EXPECT_EQ(monitor().relationCount, 0);
    EXPECT_EQ(monitor().expressionTexts, nullptr);
    EXPECT_EQ(printed(), "");
}

TEST_F(EventLog, InactiveWithoutTheFlagsOrTheRecord) {
    ZrkLogEvents(krt::kEventLogSummary, 1.0, 4, nullptr, 0, 0.0);
    // Neither the flags word nor, after this line, the basic record is present, so neither summary
    // opens the file.
    setBasicStruct(nullptr, nullptr);
    ZrkLogEvents(krt::kEventLogSummary, 1.0, 4, nullptr, 0, 0.0);
    EXPECT_FALSE(std::filesystem::exists(dir / "eventlog.txt"));
    EXPECT_EQ(d->eventLog.opened, 0);
}

TEST_F(EventLog, AnUnwritableFileIsReportedOnceAndTheRunGoesOn) {
    std::filesystem::create_directory(dir / "eventlog.txt");  // a folder in the file's place
    basicI[1] = 2;
    // Code 3, the detail and both summaries all reach the log, yet the open failure is printed
    // only once.
    ZrkLogEvents(3, 0.0, 0, nullptr, 0, 0.0);
    detail(4, "e", 1);
    ZrkLogEvents(krt::kEventLogSummary, 1.0, 4, nullptr, 0, 0.0);
    ZrkLogEvents(krt::kEventLogSummary, 2.0, 4, nullptr, 0, 0.0);
    EXPECT_EQ(printed(), "Could not write to file \"eventlog.txt\": Is a directory.\n");
    EXPECT_EQ(instancetest::messages().at(0).kind, 0);
    EXPECT_EQ(d->eventLog.file, nullptr);
    EXPECT_EQ(d->eventLog.iteration, 0);  // the summary still ends the iteration
    EXPECT_TRUE(std::filesystem::is_directory(dir / "eventlog.txt"));
}

TEST_F(EventLog, SummariesFlushAtMostOncePerSecond) {
    basicI[1] = 2;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt starts a fresh run, so the file holds only this attempt's rows.
        diagnosticsStorageInit(1);
        const std::time_t start = std::time(nullptr);
        ZrkLogEvents(krt::kEventLogSummary, 1.0, 4, nullptr, 0, 0.0);
        // The first summary of the run reaches the file at once.
        const std::string afterFirst = log();
        ZrkLogEvents(krt::kEventLogSummary, 2.0, 4, nullptr, 0, 0.0);
        const std::string afterSecond = log();
        if (std::time(nullptr) != start) continue;  // a second boundary passed: try again
        EXPECT_NE(afterFirst.find(";;;;1;4;0\n"), std::string::npos);
        // The second summary within the same second is still buffered, so the file is unchanged.
        EXPECT_EQ(afterSecond, afterFirst);
        krt::diagnosticsStorageFree();
        // Freeing the storage closes the file, and the buffered second row is then written.
        EXPECT_NE(log().find(";;;;2;4;0\n"), std::string::npos);
        return;
    }
    GTEST_SKIP() << "the clock kept crossing second boundaries";
}

TEST_F(EventLog, EachRunStartsAFreshFile) {
    basicI[1] = 2;
    ZrkLogEvents(krt::kEventLogSummary, 1.0, 4, nullptr, 0, 0.0);
    ZrkLogEvents(4, 1.0, 0, nullptr, 0, 0.0);
    diagnosticsStorageInit(1);  // the next run, without an end in between
    EXPECT_EQ(d->eventLog.file, nullptr);
    EXPECT_EQ(d->eventLog.iteration, 0);
    ZrkLogEvents(krt::kEventLogSummary, 7.0, 4, nullptr, 0, 0.0);
    krt::diagnosticsStorageFree();
    // The row from the first run is gone, so the new run truncated the file instead of appending
    // to it.
    EXPECT_EQ(log().find(";;;;1;4;0"), std::string::npos);
    EXPECT_NE(log().find(";;;;7;4;0"), std::string::npos);
}

TEST_F(EventLog, TextHelpers) {
    std::string text = "a\nb\n\nc";
    // Every occurrence is removed, the pair of newlines included.
    krt::removeSubstring(text, "\n");
    EXPECT_EQ(text, "abc");
    text = "x--y---z";
    // Occurrences are removed left to right without overlap: in "---" the first two dashes go and
    // one stays.
    krt::removeSubstring(text, "--");
    EXPECT_EQ(text, "xy-z");
    // The copy replaces the old contents and drops each newline; a null source gives an empty
    // text.
    krt::copyWithoutMarker(text, "p\nq\n");
    EXPECT_EQ(text, "pq");
    krt::copyWithoutMarker(text, nullptr);
    EXPECT_EQ(text, "");
}

}  // namespace
