// Typed images in files and on descriptors: writing and loading through
// memory mapping and plain reads and writes, and gathering images that
// arrive in pieces.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fmu/support/tpl_image.hpp"
#include "fmu/support/tpl_map.hpp"

namespace altivex {

namespace {

// Magic (three bytes), flags byte and 32-bit total length: eight bytes, the least that must arrive
// before an image's full length is known.
constexpr std::size_t kPreambleLength = 8;
// Bytes asked for per read in tpl_fd_gather, held in a stack buffer.
constexpr std::size_t kGatherChunk = 8192;

// readFully and tplDumpToDescriptor retry on both; tpl_fd_gather retries only EINTR and treats
// EAGAIN as "no more data yet".
bool retryable(int error) { return error == EINTR || error == EAGAIN; }

// The total length stored in an image's preamble.
std::size_t storedLength(const unsigned char* preamble) {
    // Swap when the writer's byte order differs from the host's; the host is big-endian when the
    // first byte of the 16-bit 1 is 0. Example: flags bit 0 clear (little-endian writer) on a
    // big-endian host gives false != true, so the word is swapped.
    const bool bigEndianWriter = (preamble[3] & kTplImageBigEndian) != 0;
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return tplWord(preamble + 4, bigEndianWriter != (first == 0));
}

// Only the three magic bytes are checked here; the flags byte is left to full validation.
bool hasMagic(const unsigned char* p) { return p[0] == 't' && p[1] == 'p' && p[2] == 'l'; }

// Reads exactly n bytes: 1 done, 0 end of input first, -1 a read error
// (reported with what).
int readFully(int fd, unsigned char* out, std::size_t n, const char* what) {
    // read may return fewer bytes than asked for, so the loop continues from done until all n
    // bytes are in.
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0) {
            if (retryable(errno)) continue;
            tplReport("%s failed: %s\n", what, std::strerror(errno));
            return -1;
        }
        // End of input returns 0 even after some bytes were read; those bytes stay in out, and
        // callers treat the result as no image.
        if (got == 0) return 0;
        done += static_cast<std::size_t>(got);
    }
    return 1;
}

// Both blocks go back through the release hook, and *partial is cleared so the next combine sees
// no partial image.
void releasePartial(TplGatherPartial** partial) {
    if (!*partial) return;
    tplHooks().release((*partial)->image);
    tplHooks().release(*partial);
    *partial = nullptr;
}

// Keeps bytes as the new partial image (copied).
void keepPartial(TplGatherPartial** partial, const unsigned char* bytes, std::size_t n) {
    // The record is allocated through the raw hook rather than tplAllocate so that, on failure,
    // the image block can be released before the fatal hook runs.
    auto* image = static_cast<char*>(tplAllocate(n));
    void* block = tplHooks().allocate(sizeof(TplGatherPartial));
    if (!block) {
        tplHooks().release(image);
        tplFatal("out of memory\n");
    }
    auto* record = static_cast<TplGatherPartial*>(block);
    record->image = image;
    std::memcpy(record->image, bytes, n);
    // The length is stored as int, the field type of TplGatherPartial.
    record->length = static_cast<int>(n);
    *partial = record;
}

// Hands every complete image of buffer to the callback; *rest is the offset
// of the first incomplete byte. 0, or -3 bad prefix, -4 aborted.
int walkImages(const unsigned char* buffer, std::size_t length, TplGatherCallback callback, void* data,
               std::size_t* rest, const char* abortText) {
    // A length is read only when more than the preamble remains. Example: 30 bytes with a first
    // image of total 20: the callback gets bytes 0..19, then 10 remain; if the next stored total
    // is 15, the loop breaks and *rest is 20.
    std::size_t at = 0;
    while (length - at > kPreambleLength) {
        if (!hasMagic(buffer + at)) {
            tplReport("tpl prefix invalid\n");
            return -3;
        }
        const std::size_t total = storedLength(buffer + at);
        // A stored length must cover the preamble plus at least one byte.
        if (total < kPreambleLength + 1) {
            tplReport("tpl prefix invalid\n");
            return -3;
        }
        // The next image is incomplete: stop here so its bytes become the new partial.
        if (length - at < total) break;
        // The pointer handed over points into the caller's working buffer, not into a lasting
        // copy.
        if (callback(const_cast<unsigned char*>(buffer + at), total, data) < 0) {
            tplReport("%s", abortText);
            return -4;
        }
        at += total;
    }
    *rest = at;
    return 0;
}

// Appends chunk to the partial image into one new buffer; false past the maximum.
bool combine(TplGatherPartial** partial, const unsigned char* chunk, std::size_t n, TplBytes* out) {
    // Example of the limit: maximum 100, 60 bytes kept, a 50-byte chunk gives 110, so the partial
    // is dropped and false returned. Without a kept partial the chunk alone is not measured here.
    const std::size_t have = *partial ? static_cast<std::size_t>((*partial)->length) : 0;
    const std::size_t maximum = tplHooks().maxGatherLength;
    if (*partial && maximum && have + n > maximum) {
        releasePartial(partial);
        tplReport("tpl exceeds max length %zu\n", maximum);
        return false;
    }
    out->clear();
    if (have) out->insert(out->end(), (*partial)->image, (*partial)->image + have);
    out->insert(out->end(), chunk, chunk + n);
    // The old partial is released once its bytes are copied; the caller keeps whatever stays
    // incomplete with keepPartial.
    releasePartial(partial);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

int tplDumpToFile(const TplMapNode* root, const char* name) {
    // The length is taken first because the file is sized and mapped to exactly this many bytes.
    const std::size_t length = tpl_ser_osz(root);
    // O_TRUNC drops any earlier content; the 0666 mode is reduced by the process umask.
    const int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        tplReport("Couldn't open file %s: %s\n", name, std::strerror(errno));
        return -1;
    }
    // The file takes its length before it is mapped: a mapping past the end
    // of a file cannot be written.
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        tplReport("ftruncate failed: %s\n", std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // MAP_SHARED makes the bytes written through the view reach the file.
    void* view = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        tplReport("Failed to mmap %s: %s\n", name, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    tplWriteImage(root, static_cast<unsigned char*>(view), length);
    // msync and munmap failures are only reported; the dump still returns 0.
    if (::msync(view, length, MS_SYNC) != 0) tplReport("msync failed on fd %d: %s\n", fd, std::strerror(errno));
    if (::munmap(view, length) != 0) tplReport("munmap failed on fd %d: %s\n", fd, std::strerror(errno));
    ::close(fd);
    return 0;
}

// Fields are reset afterwards, so a second call neither unmaps nor closes again.
void tplUnmapInput(TplRootRecord* record) {
    if (record->image && ::munmap(const_cast<unsigned char*>(record->image), record->imageLength) != 0)
        tplReport("Failed to munmap: %s\n", std::strerror(errno));
    if (record->descriptor >= 0) ::close(record->descriptor);
    record->descriptor = -1;
    record->image = nullptr;
    record->imageLength = 0;
}

int tplLoadFile(TplMapNode* root, const char* name, int mode) {
    TplRootRecord& r = *root->root;
    // On success the descriptor stays open in r.descriptor for as long as the image is loaded;
    // tplUnmapInput closes it.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    void* view = MAP_FAILED;
    if (fd < 0) {
        tplReport("Couldn't open file %s: %s\n", name, std::strerror(errno));
    } else if (::fstat(fd, &info) != 0) {
        tplReport("Couldn't stat file %s: %s\n", name, std::strerror(errno));
    } else {
        view = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (view == MAP_FAILED) tplReport("Failed to mmap %s: %s\n", name, std::strerror(errno));
    }
    if (view == MAP_FAILED) {
        if (fd >= 0) ::close(fd);
        tplReport("tpl_load failed for file %s\n", name);
        return -1;
    }
    const auto length = static_cast<std::size_t>(info.st_size);
    // The record holds the mapping before validation so that tplUnmapInput can undo it when
    // validation fails.
    r.descriptor = fd;
    r.image = static_cast<const unsigned char*>(view);
    r.imageLength = length;
    const int check = tplValidateImage(root, view, length, (mode & kTplExcessAllowed) != 0);
    if (check != kTplImageValid) {
        // The two mismatch results get their own messages; every other check result reads as an
        // invalid file.
        if (check == kTplImageFormatMismatch)
            tplReport("%s: format signature mismatch\n", name);
        else if (check == kTplImageFixedLengthMismatch)
            tplReport("%s: array lengths mismatch\n", name);
        else
            tplReport("%s: not a valid tpl file\n", name);
        tplUnmapInput(&r);
        return -1;
    }
    // kTplFile tells the map that its image is a mapping to unmap, not a block to release.
    tplAdoptImage(root, r.image, length, kTplFile);
    return 0;
}

// ---------------------------------------------------------------------------
// Descriptors

int tplDumpToDescriptor(const TplMapNode* root, int fd) {
    // The whole image is built in one allocated block and then written; the block is released on
    // both paths.
    const std::size_t length = tpl_ser_osz(root);
    auto* block = static_cast<unsigned char*>(tplAllocate(length));
    tplWriteImage(root, block, length);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, block + written, length - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (retryable(errno)) continue;
        tplReport("error writing to fd %d: %s\n", fd, std::strerror(errno));
        tplHooks().release(block);
        // A regular file loses the part of the image already written.
        struct stat info {};
        // Only a regular file can take back bytes: its size is cut by the count already written.
        // Pipes and sockets keep what they received.
        if (written > 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            ::ftruncate(fd, info.st_size - static_cast<off_t>(written)) != 0)
            tplReport("can't rewind: %s\n", std::strerror(errno));
        return -1;
    }
    tplHooks().release(block);
    return 0;
}

// Any result of 0 or less (end of input, read error, non-tpl input, over the maximum) means no
// image.
int tplLoadDescriptor(TplMapNode* root, int fd, int mode) {
    void* image = nullptr;
    std::size_t length = 0;
    if (tpl_gather_fd_blocking(fd, &image, &length) <= 0) return -1;
    // kTplFreeImage hands the block to the map; when the load fails the map has not taken it, so
    // it is released here.
    if (tpl_load(root, kTplMemory | kTplFreeImage | (mode & kTplExcessAllowed), image, length) != 0) {
        tplHooks().release(image);  // not adopted by the map
        return -1;
    }
    return 0;
}

// Returns 1 with a new block in *image, 0 at end of input (also in the middle of an image), -1 on
// a read error or non-tpl input, -2 over the maximum.
int tpl_gather_fd_blocking(int fd, void** image, std::size_t* length) {
    unsigned char preamble[kPreambleLength];
    const int got = readFully(fd, preamble, sizeof preamble, "tpl_gather_fd_blocking");
    if (got <= 0) return got;
    if (!hasMagic(preamble)) {
        tplReport("tpl_gather_fd_blocking: non-tpl input\n");
        return -1;
    }
    const std::size_t total = storedLength(preamble);
    const std::size_t maximum = tplHooks().maxGatherLength;
    // The maximum is checked before allocating, so a large stored length allocates nothing.
    if (maximum && total > maximum) {
        tplReport("tpl exceeds max length %zu\n", maximum);
        return -2;
    }
    // A stored length below eight cannot even hold the preamble already read.
    if (total < kPreambleLength) {
        tplReport("tpl_gather_fd_blocking: non-tpl input\n");
        return -1;
    }
    auto* block = static_cast<unsigned char*>(tplAllocate(total));
    std::memcpy(block, preamble, sizeof preamble);
    const int rest = readFully(fd, block + sizeof preamble, total - sizeof preamble, "tpl_gather_fd_blocking");
    // The block is released and *image left untouched when the rest of the image does not arrive.
    if (rest <= 0) {
        tplHooks().release(block);
        return rest;
    }
    *image = block;
    *length = total;
    return 1;
}

// Reads until the descriptor has no data (1, partial kept for the next call), end of input (0) or
// an error (-1); complete images go to the callback as they form.
int tpl_fd_gather(int fd, TplGatherPartial** partial, TplGatherCallback callback, void* data) {
    unsigned char chunk[kGatherChunk];
    TplBytes buffer;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return 1;  // the caller comes back later
            tplReport("tpl_gather failed: %s\n", std::strerror(errno));
            releasePartial(partial);
            return -1;
        }
        // A partial image at end of input can never complete, so it is reported and dropped.
        if (got == 0) {
            if (*partial) {
                tplReport("tpl_gather: partial tpl image precedes EOF\n");
                releasePartial(partial);
            }
            return 0;
        }
        // -2: the partial grew past the maximum and was dropped.
        if (!combine(partial, chunk, static_cast<std::size_t>(got), &buffer)) return -2;
        std::size_t rest = 0;
        const int walked =
            walkImages(buffer.data(), buffer.size(), callback, data, &rest, "tpl_fd_gather aborted by app callback\n");
        if (walked != 0) return walked;
        // Incomplete trailing bytes are copied out because buffer is reused by the next combine.
        if (rest < buffer.size()) keepPartial(partial, buffer.data() + rest, buffer.size() - rest);
    }
}

// Handles one chunk per call; 1 when it is consumed, with any incomplete tail kept in *partial for
// the next chunk.
int tpl_mem_gather(const void* chunk, std::size_t length, TplGatherPartial** partial, TplGatherCallback callback,
                   void* data) {
    TplBytes buffer;
    if (!combine(partial, static_cast<const unsigned char*>(chunk), length, &buffer)) return -2;
    std::size_t rest = 0;
    const int walked =
        walkImages(buffer.data(), buffer.size(), callback, data, &rest, "tpl_mem_gather aborted by app callback\n");
    if (walked != 0) return walked;
    if (rest < buffer.size()) keepPartial(partial, buffer.data() + rest, buffer.size() - rest);
    return 1;
}

int tpl_gather(int mode, ...) {
    std::va_list args;
    va_start(args, mode);
    int result = 0;
    switch (mode) {
        case kTplGatherBlocking: {
            const int fd = va_arg(args, int);
            void** image = va_arg(args, void**);
            std::size_t* length = va_arg(args, std::size_t*);
            result = tpl_gather_fd_blocking(fd, image, length);
            break;
        }
        case kTplGatherDescriptor: {
            const int fd = va_arg(args, int);
            auto** partial = va_arg(args, TplGatherPartial**);
            auto callback = va_arg(args, TplGatherCallback);
            // The data pointer is read last, after the other arguments, keeping format order.
            result = tpl_fd_gather(fd, partial, callback, va_arg(args, void*));
            break;
        }
        case kTplGatherMemory: {
            const void* chunk = va_arg(args, const void*);
            const std::size_t length = va_arg(args, std::size_t);
            auto** partial = va_arg(args, TplGatherPartial**);
            auto callback = va_arg(args, TplGatherCallback);
            result = tpl_mem_gather(chunk, length, partial, callback, va_arg(args, void*));
            break;
        }
        default:
            // va_end runs before tplFatal because the fatal hook does not return.
            va_end(args);
            tplFatal("unsupported tpl_gather mode %d\n", mode);
    }
    va_end(args);
    return result;
}

}  // namespace altivex
