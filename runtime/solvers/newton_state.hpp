// The Newton solver's group in the instance record: the hooks through which
// the solver asks the layers above it. Null hooks do nothing.
#pragma once

namespace krt {

// Asks whether the current solve should end at once.
using NewtonInterruptHook = int (*)(int residualCalls, int n, const double* x, const char* const* names);
// Keeps the tag text of nonlinear system `system` of `systems`.
using NewtonTagHook = void (*)(int systems, int system, const char* text);

struct NewtonSolverState {
    NewtonInterruptHook interruptPending;
    NewtonTagHook collectTag;
};

}  // namespace krt
