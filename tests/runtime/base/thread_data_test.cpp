/*
 * Tests of the per-thread runtime state. The thread-data tests install a local KorvaneThreadData
 * with korvaneSetThreadData and run the reset or accessor under test. They then uninstall it with
 * nullptr, because the local goes out of scope when the test ends. The error-text tests use the
 * buffer that amatErrorFunction hands out per thread and the cut made by errorTextPrintf.
 * snapshotDue is driven through word 13 of the integer record registered with setBasicStruct.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"

namespace {

TEST(ThreadData, ResetSetsDocumentedDefaults) {
    KorvaneThreadData d{};
    // Every byte is first set to a non-zero pattern, so each expected value below must have been
    // written by the reset and not left over from zero initialization.
    std::memset(static_cast<void*>(&d), 0x5a, sizeof d);
    korvaneSetThreadData(&d);
    // The argument becomes noLog, 7 here; korvaneResetThreadDataDefault below gives 0.
    korvaneResetThreadData(7);
    EXPECT_STREQ(d.log.logFileName, "?????");
    EXPECT_STREQ(d.log.programBaseName, "?????");
    EXPECT_EQ(d.log.normalStream, nullptr);
    EXPECT_EQ(d.log.sharedPrefix, 0);
    EXPECT_EQ(d.model.registry.currentGroup, -1);
    EXPECT_STREQ(d.finalStateFileName, "dsfinal.txt");
    EXPECT_EQ(d.noLog, 7);
    EXPECT_EQ(d.inputs.noInputFile, 1);
    EXPECT_EQ(d.inputs.nInputs, 0);
    EXPECT_EQ(d.requests.pollFlag, 1);
    EXPECT_EQ(d.requests.requestFileState, 1);
    EXPECT_EQ(d.simControl.methods.words.dopri5FirstCall, 1);
    EXPECT_EQ(d.simControl.methods.words.dopri8FirstCall, 1);
    EXPECT_EQ(d.impulses.currentImpulse, -1);
    EXPECT_EQ(d.pivotWeight, 0.9);
    EXPECT_EQ(d.messageCallback, nullptr);
    EXPECT_EQ(d.driver.time, 0.0);
    korvaneResetThreadDataDefault();
    EXPECT_EQ(d.noLog, 0);
    korvaneSetThreadData(nullptr);
    EXPECT_EQ(korvaneGetThreadData(), nullptr);
}

TEST(ThreadData, BasicRecordsAreReturnedInOrderGiven) {
    KorvaneThreadData d{};
    korvaneSetThreadData(&d);
    korvaneResetThreadDataDefault();
    // After a reset no basic record is registered, so the getters give null until setBasicStruct.
    EXPECT_EQ(getBasicDKorvaneStruct(), nullptr);
    double basicD[4] = {};
    int basicI[20] = {};
    basicI[9] = 3;
    setBasicStruct(basicD, basicI);
    EXPECT_EQ(getBasicDKorvaneStruct(), basicD);
    EXPECT_EQ(getBasicIKorvaneStruct(), basicI);
    // getBasicIWord9 reads element 9 of the registered integer array, which was set to 3 above.
    EXPECT_EQ(getBasicIWord9(), 3);
    korvaneSetThreadData(nullptr);
}

TEST(ThreadData, ErrorTextBufferIsPerThreadZeroFilledAndNeverNull) {
    char* mine = amatErrorFunction();
    ASSERT_NE(mine, nullptr);
    std::strcpy(mine, "main thread text");
    char* theirs = nullptr;
    bool zeroFilled = false;
    // A second thread must get a buffer of its own that differs from the main one and starts all
    // zero, and the main thread's text must survive.
    std::thread t([&] {
        theirs = amatErrorFunction();
        zeroFilled = theirs && std::all_of(theirs, theirs + krt::kErrorTextSize, [](char c) { return c == 0; });
    });
    t.join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(zeroFilled);
    EXPECT_STREQ(mine, "main thread text");
}

TEST(ThreadData, ErrorTextPrintfTruncatesAtBufferSize) {
    std::string longName(5000, 'n');
    char* text = krt::errorTextPrintf("file \"%s\" not found", longName.c_str());
    // 5000 characters do not fit, so the text is cut to kErrorTextSize - 1 characters plus the
    // terminator.
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(krt::kErrorTextSize - 1));
}

// One row of the snapshotDue table: the request word put into basicI[13], time, stop time, buffer
// length, the name passed (null for the default), the expected result, the text expected in the
// buffer and the request word afterwards.
struct SnapshotCase {
    int request;
    double time, stop;
    unsigned length;
    const char* name;
    int due;
    const char* written;
    int requestAfter;
};

TEST(ThreadData, SnapshotDue) {
    // A request at a time before stop with 100 bytes writes the name and clears the request. At
    // time = stop or with only 99 bytes the request is kept and the buffer is left empty. A null
    // name gives the reset's finalStateFileName.
    const SnapshotCase cases[] = {
        {0, 1.0, 2.0, 100, nullptr, 0, "", 0},
        {1, 2.0, 2.0, 100, nullptr, 0, "", 1},          // at the stop time: not due, request kept
        {1, 1.0, 2.0, 99, nullptr, 0, "", 1},           // buffer too short
        {1, 1.0, 2.0, 100, nullptr, 1, "dsfinal.txt", 0},
        {1, 1.0, 2.0, 100, "snap.txt", 1, "snap.txt", 0},
    };
    for (const auto& c : cases) {
        KorvaneThreadData d{};
        korvaneSetThreadData(&d);
        korvaneResetThreadData(1);
        int basicI[20] = {};
        basicI[13] = c.request;
        // Only the integer record is read here, so the double record is null.
        setBasicStruct(nullptr, basicI);
        char buf[200] = "";
        EXPECT_EQ(snapshotDue(buf, c.length, c.time, c.stop, c.name), c.due);
        EXPECT_STREQ(buf, c.written);
        EXPECT_EQ(basicI[13], c.requestAfter);
        korvaneSetThreadData(nullptr);
    }
}

TEST(ThreadData, SnapshotNameIsCutTo99Characters) {
    KorvaneThreadData d{};
    korvaneSetThreadData(&d);
    korvaneResetThreadData(1);
    int basicI[20] = {};
    basicI[13] = 1;
    setBasicStruct(nullptr, basicI);
    std::string name(150, 'a');
    char buf[200];
    std::memset(buf, 'x', sizeof buf);
    // The buffer holds no zero byte beforehand, so strlen = 99 shows that snapshotDue wrote 99
    // characters and the terminator into the 100 bytes allowed.
    EXPECT_EQ(snapshotDue(buf, 100, 0.0, 1.0, name.c_str()), 1);
    EXPECT_EQ(std::strlen(buf), 99u);
    korvaneSetThreadData(nullptr);
}

}  // namespace
