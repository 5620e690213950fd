#include "runtime/base/platform.hpp"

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

std::uint64_t monotonicMillis() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace krt::platform
