/*
 * Sends typed-image allocations to the host callbacks of the registered single instance when there
 * is one, and otherwise to malloc and free, so a block must be freed by the same route that
 * allocated it.
 */
#include "fmu/fmi/fmi_tpl_memory.hpp"

#include <cstdlib>

#include "fmu/fmi/fmu_instance.hpp"

namespace {
FmuInstance* g_singleInstance = nullptr;
}  // namespace

void fmiRegisterSingleInstance(FmuInstance* instance) { g_singleInstance = instance; }

FmuInstance* fmiSingleInstance() { return g_singleInstance; }

void* fmiTplAlloc(std::size_t size) {
    if (g_singleInstance) return g_singleInstance->callbacks->allocateMemory(1, size);
    return std::malloc(size);
}

void fmiTplFree(void* block) {
    if (g_singleInstance)
        g_singleInstance->callbacks->freeMemory(block);
    else
        std::free(block);
}
