// The model's external libraries: shared libraries its external functions
// live in, loaded when an instance is created and freed when it ends.
#pragma once

#include <string>

namespace krt {

// With load 1: loads every library of the null-terminated `names` list whose
// handle is still null, allocating the handle array (one per name) on first
// use. A name beginning with "./" is taken relative to the folder of
// `basePath` (the part before its last '/'; the model library's own file
// path in the model library) when that is given and not empty; any other
// name is loaded as it is. A library that cannot be loaded keeps a null
// handle and gives a warning with the loader's reason.
// With load 0: frees every loaded library and the handle array (*handles
// becomes null); nothing happens when there is no array.
void extLibLoadAll(const char* const* names, void*** handles, int load, const char* basePath);

// End of an instance: frees the current instance's external libraries.
void extLibFreeAll();

// The path a name of the list is loaded from, for the given base path.
std::string extLibPath(const char* name, const char* basePath);

}  // namespace krt
