// The drone FMU in a free tumble: with its motors off it is a free
// multi-body system under gravity, so its centre of mass falls on a parabola
// and its angular momentum about that centre stays constant while the body
// tumbles and the orientation states are reselected.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "tests/fmu/host/fmi_host.hpp"

namespace {

using fmitest::FmuLibrary;
using Vec3 = std::array<double, 3>;

fmi2ValueReference parameter(int k) { return 0x01000000u + static_cast<unsigned>(k); }
fmi2ValueReference auxiliary(int k) { return 0x06000000u + static_cast<unsigned>(k); }

class DroneTumble : public ::testing::Test {
protected:
    void TearDown() override {
        if (c_) lib_.fmi().FreeInstance(c_);
    }
    double w(int k) {
        double v = 0.0;
        const fmi2ValueReference vr = auxiliary(k);
        EXPECT_EQ(lib_.fmi().GetReal(c_, &vr, 1, &v), fmi2OK);
        return v;
    }
    Vec3 w3(int k) { return {w(k), w(k + 1), w(k + 2)}; }
    // v given in the frame whose rows (world to frame) start at W[rows].
    static Vec3 toWorld(const Vec3 rows[3], const Vec3& v) {
        Vec3 out{};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) out[k] += rows[i][k] * v[i];
        return out;
    }
    static Vec3 cross(const Vec3& a, const Vec3& b) {
        return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    }
    struct Motion {
        Vec3 centre;           // centre of mass, world frame
        Vec3 angularMomentum;  // about the centre of mass, world frame
    };
    // Centre of mass and angular momentum of the thirteen bodies and the
    // point mass, from the states, the root velocity and the W slots.
    Motion motion() {
        std::vector<double> x(24), dx(24);
        EXPECT_EQ(lib_.fmi().GetContinuousStates(c_, x.data(), x.size()), fmi2OK);
        EXPECT_EQ(lib_.fmi().GetDerivatives(c_, dx.data(), dx.size()), fmi2OK);
        const Vec3 T[3] = {w3(8368), w3(8371), w3(8374)};
        const Vec3 omega = toWorld(T, Vec3{x[3], x[4], x[5]});
        const Vec3 vRoot{dx[0], dx[1], dx[2]};
        struct Body {
            int mass, center, inertia;
            bool diagonal;
            Vec3 origin;    // from the root origin, chassis frame
            int rotorRows;  // first row of the rotor frame, 0 for a chassis body
            int rotorOmega; // rotor angular velocity, rotor frame
        };
        const Body bodies[] = {
            {1237, 1234, 1275, false, {0, 0, 0}, 0, 0},
            {1483, 1480, 1521, false, {-0.25, 0.25, 0}, 0, 0},
            {1729, 1726, 1767, false, {0, 0.5, 0}, 0, 0},
            {1975, 1972, 2013, false, {0.25, 0.25, 0}, 0, 0},
            {2216, 2213, 2254, true, {0, 0.25, 0}, 0, 0},
            {2864, 2861, 2902, false, {0, 0, 0}, 2688, 2697},
            {3116, 3113, 3154, false, {0, 0, 0}, 2688, 2697},
            {4290, 4287, 4328, false, {0, 0.5, 0}, 4114, 4123},
            {4542, 4539, 4580, false, {0, 0.5, 0}, 4114, 4123},
            {5716, 5713, 5754, false, {-0.25, 0.25, 0}, 5540, 5549},
            {5968, 5965, 6006, false, {-0.25, 0.25, 0}, 5540, 5549},
            {7143, 7140, 7181, false, {0.25, 0.25, 0}, 6967, 6976},
            {7395, 7392, 7433, false, {0.25, 0.25, 0}, 6967, 6976},
        };
        struct Point {
            double m;
            Vec3 p, v, spin;  // spin: I omega in world coordinates
        };
        std::vector<Point> points;
        for (const Body& b : bodies) {
            Vec3 R[3] = {T[0], T[1], T[2]};
            Vec3 wBody{x[3], x[4], x[5]};
            if (b.rotorRows) {
                R[0] = w3(b.rotorRows);
                R[1] = w3(b.rotorRows + 3);
                wBody = w3(b.rotorOmega);
            }
            const Vec3 o = toWorld(T, b.origin);
            const Vec3 r = toWorld(R, w3(b.center));
            const Vec3 wWorld = toWorld(R, wBody);
            Vec3 Iw{};
            for (int i = 0; i < 3; ++i)
                Iw[i] = b.diagonal ? w(b.inertia + 4 * i) * wBody[i]
                                   : w(b.inertia + 3 * i) * wBody[0] + w(b.inertia + 3 * i + 1) * wBody[1] +
                                         w(b.inertia + 3 * i + 2) * wBody[2];
            Point q{w(b.mass), {}, {}, toWorld(R, Iw)};
            const Vec3 vo = cross(omega, o), vr = cross(wWorld, r);
            for (int k = 0; k < 3; ++k) {
                q.p[k] = x[k] + o[k] + r[k];
                q.v[k] = vRoot[k] + vo[k] + vr[k];
            }
            points.push_back(q);
        }
        double pointMass = 0.0;
        const fmi2ValueReference vr = parameter(183);
        EXPECT_EQ(lib_.fmi().GetReal(c_, &vr, 1, &pointMass), fmi2OK);
        const Vec3 o = toWorld(T, Vec3{0, 0.25, -0.25});
        const Vec3 vo = cross(omega, o);
        points.push_back({pointMass, {x[0] + o[0], x[1] + o[1], x[2] + o[2]},
                          {vRoot[0] + vo[0], vRoot[1] + vo[1], vRoot[2] + vo[2]}, {0, 0, 0}});
        Motion m{};
        double total = 0.0;
        for (const Point& q : points) {
            total += q.m;
            for (int k = 0; k < 3; ++k) m.centre[k] += q.m * q.p[k];
        }
        for (double& c : m.centre) c /= total;
        for (const Point& q : points) {
            const Vec3 arm{q.p[0] - m.centre[0], q.p[1] - m.centre[1], q.p[2] - m.centre[2]};
            const Vec3 l = cross(arm, q.v);
            for (int k = 0; k < 3; ++k) m.angularMomentum[k] += q.spin[k] + q.m * l[k];
        }
        return m;
    }

    FmuLibrary lib_{ALTIVEX_SO};
    fmitest::RecordingLogger log_;
    fmi2CallbackFunctions callbacks_ = fmitest::makeCallbacks(&log_);
    fmi2Component c_ = nullptr;
};

TEST_F(DroneTumble, CentreOfMassFallsOnItsParabolaWhileTheBodyTumbles) {
    ASSERT_TRUE(lib_.ok()) << lib_.error();
    const fmitest::FmiFunctions& fmi = lib_.fmi();
    std::vector<Motion> p;
    int stepEvents = 0;
    for (double stop : {0.0, 5.0, 10.0}) {
        SCOPED_TRACE(stop);
        c_ = fmi.Instantiate("drone", fmi2ModelExchange, ALTIVEX_GUID, nullptr, &callbacks_, fmi2False, fmi2False);
        ASSERT_NE(c_, nullptr);
        // Start rates (1, 2, 3) rad/s and a tilted start orientation.
        const fmi2ValueReference start[] = {parameter(100), parameter(101), parameter(102),
                                            parameter(160), parameter(161), parameter(162)};
        const double values[] = {1.0, 2.0, 3.0, 0.3, -0.2, 0.5};
        ASSERT_EQ(fmi.SetReal(c_, start, 6, values), fmi2OK);
        // All six controllers' gains 0, so the motors stay off while the body tumbles.
        for (int first : {13, 22, 31, 45, 60, 69}) {
            const fmi2ValueReference gains[] = {parameter(first), parameter(first + 1), parameter(first + 2)};
            const double zeros[] = {0.0, 0.0, 0.0};
            ASSERT_EQ(fmi.SetReal(c_, gains, 3, zeros), fmi2OK);
        }
        const fmitest::LoopResult r = fmitest::runModelExchange(fmi, c_, 24, 20, 0.0, stop, 1e-3);
        ASSERT_EQ(r.status, fmi2OK) << r.failedCall;
        stepEvents += r.stepEvents;
        p.push_back(motion());
        fmi.FreeInstance(c_);
        c_ = nullptr;
    }
    // Constant acceleration g along world axis -3: the second difference over 5 s.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p[2].centre[k] - 2 * p[1].centre[k] + p[0].centre[k], k == 2 ? -9.81 * 25 : 0.0, 1e-6) << k;
        // No torque about the centre of mass: its angular momentum stays.
        EXPECT_NEAR(p[1].angularMomentum[k], p[0].angularMomentum[k], 1e-7) << k;
        EXPECT_NEAR(p[2].angularMomentum[k], p[0].angularMomentum[k], 1e-7) << k;
    }
    EXPECT_GT(std::abs(p[0].angularMomentum[0]) + std::abs(p[0].angularMomentum[1]), 1e-3);
    EXPECT_GT(stepEvents, 0);  // the tumble made the orientation states reselect
}

// Start attitudes about the pitch or the yaw axis alone over a whole turn,
// with the two near half turns whose rounding residue under the quaternion's
// unit-norm root was the largest: initialisation succeeds, the chassis
// quaternion has Q[1] = 0 and unit length, and its rotation matrix is the
// start rotation, built here from the angle.
TEST_F(DroneTumble, SingleAxisStartAttitudesInitialiseToTheirRotation) {
    constexpr double kDegree = 3.141592653589793 / 180;
    struct Case {
        int axis;  // 1 pitch (about y), 2 yaw (about z)
        double degrees;
    } cases[] = {{2, 0.0},   {2, 45.0},  {2, 90.0},  {2, 135.0}, {2, 168.0},  {2, 180.0},
                 {2, 191.5}, {2, 270.0}, {2, 359.9}, {1, 30.0},  {1, 90.0},   {1, 168.2},
                 {1, 180.0}, {1, 194.3}, {1, 250.0}, {1, 300.0}, {1, 359.9}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.axis == 2 ? "yaw " : "pitch ") << k.degrees);
        c_ = lib_.fmi().Instantiate("drone", fmi2ModelExchange, ALTIVEX_GUID, nullptr, &callbacks_, fmi2False,
                                    fmi2False);
        ASSERT_NE(c_, nullptr);
        const fmi2ValueReference angle = parameter(160 + k.axis);
        const double a = k.degrees * kDegree;
        ASSERT_EQ(lib_.fmi().SetReal(c_, &angle, 1, &a), fmi2OK);
        ASSERT_EQ(lib_.fmi().SetupExperiment(c_, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        ASSERT_EQ(lib_.fmi().EnterInitializationMode(c_), fmi2OK);
        const double q1 = w(2044), q2 = w(2045), q3 = w(2046), q4 = w(2047);
        EXPECT_EQ(q1, 0.0);
        EXPECT_NEAR(std::sqrt(q1 * q1 + q2 * q2 + q3 * q3 + q4 * q4), 1.0, 4e-15);
        const double T[3][3] = {{2 * (q1 * q1 + q4 * q4) - 1, 2 * (q1 * q2 + q3 * q4), 2 * (q1 * q3 - q2 * q4)},
                                {2 * (q2 * q1 - q3 * q4), 2 * (q2 * q2 + q4 * q4) - 1, 2 * (q2 * q3 + q1 * q4)},
                                {2 * (q3 * q1 + q2 * q4), 2 * (q3 * q2 - q1 * q4), 2 * (q3 * q3 + q4 * q4) - 1}};
        const double c = std::cos(a), s = std::sin(a);
        const double yaw[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
        const double pitch[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
        const double(*R)[3] = k.axis == 2 ? yaw : pitch;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(T[i][j], R[i][j], 1e-14) << i << j;
        lib_.fmi().FreeInstance(c_);
        c_ = nullptr;
    }
}

}  // namespace
