/*
 * Prints the warning-kind reports of a nonlinear solve: a long diagnosis after a failure and a
 * short summary after convergence. Both end with the solution vector, printed name by name through
 * printNamedVector. newtonFailureReport prints a header and then either a one-time hint or the
 * full report: the common causes, the stop reason with call counts, estimates from the diagonal of
 * the packed factor R, a verdict on the residual's 1-norm, and the last x and f. The caller's
 * `reported` integer is the only state carried between calls.
 */
#include "runtime/solvers/newton_reports.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/solvers/newton_kernels.hpp"

namespace krt {

namespace {

constexpr int kWarningKind = 1;
constexpr int kLabelSize = 208;
constexpr int kLabelNameEnd = 140;  // names are cut with "..." here
// Any of these bits, or kFlagLongReport, asks for the full failure report; these bits or
// kFlagStopReason also ask for the stop reason and counts.
constexpr int kReportFlags = kNewtonFlagTrace | kNewtonFlagVectors | kNewtonFlagDiagnostics;
constexpr int kFlagStopReason = 0x20000;
constexpr int kFlagLongReport = 0x40000;

void line(const char* text) { krt::printToKind(kWarningKind, text); }

// Prints the system's accumulated residual and Jacobian counters. A counter that is missing, out
// of range or not positive is skipped. The residual line is printed with width 50 instead of 46
// when the Jacobian line also follows.
void printCounts(const int* calls, const int* jacs, int sys, int nsys) {
    const int* c = systemCounter(calls, sys, nsys);
    const int* j = systemCounter(jacs, sys, nsys);
    const bool withJacobians = j && *j > 0;
    if (c && *c > 0)
        krt::printNameInteger(kWarningKind, "  Accumulated number of residual calculations:", *c, withJacobians ? 50 : 46);
    if (withJacobians) krt::printNameInteger(kWarningKind, "  Accumulated number of symbolic Jacobian calculations:", *j, 55);
}

// With `simulating` nonzero, the initialization-specific items and the stored-variables option are
// left out.
void printCommonCauses(int simulating) {
    line("  Common causes:");
    if (simulating) {
        line("   * The system of equations has no solution - the residual will be above zero.\n"
             "     - In some cases the event-logic can cause this.");
        line("   * Starting values are too far from the solution.\n"
             "     - In rare cases this could occur at events.");
    } else {
        line("   * The system of equations has no solution - the residual will be above zero.\n"
             "     - This may be caused by initial conditions not being fully specified, check the translation log.\n"
             "     - In some cases the event-logic can cause this.");
        line("   * Starting values are too far from the solution, see homotopy in the manual.\n"
             "     - In rare cases this could occur at events.");
    }
    line("   * The equations are too discontinuous for the nonlinear solver - the residual will have knees.\n"
         "     - Likely caused by over-using noEvent.");
    if (!simulating)
        line("  Especially consider the first two items above when the nonlinear solver fails during initialization.");
    line("");
    krt::printTrimmedKind(kWarningKind, "  To get more information consider the options:", 100);
    krt::printTrimmedKind(kWarningKind,
                     "   * The option to generate a listing of the translated Modelica code in vezaviz.mof", 150);
    krt::printTrimmedKind(kWarningKind, "   * The option to list non-linear iteration variables", 150);
    if (!simulating)
        line("   * The option to store variables after failed initialization\n"
             "     - If a failure to solve a nonlinear equation caused failed initialization.");
    line("   * The nonlinear solver diagnostics options");
}

// Maps the stop code to text: 0 improper input, 2 call limit, 3 tolerance too small, 4 slow
// progress. Only 0 and 2..4 get a heading line; every other code prints the wrong-argument line.
// The limit shown is recomputed as 200(n+1) for jacMode 2 and 100(n+1) otherwise, e.g. n = 4 with
// jacMode 2 gives 1000.
void printStopReason(int info, int n, int jacMode, double tol1) {
    if (info == 0)
        line("  The nonlinear solver stopped due to:");
    else if (info >= 2 && info <= 4)
        line("  The nonlinear solver stopped since:");
    char text[160];
    switch (info) {
    case 0: krt::printTrimmedKind(kWarningKind, "   * Improper input parameters (wrong initialization)", 53); break;
    case 2:
        krt::printTrimmedKind(kWarningKind, "   * Number of calls to nonlinear solver VtrNL has reached or exceeded", 70);
        krt::printNameInteger(kWarningKind, "     the maximum allowed number of function calls=",
                         jacMode == 2 ? 200 * (n + 1) : 100 * (n + 1), 52);
        break;
    case 3:
        snprintfC(text, sizeof text, "   * The tolerance of %G is too small. No further improvement", tol1);
        line(text);
        krt::printTrimmedKind(kWarningKind, "     in the approximate solution is possible.", 45);
        break;
    case 4: krt::printTrimmedKind(kWarningKind, "   * Iteration is not making good progress.", 43); break;
    default:
        snprintfC(text, sizeof text, "  Argument INFO = %d of solver VtrNL is wrong.", info);
        line(text);
        break;
    }
}

}  // namespace

// Without names, the whole vector goes out as one message. With names, each label is built in a
// 208-byte buffer from the indentation blanks, the name and " = ". A null name prints as empty.
// room is the number of name characters that fit before position 140. E.g. indentation 4 gives
// room 136, so a 150-character name keeps 133 characters followed by "...".
void printNamedVector(int n, const double* values, const char* const* names, int indentation) {
    if (!names) {
        krt::printNameVectorMessage("", values, &n, 0);
        return;
    }
    indentation = std::clamp(indentation, 0, 100);
    char label[kLabelSize];
    for (int i = 0; i < n; ++i) {
        const char* name = names[i] ? names[i] : "";
        const int room = kLabelNameEnd - indentation;
        // strnlen stops at the buffer size, so any longer name still counts as exceeding room and
        // is cut.
        const int length = static_cast<int>(strnlen(name, static_cast<std::size_t>(kLabelSize)));
        if (length > room)
            snprintfC(label, sizeof label, "%*s%.*s... = ", indentation, "", std::max(0, room - 3), name);
        else
            snprintfC(label, sizeof label, "%*s%s = ", indentation, "", name);
        krt::printNameRealMessage(label, values[i], static_cast<int>(std::strlen(label)));
    }
}

void newtonFailureReport(double time, int sys, int info, int n, int jacMode, double tol1, const double* x,
                         const double* f, const int* calls, const int* jacs, int nsys, const char* const* names,
                         const double* R, const char* tag, int simulating, int flags, int* reported) {
    char text[480];
#if defined(KRT_VARIANT_ALTIVEX)
    line("\nERROR: Failed to solve nonlinear system using Newton solver.");
#else
    line("\nWarning: Failed to solve nonlinear system using Newton solver.");
#endif
    snprintfC(text, sizeof text, simulating ? "  Time: %.16G" : "  During initialization at time: %.16G", time);
    line(text);
    if (tag) {
        snprintfC(text, sizeof text, "  %.400s", tag);
        line(text);
    }

#if !defined(KRT_VARIANT_ALTIVEX)
    // Without any report bit and without the long-report bit, only a pointer to the logging option
    // is printed and the report ends. That pointer appears once per `reported` marker, or on every
    // call when the marker is null. With KRT_VARIANT_ALTIVEX defined, this shortcut is absent and
    // the full report always follows.
    if (!(flags & (kReportFlags | kFlagLongReport))) {
        if (reported && *reported) return;
        line("  For debugging information enable\n  the option for detailed logging of failed nonlinear solutions.");
        if (reported) *reported = 1;
        return;
    }
#endif
    line("");
    // Later failures that share the same marker print a back-reference instead of repeating the
    // causes.
    if (reported && *reported) {
        line("  For debugging help refer to the first error message of this type.");
    } else {
        printCommonCauses(simulating);
        if (reported) *reported = 1;
    }
    line("");

    if (flags & (kReportFlags | kFlagStopReason)) {
        printStopReason(info, n, jacMode, tol1);
        printCounts(calls, jacs, sys, nsys);
        line("");
    }

    // norm1 is the residual's 1-norm. A sum that reaches the largest double is treated below as a
    // failed residual evaluation.
    double norm1 = 0.0;
    for (int i = 0; i < n; ++i) norm1 += std::fabs(f[i]);
    // t and o are the smallest and largest magnitudes on R's diagonal. Without R both stay 1, so
    // the near-singularity test below cannot fire.
    double t = 1.0, o = 1.0;
    if (R) {
        if (n >= 1) {
            t = kLargestDouble;
            o = 0.0;
            for (int j = 1; j <= n; ++j) {
                // Diagonal element j of the row-packed triangle follows rows 1..j-1, which hold
                // (j-1)(2n-j+2)/2 values. E.g. with n = 3, j = 1, 2, 3 give offsets 0, 3, 5.
                const double a = std::fabs(R[(j - 1) * (2 * n - j + 2) / 2]);
                t = std::min(t, a);
                o = std::max(o, a);
            }
        }
        // Both printed estimates are taken only from the diagonal of R.
        if (t == 0.0) {
            line("  The Jacobian is estimated to be singular.");
        } else {
            snprintfC(text, sizeof text, "  Jacobian inverse norm estimate: %g\n  Condition number estimate: %g",
                      1.0 / t, o / t);
            line(text);
        }
    }
    if (norm1 >= kLargestDouble) {
        krt::printTrimmedKind(kWarningKind, "  Failed to evaluate any residual. Try to give better start-values.", 70);
    } else {
        snprintfC(text, sizeof text, "  1-norm of the residual = %G", norm1);
        line(text);
    }
    // The verdicts are checked in order: a large residual first; then near-singularity, meaning t
    // < 0.01 for a single unknown or a diagonal spread above 1e6; then a small residual with no
    // sign of singularity.
    if (norm1 > 1e6) {
        line("  The residual is large, using better start values can be a solution.");
    } else if ((n == 1 && t < 0.01) || o > 1e6 * t) {
        line("  The estimates indicate that the Jacobian is close to singular, suggesting that there is no solution.");
        if (norm1 < 0.001) {
            line("   - Especially since the norm of the last residual vector is small.");
            if (simulating) line("   - Check if any variable has reached its physical limit.");
        }
    } else if (norm1 < 0.001) {
        line("  The residual is small, but it is not clear that it is close to a singular point.\n"
             "   - It could be that there are discontinuities (knees).");
    }

    line("");
    krt::printTrimmedKind(kWarningKind, "  Last value of the solution:", 34);
    printNamedVector(n, x, names, 4);
    // The residual vector is printed only when it could be evaluated.
    if (norm1 < kLargestDouble) {
        krt::printTrimmedKind(kWarningKind, "  Last value of the residual:", 34);
        krt::printIndentedVector(0, "", f, &n, 0, 4);
    }
    krt::printTrimmedKind(kWarningKind, " ", 1);
}

// Prints the sum of |f_i| and the nonzero counters, whose labels are padded to equal width when
// both counters appear. Then it prints x with names and f without names.
void newtonSolutionReport(int sys, int n, const double* x, const double* f, const int* calls, const int* jacs,
                          int nsys, const char* const* names) {
    double norm1 = 0.0;
    for (int i = 0; i < n; ++i) norm1 += std::fabs(f[i]);
    krt::printNameRealMessage("  Solution: Infinity-norm of residue = ", norm1, 39);
    const int* c = systemCounter(calls, sys, nsys);
    const int* j = systemCounter(jacs, sys, nsys);
    const bool withJacobians = j && *j > 0;
    if (c && *c > 0) {
        if (withJacobians)
            krt::printNameIntegerMessage("            Acc. number of residue     calc.:", *c, 51);
        else
            krt::printNameIntegerMessage("            Acc. number of residue calculations:", *c, 48);
    }
    if (withJacobians) krt::printNameIntegerMessage("            Acc. number of symbolic Jacobian calc.:", *j, 51);
    printNamedVector(n, x, names, 0);
    krt::printTrimmed("Residual:", 9);
    printNamedVector(n, f, nullptr, 0);
}

}  // namespace krt
