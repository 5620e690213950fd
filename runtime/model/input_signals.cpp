// Stand-in bodies until the input-signal module is built: no trajectory is
// loaded, the inputs keep their values and no discontinuity is pending.
#include "runtime/model/input_signals.hpp"

#include "runtime/base/messages.hpp"

namespace krt {

int inputSignalsLoad(const char* /*fileName*/, void* /*record*/, double* /*time*/, int /*order*/, int* error,
                     int mode, int* indexFlag) {
    if (indexFlag) *indexFlag = 0;
    if (error) *error = -1;
    if (mode == 1)
        aprint(KRT_WARNING, "Input signals are not available in this build; all inputs keep their start values.\n");
    return -1;
}

void inputSignalsFree(void) {}

void inputSignalsEval(void*, double*, double*) {}
void inputSignalsNextEvent(void*, double* next, int* pending) {
    if (next) *next = 1e37;
    if (pending) *pending = 0;
}
void inputSignalsUpdateEvent(void*) {}

}  // namespace krt
