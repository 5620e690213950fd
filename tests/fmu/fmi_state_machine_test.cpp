// The FMI 2.0 state machine of an instance: every (state, call) pair gives a
// status, a message when refused, and the state that follows.
#include <array>
#include <functional>
#include <string>

#include "tests/fmu/frame_fixture.hpp"

namespace {

constexpr std::array<int, 7> kStates = {0, 1, 3, 4, 5, 6, 7};
constexpr int kUnchanged = -1;

// One call of the table and what it does in each state: accepted in the
// states listed in `accepted` (as characters '0'..'7'), moving to `to` (or
// staying); refused elsewhere with fmi2Warning and `refusal` ("%d" stands for
// the state).
struct CallRow {
    const char* call;
    fmi2Type type;
    const char* accepted;
    int to;
    const char* refusal;
};

fmi2Status invoke(const std::string& call, FmuInstance* i) {
    fmi2Real reals[4] = {};
    fmi2String strings[1] = {};
    fmi2EventInfo info{};
    const fmi2ValueReference output = 0x14000000u, text = 0x08000000u;
    if (call == "EnterInitializationMode") return fmi2EnterInitializationMode(i);
    if (call == "ExitInitializationMode") return fmi2ExitInitializationMode(i);
    if (call == "EnterEventMode") return fmi2EnterEventMode(i);
    if (call == "NewDiscreteStates") return fmi2NewDiscreteStates(i, &info);
    if (call == "EnterContinuousTimeMode") return fmi2EnterContinuousTimeMode(i);
    if (call == "SetTime") return fmi2SetTime(i, 0.0);
    if (call == "Terminate") return fmi2Terminate(i);
    if (call == "Reset") return fmi2Reset(i);
    if (call == "GetReal") return fmi2GetReal(i, &output, 1, reals);
    if (call == "GetString") return fmi2GetString(i, &text, 1, strings);
    if (call == "GetDerivatives") return fmi2GetDerivatives(i, reals, 2);
    if (call == "GetContinuousStates") return fmi2GetContinuousStates(i, reals, 2);
    if (call == "GetEventIndicators") return fmi2GetEventIndicators(i, reals, 2);
    ADD_FAILURE() << "unknown call " << call;
    return fmi2Fatal;
}

class StateMachineTest : public FrameTest {
protected:
    // An instance in the given state, reached by the calls a host makes.
    // State 4 (the model asks for another event pass) is set on an instance
    // in event mode: the oscillator converges at once. A co-simulation
    // instance rests in state 3 only inside fmi2NewDiscreteStates.
    FmuInstance* inState(fmi2Type type, int state) {
        FmuInstance* i = make(type, 1);
        if (!i) return nullptr;
        if (state == 0) return i;
        EXPECT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        if (state == 1) return i;
        if (state == 7) {
            EXPECT_EQ(fmi2Terminate(i), fmi2OK);
            return i;
        }
        EXPECT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        if (type == fmi2CoSimulation && state == 6) return i;
        if (type == fmi2ModelExchange && state == 3) return i;
        if (type == fmi2CoSimulation && state == 3) return nullptr;
        fmi2EventInfo info{};
        info.newDiscreteStatesNeeded = fmi2True;
        for (int k = 0; k < 10 && info.newDiscreteStatesNeeded; ++k)
            EXPECT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
        EXPECT_EQ(i->fmiState, 5);
        if (state == 4) i->fmiState = kFmiEventModeIterate;
        if (state == 6) {
            EXPECT_EQ(fmi2EnterContinuousTimeMode(i), fmi2OK);
        }
        EXPECT_EQ(i->fmiState, state);
        return i;
    }
};

TEST_F(StateMachineTest, EveryCallInEveryState) {
    const fmi2Type ME = fmi2ModelExchange, CS = fmi2CoSimulation;
    const CallRow rows[] = {
        {"EnterInitializationMode", ME, "0", 1, "model cannot be initialized in current state(%d)"},
        {"EnterInitializationMode", CS, "0", 1, "model cannot be initialized in current state(%d)"},
        {"ExitInitializationMode", ME, "1", 3, "fmi2ExitInitializationMode: may only called in initialization mode"},
        {"ExitInitializationMode", CS, "1", 6, "fmiExitInitializationMode: may only called in initialization mode"},
        {"EnterEventMode", ME, "6", 3, "fmi2EnterEventMode: may only be called in continuous time mode"},
        {"EnterEventMode", CS, "6", 3, "fmi2EnterEventMode: may only be called in continuous time mode"},
        {"NewDiscreteStates", ME, "345", 5, "fmi2NewDiscreteStates: may only be called in event mode"},
        {"NewDiscreteStates", CS, "3456", 5, "fmi2NewDiscreteStates: may only be called in event mode"},
        {"EnterContinuousTimeMode", ME, "5", 6, "fmi2EnterContinuousTimeMode: may only be called when exited event mode"},
        {"EnterContinuousTimeMode", CS, "5", 6, "fmi2EnterContinuousTimeMode: may only be called when exited event mode"},
        {"SetTime", ME, "06", kUnchanged, "fmi2SetTime: not allowed in this state"},
        {"SetTime", CS, "06", kUnchanged, "fmi2SetTime: not allowed in this state"},
        {"Terminate", ME, "13456", 7, "fmi2Terminate: already terminated, ignoring call"},
        {"Terminate", CS, "13456", 7, "fmi2Terminate: already terminated, ignoring call"},
        {"Reset", ME, "0134567", 0, ""},
        {"Reset", CS, "0134567", 0, ""},
        {"GetReal", ME, "134567", kUnchanged, "fmiGetReal: Not allowed before call of fmi2EnterInitializationMode"},
        {"GetReal", CS, "134567", kUnchanged, "fmiGetReal: Not allowed before call of fmi2EnterInitializationMode"},
        {"GetString", ME, "134567", kUnchanged,
         "fmi2GetString: Not allowed before call of fmi2EnterInitializationMode"},
        {"GetDerivatives", ME, "134567", kUnchanged,
         "fmi2GetDerivatives: fmi2EnterInitializationMode must be called before calling fmi2GetDerivatives"},
        {"GetContinuousStates", ME, "134567", kUnchanged,
         "fmi2GetContinuousStates: fmiEnterInitializationMode must be called before calling "
         "fmi2GetContinuousStates"},
        {"GetEventIndicators", ME, "34567", kUnchanged,
         "fmi2GetEventIndicators: fmi2ExitInitializationMode must be called before calling "
         "fmi2GetEventIndicators"},
        {"GetEventIndicators", CS, "34567", kUnchanged,
         "fmi2GetEventIndicators: fmi2ExitInitializationMode must be called before calling "
         "fmi2GetEventIndicators"},
    };
    int pairs = 0;
    for (const CallRow& row : rows) {
        for (int state : kStates) {
            FmuInstance* i = inState(row.type, state);
            if (!i) continue;
            ++pairs;
            const std::string where = std::string(row.call) + (row.type == ME ? " (ME)" : " (CS)") + " in state " +
                                      std::to_string(state);
            logger_.clear();
            const bool accepted = std::string(row.accepted).find(char('0' + state)) != std::string::npos;
            const fmi2Status status = invoke(row.call, i);
            if (accepted) {
                EXPECT_EQ(status, fmi2OK) << where << ": " << lastProblem();
                EXPECT_EQ(lastProblem(), "") << where;
                EXPECT_EQ(i->fmiState, row.to == kUnchanged ? state : row.to) << where;
            } else {
                std::string message = row.refusal;
                if (auto at = message.find("%d"); at != std::string::npos)
                    message.replace(at, 2, std::to_string(state));
                // A model with states refuses a time in converged event mode
                // with its own text.
                if (std::string(row.call) == "SetTime" && state == 5)
                    message = "fmi2SetTime: only allowed for discrete models when not in continuous time mode";
                // Terminating an instance that was never initialised is an error.
                const bool uninitialisedEnd = std::string(row.call) == "Terminate" && state == 0;
                if (uninitialisedEnd) message = "fmi2Terminate: model is not initialized";
                EXPECT_EQ(status, uninitialisedEnd ? fmi2Error : fmi2Warning) << where;
                EXPECT_EQ(lastProblem(), message) << where;
                EXPECT_EQ(i->fmiState, state) << where;
            }
            release(i);
        }
    }
    EXPECT_EQ(pairs, 23 * 7 - 10);  // every pair but state 3 of the co-simulation rows
}

// A refused fmi2EnterInitializationMode leaves a running co-simulation where
// it is: its time does not go back to the start time, and it steps on.
TEST_F(StateMachineTest, RefusedInitialisationKeepsTheTimeOfARunningCoSimulation) {
    FmuInstance* i = inState(fmi2CoSimulation, 6);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.25, fmi2True), fmi2OK);
    const double outputsSavedAt = i->ioDerivatives->previousOutputTime;
    EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2Warning);
    EXPECT_EQ(lastProblem(), "model cannot be initialized in current state(6)");
    EXPECT_EQ(i->fmiState, kFmiContinuousTimeMode);
    EXPECT_EQ(i->time, 0.25);
    EXPECT_EQ(i->ioDerivatives->previousOutputTime, outputsSavedAt);
    EXPECT_EQ(fmi2DoStep(i, 0.25, 0.25, fmi2True), fmi2OK);
    EXPECT_EQ(i->time, 0.5);
    release(i);
}

// The error exit: a failing initialisation ends in state 7 with both
// messages, and the instance then refuses everything but Reset.
TEST_F(StateMachineTest, FailedInitialisationTerminatesTheInstance) {
    FmuInstance* i = make(fmi2ModelExchange, 1);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, -1.0, fmi2False, 0.0), fmi2OK);  // the model refuses t < 0
    EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2Error);
    EXPECT_EQ(i->fmiState, kFmiTerminated);
    EXPECT_THAT(messages(), ::testing::Contains(::testing::HasSubstr("fmiInitialize: dsblock_ failed, QiErr = ")));
    EXPECT_EQ(fmi2Terminate(i), fmi2Warning);
    EXPECT_EQ(fmi2Reset(i), fmi2OK);
    EXPECT_EQ(i->fmiState, kFmiInstantiated);
}

}  // namespace
