// The initialisation nonlinear system of the chassis quaternion: the unit
// norm of droneChassis1.bodyShape3.body.Q and the three equations that tie
// Q to the three states selected from it, solved by the Newton solver in
// reverse communication under an error trap of its own; a failed first
// solve hands over to the global homotopy of the evaluation routine.
#pragma once

#include <cstdint>

#include "fmu/model/structure/compiled_model.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/model_data_names.hpp"

namespace altivex::drone {

// The system's arrays among the equation temporaries.
struct QuaternionSystem {
    double* jacobian;             // 4 x 4, column-major
    double* realWork;
    double* residuals;
    double* unknowns;             // x = (Q1, Q4, Q2, Q3)
    double* savedUnknowns;
    double* savedResiduals;
    double* products;             // the residual evaluation's temporaries
    double* selectionWork;        // the transposed constraint row
};
QuaternionSystem quaternionSystem(ModelInstanceData* d);

inline constexpr int kQuaternionUnknowns = 4;
inline constexpr int kQuaternionSystemNumber = 1;
inline constexpr int kQuaternionRealWork = 58;                 // n(n+15)/2 + 20
inline constexpr int kQuaternionSlots[kQuaternionUnknowns] = {2044, 2047, 2045, 2046};  // W of x[i]
inline constexpr int kSelectionMatrix = 8445;                  // W, 3 x 4, row by row
inline constexpr int kSelectedStates = 21;                     // X[21..23]
extern const char* const kQuaternionNames[kQuaternionUnknowns];

// Solves the system (the last equations of chunk 22); F[21] at its end.
void solveInitialQuaternionSystem(EquationFrame& f);

// One evaluation at the current W: the chassis kinematics that depend on Q
// and the residuals; with the Jacobian also a new state selection.
void evaluateQuaternionResiduals(EquationFrame& f, const QuaternionSystem& q);
void evaluateQuaternionJacobian(EquationFrame& f, const QuaternionSystem& q);

// State selection (state_selection.cpp): a new selection from the
// constraint row of the Jacobian, the selected states and their residual
// rows set from the current Q, the report; and the derivative of the first
// selected state.
void selectQuaternionStates(EquationFrame& f, const QuaternionSystem& q);
void storeSelectedStateDerivative(EquationFrame& f);

}  // namespace altivex::drone
