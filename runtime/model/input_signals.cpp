// Stand-in bodies until the input-signal module is built: the inputs keep
// their values and no discontinuity is pending.
#include "runtime/model/input_signals.hpp"

extern "C" {

void inputSignalsEval(void*, double*, double*) {}
void inputSignalsNextEvent(void*, double* next, int* pending) {
    if (next) *next = 1e37;
    if (pending) *pending = 0;
}
void inputSignalsUpdateEvent(void*) {}

}  // extern "C"
