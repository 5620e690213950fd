// External-library loader.
#include "runtime/model/external_libraries.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/thread_data.hpp"

namespace krt {
namespace {

constexpr char kRelativePrefix[] = "./";
constexpr std::size_t kReasonSize = 512;

// The folder of the base path: the part before its last '/'. Without a '/'
// the run-time takes the whole base path as the folder, the model library
// (whose base path is a file name) an empty folder; a file in the root
// folder keeps the root.
std::string folderOf(const char* basePath) {
    const char* slash = std::strrchr(basePath, '/');
    if (!slash) {
#if defined(KRT_VARIANT_ALTIVEX)
        return std::string();
#else
        return std::string(basePath);
#endif
    }
    if (slash == basePath) return std::string("/");
    return std::string(basePath, static_cast<std::size_t>(slash - basePath));
}

void loadOne(const char* name, void** handle, const char* basePath) {
    if (*handle) return;
    std::string path;
    try {
        path = extLibPath(name, basePath);
    } catch (const std::bad_alloc&) {
        return;  // memory short: this name is skipped
    }
    char reason[kReasonSize];
    *handle = platform::loadLibrary(path.c_str(), reason, sizeof reason);
    if (!*handle) {
        char text[kReasonSize + 300];
        snprintfC(text, sizeof text, "The external library \"%.250s\" could not be loaded: %s\n", path.c_str(),
                  reason);
        KorvaneMessageKorvaneSev(KRT_WARNING, text);
    }
}

}  // namespace

std::string extLibPath(const char* name, const char* basePath) {
    const std::size_t prefix = sizeof kRelativePrefix - 1;
    if (!name) return std::string();
    if (std::strncmp(name, kRelativePrefix, prefix) != 0 || !basePath || !basePath[0]) return std::string(name);
    std::string folder = folderOf(basePath);
    if (folder.empty()) return std::string(name);
    if (folder.back() != '/') folder += '/';
    return folder + (name + prefix);
}

void extLibLoadAll(const char* const* names, void*** handles, int load, const char* basePath) {
    if (!handles) return;
    if (load == 0) {
        if (!*handles) return;
        if (names)
            for (std::size_t i = 0; names[i]; ++i) {
                platform::freeLibrary((*handles)[i]);
                (*handles)[i] = nullptr;
            }
        std::free(*handles);
        *handles = nullptr;
        return;
    }
    if (!names || !names[0]) return;
    if (!*handles) {
        std::size_t count = 0;
        while (names[count]) ++count;
        *handles = static_cast<void**>(std::calloc(count, sizeof(void*)));
        if (!*handles) return;
    }
    for (std::size_t i = 0; names[i]; ++i) loadOne(names[i], &(*handles)[i], basePath);
}

void extLibFreeAll() {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    extLibLoadAll(d->externalLibraries.names, &d->externalLibraries.handles, 0, nullptr);
}

}  // namespace krt
