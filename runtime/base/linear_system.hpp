// The linear-system file (class "AlinearSystem": the matrices [A B; C D] of a
// linearised model) and the share-info file "dsshare.txt" (class "UdsShare").
#pragma once

#include <cstdint>

#include "runtime/base/export.hpp"

extern "C" {

struct LinearSystem {
    std::int32_t nx;
    std::int32_t nu;
    std::int32_t ny;
    char** xuyName;  // nx+nu+ny names (states, inputs, outputs); the texts are not owned
    double* ABCD;    // (nx+ny) x (nx+nu), column-major
};

struct UdsShare {
    std::int32_t ndp;
    std::int32_t nip;
    std::int32_t nlp;
    std::int32_t nres;
    std::int32_t memkey;
    char** param_names;  // ndp+nip+nlp names
    char** res_names;    // nres names
    double* param;       // ndp+nip+nlp values
};

KRT_API void aLinInit(LinearSystem* system);
KRT_API int aLinWrite(const char* fileName, int format, const LinearSystem* system, const char* description);
KRT_API void aLinDelete(LinearSystem* system);

void udsShareInit(UdsShare* share);
int udsShareWrite(const char* fileName, const UdsShare* share, const char* description);

}  // extern "C"

namespace krt {

// aLinWrite that tells the failures apart: 0 written, 1 the file was not
// opened (nothing written), 2 it was opened but not written whole (a full
// disk, a file-size limit). Reported in the error-text buffer.
int linearSystemWrite(const char* fileName, int format, const LinearSystem* system, const char* description);

}  // namespace krt
