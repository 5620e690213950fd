/*
 * Tests the numbered message tables rpderr_, dserrs_, dserru_ and dserrr_ and their helpers
 * through MessageCapture, which records every printed piece with its kind. The main test expands
 * each number of each table with fixed values and compares the result with a golden file. The
 * remaining tests pin down single rules: field trimming, NUL-separated fields, the length cut,
 * placeholders without values, the level wrappers, the stored error code, the display helpers and
 * the routine-tag observer. messageText checks the shape of a message before returning its text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/error_tables.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace {

using krt_test::MessageCapture;

// Headers printed before a warning (kind 1) or an error (kind 2).
const std::string kWarningHeader = "\n... Warning message from ?????\n";
const std::string kErrorHeader = "\n... Error message from ?????\n";

// The values the golden file was expanded with.
const int kInts[8] = {11, 22, 33, 44, 55, 66, 77, 88};
const double kDoubles[8] = {1.5, -2.25e-07, 3.0e10, 4.125, 5.0, 6.0, 7.0, 8.0};
// Eight fixed-width fields of 8 characters each, passed with length 8 and taken by messages in
// order.
const char kFields[] = "DOPRI5  sig.namereal            A  B    f5      g6      h7      ";

// Undoes the golden file's escapes: backslash-n becomes a newline, any other escaped character
// stands for itself, and a final lone backslash is kept.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out += s[i] == 'n' ? '\n' : s[i];
        } else {
            out += s[i];
        }
    }
    return out;
}

// The text part of what one message produced: a warning or error arrives as
// header, text, "\n"; information as the text alone.
std::string messageText(const MessageCapture& capture, int kind) {
    const auto& m = capture.messages();
    if (kind == 0) {
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? "" : m[0].text;
    }
    EXPECT_EQ(m.size(), 3u);
    // A wrong shape returns an empty text, so the caller's comparison fails instead of indexing
    // past the end.
    if (m.size() != 3) return "";
    EXPECT_EQ(m[0].text, kind == 1 ? kWarningHeader : kErrorHeader);
    EXPECT_EQ(m[2].text, "\n");
    for (const auto& part : m) EXPECT_EQ(part.kind, kind);
    return m[1].text;
}

TEST(ErrorTables, EveryNumberOfEveryTableExpandsAsTheGoldenFileSays) {
    std::ifstream in(KRT_TEST_SOURCE_DIR "/runtime/base/data/message_tables.golden");
    ASSERT_TRUE(in) << "golden file missing";
    MessageCapture capture;
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        // Golden lines have the form "table number kind text", and blank lines and lines starting
        // with "#" are skipped.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string table;
        int number = 0, kind = 0;
        fields >> table >> number >> kind;
        // Exactly one blank is skipped, so a text that starts with blanks keeps them.
        fields.get();  // the blank before the text
        std::string rest;
        std::getline(fields, rest);
        const std::string expected = unescape(rest);
        SCOPED_TRACE(table + " " + std::to_string(number));

        capture.clear();
        // Every table call passes kind 0, while the expected kind comes from the golden line.
        const int callerKind = 0;
        if (table == "rpderr_") {
            // rpderr_ returns 1, whereas the dserr tables return 0.
            EXPECT_EQ(krt::rpderr_(&number, kDoubles, kInts), 1);
        } else if (table == "dserrs_") {
            EXPECT_EQ(krt::dserrs_(&callerKind, &number, kDoubles, kInts, kFields, 8), 0);
        } else if (table == "dserru_") {
            EXPECT_EQ(krt::dserru_(&callerKind, &number, kDoubles, kInts, kFields, 8), 0);
        } else if (table == "dserrr_") {
            EXPECT_EQ(krt::dserrr_(&callerKind, &number, kDoubles, kInts, kFields, 8), 0);
        } else {
            ADD_FAILURE() << "unknown table " << table;
            // An unknown table is not counted, so the total check fails as well.
            continue;
        }
        EXPECT_EQ(messageText(capture, kind), expected);
        ++checked;
    }
    // 50 + 80 + 53 + 7 numbers, each table with one number below and above.
    EXPECT_EQ(checked, 190 + 8);
}

TEST(ErrorTables, Rpderr36IsAWarningWithBothValuesInExponentForm) {
    MessageCapture capture;
    const int number = 36;
    // Both values print in exponent form with six decimals.
    const double values[2] = {1.5, 1e-20};
    const int noInts[1] = {0};
    EXPECT_EQ(krt::rpderr_(&number, values, noInts), 1);
    EXPECT_EQ(messageText(capture, 1),
              "At time T (=1.500000e+00) next step size H (=1.000000e-20) too small\n"
              "(T + H = T on the next step). Solver will continue.");
}

TEST(ErrorTables, OutOfRangeNumbersNameThemselves) {
    MessageCapture capture;
    const double noDoubles[1] = {0.0};
    const int noInts[1] = {0};
    // 51 is past rpderr_'s numbers and prints as an error that names the number.
    const int rpderrNumber = 51;
    EXPECT_EQ(krt::rpderr_(&rpderrNumber, noDoubles, noInts), 1);
    EXPECT_EQ(messageText(capture, 2), "No error text available (wrong error number 51).\n");

    // Both numbers lie outside those dserru_ has, and each is named in the error text.
    for (int number : {1000, 1054}) {
        capture.clear();
        const int kind = 2;
        EXPECT_EQ(krt::dserru_(&kind, &number, noDoubles, noInts, " ", 1), 0);
        EXPECT_EQ(messageText(capture, 2),
                  "No error text available (wrong error number " + std::to_string(number) + ").\n");
    }
}

TEST(ErrorTables, FieldsDropTrailingBlanksAndNulsButKeepTheirFirstCharacter) {
    MessageCapture capture;
    const int kind = 0;
    const int number = 11;
    const int ints[1] = {0};
    const double doubles[1] = {0.0};
    // "DOPRI5  " is printed without its two trailing blanks.
    krt::dserrs_(&kind, &number, doubles, ints, "DOPRI5  ", 8);
    EXPECT_EQ(messageText(capture, 0),
              "Integration method DOPRI5 is not allowed, since for a\n"
              "DAE-model only DAE integration methods are possible\n"
              "(use method=DASSL).\n");

    struct Case {
        const char* field;
        int length;
        const char* printed;
    } cases[] = {
        {"        ", 8, " \n"},     // all blanks: one blank
        {"AB\0     ", 8, "AB\n"},   // a NUL met while trimming ends the field
        {"A\tB \t\n ", 8, "A\tB\n"},  // white space of any kind is trimmed
        {"A\0B     ", 8, "A\n"},    // a NUL inside the kept part ends it
    };
    // Number 7 prints its field alone followed by a newline, so the printed text shows exactly how
    // the field was trimmed.
    const int textLine = 7;
    for (const Case& c : cases) {
        capture.clear();
        krt::dserrr_(&kind, &textLine, doubles, ints, c.field, c.length);
        EXPECT_EQ(messageText(capture, 0), c.printed) << c.field;
    }
}

TEST(ErrorTables, FieldLengthZeroTakesConsecutiveNulTerminatedTexts) {
    MessageCapture capture;
    const int kind = 0, number = 1041;
    // The three integers fill the text's %d places in order: 4, 10 and 12.
    const int ints[3] = {4, 10, 12};
    const double doubles[1] = {0.0};
    // With length 0, fields are read as NUL-terminated texts one after another: first "real", then
    // "pipe.flow".
    const char texts[] = "real\0pipe.flow\0";
    krt::dserru_(&kind, &number, doubles, ints, texts, 0);
    EXPECT_EQ(messageText(capture, 0),
              "Error in DSblock utility subroutine BLO3Rx:\n"
              "Definition of real parameter pipe.flow with its\n"
              "4 array elements is rejected, since more\n"
              "parameter elements defined as required\n"
              "(number of already defined parameter elements: 10,\n"
              " maximum number of parameter elements        : 12).\n"
              "You have to modify your blockB subroutine correspondingly.\n");
}

TEST(ErrorTables, ExpansionIsCutAtTheBufferEnd) {
    MessageCapture capture;
    const int kind = 0, textLine = 7;
    const int ints[1] = {0};
    const double doubles[1] = {0.0};
    const std::string longField(5000, 'x');
    krt::dserrr_(&kind, &textLine, doubles, ints, longField.c_str(), static_cast<ftnlen>(longField.size()));
    // 5000 characters are cut to 1999, and the text's closing newline falls past the cut as well.
    EXPECT_EQ(messageText(capture, 0), std::string(1999, 'x'));

    capture.clear();
    // The same cut applies when length 0 makes the field be read as a NUL-terminated text.
    krt::dserrr_(&kind, &textLine, doubles, ints, longField.c_str(), 0);
    EXPECT_EQ(messageText(capture, 0), std::string(1999, 'x'));
}

TEST(ErrorTables, OtherPercentSequencesAreCopied) {
    MessageCapture capture;
    // "%x" is not a known placeholder, and a final "%" has nothing after it; both are copied
    // unchanged.
    krt::dserrPrint(0, "TEST", "100%x of %d, 5%", nullptr, std::vector<int>{7}.data(), nullptr, 0);
    EXPECT_EQ(messageText(capture, 0), "100%x of 7, 5%");
}

TEST(ErrorTables, PlaceholdersWithoutValuesStayAsTheyAre) {
    MessageCapture capture;
    const int ints[1] = {7};
    const double doubles[1] = {2.5};
    // Each kind of value missing in turn; the others are filled in.
    krt::dserrPrint(2, "TEST", "T = %e, n = %d, name %s.", nullptr, ints, "RKFIX4  ", 8);
    krt::dserrPrint(2, "TEST", "T = %e, n = %d, name %s.", doubles, nullptr, "RKFIX4  ", 8);
    krt::dserrPrint(2, "TEST", "T = %e, n = %d, name %s.", doubles, ints, nullptr, 8);
    const int kind = 2, number = 52;
    // With every input null, the placeholders of number 52 print as they stand.
    krt::dserrs_(&kind, &number, nullptr, nullptr, nullptr, 0);
    const std::string all = capture.all();
    EXPECT_NE(all.find("T = %e, n = 7, name RKFIX4."), std::string::npos) << all;
    EXPECT_NE(all.find("T = 2.500000e+00, n = %d, name RKFIX4."), std::string::npos) << all;
    EXPECT_NE(all.find("T = 2.500000e+00, n = 7, name %s."), std::string::npos) << all;
    EXPECT_NE(all.find("At time T = %e and stepsize\nH = %e the code had repeated"), std::string::npos) << all;
}

TEST(ErrorTables, LevelWrappersPrintWithKindLevelPlusOne) {
    MessageCapture capture;
    // The driver wrappers take their doubles from the current instance's messageValues.
    capture.data().driver.messageValues[0] = 10.0;
    capture.data().driver.messageValues[1] = 2.0;
    // The printed kind is the level plus one: error 1 prints as kind 2 and warning 0 as kind 1.
    const int error = 1, warning = 0;

    const int tooEarly = 5;
    EXPECT_EQ(krt::dserrsDrv_(&tooEarly, "tEnd < t0", &error), 0);
    EXPECT_EQ(messageText(capture, 2),
              "Final simulation time tEnd (=1.000000e+01) must be greater than or\n"
              "equal to initial time t0 (=2.000000e+00).\n");

    // A text with a name and three integers gets a blank and zeros.
    capture.clear();
    const int daeMethod = 3;
    krt::dserrsDrv_(&daeMethod, "", &warning);
    EXPECT_EQ(messageText(capture, 1),
              "DAE integration method   not allowed for overdetermined\n"
              "DAE with actual setting of F3/F4/F5\n"
              "(F3 = 0, F4 = 0, F5 = 0).\n");

    capture.clear();
    const int undefined = 1011;
    EXPECT_EQ(krt::dserruNum_(&undefined, "", &error), 0);
    EXPECT_EQ(messageText(capture, 2), "DSblock   is not defined.\n");

    capture.clear();
    const int nf = 12;
    const int ints[3] = {5, 1, 2};
    const double doubles[1] = {0.0};
    // The integers 5, 1 and 2 fill NF2, NF3 and NF4, and the field prints trimmed to "EULER".
    EXPECT_EQ(krt::dserrsMsg_(&nf, "", &warning, ints, nullptr, doubles, "EULER   ", nullptr, nullptr, nullptr,
                         nullptr, nullptr, 8),
              0);
    EXPECT_EQ(messageText(capture, 1),
              "ODE integration method EULER is not allowed for a\n"
              "HDAE-model, if algebraic equations are present.\n"
              "(DIM(13) of blockB = NF2 = 5,\n"
              " DIM(14) of blockB = NF3 = 1,\n"
              " DIM(15) of blockB = NF4 = 2)\n");

    capture.clear();
    const int dimWrong = 1046;
    const int dimInts[2] = {2, -1};
    EXPECT_EQ(krt::dserruMsg_(&dimWrong, "", &error, dimInts, nullptr, doubles, "inputu    ", nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, 5),
              0);
    EXPECT_EQ(messageText(capture, 2),
              "Error in DSblock utility subroutine BLO3Tx:\n"
              "Argument DIM(2) = -1 of input-signal u is wrong.\n"
              "Must be greater than zero.\n"
              "You have to modify your blockB subroutine correspondingly.\n");
}

TEST(ErrorTables, ErrorCodeIsReadOnlyWithFlagOneAndTextIsBlanked) {
    MessageCapture capture;
    const int stored = -3;
    // setErrorCode_ returns 1 and stores -3 in the current instance.
    EXPECT_EQ(krt::setErrorCode_(&stored, "ISTATE = -3"), 1);
    char text[6] = {'a', 'b', 'c', 'd', 'e', '!'};
    int code = 99;
    const int flag0 = 0, flag1 = 1;
    // Flag 0 gives code 0 and blanks the 5 text characters, leaving text[5] as it was.
    EXPECT_EQ(krt::getErrorCode_(&flag0, &code, text, 5), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(text, 6), "     !");
    // Only flag 1 returns the stored code.
    EXPECT_EQ(krt::getErrorCode_(&flag1, &code, text, 5), 0);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(capture.data().lastErrorCode, -3);

    EXPECT_EQ(krt::errorModeSet_(&flag1), 0);
    EXPECT_EQ(krt::errorRoutineName_("RPDAA1", 6), 0);
    EXPECT_EQ(krt::errorModeReset_(&flag1), 0);
    // None of these calls prints anything.
    EXPECT_TRUE(capture.messages().empty());
}

TEST(ErrorTables, DisplayLinesPrintEmptyLinesThenTheTrimmedText) {
    MessageCapture capture;
    const int two = 2;
    int status = 9;
    // Two empty lines are printed, then the 10-character field without its trailing blanks, and
    // status is set to 0.
    krt::displayLines_(&two, "Results   ", nullptr, nullptr, &status, 10);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(capture.messages().size(), 3u);
    for (const auto& m : capture.messages()) EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(capture.all(), "\n\nResults\n");

    capture.clear();
    status = 9;
    krt::displayLines2_(&two, "x", nullptr, nullptr, &status, 1);
    EXPECT_EQ(capture.all(), "\n\nx\n");
    EXPECT_EQ(status, 0);

    capture.clear();
    status = 9;
    const int three = 3;
    krt::displayBlank_(&three, nullptr, nullptr, &status);
    EXPECT_EQ(capture.all(), "\n\n\n");
    EXPECT_EQ(status, 0);

    capture.clear();
    status = 9;
    // The trailing blanks of "Line  " are dropped.
    krt::displayText_("Line  ", nullptr, nullptr, nullptr, nullptr, nullptr, &status, 6);
    EXPECT_EQ(capture.all(), "Line\n");
    EXPECT_EQ(status, 0);

    capture.clear();
    status = 9;
    // An empty text still prints its newline.
    krt::displayText_("", nullptr, nullptr, nullptr, nullptr, nullptr, &status, 0);
    EXPECT_EQ(capture.all(), "\n");
}

TEST(ErrorTables, DisplayLinesIfPrintsOnlyWhenTheFlagIsOne) {
    MessageCapture capture;
    const int one = 1;
    int status = 7;
    // Only the first flag element decides. 0 and 2 print nothing and leave status unchanged, so
    // the 1 in off[1] does not cause printing, while on[0] = 1 prints one empty line and then the
    // text.
    const int off[2] = {0, 1}, two[1] = {2}, on[1] = {1};
    krt::displayLinesIf_(off, &one, "text", nullptr, nullptr, &status, 4);
    krt::displayLinesIf_(two, &one, "text", nullptr, nullptr, &status, 4);
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(status, 7);
    krt::displayLinesIf_(on, &one, "text", nullptr, nullptr, &status, 4);
    EXPECT_EQ(capture.all(), "\ntext\n");
    EXPECT_EQ(status, 0);
}

TEST(ErrorTables, NothingIsPrintedWithoutACurrentInstance) {
    // With no current instance, nothing is printed, and getErrorCode_ still gives 0 with a null
    // text and length 0.
    korvaneSetThreadData(nullptr);
    // This is the message store outside any MessageCapture, cleared so that earlier output cannot
    // count.
    krt_test::capturedMessages().clear();
    const int number = 2;
    const int ints[1] = {0};
    const double doubles[1] = {0.0};
    EXPECT_EQ(krt::rpderr_(&number, doubles, ints), 1);
    int code = 5;
    const int flag1 = 1;
    EXPECT_EQ(krt::getErrorCode_(&flag1, &code, nullptr, 0), 0);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(krt_test::capturedMessages().empty());
}

}  // namespace

namespace {

// The observer is a plain function pointer with no context, so the tags are collected in a global.
std::vector<std::string> g_tags;
// The tag is built from exactly length characters, not up to a NUL.
void recordTag(const char* tag, int length) { g_tags.emplace_back(tag, std::size_t(length)); }

TEST(ErrorTables, RoutineTagsReachTheInstancesObserverOnlyAndPrintNothing) {
    MessageCapture capture;
    g_tags.clear();
    // Without an observer, the call does nothing.
    EXPECT_EQ(krt::errorRoutineName_("RPDAA1", 6), 0);  // no observer: nothing happens
    capture.data().routineTagObserver = recordTag;
    // Only the 6 characters given reach the observer, so "aadsffXX" arrives as "aadsff".
    EXPECT_EQ(krt::errorRoutineName_("aadsffXX", 6), 0);
    EXPECT_EQ(krt::errorRoutineName_("RPDOF1", 6), 0);
    EXPECT_EQ(g_tags, (std::vector<std::string>{"aadsff", "RPDOF1"}));
    EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
