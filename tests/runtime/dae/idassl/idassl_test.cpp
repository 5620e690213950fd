// IDASSL through the integrator harness with its inline fixture model: the
// steps DASSL takes, the status protocol of the inline corrector block, the
// non-inline corrector, and the checks of the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/dae/dassl/dassl_driver.hpp"
#include "runtime/dae/idassl/idassl.hpp"
#include "tests/runtime/integrators/harness.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

using harness::Failure;
using harness::Injection;
using harness::MethodCall;
using harness::MethodEntry;
using harness::Problem;
using harness::RunOptions;
using harness::Session;
using harness::Target;

const MethodEntry kIdassl{krt::kMethodIdassl, krt::idassl_};
const MethodEntry kDassl{krt::kMethodDassl, krt::RPDAA1};

// y' = A y with A = [-1 2; -3 -4] (eigenvalues -2.5 +- 1.94i), y(0) = (1, 0).
Problem linearSystem() {
    Problem p;
    p.name = "linear";
    p.n = 2;
    p.tEnd = 3.0;
    p.y0 = {1.0, 0.0};
    p.f = [](double, const double* y, double* dy) {
        dy[0] = -y[0] + 2.0 * y[1];
        dy[1] = -3.0 * y[0] - 4.0 * y[1];
    };
    p.jac = [](double, const double*, double* pd, int ld) {
        pd[0] = -1.0;
        pd[1] = -3.0;
        pd[ld] = 2.0;
        pd[ld + 1] = -4.0;
    };
    return p;
}

struct Step {
    double t, h;
    int order;
};

// Every accepted step of a run to the problem's end (one step per call).
std::vector<Step> steps(Session& session, const MethodEntry& method, RunOptions o) {
    o.intermediate = true;
    MethodCall mc(session, method, o);
    std::vector<Step> out;
    const double tEnd = session.problem().tEnd;
    for (int calls = 0; calls < 100000 && mc.t < tEnd; ++calls) {
        if (mc.call(tEnd) != 0 || mc.idid < 0) {
            ADD_FAILURE() << "IDID " << mc.idid << ": " << session.printed();
            break;
        }
        out.push_back({mc.rargs.TN, mc.rargs.HU, mc.iargs.NQU});
    }
    return out;
}

TEST(Idassl, InlineFixtureTakesDasslsSteps) {
    struct Case {
        const char* what;
        Problem problem;
        int nd;  // -1: all components in derivative form
    };
    const std::vector<Case> cases = {
        {"decay", harness::libraryProblem("decay"), -1},
        {"linear system", linearSystem(), -1},
        {"linear system, second component in value form", linearSystem(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.rtol = 1e-6;
        Session dasslSession(c.problem);
        const std::vector<Step> reference = steps(dasslSession, kDassl, o);
        o.nd = c.nd;
        Session session(c.problem);
        const std::vector<Step> inlineSteps = steps(session, kIdassl, o);
        ASSERT_GT(reference.size(), 10u);
        ASSERT_EQ(inlineSteps.size(), reference.size());
        for (std::size_t i = 0; i < reference.size(); ++i) {
            EXPECT_NEAR(inlineSteps[i].t, reference[i].t, 1e-9 * (1.0 + std::fabs(reference[i].t))) << "step " << i;
            EXPECT_NEAR(inlineSteps[i].h, reference[i].h, 1e-9 * std::fabs(reference[i].h)) << "step " << i;
            EXPECT_EQ(inlineSteps[i].order, reference[i].order) << "step " << i;
        }
        // In inline mode the model counts its own evaluations.
        EXPECT_EQ(session.counts.residual, 0);
        EXPECT_EQ(session.counts.jacobian, 0);
        EXPECT_GT(session.counts.inlineCalls, long(reference.size()));
    }
}

// The end values of a run of the linear system, and its statistics.
struct Outcome {
    harness::RunResult run;
    long inlineCalls;
};

Outcome runLinear(const harness::InlineVerdict& verdict, const std::vector<Injection>& injections = {}) {
    Session session(linearSystem());
    session.setInlineVerdict(verdict);
    for (const Injection& in : injections) session.inject(in);
    RunOptions o;
    o.rtol = 1e-6;
    Outcome out{harness::run(session, kIdassl, {3.0}, o), session.counts.inlineCalls};
    return out;
}

// The status protocol: what the step makes of the model's verdicts. The
// verdicts start at the first call from the tenth on that came with the
// matrix kept (JCALC 1), named call T below.
TEST(Idassl, StatusProtocol) {
    const Outcome plain = runLinear(nullptr);
    ASSERT_TRUE(plain.run.completed);
    const int plainFailures = plain.run.iargs.NCFN;
    // The model's evaluations are not the method's.
    EXPECT_EQ(plain.run.iargs.NFE, 0);
    EXPECT_EQ(plain.run.iargs.NJE, 0);

    struct Script {
        const char* what;
        // The status (and matrix word) the model answers at call T + k; 99: as solved.
        std::vector<int> status;
        bool keepAsking;   // from T on: status 1 with the matrix request left at -1
        int expectedIdid;  // 0: the run completes
        int extraFailures; // corrector failures beyond the plain run's
        long callsAfter;   // calls from T on when the run stops (expected IDID)
        std::vector<double> stepRatios;  // step size of call T + k over that of call T
    };
    const std::vector<Script> scripts = {
        {"status -1, empty correction block: accepted, E from the returned Y", {-1}, false, 0, 0, 0, {1.0, 1.0}},
        {"status 1 with the matrix kept: one more call with a new matrix, same attempt", {1}, false, 0, 0, 0,
         {1.0, 1.0}},
        {"status 1 again after the new matrix: corrector failure, H / 4", {1, 1}, false, 0, 1, 0, {1.0, 1.0, 0.25}},
        {"a model that keeps asking for a new matrix: one refresh per attempt, IDID -7", {}, true, -7, 0, 20,
         {1.0, 1.0, 0.25, 0.25, 0.0625}},
        {"status 2 (singular) three times in one step: IDID -8", {2, 2, 2}, false, -8, 0, 3, {1.0, 0.25, 0.0625}},
        {"any other status: corrector failure, H / 4", {7}, false, 0, 1, 0, {1.0, 0.25}},
    };
    for (const Script& sc : scripts) {
        SCOPED_TRACE(sc.what);
        long trigger = -1;
        std::vector<double> stepSizes;
        std::vector<int> jcalcOnEntries;
        const Outcome r = runLinear([&](krt::InlineCorrectorBlock& b, double* w, long call, int jcalcOnEntry) {
            if (trigger < 0 && call >= 10 && jcalcOnEntry == 1) trigger = call;
            if (trigger < 0) return;
            stepSizes.push_back(b.stepSize);
            jcalcOnEntries.push_back(jcalcOnEntry);
            const std::size_t k = std::size_t(call - trigger);
            if (sc.keepAsking) {
                b.status = krt::kInlineRetryMatrix;
                b.jcalc = -1;
            } else if (k < sc.status.size()) {
                b.status = sc.status[k];
                if (b.status == -1)
                    for (int i = 0; i < b.neq; ++i) w[b.posCorrection - 1 + i] = 0.0;
            }
        });
        ASSERT_GE(trigger, 0);
        ASSERT_GE(stepSizes.size(), sc.stepRatios.size());
        for (std::size_t k = 0; k < sc.stepRatios.size(); ++k)
            EXPECT_DOUBLE_EQ(stepSizes[k], sc.stepRatios[k] * stepSizes[0]) << "call T + " << k;
        if (sc.expectedIdid == 0) {
            ASSERT_TRUE(r.run.completed) << "IDID " << r.run.idid;
            EXPECT_EQ(r.run.iargs.NCFN, plainFailures + sc.extraFailures);
            EXPECT_NEAR(r.run.y[0], plain.run.y[0], 1e-5);
        } else {
            EXPECT_FALSE(r.run.completed);
            EXPECT_EQ(r.run.idid, sc.expectedIdid);
            EXPECT_EQ(long(stepSizes.size()), sc.callsAfter);
        }
        if (sc.status == std::vector<int>{1}) {
            ASSERT_GE(jcalcOnEntries.size(), 2u);
            EXPECT_EQ(jcalcOnEntries[1], -1) << "the second call asks for a new matrix";
        }
    }
}

// Non-finite values from the model fail the attempt; never accepted.
TEST(Idassl, NonFiniteValuesFailTheAttempt) {
    const Outcome plain = runLinear(nullptr);
    {
        SCOPED_TRACE("once: the step is retried with a smaller step and the run completes");
        const Outcome r = runLinear(nullptr, {{Target::Inline, Failure::NonFinite, 12, -1e300, 1}});
        ASSERT_TRUE(r.run.completed);
        EXPECT_EQ(r.run.iargs.NCFN, plain.run.iargs.NCFN + 1);
        EXPECT_NEAR(r.run.y[0], plain.run.y[0], 1e-5);
    }
    {
        SCOPED_TRACE("from t = 1 on: IDID -10 at the last good point, with finite values");
        const Outcome r = runLinear(nullptr, {{Target::Inline, Failure::NonFinite, 0, 1.0, -1}});
        EXPECT_EQ(r.run.idid, -10);
        EXPECT_LT(r.run.t, 1.0);
        EXPECT_GT(r.run.t, 0.5);
        for (double v : r.run.y) EXPECT_TRUE(std::isfinite(v));
    }
    {
        SCOPED_TRACE("IRES = -2: IDID -11 at once");
        const Outcome r = runLinear(nullptr, {{Target::Inline, Failure::Impossible, 12, -1e300, 1}});
        EXPECT_EQ(r.run.idid, -11);
    }
}

// INFO(20) = 0: the step's own corrector on the residual callback, with
// difference matrices or the analytic one, and a value-form component.
TEST(Idassl, OwnCorrectorReachesTheReference) {
    struct Case {
        const char* problem;
        int nd;
        bool analytic;
    };
    for (const Case& c : {Case{"decay", -1, true}, Case{"decay", -1, false}, Case{"vdp1", -1, false},
                          Case{"robertson_dae", 2, true}, Case{"robertson_dae", -1, true}}) {
        SCOPED_TRACE(std::string(c.problem) + " nd " + std::to_string(c.nd) + (c.analytic ? " analytic" : ""));
        const Problem p = harness::libraryProblem(c.problem);
        Session session(p);
        RunOptions o;
        o.rtol = 1e-6;
        o.inlineCorrector = false;
        o.nd = c.nd;
        o.analyticJacobian = c.analytic;
        const harness::RunResult r = harness::run(session, kIdassl, {p.tEnd}, o);
        ASSERT_TRUE(r.completed) << "IDID " << r.idid << ": " << session.printed();
        EXPECT_LE(harness::weightedError(r.y, p.reference, o.rtol, p.atolScale), 150.0);
        EXPECT_EQ(session.counts.inlineCalls, 0);
        EXPECT_GT(r.iargs.NFE, 0);
        EXPECT_GT(r.iargs.NJE, 0);
    }
}

TEST(Idassl, DriverChecks) {
    {
        SCOPED_TRACE("INFO(20) must be 0 or 1");
        Session session(linearSystem());
        MethodCall mc(session, kIdassl);
        mc.info[krt::kInfoInline - 1] = 2;
        EXPECT_EQ(mc.call(1.0), 1);
        EXPECT_TRUE(session.printedIntegratorMessage(1)) << session.printed();
        EXPECT_EQ(mc.info[krt::kInfoStart - 1], -1);
        ASSERT_FALSE(session.routineTags().empty());
        EXPECT_EQ(session.routineTags().back(), "RPDAA1");
    }
    {
        SCOPED_TRACE("RWORK one short of 41 + NEQ*(MAXORD+9) + NEQ^2: message 4 with that length");
        Session session(linearSystem());
        MethodCall mc(session, kIdassl);
        const int lenrw = 41 + 2 * (5 + 9) + 4;
        ASSERT_GE(mc.lrw, lenrw);
        mc.lrw = lenrw - 1;
        EXPECT_EQ(mc.call(1.0), 1);
        EXPECT_TRUE(session.printedIntegratorMessage(4, {}, {lenrw, lenrw - 1})) << session.printed();
        mc.lrw = lenrw;
        mc.info[krt::kInfoStart - 1] = 0;
        EXPECT_EQ(mc.call(1.0), 0);
        EXPECT_EQ(mc.idid, 3);
    }
    {
        SCOPED_TRACE("step events: a requested one ends the call after the first accepted step");
        Session session(linearSystem());
        session.setStopQuery([](double) { return true; });
        MethodCall mc(session, kIdassl);
        mc.info[krt::kInfoStepEvent - 1] = 1;
        ASSERT_EQ(mc.call(3.0), 0);
        EXPECT_EQ(mc.idid, 5);
        EXPECT_GT(mc.t, 0.0);
        EXPECT_LT(mc.t, 3.0);
        EXPECT_GT(session.counts.stopQueries, 0);
    }
}

}  // namespace
