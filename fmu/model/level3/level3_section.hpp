// Level 3 of the drone's equations: the sample clocks and the sampled PID
// controllers with the limiters between them, the accelerometer's relative
// angles and the auxiliaries kept for the results, the points and shapes a
// viewer draws and the force and torque arrows. Every part runs only while
// the level-3 gate is open; the equation chunks call them in this order.
#pragma once

#include "fmu/model/level3/level3_members.hpp"
#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

// The parts of level 3 in evaluation order, as the chunks call them.
void runLevel3Controllers(EquationFrame& f);        // clocks, angles, limiters, when-equations, chassis copies
void runLevel3PropellerCopies(EquationFrame& f);    // propeller frame copies and plain copies
void runLevel3ArmsAndRotations(EquationFrame& f);   // arm point velocities, relative rotations
void runLevel3ChassisPoints(EquationFrame& f);      // points fixed in the chassis axes
void runLevel3PropellerVisuals(EquationFrame& f, int propeller);  // arrows and shapes of propeller 0..3
void runLevel3Tail(EquationFrame& f);               // force head lengths, first-sample flags, negated copies
// What crossing functions need of level 3 at a point whose lower levels are
// kept: the relations of the two limiters, on their held inputs; nothing
// else of level 3 is written.
void runLevel3Relations(EquationFrame& f);

// Families, one member each.
void sampleClockStep(EquationFrame& f, const SampleClock& c);
// The when-equations of one controller: transfer function, intermediate
// hold, zero-order hold, each when its clock's trigger flag is set or the
// model is perturbed.
void runPidController(EquationFrame& f, const PidController& m);
// One limiter whose input is already stored; stores its output and the
// inner controller's input.
void runLimiter(EquationFrame& f, const LimiterMember& m);
void computeAccelerometerAngles(EquationFrame& f);
void computeArrow(EquationFrame& f, const ArrowMember& m);
void computeForceHeadLength(EquationFrame& f, const ArrowMember& m);
void computePropellerShapes(EquationFrame& f, const PropellerVisual& m);

}  // namespace altivex::drone
