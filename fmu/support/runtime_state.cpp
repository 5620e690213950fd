/*
 * Keeps one process-wide RuntimeState record and the processor-clock state, with accessors over
 * both. The time-event and flag records stored by setInstanceRecords are a fallback only: the
 * getters prefer the records of the model data bound to the calling thread and use the stored pair
 * when there is no binding or the bound pointer is null. clearInstanceRecords has to run when an
 * instance is freed so the fallback stops naming its records. The clock step turns a 32-bit
 * millisecond count into a value that keeps rising across wrap-around. Each scanning helper holds
 * the C locale only for its one scan.
 */
#include "fmu/support/runtime_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fmu/support/runtime_context.hpp"
#include "runtime/base/amat.hpp"
#include "runtime/base/clocale.hpp"

namespace {

// Value-initialised, so every pointer starts null and every counter zero until the run-time fills
// them in.
RuntimeState g_state{};

// Processor clock: the last raw value and the wrap-around offset.
long g_lastClock = 0;
// Grows by 2^32 on each detected wrap and is added to every value cpuClockMsFrom returns.
double g_clockOffset = 0.0;

}  // namespace

void setInstanceRecords(TimeEventRecord* timeEvents, ModelFlagRecord* flags) {
    g_state.timeEvents = timeEvents;
    g_state.flags = flags;
}

TimeEventRecord* getTimeEventRecord() {
    // The binding is checked first; a bound record whose timeEvents is null still falls through to
    // the stored pointer, and the same holds for getModelFlagRecord.
    ModelInstanceData* record = boundModelData();
    if (record && boundModel().timeEvents) return boundModel().timeEvents;
    return g_state.timeEvents;
}

ModelFlagRecord* getModelFlagRecord() {
    ModelInstanceData* record = boundModelData();
    if (record && boundModel().flags) return boundModel().flags;
    return g_state.flags;
}

void clearInstanceRecords(const TimeEventRecord* timeEvents, const ModelFlagRecord* flags) {
    // Each pointer is cleared only when it matches, so freeing an older instance leaves the
    // records of a newer one in place.
    if (g_state.timeEvents == timeEvents) g_state.timeEvents = nullptr;
    if (g_state.flags == flags) g_state.flags = nullptr;
}

double cpuClockMsFrom(long c) {
    // A value below the previous one counts as a wrap. Example: previous 2147483000, then
    // -2147483000 after the 32-bit cast, so 2^32 is added and the result keeps rising. A failed
    // read (-1) below the previous value returns 0.0 and changes no state.
    if (c < g_lastClock) {
        if (c == -1) return 0.0;
        g_clockOffset += 256.0 * 256.0 * 256.0 * 256.0;
    }
    // Stored before the offset is added, so the next comparison is between raw values.
    g_lastClock = c;
    return static_cast<double>(c) + g_clockOffset;
}

double cpuClockMs() {
    std::clock_t c = std::clock();
    // A failed read is passed on as -1 for cpuClockMsFrom to handle.
    if (c == static_cast<std::clock_t>(-1)) return cpuClockMsFrom(-1);
    // Milliseconds, kept in 32 bits as the clock of the original platform.
    auto ms = static_cast<std::uint32_t>(static_cast<double>(c) * 1000.0 / CLOCKS_PER_SEC);
    // The unsigned count is reinterpreted as signed, so it turns negative past 2^31 ms;
    // cpuClockMsFrom sees that drop as a wrap and adds 2^32, keeping the result continuous.
    return cpuClockMsFrom(static_cast<long>(static_cast<std::int32_t>(ms)));
}

RuntimeState& runtimeState() { return g_state; }

void resetDelayCounters() { g_state.reserved[0] = g_state.reserved[1] = 0; }

char* getProgramName() { return g_state.programName; }

void setIntegrationStarted() { g_state.integrationStarted = 1; }

char* getComponentName(int index) {
    if (!g_state.variableTable || !g_state.indexMap || index < 0 || index >= g_state.indexMapSize) return nullptr;
    const int entry = g_state.indexMap[index];
    // A negative map entry marks an index with no table entry and also gives null.
    return entry >= 0 ? g_state.variableTable[entry].componentName : nullptr;
}

void resetSolverCounters() {
    // fill_n writes kSolverCounterCount words, so solverStatistics must point at least that many.
    if (g_state.solverStatistics)
        std::fill_n(g_state.solverStatistics, kSolverCounterCount, std::int32_t{0});
}

int freeDiagnostics() {
    int result = 0;
    if (g_state.diagnosticsFlag) {
        // Writing needs both a table and a target; with the flag set but either one missing,
        // nothing is written and the result stays 0, yet the counters are still reset.
        if (g_state.diagnosticsTable && g_state.diagnosticsTarget) {
            AmatMatrix table;
            amatInit(&table);
            char name[] = "diagnostics";
            // One column per component: the table holds each component's
            // counters together.
            amatInitValue(name, kDiagnosticsColumns, g_state.diagnosticsComponents, integerMatrix,
                          g_state.diagnosticsTable, &table);
            // Any non-zero return from amatWrite becomes 1.
            constexpr int kBinary = 1;
            result = amatWrite(g_state.diagnosticsTarget, kBinary, table) == 0 ? 0 : 1;
        }
        resetSolverCounters();
    }
    // Frees run whether or not the flag was set; nulling the pointers afterwards means a second
    // call frees nothing twice, since std::free of null does nothing.
    std::free(g_state.diagnosticsTable);
    std::free(g_state.diagnosticsBuffer);
    g_state.diagnosticsTable = nullptr;
    g_state.diagnosticsBuffer = nullptr;
    return result;
}

int callModelBlock(int request, double time, void* data) {
    constexpr int kHookMode = 2;
    // Below mode 2 the hook is ignored even when set.
    if (g_state.modelBlockMode >= kHookMode)
        return g_state.modelBlock ? g_state.modelBlock(&g_state, request, time, data) : -1;
    // The reset callback is optional; this path returns 0 whether or not it ran.
    if (g_state.resetDefaultModel) g_state.resetDefaultModel();
    return 0;
}

int solverConsole(int /*evaluations*/, int /*n*/, double* /*x*/, ...) {
    // The console reads commands from the terminal after an interrupt; the
    // model library never opens it.
    return 0;
}

// Copies text with every '\n' dropped and always terminates; a null text gives an empty string.
// destination needs strlen(text)+1 bytes. Example: "a\nb" becomes "ab".
void copyWithoutNewlines(char* destination, const char* text) {
    if (!destination) return;
    char* out = destination;
    for (const char* p = text ? text : ""; *p; ++p)
        if (*p != '\n') *out++ = *p;
    *out = '\0';
}

const char* textOrEmpty(const char* s) { return s ? s : ""; }

int fscanfD(FILE* stream, int* value) {
    // The guard holds the C locale for this scan, so numbers parse alike under any host locale.
    krt::ScopedCLocale c;
    // The leading space skips any whitespace, newlines included; the result is fscanf's count of
    // fields read, or EOF.
    return std::fscanf(stream, " %d", value);
}

int fscanfU3(FILE* stream, unsigned* a, unsigned* b, unsigned* c) {
    krt::ScopedCLocale l;
    return std::fscanf(stream, " %u %u %u", a, b, c);
}

int fscanfD3(FILE* stream, int* a, int* b, int* c) {
    krt::ScopedCLocale l;
    return std::fscanf(stream, " %d %d %d", a, b, c);
}

int fscanfRelation(FILE* stream, char* op, int opSize, char* text, int textSize, char* word, int wordSize) {
    // Each buffer needs room for one character and the NUL, so sizes below 2 return 0 before
    // anything is read.
    if (opSize < 2 || textSize < 2 || wordSize < 2) return 0;
    char format[96];
    // Widths are sizes minus one so fscanf's NUL fits. Example: sizes 3, 64 and 32 give " %2[<>=]
    // \"%63[^\"]\" %31s)": up to two of <, > and =, a quoted text, a word, then ')'.
    krt::snprintfC(format, sizeof format, " %%%d[<>=] \"%%%d[^\"]\" %%%ds)", opSize - 1, textSize - 1,
                   wordSize - 1);
    krt::ScopedCLocale l;
    return std::fscanf(stream, format, op, text, word);
}

int sscanfVersion(const char* text, char* version, int versionSize) {
    if (versionSize < 2) return 0;
    char format[64];
    // Example: versionSize 16 gives "( version = \"%15[^\"]\" )"; each space in the format matches
    // any run of whitespace, including none.
    krt::snprintfC(format, sizeof format, "( version = \"%%%d[^\"]\" )", versionSize - 1);
    krt::ScopedCLocale l;
    return std::sscanf(text, format, version);
}

int sscanfLgWord(const char* text, double* value, char* word) {
    krt::ScopedCLocale l;
    // %49s leaves room for the NUL in the word buffer.
    return std::sscanf(text, "%lg %49s", value, word);
}

int sscanfG4(const char* text, float* a, float* b, float* c, float* d) {
    krt::ScopedCLocale l;
    // A comma must follow each value directly, while whitespace before a value is skipped by %g;
    // the trailing comma adds nothing to the count, which is 4 on full success.
    return std::sscanf(text, "%g,%g,%g,%g,", a, b, c, d);
}

