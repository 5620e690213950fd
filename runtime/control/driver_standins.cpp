// Minimal stand-ins for services of modules that are built in parallel, so
// that the driver module links and can be tested on its own. Each goes when
// the module that owns it arrives.
#include "runtime/control/driver_deps.hpp"

extern "C" {

void crossMonReset(void) {}
int crossMonInit(int*, double*, double) { return 0; }
void crossMonAverage(int*, double*, double) {}
int crossMonPredict(int*, double*, double*, double, double, int*, double*) { return 0; }
void crossMonMask(int, int) {}

}  // extern "C"

extern "C" {

void inputSignalsEval(void*, double*, double*) {}
void inputSignalsNextEvent(void*, double* next, int* pending) {
    if (next) *next = 1e37;
    if (pending) *pending = 0;
}
void inputSignalsUpdateEvent(void*) {}
void ZrkLogEvents(int, double, int, ...) {}
void crossMonNearTimeEvent(double, double*) {}

}  // extern "C"
