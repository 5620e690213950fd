// The built FMU libraries as a host sees them: loaded with dlopen, driven
// through the exported functions only.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fmu/host/fmi_host.hpp"

namespace {

using fmitest::CountingAllocator;
using fmitest::FmuLibrary;
using fmitest::RecordingLogger;

// One test parameter: which library to load and the GUID its instances must be given.
struct Fmu {
    const char* name;
    const char* library;
    const char* guid;
};

// Lets googletest print the parameter by its name in failure output.
void PrintTo(const Fmu& fmu, std::ostream* os) { *os << fmu.name; }

const Fmu kFmus[] = {
    {"oscillator", OSCILLATOR_SO, OSCILLATOR_GUID},
    {"altivex", ALTIVEX_SO, ALTIVEX_GUID},
};

class HostTest : public ::testing::TestWithParam<Fmu> {
protected:
    void SetUp() override {
        // An ASSERT in SetUp skips the test body when the library does not load. before_ is read
        // after loading, so only instance blocks count.
        library_ = std::make_unique<FmuLibrary>(GetParam().library);
        ASSERT_TRUE(library_->ok()) << library_->error();
        before_ = CountingAllocator::outstanding();
    }
    void TearDown() override { EXPECT_EQ(CountingAllocator::outstanding(), before_) << "blocks not returned"; }
    const fmitest::FmiFunctions& fmi() const { return library_->fmi(); }
    // Every instance gets the fixture's logger and the counting allocator, is not visible, and has
    // a resource location.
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
        // A live instance holds blocks, and freeing it must return all of them, once for each
        // type.
        EXPECT_GT(CountingAllocator::outstanding(), before_);
        EXPECT_EQ(fmi().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1.0), fmi2OK);
        EXPECT_EQ(fmi().Reset(c), fmi2OK);
        fmi().FreeInstance(c);
        EXPECT_EQ(CountingAllocator::outstanding(), before_);
    }
    // front comes from the first instantiation and back from the last free.
    EXPECT_EQ(logger_.records().front().message, "fmi2Instantiate completed");
    EXPECT_EQ(logger_.records().back().message, "fmiFreeModelInstance");
}

TEST_P(HostTest, FreesAnInstanceThatWasNeverTerminated) {
    // Logging is off. The leak check in TearDown shows that freeing after initialisation, without
    // fmi2Terminate, returns every block.
    fmi2Component c = instantiate(fmi2CoSimulation, GetParam().guid, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi().ExitInitializationMode(c), fmi2OK);
    fmi().FreeInstance(c);
}

TEST_P(HostTest, WrongGuidLogsTwoMessagesAndFails) {
    const std::string guid = GetParam().guid;
    std::string oneDifferent = guid;
    // Changes the sixth character to a different letter, whatever it was.
    oneDifferent[5] = oneDifferent[5] == 'a' ? 'b' : 'a';
    // Four wrong GUIDs: one character changed, one added, one dropped, and one full of printf
    // directives. The directives must appear literally in the message, since the logger treats
    // message as a printf format.
    const std::string cases[] = {oneDifferent, guid + "0", guid.substr(0, guid.size() - 1), "{%s%n%d}"};
    for (const std::string& wrong : cases) {
        // Both messages are expected even with logging off.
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
    // In FMI 2.0 the only fmi2Type values are 0 and 1, so 2 is refused before anything is logged.
    EXPECT_EQ(fmi().Instantiate("i", static_cast<fmi2Type>(2), guid, nullptr, &callbacks_, 0, 1), nullptr);
    EXPECT_TRUE(logger_.records().empty());
    EXPECT_EQ(fmi().Instantiate("i", fmi2ModelExchange, nullptr, nullptr, &callbacks_, 0, 1), nullptr);
    EXPECT_EQ(fmi().Instantiate("i", fmi2ModelExchange, guid, nullptr, nullptr, 0, 1), nullptr);
    // Removes the logger, allocateMemory and freeMemory in turn; each removal must make
    // Instantiate return null.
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
    // The start time differs by thread, 10 and 11, so a message from the other instance would show
    // up in the wrong logger with the wrong time. Return values are not checked; only the logged
    // messages are.
    auto run = [&](int k) {
        for (int n = 0; n < 200; ++n) {
            fmi().SetupExperiment(c[k], fmi2False, 0.0, 10.0 + k, fmi2False, 0.0);
            fmi().EnterInitializationMode(c[k]);
            fmi().Reset(c[k]);
        }
    };
    std::thread t0(run, 0), t1(run, 1);
    // Both threads are joined before any logger is read.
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
        // Only the oscillator is expected to log its initialisation message, once per round.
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
        // Terminating first leaves the instance in a state where the loop's setup passes but
        // fmi2EnterInitializationMode returns fmi2Warning, the call the loop must name.
        ASSERT_EQ(fmi().Terminate(c), fmi2OK);  // from the instantiated state: terminated
        auto r = c == me ? fmitest::runModelExchange(fmi(), c, 2, 0.0, 1.0, 0.1)
                         : fmitest::runCoSimulation(fmi(), c, 0.0, 1.0, 0.1, {0x02000000u});
        EXPECT_EQ(r.status, fmi2Warning);
        EXPECT_EQ(r.failedCall, "fmi2EnterInitializationMode");
    }
    fmi().FreeInstance(me);
    fmi().FreeInstance(cs);
}

// Test names come from the FMU name rather than an index.
INSTANTIATE_TEST_SUITE_P(Fmus, HostTest, ::testing::ValuesIn(kFmus),
                         [](const auto& info) { return std::string(info.param.name); });

// Two FMUs in one process keep their own symbols: each checks its own GUID.
TEST(TwoFmus, DoNotInterposeEachOther) {
    // Both libraries stay loaded at once and share one logger with logging off; both
    // instantiations must succeed.
    FmuLibrary a(OSCILLATOR_SO), b(ALTIVEX_SO);
    ASSERT_TRUE(a.ok() && b.ok());
    RecordingLogger logger;
    fmi2CallbackFunctions cb = fmitest::makeCallbacks(&logger);
    fmi2Component ca = a.fmi().Instantiate("a", fmi2ModelExchange, OSCILLATOR_GUID, nullptr, &cb, 0, 0);
    fmi2Component cbb = b.fmi().Instantiate("b", fmi2ModelExchange, ALTIVEX_GUID, nullptr, &cb, 0, 0);
    EXPECT_NE(ca, nullptr);
    EXPECT_NE(cbb, nullptr);
    // Only a created instance is freed, so a failed instantiation never passes null.
    if (ca) a.fmi().FreeInstance(ca);
    if (cbb) b.fmi().FreeInstance(cbb);
}

}  // namespace
