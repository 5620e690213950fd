// The command-line main loads the interface block's external libraries for
// a run and frees them when it ends.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/control/main_program.hpp"
#include "tests/models/test_models.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kDir = KRT_EXTLIB_DIR;

// Runs in a fresh folder of its own (every test runs in its own process).
class MainExternalLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::string(KRT_TEST_BINARY_DIR) + "/mainlibs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    int runMain(InterfaceBlock* block, const char* action) {
        char program[] = "libsim";
        char option[8];
        std::snprintf(option, sizeof option, "%s", action);
        char* argv[] = {program, option, nullptr};
        return korvaneMainModel(2, argv, block);
    }
    std::string log() {
        std::ifstream in(dir_ / "dslog.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir_, previous_;
};

TEST_F(MainExternalLibraries, SimulationLoadsTheListAndWarnsForAMissingLibrary) {
    static const std::string user = kDir + "/libkrt_extuser.so";
    static const std::string missing = kDir + "/libkrt_absent.so";
    static const char* const names[] = {user.c_str(), missing.c_str(), nullptr};
    InterfaceBlock block;
    decayModel(&block);
    block.version = 8;
    block.externalLibraries = names;

    ASSERT_EQ(runMain(&block, "-i"), 0) << log();
    EXPECT_EQ(log().find("could not be loaded"), std::string::npos) << "-i loads no library";

    ASSERT_EQ(runMain(&block, "-s"), 0) << log();
    const std::string text = log();
    EXPECT_NE(text.find("The external library \"" + missing + "\" could not be loaded: "), std::string::npos) << text;
    EXPECT_EQ(text.find(user + "\" could not"), std::string::npos) << text;
    // Freed when the main ended.
    EXPECT_EQ(dlopen(user.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    // Below version 8 the list is not read.
    block.version = 7;
    ASSERT_EQ(runMain(&block, "-s"), 0) << log();
    EXPECT_EQ(log().find("could not be loaded"), std::string::npos) << log();
}

}  // namespace
