// Text encoding: the byte-exact number layout, comments and escapes, and the
// reader's handling of declarations, comments and byte-order marks.
#include "amat_test_util.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

using namespace amattest;

namespace {

// Reference bytes for the text layout. One test compares the writer's output with them, and the
// next reads them back.
std::string golden() {
    return readBytes(std::string(KRT_TEST_SOURCE_DIR) + "/runtime/base/data/amat_golden.txt");
}

TEST(AmatText, WriterMatchesGoldenFileByteForByte) {
    std::string path = scratch("out.txt");
    AmatWriteFile w;
    // The class "Atest", version "1.0" and description "golden" are what the read-back test
    // expects to find.
    ASSERT_EQ(amatPutOpen(path.c_str(), amatText, binNormal, "Atest", "1.0", "golden", &w), 0);

    // Column-major 2 x 3: n(0,1) is index 0 + 1 * 2 = 2, holding -123, and n(1,2) is index 1 + 2 *
    // 2 = 5, holding 99.
    std::int32_t n[6] = {5, 0, -123, 12, 7, 99};
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("n", 2, 3, integerMatrix, n)), 0);
    std::int32_t wide[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("wide", 1, 8, integerMatrix, wide)), 0);

    // Column-major 3 x 3 mixing integral, large and small values: d(0,1) is index 3, holding 1e7,
    // and d(2,2) is index 8, holding -1e-3.
    double d[9] = {3, -12, 4000, 1e7, 1, 2, 2.0, 0.5, -1e-3};
    // Row comments containing a newline and a backslash exercise the escapes the writer applies to
    // comments.
    const char* comments[3] = {"first", "has\nnewline and \\ backslash", "plain"};
    ASSERT_EQ(amatPutMatrixD(&w, matrixOf("d", 3, 3, doubleMatrix, d), "\n# header of d", comments, 3),
              0);
    double lng[10];
    // Values that are not exactly representable, which must still read back bit-equal from the
    // text form.
    for (int k = 0; k < 10; ++k) lng[k] = 1.5e-3 * (k + 1);
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("long", 1, 10, doubleMatrix, lng)), 0);
    // Float matrix. 100001 sits next to 100000 and must read back as exactly that float.
    float f[7] = {1, 2.5f, -3, 1e-5f, 100000, 100001, 7};
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("f", 1, 7, realMatrix, f)), 0);
    // ncol 2 is shorter than the longest row: the declaration states 11.
    const char* t[4] = {"ab", "line1\nline2", "back\\slash", nullptr};
    ASSERT_EQ(amatPutMatrixD(&w, matrixOf("t", 4, 2, charMatrix, t), "\n# header comment", nullptr, 0),
              0);
    // A matrix with zero rows and no storage still has its declaration written.
    ASSERT_EQ(amatPutMatrix(&w, matrixOf("empty", 0, 3, doubleMatrix, nullptr)), 0);
    // The bytes are compared only after amatPutClose.
    amatPutClose(&w);

    EXPECT_EQ(readBytes(path), golden());
}

TEST(AmatText, GoldenFileReadsBackExactly) {
    std::string path = scratch("golden.txt");
    writeBytes(path, golden());
    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "Atest", "1.0", &r), 0) << errorText();
    // The description comes back as a heap string that the caller frees.
    char* descr = amatGetDescr(&r);
    EXPECT_STREQ(descr, "golden");
    std::free(descr);

    Owned n, wide, d, lng, f, t, empty;
    // Matrices are read in the order they were written, and each Owned releases its own matrix.
    for (AmatMatrix* m : {n.get(), wide.get(), d.get(), lng.get(), f.get(), t.get(), empty.get()})
        ASSERT_EQ(amatGetMatrix(&r, m), 0) << errorText();
    Owned past;
    // Once every matrix has been read, a further call returns 3.
    EXPECT_EQ(amatGetMatrix(&r, past.get()), 3);
    amatGetClose(&r);

    EXPECT_EQ(n.n(0, 1), -123);
    EXPECT_EQ(n.n(1, 2), 99);
    EXPECT_EQ(wide.n(0, 7), 8);
    EXPECT_EQ(d.d(0, 1), 1e7);
    EXPECT_EQ(d.d(2, 2), -1e-3);
    EXPECT_EQ(d.d(1, 0), -12);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(lng.d(0, k), 1.5e-3 * (k + 1));
    EXPECT_EQ(f->type, realMatrix);
    EXPECT_EQ(f.f(0, 3), 1e-5f);
    EXPECT_EQ(f.f(0, 5), 100001.0f);
    ASSERT_EQ(t->nrow, 4);
    EXPECT_STREQ(t.row(1), "line1\nline2");
    EXPECT_STREQ(t.row(2), "back\\slash");
    EXPECT_STREQ(t.row(3), "");  // text rows are all kept
    EXPECT_EQ(t->ncol, 11);
    EXPECT_EQ(empty->nrow, 0);
    EXPECT_EQ(empty->ncol, 3);
}

// A char row full of escapes is twice as long on file as in memory; the
// declared width must still let every row read back whole.
TEST(AmatText, EscapedCharRowsLongerThanNcolReadBackWhole) {
    std::string path = scratch("esc.txt");
    // 300 newlines and a final backslash. Each of these takes two characters on file, while the
    // row is 304 characters long in memory.
    std::string longRow(300, '\n');
    longRow += "end\\";
    const char* rows[2] = {"x", longRow.c_str()};
    ASSERT_EQ(amatWrite(path.c_str(), amatText, matrixOf("t", 2, 1, charMatrix, rows)), 0);
    Owned m;
    ASSERT_EQ(amatRead(path.c_str(), m.get()), 0) << errorText();
    EXPECT_STREQ(m.row(1), longRow.c_str());
    // After reading, ncol is the in-memory length, 304.
    EXPECT_EQ(m->ncol, static_cast<int>(longRow.size()));
}

TEST(AmatText, RowCommentsWithoutIndentAreWrittenAsTheyStand) {
    std::string path = scratch("rc.txt");
    AmatWriteFile w;
    // With an empty class, no version and no description, the expected file starts with just "#1".
    ASSERT_EQ(amatPutOpen(path.c_str(), amatText, binNormal, "", nullptr, nullptr, &w), 0);
    double d[2] = {1, 2};
    const char* comment[1] = {" # raw\\x"};
    // A comment is given but its count is 0. The expected bytes show it appended right after the
    // row as it stands, with its backslash not doubled and no "  #" added.
    ASSERT_EQ(amatPutMatrixD(&w, matrixOf("r", 1, 2, doubleMatrix, d), nullptr, comment, 0), 0);
    amatPutClose(&w);
    EXPECT_EQ(readBytes(path), "#1\ndouble r(1,2)\n  1  2 # raw\\x\n\n");
}

TEST(AmatText, NonFiniteAndHugeDoublesAreWrittenClampedAndReadBack) {
    std::string path = scratch("inf.txt");
    // Infinities are written as plus or minus DBL_MAX, so they read back as that finite value,
    // while 1e308 stays as it is.
    double d[4] = {INFINITY, -INFINITY, 1e308, 123456.0};
    ASSERT_EQ(amatWrite(path.c_str(), amatText, matrixOf("d", 1, 4, doubleMatrix, d)), 0);
    Owned m;
    ASSERT_EQ(amatRead(path.c_str(), m.get()), 0) << errorText();
    EXPECT_EQ(m.d(0, 0), 1.7976931348623157e308);
    EXPECT_EQ(m.d(0, 1), -1.7976931348623157e308);
    EXPECT_EQ(m.d(0, 2), 1e308);
    EXPECT_EQ(m.d(0, 3), 123456.0);
}

struct TextCase {
    const char* label;
    std::string content;
    int openCode;
    int readCode;  // of the first amatGetMatrix, when open succeeded
    const char* message;  // part of the error text
};

TEST(AmatText, ReaderCases) {
    // A UTF-8 byte-order mark before "#1" is skipped.
    const std::string bom = "\xEF\xBB\xBF";
    // Open failures (5 or 4) come from the first line, and read failures (4) come from a
    // declaration or its numbers. Sizes declared far beyond the file must fail with "shorter than
    // the data". Conversion to int rejects values that do not fit 32 bits, as well as NaN.
    const TextCase cases[] = {
        {"bom then #1", bom + "#1\ndouble a(1,2)\n 1 2\n", 0, 0, nullptr},
        {"#2", "#2\ndouble a(1,1)\n1\n", 5, 0, "\"#1\" expected, but \"#2\" found"},
        {"lone #", "#", 4, 0, "End-Of-File reached."},
        {"blank before paren", "#1\ndouble a (1,1)\n1\n", 0, 4, "Error scanning the following"},
        {"unknown type word", "#1\ninteger a(1,1)\n1\n", 0, 4, "Error scanning"},
        {"comment after row", "#1\ndouble a(2,2)\n 1 2 # note\n 3 4\n", 0, 0, nullptr},
        {"zero rows", "#1\ndouble a(0,5)\n\n", 0, 0, nullptr},
        {"zero columns", "#1\ndouble a(3,0)\n", 0, 0, nullptr},
        {"number cut by end", "#1\ndouble a(2,2)\n 1 2\n 3", 0, 4, "End-of-File reached"},
        {"bad number", "#1\ndouble a(1,2)\n 1 x\n", 0, 4, "Error when reading numeric data"},
        {"negative rows", "#1\ndouble a(-1,2)\n", 0, 4, "Wrong row dimension (= -1)"},
        {"dimension overflow", "#1\ndouble a(99999999999,2)\n", 0, 4, "Error scanning"},
        {"rows beyond file", "#1\ndouble a(2000000000,2000000000)\n1 2\n", 0, 4,
         "shorter than the data"},
        {"char rows beyond file", "#1\nchar a(1000000,2147483647)\nab\n", 0, 4,
         "shorter than the data"},
        {"int from huge value", "#1\nint a(1,2)\n 1 1e20\n", 0, 4, "32-bit integer"},
        {"int from nan", "#1\nint a(1,1)\n nan\n", 0, 4, "32-bit integer"},
        {"int truncates toward zero", "#1\nint a(1,2)\n -2.9 1.5e3\n", 0, 0, nullptr},
        {"long name", "#1\ndouble " + std::string(150, 'n') + "(1,1)\n1\n", 0, 4,
         "Error scanning"},
        {"empty", "", 5, 0, "End-Of-File reached."},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = scratch("case.txt");
        writeBytes(path, c.content);
        AmatReadFile r;
        // "NoClass" with no version, since these files carry nothing after "#1" but declarations.
        int rc = amatGetOpen(path.c_str(), "NoClass", nullptr, &r);
        EXPECT_EQ(rc, c.openCode) << errorText();
        // A matrix is read only when open succeeded, and amatGetClose pairs with that open.
        if (rc == 0) {
            Owned m;
            EXPECT_EQ(amatGetMatrix(&r, m.get()), c.readCode) << errorText();
            amatGetClose(&r);
        }
        // The message is checked whether the failure happened at open or at read.
        if (c.message) {
            EXPECT_NE(errorText().find(c.message), std::string::npos) << errorText();
        }
    }
}

TEST(AmatText, CommentsAndTruncationReadAsDocumented) {
    std::string path = scratch("c.txt");
    // Comment and blank lines before a declaration are skipped, and a "#" after a row's numbers
    // ends that row.
    writeBytes(path, "#1\n# leading comment\n\nint a(1,2)\n -2.9 1.5e3\n\n"
                     "double b(2,2)\n 1 2 # row comment\n 3 4\n");
    AmatReadFile r;
    ASSERT_EQ(amatGetOpen(path.c_str(), "NoClass", nullptr, &r), 0);
    Owned a, b;
    ASSERT_EQ(amatGetMatrix(&r, a.get()), 0) << errorText();
    ASSERT_EQ(amatGetMatrix(&r, b.get()), 0) << errorText();
    amatGetClose(&r);
    // Conversion to int truncates toward zero, so -2.9 becomes -2 and 1.5e3 becomes 1500.
    EXPECT_EQ(a.n(0, 0), -2);
    EXPECT_EQ(a.n(0, 1), 1500);
    EXPECT_EQ(b.d(0, 1), 2);
    EXPECT_EQ(b.d(1, 0), 3);
    EXPECT_EQ(b.d(1, 1), 4);
}

}  // namespace

// A text matrix reserves storage for what it has read, not for what its
// header declares: a 64 MiB file of blanks that declares 64 Mi doubles
// (512 MiB) reads to its end and reports it, within an
// address space that could not hold the declared matrix.
TEST(AmatText, StorageGrowsWithTheNumbersRead) {
    const std::string path = scratch("declared.txt");
    {
        std::ofstream out(path, std::ios::binary);
        // Declares 67108864 x 1 doubles, which is 512 MiB, far more than the file holds.
        out << "#1\ndouble a(67108864,1)\n";
        const std::string blanks(1 << 20, ' ');
        // 64 blocks of 1 MiB of blanks make the reader scan 64 MiB before reaching the only three
        // numbers.
        for (int k = 0; k < 64; ++k) out << blanks;
        out << "1 2 3\n";
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Only the child lowers its address-space limit, so the parent and later tests keep theirs.
    // The result travels back through the pipe.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // What the process maps now, plus 256 MiB: less than the declared matrix.
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        // For example, 100 MiB already mapped gives a limit of 356 MiB, below the 512 MiB that an
        // allocation of the declared size would need.
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 20);
        setrlimit(RLIMIT_AS, &limit);
        AmatReadFile r;
        std::string text = "open failed";
        if (amatGetOpen(path.c_str(), "NoClass", nullptr, &r) == 0) {
            Owned m;
            const int rc = amatGetMatrix(&r, m.get());
            text = std::to_string(rc) + " " + errorText();
            amatGetClose(&r);
        }
        (void)!write(fds[1], text.data(), text.size());
        // _exit skips the test framework and static teardown that the child inherited.
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // rfind from position 0 checks the prefix: the return code must be 4.
    EXPECT_EQ(got.rfind("4 ", 0), 0u) << got;
    EXPECT_NE(got.find("End-of-File reached"), std::string::npos) << got;
    EXPECT_EQ(got.find("allocate"), std::string::npos) << got;
}
