// Interrupt queries. No signal handler is installed, so there is never an
// interrupt to report.
#include "runtime/control/driver_entry.hpp"

extern "C" int noInterrupt(void) { return 0; }

extern "C" int interruptPending(int, int) { return 0; }
