#include "runtime/base/platform.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace krt::platform {
namespace {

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
    UnloadList& list = unloadList();
    std::vector<void (*)()> fns;
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        fns.swap(list.fns);
    }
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
    const char* name = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const std::size_t length = std::strlen(name);
    if (length >= pathSize) return false;
    std::memcpy(path, name, length + 1);
    return true;
}

std::uint64_t monotonicMillis() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t coarseMillis() noexcept {
    timespec ts{};
#if defined(CLOCK_MONOTONIC_COARSE)
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
#endif
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

const char* specialFileKind(const char* name) noexcept {
    struct stat st{};
    if (!name || !*name || stat(name, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "not a regular file";
}

}  // namespace krt::platform
