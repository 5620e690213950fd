// The model library's external-library paths: relative names lie next to the
// model library, whose own file path is the base.
#include <gtest/gtest.h>

#include "runtime/model/external_libraries.hpp"

namespace {

TEST(ModelLibraryExternalLibraries, RelativeNamesResolveNextToTheModelLibrary) {
    struct Case {
        const char* name;
        const char* base;
        const char* path;
    };
    const Case cases[] = {
        {"./libx.so", "/opt/fmu/binaries/linux64/altivex.so", "/opt/fmu/binaries/linux64/libx.so"},
        {"./libx.so", "/altivex.so", "/libx.so"},  // a library in the root folder keeps the root
        {"./libx.so", "altivex.so", "./libx.so"},   // a base without a folder: an empty folder
        {"lib/libx.so", "/opt/altivex.so", "lib/libx.so"},
    };
    for (const Case& c : cases) EXPECT_EQ(krt::extLibPath(c.name, c.base), c.path) << c.name << " " << c.base;
}

}  // namespace
