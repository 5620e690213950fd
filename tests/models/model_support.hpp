// Small helpers shared by the hand-written test models.
#pragma once

#include <cstring>

#include "runtime/control/interface_block.hpp"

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

}  // namespace testmodels
