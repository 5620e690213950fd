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

inline void setIuser(int* iuser, int nx, int ny, int nw, int nz) {
    iuser[0] = nx;
    iuser[1] = ny;
    iuser[2] = nw;
    iuser[3] = nz;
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

}  // namespace testmodels
