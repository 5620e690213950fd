// Start and end reports of a run: method, end line, event warnings, CPU
// times and counters; the millisecond clock and the stopwatch.
#include "runtime/control/run_statistics.hpp"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "runtime/base/clocale.hpp"
#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/driver_views.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/control/solver_callbacks.hpp"
#include "runtime/integration/step_point.hpp"
#include "runtime/model/crossing_monitor.hpp"
#include "runtime/model/event_log.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/model_interface.hpp"

namespace krt {
namespace {

// Bit of basicI[1] that suppresses the state and derivative dump of a run that stopped early.
constexpr std::int32_t kQuietBit = 0x400;

// Lets the compiler check each format string against its arguments.
void info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void info(const char* fmt, ...) {
    char text[1200];
    va_list args;
    va_start(args, fmt);
    vsnprintfC(text, sizeof text, fmt, args);
    va_end(args);
    aprint(0, text);
}

// A node name starting with "++++" or with a blank means no node is reported.
bool hasNode(const char* node) { return std::strncmp(node, "++++", 4) != 0 && node[0] != ' '; }

}  // namespace

int runStatisticsReport(int mode, RunStatisticsView& v) {
    KorvaneThreadData* td = korvaneGetThreadData();
    double* stopwatch = td ? &td->driverRun.stopwatch : nullptr;
    // Mode 0 prints the start report, starts the stopwatch and returns before any counter is
    // touched.
    if (mode == 0) {
        char name[9], description[133];
        // Buffers of 9 and 133 hold the 8 and 132 trimmed characters plus the terminator.
        trimBlankString(name, v.methodName, 8);
        trimBlankString(description, v.methodDescription, 132);
        info("\nIntegration started at T = %.10g using integration method %s\n(%s)\n", v.startTime, name,
             description);
        if (v.grid == 4) {
            info("   Output interval is controlled by the model\n");
        } else if (v.grid == 5) {
            info("   Integration runs forever under control of\n   realtime interface (grid = 5)\n");
            if (v.shared == 0)
                info("   There is no process communication/shared memory (shared = 0)\n");
            else if (v.shared == 1)
                info("   Using hardware clock, but no process communication (shared = 1)\n");
            else
                info("   Process communication takes place via shared memory (memkey = %d)\n", v.memkey);
        }
        cpuStopwatch(0, stopwatch);
        if (v.fixedStep) stepDiagnosticsConsole(v.currentTime, -1);
        return 0;
    }

    // The running counters are added to the totals for every end report, before any line is
    // printed.
    v.crossingEvaluations += v.runningCrossings;
    v.jacobianEvaluations += v.runningJacobians;
    v.acceptedSteps += v.runningSteps;
    // Mode 1 and grids 4 and 5 count as a normal end with runPhase 1. Any other mode is an early
    // stop with runPhase 2.
    if (mode == 1 || v.grid == 4 || v.grid == 5) {
        v.runPhase = 1;
        info("\nIntegration terminated successfully at T = %.10g\n", v.currentTime);
    } else {
        v.runPhase = 2;
        info("\nIntegration terminated before reaching \"StopTime\" at T = %.3g\n", v.currentTime);
        const std::int32_t* basicI = td ? td->basic.basicI : nullptr;
        // The dump needs the quiet bit clear and both arrays present. A DAE names iteration
        // variables instead of states.
        if (basicI && (basicI[1] & kQuietBit) == 0 && v.nStates > 0 && v.states && v.derivatives) {
            info("States and derivatives:\n");
            for (int i = 0; i < v.nStates; ++i)
                info("%.400s=%lg %lg\n", v.modelKind == krt::kModelDae ? iterationVariableName(i) : registryStateName(i),
                     v.states[i], v.derivatives[i]);
        }
    }

    const char* hint = "Enable logging of events during simulation";
    const double steps = static_cast<double>(v.acceptedSteps);
    // The warnings need more than 20 accepted steps, and at most one is printed, with state events
    // first. At 100 steps, 11 state events (more than 10) warn of chattering. Time or input events
    // need at least 10 (more than 9.1) and are checked only with variable steps.
    const bool manySteps = v.acceptedSteps > 20;
    if (v.stateEvents > 0.1 * steps && manySteps)
        info("  WARNING: You have many state events. It might be due to chattering.\n  %s\n", hint);
    else if (!v.fixedStep && v.timeEvents > 0.091 * steps && manySteps)
        info("  WARNING: You have many time events. This is probably due to fast sampling.\n  %s\n", hint);
    else if (!v.fixedStep && v.inputEvents > 0.091 * steps && manySteps)
        info("  WARNING: You have many input events. This is probably due to fast sampling of input.\n"
             "  If you have smooth input please contact support.\n");

    stepDiagnosticsConsole(v.currentTime, v.fixedStep ? -1 : 0);
    // Seconds of CPU time since the mode-0 report started the stopwatch.
    const double cpu = cpuStopwatch(1, stopwatch);
    const double initCpu = td ? td->driverRun.initCpuTime : 0.0;
    char node[9];
    trimBlankString(node, v.nodeName, 8);
    const bool withNode = hasNode(v.nodeName);
    if (withNode)
        info("   CPU-time for integration                : %.3g seconds on node %s\n", cpu, node);
    else
        info("   CPU-time for integration                : %.3g seconds\n", cpu);
    // For example, 2 seconds over 500 intervals gives 4 milliseconds.
    if (v.gridIntervals > 0)
        info("   CPU-time for one grid interval          : %.3g milliseconds\n",
             cpu * 1000.0 / static_cast<double>(v.gridIntervals));
    if (withNode)
        info("   CPU-time for initialization             : %.3g seconds on node %s\n", initCpu, node);
    else
        info("   CPU-time for initialization             : %.3g seconds\n", initCpu);
    info("   Number of result points                 : %d\n", static_cast<int>(v.resultPoints));
    // Grid points are one more than the grid intervals.
    info("   Number of grid points                   : %d\n", static_cast<int>(v.gridIntervals + 1));
    info("   Number of accepted steps                : %d\n", static_cast<int>(v.acceptedSteps));
    if (v.nStates > 0)
        info("   Number of f-evaluations (dynamics)      : %d\n", static_cast<int>(v.fEvaluations));
    if (v.nCrossings > 0)
        info("   Number of crossing function evaluations : %d\n", static_cast<int>(v.crossingEvaluations));
    if (v.nStates > 0)
        info("   Number of Jacobian-evaluations          : %d\n", static_cast<int>(v.jacobianEvaluations));
    info("   Number of model time events             : %d\n", static_cast<int>(v.timeEvents));
    info("   Number of input time events             : %d\n", static_cast<int>(v.inputEvents));
    info("   Number of state events                  : %d\n", static_cast<int>(v.stateEvents));
    info("   Number of step events                   : %d\n", static_cast<int>(v.stepEvents));
    // A minimum that never fell below its starting value is reported as 0.
    info("   Minimum integration stepsize            : %.3g\n", v.minStep >= v.minStepStart ? 0.0 : v.minStep);
    info("   Maximum integration stepsize            : %.3g\n", v.maxStep);
    info("   Maximum integration order               : %d\n", v.maxOrder);
    return 0;
}

}  // namespace krt

extern "C" {

// Processor time from std::clock, converted to milliseconds.
double myclock(void) {
    return static_cast<double>(std::clock()) * 1000.0 / static_cast<double>(CLOCKS_PER_SEC);
}

}  // extern "C"

namespace krt {

// stop 0 stores the start and returns 0. Any other value returns the seconds elapsed since that
// start, and a null stopwatch gives 0.
double cpuStopwatch(int stop, double* stopwatch) {
    if (!stopwatch) return 0.0;
    if (stop == 0) {
        *stopwatch = myclock();
        return 0.0;
    }
    return (myclock() - *stopwatch) / 1000.0;
}

// Copies at most length characters, stopping at a NUL and dropping trailing blanks, while leading
// blanks stay. "RK4  " becomes "RK4". The destination needs length+1 bytes.
void trimBlankString(char* destination, const char* source, int length) {
    int end = 0;
    for (int i = 0; i < length && source[i] != '\0'; ++i)
        if (source[i] != ' ') end = i + 1;
    std::memcpy(destination, source, static_cast<std::size_t>(end));
    destination[end] = '\0';
}

// Always returns 0. Only an end report (mode not 0) commits the updated view.
int runStatistics(int* mode) {
    krt::RunStatisticsView view{};
    if (!mode || !krt::runStatisticsGather(&view)) return 0;
    krt::runStatisticsReport(*mode, view);
    if (*mode != 0) krt::runStatisticsCommit(view);
    return 0;
}

}  // namespace krt
