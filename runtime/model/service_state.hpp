// Per-instance state of the model services: the model's external libraries
// and the Dirac-impulse bookkeeping. Data only; field groups of
// KorvaneThreadData.
#pragma once

#include <cstdint>

namespace krt {

struct ExternalLibraryState {
    const char* const* names;     // the model's null-terminated list (not owned)
    void** handles;               // one per name, null when not loaded (owned)
};

struct ImpulseState {
    std::int32_t impulseCount;    // impulses of the current evaluation
    std::int32_t capacity;        // impulses the workspaces were laid out for
    std::int32_t evaluation;      // 1 during start-point and event requests
    std::int32_t initCount;       // InitI2 calls with a non-zero count
    std::int32_t stateCount;      // m: states the workspaces were laid out for
    std::int32_t traceOn;
    std::int32_t currentImpulse = -1;  // impulse whose column of M is computed; -1: none
    std::int32_t computingN;      // 1 while the N matrices are computed
    std::int32_t diracContribution;  // 1 while Dirac impulses return their contribution
    std::int32_t impulseSeen;     // an impulse function returned a contribution
    std::int32_t failed;          // a precondition failed during the current request
    double fraction;              // sub-step fraction of the Dirac integration
    double* doubles;              // the model's double workspace (Impulsev1)
    std::int32_t* condv;          // the model's integer workspace
};

}  // namespace krt
