// Typed images: a small serialiser that turns program variables, described by
// a format string, into one contiguous byte image and back.
//
// Format characters: i u c f I U j v (scalars of 4, 4, 1, 8, 8, 8, 2, 2
// bytes), s (string), B (binary buffer, a TplBinaryItem), A(...) (array of
// elements), S(...) (structure at a base address, members naturally
// aligned), $(...) (nested structure, flattened into the enclosing one), and
// "#" after a scalar, a string or a structure's ")" (a fixed count, taken as
// an int argument).
//
// Image: "tpl", a flags byte (bit 0 big-endian writer, bit 1 strings stored
// with their NUL counted), the total length (32 bits), the format string and
// its NUL, one 32-bit fixed length per "#", then the data without padding.
//
// Nothing here ends the process: out of memory and internal errors go to the
// fatal hook, whose default throws TplFatalError for the caller to catch.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace altivex {

// A caller-owned binary buffer ("B" items).
struct TplBinaryItem {
    void* address;
    std::uint32_t length;
};

// Mode bits of tpl_dump and tpl_load, and state bits of a map.
inline constexpr int kTplFile = 0x1;
inline constexpr int kTplMemory = 0x2;
inline constexpr int kTplPreallocated = 0x4;
inline constexpr int kTplExcessAllowed = 0x8;
inline constexpr int kTplDescriptor = 0x10;
inline constexpr int kTplFreeImage = 0x20;
inline constexpr int kTplSizeOnly = 0x100;
inline constexpr int kTplPackedBit = 0x200;
inline constexpr int kTplLoadedBit = 0x400;
inline constexpr int kTplCrossEndianBit = 0x800;
inline constexpr int kTplOldStringsBit = 0x1000;

// Bits of an image's flags byte.
inline constexpr unsigned kTplImageBigEndian = 0x1;
inline constexpr unsigned kTplImageCountsNul = 0x2;

// Results of tplValidateImage, in the order the checks run.
enum TplImageCheck {
    kTplImageValid = 0,
    kTplImageTooShort = -1,
    kTplImageBadMagic = -2,
    kTplImageBadTotalLength = -3,
    kTplImageBadFormatCharacter = -4,
    kTplImageFormatUnterminated = -5,
    kTplImageFormatMismatch = -6,
    kTplImageFixedLengthMismatch = -7,
    kTplImageDataOverrun = -8,
    kTplImageDataLengthMismatch = -9,
    kTplImageFixedLengthsMissing = -10,
    kTplImageBadFlags = -11,
};

// Raised by the default fatal hook.
class TplFatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Process-wide hooks: every message and every block handed to a caller goes
// through them. The allocate hook may return null: that is passed to the
// fatal hook as "out of memory\n". maxGatherLength 0: no limit.
struct TplHooks {
    void (*report)(const char* format, ...);
    void* (*allocate)(std::size_t size);
    void* (*reallocate)(void* block, std::size_t size);
    void (*release)(void* block);
    void (*fatal)(const char* format, ...);
    std::size_t maxGatherLength;
};
TplHooks& tplHooks();
// The default hooks: messages to standard error; the fatal hook reports its
// text (cut to 99 characters) and throws TplFatalError.
void tplReportHook(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tplFatalHook(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct TplMapNode;

// A new map of format, or null after "failed to parse %s\n". The arguments, in
// format order: one pointer per scalar, string or binary item and per
// structure (its base address), nothing for "A", one int per "#".
TplMapNode* tpl_map(const char* format, ...);
TplMapNode* tplParseFormat(const char* format, std::va_list* args);
// Index 0 copies the top-level variables into the map; index i > 0 appends one
// element to the i-th array. 0, or -1 after a report.
int tpl_pack(TplMapNode* root, int index);
// Writes the image of a packed map. kTplMemory: (void** block, size_t* length)
// with a new block from the allocate hook; kTplMemory | kTplPreallocated:
// (void* buffer, size_t size); kTplSizeOnly: (size_t* length); kTplFile:
// (const char* file name); kTplDescriptor: (int descriptor). 0 or -1.
int tpl_dump(TplMapNode* root, int mode, ...);
// Loads an image after validating it completely. kTplMemory: (const void*
// image, size_t length), the image kept by address (with kTplFreeImage the
// map releases it); kTplFile: (const char* file name); kTplDescriptor: (int
// descriptor). kTplExcessAllowed accepts bytes after the image. 0 or -1.
int tpl_load(TplMapNode* root, int mode, ...);
// Index 0 copies the loaded top-level values into the variables (1); index i
// unpacks the next element of the i-th array: the count left before the call,
// 0 when none is left. -1 after a report.
int tpl_unpack(TplMapNode* root, int index);
// From now on, a "B" item whose TplBinaryItem already names a block of
// exactly the image's length is unpacked into that block, with no new block;
// any other "B" item still gets a new block from the allocate hook.
void tplUnpackBinaryInPlace(TplMapNode* root);
// The checks of a load, on image against the map's format; a TplImageCheck.
int tplValidateImage(const TplMapNode* root, const void* image, std::size_t length, bool excessAllowed);
// The length of the image tpl_dump would write now.
std::size_t tpl_ser_osz(const TplMapNode* root);
// Releases the map with everything it holds.
void tplReleaseMap(TplMapNode* root);
// Releases packed values and the loaded image; the map can be used again.
void tplReleaseData(TplMapNode* root);
// The map's state bits (kTplPackedBit, kTplLoadedBit, ...) and mode bits.
int tplMapFlags(const TplMapNode* root);

// Gathering images. A partial image is kept between calls in a record the
// caller holds a pointer to (null: none). The callback gets each complete
// image; a negative result aborts.
struct TplGatherPartial {
    char* image;
    int length;
};
using TplGatherCallback = int (*)(void* image, std::size_t length, void* data);
inline constexpr int kTplGatherBlocking = 1;  // (int fd, void** image, size_t* length)
inline constexpr int kTplGatherDescriptor = 2;  // (int fd, TplGatherPartial**, callback, data)
inline constexpr int kTplGatherMemory = 3;  // (void* chunk, size_t length, TplGatherPartial**, callback, data)
int tpl_gather(int mode, ...);
int tpl_gather_fd_blocking(int fd, void** image, std::size_t* length);
int tpl_fd_gather(int fd, TplGatherPartial** partial, TplGatherCallback callback, void* data);
int tpl_mem_gather(const void* chunk, std::size_t length, TplGatherPartial** partial, TplGatherCallback callback,
                   void* data);

}  // namespace altivex
