// Typed images: format parsing, packing, writing to memory, validation,
// loading from memory and unpacking.
#include "fmu/support/tpl_image.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmu/support/tpl_map.hpp"

namespace altivex {

namespace {

// Every image starts with these three bytes; tplValidateImage rejects any other start.
constexpr char kMagic[3] = {'t', 'p', 'l'};
// 3 magic bytes, 1 flags byte and a 4-byte total length make 8.
constexpr std::size_t kPreambleLength = 8;  // magic, flags byte, total length
// Only these characters may appear in an image's format string; any other rejects the image before
// the format is compared with the map's.
constexpr char kFormatCharacters[] = "AS($)BiucsfIUjv#";
// counts accepts ten '#' in a row; an eleventh ends in tplFatal.
constexpr int kMaxHashRun = 10;             // "#" in a row
// Fatal messages are cut to 99 characters plus the NUL by vsnprintf.
constexpr std::size_t kFatalTextSize = 100;

// Item character and size of each type code (structures have no character).
struct TypeInfo {
    char character;
    int size;
};
// Indexed by type code, so the order must follow the numbering of the type constants; sizes are
// bytes per value in the image, and 's' is 8 for a pointer slot inside a structure.
constexpr TypeInfo kTypes[] = {{'r', 0}, {'i', 4}, {'u', 4}, {'c', 1}, {'s', 8}, {'A', 0}, {'B', 0},
                               {'f', 8}, {'I', 8}, {'U', 8}, {'j', 2}, {'v', 2}, {'#', 0}};

// Scans the codes from kTplInt32 to kTplUInt16, skipping string, array and binary, which the
// parser handles in its own cases; -1 when no scalar has character c.
int typeOfCharacter(char c) {
    for (int t = kTplInt32; t <= kTplUInt16; ++t)
        if (t != kTplString && t != kTplArray && t != kTplBinary && kTypes[t].character == c) return t;
    return -1;
}

bool isScalar(int type) {
    return type == kTplInt32 || type == kTplUInt32 || type == kTplByte || type == kTplDouble || type == kTplInt64 ||
           type == kTplUInt64 || type == kTplInt16 || type == kTplUInt16;
}

std::size_t typeSize(int type) { return static_cast<std::size_t>(kTypes[type].size); }

// Alignment of a structure member: 8 for the 8-byte types, else its size.
std::size_t alignmentOf(int type) { return type == kTplString ? 8 : std::max<std::size_t>(1, typeSize(type)); }

std::size_t roundUp(std::size_t value, std::size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// True when the first byte in memory of the 16-bit value 1 is 0, that is, when the high byte comes
// first.
bool hostIsBigEndian() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// Appends the four bytes in host byte order; readers undo this with tplWord and the image's
// byte-order flag.
void putWord(TplBytes& out, std::uint32_t value) {
    unsigned char b[4];
    std::memcpy(b, &value, 4);
    out.insert(out.end(), b, b + 4);
}

// A zero-byte request is raised to 1 so success never returns null; a null from the hook ends in
// tplFatal, which throws.
void* allocateOrFail(std::size_t size) {
    void* block = tplHooks().allocate(size ? size : 1);
    if (!block) tplFatal("out of memory\n");
    return block;
}

// ---------------------------------------------------------------------------
// Encoding (packing): values in format order, no padding, host byte order.

void encodeItems(const TplMapNode* parent, std::ptrdiff_t shift, TplBytes& out, bool zero);

void encodeItem(const TplMapNode* node, std::ptrdiff_t shift, TplBytes& out, bool zero) {
    // Top-level items carry their own address, while structure members sit at the structure's
    // address plus their offset; shift moves to element k of a repeated structure.
    unsigned char* at = node->address ? node->address + shift : nullptr;
    switch (node->type) {
        case kTplString:
            // Each string writes a length word: 0 for null or zero mode, else the length plus one
            // for the NUL, then the characters without the NUL. Example: "ab" gives the word 3 and
            // the bytes a, b.
            for (std::int64_t j = 0; j < node->num; ++j) {
                const char* text = zero ? nullptr : reinterpret_cast<char* const*>(at)[j];
                if (!text) {
                    putWord(out, 0);
                    continue;
                }
                const std::size_t length = std::strlen(text);
                putWord(out, static_cast<std::uint32_t>(length + 1));
                out.insert(out.end(), text, text + length);
            }
            return;
        case kTplBinary: {
            const auto* item = reinterpret_cast<const TplBinaryItem*>(at);
            // Zero mode or a null address writes only a length of 0.
            const std::uint32_t length = zero || !item->address ? 0 : item->length;
            putWord(out, length);
            if (length) out.insert(out.end(), static_cast<const unsigned char*>(item->address),
                                   static_cast<const unsigned char*>(item->address) + length);
            return;
        }
        case kTplArray: {
            // An array inside an element: its elements move into the element.
            auto* array = const_cast<TplMapNode*>(node);
            putWord(out, zero ? 0 : array->count);
            if (!zero) out.insert(out.end(), array->packed.begin(), array->packed.end());
            // Clearing after copying means each element packed into the nested array is written
            // once, and the nested array starts empty for the next outer element.
            array->packed.clear();
            array->count = 0;
            return;
        }
        case kTplStructure:
            // Each repeat encodes the members again at shift + k*stride: repeat 3 with stride 16
            // reads elements 0, 16 and 32 bytes past the member addresses.
            for (std::int64_t k = 0; k < node->repeat; ++k)
                encodeItems(node, shift + static_cast<std::ptrdiff_t>(k * node->stride), out, zero);
            return;
        default: {
            if (!isScalar(node->type)) tplFatal("unsupported format character\n");
            const std::size_t n = typeSize(node->type) * static_cast<std::size_t>(node->num);
            // Zero mode writes size*num zero bytes, otherwise the raw bytes from memory. Example:
            // 'i' with num 3 is 12 bytes.
            if (zero)
                out.insert(out.end(), n, 0);
            else
                out.insert(out.end(), at, at + n);
        }
    }
}

void encodeItems(const TplMapNode* parent, std::ptrdiff_t shift, TplBytes& out, bool zero) {
    for (const auto& child : parent->children) encodeItem(child.get(), shift, out, zero);
}

// The packed top-level items live in the root record reached through root->root; clearing them
// makes packedChildrenOf rebuild zero values on next use.
void resetPackedChildren(TplMapNode* root) { root->root->packedChildren.clear(); }

// The encoded top-level items, zero values for a map never packed.
const std::vector<TplBytes>& packedChildrenOf(const TplMapNode* root) {
    const TplRootRecord& r = *root->root;
    // Rebuilt only when the sizes differ, as after resetPackedChildren; array entries stay empty
    // because an array's bytes live in its own node.
    if (r.packedChildren.size() != root->children.size()) {
        r.packedChildren.assign(root->children.size(), TplBytes{});
        for (std::size_t i = 0; i < root->children.size(); ++i)
            if (root->children[i]->type != kTplArray)
                encodeItem(root->children[i].get(), 0, r.packedChildren[i], true);
    }
    return r.packedChildren;
}

// Recurses into every child, so arrays nested in arrays or structures are reset too; shrink_to_fit
// gives back the packed buffer's memory.
void resetArrays(TplMapNode* node) {
    for (auto& child : node->children) {
        if (child->type == kTplArray) {
            child->packed.clear();
            child->packed.shrink_to_fit();
            child->count = 0;
            child->remaining = 0;
            child->cursor = nullptr;
        }
        resetArrays(child.get());
    }
}

// ---------------------------------------------------------------------------
// Reading a loaded image. Every read is bounded by the image's end.

struct ImageReader {
    const unsigned char* p;
    const unsigned char* end;
    // swap marks an image written in the other byte order; oldStrings marks string lengths that do
    // not count the NUL.
    bool swap;
    bool oldStrings;
    // When set, a binary item whose buffer already has the same length is filled in place instead
    // of receiving a new block.
    bool binaryInPlace = false;

    // end - p never goes negative, because every move is checked with has first.
    bool has(std::size_t n) const { return static_cast<std::size_t>(end - p) >= n; }
    bool word(std::uint32_t* value) {
        if (!has(4)) return false;
        *value = tplWord(p, swap);
        p += 4;
        return true;
    }
    bool skip(std::size_t n) {
        if (!has(n)) return false;
        p += n;
        return true;
    }
};

bool skipItems(const TplMapNode* parent, ImageReader& in);

// Data length of one item at the reader's position: false when it would run
// past the end of the image.
bool skipItem(const TplMapNode* node, ImageReader& in) {
    std::uint32_t w = 0;
    switch (node->type) {
        case kTplString:
            for (std::int64_t j = 0; j < node->num; ++j) {
                if (!in.word(&w)) return false;
                // With the NUL counted, w-1 data bytes follow and 0 or 1 means none; without it, w
                // is the data length itself.
                const std::size_t n = in.oldStrings ? w : (w >= 2 ? w - 1 : 0);
                if (!in.skip(n)) return false;
            }
            return true;
        case kTplBinary:
            return in.word(&w) && in.skip(w);
        case kTplArray:
            if (!in.word(&w)) return false;
            // Every element takes at least one byte, so the loop is bounded by the image.
            for (std::uint32_t k = 0; k < w; ++k)
                if (!skipItems(node, in)) return false;
            return true;
        case kTplStructure:
            for (std::int64_t k = 0; k < node->repeat; ++k)
                if (!skipItems(node, in)) return false;
            return true;
        default:
            if (!isScalar(node->type)) tplFatal("internal error in tpl_serlen\n");
            return in.skip(typeSize(node->type) * static_cast<std::size_t>(node->num));
    }
}

bool skipItems(const TplMapNode* parent, ImageReader& in) {
    for (const auto& child : parent->children)
        if (!skipItem(child.get(), in)) return false;
    return true;
}

// Reverses each size-byte value in place: count values of 8 bytes touch 8*count bytes.
void reverseEach(unsigned char* values, std::size_t size, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) std::reverse(values + k * size, values + (k + 1) * size);
}

void decodeItems(TplMapNode* parent, std::ptrdiff_t shift, ImageReader& in);

// Positions an array at the reader: its count and first element; the reader
// moves past its elements.
void positionArray(TplMapNode* array, ImageReader& in, const char* failure) {
    std::uint32_t count = 0;
    // The first element starts at cursor; skipping all count elements checks them against the end
    // and leaves the reader after the array for the next item.
    if (!in.word(&count)) tplFatal("%s", failure);
    array->remaining = count;
    array->cursor = in.p;
    for (std::uint32_t k = 0; k < count; ++k)
        if (!skipItems(array, in)) tplFatal("%s", failure);
}

void decodeItem(TplMapNode* node, std::ptrdiff_t shift, ImageReader& in) {
    unsigned char* at = node->address ? node->address + shift : nullptr;
    constexpr const char* kUnpackFailure = "internal error in unpack\n";
    switch (node->type) {
        case kTplString: {
            auto** slots = reinterpret_cast<char**>(at);
            for (std::int64_t j = 0; j < node->num; ++j) {
                std::uint32_t w = 0;
                if (!in.word(&w)) tplFatal("%s", kUnpackFailure);
                // Without the NUL count one is added for it, so such an image never yields a null
                // string; with it, a stored 0 means null. Example: w 3 gives a 3-byte block, 2
                // copied bytes and a NUL.
                std::size_t size = in.oldStrings ? std::size_t{w} + 1 : w;
                if (size == 0) {
                    slots[j] = nullptr;
                    continue;
                }
                // Only size-1 bytes are in the image; the NUL is added here.
                if (!in.has(size - 1)) tplFatal("%s", kUnpackFailure);
                auto* text = static_cast<char*>(allocateOrFail(size));
                std::memcpy(text, in.p, size - 1);
                text[size - 1] = '\0';
                in.p += size - 1;
                // Each string gets its own block from the allocate hook.
                slots[j] = text;
            }
            return;
        }
        case kTplBinary: {
            std::uint32_t length = 0;
            if (!in.word(&length) || !in.has(length)) tplFatal("%s", kUnpackFailure);
            auto* item = reinterpret_cast<TplBinaryItem*>(at);
            // In-place copy needs the flag, a non-empty item, an existing buffer and an exact
            // length match; otherwise a new block, or null for length 0, replaces the item's
            // pointer and length.
            if (in.binaryInPlace && length && item->address && item->length == length) {
                std::memcpy(item->address, in.p, length);
                in.p += length;
                return;
            }
            void* block = nullptr;
            if (length) {
                block = allocateOrFail(length);
                std::memcpy(block, in.p, length);
                in.p += length;
            }
            *item = TplBinaryItem{block, length};
            return;
        }
        case kTplArray:
            // A nested array is only positioned here; its elements come out through tpl_unpack
            // with its own index.
            positionArray(node, in, kUnpackFailure);
            return;
        case kTplStructure:
            for (std::int64_t k = 0; k < node->repeat; ++k)
                decodeItems(node, shift + static_cast<std::ptrdiff_t>(k * node->stride), in);
            return;
        default: {
            if (!isScalar(node->type)) tplFatal("unsupported format character\n");
            const std::size_t size = typeSize(node->type);
            const std::size_t n = size * static_cast<std::size_t>(node->num);
            if (!in.has(n)) tplFatal("%s", kUnpackFailure);
            std::memcpy(at, in.p, n);
            // Values are copied as stored, then each is byte-reversed when the image came from the
            // other byte order.
            if (in.swap) reverseEach(at, size, static_cast<std::size_t>(node->num));
            in.p += n;
        }
    }
}

void decodeItems(TplMapNode* parent, std::ptrdiff_t shift, ImageReader& in) {
    for (auto& child : parent->children) decodeItem(child.get(), shift, in);
}

// A reader from any point of the loaded image to its end, with the byte-order, string-length and
// in-place choices taken from the root record.
ImageReader readerOf(const TplRootRecord& r, const unsigned char* from) {
    return ImageReader{from, r.image + r.imageLength, (r.flags & kTplCrossEndianBit) != 0,
                       (r.flags & kTplOldStringsBit) != 0, r.binaryInPlace};
}

// ---------------------------------------------------------------------------
// Format parsing

struct Parser {
    const char* format = nullptr;
    // The caller's list: each 'S', each '#' count and each item outside a structure takes the next
    // argument, in format order.
    std::va_list* args = nullptr;
    std::unique_ptr<TplMapNode> root;
    TplMapNode* parent = nullptr;          // root or the innermost open array
    TplMapNode* structure = nullptr;       // the open structure
    std::size_t widestAlignment = 1;       // of the open structure's members
    std::vector<char> open;                // kind of each open "(": 'A', 'S' or '$'
    // Set after 'A', 'S' or '$'; only '(' may come next.
    bool expectOpen = false;
    TplMapNode* closedStructure = nullptr; // the structure the last ")" closed

    // Children of an open structure go into it, otherwise into root or the innermost open array;
    // the parent link lets ')' climb back out of an array.
    TplMapNode* append(int type) {
        TplMapNode* into = structure ? structure : parent;
        auto node = std::make_unique<TplMapNode>();
        node->type = type;
        node->parent = into;
        into->children.push_back(std::move(node));
        return into->children.back().get();
    }

    // Places a new member of the open structure after the previous one.
    void placeMember(TplMapNode* member) {
        std::size_t end = 0;
        // The new member is already the last child, so the previous one is at size()-2; a first
        // member starts at 0. A '#' after a member updates its num before the next member is
        // placed, so counts move later offsets.
        if (structure->children.size() > 1) {
            const TplMapNode* previous = structure->children[structure->children.size() - 2].get();
            end = previous->offset + typeSize(previous->type) * static_cast<std::size_t>(previous->num);
        }
        const std::size_t alignment = alignmentOf(member->type);
        // Example: a byte at 0 ends at 1, so a following int32 lands at roundUp(1, 4) = 4; a
        // string member aligns to 8.
        member->offset = roundUp(end, alignment);
        widestAlignment = std::max(widestAlignment, alignment);
        // Member addresses come from the structure's address, so members take no argument.
        member->address = structure->address + member->offset;
    }

    void item(int type) {
        TplMapNode* node = append(type);
        // Outside a structure every item, one inside an array too, takes the next pointer
        // argument.
        if (structure)
            placeMember(node);
        else
            node->address = static_cast<unsigned char*>(va_arg(*args, void*));
    }

    void closeStructure() {
        const TplMapNode* last = structure->children.empty() ? nullptr : structure->children.back().get();
        const std::size_t end = last ? last->offset + typeSize(last->type) * static_cast<std::size_t>(last->num) : 0;
        // The stride rounds the structure's end up to its widest member alignment. Example: int32
        // at 0 and byte at 4 end at 5, widest 4, so stride 8.
        structure->stride = roundUp(end, widestAlignment);
        // Remembered so a '#' right after ')' can set the repeat count.
        closedStructure = structure;
        structure = nullptr;
    }

    // A run of "#" starting at p: the counts multiply. Returns the characters
    // used; a "#" with nothing to repeat is refused before any count is read.
    bool counts(const char* p, std::size_t* used) {
        // A '#' after ')' repeats the structure just closed; otherwise it sets num of the last
        // item, which must be a scalar or a string.
        const char previous = p == format ? '\0' : p[-1];
        TplMapNode* last = nullptr;
        if (previous == ')') {
            if (!closedStructure) return false;  // only a structure repeats
        } else {
            TplMapNode* into = structure ? structure : parent;
            if (into->children.empty()) return false;
            last = into->children.back().get();
            if (!isScalar(last->type) && last->type != kTplString) return false;
        }
        std::int64_t product = 1;
        std::size_t run = 0;
        // Each count also goes into fixedLengths, which the header writes and validation compares.
        // Example: "i##" with 2 and 3 gives num 6 and fixedLengths {2, 3}.
        TplRootRecord& r = *root->root;
        while (p[run] == '#') {
            if (run == kMaxHashRun) tplFatal("contiguous # exceeds hardcoded limit\n");
            const int count = va_arg(*args, int);
            if (count < 1) tplFatal("non-positive iteration count %d\n", count);
            product *= count;
            r.fixedLengths.push_back(static_cast<std::uint32_t>(count));
            ++run;
        }
        *used = run;
        if (last)
            last->num = product;
        else
            closedStructure->repeat = product;
        return true;
    }

    bool character(const char* p, std::size_t* used) {
        const char c = *p;
        *used = 1;
        if (expectOpen && c != '(') return false;
        // Any character but ')' or '#' ends the chance to repeat the last closed structure.
        if (c != ')' && c != '#') closedStructure = nullptr;
        const int scalar = typeOfCharacter(c);
        // Scalars go straight to item; 's', 'B', 'A', 'S', '$' and the brackets go to the switch.
        if (scalar > 0) {
            item(scalar);
            return true;
        }
        switch (c) {
            case 's':
                item(kTplString);
                return true;
            case 'B':
                // Binary items, arrays and new structures are refused inside a structure, while
                // '$' is accepted only inside one.
                if (structure) return false;
                item(kTplBinary);
                return true;
            case 'A': {
                if (structure) return false;
                TplMapNode* node = append(kTplArray);
                // arrays keeps the order of 'A' in the format: the n-th array is index n for
                // tpl_pack and tpl_unpack.
                root->root->arrays.push_back(node);
                // Items up to the matching ')' go into this array.
                parent = node;
                open.push_back('A');
                expectOpen = true;
                return true;
            }
            case 'S': {
                if (structure) return false;
                TplMapNode* node = append(kTplStructure);
                // A structure takes one pointer argument, its base address.
                node->address = static_cast<unsigned char*>(va_arg(*args, void*));
                structure = node;
                widestAlignment = 1;
                open.push_back('S');
                expectOpen = true;
                return true;
            }
            case '$':
                if (!structure) return false;
                // '$(' opens a group inside a structure that adds no node; its ')' only pops the
                // bracket.
                open.push_back('$');
                expectOpen = true;
                return true;
            case '(':
                if (!expectOpen) return false;
                expectOpen = false;
                return true;
            case ')': {
                // An empty group "()" or a ')' with no open bracket is refused.
                if (open.empty() || (p != format && p[-1] == '(')) return false;
                const char kind = open.back();
                open.pop_back();
                // Cleared first so that only closing an 'S' leaves a structure for '#'; closing
                // 'A' or '$' leaves none.
                closedStructure = nullptr;
                if (kind == 'S')
                    closeStructure();
                else if (kind == 'A')
                    parent = parent->parent;
                return true;
            }
            case '#':
                return counts(p, used);
            default:
                // Unknown characters are reported here, and parsing stops with a failure.
                tplReport("unsupported option %c\n", c);
                return false;
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Hooks and helpers

void tplReportHook(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void tplFatalHook(const char* format, ...) {
    char text[kFatalTextSize];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text is reported before the throw, so it reaches the report hook even when the exception
    // is caught quietly.
    tplHooks().report("%s", text);
    throw TplFatalError(text);
}

TplHooks& tplHooks() {
    // Defaults: report to stderr, the C allocator functions, and the throwing fatal hook; a
    // function-local static, built on first use.
    static TplHooks hooks{&tplReportHook, &std::malloc, &std::realloc, &std::free, &tplFatalHook, 0};
    return hooks;
}

void tplReport(const char* format, ...) {
    // Reports are cut to 1023 characters plus the NUL.
    char text[1024];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    tplHooks().report("%s", text);
}

void tplFatal(const char* format, ...) {
    char text[kFatalTextSize];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Formatting first means the hook always receives one finished text through "%s".
    tplHooks().fatal("%s", text);
    throw TplFatalError(text);  // a fatal hook that returns
}

void* tplAllocate(std::size_t size) { return allocateOrFail(size); }

std::uint32_t tplWord(const unsigned char* p, bool swap) {
    // Copying the bytes first means p needs no alignment. Example: bytes 01 00 00 00 read as 1 on
    // a little-endian host, and as 16777216 with swap set.
    unsigned char b[4] = {p[0], p[1], p[2], p[3]};
    if (swap) std::reverse(b, b + 4);
    std::uint32_t value;
    std::memcpy(&value, b, 4);
    return value;
}

// ---------------------------------------------------------------------------
// Maps

TplMapNode* tplParseFormat(const char* format, std::va_list* args) {
    Parser parser;
    parser.format = format;
    parser.args = args;
    parser.root = std::make_unique<TplMapNode>();
    parser.root->root = std::make_unique<TplRootRecord>();
    parser.parent = parser.root.get();
    bool ok = true;
    // Each step consumes used characters, 1 normally and the whole run for '#'; parsing stops at
    // the first refused character.
    for (const char* p = format; *p && ok;) {
        std::size_t used = 1;
        ok = parser.character(p, &used);
        p += used;
    }
    // Unclosed brackets or a final 'A', 'S' or '$' without '(' also fail; the partial tree is then
    // freed with parser.root.
    if (!ok || !parser.open.empty() || parser.expectOpen) {
        tplReport("failed to parse %s\n", format);
        return nullptr;
    }
    parser.root->root->format = format;
    resetPackedChildren(parser.root.get());
    // The caller owns the tree from here and gives it back with tplReleaseMap.
    return parser.root.release();
}

TplMapNode* tpl_map(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    TplMapNode* root = nullptr;
    // va_end has to run on the exception path too, since tplFatal throws from inside parsing.
    try {
        root = tplParseFormat(format, &args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return root;
}

int tplMapFlags(const TplMapNode* root) { return root->root->flags; }

namespace {

// Gives back a loaded image the map owns or maps.
void releaseImage(TplMapNode* root) {
    TplRootRecord& r = *root->root;
    // File images are unmapped; memory images are freed only when kTplFreeImage was given at load,
    // otherwise the caller keeps the buffer.
    if (r.flags & kTplLoadedBit) {
        if (r.flags & kTplFile)
            tplUnmapInput(&r);
        else if (r.flags & kTplFreeImage)
            tplHooks().release(const_cast<unsigned char*>(r.image));
    }
    r.image = nullptr;
    r.imageLength = 0;
}

}  // namespace

void tplReleaseData(TplMapNode* root) {
    releaseImage(root);
    // Resetting arrays and packed items and clearing every flag returns the map to its
    // never-packed state, so tpl_ser_osz then sizes zero values.
    resetArrays(root);
    resetPackedChildren(root);
    root->root->flags = 0;
}

// The map's own values go with it: only a loaded image needs giving back.
void tplReleaseMap(TplMapNode* root) {
    if (!root) return;
    releaseImage(root);
    // delete frees the whole tree through the owning child pointers and the root record.
    delete root;
}

// ---------------------------------------------------------------------------
// Packing and writing

namespace {

// Index 0 (the root) or the number of an array; reported when neither.
bool indexValid(const TplRootRecord& r, int index, const char* function) {
    // Index k from 1 to arrays.size() names arrays[k-1]: with two arrays, 0, 1 and 2 pass and 3 is
    // reported.
    if (index >= 0 && static_cast<std::size_t>(index) <= r.arrays.size()) return true;
    tplReport("invalid index %d to %s\n", index, function);
    return false;
}

}  // namespace

int tpl_pack(TplMapNode* root, int index) {
    TplRootRecord& r = *root->root;
    if (!indexValid(r, index, "tpl_pack")) return -1;
    // Packing after a load discards the loaded image and resets every array and packed item first.
    if (r.flags & kTplLoadedBit) tplReleaseData(root);
    r.flags |= kTplPackedBit;
    // Index 0 re-encodes every non-array top-level item from its current memory, replacing earlier
    // values; arrays fill only through their own index.
    if (index == 0) {
        if (r.packedChildren.size() != root->children.size())
            r.packedChildren.assign(root->children.size(), TplBytes{});
        for (std::size_t i = 0; i < root->children.size(); ++i) {
            const TplMapNode* child = root->children[i].get();
            if (child->type == kTplArray) continue;
            r.packedChildren[i].clear();
            encodeItem(child, 0, r.packedChildren[i], false);
        }
        return 0;
    }
    TplMapNode* array = r.arrays[static_cast<std::size_t>(index) - 1];
    // Each call appends one element read from memory now and counts it: three tpl_pack(map, 1)
    // calls give count 3 and three elements' bytes.
    encodeItems(array, 0, array->packed, false);
    array->count += 1;
    return 0;
}

std::size_t tplHeaderLength(const TplMapNode* root) {
    const TplRootRecord& r = *root->root;
    // Example: format "A(i)" has no '#', so 8 + 4 + 1 = 13 bytes.
    return kPreambleLength + r.format.size() + 1 + 4 * r.fixedLengths.size();
}

std::size_t tpl_ser_osz(const TplMapNode* root) {
    if (root->type != kTplRoot) tplFatal("internal error: tpl_ser_osz on non-root node\n");
    const std::vector<TplBytes>& packed = packedChildrenOf(root);
    std::size_t length = tplHeaderLength(root);
    for (std::size_t i = 0; i < root->children.size(); ++i) {
        const TplMapNode* child = root->children[i].get();
        // An array adds its 4-byte count and its packed elements; any other item adds its encoded
        // bytes, zeros when never packed.
        length += child->type == kTplArray ? 4 + child->packed.size() : packed[i].size();
    }
    return length;
}

// length must be tpl_ser_osz's value: the writer fills exactly that many bytes and only stores the
// number in the header.
void tplWriteImage(const TplMapNode* root, unsigned char* out, std::size_t length) {
    const TplRootRecord& r = *root->root;
    unsigned char* p = out;
    std::memcpy(p, kMagic, 3);
    // The flags byte records the writer's byte order and, when the format has any 's', that string
    // lengths count the NUL.
    unsigned flags = hostIsBigEndian() ? kTplImageBigEndian : 0;
    if (r.format.find('s') != std::string::npos) flags |= kTplImageCountsNul;
    p[3] = static_cast<unsigned char>(flags);
    const auto total = static_cast<std::uint32_t>(length);
    // Total length, fixed lengths and array counts go out in host byte order; the flag tells a
    // reader whether to swap.
    std::memcpy(p + 4, &total, 4);
    p += kPreambleLength;
    std::memcpy(p, r.format.c_str(), r.format.size() + 1);
    p += r.format.size() + 1;
    for (std::uint32_t n : r.fixedLengths) {
        std::memcpy(p, &n, 4);
        p += 4;
    }
    for (std::size_t i = 0; i < root->children.size(); ++i) {
        const TplMapNode* child = root->children[i].get();
        if (child->type == kTplArray) {
            std::memcpy(p, &child->count, 4);
            p += 4;
            if (!child->packed.empty()) std::memcpy(p, child->packed.data(), child->packed.size());
            p += child->packed.size();
        } else {
            const TplBytes& bytes = packedChildrenOf(root)[i];
            if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
            p += bytes.size();
        }
    }
}

int tpl_dump(TplMapNode* root, int mode, ...) {
    TplRootRecord& r = *root->root;
    // A loaded map holds no packed values to write, so dumping it is refused.
    if (r.flags & kTplLoadedBit) {
        tplReport("error: tpl_dump called for a loaded tpl\n");
        return -1;
    }
    const std::size_t length = tpl_ser_osz(root);
    // The header's length field has 32 bits, so a larger image is refused before any output.
    if (length > UINT32_MAX) {
        tplReport("tpl_dump: image of %zu bytes exceeds the 32-bit length field\n", length);
        return -1;
    }
    std::va_list args;
    va_start(args, mode);
    int result = 0;
    // The bits are tested in this order and the first match wins: file, descriptor, memory, then
    // size only.
    if (mode & kTplFile) {
        result = tplDumpToFile(root, va_arg(args, const char*));
    } else if (mode & kTplDescriptor) {
        result = tplDumpToDescriptor(root, va_arg(args, int));
    } else if (mode & kTplMemory) {
        // Preallocated memory takes a buffer and its size next; otherwise a block pointer and a
        // size pointer receive a new image.
        if (mode & kTplPreallocated) {
            auto* buffer = static_cast<unsigned char*>(va_arg(args, void*));
            const std::size_t size = va_arg(args, std::size_t);
            if (size < length) {
                tplReport("tpl_dump: buffer too small, need %zu bytes\n", length);
                result = -1;
            } else {
                tplWriteImage(root, buffer, length);
            }
        } else {
            void** block = va_arg(args, void**);
            std::size_t* size = va_arg(args, std::size_t*);
            // The block comes from the allocate hook; tpl_unpack gives such a block back with the
            // release hook when loading it fails.
            auto* image = static_cast<unsigned char*>(allocateOrFail(length));
            tplWriteImage(root, image, length);
            *block = image;
            *size = length;
        }
    } else if (mode & kTplSizeOnly) {
        *va_arg(args, std::size_t*) = length;
    } else {
        tplReport("unsupported tpl_dump mode %d\n", mode);
        result = -1;
    }
    va_end(args);
    return result;
}

// ---------------------------------------------------------------------------
// Validation, loading and unpacking

int tplValidateImage(const TplMapNode* root, const void* imageBytes, std::size_t length, bool excessAllowed) {
    const TplRootRecord& r = *root->root;
    const auto* image = static_cast<const unsigned char*>(imageBytes);
    // At least the preamble and one format byte are needed.
    if (!image || length < kPreambleLength + 1) return kTplImageTooShort;
    if (std::memcmp(image, kMagic, 3) != 0) return kTplImageBadMagic;
    const unsigned flags = image[3];
    // Any flag bit besides the two known ones rejects the image.
    if (flags & ~(kTplImageBigEndian | kTplImageCountsNul)) return kTplImageBadFlags;
    // Swap when the writer's byte order, taken from the flag, differs from this host's.
    const bool swap = ((flags & kTplImageBigEndian) != 0) != hostIsBigEndian();
    // With excessAllowed the total-length word is not checked, and bytes after the data are
    // accepted.
    if (!excessAllowed && tplWord(image + 4, swap) != length) return kTplImageBadTotalLength;
    const unsigned char* p = image + kPreambleLength;
    const unsigned char* end = image + length;
    std::size_t hashes = 0;
    const unsigned char* q = p;
    // The scan stops at the NUL or the end; counting '#' gives how many 4-byte fixed lengths
    // follow the format.
    for (; q < end && *q; ++q) {
        if (!std::strchr(kFormatCharacters, *q)) return kTplImageBadFormatCharacter;
        if (*q == '#') ++hashes;
    }
    // The end came before any NUL.
    if (q == end) return kTplImageFormatUnterminated;
    // The format must equal the map's byte for byte: a map of "A(i)" rejects an image of "A(u)".
    if (static_cast<std::size_t>(q - p) != r.format.size() || std::memcmp(p, r.format.data(), r.format.size()) != 0)
        return kTplImageFormatMismatch;
    p = q + 1;
    if (static_cast<std::size_t>(end - p) < 4 * hashes) return kTplImageFixedLengthsMissing;
    // Each stored count must equal the count given when the map was made, in the same order.
    for (std::size_t k = 0; k < hashes; ++k, p += 4)
        if (k >= r.fixedLengths.size() || tplWord(p, swap) != r.fixedLengths[k]) return kTplImageFixedLengthMismatch;
    // A missing NUL-count flag means lengths without the NUL; the in-place choice plays no part in
    // sizing.
    ImageReader in{p, end, swap, (flags & kTplImageCountsNul) == 0, false};
    // Walking every item checks all lengths against the end before any data is copied.
    if (!skipItems(root, in)) return kTplImageDataOverrun;
    if (in.p != end && !excessAllowed) return kTplImageDataLengthMismatch;
    return kTplImageValid;
}

void tplAdoptImage(TplMapNode* root, const unsigned char* image, std::size_t length, int modeFlags) {
    TplRootRecord& r = *root->root;
    r.image = image;
    r.imageLength = length;
    // Expects an image that passed tplValidateImage; the header bytes are read without checks.
    const bool swap = ((image[3] & kTplImageBigEndian) != 0) != hostIsBigEndian();
    r.flags = kTplLoadedBit | modeFlags;
    if (swap) r.flags |= kTplCrossEndianBit;
    if (!(image[3] & kTplImageCountsNul)) r.flags |= kTplOldStringsBit;
    // The top-level arrays: count and first element of each.
    ImageReader in = readerOf(r, image + tplHeaderLength(root));
    // Top-level arrays get count and cursor now, so each can be unpacked before index 0; other
    // items are only skipped.
    for (auto& child : root->children) {
        if (child->type == kTplArray)
            positionArray(child.get(), in, "internal error in unpackA0\n");
        else if (!skipItem(child.get(), in))
            tplFatal("internal error in unpackA0\n");
    }
}

int tpl_load(TplMapNode* root, int mode, ...) {
    // At least one source bit must be set; file wins over descriptor, and descriptor over memory.
    if (!(mode & (kTplFile | kTplMemory | kTplDescriptor))) {
        tplReport("unsupported tpl_load mode %d\n", mode);
        return -1;
    }
    if (!root || root->type != kTplRoot) {
        tplReport("error: tpl_load to non-root node\n");
        return -1;
    }
    TplRootRecord& r = *root->root;
    // Earlier packed or loaded contents are discarded first.
    if (r.flags & (kTplPackedBit | kTplLoadedBit)) tplReleaseData(root);
    std::va_list args;
    va_start(args, mode);
    int result = 0;
    if (mode & kTplFile) {
        result = tplLoadFile(root, va_arg(args, const char*), mode);
    } else if (mode & kTplDescriptor) {
        result = tplLoadDescriptor(root, va_arg(args, int), mode);
    } else {
        const auto* image = static_cast<const unsigned char*>(va_arg(args, const void*));
        const std::size_t length = va_arg(args, std::size_t);
        const int check = tplValidateImage(root, image, length, (mode & kTplExcessAllowed) != 0);
        if (check != kTplImageValid) {
            // Only a format mismatch gets its own message; every other failure reads as not a
            // valid file.
            tplReport(check == kTplImageFormatMismatch ? "format signature mismatch\n" : "not a valid tpl file\n");
            result = -1;
        } else {
            // A memory image is used where it lies, not copied; it has to outlive the map's use of
            // it, and is freed with the map only under kTplFreeImage.
            tplAdoptImage(root, image, length, kTplMemory | (mode & kTplFreeImage));
        }
    }
    va_end(args);
    return result;
}

// Applies to every later load of this map, since readerOf copies it into each reader.
void tplUnpackBinaryInPlace(TplMapNode* root) { root->root->binaryInPlace = true; }

int tpl_unpack(TplMapNode* root, int index) {
    TplRootRecord& r = *root->root;
    if (!indexValid(r, index, "tpl_unpack")) return -1;
    // A packed map is first dumped to memory and loaded back with kTplFreeImage, so the map frees
    // that block later; tpl_load's release replaces the packed state.
    if ((r.flags & kTplPackedBit) && !(r.flags & kTplLoadedBit)) {
        void* image = nullptr;
        std::size_t length = 0;
        if (tpl_dump(root, kTplMemory, &image, &length) != 0) return -1;
        if (tpl_load(root, kTplMemory | kTplFreeImage, image, length) != 0) {
            // After a failed load the map does not own the block, so it is released here.
            tplHooks().release(image);
            return -1;
        }
    }
    // Without a loaded image nothing is written: index 0 gives 1 and arrays give 0.
    if (!(r.flags & kTplLoadedBit)) return index == 0 ? 1 : 0;  // nothing loaded: nothing to unpack
    if (index == 0) {
        // Index 0 decodes every top-level item from the start of the data and repositions
        // top-level arrays, so unpacking 0 again restarts their elements.
        ImageReader in = readerOf(r, r.image + tplHeaderLength(root));
        decodeItems(root, 0, in);
        return 1;
    }
    TplMapNode* array = r.arrays[static_cast<std::size_t>(index) - 1];
    // 0 once every element is taken; unpack loops stop on it.
    if (array->remaining == 0) return 0;
    // A nested array gets a cursor only when an element of the array holding it is decoded.
    if (!array->cursor) tplFatal("must unpack parent of node before node itself\n");
    // Returns the count left before this element, capped at INT32_MAX: with 3 elements the calls
    // give 3, 2, 1 and then 0.
    const int left = static_cast<int>(std::min<std::uint32_t>(array->remaining, INT32_MAX));
    array->remaining -= 1;
    ImageReader in = readerOf(r, array->cursor);
    decodeItems(array, 0, in);
    // The cursor moves past the decoded element so the next call reads the following one.
    array->cursor = in.p;
    return left;
}

}  // namespace altivex
