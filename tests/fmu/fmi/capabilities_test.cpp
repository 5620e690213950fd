// What the model descriptions of the built FMUs claim, checked as a host
// relies on it: each capability declared true is read from the description
// and then used through the exported functions of the loaded library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fmu/host/fmi_host.hpp"

namespace {

using fmitest::FmiFunctions;
using fmitest::FmuLibrary;
using fmitest::RecordingLogger;

struct Fmu {
    const char* name;
    const char* library;
    const char* guid;
    const char* description;
};

void PrintTo(const Fmu& fmu, std::ostream* os) { *os << fmu.name; }

const Fmu kOscillator{"oscillator", OSCILLATOR_SO, OSCILLATOR_GUID, OSCILLATOR_XML};
const Fmu kDrone{"altivex", ALTIVEX_SO, ALTIVEX_GUID, ALTIVEX_XML};
const Fmu kFmus[] = {kOscillator, kDrone};

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a capability attribute of the ModelExchange or CoSimulation
// element, "" when the element leaves it to its default.
std::string claim(const Fmu& fmu, const std::string& interface, const std::string& attribute) {
    const std::string xml = readText(fmu.description);
    std::smatch element;
    if (!std::regex_search(xml, element, std::regex("<" + interface + "\\b([^>]*)>"))) return "";
    const std::string attributes = element[1];
    std::smatch value;
    if (!std::regex_search(attributes, value, std::regex("\\b" + attribute + "=\"([^\"]*)\""))) return "";
    return value[1];
}

// Value references by variable name, from the model description.
std::map<std::string, fmi2ValueReference> references(const Fmu& fmu) {
    const std::string xml = readText(fmu.description);
    static const std::regex scalar(R"re(<ScalarVariable name="([^"]*)" valueReference="([0-9]+)")re");
    std::map<std::string, fmi2ValueReference> refs;
    for (std::sregex_iterator it(xml.begin(), xml.end(), scalar), end; it != end; ++it)
        refs[(*it)[1]] = static_cast<fmi2ValueReference>(std::stoul((*it)[2]));
    return refs;
}

// The hover set points of the drone: it holds its start position.
const char* const kDroneSetPoints[] = {"setPoint.x", "setPoint.z", "setPoint.y"};
constexpr double kDroneHover[] = {0.25, 0.0, 0.25};

class Claims : public ::testing::TestWithParam<Fmu> {
protected:
    void SetUp() override {
        library_ = std::make_unique<FmuLibrary>(GetParam().library);
        ASSERT_TRUE(library_->ok()) << library_->error();
        refs_ = references(GetParam());
    }
    void TearDown() override {
        for (fmi2Component c : instances_) fmi().FreeInstance(c);
    }
    const FmiFunctions& fmi() const { return library_->fmi(); }
    fmi2ValueReference ref(const std::string& name) const {
        const auto it = refs_.find(name);
        EXPECT_NE(it, refs_.end()) << name;
        return it == refs_.end() ? 0 : it->second;
    }
    // An instance past initialisation at time 0 (model exchange: in
    // continuous-time mode after the first event iteration), the drone at
    // its hover set points; parameters set by name first.
    fmi2Component start(fmi2Type type, double tolerance, bool stopTimeDefined = false, double stopTime = 0.0,
                        int loggingOn = 0, const std::map<std::string, double>& parameters = {}) {
        fmi2Component c = fmi().Instantiate(GetParam().name, type, GetParam().guid, nullptr, &callbacks_, fmi2False,
                                            loggingOn);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        instances_.push_back(c);
        for (const auto& [name, value] : parameters) {
            const fmi2ValueReference vr = ref(name);
            EXPECT_EQ(fmi().SetReal(c, &vr, 1, &value), fmi2OK) << name;
        }
        if (std::string(GetParam().name) == kDrone.name)
            for (int k = 0; k < 3; ++k) {
                const fmi2ValueReference vr = ref(kDroneSetPoints[k]);
                EXPECT_EQ(fmi().SetReal(c, &vr, 1, &kDroneHover[k]), fmi2OK);
            }
        // Model exchange leaves the tolerance to the host's integrator.
        EXPECT_EQ(fmi().SetupExperiment(c, type == fmi2CoSimulation, tolerance, 0.0, stopTimeDefined, stopTime),
                  fmi2OK);
        EXPECT_EQ(fmi().EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmi().ExitInitializationMode(c), fmi2OK);
        if (type == fmi2ModelExchange) {
            fmi2EventInfo info{};
            info.newDiscreteStatesNeeded = fmi2True;
            while (info.newDiscreteStatesNeeded) EXPECT_EQ(fmi().NewDiscreteStates(c, &info), fmi2OK);
            EXPECT_EQ(fmi().EnterContinuousTimeMode(c), fmi2OK);
        }
        return c;
    }
    std::vector<double> read(fmi2Component c, const std::vector<fmi2ValueReference>& vr) const {
        std::vector<double> v(vr.size());
        EXPECT_EQ(fmi().GetReal(c, vr.data(), vr.size(), v.data()), fmi2OK);
        return v;
    }
    // Everything logged above fmi2OK.
    std::vector<std::string> problems() const {
        std::vector<std::string> out;
        for (const auto& r : logger_.records())
            if (r.status != fmi2OK) out.push_back(std::to_string(r.status) + ": " + r.message);
        return out;
    }

    std::unique_ptr<FmuLibrary> library_;
    std::map<std::string, fmi2ValueReference> refs_;
    RecordingLogger logger_;
    fmi2CallbackFunctions callbacks_ = fmitest::makeCallbacks(&logger_);
    std::vector<fmi2Component> instances_;
};

// The states and outputs a run is compared by.
std::vector<std::string> watched(const Fmu& fmu) {
    if (std::string(fmu.name) == kOscillator.name) return {"x", "v", "y"};
    return {"position.x", "position.y", "position.z"};
}

// Steps of ever-changing size, the last one cut to end exactly on the stop
// time, reach it exactly and agree with a run of equal steps to it.
TEST_P(Claims, VariableCommunicationStepsLandOnTheStopTime) {
    ASSERT_EQ(claim(GetParam(), "CoSimulation", "canHandleVariableCommunicationStepSize"), "true");
    constexpr double kStop = 0.5;
    const double steps[] = {0.013, 0.0007, 0.031, 0.01, 0.0049, 1e-9, 0.02};
    std::vector<fmi2ValueReference> vr;
    for (const std::string& name : watched(GetParam())) vr.push_back(ref(name));

    fmi2Component varied = start(fmi2CoSimulation, 1e-8, true, kStop);
    ASSERT_NE(varied, nullptr);
    double t = 0.0;
    for (int k = 0; t < kStop; ++k) {
        const double h = std::min(steps[k % std::size(steps)], kStop - t);
        ASSERT_EQ(fmi().DoStep(varied, t, h, fmi2True), fmi2OK) << "at " << t << ", step " << h;
        t += h;
    }
    fmi2Real last = -1.0;
    ASSERT_EQ(fmi().GetRealStatus(varied, fmi2LastSuccessfulTime, &last), fmi2OK);
    EXPECT_EQ(last, kStop);

    fmi2Component equal = start(fmi2CoSimulation, 1e-8, true, kStop);
    ASSERT_NE(equal, nullptr);
    for (int k = 0; k < 50; ++k) ASSERT_EQ(fmi().DoStep(equal, k * 0.01, 0.01, fmi2True), fmi2OK);
    const std::vector<double> a = read(varied, vr), b = read(equal, vr);
    for (std::size_t i = 0; i < vr.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << watched(GetParam())[i];
    if (std::string(GetParam().name) == kOscillator.name) {
        EXPECT_NEAR(a[0], std::cos(2.0 * kStop), 1e-6);
    }
    EXPECT_TRUE(problems().empty()) << problems().front();
}

// A state taken mid-run, set again and serialised into a second instance,
// repeats the run from it bit for bit, in both interfaces. Model exchange
// goes on from it as the run that went on; co-simulation restarts its
// solver there, so within the tolerance of that run.
TEST_P(Claims, FmuStatesRepeatTheRunFromThem) {
    for (const char* interface : {"ModelExchange", "CoSimulation"}) {
        SCOPED_TRACE(interface);
        ASSERT_EQ(claim(GetParam(), interface, "canGetAndSetFMUstate"), "true");
        ASSERT_EQ(claim(GetParam(), interface, "canSerializeFMUstate"), "true");
    }
    std::vector<fmi2ValueReference> vr;
    for (const std::string& name : watched(GetParam())) vr.push_back(ref(name));
    constexpr double kStep = 0.01;
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        SCOPED_TRACE(type == fmi2ModelExchange ? "model exchange" : "co-simulation");
        // Steps of 0.01 from step k to step n; model exchange by explicit
        // Euler steps, each ending at a sample instant with an event
        // iteration. The watched values after each step.
        const auto run = [&](fmi2Component c, int k, int n) {
            std::vector<double> seen;
            for (; k < n; ++k) {
                if (type == fmi2CoSimulation) {
                    EXPECT_EQ(fmi().DoStep(c, k * kStep, kStep, fmi2True), fmi2OK);
                } else {
                    const size_t nx = std::string(GetParam().name) == kDrone.name ? 24 : 2;
                    std::vector<double> x(nx), dx(nx);
                    EXPECT_EQ(fmi().GetContinuousStates(c, x.data(), nx), fmi2OK);
                    EXPECT_EQ(fmi().GetDerivatives(c, dx.data(), nx), fmi2OK);
                    for (size_t i = 0; i < nx; ++i) x[i] += kStep * dx[i];
                    EXPECT_EQ(fmi().SetTime(c, (k + 1) * kStep), fmi2OK);
                    EXPECT_EQ(fmi().SetContinuousStates(c, x.data(), nx), fmi2OK);
                    fmi2Boolean enter = fmi2False, terminate = fmi2False;
                    EXPECT_EQ(fmi().CompletedIntegratorStep(c, fmi2True, &enter, &terminate), fmi2OK);
                    EXPECT_EQ(fmi().EnterEventMode(c), fmi2OK);
                    fmi2EventInfo info{};
                    info.newDiscreteStatesNeeded = fmi2True;
                    while (info.newDiscreteStatesNeeded) EXPECT_EQ(fmi().NewDiscreteStates(c, &info), fmi2OK);
                    EXPECT_EQ(fmi().EnterContinuousTimeMode(c), fmi2OK);
                }
                for (double v : read(c, vr)) seen.push_back(v);
            }
            return seen;
        };
        fmi2Component first = start(type, 1e-6);
        ASSERT_NE(first, nullptr);
        run(first, 0, 20);
        fmi2FMUstate state = nullptr;
        ASSERT_EQ(fmi().GetFMUstate(first, &state), fmi2OK);
        const std::vector<double> onwards = run(first, 20, 40);
        ASSERT_EQ(fmi().SetFMUstate(first, state), fmi2OK);
        const std::vector<double> fromState = run(first, 20, 40);
        ASSERT_EQ(fromState.size(), onwards.size());
        if (type == fmi2ModelExchange) {
            EXPECT_EQ(fromState, onwards);
        } else {
            for (std::size_t i = 0; i < onwards.size(); ++i) EXPECT_NEAR(fromState[i], onwards[i], 1e-5) << i;
        }
        ASSERT_EQ(fmi().SetFMUstate(first, state), fmi2OK);
        EXPECT_EQ(run(first, 20, 40), fromState);
        size_t size = 0;
        ASSERT_EQ(fmi().SerializedFMUstateSize(first, state, &size), fmi2OK);
        std::vector<fmi2Byte> image(size);
        ASSERT_EQ(fmi().SerializeFMUstate(first, state, image.data(), size), fmi2OK);
        ASSERT_EQ(fmi().FreeFMUstate(first, &state), fmi2OK);

        fmi2Component second = start(type, 1e-6);
        ASSERT_NE(second, nullptr);
        fmi2FMUstate copy = nullptr;
        ASSERT_EQ(fmi().DeSerializeFMUstate(second, image.data(), size, &copy), fmi2OK);
        ASSERT_EQ(fmi().SetFMUstate(second, copy), fmi2OK);
        ASSERT_EQ(fmi().FreeFMUstate(second, &copy), fmi2OK);
        EXPECT_EQ(run(second, 20, 40), fromState);
    }
    EXPECT_TRUE(problems().empty()) << problems().front();
}

// A host that adds up its steps of 0.01 s meets step ends a rounding error
// beside the sample instants; a run to 1 s logs nothing above fmi2OK, and
// the solver sets its times without the host's fmi2SetTime.
TEST_P(Claims, AnOrdinaryCoSimulationRunIsQuiet) {
    fmi2Component c = start(fmi2CoSimulation, 1e-6, false, 0.0, fmi2True);
    ASSERT_NE(c, nullptr);
    logger_.clear();
    double t = 0.0;
    for (int k = 0; k < 100; ++k, t += 0.01) ASSERT_EQ(fmi().DoStep(c, t, 0.01, fmi2True), fmi2OK) << t;
    ASSERT_NE(t, 1.0) << "the steps add up to 1 only within rounding";
    EXPECT_TRUE(problems().empty()) << problems().front();
    int steps = 0;
    for (const auto& r : logger_.records()) {
        steps += r.message == "fmi2DoStep";
        EXPECT_NE(r.message.rfind("fmi2SetTime", 0), 0u) << r.message;
    }
    EXPECT_EQ(steps, 100) << "logging is on";
}

INSTANTIATE_TEST_SUITE_P(Fmus, Claims, ::testing::ValuesIn(kFmus),
                         [](const ::testing::TestParamInfo<Fmu>& info) { return std::string(info.param.name); });

class OscillatorClaims : public Claims {};

// x'' = -omega^2 x - 2 zeta omega v + u, y = x: each unit seed on x, v and u
// gives one column of the matrix [0 1 0; -omega^2 -2 zeta omega 1; 1 0 0]
// in both interfaces, the knowns keep their values, and a co-simulation
// that asked for a directional derivative between two steps goes on as one
// that did not.
TEST_P(OscillatorClaims, DirectionalDerivativesAreTheModelsMatrix) {
    const double omega = 3.0, zeta = 0.1;
    const double expected[3][3] = {{0.0, 1.0, 0.0}, {-omega * omega, -2.0 * zeta * omega, 1.0}, {1.0, 0.0, 0.0}};
    const fmi2ValueReference knowns[] = {ref("x"), ref("v"), ref("u")};
    const fmi2ValueReference unknowns[] = {ref("der(x)"), ref("der(v)"), ref("y")};
    const fmi2ValueReference parameters[] = {ref("omega"), ref("zeta")};
    const double values[] = {omega, zeta};
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        const char* interface = type == fmi2ModelExchange ? "ModelExchange" : "CoSimulation";
        SCOPED_TRACE(interface);
        ASSERT_EQ(claim(GetParam(), interface, "providesDirectionalDerivative"), "true");
        // Two instances run alike; only the first is asked for derivatives.
        fmi2Component c[2];
        for (fmi2Component& i : c) {
            i = fmi().Instantiate("osc", type, GetParam().guid, nullptr, &callbacks_, fmi2False, fmi2False);
            ASSERT_NE(i, nullptr);
            instances_.push_back(i);
            ASSERT_EQ(fmi().SetReal(i, parameters, 2, values), fmi2OK);
            ASSERT_EQ(fmi().SetupExperiment(i, type == fmi2CoSimulation, 1e-8, 0.0, fmi2False, 0.0), fmi2OK);
            ASSERT_EQ(fmi().EnterInitializationMode(i), fmi2OK);
            ASSERT_EQ(fmi().ExitInitializationMode(i), fmi2OK);
            if (type == fmi2ModelExchange) {
                fmi2EventInfo info{};
                info.newDiscreteStatesNeeded = fmi2True;
                while (info.newDiscreteStatesNeeded) ASSERT_EQ(fmi().NewDiscreteStates(i, &info), fmi2OK);
                ASSERT_EQ(fmi().EnterContinuousTimeMode(i), fmi2OK);
            } else {
                // To a time between two samples of the model's clock.
                for (int k = 0; k < 7; ++k) ASSERT_EQ(fmi().DoStep(i, k * 0.005, 0.005, fmi2True), fmi2OK);
            }
        }
        const std::vector<double> before = read(c[0], {knowns[0], knowns[1], knowns[2]});
        for (int column = 0; column < 3; ++column) {
            double seed[3] = {0.0, 0.0, 0.0};
            seed[column] = 1.0;
            double result[3] = {9.0, 9.0, 9.0};
            ASSERT_EQ(fmi().GetDirectionalDerivative(c[0], unknowns, 3, knowns, 3, seed, result), fmi2OK);
            for (int row = 0; row < 3; ++row) EXPECT_NEAR(result[row], expected[row][column], 1e-8) << row << column;
        }
        EXPECT_EQ(read(c[0], {knowns[0], knowns[1], knowns[2]}), before);
        if (type == fmi2CoSimulation) {
            for (int k = 7; k < 60; ++k)
                for (fmi2Component i : c) ASSERT_EQ(fmi().DoStep(i, k * 0.005, 0.005, fmi2True), fmi2OK);
            EXPECT_EQ(read(c[0], {knowns[0], knowns[1]}), read(c[1], {knowns[0], knowns[1]}));
        }
    }
    EXPECT_TRUE(problems().empty()) << problems().front();
}

// With u = a + b (t - t0) over one step of 0.5 s, through 50 samples and
// the first zero of x (with omega = 20 x leaves the band of its relation
// x > 0 between two samples: an event inside the integration, at pi / 40),
// the oscillator x'' = -omega^2 x + u ends where the analytic solution does.
TEST_P(OscillatorClaims, InputDerivativesActOverTheWholeStep) {
    ASSERT_EQ(claim(GetParam(), "CoSimulation", "canInterpolateInputs"), "true");
    const double omega = 20.0, a = 0.5, b = 2.0, t0 = 0.05, h = 0.5;
    fmi2Component c = start(fmi2CoSimulation, 1e-10, false, 0.0, fmi2False, {{"omega", omega}});
    ASSERT_NE(c, nullptr);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(fmi().DoStep(c, k * 0.01, 0.01, fmi2True), fmi2OK);
    const std::vector<double> at = read(c, {ref("x"), ref("v")});
    ASSERT_GT(at[0], 0.0);
    const fmi2ValueReference u = ref("u");
    const fmi2Integer order = 1;
    ASSERT_EQ(fmi().SetReal(c, &u, 1, &a), fmi2OK);
    ASSERT_EQ(fmi().SetRealInputDerivatives(c, &u, 1, &order, &b), fmi2OK);
    ASSERT_EQ(fmi().DoStep(c, t0, h, fmi2True), fmi2OK);
    // x = (a + b s) / omega^2 + C cos(omega s) + D sin(omega s), s = t - t0.
    const double w2 = omega * omega;
    const double C = at[0] - a / w2, D = (at[1] - b / w2) / omega;
    const double x = (a + b * h) / w2 + C * std::cos(omega * h) + D * std::sin(omega * h);
    const double v = b / w2 - C * omega * std::sin(omega * h) + D * omega * std::cos(omega * h);
    const std::vector<double> end = read(c, {ref("x"), ref("v"), u});
    EXPECT_NEAR(end[0], x, 1e-7);
    EXPECT_NEAR(end[1], v, 1e-6);
    EXPECT_DOUBLE_EQ(end[2], a + b * h);
    EXPECT_TRUE(problems().empty()) << problems().front();
}

// The first output derivative after each step of a host that adds up its
// steps of 0.01 s is the slope of y = cos 2t over the last integration:
// within h max|y''| of y'(t), also after the steps whose end lies a
// rounding error beside a sample instant.
TEST_P(OscillatorClaims, OutputDerivativesFollowTheOutput) {
    ASSERT_EQ(claim(GetParam(), "CoSimulation", "maxOutputDerivativeOrder"), "1");
    fmi2Component c = start(fmi2CoSimulation, 1e-10);
    ASSERT_NE(c, nullptr);
    const fmi2ValueReference y = ref("y");
    const fmi2Integer order = 1;
    constexpr double h = 0.01, omega = 2.0;
    double t = 0.0;
    for (int k = 0; k < 100; ++k) {
        ASSERT_EQ(fmi().DoStep(c, t, h, fmi2True), fmi2OK);
        t += h;
        double slope = 0.0;
        ASSERT_EQ(fmi().GetRealOutputDerivatives(c, &y, 1, &order, &slope), fmi2OK);
        EXPECT_NEAR(slope, -omega * std::sin(omega * t), h * omega * omega) << "t = " << t;
    }
    EXPECT_TRUE(problems().empty()) << problems().front();
}

INSTANTIATE_TEST_SUITE_P(Oscillator, OscillatorClaims, ::testing::Values(kOscillator),
                         [](const ::testing::TestParamInfo<Fmu>&) { return std::string("oscillator"); });

class DroneClaims : public Claims {};

// The drone's directional derivative of its 24 state derivatives along a
// seed over its states agrees with central differences the host forms
// itself from fmi2GetDerivatives (model exchange), and co-simulation gives
// the same at the same point.
TEST_P(DroneClaims, DirectionalDerivativesAgreeWithTheHostsDifferences) {
    constexpr size_t nx = 24;
    std::vector<fmi2ValueReference> states, derivatives;
    for (const auto& [name, vr] : refs_)
        if ((vr >> 24 & 0xf) == 2) states.push_back(vr);
    ASSERT_EQ(states.size(), nx);
    std::sort(states.begin(), states.end());
    for (fmi2ValueReference s : states) derivatives.push_back((2u << 28) | (3u << 24) | (s & 0xffffff));
    std::vector<double> seed(nx);
    for (size_t i = 0; i < nx; ++i) seed[i] = std::sin(1.0 + 7.0 * static_cast<double>(i));

    std::vector<double> result[2];
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        const char* interface = type == fmi2ModelExchange ? "ModelExchange" : "CoSimulation";
        ASSERT_EQ(claim(GetParam(), interface, "providesDirectionalDerivative"), "true") << interface;
        fmi2Component c = start(type, 1e-6);
        ASSERT_NE(c, nullptr);
        std::vector<double>& r = result[type == fmi2CoSimulation];
        r.assign(nx, 0.0);
        ASSERT_EQ(fmi().GetDirectionalDerivative(c, derivatives.data(), nx, states.data(), nx, seed.data(), r.data()),
                  fmi2OK)
            << interface;
        if (type != fmi2ModelExchange) continue;
        std::vector<double> x(nx), plus(nx), minus(nx), at(nx);
        ASSERT_EQ(fmi().GetContinuousStates(c, x.data(), nx), fmi2OK);
        const double step = 1e-6;
        for (int side : {1, -1}) {
            for (size_t i = 0; i < nx; ++i) at[i] = x[i] + side * step * seed[i];
            ASSERT_EQ(fmi().SetContinuousStates(c, at.data(), nx), fmi2OK);
            ASSERT_EQ(fmi().GetDerivatives(c, (side > 0 ? plus : minus).data(), nx), fmi2OK);
        }
        for (size_t i = 0; i < nx; ++i) {
            const double difference = (plus[i] - minus[i]) / (2.0 * step);
            EXPECT_NEAR(r[i], difference, 1e-5 * (1.0 + std::fabs(difference))) << i;
        }
    }
    for (size_t i = 0; i < nx; ++i) EXPECT_NEAR(result[1][i], result[0][i], 1e-7 * (1.0 + std::fabs(result[0][i]))) << i;
    EXPECT_TRUE(problems().empty()) << problems().front();
}

INSTANTIATE_TEST_SUITE_P(Drone, DroneClaims, ::testing::Values(kDrone),
                         [](const ::testing::TestParamInfo<Fmu>&) { return std::string("altivex"); });

}  // namespace
