// Dynamic loading in the platform layer, with the two test libraries.
#include <gtest/gtest.h>

#include <string>

#include "runtime/base/platform.hpp"

namespace {

using krt::platform::freeLibrary;
using krt::platform::librarySymbol;
using krt::platform::loadLibrary;
using krt::platform::moduleFileOf;

const std::string kDir = KRT_EXTLIB_DIR;

TEST(PlatformLoader, LoadsByPathResolvesSymbolsAndNamesTheLibraryFile) {
    // Prefilled so that the check below proves a successful load writes an empty reason rather
    // than leaving the buffer untouched.
    char reason[256] = "untouched";
    void* user = loadLibrary((kDir + "/libkrt_extuser.so").c_str(), reason, sizeof reason);
    ASSERT_NE(user, nullptr) << reason;
    EXPECT_STREQ(reason, "");
    auto value = reinterpret_cast<int (*)()>(librarySymbol(user, "extUserValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 43);  // through its dependency, found next to it
    EXPECT_EQ(librarySymbol(user, "noSuchFunction"), nullptr);

    char path[4096];
    // An address inside the loaded library maps back to its file, given as the same path the
    // library was loaded by.
    ASSERT_TRUE(moduleFileOf(reinterpret_cast<void*>(value), path, sizeof path));
    EXPECT_EQ(std::string(path), kDir + "/libkrt_extuser.so");
    // A buffer too small for the path is refused, never overrun.
    char small[8] = "xxxxxxx";
    EXPECT_FALSE(moduleFileOf(reinterpret_cast<void*>(value), small, sizeof small));
    EXPECT_STREQ(small, "");
    freeLibrary(user);
    freeLibrary(nullptr);  // harmless
}

TEST(PlatformLoader, FailureGivesTheLoadersReasonBounded) {
    char reason[256];
    EXPECT_EQ(loadLibrary((kDir + "/libmissing.so").c_str(), reason, sizeof reason), nullptr);
    EXPECT_NE(std::string(reason).find("libmissing.so"), std::string::npos) << reason;
    char tiny[6];
    EXPECT_EQ(loadLibrary((kDir + "/libmissing.so").c_str(), tiny, sizeof tiny), nullptr);
    // A six-byte buffer keeps five characters of the reason plus the terminator, so an overlong
    // message is cut rather than written past the end.
    EXPECT_EQ(std::string(tiny).size(), 5u);
    EXPECT_EQ(loadLibrary("", reason, sizeof reason), nullptr);
    // A null path with no reason buffer and size zero just fails, since there is nothing to write
    // into.
    EXPECT_EQ(loadLibrary(nullptr, nullptr, 0), nullptr);
}

}  // namespace
