/*
 * Checks that the krt C-locale wrappers print and scan numbers with a decimal point while the
 * process locale uses a decimal comma. It also checks that they keep snprintf's return and
 * truncation rules, that their character classes ignore the locale, and that getCLocale hands
 * every thread one shared locale. The fixture switches the whole process locale in SetUp and
 * restores the saved name in TearDown.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/clocale.hpp"

namespace {

// Runs the body with the process locale switched to one with a decimal comma.
class DecimalCommaLocale : public testing::Test {
protected:
    void SetUp() override {
        // The name is copied into a string because the pointer setlocale returns may be
        // overwritten by the next setlocale call.
        previous_ = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            // Under CI a missing locale is a failure; elsewhere the test is skipped.
            if (std::getenv("CI")) FAIL() << "locale de_DE.UTF-8 is not installed";
            GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
        }
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        // Guards against a locale that exists but still prints a decimal point.
        ASSERT_STREQ(probe, "0,5");  // the locale really uses a comma
    }
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

private:
    std::string previous_;
};

TEST_F(DecimalCommaLocale, FormattingUsesDecimalPoint) {
    char buf[64];
    // 26 is the printed length: 3 + 1 + 8 + 1 + 13.
    EXPECT_EQ(krt::sprintfC(buf, "%g|%.3f|%e", 0.5, 1234.5, -2.5e-7), 26);
    EXPECT_STREQ(buf, "0.5|1234.500|-2.500000e-07");
    krt::snprintfC(buf, sizeof buf, "%.17g", 0.1);
    EXPECT_STREQ(buf, "0.10000000000000001");
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    krt::fprintfC(f, "%g %g\n", 0.5, 1.25);
    std::rewind(f);
    char line[32] = "";
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "0.5 1.25\n");
    std::fclose(f);
}

TEST_F(DecimalCommaLocale, ScanningReadsDecimalPoint) {
    double d = 0;
    EXPECT_EQ(krt::sscanfLg("  0.5", &d), 1);
    EXPECT_EQ(d, 0.5);
    int i = 0;
    EXPECT_EQ(krt::sscanfD(" -17", &i), 1);
    EXPECT_EQ(i, -17);
    // Parsing stops at the first non-digit.
    EXPECT_EQ(krt::atoiC("42abc"), 42);
    EXPECT_EQ(krt::strtodC("1.5e3", nullptr), 1500.0);
    FILE* f = std::tmpfile();
    std::fputs(" 0.5\n\t2.25 1e-3", f);
    std::rewind(f);
    double a = 0, b = 0;
    float c = 0;
    // Consecutive reads share the stream position, skipping the newline and tab between the
    // numbers.
    EXPECT_EQ(krt::fscanfLg(f, &a), 1);
    EXPECT_EQ(krt::fscanfLg(f, &b), 1);
    EXPECT_EQ(krt::fscanfG(f, &c), 1);
    EXPECT_EQ(a, 0.5);
    EXPECT_EQ(b, 2.25);
    EXPECT_FLOAT_EQ(c, 1e-3f);
    std::fclose(f);
    int n = 0, m = 0;
    double x = 0;
    char word[8] = "";
    // %7s leaves room for the terminating NUL in word[8].
    EXPECT_EQ(krt::sscanfC4("3 4 0.25 abc", "%d %d %lg %7s", &n, &m, &x, word), 4);
    EXPECT_EQ(x, 0.25);
    EXPECT_STREQ(word, "abc");
}

TEST_F(DecimalCommaLocale, WrittenThenReadRoundTripsExactly) {
    // 17 significant digits let each double read back exactly, the subnormal 5e-324 included.
    const double values[] = {0.1, -1e300, 5e-324, 123456789.123456789, 2.0 / 3.0};
    for (double v : values) {
        char buf[64];
        krt::snprintfC(buf, sizeof buf, "%.17g", v);
        double back = 0;
        ASSERT_EQ(krt::sscanfLg(buf, &back), 1) << buf;
        EXPECT_EQ(back, v) << buf;
    }
}

TEST(CLocale, CharacterClasses) {
    // -1 is EOF. The loop covers it and every unsigned char value.
    for (int c = -1; c < 256; ++c) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        EXPECT_EQ(krt::isspaceC(c) != 0, space) << c;
        EXPECT_EQ(krt::isdigitC(c) != 0, c >= '0' && c <= '9') << c;
        EXPECT_EQ(krt::isalphaC(c) != 0, (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
    }
    EXPECT_EQ(krt::isspaceC(-100), 0);  // a negative char value is not a class member
    EXPECT_EQ(krt::isalphaC(1000), 0);
}

TEST(CLocale, SharedLocaleIsCreatedOnceAcrossThreads) {
    std::vector<locale_t> seen(8);
    std::vector<std::thread> threads;
    // Eight threads ask at the same time, and all must get the same non-null handle.
    for (auto& s : seen) threads.emplace_back([&s] { s = krt::getCLocale(); });
    for (auto& t : threads) t.join();
    for (auto s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_NE(seen[0], static_cast<locale_t>(0));
}

TEST(CLocale, BoundedFormattingTruncates) {
    char buf[8];
    int n = krt::snprintfC(buf, sizeof buf, "%s", "0123456789");
    // As with snprintf, the return is the untruncated length 10, while buf keeps 7 characters and
    // the NUL.
    EXPECT_EQ(n, 10);
    EXPECT_STREQ(buf, "0123456");
}

}  // namespace
