// LSODAR: switching between Adams and BDF, the grouped difference Jacobian,
// the root checks (bouncing ball, failing crossing functions, crossing
// types) and the driver's own checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/thread_data.hpp"
#include "runtime/control/method_context.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/ode/lsode/nordsieck.hpp"
#include "runtime/ode/lsodar/lsodar.hpp"
#include "runtime/ode/lsodar/lsodar_step.hpp"
#include "tests/runtime/integrators/harness.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

using harness::MethodCall;
using harness::Problem;
using harness::RunOptions;
using harness::Session;

const harness::MethodEntry kLsodar{krt::kMethodLsodar, &krt::RPDOC1};

// One-step calls through the whole interval: the returns' NST, MUSED, METH and TSW.
struct StepRecord {
    int nst, mused, meth;
    double tn, tsw;
};

std::vector<StepRecord> oneStepRun(Session& s, double rtol) {
    RunOptions o;
    o.rtol = rtol;
    o.intermediate = true;
    o.tstop = false;
    MethodCall mc(s, kLsodar, o);
    std::vector<StepRecord> steps;
    const double tEnd = s.problem().tEnd;
    while (mc.t < tEnd) {
        if (mc.call(tEnd) != 0) ADD_FAILURE() << s.printed();
        if (mc.idid == -1) {
            mc.info[krt::kInfoStart - 1] = 1;
            continue;
        }
        if (mc.idid != 1) {
            ADD_FAILURE() << "IDID " << mc.idid << " " << s.printed();
            break;
        }
        steps.push_back({mc.iargs.NST, mc.iargs.MUSED, mc.iargs.METH, mc.rargs.TN, mc.rargs.TSW});
        EXPECT_EQ(mc.iwork[18], mc.iargs.MUSED);
        EXPECT_EQ(mc.iwork[19], mc.iargs.METH);
    }
    return steps;
}

TEST(LsodarSwitching, NonStiffProblemsStayWithAdams) {
    for (const char* name : {"decay", "vdp1"}) {
        Session s(harness::libraryProblem(name));
        const std::vector<StepRecord> steps = oneStepRun(s, 1e-6);
        ASSERT_GT(steps.size(), 50u) << name;
        for (const StepRecord& r : steps) {
            EXPECT_EQ(r.mused, 1) << name << " at " << r.tn;
            EXPECT_EQ(r.meth, 1) << name << " at " << r.tn;
            EXPECT_EQ(r.tsw, 0.0) << name;
        }
        EXPECT_EQ(s.counts.jacobian, 0) << name;
    }
}

TEST(LsodarSwitching, StiffProblemSwitchesToBdfNotBeforeThe21stStep) {
    for (const char* name : {"vdp1000", "robertson", "hires"}) {
        Session s(harness::libraryProblem(name));
        const std::vector<StepRecord> steps = oneStepRun(s, 1e-6);
        size_t first = 0;
        while (first < steps.size() && steps[first].meth != 2) ++first;
        ASSERT_LT(first, steps.size()) << name << ": no switch to BDF";
        const StepRecord& r = steps[first];
        // The step that decided the switch was an Adams step, the 21st
        // accepted one at the earliest; the switch time is its end.
        EXPECT_GE(r.nst, 21) << name;
        EXPECT_EQ(r.mused, 1) << name;
        EXPECT_EQ(r.tsw, r.tn) << name;
        for (size_t k = 0; k < first; ++k) EXPECT_EQ(steps[k].tsw, 0.0) << name;
        ASSERT_LT(first + 1, steps.size());
        EXPECT_EQ(steps[first + 1].mused, 2) << name;
        EXPECT_GT(s.counts.jacobian, 0) << name;
    }
}

// The model's column grouping: the first 5 states in one group, the last 5
// in another; each state's derivative depends on itself only.
struct Grouping {
    std::vector<std::int32_t> groups;
    std::vector<std::int32_t> map0, map1;
    struct Entry {
        std::int64_t type;
        const std::int32_t* map;
    } entries[2];
    std::vector<double> base = std::vector<double>(10, 0.0);
};

Problem diagonalTen() {
    Problem p;
    p.name = "ten decays";
    p.n = 10;
    p.tEnd = 1.0;
    p.y0.assign(10, 1.0);
    p.f = [](double, const double* y, double* dy) {
        for (int i = 0; i < 10; ++i) dy[i] = -(i + 1.0) * y[i] * y[i];
    };
    return p;
}

int g_calls = 0;
int countingRhs(int* info, double* t, double* y, double* dy) {
    ++g_calls;
    return harnessRhs(info, t, y, dy);
}

// One matrix with the given groups list (null: none); the evaluations it took.
int matrixWithGroups(Session& s, const Grouping* grouping, std::vector<double>& p, int* result,
                     std::int64_t type = 0) {
    KorvaneThreadData& d = s.instance();
    Grouping g = grouping ? *grouping : Grouping{};
    if (grouping) {
        g.entries[0] = {type, g.map0.data()};
        g.entries[1] = {type, g.map1.data()};
        d.interface.version = 5;
        d.interface.jacobianGroups = g.groups.data();
        d.interface.jacobianRowMaps = g.entries;
        d.interface.jacobianBase = g.base.data();
    } else {
        d.interface.jacobianGroups = nullptr;
    }
    krt::LsodeState st{};
    st.N = 10;
    st.NYH = 10;
    st.MITER = 2;
    st.H = 0.01;
    st.EL0 = 1.0;
    st.UROUND = krt::kNordsieckUround;
    std::vector<double> y(10), yh(10), ewt(10, 1e6), ftem(10), savf(10);
    for (int i = 0; i < 10; ++i) y[i] = yh[i] = 1.0 + 0.1 * i;
    p.assign(2 + 100, 0.0);
    p[0] = std::sqrt(st.UROUND);
    std::vector<int> iwm(30, 0);
    int info[3] = {0, 0, 0};
    double rpar = 0.0;
    int ipar = 0;
    double t = 0.0;
    harnessRhs(info, &t, y.data(), savf.data());
    g_calls = 0;
    const krt::IntegrationContext ctx = krt::methodContext(d, krt::kMethodLsodar);
    *result = krt::lsodarJac_(st, y.data(), yh.data(), ewt.data(), ftem.data(), savf.data(), p.data(), iwm.data(),
                              {&countingRhs, nullptr, info, &rpar, &ipar, &ctx});
    d.interface.jacobianGroups = nullptr;
    EXPECT_EQ(st.NJE, 1);
    return g_calls;
}

TEST(LsodarJacobian, ColumnGroupsCostOneEvaluationEach) {
    Session s(diagonalTen());
    Grouping two;
    two.groups = {2, 5, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10};
    two.map0 = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0};
    two.map1 = {0, 0, 0, 0, 0, 6, 7, 8, 9, 10};
    std::vector<double> grouped, plain;
    int result = -1;
    // Two groups: the extra evaluation at the unperturbed point and one per group.
    EXPECT_EQ(matrixWithGroups(s, &two, grouped, &result), 3);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(matrixWithGroups(s, nullptr, plain, &result), 11);
    EXPECT_EQ(result, 0);
    for (int k = 0; k < 102; ++k) EXPECT_DOUBLE_EQ(grouped[k], plain[k]) << k;

    // Ten groups for ten states save nothing: column by column.
    Grouping ten;
    ten.groups = {10};
    for (int j = 1; j <= 10; ++j) ten.groups.insert(ten.groups.end(), {1, j});
    EXPECT_EQ(matrixWithGroups(s, &ten, grouped, &result), 11);

    // A row map of an unknown type fails the matrix.
    EXPECT_EQ(matrixWithGroups(s, &two, grouped, &result, 2), 2);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(s.basicI[3], 0);  // evaluation mode back to normal
}

TEST(LsodarRoots, BouncingBallImpactsAtTheAnalyticTimes) {
    Session s(harness::libraryProblem("ball"));
    RunOptions o;
    o.rtol = 1e-8;
    const harness::RunResult r = harness::run(s, kLsodar, {s.problem().tEnd}, o);
    ASSERT_TRUE(r.completed) << s.printed();
    const std::vector<double>& expected = s.problem().eventTimes;
    ASSERT_EQ(r.roots.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(r.roots[k], expected[k], 1e-7) << k;
    EXPECT_LT(harness::weightedError(r.y, s.problem().reference, 1e-8, s.problem().atolScale), 150.0);
}

TEST(LsodarRoots, FailingCrossingFunctionsEndTheSearchAtTheLastGoodPoint) {
    // g fails once, at the end of the first step after 0.2: the midpoint of
    // that step can be evaluated and shows no sign change: IDID 14 there.
    {
        Session s(harness::libraryProblem("ball"));
        s.inject({harness::Target::Crossings, harness::Failure::Fail, 0, 0.2, 1});
        MethodCall mc(s, kLsodar);
        ASSERT_EQ(mc.call(0.4), 0) << s.printed();
        EXPECT_EQ(mc.idid, 14);
        EXPECT_DOUBLE_EQ(mc.t, mc.rargs.TN - 0.5 * mc.rargs.HU);
        EXPECT_NEAR(mc.y[0], 1.0 - 0.5 * 9.81 * mc.t * mc.t, 1e-6);
    }
    // g fails at every point after the end of the first step: the search
    // halves down to the time resolution and ends at the last point where
    // g could be evaluated, the start of the step, never at a failed point.
    {
        Session s(harness::libraryProblem("ball"));
        RunOptions o;
        o.intermediate = true;
        MethodCall mc(s, kLsodar, o);
        ASSERT_EQ(mc.call(0.4), 0) << s.printed();
        ASSERT_EQ(mc.idid, 1);
        const double good = mc.t;
        s.inject({harness::Target::Crossings, harness::Failure::Fail, 0, std::nextafter(good, 1.0), -1});
        ASSERT_EQ(mc.call(0.4), 0) << s.printed();
        EXPECT_EQ(mc.idid, 14);
        EXPECT_EQ(mc.t, good);
        EXPECT_GT(mc.rargs.TN, good);
        EXPECT_EQ(mc.jroot[0], 0);
    }
}

Problem sine() {
    Problem p;
    p.name = "sine";
    p.n = 2;
    p.tEnd = 4.0;
    p.y0 = {0.0, 1.0};
    p.f = [](double, const double* y, double* dy) {
        dy[0] = y[1];
        dy[1] = -y[0];
    };
    p.ng = 1;
    p.g = [](double, const double* y, double* g) { g[0] = y[0]; };
    return p;
}

TEST(LsodarRoots, CrossingTypesSelectTheDirection) {
    // sin t falls through 0 at pi: only types -1 and 0 see it.
    for (int type : {-1, 0, 1}) {
        Session s(sine());
        RunOptions o;
        o.tstop = false;
        MethodCall mc(s, kLsodar, o);
        mc.jcross[0] = type;
        ASSERT_EQ(mc.call(4.0), 0) << s.printed();
        if (type == 1) {
            EXPECT_EQ(mc.idid, 3);
            EXPECT_EQ(mc.t, 4.0);
        } else {
            EXPECT_EQ(mc.idid, 4);
            EXPECT_NEAR(mc.t, M_PI, 1e-5);
            EXPECT_EQ(mc.jroot[0], 1);
        }
    }
}

TEST(LsodarRoots, OneStepModeReturnsAtTheStepEndAfterARootInsideTheStep) {
    Session s(sine());
    RunOptions o;
    o.intermediate = true;
    o.tstop = false;
    MethodCall mc(s, kLsodar, o);
    do {
        ASSERT_EQ(mc.call(4.0), 0) << s.printed();
    } while (mc.idid == 1);
    ASSERT_EQ(mc.idid, 4);
    EXPECT_NEAR(mc.t, M_PI, 1e-5);
    const double tn = mc.rargs.TN;
    const int steps = mc.iargs.NST;
    ASSERT_LT(mc.t, tn);
    // The next call takes no step: it returns the end of the step that held the root.
    ASSERT_EQ(mc.call(4.0), 0) << s.printed();
    EXPECT_EQ(mc.idid, 1);
    EXPECT_EQ(mc.t, tn);
    EXPECT_EQ(mc.iargs.NST, steps);
    ASSERT_EQ(mc.call(4.0), 0) << s.printed();
    EXPECT_EQ(mc.idid, 1);
    EXPECT_EQ(mc.iargs.NST, steps + 1);
}

TEST(LsodarDriver, FirstCallChecksOfTheCrossingFunctions) {
    {
        Session s(sine());
        MethodCall mc(s, kLsodar);
        mc.jcross[0] = 7;
        EXPECT_EQ(mc.call(4.0), 1);
        EXPECT_TRUE(s.printedIntegratorMessage(23, {7.0}, {1})) << s.printed();
        EXPECT_EQ(s.routineTags().back(), "RPDOC1");
    }
    {
        // g = y1 is zero at the start and stays zero: message 20.
        Problem p = sine();
        p.y0 = {0.0, 0.0};
        Session s(p);
        MethodCall mc(s, kLsodar);
        EXPECT_EQ(mc.call(4.0), 1);
        EXPECT_TRUE(s.printedIntegratorMessage(20)) << s.printed();
    }
    {
        Session s(sine());
        MethodCall mc(s, kLsodar);
        mc.ng = -1;
        EXPECT_EQ(mc.call(4.0), 1);
        EXPECT_TRUE(s.printedIntegratorMessage(19, {}, {-1})) << s.printed();
    }
}

TEST(LsodarDriver, FirstCallWithToutEqualToTReportsToutReached) {
    Session s(harness::libraryProblem("decay"));
    MethodCall mc(s, kLsodar);
    for (int k = 1; k <= 4; ++k) {
        mc.idid = -99;
        ASSERT_EQ(mc.call(0.0), 0) << k;
        EXPECT_EQ(mc.idid, 3);
        EXPECT_EQ(mc.t, 0.0);
        EXPECT_EQ(mc.info[0], 0);
    }
    EXPECT_TRUE(s.printed().empty());
    EXPECT_EQ(mc.call(0.0), 1);
    EXPECT_TRUE(s.printedIntegratorMessage(24, {0.0}));
}

TEST(LsodarDriver, WorkArraysFitTheWorseOfBothMethods) {
    // N = 3, NG = 2, analytic full Jacobian: Adams needs 20 + 6 + 13*3 + 9 =
    // 74, BDF 20 + 6 + 6*3 + (9 + 2) + 9 = 64. One short of the larger is refused.
    EXPECT_EQ(krt::lsodar::realWorkLength(3, 2, 0, 0, 1), 74);
    EXPECT_EQ(krt::lsodar::realWorkLength(10, 0, 0, 0, 2), 20 + 60 + 102 + 30);
    Problem p = harness::libraryProblem("robertson");
    Session s(p);
    MethodCall mc(s, kLsodar);
    mc.lrw = krt::lsodar::realWorkLength(3, 0, 0, 0, 1) - 1;
    EXPECT_EQ(mc.call(1.0), 1);
    EXPECT_TRUE(s.printedIntegratorMessage(4, {}, {mc.lrw + 1, mc.lrw})) << s.printed();
    // The method table's sizes hold the layout with the declared crossing
    // functions, also when fewer are current.
    const krt::WorkSizes sizes = krt::methodWorkSizes(krt::kMethodLsodar, {3, 0, 1, 4, 3, 3, 0, 0});
    EXPECT_GE(sizes.lrw, krt::lsodar::realWorkLength(3, 4, 0, 0, 2));
    EXPECT_GE(sizes.liw, krt::lsodar::intWorkLength(3));
}

TEST(LsodarStep, NonFiniteDerivativesFailTheSteps) {
    Session s(harness::libraryProblem("decay"));
    s.inject({harness::Target::Rhs, harness::Failure::NonFinite, 0, 0.5, -1});
    MethodCall mc(s, kLsodar);
    ASSERT_EQ(mc.call(2.0), 0) << s.printed();
    EXPECT_TRUE(mc.idid == -1 || mc.idid == -6 || mc.idid == -7) << mc.idid;
    EXPECT_LT(mc.t, 0.5);
    EXPECT_TRUE(std::isfinite(mc.y[0]) && std::isfinite(mc.y[1]));
    EXPECT_NEAR(mc.y[0], std::exp(-mc.t), 1e-4);
}

}  // namespace
