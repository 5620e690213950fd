/*
 * Finds the first non-finite value in an array and writes the error messages for a step or a
 * crossing function whose value is infinite or NaN.
 */
#include "runtime/model/nonfinite.hpp"

#include <cmath>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/variable_api.hpp"

namespace krt {

int firstNonFinite(const double* values, int n) {
    // A null array, or n of zero or less, gives -1.
    if (!values) return -1;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(values[i])) return i;
    return -1;
}

void reportNonFiniteStep(double t, int index) {
    KorvaneThreadData* d = korvaneGetThreadData();
    // The state's name is looked up in group 2. Without thread data, or with an empty name, the
    // message says "unnamed".
    const char* name = d ? KorvaneVariablesName(d, 2, index) : nullptr;
    char text[600];
    // %.200s caps the name so that the whole text fits in 600 bytes. Indexes are shown 1-based.
    snprintfC(text, sizeof text,
              "At time T = %e the integration step gave a non-finite value (Inf or NaN)\n"
              "for state %d (%.200s) or its derivative. The step size cannot be reduced:\n"
              "the fixed step size is probably too large for this model.\n"
              "Integration is terminated.\n",
              t, index + 1, name && *name ? name : "unnamed");
    aprint(KRT_ERROR, text);
}

void reportNonFiniteCrossing(double t, int index, double value) {
    char text[300];
    // NaN is tested first, so the sign alone decides between +Inf and -Inf.
    snprintfC(text, sizeof text,
              "At time T = %e crossing function %d has the non-finite value %s:\n"
              "its zero crossings cannot be located.\n"
              "Integration is terminated.\n",
              t, index + 1, std::isnan(value) ? "NaN" : (value > 0.0 ? "+Inf" : "-Inf"));
    aprint(KRT_ERROR, text);
}

}  // namespace krt
