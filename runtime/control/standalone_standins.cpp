// Minimal stand-ins for the input-signal loader of the model services, which
// is built in parallel; they go when that module arrives. Without it every
// input keeps its start value.
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/standalone_deps.hpp"

extern "C" {

int inputSignalsLoad(const char* /*fileName*/, void* /*record*/, double* /*time*/, int /*order*/, int* error,
                     int mode, int* indexFlag) {
    if (indexFlag) *indexFlag = 0;
    if (error) *error = -1;
    if (mode == 1)
        aprint(KRT_WARNING, "Input signals are not available in this build; all inputs keep their start values.\n");
    return -1;
}

void inputSignalsFree(void) {}

}  // extern "C"
