// The bound-parameter section: the three equation chunks that recompute
// every parameter bound to other parameters (world, controllers, limiters,
// body shapes and their bodies' start orientation, the chassis cylinder, the
// sensor shapes), between the end of the constant section and the head of
// the visual geometry. Every result is stored in W right after it is
// computed and read back from there; expressions are evaluated as written.
#pragma once

#include "fmu/model/bound_parameters/bound_parameter_members.hpp"
#include "fmu/model/structure/compiled_model.hpp"

namespace altivex::drone {

// The body of equation chunk 10 after the constant section's tail: the
// section's gate, the parameter check, the world, the controllers and the
// first chassis shapes.
void bindParametersOpening(EquationFrame& f);
void equationChunk11(EquationFrame& f);
void equationChunk12(EquationFrame& f);

// Statements [first, end) of a member's block: a block that a chunk seam
// cuts runs in two parts, never a statement twice.
struct StatementRange {
    int first;
    int end;
};
inline constexpr StatementRange kWholeBlock{0, 1 << 30};
// The seams in body-shape blocks: droneChassis1.bodyShape3 after its first
// start-angle copy, propeller3.bodyShape5 after the fourth element of its
// body's inertia matrix.
inline constexpr int kChassisShape3Seam = 16;
inline constexpr int kPropeller3Shape5Seam = 28;

// Group by group, in evaluation order.
void checkCylinderDiameters(const EquationFrame& f);
void bindWorld(EquationFrame& f);
void bindController(EquationFrame& f, const ControllerMember& m);
void bindLimiterMinimum(EquationFrame& f, int uMin, int uMaxParameter);
void bindBodyShape(EquationFrame& f, const BodyShapeMember& m, StatementRange range);
void bindChassisCylinder(EquationFrame& f);
void bindTorqueScale(EquationFrame& f, int slot);
void bindSensorShape(EquationFrame& f, const SensorShapeMember& m);
void storeVisualGeometryHead(EquationFrame& f);

// A body's mass data, copied from its parameters: element i (0..9: centre of
// mass, mass, inertia11, 22, 33, 21, 31, 32), and entry j (0..8, row by row)
// of its symmetric inertia matrix from those.
inline constexpr int kBodyMassData = 10;
void copyBodyMassData(EquationFrame& f, const BodyShapeMember& m, int i);
void copyBodyInertiaEntry(EquationFrame& f, const BodyShapeMember& m, int j);

// The chassis cylinder's radii, masses and transverse inertia; its centre of
// mass (along the unit length direction); the diagonal entry j (0..2) of its
// inertia matrix.
void storeCylinderMasses(EquationFrame& f);
void storeCylinderCenterOfMass(EquationFrame& f);
void storeCylinderInertiaDiagonal(EquationFrame& f, int j);
inline constexpr int kCylinderInertiaDiagonal[3] = {2183, 2187, 2191};

// The rigid-body start template: parameter copy i (0..8: angles, angular
// velocity, angular acceleration), and the orientation that follows them.
void copyStartParameter(EquationFrame& f, const RigidBodyMember& m, int i);
void bindStartOrientation(EquationFrame& f, const RigidBodyMember& m);
// The matrix of a body's start orientation R_start from its start angles
// W[A..A+2] and rotation sequence W[A+3..A+5], into W[A+36..A+44] row by
// row.
void storeStartRotation(double* W, int A);

}  // namespace altivex::drone
