// Co-simulation instances of the oscillator (x'' = -4 x from x = 1, v = 0:
// x = cos 2t, v = -2 sin 2t), with a model hook that records what the
// solver asks of the model.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fmu/fmi/cosim_solver.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"

namespace cosimtest {

// What the model was asked, by request, and at which times; an optional
// action runs inside every model call.
struct ModelCalls {
    FmuInstance* instance = nullptr;
    std::vector<double> eventTimes;  // times of the event-iteration calls (request 5)
    int derivativeCalls = 0;         // request 2
    std::function<void(int request)> action;
};
inline ModelCalls g_calls;

inline void recordCall(int request) {
    if (!g_calls.instance) return;
    if (request == 5) g_calls.eventTimes.push_back(g_calls.instance->time);
    if (request == 2) ++g_calls.derivativeCalls;
    if (g_calls.action) g_calls.action(request);
}

class CosimTest : public FrameTest {
protected:
    void TearDown() override {
        oscillatorTestHook = nullptr;
        g_calls = ModelCalls{};
        FrameTest::TearDown();
    }
    // An initialised co-simulation instance at time 0 (state 6).
    FmuInstance* start(double tolerance = 1e-8, bool stopTimeDefined = false, double stopTime = 0.0,
                       int loggingOn = 1) {
        FmuInstance* i = make(fmi2CoSimulation, loggingOn);
        if (!i) return nullptr;
        EXPECT_EQ(fmi2SetupExperiment(i, fmi2True, tolerance, 0.0, stopTimeDefined, stopTime), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        EXPECT_NE(i->solver, nullptr);
        g_calls = ModelCalls{};
        g_calls.instance = i;
        oscillatorTestHook = &recordCall;
        return i;
    }
    // Steps of h from the instance's time to tEnd; the first status that is
    // not fmi2OK, or fmi2OK.
    static fmi2Status stepTo(FmuInstance* i, double tEnd, double h) {
        const int n = static_cast<int>(std::lround((tEnd - i->time) / h));
        const double t0 = i->time;
        for (int k = 0; k < n; ++k) {
            const fmi2Status s = fmi2DoStep(i, i->time, t0 + (k + 1) * h - i->time, fmi2True);
            if (s != fmi2OK) return s;
        }
        return fmi2OK;
    }
    bool logged(const std::string& text) const {
        for (const auto& m : messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace cosimtest
