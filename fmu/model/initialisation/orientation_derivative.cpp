// The chassis quaternion derivative at initialisation: three kinematic
// equations (the angular velocity from Q and der(Q)) and the derivative of
// the unit-norm constraint, solved as linear system 1.
#include "fmu/model/initialisation/start_sections.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/real_arrays.hpp"
#include "runtime/solvers/dense_systems.hpp"

namespace altivex::drone {

namespace {

constexpr int kSystem = 1;
constexpr int kOrder = 4;
// Solve by QR with column pivoting and rank decision, rows and columns
// equilibrated first.
constexpr int kSolverMode = 3;

// Storage in the equation temporaries: the matrix (column-major), the
// solver's work, the right-hand side (then the solution), the start vector
// (then the solution's copy) and the four shared matrix entries.
constexpr int kMatrix = 158;
constexpr int kWork = 174;
constexpr int kRhs = 214;
constexpr int kStart = 218;
constexpr int kShared = 222;

// The unknowns in the solver's order and the slots receiving them.
constexpr const char* kUnknownNames[kOrder] = {
    "droneChassis1.bodyShape3.body.der(Q[4])", "droneChassis1.bodyShape3.body.der(Q[2])",
    "droneChassis1.bodyShape3.body.der(Q[1])", "droneChassis1.bodyShape3.body.der(Q[3])"};
constexpr int kUnknownSlots[kOrder] = {2051, 2049, 2048, 2050};

}  // namespace

bool chassisQuaternionDerivative(EquationFrame& f) {
    double* W = f.auxiliaries;
    double* T = f.data->equationTemporaries;
    const LinearSystemStore store = linearSystemStore(f.data, kSystem);
    const double q1 = W[2044], q2 = W[2045], q3 = W[2046], q4 = W[2047];

    RealArray A = RealArrayView(&T[kMatrix], 2, kOrder, kOrder);
    RealArray b = RealArrayView(&T[kRhs], 1, kOrder);
    RealArray x0 = RealArrayView(&T[kStart], 1, kOrder);
    RealFill(b, 0.0);
    *store.factorState = 0;
    if ((*store.factorState & 3) == 0) {
        RealFill(A, 0.0);
        T[kShared] = 2 * q1;
        T[kShared + 1] = -2 * q4;
        T[kShared + 2] = 2 * q2;
        T[kShared + 3] = 2 * q3;
        // Rows 0 to 2: the negated angular-velocity relations; row 3: the
        // derivative of the unit norm. Columns: der(Q[4]), der(Q[2]),
        // der(Q[1]), der(Q[3]).
        const auto a = [&](int row, int column) -> double& { return T[kMatrix + row + kOrder * column]; };
        a(0, 0) = T[kShared];
        a(1, 0) = T[kShared + 2];
        a(2, 0) = T[kShared + 3];
        a(3, 0) = -2 * q4;
        a(0, 1) = -2 * q3;
        a(1, 1) = T[kShared + 1];
        a(2, 1) = T[kShared];
        a(3, 1) = -2 * q2;
        a(0, 2) = T[kShared + 1];
        a(1, 2) = T[kShared + 3];
        a(2, 2) = -2 * q2;
        a(3, 2) = -2 * q1;
        a(0, 3) = T[kShared + 2];
        a(1, 3) = -2 * q1;
        a(2, 3) = T[kShared + 1];
        a(3, 3) = -2 * q3;
    }
    for (int i = 0; i < 3; ++i) T[kRhs + i] = -W[8377 + i];
    RealFill(x0, 0.0);
    *store.parameterStamp = f.flags ? f.flags->parameterChangeCounter : 0;

    const int order = kOrder, system = kSystem, mode = kSolverMode;
    const int reportSwitch = f.data->eventFlag;
    const int logFlags = f.flags ? f.flags->logFlags : 0;
    int error = 0;
    vtrli5_(&system, &mode, &T[kMatrix], &order, &order, &T[kRhs], &T[kStart], &modelTime(f.data), &reportSwitch,
            &logFlags, &T[kWork], store.integerWork, store.factorState, kUnknownNames, &error, nullptr);
    RealAssign(x0, b);
    resetMarksAndStack();
    if (error != 0) {
        *f.status = error;
        return false;
    }
    for (int i = 0; i < kOrder; ++i) W[kUnknownSlots[i]] = T[kStart + i];
    return true;
}

}  // namespace altivex::drone
