// The oscillator's relation and sample clock through the event protocol the
// FMI layer drives: a fresh event mode runs one pass, each further call of
// the event iteration the next.
#include <cmath>

#include "fmu/model/structure/model_data.hpp"
#include "tests/fmu/fmi/frame_fixture.hpp"

namespace {

// One event iteration at the instance's time, as the discrete-state update
// drives it; returns the number of model calls it took.
int iterateEvent(FmuInstance* i) {
    i->fmiState = kFmiEventMode;
    i->freshEventMode = 1;
    int converged = 0;
    int calls = 0;
    while (!converged && calls < 30) {
        if (calls > 0) {
            setRunState(i->modelData, 3);
            i->levelReached = 0;
        }
        EXPECT_EQ(fmiCallModel(i, 5, "event", &converged), 0);
        ++calls;
    }
    return calls;
}

TEST_F(FrameTest, OscillatorSamplesAndSwitchesItsRelationAtEvents) {
    FmuInstance* i = make(fmi2ModelExchange, 0);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(i, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
    // Start x = 1: the relation x > 0 holds, the sample at 0 holds 1.
    EXPECT_EQ(i->w[1], 1.0);
    EXPECT_EQ(i->w[2], 1.0);
    EXPECT_GT(i->z[0], 0.0);
    EXPECT_EQ(i->modelTimeEvents->nextTimeEvent, 0.01);

    int wrongInstants = 0;
    for (int k = 1; k <= 2000; ++k) {
        const double t = i->modelTimeEvents->nextTimeEvent;
        if (t != k * 0.01) ++wrongInstants;
        i->time = t;
        i->x[0] = (k % 2) ? -0.5 : 0.25;  // the relation switches at every event
        const int calls = iterateEvent(i);
        ASSERT_LE(calls, 3) << "at event " << k;
        ASSERT_EQ(i->w[2], i->x[0]) << "sampled value at event " << k;
        ASSERT_EQ(i->w[1], i->x[0] > 0 ? 1.0 : 0.0) << "relation at event " << k;
        // Both crossing functions give the distance to the next switch.
        ASSERT_NEAR(i->z[0], std::fabs(i->x[0]), 1e-9) << "crossing function at event " << k;
        ASSERT_EQ(i->z[0], i->z[1]);
    }
    EXPECT_EQ(wrongInstants, 0);
    EXPECT_EQ(i->modelTimeEvents->nextTimeEvent, 2001 * 0.01);
}

}  // namespace
