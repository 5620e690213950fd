/*
 * Adapts the relation helpers of the event run-time to a model data record, and predicts for
 * inline fixed-step integration when a crossing function or time event falls inside the next two
 * steps. The wrappers look up the record's binding, take relation k's slot and forward its fields.
 * predictCrossingStep keeps four generations of crossing values, estimates the steps to each
 * approaching zero and, when one lies inside the coming step, scales the derivatives by a factor
 * below one for that step and by its complement for the next.
 */
#include "fmu/support/relation_runtime.hpp"

#include <cmath>

#include "fmu/support/runtime_context.hpp"
#include "runtime/model/event_helpers.hpp"

namespace {

// Smallest hysteresis epsilon of a relation, relative to its nominal value.
constexpr double kMinimumEpsilon = 1e-4;
// From this event-iteration pass on, the helpers may widen a relation's epsilon.
constexpr int kWidenEpsilon5From = 6;

// Index of the prediction-state words in the record.
enum PredictionWord { kLastEventTime = 0, kPredictionStep = 1, kEffectiveStep = 2 };

// Prediction history: one set for the whole library, as the inline
// integration of one instance at a time needs it.
struct PredictionHistory {
    double callTime = -1e30;
    double baseTime = 0;
    double prevCallTime = 0;
    double normStep = 1.0;
    double prevNormStep = 0;
    double factor = 0;
    double factor2 = 0;
    // Calls before window1End use factor; calls from window1End up to window2End use factor2 and
    // measure their step from window1End.
    double window1End = -1e30;
    double window2End = -1e30;
};

// Shared by every record: only the prediction step and last event time are kept per record, in its
// crossingPrediction words.
PredictionHistory g_prediction;

// True when the history value h1 moves toward zero coming from h3.
bool movesTowardZero(double h1, double h3) { return h1 > 0 ? h3 > h1 : h1 > h3; }

// Steps to the predicted zero of crossing i (in normalised steps), or a value
// outside (0, 2) when it is not approaching zero.
double predictedSteps(const PredictionHistory& p, double v, const double* h1, const double* h3, const double* h4,
                      int i) {
    // Slope per normalised step since the previous call time; the linear estimate is -v/s plus a
    // fixed offset.
    const double s = (v - h1[i]) / p.normStep;
    double l = -v / s + 0.19999999999999996;
    // The quadratic is tried once a call time since initialisation exists and the value also fell
    // toward zero over the previous interval; otherwise the linear estimate stands.
    if (p.prevCallTime > -1e30 && movesTowardZero(h1[i], h3[i])) {
        // Quadratic through the last three values.
        const double g = p.normStep;
        const double q = p.prevNormStep;
        const double T = g + q;
        const double N = g * T * q;
        // The fit uses h3, h1 and v at normalised offsets -T, -g and 0.
        const double a = (T * T * (h1[i] - v) - g * g * (h3[i] - v)) / N;
        const double b = 4 * v * ((-T * (h1[i] - v) + g * (h3[i] - v)) / N);
        // The weight depends on whether the value already moved toward zero one interval earlier.
        const double w = movesTowardZero(h3[i], h4[i]) ? 0.4 : 0.7;
        const double D = b > 0 ? a * a - b * (1 + w) : a * a - b * (1 - w);
        // A negative discriminant keeps the linear estimate; the root is formed as -2v / (-a -
        // sign*root), whose denominator has magnitude |a| + root.
        if (D >= 0) {
            const double root = D > 0 ? std::sqrt(D) : 0.0;
            const double sign = a > 0 ? 1.0 : -1.0;
            const double C = -(2 * v / (-a - sign * root)) + 0.040000000000000036;
            // The caller still accepts only estimates in (0, 2).
            if (C > -0.5 && C < 2.5) l = C;
        }
    }
    return l;
}

}  // namespace

void handleevent5Instance(ModelInstanceData* record, const char* expressionText, const char* crossingText, int k,
                          int logFlags, int direction, int invert) {
    const altivex::ModelBinding b = bindingOfRecord(record);
    const altivex::EventFields& e = b.events;
    const altivex::RelationSlot r = e.relation(k);
    // Both the hysteresis epsilon and its minimum are scaled by the relation's nominal value.
    handleevent5(expressionText, crossingText, r.crossingFlag, r.epsilonState, r.crossingOutput,
                 *e.eventEpsilon * *r.nominal, *r.value, *e.initFlag, logFlags, e.discreteChanged,
                 e.relationChanged, direction, invert, *r.state, kMinimumEpsilon * *r.nominal,
                 *e.eventIteration >= kWidenEpsilon5From);
}

// The time parameter is not read; the time handed on is the bound model time, or 0 when the
// binding has none.
int handleevent5SInstance(ModelInstanceData* record, const char* expressionText, const char* crossingText,
                          double* crossing, int k, int option, double, int logFlags, int direction, int invert) {
    const altivex::ModelBinding b = bindingOfRecord(record);
    const altivex::EventFields& e = b.events;
    const altivex::RelationSlot r = e.relation(k);
    int changed = 0;
    // Relation k owns crossing[2k-2] and crossing[2k-1], e.g. k = 3 writes crossing[4] and
    // crossing[5]; the last argument tells the helper whether this is the first event-iteration
    // pass.
    const int result = handleevent5S(expressionText, crossingText, r.crossingFlag, r.epsilonState, r.crossingOutput,
                                     *e.eventEpsilon, *r.value, crossing + 2 * k - 2, *e.initFlag, *e.eventFlag,
                                     option, logFlags, &changed, direction, invert, r.state, kMinimumEpsilon,
                                     *e.eventIteration >= kWidenEpsilon5From, b.time ? *b.time : 0.0,
                                     *e.eventIteration == 1);
    if (changed) {
        *e.discreteChanged = 1;
        *e.eventChangeMarker = 1;
    }
    return result;
}

void predictCrossingStep(ModelInstanceData* record, double x, int init, int eventFlag, const double* crossing,
                         int relations, double* derivatives, int nDerivatives, TimeEventRecord* timeEvents) {
    const altivex::ModelBinding b = bindingOfRecord(record);
    const altivex::EventFields& e = b.events;
    PredictionHistory& p = g_prediction;
    double& dt = e.crossingPrediction[kPredictionStep];
    double& lastEvent = e.crossingPrediction[kLastEventTime];
    double* h1 = e.history(1);
    double* h2 = e.history(2);
    double* h3 = e.history(3);
    double* h4 = e.history(4);
    const std::int32_t* states = e.relationStates;
    const int m = 2 * relations;

    // lastEvent far ahead means no dt is measured until a call with eventFlag has set it.
    if (init) {
        dt = 0;
        lastEvent = 1e30;
        p.window1End = p.window2End = p.callTime = -1e30;
        p.baseTime = p.prevCallTime = x;
        p.prevNormStep = p.factor = p.factor2 = p.normStep = 1;
    }
    // The prediction step is the distance from the last event to the first
    // later call; it stays until the next initialisation.
    if (dt == 0 && x > lastEvent) dt = x - lastEvent;
    if (eventFlag) lastEvent = x;

    // The history shifts only when time advances, so repeated calls at one time only rewrite h2;
    // h1 then holds the last value of the previous call time.
    if (x > p.callTime) {
        p.prevCallTime = p.callTime;
        p.prevNormStep = p.normStep;
        if (dt != 0) {
            const double t0 = (p.window1End <= x && x < p.window2End) ? p.window1End : x;
            p.normStep = (t0 - p.baseTime) / dt;
        }
        for (int i = 0; i < m; ++i) {
            h4[i] = h3[i];
            h3[i] = h1[i];
        }
        for (int i = 0; i < m; ++i) h1[i] = h2[i];
    }
    // Relation j's state is read at index j + 1; inactive relations store 0.
    for (int i = 0; i < m; ++i) h2[i] = states[i / 2 + 1] != 0 ? crossing[i] : 0.0;

    // A new prediction is made only after dt is known and the previous two-step window has passed.
    if (dt != 0 && x >= p.window2End) {
        p.factor = 0;
        // A time event counts when it lies within two steps, e.g. nextTimeEvent = x + 0.5dt gives
        // 0.5.
        const double r = (timeEvents->nextTimeEvent - x) / dt;
        if (r > 0 && r < 2) p.factor = r;
        for (int i = 0; i < m; ++i) {
            const double v = crossing[i];
            const double s = (v - h1[i]) / p.normStep;
            const int j = i / 2;
            // Needs the linear trend carried 2*1.2 steps ahead to change sign (v = 1, s = -0.5
            // gives 1*(1 - 1.2) < 0), an active relation and same-signed crossing values.
            if (!(v * (v + 2 * 1.2 * s) < 0) || states[j + 1] == 0 || !(crossing[2 * j] * crossing[2 * j + 1] > 0))
                continue;
            const double l = predictedSteps(p, v, h1, h3, h4, i);
            if (l > 0 && l < 2 && l > p.factor) p.factor = l;
        }
        // E.g. factor 0.3 scales calls before x + dt by 0.3 and calls before x + 2dt by 1.7, so
        // both steps still span 2dt; the ends sit just short so a call at exactly x + dt falls in
        // the second window.
        if (p.factor > 0 && p.factor < 1) {
            p.factor2 = 2 - p.factor;
            p.window1End = x + 0.9999999999 * dt;
            p.window2End = x + 1.9999999999 * dt;
        } else {
            p.factor2 = 1;
            p.window1End = p.window2End = x;
        }
    }

    p.callTime = p.baseTime = x;
    e.crossingPrediction[kEffectiveStep] = dt;
    timeEvents->stepFactor = 1.0;
    double factor = 0;
    if (x < p.window1End) {
        factor = p.factor;
    } else if (x < p.window2End) {
        factor = p.factor2;
        p.baseTime = p.window1End;
    } else {
        return;
    }
    timeEvents->stepFactor = factor;
    e.crossingPrediction[kEffectiveStep] = factor * dt;
    // A step of dt with scaled derivatives advances as a step of factor*dt would.
    for (int i = 0; i < nDerivatives; ++i) derivatives[i] *= factor;
}
