// In-process instances of the oscillator test model, with a recording logger
// and the counting allocator.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmu/fmi/fmu_instance.hpp"
#include "fmu/model/structure/model_data.hpp"
#include "tests/fmu/fmi/fmi_in_process.hpp"
#include "tests/fmu/host/fmi_host.hpp"
#include "tests/fmu/oscillator/oscillator_model.hpp"

// Creates oscillator model instances in-process through the fmi2 entry points. The callbacks
// record each log message in logger_ and allocate through the counting allocator. make registers
// every non-null instance in instances_ so that TearDown frees it, and release takes one out first
// so it is not freed twice. SetUp notes the allocator's outstanding block count, and TearDown
// checks that it is back to that count after all instances are freed, so a leaking test fails.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        allocatedBefore_ = fmitest::CountingAllocator::outstanding();
        oscillatorTestHook = nullptr;
    }
    void TearDown() override {
        // Instances are freed before the leak check because each live instance still holds blocks.
        for (FmuInstance* i : instances_) fmi2FreeInstance(i);
        oscillatorTestHook = nullptr;
        // Turns off any allocation failure a test left armed, so it cannot reach later tests.
        fmitest::CountingAllocator::failAfter(0);
        EXPECT_EQ(fmitest::CountingAllocator::outstanding(), allocatedBefore_) << "blocks not returned";
    }

    FmuInstance* make(fmi2Type type = fmi2ModelExchange, int loggingOn = 1, const char* name = "osc",
                      const char* location = nullptr) {
        auto* i = static_cast<FmuInstance*>(
            fmi2Instantiate(name, type, OSCILLATOR_GUID, location, &callbacks_, fmi2False, loggingOn));
        // Only non-null instances are recorded, so TearDown never passes null to fmi2FreeInstance.
        if (i) instances_.push_back(i);
        return i;
    }
    // A model-exchange instance in continuous-time mode at time 0.
    FmuInstance* startModelExchange(int loggingOn = 1) {
        FmuInstance* i = make(fmi2ModelExchange, loggingOn);
        // The steps follow the model-exchange start order, and each is checked so a broken start
        // fails in the test that used it.
        EXPECT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        EXPECT_EQ(fmitest::enterContinuousTime(i), fmi2OK);
        return i;
    }
    void release(FmuInstance* i) {
        // Taken out of instances_ first, otherwise TearDown would free it a second time.
        std::erase(instances_, i);
        fmi2FreeInstance(i);
    }
    // The last message logged at a status other than fmi2OK, or "".
    std::string lastProblem() const {
        std::string text;
        // Later records overwrite earlier ones, so the last non-OK message wins; with none, the
        // result stays empty.
        for (const auto& r : logger_.records())
            if (r.status != fmi2OK) text = r.message;
        return text;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : logger_.records()) out.push_back(r.message);
        return out;
    }

    fmitest::RecordingLogger logger_;
    // Declared after logger_, so the address handed to makeCallbacks is that of an already
    // constructed logger.
    fmi2CallbackFunctions callbacks_ = fmitest::makeCallbacks(&logger_);
    std::vector<FmuInstance*> instances_;
    long allocatedBefore_ = 0;
};

