// The chassis cylinder: a tube of outer and inner diameter and density
// along a fixed direction; its radii, masses, transverse inertia, centre of
// mass, inertia diagonal, the data of its body and its diameter ratio.
#include "fmu/model/bound_parameters/bound_parameter_section.hpp"
#include "fmu/model/structure/library_functions.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/real_arrays.hpp"
#include "fmu/support/runtime_context.hpp"

namespace altivex::drone {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwelfth = 0.08333333333333333;  // nearest to 1/12
constexpr int kCylinderBody = 4;                    // row of kRigidBodies
constexpr int kUnitAxisTemporaries = 4;

// Inputs stored by the constant section.
constexpr int kShapeOrigin = 2138;     // r_shape
constexpr int kLengthDirection = 2141;
constexpr int kLength = 2144;
constexpr int kPrincipalAxes = 2168;   // row by row

}  // namespace

void storeCylinderMasses(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    W[2162] = DP[171] / 2.0;  // radius
    W[2163] = DP[172] / 2.0;  // innerRadius
    W[2164] = (((DP[173] * kPi) * W[kLength]) * W[2162]) * W[2162];  // solidMass
    W[2165] = (((DP[173] * kPi) * W[kLength]) * W[2163]) * W[2163];  // holeMass
    W[2166] = kTwelfth * (W[2164] * (W[kLength] * W[kLength] + (3.0 * W[2162]) * W[2162]) -
                          W[2165] * (W[kLength] * W[kLength] + (3.0 * W[2163]) * W[2163]));  // transverseInertia
}

void storeCylinderCenterOfMass(EquationFrame& f) {
    double* W = f.auxiliaries;
    double* temporaries = f.data->equationTemporaries;
    makeEquationTextCurrent("Modelica.Math.Vectors.normalizeWithAssert(droneChassis1.bodyCylinder.lengthDirection)");
    {
        RealArray direction = RealArrayView(&W[kLengthDirection], 1, 3);
        RealAssign(RealArrayView(&temporaries[kUnitAxisTemporaries], 1, 3),
                   Modelica_Math_Vectors_normalizeWithAssert(&direction));
    }
    resetMarksAndStack();

    // centerOfMass = r_shape + (0.5 * length) * unit axis.
    RealAssign(RealArrayView(&W[2180], 1, 3),
               RealAdd(RealArrayView(&W[kShapeOrigin], 1, 3),
                       RealScale(RealArrayView(&temporaries[kUnitAxisTemporaries], 1, 3), 0.5 * W[kLength])));
    resetMarksAndStack();
}

// Diagonal of P^T * diag(K/2, transverse, transverse) * P, with K recomputed
// in each element.
void storeCylinderInertiaDiagonal(EquationFrame& f, int j) {
    double* W = f.auxiliaries;
    const double* P = &W[kPrincipalAxes];
    const double K = (W[2164] * W[2162]) * W[2162] - (W[2165] * W[2163]) * W[2163];
    W[kCylinderInertiaDiagonal[j]] =
        ((0.5 * P[j]) * K) * P[j] + (P[3 + j] * W[2166]) * P[3 + j] + (P[6 + j] * W[2166]) * P[6 + j];
}

void bindChassisCylinder(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    storeCylinderMasses(f);
    W[2167] = W[2164] - W[2165];  // mass
    storeCylinderCenterOfMass(f);
    for (int j = 0; j < 3; ++j) storeCylinderInertiaDiagonal(f, j);

    // The body's mass data.
    for (int i = 0; i < 3; ++i) W[2213 + i] = W[2180 + i];
    W[2216] = W[2167];
    W[2217] = W[2183];
    W[2218] = W[2187];
    W[2219] = W[2191];
    const RigidBodyMember& body = kRigidBodies[kCylinderBody];
    for (int i = 0; i < 9; ++i) copyStartParameter(f, body, i);
    W[2254] = W[2217];
    W[2258] = W[2218];
    W[2262] = W[2219];
    bindStartOrientation(f, body);

    W[2336] = DP[171];  // width
    W[2337] = DP[171];  // height
    W[2338] = guardedDivide("droneChassis1.bodyCylinder.innerDiameter", DP[172], "droneChassis1.bodyCylinder.diameter",
                            DP[171]);  // innerDiameterRatio
}

}  // namespace altivex::drone
