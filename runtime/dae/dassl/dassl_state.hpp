// The record of the DASSL method between calls: the slow-convergence statistics of
// the step, the words the grouped difference Jacobian reads, the root
// finder's note of its last model-data update, and the hook through which the
// method asks the run control to update the model's data at a time point.
#pragma once

#include <cstdint>

namespace krt {

// Updates the model's data at *t; dae 1 takes the derivatives of the
// current solution, 0 those of the pre-event vector.
using DasslDataUpdateHook = void (*)(double* t, int dae);

struct DasslState {
    // slow-convergence statistics of the corrector, in this order
    std::int32_t slowRateCount;        // order-1 solves whose first rate exceeded 0.9
    std::int32_t orderOneStepCount;    // converged order-1 step attempts
    std::int32_t slowConvergenceMode;  // 1 while the slow mode is on

    // grouped difference Jacobian of a DAE model (read when FTYPE = 1)
    std::int32_t daeGroupListStart;    // position of the group list used
    std::int32_t daeGroupPairStart;    // index of its first pattern entry
    std::int32_t daeDifferentialCount; // leading equations of the form f - y'

    // the last model-data update of the root finder
    std::int32_t rootDataInitFlag;
    double rootDataInitTime;

    DasslDataUpdateHook dataUpdate;    // null: no model-data updates
};

}  // namespace krt
