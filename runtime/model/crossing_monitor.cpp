/*
 * Keeps one crossing monitor per thread-data instance and uses it to flag zero crossings and time
 * events that lie just ahead. crossMonReset puts the monitor into the one state crossMonInit
 * accepts; crossMonInit takes the first sample and crossMonAverage folds in later ones.
 * crossMonPredict extrapolates each unmasked function along a line through two points and tests
 * its zero against a window derived from the run's range, and crossMonNearTimeEvent does the same
 * for time and input events; both set and return the shared nearFlag.
 */
#include "runtime/model/crossing_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/base/thread_data.hpp"
#include "runtime/model/model_interface.hpp"

namespace krt {
namespace {

constexpr double kResetTolerance = 1e-10;
constexpr double kMinMagnitude = 1e-9;
// Option number passed to blosid_ to read the crossing tolerance; the reset default stays when
// that read reports an error.
constexpr int kToleranceOption = 4;          // real DSUSE option of the crossing tolerance
constexpr double kWindowShare = 0.025;       // of the simulated range
constexpr double kWindowIntervals = 500.0;   // the range is at most this many output intervals
constexpr double kNoiseFactor = 10.0;        // a move must exceed this many tolerances of the magnitude
constexpr double kNearShare = 0.1;           // and end within this share of the magnitude from zero
// Algorithms 11 to 14 are the fixed-step methods of the integrator convention; for them prediction
// uses the two points passed in instead of the last averaging.
constexpr int kFirstFixedStepMethod = 11;
constexpr int kLastFixedStepMethod = 14;

void freeTexts(char**& texts, int count) {
    if (texts)
        for (int i = 0; i < count; ++i) std::free(texts[i]);
    std::free(texts);
    texts = nullptr;
}

// relationCount returns to -1 so that the texts are queried again, and every count goes to zero
// along with its array.
void freeArrays(CrossingMonitor& m) {
    freeTexts(m.expressionTexts, m.relationCount);
    freeTexts(m.crossingTexts, m.relationCount);
    std::free(m.magnitudes);
    std::free(m.previousValues);
    std::free(m.marks);
    std::free(m.predicted);
    std::free(m.mask);
    m.magnitudes = m.previousValues = m.predicted = nullptr;
    m.marks = m.mask = nullptr;
    m.count = m.maskCount = 0;
    m.storedTexts = 0;
    m.relationCount = -1;
}

bool hasArrays(const CrossingMonitor& m) { return m.magnitudes || m.previousValues || m.marks || m.predicted; }

bool initialised(const CrossingMonitor& m) { return m.sampleCount >= 1 && m.magnitudes && m.count > 0; }

// Example: start 0, stop 1000 and output interval 0.1 give min(1000, 500 * 0.1) = 50 and a window
// of 1.25; without an interval the whole range is used.
double computeWindow(const KorvaneThreadData* d) {
    double range = d->run.stopTime - d->run.startTime;
    const double interval = d->crossing.run.outputInterval;
    if (interval > 0.0) range = std::min(range, kWindowIntervals * interval);
    return kWindowShare * range;
}

bool fixedStepMethod(const KorvaneThreadData* d) {
    return d->run.algorithm >= kFirstFixedStepMethod && d->run.algorithm <= kLastFixedStepMethod;
}

// The function moves towards zero faster than its noise level and ends
// within a tenth of its average magnitude of zero.
bool approaches(double z1, double z2, double zA, double zB, double m, double tol) {
    // For a negative z1: z2 may not lie more than tol below z1, zB must exceed zA by ten noise
    // levels, and z2 must be no lower than -0.1 m; the non-negative side mirrors this.
    if (z1 < 0.0) return z2 + tol >= z1 && zB > zA + kNoiseFactor * m * tol && z2 + kNearShare * m >= 0.0;
    return z1 >= z2 - tol && zA - kNoiseFactor * m * tol > zB && z2 - kNearShare * m <= 0.0;
}

}  // namespace

CrossingMonitor* crossMonGet() {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return nullptr;
    if (!d->crossing.monitor) {
        auto* m = static_cast<CrossingMonitor*>(std::calloc(1, sizeof(CrossingMonitor)));
        if (!m) return nullptr;
        m->relationCount = -1;
        d->crossing.monitor = m;
    }
    return d->crossing.monitor;
}

void crossMonReset() {
    CrossingMonitor* m = crossMonGet();
    if (!m) return;
    freeArrays(*m);
    m->suppress = m->detailCount = m->nearFlag = 0;
    // -1 is the only sample count crossMonInit accepts, and a window of -1 makes the next use
    // recompute it.
    m->sampleCount = -1;
    m->tolerance = kResetTolerance;
    m->window = -1.0;
    m->timeEventDistance = m->inputEventDistance = -1.0;
    m->previousTime = 0.0;
}

int crossMonInit(int* n, double* z, double t) {
    CrossingMonitor* m = crossMonGet();
    if (!m || !n || !z || *n <= 0 || m->sampleCount != -1 || hasArrays(*m)) return 0;
    const auto count = static_cast<std::size_t>(*n);
    m->magnitudes = static_cast<double*>(std::calloc(count, sizeof(double)));
    m->previousValues = static_cast<double*>(std::calloc(count, sizeof(double)));
    m->marks = static_cast<std::int32_t*>(std::calloc(count, sizeof(std::int32_t)));
    m->predicted = static_cast<double*>(std::calloc(count, sizeof(double)));
    // All four arrays or none: a partial allocation is undone, so hasArrays stays false and a
    // later call can try again.
    if (!m->magnitudes || !m->previousValues || !m->marks || !m->predicted) {
        std::free(m->magnitudes);
        std::free(m->previousValues);
        std::free(m->marks);
        std::free(m->predicted);
        m->magnitudes = m->previousValues = m->predicted = nullptr;
        m->marks = nullptr;
        return 0;
    }
    m->count = *n;
    int option = kToleranceOption, ierr = 0;
    double tolerance = kResetTolerance;
    blosid_(&option, &tolerance, &ierr);
    if (ierr == 0) m->tolerance = tolerance;
    for (int i = 0; i < *n; ++i) {
        // The floor keeps every magnitude positive, so the noise thresholds in approaches do not
        // vanish for a function that starts at zero.
        m->magnitudes[i] = std::max(std::fabs(z[i]), kMinMagnitude);
        m->previousValues[i] = z[i];
    }
    m->previousTime = t;
    m->sampleCount = 1;
    return 1;
}

void crossMonAverage(int* n, double* z, double t) {
    CrossingMonitor* m = crossMonGet();
    if (!m || !n || !z || !initialised(*m)) return;
    const double c = m->sampleCount;
    const int count = std::min(*n, m->count);
    for (int i = 0; i < count; ++i) {
        // Running mean over the earlier samples: with c = 1, magnitude 2 and |z| = 4 the result is
        // 3, and c becomes 2.
        m->magnitudes[i] = (c * m->magnitudes[i] + std::fabs(z[i])) / (c + 1.0);
        m->previousValues[i] = z[i];
    }
    m->previousTime = t;
    m->sampleCount += 1;
}

int crossMonNearTimeEvent(double t, double*) {
    KorvaneThreadData* d = korvaneGetThreadData();
    CrossingMonitor* m = crossMonGet();
    if (!d || !m) return 0;
    if (m->window < 0.0) m->window = computeWindow(d);
    // The distances are cleared on every call, but nearFlag is only set here and stays 1 until
    // something clears it, as crossMonReset does.
    m->timeEventDistance = m->inputEventDistance = -1.0;
    const CrossingRunView& run = d->crossing.run;
    if (run.modelEventPending) {
        // mid is the average distance to the two bounds: events at 10 and 10.2 with t = 9.5 give
        // 0.6, which lies within a 1.25 window; a negative mid also passes the test.
        const double mid = ((run.modelNextTimeEvent[0] - t) + (run.modelNextTimeEvent[1] - t)) / 2.0;
        if (m->window > mid) {
            m->timeEventDistance = std::fabs(mid);
            m->nearFlag = 1;
        }
    }
    if (run.inputEventPending) {
        const double distance = run.nextInputEvent - t;
        if (m->window > distance) {
            m->inputEventDistance = std::fabs(distance);
            m->nearFlag = 1;
        }
    }
    return m->nearFlag;
}

int crossMonPredict(int* n, double* z1, double* z2, double t1, double t2, int* mask, double* window) {
    KorvaneThreadData* d = korvaneGetThreadData();
    CrossingMonitor* m = crossMonGet();
    if (!d || !m || !n || !z1 || !z2 || !m->magnitudes || !m->previousValues || !m->marks) return 0;
    if (!mask && !m->mask) return 0;
    // Called first so that a lazily computed window exists before look reads m->window.
    if (crossMonNearTimeEvent(t2, nullptr)) m->nearFlag = 1;
    const double look = window ? *window : m->window;
    const bool fixedStep = fixedStepMethod(d);
    const double tol = m->tolerance;
    const int count = std::min(*n, m->count);
    for (int i = 0; i < count; ++i) {
        m->marks[i] = 0;
        // A caller's mask takes precedence; with the monitor's own mask, functions beyond
        // maskCount count as included.
        const bool excluded = mask ? mask[i] != 0 : (i < m->maskCount && m->mask[i] != 0);
        if (excluded) {
            m->marks[i] = -1;
            continue;
        }
        const double tA = fixedStep ? t1 : m->previousTime;
        const double zA = fixedStep ? z1[i] : m->previousValues[i];
        const double tB = fixedStep ? t2 : t1;
        const double zB = fixedStep ? z2[i] : z1[i];
        if (!approaches(z1[i], z2[i], zA, zB, m->magnitudes[i], tol)) continue;
        // Zero of the line through (tA, zA) and (tB, zB): the points (0, 1) and (1, 0.5) give tc =
        // 2.
        const double tc = tB - (tB - tA) * zB / (zB - zA);
        if (tc < t2 + look) {
            if (m->predicted) m->predicted[i] = z2[i];
            m->marks[i] = 1;
            m->nearFlag = 1;
        }
    }
    return m->nearFlag;
}

void crossMonMask(int index, int n) {
    CrossingMonitor* m = crossMonGet();
    if (!m) return;
    if (n > m->maskCount) {
        // The mask only grows, and its new entries start at 0.
        auto* grown = static_cast<std::int32_t*>(std::realloc(m->mask, static_cast<std::size_t>(n) * sizeof(std::int32_t)));
        if (!grown) return;
        std::fill(grown + m->maskCount, grown + n, 0);
        m->mask = grown;
        m->maskCount = n;
    }
    if (!m->mask) return;
    // Example: (3, 5) on an empty mask gives 0 0 0 1 0; (-1, 5) then clears every entry.
    if (index >= 0 && index < n)
        m->mask[index] = 1;
    else
        std::fill(m->mask, m->mask + m->maskCount, 0);
}

void crossMonSetRunView(CrossingMonitorState* state, const CrossingRunView& view) {
    if (state) state->run = view;
}

void crossMonDelete(CrossingMonitor* monitor) {
    if (!monitor) return;
    freeArrays(*monitor);
    std::free(monitor);
}

}  // namespace krt
