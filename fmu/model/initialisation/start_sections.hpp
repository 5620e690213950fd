// The first half of the drone's initialisation: the start stage and the pre
// values of the discrete controller variables, the chassis start
// orientation, quaternion and angular velocity, the limiters with their
// relations, the chassis frames and outputs, the quaternion derivative and
// the propeller drives. Each routine is one block of a section that the
// chunk frame has opened; it runs only while that section's gate holds.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

// Start stage: the constant start values of the controllers' discrete
// variables, of zero vectors and unit patterns, and ten state derivatives.
void storeStartValues(EquationFrame& f);
// The first initial equations: start vectors resolved with the bodies'
// start orientation, the chassis quaternion from its start value.
void firstInitialEquations(EquationFrame& f);
// The pre values of the 66 discrete controller variables.
void storePreValues(EquationFrame& f);
// The controllers' discrete variables from their pre values: the states
// and held samples, then the remaining variables of every controller and
// the output of the last controller.
void restoreControllerStates(EquationFrame& f);
void restoreControllerRemainder(EquationFrame& f);
// Output of controller p (0..5) from its pre value.
void restoreControllerOutput(EquationFrame& f, int p);

// The chassis start orientation and quaternion, and the chassis reference
// body's start angular velocity.
void chassisStartOrientation(EquationFrame& f);
void chassisStartQuaternion(EquationFrame& f);
void chassisStartAngularVelocity(EquationFrame& f);

// The three limiters of the control module with relations 1 to 6.
void limitersAtStart(EquationFrame& f);

// The first entries of the chassis rotation matrix; the rest of it with
// the chassis frame origins, the outputs and the angular-velocity copies.
void chassisRotationHead(EquationFrame& f);
void chassisFramesAndOutputs(EquationFrame& f);

// The chassis quaternion derivative (linear system 1); false when the
// solver rejected the system (its error result is then in QiErr).
bool chassisQuaternionDerivative(EquationFrame& f);

// The four propeller drives with relations 7 to 10 and their motors.
void propellerDrivesAtStart(EquationFrame& f);

}  // namespace altivex::drone
