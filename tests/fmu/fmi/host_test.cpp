// The built FMU libraries as a host sees them: loaded with dlopen, driven
// through the exported functions only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>

#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fmu/host/fmi_host.hpp"

#if defined(__SANITIZE_ADDRESS__)
// This host loads and unloads the FMU libraries. The leak check at exit does
// not walk the threads' dynamic TLS: it would read the freed TLS block of an
// unloaded library (a LeakSanitizer fault that ends the process); what
// unloading leaves behind is measured by LoadingAndUnloadingLeavesNoMemoryBehind.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() { return "use_tls=0"; }
#endif

namespace {

using fmitest::CountingAllocator;
using fmitest::FmuLibrary;
using fmitest::RecordingLogger;

struct Fmu {
    const char* name;
    const char* library;
    const char* guid;
};

void PrintTo(const Fmu& fmu, std::ostream* os) { *os << fmu.name; }

const Fmu kFmus[] = {
    {"oscillator", OSCILLATOR_SO, OSCILLATOR_GUID},
    {"altivex", ALTIVEX_SO, ALTIVEX_GUID},
};

class HostTest : public ::testing::TestWithParam<Fmu> {
protected:
    void SetUp() override {
        library_ = std::make_unique<FmuLibrary>(GetParam().library);
        ASSERT_TRUE(library_->ok()) << library_->error();
        before_ = CountingAllocator::outstanding();
    }
    void TearDown() override { EXPECT_EQ(CountingAllocator::outstanding(), before_) << "blocks not returned"; }
    const fmitest::FmiFunctions& fmi() const { return library_->fmi(); }
    fmi2Component instantiate(fmi2Type type, const char* guid, int loggingOn = 1) {
        return fmi().Instantiate("inst", type, guid, "file:///tmp/res", &callbacks_, fmi2False, loggingOn);
    }

    std::unique_ptr<FmuLibrary> library_;
    RecordingLogger logger_;
    fmi2CallbackFunctions callbacks_ = fmitest::makeCallbacks(&logger_);
    long before_ = 0;
};

TEST_P(HostTest, InstantiatesAndFreesBothKinds) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        fmi2Component c = instantiate(type, GetParam().guid);
        ASSERT_NE(c, nullptr);
        EXPECT_GT(CountingAllocator::outstanding(), before_);
        EXPECT_EQ(fmi().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1.0), fmi2OK);
        EXPECT_EQ(fmi().Reset(c), fmi2OK);
        fmi().FreeInstance(c);
        EXPECT_EQ(CountingAllocator::outstanding(), before_);
    }
    EXPECT_EQ(logger_.records().front().message, "fmi2Instantiate completed");
    EXPECT_EQ(logger_.records().back().message, "fmiFreeModelInstance");
}

TEST_P(HostTest, FreesAnInstanceThatWasNeverTerminated) {
    fmi2Component c = instantiate(fmi2CoSimulation, GetParam().guid, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi().ExitInitializationMode(c), fmi2OK);
    fmi().FreeInstance(c);
}

TEST_P(HostTest, WrongGuidLogsTwoMessagesAndFails) {
    const std::string guid = GetParam().guid;
    std::string oneDifferent = guid;
    oneDifferent[5] = oneDifferent[5] == 'a' ? 'b' : 'a';
    const std::string cases[] = {oneDifferent, guid + "0", guid.substr(0, guid.size() - 1), "{%s%n%d}"};
    for (const std::string& wrong : cases) {
        for (int loggingOn : {0, 1}) {
            logger_.clear();
            EXPECT_EQ(instantiate(fmi2ModelExchange, wrong.c_str(), loggingOn), nullptr) << wrong;
            std::vector<fmitest::LogRecord> records;  // the OK line of the clean-up is left out
            for (const auto& r : logger_.records())
                if (r.status != fmi2OK) records.push_back(r);
            ASSERT_EQ(records.size(), 2u) << wrong;
            EXPECT_EQ(records[0].status, fmi2Error);
            EXPECT_EQ(records[0].message, "Invalid GUID: " + wrong + ", expected " + guid);
            EXPECT_EQ(records[1].status, fmi2Fatal);
            EXPECT_EQ(records[1].message, "Instantiation failed");
            EXPECT_EQ(records[1].instanceName, "inst");
        }
    }
}

TEST_P(HostTest, RefusesUnusableArgumentsWithoutCrashing) {
    const char* guid = GetParam().guid;
    EXPECT_EQ(fmi().Instantiate("i", static_cast<fmi2Type>(2), guid, nullptr, &callbacks_, 0, 1), nullptr);
    EXPECT_TRUE(logger_.records().empty());
    EXPECT_EQ(fmi().Instantiate("i", fmi2ModelExchange, nullptr, nullptr, &callbacks_, 0, 1), nullptr);
    EXPECT_EQ(fmi().Instantiate("i", fmi2ModelExchange, guid, nullptr, nullptr, 0, 1), nullptr);
    for (int missing = 0; missing < 3; ++missing) {
        fmi2CallbackFunctions cb = callbacks_;
        if (missing == 0) cb.logger = nullptr;
        if (missing == 1) cb.allocateMemory = nullptr;
        if (missing == 2) cb.freeMemory = nullptr;
        EXPECT_EQ(fmi().Instantiate("i", fmi2ModelExchange, guid, nullptr, &cb, 0, 1), nullptr) << missing;
    }
    EXPECT_STREQ(fmi().GetTypesPlatform(), "default");
    EXPECT_STREQ(fmi().GetVersion(), "2.0");
}

// Every function that takes a component refuses a null one with fmi2Error,
// logs nothing (there is no instance to log through) and does not crash.
TEST_P(HostTest, NullComponentIsRefusedByEveryFunction) {
    const fmitest::FmiFunctions& f = fmi();
    fmi2Real reals[2] = {0, 0};
    fmi2Integer ints[2] = {0, 0};
    fmi2Boolean bools[2] = {0, 0};
    fmi2String strings[2] = {"", ""};
    const fmi2ValueReference vr[1] = {0};
    fmi2FMUstate state = nullptr;
    size_t size = 0;
    fmi2Byte bytes[8] = {};
    fmi2EventInfo info{};
    fmi2Boolean flag = 0, flag2 = 0;
    fmi2Status status = fmi2OK;
    fmi2String text = nullptr;
    struct Row {
        const char* name;
        fmi2Status result;
    };
    const Row rows[] = {
        {"SetDebugLogging", f.SetDebugLogging(nullptr, fmi2True, 0, nullptr)},
        {"SetupExperiment", f.SetupExperiment(nullptr, fmi2False, 0.0, 0.0, fmi2False, 0.0)},
        {"EnterInitializationMode", f.EnterInitializationMode(nullptr)},
        {"ExitInitializationMode", f.ExitInitializationMode(nullptr)},
        {"Terminate", f.Terminate(nullptr)},
        {"Reset", f.Reset(nullptr)},
        {"GetReal", f.GetReal(nullptr, vr, 1, reals)},
        {"GetInteger", f.GetInteger(nullptr, vr, 1, ints)},
        {"GetBoolean", f.GetBoolean(nullptr, vr, 1, bools)},
        {"GetString", f.GetString(nullptr, vr, 1, strings)},
        {"SetReal", f.SetReal(nullptr, vr, 1, reals)},
        {"SetInteger", f.SetInteger(nullptr, vr, 1, ints)},
        {"SetBoolean", f.SetBoolean(nullptr, vr, 1, bools)},
        {"SetString", f.SetString(nullptr, vr, 1, strings)},
        {"GetFMUstate", f.GetFMUstate(nullptr, &state)},
        {"SetFMUstate", f.SetFMUstate(nullptr, state)},
        {"FreeFMUstate", f.FreeFMUstate(nullptr, &state)},
        {"SerializedFMUstateSize", f.SerializedFMUstateSize(nullptr, state, &size)},
        {"SerializeFMUstate", f.SerializeFMUstate(nullptr, state, bytes, sizeof bytes)},
        {"DeSerializeFMUstate", f.DeSerializeFMUstate(nullptr, bytes, sizeof bytes, &state)},
        {"GetDirectionalDerivative", f.GetDirectionalDerivative(nullptr, vr, 1, vr, 1, reals, reals)},
        {"SetRealInputDerivatives", f.SetRealInputDerivatives(nullptr, vr, 1, ints, reals)},
        {"GetRealOutputDerivatives", f.GetRealOutputDerivatives(nullptr, vr, 1, ints, reals)},
        {"EnterEventMode", f.EnterEventMode(nullptr)},
        {"NewDiscreteStates", f.NewDiscreteStates(nullptr, &info)},
        {"EnterContinuousTimeMode", f.EnterContinuousTimeMode(nullptr)},
        {"CompletedIntegratorStep", f.CompletedIntegratorStep(nullptr, fmi2True, &flag, &flag2)},
        {"SetTime", f.SetTime(nullptr, 0.0)},
        {"SetContinuousStates", f.SetContinuousStates(nullptr, reals, 1)},
        {"GetDerivatives", f.GetDerivatives(nullptr, reals, 1)},
        {"GetEventIndicators", f.GetEventIndicators(nullptr, reals, 1)},
        {"GetContinuousStates", f.GetContinuousStates(nullptr, reals, 1)},
        {"GetNominalsOfContinuousStates", f.GetNominalsOfContinuousStates(nullptr, reals, 1)},
        {"DoStep", f.DoStep(nullptr, 0.0, 0.1, fmi2True)},
        {"CancelStep", f.CancelStep(nullptr)},
        {"GetStatus", f.GetStatus(nullptr, fmi2DoStepStatus, &status)},
        {"GetRealStatus", f.GetRealStatus(nullptr, fmi2LastSuccessfulTime, reals)},
        {"GetIntegerStatus", f.GetIntegerStatus(nullptr, fmi2DoStepStatus, ints)},
        {"GetBooleanStatus", f.GetBooleanStatus(nullptr, fmi2Terminated, bools)},
        {"GetStringStatus", f.GetStringStatus(nullptr, fmi2PendingStatus, &text)},
    };
    // All 44 functions but the two without a component, fmi2Instantiate and
    // fmi2FreeInstance.
    EXPECT_EQ(std::size(rows), 40u);
    for (const Row& row : rows) EXPECT_EQ(row.result, fmi2Error) << "fmi2" << row.name;
    f.FreeInstance(nullptr);  // ignored
    EXPECT_TRUE(logger_.records().empty());
}

// Two instances on two threads: each logger hears only its own instance.
TEST_P(HostTest, InstancesOnTwoThreadsLogOnlyToThemselves) {
    RecordingLogger loggers[2];
    fmi2CallbackFunctions callbacks[2] = {fmitest::makeCallbacks(&loggers[0]), fmitest::makeCallbacks(&loggers[1])};
    fmi2Component c[2];
    for (int k = 0; k < 2; ++k) {
        const std::string name = "thread" + std::to_string(k);
        c[k] = fmi().Instantiate(name.c_str(), fmi2ModelExchange, GetParam().guid, nullptr, &callbacks[k], 0, 1);
        ASSERT_NE(c[k], nullptr);
    }
    auto run = [&](int k) {
        for (int n = 0; n < 200; ++n) {
            fmi().SetupExperiment(c[k], fmi2False, 0.0, 10.0 + k, fmi2False, 0.0);
            fmi().EnterInitializationMode(c[k]);
            fmi().Reset(c[k]);
        }
    };
    std::thread t0(run, 0), t1(run, 1);
    t0.join();
    t1.join();
    for (int k = 0; k < 2; ++k) {
        const std::string name = "thread" + std::to_string(k);
        const std::string own = "oscillator initialised at time " + std::to_string(10 + k);
        int modelMessages = 0;
        for (const auto& r : loggers[k].records()) {
            EXPECT_EQ(r.instanceName, name);
            if (r.message.rfind("oscillator initialised", 0) == 0) {
                EXPECT_EQ(r.message, own);
                ++modelMessages;
            }
        }
        if (std::string(GetParam().name) == "oscillator") {
            EXPECT_EQ(modelMessages, 200);
        }
        fmi().FreeInstance(c[k]);
    }
}

// The loops stop at the first call that does not succeed and name it.
TEST_P(HostTest, LoopsStopAtTheFirstRefusedCall) {
    fmi2Component me = instantiate(fmi2ModelExchange, GetParam().guid, 0);
    fmi2Component cs = instantiate(fmi2CoSimulation, GetParam().guid, 0);
    ASSERT_TRUE(me && cs);
    for (fmi2Component c : {me, cs}) {
        ASSERT_EQ(fmi().Terminate(c), fmi2Error);  // nothing to end before initialisation
        ASSERT_EQ(fmi().EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmi().Terminate(c), fmi2OK);  // from initialisation mode: terminated
        auto r = c == me ? fmitest::runModelExchange(fmi(), c, 2, 2, 0.0, 1.0, 0.1)
                         : fmitest::runCoSimulation(fmi(), c, 0.0, 1.0, 0.1, {0x02000000u});
        EXPECT_EQ(r.status, fmi2Warning);
        EXPECT_EQ(r.failedCall, "fmi2EnterInitializationMode");
    }
    fmi().FreeInstance(me);
    fmi().FreeInstance(cs);
}

// A host that loads the library, runs an instance and unloads it, again and
// again, finds the heap as it was: what the library's own run-times allocate
// when it is loaded goes when it is unloaded. (A sanitizer's allocator does not
// fill these statistics; its leak check covers the same at the end.)
TEST_P(HostTest, LoadingAndUnloadingLeavesNoMemoryBehind) {
    library_.reset();
    auto cycle = [&] {
        FmuLibrary library(GetParam().library);
        ASSERT_TRUE(library.ok()) << library.error();
        fmi2Component c = library.fmi().Instantiate("inst", fmi2CoSimulation, GetParam().guid, nullptr, &callbacks_,
                                                    fmi2False, fmi2False);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(library.fmi().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 0.1), fmi2OK);
        EXPECT_EQ(library.fmi().EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(library.fmi().ExitInitializationMode(c), fmi2OK);
        EXPECT_EQ(library.fmi().DoStep(c, 0.0, 0.1, fmi2True), fmi2OK);
        library.fmi().FreeInstance(c);
    };
    for (int k = 0; k < 3; ++k) cycle();  // the host's and the loader's first-use allocations
    const std::size_t before = mallinfo2().uordblks;
    // The loader keeps a little for itself now and then; a cycle that left
    // the library's run-time data behind would leave tens of kilobytes.
    constexpr int kCycles = 20;
    constexpr std::size_t kLoaderSlackPerCycle = 4 * 1024;
    for (int k = 0; k < kCycles; ++k) cycle();
    EXPECT_LT(mallinfo2().uordblks, before + kCycles * kLoaderSlackPerCycle) << "bytes in use before: " << before;
}

INSTANTIATE_TEST_SUITE_P(Fmus, HostTest, ::testing::ValuesIn(kFmus),
                         [](const auto& info) { return std::string(info.param.name); });

// Two FMUs in one process keep their own symbols: each library's functions
// are its own, nothing of either reaches the global scope, and each
// instance logs only to its own host callbacks, model messages included.
TEST(TwoFmus, DoNotInterposeEachOther) {
    FmuLibrary osc(OSCILLATOR_SO), drone(ALTIVEX_SO);
    ASSERT_TRUE(osc.ok()) << osc.error();
    ASSERT_TRUE(drone.ok()) << drone.error();
    const long before = CountingAllocator::outstanding();

    EXPECT_EQ(dlsym(RTLD_DEFAULT, "fmi2Instantiate"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "dsblock_"), nullptr);
    EXPECT_NE(reinterpret_cast<void*>(osc.fmi().Instantiate), reinterpret_cast<void*>(drone.fmi().Instantiate));
    EXPECT_NE(reinterpret_cast<void*>(osc.fmi().EnterInitializationMode),
              reinterpret_cast<void*>(drone.fmi().EnterInitializationMode));
    auto libraryOf = [](void* function) {
        Dl_info info{};
        return dladdr(function, &info) != 0 && info.dli_fname ? std::string(info.dli_fname) : std::string();
    };
    EXPECT_EQ(libraryOf(reinterpret_cast<void*>(osc.fmi().Instantiate)), OSCILLATOR_SO);
    EXPECT_EQ(libraryOf(reinterpret_cast<void*>(drone.fmi().Instantiate)), ALTIVEX_SO);

    RecordingLogger oscLog, droneLog;
    fmi2CallbackFunctions oscCallbacks = fmitest::makeCallbacks(&oscLog);
    fmi2CallbackFunctions droneCallbacks = fmitest::makeCallbacks(&droneLog);
    // Each library checks its own GUID: the other's is refused.
    EXPECT_EQ(osc.fmi().Instantiate("x", fmi2ModelExchange, ALTIVEX_GUID, nullptr, &oscCallbacks, 0, 0), nullptr);
    EXPECT_EQ(drone.fmi().Instantiate("x", fmi2ModelExchange, OSCILLATOR_GUID, nullptr, &droneCallbacks, 0, 0),
              nullptr);
    oscLog.clear();
    droneLog.clear();

    fmi2Component a = osc.fmi().Instantiate("osc", fmi2CoSimulation, OSCILLATOR_GUID, nullptr, &oscCallbacks, 0, 1);
    fmi2Component b = drone.fmi().Instantiate("drone", fmi2CoSimulation, ALTIVEX_GUID, nullptr, &droneCallbacks, 0, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Interleaved: while both live, each initialises; the oscillator's model
    // sends a message from inside its evaluation.
    EXPECT_EQ(drone.fmi().SetupExperiment(b, fmi2False, 0.0, 2.0, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(osc.fmi().SetupExperiment(a, fmi2False, 0.0, 1.5, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(osc.fmi().EnterInitializationMode(a), fmi2OK);
    EXPECT_EQ(drone.fmi().EnterInitializationMode(b), fmi2OK);
    EXPECT_EQ(drone.fmi().Terminate(b), fmi2OK);
    EXPECT_EQ(osc.fmi().Terminate(a), fmi2OK);
    osc.fmi().FreeInstance(a);
    drone.fmi().FreeInstance(b);
    EXPECT_EQ(CountingAllocator::outstanding(), before);

    auto check = [](const RecordingLogger& log, const std::string& name, bool expectModelMessage) {
        int modelMessages = 0;
        std::vector<std::string> texts;
        for (const auto& r : log.records()) {
            EXPECT_EQ(r.instanceName, name) << r.message;
            texts.push_back(r.message);
            if (r.message.rfind("oscillator initialised", 0) == 0) {
                EXPECT_EQ(r.message, "oscillator initialised at time 1.5");
                ++modelMessages;
            }
        }
        ASSERT_FALSE(texts.empty()) << name;
        EXPECT_EQ(texts.front(), "fmi2Instantiate completed") << name;
        EXPECT_EQ(texts.back(), "fmiFreeModelInstance") << name;
        EXPECT_NE(std::find(texts.begin(), texts.end(), "fmi2SetupExperiment: startTime is set to " +
                                                            std::string(name == "osc" ? "1.5" : "2")),
                  texts.end())
            << name;
        EXPECT_EQ(modelMessages, expectModelMessage ? 1 : 0) << name;
    };
    check(oscLog, "osc", true);
    check(droneLog, "drone", false);
}

}  // namespace

namespace {

// The oscillator in model exchange: a host integrates it with its own method
// through the sample clock's time events and the relation's state events,
// and follows x = cos(omega t) (zeta 0, x(0) = 1, v(0) = 0). At omega 2, x
// moves less than the relation's band between two clock ticks, so the ticks
// catch every switch of x > 0; at omega 40 the event indicators change sign
// between ticks.
TEST(OscillatorModelExchange, FollowsTheAnalyticSolutionThroughItsEvents) {
    FmuLibrary osc(OSCILLATOR_SO);
    ASSERT_TRUE(osc.ok()) << osc.error();
    const long before = CountingAllocator::outstanding();
    RecordingLogger logger;
    fmi2CallbackFunctions callbacks = fmitest::makeCallbacks(&logger);
    const struct {
        double omega, h;
        int minStateEvents, maxStateEvents;
    } cases[] = {{2.0, 0.004, 0, 0}, {40.0, 0.0005, 1, 13}};
    for (const auto& c : cases) {
        fmi2Component i = osc.fmi().Instantiate("me", fmi2ModelExchange, OSCILLATOR_GUID, nullptr, &callbacks, 0, 0);
        ASSERT_NE(i, nullptr);
        const fmi2ValueReference omega = 0x01000000u;
        ASSERT_EQ(osc.fmi().SetReal(i, &omega, 1, &c.omega), fmi2OK);
        const auto r = fmitest::runModelExchange(osc.fmi(), i, 2, 2, 0.0, 1.0, c.h);
        EXPECT_EQ(r.status, fmi2OK) << r.failedCall;
        EXPECT_EQ(r.time, 1.0);
        ASSERT_EQ(r.values.size(), 2u);
        EXPECT_NEAR(r.values[0], std::cos(c.omega), 1e-7) << c.omega;
        EXPECT_NEAR(r.values[1], -c.omega * std::sin(c.omega), 1e-6 * c.omega) << c.omega;
        EXPECT_EQ(r.timeEvents, 100);  // the clock ticks at 0.01, 0.02, ..., 1.0
        EXPECT_GE(r.stateEvents, c.minStateEvents) << c.omega;
        EXPECT_LE(r.stateEvents, c.maxStateEvents) << c.omega;
        EXPECT_EQ(r.stepEvents, 0);
        // At least one pass per event and one after initialisation.
        EXPECT_GE(r.discreteStateCalls, 101 + r.stateEvents);
        osc.fmi().FreeInstance(i);
    }
    EXPECT_EQ(CountingAllocator::outstanding(), before);
    for (const auto& record : logger.records()) EXPECT_EQ(record.status, fmi2OK) << record.message;
}

}  // namespace
