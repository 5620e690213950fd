// The co-simulation solver as the instance's lifecycle and variable access
// reach it: a record of calls that instantiation fills for co-simulation, so
// that those files never call the solver by name.
#pragma once

#include <cstdint>

struct FmuInstance;

namespace altivex {

// The relative tolerance of co-simulation when the host defines none.
inline constexpr double kDefaultTolerance = 1e-5;

struct SolverCalls {
    // Creates the solver at the instance's time and states; 0, or 1 after a
    // logged failure with everything released.
    int (*setup)(FmuInstance* instance, double tolerance);
    // Restarts the solver at the instance's time and states (its counters
    // added into the totals first when add is set); 0, or 1 after a logged failure.
    int (*reInit)(FmuInstance* instance, bool add);
    // Prints the statistics of the run, then frees the solver.
    void (*printStatistics)(FmuInstance* instance);
    // Frees the solver; nothing without one.
    void (*release)(FmuInstance* instance);
    // The host set input number input: the base of its extrapolation.
    void (*inputChanged)(FmuInstance* instance, std::int64_t input);
};

}  // namespace altivex
