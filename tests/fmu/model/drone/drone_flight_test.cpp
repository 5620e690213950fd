// The drone as a user of an FMI tool flies it: the built library loaded by
// the test host, variables found by name in modelDescription.xml, flights
// in co-simulation checked against references derived here from physics.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fmu/host/fmi_host.hpp"

namespace {

using fmitest::FmiFunctions;
using fmitest::FmuLibrary;
using fmitest::RecordingLogger;

// Value references by variable name, read from the model description.
std::map<std::string, fmi2ValueReference> readReferences(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    static const std::regex scalar(R"re(<ScalarVariable name="([^"]*)" valueReference="([0-9]+)")re");
    std::map<std::string, fmi2ValueReference> refs;
    for (std::sregex_iterator it(xml.begin(), xml.end(), scalar), end; it != end; ++it)
        refs[(*it)[1]] = static_cast<fmi2ValueReference>(std::stoul((*it)[2]));
    return refs;
}

const std::map<std::string, fmi2ValueReference>& references() {
    static const auto refs = readReferences(ALTIVEX_XML);
    return refs;
}

constexpr double kStep = 0.01;
// The set points x, z, y of the start position: the drone holds its place.
constexpr double kStartPosition[3] = {0.25, 0.0, 0.25};  // communication step, also the controllers' sample period

// Altitude of the level, symmetric drone as a point mass: M z'' = 8 max(u, 0)
// - M g (four rotors, thrust k u each with k = 2), u the altitude controller's
// output held from one sample to the next. The controller is a discrete PID
// (trapezoidal integral, backward-difference derivative) on the error
// set point - z, sampled at 0 and every Ts. Between samples z'' is constant,
// so each interval is integrated exactly. Values at the sample instants
// 0, Ts, 2 Ts, ... (entry k at k Ts), and the last held command.
struct PointMassFlight {
    std::vector<double> z;
    double command = 0.0;
};

PointMassFlight pointMassAltitude(double mass, double setPoint, double tEnd) {
    const double g = 9.81, Ts = kStep, ki = 1.0, kd = 0.8, kp = 1.5;
    const double b1 = kp + 0.5 * ki * Ts + kd / Ts;
    const double b2 = 0.5 * ki * Ts - kp - 2.0 * kd / Ts;
    const double b3 = kd / Ts;
    PointMassFlight r;
    double z = 0.0, v = 0.0, s1 = 0.0, s2 = 0.0;  // s: running sums of the error
    const int n = static_cast<int>(std::lround(tEnd / Ts));
    r.z.push_back(z);
    for (int k = 0; k < n; ++k) {
        const double s = (setPoint - z) + s1;
        r.command = b1 * s + b2 * s1 + b3 * s2;
        s2 = s1;
        s1 = s;
        const double a = 8.0 * std::max(r.command, 0.0) / mass - g;
        z += v * Ts + 0.5 * a * Ts * Ts;
        v += a * Ts;
        r.z.push_back(z);
    }
    return r;
}

class DroneFlight : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = std::make_unique<FmuLibrary>(ALTIVEX_SO);
        ASSERT_TRUE(library_->ok()) << library_->error();
        callbacks_ = fmitest::makeCallbacks(&logger_);
    }
    void TearDown() override {
        if (c_) fmi().FreeInstance(c_);
    }
    const FmiFunctions& fmi() const { return library_->fmi(); }

    static fmi2ValueReference ref(const std::string& name) {
        const auto it = references().find(name);
        if (it == references().end()) {
            ADD_FAILURE() << "no variable " << name << " in the model description";
            return 0;
        }
        return it->second;
    }
    // A co-simulation instance with the given parameters, initialised with
    // the inputs (set points x, z, y).
    void start(std::vector<std::pair<std::string, double>> parameters, const double (&inputs)[3],
               double tolerance = 1e-8, fmi2Boolean loggingOn = fmi2False) {
        c_ = fmi().Instantiate("drone", fmi2CoSimulation, ALTIVEX_GUID, nullptr, &callbacks_, fmi2False, loggingOn);
        ASSERT_NE(c_, nullptr);
        ASSERT_EQ(fmi().SetupExperiment(c_, fmi2True, tolerance, 0.0, fmi2False, 0.0), fmi2OK);
        for (const auto& [name, value] : parameters) set(name, value);
        setInputs(inputs);
        ASSERT_EQ(fmi().EnterInitializationMode(c_), fmi2OK);
        ASSERT_EQ(fmi().ExitInitializationMode(c_), fmi2OK);
    }
    void setInputs(const double (&inputs)[3]) {
        const char* names[] = {"setPoint.x", "setPoint.z", "setPoint.y"};
        for (int i = 0; i < 3; ++i) set(names[i], inputs[i]);
    }
    void set(const std::string& name, double value) {
        const fmi2ValueReference vr = ref(name);
        ASSERT_EQ(fmi().SetReal(c_, &vr, 1, &value), fmi2OK) << name;
    }
    double get(const std::string& name) {
        const fmi2ValueReference vr = ref(name);
        double value = NAN;
        EXPECT_EQ(fmi().GetReal(c_, &vr, 1, &value), fmi2OK) << name;
        return value;
    }
    // Communication steps from the instance's time up to tEnd; calls
    // watch(k) after step k (time k kStep).
    template <class Watch>
    void fly(int firstStep, int lastStep, Watch watch) {
        for (int k = firstStep; k < lastStep; ++k) {
            ASSERT_EQ(fmi().DoStep(c_, k * kStep, kStep, fmi2True), fmi2OK) << "step to " << (k + 1) * kStep;
            watch(k + 1);
        }
    }
    std::vector<std::string> problems() const {
        std::vector<std::string> out;
        for (const auto& r : logger_.records())
            if (r.status != fmi2OK) out.push_back(r.message);
        return out;
    }

    std::unique_ptr<FmuLibrary> library_;
    RecordingLogger logger_;
    fmi2CallbackFunctions callbacks_{};
    fmi2Component c_ = nullptr;
};

// Everything that leaves the vertical if the drone is not symmetric.
const char* const kLateralAndTilt[] = {
    "droneChassis1.bodyShape.body.w_a[1]",       "droneChassis1.bodyShape.body.w_a[2]",
    "droneChassis1.bodyShape.body.w_a[3]",       "droneChassis1.bodyShape3.body.v_0[1]",
    "droneChassis1.bodyShape3.body.v_0[2]",      "droneChassis1.bodyShape3.body.Q[1]",
    "droneChassis1.bodyShape3.body.Q[2]",        "droneChassis1.bodyShape3.body.Q[3]",
    "accelerometer.relativeAngles.angles[1]",    "accelerometer.relativeAngles.angles[2]",
    "accelerometer.relativeAngles.angles[3]",
};

TEST_F(DroneFlight, SymmetricAltitudeResponseFollowsThePointMassAndSettlesInHover) {
    start({}, kStartPosition);
    const PointMassFlight reference = pointMassAltitude(2.58, 0.0, 30.0);
    const double x0 = get("position.x"), y0 = get("position.y");
    double worstAltitude = 0.0, worstLateral = 0.0;
    std::pair<double, int> sag{1e9, 0}, overshoot{-1e9, 0};
    fly(0, 3000, [&](int k) {
        const double z = get("position.z");
        worstAltitude = std::max(worstAltitude, std::fabs(z - reference.z[k]));
        sag = std::min(sag, std::pair{z, k});
        if (k * kStep > 2.0) overshoot = std::max(overshoot, std::pair{z, k});
        if (k % 10 == 0) {
            worstLateral = std::max({worstLateral, std::fabs(get("position.x") - x0), std::fabs(get("position.y") - y0)});
            for (const char* name : kLateralAndTilt) worstLateral = std::max(worstLateral, std::fabs(get(name)));
        }
    });
    EXPECT_LT(worstLateral, 1e-9);
    // The sag and the overshoot of the reference, and the model at the same instants.
    EXPECT_NEAR(reference.z[132], -1.9082, 1e-4);
    EXPECT_NEAR(reference.z[366], 0.11719, 1e-5);
    EXPECT_EQ(sag.second, 132);
    EXPECT_EQ(overshoot.second, 366);
    EXPECT_NEAR(sag.first, reference.z[132], 1e-4 * 1.9082);
    EXPECT_NEAR(overshoot.first, reference.z[366], 1e-4 * 0.11719);
    EXPECT_LT(worstAltitude, 1e-4 * 1.9082);

    // Hover: the command carries the weight, M g / (4 k), each rotor's thrust
    // is k times it, and the motors and rotors spin at their steady speeds.
    EXPECT_NEAR(reference.command, 2.58 * 9.81 / 8.0, 1e-9);
    EXPECT_NEAR(get("controlModule.discretePID.y"), 3.16372, 1e-5);
    for (const char* propeller : {"propeller1", "propeller3", "propellerRev1", "propellerRev2"}) {
        const std::string p = propeller;
        EXPECT_NEAR(-get(p + ".force.frame_b.f[3]"), 6.32745, 1e-5) << p;
        EXPECT_NEAR(get(p + ".dCmotor.w"), 1581.86, 0.01) << p;
        EXPECT_NEAR(std::fabs(get(p + ".w_rel")), 3954.66, 0.01) << p;
    }
    for (const auto& r : logger_.records()) EXPECT_LT(r.status, fmi2Error) << r.message;
}

// The climb at a loose tolerance. Its samples meet a target a rounding error
// ahead once, reached without a step and without CVODE's warning of a target
// too close; every sample restart after the one that follows starts from the
// step history, so a communication step takes at most seven internal steps
// (about eleven when each restart climbs from a tiny explicit step), and the
// altitude keeps to the point mass.
TEST_F(DroneFlight, ClimbAtALooseToleranceTakesFewInternalStepsPerSample) {
    constexpr int kSteps = 500;
    constexpr double kTolerance = 1e-4;
    start({}, kStartPosition, kTolerance, fmi2True);
    const PointMassFlight reference = pointMassAltitude(2.58, 0.0, kSteps * kStep);
    double worstAltitude = 0.0;
    fly(0, kSteps, [&](int k) {
        worstAltitude = std::max(worstAltitude, std::fabs(get("position.z") - reference.z[k]));
    });
    ASSERT_EQ(fmi().Terminate(c_), fmi2OK);
    bool tooClose = false;
    long internalSteps = -1;
    for (const auto& r : logger_.records()) {
        tooClose = tooClose || r.message.find("CV_TOO_CLOSE") != std::string::npos ||
                   r.message.find("Internal step too small") != std::string::npos;
        const std::size_t at = r.message.find("Number of internal steps");
        if (at != std::string::npos && r.message.rfind("Sundials CVode Statistics", 0) == 0)
            internalSteps = std::stol(r.message.substr(r.message.find(':', at) + 1));
    }
    EXPECT_FALSE(tooClose);
    EXPECT_GT(internalSteps, kSteps);
    EXPECT_LE(internalSteps, 7 * kSteps);
    // Within twenty tolerances of the sag, global error over 500 restarts.
    EXPECT_LT(worstAltitude, 20 * kTolerance * 1.9082);
    for (const auto& r : logger_.records()) EXPECT_EQ(r.status, fmi2OK) << r.message;
}

TEST_F(DroneFlight, HoverCommandCarriesTheChangedPointMass) {
    for (double m : {0.1, 1.5}) {
        SCOPED_TRACE(m);
        start({{"droneChassis1.pointMass.m", m}}, kStartPosition);
        fly(0, 3000, [](int) {});
        EXPECT_NEAR(get("controlModule.discretePID.y"), (2.08 + m) * 9.81 / 8.0, 1e-5);
        EXPECT_NEAR(get("controlModule.discretePID.y"), pointMassAltitude(2.08 + m, 0.0, 30.0).command, 1e-5);
        fmi().FreeInstance(c_);
        c_ = nullptr;
    }
}

// Inertia about the chassis axis 3 (the rotor axes) through the hub, the
// rotors turning with the chassis, from the parameters and the geometry:
// four arms of 0.5 kg whose centres of mass lie 0.25 - 0.175 = 0.075 m from
// the hub, each with its own 0.001; four rotors of two 0.01 kg bodies at the
// arm ends (0.25 m), each body with 0.001 about its axis; the point mass sits
// on the axis.
constexpr double kRotorSpinInertia = 2 * 0.001;
constexpr double kYawInertia = 4 * (0.5 * 0.075 * 0.075 + 0.001) + 4 * (0.02 * 0.25 * 0.25) + 4 * kRotorSpinInertia;
const char* const kPropellers[] = {"propeller1", "propeller3", "propellerRev1", "propellerRev2"};

// A yaw set point: the third Cardan angle settles at it, the position holds.
// The drone yaws by spinning its rotors up and down against the chassis: no
// outside moment acts about the vertical (thrusts parallel to it, gravity
// through the centre of mass), so the angular momentum about it, zero at the
// start, stays zero: kYawInertia w3 + J sum(w_rel) = 0 all along.
TEST_F(DroneFlight, YawSetPointSettles) {
    start({{"controlModule.yawSetPoint", 0.05}}, kStartPosition);
    double peak = 0.0, worstMomentum = 0.0, rotorMomentum = 0.0;
    fly(0, 3000, [&](int k) {
        if (k % 10 != 0) return;
        peak = std::max(peak, get("accelerometer.relativeAngles.angles[3]"));
        double spins = 0.0, scale = 0.0;
        for (const char* p : kPropellers) {
            const double w = get(std::string(p) + ".w_rel");
            spins += w;
            scale += std::fabs(w);
        }
        const double momentum = kYawInertia * get("droneChassis1.bodyShape.body.w_a[3]") + kRotorSpinInertia * spins;
        worstMomentum = std::max(worstMomentum, std::fabs(momentum));
        rotorMomentum = std::max(rotorMomentum, kRotorSpinInertia * scale);
    });
    EXPECT_GT(rotorMomentum, 20.0);
    EXPECT_LT(worstMomentum, 1e-11 * rotorMomentum);
    EXPECT_NEAR(get("accelerometer.relativeAngles.angles[3]"), 0.05, 1e-5);
    EXPECT_LT(peak, 0.05 * 1.5);  // mild overshoot
    EXPECT_NEAR(get("position.x"), 0.25, 1e-4);
    EXPECT_NEAR(get("position.y"), 0.25, 1e-4);
    EXPECT_NEAR(get("position.z"), 0.0, 1e-4);
}

// A small step of the x or y set point (2 mm: the controllers' derivative
// kick stays inside the limiters and no rotor command is cut at zero, the
// linear range of the loops) settles within 30 s.
TEST_F(DroneFlight, SmallLateralStepSettles) {
    struct Case {
        double setPoint[3];
        const char* watched;
        const char* other;
    };
    const Case cases[] = {
        {{0.252, 0.0, 0.25}, "position.x", "position.y"},
        {{0.25, 0.0, 0.252}, "position.y", "position.x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watched);
        start({}, c.setPoint);
        fly(0, 3000, [](int) {});
        EXPECT_NEAR(get(c.watched), 0.252, 1e-4);
        EXPECT_NEAR(get(c.other), 0.25, 1e-4);
        EXPECT_NEAR(get("position.z"), 0.0, 1e-4);
        fmi().FreeInstance(c_);
        c_ = nullptr;
    }
}

// The outer position loop linearised: tilt of the chassis = output of the
// position PID (the attitude loop taken as ideal), x'' = g tilt, so
// X/R = g (kd s^2 + kp s + ki) / (s^3 + g kd s^2 + g kp s + g ki) with the
// default gains 0.1, 0.1, 0.03: poles -0.392 and -0.294 +- 0.815i. Integrated
// in controllable canonical form, the set point r held over each step.
class OuterLoopModel {
public:
    double advance(double r, double dt) {
        const double g = 9.81, kp = 0.1, ki = 0.03, kd = 0.1;
        const double a0 = g * ki, a1 = g * kp, a2 = g * kd;
        const auto f = [&](const std::array<double, 3>& z) {
            return std::array<double, 3>{z[1], z[2], r - a0 * z[0] - a1 * z[1] - a2 * z[2]};
        };
        const int n = 20;
        const double h = dt / n;
        for (int i = 0; i < n; ++i) {  // classical Runge-Kutta
            const auto k1 = f(z_);
            const auto k2 = f({z_[0] + 0.5 * h * k1[0], z_[1] + 0.5 * h * k1[1], z_[2] + 0.5 * h * k1[2]});
            const auto k3 = f({z_[0] + 0.5 * h * k2[0], z_[1] + 0.5 * h * k2[1], z_[2] + 0.5 * h * k2[2]});
            const auto k4 = f({z_[0] + h * k3[0], z_[1] + h * k3[1], z_[2] + h * k3[2]});
            for (int j = 0; j < 3; ++j) z_[j] += h / 6.0 * (k1[j] + 2.0 * k2[j] + 2.0 * k3[j] + k4[j]);
        }
        return g * (ki * z_[0] + kp * z_[1] + kd * z_[2]);
    }

private:
    std::array<double, 3> z_{};
};

// A set point moved by 1 m in x or y. A step that large is not flyable with
// these controllers: their derivative term turns it into a kick that the
// tilt limiters cut at 0.523 rad, the attitude controllers answer with
// commands near +-50, one rotor of the pair is cut at zero while the other
// spins up fast, and the rotors' changed spin turns the light chassis about
// its vertical axis (the momentum balance above) beyond what the limited yaw
// command can take back. Moved as a ramp over 10 s from hover, the drone
// follows the linearised loop without turning and settles within 30 s of the
// ramp's start with its mild overshoot.
TEST_F(DroneFlight, LateralMoveAsARampSettles) {
    constexpr int kHover = 1500, kRamp = 1000, kSettle = 3000;
    start({}, kStartPosition);
    fly(0, kHover, [](int) {});
    fmi2FMUstate hover = nullptr;
    ASSERT_EQ(fmi().GetFMUstate(c_, &hover), fmi2OK);
    struct Case {
        int axis;  // index into the set points x, z, y
        const char* watched;
        const char* other;
    };
    const Case cases[] = {{0, "position.x", "position.y"}, {2, "position.y", "position.x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watched);
        ASSERT_EQ(fmi().SetFMUstate(c_, hover), fmi2OK);
        OuterLoopModel linear;
        double r = 0.0, peak = 0.0, linearPeak = 0.0, worst = 0.0, yaw = 0.0;
        fly(kHover, kHover + kSettle, [&](int k) {
            const double expected = linear.advance(r, kStep);
            const double moved = get(c.watched) - 0.25;
            worst = std::max(worst, std::fabs(moved - expected));
            peak = std::max(peak, moved);
            linearPeak = std::max(linearPeak, expected);
            if (k % 10 == 0) yaw = std::max(yaw, std::fabs(get("accelerometer.relativeAngles.angles[3]")));
            r = std::min(1.0, static_cast<double>(k - kHover) / kRamp);
            double u[3] = {kStartPosition[0], kStartPosition[1], kStartPosition[2]};
            u[c.axis] += r;
            setInputs(u);
        });
        EXPECT_LT(worst, 5e-3);
        EXPECT_NEAR(linearPeak, 1.0554, 1e-4);
        EXPECT_NEAR(peak, linearPeak, 5e-3);
        EXPECT_NEAR(get(c.watched), 1.25, 1e-3);
        EXPECT_NEAR(get(c.other), 0.25, 1e-3);
        EXPECT_NEAR(get("position.z"), 0.0, 1e-3);
        EXPECT_LT(yaw, 1e-6);
    }
    ASSERT_EQ(fmi().FreeFMUstate(c_, &hover), fmi2OK);
    for (const auto& r : logger_.records()) EXPECT_LT(r.status, fmi2Error) << r.message;
}

// A sign error in a channel's controller (all three gains negated) turns
// its feedback into a positive one: the channel runs away within seconds,
// where with the right sign it settles (the flights above). The lateral
// channels, outer position and inner attitude controllers, are driven by a
// set point ramping by 1 m in 10 s from the start.
TEST_F(DroneFlight, SignErrorInAChannelDiverges) {
    struct Case {
        const char* controller;
        double setPoint[3];
        double yawSetPoint;
        int rampAxis;  // -1: none
        const char* watched;
        double target;
        double limit;  // an error beyond it has run away
    };
    const Case cases[] = {
        {"controlModule.discretePID", {0.25, 0.0, 0.25}, 0.0, -1, "position.z", 0.0, 10.0},
        {"controlModule.discretePID5", {0.25, 0.0, 0.25}, 0.05, -1, "accelerometer.relativeAngles.angles[3]", 0.05, 1.0},
        {"controlModule.discretePID3", {0.25, 0.0, 0.25}, 0.0, 0, "position.x", 0.25, 10.0},
        {"controlModule.discretePID2", {0.25, 0.0, 0.25}, 0.0, 0, "position.x", 0.25, 10.0},
        {"controlModule.discretePID1", {0.25, 0.0, 0.25}, 0.0, 2, "position.y", 0.25, 10.0},
        {"controlModule.discretePID4", {0.25, 0.0, 0.25}, 0.0, 2, "position.y", 0.25, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller);
        std::vector<std::pair<std::string, double>> parameters = {{"controlModule.yawSetPoint", c.yawSetPoint}};
        for (const char* gain : {".ki", ".kd", ".kp"}) {
            const std::string name = std::string(c.controller) + gain;
            const fmi2ValueReference vr = ref(name);
            ASSERT_EQ(vr >> 24 & 0xF, 1u) << name;
        }
        c_ = fmi().Instantiate("drone", fmi2CoSimulation, ALTIVEX_GUID, nullptr, &callbacks_, fmi2False, fmi2False);
        ASSERT_NE(c_, nullptr);
        // The default gains, read back, negated.
        ASSERT_EQ(fmi().SetupExperiment(c_, fmi2True, 1e-8, 0.0, fmi2False, 0.0), fmi2OK);
        ASSERT_EQ(fmi().EnterInitializationMode(c_), fmi2OK);
        for (const char* gain : {".ki", ".kd", ".kp"}) {
            const std::string name = std::string(c.controller) + gain;
            parameters.emplace_back(name, -get(name));
        }
        fmi().FreeInstance(c_);
        start(parameters, c.setPoint);
        // Runs away within 10 s: the error grows past the limit (ten times
        // the step or more), or the solver gives up on the tumbling drone.
        const double limit = c.limit;
        double error = 0.0;
        for (int k = 0; k < 1000 && error < limit; ++k) {
            const double ramp = std::min(1.0, k / 1000.0);
            if (c.rampAxis >= 0) {
                double u[3] = {c.setPoint[0], c.setPoint[1], c.setPoint[2]};
                u[c.rampAxis] += ramp;
                setInputs(u);
            }
            if (fmi().DoStep(c_, k * kStep, kStep, fmi2True) != fmi2OK) {
                error = INFINITY;
                break;
            }
            error = std::fabs(get(c.watched) - c.target - (c.rampAxis >= 0 ? ramp : 0.0));
        }
        EXPECT_GE(error, limit);
        fmi().FreeInstance(c_);
        c_ = nullptr;
    }
}

// The altitude channel flown by model exchange through the host's own
// integrator (classical Runge-Kutta, steps ending at the sample instants)
// reaches the state of the co-simulation flight.
TEST_F(DroneFlight, ModelExchangeThroughTheHostAgreesWithCoSimulation) {
    struct Flight {
        const char* what;
        std::vector<std::pair<std::string, double>> parameters;
        double setPoint[3];
        std::vector<const char*> states;  // compared at the end
    };
    const Flight flights[] = {
        {"altitude",
         {},
         {0.25, 0.0, 0.25},
         {"droneChassis1.bodyShape.body.r_0[3]", "droneChassis1.bodyShape3.body.v_0[3]", "propeller1.dCmotor.w",
          "propeller1.w_rel"}},
        {"yaw set point",
         {{"controlModule.yawSetPoint", 0.05}},
         {0.25, 0.0, 0.25},
         {"droneChassis1.bodyShape.body.w_a[3]", "propeller1.w_rel", "propellerRev1.w_rel",
          "propellerRev1.dCmotor.w"}},
        {"small x step",
         {},
         {0.252, 0.0, 0.25},
         {"droneChassis1.bodyShape.body.r_0[1]", "droneChassis1.bodyShape3.body.v_0[1]",
          "droneChassis1.bodyShape.body.w_a[2]", "propellerRev2.dCmotor.w"}},
    };
    const double tEnd = 4.0;
    for (const Flight& flight : flights) {
        SCOPED_TRACE(flight.what);
        // CVODE restarts at each of the 400 sample instants; at a tolerance
        // of 1e-8 its global error in the vertical speed reaches about 1e-6
        // (against a run at 1e-12), the size of the bound, so the flights are
        // made at 1e-10.
        start(flight.parameters, flight.setPoint, 1e-10);
        fly(0, static_cast<int>(std::lround(tEnd / kStep)), [](int) {});
        std::vector<double> cosim;
        for (const char* name : flight.states) cosim.push_back(get(name));
        fmi().FreeInstance(c_);

        c_ = fmi().Instantiate("drone", fmi2ModelExchange, ALTIVEX_GUID, nullptr, &callbacks_, fmi2False, fmi2False);
        ASSERT_NE(c_, nullptr);
        for (const auto& [name, value] : flight.parameters) set(name, value);
        setInputs(flight.setPoint);
        const fmitest::LoopResult me = fmitest::runModelExchange(fmi(), c_, 24, 20, 0.0, tEnd, 0.5 * kStep);
        ASSERT_EQ(me.status, fmi2OK) << me.failedCall;
        EXPECT_NEAR(me.time, tEnd, 1e-12);
        EXPECT_NEAR(me.timeEvents, tEnd / kStep, 1.0);  // every sample instant
        for (std::size_t i = 0; i < flight.states.size(); ++i) {
            const fmi2ValueReference vr = ref(flight.states[i]);
            const double value = me.values[vr & 0xFFFFFF];
            EXPECT_NEAR(value, cosim[i], 1e-6 * (1.0 + std::fabs(cosim[i]))) << flight.states[i];
        }
        fmi().FreeInstance(c_);
        c_ = nullptr;
    }
}

// A state taken in the middle of a climb: every run from it, in this
// instance or in a fresh one from its serialised image, is the same bit for bit.
TEST_F(DroneFlight, StateTakenMidFlightRepeatsTheRestExactly) {
    start({}, kStartPosition);
    fly(0, 100, [](int) {});
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi().GetFMUstate(c_, &state), fmi2OK);
    const auto climb = [&] {
        std::vector<double> z;
        fly(100, 200, [&](int) {
            z.push_back(get("position.z"));
            z.push_back(get("controlModule.discretePID.y"));
        });
        return z;
    };
    const std::vector<double> continued = climb();
    // The state holds no solver history: a run from it restarts the solver,
    // so it matches the continued run only within the tolerance.
    ASSERT_EQ(fmi().SetFMUstate(c_, state), fmi2OK);
    const std::vector<double> first = climb();
    ASSERT_EQ(first.size(), continued.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_NEAR(first[i], continued[i], 1e-5) << i;
    ASSERT_EQ(fmi().SetFMUstate(c_, state), fmi2OK);
    EXPECT_EQ(climb(), first);

    std::size_t size = 0;
    ASSERT_EQ(fmi().SerializedFMUstateSize(c_, state, &size), fmi2OK);
    std::vector<fmi2Byte> image(size);
    ASSERT_EQ(fmi().SerializeFMUstate(c_, state, image.data(), size), fmi2OK);
    ASSERT_EQ(fmi().FreeFMUstate(c_, &state), fmi2OK);
    fmi().FreeInstance(c_);
    c_ = nullptr;

    start({}, kStartPosition);
    fmi2FMUstate restored = nullptr;
    ASSERT_EQ(fmi().DeSerializeFMUstate(c_, image.data(), size, &restored), fmi2OK);
    ASSERT_EQ(fmi().SetFMUstate(c_, restored), fmi2OK);
    EXPECT_EQ(climb(), first);
    ASSERT_EQ(fmi().FreeFMUstate(c_, &restored), fmi2OK);
    for (const auto& r : logger_.records()) EXPECT_LT(r.status, fmi2Error) << r.message;
}

// The default experiment of the model description: from 0 in steps of the
// controllers' sample period, to a stop time and at a tolerance that show the
// altitude loop's sag and overshoot and the settling into hover.
TEST_F(DroneFlight, DefaultExperimentShowsTheFlight) {
    std::ifstream in(ALTIVEX_XML);
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m,
                                  std::regex(R"re(<DefaultExperiment startTime="([^"]*)" stopTime="([^"]*)" )re"
                                             R"re(tolerance="([^"]*)" stepSize="([^"]*)"/>)re")));
    const double startTime = std::stod(m[1]), stopTime = std::stod(m[2]), tolerance = std::stod(m[3]),
                 stepSize = std::stod(m[4]);
    EXPECT_EQ(startTime, 0.0);
    EXPECT_EQ(stepSize, kStep);
    EXPECT_EQ(stopTime, 30.0);
    EXPECT_EQ(tolerance, 1e-6);

    c_ = fmi().Instantiate("drone", fmi2CoSimulation, ALTIVEX_GUID, nullptr, &callbacks_, fmi2False, fmi2False);
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(fmi().SetupExperiment(c_, fmi2True, tolerance, startTime, fmi2True, stopTime), fmi2OK);
    setInputs(kStartPosition);
    ASSERT_EQ(fmi().EnterInitializationMode(c_), fmi2OK);
    ASSERT_EQ(fmi().ExitInitializationMode(c_), fmi2OK);
    const int steps = static_cast<int>(std::lround((stopTime - startTime) / stepSize));
    const PointMassFlight reference = pointMassAltitude(2.58, 0.0, stopTime);
    std::pair<double, int> sag{1e9, 0}, overshoot{-1e9, 0};
    double t = startTime;
    for (int k = 0; k < steps; ++k) {
        const double next = startTime + (k + 1) * stepSize;
        ASSERT_EQ(fmi().DoStep(c_, t, next - t, fmi2True), fmi2OK) << "step to " << next;
        t = next;
        const double z = get("position.z");
        sag = std::min(sag, std::pair{z, k + 1});
        if (t > 2.0) overshoot = std::max(overshoot, std::pair{z, k + 1});
    }
    EXPECT_EQ(sag.second, 132);
    EXPECT_EQ(overshoot.second, 366);
    EXPECT_NEAR(sag.first, reference.z[132], 1e-3 * 1.9082);
    EXPECT_NEAR(overshoot.first, reference.z[366], 1e-2 * 0.11719);
    EXPECT_NEAR(get("position.z"), 0.0, 1e-4);
    EXPECT_NEAR(get("controlModule.discretePID.y"), reference.command, 1e-4);
    for (const auto& r : logger_.records()) EXPECT_LT(r.status, fmi2Warning) << r.message;
}

}  // namespace

namespace {

std::uint64_t bits(double v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Event indicators asked at a point whose derivatives were just evaluated
// come from that evaluation: they, and the derivatives read after them,
// equal those of an instance that evaluates the point afresh. A set of the
// time, a state or a parameter between the derivatives and the indicators
// makes both those of the new point. A variable of the highest level read
// after such indicators is that of the point, too.
TEST_F(DroneFlight, IndicatorsAfterDerivativesComeFromThatEvaluationUntilASet) {
    constexpr int kX = 24, kZ = 20;
    const fmi2ValueReference pointMass = ref("droneChassis1.pointMass.m");
    const fmi2ValueReference angle = ref("accelerometer.relativeAngles.angles[1]");
    // A model-exchange instance at the start position, in continuous-time mode.
    auto instance = [&] {
        fmi2Component c = fmi().Instantiate("drone", fmi2ModelExchange, ALTIVEX_GUID, nullptr, &callbacks_,
                                            fmi2False, fmi2False);
        EXPECT_NE(c, nullptr);
        const char* names[] = {"setPoint.x", "setPoint.z", "setPoint.y"};
        for (int i = 0; i < 3; ++i) {
            const fmi2ValueReference vr = ref(names[i]);
            fmi().SetReal(c, &vr, 1, &kStartPosition[i]);
        }
        EXPECT_EQ(fmi().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmi().EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmi().ExitInitializationMode(c), fmi2OK);
        fmi2EventInfo info{};
        info.newDiscreteStatesNeeded = fmi2True;
        while (info.newDiscreteStatesNeeded) EXPECT_EQ(fmi().NewDiscreteStates(c, &info), fmi2OK);
        EXPECT_EQ(fmi().EnterContinuousTimeMode(c), fmi2OK);
        return c;
    };
    // A tilted, turning drone with spinning rotors.
    std::array<double, kX> x{};
    {
        fmi2Component c = instance();
        ASSERT_EQ(fmi().GetContinuousStates(c, x.data(), kX), fmi2OK);
        fmi().FreeInstance(c);
    }
    x[3] = 0.2, x[4] = -0.1, x[5] = 0.3, x[8] = 0.4, x[21] += 0.05;
    for (int k : {10, 13, 16, 19}) x[k] = k % 2 ? 300.0 : -300.0;
    for (int k : {11, 14, 17, 20}) x[k] = 120.0;
    const double t = 0.004;

    enum class Change { None, Time, State, Parameter };
    struct Case {
        const char* what;
        Change change;
    };
    const Case cases[] = {{"nothing set", Change::None},
                          {"time set", Change::Time},
                          {"state set", Change::State},
                          {"parameter set", Change::Parameter}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::array<double, kX> moved = x;
        if (k.change == Change::State) moved[4] = 0.25;
        const double movedTime = k.change == Change::Time ? t + 0.003 : t;
        auto applyChange = [&](fmi2Component c) {
            if (k.change == Change::Time) {
                ASSERT_EQ(fmi().SetTime(c, movedTime), fmi2OK);
            }
            if (k.change == Change::State) {
                ASSERT_EQ(fmi().SetContinuousStates(c, moved.data(), kX), fmi2OK);
            }
            if (k.change == Change::Parameter) {
                const double m = 0.9;
                ASSERT_EQ(fmi().SetReal(c, &pointMass, 1, &m), fmi2OK);
            }
        };
        // Derivatives at x, then the change, then indicators and derivatives.
        fmi2Component served = instance();
        ASSERT_EQ(fmi().SetTime(served, t), fmi2OK);
        ASSERT_EQ(fmi().SetContinuousStates(served, x.data(), kX), fmi2OK);
        std::array<double, kX> before{}, dServed{}, dFresh{};
        std::array<double, kZ> zServed{}, zFresh{};
        ASSERT_EQ(fmi().GetDerivatives(served, before.data(), kX), fmi2OK);
        applyChange(served);
        double angleServed = 0.0, angleFresh = 0.0;
        ASSERT_EQ(fmi().GetEventIndicators(served, zServed.data(), kZ), fmi2OK);
        ASSERT_EQ(fmi().GetDerivatives(served, dServed.data(), kX), fmi2OK);
        ASSERT_EQ(fmi().GetReal(served, &angle, 1, &angleServed), fmi2OK);
        // The same point evaluated afresh by the indicators.
        fmi2Component fresh = instance();
        if (k.change == Change::Parameter) applyChange(fresh);
        ASSERT_EQ(fmi().SetTime(fresh, movedTime), fmi2OK);
        ASSERT_EQ(fmi().SetContinuousStates(fresh, moved.data(), kX), fmi2OK);
        ASSERT_EQ(fmi().GetEventIndicators(fresh, zFresh.data(), kZ), fmi2OK);
        ASSERT_EQ(fmi().GetDerivatives(fresh, dFresh.data(), kX), fmi2OK);
        ASSERT_EQ(fmi().GetReal(fresh, &angle, 1, &angleFresh), fmi2OK);
        fmi().FreeInstance(served);
        fmi().FreeInstance(fresh);

        for (int i = 0; i < kZ; ++i) EXPECT_EQ(bits(zServed[i]), bits(zFresh[i])) << i;
        for (int i = 0; i < kX; ++i) EXPECT_EQ(bits(dServed[i]), bits(dFresh[i])) << i;
        EXPECT_EQ(bits(angleServed), bits(angleFresh));
        // A change that moves the dynamics shows in the derivatives.
        if (k.change == Change::None) {
            for (int i = 0; i < kX; ++i) EXPECT_EQ(bits(dServed[i]), bits(before[i])) << i;
        } else if (k.change != Change::Time) {
            EXPECT_NE(dServed[3], before[3]);
        }
    }
}

}  // namespace
