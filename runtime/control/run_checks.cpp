/*
 * Validates the run options of the calling thread's current instance before a run.
 * simParameterChecks applies the checks in a fixed order: finiteness and time limits, the
 * experiment checks, the method and model match, every method parameter, the ignored-option
 * notices, the time-vector grid check, the run length and the output flags. It stops at the first
 * check that fails. Each numbered check prints its message and reports 2. Some options are
 * corrected in place with a notice or warning instead (Increment, nInterval, hmin, jac, fexcep,
 * shared, grid). The experiment, method-parameter and output-flag checks take their selector and
 * error through pointers.
 */
#include "runtime/control/run_checks.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "runtime/base/clocale.hpp"
#include "runtime/base/error_tables.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/method_table.hpp"

namespace krt {

namespace {

// Used only by setStep: a new step is announced only when it differs from the old one by more than
// 1e-12, so rounding noise prints nothing.
constexpr double kEps = 1e-14;
// Output intervals and fixed steps are counted in 32-bit integers; the limit
// leaves room for the rows and steps that events add.
constexpr double kMaxCount = 1e9;
// Times must stay below the value that stands for "no time event".
constexpr double kTimeLimit = 1e37;

// An error message of a refused value.
void refuse(const std::string& text) { aprint(KRT_ERROR, text.c_str()); }

// Prints simulation message number with its values (kind 1 warning, 2 error).
void message(int kind, int number, std::initializer_list<double> reals, std::initializer_list<int> ints,
             const char* chars = " ", int charsLength = 1) {
    // Unused slots stay zero; callers pass at most four reals and four integers.
    double r[4] = {0, 0, 0, 0};
    int n[4] = {0, 0, 0, 0};
    int k = 0;
    for (double v : reals) r[k++] = v;
    k = 0;
    for (int v : ints) n[k++] = v;
    // Every argument is passed by pointer, and the text goes with an explicit length because the
    // blank-padded method name has no terminating zero.
    krt::dserrs_(&kind, &number, r, n, chars, charsLength);
}

void infoLine(const char* text) {
    int none = 0;
    int status = 0;
    krt::displayLines_(&none, text, nullptr, nullptr, &status, static_cast<ftnlen>(std::strlen(text)));
}

// An information line: text followed by the method's name.
void methodNotice(const ControlState& c, const char* text) {
    char line[200];
    // The method name is blank-padded to kMethodNameLength; trailing blanks are counted off and
    // %.*s prints only the rest, so a five-letter name prints as five letters.
    int n = kMethodNameLength;
    while (n > 0 && c.methodName[n - 1] == ' ') --n;
    snprintfC(line, sizeof line, "%s%.*s", text, n, c.methodName);
    infoLine(line);
}

void cutTrailingBlanks(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

ControlState* current() {
    // Null when the thread has no current instance; experimentCheck and methodParameterCheck then
    // report 2, while fixedStepGridCheck simply returns.
    KorvaneThreadData* d = korvaneGetThreadData();
    return d ? &d->simControl : nullptr;
}


bool methodNameStartsWith(const ControlState& c, const char* prefix) {
    return std::strncmp(c.methodName, prefix, std::strlen(prefix)) == 0;
}

// NCOM from DT over the interval, with the information line when it changed;
// false (after the message) when the count does not fit.
bool recomputeIntervals(RunOptions& o) {
    // From 0 to 10 with Increment 0.3 the count is 33.33, rounded to 33; a count of 0.4 rounds to
    // 0 and is raised to 1, so there is always at least one interval.
    const double count = (o.StopTime - o.StartTime) / o.Increment;
    if (!countFits(count, "Increment", o.Increment, "output intervals from StartTime to StopTime")) return false;
    const int ncom = std::max(1, static_cast<int>(std::lround(count)));
    if (ncom != o.nInterval) {
        o.nInterval = ncom;
        reportIntervalsChanged("... number of communication intervals nCom changed to ", ncom);
    }
    return true;
}

void setStep(RunOptions& o, double dt) {
    // Increment is always overwritten, but the line is printed only for a real change.
    const bool changed = std::fabs(dt - o.Increment) > 100.0 * kEps;
    o.Increment = dt;
    if (changed) reportStepChanged("... communication grid size dT changed to ", dt);
}

int checkMethodAndModel(ControlState& c) {
    int number = c.options.Algorithm;
    // Numbers below 1 are refused before methodSelect is called.
    if (number < 1) {
        reportUnknownMethod(number);
        return 2;
    }
    int byName = 0;
    int err = 0;
    char name[kMethodNameLength];
    // c.props, c.method and c.methodName are read only after this selection.
    methodSelect(&number, name, &byName, &err, kMethodNameLength);
    if (err != 0) return 2;  // the selection has reported the number

    const MethodProperties& p = c.props;
    // A DAE model needs a method whose form is DAE.
    if (c.modelKind == krt::kModelDae && p.daeForm != krt::kModelDae) {
        message(2, 11, {}, {}, c.methodName, kMethodNameLength);
        aprint(KRT_INFO,
               "The selected solver is not a DAE solver. Either select\n"
               "a solver that supports DAEs or disable DAE mode\n"
               "(set the DAE solver option to false).\n");
        return 2;
    }
    if (c.modelKind == krt::kModelHdae) {
        // An ODE-form method is refused for this model kind when any of nf[1] to nf[3] is
        // positive, and those three counts go into the message.
        if (p.daeForm == krt::kModelOde && (c.nf[1] > 0 || c.nf[2] > 0 || c.nf[3] > 0)) {
            message(2, 12, {}, {c.nf[1], c.nf[2], c.nf[3]}, c.methodName, kMethodNameLength);
            return 2;
        }
        if (c.method == krt::kMethodMexx && c.nf[1] > 0) {
            message(2, 13, {}, {c.nf[1]});
            return 2;
        }
    }
    // The inline-DAE model kind and the IDASSL method require each other; either one without the
    // other is refused.
    if (c.modelKind == krt::kModelInlineDae && c.method != krt::kMethodIdassl) {
        message(2, 77, {}, {}, c.methodName, kMethodNameLength);
        return 2;
    }
    if (c.modelKind != krt::kModelInlineDae && c.method == krt::kMethodIdassl) {
        message(2, 78, {}, {});
        return 2;
    }
    methodDescription(&err);
    return err != 0 ? 2 : 0;
}

int checkIgnoredOptions(ControlState& c) {
    RunOptions& o = c.options;
    const MethodProperties& p = c.props;
    // Options the method does not use produce only notices and keep their values.
    if (!p.stepOptions) {
        if (o.h0 > 0.0) methodNotice(c, "... Initial stepsize H0 ignored for used integration method ");
        if (o.hmax > 0.0) methodNotice(c, "... Maximum stepsize HMAX ignored for used integration method ");
        if (o.ordmax > 0)
            methodNotice(c, "... Maximum integrator order ORDMAX ignored for used integration method ");
    }
    if (!p.honoursHmin && o.hmin > 0.0)
        methodNotice(c, "... Minimum stepsize HMIN ignored for used integration method ");
    if (o.jac != 0) {
        // For these model and method combinations jac is switched off with warning 1; elsewhere it
        // is kept, with a notice when the method uses no analytic Jacobian.
        if (c.modelKind == krt::kModelHdae || (c.modelKind == krt::kModelOde && p.daeForm == krt::kModelHdae)) {
            message(1, 1, {}, {});
            o.jac = 0;
        } else if (!p.analyticJacobian) {
            methodNotice(c, "... Symbolic calculation of Jacobian not used by integration method ");
        }
    }
    if (c.modelKind == krt::kModelHdae) {
        if (p.daeForm == krt::kModelOde && o.f5 == 1) {
            message(2, 2, {}, {});
            return 2;
        }
        // A DAE-form method is refused with f5 on, or with f3 and f4 both on.
        if (p.daeForm == krt::kModelDae && (o.f5 == 1 || (o.f3 == 1 && o.f4 == 1))) {
            message(2, 3, {}, {o.f3, o.f4, o.f5}, c.methodName, kMethodNameLength);
            return 2;
        }
        if (c.method == krt::kMethodMexx && o.f3 == 1) {
            message(2, 4, {}, {});
            return 2;
        }
    }
    // Fixed-step Runge-Kutta methods are refused on grid 3.
    if (methodNameStartsWith(c, "RKFIX") && o.grid == 3) {
        message(2, 70, {}, {});
        return 2;
    }
    return 0;
}

// hmin above hmax is reduced to hmax.
void limitHmin(RunOptions& o) {
    // Only when both are above zero is hmin lowered to hmax, for example 0.1 and 0.01 give an hmin
    // of 0.01.
    if (o.hmax > 0.0 && o.hmin > 0.0 && o.hmin > o.hmax) {
        o.hmin = o.hmax;
        infoLine("... minimum stepsize HMIN bigger than maximum stepsize HMAX.");
        char line[120];
        snprintfC(line, sizeof line, "    Reduced to HMIN = %.5e (= HMAX)", o.hmin);
        infoLine(line);
    }
}

// Returns 0 inside lo to hi inclusive, else prints the message number with the value and returns
// 2.
int intRange(int value, int lo, int hi, int number) {
    if (value >= lo && value <= hi) return 0;
    message(2, number, {}, {value});
    return 2;
}

int intAtLeast(int value, int lo, int number) {
    if (value >= lo) return 0;
    message(2, number, {}, {value});
    return 2;
}

// Zero passes here but not in realPositive.
int realAtLeast(double value, int number) {
    if (value >= 0.0) return 0;
    message(2, number, {value}, {});
    return 2;
}

int realPositive(double value, int number) {
    if (value > 0.0) return 0;
    message(2, number, {value}, {});
    return 2;
}

// The experiment's real values: finite, times below the time limit, no
// negative fixed step. Checked before any of them is computed with.
bool experimentValuesValid(const RunOptions& o) {
    const struct {
        const char* name;
        double value;
    } values[] = {{"StartTime", o.StartTime}, {"StopTime", o.StopTime},   {"Increment", o.Increment},
                  {"Tolerance", o.Tolerance}, {"MaxFixedStep", o.MaxFixedStep}};
    for (const auto& v : values) {
        if (!std::isfinite(v.value)) {
            refuse(formatC("%s (= %g) is not a finite number.\n", v.name, v.value));
            return false;
        }
    }
    // Only StartTime and StopTime are bounded by kTimeLimit; the negated comparison would also
    // refuse NaN.
    for (const auto& v : {values[0], values[1]}) {
        if (!(std::fabs(v.value) < kTimeLimit)) {
            refuse(formatC("%s (= %g) must be of magnitude below %g.\n", v.name, v.value, kTimeLimit));
            return false;
        }
    }
    if (o.MaxFixedStep < 0.0) {
        refuse(formatC("MaxFixedStep (= %g) must be greater than or equal to zero.\n", o.MaxFixedStep));
        return false;
    }
    return true;
}

// Every time of the time vector finite and below the time limit.
bool timeVectorValid(const RunOptions& o) {
    // The negated comparison refuses NaN and infinities as well as large values; the index in the
    // message counts from 1.
    for (int k = 0; o.tgrid && k < o.ntgrid; ++k) {
        if (!(std::fabs(o.tgrid[k]) < kTimeLimit)) {
            refuse(formatC("Time instant tgrid(%d) (= %g) of the communication time grid\nmust be a finite "
                           "number of magnitude below %g.\n",
                           k + 1, o.tgrid[k], kTimeLimit));
            return false;
        }
    }
    return true;
}

// The output intervals and the fixed steps of the run fit their counters.
bool runLengthValid(const ControlState& c) {
    const RunOptions& o = c.options;
    const double span = o.StopTime - o.StartTime;
    // The interval count is checked only for a positive span and a positive Increment.
    if (span > 0.0 && o.Increment > 0.0 &&
        !countFits(span / o.Increment, "Increment", o.Increment, "output intervals from StartTime to StopTime"))
        return false;
    // The fixed-step counts apply only to fixed-step methods with a MaxFixedStep above zero.
    if (!c.props.fixedStep || !(o.MaxFixedStep > 0.0)) return true;
    double stepped = span;
    // On grid 2 the stepped span is the longer of the run and the time vector: 0 to 10 with a
    // vector over 0 to 15 gives 15.
    if (o.grid == 2 && o.ntgrid > 0 && o.tgrid) stepped = std::max(span, o.tgrid[o.ntgrid - 1] - o.tgrid[0]);
    if (!countFits(stepped / o.MaxFixedStep, "MaxFixedStep", o.MaxFixedStep, "fixed steps from StartTime to StopTime"))
        return false;
    // The output interval comes from Increment, else from span over nInterval, else 0; Increment 1
    // with MaxFixedStep 1e-10 gives 1e10 + 0.5 steps and is refused.
    const double interval = o.Increment > 0.0 ? o.Increment : o.nInterval > 0 ? span / o.nInterval : 0.0;
    return countFits(interval / o.MaxFixedStep + 0.5, "MaxFixedStep", o.MaxFixedStep,
                     "fixed steps per output interval");
}

// Each flag name fills exactly eight characters, so outputFlagCheck takes name which-1 at offset
// (which-1)*8.
constexpr char kFlagNames[] =
    "lprec   lx      lxd     lu      ly      lz      lw      la      lperf   levent  lres    lshare  lform   ";

}  // namespace

bool countFits(double count, const char* valueName, double value, const char* what) {
    if (count <= kMaxCount) return true;  // also false for NaN
    refuse(formatC("%s (= %g) gives %.6g %s;\nat most %.0f are allowed.\n", valueName, value, count, what, kMaxCount));
    return false;
}

bool startValuesValid(const InputRecord* r) {
    if (!r || !r->entries) return true;
    for (int i = 0; i < r->ni; ++i) {
        const InitialValueEntry& e = r->entries[i];
        // Entries of category 0 and string parameters are skipped; names in the message are cut to
        // 200 characters.
        if (e.category == 0 || e.category == 8 || std::isfinite(e.value)) continue;  // 8: string parameter
        refuse(formatC("The start value of \"%.200s\" (= %g) is not a finite number.\n",
                       r->names && r->names[i] ? r->names[i] : "", e.value));
        return false;
    }
    return true;
}

void reportIntervalsChanged(const char* text, int value) {
    char field[64];
    // The number is left-justified in 11 columns and the padding cut again, so 33 prints as "33".
    snprintfC(field, sizeof field, "%-*d", 11, value);
    cutTrailingBlanks(field);
    char line[200];
    snprintfC(line, sizeof line, "%s%s", text, field);
    infoLine(line);
}

void reportStepChanged(const char* text, double value) {
    char field[64];
    snprintfC(field, sizeof field, "%-*.*e", 11, 5, value);
    cutTrailingBlanks(field);
    char line[200];
    snprintfC(line, sizeof line, "%s%s", text, field);
    infoLine(line);
}

}  // namespace krt

namespace krt {

void experimentCheck(const int* which, int* err) {
    using namespace krt;
    *err = 0;
    // Without a current instance every check fails with 2.
    ControlState* c = current();
    if (!c) {
        *err = 2;
        return;
    }
    RunOptions& o = c->options;
    const double t0 = o.StartTime;
    const double t1 = o.StopTime;
    // The selector picks one check: 1 and 2 both refuse a start after the stop with different
    // messages, 6 checks nothing, 7 matches method and model, and any other value, 0 included,
    // checks the ignored options.
    switch (*which) {
        case 1:
            if (t0 > t1) {
                message(2, 5, {t1, t0}, {});
                *err = 2;
            }
            break;
        case 2:
            if (t0 > t1) {
                message(2, 38, {t1, t0}, {});
                *err = 2;
            } else if (t1 > t0 && o.Increment > 0.0 && o.nInterval > 0) {
                const double interval = (t1 - t0) / o.nInterval;
                if (interval <= o.Increment)
                    setStep(o, interval);
                else if (!recomputeIntervals(o))
                    *err = 2;
            }
            break;
        case 3:
            if (o.Increment < 0.0) {
                message(2, 6, {o.Increment}, {});
                *err = 2;
            } else if (o.Increment == 0.0 && o.nInterval < 1) {
                message(2, 7, {o.Increment}, {o.nInterval});
                *err = 2;
            } else if (o.Increment > 0.0 && o.nInterval > 0 && t1 > t0 && !recomputeIntervals(o)) {
                *err = 2;
            }
            break;
        case 4:
            if (o.nInterval < 0) {
                message(2, 8, {}, {o.nInterval});
                *err = 2;
            } else if (o.nInterval != 0 && o.Increment > 0.0 && t1 > t0) {
                setStep(o, (t1 - t0) / o.nInterval);
            }
            break;
        case 5:
            if (o.Tolerance <= 0.0) {
                message(2, 9, {o.Tolerance}, {});
                *err = 2;
            }
            break;
        case 6: break;
        case 7: *err = checkMethodAndModel(*c); break;
        default: *err = checkIgnoredOptions(*c); break;
    }
}

void methodParameterCheck(const int* which, int* err) {
    using namespace krt;
    *err = 0;
    ControlState* c = current();
    if (!c) {
        *err = 2;
        return;
    }
    RunOptions& o = c->options;
    switch (*which) {
        // Each case checks one option against its range and reports under its own message number.
        case 1: *err = intRange(o.grid, 1, 5, 14); break;
        case 2: *err = intAtLeast(o.nt, 1, 15); break;
        case 3: *err = intRange(o.dense, 1, 3, 16); break;
        case 4: *err = intRange(o.evgrid, 0, 1, 17); break;
        case 5: *err = intRange(o.evu, 0, 1, 69); break;
        case 6: *err = intAtLeast(o.evuord, 0, 18); break;
        case 7: *err = intRange(o.error, 0, 2, 19); break;
        case 8: *err = intRange(o.jac, 0, 2, 20); break;
        case 9: *err = intRange(o.xd0c, 0, 1, 21); break;
        case 10: *err = intRange(o.f3, 0, 1, 22); break;
        case 11: *err = intRange(o.f4, 0, 1, 23); break;
        case 12: *err = intRange(o.f5, 0, 1, 24); break;
        case 13: *err = intAtLeast(o.debug, 0, 25); break;
        case 14: *err = intAtLeast(o.pdebug, 1, 26); break;
        case 15: *err = intAtLeast(o.fmax, 0, 27); break;
        case 16: {
            *err = intAtLeast(o.ordmax, 0, 28);
            if (*err == 0) {
                int e = 0;
                // The description's error is ignored; only the ordmax range decides this case.
                methodDescription(&e);
            }
            break;
        }
        case 17:
            *err = realAtLeast(o.hmax, 29);
            // hmin is brought back under hmax after either of them passes its own check.
            if (*err == 0) limitHmin(o);
            break;
        case 18:
            *err = realAtLeast(o.hmin, 30);
            if (*err == 0) limitHmin(o);
            break;
        case 19: *err = realAtLeast(o.h0, 31); break;
        case 20: *err = realAtLeast(o.teps, 32); break;
        case 21: *err = realPositive(o.eveps, 33); break;
        case 22: *err = intAtLeast(o.eviter, 1, 34); break;
        case 23: *err = realAtLeast(o.delaym, 35); break;
        case 24:
            // fexcep and shared are never refused; values out of range are replaced by 1 with a
            // warning.
            if (o.fexcep < 0 || o.fexcep > 1) {
                message(1, 73, {}, {o.fexcep});
                o.fexcep = 1;
            }
            break;
        case 25: *err = realPositive(o.tscale, 75); break;
        case 26:
            if (o.shared < 0 || o.shared > 2) {
                aprint(KRT_WARNING, "shared must be 0, 1 or 2 (1 assumed).");
                o.shared = 1;
            }
            break;
        default: break;
    }
}

void fixedStepGridCheck(void) {
    using namespace krt;
    ControlState* c = current();
    if (!c) return;
    RunOptions& o = c->options;
    if (o.ntgrid > 0 && o.tgrid) {
        // The vector must rise strictly; only the first violation is reported, with indices from
        // 1, and this check never fails the run.
        for (int k = 2; k <= o.ntgrid; ++k) {
            if (o.tgrid[k - 2] >= o.tgrid[k - 1]) {
                message(2, 37, {o.tgrid[k - 1], o.tgrid[k - 2]}, {k, k - 1});
                if (o.grid == 2) {
                    o.grid = 3;
                    message(1, 36, {}, {});
                }
                break;
            }
        }
    } else if (o.grid == 2) {
        if (methodNameStartsWith(*c, "RKFIX")) {
            o.grid = 1;
            message(1, 71, {}, {});
        } else {
            o.grid = 3;
            message(1, 36, {}, {});
        }
    }
}

void outputFlagCheck(const int* which, int* err) {
    using namespace krt;
    *err = 0;
    KorvaneThreadData* d = korvaneGetThreadData();
    // A missing instance or a selector outside 1 to 13 is not an error.
    if (!d || *which < 1 || *which > 13) return;
    const krt::Settings& s = d->settings;
    const int flags[13] = {s.lprec, s.lx, s.lxd, s.lu, s.ly, s.lz, s.lw, s.la,
                           s.lperf, s.levent, s.lres, s.lshare, s.lform};
    const int value = flags[*which - 1];
    const int highest = *which == 11 ? 2 : 1;  // lres may also be 2
    if (value < 0 || value > highest) {
        // The flag's eight-character name goes into the message.
        message(2, 60, {}, {value}, kFlagNames + (*which - 1) * 8, 8);
        *err = 2;
    }
}

void simParameterChecks(int* err) {
    *err = 1;
    krt::ControlState* c = krt::current();
    if (!c || !krt::experimentValuesValid(c->options) || !krt::timeVectorValid(c->options)) return;
    int e = 0;
    // Selector 6 is skipped. Selector 7 selects the method before the method parameters are
    // checked. The ignored-option check runs after them because it reads ordmax, hmin and jac as
    // those checks left them. The grid check runs before runLengthValid because it may change grid
    // 2.
    for (int which : {1, 2, 3, 4, 5, 7}) {
        experimentCheck(&which, &e);
        if (e != 0) return;
    }
    for (int which = 1; which <= 27; ++which) {
        methodParameterCheck(&which, &e);
        if (e != 0) return;
    }
    int zero = 0;
    experimentCheck(&zero, &e);
    if (e != 0) return;
    fixedStepGridCheck();
    if (!krt::runLengthValid(*c)) return;
    for (int which = 1; which <= 13; ++which) {
        outputFlagCheck(&which, &e);
        if (e != 0) return;
    }
    *err = 0;
}

}  // namespace krt
