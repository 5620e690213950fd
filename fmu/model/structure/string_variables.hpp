// The model's String variables, kept in fixed slots of the instance data
// record so that they keep their values between evaluations and travel with
// the record, and the resources folder of the instance. A null record means
// the process-wide default record.
#pragma once

#include <cstddef>

#include "fmu/support/array_descriptors.hpp"

struct ModelInstanceData;

// Points the slot table at the record's own slots unless it does already
// (a new record, or one copied from another record); returns 0.
int initStringSlots(ModelInstanceData* record);
// Stores a copy of text (at most 499 characters; a longer text is cut and
// reported) in slot 0..115; a slot outside that range is reported and nothing
// is stored.
void setStringVariable(ModelInstanceData* record, const char* text, int slot);
// Stores the elements of a in consecutive slots from first on; nothing is
// stored (and the fault is reported) when they do not all fit.
void setStringArrayVariable(ModelInstanceData* record, StringArray a, int first);
// The slot's text; an empty string for a slot outside 0..115.
const char* getStringVariable(ModelInstanceData* record, int slot);

// Full path of the model library file; null when it cannot be found.
const char* getModelDllPath();
// The instance's resources folder: folder (a path ending in a separator,
// owned by the caller for the record's life); null or empty for none.
void setResourcesPath(ModelInstanceData* record, const char* folder);
// The resources folder to use: the record's, else "resources/" in the folder
// three levels above the model library file (the FMU's layout
// binaries/<platform>/<file>), else "KorvaneResources/".
const char* getResourcesPath(const ModelInstanceData* record);
// The resources folder of the library file at library in the FMU's layout:
// the path without its last three parts (the separator before the third
// kept), followed by "resources/". False when it does not fit size.
bool resourcesFolderOf(const char* library, char* folder, std::size_t size);
// getResourcesPath of the default record.
const char* defaultResourcesPath();
