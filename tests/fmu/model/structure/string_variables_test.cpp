// String variables in the model data record and the resources folder.
#include <filesystem>
#include <memory>
#include <string>

#include "fmu/model/structure/string_variables.hpp"
#include "fmu/support/model_strings.hpp"
#include "tests/fmu/support/model_code_fixture.hpp"

namespace {

class StringVariablesTest : public fmutest::ModelCodeTest {
protected:
    void SetUp() override {
        ModelCodeTest::SetUp();
        record_ = std::make_unique<ModelInstanceData>();
        initModelData(record_.get());
    }
    std::string slotBytes() const {
        return std::string(&record_->strings.slots[0][0], sizeof record_->strings.slots);
    }
    std::unique_ptr<ModelInstanceData> record_;
};

TEST_F(StringVariablesTest, TextsAreStoredUpTo499Characters) {
    ModelInstanceData* r = record_.get();
    const std::string fits(499, 'a');
    setStringVariable(r, fits.c_str(), 3);
    EXPECT_EQ(getStringVariable(r, 3), fits);
    EXPECT_TRUE(lines().empty());

    const std::string tooLong = std::string(499, 'b') + "cut";
    setStringVariable(r, tooLong.c_str(), 115);
    EXPECT_EQ(getStringVariable(r, 115), std::string(499, 'b'));
    EXPECT_EQ(lines(), (std::vector<std::string>{"Truncated string variable to", std::string(499, 'b')}));

    setStringVariable(r, "cylinder", 0);
    EXPECT_STREQ(getStringVariable(r, 0), "cylinder");
    EXPECT_STREQ(getStringVariable(r, 1), "");
    // The slots belong to the record: the pointers lead into it.
    EXPECT_EQ(getStringVariable(r, 0), r->strings.slots[0]);
}

TEST_F(StringVariablesTest, SlotsOutsideTheStoreChangeNothing) {
    ModelInstanceData* r = record_.get();
    setStringVariable(r, "kept", 5);
    const std::string before = slotBytes();
    capturedLinesReset();
    for (int slot : {116, -1, 1000}) setStringVariable(r, "x", slot);
    EXPECT_EQ(lines(), std::vector<std::string>(3, "Internal error in String handling."));
    EXPECT_EQ(slotBytes(), before);
    EXPECT_STREQ(getStringVariable(r, 116), "");
    EXPECT_STREQ(getStringVariable(r, -1), "");

    static char p[] = "p", q[] = "q";
    static char* elements[] = {p, q};
    static std::int32_t two[] = {2};
    const StringArray a{1, two, elements};
    capturedLinesReset();
    setStringArrayVariable(r, a, 114);
    EXPECT_STREQ(getStringVariable(r, 114), "p");
    EXPECT_STREQ(getStringVariable(r, 115), "q");
    EXPECT_TRUE(lines().empty());
    const std::string filled = slotBytes();
    for (int first : {115, -1}) setStringArrayVariable(r, a, first);
    EXPECT_EQ(lines(), std::vector<std::string>(2, "Internal error in String array handling."));
    EXPECT_EQ(slotBytes(), filled);
}

// A record copied from another (as instances are made from the default
// record) writes its own slots, not those of the record it came from.
TEST_F(StringVariablesTest, ACopiedRecordKeepsItsOwnTexts) {
    ModelInstanceData* r = record_.get();
    setStringVariable(r, "sphere", 7);
    auto copy = std::make_unique<ModelInstanceData>();
    std::memcpy(static_cast<void*>(copy.get()), r, sizeof *r);
    setStringVariable(copy.get(), "cone", 7);
    EXPECT_STREQ(getStringVariable(copy.get(), 7), "cone");
    EXPECT_STREQ(getStringVariable(r, 7), "sphere");
    record_.reset();  // the source is gone: the copy still reads its own slots
    EXPECT_STREQ(getStringVariable(copy.get(), 7), "cone");
    // A null record is the default record.
    setStringVariable(nullptr, "pipecylinder", 2);
    EXPECT_STREQ(getStringVariable(defaultModelData(), 2), "pipecylinder");
    setStringVariable(nullptr, "", 2);
}

TEST(ResourcesFolder, IsTheRecordsOrFoundFromTheLibrarysOwnPath) {
    // This test program holds the model frame: its own file is the library.
    namespace fs = std::filesystem;
    const fs::path self = fs::canonical("/proc/self/exe");
    ASSERT_NE(getModelDllPath(), nullptr);
    EXPECT_EQ(fs::path(getModelDllPath()), self);
    const std::string derived = self.parent_path().parent_path().parent_path().string() + "/resources/";
    EXPECT_EQ(std::string(defaultResourcesPath()), derived);

    auto record = std::make_unique<ModelInstanceData>();
    initModelData(record.get());
    EXPECT_EQ(std::string(getResourcesPath(record.get())), derived);
    setResourcesPath(record.get(), "/opt/unit/resources/");
    EXPECT_STREQ(getResourcesPath(record.get()), "/opt/unit/resources/");
    setResourcesPath(record.get(), "");
    EXPECT_EQ(std::string(getResourcesPath(record.get())), derived);
}

TEST(ResourcesFolder, ThreeLevelsAreCutFromTheLibraryPath) {
    struct Case {
        const char* library;
        const char* folder;
    };
    const Case cases[] = {
        {"/x/fmu/binaries/linux64/m.so", "/x/fmu/resources/"},
        {"D:/x/fmu/binaries/win64/m.dll", "D:/x/fmu/resources/"},
        {"/a\\b/fmu/binaries/linux64/m.so", "/a\\b/fmu/resources/"},  // a backslash is a name's character
        {"C:/bin/m.dll", "C:resources/"},
        {"C:/m.dll", "C:resources/"},
        {"m.so", "m.soresources/"},
    };
    char out[64];
    for (const Case& c : cases) {
        ASSERT_TRUE(resourcesFolderOf(c.library, out, sizeof out)) << c.library;
        EXPECT_STREQ(out, c.folder) << c.library;
    }
    // A path that would not fit with the folder name is refused, not cut.
    const std::string longPath = "/" + std::string(60, 'p') + "/a/b";
    EXPECT_FALSE(resourcesFolderOf(longPath.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");
}

}  // namespace
