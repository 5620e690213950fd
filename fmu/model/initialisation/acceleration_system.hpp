// The drone's initial accelerations: the propellers' and chassis bodies' mass
// properties, the Newton-Euler terms of the thirteen bodies, linear system 2
// (the chassis acceleration, its angular acceleration and the four propeller
// spin accelerations), what follows from its solution and the bodies' cut
// forces and torques. Every section continues the initial-equation section
// that is open; the chunk frames call them in this order.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

// Chunk 16, after the propeller kinematics: the body masses, the chassis
// cylinder and the copies of the bodies' mass data. Chunk 17: the rest of
// the copies and the first temporaries of the rotational dynamics.
void storeMassPropertiesChunk16(EquationFrame& f);
void storeMassPropertiesChunk17(EquationFrame& f);
void storeChassisCylinderMassProperties(EquationFrame& f);
void storeRotationalTemporaries(EquationFrame& f);

// Chunks 18 to 20: the Newton-Euler terms of the thirteen bodies.
void storeAccelerationTerms18(EquationFrame& f);
void storeAccelerationTerms19(EquationFrame& f);
void storeAccelerationTerms20(EquationFrame& f);

// Chunk 21: the known forces, the set-up, the coefficient sub-chunks, the
// assembly, the solve, the write-back and what follows from the solution. A
// solver rejection leaves its error in QiErr and writes nothing back.
void solveAccelerationSystem(EquationFrame& f);
void storeKnownForceTerms(EquationFrame& f);
int equationChunk21b(EquationFrame& f);
int equationChunk21c(EquationFrame& f);
void assembleAccelerationMatrix(EquationFrame& f);
void assembleAccelerationRightHandSide(EquationFrame& f);
void assembleAccelerationStartVector(EquationFrame& f);
void storeAccelerationFollowers(EquationFrame& f);

// Chunk 22, before the nonlinear system: cut forces and torques of the
// bodies, the balances at the chassis mounting points and the derivatives
// of the translational and propeller states.
void storeBodyForces(EquationFrame& f);

}  // namespace altivex::drone
