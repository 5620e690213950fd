// The entry of level 2: the chassis quaternion derivative (linear system 3)
// and the selected-state derivatives, the limiter and the four clipped
// channels of the control module's continuous part with their relations,
// and the four DC motors.
#pragma once

#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

// Level 2 up to the motors (opens the level gate). false when the
// evaluation ends here (closed gate or a rejected system).
bool levelTwoEntry(EquationFrame& f);

// One DC motor: its clipped command, command gain, force slot, speed state,
// derivative, inertia, damping and step-memory entry.
struct MotorMember {
    const char* derivativeName;
    const char* numeratorText;
    const char* inertiaText;
    int command, gain, force, speed, derivative, inertia, damping, stepMemory;
};
inline constexpr int kMotorCount = 4;
// propeller3, propeller1, propellerRev2, propellerRev1 (evaluation order).
extern const MotorMember kMotorMembers[kMotorCount];

}  // namespace altivex::drone
