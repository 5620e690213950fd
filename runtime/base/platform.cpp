/*
 * Wraps the POSIX calls the run-time needs: unload hooks that a library destructor runs in reverse
 * order, dlopen/dlsym/dladdr wrappers, millisecond monotonic clocks, and opening of output files.
 * Output files are opened non-blocking, checked with fstat to be regular files, then switched back
 * to blocking and only then truncated, so a FIFO or device is never waited on or written.
 * fileUnderName compares device and inode to tell whether an open file still stands under its
 * name.
 */
#include "runtime/base/platform.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace krt::platform {
namespace {

// Hooks in registration order; the mutex guards fns against concurrent atUnload calls.
struct UnloadList {
    std::mutex mutex;
    std::vector<void (*)()> fns;
};

UnloadList& unloadList() {
    // Never destroyed: the library destructor below walks it last.
    static UnloadList* list = new UnloadList;
    return *list;
}

// Library destructor: stands in for the process-detach branch of a DLL entry.
__attribute__((destructor)) void libraryUnload() {
    // The list is emptied under the lock and the hooks run outside it, so a hook that calls
    // atUnload does not deadlock; anything it registers then is not run.
    UnloadList& list = unloadList();
    std::vector<void (*)()> fns;
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        fns.swap(list.fns);
    }
    // Reverse order: the hook registered last runs first.
    for (auto it = fns.rbegin(); it != fns.rend(); ++it) (*it)();
#if defined(KRT_VARIANT_ALTIVEX)
    // Hosts load and unload the model library: its list goes back too.
    delete &list;
#endif
}

}  // namespace

void atUnload(void (*fn)()) noexcept {
    if (!fn) return;
    UnloadList& list = unloadList();
    std::lock_guard<std::mutex> lock(list.mutex);
    try {
        list.fns.push_back(fn);
    } catch (...) {
        // Out of memory: the resource is then left to the process end.
    }
}

void* loadLibrary(const char* path, char* reason, std::size_t reasonSize) noexcept {
    if (reason && reasonSize > 0) reason[0] = '\0';
    if (!path || !path[0]) {
        if (reason && reasonSize > 0) std::snprintf(reason, reasonSize, "empty library name");
        return nullptr;
    }
    // Clears any earlier loader error, so the dlerror below reports this dlopen's failure only.
    dlerror();
    void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!handle && reason && reasonSize > 0) {
        const char* why = dlerror();
        std::snprintf(reason, reasonSize, "%s", why ? why : "unknown reason");
    }
    return handle;
}

void freeLibrary(void* handle) noexcept {
    if (handle) dlclose(handle);
}

void* librarySymbol(void* handle, const char* name) noexcept {
    if (!handle || !name) return nullptr;
    return dlsym(handle, name);
}

bool moduleFileOf(const void* address, char* path, std::size_t pathSize) noexcept {
    if (!path || pathSize == 0) return false;
    path[0] = '\0';
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0]) return false;
    // The loader keeps the name it was given, which may be relative.
    char resolved[PATH_MAX];
    // When realpath fails, the loader's own, possibly relative, name is used.
    const char* name = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const std::size_t length = std::strlen(name);
    // The terminating NUL must fit too: a 10-character name needs pathSize 11 or more.
    if (length >= pathSize) return false;
    std::memcpy(path, name, length + 1);
    return true;
}

std::uint64_t monotonicMillis() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: tv_sec 3 and tv_nsec 2500000 give 3000 + 2 = 3002 ms; the sub-millisecond rest is
    // dropped.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t coarseMillis() noexcept {
    timespec ts{};
#if defined(CLOCK_MONOTONIC_COARSE)
    // A failing coarse read falls through to the precise clock; without the macro only the precise
    // clock is read.
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
#endif
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

const char* fileKindOfMode(unsigned mode) noexcept {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

namespace {

// What a file of this mode is, for a message, when it is neither a regular
// file nor a directory (as specialFileKind); null otherwise.
const char* specialKindOfMode(mode_t mode) noexcept {
    if (S_ISREG(mode) || S_ISDIR(mode)) return nullptr;
    return fileKindOfMode(mode);
}

void closeKeepingErrno(int fd) noexcept {
    // close may overwrite errno; restoring it lets the caller see the error of the step that
    // failed.
    const int error = errno;
    ::close(fd);
    errno = error;
}

}  // namespace

const char* specialFileKind(const char* name) noexcept {
    struct stat st{};
    if (!name || !*name || stat(name, &st) != 0) return nullptr;
    return specialKindOfMode(st.st_mode);
}

int openOutputDescriptor(const char* name, OutputStart start, bool noFollow, const char** refusedKind) noexcept {
    if (refusedKind) *refusedKind = nullptr;
    if (!name || !*name) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
    // waiting for one, and one with a reader opens and is refused below. No
    // O_TRUNC: only a regular file is cut.
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(name, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        struct stat st{};
        // With O_NOFOLLOW a final symbolic link fails with ELOOP; lstat confirms it is a link, so
        // the refused kind reads "a symbolic link". Other failures, such as ENXIO from a FIFO
        // without a reader, get their kind from specialFileKind.
        const bool link = noFollow && error == ELOOP && ::lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
        if (refusedKind) *refusedKind = link ? specialKindOfMode(st.st_mode) : specialFileKind(name);
        errno = error;
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    // The check is made on the opened descriptor, so it covers what the name reached at open time;
    // the file is closed without being written.
    if (!S_ISREG(st.st_mode)) {
        if (refusedKind) *refusedKind = specialKindOfMode(st.st_mode);
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // Clearing O_NONBLOCK makes the returned descriptor blocking; truncation happens only here,
    // after the regular-file check, and only for kEmpty with a non-empty file.
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (start == OutputStart::kEmpty && st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

std::FILE* openOutputFile(const char* name, const char** refusedKind) noexcept {
    const int fd = openOutputDescriptor(name, OutputStart::kEmpty, false, refusedKind);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "w");
    // The descriptor is closed on fdopen failure, keeping fdopen's errno.
    if (!stream) closeKeepingErrno(fd);
    return stream;
}

const char* outputOpenReason(const char* refusedKind, int error, char* text, std::size_t size) noexcept {
    if (!text || size == 0) return "";
    if (refusedKind)
        std::snprintf(text, size, "it is %s, not a regular file; it is left as it is", refusedKind);
    else
        std::snprintf(text, size, "%s", std::strerror(error));
    return text;
}

char* absoluteName(const char* name) noexcept {
    if (!name) return nullptr;
    if (name[0] == '/') return ::strdup(name);
    char* directory = ::getcwd(nullptr, 0);
    if (!directory) return nullptr;
    // Room for directory, '/', name and NUL: "/tmp" and "a.mat" need 4 + 1 + 5 + 1 = 11 bytes.
    const std::size_t length = std::strlen(directory) + 1 + std::strlen(name) + 1;
    char* path = static_cast<char*>(std::malloc(length));
    if (path) std::snprintf(path, length, "%s/%s", directory, name);
    std::free(directory);
    return path;
}

NameHolds fileUnderName(int descriptor, const char* name) noexcept {
    struct stat opened{};
    if (descriptor < 0 || !name || ::fstat(descriptor, &opened) != 0) return NameHolds::kUnknown;
    struct stat named{};
    // Same device and inode means the name still leads to the open file.
    if (::stat(name, &named) == 0)
        return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino ? NameHolds::kSameFile
                                                                               : NameHolds::kOtherFile;
    // A link count of zero means the open file was unlinked; otherwise stat's errno decides
    // whether the name is simply empty or cannot be looked up.
    if (opened.st_nlink == 0) return NameHolds::kNoLink;
    return errno == ENOENT || errno == ENOTDIR ? NameHolds::kNothing : NameHolds::kUnknown;
}

}  // namespace krt::platform
