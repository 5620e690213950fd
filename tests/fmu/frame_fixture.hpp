// In-process instances of the oscillator test model, with a recording logger
// and the counting allocator.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "tests/fmu/host/fmi_host.hpp"
#include "tests/fmu/oscillator/oscillator_model.hpp"

// The exported functions, linked in-process.
extern "C" {
fmi2InstantiateTYPE fmi2Instantiate;
fmi2FreeInstanceTYPE fmi2FreeInstance;
fmi2SetupExperimentTYPE fmi2SetupExperiment;
fmi2EnterInitializationModeTYPE fmi2EnterInitializationMode;
fmi2ExitInitializationModeTYPE fmi2ExitInitializationMode;
fmi2TerminateTYPE fmi2Terminate;
fmi2ResetTYPE fmi2Reset;
fmi2GetTypesPlatformTYPE fmi2GetTypesPlatform;
fmi2GetVersionTYPE fmi2GetVersion;
fmi2SetDebugLoggingTYPE fmi2SetDebugLogging;
fmi2DoStepTYPE fmi2DoStep;
fmi2CancelStepTYPE fmi2CancelStep;
fmi2GetStatusTYPE fmi2GetStatus;
fmi2GetRealStatusTYPE fmi2GetRealStatus;
fmi2GetIntegerStatusTYPE fmi2GetIntegerStatus;
fmi2GetBooleanStatusTYPE fmi2GetBooleanStatus;
fmi2GetStringStatusTYPE fmi2GetStringStatus;
}

// Fixture for tests that call the linked-in model directly. It owns every instance made through
// make, and in TearDown it checks that the counting allocator got all its blocks back.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before any instance exists so that TearDown can compare the live-block count
        // against it. The hook is cleared so that one set by an earlier test cannot act here.
        allocatedBefore_ = fmitest::CountingAllocator::outstanding();
        oscillatorTestHook = nullptr;
    }
    void TearDown() override {
        // Frees whatever is still listed, resets the hook and stops refused allocations with
        // failAfter(0) before the leak check, which would otherwise count the unfreed instances.
        for (FmuInstance* i : instances_) fmi2FreeInstance(i);
        oscillatorTestHook = nullptr;
        fmitest::CountingAllocator::failAfter(0);
        EXPECT_EQ(fmitest::CountingAllocator::outstanding(), allocatedBefore_) << "blocks not returned";
    }

    // Passes callbacks_ so that messages land in logger_. Only a non-null instance is listed, so
    // failed instantiations need no cleanup.
    FmuInstance* make(fmi2Type type = fmi2ModelExchange, int loggingOn = 1, const char* name = "osc",
                      const char* location = nullptr) {
        auto* i = static_cast<FmuInstance*>(
            fmi2Instantiate(name, type, OSCILLATOR_GUID, location, &callbacks_, fmi2False, loggingOn));
        if (i) instances_.push_back(i);
        return i;
    }
    void release(FmuInstance* i) {
        // Removes the instance from the list first so that TearDown does not free it a second
        // time.
        std::erase(instances_, i);
        fmi2FreeInstance(i);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : logger_.records()) out.push_back(r.message);
        return out;
    }

    fmitest::RecordingLogger logger_;
    fmi2CallbackFunctions callbacks_ = fmitest::makeCallbacks(&logger_);
    std::vector<FmuInstance*> instances_;
    long allocatedBefore_ = 0;
};

