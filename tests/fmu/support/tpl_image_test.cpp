// The typed-image code: image layout, packing and unpacking, arrays,
// validation of loaded images, and files and descriptors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "fmu/support/tpl_image.hpp"
#include "tests/fmu/support/tpl_test_support.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

using namespace altivex;
using tpltest::g_reports;
using Bytes = std::vector<unsigned char>;

// Map owns a map root and releases it with tplReleaseMap when it goes out of scope. Copying is
// deleted, so a root is never released twice.
struct Map {
    TplMapNode* root;
    explicit Map(TplMapNode* r) : root(r) {}
    ~Map() { tplReleaseMap(root); }
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;
};

// The library allocates the image in memory mode. It is copied into a vector and the block is
// given back through the hooks' release, so no test has to free it.
Bytes dump(TplMapNode* root) {
    void* block = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(tpl_dump(root, kTplMemory, &block, &length), 0);
    Bytes image(static_cast<unsigned char*>(block), static_cast<unsigned char*>(block) + length);
    tplHooks().release(block);
    return image;
}

// The variables of a small format with every kind of item but arrays:
// "ifs#c" + "S(if)#" + "B".
struct Mixed {
    std::int32_t i = 0;
    double f[2][3] = {};
    char* s[2] = {nullptr, nullptr};
    char c = 0;
    struct Pair {
        std::int32_t n;
        double v;
    } pairs[2] = {};
    TplBinaryItem blob{nullptr, 0};
    // The format is i, f with fixed lengths 2 and 3, s with 2, c, S(if) with 2, and B. It is 14
    // characters long, so with its NUL the fixed-length words start at offset 8 + 15.
    TplMapNode* map() { return tpl_map("if##s#cS(if)#B", &i, f, 2, 3, s, 2, &c, pairs, 2, &blob); }
};

class TplTest : public ::testing::Test {
protected:
    tpltest::HookGuard hooks_;
};

TEST_F(TplTest, ImageLayoutFollowsTheFormat) {
    std::int32_t i = 7;
    double f = 2.5;
    char* s = nullptr;
    struct {
        std::int32_t n;
        double v;
    } pair{3, 4.5};
    struct Case {
        const char* format;
        std::function<TplMapNode*()> make;
        unsigned flags;
        std::size_t dataLength;
    };
    // Expected data lengths: "i" is 4 and "if" is 4 + 8. A null string is one 4-byte length word.
    // The pair is 4 + 8 with no alignment gap.
    const Case cases[] = {
        {"i", [&] { return tpl_map("i", &i); }, 0, 4},
        {"if", [&] { return tpl_map("if", &i, &f); }, 0, 12},
        {"s", [&] { return tpl_map("s", &s); }, kTplImageCountsNul, 4},
        {"S(if)", [&] { return tpl_map("S(if)", &pair); }, 0, 12},  // no padding in the image
    };
    for (const Case& c : cases) {
        Map m(c.make());
        ASSERT_NE(m.root, nullptr) << c.format;
        ASSERT_EQ(tpl_pack(m.root, 0), 0);
        const Bytes image = dump(m.root);
        // The preamble is 3 magic bytes, 1 flags byte and a 4-byte total length, and the format
        // and its NUL follow it. For "if" that gives 8 + 3 + 12 = 23 bytes.
        const std::size_t header = 8 + std::strlen(c.format) + 1;
        EXPECT_EQ(std::string(image.begin(), image.begin() + 3), "tpl") << c.format;
        EXPECT_EQ(image[3], c.flags) << c.format;
        EXPECT_EQ(tpltest::word(image, 4), image.size()) << c.format;
        EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 8), c.format);
        EXPECT_EQ(image.size(), header + c.dataLength) << c.format;
        std::size_t sizeOnly = 0;
        // The size-only mode and tpl_ser_osz both report the length that a real dump produces.
        EXPECT_EQ(tpl_dump(m.root, kTplSizeOnly, &sizeOnly), 0);
        EXPECT_EQ(sizeOnly, image.size()) << c.format;
        EXPECT_EQ(tpl_ser_osz(m.root), image.size()) << c.format;
    }
    // S(if): the double lies 8 bytes after the integer in memory, 4 in the image.
    Map m(tpl_map("S(if)", &pair));
    tpl_pack(m.root, 0);
    const Bytes image = dump(m.root);
    double v;
    // Offset 14 is the 8-byte preamble plus "S(if)" and its NUL. Skipping the 4-byte integer
    // reaches the double.
    std::memcpy(&v, image.data() + 14 + 4, 8);
    EXPECT_EQ(v, 4.5);
}

TEST_F(TplTest, StringsAreStoredWithTheirNulCounted) {
    char abc[] = "abc";
    char empty[] = "";
    char* texts[3] = {nullptr, empty, abc};
    Map m(tpl_map("s#", texts, 3));
    ASSERT_EQ(tpl_pack(m.root, 0), 0);
    const Bytes image = dump(m.root);
    // Data begins after the preamble, "s#" with its NUL, and the one fixed-length word. Each
    // string has a length word that counts its NUL: 0 for null, 1 for empty, 4 for "abc". Only
    // length minus one characters follow, so the empty string adds no bytes.
    const std::size_t data = 8 + 3 + 4;
    EXPECT_EQ(tpltest::word(image, data), 0u);      // null
    EXPECT_EQ(tpltest::word(image, data + 4), 1u);  // empty
    EXPECT_EQ(tpltest::word(image, data + 8), 4u);
    EXPECT_EQ(std::string(image.begin() + data + 12, image.end()), "abc");

    char* back[3] = {nullptr, nullptr, nullptr};
    Map reader(tpl_map("s#", back, 3));
    ASSERT_EQ(tpl_load(reader.root, kTplMemory, image.data(), image.size()), 0);
    // A successful unpack at index 0 returns 1. The strings it creates come from the hooks'
    // allocator and are released through it.
    ASSERT_EQ(tpl_unpack(reader.root, 0), 1);
    EXPECT_EQ(back[0], nullptr);
    EXPECT_STREQ(back[1], "");
    EXPECT_STREQ(back[2], "abc");
    for (char* t : back) tplHooks().release(t);
}

TEST_F(TplTest, EveryItemKindRoundTrips) {
    Mixed a;
    a.i = -5;
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) a.f[r][k] = r * 10 + k + 0.25;
    char hello[] = "hello";
    a.s[0] = hello;
    a.c = 'x';
    a.pairs[0] = {1, 1.5};
    a.pairs[1] = {2, -2.5};
    unsigned char bytes[5] = {1, 2, 3, 4, 5};
    a.blob = {bytes, 5};
    Map writer(a.map());
    ASSERT_NE(writer.root, nullptr);
    ASSERT_EQ(tpl_pack(writer.root, 0), 0);
    const Bytes image = dump(writer.root);
    // The fixed-length words for f## sit at the start of the counts area: 2 rows, then 3 columns.
    EXPECT_EQ(tpltest::word(image, 8 + 15), 2u);  // the fixed lengths 2, 3, 2, 2
    EXPECT_EQ(tpltest::word(image, 8 + 19), 3u);

    Mixed b;
    Map reader(b.map());
    ASSERT_EQ(tpl_load(reader.root, kTplMemory, image.data(), image.size()), 0);
    ASSERT_EQ(tpl_unpack(reader.root, 0), 1);
    EXPECT_EQ(b.i, -5);
    EXPECT_EQ(std::memcmp(b.f, a.f, sizeof a.f), 0);
    EXPECT_STREQ(b.s[0], "hello");
    EXPECT_EQ(b.s[1], nullptr);
    EXPECT_EQ(b.c, 'x');
    EXPECT_EQ(b.pairs[1].n, 2);
    EXPECT_EQ(b.pairs[1].v, -2.5);
    ASSERT_EQ(b.blob.length, 5u);
    EXPECT_EQ(std::memcmp(b.blob.address, bytes, 5), 0);
    tplHooks().release(b.s[0]);
    tplHooks().release(b.blob.address);

    // A packed map that was never written unpacks its own values.
    a.i = 99;
    ASSERT_EQ(tpl_pack(writer.root, 0), 0);
    // Packing stores the values when it is called, so the 99 is captured. Clearing the variables
    // afterwards lets the unpack show that it restores the packed values without any load.
    a.i = 0;
    a.s[0] = nullptr;
    a.blob = {nullptr, 0};
    ASSERT_EQ(tpl_unpack(writer.root, 0), 1);
    EXPECT_EQ(a.i, 99);
    EXPECT_STREQ(a.s[0], "hello");
    // The unpack made new allocations for the string and the blob, and the caller must release
    // them.
    tplHooks().release(a.s[0]);
    tplHooks().release(a.blob.address);
}

TEST_F(TplTest, BinaryItemsUnpackInPlaceIntoABlockOfTheirLength) {
    Mixed a;
    unsigned char bytes[5] = {1, 2, 3, 4, 5};
    a.blob = {bytes, 5};
    Map writer(a.map());
    ASSERT_EQ(tpl_pack(writer.root, 0), 0);
    const Bytes image = dump(writer.root);

    // A block of the image's length is filled in place, with no allocation.
    Mixed b;
    unsigned char own[5] = {};
    b.blob = {own, 5};
    Map reader(b.map());
    // The in-place setting is made before the load. With g_allocationsLeft at 0 any allocation
    // fails, so a successful unpack proves that none took place. Setting it to -1 afterwards lifts
    // the limit.
    tplUnpackBinaryInPlace(reader.root);
    ASSERT_EQ(tpl_load(reader.root, kTplMemory, image.data(), image.size()), 0);
    tpltest::g_allocationsLeft = 0;
    ASSERT_EQ(tpl_unpack(reader.root, 0), 1);
    tpltest::g_allocationsLeft = -1;
    EXPECT_EQ(b.blob.address, own);
    EXPECT_EQ(b.blob.length, 5u);
    EXPECT_EQ(std::memcmp(own, bytes, 5), 0);

    // A block of another length is left alone: the item gets a new block.
    Mixed c;
    unsigned char other[4] = {9, 9, 9, 9};
    c.blob = {other, 4};
    Map second(c.map());
    // The blob here holds 4 bytes against 5 in the image, so unpack allocates a block of 5 and
    // never writes to other.
    tplUnpackBinaryInPlace(second.root);
    ASSERT_EQ(tpl_load(second.root, kTplMemory, image.data(), image.size()), 0);
    ASSERT_EQ(tpl_unpack(second.root, 0), 1);
    ASSERT_NE(c.blob.address, other);
    ASSERT_EQ(c.blob.length, 5u);
    EXPECT_EQ(std::memcmp(c.blob.address, bytes, 5), 0);
    EXPECT_EQ(other[0], 9);
    tplHooks().release(c.blob.address);
}

TEST_F(TplTest, ArraysPackAndUnpackElementByElement) {
    std::int32_t n = 0;
    char* text = nullptr;
    std::int32_t inner = 0;
    // Index 1 is the outer array and index 2 is the inner one. Packing index 2 appends one inner
    // int, and packing index 1 appends an element made of n, text and the inner ints gathered
    // since the last one. Element e gets e inner values: none, then 100, then 200 and 201.
    Map writer(tpl_map("A(isA(i))", &n, &text, &inner));
    ASSERT_NE(writer.root, nullptr);
    char name[] = "e0";
    for (int e = 0; e < 3; ++e) {
        n = 10 + e;
        name[1] = static_cast<char>('0' + e);
        text = name;
        for (int k = 0; k < e; ++k) {  // element e holds e inner values
            inner = 100 * e + k;
            ASSERT_EQ(tpl_pack(writer.root, 2), 0);
        }
        ASSERT_EQ(tpl_pack(writer.root, 1), 0);
    }
    // The format has only two arrays, so index 3 is refused with -1 and a report.
    EXPECT_EQ(tpl_pack(writer.root, 3), -1);
    EXPECT_EQ(g_reports, "invalid index 3 to tpl_pack\n");
    const Bytes image = dump(writer.root);

    Map reader(tpl_map("A(isA(i))", &n, &text, &inner));
    ASSERT_EQ(tpl_load(reader.root, kTplMemory, image.data(), image.size()), 0);
    ASSERT_EQ(tpl_unpack(reader.root, 0), 1);
    std::vector<int> lefts, inners;
    for (int e = 0; e < 3; ++e) {
        // Each unpack of index 1 returns the number of outer elements left, counting the one it
        // unpacks, so the calls return 3, 2 and 1. The inner loop then reads that element's ints
        // until the count reaches 0.
        lefts.push_back(tpl_unpack(reader.root, 1));
        EXPECT_EQ(n, 10 + e);
        EXPECT_EQ(text[1], '0' + e);
        tplHooks().release(text);
        while (tpl_unpack(reader.root, 2) > 0) inners.push_back(inner);
    }
    EXPECT_EQ(lefts, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(inners, (std::vector<int>{100, 200, 201}));
    n = -1;
    // Once the outer array is used up, unpack returns 0 and leaves n as it was.
    EXPECT_EQ(tpl_unpack(reader.root, 1), 0);
    EXPECT_EQ(n, -1);
}

TEST_F(TplTest, BadFormatsAreRefused) {
    int v = 0;
    const char* refused[] = {"A",    "S(i", "i)",   "(i)",  "#",    "S(B)", "S(A(i))", "$(i)",
                             "A()",  "A(i)#", "S(i$(f)#)", "ix", "iS",   "S(iS(f))"};
    for (const char* format : refused) {
        g_reports.clear();
        // Each malformed format yields no map, and the report names the whole format.
        EXPECT_EQ(tpl_map(format, &v, &v, &v), nullptr) << format;
        EXPECT_NE(g_reports.find(std::string("failed to parse ") + format + "\n"), std::string::npos)
            << format << ": " << g_reports;
    }
    g_reports.clear();
    tpl_map("ix", &v);
    // An unknown letter gives its own report before the general parse failure.
    EXPECT_EQ(g_reports, "unsupported option x\nfailed to parse ix\n");
    // Counts below 1 and long runs of "#" are internal errors, not exits.
    EXPECT_THROW(tpl_map("i#", &v, 0), TplFatalError);
    EXPECT_NE(g_reports.find("non-positive iteration count 0\n"), std::string::npos);
    EXPECT_THROW(tpl_map("i###########", &v, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), TplFatalError);
    EXPECT_NE(g_reports.find("contiguous # exceeds hardcoded limit\n"), std::string::npos);
}

TEST_F(TplTest, DumpIntoAPreallocatedBuffer) {
    double f[2][3] = {{1, 2, 3}, {4, 5, 6}};
    Map m(tpl_map("f##", f, 2, 3));
    ASSERT_EQ(tpl_pack(m.root, 0), 0);
    const std::size_t length = tpl_ser_osz(m.root);
    // The length is the 8-byte preamble, "f##" with its NUL, two fixed-length words and 6 doubles:
    // 8 + 4 + 8 + 48 = 68.
    EXPECT_EQ(length, 8 + 4 + 8 + 48u);
    Bytes buffer(length + 4, 0xEE);
    // A buffer one byte too small is refused before anything is written, so its first byte keeps
    // 0xEE.
    EXPECT_EQ(tpl_dump(m.root, kTplMemory | kTplPreallocated, buffer.data(), length - 1), -1);
    EXPECT_EQ(g_reports, "tpl_dump: buffer too small, need " + std::to_string(length) + " bytes\n");
    EXPECT_EQ(buffer[0], 0xEE);
    ASSERT_EQ(tpl_dump(m.root, kTplMemory | kTplPreallocated, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), dump(m.root));
    // Only length bytes are written, and the 4 guard bytes after them stay 0xEE.
    EXPECT_EQ(Bytes(buffer.begin() + length, buffer.end()), Bytes(4, 0xEE));
    g_reports.clear();
    // 0x40 is not a known mode. The report prints it in decimal as 64.
    EXPECT_EQ(tpl_dump(m.root, 0x40), -1);
    EXPECT_EQ(g_reports, "unsupported tpl_dump mode 64\n");
}

// Each corruption of a valid "if##s#cS(if)#B" image, with the check that
// refuses it; nothing is unpacked.
TEST_F(TplTest, ValidationRefusesEachKindOfDamage) {
    Mixed a;
    a.i = 1;
    char text[] = "xyz";
    a.s[0] = text;
    unsigned char bytes[3] = {7, 8, 9};
    a.blob = {bytes, 3};
    Map writer(a.map());
    ASSERT_EQ(tpl_pack(writer.root, 0), 0);
    const Bytes good = dump(writer.root);
    // The format starts at offset 8, the four fixed-length words at 8 + 15, and the data 16 bytes
    // later.
    const std::size_t format = 8, counts = 8 + 15, data = counts + 16;
    auto setWord = [](Bytes& b, std::size_t at, std::uint32_t w) { std::memcpy(b.data() + at, &w, 4); };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int check;
        bool excess;
    };
    const Case cases[] = {
        {"intact", [](Bytes&) {}, kTplImageValid, false},
        {"shorter than a preamble", [](Bytes& b) { b.resize(8); }, kTplImageTooShort, false},
        {"bad magic", [](Bytes& b) { b[1] = 'q'; }, kTplImageBadMagic, false},
        {"unknown flag bits", [](Bytes& b) { b[3] |= 0x10; }, kTplImageBadFlags, false},
        {"truncated", [](Bytes& b) { b.pop_back(); }, kTplImageBadTotalLength, false},
        {"one byte more", [](Bytes& b) { b.push_back(0); }, kTplImageBadTotalLength, false},
        {"one byte more, excess allowed", [](Bytes& b) { b.push_back(0); }, kTplImageValid, true},
        {"character outside the format alphabet", [&](Bytes& b) { b[format + 1] = 'z'; },
         kTplImageBadFormatCharacter, false},
        {"format without its NUL",
         [&](Bytes& b) {
             // The image is cut inside the format, and the total-length word is rewritten to
             // match. The only fault left is the missing NUL.
             b.resize(format + 6);
             setWord(b, 4, static_cast<std::uint32_t>(b.size()));
         },
         kTplImageFormatUnterminated, false},
        {"another item character", [&](Bytes& b) { b[format] = 'u'; }, kTplImageFormatMismatch, false},
        {"fixed length changed", [&](Bytes& b) { setWord(b, counts + 4, 4); }, kTplImageFixedLengthMismatch, false},
        {"fixed lengths cut off",
         [&](Bytes& b) {
             // The cut leaves one and a half fixed-length words, and the total length is corrected
             // to match.
             b.resize(counts + 6);
             setWord(b, 4, static_cast<std::uint32_t>(b.size()));
         },
         kTplImageFixedLengthsMissing, false},
        {"string length past the end", [&](Bytes& b) { setWord(b, data + 4 + 48, 0x7fffffff); },
         kTplImageDataOverrun, false},
        {"binary length past the end", [&](Bytes& b) { setWord(b, b.size() - 7, 4); }, kTplImageDataOverrun,
         false},
        {"binary length short of the end", [&](Bytes& b) { setWord(b, b.size() - 7, 2); },
         kTplImageDataLengthMismatch, false},
    };
    for (const Case& c : cases) {
        Bytes image = good;
        c.damage(image);
        Mixed b;
        // 42 is a marker. After a refused load the unpack still returns 1 but changes nothing, so
        // the marker stays 42.
        b.i = 42;
        Map reader(b.map());
        EXPECT_EQ(tplValidateImage(reader.root, image.data(), image.size(), c.excess), c.check) << c.what;
        g_reports.clear();
        const int loaded =
            tpl_load(reader.root, kTplMemory | (c.excess ? kTplExcessAllowed : 0), image.data(), image.size());
        if (c.check == kTplImageValid) {
            EXPECT_EQ(loaded, 0) << c.what;
            continue;
        }
        EXPECT_EQ(loaded, -1) << c.what;
        // Only a format mismatch has its own message; every other kind of damage is reported as an
        // invalid file.
        EXPECT_EQ(g_reports, c.check == kTplImageFormatMismatch ? "format signature mismatch\n"
                                                                 : "not a valid tpl file\n")
            << c.what;
        EXPECT_EQ(tpl_unpack(reader.root, 0), 1);  // nothing loaded: nothing changes
        EXPECT_EQ(b.i, 42) << c.what;
    }
}

TEST_F(TplTest, ImagesOfABigEndianWriterAndOldStringsAreRead) {
    Mixed a;
    a.i = 0x01020304;
    a.f[1][2] = 3.25;
    char text[] = "tpl!";
    a.s[1] = text;
    a.pairs[1] = {-7, 6.5};
    unsigned char bytes[2] = {0xAB, 0xCD};
    a.blob = {bytes, 2};
    Map writer(a.map());
    ASSERT_EQ(tpl_pack(writer.root, 0), 0);
    // The swapped image stands for one written on a big-endian machine. The loader sets the
    // cross-endian bit and the values come back right after swapping.
    const Bytes swapped = tpltest::byteSwapped(dump(writer.root));

    Mixed b;
    Map reader(b.map());
    ASSERT_EQ(tpl_load(reader.root, kTplMemory, swapped.data(), swapped.size()), 0);
    EXPECT_TRUE(tplMapFlags(reader.root) & kTplCrossEndianBit);
    ASSERT_EQ(tpl_unpack(reader.root, 0), 1);
    EXPECT_EQ(b.i, 0x01020304);
    EXPECT_EQ(b.f[1][2], 3.25);
    EXPECT_STREQ(b.s[1], "tpl!");
    EXPECT_EQ(b.pairs[1].n, -7);
    EXPECT_EQ(b.pairs[1].v, 6.5);
    ASSERT_EQ(b.blob.length, 2u);
    EXPECT_EQ(static_cast<unsigned char*>(b.blob.address)[0], 0xAB);
    tplHooks().release(b.s[1]);
    tplHooks().release(b.blob.address);

    // Old string convention (flags bit 1 clear): W characters follow W.
    char* strings[1] = {nullptr};
    Map old(tpl_map("s", strings));
    // This image is built by hand: magic, flags 0, a length word, "s" with its NUL, a length of 3,
    // then "abc" with no NUL. Byte 4 receives the total of 17.
    Bytes image = {'t', 'p', 'l', 0, 0, 0, 0, 0, 's', 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    image[4] = static_cast<unsigned char>(image.size());
    ASSERT_EQ(tpl_load(old.root, kTplMemory, image.data(), image.size()), 0);
    EXPECT_TRUE(tplMapFlags(old.root) & kTplOldStringsBit);
    ASSERT_EQ(tpl_unpack(old.root, 0), 1);
    EXPECT_STREQ(strings[0], "abc");
    tplHooks().release(strings[0]);
}

TEST_F(TplTest, RunningOutOfMemoryUnwinds) {
    char text[] = "abc";
    char* s = text;
    Map m(tpl_map("s", &s));
    ASSERT_EQ(tpl_pack(m.root, 0), 0);
    const Bytes image = dump(m.root);
    char* back = nullptr;
    Map reader(tpl_map("s", &back));
    ASSERT_EQ(tpl_load(reader.root, kTplMemory, image.data(), image.size()), 0);
    // With no allocation left, unpacking the string throws TplFatalError after reporting "out of
    // memory", and back is never set.
    tpltest::g_allocationsLeft = 0;
    EXPECT_THROW(tpl_unpack(reader.root, 0), TplFatalError);
    EXPECT_EQ(g_reports, "out of memory\n");
    EXPECT_EQ(back, nullptr);
}

// ---------------------------------------------------------------------------
// Files and descriptors

struct Record {
    std::int32_t n = 0;
    double v = 0;
    TplMapNode* map() { return tpl_map("if", &n, &v); }
};

// packed returns the image of a single "if" record with the given values.
Bytes packed(std::int32_t n, double v) {
    Record r{n, v};
    Map m(r.map());
    tpl_pack(m.root, 0);
    return dump(m.root);
}

TEST_F(TplTest, FilesHoldExactlyOneImage) {
    const std::string file = krt_test::scratchPath("one.tpl");
    Record w{5, 0.5};
    Map writer(w.map());
    ASSERT_EQ(tpl_pack(writer.root, 0), 0);
    ASSERT_EQ(tpl_dump(writer.root, kTplFile, file.c_str()), 0);
    const Bytes expected = dump(writer.root);
    // The file holds exactly the bytes of the memory dump.
    EXPECT_EQ(krt_test::readAll(file), std::string(expected.begin(), expected.end()));

    for (int mode : {kTplFile, kTplFile | kTplExcessAllowed}) {
        Record r;
        Map reader(r.map());
        ASSERT_EQ(tpl_load(reader.root, mode, file.c_str()), 0) << mode;
        ASSERT_EQ(tpl_unpack(reader.root, 0), 1);
        EXPECT_EQ(r.n, 5);
        EXPECT_EQ(r.v, 0.5);
    }
    // Two images back to back load only with excess allowed.
    const std::string twice = krt_test::scratchPath("two.tpl");
    // Two copies back to back fail the total-length check, unless excess input is allowed.
    krt_test::writeAll(twice, std::string(expected.begin(), expected.end()) +
                                  std::string(expected.begin(), expected.end()));
    Record r;
    Map reader(r.map());
    g_reports.clear();
    EXPECT_EQ(tpl_load(reader.root, kTplFile, twice.c_str()), -1);
    // Errors from file loads are reported with the file path in front.
    EXPECT_EQ(g_reports, twice + ": not a valid tpl file\n");
    EXPECT_EQ(tpl_load(reader.root, kTplFile | kTplExcessAllowed, twice.c_str()), 0);
    // A map of another format, and a missing file.
    std::int32_t other = 0;
    Map wrong(tpl_map("i", &other));
    g_reports.clear();
    EXPECT_EQ(tpl_load(wrong.root, kTplFile, file.c_str()), -1);
    EXPECT_EQ(g_reports, file + ": format signature mismatch\n");
    g_reports.clear();
    EXPECT_EQ(tpl_load(wrong.root, kTplFile, krt_test::scratchPath("none.tpl").c_str()), -1);
    EXPECT_NE(g_reports.find("tpl_load failed for file " + krt_test::scratchPath("none.tpl") + "\n"), std::string::npos);
}

TEST_F(TplTest, DescriptorsCarryImages) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Record w{9, 9.5};
    Map writer(w.map());
    ASSERT_EQ(tpl_pack(writer.root, 0), 0);
    // Two images are written into the pipe. The load reads only the first, leaving the second for
    // tpl_gather.
    ASSERT_EQ(tpl_dump(writer.root, kTplDescriptor, fds[1]), 0);
    ASSERT_EQ(tpl_dump(writer.root, kTplDescriptor, fds[1]), 0);
    Record r;
    Map reader(r.map());
    ASSERT_EQ(tpl_load(reader.root, kTplDescriptor, fds[0]), 0);
    ASSERT_EQ(tpl_unpack(reader.root, 0), 1);
    EXPECT_EQ(r.n, 9);
    // Gather mode 1 reads the second; the end of input gives 0 and nothing.
    void* image = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(tpl_gather(kTplGatherBlocking, fds[0], &image, &length), 1);
    EXPECT_EQ(length, tpl_ser_osz(writer.root));
    tplHooks().release(image);
    // A descriptor that ends inside an image.
    const Bytes one = packed(1, 1.0);
    // The last 3 bytes of the image are withheld and the write end is closed. The gather then hits
    // the end of input inside an image, returns 0 and leaves image null.
    ASSERT_EQ(write(fds[1], one.data(), one.size() - 3), static_cast<ssize_t>(one.size() - 3));
    close(fds[1]);
    image = nullptr;
    EXPECT_EQ(tpl_gather(kTplGatherBlocking, fds[0], &image, &length), 0);
    EXPECT_EQ(image, nullptr);
    close(fds[0]);
}

struct Collected {
    std::vector<Bytes> images;
    // The callback copies each complete image it is given and returns 0, so gathering goes on.
    static int take(void* image, std::size_t length, void* data) {
        auto* self = static_cast<Collected*>(data);
        self->images.emplace_back(static_cast<unsigned char*>(image), static_cast<unsigned char*>(image) + length);
        return 0;
    }
};

TEST_F(TplTest, GatheringJoinsImagesThatArriveInPieces) {
    const Bytes a = packed(1, 1.5), b = packed(2, 2.5);
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    // Memory chunks split inside the second image's preamble.
    Collected got;
    TplGatherPartial* partial = nullptr;
    // The cut falls 5 bytes into the second image's preamble. The first call delivers a and keeps
    // those 5 bytes in partial; the second call completes b and clears partial.
    const std::size_t cut = a.size() + 5;
    EXPECT_EQ(tpl_gather(kTplGatherMemory, stream.data(), cut, &partial, &Collected::take, &got), 1);
    EXPECT_EQ(got.images, std::vector<Bytes>{a});
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(tpl_gather(kTplGatherMemory, stream.data() + cut, stream.size() - cut, &partial, &Collected::take,
                         &got),
              1);
    EXPECT_EQ(got.images, (std::vector<Bytes>{a, b}));
    EXPECT_EQ(partial, nullptr);

    // A descriptor ending in the middle of an image.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The pipe lacks the last 2 bytes of b. Only a is delivered, the partial tail is reported and
    // dropped, and partial ends as null.
    ASSERT_EQ(write(fds[1], stream.data(), stream.size() - 2), static_cast<ssize_t>(stream.size() - 2));
    close(fds[1]);
    Collected fromPipe;
    g_reports.clear();
    EXPECT_EQ(tpl_fd_gather(fds[0], &partial, &Collected::take, &fromPipe), 0);
    close(fds[0]);
    EXPECT_EQ(fromPipe.images, std::vector<Bytes>{a});
    EXPECT_EQ(g_reports, "tpl_gather: partial tpl image precedes EOF\n");
    EXPECT_EQ(partial, nullptr);

    // A maximum below the image length: refused only when it arrives in pieces.
    tplHooks().maxGatherLength = a.size() - 1;
    Collected limited;
    EXPECT_EQ(tpl_mem_gather(a.data(), a.size(), &partial, &Collected::take, &limited), 1);
    EXPECT_EQ(limited.images.size(), 1u);
    EXPECT_EQ(tpl_mem_gather(a.data(), 10, &partial, &Collected::take, &limited), 1);
    EXPECT_EQ(tpl_mem_gather(a.data() + 10, a.size() - 10, &partial, &Collected::take, &limited), -2);
    EXPECT_EQ(partial, nullptr);
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], a.data(), a.size()), static_cast<ssize_t>(a.size()));
    void* image = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(tpl_gather_fd_blocking(fds[0], &image, &length), -2);
    close(fds[0]);
    close(fds[1]);
    // Input that is not an image, and a callback that aborts.
    tplHooks().maxGatherLength = 0;
    const Bytes junk(16, 'x');
    g_reports.clear();
    // Bytes without the "tpl" prefix give -3. A callback that returns -1 stops the gather with -4.
    EXPECT_EQ(tpl_mem_gather(junk.data(), junk.size(), &partial, &Collected::take, &limited), -3);
    EXPECT_EQ(g_reports, "tpl prefix invalid\n");
    g_reports.clear();
    EXPECT_EQ(tpl_mem_gather(a.data(), a.size(), &partial, [](void*, std::size_t, void*) { return -1; }, nullptr),
              -4);
    EXPECT_EQ(g_reports, "tpl_mem_gather aborted by app callback\n");
}

}  // namespace
