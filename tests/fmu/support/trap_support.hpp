// Runs a piece of model code under the per-thread error trap.
#pragma once

#include <csetjmp>

#include "fmu/support/runtime_context.hpp"

namespace fmutest {

// Runs fn with the error trap armed, as the evaluation routine does; returns
// 1 when a model error unwound to the trap. fn and what it calls must own no
// destructors (longjmp skips them).
template <class F>
int runTrapped(F&& fn) {
    ThreadRuntimeContext* ctx = getThreadContext();
    if (setjmp(ctx->errorJump) != 0) {
        ctx->trapArmed = 0;
        return 1;
    }
    ctx->trapArmed = 1;
    fn();
    ctx->trapArmed = 0;
    return 0;
}

}  // namespace fmutest
