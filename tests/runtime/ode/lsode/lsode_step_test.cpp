// The Nordsieck step shared by LSODE and LSODAR, pinned to the bit: step,
// evaluation and Jacobian counts and the end values on standard problems, as
// the step gives them. A change to the step's operations or their order shows
// here first.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/ode/lsode/lsode.hpp"
#include "runtime/ode/lsodar/lsodar.hpp"
#include "tests/runtime/integrators/harness.hpp"
#include "tests/runtime/integrators/problems.hpp"

namespace {

struct Pin {
    const char* label;
    harness::MethodEntry method;
    const char* problem;
    bool analyticJacobian;
    long steps;
    int nfe, nje;
    std::vector<double> y;  // the end values, bit for bit
};

TEST(LsodeStepPin, CountsAndEndValuesStayBitForBit) {
    const harness::MethodEntry lsodeAdams{krt::kMethodLsode1, &krt::RPDOB1};
    const harness::MethodEntry lsodeBdf{krt::kMethodLsode2, &krt::RPDOB1};
    const harness::MethodEntry lsodar{krt::kMethodLsodar, &krt::RPDOC1};
    // Adams on a non-stiff orbit (functional iteration), BDF with the
    // analytic and the difference-quotient matrix on a stiff problem, and
    // LSODAR switching from Adams to BDF on it.
    const std::vector<Pin> pins = {
        {"LSODE Adams, arenstorf", lsodeAdams, "arenstorf", true, 407, 460, 0,
         {0x1.fcef55e08c0c7p-1, 0x1.0d983d656f046p-10, 0x1.471bc21c87c0fp-3, -0x1.faf0420b266d9p+0}},
        {"LSODE BDF, hires, analytic", lsodeBdf, "hires", true, 418, 588, 66,
         {0x1.8278869c9c8dep-11, 0x1.2e83365815737p-13, 0x1.edfcd3d0104a4p-15, 0x1.34310a1223e2fp-10,
          0x1.38cc2555a50eep-9, 0x1.98e5b2dd314e2p-8, 0x1.75907221439ddp-9, 0x1.758bd10b61dc4p-9}},
        {"LSODE BDF, hires, quotients", lsodeBdf, "hires", false, 382, 1015, 56,
         {0x1.82785fd4e096fp-11, 0x1.2e8317e66c60cp-13, 0x1.edfc5d9c61518p-15, 0x1.3430e7b6e3422p-10,
          0x1.38caea760ff7dp-9, 0x1.98e3e651c3cd9p-8, 0x1.758f5a952530bp-9, 0x1.758ce89780491p-9}},
        {"LSODAR, hires", lsodar, "hires", false, 444, 1063, 33,
         {0x1.82783bfab29d2p-11, 0x1.2e82fb79a58e1p-13, 0x1.edfbf5e38f15p-15, 0x1.3430c45c8370dp-10,
          0x1.38c9f842dc201p-9, 0x1.98e25892531b5p-8, 0x1.758ed134c4d6ep-9, 0x1.758d71f7e0a5bp-9}},
    };
    for (const Pin& pin : pins) {
        SCOPED_TRACE(pin.label);
        harness::Session s(harness::libraryProblem(pin.problem));
        harness::RunOptions o;
        o.rtol = 1e-6;
        o.analyticJacobian = pin.analyticJacobian;
        const harness::RunResult r =
            harness::run(s, pin.method, harness::outputGrid(s.problem().t0, s.problem().tEnd, 10), o);
        ASSERT_TRUE(r.completed) << s.printed();
        EXPECT_EQ(r.steps, pin.steps);
        EXPECT_EQ(r.iargs.NFE, pin.nfe);
        EXPECT_EQ(r.iargs.NJE, pin.nje);
        EXPECT_EQ(r.y, pin.y);
    }
}

}  // namespace
