/*
 * Stubs for interrupt queries; both always report no interrupt.
 */
#include "runtime/base/interrupt.hpp"

namespace krt {

int noInterrupt(int, int, int, int) { return 0; }

int interruptPending(int, int) { return 0; }

}  // namespace krt
