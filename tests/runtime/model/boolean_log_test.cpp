// booleanchanged_: the changed flag, the sign of the flags word, the
// event-log row and the information message.
#include "runtime/model/boolean_log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/runtime/model/event_fixture.hpp"

namespace {

using eventtest::EventServices;
using BooleanLog = EventServices;

// When a case has this value, the call passes nullptr for the flags word, and the expected flags
// stay equal to it because the local copy is never written.
constexpr int kNoFlags = 12345;  // marks a call without a flags word

struct Case {
    const char* name;
    int oldValue, newValue, flags;
    // An expected changed of -1 means the flag keeps the value -1 it had before the call.
    int flagsOut, changed;
    const char* message;
};

// A negative flags word comes back as its absolute value (-4 becomes 4, -6 becomes 6). A report is
// printed only for a negative word with bit 4 or a non-negative word with bit 2, and only when the
// values differ.
const Case kCases[] = {
    {"negative flags report with bit 4", 0, 1, -4, 4, 1, "Variable b changed to true."},
    {"non-negative flags report with bit 2", 1, 0, 2, 2, 1, "Variable b changed to false."},
    {"equal values change nothing", 1, 1, 2, 2, -1, ""},
    {"equal values still make the flags non-negative", 0, 0, -6, 6, -1, ""},
    {"without flags only the changed flag is set", 0, 1, kNoFlags, kNoFlags, 1, ""},
    {"bit 4 of a non-negative word does not report", 0, 1, 4, 4, 1, ""},
    {"bit 2 of a negative word does not report", 0, 1, -2, 2, 1, ""},
    {"any non-zero value counts as true", 0, 7, 2, 2, 1, "Variable b changed to true."},
};

TEST_F(BooleanLog, Cases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Messages are cleared for each case so that printed() holds only the text of this call.
        instancetest::messages().clear();
        int flags = c.flags, changed = -1;
        const int result =
            booleanchanged_("b", &c.oldValue, &c.newValue, c.flags == kNoFlags ? nullptr : &flags, &changed, 1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(flags, c.flagsOut);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(printed(), c.message);
    }
}

TEST_F(BooleanLog, ReportedChangesAreEventLogRows) {
    basicI[1] = 4;
    // This opens iteration 2, so the rows from booleanchanged_ come out as 2;4;name;value.
    ZrkLogEvents(2, 0.0, 0, nullptr, 0, 0.0);
    int changed = 0, flags = 2;
    const int zero = 0, one = 1;
    // A name passed with its length and no terminating NUL of its own.
    const char names[] = "doorOpenlightOnXYZ";
    // Lengths 8 and 7 take "doorOpen" and "lightOn" out of the shared buffer; the third call has
    // equal values and adds neither a row nor a message.
    booleanchanged_(names, &zero, &one, &flags, &changed, 8);
    booleanchanged_(names + 8, &one, &zero, &flags, &changed, 7);
    booleanchanged_(names + 8, &one, &one, &flags, &changed, 7);
    krt::diagnosticsStorageFree();
    EXPECT_NE(log().find("\n\n2;4;doorOpen;true\n2;4;lightOn;false\n"), std::string::npos) << log();
    // Messages are printed one after another with no separator between them.
    EXPECT_EQ(printed(), "Variable doorOpen changed to true.Variable lightOn changed to false.");
}

TEST_F(BooleanLog, ALongNameIsCutAtTheLineLength) {
    // The name is 300 characters long; the message stays within 200 characters and loses its
    // "changed" tail.
    const std::string name(300, 'n');
    int changed = 0, flags = 2;
    const int zero = 0, one = 1;
    booleanchanged_(name.c_str(), &zero, &one, &flags, &changed, static_cast<int>(name.size()));
    EXPECT_EQ(printed().substr(0, 9), "Variable ");
    EXPECT_LE(printed().size(), 200u);
    EXPECT_EQ(printed().find("changed"), std::string::npos);
}

}  // namespace
