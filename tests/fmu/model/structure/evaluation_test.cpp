// The model evaluation routine with a scripted equation pass: the restart
// iteration and its limit, the event results, the global homotopy schedule
// and the run-state protocol the FMI layer drives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/model/structure/evaluation.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/support/event_runtime.hpp"
#include "tests/fmu/host/fmi_host.hpp"
#include "tests/fmu/scripted/scripted_model.hpp"

extern "C" {
fmi2InstantiateTYPE fmi2Instantiate;
fmi2FreeInstanceTYPE fmi2FreeInstance;
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class EvaluationTest : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::pass = nullptr;
        instance_ = static_cast<FmuInstance*>(
            fmi2Instantiate("scripted", fmi2ModelExchange, scripted::kGuid, nullptr, &callbacks_, fmi2False, 1));
        ASSERT_NE(instance_, nullptr);
        data_ = instance_->modelData;
    }
    void TearDown() override {
        scripted::pass = nullptr;
        if (instance_) fmi2FreeInstance(instance_);
    }

    // The evaluation routine on the instance's arrays; the raw QiErr.
    int evaluate(int request, int runState, double time = 0.0) {
        setRunState(data_, runState);
        int QiErr = 0;
        instance_->time = time;
        dsblock_(&request, &instance_->levelReached, &instance_->time, instance_->x, nullptr, instance_->u,
                 instance_->p, nullptr, nullptr, instance_->xd, instance_->y, instance_->w, instance_->z,
                 instance_->modelTimeEvents, instance_->modelFlags, instance_->stringParameters, data_, &QiErr, 0);
        lastRequest_ = request;
        return QiErr;
    }
    // The same through the FMI layer's model call, whose messages reach the
    // logger (results -995 to -990 come back as 0).
    int evaluateLogged(int request, int runState, double time = 0.0) {
        instance_->fmiState = kFmiContinuousTimeMode;
        instance_->time = time;
        setRunState(data_, runState);
        return fmiCallModel(instance_, request, nullptr, nullptr);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : logger_.records()) out.push_back(r.message);
        return out;
    }
    int countMessages(const std::string& text) const {
        int n = 0;
        for (const auto& m : messages()) n += m == text;
        return n;
    }

    fmitest::RecordingLogger logger_;
    fmi2CallbackFunctions callbacks_ = fmitest::makeCallbacks(&logger_);
    FmuInstance* instance_ = nullptr;
    ModelInstanceData* data_ = nullptr;
    int lastRequest_ = 0;
};

// A pass script that changes a discrete variable in the first `changing`
// passes of every call; counts the passes.
struct ChangingPasses {
    int changing;
    int passes = 0;
    int marker = 0;           // also set the event-change marker
    void operator()(altivex::EquationFrame& f) {
        ++passes;
        if (f.data->eventIteration <= changing) {
            f.data->discreteChanged = 1;
            if (marker) f.data->eventChangeMarker = 1;
        }
    }
};

TEST_F(EvaluationTest, EventResultsTellWhetherAMarkedVariableChanged) {
    struct Case {
        int changing, marker, relationChanged;
        int expected;
    } cases[] = {
        {0, 0, 0, -995},  // settled at once
        {1, 0, 0, -995},  // a second pass, nothing marked
        {1, 1, 0, -994},  // a marked change
        {1, 1, 1, 0},     // a relation change reported: no event result
    };
    for (const Case& c : cases) {
        ChangingPasses script{c.changing};
        script.marker = c.marker;
        int passes = 0;
        scripted::pass = [&](altivex::EquationFrame& f) {
            script(f);
            passes = script.passes;
            if (c.relationChanged) f.data->relationChanged = 1;
        };
        evaluate(0, 0);  // initialise first
        script.passes = 0;
        EXPECT_EQ(evaluate(5, 0, 0.5), c.expected) << c.changing << c.marker << c.relationChanged;
        EXPECT_EQ(passes, c.changing + 1);
        EXPECT_EQ(instance_->levelReached, 5);
        EXPECT_EQ(getRunState(data_), 0);
        EXPECT_EQ(getEventRecordFlag(data_), 1);
    }
}

TEST_F(EvaluationTest, AnInitialisationRunsAnEventPassAfterItsInitialPass) {
    // The model has relations: the initial pass always asks for another.
    std::vector<int> initFlags;
    scripted::pass = [&](altivex::EquationFrame& f) { initFlags.push_back(f.data->initFlag); };
    instance_->modelFlags->logFlags = 0x6;
    const int counter = instance_->modelFlags->parameterChangeCounter;
    EXPECT_EQ(evaluate(0, 0), 0);
    // An initialisation counts as a parameter change and clears the log flags.
    EXPECT_EQ(instance_->modelFlags->parameterChangeCounter, counter + 1);
    EXPECT_EQ(instance_->modelFlags->logFlags, 0);
    EXPECT_THAT(initFlags, ElementsAre(1, 0));
    EXPECT_EQ(data_->maxRestarts, 25);
    EXPECT_EQ(data_->eventEpsilon, 1e-10);
    EXPECT_EQ(data_->solverTolerance, 1e-4);
    EXPECT_EQ(data_->initCallCount, 1);
    EXPECT_EQ(instance_->levelReached, 0);
    // Every crossing value starts at 1.0.
    EXPECT_EQ(instance_->z[0], 1.0);
    EXPECT_EQ(instance_->z[3], 1.0);
}

TEST_F(EvaluationTest, ParametersChangedBetweenCallsMakeAnEventEvaluation) {
    evaluate(0, 0);
    std::vector<int> eventFlags;
    scripted::pass = [&](altivex::EquationFrame& f) { eventFlags.push_back(f.data->eventFlag); };
    instance_->levelReached = 3;
    evaluate(1, 0);
    EXPECT_THAT(eventFlags, ElementsAre(0));
    instance_->modelFlags->parameterChangeCounter += 1;
    instance_->levelReached = 3;
    scripted::pass = [&](altivex::EquationFrame& f) {
        eventFlags.push_back(f.data->eventFlag);
        EXPECT_EQ(*f.level, 0);  // level reset before the pass
    };
    evaluate(1, 0);
    EXPECT_THAT(eventFlags, ElementsAre(0, 1));
}

TEST_F(EvaluationTest, RestartIterationGivesUpAfterTheTwentySixthPass) {
    evaluate(0, 0);
    ChangingPasses script{1000};
    scripted::pass = [&](altivex::EquationFrame& f) { script(f); };
    logger_.clear();
    EXPECT_EQ(evaluateLogged(5, 0, 2.5), 1);
    EXPECT_EQ(script.passes, 26);
    EXPECT_EQ(data_->modelStatus, 1);
    const std::vector<std::string> m = messages();
    const std::vector<std::string> expectedTail = {
        "", "ERROR: Finding consistent restart conditions failed at time:  2.5", ""};
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(m.end() - 3, m.end()), expectedTail) << "messages end with the error";
    EXPECT_EQ(countMessages("On the final iteration for restart conditions we get:"), 1);
    // The final-iteration report switches on event logging for the last pass.
    EXPECT_EQ(instance_->modelFlags->logFlags & 0x2, 0x2);
}

TEST_F(EvaluationTest, EventLoggingReportsEveryRestartAndNoFinalIterationMessage) {
    evaluate(0, 0);
    ChangingPasses script{2};
    scripted::pass = [&](altivex::EquationFrame& f) { script(f); };
    instance_->modelFlags->logFlags = 0x2;
    logger_.clear();
    EXPECT_EQ(evaluateLogged(5, 0, 1.0), 0);
    EXPECT_EQ(script.passes, 3);
    EXPECT_EQ(countMessages("Iterating to find consistent restart conditions."), 2);
    EXPECT_EQ(countMessages("      during event at Time :  1"), 1);
    EXPECT_EQ(countMessages("On the final iteration for restart conditions we get:"), 0);
}

TEST_F(EvaluationTest, RunStateProtocolOfTheEventModeAsTheFmiLayerDrivesIt) {
    evaluate(0, 0);
    std::vector<int> iterations;
    scripted::pass = [&](altivex::EquationFrame& f) {
        iterations.push_back(f.data->eventIteration);
        if (f.data->eventIteration <= 2) f.data->discreteChanged = 1;
    };
    // The first call of a fresh event mode runs one pass (run state 2) ...
    instance_->fmiState = kFmiEventMode;
    instance_->freshEventMode = 1;
    int converged = -1;
    setRunState(data_, 0);
    EXPECT_EQ(fmiCallModel(instance_, 5, nullptr, &converged), 0);
    EXPECT_EQ(converged, 0);
    EXPECT_THAT(iterations, ElementsAre(1));
    // ... each further call (run state 3) one more, counting on.
    setRunState(data_, 3);
    EXPECT_EQ(fmiCallModel(instance_, 5, nullptr, &converged), 0);
    EXPECT_EQ(converged, 0);
    setRunState(data_, 3);
    EXPECT_EQ(fmiCallModel(instance_, 5, nullptr, &converged), 0);
    EXPECT_EQ(converged, 1);
    EXPECT_THAT(iterations, ElementsAre(1, 2, 3));
    EXPECT_EQ(getRunState(data_), 0);
}

TEST_F(EvaluationTest, RunStatesTwoAndFiveEndTheCallAfterOnePassAndFourRunsOnInside) {
    evaluate(0, 0);
    for (int runState : {2, 5}) {
        ChangingPasses script{1};
        scripted::pass = [&](altivex::EquationFrame& f) { script(f); };
        data_->eventIteration = 0;
        EXPECT_EQ(evaluate(5, runState), 0) << runState;
        EXPECT_EQ(script.passes, 1) << runState;
        EXPECT_EQ(getRunState(data_), 3) << runState;
    }
    // Leaving initialisation: the restart pass runs inside the call.
    ChangingPasses script{0};
    scripted::pass = [&](altivex::EquationFrame& f) { script(f); };
    EXPECT_EQ(evaluate(0, 4), 0);
    EXPECT_EQ(script.passes, 2);
    EXPECT_EQ(getRunState(data_), 0);
}

TEST_F(EvaluationTest, ATerminateRequestLetsThePassFinishAndComesBack) {
    int passes = 0;
    scripted::pass = [&](altivex::EquationFrame& f) {
        ++passes;
        if (f.data->initFlag) terminateModel("done");
    };
    EXPECT_EQ(evaluate(0, 0), -999);
    EXPECT_EQ(passes, 1);
}

// Homotopy: the first pass fails after using homotopy(); each pass at a
// lambda below 1 asks for the next step (-996) as the initial sections do,
// and the pass at lambda 0.5 fails once more.
struct HomotopyScript {
    std::vector<double> lambdas;
    bool failedAtHalf = false;
    double failAt = 0.5;
    void operator()(altivex::EquationFrame& f) {
        ModelInstanceData* d = f.data;
        if (!d->initFlag) return;
        homotopy(1.0, 0.0, d);
        lambdas.push_back(d->homotopyLambda);
        if (!d->homotopyActive) {
            d->modelStatus = 1;
            return;
        }
        if (d->homotopyLambda == failAt && !failedAtHalf) {
            failedAtHalf = true;
            d->modelStatus = 1;
            return;
        }
        if (d->homotopyLambda < 1) {
            d->modelStatus = -996;
            return;
        }
        d->homotopyActive = 0;
        d->homotopyLambda = 1;
    }
};

TEST_F(EvaluationTest, HomotopyLambdaScheduleWithAStepBackAndADoubling) {
    // Dyadic steps keep every lambda exact.
    data_->homotopyStep = 0.125;
    HomotopyScript script;
    scripted::pass = [&](altivex::EquationFrame& f) { script(f); };
    logger_.clear();
    instance_->fmiState = kFmiContinuousTimeMode;
    setRunState(data_, 0);
    EXPECT_EQ(fmiCallModel(instance_, 0, nullptr, nullptr), 0);
    // 1 (the failing start), 0 (simplified), steps of 1/8 up to the failure
    // at 1/2, back to 3/8 plus 1/16, steps of 1/16 until lambda exceeds
    // 3/8 + 6/16, then 1/8 again, and the last step clipped to 1.
    EXPECT_THAT(script.lambdas, ElementsAre(1, 0, 0.125, 0.25, 0.375, 0.5, 0.4375, 0.5, 0.5625, 0.625, 0.6875,
                                            0.75, 0.8125, 0.9375, 1));
    EXPECT_EQ(countMessages("Trying to solve non-linear system using global homotopy-method."), 1);
    EXPECT_EQ(countMessages("Error: reducing step size for homotopy."), 1);
    EXPECT_EQ(data_->homotopyActive, 0);
    EXPECT_EQ(data_->homotopyLambda, 1.0);
    EXPECT_EQ(data_->homotopyLastLambda, 0.375);
}

TEST_F(EvaluationTest, HomotopyFailuresKeepTheirStatus) {
    struct Case {
        double failAt;
        double step;
        const char* message;
    } cases[] = {
        {0.0, 0.1, "Error: could not solve simplified initialization for homotopy method."},
        {0.5, 1e-4, "Error: adaptive homotopy method could not start using actual - check that actual and "
                    "simplified arguments are similar."},
    };
    for (const Case& c : cases) {
        data_->homotopyStep = c.step;
        data_->homotopyLambda = 1.0;
        data_->homotopyLastLambda = 0.0;
        data_->homotopyActive = 0;
        data_->homotopyTriedAtCall = 0;
        data_->initCallCount = 0;
        scripted::pass = [&](altivex::EquationFrame& f) {
            ModelInstanceData* d = f.data;
            homotopy(1.0, 0.0, d);
            if (d->homotopyActive && d->homotopyLambda < c.failAt) {
                d->modelStatus = -996;
                return;
            }
            d->modelStatus = 1;  // fails at the start and at failAt
        };
        if (c.step < 1e-3) {
            // Start the continuation right at failAt with a spent step.
            data_->homotopyActive = 1;
            data_->homotopyLambda = c.failAt;
        }
        logger_.clear();
        EXPECT_EQ(evaluateLogged(0, 0), 1) << c.message;
        EXPECT_EQ(countMessages(c.message), 1) << c.message;
    }
}

TEST_F(EvaluationTest, AStartRequestWithoutAContinuationComesBackUnchanged) {
    scripted::pass = [](altivex::EquationFrame& f) { f.data->modelStatus = -997; };
    EXPECT_EQ(evaluate(0, 0), -997);
}

TEST_F(EvaluationTest, ModelErrorsEndTheCallWithStatusOne) {
    scripted::pass = [](altivex::EquationFrame&) { sampleEvent(nullptr, 0.0, 0.0, -1.0, 0, 1, 1); };
    logger_.clear();
    EXPECT_EQ(evaluateLogged(0, 0), 1);
    EXPECT_THAT(messages(), ::testing::Contains(HasSubstr("Sample did not have positive sample interval")));
    // The binding stays usable: the next call runs.
    scripted::pass = nullptr;
    EXPECT_EQ(evaluate(0, 0), 0);
}

TEST_F(EvaluationTest, CrossingValuesOfUntouchedRelationsAreResetAfterAnEvent) {
    evaluate(0, 0);
    scripted::pass = [](altivex::EquationFrame& f) {
        // Relation 1 evaluated at this event, relation 2 not.
        f.data->relationStates[1] = 1;
        f.crossings[0] = -0.5;
        f.crossings[1] = 0.25;
        f.crossings[2] = 0.7;
        f.crossings[3] = 0.0;
        f.data->crossingFlags[1] = 0x7;
        f.data->crossingFlags[2] = 0x5;
    };
    evaluate(5, 0);
    EXPECT_EQ(instance_->z[0], -0.5);
    EXPECT_EQ(instance_->z[1], 0.25);
    EXPECT_EQ(instance_->z[2], 0.1);  // second value exactly 0: both become 0.1
    EXPECT_EQ(instance_->z[3], 0.1);
    EXPECT_EQ(data_->crossingFlags[1], 0x3);
    EXPECT_EQ(data_->crossingFlags[2], 0x1);
}

TEST_F(EvaluationTest, InlineCrossingCheckBecomesAnEventWhenACrossingChangedSign) {
    evaluate(0, 0);
    setInlineIntegration(data_, 1);
    instance_->modelTimeEvents->nextTimeEvent = 10.0;
    for (double sign : {1.0, -1.0}) {
        for (int i = 0; i < 4; ++i) data_->storedCrossingValues[i] = 1.0;
        std::vector<int> requests;
        scripted::pass = [&](altivex::EquationFrame& f) {
            requests.push_back(*f.request);
            f.crossings[0] = sign;
            f.crossings[1] = sign;
        };
        const int result = evaluate(5, 0, 1.0);
        if (sign > 0) {
            EXPECT_THAT(requests, ElementsAre(4));  // only a crossing check
            EXPECT_EQ(lastRequest_, 4);
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_THAT(requests, ElementsAre(4, 5));  // turned into an event in the same call
            EXPECT_EQ(lastRequest_, 5);
            EXPECT_EQ(result, -995);
            EXPECT_EQ(data_->storedCrossingValues[0], -1.0);
        }
    }
}

}  // namespace
