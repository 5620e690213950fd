// Strings of model code: allocation in the thread's character buffer, the
// conversions to String and the static copies.
#include <cstring>
#include <string>

#include "fmu/support/model_strings.hpp"
#include "tests/fmu/support/model_code_fixture.hpp"

namespace {

using fmutest::runTrapped;

class StringsTest : public fmutest::ModelCodeTest {};

// Successful conversions, each inside a generated function's frame: the
// frame's stack and marks are as before afterwards.
TEST_F(StringsTest, ConversionsGiveTheFormattedText) {
    FunctionNameNode outer{"Outer.f", nullptr};
    ctx_->functionStack = &outer;
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the case lambdas captures anything.
        const char* (*convert)();
        const char* expected;
    };
    const Case cases[] = {
        {"integer right", [] { return StringOfInteger(42, 0, 5); }, "   42"},
        {"integer left", [] { return StringOfInteger(42, 1, 5); }, "42   "},
        {"integer negative width", [] { return StringOfInteger(7, 0, -3); }, "7  "},
        {"integer digits", [] { return StringOfIntegerDigits(42, 6, 4); }, "  0042"},
        {"boolean false", [] { return StringOfBoolean(0, 0, 0); }, "false"},
        {"boolean left", [] { return StringOfBoolean(5, 1, 6); }, "true  "},
        {"real 0.1", [] { return StringOfReal(0.1, 0, 0, 6); }, "0.1"},
        {"real 1e20", [] { return StringOfReal(1e20, 0, 0, 6); }, "1e+20"},
        {"real default", [] { return StringOfRealDefault(2.0 / 3.0, 1, 10); }, "0.666667  "},
        {"real width", [] { return StringOfRealWidth(-1.5, 6, 3); }, "  -1.5"},
        {"real widest", [] { return StringOfReal(0.25, 0, 39, 39); }, "                                   0.25"},
        {"format f", [] { return StringOfRealFormat(3.14159, "8.3f"); }, "   3.142"},
        {"format left e", [] { return StringOfRealFormat(3.14159, "-10.2e"); }, "3.14e+00  "},
        {"format flags", [] { return StringOfRealFormat(2.0, "+#08.1F"); }, "+00002.0"},
        {"format G", [] { return StringOfRealFormat(1e-7, "G"); }, "1E-07"},
        {"format 99 wide", [] { return StringOfRealFormat(1.0, "99g"); }, nullptr},
        {"concat", [] { return StringConcat("ab", "cde"); }, "abcde"},
    };
    // For each case: take a snapshot of the frame, run the conversion under the trap, compare the
    // text, check that the frame's stack and marks came back, and check where the result lies.
    for (const Case& c : cases) {
        const auto before = frameState();
        const char* out = nullptr;
        // A result of 0 means the conversion ended without an error. The ASSERT stops the whole
        // test at the first case that traps.
        ASSERT_EQ(runTrapped([&] { out = c.convert(); }), 0) << c.what;
        if (c.expected) {
            EXPECT_STREQ(out, c.expected) << c.what;
        }
        expectFrameKept(before, c.what);
        EXPECT_GE(out, ctx_->simplestring) << c.what;  // the result lies in the character buffer
        // The result also lies below the current mark, so it is inside the part of the buffer
        // already taken.
        EXPECT_LT(out, ctx_->stringmark) << c.what;
    }
    EXPECT_EQ(std::strlen(StringOfRealFormat(1.0, "99g")), 99u);
    // Successful conversions send no message lines.
    EXPECT_TRUE(lines().empty());
    ctx_->functionStack = nullptr;
}

// Each failure(...) text is compared with failed(message, condition). An empty message stands for
// a bare condition check.
TEST_F(StringsTest, WidthPrecisionAndFormatChecksEndTheEvaluation) {
    const std::string widthAndPrecision = failed("", "precision<40 && minwidth<40");
    const std::string width = failed("", "minwidth<40");
    const std::string tooLong = failed("", "buf[99]=='\\0'");
    auto badFormat = [](const char* f) {
        return failed(std::string("Invalid format \"") + f + "\" for a Real",
                      "format is [flags][width][.precision] and one of e, E, f, F, g, G");
    };
    EXPECT_EQ(failure([] { StringOfReal(1.0, 0, 0, 40); }), widthAndPrecision);
    EXPECT_EQ(failure([] { StringOfReal(1.0, 0, 40, 6); }), widthAndPrecision);
    // A width of -40 fails just like 40, so left-aligned widths have the same limit.
    EXPECT_EQ(failure([] { StringOfRealWidth(1.0, -40, 6); }), widthAndPrecision);
    EXPECT_EQ(failure([] { StringOfIntegerDigits(1, 0, 40); }), widthAndPrecision);
    // The Integer and Boolean forms check only the width, so their report names only minwidth.
    EXPECT_EQ(failure([] { StringOfInteger(1, 0, 40); }), width);
    EXPECT_EQ(failure([] { StringOfBoolean(1, 1, 1000000); }), width);
    // Results of 100 characters or more, however large the value.
    EXPECT_EQ(failure([] { StringOfRealFormat(1.0, ".99e"); }), tooLong);
    // Under f with default precision, 1e300 has 301 integer digits before the decimals, far beyond
    // 99 characters.
    EXPECT_EQ(failure([] { StringOfRealFormat(1e300, "f"); }), tooLong);
    // -1e40 with .60f gives sign, 41 digits, the point and 60 decimals: 103 characters.
    EXPECT_EQ(failure([] { StringOfRealFormat(-1e40, ".60f"); }), tooLong);
    // Anything but flags, width, precision and one Real conversion.
    for (const char* f : {"d", "s", "8.3", "", "%f", "ff", "8.3lf", "f%n", "100f", ".100e", "8.3.1f", "*f", "f "})
        EXPECT_EQ(failure([f] { StringOfRealFormat(1.0, f); }), badFormat(f)) << f;
}

TEST_F(StringsTest, EnumerationNamesAreCheckedAndLongNamesKeptWhole) {
    // These are static so the capture-free lambdas passed to failure can reach them.
    static char first[] = "red";
    static char second[] = "green";
    static char* names[] = {first, second};
    static std::int32_t two[] = {2};
    static std::int32_t oneByTwo[] = {1, 2};
    // The vector holds two names. The matrix is 1 x 2 over the same names, so its two dimensions
    // fail the ndims==1 part of the check.
    static const StringArray vector{1, two, names};
    static const StringArray matrix{2, oneByTwo, names};
    const char* out = nullptr;
    ASSERT_EQ(runTrapped([&] { out = StringOfEnumeration(2, 0, 0, vector); }), 0);
    EXPECT_STREQ(out, "green");
    EXPECT_NE(out, second);  // a copy
    EXPECT_STREQ(StringOfEnumeration(1, 0, 6, vector), "   red");
    EXPECT_STREQ(StringOfEnumeration(1, 1, 6, vector), "red   ");

    // Index 3 is past the two names, index 0 is below 1, and the matrix has two dimensions; all
    // three give this one report.
    const std::string names3 = failed("", "names.ndims==1 && x>=1 && x<=names.dims[0]");
    EXPECT_EQ(failure([] { StringOfEnumeration(3, 0, 0, vector); }), names3);
    EXPECT_EQ(failure([] { StringOfEnumeration(0, 0, 0, vector); }), names3);
    EXPECT_EQ(failure([] { StringOfEnumeration(1, 0, 0, matrix); }), names3);
    // The width is checked first.
    EXPECT_EQ(failure([] { StringOfEnumeration(3, 0, 40, vector); }), failed("", "minwidth<40"));

    // A name longer than any formatting buffer comes back whole.
    static std::string longName(3000, 'n');
    // data() gives a writable char*, matching the element type of the names array.
    static char* longNames[] = {longName.data()};
    static std::int32_t one[] = {1};
    static const StringArray longVector{1, one, longNames};
    // Width 39 is the largest allowed, yet the 3000-character name is neither cut nor padded.
    ASSERT_EQ(runTrapped([&] { out = StringOfEnumeration(1, 1, 39, longVector); }), 0);
    EXPECT_EQ(std::string(out), longName);
}

TEST_F(StringsTest, CharacterBufferKeepsItsLastCharacter) {
    char* start = ctx_->stringmark;
    // 9998 characters and the terminator fit, 9999 do not.
    char* s = nullptr;
    // From the mark at start, N-2 characters plus the terminator take N-1 bytes of an N-character
    // buffer, leaving the mark at Endsimplestring-1.
    ASSERT_EQ(runTrapped([&] { s = allocString(altivex::kCharBufferSize - 2); }), 0);
    EXPECT_EQ(s, start);
    // The new string starts out empty.
    EXPECT_EQ(s[0], '\0');
    EXPECT_EQ(ctx_->stringmark, ctx_->Endsimplestring - 1);
    // Releases the allocation, so the mark is back at start for the failing requests.
    resetMarks();
    const std::string noRoom = failed("Room to allocate string", "stringmark+len+1<Endsimplestring");
    EXPECT_EQ(failure([] { allocStringChars(altivex::kCharBufferSize - 1); }), noRoom);
    EXPECT_EQ(ctx_->stringmark, start);  // nothing taken
    // A negative length is refused with the same report, and nothing is taken.
    EXPECT_EQ(failure([] { allocStringChars(-5); }), noRoom);
    EXPECT_EQ(ctx_->stringmark, start);

    // The form with a null answer instead of the error.
    EXPECT_EQ(allocStringOrNull(altivex::kCharBufferSize - 1), nullptr);
    // A length far above the buffer size also gives null, not an error.
    EXPECT_EQ(allocStringOrNull(0xffffffffu), nullptr);
    EXPECT_EQ(ctx_->stringmark, start);
    EXPECT_EQ(allocStringOrNull(altivex::kCharBufferSize - 2), start);
}

TEST_F(StringsTest, ConcatenationTakesExactlyItsLength) {
    char* start = ctx_->stringmark;
    // Even an empty result takes one byte, its terminator.
    const char* empty = StringConcat("", "");
    EXPECT_EQ(empty, start);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(ctx_->stringmark, start + 1);
    const char* both = StringConcat("Limits (=", StringOfRealDefault(1.5, 0, 0));
    EXPECT_STREQ(both, "Limits (=1.5");
    // Two texts that together exceed the buffer fail without touching it.
    static std::string half(altivex::kCharBufferSize / 2, 'h');
    char* before = ctx_->stringmark;
    EXPECT_EQ(failure([] { StringConcat(half.c_str(), half.c_str()); }),
              failed("Room to allocate string", "stringmark+len+1<Endsimplestring"));
    EXPECT_EQ(ctx_->stringmark, before);
}

TEST_F(StringsTest, StaticCopiesOutliveTheMarks) {
    static char literal[] = "literal";
    const char* staticBefore = getStaticStringMark();
    // A string outside the character buffer comes back unchanged and takes no static space.
    EXPECT_EQ(copyStringToStatic(literal), literal);
    EXPECT_EQ(getStaticStringMark(), staticBefore);

    char* temporary = const_cast<char*>(StringConcat("kept ", "text"));
    char* copy = copyStringToStatic(temporary);
    EXPECT_NE(copy, temporary);
    EXPECT_EQ(copy, staticBefore);
    // The mark advances by the 9 characters of "kept text" plus its terminator: 10 bytes.
    EXPECT_EQ(getStaticStringMark(), staticBefore + std::strlen("kept text") + 1);
    resetMarks();
    // After the reset, this concatenation reuses the buffer region where "kept text" was, yet the
    // static copy keeps its text.
    StringConcat("overwrite", "s the buffer");
    EXPECT_STREQ(copy, "kept text");

    // An array: its buffer strings are moved, the literal stays; the
    // descriptor keeps its dims and data.
    static std::int32_t two[] = {2};
    static char* elements[2];
    elements[0] = const_cast<char*>(StringConcat("a", "b"));
    elements[1] = literal;
    const StringArray a{1, two, elements};
    // The elements array is rewritten in place. The returned descriptor points at the same dims
    // and data.
    const StringArray s = StringArrayToStatic(a);
    EXPECT_EQ(s.data, a.data);
    EXPECT_EQ(s.dims, a.dims);
    EXPECT_EQ(s.ndims, 1);
    EXPECT_FALSE(elements[0] >= ctx_->simplestring && elements[0] < ctx_->Endsimplestring);
    EXPECT_STREQ(elements[0], "ab");
    EXPECT_EQ(elements[1], literal);
}

// copyArrayElements copies as many elements as the dims give. For a StringArray it copies the
// pointers, not the characters.
TEST_F(StringsTest, ArrayElementsAreCopiedEightBytesEach) {
    std::int32_t dims[] = {2, 3};
    double values[] = {1, 2, 3, 4, 5, 6};
    // The -1 in the seventh slot shows that a 2 x 3 source writes exactly six values.
    double target[7] = {0, 0, 0, 0, 0, 0, -1};
    copyArrayElements(target, RealArray{2, dims, values});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(target[i], values[i]);
    EXPECT_EQ(target[6], -1);  // nothing beyond
    char p[] = "p", q[] = "q";
    char* strings[] = {p, q};
    char* out[2] = {nullptr, nullptr};
    std::int32_t two[] = {2};
    copyArrayElements(out, StringArray{1, two, strings});
    EXPECT_EQ(out[0], p);
    EXPECT_EQ(out[1], q);
    std::int32_t empty[] = {0, 4};
    // With a zero dimension the count is 0, so the null target and null data are never touched.
    copyArrayElements(nullptr, RealArray{2, empty, nullptr});  // no element: nothing read or written
}

}  // namespace
