// The FMI 2.0 state machine of an instance: every (state, call) pair gives a
// status, a message when refused, and the state that follows.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fmu/fmi/fmu_results.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

constexpr std::array<int, 7> kStates = {0, 1, 3, 4, 5, 6, 7};
constexpr int kUnchanged = -1;

// One call of the table and what it does in each state: accepted in the
// states listed in `accepted` (as characters '0'..'7'), moving to `to` (or
// staying); refused elsewhere with `refusedWith` and `refusal` ("%d" stands
// for the state).
struct CallRow {
    const char* call;
    fmi2Type type;
    const char* accepted;
    int to;
    const char* refusal;
    fmi2Status refusedWith = fmi2Warning;
};

fmi2Status invoke(const std::string& call, FmuInstance* i) {
    fmi2Real reals[4] = {};
    fmi2Integer integers[1] = {};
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
    const fmi2ValueReference input = 0x05000000u, zeta = 0x01000001u;
    const fmi2Integer order = 1;
    const fmi2Real one = 1.0;
    const fmi2Integer zero = 0;
    const fmi2String kind = "linear";
    const auto n = [](std::int64_t count) { return static_cast<size_t>(count); };
    if (call == "SetDebugLogging") return fmi2SetDebugLogging(i, fmi2True, 0, nullptr);
    if (call == "SetupExperiment") return fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0);
    if (call == "GetInteger") return fmi2GetInteger(i, &output, 1, integers);
    if (call == "GetBoolean") return fmi2GetBoolean(i, &output, 1, integers);
    if (call == "SetReal") return fmi2SetReal(i, &input, 1, &one);
    if (call == "SetInteger") return fmi2SetInteger(i, &zeta, 1, &zero);
    if (call == "SetBoolean") return fmi2SetBoolean(i, &zeta, 1, &zero);
    if (call == "SetString") return fmi2SetString(i, &text, 1, &kind);
    if (call == "GetDirectionalDerivative")
        return fmi2GetDirectionalDerivative(i, nullptr, 0, nullptr, 0, nullptr, nullptr);
    if (call == "CompletedIntegratorStep") {
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        return fmi2CompletedIntegratorStep(i, fmi2False, &enterEventMode, &terminate);
    }
    if (call == "SetContinuousStates") return fmi2SetContinuousStates(i, reals, n(i->nx));
    if (call == "GetNominalsOfContinuousStates") return fmi2GetNominalsOfContinuousStates(i, reals, n(i->nx));
    if (call == "SetRealInputDerivatives") return fmi2SetRealInputDerivatives(i, &input, 1, &order, &one);
    if (call == "GetRealOutputDerivatives") return fmi2GetRealOutputDerivatives(i, &output, 1, &order, reals);
    if (call == "DoStep") return fmi2DoStep(i, i->time, 0.01, fmi2True);
    if (call == "CancelStep") return fmi2CancelStep(i);
    fmi2Status status = fmi2OK;
    fmi2Integer integer = 0;
    if (call == "GetStatus") return fmi2GetStatus(i, fmi2DoStepStatus, &status);
    if (call == "GetRealStatus") return fmi2GetRealStatus(i, fmi2LastSuccessfulTime, reals);
    if (call == "GetIntegerStatus") return fmi2GetIntegerStatus(i, fmi2DoStepStatus, &integer);
    if (call == "GetBooleanStatus") return fmi2GetBooleanStatus(i, fmi2Terminated, &integer);
    if (call == "GetStringStatus") return fmi2GetStringStatus(i, fmi2PendingStatus, strings);
    // The FMU state functions work on a state of the instance taken just before.
    fmi2FMUstate state = nullptr;
    if (fmi2GetFMUstate(i, &state) != fmi2OK) return fmi2Fatal;
    if (call == "GetFMUstate") status = fmi2GetFMUstate(i, &state);
    std::vector<fmi2Byte> image;
    size_t size = 0;
    if (call == "SerializedFMUstateSize") status = fmi2SerializedFMUstateSize(i, state, &size);
    if (call == "SerializeFMUstate" || call == "DeSerializeFMUstate") {
        if (fmi2SerializedFMUstateSize(i, state, &size) != fmi2OK) return fmi2Fatal;
        image.resize(size);
        status = fmi2SerializeFMUstate(i, state, image.data(), size);
    }
    if (call == "DeSerializeFMUstate" && status == fmi2OK) {
        fmi2FMUstate restored = nullptr;
        status = fmi2DeSerializeFMUstate(i, image.data(), size, &restored);
        if (restored && fmi2FreeFMUstate(i, &restored) != fmi2OK) return fmi2Fatal;
    }
    if (call == "SetFMUstate") status = fmi2SetFMUstate(i, state);
    if (call == "FreeFMUstate") return fmi2FreeFMUstate(i, &state);
    if (fmi2FreeFMUstate(i, &state) != fmi2OK) return fmi2Fatal;
    if (call.find("FMUstate") != std::string::npos) return status;
    ADD_FAILURE() << "unknown call " << call;
    return fmi2Fatal;
}

class StateMachineTest : public FrameTest {
protected:
    // An instance in the given state, reached by the calls a host makes.
    // State 4 (the model asks for another event pass) is set on an instance
    // in event mode: the oscillator converges at once. A co-simulation
    // instance never is in event mode (null). With results, the instance
    // keeps internal results from its initialisation on.
    FmuInstance* inState(fmi2Type type, int state, bool results = false) {
        if (type == fmi2CoSimulation && state >= kFmiEventMode && state <= kFmiEventModeConverged) return nullptr;
        FmuInstance* i = make(type, 1);
        if (!i) return nullptr;
        i->internalResults = results ? 1 : 0;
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
        {"EnterEventMode", CS, "", kUnchanged, "fmi2EnterEventMode: not available for co-simulation", fmi2Error},
        {"NewDiscreteStates", ME, "345", 5, "fmi2NewDiscreteStates: may only be called in event mode"},
        {"NewDiscreteStates", CS, "", kUnchanged, "fmi2NewDiscreteStates: not available for co-simulation",
         fmi2Error},
        {"EnterContinuousTimeMode", ME, "5", 6, "fmi2EnterContinuousTimeMode: may only be called when exited event mode"},
        {"EnterContinuousTimeMode", CS, "", kUnchanged,
         "fmi2EnterContinuousTimeMode: not available for co-simulation", fmi2Error},
        {"SetTime", ME, "06", kUnchanged, "fmi2SetTime: not allowed in this state"},
        {"SetTime", CS, "", kUnchanged, "fmi2SetTime: not available for co-simulation", fmi2Error},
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
        {"GetEventIndicators", CS, "", kUnchanged, "fmi2GetEventIndicators: not available for co-simulation",
         fmi2Error},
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
                if (std::string(row.call) == "SetTime" && row.type == ME && state == 5)
                    message = "fmi2SetTime: only allowed for discrete models when not in continuous time mode";
                // Terminating an instance that was never initialised is an error.
                const bool uninitialisedEnd = std::string(row.call) == "Terminate" && state == 0;
                if (uninitialisedEnd) message = "fmi2Terminate: model is not initialized";
                EXPECT_EQ(status, uninitialisedEnd ? fmi2Error : row.refusedWith) << where;
                EXPECT_EQ(lastProblem(), message) << where;
                EXPECT_EQ(i->fmiState, state) << where;
            }
            release(i);
        }
    }
    EXPECT_EQ(pairs, 23 * 7 - 10 * 3);  // every pair but the event modes of the co-simulation rows
}

// The interfaces of the FMI 2.0 standard a function belongs to.
enum class Interface { Both, ModelExchange, CoSimulation };

// The state tables of the FMI 2.0 standard, in this FMU's states: 0
// instantiated, 1 initialization mode, 3/4/5 event mode (a fresh one, one
// that iterates, one that converged), 6 continuous-time mode (for
// co-simulation: initialised, between steps), 7 terminated. A call of one
// interface only has "" for the other; the asynchronous step functions belong
// to a step in progress, which a synchronous FMU never is in.
struct StandardRow {
    const char* call;
    Interface of;
    const char* modelExchange;
    const char* coSimulation;
};
const StandardRow kStandard[] = {
    {"SetDebugLogging", Interface::Both, "0134567", "0167"},
    {"SetupExperiment", Interface::Both, "0", "0"},
    {"EnterInitializationMode", Interface::Both, "0", "0"},
    {"ExitInitializationMode", Interface::Both, "1", "1"},
    {"Terminate", Interface::Both, "3456", "6"},
    {"Reset", Interface::Both, "0134567", "0167"},
    {"GetReal", Interface::Both, "134567", "167"},
    {"GetInteger", Interface::Both, "134567", "167"},
    {"GetBoolean", Interface::Both, "134567", "167"},
    {"GetString", Interface::Both, "134567", "167"},
    {"SetReal", Interface::Both, "013456", "016"},
    {"SetInteger", Interface::Both, "01345", "016"},
    {"SetBoolean", Interface::Both, "01345", "016"},
    {"SetString", Interface::Both, "01345", "016"},
    {"GetFMUstate", Interface::Both, "0134567", "0167"},
    {"SetFMUstate", Interface::Both, "0134567", "0167"},
    {"FreeFMUstate", Interface::Both, "0134567", "0167"},
    {"SerializedFMUstateSize", Interface::Both, "0134567", "0167"},
    {"SerializeFMUstate", Interface::Both, "0134567", "0167"},
    {"DeSerializeFMUstate", Interface::Both, "0134567", "0167"},
    {"GetDirectionalDerivative", Interface::Both, "134567", "167"},
    {"EnterEventMode", Interface::ModelExchange, "3456", ""},
    {"NewDiscreteStates", Interface::ModelExchange, "345", ""},
    {"EnterContinuousTimeMode", Interface::ModelExchange, "345", ""},
    {"CompletedIntegratorStep", Interface::ModelExchange, "6", ""},
    {"SetTime", Interface::ModelExchange, "3456", ""},
    {"SetContinuousStates", Interface::ModelExchange, "6", ""},
    {"GetDerivatives", Interface::ModelExchange, "134567", ""},
    {"GetEventIndicators", Interface::ModelExchange, "134567", ""},
    {"GetContinuousStates", Interface::ModelExchange, "134567", ""},
    {"GetNominalsOfContinuousStates", Interface::ModelExchange, "034567", ""},
    {"SetRealInputDerivatives", Interface::CoSimulation, "", "016"},
    {"GetRealOutputDerivatives", Interface::CoSimulation, "", "67"},
    {"DoStep", Interface::CoSimulation, "", "6"},
    {"CancelStep", Interface::CoSimulation, "", ""},
    {"GetStatus", Interface::CoSimulation, "", ""},
    {"GetRealStatus", Interface::CoSimulation, "", "67"},
    {"GetIntegerStatus", Interface::CoSimulation, "", ""},
    {"GetBooleanStatus", Interface::CoSimulation, "", "67"},
    {"GetStringStatus", Interface::CoSimulation, "", ""},
};

// Where this FMU departs from the standard: '+' states it accepts beyond
// it, '-' states it refuses although the standard allows them.
struct Departure {
    const char* call;
    fmi2Type type;
    const char* accepts;
    const char* refuses;
};
const Departure kDepartures[] = {
    // The experiment is taken whenever it comes; initialisation uses it.
    {"SetupExperiment", fmi2ModelExchange, "134567", ""},
    {"SetupExperiment", fmi2CoSimulation, "167", ""},
    // Initialisation may end in termination straight away.
    {"Terminate", fmi2ModelExchange, "1", ""},
    {"Terminate", fmi2CoSimulation, "1", ""},
    // The setters judge each variable; a parameter or an input may be set
    // in any state.
    {"SetReal", fmi2ModelExchange, "7", ""},
    {"SetInteger", fmi2ModelExchange, "67", ""},
    {"SetBoolean", fmi2ModelExchange, "67", ""},
    {"SetString", fmi2ModelExchange, "67", ""},
    {"SetReal", fmi2CoSimulation, "7", ""},
    {"SetInteger", fmi2CoSimulation, "7", ""},
    {"SetBoolean", fmi2CoSimulation, "7", ""},
    {"SetString", fmi2CoSimulation, "7", ""},
    // Event mode is entered from continuous time only, and left once the
    // iteration converged.
    {"EnterEventMode", fmi2ModelExchange, "", "345"},
    {"EnterContinuousTimeMode", fmi2ModelExchange, "", "34"},
    {"CompletedIntegratorStep", fmi2ModelExchange, "013457", ""},
    // The time is set before initialisation and in continuous time; a model
    // with states does not take a new time in event mode.
    {"SetTime", fmi2ModelExchange, "0", "345"},
    {"SetContinuousStates", fmi2ModelExchange, "013457", ""},
    {"GetEventIndicators", fmi2ModelExchange, "", "1"},
    {"GetNominalsOfContinuousStates", fmi2ModelExchange, "1", ""},
    // Input derivatives are taken from initialisation on, outputs' from
    // initialisation on too.
    {"SetRealInputDerivatives", fmi2CoSimulation, "7", "0"},
    {"GetRealOutputDerivatives", fmi2CoSimulation, "1", ""},
    // The asynchronous functions answer "not supported" in every state;
    // the two statuses with a value give it in every state.
    {"CancelStep", fmi2CoSimulation, "0167", ""},
    {"GetStatus", fmi2CoSimulation, "0167", ""},
    {"GetIntegerStatus", fmi2CoSimulation, "0167", ""},
    {"GetStringStatus", fmi2CoSimulation, "0167", ""},
    {"GetRealStatus", fmi2CoSimulation, "01", ""},
    {"GetBooleanStatus", fmi2CoSimulation, "01", ""},
};

bool listed(const char* states, int state) { return std::string(states).find(char('0' + state)) != std::string::npos; }

// What an accepted call answers: the asynchronous functions a discard.
fmi2Status acceptedStatus(const std::string& call) {
    const bool asynchronous =
        call == "CancelStep" || call == "GetStatus" || call == "GetIntegerStatus" || call == "GetStringStatus";
    return asynchronous ? fmi2Discard : fmi2OK;
}

// Each interface with the states an instance of it can be in.
const std::pair<fmi2Type, std::vector<int>> kInterfaces[] = {
    {fmi2ModelExchange, {0, 1, 3, 4, 5, 6, 7}},
    {fmi2CoSimulation, {0, 1, 6, 7}},
};

// What the standard with this FMU's departures asks of a call in a state:
// accepted, refused in that state, or refused everywhere as a call of the
// other interface (the text it is refused with, else "").
struct Expected {
    bool accepted;
    std::string otherInterface;
};
Expected expected(const StandardRow& row, fmi2Type type, int state) {
    const bool modelExchange = type == fmi2ModelExchange;
    if (row.of != Interface::Both && (row.of == Interface::ModelExchange) != modelExchange)
        return {false, std::string("fmi2") + row.call + ": not available for " +
                           (modelExchange ? "model exchange" : "co-simulation")};
    const Departure* departure = nullptr;
    for (const Departure& d : kDepartures)
        if (row.call == std::string(d.call) && d.type == type) departure = &d;
    bool accepted = listed(modelExchange ? row.modelExchange : row.coSimulation, state);
    if (departure) accepted = (accepted || listed(departure->accepts, state)) && !listed(departure->refuses, state);
    return {accepted, ""};
}

// Every function in each state of each interface: accepted (its usual
// answer) where the standard or a departure allows it, refused elsewhere
// with a warning or an error that leaves the state as it was; a function of
// the other interface is refused with an error in every state.
TEST_F(StateMachineTest, EveryFunctionFollowsTheStandardWithItsDepartures) {
    for (const StandardRow& row : kStandard) {
        for (const auto& [type, states] : kInterfaces) {
            for (int state : states) {
                const Expected e = expected(row, type, state);
                FmuInstance* i = inState(type, state);
                ASSERT_NE(i, nullptr);
                const std::string where = std::string(row.call) + (type == fmi2ModelExchange ? " (ME)" : " (CS)") +
                                          " in state " + std::to_string(state);
                logger_.clear();
                const fmi2Status status = invoke(row.call, i);
                if (e.accepted) {
                    EXPECT_EQ(status, acceptedStatus(row.call)) << where << ": " << lastProblem();
                } else if (!e.otherInterface.empty()) {
                    EXPECT_EQ(status, fmi2Error) << where;
                    EXPECT_EQ(lastProblem(), e.otherInterface) << where;
                    EXPECT_EQ(i->fmiState, state) << where;
                } else {
                    EXPECT_TRUE(status == fmi2Warning || status == fmi2Error) << where << ": " << status;
                    EXPECT_NE(lastProblem(), "") << where;
                    EXPECT_EQ(i->fmiState, state) << where;
                }
                release(i);
            }
        }
    }
}

// What a call could change: the instance's state image, its copy of the
// states before an event pass, and its result rows (how many, up to when,
// how many result points).
struct Footprint {
    std::vector<fmi2Byte> image;
    std::vector<double> previousStates;
    std::vector<double> results;

    bool operator==(const Footprint&) const = default;
};

Footprint footprintOf(FmuInstance* i) {
    Footprint f;
    // An instance with internal results gives no state: taken without them.
    const int results = i->internalResults;
    i->internalResults = 0;
    fmi2FMUstate state = nullptr;
    size_t size = 0;
    EXPECT_EQ(fmi2GetFMUstate(i, &state), fmi2OK);
    EXPECT_EQ(fmi2SerializedFMUstateSize(i, state, &size), fmi2OK);
    f.image.resize(size);
    EXPECT_EQ(fmi2SerializeFMUstate(i, state, f.image.data(), size), fmi2OK);
    EXPECT_EQ(fmi2FreeFMUstate(i, &state), fmi2OK);
    i->internalResults = results;
    f.previousStates.assign(i->previousStates, i->previousStates + i->nx);
    if (const auto* b = static_cast<const altivex::FmuResultBuffer*>(i->resultBuffer))
        f.results = {double(b->count), double(b->head), double(b->tail), b->newestTime, b->writtenTime,
                     double(b->resultCounter)};
    return f;
}

// Every call the walk above refuses, and the calls refused for their
// arguments, leave the instance as it was: its state image, its previous
// states and its result rows are the same before and after.
TEST_F(StateMachineTest, RefusedCallsChangeNothing) {
    krt_test::ScratchWorkingDirectory scratch;  // the result files
    struct Call {
        std::string what;
        fmi2Type type;
        int state;
        std::function<fmi2Status(FmuInstance*)> call;
    };
    std::vector<Call> calls;
    for (const StandardRow& row : kStandard)
        for (const auto& [type, states] : kInterfaces)
            for (int state : states)
                if (!expected(row, type, state).accepted)
                    calls.push_back({row.call, type, state, [call = std::string(row.call)](FmuInstance* i) {
                                         return invoke(call, i);
                                     }});
    calls.push_back({"NewDiscreteStates without event info", fmi2ModelExchange, kFmiEventMode,
                     [](FmuInstance* i) { return fmi2NewDiscreteStates(i, nullptr); }});
    calls.push_back({"CompletedIntegratorStep without its flags", fmi2ModelExchange, kFmiContinuousTimeMode,
                     [](FmuInstance* i) { return fmi2CompletedIntegratorStep(i, fmi2False, nullptr, nullptr); }});
    for (const Call& c : calls) {
        const std::string where =
            c.what + (c.type == fmi2ModelExchange ? " (ME)" : " (CS)") + " in state " + std::to_string(c.state);
        FmuInstance* i = inState(c.type, c.state, true);
        ASSERT_NE(i, nullptr) << where;
        std::fill(i->previousStates, i->previousStates + i->nx, -7.0);  // not the states
        const Footprint before = footprintOf(i);
        const fmi2Status status = c.call(i);
        EXPECT_TRUE(status == fmi2Warning || status == fmi2Error) << where << ": " << status;
        EXPECT_TRUE(footprintOf(i) == before) << where;
        release(i);
    }
}

// A refused initialisation call changes nothing: a co-simulation between
// steps keeps its time and steps on, a model that ended the simulation
// stays ended, a model-exchange instance keeps its event pass.
TEST_F(StateMachineTest, RefusedInitialisationCallsLeaveTheInstanceAsItWas) {
    FmuInstance* cs = inState(fmi2CoSimulation, kFmiContinuousTimeMode);
    ASSERT_NE(cs, nullptr);
    ASSERT_EQ(fmi2DoStep(cs, 0.0, 0.1, fmi2True), fmi2OK);
    cs->terminatedByModel = 1;
    EXPECT_EQ(fmi2EnterInitializationMode(cs), fmi2Warning);
    EXPECT_EQ(lastProblem(), "model cannot be initialized in current state(6)");
    EXPECT_DOUBLE_EQ(cs->time, 0.1);
    EXPECT_EQ(cs->terminatedByModel, 1);
    cs->terminatedByModel = 0;
    EXPECT_EQ(fmi2DoStep(cs, 0.1, 0.1, fmi2True), fmi2OK) << lastProblem();

    FmuInstance* me = inState(fmi2ModelExchange, kFmiContinuousTimeMode);
    ASSERT_NE(me, nullptr);
    me->freshEventMode = 0;
    EXPECT_EQ(fmi2ExitInitializationMode(me), fmi2Warning);
    EXPECT_EQ(me->freshEventMode, 0);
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

// A co-simulation host that asks for event mode is refused, and the instance
// steps on from where it was.
TEST_F(StateMachineTest, ACoSimulationRefusesEventModeAndStepsOn) {
    FmuInstance* i = inState(fmi2CoSimulation, kFmiContinuousTimeMode);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2DoStep(i, 0.0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(fmi2EnterEventMode(i), fmi2Error);
    fmi2EventInfo info{};
    EXPECT_EQ(fmi2NewDiscreteStates(i, &info), fmi2Error);
    EXPECT_EQ(fmi2DoStep(i, 0.1, 0.1, fmi2True), fmi2OK) << lastProblem();
    EXPECT_EQ(i->time, 0.2);
    EXPECT_NEAR(i->x[0], std::cos(0.4), 1e-3);  // the oscillator's x = cos 2t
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
