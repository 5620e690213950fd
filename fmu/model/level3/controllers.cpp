// The sample clocks, the six sampled PID controllers and the two limiters of
// the control module's cascade, and the head of level 3 that runs them.
#include <cmath>

#include "fmu/model/level3/level3_section.hpp"
#include "fmu/model/structure/model_data_names.hpp"
#include "fmu/model/structure/section_protocol.hpp"
#include "fmu/support/event_runtime.hpp"
#include "fmu/support/relation_runtime.hpp"

namespace altivex::drone {

namespace {

// A block's when-equations run in the evaluation in which its clock fires
// (a NaN flag counts as fired) and at every perturbed evaluation.
bool whenActive(const EquationFrame& f, int trigger) {
    return f.auxiliaries[trigger] != 0.0 || f.data->perturbationMode;
}

// The relation k with left side L and crossing value d; returns its truth.
bool relation(EquationFrame& f, int k, const char* text, const char* crossingText, double L, double d,
              int direction) {
    ModelInstanceData* data = f.data;
    // The nominal is |L| floored at 1, so L = -3 gives 3 and L = 0.4 gives 1; the crossing value d
    // is stored beside it.
    const RelationSlot r = relationOf(data, k);
    *r.nominal = L > 1 ? L : (-L > 1 ? -L : 1.0);
    *r.value = d;
    const int logFlags = f.flags ? f.flags->logFlags : 0;
    // Crossings are evaluated in handleevent5SInstance only when this evaluation was requested for
    // crossings; its nonzero result is taken as the relation being true.
    return handleevent5SInstance(data, text, crossingText, f.crossings, k,
                                 *f.request == krt::kRequestCrossings ? 1 : 0, modelTime(data), logFlags,
                                 direction, 0) != 0;
}

// Direction codes passed through relation to the event handler.
constexpr int kGreater = 0;
constexpr int kLess = 1;

// Steps three consecutive clocks from first; the six calls with 0, 3, …, 15 cover clocks 0 to 17.
void clockSteps(EquationFrame& f, int first) {
    for (int s = first; s < first + 3; ++s) sampleClockStep(f, kSampleClocks[s]);
}

// The orientation record of the chassis copied into every frame record
// that shares it; three runs keep the row they feed the master with.
void copyChassisOrientation(EquationFrame& f) {
    constexpr int kMaster = 8368;
    constexpr int kRuns[] = {1178, 1215, 1421, 1461, 1667, 1707, 1913, 1953, 2195, 2301,
                             2372, 2673, 3807, 4099, 5233, 5525, 6658, 6952, 8085};
    struct Kept {
        int run, firstSlot;
    };
    constexpr Kept kKept[] = {{1178, 3}, {1421, 0}, {1953, 6}};
    double* W = f.auxiliaries;
    // Each run receives the 12 values at the master, nine matrix entries then w; a kept run skips
    // three slots, so run 1178 with firstSlot 3 keeps m = 3..5 and is written at 0..2 and 6..11.
    for (int run : kRuns) {
        int kept = -1;
        for (const Kept& k : kKept)
            if (k.run == run) kept = k.firstSlot;
        for (int m = 0; m < 12; ++m)
            if (kept < 0 || m < kept || m >= kept + 3) W[run + m] = W[kMaster + m];
    }
}

}  // namespace

void sampleClockStep(EquationFrame& f, const SampleClock& c) {
    ModelInstanceData* d = f.data;
    int fired = 0;
    // During initialisation no clock fires and the trigger stays 0, but the discrete values are
    // still marked as changed.
    if (d->initFlag) {
        d->discreteChanged = 1;
    } else {
        // Outside initialisation only an event evaluation asks sampleEvent whether this clock
        // ticks.
        if (d->eventFlag)
            fired = sampleEvent(d, modelTime(d), f.realParameters[c.start], f.auxiliaries[c.period], c.slot,
                                d->initFlag, d->eventFlag);
        if (fired) d->discreteChanged = 1;
    }
    // Stored as 1.0 or 0.0 for whenActive to read later in the same evaluation.
    f.auxiliaries[c.trigger] = fired ? 1.0 : 0.0;
}

void runPidController(EquationFrame& f, const PidController& m) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const double* pre = f.data->discretePreviousValues;
    const int p = m.parameters;
    if (whenActive(f, kSampleClocks[m.transferClock].trigger)) {
        // One step of a second-order recursion: n = u - (DP[p+4]·pre1 + DP[p+5]·pre2), then
        // divided by DP[p+3]; the output is the dot product of the three numerator auxiliaries
        // with [new, pre1, pre2], and the state shifts by one.
        const double n = W[m.input] - (DP[p + 4] * pre[m.preState1] + DP[p + 5] * pre[m.preState2]);
        W[m.newState] = guardedDivide(m.numeratorText, n, m.denominatorText, DP[p + 3]);
        W[m.extendedState] = W[m.newState];
        W[m.extendedState + 1] = pre[m.preState1];
        W[m.extendedState + 2] = pre[m.preState2];
        W[m.output] = (W[m.numerator] * W[m.extendedState] + W[m.numerator + 1] * W[m.extendedState + 1]) +
                      W[m.numerator + 2] * W[m.extendedState + 2];
        W[m.states] = W[m.extendedState];
        W[m.states + 1] = W[m.extendedState + 1];
    }
    // Each later stage copies the stage before it only when its own clock is active, so a new
    // output reaches ySample in one evaluation only if all three clocks fire.
    if (whenActive(f, kSampleClocks[m.intermediateClock].trigger)) W[m.intermediate] = W[m.output];
    if (whenActive(f, kSampleClocks[m.holdClock].trigger)) W[m.ySample] = W[m.intermediate];
}

namespace {

// The limiter's two relations on its input u, the upper first; its output.
double limiterOutput(EquationFrame& f, const LimiterMember& m, double u) {
    const double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    // The upper bound is tested first and wins: with u = 5 and a maximum of 3 the output is 3. The
    // lower bound is read from the auxiliaries, not the parameters.
    if (relation(f, m.upper, m.upperText, m.upperCrossingText, u, u - DP[m.maximum], kGreater)) return DP[m.maximum];
    if (relation(f, m.upper + 1, m.lowerText, m.lowerCrossingText, u, u - W[m.minimum], kLess)) return W[m.minimum];
    return u;
}

// The inputs of the two limiters: held controller outputs.
double limiter1Input(const EquationFrame& f) { return f.realParameters[87] * f.data->discretePreviousValues[4]; }
double limiterInput(const EquationFrame& f) { return f.data->discretePreviousValues[5]; }

}  // namespace

void runLimiter(EquationFrame& f, const LimiterMember& m) {
    double* W = f.auxiliaries;
    W[m.output] = limiterOutput(f, m, W[m.input]);
    // The limited output minus the measured angle becomes the input of the next stage of the
    // cascade.
    W[m.nextInput] = W[m.output] - W[m.angle];
}

void runLevel3Relations(EquationFrame& f) {
    // The outputs are discarded; the calls refresh the relation slots only.
    limiterOutput(f, kLimiter1, limiter1Input(f));
    limiterOutput(f, kLimiter, limiterInput(f));
}

void runLevel3Controllers(EquationFrame& f) {
    double* W = f.auxiliaries;
    const double* DP = f.realParameters;
    const double* pre = f.data->discretePreviousValues;
    const double* U = f.inputs;
    const double* Y = f.outputs;
    clockSteps(f, 0);
    computeAccelerometerAngles(f);
    W[1114] = DP[408] - W[8364];
    clockSteps(f, 3);
    W[961] = U[1] - Y[2];
    clockSteps(f, 6);
    W[1000] = pre[4];
    W[1077] = limiter1Input(f);
    runLimiter(f, kLimiter1);
    clockSteps(f, 9);
    W[1059] = limiterInput(f);
    runLimiter(f, kLimiter);
    clockSteps(f, 12);
    W[990] = U[2] - Y[1];
    clockSteps(f, 15);
    W[1049] = U[0] - Y[0];
    // The controllers run after all 18 clocks have stepped, so every trigger they read is current.
    for (const PidController& m : kPidControllers) runPidController(f, m);
    copyChassisOrientation(f);
}

void runLevel3Tail(EquationFrame& f) {
    // The second arrow of each propeller; head length is min(L, 0.1) floored at 0, so L = 0.04
    // gives 0.04 and L = 0.3 gives 0.1.
    for (int i = 0; i < kPropellerCount; ++i) computeForceHeadLength(f, kArrows[3 * i + 1]);
    double* W = f.auxiliaries;
    const double t = modelTime(f.data);
    for (int s : kFirstSampleOrder) {
        const SampleClock& c = kSampleClocks[s];
        // With start 0 and period 0.01, firstSample is 1 while t ≤ 0.005.
        if (whenActive(f, c.trigger)) W[c.firstSample] = t <= f.realParameters[c.start] + W[c.period] / 2 ? 1.0 : 0.0;
    }
    for (const NegatedCopy& c : kNegatedCopies) {
        const double* source = c.sourceIsParameter ? f.realParameters : W;
        // A copy can take a run of count values, read from the parameters or from the auxiliaries.
        for (int i = 0; i < c.count; ++i) W[c.destination + i] = -source[c.source + i];
    }
}

}  // namespace altivex::drone
