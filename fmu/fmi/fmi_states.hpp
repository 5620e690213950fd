// FMU states: get, set and free, and their serialisation into typed images.
// A state is an FmuInstance record used only as a container of values.
#pragma once

#include <cstddef>

#include "fmu/fmi/fmi2_types.hpp"
#include "fmu/support/tpl_image.hpp"

struct FmuInstance;

// The format of an FMU-state image.
inline constexpr char kFmuStateFormat[] = "ifif#f#f#f#f#f#f#f#f#f#s#fiiiiiiiiiiiUfiS(fffff)S(iiiiiiiiiii)B";

// Bodies of the exported functions.
fmi2Status fmiGetFMUstate(FmuInstance* instance, fmi2FMUstate* state);
fmi2Status fmiSetFMUstate(FmuInstance* instance, fmi2FMUstate state);
fmi2Status fmiFreeFMUstate(FmuInstance* instance, fmi2FMUstate* state);
fmi2Status fmiSerializedFMUstateSize(FmuInstance* instance, fmi2FMUstate state, size_t* size);
fmi2Status fmiSerializeFMUstate(FmuInstance* instance, fmi2FMUstate state, fmi2Byte buffer[], size_t size);
fmi2Status fmiDeSerializeFMUstate(FmuInstance* instance, const fmi2Byte buffer[], size_t size,
                                  fmi2FMUstate* state);

// Allocates an empty state for instance and stores it through state;
// fmi2Error (after the error exit) when memory runs out, *state then null.
fmi2Status fmiNewFMUstate(FmuInstance** state, FmuInstance* instance);
// Copies every value a state carries from source to destination (records of
// the same dimensions); the model data record keeps destination's bindings.
void fmiCopyState(const FmuInstance* source, FmuInstance* destination);
// The map of a state's image over the fields of state; strings is the
// pointer array the string item packs from or unpacks into (nString + 1
// entries), view the instance's model-data view, set to state's record.
altivex::TplMapNode* createTplMap(FmuInstance* state, altivex::TplBinaryItem* view, char** strings);
