// Every integration method through the real driver and the stand-alone
// program: one row per method number. Each row runs a program with the
// method set in its input file, reads the result file back with the
// independent reader, compares the end values with the harness's run of the
// same method routine on the same problem (and with a tight harness
// solution), and checks the statistics the log reports against the result
// file and the method.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/control/method_table.hpp"
#include "runtime/dae/dassl/dassl_driver.hpp"
#include "runtime/dae/idassl/idassl.hpp"
#include "runtime/dae/mexx/mexx.hpp"
#include "runtime/dae/odassl/odassl_driver.hpp"
#include "runtime/ode/deabm/deabm.hpp"
#include "runtime/ode/dopri/dopri.hpp"
#include "runtime/ode/grk4t/grk4t.hpp"
#include "runtime/ode/lsode/lsode.hpp"
#include "runtime/ode/lsodar/lsodar.hpp"
#include "tests/runtime/control/standalone_fixture.hpp"
#include "tests/runtime/integrators/harness.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

using namespace standalone;

constexpr double kStopTime = 2.0;
constexpr double kTolerance = 1e-8;
constexpr double kFixedStep = 0.001;

struct MethodCase {
    krt::MethodId method;
    const char* program;
    const char* modelName;
    // The routine as the harness calls it; none while the method is not
    // part of this build.
    std::optional<harness::MethodEntry> routine;
    int maxOrder;     // the highest order the method may report
    double agreement; // |stand-alone - harness| <= agreement * (1 + |value|)
};

std::vector<MethodCase> cases() {
    using harness::fixedStepEntry;
    return {
        {krt::kMethodDeabm, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodDeabm, krt::RPDOA1}, 12, 1e-6},
        {krt::kMethodLsode1, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodLsode1, &krt::RPDOB1}, 12, 1e-6},
        {krt::kMethodLsode2, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodLsode2, &krt::RPDOB1}, 5, 1e-6},
        {krt::kMethodLsodar, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodLsodar, &krt::RPDOC1}, 12, 1e-6},
        {krt::kMethodDopri5, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodDopri5, krt::RPDOL1}, 5, 1e-6},
        {krt::kMethodDopri8, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodDopri8, krt::RPDOM1}, 8, 1e-6},
        {krt::kMethodGrk4t, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodGrk4t, krt::RPDOR1}, 4, 1e-6},
        {krt::kMethodDassl, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodDassl, krt::RPDAA1}, 5, 1e-6},
        {krt::kMethodOdassl, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodOdassl, krt::RPDAC1}, 5, 1e-6},
        {krt::kMethodMexx, "vdp_sim", "VanDerPol", harness::MethodEntry{krt::kMethodMexx, &krt::mexx_}, 24, 1e-6},
        {krt::kMethodEuler, "vdp_sim", "VanDerPol", fixedStepEntry(krt::kMethodEuler), 1, 1e-9},
        {krt::kMethodRkfix2, "vdp_sim", "VanDerPol", fixedStepEntry(krt::kMethodRkfix2), 2, 1e-9},
        {krt::kMethodRkfix3, "vdp_sim", "VanDerPol", fixedStepEntry(krt::kMethodRkfix3), 3, 1e-9},
        {krt::kMethodRkfix4, "vdp_sim", "VanDerPol", fixedStepEntry(krt::kMethodRkfix4), 4, 1e-9},
        {krt::kMethodIdassl, "inline_vdp_sim", "InlineVanDerPol", harness::MethodEntry{krt::kMethodIdassl, krt::idassl_},
         5, 1e-6},
    };
}

bool fixedStep(krt::MethodId method) { return krt::methodRow(method).family == krt::MethodFamily::FixedStep; }

// The integer after "<label>" and its colon in the log; -1 when absent.
long statistic(const std::string& log, const std::string& label) {
    const std::size_t at = log.find("   " + label);
    if (at == std::string::npos) return -1;
    const std::size_t colon = log.find(':', at);
    return colon == std::string::npos ? -1 : std::strtol(log.c_str() + colon + 1, nullptr, 10);
}

// Van der Pol with mu = 1 to the stop time, as the programs' models define it.
harness::Problem vanDerPol() {
    harness::Problem p = harness::libraryProblem("vdp1");
    p.tEnd = kStopTime;
    return p;
}

class AllMethods : public StandaloneMain {
protected:
    // Sets the values (column 2) of initial-value rows of "dsin.txt" by the
    // variable's name, as a user edits them.
    void setInitialValues(const std::map<std::string, std::string>& values) {
        std::istringstream in(readFile(dir_ / "dsin.txt"));
        std::string out, line;
        int done = 0;
        while (std::getline(in, line)) {
            for (const auto& [name, value] : values) {
                const std::string tail = "   # " + name;
                if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
                    continue;
                std::istringstream words(line);
                std::string type, old;
                words >> type >> old;
                const size_t at = line.find(old, line.find(type) + type.size());
                line.replace(at, old.size(), value);
                ++done;
            }
            out += line + "\n";
        }
        EXPECT_EQ(done, int(values.size()));
        writeFile(dir_ / "dsin.txt", out);
    }

    // The time of the log's "Integration terminated before reaching" line; NaN
    // without one.
    static double terminationTime(const std::string& log) {
        const std::string mark = "\nIntegration terminated before reaching \"StopTime\" at T = ";
        const size_t at = log.find(mark);
        return at == std::string::npos ? std::nan("") : std::strtod(log.c_str() + at + mark.size(), nullptr);
    }

    // A run that ended failed between tFirst and tLast: the log's last word,
    // "failure." and no "success.".
    void expectFailedBetween(const std::string& text, const std::string& modelName, double tFirst, double tLast) {
        EXPECT_TRUE(contains(text, "\nERROR: The simulation of " + modelName + " FAILED\n")) << text;
        EXPECT_FALSE(contains(text, "SUCCESSFUL")) << text;
        const double end = terminationTime(text);
        EXPECT_GE(end, tFirst) << text;
        EXPECT_LE(end, tLast) << text;
        EXPECT_EQ(readFile(dir_ / "failure."), "Failed\n\n");
        EXPECT_FALSE(exists("success."));
    }
};

TEST_F(AllMethods, EveryMethodRunsThroughTheProgramLikeTheHarness) {
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    const harness::Problem problem = vanDerPol();
    // A tight solution of the same problem.
    harness::Session tightSession(problem);
    harness::RunOptions tightOptions;
    tightOptions.rtol = 1e-12;
    const harness::RunResult tight =
        harness::run(tightSession, {krt::kMethodDopri8, krt::RPDOM1}, {problem.tEnd}, tightOptions);
    ASSERT_TRUE(tight.completed);

    for (const MethodCase& c : cases()) {
        const krt::MethodRow& row = krt::methodRow(c.method);
        SCOPED_TRACE("method " + std::to_string(int(c.method)));
        ASSERT_EQ(row.id, c.method);
        ASSERT_TRUE(c.routine) << "every method needs its routine in its row";
        const bool fixed = fixedStep(c.method);

        std::error_code ignored;
        for (const char* file : {"dsin.txt", "dsres.mat", "dslog.txt"}) std::filesystem::remove(dir_ / file, ignored);
        ASSERT_EQ(run(c.program, "-i"), 0) << readFile(dir_ / "out.txt");
        std::map<std::string, std::string> values = {{"StopTime", "2"},
                                                     {"Increment", "0.01"},
                                                     {"Algorithm", std::to_string(int(c.method))},
                                                     {"Tolerance", "1e-08"},
                                                     {"lprec", "1"}};  // results in double
        if (fixed) values["MaxFixedStep"] = "0.001";
        editInput(values);
        ASSERT_EQ(run(c.program, "-s"), 0) << log();
        const std::string text = log();
        std::string name = row.name;
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_TRUE(contains(text, "using integration method " + name + "\n")) << text;
        EXPECT_TRUE(contains(text, std::string("\nSUCCESSFUL simulation of ") + c.modelName + "\n")) << text;

        // The end values against the harness's run of the same routine.
        harness::Session session(problem);
        harness::RunOptions o;
        o.rtol = kTolerance;
        if (fixed) o.fixedStep = kFixedStep;
        const harness::RunResult reference = harness::run(session, *c.routine, {problem.tEnd}, o);
        ASSERT_TRUE(reference.completed) << session.printed();
        const auto signals = this->signals("dsres.mat", "Time x1 x2");
        ASSERT_EQ(signals.count("x1"), 1u);
        ASSERT_EQ(signals.count("x2"), 1u);
        ASSERT_FALSE(signals.at("Time").empty());
        EXPECT_DOUBLE_EQ(signals.at("Time").back(), kStopTime);
        const double end[2] = {signals.at("x1").back(), signals.at("x2").back()};
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(end[i], reference.y[std::size_t(i)], c.agreement * (1.0 + std::fabs(reference.y[i])))
                << "x" << i + 1;
            const double accuracy = fixed ? 0.05 : 1e-5;
            EXPECT_NEAR(end[i], tight.y[std::size_t(i)], accuracy * (1.0 + std::fabs(tight.y[i]))) << "x" << i + 1;
        }

        // The statistics of the log against the result file and the method.
        const long points = statistic(text, "Number of result points");
        EXPECT_EQ(points, long(signals.at("Time").size()));
        EXPECT_EQ(statistic(text, "Number of grid points"), 201);
        const long steps = statistic(text, "Number of accepted steps");
        const long order = statistic(text, "Maximum integration order");
        if (fixed) {
            EXPECT_EQ(steps, std::lround(kStopTime / kFixedStep));
            EXPECT_EQ(order, c.maxOrder);
        } else {
            // The output grid changes the steps somewhat, never by much.
            EXPECT_GE(steps, reference.steps / 2);
            EXPECT_LE(steps, 3 * reference.steps + 200);
            EXPECT_GE(order, 1);
            EXPECT_LE(order, c.maxOrder);
        }
        EXPECT_GT(statistic(text, "Number of f-evaluations (dynamics)"), 0);
        EXPECT_EQ(statistic(text, "Number of step events"), 0);
    }
}

// A derivative that is not finite ends the run as failed with every method:
// from the first evaluation on (the run ends where it starts) and from
// t = 0.305 on, inside an output interval (the run ends there, a fixed-step
// method at a grid point beside it); and Van der Pol from x1 = 1e155, whose
// x2' = mu (1 - x1^2) x2 - x1 is NaN at once, under DEABM from 0 and from 1.
// A run still going after 20 s is stopped, so that a method that retries
// for ever fails its case instead of blocking the suite.
TEST_F(AllMethods, EveryMethodFailsOnADerivativeThatIsNotFinite) {
    struct Case {
        const char* program;
        const char* modelName;
        int method;
        std::map<std::string, std::string> experiment;
        std::map<std::string, std::string> values;  // initial values
        double tFirst, tLast;                          // where the run ends
        const char* message;                           // a part of the method's error message
    };
    // DEABM's local error test cannot be satisfied; the Nordsieck methods
    // give the step up when its retries no longer move T.
    const auto messageOf = [](int m) -> const char* {
        if (m == krt::kMethodDeabm) return "the local error test cannot be satisfied";
        if (m == krt::kMethodLsode1 || m == krt::kMethodLsode2 || m == krt::kMethodLsodar)
            return "the corrector could not converge";
        return "";
    };
    std::vector<Case> cases;
    for (int m = 1; m <= krt::kMethodCount; ++m) {
        const bool inlineModel = m == krt::kMethodIdassl;
        const char* program = inlineModel ? "inline_nan_vdp_sim" : "nan_vdp_sim";
        const char* name = inlineModel ? "InlineNanVanDerPol" : "NanVanDerPol";
        cases.push_back({program, name, m, {{"StopTime", "1"}}, {{"tNaN", "0"}}, 0.0, 0.0, messageOf(m)});
        cases.push_back({program, name, m, {{"StopTime", "1"}}, {{"tNaN", "0.305"}}, 0.29, 0.31, messageOf(m)});
    }
    const char* deabm = messageOf(krt::kMethodDeabm);
    cases.push_back(
        {"vdp_sim", "VanDerPol", krt::kMethodDeabm, {{"StopTime", "1"}}, {{"x1", "1e155"}}, 0.0, 0.0, deabm});
    cases.push_back({"vdp_sim", "VanDerPol", krt::kMethodDeabm, {{"StartTime", "1"}, {"StopTime", "2"}},
                     {{"x1", "1e155"}}, 1.0, 1.0, deabm});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " method " + std::to_string(c.method) + " " +
                     c.values.begin()->first + " = " + c.values.begin()->second);
        std::error_code ignored;
        for (const char* file : {"dsin.txt", "dsres.mat", "dslog.txt", "success.", "failure."})
            std::filesystem::remove(dir_ / file, ignored);
        ASSERT_EQ(run(c.program, "-i"), 0) << readFile(dir_ / "out.txt");
        std::map<std::string, std::string> experiment = c.experiment;
        experiment["Algorithm"] = std::to_string(c.method);
        experiment["lprec"] = "1";
        editInput(experiment);
        setInitialValues(c.values);

        EXPECT_EQ(run(c.program, "-s", false, 20), 1) << "124: still running after 20 s\n" << log();
        const std::string text = log();
        EXPECT_TRUE(contains(text, std::string("\n... Error message from ") + c.program + "\n")) << text;
        EXPECT_TRUE(contains(text, c.message)) << text;
        expectFailedBetween(text, c.modelName, c.tFirst, c.tLast);

        // The result file holds the steps up to the run's end, with finite
        // states.
        if (c.tFirst == c.tLast || !scipyAvailable()) continue;
        const auto signals = this->signals("dsres.mat", "Time x1 x2");
        ASSERT_EQ(signals.count("Time"), 1u);
        ASSERT_FALSE(signals.at("Time").empty());
        EXPECT_GE(signals.at("Time").back(), c.tFirst);
        EXPECT_LE(signals.at("Time").back(), c.tLast);
        for (const char* state : {"x1", "x2"})
            for (double v : signals.at(state)) EXPECT_TRUE(std::isfinite(v)) << state;
    }
}

// A crossing function that is not finite ends the run as failed under every
// method with a root finder: the ball's second crossing value is NaN from the
// start, or from t = 0.6 on (after the first bounce at 0.4515, while the ball
// rises). The log names the function and the time; the result file ends
// before the NaN with the ball rising from its bounce (h near 0.4). The methods without a root
// finder still refuse the ball's crossing functions as before.
TEST_F(AllMethods, EveryRootFinderFailsOnACrossingFunctionThatIsNotFinite) {
    struct Case {
        int method;
        const char* tNaN;
        double tFirst, tLast;  // where the run ends
        const char* message;   // the log's message with its time
    };
    std::vector<Case> cases;
    for (int m : {krt::kMethodLsodar, krt::kMethodDassl, krt::kMethodOdassl, krt::kMethodEuler, krt::kMethodRkfix2,
                  krt::kMethodRkfix3, krt::kMethodRkfix4}) {
        cases.push_back(
            {m, "0", 0.0, 0.0, "At time T = 0.000000e+00 crossing function 2 has the non-finite value NaN"});
        cases.push_back({m, "0.6", 0.5, 0.6, "At time T = 6.0000"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + " tNaN = " + c.tNaN);
        std::error_code ignored;
        for (const char* file : {"dsin.txt", "dsres.mat", "dslog.txt", "success.", "failure."})
            std::filesystem::remove(dir_ / file, ignored);
        ASSERT_EQ(run("nan_ball_sim", "-i"), 0) << readFile(dir_ / "out.txt");
        editInput({{"StopTime", "2"}, {"Algorithm", std::to_string(c.method)}, {"lprec", "1"}});
        setInitialValues({{"tNaN", c.tNaN}});

        EXPECT_EQ(run("nan_ball_sim", "-s", false, 20), 1) << "124: still running after 20 s\n" << log();
        const std::string text = log();
        EXPECT_TRUE(contains(text, "\n... Error message from nan_ball_sim\n" + std::string(c.message))) << text;
        EXPECT_TRUE(contains(text, " crossing function 2 has the non-finite value NaN:\n")) << text;
        expectFailedBetween(text, "NanBall", c.tFirst, c.tLast);

        if (c.tFirst == c.tLast || !scipyAvailable()) continue;
        const auto signals = this->signals("dsres.mat", "Time h");
        ASSERT_EQ(signals.count("h"), 1u);
        ASSERT_FALSE(signals.at("Time").empty());
        EXPECT_LE(signals.at("Time").back(), c.tLast);
        // A fixed step ends a little below the floor before the bounce; the
        // ball that fell through it would be at h = -18.6 by the stop time.
        for (double h : signals.at("h")) EXPECT_GT(h, -0.1);
        EXPECT_NEAR(signals.at("h").back(), 0.4, 0.05);
    }

    for (int m : {krt::kMethodDeabm, krt::kMethodLsode1, krt::kMethodLsode2, krt::kMethodDopri5, krt::kMethodDopri8,
                  krt::kMethodGrk4t, krt::kMethodMexx}) {
        SCOPED_TRACE("method " + std::to_string(m) + " without a root finder");
        std::error_code ignored;
        for (const char* file : {"dsin.txt", "dslog.txt"}) std::filesystem::remove(dir_ / file, ignored);
        ASSERT_EQ(run("nan_ball_sim", "-i"), 0) << readFile(dir_ / "out.txt");
        editInput({{"StopTime", "2"}, {"Algorithm", std::to_string(m)}});
        setInitialValues({{"tNaN", "0"}});
        EXPECT_EQ(run("nan_ball_sim", "-s", false, 20), 1) << log();
        const std::string text = log();
        EXPECT_TRUE(contains(text, "cannot handle state events.\n")) << text;
        EXPECT_FALSE(contains(text, "non-finite")) << text;
    }
}

// Every failed run names its cause in an error message before the end
// report: MEXX on the pendulum whose multiplier is eliminated (the projection
// matrix is singular at the start), and the model that fails silently from
// t = 0.5 on under every method but IDASSL (which refuses it): the methods of
// the DASSL family report their own corrector failure; for the others the
// driver names the model's failed evaluation at a time from 0.5 on.
TEST_F(AllMethods, EveryFailedRunNamesItsCause) {
    struct Case {
        const char* program;
        const char* modelName;
        int method;
        const char* cause;  // a part of the error message
    };
    std::vector<Case> cases = {{"pendulum_hdae_sim", "PendulumHdae", krt::kMethodMexx,
                                "At time T = 0.000000e+00 and stepsize\nH = 0.000000e+00 the matrix of partial "
                                "derivatives\n(= Jacobian) is singular."}};
    const char* silentModel = "the model reported a failure, without a message\nof its own, in the evaluation of its ";
    for (int m = 1; m < krt::kMethodIdassl; ++m) {
        const bool dassl = m == krt::kMethodDassl || m == krt::kMethodOdassl;
        cases.push_back({"faulty_sim", "Faulty", m, dassl ? "the corrector could not" : silentModel});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " method " + std::to_string(c.method));
        std::error_code ignored;
        for (const char* file : {"dsin.txt", "dslog.txt", "success.", "failure."})
            std::filesystem::remove(dir_ / file, ignored);
        ASSERT_EQ(run(c.program, "-i"), 0) << readFile(dir_ / "out.txt");
        editInput({{"StopTime", "1"}, {"Algorithm", std::to_string(c.method)}});
        EXPECT_EQ(run(c.program, "-s", false, 20), 1) << log();
        const std::string text = log();
        const std::size_t end = text.find("\nIntegration terminated before reaching \"StopTime\"");
        const std::size_t error = text.rfind(std::string("\n... Error message from ") + c.program + "\n", end);
        const std::size_t cause = error == std::string::npos ? error : text.find(c.cause, error);
        EXPECT_NE(end, std::string::npos) << text;
        EXPECT_LT(cause, end) << "no error message naming the cause before the end report\n" << text;
        if (cause < end && c.cause == silentModel) {
            const double t = std::strtod(text.c_str() + text.find("At time T = ", error) + 12, nullptr);
            EXPECT_GE(t, 0.5) << text;
            EXPECT_LE(t, 1.0) << text;
        }
        EXPECT_TRUE(contains(text, std::string("\nERROR: The simulation of ") + c.modelName + " FAILED\n")) << text;
        EXPECT_EQ(readFile(dir_ / "failure."), "Failed\n\n");
    }
}

// A run that fails after some accepted steps reports in its log the
// smallest step it accepted: with a result row at every step (grid 3), the
// smallest difference of the rows' times. Under DEABM the steps in front of
// the NaN at t = 1.165 stay above the step 4e-14*|t| (4.66e-14) that DEABM
// only takes after enlarging its tolerances, which cannot help there.
TEST_F(AllMethods, FailedRunReportsItsSmallestAcceptedStep) {
    if (!scipyAvailable()) GTEST_SKIP() << "python3 with scipy is not available";
    struct Case {
        const char* program;
        int method;
    } cases[] = {
        {"nan_vdp_sim", krt::kMethodDeabm},
        {"nan_vdp_sim", krt::kMethodDopri5},
        {"nan_vdp_sim", krt::kMethodDassl},
        {"inline_nan_vdp_sim", krt::kMethodIdassl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method));
        std::error_code ignored;
        for (const char* file : {"dsin.txt", "dsres.mat", "dslog.txt"}) std::filesystem::remove(dir_ / file, ignored);
        ASSERT_EQ(run(c.program, "-i"), 0) << readFile(dir_ / "out.txt");
        editInput({{"StopTime", "2"}, {"Algorithm", std::to_string(c.method)}, {"grid", "3"}, {"lprec", "1"}});
        setInitialValues({{"tNaN", "1.165"}});
        EXPECT_EQ(run(c.program, "-s", false, 20), 1) << log();
        const std::string text = log();
        EXPECT_FALSE(contains(text, "the error tolerances are too stringent")) << text;

        const std::vector<double> t = signals("dsres.mat", "Time")["Time"];
        ASSERT_GT(t.size(), 10u);
        EXPECT_GT(t.back(), 1.16);
        double smallest = INFINITY;
        for (size_t i = 1; i < t.size(); ++i)
            if (t[i] > t[i - 1]) smallest = std::min(smallest, t[i] - t[i - 1]);
        EXPECT_GT(smallest, 4.66e-14);
        char expected[64];
        std::snprintf(expected, sizeof expected, "   Minimum integration stepsize            : %.3g\n", smallest);
        EXPECT_TRUE(contains(text, expected)) << expected << text;
    }
}

}  // namespace
