// The Newton-Euler dynamics of the drone's thirteen bodies and its point
// mass: the accelerations of the chassis points and rotors, the inertial
// force and torque of every body, the loads the parts transmit to each other
// and the ten balances that linear system 4 sets to zero; the solve of that
// system and the state derivatives that follow from it.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

inline constexpr int kAccelerationUnknowns = 10;

// Evaluates the bodies' accelerations, forces and torques and the
// transmitted loads at the ten accelerations x (in the system's order:
// a_0[3], a_0[2], a_0[1] of the root body, the rotor accelerations of
// propellerRev2, propeller3, propellerRev1, the chassis der(w_a[3]), the
// rotor acceleration of propeller1, the chassis der(w_a[2]), der(w_a[1])),
// writes them into W and returns the ten balances C(x): the formulas of
// accelerationBalances (acceleration_balances.hpp) in double. The slots of
// the ten unknowns themselves are not written. C is affine in x.
void accelerationResidual(EquationFrame& f, const double* x, double* C);

// Linear system 4 from eleven evaluations of C: column c of A (10 x 10,
// column-major) is C(e_c) - C(0), b = -C(0). Writes W as
// accelerationResidual does. The reference for the expanded assembly.
void assembleFromResiduals(EquationFrame& f, double* A, double* b);

// As level 1 opens: notes whether this evaluation asks for the event
// indicators at a point whose derivatives were evaluated with nothing set
// since (the caller's computed level is 2 or more; any set of time, states,
// inputs or parameters clears it) and no event is handled. levelTwoDynamics
// then keeps the results of that evaluation instead of computing them again
// and notes level 2 in the record's crossingsKeptLevel, so that level 3
// computes only what the crossing functions need.
void noteLevelTwoCurrent(EquationFrame& f);

// Whether this evaluation keeps the level-1 and level-2 results of the last
// one: noteLevelTwoCurrent found them current and that evaluation completed
// level 2.
bool levelTwoResultsKept(const ModelInstanceData* d);

// Level 2 after the motors: rotor kinematics, linear system 4 assembled
// from the balances expanded in the accelerations, its solution,
// the loads at the solution and the state derivatives. false when the
// solver rejects the system.
bool levelTwoDynamics(EquationFrame& f);

}  // namespace altivex::drone
