/*
 * Writes each table entry to X, U or DP according to its array tag, with parameters and any other
 * tag going to DP.
 */
#include "fmu/model/structure/start_values.hpp"

void applyStartValues(const StartValue* values, std::size_t count, double* X, double* DP, double* U) {
    for (std::size_t i = 0; i < count; ++i) {
        const StartValue& v = values[i];
        double* array = v.array == kStartState ? X : v.array == kStartInput ? U : DP;
        if (array) array[v.index] = v.value;
    }
}
