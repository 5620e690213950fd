// The inside of a typed-image map, shared by the image code and its file and
// descriptor transport (not for other callers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fmu/support/tpl_image.hpp"

namespace altivex {

// Type codes of map nodes: the characters of the format, the root, and a
// structure (a group of members at a base address, repeated with a stride).
enum TplType {
    kTplRoot = 0,
    kTplInt32 = 1,
    kTplUInt32 = 2,
    kTplByte = 3,
    kTplString = 4,
    kTplArray = 5,
    kTplBinary = 6,
    kTplDouble = 7,
    kTplInt64 = 8,
    kTplUInt64 = 9,
    kTplInt16 = 10,
    kTplUInt16 = 11,
    kTplStructure = 12,
};

using TplBytes = std::vector<unsigned char>;

struct TplRootRecord {
    int flags = 0;
    std::vector<TplMapNode*> arrays;  // the "A" nodes in format order (index i is arrays[i - 1])
    std::string format;
    std::vector<std::uint32_t> fixedLengths;  // one per "#"
    // Encoded values of each top-level item ("A" items unused); empty until a
    // pack, or until an image of the unpacked map is sized or written, which
    // then encodes zero values (no map pays for zeros it never writes).
    mutable std::vector<TplBytes> packedChildren;
    const unsigned char* image = nullptr;     // loaded image
    std::size_t imageLength = 0;
    int descriptor = -1;                      // file loads: open descriptor of the mapped file
    bool binaryInPlace = false;               // see tplUnpackBinaryInPlace
};

struct TplMapNode {
    int type = kTplRoot;
    unsigned char* address = nullptr;  // the variable (for structure members: base + offset)
    std::int64_t num = 1;              // values of a scalar or string item
    std::size_t offset = 0;            // structure members: offset from the base
    std::size_t stride = 0;            // structures: size including padding
    std::int64_t repeat = 1;           // structures: count of consecutive structures
    TplMapNode* parent = nullptr;
    std::vector<std::unique_ptr<TplMapNode>> children;
    // Arrays: the packed elements and their count; while loaded the elements
    // not yet unpacked and the position of the next one in the image.
    TplBytes packed;
    std::uint32_t count = 0;
    std::uint32_t remaining = 0;
    const unsigned char* cursor = nullptr;
    std::unique_ptr<TplRootRecord> root;  // the root only
};

// The header length of root's images (magic, flags, length, format, counts).
std::size_t tplHeaderLength(const TplMapNode* root);
// Writes the whole image (header and data) of length bytes into out.
void tplWriteImage(const TplMapNode* root, unsigned char* out, std::size_t length);
// Makes image the map's loaded image after validation (memory and descriptor
// loads): flags, array positions. The image must stay valid while loaded.
void tplAdoptImage(TplMapNode* root, const unsigned char* image, std::size_t length, int modeFlags);
// Reports a message through the report hook, a fatal one through the fatal
// hook (which does not return).
void tplReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void tplFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A block from the allocate hook; null results are fatal.
void* tplAllocate(std::size_t size);
// The 32-bit word at p, byte-swapped when swap is set.
std::uint32_t tplWord(const unsigned char* p, bool swap);

// File and descriptor transport (tpl_transport.cpp).
int tplDumpToFile(const TplMapNode* root, const char* name);
int tplDumpToDescriptor(const TplMapNode* root, int fd);
int tplLoadFile(TplMapNode* root, const char* name, int mode);
int tplLoadDescriptor(TplMapNode* root, int fd, int mode);
// Unmaps and closes a file image.
void tplUnmapInput(TplRootRecord* record);

}  // namespace altivex
