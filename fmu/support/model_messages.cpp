/*
 * Routes model messages and run-time errors to the sink that setModelMessageSink installs. Plain
 * messages are handed straight to the sink. Errors and warnings go through reportWithTime, which
 * prints a header with the model time, the text and the stack of functions. For errors it then
 * sets the model's status word and jumps back to the evaluation's trap. Assertions, divisions by
 * zero and domain errors each format a line of at most 1000 characters and go through modelError.
 * The C entry points for external functions format into a 4000-character buffer and forward to the
 * deferred message or the error path.
 */
#include "fmu/support/model_messages.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmu/support/runtime_context.hpp"
#include "fmu/support/runtime_state.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"

namespace {

// Each caller-supplied text is cut at 400 characters (200 for the two expressions of a scalar
// system), so two of them plus the fixed wording fit in this line.
constexpr int kReportLine = 1000;
constexpr int kExternalText = 4000;
constexpr int kMatrixLine = 300;

// While null, send and modelMessageDeferred drop every text.
altivex::ModelMessageSink g_sink = nullptr;

// Scratch buffers that run out fail as a model assertion.
__attribute__((constructor)) void installScratchFailureHandler() { setScratchFailureHandler(&modelAssert); }

// Where no record is bound at all, not even a default one.
double g_noTime = 0.0;
// getStatusWord hands out this word when no model is bound, so an error there sets it to 1 and it
// stays 1.
std::int32_t g_noStatus = 0;

// A null text is sent as an empty one; the second argument to the sink is 1 here and 0 in
// modelMessageDeferred.
void send(int level, const char* text) {
    if (g_sink) g_sink(text ? text : "", 1, level);
}

// Appends text to a fixed line, cutting at its end.
void appendCut(char* line, std::size_t size, const char* text) {
    std::size_t used = std::strlen(line);
    // A line that is already full (for size 300, 299 characters used) takes nothing more;
    // otherwise snprintfC cuts what does not fit.
    if (used + 1 >= size) return;
    krt::snprintfC(line + used, size - used, "%s", text);
}

// The text of an external function's formatted message, cut at 3999
// characters.
struct ExternalText {
    char text[kExternalText];
};

// Returned by value: the temporary holding .text lives until the end of the caller's full
// expression, which covers the call that forwards it.
ExternalText formatExternal(const char* format, va_list args) {
    ExternalText t;
    krt::vsnprintfC(t.text, sizeof t.text, format, args);
    return t;
}

}  // namespace

void altivex::setModelMessageSink(ModelMessageSink sink) { g_sink = sink; }

double currentTime() {
    const double* time = boundModel().time;
    return time ? *time : g_noTime;
}

std::int32_t* getStatusWord() {
    std::int32_t* status = boundModel().modelStatus;
    return status ? status : &g_noStatus;
}

void reportWithTime(const char* text, int level) {
    const ModelFlagRecord* flags = getModelFlagRecord();
    // Bit 0x400 of logFlags only silences the printing; the status word and the jump below still
    // happen.
    const bool printing = !flags || (flags->logFlags & 0x400) == 0;
    ThreadRuntimeContext* ctx = getThreadContext();
    // An error that a solver's trap turns into a failed residual is no
    // failure of the evaluation: it is shown as a warning.
    const int shown = ctx && ctx->trapArmed && ctx->errorsRecovered ? 1 : level;
    if (printing) {
        krt::KorvaneMessageReal(shown,
                           shown == 1 ? "Warning: The following was detected at time:"
                                      : "Error: The following error was detected at time:",
                           currentTime());
        send(shown, text);
        if (ctx && ctx->functionStack) {
            send(shown, "The stack of functions is:");
            // Printing consumes the stack: afterwards functionStack is null, and a later report
            // shows no functions.
            while (ctx->functionStack) {
                send(shown, ctx->functionStack->name);
                ctx->functionStack = ctx->functionStack->next;
            }
        }
    }
    // Only warnings (level 1) come back from this function.
    if (level == 1) return;
    *getStatusWord() = 1;
    // longjmp passes 1, so the code behind the trap's setjmp can tell the return from an error
    // from its first return.
    if (ctx && ctx->trapArmed) std::longjmp(ctx->errorJump, 1);
    // Model code runs only inside the evaluation routine, which arms the
    // trap; reaching this point is a broken call path with nowhere to go.
    std::fputs("model error outside an evaluation\n", stderr);
    std::abort();
}

void modelError(const char* text) {
    reportWithTime(text, 2);
    std::abort();  // not reached: reportWithTime does not return for errors
}

void modelAssert(int condition, const char* conditionText, const char* message) {
    if (condition) return;
    char text[kReportLine];
    krt::snprintfC(text, sizeof text, "  %.400s\n  Failed condition: %.400s\n", message ? message : "",
                   conditionText ? conditionText : "");
    modelError(text);
}

void modelAssertLevel(int condition, const char* conditionText, const char* message, int level,
                      std::int32_t* once) {
    if (condition) return;
    if (level != 1) {
        // Any level other than 1 turns the failed condition into an error; once is then left
        // untouched.
        modelAssert(0, conditionText, message);
        return;
    }
    // With a once flag, only the first failure that reaches here prints a warning; later ones are
    // silent until the caller resets the flag to a value other than 1.
    if (once && *once == 1) return;
    if (once) *once = 1;
    char text[kReportLine];
    krt::snprintfC(text, sizeof text, "  %.400s\n  Failed condition: %.400s\n", message ? message : "",
                   conditionText ? conditionText : "");
    reportWithTime(text, 1);
}

double modelDivisionByZero(const char* numeratorText, double numerator, const char* denominatorText,
                           double denominator) {
    char text[kReportLine];
    krt::snprintfC(text, sizeof text, "\nModel error - division by zero: (%.400s) / (%.400s) = (%g) / (%g)\n",
                   numeratorText ? numeratorText : "", denominatorText ? denominatorText : "", numerator,
                   denominator);
    modelError(text);
}

void modelDomainError(const char* argumentText, double argument, const char* functionName) {
    const char* fn = functionName ? functionName : "";
    char text[kReportLine];
    krt::snprintfC(text, sizeof text, "\nModel error - %s (%.400s) = %s (%g)\n", fn,
                   argumentText ? argumentText : "", fn, argument);
    modelError(text);
}

void reportSingularScalarSystem(const char* variable, const char* numeratorText, const char* denominatorText,
                                double numerator, double denominator, int flags) {
    char text[kReportLine];
    // Bit 0x1 of flags chooses the wording; bit 0x2 makes the report an error, otherwise it is
    // only sent at level 0.
    krt::snprintfC(text, sizeof text, "Error: %s for %.400s = (%.200s)/(%.200s) = %g/%g",
                   (flags & 0x1) ? "Scalar system is always singular" : "Singular inconsistent scalar system",
                   variable ? variable : "", numeratorText ? numeratorText : "",
                   denominatorText ? denominatorText : "", numerator, denominator);
    if (flags & 0x2) modelError(text);
    send(0, text);
}

void reportMinimumNormScalar(const char* variable, double value) {
    char text[kReportLine];
    krt::snprintfC(text, sizeof text, "Singular scalar system. Using minimum norm solution for %.400s = %g\n",
                   variable ? variable : "", value);
    send(0, text);
}

void reportStateSelectAlways(const char* const* names, const double* matrix, double time, int fixedRows, int n,
                             int flags) {
    // Prints only when flags has bit 0x2000 or 0x4000 set.
    if ((flags & 0x6000) == 0 || !names || !matrix) return;
    bool first = true;
    for (int c = 0; c < n; ++c) {
        bool selected = false;
        // matrix is read as n x n in row-major order, and only its first n-fixedRows rows are
        // examined: for n=3 and fixedRows=1, rows 0 and 1. A non-zero or NaN entry selects column
        // c.
        for (int r = 0; r < n - fixedRows && !selected; ++r) {
            double v = matrix[r * n + c];
            selected = v != 0.0 || std::isnan(v);
        }
        if (!selected) continue;
        char text[kReportLine];
        // The first selected name opens with the time header; each later one is sent as its own
        // message beginning with ", ".
        if (first)
            krt::snprintfC(text, sizeof text, "Selected at %g:\n %.400s.stateSelect=StateSelect.always", time,
                           names[c]);
        else
            krt::snprintfC(text, sizeof text, ", %.400s.stateSelect=StateSelect.always", names[c]);
        first = false;
        send(0, text);
    }
}

void modelMessage(const char* text) { send(0, text); }

void modelMessageLevel(int level, const char* text) { send(level, text); }

void modelMessageDeferred(const char* text) {
    if (g_sink) g_sink(text ? text : "", 0, 0);
}

void modelMessageReal(const char* label, double value) { krt::KorvaneMessageReal(0, label, value); }

double modelPrintReal(const char* label, double value) {
    modelMessageReal(label, value);
    return 0.0;
}

// Returns 1.0, while modelPrintReal returns 0.0.
double modelMessageVariable(const char* name, double value, double time) {
    char text[kReportLine];
    krt::snprintfC(text, sizeof text, "  Variable %.400s = %g at time %g", name ? name : "", value, time);
    send(0, text);
    return 1.0;
}

void modelMessageMatrixElement(const char* name, int i, int j, double value) {
    char text[kReportLine];
    krt::snprintfC(text, sizeof text, "  %.160s[%i, %i] = %G", name ? name : "", i, j, value);
    send(0, text);
}

void modelMessageMatrix(const char* name, const double* values, int rows, int columns, int leadingDimension) {
    char line[kMatrixLine];
    krt::snprintfC(line, sizeof line, "%s = {", name ? name : "");  // a long name is cut
    send(0, line);
    send(0, "");
    // Indices are 1-based and values are column-major: element (i, j) is at
    // (i-1)+leadingDimension*(j-1), so with leadingDimension 4, element (2, 3) is at index 9.
    for (int i = 1; i <= rows; ++i) {
        krt::snprintfC(line, sizeof line, "{");
        for (int j = 1; j <= columns; ++j) {
            if (j > 1) appendCut(line, sizeof line, ", ");
            // A line longer than 200 characters is sent and restarted empty, so a wide row spans
            // several messages.
            if (std::strlen(line) > 200) {
                send(0, line);
                line[0] = '\0';
            }
            char number[64];
            krt::snprintfC(number, sizeof number, "%G", values[(i - 1) + leadingDimension * (j - 1)]);
            appendCut(line, sizeof line, number);
        }
        appendCut(line, sizeof line, "}");
        if (i < rows) appendCut(line, sizeof line, ", ");
        send(0, line);
    }
    send(0, "");
    send(0, "};");
}

// Increments *column and then fills the n entries at (*column-1)+leadingDimension*k for k from 0
// to n-1 (with leadingDimension 5 and *column 0: indices 0, 5, 10, …). Positions beyond
// vectorLength get 0.0, and n is returned.
int appendMatrixColumn(double* matrix, int leadingDimension, int n, int* column, const double* vector,
                       int vectorLength) {
    *column += 1;
    for (int i = 1; i <= n; ++i)
        matrix[(*column - 1) + leadingDimension * (i - 1)] = i <= vectorLength ? vector[i - 1] : 0.0;
    return n;
}

extern "C" {

void extMessage(const char* text) { modelMessageDeferred(text); }

void extFormatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    extVFormatMessage(format, args);
    va_end(args);
}

void extVFormatMessage(const char* format, va_list args) { modelMessageDeferred(formatExternal(format, args).text); }

// The text is passed as a %s argument, so a percent sign inside it is not taken as a conversion.
void extWarning(const char* text) { extFormatWarning("%s", text ? text : ""); }

void extFormatWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    extVFormatWarning(format, args);
    va_end(args);
}

void extVFormatWarning(const char* format, va_list args) {
    // The message is formatted twice: first cut at 3999 characters, then the prefixed "Warning: "
    // line is cut again at the same limit.
    extFormatMessage("Warning: %s\n", formatExternal(format, args).text);
}

// Does not return: the error goes through reportWithTime to the trap or to abort.
void extError(const char* text) { modelError(text ? text : ""); }

void extFormatError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    extVFormatError(format, args);
    va_end(args);  // not reached: the error unwinds
}

void extVFormatError(const char* format, va_list args) { modelError(formatExternal(format, args).text); }

}  // extern "C"
