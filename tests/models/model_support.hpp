// Small helpers shared by the hand-written test models.
#pragma once

#include <cstring>

#include "runtime/control/interface_block.hpp"
#include "runtime/model/model_interface.hpp"

namespace testmodels {

// The F vector holds f, y, w, z and then the basic double record of this
// many words; a model's own memory follows.
inline constexpr int kBasicDoubleWords = 5;

inline int fLength(int nx, int ny, int nw, int nz, int own) { return nx + ny + nw + nz + kBasicDoubleWords + own; }

template <typename Dsblock, typename Dsblockb>
void fill(InterfaceBlock* block, Dsblock dsblock, Dsblockb dsblockb) {
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    block->version = 11;
    block->dsblock = reinterpret_cast<KrtAnyFunction>(dsblock);
    block->dsblockb = reinterpret_cast<KrtAnyFunction>(dsblockb);
}

// The states x, y, u, v of the pendulum models and their derivatives.
inline void declarePendulumStates() {
    blo3sx_("x", "horizontal position", 1, 19);
    blo3sx_("y", "vertical position", 1, 17);
    blo3sx_("u", "horizontal velocity", 1, 19);
    blo3sx_("v", "vertical velocity", 1, 17);
    blo3sd_("der(x)", "", 6, 0);
    blo3sd_("der(y)", "", 6, 0);
    blo3sd_("der(u)", "", 6, 0);
    blo3sd_("der(v)", "", 6, 0);
}

// The signals of the pendulum models: states x, y, u, v with their
// derivatives, outputs lambda and drift, parameter g.
inline void declarePendulumSignals() {
    declarePendulumStates();
    blo3sy_("lambda", "multiplier", 6, 10);
    blo3sy_("drift", "x^2 + y^2 - 1", 5, 13);
    blo3pd_("g", "gravity", 1, 7);
}

// The pendulum without its multiplier: lambda = (u^2 + v^2 - g y) / (x^2 + y^2)
// in the state equations x' = u, y' = v, u' = -lambda x, v' = -lambda y - g
// (f[0..3]); returns lambda.
inline double pendulumDerivatives(const double* x, double g, double* f) {
    const double lambda = (x[2] * x[2] + x[3] * x[3] - g * x[1]) / (x[0] * x[0] + x[1] * x[1]);
    f[0] = x[2];
    f[1] = x[3];
    f[2] = -lambda * x[0];
    f[3] = -lambda * x[1] - g;
    return lambda;
}

// The start of the four-state pendulums: x(0) = (1, 0, 0, 0), g = 9.81.
inline void startPendulum(double* x, double* dp) {
    const double start[4] = {1.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 4; ++i) {
        x[i] = start[i];
        blo3val(2, i + 1, start[i], 0.0, 0.0, 0.0, 1);
    }
    dp[0] = 9.81;
    blo3val(1, 1, 9.81, 0.0, 0.0, 0.0, 1);
}

inline void setIuser(int* iuser, int nx, int ny, int nw, int nz) {
    iuser[0] = nx;
    iuser[1] = ny;
    iuser[2] = nw;
    iuser[3] = nz;
}

}  // namespace testmodels
