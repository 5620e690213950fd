// Where the equation systems of the continuous dynamics keep their integer
// state in the record's equationIntTemporaries. The records lie one after
// the other: the linear systems 1 to 4 (solver integer work of 2n+1 ints, the
// factorisation state word, the parameter-change stamp and one unused int),
// then the nonlinear systems 1 and 2 (solver integer work of 20+n ints, the
// Jacobian-copy flag, the initialisation stamp and 3n ints of state
// selection). Systems 1 and 2 of each kind belong to the initialisation.
#pragma once

#include <atomic>

#include "fmu/model/structure/model_data.hpp"

namespace altivex::drone {

struct LinearSystemStore {
    int integerWork, stateWord, parameterStamp, size;
};
inline constexpr int linearStoreSize(int n) { return 2 * n + 1 + 3; }
inline constexpr int kLinearSystem3 = linearStoreSize(4) + linearStoreSize(10);
inline constexpr int kLinearSystem4 = kLinearSystem3 + linearStoreSize(4);
inline constexpr LinearSystemStore kQuaternionDerivativeStore{kLinearSystem3, kLinearSystem3 + 9,
                                                              kLinearSystem3 + 10, 4};
inline constexpr LinearSystemStore kAccelerationStore{kLinearSystem4, kLinearSystem4 + 21, kLinearSystem4 + 22, 10};

inline constexpr int nonlinearStoreSize(int n) { return 20 + n + 2 + 3 * n; }
inline constexpr int kNonlinearSystem2 = kLinearSystem4 + linearStoreSize(10) + nonlinearStoreSize(4);
struct NonlinearSystemStore {
    int integerWork, jacobianCopy, initStamp, selectionWork;
};
inline constexpr NonlinearSystemStore kOrientationStore{kNonlinearSystem2, kNonlinearSystem2 + 24,
                                                        kNonlinearSystem2 + 25, kNonlinearSystem2 + 26};
static_assert(kNonlinearSystem2 + nonlinearStoreSize(4) == kEquationIntTemporaries);

inline std::int32_t* intStore(ModelInstanceData* d, int offset) { return d->equationIntTemporaries + offset; }

// The per-system solver counters are shared by every instance of the
// process: they count with relaxed atomic increments.
inline void countRelaxed(int* counter, int by = 1) {
    std::atomic_ref<int>(*counter).fetch_add(by, std::memory_order_relaxed);
}

}  // namespace altivex::drone
