// Instance lifecycle and logging of the FMI layer, in-process with the
// oscillator test model.
#include <cstring>
#include <string>

#include "fmu/fmi/fmi_log.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "fmu/model/structure/string_variables.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"

namespace {

using ::testing::ElementsAre;

// With loggingOn 0 the OK message of instantiation is dropped; with 1 exactly one record arrives,
// with an empty category.
TEST_F(FrameTest, InstantiationLogsOnlyWhenLoggingIsOn) {
    ASSERT_NE(make(fmi2ModelExchange, 0), nullptr);
    EXPECT_TRUE(logger_.records().empty());
    ASSERT_NE(make(fmi2ModelExchange, 1), nullptr);
    ASSERT_EQ(logger_.records().size(), 1u);
    EXPECT_EQ(logger_.records()[0].message, "fmi2Instantiate completed");
    EXPECT_EQ(logger_.records()[0].status, fmi2OK);
    EXPECT_EQ(logger_.records()[0].category, "");
}

TEST_F(FrameTest, InstanceStartsFromTheDeclaredStartValues) {
    FmuInstance* i = make();
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->nx, 2);
    EXPECT_EQ(i->nz, 2);  // one relation, two crossing functions
    EXPECT_EQ(i->x[0], 1.0);  // oscillator_variables.txt
    EXPECT_EQ(i->p[0], 2.0);
    EXPECT_STREQ(i->stringParameters[0], "linear");
    EXPECT_EQ(i->nominals[1], 1.0);
    EXPECT_EQ(i->fmiState, kFmiInstantiated);
    // The model data carries the same flags as the instance.
    EXPECT_EQ(i->modelData->flags, i->flags);
    EXPECT_EQ(i->modelData->homotopyLambda, 1.0);
}

TEST_F(FrameTest, CoSimulationWarnsAboutStepFinished) {
    // A non-null stepFinished draws a warning; it is recorded with logging off because only OK
    // messages are suppressed.
    callbacks_.stepFinished = [](fmi2ComponentEnvironment, fmi2Status) {};
    ASSERT_NE(make(fmi2CoSimulation, 0), nullptr);
    ASSERT_EQ(logger_.records().size(), 1u);
    EXPECT_EQ(logger_.records()[0].status, fmi2Warning);
    EXPECT_EQ(logger_.records()[0].message,
              "fmi2Instantiate: Callback function stepFinished != NULL but asynchronous fmiDoStep is not supported");
}

TEST_F(FrameTest, NullInstanceNameBecomesAName) {
    FmuInstance* i = make(fmi2ModelExchange, 1, nullptr);
    ASSERT_NE(i, nullptr);
    // A null name is replaced by "<NULL>", and log records use the replacement as well.
    EXPECT_STREQ(i->instanceName, "<NULL>");
    EXPECT_EQ(logger_.records().back().instanceName, "<NULL>");
}

TEST_F(FrameTest, LongInstanceNameIsCutTo1024Characters) {
    // 2000 characters are cut to the first 1024.
    const std::string name(2000, 'n');
    FmuInstance* i = make(fmi2ModelExchange, 0, name.c_str());
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(std::strlen(i->instanceName), 1024u);
}

// Every allocation of the constructor may fail: it then returns null and
// gives every block back.
TEST_F(FrameTest, FailedAllocationAtAnyStepReturnsNullAndLeaksNothing) {
    int failures = 0;
    // With failAfter(n) the n-th allocation fails. n = 1, 2, ... steps through each allocation the
    // constructor makes, until n passes the last one and instantiation succeeds, which ends the
    // loop.
    for (long n = 1; n < 100; ++n) {
        const long before = fmitest::CountingAllocator::outstanding();
        fmitest::CountingAllocator::failAfter(n);
        FmuInstance* i = make(fmi2CoSimulation, 0);
        // Disarmed straight after the attempt, so release and the block count run without injected
        // failures.
        fmitest::CountingAllocator::failAfter(0);
        if (i) {
            release(i);
            break;
        }
        ++failures;
        // A failed attempt must give back every block it took before the failure.
        EXPECT_EQ(fmitest::CountingAllocator::outstanding(), before) << "allocation " << n;
    }
    // The constructor is expected to make more than ten allocations, each of which has been made
    // to fail once.
    EXPECT_GT(failures, 10);
    // The first failure (the instance record) reports nothing; later ones
    // report "Instantiation failed".
    auto records = logger_.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "Instantiation failed");
    EXPECT_EQ(records.back().status, fmi2Fatal);
}

TEST_F(FrameTest, ResourceLocationBecomesAnAbsoluteFolder) {
    struct Case {
        const char* location;
        const char* folder;  // null: none stored
    };
    const Case cases[] = {
        {"file:///opt/fmu/resources", "/opt/fmu/resources/"},
        {"file:///opt/fmu/resources/", "/opt/fmu/resources/"},
        {"file:/opt/fmu/resources", "/opt/fmu/resources/"},
        {"file://localhost/opt/fmu/resources", "/opt/fmu/resources/"},
        {"FILE:///opt/x", "/opt/x/"},
        {"file:///tmp/with%20space/50%25", "/tmp/with space/50%/"},
        {"file:///tmp/a?query#frag", "/tmp/a/"},
        {"file://otherhost/opt/x", nullptr},
        {"file:relative/path", nullptr},
        {"file:///tmp/bad%2", nullptr},
        {"file:///tmp/nul%00", nullptr},
        {"/opt/fmu/resources", nullptr},
        {"http://host/x", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // Each case is released before the next, so only one instance is live at a time.
        FmuInstance* i = make(fmi2ModelExchange, 0, "r", c.location);
        ASSERT_NE(i, nullptr) << c.location;
        if (c.folder) {
            EXPECT_STREQ(i->resourcesLocation, c.folder) << c.location;
            EXPECT_STREQ(getResourcesPath(i->modelData), c.folder) << c.location;
        } else {
            EXPECT_EQ(i->resourcesLocation, nullptr) << c.location;
            // No location: the folder found from the library's own path.
            EXPECT_STREQ(getResourcesPath(i->modelData), defaultResourcesPath()) << c.location;
        }
        release(i);
    }
    // A long path is kept whole.
    const std::string longPath = "/" + std::string(3000, 'd');
    // 3000 characters after the leading slash, well over the 1024 kept of an instance name.
    FmuInstance* i = make(fmi2ModelExchange, 0, "r", ("file://" + longPath).c_str());
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(std::string(i->resourcesLocation), longPath + "/");
}

TEST_F(FrameTest, SetupExperimentRefusesToleranceForModelExchangeOnly) {
    FmuInstance* me = make(fmi2ModelExchange, 0);
    FmuInstance* cs = make(fmi2CoSimulation, 0);
    ASSERT_TRUE(me && cs);
    // Model exchange refuses the tolerance with a warning but still takes startTime 0.5. With
    // logging off, the setup's own OK message is dropped, so the warning is the only record.
    EXPECT_EQ(fmi2SetupExperiment(me, fmi2True, 1e-6, 0.5, fmi2True, 2.0), fmi2OK);
    EXPECT_EQ(me->toleranceDefined, 0);
    EXPECT_EQ(me->time, 0.5);
    ASSERT_EQ(logger_.records().size(), 1u);
    EXPECT_EQ(logger_.records()[0].status, fmi2Warning);
    EXPECT_EQ(logger_.records()[0].message,
              "fmi2SetupExperiment: tolerance control not supported for fmuType fmi2ModelExchange, setting "
              "toleranceDefined to fmi2False");
    // Co-simulation keeps both toleranceDefined and the tolerance value.
    EXPECT_EQ(fmi2SetupExperiment(cs, fmi2True, 1e-6, 0.0, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(cs->toleranceDefined, 1);
    EXPECT_EQ(cs->tolerance, 1e-6);
}

TEST_F(FrameTest, ResetRightAfterInstantiationIsIgnored) {
    FmuInstance* i = make();
    // Drops the instantiation message so that only the reset's own messages are compared.
    logger_.clear();
    EXPECT_EQ(fmi2Reset(i), fmi2OK);
    // A freshly instantiated instance counts as already reset, so nothing is restored.
    EXPECT_THAT(messages(), ElementsAre("fmi2Reset...", "fmi2Reset: already reset, ignoring call"));
}

TEST_F(FrameTest, ResetAfterInitialisationRestoresStartValues) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        FmuInstance* i = make(type, 0);
        ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        EXPECT_EQ(i->fmiState, kFmiInitializationMode);
        // Overwrites states, parameters, inputs, outputs and locals so that the reset has
        // something to restore.
        i->x[0] = 5.0;
        i->p[1] = 0.3;
        i->u[0] = 1.0;
        i->y[0] = 7.0;
        i->w[0] = 9.0;
        EXPECT_EQ(fmi2Reset(i), fmi2OK);
        EXPECT_EQ(i->fmiState, kFmiInstantiated);
        EXPECT_EQ(i->x[0], 1.0);
        // Values declared without a start value come back as 0.
        EXPECT_EQ(i->p[1], 0.0);
        EXPECT_EQ(i->u[0], 0.0);
        EXPECT_EQ(i->y[0], 0.0);
        EXPECT_EQ(i->w[0], 0.0);
        EXPECT_STREQ(i->stringParameters[0], "linear");
        // and it can be initialised again
        EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        EXPECT_EQ(fmi2Terminate(i), fmi2OK);
        EXPECT_EQ(i->fmiState, kFmiTerminated);
        // Reset from the terminated state also returns the instance to instantiated.
        EXPECT_EQ(fmi2Reset(i), fmi2OK);
        EXPECT_EQ(i->fmiState, kFmiInstantiated);
    }
}

TEST_F(FrameTest, ResetThatCannotAllocateKeepsTheInstance) {
    FmuInstance* i = make(fmi2ModelExchange, 0);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    fmitest::CountingAllocator::failAfter(1);  // the start-string array
    // The reset's first allocation fails, so it returns fmi2Error instead of leaving a half-reset
    // instance.
    EXPECT_EQ(fmi2Reset(i), fmi2Error);
    fmitest::CountingAllocator::failAfter(0);
    ASSERT_FALSE(logger_.records().empty());
    EXPECT_EQ(logger_.records().back().message, "fmi2Reset failed: out of Memory");
    EXPECT_EQ(logger_.records().back().status, fmi2Error);
    // Still a valid instance: the host frees it (TearDown checks the blocks).
    EXPECT_STREQ(i->instanceName, "osc");
}

TEST_F(FrameTest, DebugLoggingSwitchesOkMessages) {
    FmuInstance* i = make(fmi2ModelExchange, 0);
    // Switching debug logging on lets the first setup's OK message through; switching it off drops
    // the second, so exactly one message is recorded.
    EXPECT_EQ(fmi2SetDebugLogging(i, fmi2True, 0, nullptr), fmi2OK);
    fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0);
    EXPECT_EQ(fmi2SetDebugLogging(i, fmi2False, 0, nullptr), fmi2OK);
    fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0);
    EXPECT_THAT(messages(), ElementsAre("fmi2SetupExperiment: startTime is set to 0"));
}

TEST_F(FrameTest, TypesPlatformAndVersion) {
    EXPECT_STREQ(fmi2GetTypesPlatform(), "default");
    EXPECT_STREQ(fmi2GetVersion(), "2.0");
}

TEST_F(FrameTest, FreeingNullIsHarmless) { fmi2FreeInstance(nullptr); }

// fmiLog and fmiCollectMessage on an instance.
TEST_F(FrameTest, LogSuppressesOnlyOkMessagesWhenLoggingIsOff) {
    FmuInstance* i = make(fmi2ModelExchange, 0);
    // With logging off, OK messages are dropped while warnings and errors pass. Collected OK text
    // is discarded, while the collected warning "kept " is put in front of the next logged
    // message, giving "kept then".
    EXPECT_EQ(fmiLog(i, "a", fmi2OK, "", "ok %d", 1), 0);
    fmiLog(i, "a", fmi2Warning, "", "warning %d", 2);
    fmiLog(i, "a", fmi2Error, "", "error %d", 3);
    fmiCollectMessage(i, "a", fmi2OK, "", "dropped ");
    fmiCollectMessage(i, "a", fmi2Warning, "", "kept ");
    fmiLog(i, "a", fmi2Error, "", "then");
    EXPECT_THAT(messages(), ElementsAre("warning 2", "error 3", "kept then"));
}

TEST_F(FrameTest, CollectedPrefixThatWouldReach255CharactersIsDropped) {
    FmuInstance* i = make(fmi2ModelExchange, 1);
    logger_.clear();
    const std::string part(200, 'a');
    // The collected prefix and the final message share a limit. 200 + 54 = 254 characters still
    // fit and are emitted before "|". 200 + 55 = 255 reaches the limit, so the prefix is thrown
    // away and "alone" goes out by itself.
    fmiCollectMessage(i, "a", fmi2OK, "", "%s", part.c_str());
    fmiCollectMessage(i, "a", fmi2OK, "", "%s", std::string(54, 'b').c_str());  // 254: fits
    fmiLog(i, "a", fmi2OK, "", "|");
    fmiCollectMessage(i, "a", fmi2OK, "", "%s", part.c_str());
    fmiCollectMessage(i, "a", fmi2OK, "", "%s", std::string(55, 'b').c_str());  // 255: empties
    fmiLog(i, "a", fmi2OK, "", "alone");
    EXPECT_THAT(messages(), ElementsAre(part + std::string(54, 'b') + "|", "alone"));
}

TEST_F(FrameTest, PercentInTheComposedTextReachesTheHostAsItStands) {
    FmuInstance* i = make(fmi2ModelExchange, 1);
    logger_.clear();
    // Percent signs that come from arguments are not formatted a second time: "%s", "%d" and "%n"
    // arrive as literal text.
    fmiCollectMessage(i, "a", fmi2OK, "", "%s", "50% of %s ");
    fmiLog(i, "a", fmi2OK, "", "%s", "file %d%n.txt");
    EXPECT_THAT(messages(), ElementsAre("50% of %s file %d%n.txt"));
}

}  // namespace
