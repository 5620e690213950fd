// The external-library loader: two libraries (one depending on the other)
// side by side in one folder.
#include <dlfcn.h>

#include <string>

#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/model/external_libraries.hpp"
#include "tests/runtime/model/model_fixture.hpp"

namespace {

using modeltest::ModelTest;
using modeltest::printed;

const std::string kDir = KRT_EXTLIB_DIR;

class ExternalLibrariesTest : public ModelTest {
protected:
    void TearDown() override {
        krt::extLibFreeAll();
        ModelTest::TearDown();
    }
    void** handles() { return d->externalLibraries.handles; }
    int userValue(int index) {
        auto fn = reinterpret_cast<int (*)()>(krt::platform::librarySymbol(handles()[index], "extUserValue"));
        return fn ? fn() : -1;
    }
};

TEST(ExternalLibraryPath, NamesResolveAgainstTheFolderOfTheBasePath) {
    struct Case {
        const char* name;
        const char* base;
        const char* path;
    };
    const Case cases[] = {
        {"/opt/m/libx.so", nullptr, "/opt/m/libx.so"},    // folder-qualified, no base
        {"./libx.so", "/opt/m/model.so", "/opt/m/libx.so"},  // relative to the base file's folder
        {"./libx.so", "/opt/m/", "/opt/m/libx.so"},          // a base folder with its slash
        {"./libx.so", "/model.so", "/libx.so"},              // file in the root folder
        {"./libx.so", "", "./libx.so"},                      // empty base: the current folder
        {"./libx.so", nullptr, "./libx.so"},
        {"sub/libx.so", "/opt/m/model.so", "sub/libx.so"},   // only "./" names use the base
        {"libx.so", "/opt/m/model.so", "libx.so"},           // bare name: the linker's search
        {"./libx.so", "models", "models/libx.so"},           // a base without '/' is a folder
    };
    for (const Case& c : cases)
        EXPECT_EQ(krt::extLibPath(c.name, c.base), c.path) << c.name << " with " << (c.base ? c.base : "null");
}

TEST_F(ExternalLibrariesTest, LoadsBothFromABasePathDependencyFoundNextToIt) {
    // The dependent library first: its dependency is not loaded yet.
    static const char* const names[] = {"./libkrt_extuser.so", "./libkrt_extbase.so", nullptr};
    d->externalLibraries.names = names;
    const std::string base = kDir + "/model.so";
    krt::extLibLoadAll(names, &d->externalLibraries.handles, 1, base.c_str());
    ASSERT_NE(handles(), nullptr);
    ASSERT_NE(handles()[0], nullptr) << printed();
    ASSERT_NE(handles()[1], nullptr) << printed();
    EXPECT_EQ(userValue(0), 43);
    EXPECT_EQ(printed(), "");

    // Loading again keeps the handles (only null ones are loaded).
    void* first = handles()[0];
    krt::extLibLoadAll(names, &d->externalLibraries.handles, 1, base.c_str());
    EXPECT_EQ(handles()[0], first);

    krt::extLibFreeAll();
    EXPECT_EQ(handles(), nullptr);
    krt::extLibFreeAll();  // a second free finds nothing to do
    EXPECT_EQ(handles(), nullptr);
    EXPECT_EQ(dlopen((kDir + "/libkrt_extuser.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(ExternalLibrariesTest, FolderQualifiedNameAndMissingLibraryWarns) {
    static const std::string user = kDir + "/libkrt_extuser.so";
    static const std::string missing = kDir + "/libkrt_missing.so";
    static const char* const names[] = {missing.c_str(), user.c_str(), nullptr};
    d->externalLibraries.names = names;
    krt::extLibLoadAll(names, &d->externalLibraries.handles, 1, nullptr);
    ASSERT_NE(handles(), nullptr);
    EXPECT_EQ(handles()[0], nullptr);
    ASSERT_NE(handles()[1], nullptr);
    EXPECT_EQ(userValue(1), 43);  // the run goes on with the libraries that loaded
    ASSERT_EQ(modeltest::messages().size(), 1u) << printed();
    EXPECT_EQ(modeltest::messages()[0].kind, KRT_WARNING);
    EXPECT_NE(printed().find("The external library \"" + missing + "\" could not be loaded: "), std::string::npos)
        << printed();
    EXPECT_NE(printed().find("cannot open shared object file"), std::string::npos) << printed();
}

TEST_F(ExternalLibrariesTest, EmptyOrNullListLoadsNothing) {
    static const char* const none[] = {nullptr};
    krt::extLibLoadAll(none, &d->externalLibraries.handles, 1, nullptr);
    krt::extLibLoadAll(nullptr, &d->externalLibraries.handles, 1, nullptr);
    EXPECT_EQ(handles(), nullptr);
    krt::extLibLoadAll(none, &d->externalLibraries.handles, 0, nullptr);
    EXPECT_EQ(printed(), "");
}

}  // namespace
