// Every method on every problem it applies to, at three tolerances: the end
// values must reach the committed references within a multiple of the
// tolerance. A method joins with one line in methods(); specialRows() holds the
// special cases (fixed steps, tolerances left out, expected stops).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "runtime/dae/dassl/dassl_driver.hpp"
#include "runtime/dae/dassl/dassl_roots.hpp"
#include "runtime/dae/odassl/odassl_driver.hpp"
#include "runtime/dae/mexx/mexx.hpp"
#include "runtime/dae/idassl/idassl.hpp"
#include "runtime/ode/deabm/deabm.hpp"
#include "runtime/ode/dopri/dopri.hpp"
#include "runtime/ode/grk4t/grk4t.hpp"
#include "runtime/ode/lsode/lsode.hpp"
#include "runtime/ode/lsodar/lsodar.hpp"
#include "tests/runtime/integrators/harness.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

using harness::Kind;
using harness::MethodEntry;
using harness::Problem;

struct Row {
    MethodEntry method;
    const char* problem;  // the library's name (or problemName when null)
    std::vector<double> rtols;
    double factor;  // the weighted end error may reach factor (in units of the tolerance)
    // A classic stop expected instead of the reference (IDID, empty text: none).
    int expectedIdid = 0;
    const char* expectedMessage = "";
    bool analyticJacobian = true;
    // Fixed-step methods: the step is stepScale * rtol^(1/order).
    double stepScale = 0.1;
    std::string problemName = {};
    std::string name() const { return problem ? problem : problemName; }
};

const std::vector<double> kAll = {1e-4, 1e-6, 1e-8};

// A variable-step method on every problem it can solve: DAE problems only
// for DAE methods, stiff ones only for stiff methods, problems with events
// only for methods with root finding.
struct MethodLine {
    MethodEntry method;
    bool stiff;
    double factor;
    std::vector<std::string> except = {};  // problems left out (say why at the line)
};

// One line per method: {{method number, routine}, stiff, factor, {problems left out}}.
std::vector<MethodLine> methods() {
    return {
        // DASSL: the plain routine on every problem without crossing
        // functions, the root-finding one on the bouncing ball.
        // Arenstorf's orbit is left out: the damping of the BDF formulas makes
        // its end error thousands of tolerances.
        {{krt::kMethodDassl, krt::RPDAA1}, true, 150.0, {"arenstorf"}},
        // The root-finding routine serves models with crossing functions only
        // (the method table sizes its work array for them).
        {{krt::kMethodDassl, krt::RPDAB1}, true, 150.0,
         {"decay", "vdp1", "vdp1000", "robertson", "robertson_dae", "hires", "arenstorf", "pendulum"}},
        // ODASSL: as DASSL, and the overdetermined pendulum; its matrix is
        // always built by differences, so the index-1 Robertson has the row
        // of its singular start in specialRows().
        {{krt::kMethodOdassl, krt::RPDAC1}, true, 150.0, {"arenstorf", "robertson_dae"}},
        {{krt::kMethodOdassl, krt::odasslrt_}, true, 150.0,
         {"decay", "vdp1", "vdp1000", "robertson", "robertson_dae", "hires", "arenstorf", "pendulum",
          "pendulum_hdae"}},
        // IDASSL with the inline fixture model, which solves DASSL's corrector
        // equations: the problems of the plain DASSL routine.
        {{krt::kMethodIdassl, krt::idassl_}, true, 150.0, {"arenstorf"}},
        // The ODE methods: Arenstorf has rows of its own in specialRows(): the
        // orbit magnifies every local error by several thousand before the
        // period ends.
        {{krt::kMethodDeabm, krt::RPDOA1}, false, 10, {"arenstorf"}},
        {{krt::kMethodDopri5, krt::RPDOL1}, false, 30, {"arenstorf"}},
        {{krt::kMethodDopri8, krt::RPDOM1}, false, 10, {"arenstorf"}},
        {{krt::kMethodGrk4t, krt::RPDOR1}, true, 30, {"arenstorf"}},
        // LSODE (Adams, functional iteration; BDF, analytic Jacobian): local
        // error control lets the global error grow over Arenstorf's close
        // approaches far beyond the tolerance, so that orbit is left out.
        {{krt::kMethodLsode1, &krt::RPDOB1}, false, 150.0, {"arenstorf"}},
        {{krt::kMethodLsode2, &krt::RPDOB1}, true, 150.0, {"arenstorf"}},
        // LSODAR switches by itself; Arenstorf as with LSODE.
        {{krt::kMethodLsodar, &krt::RPDOC1}, true, 150.0, {"arenstorf"}},
        // MEXX: the ODEs as explicit midpoint extrapolation, the pendulum in
        // its index-2 form with projection; Arenstorf as for the ODE methods.
        {{krt::kMethodMexx, &krt::mexx_}, false, 30.0, {"arenstorf"}},
    };
}

// The fixed-step methods run with the step h = stepScale * rtol^(1/p), which
// makes their end error about proportional to rtol.
std::vector<Row> specialRows() {
    using harness::fixedStepEntry;
    return {
        {fixedStepEntry(krt::kMethodEuler), "decay", {1e-4}, 10, 0, "", true, 1.0},
        {fixedStepEntry(krt::kMethodRkfix2), "decay", {1e-4, 1e-6}, 10, 0, "", true, 1.0},
        {fixedStepEntry(krt::kMethodRkfix3), "decay", kAll, 10, 0, "", true, 1.0},
        {fixedStepEntry(krt::kMethodRkfix4), "decay", kAll, 10, 0, "", true, 1.0},
        {fixedStepEntry(krt::kMethodRkfix2), "vdp1", {1e-4}, 10, 0, "", true, 0.5},
        {fixedStepEntry(krt::kMethodRkfix3), "vdp1", {1e-4, 1e-6}, 10, 0, "", true, 0.5},
        {fixedStepEntry(krt::kMethodRkfix4), "vdp1", kAll, 10, 0, "", true, 0.5},
        // The classic stop at the start with a difference-quotient matrix: the
        // increment of y3 vanishes in y1 + y2 + y3 - 1, the matrix is singular.
        {{krt::kMethodDassl, krt::RPDAA1}, "robertson_dae", {1e-6, 1e-8}, 0, -8, "", false},
        {{krt::kMethodOdassl, krt::RPDAC1}, "robertson_dae", {1e-6, 1e-8}, 0, -8, "", false},
        // The Arenstorf orbit: end errors some thousand times the tolerance, as
        // with Hairer's codes (tests/runtime/ode/data/scipy_counts.py).
        {{krt::kMethodDeabm, krt::RPDOA1}, "arenstorf", kAll, 1e5},
        {{krt::kMethodDopri5, krt::RPDOL1}, "arenstorf", kAll, 1e5},
        {{krt::kMethodDopri8, krt::RPDOM1}, "arenstorf", kAll, 1e5},
        {{krt::kMethodGrk4t, krt::RPDOR1}, "arenstorf", kAll, 1e5},
        {{krt::kMethodMexx, &krt::mexx_}, "arenstorf", kAll, 1e5},
        // LSODE2 with difference-quotient Jacobians (method flag 22).
        {{krt::kMethodLsode2, &krt::RPDOB1}, "robertson", kAll, 150.0, 0, "", false},
        {{krt::kMethodLsode2, &krt::RPDOB1}, "hires", kAll, 150.0, 0, "", false},
        {{krt::kMethodLsode2, &krt::RPDOB1}, "vdp1000", kAll, 150.0, 0, "", false},
        // LSODAR with difference-quotient Jacobians while BDF is active.
        {{krt::kMethodLsodar, &krt::RPDOC1}, "robertson", kAll, 150.0, 0, "", false},
        {{krt::kMethodLsodar, &krt::RPDOC1}, "hires", kAll, 150.0, 0, "", false},
        {{krt::kMethodLsodar, &krt::RPDOC1}, "vdp1000", kAll, 150.0, 0, "", false},
    };
}

bool rootFinding(const MethodEntry& m) {
    return std::holds_alternative<IntegratorOdeRootRoutine>(m.routine) ||
           std::holds_alternative<IntegratorDaeRootRoutine>(m.routine) ||
           std::holds_alternative<IntegratorHdaeRootRoutine>(m.routine);
}

// A DAE problem runs with the DAE methods (IDASSL and ODASSL included), and
// with MEXX when it has the constrained form.
bool daeMethod(const MethodEntry& m, const Problem& p) {
    const krt::MethodFamily family = krt::methodRow(m.id).family;
    return family == krt::MethodFamily::Dae || family == krt::MethodFamily::InlineDae ||
           family == krt::MethodFamily::Hdae || (family == krt::MethodFamily::Extrapolation && p.constrained);
}

// Overdetermined systems only for the methods of index-reduced models.
bool overdeterminedMethod(const MethodEntry& m) { return krt::methodRow(m.id).family == krt::MethodFamily::Hdae; }

// The special rows, then every method line on every problem it applies to.
std::vector<Row> rows() {
    std::vector<Row> all = specialRows();
    for (const MethodLine& line : methods()) {
        for (const std::string& name : harness::libraryNames()) {
            const Problem p = harness::libraryProblem(name);
            const bool left = std::find(line.except.begin(), line.except.end(), name) != line.except.end();
            if (left || (p.kind == Kind::Dae && !daeMethod(line.method, p)) || (p.stiff && !line.stiff) ||
                (p.ng > 0 && !rootFinding(line.method)) || (p.neqtot > p.n && !overdeterminedMethod(line.method)))
                continue;
            Row row{line.method, nullptr, kAll, line.factor};
            row.problemName = name;
            all.push_back(row);
        }
    }
    return all;
}

bool fixedStep(const MethodEntry& m) { return krt::methodRow(m.id).family == krt::MethodFamily::FixedStep; }

// A whole number of fixed steps of about scale * rtol^(1/order) over the interval.
double fixedStepFor(const Problem& p, int order, double rtol, double scale) {
    const double interval = p.tEnd - p.t0;
    const double steps = std::ceil(interval / (scale * std::pow(rtol, 1.0 / order)));
    return interval / steps;
}

TEST(ProblemTable, EveryRowReachesTheReference) {
    for (const Row& row : rows()) {
        const Problem problem = harness::libraryProblem(row.name());
        const krt::MethodRow& methodRow = krt::methodRow(row.method.id);
        for (double rtol : row.rtols) {
            SCOPED_TRACE(std::string(methodRow.name) + " on " + row.name() + " at rtol " + std::to_string(rtol));
            harness::Session session(problem);
            harness::RunOptions o;
            o.rtol = rtol;
            o.analyticJacobian = row.analyticJacobian;
            if (fixedStep(row.method)) o.fixedStep = fixedStepFor(problem, methodRow.props.order, rtol, row.stepScale);
            const harness::RunResult r = harness::run(session, row.method, {problem.tEnd}, o);
            if (row.expectedIdid != 0) {
                EXPECT_EQ(r.idid, row.expectedIdid);
                EXPECT_EQ(r.t, problem.t0);
                EXPECT_NE(session.printed().find(row.expectedMessage), std::string::npos) << session.printed();
                continue;
            }
            ASSERT_EQ(r.result, 0) << session.printed();
            ASSERT_TRUE(r.completed) << "IDID " << r.idid << ": " << session.printed();
            EXPECT_NEAR(r.t, problem.tEnd, 1e-12 * std::fabs(problem.tEnd));
            const double error = harness::weightedError(r.y, problem.reference, rtol, problem.atolScale);
            EXPECT_LE(error, row.factor) << "steps " << r.steps;
            if (std::getenv("KRT_HARNESS_VERBOSE"))
                std::printf("%s %s rtol %g: error %.3g (of %g), %ld steps\n", methodRow.name, row.name().c_str(), rtol,
                            error, row.factor, r.steps);
        }
    }
}

}  // namespace
