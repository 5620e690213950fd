// The drone's co-simulation Jacobian with its column grouping: 21
// right-hand-side evaluations instead of 24, the same matrix as column by
// column at a state in flight, and the statistics say so.
#include <gtest/gtest.h>

#include <sundials/sundials_context.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

#include "fmu/fmi/cosim_jacobian.hpp"
#include "fmu/fmi/cosim_solver.hpp"
#include "fmu/fmi/fmu_instance.hpp"
#include "tests/fmu/fmi/fmi_in_process.hpp"
#include "tests/fmu/host/fmi_host.hpp"

namespace {

constexpr int kStates = 24;

class DroneJacobian : public ::testing::Test {
protected:
    void SetUp() override {
        i_ = static_cast<FmuInstance*>(
            fmi2Instantiate("drone", fmi2CoSimulation, ALTIVEX_GUID, nullptr, &callbacks_, fmi2False, fmi2False));
        ASSERT_NE(i_, nullptr);
        ASSERT_EQ(fmi2SetupExperiment(i_, fmi2True, 1e-8, 0.0, fmi2False, 0.0), fmi2OK);
        setPoints(0.25, 0.25);
        ASSERT_EQ(fmi2EnterInitializationMode(i_), fmi2OK);
        ASSERT_EQ(fmi2ExitInitializationMode(i_), fmi2OK);
    }
    void TearDown() override {
        for (N_Vector* v : {&fy_, &tmp1_, &tmp2_, &tmp3_})
            if (*v) N_VDestroy(*v);
        if (J_) SUNMatDestroy(J_);
        if (i_) fmi2FreeInstance(i_);
    }
    void setPoints(double x, double y) {
        const fmi2ValueReference vr[3] = {5u << 24, (5u << 24) | 1, (5u << 24) | 2};
        const double u[3] = {x, 0.0, y};
        ASSERT_EQ(fmi2SetReal(i_, vr, 3, u), fmi2OK);
    }
    // Half a second into a gentle move sideways: the drone tilts, its rotors
    // spin at different speeds.
    void flyAway() {
        for (int k = 0; k < 50; ++k) {
            setPoints(0.25 + 0.0002 * k, 0.25 - 0.0001 * k);
            ASSERT_EQ(fmi2DoStep(i_, i_->time, (k + 1) * 0.01 - i_->time, fmi2True), fmi2OK);
        }
        altivex::CosimSolver* s = i_->solver;
        SUNContext context = s->context->context;
        fy_ = N_VNew_Serial(kStates, context);
        tmp1_ = N_VClone(fy_);
        tmp2_ = N_VClone(fy_);
        tmp3_ = N_VClone(fy_);
        J_ = SUNDenseMatrix(kStates, kStates, context);
        ASSERT_EQ(cosimRhs(i_->time, s->states, fy_, i_), 0);
    }
    // The Jacobian at the current state and the right-hand-side evaluations
    // it took (each logs fmi2GetDerivatives): a fresh one, not the one kept
    // for the first step after the flight's last restart.
    int jacobian() {
        i_->solver->reuseJacobian = 0;
        SUNMatZero(J_);
        i_->loggingOn = 1;
        const auto before = derivativeReads();
        EXPECT_EQ(cosimDenseJacobian(i_->time, i_->solver->states, fy_, J_, i_, tmp1_, tmp2_, tmp3_), 0);
        i_->loggingOn = 0;
        return static_cast<int>(derivativeReads() - before);
    }
    long derivativeReads() const {
        const auto records = logger_.records();
        return std::count_if(records.begin(), records.end(),
                             [](const auto& r) { return r.message == "fmi2GetDerivatives"; });
    }

    fmitest::RecordingLogger logger_;
    fmi2CallbackFunctions callbacks_ = fmitest::makeCallbacks(&logger_);
    FmuInstance* i_ = nullptr;
    N_Vector fy_ = nullptr, tmp1_ = nullptr, tmp2_ = nullptr, tmp3_ = nullptr;
    SUNMatrix J_ = nullptr;
};

TEST_F(DroneJacobian, TwentyOneEvaluationsGiveTheColumnwiseJacobian) {
    ASSERT_NO_FATAL_FAILURE(flyAway());
    ASSERT_EQ(i_->solver->groups.count, 21);
    EXPECT_EQ(jacobian(), 21);
    double grouped[kStates][kStates];
    for (int r = 0; r < kStates; ++r)
        for (int c = 0; c < kStates; ++c) grouped[r][c] = SM_ELEMENT_D(J_, r, c);

    const altivex::JacobianGroups groups = i_->solver->groups;
    i_->solver->groups = {};
    EXPECT_EQ(jacobian(), 24);
    i_->solver->groups = groups;
    double largest = 0.0;
    for (int r = 0; r < kStates; ++r)
        for (int c = 0; c < kStates; ++c) largest = std::max(largest, std::fabs(SM_ELEMENT_D(J_, r, c)));
    ASSERT_GT(largest, 0.0);
    int nonZero = 0;
    for (int r = 0; r < kStates; ++r) {
        for (int c = 0; c < kStates; ++c) {
            const double columnwise = SM_ELEMENT_D(J_, r, c);
            nonZero += columnwise != 0.0;
            EXPECT_NEAR(grouped[r][c], columnwise, 1e-9 * (std::fabs(columnwise) + 1.0))
                << "row " << r + 1 << ", state " << c + 1;
        }
    }
    EXPECT_GT(nonZero, 100) << "a Jacobian of the flight, not of a drone at rest";
    // der(r_0[k]) = v_0[k] (states 7 to 9, grouped with state 10).
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(grouped[k][6 + k], 1.0, 1e-6) << k;

    // The statistics of the run report the grouping.
    i_->loggingOn = 1;
    ASSERT_EQ(fmi2Terminate(i_), fmi2OK);
    std::string grouping;
    const std::regex line(R"(Grouping used\s*: (\w+))");
    for (const auto& r : logger_.records()) {
        std::smatch m;
        if (std::regex_search(r.message, m, line)) grouping = m[1];
    }
    EXPECT_EQ(grouping, "yes");
}

}  // namespace
