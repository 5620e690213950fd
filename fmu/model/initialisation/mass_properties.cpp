// The mass properties of the drone's bodies as initial equations: the chassis
// cylinder computed from its size and density, and the twelve shape bodies
// copied from their parameters, each with its symmetric inertia matrix and
// its gravity slot. The formulas are those of the bound-parameter section.
#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/initialisation/acceleration_system.hpp"

namespace altivex::drone {

namespace {

constexpr int kInertiaEntries = 9;
constexpr int kMassElement = 3;
constexpr int kInertia11Element = 4;

// The bodies in the order of their copies (rows of kBodyShapes):
// propeller1 bodyShape5 and bodyShape4, propellerRev1 bodyShape4 and
// bodyShape5, chassis bodyShape1, propeller3 bodyShape4 and bodyShape5,
// chassis bodyShape2, propellerRev2 bodyShape4 and bodyShape5, chassis
// bodyShape3 (cut by the chunk seam after its inertia11 and first matrix
// entry), chassis bodyShape.
constexpr int kCopyOrder[kBodyShapeCount] = {5, 4, 8, 9, 1, 6, 7, 2, 10, 11, 3, 0};
constexpr int kBeforeCylinderMasses[4] = {6, 4, 9, 8};  // their masses come first
constexpr int kEarlyGravityBody = 8;                    // and this one's gravity slot
constexpr int kSeamBody = 3;

constexpr int kCylinderGravity = 2280;

void storeGravity(EquationFrame& f, const BodyShapeMember& m) {
    f.auxiliaries[kGravitySlots[m.rigidBody - kRigidBodies]] = -f.realParameters[0];
}

// Copies the body's mass data, inertia matrix and gravity slot; the two
// statements before the seam are left out when asked.
void copyBody(EquationFrame& f, const BodyShapeMember& m, bool afterSeam) {
    for (int i = 0; i < kBodyMassData; ++i)
        if (!(afterSeam && i == kInertia11Element)) copyBodyMassData(f, m, i);
    for (int j = 0; j < kInertiaEntries; ++j)
        if (!(afterSeam && j == 0)) copyBodyInertiaEntry(f, m, j);
    storeGravity(f, m);
}

}  // namespace

void storeChassisCylinderMassProperties(EquationFrame& f) {
    double* W = f.auxiliaries;
    storeCylinderMasses(f);
    // Inertia diagonal (1,1), (3,3), (2,2) with the body's copies.
    constexpr int kOrder[3] = {0, 2, 1};
    for (int j : kOrder) {
        storeCylinderInertiaDiagonal(f, j);
        W[2217 + j] = W[kCylinderInertiaDiagonal[j]];
        W[2254 + 4 * j] = W[2217 + j];
    }
    storeCylinderCenterOfMass(f);
    W[2214] = W[2181];
    W[2167] = W[2164] - W[2165];
    W[2216] = W[2167];
    W[kCylinderGravity] = -f.realParameters[0];
}

void storeMassPropertiesChunk16(EquationFrame& f) {
    for (int row : kBeforeCylinderMasses) copyBodyMassData(f, kBodyShapes[row], kMassElement);
    storeGravity(f, kBodyShapes[kEarlyGravityBody]);
    storeChassisCylinderMassProperties(f);
    for (int n = 0; n < 10; ++n) {
        copyBody(f, kBodyShapes[kCopyOrder[n]], false);
        if (n == 1) {
            // The cylinder body's centre of mass, components 1 and 3.
            f.auxiliaries[2213] = f.auxiliaries[2180];
            f.auxiliaries[2215] = f.auxiliaries[2182];
        }
    }
    copyBodyMassData(f, kBodyShapes[kSeamBody], kInertia11Element);
    copyBodyInertiaEntry(f, kBodyShapes[kSeamBody], 0);
}

void storeMassPropertiesChunk17(EquationFrame& f) {
    copyBody(f, kBodyShapes[kSeamBody], true);
    f.auxiliaries[kBoundShapeMass] = f.realParameters[kBoundShapeMassParameter];
    copyBody(f, kBodyShapes[kCopyOrder[kBodyShapeCount - 1]], false);
    storeRotationalTemporaries(f);
}

}  // namespace altivex::drone
