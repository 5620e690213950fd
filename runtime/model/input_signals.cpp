// Input signals: loading, evaluation and input events.
#include "runtime/model/input_signals.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/base/trajectory.hpp"
#include "runtime/model/model_interface.hpp"

namespace krt {
namespace {

// runGrid equal to this value selects the real-time grid, in which no input file is read and
// inputSignalsEval sets every input to zero.
constexpr int kRealTimeGrid = 5;
constexpr const char* kDefaultInputFile = "dsu.txt";
constexpr const char* kOpenFailure = "Not possible to open file";

Trajectory* inputTrajectory(KorvaneThreadData* d) { return static_cast<Trajectory*>(d->inputs.trajectory); }

bool realTimeGrid(KorvaneThreadData* d) { return d->inputs.runGrid == kRealTimeGrid; }

// The system's reason at the end of the reader's open-failure text.
std::string systemReason(const std::string& text) {
    // Keeps the text after the last ": " and trims trailing newlines and spaces, e.g. "Not
    // possible to open file a.txt: No such file\n" gives "No such file"; text without ": " is only
    // trimmed.
    std::string reason = text;
    const std::size_t colon = reason.rfind(": ");
    if (colon != std::string::npos) reason = reason.substr(colon + 2);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return reason;
}

// Appends "   name\n" for each input while the text stays below the buffer size.
void appendNames(char* buffer, const std::vector<const char*>& names) {
    std::size_t length = std::strlen(buffer);
    for (const char* name : names) {
        const std::size_t n = std::strlen(name);
        // The 5 covers the three spaces, the newline and the terminator, so the list stops before
        // a name that would not fit whole rather than cutting it.
        if (length + n + 5 >= static_cast<std::size_t>(kErrorTextSize)) break;
        snprintfC(buffer + length, kErrorTextSize - length, "   %s\n", name);
        length = std::strlen(buffer);
    }
}

}  // namespace


void inputSignalsSetGrid(InputSignalsState* state, int grid) {
    if (state) state->runGrid = grid;
}

// Only null flag pointers return 1; load failures are reported through *readFailure and messages,
// and the result is still 0.
int inputSignalsLoad(const char* fileName, void*, double* time, int, int* readFailure, int warn, int* indexColumn) {
    if (!readFailure || !indexColumn) return 1;
    KorvaneThreadData* d = korvaneGetThreadData();
    *readFailure = 0;
    *indexColumn = 0;
    if (!d) return 0;
    // Set before any early return and cleared only after a successful read, so a failed or skipped
    // load leaves eval, next-event and update-event ignoring the file.
    d->inputs.noInputFile = 1;
    d->inputs.nInputs = registryInputCount();
    if (d->inputs.nInputs <= 0) return 0;
    std::vector<const char*> names;
    try {
        names.resize(static_cast<std::size_t>(d->inputs.nInputs));
    } catch (...) {
        return 0;
    }
    for (int i = 0; i < d->inputs.nInputs; ++i) {
        const char* name = registryInputName(i);
        // Null registry names become empty strings, so atrajEvalInit always gets valid pointers.
        names[i] = name ? name : "";
    }
    if (realTimeGrid(d)) return 0;
    const char* file = fileName && fileName[0] ? fileName : kDefaultInputFile;
    char text[400];
    snprintfC(text, sizeof text, "... \"%.300s\" loading (input signals u)\n", file);
    aprint(KRT_INFO, text);
    // A previous trajectory is freed first, so reloading does not keep two.
    if (inputTrajectory(d)) {
        atrajFree(inputTrajectory(d));
        d->inputs.trajectory = nullptr;
    }
    Trajectory* traj = atrajRead(file, 1);
    if (!traj) {
        const std::string error = amatErrorFunction();
        // An error starting with the open-failure prefix embeds only the system reason; any other
        // read error is printed in full as a warning before the input list.
        if (error.compare(0, std::strlen(kOpenFailure), kOpenFailure) != 0) {
            aprint(KRT_WARNING, error.c_str());
            errorTextPrintf("The following model input signals are assumed to be at their start-value during\n"
                            "simulation, since file \"%.300s\" could not be read:\n",
                            file);
        } else {
            errorTextPrintf("The following model input signals are assumed to be at their start-value during\n"
                            "simulation, since file \"%.300s\" could not be opened\n(%.200s):\n",
                            file, systemReason(error).c_str());
        }
        char* buffer = amatErrorFunction();
        // The input list is appended to the error text and printed only when warn is set, but
        // *readFailure is -1 either way.
        appendNames(buffer, names);
        if (warn) aprint(KRT_WARNING, buffer);
        *readFailure = -1;
        return 0;
    }
    d->inputs.trajectory = traj;
    const char* first = atrajSignalName(traj, 0);
    if (first && std::strcmp(first, "Index") == 0) *indexColumn = 1;
    // Evaluation starts at *time, or at 0 when time is null.
    const double t0 = time ? *time : 0.0;
    const int rc = atrajEvalInit(traj, names.data(), d->inputs.nInputs, t0);
    // Result 1 (inputs missing from the file) is warned only when warn is set; result 2 is always
    // warned.
    if (rc == 1 && warn) {
        const std::string missing = amatErrorFunction();
        char* buffer = errorTextPrintf("The following model input signals are not defined by the trajectory on\n"
                                       "file \"%.300s\" and are assumed to be at their start-value during "
                                       "simulation:\n%s",
                                       file, missing.c_str());
        aprint(KRT_WARNING, buffer);
    } else if (rc == 2) {
        aprint(KRT_WARNING, amatErrorFunction());
    }
    d->inputs.noInputFile = 0;
    return 0;
}

int inputSignalsNextEvent(void*, double* next, int* valid) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || d->inputs.noInputFile || realTimeGrid(d) || !inputTrajectory(d)) return 0;
    const double t = atrajGetNextTime(inputTrajectory(d), valid);
    // *next is written only once the trajectory's evaluation is set up; valid is filled by the
    // reader regardless.
    if (inputTrajectory(d)->evalState && next) *next = t;
    return 0;
}

int inputSignalsUpdateEvent(void*) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || d->inputs.noInputFile || realTimeGrid(d) || !inputTrajectory(d)) return 0;
    atrajEvalNextTime(inputTrajectory(d));
    return 0;
}

int inputSignalsEval(void*, double* t, double* u) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !t || !u) return 0;
    // A positive derivative order takes precedence over both the input file and the real-time
    // grid.
    if (d->inputs.derivativeOrder > 0) {
        inputSignalsExternal(*t, u);
        return 0;
    }
    if (d->inputs.noInputFile) return 0;
    if (realTimeGrid(d)) {
        for (int i = 0; i < d->inputs.nInputs; ++i) u[i] = 0.0;
        return 0;
    }
    Trajectory* traj = inputTrajectory(d);
    if (!traj || !traj->evalState) return 0;
    // Real and real-row matrices use the double evaluator; other precision types go through the
    // generic one.
    if (traj->evalState->precisionType == realMatrix || traj->evalState->precisionType == realRowMatrix)
        atrajEvalRealD(traj, *t, u);
    else
        atrajEval(traj, *t, u);
    return 0;
}

void inputSignalsExternal(double t, double* u) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !u) return;
    InputSignalsState& s = d->inputs;
    // The order is capped at 12 because 12! = 479001600 still fits the int32 factorial; 13! would
    // not.
    const int n = s.derivativeInputs, order = s.derivativeOrder < 12 ? s.derivativeOrder : 12;
    // Only times after t0 are extrapolated; at or before t0, and on a repeated time, u is left
    // unwritten.
    if (n <= 0 || order <= 0 || !s.derivatives || t <= s.t0) return;
    if (t == s.lastExtrapolationTime) return;
    s.lastExtrapolationTime = t;
    // The work vector is allocated once with n entries and lives until inputSignalsFree.
    if (!s.work) {
        s.work = static_cast<double*>(std::calloc(static_cast<std::size_t>(n), sizeof(double)));
        if (!s.work) return;
    }
    const double dt = t - s.t0;
    for (int i = 0; i < n; ++i) {
        // Row k of derivatives holds the k-th derivatives at k*n + i; e.g. n = 2, order 1, dt =
        // 0.5 gives u[i] = d[i] + 0.5 * d[2 + i].
        double value = s.derivatives[i], power = 1.0;
        std::int32_t factorial = 1;
        for (int k = 1; k <= order; ++k) {
            power *= dt;
            factorial *= k;
            value += power / factorial * s.derivatives[static_cast<std::size_t>(k) * n + i];
        }
        s.work[i] = value;
    }
    for (int i = 0; i < n; ++i) u[i] = s.work[i];
}

void inputSignalsFree(void) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    // Releases the trajectory and the work vector and nulls both, so a later load or extrapolation
    // starts afresh.
    if (inputTrajectory(d)) atrajFree(inputTrajectory(d));
    d->inputs.trajectory = nullptr;
    std::free(d->inputs.work);
    d->inputs.work = nullptr;
}

}  // namespace krt
