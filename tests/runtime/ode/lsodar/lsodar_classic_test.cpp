// LSODAR without crossing functions beside the classic LSODA as scipy's
// odeint runs it (data/lsoda_counts.py): the same problems, tolerances and
// output grid. With the machine epsilon as unit round-off (the executable
// lsodar_roundoff_tests) and the analytic Jacobian the step sequence is the
// classic one: the same steps, evaluations, Jacobians and method switches.
// Difference-quotient Jacobians divide by the increment that the addition
// really made, not by the one asked for as the classic code does: that moves
// the matrices by round-off and the counts of the stiff problems by a few
// percent. With the fixed round-off of 1e-14 the counts stay close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/ode/lsodar/lsodar.hpp"
#include "tests/runtime/integrators/harness.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

constexpr double kRtol = 1e-6;
constexpr int kIntervals = 100;

struct Counts {
    int nst = 0, nfe = 0, nje = 0, mused = 0, switches = 0;
    double tsw = 0.0;
};

std::string python() {
    const char* p = std::getenv("KRT_PYTHON");
    return p ? p : "/usr/bin/python3";
}

// name and Jacobian type -> the classic code's counts; empty without scipy.
std::map<std::string, Counts> classicCounts() {
    std::map<std::string, Counts> counts;
    if (access(python().c_str(), X_OK) != 0) return counts;
    const std::string command = python() + " " + KRT_TEST_SOURCE_DIR + "/runtime/ode/data/lsoda_counts.py " +
                                std::to_string(kRtol) + " " + std::to_string(kIntervals) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return counts;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream words(line);
        std::string name;
        int jt = 0;
        Counts c;
        if (words >> name >> jt >> c.nst >> c.nfe >> c.nje >> c.mused >> c.switches >> c.tsw)
            counts[name + " jt " + std::to_string(jt)] = c;
    }
    pclose(pipe);
    return counts;
}

Counts lsodarCounts(const std::string& name, bool analytic) {
    harness::Session s(harness::libraryProblem(name));
    harness::RunOptions o;
    o.rtol = kRtol;
    o.tstop = false;
    o.analyticJacobian = analytic;
    harness::MethodCall mc(s, {krt::kMethodLsodar, &krt::RPDOC1}, o);
    Counts c;
    double tsw = 0.0;
    for (double tout : harness::outputGrid(s.problem().t0, s.problem().tEnd, kIntervals)) {
        do {
            if (mc.call(tout) != 0) {
                ADD_FAILURE() << name << ": " << s.printed();
                return c;
            }
            if (mc.idid == -1) mc.info[krt::kInfoStart - 1] = 1;  // more than MXSTEP steps: go on
        } while (mc.idid == -1);
        if (mc.idid != 3) {
            ADD_FAILURE() << name << ": IDID " << mc.idid << " " << s.printed();
            return c;
        }
        if (mc.rargs.TSW != tsw) ++c.switches;
        tsw = mc.rargs.TSW;
    }
    c.nst = mc.iargs.NST;
    c.nfe = mc.iargs.NFE;
    c.nje = mc.iargs.NJE;
    c.mused = mc.iargs.MUSED;
    c.tsw = tsw;
    return c;
}

#ifdef KRT_UROUND_EPS
#define LSODAR_CLASSIC_SUITE LsodarClassicRoundOff
#else
#define LSODAR_CLASSIC_SUITE LsodarClassic
#endif

TEST(LSODAR_CLASSIC_SUITE, CountsBesideScipysLsoda) {
    const std::map<std::string, Counts> classic = classicCounts();
    if (classic.empty()) GTEST_SKIP() << "python3 with scipy is not available";
    for (const char* name : {"vdp1", "vdp1000", "robertson", "hires"}) {
        for (int jt : {1, 2}) {
            const std::string key = std::string(name) + " jt " + std::to_string(jt);
            SCOPED_TRACE(key);
            const auto it = classic.find(key);
            ASSERT_NE(it, classic.end());
            const Counts& ref = it->second;
            const Counts ours = lsodarCounts(name, jt == 1);
#ifdef KRT_UROUND_EPS
            if (jt == 1) {
                EXPECT_EQ(ours.nst, ref.nst);
                EXPECT_EQ(ours.nfe, ref.nfe);
                EXPECT_EQ(ours.nje, ref.nje);
                EXPECT_EQ(ours.switches, ref.switches);
                EXPECT_DOUBLE_EQ(ours.tsw, ref.tsw);
            } else {
                EXPECT_NEAR(double(ours.nst) / ref.nst, 1.0, 0.1);
                EXPECT_NEAR(double(ours.nfe) / ref.nfe, 1.0, 0.1);
                EXPECT_EQ(ours.switches, ref.switches);
            }
            EXPECT_EQ(ours.mused, ref.mused);
#else
            // The round-off of 1e-14 changes the first step size and the
            // round-off tests of the switching; the work stays comparable.
            EXPECT_NEAR(double(ours.nst) / ref.nst, 1.0, 0.5);
            EXPECT_NEAR(double(ours.nfe) / ref.nfe, 1.0, 0.5);
            EXPECT_EQ(ours.mused, ref.mused);
#endif
            if (std::getenv("KRT_LSODAR_COUNTS"))
                std::printf("%-16s steps %d/%d (%.3f)  f %d/%d (%.3f)  jac %d/%d  switches %d/%d  mused %d/%d\n",
                            key.c_str(), ours.nst, ref.nst, double(ours.nst) / ref.nst, ours.nfe, ref.nfe,
                            double(ours.nfe) / ref.nfe, ours.nje, ref.nje, ours.switches, ref.switches, ours.mused,
                            ref.mused);
        }
    }
}

}  // namespace
