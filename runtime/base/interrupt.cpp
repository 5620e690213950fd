#include "runtime/base/interrupt.hpp"

extern "C" int noInterrupt(int, int, int, int) { return 0; }

extern "C" int interruptPending(int, int) { return 0; }
