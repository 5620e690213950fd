// External utility functions and the file cache: directory listings, the
// lines of text files (long lines, CR LF), environment variables and the
// scanners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fmu/support/external_utilities.hpp"
#include "fmu/support/file_cache.hpp"
#include "tests/fmu/support/model_code_fixture.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

using namespace altivex;
using krt_test::scratchPath;
using krt_test::writeAll;

// Fixture for the file-utility tests: ModelCodeTest plus cache cleanup and a helper that returns
// the error report of a failing call.
class FileUtilitiesTest : public fmutest::ModelCodeTest {
protected:
    // The cache is cleared before the base teardown because readLine keeps streams open between
    // calls. A stream left by one test would otherwise still be open in the next one, which may
    // rewrite the same scratch file.
    void TearDown() override {
        fileCacheClear();
        ModelCodeTest::TearDown();
    }
    // The error text of a failing call: the report's lines after the time
    // header, joined.
    template <class F>
    std::string errorOf(F&& fn) {
        // Clearing the captured lines first means the returned text holds only this call's report.
        fmutest::capturedLines().clear();
        // A result of 1 means fn ended in a model error instead of returning. If fn returns
        // normally, this expectation fails the test.
        EXPECT_EQ(fmutest::runTrapped(fn), 1);
        // Resetting modelStatus lets a later trapped call in the same test start from a non-error
        // state.
        defaultModelData()->modelStatus = 0;
        std::string text;
        // Each line is followed by "|", so callers search the result with find instead of
        // comparing it whole.
        for (const auto& l : fmutest::capturedLines()) text += l.text + "|";
        return text;
    }
};

// Directory order depends on the filesystem, so the dims[0] names are copied out and sorted before
// any comparison.
std::vector<std::string> sorted(const StringArray& a) {
    std::vector<std::string> v(a.data, a.data + a.dims[0]);
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(FileUtilitiesTest, DirectoryListingsAndTheirErrors) {
    const std::string dir = scratchPath("listing");
    std::filesystem::create_directories(dir + "/sub");
    writeAll(dir + "/a.txt", "a");
    writeAll(dir + "/b", "");
    // d is static so that the capture-free lambdas passed to errorOf below can read it.
    static const char* d;
    d = dir.c_str();
    StringArray names{};
    const auto before = frameState();
    // The directory holds exactly three entries, so 3 is the matching count. The "." and ".."
    // entries are not among the results.
    ASSERT_EQ(fmutest::runTrapped([&] { names = readDirectoryOutputs(d, 3); }), 0);
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"a.txt", "b", "sub"}));
    // The mark is expected to sit exactly three name pointers past names.data, so the call leaves
    // nothing else on the string buffer above its result.
    EXPECT_EQ(ctx_->currentMark.place.Stringbuffer, names.data + 3);  // the result stays above the mark
    (void)before;

    struct Case {
        int nFiles;
        std::string expected;
    };
    // A count that disagrees with the real three entries fails in both directions. 2 reports more
    // files than declared, and 4 reports fewer found. Each message quotes the directory and the
    // given number.
    const Case cases[] = {
        {2, "Not possible to get file names of \"" + dir + "\":\nMore files in this directory as reported by nFiles (= 2)"},
        {4, "Not possible to get file names of \"" + dir + "\":\nLess files (= 3) found as defined by argument nNames (= 4)"},
    };
    for (const auto& c : cases) {
        // Like d, n is static because the lambda given to errorOf captures nothing.
        static int n;
        n = c.nFiles;
        EXPECT_NE(errorOf([] { readDirectoryOutputs(d, n); }).find(c.expected), std::string::npos) << c.nFiles;
    }
    static std::string missing;
    missing = dir + "/none";
    // A directory that does not exist fails with a message numbered "1:" that ends in the system's
    // text for ENOENT.
    EXPECT_NE(errorOf([] { readDirectoryOutputs(missing.c_str(), 0); })
                  .find("1: Not possible to get file names of \"" + missing + "\":\nNo such file or directory"),
              std::string::npos);

    // An empty directory: nFiles 0 succeeds.
    static std::string empty;
    empty = dir + "/sub";
    // sub was created with no entries, so a count of 0 matches and the call returns normally.
    EXPECT_EQ(fmutest::runTrapped([] { readDirectoryOutputs(empty.c_str(), 0); }), 0);
}

TEST_F(FileUtilitiesTest, DirectoryStreamsReportThroughErrno) {
    const std::string dir = scratchPath("d");
    std::filesystem::create_directories(dir);
    writeAll(dir + "/f", "x");
    struct Case {
        const char* name;
        int expectedErrno;
    };
    const std::string file = dir + "/f", missing = dir + "/missing";
    // A null name sets EFAULT. An empty name and a regular file both set ENOTDIR, and a path that
    // does not exist sets ENOENT.
    const Case cases[] = {{nullptr, EFAULT}, {"", ENOTDIR}, {file.c_str(), ENOTDIR}, {missing.c_str(), ENOENT}};
    for (const auto& c : cases) {
        EXPECT_EQ(opendirEmulation(c.name), nullptr);
        EXPECT_EQ(errno, c.expectedErrno) << (c.name ? c.name : "null");
    }
    // With a null stream, reading returns null with EFAULT, while closing and telling return -1.
    EXPECT_EQ(readdirEmulation(nullptr), nullptr);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(closedirEmulation(nullptr), -1);
    EXPECT_EQ(telldirEmulation(nullptr), -1);

    // ".", ".." and f, then null for ever.
    DirectoryStream* s = opendirEmulation(dir.c_str());
    ASSERT_NE(s, nullptr);
    std::vector<std::string> all;
    while (DirectoryEntry* e = readdirEmulation(s)) {
        // nameLength must equal the length of the NUL-terminated name.
        EXPECT_EQ(e->nameLength, std::string(e->name).size());
        all.push_back(e->name);
    }
    // End of listing leaves errno at 0, which lets a caller tell it apart from a failed read that
    // also returns null.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(readdirEmulation(s), nullptr);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{".", "..", "f"}));

    // Seeking to entry 3 makes the next read return it; the position is 4 after.
    rewinddirEmulation(s);
    std::vector<std::string> order;
    while (DirectoryEntry* e = readdirEmulation(s)) order.push_back(e->name);
    // order records the stream's own order after the rewind, so order[2] is the third entry
    // whatever the filesystem order is.
    ASSERT_EQ(order.size(), 3u);
    // Positions count from 1 here: after seeking to 3 the next read yields order[2], and the
    // position then reads 4.
    EXPECT_EQ(seekdirEmulation(s, 3), 3);
    DirectoryEntry* third = readdirEmulation(s);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->name, order[2]);
    EXPECT_EQ(telldirEmulation(s), 4);
    // Seeking past the three entries, to 9, returns 0 instead of the requested position.
    EXPECT_EQ(seekdirEmulation(s, 9), 0);
    // A negative position of -2 is rejected with -1 and EINVAL.
    EXPECT_EQ(seekdirEmulation(s, -2), -1);
    EXPECT_EQ(errno, EINVAL);
    // After seeking to -1, which also returns -1, the next read returns null.
    EXPECT_EQ(seekdirEmulation(s, -1), -1);
    EXPECT_EQ(readdirEmulation(s), nullptr);
    EXPECT_EQ(closedirEmulation(s), 0);
}

TEST_F(FileUtilitiesTest, CountLines) {
    struct Case {
        const char* content;
        int lines;
    };
    // A last line without a line feed still counts ("a\nb" gives 2), but a final line feed adds no
    // empty line ("a\n" gives 1). Each "\n" of "\n\n" ends one empty line, and a CR LF pair counts
    // once.
    const Case cases[] = {{"a\nb", 2}, {"a\n", 1}, {"", 0}, {"\n\n", 2}, {"a\r\nb\r\n", 2}};
    const std::string path = scratchPath("count.txt");
    for (const auto& c : cases) {
        writeAll(path, c.content);
        EXPECT_EQ(countLines(path.c_str()), c.lines) << c.content;
    }
}

// Lines longer than the stack buffer, CR LF endings and a last line without
// a line feed, read by readFileOutputs and line by line by readLine.
TEST_F(FileUtilitiesTest, LongCrLfLinesAreReadWhole) {
    // The lengths straddle kLineBufferSize: one line is exactly the buffer size and one is a
    // character longer, with 250 and 300 on either side. l4 ends with a bare LF, an empty CR LF
    // line follows, and l6 ends with a lone CR.
    const std::string l1(250, 'a'), l3(kLineBufferSize, 'c'), l4(kLineBufferSize + 1, 'd'), l6(300, 'f');
    const std::string text = l1 + "\r\n" + "short\r\n" + l3 + "\r\n" + l4 + "\n" + "\r\n" + l6 + "\r";
    // CRs are dropped everywhere, including the lone CR after l6. The "\r\n" right after l4's LF
    // becomes the empty fifth line.
    const std::vector<std::string> expected = {l1, "short", l3, l4, "", l6};
    static std::string path;
    path = scratchPath("lines.txt");
    writeAll(path, text);

    static StringArray all;
    ASSERT_EQ(fmutest::runTrapped([] { all = readFileOutputs(path.c_str()); }), 0);
    // readFileOutputs gives a one-dimensional array, one string per line.
    ASSERT_EQ(all.ndims, 1);
    EXPECT_EQ(std::vector<std::string>(all.data, all.data + all.dims[0]), expected);

    for (std::size_t i = 0; i < expected.size(); ++i) {
        static LineOutputs out;
        static int n;
        // Line numbers start at 1, so n = i + 1.
        n = static_cast<int>(i) + 1;
        ASSERT_EQ(fmutest::runTrapped([] { out = readLineOutputs(path.c_str(), n); }), 0);
        EXPECT_EQ(out.text, expected[i]) << n;
        // endOfFile stays 0 for every existing line, including the last one that has no line feed.
        EXPECT_EQ(out.endOfFile, 0);
    }
    static LineOutputs end;
    ASSERT_EQ(fmutest::runTrapped([] { end = readLineOutputs(path.c_str(), 7); }), 0);
    EXPECT_STREQ(end.text, "");
    EXPECT_EQ(end.endOfFile, 1);
    // Reading past the end drops the cached stream, so nothing remains in the cache.
    EXPECT_EQ(fileCacheSize(), 0);
}

// Consecutive lines come from the one cached stream: a file replaced on disk
// after line 1 is still read from the stream opened first; asking for an
// earlier line rewinds that stream, and a line beyond the end drops it.
TEST_F(FileUtilitiesTest, ReadLineKeepsItsStreamBetweenCalls) {
    const std::string path = scratchPath("cached.txt"), other = scratchPath("other.txt");
    writeAll(path, "one\ntwo\nthree\n");
    writeAll(other, "ONE\nTWO\nTHREE\nFOUR\n");
    int eof = -1;
    // The first read opens the file and leaves its stream in the cache.
    EXPECT_STREQ(readLine(path.c_str(), 1, &eof), "one");
    EXPECT_TRUE(fileCacheHasStream(path.c_str()));
    // rename swaps a different four-line file in under the same path. The cached stream still
    // reads the file opened first.
    std::filesystem::rename(other, path);
    EXPECT_STREQ(readLine(path.c_str(), 2, &eof), "two");
    EXPECT_STREQ(readLine(path.c_str(), 3, &eof), "three");
    EXPECT_STREQ(readLine(path.c_str(), 1, &eof), "one");
    EXPECT_STREQ(readLine(path.c_str(), 3, &eof), "three");
    EXPECT_STREQ(readLine(path.c_str(), 4, &eof), "");
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(fileCacheSize(), 0);
    // Now the new file is opened.
    EXPECT_STREQ(readLine(path.c_str(), 4, &eof), "FOUR");
    EXPECT_EQ(eof, 0);
    // A line number below 1 reads to the end.
    EXPECT_STREQ(readLine(path.c_str(), 0, &eof), "");
    EXPECT_EQ(eof, 1);

    static std::string missing;
    missing = scratchPath("missing.txt");
    // A file that cannot be opened fails with a message that quotes the path and ends in the
    // system's text for ENOENT.
    EXPECT_NE(errorOf([] {
                  int e;
                  readLine(missing.c_str(), 1, &e);
              }).find("Not possible to open file \"" + missing + "\" for reading:\nNo such file or directory"),
              std::string::npos);
}

TEST_F(FileUtilitiesTest, FileCacheStoresReplacesAndRemoves) {
    const std::string path = scratchPath("c.txt");
    writeAll(path, "1\n2\n3\n4\n");
    const char* name = path.c_str();
    fileCacheRemove(name);  // not cached: nothing happens
    EXPECT_EQ(fileCacheSize(), 0);
    std::FILE* first = std::fopen(name, "r");
    std::FILE* second = std::fopen(name, "r");
    // Storing a second stream under the same name leaves a single entry, as the size check shows.
    fileCacheStore(first, name, 0);
    fileCacheStore(second, name, 2);  // replaces (and closes) the first stream
    EXPECT_EQ(fileCacheSize(), 1);
    // Cached lineNumber 2 and second standing at the top: continuing skips
    // only the difference, so n = 3 lands on line 2 of that stream.
    std::FILE* f = fileCacheOpenAt(name, 3);
    // fileCacheOpenAt hands the stream to the caller and takes it out of the cache. The caller
    // keeps it until it is stored back.
    EXPECT_FALSE(fileCacheHasStream(name));
    char line[8] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "2\n");
    // Stored back with count 1, the next request for n = 0 is below that count, so the stream is
    // rewound and "1\n" is read first.
    fileCacheStore(f, name, 1);
    // n below the cached count rewinds; n negative skips to the end.
    f = fileCacheOpenAt(name, 0);
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "1\n");
    fileCacheStore(f, name, 1);
    f = fileCacheOpenAt(name, -1);
    EXPECT_EQ(std::fgetc(f), EOF);
    // After the skip to the end the stream is stored with count 4, the file's line total. Removing
    // the name afterwards leaves the cache empty.
    fileCacheStore(f, name, 4);
    fileCacheStore(std::fopen(name, "r"), nullptr, 0);  // no name: closed
    fileCacheRemove(name);
    EXPECT_EQ(fileCacheSize(), 0);
    // fileCacheClear empties the cache even with a freshly stored stream in it.
    fileCacheStore(std::fopen(name, "r"), name, 0);
    fileCacheClear();
    EXPECT_EQ(fileCacheSize(), 0);
}

TEST_F(FileUtilitiesTest, EnvironmentVariables) {
    ::unsetenv("KRT_TEST_UNDEFINED_VARIABLE");
    ::setenv("KRT_TEST_PATH_VARIABLE", "C:\\a\\b", 1);
    struct Case {
        const char* name;
        int convert;
        const char* content;
        int exist;
    };
    // An undefined variable gives empty content with exist 0. With convert 1 backslashes come back
    // as forward slashes, and with convert 0 the value is returned as set.
    const Case cases[] = {{"KRT_TEST_UNDEFINED_VARIABLE", 1, "", 0},
                          {"KRT_TEST_PATH_VARIABLE", 1, "C:/a/b", 1},
                          {"KRT_TEST_PATH_VARIABLE", 0, "C:\\a\\b", 1}};
    for (const auto& c : cases) {
        const auto before = frameState();
        const EnvironmentOutputs out = ModelicaInternal_getenv(c.name, c.convert);
        EXPECT_STREQ(out.content, c.content) << c.name;
        EXPECT_EQ(out.exist, c.exist) << c.name;
        // The function stack must be back where it was before the call.
        EXPECT_EQ(ctx_->functionStack, before.stack);
    }
    ::unsetenv("KRT_TEST_PATH_VARIABLE");
}

TEST_F(FileUtilitiesTest, Scanners) {
    struct IntCase {
        const char* text;
        int start, isUnsigned, next, value;
    };
    // Indexes start at 1, and nextIndex is the position just past the token. A failed scan returns
    // the start index with value 0. For "  42 ", two blanks are skipped, 42 is read from positions
    // 3 and 4, and next is 5. "-7" fails when unsigned. "12.5" and "3e2" fail as a whole, while
    // "+5x" reads 5 and stops at the x.
    const IntCase ints[] = {
        {"  42 ", 1, 0, 5, 42}, {"-7", 1, 1, 1, 0}, {"-7", 1, 0, 3, -7}, {"12.5", 1, 0, 1, 0},
        {"3e2", 1, 0, 1, 0},    {"x", 1, 0, 1, 0},  {"+5x", 1, 0, 3, 5},  {"", 1, 0, 1, 0},
    };
    for (const auto& c : ints) {
        const IntegerScanOutputs o = scanIntegerOutputs(c.text, c.start, c.isUnsigned);
        EXPECT_EQ(o.nextIndex, c.next) << c.text;
        EXPECT_EQ(o.value, c.value) << c.text;
    }
    struct RealCase {
        const char* text;
        int start, isUnsigned, next;
        double value;
    };
    // From start 3, "1.5e-3" spans positions 3 to 8, so next is 9. ".5" and "5." are accepted.
    // "1e", which has no exponent digits, fails as a whole. " -2E+1;" reads -20 and stops at the
    // ';' in position 7.
    const RealCase reals[] = {
        {"x=1.5e-3", 3, 0, 9, 0.0015}, {".5", 1, 0, 3, 0.5}, {"5.", 1, 0, 3, 5.0}, {"1e", 1, 0, 1, 0},
        {"-", 1, 0, 1, 0},             {"-2", 1, 1, 1, 0},   {" -2E+1;", 1, 0, 7, -20}, {"abc", 1, 0, 1, 0},
    };
    for (const auto& c : reals) {
        const RealScanOutputs o = scanRealOutputs(c.text, c.start, c.isUnsigned);
        EXPECT_EQ(o.nextIndex, c.next) << c.text;
        EXPECT_DOUBLE_EQ(o.value, c.value) << c.text;
    }
    struct TextCase {
        const char* text;
        int start, next;
        const char* result;
    };
    // "a1_b+c" stops at the '+' in position 5. A leading underscore is not accepted. Blanks before
    // "y" are skipped, so next is 4. An empty text fails with next 1.
    const TextCase identifiers[] = {{"a1_b+c", 1, 5, "a1_b"}, {"_x", 1, 1, ""}, {"  y", 1, 4, "y"}, {"", 1, 1, ""}};
    for (const auto& c : identifiers) {
        const TextScanOutputs o = scanIdentifierOutputs(c.text, c.start);
        EXPECT_EQ(o.nextIndex, c.next) << c.text;
        EXPECT_STREQ(o.text, c.result) << c.text;
    }
    // The result keeps the escape as written, a\"b, and next 7 points just past the closing quote.
    // An empty literal and an unterminated one both fail with next 1. Starting at 2 in x"y" gives
    // y, with next 5 past the end.
    const TextCase strings[] = {{"\"a\\\"b\" z", 1, 7, "a\\\"b"}, {"\"\"", 1, 1, ""},
                                {" \"open", 1, 1, ""},            {"x\"y\"", 2, 5, "y"}};
    for (const auto& c : strings) {
        const TextScanOutputs o = scanStringOutputs(c.text, c.start);
        EXPECT_EQ(o.nextIndex, c.next) << c.text;
        EXPECT_STREQ(o.text, c.result) << c.text;
    }
    // The result is the 1-based index of the first non-blank character, here the x at 4.
    EXPECT_EQ(skipWhiteSpace(" \t x", 1), 4);
    EXPECT_EQ(digitRunLength("123x", 1), 3);
    // Started on the 'x', the run is empty.
    EXPECT_EQ(digitRunLength("123x", 4), 0);
    char path[] = "a\\b\\c";
    // slashify rewrites the buffer in place.
    slashify(path);
    EXPECT_STREQ(path, "a/b/c");
    int ms, sec, min, hour, mday, mon, year;
    localTimeParts(&ms, &sec, &min, &hour, &mday, &mon, &year);
    // The values come from the current local time, so only ranges are checked. The month counts
    // from 1.
    EXPECT_TRUE(ms >= 0 && ms < 1000 && mon >= 1 && mon <= 12 && year >= 2000);
}

}  // namespace
