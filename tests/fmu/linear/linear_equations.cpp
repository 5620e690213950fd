// The linear model's equations: outputs at level 1, derivatives at level 2.
#include "fmu/model/structure/section_protocol.hpp"
#include "tests/fmu/linear/linear_model.hpp"

// Null unless a test installs a hook; modelEquations checks it on every call.
LinearTestHook linearTestHook = nullptr;

namespace linear {

void modelEquations(altivex::EquationFrame& f) {
    // The hook runs before any output or derivative is written.
    if (linearTestHook) linearTestHook(*f.request);
    const double* x = f.states;
    const double* u = f.inputs;
    for (int r = 0; r < kOutputs; ++r) {
        double y = 0;
        // Row r sums C[r]·x and D[r]·u: with x = (1, 2, 3) and u = 1, y[0] = 1 + 3 = 4 and y[1] =
        // 4 + 0.5 = 4.5.
        for (int c = 0; c < kStates; ++c) y += kC[r][c] * x[c];
        for (int c = 0; c < kInputs; ++c) y += kD[r][c] * u[c];
        f.outputs[r] = y;
    }
    for (int r = 0; r < kStates; ++r) {
        double dx = 0;
        for (int c = 0; c < kStates; ++c) dx += kA[r][c] * x[c];
        for (int c = 0; c < kInputs; ++c) dx += kB[r][c] * u[c];
        f.derivatives[r] = dx;
    }
    altivex::chunkTail(f);
}

}  // namespace linear
