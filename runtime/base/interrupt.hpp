// Interrupt queries of the model-call layer and the integrators. No signal
// handler is installed, so there is never an interrupt to report.
#pragma once

namespace krt {

// Both answer 0; the words passed are not read.
int noInterrupt(int a, int b, int c, int d);
int interruptPending(int a, int b);

}  // namespace krt
