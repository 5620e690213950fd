/*
 * Tests for the message routines: what aprint, aprintLine and the model-run helpers hand to a
 * message callback, write to a log file and echo to standard output. Each test makes its own
 * KorvaneThreadData current through Instance, which optionally installs collect so every delivered
 * piece of text lands in a per-instance vector. A header frame ("... Warning/Error message from
 * NAME") surrounds kinds 1 and 2, while kind 0 passes through bare. Log files go under the test
 * binary directory, and each test that creates one removes it at its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"

namespace {

// Defaulted equality lets whole vectors of captured messages be compared against an expected list
// in one EXPECT_EQ.
struct Message {
    int kind;
    std::string text;
    bool operator==(const Message&) const = default;
};

// The callback has no context argument, so the destination vector is found through this per-thread
// pointer; while it is null, collected text is dropped.
thread_local std::vector<Message>* t_collected = nullptr;

// Returns 7 so that CallbackReceivesWarningAsHeaderTextAndNewline can check that aprint hands back
// the callback's result.
int collect(int kind, const char* text) {
    if (t_collected) t_collected->push_back({kind, text});
    return 7;
}

// An instance made current for one test, with an optional collecting callback.
class Instance {
public:
    // The order is: make the instance current, reset it with the given noLog flag, then install
    // the callback and point t_collected at this object's vector.
    explicit Instance(bool withCallback, int noLog = 0) {
        korvaneSetThreadData(&data_);
        korvaneResetThreadData(noLog);
        if (withCallback) {
            data_.messageCallback = &collect;
            t_collected = &messages_;
        }
    }
    // The log is closed while the instance is still current; t_collected is cleared so a later
    // collect call cannot write into this destroyed vector.
    ~Instance() {
        aprintClose(0);
        t_collected = nullptr;
        korvaneSetThreadData(nullptr);
    }
    KorvaneThreadData& data() { return data_; }
    std::vector<Message>& messages() { return messages_; }

private:
    KorvaneThreadData data_{};
    std::vector<Message> messages_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempPath(const char* name) {
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    return std::string(KRT_TEST_BINARY_DIR) + "/" + name + "_" + std::to_string(::getpid());
}

TEST(Messages, NothingWithoutCurrentInstance) {
    korvaneSetThreadData(nullptr);
    EXPECT_EQ(aprint(2, "x"), 0);
    EXPECT_EQ(aprintLine(0, "x"), 0);
}

TEST(Messages, ErrorBeforeInitGoesNowhereButCallbackSeesPlaceholderName) {
    {
        Instance inst(false);
        testing::internal::CaptureStdout();
        EXPECT_EQ(aprint(2, "lost"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    Instance inst(true);
    aprint(2, "boom");
    std::vector<Message> expected = {{2, "\n... Error message from ?????\n"}, {2, "boom"}, {2, "\n"}};
    EXPECT_EQ(inst.messages(), expected);
}

TEST(Messages, CallbackReceivesWarningAsHeaderTextAndNewline) {
    Instance inst(true);
    aprintInit("/opt/bin/simprog", "nolog");
    EXPECT_EQ(aprint(1, "careful"), 7);
    std::vector<Message> expected = {{1, "\n... Warning message from simprog\n"}, {1, "careful"}, {1, "\n"}};
    EXPECT_EQ(inst.messages(), expected);
    inst.messages().clear();
    // Kind 0 gets neither a header nor a closing newline message, so exactly one message arrives.
    aprint(0, "info");
    EXPECT_EQ(inst.messages(), (std::vector<Message>{{0, "info"}}));
}

TEST(Messages, NoLogFlagStillFeedsCallback) {
    // The second argument sets the reset's noLog flag; the callback still gets the line.
    Instance inst(true, 1);
    aprintLine(0, "still here");
    EXPECT_EQ(inst.messages().size(), 1u);
}

TEST(Messages, InitWithNologOpensNothingAndUsesBaseName) {
    Instance inst(false);
    struct Case {
        const char* program;
        const char* base;
    } cases[] = {{"C:\\models\\sim.exe", "sim.exe"}, {"/usr/local/bin/prog", "prog"}, {"prog", "prog"}, {"a/b\\c", "c"}};
    for (const auto& c : cases) {
        EXPECT_EQ(aprintInit(c.program, "nolog"), 0);
        EXPECT_STREQ(aprintGetName(), c.base);
        EXPECT_EQ(aprintGetStream(), nullptr);
    }
    // A null log name also opens nothing and returns 0.
    EXPECT_EQ(aprintInit("prog", nullptr), 0);
}

TEST(Messages, LogFileHeaderAndFramesAreExact) {
    const std::string path = tempPath("dslog.txt");
    {
        Instance inst(false);
        // aprintInit returns 1 once it has opened the named log file.
        ASSERT_EQ(aprintInit("/tmp/dir/prog", path.c_str()), 1);
        testing::internal::CaptureStdout();
        aprint(1, "w text");
        aprint(2, "e text");
        aprint(0, "plain\n");
        std::string echoed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(echoed,
                  "\n... Warning message from prog\nw text\n\n... Error message from prog\ne text\nplain\n");
    }
    std::string log = readFile(path);
    std::istringstream lines(log);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_EQ(first, "Log-file of program /tmp/dir/prog");
    // "(generated: Sat Dec 12 13:48:27 2026)"
    ASSERT_GE(second.size(), 14u);
    EXPECT_EQ(second.substr(0, 12), "(generated: ");
    EXPECT_EQ(second.back(), ')');
    // 12 characters of "(generated: ", 24 of calendar text without its newline, and the closing
    // parenthesis make 37.
    EXPECT_EQ(second.size(), 12u + 24u + 1u);
    EXPECT_EQ(third, "");
    // The body starts after the first line, the second line and three newlines, one of which is
    // the empty third line.
    std::string body = log.substr(first.size() + second.size() + 3);
    EXPECT_EQ(body, "\n... Warning message from prog\nw text\n\n... Error message from prog\ne text\nplain\n");
    std::remove(path.c_str());
}

// The day of the month is blank-padded as in the calendar text of the C
// library ("Dec  5"), not zero-padded.
TEST(Messages, CalendarTextPadsTheDayWithABlank) {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // tm_mon is zero-based, so 11 is December; timegm reads the fields as UTC.
    std::tm day{};
    day.tm_year = 2026 - 1900;
    day.tm_mon = 11;
    day.tm_mday = 5;
    day.tm_hour = 9;
    day.tm_min = 4;
    day.tm_sec = 3;
    const std::time_t when = timegm(&day);
    char text[64];
    krt::calendarText(when, text, sizeof text);
    EXPECT_STREQ(text, "Sat Dec  5 09:04:03 2026");
    char reference[64];
    std::tm utc{};
    ASSERT_NE(gmtime_r(&when, &utc), nullptr);
    ASSERT_NE(asctime_r(&utc, reference), nullptr);
    // asctime_r ends its text with a newline and calendarText does not, so one is appended before
    // comparing.
    EXPECT_EQ(std::string(text) + "\n", reference);
    // The saved TZ is restored, or unset if there was none, so later tests see the original zone.
    if (oldTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// Every text is in the log file as soon as it is written: a run that is
// killed keeps its log up to that moment.
TEST(Messages, EveryTextReachesTheLogFileWhenWritten) {
    const std::string path = tempPath("flushed.txt");
    {
        Instance inst(false);
        ASSERT_EQ(aprintInit("prog", path.c_str()), 1);
        testing::internal::CaptureStdout();
        aprint(0, "first line\n");
        // The file is read while the instance is still open, so the text must already be flushed,
        // not just buffered.
        EXPECT_TRUE(readFile(path).find("Log-file of program prog\n") == 0) << readFile(path);
        EXPECT_NE(readFile(path).find("first line\n"), std::string::npos);
        // After aprintShare, lines written to the log carry the "prog | " prefix.
        aprintShare();
        aprint(2, "shared\n");
        EXPECT_NE(readFile(path).find("prog | shared\n"), std::string::npos) << readFile(path);
        testing::internal::GetCapturedStdout();
    }
    std::remove(path.c_str());
}

// A log that is a standard stream is not echoed to standard output again.
TEST(Messages, LogOnStandardErrorIsNotEchoed) {
    Instance inst(false);
    // The log streams are set by hand to stderr, which aprint recognises as a standard stream.
    inst.data().log.normalStream = stderr;
    inst.data().log.errorStream = stderr;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    aprint(0, "once\n");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "once\n");
}

TEST(Messages, SharedPrefixMarksEveryLineAndDoesNotEcho) {
    const std::string path = tempPath("shared.txt");
    {
        Instance inst(false);
        ASSERT_EQ(aprintInit("bin/sim", path.c_str()), 1);
        aprintShare();
        testing::internal::CaptureStdout();
        // Each line of the text gets its own "sim | " prefix, and shared output is not echoed to
        // standard output.
        aprintLine(0, "one\ntwo\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    std::string log = readFile(path);
    EXPECT_NE(log.find("\n\nsim | one\nsim | two\n"), std::string::npos) << log;
    // The log ends right after the last prefixed line, with nothing written after it.
    EXPECT_EQ(log.substr(log.size() - 4), "two\n");
    std::remove(path.c_str());
}

TEST(Messages, ModelRunMessageKinds) {
    Instance inst(true);
    int hookCalls = 0;
    // A lambda converted to a plain function pointer cannot capture, so the counter is reached
    // through a static pointer.
    static int* s_hookCalls;
    s_hookCalls = &hookCalls;
    inst.data().interface.errorHook = [] { ++*s_hookCalls; };
    krt::KorvaneMessageError("failed");
    EXPECT_EQ(inst.messages(), (std::vector<Message>{{2, "failed"}}));
    EXPECT_EQ(hookCalls, 1);
    inst.messages().clear();
    KorvaneMessageKorvaneSev(1, "sev");
    krt::KorvaneMessageReal("x =", 0.5);
    krt::KorvaneMessageInt("n =", 42);
    const double v[] = {1.0, 2.5, -3.0};
    krt::KorvaneMessageVector("v", v, 3);
    std::vector<Message> expected = {
        {1, "sev"}, {0, "x = 0.5"}, {0, "n = 42"}, {0, "v = {1, 2.5, -3}"}};
    EXPECT_EQ(inst.messages(), expected);
}

TEST(Messages, WithoutCallbackErrorGetsHeaderAndSevDoesNot) {
    const std::string path = tempPath("sev.txt");
    {
        Instance inst(false);
        ASSERT_EQ(aprintInit("prog", path.c_str()), 1);
        testing::internal::CaptureStdout();
        KorvaneMessageKorvaneSev(2, "no header");
        krt::KorvaneMessageError("with header");
        KorvaneMessageKorvane("info");
        testing::internal::GetCapturedStdout();
    }
    std::string log = readFile(path);
    // KorvaneMessageKorvaneSev with kind 2 writes the text without the error header, which only
    // KorvaneMessageError adds.
    EXPECT_NE(log.find("\n\nno header\n\n... Error message from prog\nwith header\n\ninfo\n"), std::string::npos)
        << log;
    std::remove(path.c_str());
}

TEST(Messages, F77TextIsCutAt998Characters) {
    Instance inst(true);
    std::string longText(5000, 'a');
    // 5000 characters come back as 998 plus a newline, in one message.
    disstr_(longText.c_str(), static_cast<ftnlen>(longText.size()));
    ASSERT_EQ(inst.messages().size(), 1u);
    EXPECT_EQ(inst.messages()[0].text, std::string(998, 'a') + "\n");
    inst.messages().clear();
    const int kind = 0;
    // The length 5 includes the embedded NUL; the text ends there.
    aprintf77_(&kind, "ab\0cd", 5);  // stops at the NUL
    EXPECT_EQ(inst.messages()[0].text, "ab\n");
}

TEST(Messages, LongProgramNameAndLabelsAreTruncatedNotOverflowed) {
    Instance inst(true);
    std::string name(3000, 'p');
    aprintInit(name.c_str(), "nolog");
    aprint(1, "x");
    ASSERT_EQ(inst.messages().size(), 3u);
    // A 3000-character name gives a 511-character header, the longest header allowed.
    EXPECT_EQ(inst.messages()[0].text.size(), 511u);
    inst.messages().clear();
    std::string label(500, 'l');
    krt::KorvaneMessageReal(label.c_str(), 1.0);
    // The label keeps its first 160 characters, followed by a blank and the value.
    EXPECT_EQ(inst.messages()[0].text, std::string(160, 'l') + " 1");
    inst.messages().clear();
    std::vector<double> many(1000, 123456.0);
    krt::KorvaneMessageVector("v", many.data(), static_cast<int>(many.size()));
    // The vector text of 1000 values is capped at 1999 characters.
    EXPECT_EQ(inst.messages()[0].text.size(), 1999u);
}

TEST(Messages, TwoThreadsWithOwnInstancesSeeOnlyTheirOwnMessages) {
    // Each thread makes its own instance current: 200 info messages plus the three-part error
    // frame give 203 messages.
    auto worker = [](const std::string& tag, std::vector<Message>* out, char** errorBuffer) {
        KorvaneThreadData data{};
        korvaneSetThreadData(&data);
        korvaneResetThreadData(0);
        data.messageCallback = &collect;
        t_collected = out;
        aprintInit(tag.c_str(), "nolog");
        for (int i = 0; i < 200; ++i) KorvaneMessageKorvane((tag + std::to_string(i)).c_str());
        aprint(2, tag.c_str());
        *errorBuffer = amatErrorFunction();
        aprintClose(0);
        t_collected = nullptr;
        korvaneSetThreadData(nullptr);
    };
    std::vector<Message> a, b;
    char *bufA = nullptr, *bufB = nullptr;
    std::thread ta(worker, "alpha", &a, &bufA), tb(worker, "beta", &b, &bufB);
    ta.join();
    tb.join();
    ASSERT_EQ(a.size(), 203u);
    ASSERT_EQ(b.size(), 203u);
    for (const auto& m : a) EXPECT_EQ(m.text.find("beta"), std::string::npos);
    for (const auto& m : b) EXPECT_EQ(m.text.find("alpha"), std::string::npos);
    // Index 200 is the error header, because the info messages take indices 0 to 199.
    EXPECT_EQ(a[200].text, "\n... Error message from alpha\n");
    EXPECT_EQ(b[200].text, "\n... Error message from beta\n");
    EXPECT_NE(bufA, bufB);
}

// Printers of the equation solvers.
TEST(Messages, PrinterLines) {
    Instance inst(true);
    const double five[] = {1, 2, 3, 4, 5};
    const double seven[] = {1, 2, 3, 4, 5, 6, 7};
    int n5 = 5, n7 = 7, n0 = 0;
    // The name arrives with its length and trailing blanks are dropped; five values fit one line,
    // and seven wrap after the fifth onto a continuation line indented by two blanks.
    krt::printNameVector(0, "x   ", five, &n5, 4);
    krt::printNameVector(0, "x   ", seven, &n7, 4);
    krt::printNameVector(0, "empty", nullptr, &n0, 5);
    // With a count of zero the braces are empty, and the line starts with three blanks.
    krt::printIndentedVector(0, "y", five, &n0, 1, 3);
    krt::printNameInteger(0, "count   ", 3, 8);
    // The unit "s    " loses its trailing blanks and follows the value directly.
    krt::printNameRealUnit("h", 0.25, "s    ", 1, 5);
    krt::printTrimmed("abc   ", 6);
    std::vector<Message> expected = {
        {0, "x{ 1, 2, 3, 4, 5 }"},
        {0, "x{ 1, 2, 3, 4, 5,"},
        {0, "  6, 7 }"},
        {0, "empty{ }"},
        {0, "   y{ }"},
        {0, "count 3"},
        {0, "h 0.25s"},
        {0, "abc"},
    };
    EXPECT_EQ(inst.messages(), expected);
    inst.messages().clear();
    krt::printToKind(2, "err");
    // printToKind sends the text and then a separate newline message under the same kind.
    EXPECT_EQ(inst.messages(), (std::vector<Message>{{2, "err"}, {2, "\n"}}));
}

TEST(Messages, CopyTrimmed) {
    char out[8];
    // The return value is the copied length; an all-blank source keeps one character, and an
    // 8-byte destination takes at most 6.
    EXPECT_EQ(krt::copyTrimmed("abc  ", 5, out, 8), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(krt::copyTrimmed("     ", 5, out, 8), 1);  // keeps one character
    EXPECT_STREQ(out, " ");
    EXPECT_EQ(krt::copyTrimmed("abcdefghij", 10, out, 8), 6);  // destination size - 2
    EXPECT_STREQ(out, "abcdef");
}

TEST(Messages, CloseKeepsCallersStreamOpen) {
    Instance inst(false);
    const std::string path = tempPath("own.txt");
    ASSERT_EQ(aprintInit("prog", path.c_str()), 1);
    FILE* callers = std::tmpfile();
    inst.data().log.normalStream = callers;
    inst.data().log.errorStream = callers;
    // aprintClose closes the file it opened and clears ownedLogFile, but leaves the caller's
    // stream open, as the fputs below shows.
    aprintClose(0);
    EXPECT_EQ(inst.data().log.ownedLogFile, nullptr);
    EXPECT_GE(std::fputs("still open", callers), 0);
    std::fclose(callers);
    std::remove(path.c_str());
}

}  // namespace
