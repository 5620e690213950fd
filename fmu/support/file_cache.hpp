// Directory streams, the process-wide cache of open text files and small
// system helpers of the external utility functions. Directory operations
// report through errno and never raise model errors; the file cache raises
// one only when a file cannot be opened.
#pragma once

#include <cstdint>
#include <cstdio>

namespace altivex {

// Longest entry name a directory stream hands out (the name buffer holds it
// and the terminating NUL).
inline constexpr int kDirectoryNameMax = 260;

struct DirectoryEntry {
    int inode;                  // always 0
    std::uint16_t recordLength; // always 0
    std::uint16_t nameLength;
    char* name;                 // points into the owning stream's name buffer
};

struct DirectoryStream {
    char foundName[kDirectoryNameMax];
    DirectoryEntry entry;
    void* search;     // open system directory handle, null when no search is open
    std::int16_t position;  // -1: ended or not started; else the 1-based number of the next entry
    char* directory;  // the directory searched (heap copy)
};

// Directory streams (errno is 0 after success, 14 for a null stream).
DirectoryStream* opendirEmulation(const char* name);
DirectoryEntry* readdirEmulation(DirectoryStream* stream);
int closedirEmulation(DirectoryStream* stream);
void rewinddirEmulation(DirectoryStream* stream);
int telldirEmulation(DirectoryStream* stream);
int seekdirEmulation(DirectoryStream* stream, int pos);

// File cache. fileCacheOpenAt hands out a stream standing at the start of
// line n + 1 (n < 0: at the end of the file); the caller closes it or gives
// it back with fileCacheStore. fileCacheClear closes every cached stream and
// empties the cache (also run when the library is unloaded).
void fileCacheStore(std::FILE* stream, const char* fileName, int lineNumber);
void fileCacheRemove(const char* fileName);
std::FILE* fileCacheOpenAt(const char* fileName, int n);
void fileCacheClear();
// Number of cached entries and whether fileName holds a cached stream.
int fileCacheSize();
bool fileCacheHasStream(const char* fileName);

// Helpers.
void localTimeParts(int* ms, int* sec, int* min, int* hour, int* mday, int* mon, int* year);
void slashify(char* text);
int currentProcessId();
int digitRunLength(const char* text, int i);

}  // namespace altivex
