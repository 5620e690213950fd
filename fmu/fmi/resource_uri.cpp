// The host's resource location is a "file:" URI. It becomes an absolute
// folder path with '/' separators and a trailing '/'.
#include <cstring>

#include "fmu/fmi/fmu_instance.hpp"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

// The path part of the URI (it begins with '/'), or null when the URI is not
// a local file URI.
const char* pathPart(const char* uri) {
    if (!startsWithNoCase(uri, "file:")) return nullptr;
    const char* rest = uri + 5;
    if (rest[0] == '/' && rest[1] == '/') {  // authority: empty or "localhost"
        const char* authority = rest + 2;
        const char* slash = std::strchr(authority, '/');
        if (!slash) return nullptr;
        const auto length = static_cast<std::size_t>(slash - authority);
        if (length != 0 && !(length == 9 && startsWithNoCase(authority, "localhost"))) return nullptr;
        return slash;
    }
    return rest[0] == '/' ? rest : nullptr;
}

}  // namespace

bool fileUriToFolder(const char* location, const fmi2CallbackFunctions* callbacks, char** folder) {
    *folder = nullptr;
    const char* path = location ? pathPart(location) : nullptr;
    if (!path) return true;
    // Decoding only shortens the text; one more byte for the trailing '/'.
    const std::size_t capacity = std::strlen(path) + 2;
    auto* out = static_cast<char*>(callbacks->allocateMemory(capacity, 1));
    if (!out) return false;
    std::size_t n = 0;
    for (const char* p = path; *p; ++p) {
        char c = *p;
        if (c == '%') {
            const int hi = hexValue(p[1]);
            const int lo = hi < 0 ? -1 : hexValue(p[2]);
            if (lo < 0 || (hi == 0 && lo == 0)) {  // malformed escape or an encoded NUL
                callbacks->freeMemory(out);
                return true;
            }
            c = static_cast<char>(hi * 16 + lo);
            p += 2;
        } else if (c == '?' || c == '#') {
            break;  // query and fragment are not part of the path
        }
        out[n++] = c;
    }
    if (n == 0 || out[n - 1] != '/') out[n++] = '/';
    out[n] = '\0';
    *folder = out;
    return true;
}
