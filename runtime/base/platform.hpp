// Small platform layer: thread-local slots, library load/unload hooks, dynamic
// loading of shared libraries and a monotonic clock. Everything
// operating-system specific stays in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// Loads the shared library at `path` (a path with a '/' is taken as it is,
// a bare name is searched by the dynamic linker), resolving all its symbols
// now and making them available to libraries loaded after it. Returns the
// handle, or null with the loader's reason in `reason` (bounded, may be null).
void* loadLibrary(const char* path, char* reason, std::size_t reasonSize) noexcept;
// Unloads a library loaded by loadLibrary; null is ignored.
void freeLibrary(void* handle) noexcept;
// The address of `name` in a loaded library, or null.
void* librarySymbol(void* handle, const char* name) noexcept;
// Writes the full path of the shared object (or program) that contains
// `address` into `path` (bounded); false when it is unknown or does not fit.
bool moduleFileOf(const void* address, char* path, std::size_t pathSize) noexcept;

// What a file of this st_mode is, for a message: "a regular file", "a
// folder", "a FIFO", "a character device", "a block device", "a socket", "a
// symbolic link" or "not a regular file".
const char* fileKindOfMode(unsigned mode) noexcept;

// What an existing name reaches (links followed) when it is neither a
// regular file nor a directory: "a FIFO", "a character device", "a block
// device", "a socket" or "not a regular file"; null otherwise. Files the
// run-time writes or deletes must never be such things.
const char* specialFileKind(const char* name) noexcept;

// How an output opened by openOutputDescriptor starts: empty (its old text
// cut off once it is known to be a regular file), or with its old text,
// which the caller rewrites in place.
enum class OutputStart { kEmpty, kKept };

// Opens `name` for writing, created when missing (0666 less the umask),
// without ever waiting: what the name reaches at this moment must be a
// regular file, and anything else (a FIFO, a device, a socket) is closed
// again unwritten and untruncated. With `noFollow` a symbolic link is
// refused as well. Returns a blocking, close-on-exec descriptor, or -1 with
// errno set; *refusedKind (may be null) then names what was refused, in the
// words of specialFileKind ("a symbolic link" for a refused link), or is
// null for any other failure.
int openOutputDescriptor(const char* name, OutputStart start, bool noFollow, const char** refusedKind) noexcept;
// openOutputDescriptor(name, OutputStart::kEmpty, false, refusedKind) as a
// stream for writing from the start; null as above. Every file the run-time
// writes from the start is opened here.
std::FILE* openOutputFile(const char* name, const char** refusedKind) noexcept;
// The reason of a failed openOutputDescriptor or openOutputFile for a
// message: "it is a FIFO, not a regular file; it is left as it is" when
// `refusedKind` names what was refused, else the system's text of `error`.
// Written into `text` (bounded); returns it.
const char* outputOpenReason(const char* refusedKind, int error, char* text, std::size_t size) noexcept;

// The name made absolute against the current working directory (a name that
// starts with '/' stays as it is), newly allocated (free); null when the
// working directory is unknown or there is no storage.
char* absoluteName(const char* name) noexcept;

// Whether an open file is still the file under its name.
enum class NameHolds {
    kSameFile,   // the name leads to the open file
    kNoLink,     // the open file has no name left: it was removed
    kNothing,    // nothing under the name (the file lives on under another)
    kOtherFile,  // another file stands under the name
    kUnknown     // it cannot be told (the name cannot be looked up)
};
NameHolds fileUnderName(int descriptor, const char* name) noexcept;

// Milliseconds from an arbitrary fixed point; never goes backwards.
std::uint64_t monotonicMillis() noexcept;
// The same clock read cheaply, a few milliseconds coarse: for checks made
// very often.
std::uint64_t coarseMillis() noexcept;

}  // namespace krt::platform
