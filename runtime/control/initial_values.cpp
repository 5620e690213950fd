// Initial values: range checks, the roles of the entries, and the
// calculation itself (a start-point evaluation, the Newton solver for square
// problems, the SQP optimiser otherwise, with event passes); the results go
// back into the run record.
#include "runtime/control/initial_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/amat.hpp"
#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/solvers/newton_core.hpp"
#include "runtime/solvers/newton_entries.hpp"
#include "runtime/solvers/sqp_kernels.hpp"
#include "runtime/solvers/sqp_optimiser.hpp"

namespace {

// These values are the category codes of InitialValueEntry. They index the seven-slot arrays of
// Vectors, whose slot 0 stays unused.
enum Category { kParameter = 1, kState = 2, kDerivative = 3, kOutput = 4, kInput = 5, kAuxiliary = 6 };
// This is chosen from the tuner and residue counts: evaluate only when there are neither, the
// Newton solver when the counts are equal, and optimisation when there are more tuners.
enum Action { kEvaluateOnly = 0, kNonlinearSolver = 1, kOptimisation = 2 };

// Each solver is run again, up to this many times, while the event check after its solve reports a
// crossing.
constexpr int kMaxEventPasses = 10;
// This iteration budget is handed to the optimiser afresh at the start of every event pass.
constexpr int kOptimiserIterations = 200;
constexpr int kPrintOption = 2;            // the model's print word of the calculation
// These are bits of the print word. Detailed or progress output enables the per-evaluation logs,
// and the structure bit prints the problem data once at the first evaluation.
constexpr int kPrintDetailed = 0x40;
constexpr int kPrintProgress = 0x80;
constexpr int kPrintStructure = 0x100;
constexpr double kUnbounded = 1e30;        // ranges from here on count as none
// This bound is given to the optimiser for tuners that are not mapped to [-1, 1].
constexpr double kOptimiserNoBound = 1e20;
// This is the objective reported for a point where the model evaluation failed, far above any
// finite criterion. The equality residues are reported as zero there.
constexpr double kFailedCriterion = 1e100;
// Kept apart from 1 because callers treat only a positive result as failure. The iteration-limit
// case therefore still writes its last tuners back and reaches the end of the calculation.
constexpr int kIterationLimitReached = -1;

void error(const std::string& text) { aprint(KRT_ERROR, text.c_str()); }
void info(const std::string& text) { aprint(KRT_INFO, text.c_str()); }
void warning(const std::string& text) { aprint(KRT_WARNING, text.c_str()); }

using krt::formatC;

// This nominal magnitude of an entry serves as the residue, tuner and output scale and as the
// state scale written to xScale.
double scaleOf(const InitialValueEntry& e) { return krt::akorvaneNominal(e.value, e.nominal); }

// The model vectors an entry category maps to, with their lengths.
struct Vectors {
    // These are pointers into the live model arrays, indexed by category.
    double* v[7] = {};
    // These are the model-call layer's copies. Only outputs and auxiliaries have one, and all
    // other slots stay null.
    double* saved[7] = {};
    // This is the element count of each category, used by element to refuse an index past the end.
    int n[7] = {};
};

// States and derivatives share the length nxMax. Outputs, inputs and auxiliaries are offsets into
// signal and stay null without it. The result is fetched again after anything that can change the
// model arrays.
Vectors modelVectors(KorvaneThreadData* d) {
    krt::ControlState& c = d->simControl;
    Vectors m;
    m.v[kParameter] = krt::workDoubles(d, d->model.slots.dp);
    m.n[kParameter] = d->model.lengthDp;
    m.v[kState] = c.x0;
    m.v[kDerivative] = c.xd0;
    m.n[kState] = m.n[kDerivative] = c.nxMax;
    if (c.signal) {
        m.v[kOutput] = c.signal + c.posY;
        m.v[kInput] = c.signal + c.posU;
        m.v[kAuxiliary] = c.signal + c.posW;
    }
    m.n[kOutput] = c.ny;
    m.n[kInput] = c.nu;
    m.n[kAuxiliary] = c.nw;
    // f holds nxMax values before its ny outputs, and the outputs before the auxiliaries. For
    // example, with nxMax 3 and ny 2 the saved outputs start at f+3 and the auxiliaries at f+5.
    if (double* f = krt::workDoubles(d, d->model.slots.f)) {  // the model-call layer's copies: f, y, w
        m.saved[kOutput] = f + c.nxMax;
        m.saved[kAuxiliary] = f + c.nxMax + c.ny;
    }
    return m;
}

// This returns null, and so no write happens, for a category outside 1..6, a category without an
// array, or an index at or past its length.
double* element(const Vectors& m, int category, int index, bool saved = false) {
    double* const* table = saved ? m.saved : m.v;
    if (category < 1 || category > 6 || !table[category] || index >= m.n[category]) return nullptr;
    return table[category] + index;
}

// Only parameters, states and inputs can be adjusted by a solver. The other categories can only be
// fixed or desired.
bool tunable(int category) { return category == kParameter || category == kState || category == kInput; }

// The role of an entry in the problem.
enum Role { kNone, kTuner, kResidue, kDesired, kContinueCopy };

// For example, a state marked CONTINUE is only copied, while a parameter marked CONTINUE becomes a
// tuner. An output marked FIXED becomes a residue, and a tunable FIXED entry or an output FREE
// entry takes no part.
Role roleOf(const InitialValueEntry& e) {
    const int k = e.category;
    if (k < kParameter || k > kAuxiliary) return kNone;
    if (tunable(k)) {
        if (e.kind == KRT_IV_FREE || e.kind == KRT_IV_DESIRED) return kTuner;
        if (e.kind == KRT_IV_CONTINUE) return k == kState ? kContinueCopy : kTuner;
        return kNone;
    }
    if (e.kind == KRT_IV_FIXED) return kResidue;
    if (e.kind == KRT_IV_DESIRED) return kDesired;
    if (e.kind == KRT_IV_CONTINUE) return kContinueCopy;
    return kNone;
}

// v / r - 1 when |r| > s 1e-4, else (v - r) / s.
double deviation(double v, double r, double s) { return std::fabs(r) > s * 1e-4 ? v / r - 1.0 : (v - r) / s; }

// The problem of one calculation; its arrays come from a few allocations.
struct InitValueProblem {
    int action = kEvaluateOnly;
    int nTuner = 0, nResidue = 0, nDesired = 0, nResiduePlus1 = 1;
    double tolerance = 1e-4;
    // nTuner, nResidue and nDesired must be set before initValueProblemInit. That function carves
    // this block, the address table and the name tables from them.
    double* block = nullptr;        // 9 nTuner + 3 nResidue + 3 nDesired + 2
    double* tuner = nullptr;        // current values
    double* tunerInitial = nullptr; // "desiredTuner"
    double* tunerScale = nullptr;
    double* tunerWeight = nullptr;
    double* tunerMin = nullptr;
    double* tunerMax = nullptr;
    double* scaling = nullptr;      // the optimiser's scaling words
    double* lower = nullptr;
    double* upper = nullptr;
    double* fixedOutput = nullptr;
    double* residueScale = nullptr;
    double* residue = nullptr;      // nResidue + 1: the criterion last
    double* desiredOutput = nullptr;
    double* outputWeight = nullptr;
    double* outputScale = nullptr;
    double** addresses = nullptr;   // tuners, residues, desired values
    double** tunerAddress = nullptr;
    double** residueAddress = nullptr;
    double** desiredAddress = nullptr;
    const char** tunerNames = nullptr;
    const char** residueNames = nullptr;
    // These are the name column widths of the printed tables. Each solver sets them before its
    // first print.
    int tunerWidth = 1, residueWidth = 1;
    // These are the crossing values of the last check. The event check compares the new values
    // with them for a change of sign.
    double* previousCrossings = nullptr;
    int nCrossings = 0;
};

// p is reset to its defaults, so a second call frees only null pointers and does nothing.
void initValueProblemFree(InitValueProblem& p) {
    std::free(p.block);
    std::free(p.addresses);
    std::free(p.tunerNames);
    std::free(p.residueNames);
    std::free(p.previousCrossings);
    p = InitValueProblem{};
}

// Every count gets one extra element, so calloc never asks for zero bytes. On a failed allocation
// the successful ones are left for initValueProblemFree. For example, nt 2, nr 1 and nd 1 give 26
// doubles: tuner arrays at 0..17, fixedOutput 18, residueScale 19, residue 20..21, and the desired
// arrays at 22, 23 and 24.
bool initValueProblemInit(InitValueProblem& p, int nCrossings) {
    const int nt = p.nTuner, nr = p.nResidue, nd = p.nDesired;
    p.nResiduePlus1 = nr + 1;
    p.block = static_cast<double*>(std::calloc(9 * nt + 3 * nr + 3 * nd + 2, sizeof(double)));
    p.addresses = static_cast<double**>(std::calloc(nt + nr + nd + 1, sizeof(double*)));
    p.tunerNames = static_cast<const char**>(std::calloc(nt + 1, sizeof(const char*)));
    p.residueNames = static_cast<const char**>(std::calloc(nr + 1, sizeof(const char*)));
    p.previousCrossings = static_cast<double*>(std::calloc(nCrossings + 1, sizeof(double)));
    if (!p.block || !p.addresses || !p.tunerNames || !p.residueNames || !p.previousCrossings) return false;
    double* at = p.block;
    for (double** field : {&p.tuner, &p.tunerInitial, &p.tunerScale, &p.tunerWeight, &p.tunerMin, &p.tunerMax,
                           &p.scaling, &p.lower, &p.upper}) {
        *field = at;
        at += nt;
    }
    p.fixedOutput = at;
    p.residueScale = at + nr;
    p.residue = at + 2 * nr;
    at += 3 * nr + 1;
    p.desiredOutput = at;
    p.outputWeight = at + nd;
    p.outputScale = at + 2 * nd;
    p.tunerAddress = p.addresses;
    p.residueAddress = p.addresses + nt;
    p.desiredAddress = p.addresses + nt + nr;
    p.nCrossings = nCrossings;
    return true;
}

// Width of the longest name, at least 1.
int maxStringLength(const char* const* names, int n) {
    std::size_t w = 1;
    for (int i = 0; i < n; ++i)
        if (names[i]) w = std::max(w, std::strlen(names[i]));
    return static_cast<int>(w);
}

// The tuners are written into the model before each evaluation, so the solvers only change
// p.tuner. The evaluate-only action passes startPoint 1, and only startPoint 0 advances basicI[8].
int initValueModelEval(int startPoint, InitValueProblem& p) {
    KorvaneThreadData* d = korvaneGetThreadData();
    for (int i = 0; i < p.nTuner; ++i)
        if (p.tunerAddress[i]) *p.tunerAddress[i] = p.tuner[i];
    if (startPoint == 0 && d->basic.basicI) d->basic.basicI[8] += 1;
    const Vectors m = modelVectors(d);
    krt::ControlState& c = d->simControl;
    return krt::modelEvalStartPoint(c.x0, m.v[kInput], c.xd0, m.v[kOutput], m.v[kAuxiliary], startPoint);
}

// Crossing functions at the current values; err non-zero on failure.
int evaluateCrossings() {
    KorvaneThreadData* d = korvaneGetThreadData();
    krt::ControlState& c = d->simControl;
    if (c.nz <= 0 || !c.signal) return 0;
    const Vectors m = modelVectors(d);
    int err = 0;
    c.callbackInfo[2] = 0;
    krt::dsblockCrossings(&c.blockNumber, c.callbackInfo, &c.T, c.x0, c.xd0, m.v[kInput], c.signal + c.posZ, &err);
    return err;
}

// On a failed evaluation the previous values stay. At most nCrossings values are copied, since the
// buffer was sized from nzMax when the problem was set up.
void initValueCrossings(InitValueProblem& p) {
    krt::ControlState& c = korvaneGetThreadData()->simControl;
    if (evaluateCrossings() != 0) return;
    for (int i = 0; i < std::min(c.nz, p.nCrossings); ++i) p.previousCrossings[i] = c.signal[c.posZ + i];
}

// A crossing counts only on a strict change of sign that JCROSS allows. Direction 1 takes only
// falls below zero, -1 only rises above zero, and 0 both. For example, before 0.2, now -0.1 and
// direction 1 make an event. The stored values are updated even when nothing crossed.
int initValueEventHandling(int* event, InitValueProblem& p) {
    *event = 0;
    if (const int err = initValueModelEval(0, p)) return err;
    if (const int err = evaluateCrossings()) return err;
    KorvaneThreadData* d = korvaneGetThreadData();
    krt::ControlState& c = d->simControl;
    const int nz = std::min(c.nz, p.nCrossings);
    for (int i = 0; i < nz; ++i) {
        const double now = c.signal[c.posZ + i], before = p.previousCrossings[i];
        const int direction = c.JCROSS ? c.JCROSS[i] : 0;
        const bool crossed = (now < 0.0 && before > 0.0) || (now > 0.0 && before < 0.0);
        const bool counts = direction == 0 || (direction == 1 && now < 0.0) || (direction == -1 && now > 0.0);
        if (c.JROOT) c.JROOT[i] = crossed && counts ? 1 : 0;
        if (crossed && counts) *event = 1;
        p.previousCrossings[i] = now;
    }
    if (!*event) return 0;
    info("Handling event during initialization\n");
    const Vectors m = modelVectors(d);
    double next[2] = {c.T, c.T};
    int dims[2] = {c.neq, c.nz};
    int level = 0, timeNow = 0, priority = 50, result = 0;
    dsblockEvent(&c.blockNumber, &level, &timeNow, &c.T, c.x0, c.xd0, m.v[kInput], c.signal + c.posZ, c.JROOT, next,
                 c.JCROSS, dims, &priority, &result);
    if (c.JROOT)
        for (int i = 0; i < nz; ++i) c.JROOT[i] = 0;
    // An event that enlarged the dimensions beyond nxMax or nzMax fails the calculation, as do
    // event results other than 0, 1 and 3.
    if (dims[0] > c.nxMax || dims[1] > c.nzMax) return 1;
    return result == 0 || result == 1 || result == 3 ? 0 : 1;
}

// Residues as normalised deviations of the model values from the required ones.
void computeResidues(InitValueProblem& p) {
    for (int i = 0; i < p.nResidue; ++i)
        p.residue[i] = deviation(p.residueAddress[i] ? *p.residueAddress[i] : 0.0, p.fixedOutput[i], p.residueScale[i]);
}

// Index of the first value that is not a finite number, or -1.
int firstNonFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return i;
    return -1;
}

// Ends a calculation whose tuners or residues are no longer finite numbers:
// the last tuners that gave finite residues go back into the model, which is
// evaluated there again, so that neither the run nor a written file sees a
// NaN or an infinity. Returns 1 (failed).
int stopAtNonFinite(InitValueProblem& p, const std::vector<double>& lastFinite, const char* what, const char* name,
                    double value) {
    error(formatC("SOLUTION TO INITIAL VALUE PROBLEM NOT FOUND\n  The %s %s became %s; the calculation is stopped\n"
                  "  and the last finite values are kept.\n",
                  what, name && *name ? name : "?", std::isnan(value) ? "NaN" : "infinite"));
    std::copy(lastFinite.begin(), lastFinite.end(), p.tuner);
    if (initValueModelEval(0, p) == 0) computeResidues(p);
    return 1;
}

// The sum of absolute residues is reported as the norm in the final messages.
double residueNorm(const InitValueProblem& p) {
    double s = 0.0;
    for (int i = 0; i < p.nResidue; ++i) s += std::fabs(p.residue[i]);
    return s;
}

// Residue i is printed beside tuner i. Both actions that print have at least as many tuners as
// residues, so every residue appears. The column widths are at least 6 and 13, so the headings
// fit.
void initValuePrintResult(int optimiser, const InitValueProblem& p) {
    const int w1 = std::max(6, p.tunerWidth), w2 = std::max(13, p.residueWidth);
    const std::string header =
        formatC("    %-*s    values      |tuner-initial| | %-*s  residue values\n", w1, "tuners", w2, "residues from");
    std::string text = header + "    " + std::string(header.size() - 5, '-') + "\n";
    for (int i = 0; i < p.nTuner; ++i) {
        const char* name = p.tunerNames[i] ? p.tunerNames[i] : "";
        const double diff = std::fabs(p.tuner[i] - p.tunerInitial[i]);
        if (i < p.nResidue)
            text += formatC("    %-*s %14.6e %14.6e  |  %-*s %14.6e\n", w1, name, p.tuner[i], diff, w2,
                            p.residueNames[i] ? p.residueNames[i] : "", p.residue[i]);
        else
            text += formatC("    %-*s %14.6e %14.6e  |\n", w1, name, p.tuner[i], diff);
    }
    if (optimiser) text += formatC("    scaled criteria = %e\n", p.residue[p.nResidue]);
    info(text);
}

// One matrix of the data structure in the text format, on the log stream.
void printMatrix(const char* heading, const char* name, const double* values, int n, const char* const* rows) {
    info(heading);
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d->log.normalStream || n <= 0) return;
    std::fflush(d->log.normalStream);
    AmatWriteFile file{};
    if (amatPutConnect(d->log.normalStream, "log", &file) != 0) return;
    AmatMatrix matrix;
    amatInit(&matrix);
    amatInitValue(const_cast<char*>(name), n, 1, 3 /* double */, const_cast<double*>(values), &matrix);
    amatPutMatrixD(&file, matrix, nullptr, rows, 2);
    std::fflush(d->log.normalStream);
}

void initValuePrintStructure(const InitValueProblem& p) {
    info("\nInitial value data structure:\n\n");
    info(formatC("  number of tuners           : %d\n  number of residue equations: %d\n  number of desired values   : "
                 "%d\n\n",
                 p.nTuner, p.nResidue, p.nDesired));
    const char* const* tn = p.tunerNames;
    const char* const* rn = p.residueNames;
    printMatrix("\n... Initial tuner values:\n", "tuner", p.tuner, p.nTuner, tn);
    printMatrix("\n... Magnitude of Tuners for optimization:\n", "tunerScale", p.tunerScale, p.nTuner, tn);
    printMatrix("\n... Tuner weights for optimization:\n", "tunerWeight", p.tunerWeight, p.nTuner, tn);
    printMatrix("\n... Desired tuner values for optimization:\n", "desiredTuner", p.tunerInitial, p.nTuner, tn);
    printMatrix("\n... Minimum tuner values for optimization:\n", "tunerMin", p.tunerMin, p.nTuner, tn);
    printMatrix("\n... Maximum tuner values for optimization:\n", "tunerMax", p.tunerMax, p.nTuner, tn);
    // This gathers the current values behind the addresses into a buffer of at least one double,
    // reading 0 for a missing address, so printMatrix gets contiguous values.
    auto current = [](double* const* addresses, int n) {
        std::string bytes(sizeof(double) * std::max(n, 1), '\0');
        double* v = reinterpret_cast<double*>(bytes.data());
        for (int i = 0; i < n; ++i) v[i] = addresses[i] ? *addresses[i] : 0.0;
        return bytes;
    };
    const std::string fixedNow = current(p.residueAddress, p.nResidue);
    printMatrix("\n... Initial values of FIXED explicit solvable variables (der(x), y):\n", "fixedOutputPointer",
                reinterpret_cast<const double*>(fixedNow.data()), p.nResidue, rn);
    printMatrix("\n... Magnitude of FIXED explicit solvable variables:\n", "residueScale", p.residueScale, p.nResidue,
                rn);
    printMatrix("\n... Required values of FIXED explicit solvable variables:\n", "fixedOutput", p.fixedOutput,
                p.nResidue, rn);
    printMatrix("\n... Initial residue values:\n", "residue", p.residue, p.nResidue, rn);
    const std::string desiredNow = current(p.desiredAddress, p.nDesired);
    printMatrix("\n... Initial values of DESIRED explicit solvable variables (der(x), y):\n", "desiredOutputPointer",
                reinterpret_cast<const double*>(desiredNow.data()), p.nDesired, nullptr);
    printMatrix("\n... Pre-defined values of DESIRED explicit solvable variables:\n", "desiredOutput",
                p.desiredOutput, p.nDesired, nullptr);
    printMatrix("\n... Magnitude of DESIRED explicit solvable variables for optimization:\n", "outputScale",
                p.outputScale, p.nDesired, nullptr);
    printMatrix("\n... Weights of DESIRED explicit solvable variables:\n", "outputWeight", p.outputWeight,
                p.nDesired, nullptr);
}

// The print option is read from the model. A failed read counts as 0, which turns all the optional
// output off.
int printWord() {
    int type = kPrintOption, value = 0, err = 0;
    blosii_(&type, &value, &err);
    return err == 0 ? value : 0;
}

// The solver uses reverse communication: while status stays positive it wants residues at p.tuner,
// so each round evaluates and calls again. After convergence the event check may start another
// pass from the post-event values. Success rests only on stop.
int initValueNonlinearSolve(InitValueProblem& p) {
    int n = p.nTuner;
    int lrw = krt::newtonRealWorkLength(n);
    double* rwork = static_cast<double*>(std::calloc(lrw, sizeof(double)));
    double* fjac = static_cast<double*>(std::calloc(static_cast<std::size_t>(n) * n + 1, sizeof(double)));
    int* iwork = static_cast<int*>(std::calloc(krt::newtonIntWorkLength(n), sizeof(int)));
    auto release = [&] {
        std::free(rwork);
        std::free(fjac);
        std::free(iwork);
    };
    if (!rwork || !fjac || !iwork) {
        release();
        error(formatC("Not enough memory to solve %d non-linear equations.\n", n));
        return 1;
    }
    const int word = printWord();
    const bool progress = word & (kPrintDetailed | kPrintProgress);
    p.tunerWidth = maxStringLength(p.tunerNames, p.nTuner);
    p.residueWidth = maxStringLength(p.residueNames, p.nResidue);
    int evaluations = 0, stop = 0;
    double tol = p.tolerance;
    std::vector<double> lastFinite(p.tuner, p.tuner + n);
    // Mode 2 and status -1 restart the solver on each pass. The crossings are captured first, so
    // the event check compares against the start of the pass.
    for (int pass = 0; pass < kMaxEventPasses; ++pass) {
        int mode = 2, status = -1;
        initValueCrossings(p);
        bool first = true;
        do {
            if (const int bad = firstNonFinite(p.tuner, n); bad >= 0) {
                release();
                return stopAtNonFinite(p, lastFinite, "tuner", p.tunerNames[bad], p.tuner[bad]);
            }
            // A failed first evaluation aborts. A later failure is passed to the solver by
            // offsetting status, leaving the residues of the last good point.
            if (initValueModelEval(0, p) != 0) {
                if (first) {
                    release();
                    return 1;
                }
                if (progress) info(formatC("\n... Communicating error to non-linear solver: %d\n", status));
                status += krt::kNewtonFailedOffset;
            } else {
                computeResidues(p);
                if (const int bad = firstNonFinite(p.residue, p.nResidue); bad >= 0) {
                    release();
                    return stopAtNonFinite(p, lastFinite, "residue", p.residueNames[bad], p.residue[bad]);
                }
                // lastFinite advances only after finite residues, so stopAtNonFinite always has a
                // point the model accepted.
                std::copy(p.tuner, p.tuner + n, lastFinite.begin());
            }
            if (evaluations == 0 && (word & kPrintStructure)) initValuePrintStructure(p);
            ++evaluations;
            // Evaluations made for a Jacobian column are not logged one by one.
            if (progress && status != krt::kNewtonJacobianColumn) {
                info(formatC("\n... model evaluation %d of initial value calculation:\n", evaluations));
                initValuePrintResult(0, p);
            }
            first = false;
            krt::newtonSolve_(&status, &mode, &n, p.tuner, p.residue, fjac, &tol, &tol, &stop, rwork, &lrw, iwork);
        } while (status > 0);
        int event = 0;
        if (initValueEventHandling(&event, p) != 0) {
            release();
            return 1;
        }
        computeResidues(p);
        if (!event) break;
    }
    release();
    const double norm = residueNorm(p);
    if (stop == krt::kNewtonConverged) {
        if (word & kPrintDetailed) {
            info("\nINITIAL VALUE PROBLEM SUCCESSFULLY SOLVED\n  Solution:\n");
            initValuePrintResult(0, p);
            info(formatC("  Number of model evaluations                      = %d\n  Norm of residue vector (should "
                           "be close to zero) = %e\n",
                           evaluations, norm));
        } else {
            info(formatC("... initial value problem successfully solved with %d model evaluations\n", evaluations));
        }
        return 0;
    }
    info("\n... Solution to initial value problem found so far (before error occured):\n");
    initValuePrintResult(0, p);
    std::string text = formatC("SOLUTION TO INITIAL VALUE PROBLEM NOT FOUND\n   Number of model evaluations        "
                               "              = %d\n   Norm of residue vector (should be close to zero) = %e\n",
                               evaluations, norm);
    // Too many calls, no improvement and no progress return -1, so the caller moves on to
    // optimisation. Improper input and unknown codes return 1.
    int result = kIterationLimitReached;
    switch (stop) {
    case krt::kNewtonImproperInput:
        text += "Improper input parameters (wrong initialization).\n";
        result = 1;
        break;
    case krt::kNewtonTooManyCalls:
        text += formatC("Number of calls to nonlinear equation solver has reached or exceeded\nthe maximum allowed "
                        "number of function calls = %d\n",
                        evaluations);
        break;
    case krt::kNewtonNoImprovement:
        text += formatC("The tolerance of %e is too small. No further improvement\nin the approximate solution is "
                        "possible.\n",
                        p.tolerance);
        break;
    case krt::kNewtonNoJacobianProgress: text += "Iteration is not making good progress.\n"; break;
    default:
        text += formatC("Internal error (argument info=%d of solver is wrong)\n", stop);
        result = 1;
        break;
    }
    error(text);
    return result;
}

// Maps a tuner with a finite range to [-1, 1] and back.
bool ranged(const InitValueProblem& p, int i) {
    return p.tunerMin[i] < p.tunerMax[i] && std::fabs(p.tunerMax[i]) < kUnbounded && p.tunerMin[i] > -kUnbounded;
}

// This talks to RPMMOS by reverse communication over m equality residues plus one objective in
// residue[m]. The objective is the weighted squared deviation of the tuners from their entry
// values and of the desired outputs from their targets. iw carries the function kinds after the
// optimiser's own ints.
int initValueOptimize(InitValueProblem& p) {
    KorvaneThreadData* d = korvaneGetThreadData();
    const int m = p.nResidue, n = p.nTuner, functions = m + 1;
    const long doubles = krt::sqpDoubleWorkLength(functions, n);
    const long ints = krt::sqpIntWorkLength(functions, n);
    double* w = static_cast<double*>(std::calloc(doubles, sizeof(double)));
    int* iw = static_cast<int*>(std::calloc(ints + functions, sizeof(int)));
    if (!w || !iw) {
        std::free(w);
        std::free(iw);
        error(formatC("Not enough memory for %ld double and %d int values\nfor initial value problem (optimization "
                      "with %d tuners)\n",
                      doubles, 2 * n + 3 * functions + 2, n));
        return 1;
    }
    int* kinds = iw + ints;
    for (int j = 0; j < m; ++j) kinds[j] = krt::kSqpEquality;
    kinds[m] = krt::kSqpObjective;
    // Bounds only for the tuners that are mapped to [-1, 1]: a range too wide
    // to map is no bound, rather than [-1, 1] in the tuner's own units.
    for (int i = 0; i < n; ++i) {
        const bool bounded = ranged(p, i);
        p.lower[i] = bounded ? -1.0 : -kOptimiserNoBound;
        p.upper[i] = bounded ? 1.0 : kOptimiserNoBound;
        p.scaling[i] = 1.0;
    }
    p.tunerWidth = maxStringLength(p.tunerNames, p.nTuner);
    p.residueWidth = maxStringLength(p.residueNames, p.nResidue);

    int evaluations = 0, iterations = 0, errorNumber = 0, word = 0;
    bool progress = false;
    std::vector<double> lastFinite(p.tuner, p.tuner + n);
    const auto stopHere = [&](const char* what, const char* entryName, double value) {
        std::free(w);
        std::free(iw);
        return stopAtNonFinite(p, lastFinite, what, entryName, value);
    };
    for (int pass = 0; pass < kMaxEventPasses; ++pass) {
        initValueCrossings(p);
        word = printWord();
        progress = word & (kPrintDetailed | kPrintProgress);
        iterations = kOptimiserIterations;
        d->optimiserErrorCode = 0;
        errorNumber = 0;
        int mode = krt::kSqpStart;
        const double acc = p.tolerance, stepFactor = 0.0;
        const int gradientMode = 1, printFlag = 1;
        for (;;) {
            if (initValueModelEval(0, p) == 0) {
                computeResidues(p);
                double criterion = 0.0;
                for (int i = 0; i < n; ++i) {
                    const double dev = deviation(p.tuner[i], p.tunerInitial[i], p.tunerScale[i]);
                    criterion += p.tunerWeight[i] * dev * dev;
                }
                for (int i = 0; i < p.nDesired; ++i) {
                    const double v = p.desiredAddress[i] ? *p.desiredAddress[i] : 0.0;
                    const double dev = deviation(v, p.desiredOutput[i], p.outputScale[i]);
                    criterion += p.outputWeight[i] * dev * dev;
                }
                p.residue[m] = criterion;
                if (const int bad = firstNonFinite(p.residue, m + 1); bad >= 0)
                    return stopHere(bad < m ? "residue" : "value of the", bad < m ? p.residueNames[bad] : "criterion",
                                    p.residue[bad]);
                std::copy(p.tuner, p.tuner + n, lastFinite.begin());
            } else {
                if (progress) info(formatC("\n... Communicating error to optimizer: %d\n", evaluations));
                for (int j = 0; j < m; ++j) p.residue[j] = 0.0;
                p.residue[m] = kFailedCriterion;
            }
            // The loop always ends just after an evaluation, once the optimiser has passed its
            // difference phase or the iteration limit was hit. The reported residues and criterion
            // therefore belong to the last tuners.
            if (mode > krt::kSqpDifference || errorNumber == kIterationLimitReached) break;
            if (evaluations == 0 && (word & kPrintStructure)) initValuePrintStructure(p);
            if (evaluations == 1 && progress) {
                info("\n... initial call of optimizer for initial value calculation\n");
                initValuePrintResult(1, p);
            }
            if (mode == krt::kSqpNewIteration && progress) {
                info(formatC("\n... iteration %d of initial value calculation\n", iterations));
                initValuePrintResult(1, p);
            }
            // The equality residues are passed shifted by +1. A break on an optimiser error after
            // this point leaves them shifted, and the shift is undone after the loop.
            for (int j = 0; j < m; ++j) p.residue[j] += 1.0;
            // For example, with min 0 and max 10 the value 5 goes to 0 and 10 to 1. After the
            // call, (10·1 + 0 + 10) / 2 brings 1 back to 10.
            for (int i = 0; i < n; ++i)
                if (ranged(p, i))
                    p.tuner[i] = (2.0 * p.tuner[i] - p.tunerMin[i] - p.tunerMax[i]) / (p.tunerMax[i] - p.tunerMin[i]);
            krt::RPMMOS(p.tuner, &n, p.residue, &functions, kinds, &acc, &iterations, &stepFactor, p.scaling, p.lower,
                        p.upper, &gradientMode, &printFlag, &mode, w, iw);
            for (int i = 0; i < n; ++i)
                if (ranged(p, i))
                    p.tuner[i] = ((p.tunerMax[i] - p.tunerMin[i]) * p.tuner[i] + p.tunerMin[i] + p.tunerMax[i]) / 2.0;
            ++evaluations;
            if (const int bad = firstNonFinite(p.tuner, n); bad >= 0)
                return stopHere("tuner", p.tunerNames[bad], p.tuner[bad]);
            // Both limit codes are folded into -1. The loop then runs one more evaluation and
            // stops at the mode check instead of breaking at once.
            errorNumber = d->optimiserErrorCode;
            if (errorNumber == krt::kSqpIterationLimit || errorNumber == krt::kSqpNnlsIterations)
                errorNumber = kIterationLimitReached;
            else if (errorNumber > 0)
                break;
        }
        int event = 0;
        // A positive optimiser error skips the event check, so no further pass is started.
        if (errorNumber > 0) break;
        if (initValueEventHandling(&event, p) != 0) {
            std::free(w);
            std::free(iw);
            return 1;
        }
        if (!event) break;
    }
    std::free(w);
    std::free(iw);
    // Only the break on an optimiser error leaves the +1 shift in place, so only that case
    // subtracts it.
    if (errorNumber > 0)
        for (int j = 0; j < m; ++j) p.residue[j] -= 1.0;
    const double norm = residueNorm(p);
    const std::string figures = formatC("  Number of iterations for optimization            = %d\n  Number of model "
                                        "evaluations                      = %d\n  Value of scaled criteria          "
                                        "               = %e\n  Norm of scaled residue vector (should be near 0) = %e\n",
                                        iterations, evaluations, p.residue[m], norm);
    if (errorNumber != 0) {
        info("\n... Solution to initial value problem found so far (before error occured):\n");
        initValuePrintResult(1, p);
        std::string text = "SOLUTION TO INITIAL VALUE PROBLEM NOT FOUND\n" + figures;
        switch (errorNumber) {
        case kIterationLimitReached:
            text += formatC("  Number of iterations (=%d) exceeded maximum number of iterations.\n", iterations);
            break;
        case krt::kSqpIncompatible:
            text += "  Initial value problem not well-defined\n  (equality constraints are incompatible)\n";
            break;
        case krt::kSqpSingularEqualities:
            text += "  Initial value problem not well-defined (residue equations singular)\n";
            break;
        case krt::kSqpNoDescent: text += "  Positive directional derivative\n"; break;
        case krt::kSqpZeroCurvature: text += "  Division by zero in LDL update\n"; break;
        default: error(amatErrorFunction()); break;
        }
        error(text);
        // The iteration limit keeps -1, so the caller still writes the tuners back. Every other
        // error returns 1.
        return errorNumber == kIterationLimitReached ? kIterationLimitReached : 1;
    }
    if (word & kPrintDetailed) {
        info("\nINITIAL VALUE PROBLEM SUCCESSFULLY SOLVED\n  Solution:\n");
        initValuePrintResult(1, p);
        info(figures + "\n");
    } else {
        info(formatC("... initial value problem successfully solved\n    (%d iterations, %d model evaluations)\n",
                     iterations, evaluations));
    }
    return 0;
}

}  // namespace

namespace krt {

// This checks the ranges, counts the roles, chooses the action, builds the problem in entry order
// and runs it. It then writes the tuners back and, unless embedded, returns the model values into
// the entries. A positive result means failure and -1 means the iteration limit.
int initialValueCalculation(InputRecord* r, int defaultWeights, int embedded) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!r || !d) return 1;
    std::int32_t* basicI = d->basic.basicI;
    if (d->settings.lw && d->settings.lres && basicI) basicI[7] = 1;
    // Since max(X, ni) is never below ni, this reduces to ni when entries exist and 0 otherwise.
    const int examined = std::min(std::max(r->np + 2 * r->nx + r->nu + r->ny + r->nw, r->ni), r->entries ? r->ni : 0);
    const auto name = [r](int i) { return r->names && r->names[i] ? r->names[i] : ""; };

    // A value moved into its range is moved in the model as well, so that the
    // calculation and the run start from it.
    const Vectors before = modelVectors(d);
    // These are running indices per category: the k-th entry of a category maps to element k of
    // that category's vector.
    int rangeCounts[7] = {};
    for (int i = 0; i < examined; ++i) {
        InitialValueEntry& e = r->entries[i];
        // An entry with a category outside 1..6 gets index 0, and element finds nothing for it.
        const int n = (e.category >= kParameter && e.category <= kAuxiliary) ? rangeCounts[e.category]++ : 0;
        // An entry with no range (min not below max) or with its value inside the range is left
        // alone.
        if (!(e.min < e.max) || (e.value >= e.min && e.value <= e.max)) continue;
        error(formatC("Initial value %s = %e is not in the\ndefined range %e ... %e\n", name(i), e.value, e.min,
                      e.max));
        if (e.kind == KRT_IV_CONTINUE) {
            error("Ignoring the range for continue simulation.\n");
            continue;
        }
        const double bound = e.value < e.min ? e.min : e.max;
        // Only a near miss is snapped to the bound. For example, with range 0..1 and scale 1, the
        // value 1.00005 moves to 1, while 1.01 fails the calculation.
        if (std::fabs(e.value - bound) >= 1e-4 * scaleOf(e)) return 1;
        e.value = bound;
        if (double* p = element(before, e.category, n)) *p = bound;
        error("Moving into range.\n");
    }

    InitValueProblem p;
    bool continuing = false;
    for (int i = 0; i < examined; ++i) {
        const InitialValueEntry& e = r->entries[i];
        // A single CONTINUE entry in any category makes the whole calculation start from the known
        // values, with no solver. The entries are still copied and evaluated below.
        if (e.category >= kParameter && e.category <= kAuxiliary && e.kind == KRT_IV_CONTINUE) continuing = true;
        switch (roleOf(e)) {
        case kTuner: ++p.nTuner; break;
        case kResidue: ++p.nResidue; break;
        case kDesired: ++p.nDesired; break;
        default: break;
        }
    }
    if (continuing && basicI) basicI[10] = 1;
    p.tolerance = r->experiment.Tolerance;

    if (continuing) {
        info("... starting from known values.\n");
    } else if (p.nTuner > 0 || p.nResidue > 0) {
        if (d->simControl.modelKind == krt::kModelDae) {
            error("Presently, initial value calculation via optimization or solution\nof a non-linear equation is "
                  "only possible for ODEs. Since the \nmodel is no ODE, the initial value calculation is stopped\n");
            return 1;
        }
        // For example, 2 tuners and 2 fixed values use the Newton solver and 3 and 2 use the
        // optimiser. With 1 and 2 the problem is refused, and with none of either only the start
        // point is evaluated.
        if (p.nTuner == p.nResidue) {
            p.action = kNonlinearSolver;
            if (p.nDesired > 0)
                info(formatC("... solving initial value problem with non-linear equation solver\n    (%d non-linear "
                             "equations, tolerance=%e,\n     %d desired values are ignored).\n",
                             p.nTuner, p.tolerance, p.nDesired));
            else
                info(formatC("... solving initial value problem with non-linear equation solver\n    (%d non-linear "
                             "equations, tolerance=%e).\n",
                             p.nTuner, p.tolerance));
        } else if (p.nTuner < p.nResidue) {
            error(formatC("Initial value problem is not well-defined:\n   Number of free or desired\n       states, "
                          "parameters and inputs     = %d (nTuner)\n   Number of fixed state derivatives,\n       "
                          "outputs and auxiliary variables   = %d (nResidue)\n\nOne of the following relations must "
                          "hold:\n   - nTuner=0 and nResidue=0 (is directly solved)\n   - nTuner=nResidue (is solved "
                          "by non-linear equation solver)\n   - nTuner>nResidue (is solved by optimization)\n\nIf "
                          "e.g., nTuner < nResidue, the problem is overconstrained.\n",
                          p.nTuner, p.nResidue));
            return 1;
        } else {
            p.action = kOptimisation;
            info(formatC("... solving initial value problem via optimization with\n    %d tuners and %d equality "
                         "constraints (tolerance=%e).\n",
                         p.nTuner, p.nResidue, p.tolerance));
        }
    }

    // From here on the problem's arrays exist; every way out frees them.
    struct Guard {
        InitValueProblem& p;
        ~Guard() { initValueProblemFree(p); }
    } guard{p};
    const int nTuner = p.nTuner, nResidue = p.nResidue, nDesired = p.nDesired;
    // The crossing buffer is sized from nzMax, with a negative value treated as 0. The event
    // checks copy at most this many crossing values.
    if (!initValueProblemInit(p, std::max(d->simControl.nzMax, 0))) {
        error("Not enough memory for initial value calculation.\n");
        return 1;
    }
    p.nTuner = nTuner;
    p.nResidue = nResidue;
    p.nDesired = nDesired;

    // Outputs and auxiliaries, and inputs when embedded, are written to both the live and the
    // saved copies, so the model-call layer starts from the same values.
    Vectors m = modelVectors(d);
    // Outputs and auxiliaries start from their entries; inputs too when embedded.
    {
        int counts[7] = {};
        for (int i = 0; i < examined; ++i) {
            const InitialValueEntry& e = r->entries[i];
            const int k = e.category;
            if (k < kParameter || k > kAuxiliary) continue;
            const int n = counts[k]++;
            if (k == kOutput || k == kAuxiliary || (k == kInput && embedded)) {
                if (double* q = element(m, k, n)) *q = e.value;
                if (double* q = element(m, k, n, true)) *q = e.value;
            }
        }
    }

    int err = 0;
    // The dimension check comes before the problem's addresses are taken. The vectors are fetched
    // again afterwards, so no pointer from before the check is stored.
    integratorDimensionCheck(&err);
    if (err != 0) return 1;
    m = modelVectors(d);

    // The problem in entry order.
    {
        // The counting repeats the range pass, so each entry reaches the same element. The bounds
        // checks stop a mismatch with the earlier role count before it writes past the arrays.
        int counts[7] = {};
        int iTuner = 0, iResidue = 0, iDesired = 0;
        for (int i = 0; i < examined; ++i) {
            const InitialValueEntry& e = r->entries[i];
            const int k = e.category;
            if (k < kParameter || k > kAuxiliary) continue;
            const int n = counts[k]++;
            switch (roleOf(e)) {
            case kContinueCopy:
                if (double* q = element(m, k, n)) *q = e.value;
                if (double* q = element(m, k, n, true)) *q = e.value;
                break;
            case kTuner:
                if (iTuner >= nTuner) {
                    error(formatC("internal error: iTuner (=%d) > nTuner (=%d)\n", iTuner + 1, nTuner));
                    return 1;
                }
                p.tunerNames[iTuner] = name(i);
                p.tunerAddress[iTuner] = element(m, k, n);
                p.tuner[iTuner] = p.tunerInitial[iTuner] = e.value;
                p.tunerWeight[iTuner] = e.weight;
                p.tunerMin[iTuner] = e.min;
                p.tunerMax[iTuner] = e.max;
                p.tunerScale[iTuner] = scaleOf(e);
                ++iTuner;
                break;
            case kResidue:
                if (iResidue >= nResidue) {
                    error(formatC("internal error: iResidue (=%d) > nResidue (=%d)\n", iResidue + 1, nResidue));
                    return 1;
                }
                p.residueNames[iResidue] = name(i);
                p.residueAddress[iResidue] = element(m, k, n);
                p.fixedOutput[iResidue] = e.value;
                p.residueScale[iResidue] = scaleOf(e);
                ++iResidue;
                break;
            case kDesired:
                if (iDesired >= nDesired) {
                    error(formatC("internal error: iDesired (=%d) > nDesired (=%d)\n", iDesired + 1, nDesired));
                    return 1;
                }
                p.desiredAddress[iDesired] = element(m, k, n);
                p.desiredOutput[iDesired] = e.value;
                p.outputWeight[iDesired] = e.weight;
                p.outputScale[iDesired] = scaleOf(e);
                ++iDesired;
                break;
            case kNone: break;
            }
        }
        if (iTuner != nTuner || iResidue != nResidue || iDesired != nDesired) {
            error(formatC("internal error: one of iTuner (=%d), nTuner (=%d),\niResidue (=%d), nResidue (=%d),\n"
                          "iDesired (=%d), nDesired (=%d) is wrong.\n",
                          iTuner, nTuner, iResidue, nResidue, iDesired, nDesired));
            return 1;
        }
    }

    // The model's current values are where the solvers start.
    for (int i = 0; i < nTuner; ++i)
        if (p.tunerAddress[i]) p.tuner[i] = *p.tunerAddress[i];

    int result = 0;
    switch (p.action) {
    case kEvaluateOnly:
        // With neither tuners nor residues, or when continuing, the model is only evaluated once
        // at the start point.
        if (initValueModelEval(1, p) != 0) return 1;
        break;
    case kNonlinearSolver:
        result = initValueNonlinearSolve(p);
        // Any non-zero Newton result, the iteration limit included, falls back to the optimiser.
        // Only a positive result from that fails.
        if (result != 0) {
            error("NON LINEAR SOLVER FAILED TRYING OPTIMIZATION ROUTINE\n");
            result = initValueOptimize(p);
        }
        if (result > 0) return 1;
        break;
    case kOptimisation:
        result = initValueOptimize(p);
        if (result > 0) return 1;
        break;
    default: error(formatC("internal error: wrong action (=%d)\n", p.action)); return 1;
    }
    for (int i = 0; i < nTuner; ++i)
        if (p.tunerAddress[i]) *p.tunerAddress[i] = p.tuner[i];

    krt::ControlState& c = d->simControl;
    // Outside an embedded run the entries take the model's final values, and states pass their
    // scale to xScale. With defaultWeights, every entry whose kind differs from the default gets
    // that kind and a weight of 0: FIXED for tunable categories, FREE for the rest.
    if (!embedded) {
        int counts[7] = {};
        for (int i = 0; i < examined; ++i) {
            InitialValueEntry& e = r->entries[i];
            const int k = e.category;
            if (k < kParameter || k > kAuxiliary) continue;
            const int n = counts[k]++;
            if (const double* q = element(m, k, n)) e.value = *q;
            if (k == kState && c.xScale && n < c.nxMax) c.xScale[n] = scaleOf(e);
            if (defaultWeights) {
                const int defaultKind = tunable(k) ? KRT_IV_FIXED : KRT_IV_FREE;
                if (e.kind != defaultKind) {
                    e.kind = static_cast<std::uint8_t>(defaultKind);
                    e.weight = 0.0;
                }
            }
        }
    }
    // A calculated value outside its range only produces a warning and does not change the result.
    if (p.action != kEvaluateOnly)
        for (int i = 0; i < examined; ++i) {
            const InitialValueEntry& e = r->entries[i];
            if (e.min < e.max && (e.value < e.min || e.value > e.max))
                warning(formatC("Calculated value %s = %e is not in the\nrequired range %e ... %e\n", name(i), e.value,
                                e.min, e.max));
        }
    return result;
}

// With embedded 0, inputs are not taken from the entries, and the entries receive the calculated
// values afterwards.
int initialValueCalculationStandalone(InputRecord* record, int defaultWeights) {
    return initialValueCalculation(record, defaultWeights, 0);
}

}  // namespace krt
