// Linear system 2 of the initial equations: its arrays in the equation
// temporaries, the set-up, the solve by the dense solver and the write-back
// of the ten accelerations, then what follows from them.
#include "fmu/model/initialisation/acceleration_system.hpp"

#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/support/real_arrays.hpp"
#include "fmu/support/runtime_context.hpp"
#include "runtime/solvers/dense_systems.hpp"

namespace altivex::drone {

namespace {

constexpr int kSystem = 2;
constexpr int kOrder = 10;
// Bit 1: straight to QR with column pivoting and rank decision; bit 2:
// equilibrate rows and columns first.
constexpr int kSolveMode = 3;

// Places in the equation temporaries.
constexpr int kMatrix = 1212;        // column by column, leading dimension 10
constexpr int kRealWork = 1312;      // n (n + 6)
constexpr int kRightHandSide = 1472; // overwritten with the solution
constexpr int kStartVector = 1482;

const char* const kUnknownNames[kOrder] = {
    "droneChassis1.bodyShape3.body.a_0[3]",
    "droneChassis1.bodyShape3.body.a_0[2]",
    "droneChassis1.bodyShape3.body.a_0[1]",
    "propeller3.bodyShape4.body.der(w_a[3])",
    "propellerRev1.bodyShape4.body.der(w_a[3])",
    "propellerRev2.bodyShape4.body.der(w_a[3])",
    "droneChassis1.bodyShape.body.der(w_a[2])",
    "droneChassis1.bodyShape.body.der(w_a[1])",
    "propeller1.bodyShape4.body.der(w_a[3])",
    "droneChassis1.bodyShape.body.der(w_a[3])",
};

// Where each unknown goes: an auxiliary, or a state derivative.
struct Destination {
    bool derivative;
    int slot;
};
constexpr Destination kWriteBack[kOrder] = {
    {false, 1984}, {false, 1983}, {false, 1982}, {false, 4354}, {false, 5780},
    {false, 7207}, {true, 4},     {true, 3},     {false, 2928}, {true, 5},
};

}  // namespace

void solveAccelerationSystem(EquationFrame& f) {
    ModelInstanceData* d = f.data;
    double* T = d->equationTemporaries;
    storeKnownForceTerms(f);

    RealArray A = RealArrayView(&T[kMatrix], 2, kOrder, kOrder);
    RealArray b = RealArrayView(&T[kRightHandSide], 1, kOrder);
    RealArray x = RealArrayView(&T[kStartVector], 1, kOrder);
    LinearSystemStore store = linearSystemStore(d, kSystem);
    RealFill(b, 0.0);
    *store.factorState = 0;
    RealFill(A, 0.0);
    const int coefficients = equationChunk21b(f);
    if (coefficients == 1 || coefficients == 2) {
        resetMarksAndStack();
        return;
    }

    assembleAccelerationMatrix(f);
    assembleAccelerationRightHandSide(f);
    assembleAccelerationStartVector(f);
    *store.parameterStamp = f.flags ? f.flags->parameterChangeCounter : 0;
    const int logFlags = f.flags ? f.flags->logFlags : 0;
    int error = 0;
    vtrli5_(&kSystem, &kSolveMode, &T[kMatrix], &kOrder, &kOrder, &T[kRightHandSide], &T[kStartVector],
            &modelTime(d), &d->eventFlag, &logFlags, &T[kRealWork], store.integerWork, store.factorState,
            kUnknownNames, &error, nullptr);
    RealAssign(x, b);
    resetMarksAndStack();
    if (error != 0) {
        *f.status = error;
        return;
    }
    for (int j = 0; j < kOrder; ++j) {
        const Destination& to = kWriteBack[j];
        (to.derivative ? f.derivatives : f.auxiliaries)[to.slot] = T[kStartVector + j];
    }
    storeAccelerationFollowers(f);
}

}  // namespace altivex::drone
