// The change log of Boolean variables: a compiled model reports the change
// of a Boolean through booleanchanged_, which tells it whether the value
// changed and, when its flags ask for it, writes an event-log row and an
// information message.
#pragma once

#include "runtime/base/export.hpp"

extern "C" {

// flags (may be null) is made non-negative; a negative word reports a change
// when its magnitude has bit 4, a non-negative one when it has bit 2.
// *changed becomes 1 when the values differ. Result 0.
KRT_API int booleanchanged_(const char* name, const int* oldValue, const int* newValue, int* flags, int* changed,
                            ftnlen nameLength);

}  // extern "C"
