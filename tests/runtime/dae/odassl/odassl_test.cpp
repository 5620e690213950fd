// ODASSL: the Newton correction of the overdetermined corrector against a
// dense LAPACK solve of the same bordered system, DASSL's step sequence on
// square systems, the overdetermined pendulum with its constraints met after
// every step, the numbered input messages, singular matrices and failing or
// non-finite residuals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/lapack.hpp"
#include "runtime/dae/odassl/odassl_step.hpp"
#include "tests/runtime/base/message_capture.hpp"
#include "tests/runtime/dae/dassl/dassl_problem.hpp"

namespace {

using krt_test::DaeProblem;
using krt_test::DaeRun;

constexpr double kG = 9.81;

// ---- the correction against a dense solve ----------------------------------

// r1 = M y - y' + b (explicit form), r2 = K y + d: the iteration matrix has
// A = M - cj I and B = K.
struct LinearSystem {
    int neq, nc;
    std::vector<double> m, k, b, d;  // column-wise
    double mAt(int i, int j) const { return m[j * neq + i]; }
    double kAt(int i, int j) const { return k[j * nc + i]; }
};

LinearSystem linearSystem(int neq, int nc) {
    LinearSystem s{neq, nc, {}, {}, {}, {}};
    // Fixed, well-conditioned entries (a diagonally dominant M, K of full rank).
    for (int j = 0; j < neq; ++j)
        for (int i = 0; i < neq; ++i) s.m.push_back(i == j ? -3.0 - i : 0.3 * (i + 1) - 0.2 * j);
    for (int j = 0; j < neq; ++j)
        for (int i = 0; i < nc; ++i) s.k.push_back(i == j ? 2.0 : 0.5 * (i + 1) * (j % 2 == 0 ? 1.0 : -0.7));
    for (int i = 0; i < neq; ++i) s.b.push_back(0.1 * (i + 1));
    for (int i = 0; i < nc; ++i) s.d.push_back(-0.4 + 0.3 * i);
    return s;
}

// x of [A K'; K 0] [x; mu] = [r1; r2] by LAPACK's LU.
std::vector<double> denseSolve(const LinearSystem& s, double cj, const std::vector<double>& rhs) {
    const int n = s.neq + s.nc;
    std::vector<double> g(std::size_t(n) * n, 0.0);
    auto at = [&](int i, int j) -> double& { return g[std::size_t(j) * n + i]; };
    for (int i = 0; i < s.neq; ++i)
        for (int j = 0; j < s.neq; ++j) at(i, j) = s.mAt(i, j) - (i == j ? cj : 0.0);
    for (int i = 0; i < s.nc; ++i)
        for (int j = 0; j < s.neq; ++j) at(s.neq + i, j) = at(j, s.neq + i) = s.kAt(i, j);
    std::vector<int> pivots(static_cast<std::size_t>(n));
    std::vector<double> x = rhs;
    int info = 0, one = 1;
    dgetrf_(&n, &n, g.data(), &n, pivots.data(), &info);
    EXPECT_EQ(info, 0);
    dgetrs_("N", &n, &one, g.data(), &n, pivots.data(), x.data(), &n, &info, 1);
    return x;
}

TEST(OdasslCorrector, CorrectionEqualsADenseSolveOfTheBorderedSystem) {
    struct Case {
        int neq, nc;
    };
    for (const Case& c : {Case{3, 2}, Case{4, 1}, Case{3, 0}, Case{2, 2}}) {
        SCOPED_TRACE(testing::Message() << c.neq << " unknowns, " << c.nc << " constraints");
        krt_test::MessageCapture capture;
        const LinearSystem s = linearSystem(c.neq, c.nc);
        DaeProblem p;
        p.n = c.neq;
        p.neqtot = c.neq + c.nc;
        p.residual = [&s](double, const double* y, const double* yp, double* delta, int*) {
            for (int i = 0; i < s.neq; ++i) {
                delta[i] = s.b[i] - yp[i];
                for (int j = 0; j < s.neq; ++j) delta[i] += s.mAt(i, j) * y[j];
            }
            for (int i = 0; i < s.nc; ++i) {
                delta[s.neq + i] = s.d[i];
                for (int j = 0; j < s.neq; ++j) delta[s.neq + i] += s.kAt(i, j) * y[j];
            }
        };
        krt_test::currentProblem() = &p;
        const int neqtot = p.neqtot;
        std::vector<double> y, yp, wt(std::size_t(c.neq), 1.0);
        for (int i = 0; i < c.neq; ++i) {
            y.push_back(0.5 - 0.25 * i);
            yp.push_back(0.1 * i);
        }
        std::vector<double> delta(static_cast<std::size_t>(neqtot));
        int cbinfo[3] = {0, 0, 0}, ires = 0, singular = 0;
        double t = 0.0;
        krt_test::dasslTestResidual(cbinfo, &t, y.data(), yp.data(), delta.data(), &ires);
        const std::vector<double> rhs = delta;
        const krt::OdasslMatrixLayout layout(neqtot, c.neq);
        std::vector<double> wm(std::size_t(layout.size()), 0.0);
        std::vector<int> iwork(std::size_t(22 + neqtot), 0);
        const double cj = 2.5, h = 0.4, uround = 1e-14;
        ASSERT_EQ(krt::RPDAC4(&neqtot, &c.neq, &t, y.data(), yp.data(), cbinfo, krt_test::dasslTestResidual,
                              delta.data(), &uround, &cj, &h, wt.data(), wm.data(), iwork.data(), 0, &ires,
                              &singular, krt::methodContext(*korvaneGetThreadData(), krt::kMethodOdassl)),
                  0);
        ASSERT_EQ(ires, 0);
        ASSERT_EQ(singular, 0);
        krt::odasslCorrection(layout, wm.data(), iwork.data(), delta.data());
        const std::vector<double> x = denseSolve(s, cj, rhs);
        for (int i = 0; i < c.neq; ++i) EXPECT_NEAR(delta[i], x[i], 1e-7 * (1.0 + std::fabs(x[i]))) << i;
        // The constraint part holds w = -mu; the correction meets the constraint rows.
        for (int i = 0; i < c.nc; ++i) {
            EXPECT_NEAR(delta[c.neq + i], -x[c.neq + i], 1e-7 * (1.0 + std::fabs(x[c.neq + i]))) << i;
            double kx = 0.0;
            for (int j = 0; j < c.neq; ++j) kx += s.kAt(i, j) * delta[j];
            EXPECT_NEAR(kx, rhs[c.neq + i], 1e-9) << i;
        }
    }
}

// A constraint row that does not depend on the unknowns makes S singular;
// with row scaling on, its vanishing norm does so before any factorisation.
TEST(OdasslCorrector, DependentOrVanishingConstraintRowsAreSingular) {
    for (int scaling : {0, 1}) {
        SCOPED_TRACE(scaling);
        krt_test::MessageCapture capture;
        DaeProblem p;
        p.n = 2;
        p.neqtot = 4;
        p.residual = [](double, const double* y, const double* yp, double* d, int*) {
            d[0] = -y[0] - yp[0];
            d[1] = -y[1] - yp[1];
            d[2] = y[0] + y[1];
            d[3] = 1.0;
        };
        krt_test::currentProblem() = &p;
        int neqtot = 4, neq = 2, cbinfo[3] = {0, 0, 0}, ires = 0, singular = 0;
        double t = 0.0, cj = 10.0, h = 0.1, uround = 1e-14;
        std::vector<double> y = {1.0, 2.0}, yp = {0.0, 0.0}, wt = {1.0, 1.0}, delta(4);
        krt_test::dasslTestResidual(cbinfo, &t, y.data(), yp.data(), delta.data(), &ires);
        std::vector<double> wm(24, 0.0);
        std::vector<int> iwork(26, 0);
        iwork[0] = 1;
        iwork[1] = 4;
        ASSERT_EQ(krt::RPDAC4(&neqtot, &neq, &t, y.data(), yp.data(), cbinfo, krt_test::dasslTestResidual,
                              delta.data(), &uround, &cj, &h, wt.data(), wm.data(), iwork.data(), scaling, &ires,
                              &singular, krt::methodContext(*korvaneGetThreadData(), krt::kMethodOdassl)),
                  0);
        EXPECT_EQ(singular, 1);
    }
}

// ---- the step sequence of square systems ----------------------------------

struct StepRecord {
    double t, hu;
    int order;
};

struct Sequence {
    std::vector<StepRecord> steps;
    IntegratorIntArgs stats;
    std::vector<double> y;
};

// One step per call up to tEnd (without TSTOP, whose approach differs by
// the round-off margins); DASSL with difference quotients or ODASSL.
Sequence stepSequence(DaeProblem p, bool odassl, std::vector<double> y0, std::vector<double> yp0, double rtol,
                      double tEnd) {
    krt_test::MessageCapture capture;
    p.jacobian = nullptr;
    p.neqtot = odassl ? p.n : 0;
    DaeRun run(p, 0.0, std::move(y0), std::move(yp0), rtol, rtol * 1e-2);
    run.info[2] = 1;
    Sequence s;
    while (true) {
        EXPECT_EQ(run.call(tEnd), 0) << capture.all();
        if (run.idid < 0 || s.steps.size() > 5000) break;
        s.steps.push_back({run.t, run.rargs.HU, run.iargs.NQU});
        if (run.idid != 1) break;
    }
    s.stats = run.iargs;
    s.y = run.y;
    return s;
}

TEST(OdasslDriver, SquareSystemsTakeDasslsSteps) {
    struct Case {
        const char* name;
        DaeProblem p;
        std::vector<double> y0, yp0;
        double tEnd;
    };
    DaeProblem decay;
    decay.residual = [](double, const double* y, const double* yp, double* d, int*) { d[0] = -y[0] - yp[0]; };
    DaeProblem oscillator;
    oscillator.n = 2;
    oscillator.residual = [](double, const double* y, const double* yp, double* d, int*) {
        d[0] = y[1] - yp[0];
        d[1] = -4.0 * y[0] - 0.1 * y[1] - yp[1];
    };
    DaeProblem vanDerPol;
    vanDerPol.n = 2;
    vanDerPol.residual = [](double, const double* y, const double* yp, double* d, int*) {
        d[0] = y[1] - yp[0];
        d[1] = 5.0 * (1.0 - y[0] * y[0]) * y[1] - y[0] - yp[1];
    };
    const std::vector<Case> cases = {
        {"decay", decay, {1.0}, {-1.0}, 5.0},
        {"oscillator", oscillator, {1.0, 0.0}, {0.0, -4.0}, 10.0},
        {"van der Pol", vanDerPol, {2.0, 0.0}, {0.0, -2.0}, 10.0},
    };
    for (const Case& c : cases) {
        for (double rtol : {1e-4, 1e-8}) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rtol);
            const Sequence dassl = stepSequence(c.p, false, c.y0, c.yp0, rtol, c.tEnd);
            const Sequence odassl = stepSequence(c.p, true, c.y0, c.yp0, rtol, c.tEnd);
            ASSERT_GT(dassl.steps.size(), 10u);
            ASSERT_EQ(odassl.steps.size(), dassl.steps.size());
            for (std::size_t i = 0; i < dassl.steps.size(); ++i) {
                EXPECT_EQ(odassl.steps[i].order, dassl.steps[i].order) << i;
                EXPECT_DOUBLE_EQ(odassl.steps[i].t, dassl.steps[i].t) << i;
                EXPECT_DOUBLE_EQ(odassl.steps[i].hu, dassl.steps[i].hu) << i;
            }
            EXPECT_EQ(odassl.stats.NFE, dassl.stats.NFE);
            EXPECT_EQ(odassl.stats.NJE, dassl.stats.NJE);
            EXPECT_EQ(odassl.stats.NETF, dassl.stats.NETF);
            EXPECT_EQ(odassl.stats.NCFN, dassl.stats.NCFN);
            for (std::size_t i = 0; i < dassl.y.size(); ++i) EXPECT_DOUBLE_EQ(odassl.y[i], dassl.y[i]);
        }
    }
}

// ---- the overdetermined pendulum -------------------------------------------

// x' = u, y' = v, u' = -l x, v' = -l y - g with l = (u^2 + v^2 - g y)/(x^2 + y^2),
// and the position and velocity constraints as two more rows (none: the
// bare ODE).
DaeProblem hdaePendulum(bool constraints = true) {
    DaeProblem p;
    p.n = 4;
    p.neqtot = constraints ? 6 : 4;
    p.residual = [constraints](double, const double* q, const double* qp, double* d, int*) {
        const double r2 = q[0] * q[0] + q[1] * q[1];
        const double l = (q[2] * q[2] + q[3] * q[3] - kG * q[1]) / r2;
        d[0] = q[2] - qp[0];
        d[1] = q[3] - qp[1];
        d[2] = -l * q[0] - qp[2];
        d[3] = -l * q[1] - kG - qp[3];
        if (!constraints) return;
        d[4] = r2 - 1.0;
        d[5] = q[0] * q[2] + q[1] * q[3];
    };
    return p;
}

// The pendulum's state at t = 3 (tests/runtime/integrators/data/references.txt,
// made by scipy from the index-1 form).
constexpr double kPendulumAt3[4] = {-0.17665178992296238, -0.98427340973773458, -4.3253686745386597,
                                    0.77629255334413727};

// The largest constraint residual at the step ends over the largest error
// weight, and the state at t = 3.
struct PendulumRun {
    double worst;
    std::vector<double> end;
};

PendulumRun pendulumRun(double rtol, bool constraints, bool rowScaling) {
    krt_test::MessageCapture capture;
    DaeProblem p = hdaePendulum(constraints);
    DaeRun run(p, 0.0, {1.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, -kG}, rtol, rtol);
    run.info[2] = 1;
    run.info[3] = 1;
    run.rargs.TSTOP = 3.0;
    if (rowScaling) {
        run.info[11] = 1;  // the constraint rows
        run.iargs.ML = 5;
        run.iargs.MU = 6;
    }
    PendulumRun r{0.0, {}};
    do {
        EXPECT_EQ(run.call(3.0), 0) << capture.all();
        if (run.idid <= 0) {
            ADD_FAILURE() << "IDID " << run.idid << ": " << capture.all();
            break;
        }
        // At the step ends (TN), before any interpolation.
        const double* q = run.y.data();
        if (run.idid == 1) {
            double weight = 0.0;
            for (int i = 0; i < 4; ++i) weight = std::max(weight, rtol * std::fabs(q[i]) + rtol);
            r.worst = std::max({r.worst, std::fabs(q[0] * q[0] + q[1] * q[1] - 1.0) / weight,
                                std::fabs(q[0] * q[2] + q[1] * q[3]) / weight});
        }
    } while (run.idid == 1);
    EXPECT_EQ(run.t, 3.0);
    r.end = run.y;
    return r;
}

TEST(OdasslDriver, OverdeterminedPendulumKeepsItsConstraints) {
    for (double rtol : {1e-6, 1e-9}) {
        SCOPED_TRACE(testing::Message() << "rtol " << rtol);
        const PendulumRun bare = pendulumRun(rtol, false, false);
        for (bool rowScaling : {false, true}) {
            SCOPED_TRACE(testing::Message() << "row scaling " << rowScaling);
            const PendulumRun r = pendulumRun(rtol, true, rowScaling);
            // Newton's tolerance: the last correction, which met the
            // constraint rows to first order, has a weighted RMS norm below 1,
            // so no component exceeds sqrt(NEQ) = 2 weights.
            EXPECT_LE(r.worst, 2.0);
            // The bare ODE drifts off further (about 4 and 20 times here).
            EXPECT_GT(bare.worst, 3.0 * r.worst);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(r.end[i], kPendulumAt3[i], 2000.0 * rtol * (1.0 + std::fabs(kPendulumAt3[i]))) << i;
        }
    }
}

// ---- the input checks --------------------------------------------------------

struct MessageCase {
    const char* name;
    std::function<void(DaeRun&)> setUp;
    double tout;
    const char* text;
};

TEST(OdasslDriver, IllegalInputGivesItsNumberedMessage) {
    const std::vector<MessageCase> cases = {
        {"info word 12", [](DaeRun& r) { r.info[11] = 2; }, 1.0, "Some element of INFO vector is not zero or one."},
        {"neqtot below neq", [](DaeRun& r) { r.neqtot = 3; }, 1.0, "Wrong error text (number 37)"},
        {"no unknowns", [](DaeRun& r) { r.n = 0; }, 1.0, "Wrong error text (number 37)"},
        {"maxord", [](DaeRun& r) { r.info[8] = 1; r.iargs.MAXORD = 0; }, 1.0,
         "Maximum order MAXORD (=0) out of range."},
        {"first scaled row", [](DaeRun& r) { r.info[11] = 1; r.iargs.ML = 0; r.iargs.MU = 2; }, 1.0,
         "Lower band width ML (=0)"},
        {"last scaled row", [](DaeRun& r) { r.info[11] = 1; r.iargs.ML = 1; r.iargs.MU = 7; }, 1.0,
         "Lower band width ML (=1)"},
        {"empty scaled range", [](DaeRun& r) { r.info[11] = 1; r.iargs.ML = 3; r.iargs.MU = 2; }, 1.0,
         "Upper band width MU (=2)"},
        {"lrw", [](DaeRun& r) { r.lrw = 20; }, 1.0,
         "Length needed for double precision work array DUM is 126,\nexceeds actual length = 20."},
        {"liw", [](DaeRun& r) { r.liw = 3; }, 1.0,
         "Length needed for integer work array IDUM is 28,\nexceeds actual length = 3."},
        {"rtol", [](DaeRun& r) { r.rtol[1] = -1.0; }, 1.0, "relative tolerance vector RTOL is < 0."},
        {"atol", [](DaeRun& r) { r.atol[3] = -1.0; }, 1.0, "absolute tolerance vector ATOL is < 0."},
        {"zero tolerances",
         [](DaeRun& r) {
             r.rtol.assign(4, 0.0);
             r.atol.assign(4, 0.0);
         },
         1.0, "RTOL and ATOL are zero."},
        {"tstop before tout", [](DaeRun& r) { r.info[3] = 1; r.rargs.TSTOP = 0.5; }, 1.0, "INFO(4) = 1 and TSTOP"},
        {"hmax", [](DaeRun& r) { r.info[6] = 1; r.rargs.HMAX = -1.0; }, 1.0, "Maximum step size HMAX"},
        {"h0 direction", [](DaeRun& r) { r.info[7] = 1; r.rargs.H0 = -0.1; }, 1.0, "Next output time TOUT"},
        {"h0 zero", [](DaeRun& r) { r.info[7] = 1; r.rargs.H0 = 0.0; }, 1.0,
         "INFO(8)=1 and required initial stepsize H0=0.0"},
        {"weight", [](DaeRun& r) { r.y[0] = 0.0; r.atol[0] = 0.0; }, 1.0, "error weight vector WT is <= 0.0"},
        {"tstop behind t", [](DaeRun& r) { r.t = 1.0; r.info[3] = 1; r.rargs.TSTOP = 0.5; }, 2.0,
         "INFO(4)=1 and TSTOP"},
        {"tout equals t", [](DaeRun&) {}, 0.0, "Output time TOUT is equal to starting time T"},
        {"tout too close", [](DaeRun& r) { r.t = 1.0; }, 1.0 + 2e-14, "too close to\ninitial/event time T"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        krt_test::MessageCapture capture;
        std::vector<std::string> tags;
        static std::vector<std::string>* seen = nullptr;
        seen = &tags;
        capture.data().routineTagObserver = [](const char* tag, int length) { seen->emplace_back(tag, length); };
        DaeProblem p = hdaePendulum();
        DaeRun run(p, 0.0, {1.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, -kG}, 1e-6, 1e-8);
        c.setUp(run);
        EXPECT_EQ(run.call(c.tout), 1);
        EXPECT_EQ(run.info[0], -1);
        EXPECT_NE(capture.all().find(c.text), std::string::npos) << capture.all();
        EXPECT_EQ(p.residualCalls, 0);
        ASSERT_FALSE(tags.empty());
        EXPECT_EQ(tags.back(), "RPDAC1");
    }
}

// Options that ODASSL accepts and leaves without effect: an analytic matrix
// is never asked for, and no initial derivatives are computed.
TEST(OdasslDriver, AnalyticMatrixAndInitialDerivativeSwitchesHaveNoEffect) {
    std::vector<std::vector<double>> ends;
    for (int switches : {0, 1}) {
        krt_test::MessageCapture capture;
        DaeProblem p = hdaePendulum();
        int jacobianCalls = 0;
        p.jacobian = [&jacobianCalls](double, const double*, const double*, double, double*) { ++jacobianCalls; };
        DaeRun run(p, 0.0, {1.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, -kG}, 1e-6, 1e-6);
        run.info[4] = switches;
        run.info[10] = switches;
        ASSERT_EQ(run.call(0.5), 0) << capture.all();
        EXPECT_EQ(run.idid, 3);
        EXPECT_EQ(jacobianCalls, 0);
        ends.push_back(run.y);
    }
    EXPECT_EQ(ends[0], ends[1]);
}

// ---- failures ------------------------------------------------------------------

// y' = -y with a constraint row 0 = y - exp(-t) that the solution meets.
DaeProblem constrainedDecay() {
    DaeProblem p;
    p.n = 1;
    p.neqtot = 2;
    p.residual = [](double t, const double* y, const double* yp, double* d, int*) {
        d[0] = -y[0] - yp[0];
        d[1] = y[0] - std::exp(-t);
    };
    return p;
}

TEST(OdasslDriver, NonFiniteResidualIsAModelFailure) {
    krt_test::MessageCapture capture;
    DaeProblem p = constrainedDecay();
    p.residual = [](double t, const double* y, const double* yp, double* d, int*) {
        d[0] = t > 0.5 ? NAN : -y[0] - yp[0];
        d[1] = y[0] - std::exp(-t);
    };
    DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, -10);
    EXPECT_EQ(run.info[0], -1);
    EXPECT_LE(run.t, 0.5);
    EXPECT_TRUE(std::isfinite(run.y[0]));
    EXPECT_NEAR(run.y[0], std::exp(-run.t), 1e-6);
}

TEST(OdasslDriver, FailingAndImpossibleResidualsEndWithTheirCodes) {
    struct Case {
        int ires, idid;
    };
    for (const Case& c : {Case{-1, -10}, Case{-2, -11}}) {
        SCOPED_TRACE(c.ires);
        krt_test::MessageCapture capture;
        DaeProblem p = constrainedDecay();
        const int ires = c.ires;
        p.residual = [ires](double t, const double* y, const double* yp, double* d, int* status) {
            d[0] = -y[0] - yp[0];
            d[1] = y[0] - std::exp(-t);
            if (t > 0.0) *status = ires;
        };
        DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
        ASSERT_EQ(run.call(1.0), 0);
        EXPECT_EQ(run.idid, c.idid);
        EXPECT_EQ(run.t, 0.0);
        EXPECT_EQ(run.y[0], 1.0);
        if (c.idid == -10) {
            EXPECT_EQ(run.iargs.NCFN, 10);
        }
    }
}

// A model that fails at every perturbed point: each matrix build gives up at
// the fourth failed column evaluation after three messages, the step is
// retried with a quarter of the step size.
TEST(OdasslDriver, FailingDifferenceEvaluationsRetryTheStep) {
    krt_test::MessageCapture capture;
    std::int32_t basicI[16] = {};
    capture.data().basic.basicI = basicI;
    DaeProblem p = constrainedDecay();
    p.residual = [&basicI](double t, const double* y, const double* yp, double* d, int* ires) {
        d[0] = -y[0] - yp[0];
        d[1] = y[0] - std::exp(-t);
        // Word 3 is 1 while the matrix is built by differences.
        if (basicI[3] == 1) *ires = -1;
    };
    DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, -10);
    EXPECT_EQ(run.iargs.NCFN, 10);
    EXPECT_EQ(run.iargs.NJE, 10);
    std::size_t count = 0;
    for (const auto& m : capture.messages())
        if (m.text.find("Failed to evaluate model for ODE-Jacobian") != std::string::npos) ++count;
    EXPECT_EQ(count, 30u);
    EXPECT_EQ(basicI[3], 0);
}

// Three singular iteration matrices in a row end with -8, also when they
// fall into different calls.
TEST(OdasslDriver, ThirdSingularMatrixInARowEndsTheIntegration) {
    krt_test::MessageCapture capture;
    DaeProblem p = constrainedDecay();
    p.residual = [](double t, const double* y, const double* yp, double* d, int*) {
        d[0] = -y[0] - yp[0];
        d[1] = t > 0.0 ? 0.0 : y[0] - 1.0;  // no dependence on y: S = 0
    };
    DaeRun run(p, 0.0, {1.0}, {-1.0}, 1e-6, 1e-8);
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, -8);
    EXPECT_EQ(run.iargs.NCFN, 3);
    EXPECT_EQ(capture.data().simControl.methods.odassl.singularCount, 3);
    // One more in the next call ends it at once.
    run.info[0] = 1;
    ASSERT_EQ(run.call(1.0), 0);
    EXPECT_EQ(run.idid, -8);
    EXPECT_EQ(run.iargs.NCFN, 4);
}

}  // namespace
