// A string parameter given in the input file reaches the model through the
// command-line main, and its text is freed once, by its owner.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/control/main_program.hpp"
#include "runtime/model/dsblock.hpp"
#include "tests/models/test_models.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

DsblockFunction g_alias = nullptr;
std::string g_seen;  // the string parameter at the model's last call

void recordingAlias(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp, int* ip,
                    int* lp, double* f, double* y, double* w, double* z, double* basicD, int* basicI, void* strpar,
                    int* result) {
    if (strpar && static_cast<const char* const*>(strpar)[0]) g_seen = static_cast<const char* const*>(strpar)[0];
    g_alias(opcode, level, time, x, xd, u, dp, ip, lp, f, y, w, z, basicD, basicI, strpar, result);
}

// Runs in the test's scratch folder: the main writes into the working folder.
class MainStringParameter : public ::testing::Test {
protected:
    static int runMain(const char* option) {
        InterfaceBlock block;
        aliasModel(&block);
        g_alias = reinterpret_cast<DsblockFunction>(block.dsblock);
        block.dsblock = reinterpret_cast<KrtAnyFunction>(recordingAlias);
        char program[] = "stringsim";
        char argument[8];
        std::snprintf(argument, sizeof argument, "%s", option);
        char* argv[] = {program, argument, nullptr};
        return korvaneMainModel(option[0] ? 2 : 1, argv, &block);
    }
    krt_test::ScratchWorkingDirectory scratch_;
};

TEST_F(MainStringParameter, ValueFromTheInputFileReachesTheModelAndTheFinalStates) {
    ASSERT_EQ(runMain("-i"), 0);
    // The string parameter's value is the text of its row in the description
    // column; a user edits it there.
    std::istringstream in(krt_test::readAll("dsin.txt"));
    std::string edited, line;
    bool replaced = false;
    while (std::getline(in, line)) {
        if (line == "name of a file") {
            line = "other.txt";
            replaced = true;
        }
        edited += line + "\n";
    }
    ASSERT_TRUE(replaced) << krt_test::readAll("dsin.txt");
    std::ofstream("dsin.txt", std::ios::binary) << edited;

    g_seen.clear();
    EXPECT_EQ(runMain(""), 0) << krt_test::readAll("dslog.txt");
    EXPECT_EQ(g_seen, "other.txt");
    EXPECT_NE(krt_test::readAll("dsfinal.txt").find("\nother.txt\n"), std::string::npos);
}

}  // namespace
