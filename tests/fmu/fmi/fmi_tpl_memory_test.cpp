// The allocation hooks of the typed-image code: the C library's allocator
// while no single instance is registered (always in this library), the
// registered instance's host allocator otherwise.
#include <cstdint>

#include "fmu/fmi/fmi_tpl_memory.hpp"
#include "fmu/support/tpl_image.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"

namespace {

using fmitest::CountingAllocator;

class TplMemory : public FrameTest {
protected:
    void TearDown() override {
        fmiRegisterSingleInstance(nullptr);
        altivex::tplHooks() = savedHooks_;
        FrameTest::TearDown();
    }
    altivex::TplHooks savedHooks_ = altivex::tplHooks();
};

TEST_F(TplMemory, WithoutASingleInstanceTheCLibraryServes) {
    make();  // an instance exists but is not registered
    ASSERT_EQ(fmiSingleInstance(), nullptr);
    const long before = CountingAllocator::total();
    void* block = fmiTplAlloc(64);
    ASSERT_NE(block, nullptr);
    static_cast<char*>(block)[63] = 1;
    fmiTplFree(block);
    EXPECT_EQ(CountingAllocator::total(), before);
}

// Installed into the image code, the hooks give the image block from the
// registered instance's allocator and take it back there.
TEST_F(TplMemory, ARegisteredInstanceLendsItsHostAllocatorToImages) {
    FmuInstance* i = make();
    fmiRegisterSingleInstance(i);
    altivex::tplHooks().allocate = &fmiTplAlloc;
    altivex::tplHooks().release = &fmiTplFree;
    const long before = CountingAllocator::outstanding();
    std::int32_t value = 42;
    altivex::TplMapNode* map = altivex::tpl_map("i", &value);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(altivex::tpl_pack(map, 0), 0);
    void* image = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(altivex::tpl_dump(map, altivex::kTplMemory, &image, &length), 0);
    altivex::tplReleaseMap(map);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CountingAllocator::outstanding(), before + 1);  // the image, from the host
    fmiTplFree(image);
    EXPECT_EQ(CountingAllocator::outstanding(), before);
}

}  // namespace
