// Initial values of a run from the run record's initial-value entries.
#pragma once

#include "runtime/base/input_file.hpp"

namespace krt {

// 0 success, -1 finished without convergence, a positive value on failure.
int initialValueCalculation(InputRecord* record, int defaultWeights, int embedded);
int initialValueCalculationStandalone(InputRecord* record, int defaultWeights);

}  // namespace krt
