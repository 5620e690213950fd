// Directory streams on the system's directory reading, and the file cache on
// a uthash table guarded by one lock.
#include "fmu/support/file_cache.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "fmu/support/model_messages.hpp"
#include "runtime/base/clocale.hpp"

// The table reports an allocation failure and stays as it was: an entry that
// could not be added is not in the table, and a bucket array that could not
// grow keeps its old size.
namespace altivex::detail {
// Declared ahead of the uthash include because the hook macro below expands to a call of it inside
// the table code.
void cacheOutOfMemory(void* entry);
}
// With the non-fatal mode, uthash calls the hook instead of aborting; fileCacheStore then reads
// failedEntry to learn whether its add went through.
#define HASH_NONFATAL_OOM 1
#define uthash_nonfatal_oom(obj) altivex::detail::cacheOutOfMemory(obj)
#include <uthash.h>

namespace altivex {

namespace {

// Keyed by its own heap copy of fileName. lineNumber is the count of lines already read from
// stream, so the stream stands at the start of line lineNumber + 1; stream is null while
// fileCacheOpenAt has it lent out.
struct CacheEntry {
    char* fileName;
    std::FILE* stream;
    int lineNumber;
    UT_hash_handle hh;
};

// Head of the uthash table, null when the cache is empty; read or changed only while cacheLock is
// held.
CacheEntry* cacheHead = nullptr;
std::mutex cacheLock;
CacheEntry* failedEntry = nullptr;  // set by the out-of-memory hook, under the lock

// Closes every cached stream when the library is unloaded.
struct CacheCloser {
    // Static object: its destructor runs at unload and closes every stream still cached.
    ~CacheCloser() { fileCacheClear(); }
} cacheCloser;

// The caller must hold cacheLock; gives null when no entry has this name.
CacheEntry* findEntry(const char* fileName) {
    CacheEntry* e = nullptr;
    HASH_FIND_STR(cacheHead, fileName, e);
    return e;
}

// Frees the key and the entry but not the stream; callers close it themselves, outside the lock.
void freeEntry(CacheEntry* e) {
    std::free(e->fileName);
    std::free(e);
}

// opendirEmulation points entry.name at foundName, so a stream whose entry points elsewhere is
// rejected with EINVAL.
bool validStream(const DirectoryStream* s) { return s->entry.name == s->foundName; }

// Starts the search (the first entry into the name buffer).
void startSearch(DirectoryStream* s) {
    // The first entry is read at once, so position 1 means it is already in foundName. An
    // unopenable or empty directory leaves search null and position -1.
    DIR* dir = opendir(s->directory);
    s->search = dir;
    s->position = -1;
    if (!dir) return;
    errno = 0;
    dirent* d = readdir(dir);
    if (!d) {
        closedir(dir);
        s->search = nullptr;
        return;
    }
    // Names longer than kDirectoryNameMax - 1 characters are cut short to fit the buffer.
    std::snprintf(s->foundName, sizeof s->foundName, "%s", d->d_name);
    s->position = 1;
}

// Can be called repeatedly: with no open handle it gives 0 and only resets position.
int closeSearch(DirectoryStream* s) {
    int rc = 0;
    if (s->search) rc = closedir(static_cast<DIR*>(s->search));
    s->search = nullptr;
    s->position = -1;
    return rc;
}

}  // namespace

namespace detail {
// Only records the entry and prints the message; it returns, so the failed add leaves the table as
// it was.
void cacheOutOfMemory(void* entry) {
    failedEntry = static_cast<CacheEntry*>(entry);
    extFormatMessage("Error: %s\n", "out of memory");
}
}  // namespace detail

DirectoryStream* opendirEmulation(const char* name) {
    errno = 0;
    if (!name) {
        errno = EFAULT;
        return nullptr;
    }
    if (!*name) {
        errno = ENOTDIR;
        return nullptr;
    }
    struct stat st;
    // Any stat failure is reported as ENOENT, whatever its cause.
    if (stat(name, &st) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    auto* s = static_cast<DirectoryStream*>(std::calloc(1, sizeof(DirectoryStream)));
    char* dir = strdup(name);
    if (!s || !dir) {
        std::free(s);
        std::free(dir);
        errno = ENOMEM;
        return nullptr;
    }
    s->directory = dir;
    s->entry.name = s->foundName;
    startSearch(s);
    // Cleared because startSearch can leave errno set; a stream with no entries is still handed
    // out and simply reads nothing.
    errno = 0;
    return s;
}

DirectoryEntry* readdirEmulation(DirectoryStream* s) {
    errno = 0;
    if (!s) {
        errno = EFAULT;
        return nullptr;
    }
    if (!validStream(s)) {
        errno = EINVAL;
        return nullptr;
    }
    if (s->position < 0) return nullptr;
    // The entry read ahead by startSearch is handed out without another readdir.
    if (s->position == 1) {
        s->position = 2;
    } else {
        dirent* d = readdir(static_cast<DIR*>(s->search));
        if (!d) {
            // At the end the system handle is closed; later calls give null with errno 0.
            closeSearch(s);
            errno = 0;
            return nullptr;
        }
        std::snprintf(s->foundName, sizeof s->foundName, "%s", d->d_name);
        ++s->position;
    }
    s->entry.nameLength = static_cast<std::uint16_t>(std::strlen(s->foundName));
    return &s->entry;
}

int closedirEmulation(DirectoryStream* s) {
    errno = 0;
    if (!s) {
        errno = EFAULT;
        return -1;
    }
    int rc = closeSearch(s);
    std::free(s->directory);
    std::free(s);
    return rc;
}

void rewinddirEmulation(DirectoryStream* s) {
    errno = 0;
    if (!s) {
        errno = EFAULT;
        return;
    }
    closeSearch(s);
    startSearch(s);
}

int telldirEmulation(DirectoryStream* s) {
    errno = 0;
    if (!s) {
        errno = EFAULT;
        return -1;
    }
    return s->position;
}

// pos -1 ends the search; any other pos rewinds and reads until position reaches pos. For pos 3:
// rewind gives 1, two reads give 3, and the next read hands out the third entry. A directory that
// ends first gives 0; pos 0 gives 1.
int seekdirEmulation(DirectoryStream* s, int pos) {
    errno = 0;
    if (!s) {
        errno = EFAULT;
        return -1;
    }
    if (pos < -1) {
        errno = EINVAL;
        return -1;
    }
    if (pos == -1) {
        closeSearch(s);
        return -1;
    }
    rewinddirEmulation(s);
    while (s->position >= 0 && s->position < pos) {
        if (!readdirEmulation(s)) return 0;
    }
    return s->position < 0 ? 0 : s->position;
}

void fileCacheStore(std::FILE* stream, const char* fileName, int lineNumber) {
    if (!fileName) {
        if (stream) std::fclose(stream);
        return;
    }
    std::FILE* toClose = nullptr;
    cacheLock.lock();
    // An existing entry takes the new stream and line count; storing a null stream keeps the entry
    // but leaves it without a stream.
    if (CacheEntry* e = findEntry(fileName)) {
        // A stream stored over another one replaces it: the old one is closed.
        if (e->stream && e->stream != stream) toClose = e->stream;
        e->stream = stream;
        e->lineNumber = lineNumber;
    } else {
        auto* n = static_cast<CacheEntry*>(std::calloc(1, sizeof(CacheEntry)));
        char* name = n ? strdup(fileName) : nullptr;
        // When the entry cannot be made, the stream is closed and nothing is cached.
        if (!n || !name) {
            std::free(n);
            toClose = stream;
        } else {
            n->fileName = name;
            n->stream = stream;
            n->lineNumber = lineNumber;
            // Cleared before the add so that only a failure of this add is seen.
            failedEntry = nullptr;
            HASH_ADD_KEYPTR(hh, cacheHead, n->fileName, std::strlen(n->fileName), n);
            if (failedEntry == n) {
                freeEntry(n);
                toClose = stream;
            }
            failedEntry = nullptr;
        }
    }
    cacheLock.unlock();
    // Streams are closed after the lock is released, so file I/O never holds it.
    if (toClose) std::fclose(toClose);
}

void fileCacheRemove(const char* fileName) {
    if (!fileName) return;
    std::FILE* toClose = nullptr;
    cacheLock.lock();
    if (CacheEntry* e = findEntry(fileName)) {
        toClose = e->stream;
        HASH_DEL(cacheHead, e);
        freeEntry(e);
    }
    cacheLock.unlock();
    if (toClose) std::fclose(toClose);
}

void fileCacheClear() {
    cacheLock.lock();
    CacheEntry* e = nullptr;
    CacheEntry* tmp = nullptr;
    // The tmp cursor lets the current entry be deleted during the walk.
    HASH_ITER(hh, cacheHead, e, tmp) {
        HASH_DEL(cacheHead, e);
        if (e->stream) std::fclose(e->stream);
        freeEntry(e);
    }
    cacheLock.unlock();
}

int fileCacheSize() {
    cacheLock.lock();
    int n = static_cast<int>(HASH_COUNT(cacheHead));
    cacheLock.unlock();
    return n;
}

bool fileCacheHasStream(const char* fileName) {
    cacheLock.lock();
    CacheEntry* e = findEntry(fileName);
    // An entry whose stream is lent out counts as holding none.
    bool has = e && e->stream;
    cacheLock.unlock();
    return has;
}

// The stream is taken out of its entry, so no other caller gets it while it is in use. It is
// reused only when n is nonzero and n >= lineNumber: cached at 5 with n 8, three more lines are
// skipped; n 3 or n 0 rewinds first.
std::FILE* fileCacheOpenAt(const char* fileName, int n) {
    std::FILE* stream = nullptr;
    cacheLock.lock();
    if (CacheEntry* e = findEntry(fileName); e && e->stream) {
        stream = e->stream;
        e->stream = nullptr;
        if (n != 0 && n >= e->lineNumber) {
            n -= e->lineNumber;
        } else if (std::fseek(stream, 0, SEEK_SET) != 0) {
            std::fclose(stream);
            stream = nullptr;
        }
    }
    cacheLock.unlock();
    if (!stream) {
        stream = std::fopen(fileName, "r");
        // extFormatError does not return, so a stream is always open after this point.
        if (!stream) extFormatError("Not possible to open file \"%s\" for reading:\n%s\n", fileName, std::strerror(errno));
    }
    // Skip n lines (all of them when n is negative).
    for (int k = 0; n < 0 || k < n; ++k) {
        int c;
        // Reads up to and including the next newline; at end of file skipping stops and the stream
        // stays at the end.
        while ((c = std::fgetc(stream)) != EOF && c != '\n') {
        }
        if (c == EOF) break;
    }
    return stream;
}

// Month is 1 to 12 and year is the full year; the milliseconds come from gettimeofday.
void localTimeParts(int* ms, int* sec, int* min, int* hour, int* mday, int* mon, int* year) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    *ms = static_cast<int>(tv.tv_usec / 1000);
    *sec = parts.tm_sec;
    *min = parts.tm_min;
    *hour = parts.tm_hour;
    *mday = parts.tm_mday;
    *mon = parts.tm_mon + 1;
    *year = parts.tm_year + 1900;
}

// Works in place, changing each backslash to a forward slash up to the terminating NUL.
void slashify(char* text) {
    for (; *text; ++text)
        if (*text == '\\') *text = '/';
}

int currentProcessId() { return static_cast<int>(getpid()); }

// i is 1-based and must lie within text; for "ab123x" and i 3 the run is 3.
int digitRunLength(const char* text, int i) {
    int n = 0;
    for (const char* p = text + (i - 1); *p && krt::isdigitC(static_cast<unsigned char>(*p)); ++p) ++n;
    return n;
}

}  // namespace altivex
