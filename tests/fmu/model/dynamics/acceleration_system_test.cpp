// The drone's initial accelerations (linear system 2) driven section by
// section from a seeded instance: hand-computed cases at the defaults and an
// independent rigid-body check of the solution over random states and
// random bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fmu/model/bound_parameters/bound_parameter_members.hpp"
#include "fmu/model/dynamics/rotor_kinematics.hpp"
#include "fmu/model/initialisation/acceleration_system.hpp"
#include "fmu/model/structure/evaluation.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "tests/fmu/model/equations/drone_section_fixture.hpp"
#include "tests/fmu/model/dynamics/dynamics_support.hpp"

namespace {

using namespace fmutest;
namespace drone = altivex::drone;

// A plain rigid-body model of the same bodies: the chassis (four arm shapes,
// the cylinder, the point mass) and four rotors of two bodies each turning
// about the chassis z axis. Positions are chassis coordinates relative to
// the origin of droneChassis1.bodyShape3's frame.
struct Body {
    double m;
    Vec3 r;       // centre of mass
    Mat3 I;       // inertia about the centre of mass, chassis axes
    Vec3 Omega;   // angular velocity, chassis axes
    Vec3 alpha;   // angular acceleration (absolute), chassis axes
    Vec3 a;       // acceleration of the centre of mass (absolute), chassis axes
    int rotor;    // -1: chassis
};

struct Rotor {
    int angle, speed;        // X
    int spinAcceleration;    // W: der(w_a[3]) of its bodyShape4
    int thrust;              // W: force.frame_b.f[3]
    Vec3 joint;
    int bodies[2];           // DP of the centres of mass of bodyShape4, bodyShape5
};
// propeller1, propeller3, propellerRev1, propellerRev2
const Rotor kRotors[4] = {
    {9, 10, 2928, 3338, {-0.25, -0.25, 0}, {185, 206}},
    {12, 13, 4354, 4764, {-0.25, 0.25, 0}, {235, 256}},
    {15, 16, 5780, 6190, {-0.5, 0, 0}, {285, 306}},
    {18, 19, 7207, 7617, {0, 0, 0}, {336, 357}},
};
struct ChassisShape {
    int centre, mass, inertia;  // DP; inertia 11, 22, 33, 21, 31, 32
    Vec3 frame;
};
const ChassisShape kShapes[4] = {
    {150, 153, 154, {0, 0, 0}},        // bodyShape3
    {129, 132, 133, {-0.25, 0.25, 0}}, // bodyShape2
    {108, 111, 112, {-0.5, 0, 0}},     // bodyShape1
    {88, 184, 91, {-0.25, -0.25, 0}},  // bodyShape
};
const Vec3 kCylinderFrame{-0.25, 0, 0};
const Vec3 kPointMass{-0.25, 0, -0.25};

Mat3 inertiaOf(const double* p) {  // 11, 22, 33, 21, 31, 32
    return Mat3{Vec3{p[0], p[3], p[4]}, Vec3{p[3], p[1], p[5]}, Vec3{p[4], p[5], p[2]}};
}
Mat3 product(const Mat3& A, const Mat3& B) {
    Mat3 C{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
    return C;
}
Mat3 transpose(const Mat3& A) {
    Mat3 C{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i][j] = A[j][i];
    return C;
}

class AccelerationSystemTest : public DroneSectionTest {
protected:
    void SetUp() override {
        DroneSectionTest::SetUp();
        ASSERT_EQ(runBoundParameters(), 0);
        setOrientation(Mat3{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}});
    }
    // The chassis rotation (world to chassis) in its three orientation records.
    void setOrientation(const Mat3& R) {
        for (int k = 0; k < 3; ++k) {
            W_[1421 + k] = R[0][k];
            W_[1181 + k] = R[1][k];
            W_[1959 + k] = R[2][k];
        }
        R_ = R;
    }
    // The sections from the rotor kinematics to the body forces; returns QiErr.
    int runAccelerations(int QiErr = 0) {
        for (int k = 0; k < 3; ++k) W_[8377 + k] = X_[3 + k];
        return run({[](altivex::EquationFrame& f) {
                        drone::rotorKinematics(f.auxiliaries, f.states, f.realParameters,
                                               drone::AxialTorqueSource::kFromParameter);
                    },
                    drone::storeMassPropertiesChunk16, drone::storeMassPropertiesChunk17,
                    drone::storeAccelerationTerms18, drone::storeAccelerationTerms19,
                    drone::storeAccelerationTerms20, drone::solveAccelerationSystem, drone::storeBodyForces},
                   QiErr);
    }
    // The bodies with their accelerations from the solved unknowns, by plain
    // rigid-body kinematics.
    std::vector<Body> referenceBodies() const {
        const double* DP = DP_;
        const Vec3 w{X_[3], X_[4], X_[5]};
        const Vec3 dw{F_[3], F_[4], F_[5]};
        const Vec3 aO = mul(R_, Vec3{W_[1982], W_[1983], W_[1984]});
        auto pointAcceleration = [&](const Vec3& p) { return aO + cross(dw, p) + cross(w, cross(w, p)); };
        std::vector<Body> bodies;
        auto chassisBody = [&](double m, const Vec3& r, const Mat3& I) {
            bodies.push_back(Body{m, r, I, w, dw, pointAcceleration(r), -1});
        };
        for (const ChassisShape& s : kShapes)
            chassisBody(DP[s.mass], s.frame + Vec3{DP[s.centre], DP[s.centre + 1], DP[s.centre + 2]},
                        inertiaOf(&DP[s.inertia]));
        // The hollow cylinder along its length direction.
        const double L = W_[2144], ro = DP[171] / 2, ri = DP[172] / 2, density = DP[173];
        const double mo = density * M_PI * L * ro * ro, mi = density * M_PI * L * ri * ri;
        const Vec3 dir{W_[2141], W_[2142], W_[2143]};
        const Vec3 centre = Vec3{W_[2138], W_[2139], W_[2140]} + (0.5 * L / std::sqrt(dot3(dir, dir))) * dir;
        const double axial = 0.5 * (mo * ro * ro - mi * ri * ri);
        const double transverse = (mo * (L * L + 3 * ro * ro) - mi * (L * L + 3 * ri * ri)) / 12;
        Mat3 P{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) P[i][j] = W_[2168 + 3 * i + j];
        const Mat3 principal{Vec3{axial, 0, 0}, Vec3{0, transverse, 0}, Vec3{0, 0, transverse}};
        chassisBody(mo - mi, kCylinderFrame + centre, product(transpose(P), product(principal, P)));
        chassisBody(DP[183], kPointMass, Mat3{});
        for (int j = 0; j < 4; ++j) {
            const Rotor& rt = kRotors[j];
            const double phi = X_[rt.angle], speed = X_[rt.speed];
            const double spin = W_[rt.spinAcceleration] - dw[2];  // relative
            const Mat3 Q{Vec3{std::cos(phi), -std::sin(phi), 0}, Vec3{std::sin(phi), std::cos(phi), 0},
                         Vec3{0, 0, 1}};  // rotor axes to chassis axes
            const Vec3 e3{0, 0, 1};
            const Vec3 Omega = w + speed * e3;
            const Vec3 alpha = dw + spin * e3 + cross(w, speed * e3);
            const Vec3 aJoint = pointAcceleration(rt.joint);
            for (int d : rt.bodies) {
                const Vec3 rho = mul(Q, Vec3{DP[d], DP[d + 1], DP[d + 2]});
                const Mat3 I = product(Q, product(inertiaOf(&DP[d + 4]), transpose(Q)));
                bodies.push_back(Body{DP[d + 3], rt.joint + rho, I, Omega, alpha,
                                      aJoint + cross(alpha, rho) + cross(Omega, cross(Omega, rho)), j});
            }
        }
        return bodies;
    }
    // Rate of change of a body's angular momentum about point o, chassis axes.
    static Vec3 angularMomentumRate(const Body& b, const Vec3& o) {
        return cross(b.r - o, b.m * b.a) + mul(b.I, b.alpha) + cross(b.Omega, mul(b.I, b.Omega));
    }

    Vec3 chassisAcceleration() const { return {W_[1982], W_[1983], W_[1984]}; }
    Vec3 angularAcceleration() const { return {F_[3], F_[4], F_[5]}; }
    double T(int k) const { return record_->equationTemporaries[k]; }

    Mat3 R_{};
};

// The cut force and torque slots of the bodies, in the order of the
// reference model's bodies (the point mass has none).
struct CutLoads {
    int reference;
    int force[3];
    int torque[3];
};
const CutLoads kCutLoads[] = {
    {0, {1965, 1966, 1967}, {1968, 1969, 1970}},  {1, {1719, 1720, 1721}, {1722, 1723, 1724}},
    {2, {1473, 1474, 1475}, {1476, 1477, 1478}},  {3, {1227, 1228, 1229}, {1230, 1231, 1232}},
    {4, {2207, 2208, 2209}, {2210, 2211, 2127}},  {6, {2755, 2756, 2757}, {2758, 2759, 2760}},
    {7, {3007, 3008, 3009}, {3010, 3011, 3012}},  {8, {4181, 4182, 4183}, {4184, 4185, 4186}},
    {9, {4433, 4434, 4435}, {4436, 4437, 4438}},  {10, {5607, 5608, 5609}, {5610, 5611, 5612}},
    {11, {5859, 5860, 5861}, {5862, 5863, 5864}}, {12, {7034, 7035, 7036}, {7037, 7038, 7039}},
    {13, {7286, 7287, 7288}, {7289, 7290, 7291}},
};
constexpr int kPointMassBody = 5;

void expectNear(const Vec3& a, const Vec3& b, double tol, const std::string& what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << what << " component " << k;
}

TEST_F(AccelerationSystemTest, DefaultBodiesFallFreelyAndTurnOnlyFromTheirLoads) {
    const double g = 9.81;
    struct Case {
        const char* name;
        std::array<double, 4> q;  // chassis orientation (vector part, scalar)
        int state;                // X slot set to value (-1: none)
        double value;
        double thrust;            // every rotor's force.frame_b.f[3]
        Vec3 a;                   // a_0 of droneChassis1.bodyShape3 (world)
        double yaw;               // F[5]
    };
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {"at rest", {0, 0, 0, 1}, -1, 0, 0, {0, 0, -g}, 0},
        {"tilted about x", {h, 0, 0, h}, -1, 0, 0, {0, 0, -g}, 0},
        {"tilted about an oblique axis", {0.5, -0.5, 0.5, 0.5}, -1, 0, 0, {0, 0, -g}, 0},
        {"upside down", {0, 1, 0, 0}, -1, 0, 0, {0, 0, -g}, 0},
        {"propeller1 motor at 10", {0, 0, 0, 1}, 11, 10, 0, {0, 0, -g}, -0.1 / 0.02025},
        {"propeller3 motor at 10", {0, 0, 0, 1}, 14, 10, 0, {0, 0, -g}, -0.1 / 0.02025},
        {"propellerRev1 motor at 10", {0, 0, 0, 1}, 17, 10, 0, {0, 0, -g}, 0.1 / 0.02025},
        {"propellerRev2 motor at 10", {0, 0, 0, 1}, 20, 10, 0, {0, 0, -g}, 0.1 / 0.02025},
        {"thrust 2 on every rotor", {0, 0, 0, 1}, -1, 0, -2, {0, 0, -g + 8 / 2.58}, 0},
        {"rolling at 2 rad/s", {0, 0, 0, 1}, 3, 2, 0, {0, 0, -g - 4 * 0.125 / 2.58}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(X_), std::end(X_), 0.0);
        if (c.state >= 0) X_[c.state] = c.value;
        for (const Rotor& r : kRotors) W_[r.thrust] = c.thrust;
        setOrientation(rotationOf(c.q));
        ASSERT_EQ(runAccelerations(), 0);
        // The bodyShape3 origin lies 0.25 off the yaw axis through the hub.
        expectNear(chassisAcceleration(), c.a + Vec3{0, 0.25 * c.yaw, 0}, 1e-12, "a_0");
        expectNear(angularAcceleration(), Vec3{0, 0, c.yaw}, 1e-12, "der(w_a)");
        EXPECT_TRUE(frameAtStart());
    }
}

TEST_F(AccelerationSystemTest, UnassignedMatrixEntriesStayExactlyZero) {
    std::mt19937 rng(11);
    for (int k = 3; k < 21; ++k) X_[k] = uniform(rng, -3, 3);
    setOrientation(rotationOf(randomUnitQuaternion(rng)));
    ASSERT_EQ(runAccelerations(), 0);
    const int zeros[18][2] = {{0, 8}, {5, 3}, {5, 4}, {5, 5}, {5, 8}, {6, 3}, {6, 4}, {6, 5}, {7, 4},
                              {7, 5}, {7, 8}, {8, 3}, {8, 5}, {8, 8}, {9, 3}, {9, 4}, {9, 8}, {9, 9}};
    for (const auto& z : zeros)
        EXPECT_EQ(bitsOf(T(1212 + z[0] + 10 * z[1])), bitsOf(0.0)) << "A(" << z[0] << "," << z[1] << ")";
    // The start vector holds the solution.
    EXPECT_EQ(T(1482), W_[1984]);
    EXPECT_EQ(T(1491), F_[5]);
}

// The matrix is factorised anew at every run, whatever the stored state says,
// and the parameter stamp records the change counter of the run.
TEST_F(AccelerationSystemTest, EveryRunFactorisesAnew) {
    std::mt19937 rng(3);
    setOrientation(rotationOf(randomUnitQuaternion(rng)));
    ASSERT_EQ(runAccelerations(), 0);
    for (int k = 3; k < 21; ++k) X_[k] = uniform(rng, -3, 3);
    flags_.parameterChangeCounter = 7;
    ASSERT_EQ(runAccelerations(), 0);
    const std::vector<double> fresh = W_;
    const std::vector<double> derivatives(F_, F_ + 24);
    *altivex::linearSystemStore(d(), 2).factorState = 1;  // "reuse the factors of the first run"
    ASSERT_EQ(runAccelerations(), 0);
    EXPECT_TRUE(changedSlots(fresh).empty());
    for (int k = 0; k < 24; ++k) EXPECT_EQ(bitsOf(F_[k]), bitsOf(derivatives[k])) << "F[" << k << "]";
    EXPECT_EQ(*altivex::linearSystemStore(d(), 2).parameterStamp, 7);
}

TEST_F(AccelerationSystemTest, RejectedSystemLeavesTheWriteBackUndone) {
    ASSERT_EQ(runAccelerations(), 0);  // a first solve fills every slot
    W_[3338] = std::nan("");           // a non-finite axial force of propeller1
    X_[11] = 3;                        // would change the spin accelerations
    const std::vector<double> before = W_;
    const std::vector<double> derivatives(F_, F_ + 24);
    EXPECT_EQ(runAccelerations(), 1);
    bool reported = false;
    for (const std::string& l : sectionMessages()) reported = reported || l.rfind("Rhs component 6 of system 2 is", 0) == 0;
    EXPECT_TRUE(reported);
    EXPECT_TRUE(messagesContain("... NOT ACCEPTING SINCE TOO LARGE RESDIUAL") ||
                std::any_of(sectionMessages().begin(), sectionMessages().end(),
                            [](const std::string& l) { return l.find("In system 2") == 0; }));
    for (int slot : {1982, 1983, 1984, 4354, 5780, 7207, 2928, 2223, 1736, 1490, 7205, 4352, 1965, 1244, 2128})
        EXPECT_EQ(bitsOf(W_[slot]), bitsOf(before[slot])) << "W[" << slot << "]";
    for (int k = 0; k < 24; ++k) EXPECT_EQ(bitsOf(F_[k]), bitsOf(derivatives[k])) << "F[" << k << "]";
    EXPECT_TRUE(frameAtStart());
}

// Random states, orientations, loads and bodies: the solution must satisfy
// the balance laws of the plain rigid-body model, and the cut loads of every
// body must be its Newton-Euler loads.
TEST_F(AccelerationSystemTest, SolutionKeepsTheBalanceLawsOfRandomBodies) {
    std::mt19937 rng(2027);
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        auto randomBody = [&](int centre, int mass, int inertia) {
            for (int k = 0; k < 3; ++k) DP_[centre + k] = uniform(rng, -0.2, 0.2);
            DP_[mass] = uniform(rng, 0.05, 1.0);
            for (int k = 0; k < 3; ++k) DP_[inertia + k] = uniform(rng, 1e-3, 1e-2);
            for (int k = 3; k < 6; ++k) DP_[inertia + k] = uniform(rng, -5e-4, 5e-4);
        };
        for (const ChassisShape& s : kShapes) randomBody(s.centre, s.mass, s.inertia);
        for (const Rotor& r : kRotors)
            for (int d : r.bodies) randomBody(d, d + 3, d + 4);
        DP_[0] = uniform(rng, 1, 20);         // gravity
        DP_[183] = uniform(rng, 0.05, 1.0);   // point mass
        DP_[171] = uniform(rng, 0.02, 0.1);   // cylinder diameter, inner diameter, density
        DP_[172] = uniform(rng, 0.0, 0.9) * DP_[171];
        DP_[173] = uniform(rng, 100, 3000);
        for (const drone::RotorMember& m : drone::kRotorMembers) {
            DP_[m.dragGain] = uniform(rng, -0.01, 0.01);
            DP_[m.driveGain] = uniform(rng, -0.02, 0.02);
            DP_[m.axialParameter] = uniform(rng, -0.2, 0.2);
            if (m.direction >= 0) DP_[m.direction] = uniform(rng, -1.5, 1.5);
        }
        ASSERT_EQ(runBoundParameters(), 0);
        for (int k = 3; k < 21; ++k) X_[k] = uniform(rng, -4, 4);
        for (const Rotor& r : kRotors) W_[r.thrust] = uniform(rng, -3, 3);
        setOrientation(rotationOf(randomUnitQuaternion(rng)));
        ASSERT_EQ(runAccelerations(), 0);

        const std::vector<Body> bodies = referenceBodies();
        const Vec3 g = mul(R_, Vec3{0, 0, -DP_[0]});  // gravity, chassis axes
        const Vec3 e3{0, 0, 1};
        double M = 0;
        Vec3 centre{}, momentum{}, weight{};
        for (const Body& b : bodies) {
            M += b.m;
            centre = centre + b.m * b.r;
            momentum = momentum + b.m * b.a;
            weight = weight + b.m * g;
        }
        centre = (1 / M) * centre;
        // Momentum: weight and the rotors' axial forces (force.frame_b.f[3]
        // is the force the rotor exerts, so the body feels its negative).
        Vec3 force = weight;
        Vec3 torque{};
        for (const Rotor& r : kRotors) {
            force = force - W_[r.thrust] * e3;
            torque = torque + cross(r.joint - centre, -W_[r.thrust] * e3);
        }
        expectNear(momentum, force, 1e-10, "momentum");
        // Angular momentum about the centre of mass: drive, drag and axial
        // torques act between chassis and rotors and cancel.
        Vec3 angular{};
        for (const Body& b : bodies) angular = angular + angularMomentumRate(b, centre);
        expectNear(angular, torque, 1e-10, "angular momentum");
        // Each rotor about its axis: drive, drag and axial torque, and the
        // moment of its bodies' weight.
        for (int j = 0; j < 4; ++j) {
            const drone::RotorMember& m = drone::kRotorMembers[j];
            Vec3 h{}, weightMoment{};
            for (const Body& b : bodies)
                if (b.rotor == j) {
                    h = h + angularMomentumRate(b, kRotors[j].joint);
                    weightMoment = weightMoment + cross(b.r - kRotors[j].joint, b.m * g);
                }
            EXPECT_NEAR(h[2], W_[m.driveTorque] + W_[m.dragTorque] - W_[m.axialTorque] + weightMoment[2], 1e-10)
                << m.name;
        }
        // Cut loads at each body's frame, in the body's axes: f = m (a - g),
        // t = dH/dt + c x f.
        for (const CutLoads& c : kCutLoads) {
            const Body& b = bodies[c.reference];
            Mat3 toBody{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
            Vec3 frameOrigin = kCylinderFrame;
            if (b.rotor >= 0) {
                const double phi = X_[kRotors[b.rotor].angle];
                toBody = Mat3{Vec3{std::cos(phi), std::sin(phi), 0}, Vec3{-std::sin(phi), std::cos(phi), 0}, e3};
                frameOrigin = kRotors[b.rotor].joint;
            } else if (c.reference < 4) {
                frameOrigin = kShapes[c.reference].frame;
            }
            const Vec3 f = mul(toBody, b.m * (b.a - g));
            const Vec3 arm = mul(toBody, b.r - frameOrigin);
            const Vec3 t = mul(toBody, angularMomentumRate(b, b.r)) + cross(arm, f);
            expectNear(Vec3{W_[c.force[0]], W_[c.force[1]], W_[c.force[2]]}, f, 1e-10,
                       "force of body " + std::to_string(c.reference));
            expectNear(Vec3{W_[c.torque[0]], W_[c.torque[1]], W_[c.torque[2]]}, t, 1e-10,
                       "torque of body " + std::to_string(c.reference));
        }
        // The point mass: its force on the chassis, -m (a - g).
        const Body& p = bodies[kPointMassBody];
        expectNear(Vec3{W_[2128], W_[2129], W_[2130]}, -p.m * (p.a - g), 1e-10, "point mass");
        // The velocity states' derivatives are a_0 of bodyShape3 (world).
        expectNear(Vec3{F_[6], F_[7], F_[8]}, chassisAcceleration(), 0, "der(v)");
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(F_[kRotors[j].speed], W_[kRotors[j].spinAcceleration] - F_[5]);
    }
}

// Through the evaluation routine: an initialisation call at the defaults
// solves the system in its frame and lets the drone fall freely.
TEST_F(AccelerationSystemTest, InitialisationCallSolvesTheSystemInItsFrame) {
    int request = 0, QiErr = 0;
    double time = 0.0;
    timeEvents_.nextTimeEvent = 1e100;
    setRunState(d(), 0);
    dsblock_(&request, &level_, &time, X_, nullptr, U_, DP_, nullptr, nullptr, F_, Y_, W_.data(), QZ_, &timeEvents_,
             &flags_, nullptr, d(), &QiErr, 0);
    ASSERT_EQ(QiErr, 0) << errorText();
    expectNear(chassisAcceleration(), Vec3{0, 0, -DP_[0]}, 1e-12, "a_0");
    expectNear(Vec3{F_[6], F_[7], F_[8]}, Vec3{0, 0, -DP_[0]}, 1e-12, "der(v)");
    // Falling freely, droneChassis1.bodyShape3 carries no cut load.
    for (int slot = 1965; slot <= 1970; ++slot) EXPECT_NEAR(W_[slot], 0.0, 1e-12) << "W[" << slot << "]";
}

// The chassis cylinder at initialisation: a solid and a hollow tube of
// known size, against the textbook formulas.
TEST_F(AccelerationSystemTest, CylinderMassPropertiesFollowItsSizeAndDensity) {
    struct Case {
        double diameter, inner, density;
    };
    for (const Case& c : {Case{0.1, 0.0, 1000.0}, Case{0.08, 0.05, 2700.0}}) {
        DP_[171] = c.diameter;
        DP_[172] = c.inner;
        DP_[173] = c.density;
        DP_[0] = 3.5;
        const double L = W_[2144];
        const double ro = c.diameter / 2, ri = c.inner / 2;
        const double mo = c.density * M_PI * L * ro * ro, mi = c.density * M_PI * L * ri * ri;
        const double axial = 0.5 * (mo * ro * ro - mi * ri * ri);
        const double transverse = (mo * (L * L + 3 * ro * ro) - mi * (L * L + 3 * ri * ri)) / 12;
        ASSERT_EQ(run({drone::storeChassisCylinderMassProperties}), 0);
        EXPECT_NEAR(W_[2167], mo - mi, 1e-14);
        EXPECT_EQ(W_[2216], W_[2167]);
        // The cylinder's axis is the chassis z axis (length direction (0, 0, -1)).
        const double diagonal[3] = {transverse, transverse, axial};
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(W_[2217 + j], diagonal[j], 1e-15) << j;
            EXPECT_EQ(W_[2254 + 4 * j], W_[2217 + j]) << j;
        }
        const Vec3 direction{W_[2141], W_[2142], W_[2143]};
        const Vec3 centre =
            Vec3{W_[2138], W_[2139], W_[2140]} + (0.5 * L / std::sqrt(dot3(direction, direction))) * direction;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(W_[2180 + k], centre[k], 1e-15);
        EXPECT_EQ(W_[2214], W_[2181]);
        EXPECT_EQ(W_[2280], -3.5);
        EXPECT_TRUE(frameAtStart());
    }
}

TEST_F(AccelerationSystemTest, CylinderWithoutLengthDirectionIsAnAssertion) {
    for (int k = 0; k < 3; ++k) W_[2141 + k] = 0.0;
    const double before = W_[2180];
    EXPECT_EQ(run({drone::storeChassisCylinderMassProperties}), 1);
    EXPECT_EQ(errorText(),
              failedAssertion("Vector v={0,0,0} shall be normalized (= v/sqrt(v*v)), but this results in a division by "
                              "zero.\nProvide a non-zero vector!",
                              "Modelica.Math.Vectors.length(v) > 0.0"));
    EXPECT_EQ(W_[2180], before);
}

// The body copies: one parameter of one body changes only that body's slots.
TEST_F(AccelerationSystemTest, BodyCopiesChangeOnlyTheirOwnSlots) {
    struct Case {
        const char* what;
        int parameter;
        std::vector<int> slots;
    };
    const Case cases[] = {
        {"propeller3.bodyShape4 mass", 238, {4290}},
        {"propeller3.bodyShape4 inertia21", 242, {4294, 4329, 4331}},
        {"propellerRev2.bodyShape5 inertia32", 366, {7401, 7438, 7440}},
        {"droneChassis1.bodyShape3 inertia11", 154, {1976, 2013}},
        {"droneChassis1.bodyShape3 centre of mass 3", 152, {1974}},
        {"droneChassis1.bodyShape mass", 184, {1147, 1237}},
        {"droneChassis1.bodyShape centre of mass 3", 90, {1236}},
        {"propeller1.bodyShape5 inertia33", 212, {3119, 3162}},
    };
    auto copies = [](altivex::EquationFrame& f) {
        drone::storeMassPropertiesChunk16(f);
        drone::storeMassPropertiesChunk17(f);
    };
    ASSERT_EQ(run({copies}), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> before = W_;
        DP_[c.parameter] += 0.125;
        ASSERT_EQ(run({copies}), 0);
        EXPECT_EQ(changedSlots(before), c.slots);
        for (int slot : c.slots) EXPECT_EQ(W_[slot], DP_[c.parameter]);
    }
    // Every body's gravity slot holds the negated gravity.
    DP_[0] = 1.25;
    ASSERT_EQ(run({copies}), 0);
    for (int slot : drone::kGravitySlots) EXPECT_EQ(W_[slot], -1.25) << slot;
}

}  // namespace
