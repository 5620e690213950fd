// Test helpers of the typed-image code: captured reports, a failing
// allocator, and images byte-swapped as a big-endian writer would store them.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fmu/support/tpl_image.hpp"

namespace tpltest {

inline std::string g_reports;
inline long g_allocationsLeft = -1;  // -1: no limit

inline void captureReport(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_reports += text;
}

inline void* limitedAllocate(std::size_t size) {
    if (g_allocationsLeft == 0) return nullptr;
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    return std::malloc(size);
}

// Captures the reports (and limits allocations when asked) while it lives.
class HookGuard {
public:
    HookGuard() : saved_(altivex::tplHooks()) {
        g_reports.clear();
        g_allocationsLeft = -1;
        altivex::tplHooks().report = &captureReport;
        altivex::tplHooks().allocate = &limitedAllocate;
    }
    ~HookGuard() {
        altivex::tplHooks() = saved_;
        g_allocationsLeft = -1;
    }
    HookGuard(const HookGuard&) = delete;
    HookGuard& operator=(const HookGuard&) = delete;

private:
    altivex::TplHooks saved_;
};

inline std::uint32_t word(const std::vector<unsigned char>& image, std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, image.data() + at, 4);
    return w;
}

// Reverses the multi-byte words and values of the items of format[begin,
// end) in image at *at; counts are the image's fixed lengths, *next the index
// of the first one these items use.
inline void swapItems(std::vector<unsigned char>& image, const std::string& format, std::size_t begin,
                      std::size_t end, std::size_t* at, const std::vector<std::uint32_t>& counts,
                      std::size_t* next) {
    auto reverse = [&](std::size_t from, std::size_t n) {
        for (std::size_t k = 0; k < n / 2; ++k) std::swap(image[from + k], image[from + n - 1 - k]);
    };
    auto run = [&](std::size_t* k) {  // the product of the "#" after position *k
        std::uint32_t n = 1;
        while (*k + 1 < end && format[*k + 1] == '#') {
            n *= counts[(*next)++];
            ++*k;
        }
        return n;
    };
    for (std::size_t k = begin; k < end; ++k) {
        const char c = format[k];
        if (c == 'S') {  // S(...) with an optional repetition
            std::size_t close = format.find(')', k);
            std::size_t members = 0;
            for (std::size_t j = k; j < close; ++j) members += format[j] == '#';
            const std::size_t first = *next;
            std::size_t after = close;
            *next += members;
            const std::uint32_t repeat = run(&after);
            const std::size_t afterCounts = *next;
            for (std::uint32_t r = 0; r < repeat; ++r) {
                *next = first;
                swapItems(image, format, k + 2, close, at, counts, next);
            }
            *next = afterCounts;
            k = after;
            continue;
        }
        std::size_t size = 0;
        switch (c) {
            case 'i': case 'u': size = 4; break;
            case 'f': case 'I': case 'U': size = 8; break;
            case 'j': case 'v': size = 2; break;
            case 'c': size = 1; break;
            case 's': break;
            case 'B': {
                const std::uint32_t length = word(image, *at);
                reverse(*at, 4);
                *at += 4 + length;
                continue;
            }
            default: continue;
        }
        const std::uint32_t n = run(&k);
        for (std::uint32_t j = 0; j < n; ++j) {
            if (c == 's') {
                const std::uint32_t w = word(image, *at);
                reverse(*at, 4);
                *at += 4 + (w >= 2 ? w - 1 : 0);
            } else {
                reverse(*at, size);
                *at += size;
            }
        }
    }
}

// The image as a big-endian writer stores it, for formats without arrays:
// every multi-byte word and value reversed; bytes, characters and binary
// contents as they are.
inline std::vector<unsigned char> byteSwapped(std::vector<unsigned char> image) {
    image[3] |= altivex::kTplImageBigEndian;
    std::reverse(image.begin() + 4, image.begin() + 8);
    const std::string format(reinterpret_cast<const char*>(image.data() + 8));
    std::size_t at = 8 + format.size() + 1;
    std::vector<std::uint32_t> counts;
    for (char c : format)
        if (c == '#') {
            counts.push_back(word(image, at));
            std::reverse(image.begin() + static_cast<std::ptrdiff_t>(at),
                         image.begin() + static_cast<std::ptrdiff_t>(at) + 4);
            at += 4;
        }
    std::size_t next = 0;
    swapItems(image, format, 0, format.size(), &at, counts, &next);
    return image;
}

}  // namespace tpltest
