/*
 * Tests the blank-padded, fixed-length string routines that take Fortran-style arguments: every
 * scalar is passed by pointer, and the hidden character lengths come last. The routines covered
 * are trimmed length, keyword matching and selection against a table of eight-character entries, a
 * few display hooks, block naming, the no-inputs notice and wrapped printing. Routines that print
 * are checked through a MessageCapture, which records each message with its kind and text and also
 * holds the driver data those routines read.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/base/fixed_strings.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace {

using krt_test::MessageCapture;

// The integration methods, in method-number order, 8 characters each.
const char kMethods[] =
    "DEABM   LSODE1  LSODE2  LSODAR  DOPRI5  DOPRI8  GRK4T   DASSL   "
    "ODASSL  MEXX    EULER   RKFIX2  RKFIX3  RKFIX4  IDASSL  ";
// The number of entries in kMethods: 120 characters in all, 15 entries of 8. Indexes are 1-based,
// so LSODAR is 4, DASSL is 8, EULER is 11 and IDASSL is 15.
const int kMethodCount = 15;

// The key field as the call left it, with the index and status the call wrote.
struct Selection {
    std::string key;
    int index;
    int status;
};

// Pads the key with blanks to the 8-character field width, the first hidden length. Index and
// status start at sentinels, so an assertion can tell whether the call wrote them.
Selection select(const std::string& key, int direction, int startIndex = -5) {
    std::string field = key;
    field.resize(8, ' ');
    // A startIndex of -5 and a status of -1 are not values the routine reports, so they show
    // whether the call wrote anything.
    Selection s{"", startIndex, -1};
    krt::selectKeyword_(field.data(), &direction, kMethods, &kMethodCount, &s.index, &s.status, 8, 8);
    s.key = field;
    return s;
}

// The result is the 1-based position of the last non-blank character. An all-blank field still
// gives 1, and leading blanks count, so " a" gives 2.
TEST(FixedStrings, TrimmedLengthIsTheLastNonBlankAtLeastOne) {
    EXPECT_EQ(krt::trimmedLength("ab  ", 4), 2);
    EXPECT_EQ(krt::trimmedLength("    ", 4), 1);
    EXPECT_EQ(krt::trimmedLength(" a", 2), 2);
}

// An exact match beats an abbreviation. A prefix shared by more than one entry is ambiguous and
// reports index 0. A key with no match reports KRT_KEY_NONE and index 0.
TEST(FixedStrings, MatchKeywordTellsExactAbbreviatedAmbiguousAndMissing) {
    struct Case {
        const char* key;
        int keyLength;
        int result;
        int index;
    } cases[] = {
        {"LSODAR  ", 8, krt::KRT_KEY_EXACT, 4},
        {"LSODA", 5, krt::KRT_KEY_ABBREVIATION, 4},
        {"LSODE", 5, krt::KRT_KEY_AMBIGUOUS, 0},
        {"DOPRI", 5, krt::KRT_KEY_AMBIGUOUS, 0},
        {"DASSL", 5, krt::KRT_KEY_EXACT, 8},  // exact wins although IDASSL/ODASSL do not start with it
        {"MEX", 3, krt::KRT_KEY_ABBREVIATION, 10},
        {"dassl", 5, krt::KRT_KEY_NONE, 0},  // comparison is case sensitive
        {"    ", 4, krt::KRT_KEY_NONE, 0},   // a blank key compares its first blank
        {"RKFIX4X", 7, krt::KRT_KEY_NONE, 0},
    };
    // Each case starts from sentinel result and index values, so every case proves the call
    // overwrote both.
    for (const Case& c : cases) {
        int result = -1, index = -7;
        EXPECT_EQ(krt::matchKeyword_(c.key, kMethods, &kMethodCount, &result, &index, c.keyLength, 8), 0);
        EXPECT_EQ(result, c.result) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
    }
    // A key longer than the entries leaves the index as it was.
    int result = -1, index = 6;
    // The key has 9 characters against entries of 8, so no entry can match.
    krt::matchKeyword_("LSODAR123", kMethods, &kMethodCount, &result, &index, 9, 8);
    EXPECT_EQ(result, krt::KRT_KEY_NONE);
    EXPECT_EQ(index, 6);
}

// Direction 1 replaces an abbreviation with the full entry. Direction 0 keeps the key as typed but
// still sets the index. Direction -1 steps on to the next entry, e.g. EULER (11) becomes RKFIX2
// (12).
TEST(FixedStrings, SelectKeywordKeepsReplacesOrStepsOn) {
    // DOPRI is a prefix of both DOPRI5 and DOPRI8. The status is 2, the index 0, and the key is
    // left as typed.
    Selection s = select("DOPRI", 1);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(s.key, "DOPRI   ");

    s = select("LSODA", 1);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.index, 4);
    EXPECT_EQ(s.key, "LSODAR  ");

    s = select("LSODA", 0);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.index, 4);
    EXPECT_EQ(s.key, "LSODA   ");

    s = select("EULER", -1);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.index, 12);
    EXPECT_EQ(s.key, "RKFIX2  ");

    // IDASSL is entry 15, the last, so stepping on wraps round to entry 1.
    s = select("IDASSL", -1);  // the last entry wraps to the first
    EXPECT_EQ(s.index, 1);
    EXPECT_EQ(s.key, "DEABM   ");

    // LSODE prefixes LSODE1 and LSODE2; unlike DASSL it matches no entry exactly, so it is
    // ambiguous.
    s = select("LSODE", 1);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.key, "LSODE   ");

    // An all-blank key matches nothing and also gives status 2.
    s = select("        ", 1);
    EXPECT_EQ(s.status, 2);
}

// A 12-character field receives the 8-character entry padded with blanks. A 5-character field
// receives the entry cut to 5 characters: "GR" becomes "GRK4T".
TEST(FixedStrings, SelectKeywordFillsAShorterOrCutsALongerKeyField) {
    int direction = 1, index = 0, status = -1;
    char wide[12];
    std::string("RKFIX3      ").copy(wide, 12);
    krt::selectKeyword_(wide, &direction, kMethods, &kMethodCount, &index, &status, 12, 8);
    EXPECT_EQ(std::string(wide, 12), "RKFIX3      ");
    EXPECT_EQ(index, 13);

    // The direction is still 1 from the previous call, so the abbreviation is replaced.
    char narrow[5] = {'G', 'R', ' ', ' ', ' '};
    krt::selectKeyword_(narrow, &direction, kMethods, &kMethodCount, &index, &status, 5, 8);
    EXPECT_EQ(std::string(narrow, 5), "GRK4T");
    EXPECT_EQ(status, 0);

    // A stale index past the list (key longer than the entries) selects nothing.
    index = 40;
    char longKey[9] = {'L', 'S', 'O', 'D', 'A', 'R', '1', '2', '3'};
    krt::selectKeyword_(longKey, &direction, kMethods, &kMethodCount, &index, &status, 9, 8);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::string(longKey, 9), "LSODAR123");
}

// pageSize_ ignores its first argument and reports a page of 25 lines by 80 columns.
TEST(FixedStrings, PageMarkerClearAndDisplayHooks) {
    int lines = 0, columns = 0;
    EXPECT_EQ(krt::pageSize_(nullptr, &lines, &columns), 0);
    EXPECT_EQ(lines, 25);
    EXPECT_EQ(columns, 80);

    struct Case {
        int flag;
        int length;
        const char* text;
        int used;
    } cases[] = {{1, 2, "++", 2}, {1, 6, "++++  ", 4}, {7, 4, "++++", 4}, {0, 3, "   ", 1}};
    for (const Case& c : cases) {
        char text[8] = "xxxxxxx";
        int used = -1;
        EXPECT_EQ(krt::markerText_(&c.flag, text, &used, c.length), 0);
        EXPECT_EQ(std::string(text, c.length), c.text);
        // The byte just past the field must still be 'x', so the call writes no further than its
        // hidden length.
        EXPECT_EQ(text[c.length], 'x');
        EXPECT_EQ(used, c.used);
    }

    int flag = 5;
    EXPECT_EQ(krt::clearFlag_(&flag), 0);
    EXPECT_EQ(flag, 0);

    MessageCapture capture;
    // These display hooks are no-ops: they return 0 or null and print nothing.
    EXPECT_EQ(krt::showParameters_(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(krt::showSignals_(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(krt::showTableEntry_(nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(capture.messages().empty());
}

// Only block 1 exists. Any other number sets error to 1 and prints three messages, the first of
// kind 2.
TEST(FixedStrings, BlockNameOfBlockOneOrAnErrorNamingTheNumber) {
    MessageCapture capture;
    char name[10];
    int error = 0;
    const int one = 1, two = 2;
    krt::dsblockNameOf_(&one, name, &error, 10);
    EXPECT_EQ(std::string(name, 10), "dsblock   ");
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(capture.messages().empty());

    krt::dsblockNameOf_(&two, name, &error, 10);
    EXPECT_EQ(error, 1);
    ASSERT_EQ(capture.messages().size(), 3u);
    EXPECT_EQ(capture.messages()[0].kind, 2);
    EXPECT_EQ(capture.messages()[1].text,
              "Error should never occur:\n"
              "Block identifier IDBLO (= 2) is not in the range\n"
              "1 <= IDBLO <= 1.\n");
}

// The notice depends on driver.nInputs, which is 0 by default. The status argument is reset to 0
// either way.
TEST(FixedStrings, NoInputsNoticeDependsOnTheNumberOfInputs) {
    MessageCapture capture;
    int status = 3;
    EXPECT_EQ(krt::reportNoInputs_(nullptr, nullptr, nullptr, &status), 0);
    EXPECT_EQ(capture.all(), "... No signal U defined\n");
    EXPECT_EQ(status, 0);

    capture.clear();
    capture.data().driver.nInputs = 2;
    krt::reportNoInputs_(nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(capture.all(), "... All U signals are zero.\n");
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].kind, 0);
}

// Lines printed by printWrapped_, without their final newline.
std::vector<std::string> wrapped(const std::string& text, int firstColumn, int emptyLines = 0,
                                 int flag = 1) {
    // One flag element is passed, and the text length goes last as the hidden ftnlen. Each
    // captured message must be non-empty and of kind 0. The final character, a newline, is dropped
    // from each line.
    MessageCapture capture;
    const int flags[1] = {flag};
    int status = 0;
    EXPECT_EQ(krt::printWrapped_(flags, &emptyLines, text.data(), &firstColumn, nullptr, nullptr, &status,
                            static_cast<ftnlen>(text.size())),
              0);
    std::vector<std::string> lines;
    for (const auto& m : capture.messages()) {
        EXPECT_EQ(m.kind, 0);
        EXPECT_FALSE(m.text.empty());
        lines.push_back(m.text.substr(0, m.text.size() - 1));
    }
    return lines;
}

// No break character exists, so the 100 characters split into lines of 80 and 20.
TEST(FixedStrings, PrintWrappedCutsAtEightyWhenNoBreakCharacterExists) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
    const auto lines = wrapped(text, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], text.substr(0, 80));
    EXPECT_EQ(lines[1], text.substr(80));
}

// First columns 0 and 81 both lie outside 1..80. The text then prints on one line, after the
// single requested empty line and without its trailing blanks.
TEST(FixedStrings, PrintWrappedOutsideThePagePrintsTheTextUnwrapped) {
    const std::string text(120, 'x');
    for (int column : {0, 81}) {
        const auto lines = wrapped(text + "   ", column, 1);
        ASSERT_EQ(lines.size(), 2u) << column;
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], text);
    }
}

// "Name: " is 6 characters and each "wordN " is 6 more, so the blanks fall at columns 6, 12, ...,
// 78. The last blank at or before 80 is therefore at column 78.
TEST(FixedStrings, PrintWrappedBreaksAfterTheLastBreakCharacterAndIndents) {
    // "Name:" then words; continuation lines start at column 7.
    std::string text = "Name: ";
    for (int i = 0; i < 30; ++i) text += "word" + std::to_string(i % 10) + " ";
    // First column 7 means continuation lines carry 6 leading blanks. The 2 asks for two empty
    // lines before the text.
    const auto lines = wrapped(text, 7, 2);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    // First line: characters 1 .. the last blank at or before column 80
    // (column 78); the printed line drops that trailing blank.
    EXPECT_EQ(lines[2], text.substr(0, 77));
    std::string rest = text.substr(78);
    for (std::size_t i = 3; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 80u);
        EXPECT_EQ(lines[i].substr(0, 6), "      ");
        EXPECT_NE(lines[i][6], ' ');
        const std::string body = lines[i].substr(6);
        EXPECT_EQ(rest.compare(0, body.size(), body), 0) << lines[i];
        // Each continuation line also consumes the single blank it broke at, so that blank is
        // skipped before the next line is compared.
        rest = rest.substr(std::min(rest.size(), body.size() + 1));  // the dropped break blank
    }
    // Every character of the text was printed once.
    EXPECT_TRUE(rest.find_first_not_of(' ') == std::string::npos) << rest;
}

// The comma sits at column 11, within 15 characters of the segment start, so it is not used as a
// break; the first line is a full 80 characters.
TEST(FixedStrings, PrintWrappedHonoursTheMinimumSegmentAndTheFlag) {
    // The only break character lies within 15 characters of the segment
    // start: it is not used, the line is cut at the line end.
    std::string text = "abcdefghij,";
    text += std::string(100, 'z');
    auto lines = wrapped(text, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 80u);

    // Break characters of every kind end a segment (here ')' at column 70).
    text = std::string(69, 'q') + ")" + std::string(40, 'r');
    lines = wrapped(text, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(69, 'q') + ")");
    EXPECT_EQ(lines[1], std::string(40, 'r'));

    // Only the first 255 characters are printed.
    lines = wrapped(std::string(400, 'k'), 1);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], std::string(255 - 240, 'k'));

    // A flag of 0 suppresses all output, empty lines included.
    EXPECT_TRUE(wrapped(std::string(200, 'y'), 5, 1, 0).empty());
}

}  // namespace
