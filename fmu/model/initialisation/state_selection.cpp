// Dynamic state selection of the chassis quaternion: of Q1..Q4, bound by
// the unit norm, the three that the weighted pivoting of the constraint row
// does not eliminate are the states X[21..23]; the 3 x 4 selection matrix P
// (W[8445..8456], columns in the order of the unknowns) records the choice.
#include "fmu/model/initialisation/quaternion_system.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/support/model_messages.hpp"
#include "runtime/base/lapack.hpp"
#include "runtime/solvers/state_selection.hpp"

namespace altivex::drone {

namespace {

constexpr int kConstraintRows = 1;
constexpr int kStates = kQuaternionUnknowns - kConstraintRows;
constexpr int kReportSelection = 0x2000;
constexpr int kLogEvents = 0x2;
constexpr int kLogEventsAtInit = 0x4;

}  // namespace

void selectQuaternionStates(EquationFrame& f, const QuaternionSystem& q) {
    ModelInstanceData* d = f.data;
    double* W = f.auxiliaries;
    double* X = f.states;
    double* P = W + kSelectionMatrix;
    const double v[kQuaternionUnknowns] = {W[2044], W[2047], W[2045], W[2046]};
    const NonlinearSystemStore store = nonlinearSystemStore(d, kQuaternionSystemNumber);

    // A failed factorisation (a zero constraint row) keeps the previous P.
    ComputeP(q.jacobian, q.selectionWork, kConstraintRows, kConstraintRows, kQuaternionUnknowns,
             store.selectionWork, P);
    const int n = kQuaternionUnknowns, states = kStates, one = 1;
    const double alpha = 1.0, beta = 0.0;
    dgemv_("T", &n, &states, &alpha, P, &n, v, &one, &beta, X + kSelectedStates, &one, 1);
    for (int i = 0; i < kStates; ++i) {
        const double* row = P + kQuaternionUnknowns * i;
        q.residuals[1 + i] = (((-X[kSelectedStates + i] + row[0] * v[0]) + row[1] * v[1]) + row[2] * v[2]) +
                             row[3] * v[3];
    }
    for (int i = 0; i < kStates; ++i)
        for (int j = 0; j < kQuaternionUnknowns; ++j)
            q.jacobian[(i + 1) + kQuaternionUnknowns * j] = P[kQuaternionUnknowns * i + j];

    const int logFlags = f.flags ? f.flags->logFlags : 0;
    if ((logFlags & kReportSelection) || ((logFlags & kLogEvents) && (logFlags & kLogEventsAtInit)))
        reportStateSelectAlways(kQuaternionNames, P, modelTime(d), kConstraintRows, kQuaternionUnknowns, logFlags);
    stateSelectionDone(d) = 1;
}

void storeSelectedStateDerivative(EquationFrame& f) {
    const double* W = f.auxiliaries;
    const double* P = W + kSelectionMatrix;
    // Row 0 of P applied to der(Q) in the order of the unknowns.
    f.derivatives[kSelectedStates] = P[0] * W[2048] + P[1] * W[2051] + P[2] * W[2049] + P[3] * W[2050];
}

}  // namespace altivex::drone
