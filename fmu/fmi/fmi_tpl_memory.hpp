// Allocation hooks that the typed-image code can be given: a block from the
// host's allocator of the process-wide single instance when one is
// registered, from the C library otherwise.
#pragma once

#include <cstddef>

struct FmuInstance;

// Registers instance as the process's single instance (null: none). Only a
// model without its own model data record runs one instance per process; no
// instance of this library registers.
void fmiRegisterSingleInstance(FmuInstance* instance);
FmuInstance* fmiSingleInstance();

void* fmiTplAlloc(std::size_t size);
void fmiTplFree(void* block);
