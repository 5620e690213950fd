// Interrupt queries. No signal handler is installed, so there is never an
// interrupt to report.
#include "runtime/control/driver_entry.hpp"

// The model-call layer passes four words that are not read.
extern "C" int noInterrupt(int, int, int, int) { return 0; }

extern "C" int interruptPending(int, int) { return 0; }
