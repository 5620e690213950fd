// Small platform layer: thread-local slots, library load/unload hooks and a
// monotonic clock. Everything operating-system specific stays in here.
#pragma once

#include <cstdint>

namespace krt::platform {

// One pointer per thread. Each distinct Tag is its own slot.
template <class Tag>
class ThreadSlot {
public:
    static void* get() noexcept { return value_; }
    static void set(void* p) noexcept { value_ = p; }

private:
    static thread_local void* value_;
};

template <class Tag>
thread_local void* ThreadSlot<Tag>::value_ = nullptr;

// Registers a function that runs when the library is unloaded (or the process
// ends), after everything registered later. Safe to call from any thread.
void atUnload(void (*fn)()) noexcept;

// Milliseconds from an arbitrary fixed point; never goes backwards.
std::uint64_t monotonicMillis() noexcept;

}  // namespace krt::platform
