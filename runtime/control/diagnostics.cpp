// Step diagnostics (which components limit the step size), the collected
// iteration-variable names and nominal values, the nonlinear-equation tags,
// the diagnosis of DAE corrector failures, and the set-up and clean-up of a
// run's crossing monitor and event log.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "runtime/base/clocale.hpp"
#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/driver_views.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/control/solver_callbacks.hpp"
#include "runtime/integration/step_point.hpp"
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/model/event_log.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/model_interface.hpp"

namespace krt {
namespace {

// The diagnostics word in basicI enables features by bit: kDiagnosticsBit enables the step
// diagnostics file, the console table and the summary, and kTagsBit enables collecting the
// nonlinear-equation tags.
constexpr std::int32_t kDiagnosticsBit = 0x8000;
constexpr std::int32_t kTagsBit = 0x20000;
constexpr const char* kDiagnosticsFile = "diagnostics.txt";
constexpr const char* kSummaryFile = "diagnostics_summary.txt";
constexpr const char* kNoName = "Iteration variable";

// This returns false when there is no thread data or no basicI array, so every entry point that
// checks it does nothing in that case.
bool flagSet(const KorvaneThreadData* td, std::int32_t bit) {
    return td && td->basic.basicI && (td->basic.basicI[kBasicIWordDiagnostics] & bit) != 0;
}

// The pointer is taken by reference so the caller's field ends up null, which makes a second call
// harmless; count must not exceed the number of slots the array was made with, and a negative
// count frees only the array.
void freeTexts(char**& texts, int count) {
    if (texts)
        for (int i = 0; i < count; ++i) std::free(texts[i]);
    std::free(texts);
    texts = nullptr;
}

// Only the names are freed and the nominals are kept; iterVarFirst of -1 makes
// iterationVariableName fall back to the registry names.
void clearNames(DriverRunState& s) {
    freeTexts(s.iterVarNames, s.iterVarCapacity);
    s.iterVarFirst = -1;
    s.iterVarCollected = 0;
}

// nlTagSystems of -1 matches no later systems count until ZrkDsResCollectNonlinearEquationTags
// makes a new array.
void clearTags(DriverRunState& s) {
    freeTexts(s.nlTagTexts, s.nlTagSystems);
    s.nlTagSystems = -1;
    s.nlTagCollected = 0;
}

// The message for an output that did not open (refused names what it is).
void reportOpenFailure(const char* file, const char* refused) {
    // The 1000-byte buffer holds the fixed text plus two arguments each cut to 400 characters.
    char reason[200], text[1000];
    krt::platform::outputOpenReason(refused, errno, reason, sizeof reason);
    snprintfC(text, sizeof text, "Could not write to file \"%.400s\": %.400s.\n", file, reason);
    KorvaneMessageKorvane(text);
}

// The monitor of the run that ends, with its texts.
void discardCrossingMonitor(KorvaneThreadData* td) {
    crossMonDelete(td->crossing.monitor);
    td->crossing.monitor = nullptr;
}

// This counts the decimal digits of a non-negative value for use as a field width: 0 gives 1 and
// 345 gives 3.
int digits(int value) {
    int n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

}  // namespace

// k is a slot relative to iterVarFirst, not a model index; when nothing is collected or k is out
// of range it returns 1.0, so callers can scale by the result without checking.
double iterationVariableNominal(int k) {
    const KorvaneThreadData* td = korvaneGetThreadData();
    if (!td || !td->driverRun.iterVarNominals || k < 0 || k >= td->driverRun.iterVarCapacity) return 1.0;
    return td->driverRun.iterVarNominals[k];
}

}  // namespace krt

using krt::DriverRunState;

namespace krt {

// Unlike resetRunDiagnostics, this also frees the nominal array and the step counters, so
// diagnosticsStorageInit must run again before counting resumes.
void diagnosticsStorageFree(void) {
    KorvaneThreadData* td = korvaneGetThreadData();
    if (!td) return;
    DriverRunState& s = td->driverRun;
    if (s.diagFile) std::fclose(s.diagFile);
    s.diagFile = nullptr;
    s.diagFileOpened = 0;
    s.diagLastFlush = 0;
    krt::clearNames(s);
    std::free(s.iterVarNominals);
    s.iterVarNominals = nullptr;
    s.iterVarCapacity = 0;
    krt::clearTags(s);
    std::free(s.diagCounters);
    s.diagCounters = nullptr;
    krt::eventLogResetRun();
    krt::discardCrossingMonitor(td);
}

// Indices below iterVarFirst, or any index when nothing was collected, go to the registry's state
// names; others map to slot i - iterVarFirst. For example, with first 10, i = 12 reads slot 2, and
// an empty slot gives kNoName.
const char* iterationVariableName(int i) {
    const KorvaneThreadData* td = korvaneGetThreadData();
    if (!td) return krt::kNoName;
    const DriverRunState& s = td->driverRun;
    if (s.iterVarFirst < 0 || i < s.iterVarFirst) {
        const char* name = registryStateName(i);
        return name ? name : "";
    }
    const int k = i - s.iterVarFirst;
    if (s.iterVarNames && k < s.iterVarCapacity && s.iterVarNames[k]) return s.iterVarNames[k];
    return krt::kNoName;
}

// mode 0 is the periodic refresh from stepDiagnosticsRow and stays silent when the file cannot
// open; other modes report the failure. Only components with a nonzero counter get a row, numbered
// from 1, and the last row puts the time and mode in the sixth and seventh columns.
void stepDiagnosticsSummary(int mode, double t) {
    KorvaneThreadData* td = korvaneGetThreadData();
    if (!krt::flagSet(td, krt::kDiagnosticsBit)) return;
    const char* refused = nullptr;
    FILE* file = krt::platform::openOutputFile(krt::kSummaryFile, &refused);
    if (!file) {
        if (mode != 0) krt::reportOpenFailure(krt::kSummaryFile, refused);
        return;
    }
    const DriverRunState& s = td->driverRun;
    krt::fprintfC(file,
                  "Component;Number;Limit stepsize;Dominate error;Exceeds 10%% of error;Simulation time;"
                  "Simulation terminated\n");
    if (s.diagCounters) {
        for (int i = 0; i < s.diagComponentCount; ++i) {
            const krt::StepDiagnosticsCounter& c = s.diagCounters[i];
            if (c.limitsStepsize == 0 && c.dominatesError == 0 && c.exceedsTenPercent == 0) continue;
            krt::fprintfC(file, "\"%.400s\";%d;%d;%d;%d\n", iterationVariableName(i), i + 1, c.limitsStepsize,
                          c.dominatesError, c.exceedsTenPercent);
        }
    }
    krt::fprintfC(file, ";;;;;%.16g;%d\n", t, mode);
    std::fclose(file);
}

// diagnostics.txt is opened lazily on the first call; diagFileOpened is set even when opening
// fails, so the failure is reported only once per run.
void stepDiagnosticsRow(double t, double h, int order, int kind, int n, const double* a, const double* b,
                        double err, double scale, int mode) {
    KorvaneThreadData* td = korvaneGetThreadData();
    if (!krt::flagSet(td, krt::kDiagnosticsBit) || n < 1) return;
    DriverRunState& s = td->driverRun;
    if (s.diagFileOpened == 0) {
        const char* refused = nullptr;
        if (!s.diagFile) s.diagFile = krt::platform::openOutputFile(krt::kDiagnosticsFile, &refused);
        s.diagFileOpened = 1;
        if (!s.diagFile)
            krt::reportOpenFailure(krt::kDiagnosticsFile, refused);
        else
            krt::fprintfC(s.diagFile, "Time;Step size;Order;Rejected;Error;Component;Number;%% of error;"
                                      "Limits stepsize\n\n");
    }
    // When n exceeds the counter array, or there is no counter array, nothing is counted or
    // written for this step, although the header may already be out.
    if (n > s.diagComponentCount || !s.diagCounters) return;
    FILE* file = s.diagFile;

    // A kind of 2 or more gets only time, step size, order and kind, without a breakdown by
    // component.
    if (kind >= 2) {
        if (file) krt::fprintfC(file, "%.16g;%.16g;%d;%d\n\n", t, h, order, kind);
    } else {
        struct Listed {
            int index;
            double share;
        };
        std::vector<Listed> listed;
        for (int i = 0; i < n; ++i) {
            // Each component's share of the error is |a*b*scale| in mode 0 and |b/a*scale|
            // otherwise; it is listed only if it exceeds 10% of err or exceeds 1.
            const double v = mode == 0 ? std::fabs(a[i] * b[i] * scale) : std::fabs((b[i] / a[i]) * scale);
            if (!(v > 0.1 * err || v > 1.0)) continue;
            // Inserting before the first strictly smaller share keeps the list descending, with
            // ties in index order: shares 0.5, 2.0, 0.5 give indices 1, 0, 2.
            auto pos = std::find_if(listed.begin(), listed.end(), [v](const Listed& e) { return e.share < v; });
            listed.insert(pos, Listed{i, v});
            if (v > 1.0) s.diagCounters[i].limitsStepsize += 1;
            if (v > 0.1 * err) s.diagCounters[i].exceedsTenPercent += 1;
        }
        // The front of the list holds the largest share, so that component is counted as
        // dominating the error.
        if (!listed.empty()) s.diagCounters[listed.front().index].dominatesError += 1;
        if (file) {
            // The err > 0 test keeps the percent from dividing by zero; otherwise the step is
            // written as one line ending with the error.
            if (!listed.empty() && err > 0.0) {
                bool first = true;
                for (const Listed& e : listed) {
                    const double percent = e.share * 100.0 / err;
                    const int limits = e.share > 1.0 ? 1 : 0;
                    if (first)
                        krt::fprintfC(file, "%.16g;%.16g;%d;%d;%.16g;\"%.400s\";%d;%.16g;%d\n", t, h, order, kind,
                                      err, iterationVariableName(e.index), e.index + 1, percent, limits);
                    else
                        krt::fprintfC(file, ";;;;;\"%.400s\";%d;%g;%d\n", iterationVariableName(e.index),
                                      e.index + 1, percent, limits);
                    first = false;
                }
                krt::fprintfC(file, "\n");
            } else {
                krt::fprintfC(file, "%.16g;%.16g;%d;%d;%.16g\n\n", t, h, order, kind, err);
            }
        }
    }
    if (file) {
        // Wall-clock seconds throttle this to about once a second: the file is flushed and the
        // summary is rewritten with mode 0.
        const auto now = static_cast<std::int32_t>(std::time(nullptr));
        if (now >= s.diagLastFlush + 1) {
            std::fflush(file);
            stepDiagnosticsSummary(0, t);
            s.diagLastFlush = now;
        }
    }
}

// A nonzero mode skips the console table and writes the summary with mode -1; mode 0 prints the
// table and then writes the summary with mode 1.
void stepDiagnosticsConsole(double t, int mode) {
    KorvaneThreadData* td = korvaneGetThreadData();
    if (!krt::flagSet(td, krt::kDiagnosticsBit)) return;
    if (mode != 0) {
        stepDiagnosticsSummary(-1, t);
        return;
    }
    const DriverRunState& s = td->driverRun;
    if (!s.diagCounters) return;
    int largest[3] = {0, 0, 0};
    for (int i = 0; i < s.diagComponentCount; ++i) {
        largest[0] = std::max(largest[0], s.diagCounters[i].limitsStepsize);
        largest[1] = std::max(largest[1], s.diagCounters[i].dominatesError);
        largest[2] = std::max(largest[2], s.diagCounters[i].exceedsTenPercent);
    }
    // Each column is as wide as its largest count, so a maximum of 120 gives width 3.
    const int w0 = krt::digits(largest[0]), w1 = krt::digits(largest[1]), w2 = krt::digits(largest[2]);
    bool headerDone = false;
    for (int i = 0; i < s.diagComponentCount; ++i) {
        const krt::StepDiagnosticsCounter& c = s.diagCounters[i];
        if (c.limitsStepsize == 0 && c.dominatesError == 0 && c.exceedsTenPercent == 0) continue;
        if (!headerDone) {
            aprint(0, "  Limit stepsize, Dominate error, Exceeds 10% of error, Component (#number)\n");
            headerDone = true;
        }
        char line[300];
        krt::snprintfC(line, sizeof line, "  %*d %*d %*d %.100s (#%3d) ", w0, c.limitsStepsize, w1,
                       c.dominatesError, w2, c.exceedsTenPercent, iterationVariableName(i), i + 1);
        KorvaneMessageKorvane(line);
    }
    stepDiagnosticsSummary(1, t);
}

}  // namespace krt

namespace {

// What every new run starts with: "diagnostics.txt" not yet opened, no
// collected names or tags, an unopened event log and a fresh crossing monitor.
void resetRunDiagnostics(KorvaneThreadData* td) {
    // Step counters and iteration-variable nominals survive this reset; the nominal array is
    // brought to the new capacity when names are next collected.
    DriverRunState& s = td->driverRun;
    if (s.diagFile) std::fclose(s.diagFile);
    s.diagFile = nullptr;
    s.diagFileOpened = 0;
    s.diagLastFlush = 0;
    krt::clearNames(s);
    krt::clearTags(s);
    krt::eventLogResetRun();
    krt::discardCrossingMonitor(td);
    // The new monitor is set up only after the old one is deleted, so two monitors never coexist.
    krt::crossMonReset();
}

}  // namespace

namespace krt {

// A count of zero or more reallocates zeroed counters and then resets the run; a negative count
// resets the run but keeps the current counters.
void diagnosticsStorageReset(int count) {
    if (count >= 0) return diagnosticsStorageInit(count);
    if (KorvaneThreadData* td = korvaneGetThreadData()) resetRunDiagnostics(td);
}

}  // namespace krt

extern "C" {

// calloc gives zeroed counters; a count of zero or less still gives one counter, and a failed
// allocation leaves diagCounters null, which makes the row, console and summary code skip
// counting.
void diagnosticsStorageInit(int count) {
    KorvaneThreadData* td = korvaneGetThreadData();
    if (!td) return;
    DriverRunState& s = td->driverRun;
    std::free(s.diagCounters);
    s.diagCounters = nullptr;
    s.diagComponentCount = count > 0 ? count : 1;
    s.diagCounters = static_cast<krt::StepDiagnosticsCounter*>(
        std::calloc(static_cast<std::size_t>(s.diagComponentCount), sizeof(krt::StepDiagnosticsCounter)));
    resetRunDiagnostics(td);
}

// first is the model index of slot 0 and start is the index of names[0], so slot = start + j -
// first; with first 100 and start 103, j = 1 fills slot 4. A filled slot keeps its first name, and
// collection stops once iterVarCollected reaches the capacity.
void ZrkErrCountCollectIterationNamesAndNominals(int first, int capacity, int start, int count,
                                                  const char* const* names, const double* nominals) {
    KorvaneThreadData* td = korvaneGetThreadData();
    if (!td || capacity <= 0) return;
    DriverRunState& s = td->driverRun;
    if (s.iterVarCollected >= capacity) return;
    // Both arrays always have iterVarCapacity slots; a nominal array kept from
    // an earlier run is brought to the new capacity when the names are made.
    if (!s.iterVarNames) {
        auto** made = static_cast<char**>(std::calloc(static_cast<std::size_t>(capacity), sizeof(char*)));
        if (!made) return;
        // A nominal array kept from an earlier run at another capacity is resized here, and the
        // slots it gains start at 1.0.
        if (s.iterVarNominals && s.iterVarCapacity != capacity) {
            auto* grown = static_cast<double*>(
                std::realloc(s.iterVarNominals, static_cast<std::size_t>(capacity) * sizeof(double)));
            if (!grown) {
                std::free(made);
                return;
            }
            for (int k = s.iterVarCapacity; k < capacity; ++k) grown[k] = 1.0;
            s.iterVarNominals = grown;
        }
        s.iterVarNames = made;
        s.iterVarFirst = first;
        s.iterVarCapacity = capacity;
    }
    if (!s.iterVarNominals) {
        auto* made = static_cast<double*>(std::malloc(static_cast<std::size_t>(s.iterVarCapacity) * sizeof(double)));
        if (!made) return;
        for (int k = 0; k < s.iterVarCapacity; ++k) made[k] = 1.0;
        s.iterVarNominals = made;
        s.iterVarFirst = first;
    }
    // Later calls may pass a capacity that differs from the stored one, so the smaller bound
    // limits the slots written.
    const int slots = std::min(capacity, s.iterVarCapacity);
    for (int j = 0; j < count && s.iterVarCollected < slots; ++j) {
        const long slot = static_cast<long>(start) + j - first;
        if (slot < 0 || slot >= slots || s.iterVarNames[slot]) continue;
        const char* name = names && names[j] ? names[j] : "";
        char* copy = strdup(name);
        // A failed copy stops this call; names copied before it stay in place.
        if (!copy) return;
        s.iterVarNames[slot] = copy;
        s.iterVarNominals[slot] = nominals ? nominals[j] : 1.0;
        s.iterVarCollected += 1;
    }
}

// system numbers run from 1 to systems; calls with a systems count other than the one the array
// was made for are ignored, and the first text for each system is kept.
void ZrkDsResCollectNonlinearEquationTags(int systems, int system, const char* text) {
    KorvaneThreadData* td = korvaneGetThreadData();
    if (!krt::flagSet(td, krt::kTagsBit)) return;
    DriverRunState& s = td->driverRun;
    if (s.nlTagCollected >= systems || system <= 0 || systems <= 0 || system > systems || !text) return;
    if (!s.nlTagTexts) {
        auto** made = static_cast<char**>(std::calloc(static_cast<std::size_t>(systems), sizeof(char*)));
        if (!made) return;
        s.nlTagTexts = made;
        s.nlTagSystems = systems;
    }
    if (systems != s.nlTagSystems) return;
    if (s.nlTagTexts[system - 1]) return;
    const char* stored = std::strstr(text, "Tag: ") ? text + 5 : text;
    char* copy = strdup(stored);
    if (!copy) return;
    s.nlTagTexts[system - 1] = copy;
    s.nlTagCollected += 1;
}

}  // extern "C"

namespace krt {

// iterVarFirst splits the vector into states below it and iteration variables from it on, so it
// must lie strictly between 0 and n; mode 1 measures each change as |d/w| and other modes as
// |d*w|.
void daeCorrectorDiagnosis(double t, int n, const double* w, const double* d, double norm, int mode) {
    const KorvaneThreadData* td = korvaneGetThreadData();
    if (!td) return;
    const int k = td->driverRun.iterVarFirst;
    if (k <= 0 || k == n || k > n) return;
    auto change = [&](int i) { return mode == 1 ? std::fabs(d[i] / w[i]) : std::fabs(d[i] * w[i]); };
    double states = 0.0;
    for (int i = 0; i < k; ++i) states = std::max(states, change(i));
    double m = 0.0;
    // m is the largest iteration-variable change that exceeds 10000 times the largest state
    // change, and 0 if none does.
    for (int i = k; i < n; ++i) {
        const double v = change(i);
        if (v > 10000.0 * states) m = std::max(m, v);
    }
    if (m == 0.0) return;
    // A change between m/10000 and m/100 means the large changes do not form a separate group, so
    // no message is given.
    for (int i = k; i < n; ++i) {
        const double v = change(i);
        if (m / 10000.0 < v && v < m / 100.0) return;
    }
    bool named = false;
    for (int i = k; i < n; ++i) {
        const double v = change(i);
        // For example, with a largest state change of 1e-6, variable changes of 1.0, 0.5 and 1e-8,
        // and norm 0.1, m is 1.0, nothing lies in the band (1e-4, 1e-2), and the first two
        // variables are named.
        if (!(v > 1.25 * norm && v > m / 100.0)) continue;
        if (!named) {
            char text[300];
            krt::snprintfC(text, sizeof text,
                           "\nDAE solver error message: Corrector could not converge at time = %g. There is a "
                           "group\nof iteration variables that changed substantially during the corrector "
                           "iteration:",
                           t);
            KorvaneMessageKorvane(text);
            named = true;
        }
        KorvaneMessageKorvane(iterationVariableName(i));
    }
    if (named)
        KorvaneMessageKorvane(
            "The convergence problems may be caused by discontinuities in these iteration variables.\n");
}

}  // namespace krt
