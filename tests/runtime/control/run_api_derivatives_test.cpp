// Directional derivatives, input and output derivatives and linearisation
// of the linear test model, whose matrices are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/control/linearize.hpp"
#include "runtime/control/run_api.hpp"
#include "runtime/model/variable_api.hpp"
#include "tests/runtime/base/file_test_support.hpp"
#include "tests/runtime/control/run_api_support.hpp"

namespace {

using namespace runapitest;

// [A B; C D] of the linear model, rows der(x1), der(x2), y; columns x1, x2, u.
const double kMatrix[3][3] = {{-1.0, 2.0, 0.5}, {-3.0, -4.0, 1.0}, {1.0, -1.0, 2.0}};

// Packs the kind into the top eight bits and the index into the low 24, so reference(3, 1) is
// 0x03000001. In these tests kind 2 is a state, 3 a state derivative, 4 an output and 5 an input,
// as the KorvaneGetValue and KorvaneSetValue calls with the same numbers show.
unsigned reference(int kind, int index) { return (static_cast<unsigned>(kind) << 24) | static_cast<unsigned>(index); }

// The Jacobian column by column through directional derivatives.
void jacobianByDirections(KorvaneThreadData* h, double (*j)[3]) {
    // The unknowns follow the rows of kMatrix and the knowns its columns. Seeding one known with 1
    // at a time makes each call return one Jacobian column, which is stored as j[r][k].
    const unsigned unknowns[3] = {reference(3, 0), reference(3, 1), reference(4, 0)};
    const unsigned knowns[3] = {reference(2, 0), reference(2, 1), reference(5, 0)};
    for (int k = 0; k < 3; ++k) {
        const double seed = 1.0;
        double column[3] = {};
        ASSERT_EQ(KorvaneGetDirectionalDerivatives(h, unknowns, 3, &knowns[k], 1, &seed, column), 0) << messagesText();
        for (int r = 0; r < 3; ++r) j[r][k] = column[r];
    }
}

// Four paths to the same matrix: plain per-column perturbation, grouped columns, the model's
// analytic Jacobian, and an interface version 4 block. Only the analytic path must match exactly;
// the numeric ones may differ by up to 1e-6.
TEST(RunApiDerivatives, DirectionalDerivativesEqualTheModelMatricesOnEveryPath) {
    struct Case {
        const char* name;
        Fill fill;
        int version;
        bool analytic;
    } cases[] = {
        {"column by column", linearModel, 0, false},
        {"column groups", linearGroupedModel, 0, false},
        {"analytic", linearAnalyticModel, 0, true},
        {"interface version 4, no Jacobian data", linearModel, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance i(c.fill, nullptr, 1, c.version);
        ASSERT_NE(i.h, nullptr) << messagesText();
        fixedStepExperiment(i.h, 1.0, 0.1, 0.001);
        // The analytic Jacobian is used only when the method's jac flag is set, so the flag is
        // read, changed and written back before the run.
        if (c.analytic) {
            InputMethod m = KorvaneGetMethod(i.h);
            m.jac = 1;
            KorvaneSetMethod(i.h, m);
        }
        // Running to 0.3 first takes the derivatives at a point reached by integration rather than
        // at the start. Run returns 2 on a successful step throughout these tests.
        ASSERT_EQ(KorvaneRun(i.h, 0.3), 2);
        const double y = KorvaneGetValue(i.h, 4, 0);
        double j[3][3];
        jacobianByDirections(i.h, j);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) {
                if (c.analytic)
                    EXPECT_EQ(j[r][k], kMatrix[r][k]) << r << "," << k;
                else
                    EXPECT_NEAR(j[r][k], kMatrix[r][k], 1e-6) << r << "," << k;
            }
        // The perturbations leave the states and outputs as they were.
        EXPECT_EQ(KorvaneGetValue(i.h, 4, 0), y);
        // Taking the derivatives leaves the Jacobian marked as up to date for this point.
        EXPECT_EQ(i.h->resultAndValues.change.jacobianStale, 0);
    }
}

// der(x2) = -3 x1 - 4 x2 + u, so seed 2 on x1 gives 2 * -3 = -6. A second call at the same point
// must not evaluate the model again. Setting an input must force the Jacobian to be computed
// again.
TEST(RunApiDerivatives, TheJacobianIsComputedOncePerPointAndReferencesAreChecked) {
    Instance i(linearModel);
    fixedStepExperiment(i.h, 1.0, 0.1, 0.001);
    ASSERT_EQ(KorvaneInitialize(i.h), 1);
    const unsigned derivative = reference(3, 1), state = reference(2, 0);
    const double seed = 2.0;
    double out = 0.0;
    ASSERT_EQ(KorvaneGetDirectionalDerivatives(i.h, &derivative, 1, &state, 1, &seed, &out), 0);
    EXPECT_NEAR(out, -6.0, 1e-6);
    const long evaluations = linearModelEvaluations();
    ASSERT_EQ(KorvaneGetDirectionalDerivatives(i.h, &derivative, 1, &state, 1, &seed, &out), 0);
    EXPECT_EQ(linearModelEvaluations(), evaluations);
    KorvaneSetValue(i.h, 5, 0, 0.5);  // a new input value: computed afresh
    ASSERT_EQ(KorvaneGetDirectionalDerivatives(i.h, &derivative, 1, &state, 1, &seed, &out), 0);
    EXPECT_GT(linearModelEvaluations(), evaluations);

    // Each row holds one unknown, one known and the reference the error message must name. Every
    // call is expected to fail with return value 1.
    struct Bad {
        unsigned unknown, known, offender;
    } bad[] = {
        {reference(3, 0), reference(3, 0), reference(3, 0)},  // known of a wrong kind
        {reference(2, 0), reference(2, 0), reference(2, 0)},  // unknown of a wrong kind
        {reference(3, 2), reference(2, 0), reference(3, 2)},  // derivative index past nx
        {reference(4, 1), reference(2, 0), reference(4, 1)},  // output index past ny
        {reference(3, 0), reference(5, 1), reference(5, 1)},  // input index past nu
    };
    for (const Bad& b : bad) {
        krt_test::capturedMessages().clear();
        EXPECT_EQ(KorvaneGetDirectionalDerivatives(i.h, &b.unknown, 1, &b.known, 1, &seed, &out), 1);
        // The reference is printed in decimal between "#i" and "#", so reference(3, 2) appears as
        // #i50331650#.
        const std::string expected =
            "valueReference: #i" + std::to_string(b.offender) + "# does not refer to derivative or output\n";
        EXPECT_NE(messagesText().find(expected), std::string::npos) << messagesText();
    }
}

// Orders 0 and 13 are rejected, 0 being below 1 and 13 above the maximum of 12. The call still
// returns 1, and the valid order-1 entry with slope 2 takes effect. The next step then
// extrapolates u from 1.0 at t = 0.5, so after 0.25 the input is 1 + 2 * 0.25 = 1.5.
TEST(RunApiDerivatives, InputDerivativesExtrapolateTheInputOverAStep) {
    Instance i(linearModel);
    fixedStepExperiment(i.h, 2.0, 0.1, 0.001);
    ASSERT_EQ(KorvaneRun(i.h, 0.5), 2);
    KorvaneSetValue(i.h, 5, 0, 1.0);
    const unsigned u = reference(5, 0), y = reference(4, 0);
    const unsigned refs[3] = {u, u, u};
    const int orders[3] = {0, 13, 1};
    const double values[3] = {9.0, 9.0, 2.0};
    krt_test::capturedMessages().clear();
    EXPECT_EQ(KorvaneSetRealInputDerivatives(i.h, refs, 3, orders, values), 1);
    const std::string text = messagesText();
    EXPECT_EQ(count(text, "SetRealInputDerivatives: order of #r" + std::to_string(u) + "# is 0 which is less than 1"), 1)
        << text;
    EXPECT_EQ(count(text, "SetRealInputDerivatives: max order is 12 order of #r" + std::to_string(u) + "# is 13"), 1);
    const unsigned output = y;
    const int one = 1;
    EXPECT_EQ(KorvaneSetRealInputDerivatives(i.h, &output, 1, &one, values), 1);
    EXPECT_NE(messagesText().find("is not an input"), std::string::npos);

    // u(t) = 1 + 2 (t - 0.5) over the next step.
    ASSERT_EQ(KorvaneRun(i.h, 0.25), 2);
    EXPECT_NEAR(KorvaneGetValue(i.h, 5, 0), 1.5, 1e-12);
    const double x1 = KorvaneGetValue(i.h, 2, 0), x2 = KorvaneGetValue(i.h, 2, 1);
    // Checks the output row of kMatrix, y = x1 - x2 + 2 u, with u = 1.5.
    EXPECT_NEAR(KorvaneGetValue(i.h, 4, 0), x1 - x2 + 2.0 * 1.5, 1e-12);

    // The output derivative by the difference quotient over the last step
    // approaches dy/dt = C (A x + B u) + D du/dt.
    double dy = 0.0;
    // The output derivative is a difference quotient over the last step, so it only approximates
    // the exact value. The exact value uses the input slope 2 for du/dt, and the tolerance is
    // 2e-2.
    EXPECT_EQ(KorvaneGetRealOutputDerivatives(i.h, &y, 1, &one, &dy), 1);
    const double xd1 = -x1 + 2 * x2 + 0.5 * 1.5, xd2 = -3 * x1 - 4 * x2 + 1.5;
    EXPECT_NEAR(dy, xd1 - xd2 + 2.0 * 2.0, 2e-2);
    EXPECT_NE(dy, 0.0);
    // Wrong order: untouched; not an output: 0; index past ny: untouched.
    double results[3] = {7.0, 7.0, 7.0};
    // Three requests in one call: an order-2 request for y leaves its slot untouched, a state
    // reference gets 0, and output index 3, past ny, is ignored and left untouched.
    const unsigned more[3] = {y, reference(2, 0), reference(4, 3)};
    const int moreOrders[3] = {2, 1, 1};
    EXPECT_EQ(KorvaneGetRealOutputDerivatives(i.h, more, 3, moreOrders, results), 1);
    EXPECT_EQ(results[0], 7.0);
    EXPECT_EQ(results[1], 0.0);
    EXPECT_EQ(results[2], 7.0);
    // The expected text is matched verbatim, so it must keep the runtime's message exactly as
    // written, spelling included.
    EXPECT_NE(messagesText().find("GetRealOtuputDerivatives: valuereference #r" + std::to_string(more[2]) +
                                  "# is not valid. Ignoring"),
              std::string::npos);
}

// Linearises once numerically and once with the analytic Jacobian. ABCD is column-major with
// leading dimension nx + ny = 3, so entry (r, k) sits at k * 3 + r.
TEST(RunApiLinearize, TheLinearModelGivesItsMatricesNumericallyAndExactlyWithItsJacobian) {
    for (bool analytic : {false, true}) {
        SCOPED_TRACE(analytic ? "analytic" : "numeric");
        Instance i(analytic ? linearAnalyticModel : linearModel);
        fixedStepExperiment(i.h, 1.0, 0.1, 0.001);
        if (analytic) {
            InputMethod m = KorvaneGetMethod(i.h);
            m.jac = 1;
            KorvaneSetMethod(i.h, m);
        }
        LinearSystem system;
        aLinInit(&system);
        ASSERT_EQ(KorvaneLinearize(i.h, &system), 1) << messagesText();
        ASSERT_EQ(system.nx, 2);
        ASSERT_EQ(system.nu, 1);
        ASSERT_EQ(system.ny, 1);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) {
                const double v = system.ABCD[k * 3 + r];
                if (analytic)
                    EXPECT_EQ(v, kMatrix[r][k]);
                else
                    EXPECT_NEAR(v, kMatrix[r][k], 1e-6);
            }
        const char* names[4] = {"x1", "x2", "u", "y"};
        for (int k = 0; k < 4; ++k) EXPECT_STREQ(system.xuyName[k], names[k]);
        // The "used analytic Jacobian" line appears only on the analytic path.
        EXPECT_EQ(messagesText().find("... used analytic Jacobian\n") != std::string::npos, analytic);
        EXPECT_NE(messagesText().find("... linearize\n    (relative precision = 1.00e-04, relative stepsize=1.00e-06)\n"),
                  std::string::npos)
            << messagesText();
        // The model's own outputs are those of the linearisation point again.
        const double* f = krt::workDoubles(i.h, i.h->model.slots.f);
        // After linearising, the model's f vector is back at the operating point. With x = (1, 0)
        // and u = 0, y = 1 - 0 + 2 * 0 = 1.
        EXPECT_EQ(f[2], 1.0);  // y = x1 - x2 + d u at x = (1, 0), u = 0
        aLinDelete(&system);
        // The instance stays initialised and runs on.
        EXPECT_EQ(KorvaneRun(i.h, 0.1), 2);
    }
}

// The model has only the dummy state, which is not reported, so nx is 0. ABCD then holds just D, a
// 1 by 1 gain of 3, and the names are u then y.
TEST(RunApiLinearize, AModelWithOnlyTheDummyStateGivesTheInputOutputGain) {
    Instance i(staticGainModel);
    ASSERT_NE(i.h, nullptr) << messagesText();
    fixedStepExperiment(i.h, 1.0, 0.1, 0.001);
    LinearSystem system;
    aLinInit(&system);
    ASSERT_EQ(KorvaneLinearize(i.h, &system), 1) << messagesText();
    EXPECT_EQ(system.nx, 0);
    EXPECT_EQ(system.nu, 1);
    EXPECT_EQ(system.ny, 1);
    EXPECT_NEAR(system.ABCD[0], 3.0, 1e-6);
    EXPECT_STREQ(system.xuyName[0], "u");
    EXPECT_STREQ(system.xuyName[1], "y");
    aLinDelete(&system);
}

// The expected values show the rule. The base is 0.001 times |nominal|, or 0.001 when nominal is
// 0, and |value| is added to it. That sum is scaled by the relative step 1e-6 for a central
// difference, or by 1e-7 for a one-sided one. At value 10 on the upper bound the step is backward:
// -(0.001 + 10) * 1e-7. Equal bounds of 0 mean unbounded, and a value outside the range or bounds
// narrower than the step still use a central difference.
TEST(RunApiLinearize, IncrementsAreCentralOrOneSidedAtTheBounds) {
    struct Case {
        double min, max, nominal, value;
        int central;
        double increment;
    } cases[] = {
        {0.0, 0.0, 0.0, 5.0, 1, 5.001e-6},            // no bounds
        {0.0, 10.0, 0.0, 0.0, 0, 0.001 * 1e-7},       // at the lower bound: forward
        {0.0, 10.0, 0.0, 10.0, 0, -10.001 * 1e-7},    // at the upper bound: backward
        {0.0, 1e-12, 0.0, 5e-13, 1, (0.001 + 5e-13) * 1e-6},  // bounds narrower than the step
        {-1.0, 1.0, -2.0, 1.0, 0, -(0.002 + 1.0) * 1e-7},     // nominal -2 scales the base
        {-1.0, 1.0, 4.0, 0.5, 1, (0.004 + 0.5) * 1e-6},
        {2.0, 3.0, 0.0, 5.0, 1, 5.001e-6},            // outside the range: central
    };
    for (const Case& c : cases) {
        krt::LinearizeIncrement inc{};
        krt::linearizeIncrement(&inc, c.min, c.max, c.nominal, c.value, 1e-6);
        EXPECT_EQ(inc.central, c.central) << c.value;
        // The tolerance is relative, 1e-12 of the expected increment, because the increments span
        // many orders of magnitude.
        EXPECT_NEAR(inc.increment, c.increment, std::fabs(c.increment) * 1e-12) << c.value;
    }
}

// Works on a copy of the run record, with nx changed to 3 against the model's 2, so the instance
// itself is left alone. CurrentInstance makes the instance current for the direct call to
// linearizeModel.
TEST(RunApiLinearize, IncompatibleDimensionsAreReported) {
    Instance i(linearModel);
    krt::CurrentInstance current(i.h);
    InputRecord record = i.h->runRecord;
    record.nx = 3;
    LinearSystem system;
    EXPECT_EQ(krt::linearizeModel(&record, &system), 1);
    EXPECT_NE(messagesText().find("internal error due to incompatible dimensions\n(number of states = 3 and 2\n "
                                  "number of inputs = 1 and 1\n"),
              std::string::npos)
        << messagesText();
}

// Each thread runs its own instance of one model; the same runs one after
// the other give the same values.
std::vector<double> runThrough(Fill fill, int count) {
    // Each call builds its own interface block and instance, so threads share nothing but the
    // model code. It returns an empty vector if creation fails and stops early if a run fails. It
    // collects the states after each of ten 0.1-second runs, then all (nx + ny) * (nx + nu) ABCD
    // entries, and frees the instance.
    InterfaceBlock block;
    fill(&block);
    KorvaneThreadData* h =
        KorvaneNew2(&block, "nolog", nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 1);
    std::vector<double> values;
    if (!h) return values;
    fixedStepExperiment(h, 1.0, 0.1, 0.001);
    for (int k = 0; k < 10; ++k) {
        if (KorvaneRun(h, 0.1) != 2) break;
        for (int i = 0; i < count; ++i) values.push_back(KorvaneGetValue(h, 2, i));
    }
    LinearSystem system;
    aLinInit(&system);
    if (KorvaneLinearize(h, &system) == 1)
        for (int i = 0; i < (system.nx + system.ny) * (system.nx + system.nu); ++i) values.push_back(system.ABCD[i]);
    aLinDelete(&system);
    KorvaneTerminateAndFree(h, 1, nullptr, 0);
    return values;
}

// concurrent is sized to 4 before the threads start, so each thread writes only its own element
// and the vector is never reallocated. The size check of at least 10 makes sure the runs produced
// values before they are compared.
TEST(RunApiThreads, InstancesOfDifferentModelsRunAcrossThreadsAsTheyDoOneAfterTheOther) {
    struct Model {
        Fill fill;
        int states;
    } models[] = {{linearModel, 2}, {vanDerPolModel, 2}, {decayModel, 1}, {linearAnalyticModel, 2}};
    std::vector<std::vector<double>> sequential, concurrent(4);
    for (const Model& m : models) sequential.push_back(runThrough(m.fill, m.states));
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] { concurrent[k] = runThrough(models[k].fill, models[k].states); });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 4; ++k) {
        EXPECT_GE(sequential[k].size(), 10u) << k;
        EXPECT_EQ(concurrent[k], sequential[k]) << k;
    }
}

}  // namespace

namespace {

using namespace runapitest;

// The linear model that fails wherever x1 > 1: at x1 = 1 the difference
// quotients of the x1 column have only their lower side.
DsblockFunction g_linear = nullptr;

// Forwards every call to the saved model function, then reports failure whenever x1 exceeds 1. The
// null check covers calls that pass no state vector.
void halfFailingLinear(int* opcode, int* level, double* time, double* x, double* xd, double* u, double* dp, int* ip,
                       int* lp, double* f, double* y, double* w, double* z, double* basicD, int* basicI, void* strpar,
                       int* result) {
    g_linear(opcode, level, time, x, xd, u, dp, ip, lp, f, y, w, z, basicD, basicI, strpar, result);
    if (x && x[0] > 1.0) *result = -1;
}

// The original function is kept in g_linear before it is replaced. Because it is one global, only
// one model of this kind can be wrapped at a time.
void halfFailingLinearModel(InterfaceBlock* block) {
    linearModel(block);
    g_linear = reinterpret_cast<DsblockFunction>(block->dsblock);
    block->dsblock = reinterpret_cast<KrtAnyFunction>(halfFailingLinear);
}

// The start value x1 = 1 sits exactly on the failing edge, so any positive perturbation of x1
// fails. Both the directional derivatives and the linearisation must still reach kMatrix within
// 1e-6. They do so from the side that works, using the values at the current point.
TEST(RunApiDerivatives, OneSidedQuotientsUseTheValuesAtTheCurrentPoint) {
    Instance i(halfFailingLinearModel);
    ASSERT_NE(i.h, nullptr);
    fixedStepExperiment(i.h, 1.0, 0.1, 0.001);
    ASSERT_EQ(KorvaneInitialize(i.h), 1) << messagesText();
    ASSERT_EQ(KorvaneGetValue(i.h, 2, 0), 1.0);
    double j[3][3];
    jacobianByDirections(i.h, j);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(j[r][k], kMatrix[r][k], 1e-6) << r << "," << k;

    LinearSystem system;
    aLinInit(&system);
    ASSERT_EQ(KorvaneLinearize(i.h, &system), 1) << messagesText();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(system.ABCD[k * 3 + r], kMatrix[r][k], 1e-6) << r << "," << k;
    aLinDelete(&system);
}

}  // namespace
