#include "fmu/model/structure/string_variables.hpp"

#include <limits.h>

#include <cstring>

#include "fmu/model/structure/model_data.hpp"
#include "fmu/support/string_arrays.hpp"
#include "fmu/support/model_messages.hpp"
#include "runtime/base/platform.hpp"

namespace {

constexpr int kSlotChars = altivex::kStringSlotSize - 1;  // characters a slot holds
constexpr char kResourcesFolder[] = "resources/";
constexpr const char* kFallbackResources = "KorvaneResources/";
// Room for the longest path of the platform, plus the folder name appended.
constexpr int kModulePathSize = PATH_MAX + 16;

ModelInstanceData* orDefault(ModelInstanceData* record) { return record ? record : defaultModelData(); }

// Process-wide paths, each computed once (thread-safe first use).
struct ModulePaths {
    char library[kModulePathSize];     // empty: unknown
    char resources[kModulePathSize];   // empty: no folder derived
};

// The last path separator. Only '/' separates: a backslash is an ordinary
// character of a file name here.
char* lastSeparator(char* path) { return std::strrchr(path, '/'); }

}  // namespace

bool resourcesFolderOf(const char* library, char* out, std::size_t size) {
    if (!library || !out || size == 0) return false;
    const std::size_t length = std::strlen(library);
    if (length + sizeof kResourcesFolder > size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, library, length + 1);
    // Drops the file name and the platform folder, then the binaries folder
    // but its separator; stops at the first search that finds no separator.
    char* cut = lastSeparator(out);
    if (cut) {
        *cut = '\0';
        cut = lastSeparator(out);
        if (cut) {
            *cut = '\0';
            cut = lastSeparator(out);
            if (cut) cut[1] = '\0';
        }
    }
    std::strcat(out, kResourcesFolder);
    return true;
}

namespace {

const ModulePaths& modulePaths() {
    static const ModulePaths paths = [] {
        ModulePaths p{};
        // The address of this function lies in the model library itself.
        if (krt::platform::moduleFileOf(reinterpret_cast<const void*>(&modulePaths), p.library, sizeof p.library))
            resourcesFolderOf(p.library, p.resources, sizeof p.resources);
        else
            p.library[0] = '\0';
        return p;
    }();
    return paths;
}

}  // namespace

int initStringSlots(ModelInstanceData* record) {
    StringVariableStore& s = orDefault(record)->strings;
    // A record copied from another (the default record, a state copy) holds
    // the other's pointers: they are set again to this record's own slots.
    if (s.slotPointers[0] != s.slots[0])
        for (int i = 0; i < altivex::kStringSlots; ++i) s.slotPointers[i] = s.slots[i];
    return 0;
}

void setStringVariable(ModelInstanceData* record, const char* text, int slot) {
    ModelInstanceData* r = orDefault(record);
    initStringSlots(r);
    if (slot < 0 || slot >= altivex::kStringSlots) {
        modelMessage("Internal error in String handling.");
        return;
    }
    if (!text) text = "";
    char* target = r->strings.slotPointers[slot];
    const std::size_t length = strnlen(text, kSlotChars + 1);
    const std::size_t kept = length > static_cast<std::size_t>(kSlotChars) ? kSlotChars : length;
    std::memcpy(target, text, kept);
    target[kept] = '\0';
    if (length > kept) {
        modelMessage("Truncated string variable to");
        modelMessage(target);
    }
}

void setStringArrayVariable(ModelInstanceData* record, StringArray a, int first) {
    const std::int32_t count = StringNrElements(a);
    if (first < 0 || first + count > altivex::kStringSlots) {
        modelMessage("Internal error in String array handling.");
        return;
    }
    for (int j = 0; j < count; ++j) setStringVariable(record, a.data[j], first + j);
}

const char* getStringVariable(ModelInstanceData* record, int slot) {
    if (slot < 0 || slot >= altivex::kStringSlots) return "";
    ModelInstanceData* r = orDefault(record);
    initStringSlots(r);
    return r->strings.slotPointers[slot];
}

const char* getModelDllPath() {
    const ModulePaths& p = modulePaths();
    return p.library[0] ? p.library : nullptr;
}

void setResourcesPath(ModelInstanceData* record, const char* folder) {
    orDefault(record)->resourcesLocation = folder && folder[0] ? folder : nullptr;
}

const char* getResourcesPath(const ModelInstanceData* record) {
    if (!record) record = defaultModelData();
    if (record->resourcesLocation && record->resourcesLocation[0]) return record->resourcesLocation;
    const ModulePaths& p = modulePaths();
    return p.resources[0] ? p.resources : kFallbackResources;
}

const char* defaultResourcesPath() { return getResourcesPath(nullptr); }
