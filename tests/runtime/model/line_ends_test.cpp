// Text files with Windows line ends (a carriage return before each newline)
// read exactly like the same files with plain newlines, through every reader
// a user hands a text file: the experiment input file, result trajectories,
// the input signals and table files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "runtime/base/input_file.hpp"
#include "runtime/base/trajectory.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/tables.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/model/input_model_fixture.hpp"

namespace {

using krt_test::errorText;
using krt_test::readAll;
using krt_test::scratchPath;
using krt_test::writeAll;

// Puts a carriage return before every newline, so "a\nb\n" becomes "a\r\nb\r\n". Text that already
// holds "\r\n" would get a second carriage return, which is why every case is written with plain
// newlines only.
std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Each value goes through std::to_string, which prints six decimals, and is followed by a blank,
// so {0.5, 2} gives "0.500000 2.000000 ". Two results therefore compare equal when they agree to
// six decimals.
std::string numbers(std::initializer_list<double> values) {
    std::string text;
    for (double v : values) text += std::to_string(v) + " ";
    return text;
}

// The model of the input-signal tests; tables are freed too.
class LineEnds : public modeltest::InputModelTest {
protected:
    // The table case loads a table through the table services, so they are freed before the base
    // class tears down the model.
    void TearDown() override {
        krt::tableServicesFree();
        InputModelTest::TearDown();
    }

    // What a reader made of a file, written out again by the matching writer
    // (or evaluated): equal texts mean equal records.
    static std::string inputFileRecord(const std::string& path) {
        // A failed read returns "refused: " plus the error text, and the test rejects any expected
        // record that starts with "refused". The record that was read is cleared and freed here,
        // and only the text written to path + ".back" is compared.
        InputRecord* r = krt::akorvaneRead(path.c_str(), nullptr);
        if (!r) return "refused: " + errorText();
        const std::string back = path + ".back";
        EXPECT_EQ(krt::akorvaneWrite(back.c_str(), 0, r, "read back"), 0) << errorText();
        krt::akorvaneClear(r);
        std::free(r);
        return readAll(back);
    }
    static std::string trajectoryRecord(const std::string& path) {
        Trajectory* t = krt::atrajRead(path.c_str(), 1);
        if (!t) return "refused: " + errorText();
        const std::string back = path + ".back";
        EXPECT_EQ(krt::atrajWrite(back.c_str(), t, 0), 0) << errorText();
        krt::atrajFree(t);
        return readAll(back);
    }
    std::string inputSignals(const std::string& path) {
        // The case's reader is called twice in one test, first on the plain file and then on the
        // carriage-return file, and both loads use the same d->inputs. Freeing first keeps the
        // second load from mixing with the first.
        krt::inputSignalsFree();
        double t0 = 0.0;
        int failure = 0, index = 0;
        krt::inputSignalsLoad(path.c_str(), &d->inputs, &t0, 0, &failure, 1, &index);
        // A failed load is reported through the captured messages, not through errorText().
        if (failure != 0) return "refused: " + modeltest::printed();
        std::string values;
        // Evaluation happens at the file's sample times 0, 1 and 2 and also halfway between them,
        // so values between rows are compared too. u starts at -1, so an output the evaluation
        // leaves unwritten shows up as -1 in both texts.
        for (double t : {0.0, 0.5, 1.0, 1.5}) {
            double u[2] = {-1.0, -1.0};
            krt::inputSignalsEval(&d->inputs, &t, u);
            values += numbers({u[0], u[1]});
        }
        return values;
    }
    static std::string table(const std::string& path) {
        // A negative id means the file was refused. The table's abscissas run from 0 to 2, so the
        // three evaluations fall inside, between rows and beyond the last row.
        const double id = vtrTableInit(1, 0, "gain", path.c_str(), nullptr, 0, 0, 0.0);
        if (id < 0) return "refused";
        return numbers({vtrTableIpo1(id, 2, 0.25), vtrTableIpo1(id, 2, 1.5), vtrTableIpo1(id, 2, 3.0)});
    }
};

// A two-signal result file whose description line holds backslashes (each "\\\\" in the literal is
// two backslashes in the file) and whose sections are separated by empty lines. Both of these have
// to survive the carriage returns.
const char* const kTrajectoryText =
    "#1\nchar Aclass(4,11)\nAtrajectory\n1.1\nrun result\nbinNormal\n\n"
    "char name(3,4)\nTime\nx\nk\n\n"
    "char description(3,14)\nTime in s\nposition \\\\ m\ngain\n\n"
    "int dataInfo(3,4)\n0 1 0 -1\n2 2 0 -1\n1 2 0 -1\n\n"
    "double data_1(2,2)\n0 4\n2 4\n\n"
    "double data_2(3,2)\n0 1\n1 0.5\n2 0.25\n";

TEST_F(LineEnds, CarriageReturnsBeforeLineEndsChangeNothing) {
    struct Case {
        const char* label;
        std::string text;  // with plain newlines
        std::function<std::string(const std::string&)> read;
    } cases[] = {
        {"experiment input file", readAll(krt_test::dataPath("dsin_golden.txt")), inputFileRecord},
        {"trajectory", kTrajectoryText, trajectoryRecord},
        {"input signals",
         "#1\nchar Aclass(3,11)\nAtrajectory\n1.0\ninputs\n\nchar names(3,4)\nTime\nu1\nu2\n\n"
         "double data(3,3)\n0 1 10\n1 2 20\n2 4 40\n",
         [this](const std::string& path) { return inputSignals(path); }},
        {"table file", "#1\nchar Aclass(3,6)\nAtable\n1.0\ntables\n\n# the gain\ndouble gain(3,2)\n0 0\n1 2\n2 3\n",
         table},
    };
    // Each case is written once with plain newlines and once through withCrLf. Both files are read
    // with the same reader, and the two results must match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string lf = scratchPath(std::string(c.label) + " lf.txt");
        const std::string crlf = scratchPath(std::string(c.label) + " crlf.txt");
        writeAll(lf, c.text);
        writeAll(crlf, withCrLf(c.text));
        // Makes sure the file on disk really holds "\r\n", so that a writer which translated line
        // ends could not make the comparison trivially equal.
        ASSERT_NE(readAll(crlf).find("\r\n"), std::string::npos);
        const std::string expected = c.read(lf);
        // Two refusals with the same message would compare equal, so the plain-newline read must
        // succeed before the comparison means anything.
        ASSERT_EQ(expected.rfind("refused", 0), std::string::npos) << expected;
        EXPECT_EQ(c.read(crlf), expected);
    }
}

}  // namespace
