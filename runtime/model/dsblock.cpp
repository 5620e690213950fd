// DSblock request protocol and model callbacks.
#include "runtime/model/dsblock.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/base/error_tables.hpp"
#include "runtime/base/fixed_strings.hpp"
#include "runtime/base/interrupt.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/protocol_codes.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/impulses.hpp"
#include "runtime/model/work_storage.hpp"

namespace {

UpdateParametersCallback g_updateParameters = nullptr;

// Stored in basic D word 2 before start and event requests; a value still this large afterwards
// means the model announced no time event, and it is also what callers get when the word is not
// registered.
constexpr double kNoTimeEvent = 1e37;
// Result of a start-point request in which an impulse function found a
// violated precondition (the texts have been reported).
constexpr int kImpulseFailure = 1;

// DIM(12..16): the HDAE group counts NF1..NF5.
constexpr int kDimHdaeFirst = 11;
// slicesOf adds up this many HDAE group counts; dsblockDerivatives instead reads
// dim[kDimHdaeFirst] as a split count, and only for the DAE form.
constexpr int kHdaeGroups = 5;

// The work vectors of the current instance as the model sees them; an HDAE
// model's f holds its NF1 + .. + NF5 equation values.
struct Slices {
    // Each pointer stays null when the model's length for that vector is zero (or, for y..basicD,
    // when f is null), so users check before copying.
    double* dp = nullptr;
    int* ip = nullptr;
    int* lp = nullptr;
    double* f = nullptr;
    double* y = nullptr;
    double* w = nullptr;
    double* z = nullptr;
    double* basicD = nullptr;
    int* iuser = nullptr;
    int* basicI = nullptr;
    void* strpar = nullptr;
    // Taken from iuser[0..3]; all stay 0 when the model has no iuser vector, which makes every
    // copy below a no-op.
    int nx = 0, ny = 0, nw = 0, nz = 0;
    int nf = 0;  // length of f: nx, or the HDAE total NF1 + .. + NF5 when larger
};

// Rebuilt from the thread's work storage at every request rather than cached. F is one block laid
// out as f, y, w, z, then basicD. Example: nx 3, HDAE groups 2+2+0+0+0 = 4, ny 2, nw 1, nz 2 gives
// nf 4, y = f+4, w = f+6, z = f+7, basicD = f+9.
Slices slicesOf(KorvaneThreadData* d) {
    Slices s;
    krt::ModelInterfaceState& m = d->model;
    if (m.lengthDp > 0) s.dp = krt::workDoubles(d, m.slots.dp);
    if (m.lengthIp > 0) s.ip = krt::workInts(d, m.slots.ip);
    if (m.lengthLp > 0) s.lp = krt::workInts(d, m.slots.lp);
    if (m.lengthF > 0) s.f = krt::workDoubles(d, m.slots.f);
    if (m.lengthIuser > 0) s.iuser = krt::workInts(d, m.slots.iuser);
    if (m.lengthStrpar > 0) s.strpar = d->basic.stringParameters;
    if (s.iuser) {
        s.nx = s.iuser[0];
        s.ny = s.iuser[1];
        s.nw = s.iuser[2];
        s.nz = s.iuser[3];
        s.basicI = s.iuser + 4;
    }
    s.nf = s.nx;
    // nf is the larger of nx and the group total, so y always starts past both the derivatives and
    // any HDAE constraint values.
    if (m.daeForm == krt::kModelHdae) {
        int total = 0;
        for (int k = 0; k < kHdaeGroups; ++k) total += m.hdaeCounts[k];
        if (total > s.nf) s.nf = total;
    }
    if (s.f) {
        s.y = s.f + s.nf;
        s.w = s.y + s.ny;
        s.z = s.w + s.nw;
        s.basicD = s.z + s.nz;
    }
    return s;
}

// Words of the model's basic records (as registered; null before that).
double* basicDWord(KorvaneThreadData* d, int word) {
    // Word 2 of the D record carries the next time event between the model and the requests;
    // callers test for null because the record may not be registered yet.
    return d->basic.basicD ? static_cast<double*>(d->basic.basicD) + word : nullptr;
}
int basicIWord(KorvaneThreadData* d, int word) { return d->basic.basicI ? d->basic.basicI[word] : 0; }
void setBasicIWord(KorvaneThreadData* d, int word, int value) {
    if (d->basic.basicI) d->basic.basicI[word] = value;
}

// Skips empty counts, null ends and copies onto themselves; memmove keeps overlapping ranges
// correct.
void copyValues(double* to, const double* from, int n) {
    if (n > 0 && to && from && to != from) std::memmove(to, from, static_cast<std::size_t>(n) * sizeof(double));
}

// Calls dsblock_; -1 when the model has none.
int callDsblock(KorvaneThreadData* d, int opcode, int* level, double* time, double* x, double* xd, double* u,
                int* result) {
    // The only place dsblock_ is invoked; the slices are taken afresh so the model gets the
    // current instance's vectors, and level and result are passed through for the model to update.
    auto fn = reinterpret_cast<DsblockFunction>(d->interface.dsblock);
    if (!fn) {
        krt::KorvaneMessageError("Failed to initialize dsblock_");
        return -1;
    }
    Slices s = slicesOf(d);
    fn(&opcode, level, time, x, xd, u, s.dp, s.ip, s.lp, s.f, s.y, s.w, s.z, s.basicD, s.basicI, s.strpar,
       result);
    return 0;
}

// Block check of every entry with a block number.
bool blockExists(int* block, int* result) {
    *result = 0;
    // Only block 1 exists; any other number is reported through dserru_ with the block number, and
    // the request fails with result 999.
    if (*block == 1) return true;
    int kind = 2, number = 1010;
    int ints[2] = {*block, 1};
    double value = 0.0;
    char blank[1] = {' '};
    krt::dserru_(&kind, &number, &value, ints, blank, 1);
    *result = 999;
    return false;
}

// Every public request ends with this poll, after the model has returned.
void interruptPoll() { krt::noInterrupt(-1, 0, 0, 0); }

void stopCheck(KorvaneThreadData* d, int* info) {
    int word = basicIWord(d, 6);
    if (d->interface.stopQuery) word = (word != 0 || d->interface.stopQuery() != 0) ? 1 : 0;
    if (d->model.stopHook) word = (word != 0 || d->model.stopHook(d) != 0) ? 1 : 0;
    info[2] = word;
    setBasicIWord(d, 6, 0);
}

}  // namespace

namespace krt {

// Level 0 forces the model to evaluate; the result code goes to *result and the F pointer is read
// again afterwards.
double* evaluateDerivativesInF(double* time, double* x, double* xd, double* u, int* result) {
    KorvaneThreadData* d = korvaneGetThreadData();
    int level = 0;
    callDsblock(d, kRequestDerivatives, &level, time, x, xd, u, result);
    return slicesOf(d).f;
}

double* blockFVector() { return slicesOf(korvaneGetThreadData()).f; }

}  // namespace krt

namespace krt {

// Returns 0 both on success and when the block is missing (result 999); -1 only when the
// description entry is absent. info[1] is set to 1 before the model sees info.
int dsblockDescribe(int* block, int* iopt, int* info, int* sig, int* dim, double* time, double* x, double* xd,
                    int* result) {
    if (!blockExists(block, result)) return 0;
    KorvaneThreadData* d = korvaneGetThreadData();
    info[1] = 1;
    auto fn = reinterpret_cast<DsblockbFunction>(d->interface.dsblockb);
    if (!fn) {
        krt::KorvaneMessageError("Failed to initialize dsblockb_");
        return -1;
    }
    Slices s = slicesOf(d);
    fn(iopt, info, sig, dim, time, x, xd, s.dp, s.ip, s.lp, s.f, s.iuser, s.strpar, result);
    return 0;
}

// Order matters: the time-event word is reset and the model time stored before the impulse request
// opens; xd is copied into the first nx entries of F before the start request at level -1.
void dsblockStart(int* block, double* time, double* x, double* xd, double* u, int* crossingTypes,
                  double* nextTimeEvent, int* /*dims*/, int* result) {
    if (!blockExists(block, result)) return;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (double* w = basicDWord(d, 2)) *w = kNoTimeEvent;
    d->basic.modelTime = *time;
    krt::impulseRequestBegin();
    interruptPoll();
    Slices s = slicesOf(d);
    copyValues(s.f, xd, s.nx);
    int level = -1;
    callDsblock(d, krt::kRequestStart, &level, time, x, xd, u, result);
    const int code = *result;
    if (code == krt::kResultRepeat || krt::isEventResult(code)) {
        *result = 0;
    } else if (code == krt::kResultTerminate) {
        if (basicIWord(d, 10) != 0) {
            KorvaneMessageKorvane("Ignoring terminate at starting point and continuing simulating.");
            *result = 0;
        } else {
            KorvaneMessageKorvane("Error: Terminate command at starting point.");
        }
    } else if (code != 0) {
        KorvaneMessageKorvane("Error: Integrator failed to start model.");
    }
    if (nextTimeEvent) {
        double* w = basicDWord(d, 2);
        nextTimeEvent[0] = w ? *w : kNoTimeEvent;
    }
    // Crossing functions come in pairs typed 1 and -1. With nz = 5 only entries 0..3 are written;
    // entry 4 keeps its prior value.
    if (crossingTypes) {
        for (int k = 0; k < s.nz / 2; ++k) {
            crossingTypes[2 * k] = 1;
            crossingTypes[2 * k + 1] = -1;
        }
    }
    // Impulses run after the start request whatever its result; a precondition failure found by
    // any impulse function overrides the result with kImpulseFailure.
    if (d->impulses.impulseCount != 0) krt::handleImpulses(time, x, xd, u, result, 1);
    if (krt::impulseRequestEnd()) *result = kImpulseFailure;
    interruptPoll();
}

// info[0] is the level already evaluated and is passed as the model's level, so the model can
// raise it; at level 1 or above y is only copied from F.
void dsblockOutputs(int* block, int* info, double* time, double* x, double* xd, double* u, double* y,
                    int* result) {
    if (!blockExists(block, result)) return;
    KorvaneThreadData* d = korvaneGetThreadData();
    Slices s = slicesOf(d);
    if (s.ny > 0) {
        if (info[0] < 1) callDsblock(d, krt::kRequestOutputs, &info[0], time, x, xd, u, result);
        copyValues(y, s.y, s.ny);
    }
    interruptPoll();
}

void dsblockDerivatives(int* block, int* info, double* time, double* x, double* xd, double* u, double* out,
                        int* result) {
    if (!blockExists(block, result)) return;
    KorvaneThreadData* d = korvaneGetThreadData();
    // A nonzero info[2] makes the call a stop query: no evaluation, and info[2] is rewritten with
    // the stop state.
    if (info[2] != 0) {
        stopCheck(d, info);
        return;
    }
    Slices s = slicesOf(d);
    // Without states nothing is evaluated; out[0] is zeroed only when crossing functions exist.
    if (s.nx <= 0) {
        if (s.nz > 0 && out) out[0] = 0.0;
    } else {
        if (info[0] < 2) callDsblock(d, krt::kRequestDerivatives, &info[0], time, x, xd, u, result);
        if (s.f && out) {
            int split = 0;
            // For the DAE form the first dim[11] entries are residuals f - xd, the rest plain F
            // values; the split is clamped to 0..nx. Example: nx 4, dim[11] 2 gives f0-xd0,
            // f1-xd1, f2, f3.
            if (d->model.daeForm == krt::kModelDae) {
                split = d->model.dim[kDimHdaeFirst];
                if (split < 0) split = 0;
                if (split > s.nx) split = s.nx;
            }
            for (int i = 0; i < split; ++i) out[i] = s.f[i] - xd[i];
            for (int i = split; i < s.nx; ++i) out[i] = s.f[i];
        }
    }
    interruptPoll();
}

// Copies F entries nx..nf-1 to the start of out. Example: nx 3, nf 5 writes out[0] = f[3], out[1]
// = f[4] and returns 2. Returns 0 with no thread data, no F, or no extra groups.
int dsblockHdaeConstraints(double* out) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    const Slices s = slicesOf(d);
    if (!s.f || s.nf <= s.nx) return 0;
    for (int i = s.nx; i < s.nf; ++i) out[i - s.nx] = s.f[i];
    return s.nf - s.nx;
}

void dsblockCrossings(int* block, int* info, double* time, double* x, double* xd, double* u, double* z,
                      int* result) {
    if (!blockExists(block, result)) return;
    KorvaneThreadData* d = korvaneGetThreadData();
    Slices s = slicesOf(d);
    if (!(s.nz <= 0 && basicIWord(d, 5) == 0)) {
        if (info[0] < 4) callDsblock(d, krt::kRequestCrossings, &info[0], time, x, xd, u, result);
        copyValues(z, s.z, s.nz);
    }
    interruptPoll();
}

// No level check here: the output-point request always runs. The atOutputPoint callback replaces
// the result only after a clean evaluation with logging on; the hook runs last, sees that final
// result, and may change it.
void dsblockOutputPoint(int* block, int* level, double* time, double* x, double* xd, double* u, double* w,
                        int* result) {
    if (!blockExists(block, result)) return;
    KorvaneThreadData* d = korvaneGetThreadData();
    callDsblock(d, krt::kRequestOutputPoint, level, time, x, xd, u, result);
    Slices s = slicesOf(d);
    copyValues(w, s.w, s.nw);
    if (*result == 0 && d->noLog == 0 && d->model.control.atOutputPoint) *result = d->model.control.atOutputPoint(time);
    if (d->model.outputPointHook) d->model.outputPointHook(d, time, x, xd, u, s.dp, s.y, s.w, s.z, result);
    interruptPoll();
}


// Only flag 1 evaluates the terminal request and copies y; other flags just poll.
void dsblockTerminal(int* block, int* flag, double* time, double* x, double* xd, double* u, double* y,
                     int* result) {
    if (!blockExists(block, result)) return;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (*flag == 1) {
        int level = 0;
        callDsblock(d, krt::kRequestTerminal, &level, time, x, xd, u, result);
        Slices s = slicesOf(d);
        copyValues(y, s.y, s.ny);
    }
    interruptPoll();
}

namespace {

// Registers the Jacobian storage with the model, calls it, withdraws the
// registration. Dense when values is null.
int jacobianRequest(KorvaneThreadData* d, double* time, double* x, double* xd, double* u, double* a, int nx,
                    double* b, int nu, double* c, int ny, double* dd, double* values, int* first, int* second,
                    int count, bool sparse, int* result) {
    // Two routes: interface version 11 or later with a seed callback, or versions 6..10 by writing
    // the interface's cells directly. The dense cell route carries only A, so it needs b, c and d
    // null.
    const InterfaceBlock& ib = d->interface;
    auto seed = reinterpret_cast<SeedRegistrationFunction>(ib.seedRegistration);
    auto** matrixCell = static_cast<double**>(ib.seedSlot1);
    auto* countCell = static_cast<int*>(ib.seedSlot2);
    auto** valuesCell = static_cast<double**>(ib.seedSlot3);
    auto** firstCell = static_cast<int**>(ib.seedSlot4);
    auto** secondCell = static_cast<int**>(ib.seedSlot5);
    auto* sparseCountCell = static_cast<int*>(ib.seedSlot6);
    // The callback route wins whenever it is available; the cell route is a fallback for older
    // interfaces.
    const bool viaCallback = ib.version >= 11 && seed;
    const bool viaCells = !viaCallback && ib.version >= 6 && ib.version <= 10 &&
                          (sparse ? (matrixCell && valuesCell && firstCell && secondCell && sparseCountCell)
                                  : (!b && !c && !dd && matrixCell && countCell && valuesCell));
    // With neither route the request fails with result -1 and returns 1 without calling the model.
    if (!viaCallback && !viaCells) {
        *result = -1;
        interruptPoll();
        return 1;
    }
    if (viaCallback) {
        if (sparse)
            seed(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, values, first, second, count);
        else
            seed(0, a, b, c, dd, nx, nu, ny, nullptr, nullptr, nullptr, 0);
    } else if (sparse) {
        *matrixCell = nullptr;
        *valuesCell = values;
        *firstCell = first;
        *secondCell = second;
        *sparseCountCell = count;
    } else {
        *matrixCell = a;
        *valuesCell = nullptr;
        *countCell = nx;
    }
    // Level 0 makes the model evaluate, filling the registered storage during the derivative
    // request; the registration is cleared right after, before the poll.
    int level = 0;
    callDsblock(d, krt::kRequestDerivatives, &level, time, x, xd, u, result);
    if (viaCallback) {
        seed(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0);
    } else if (sparse) {
        *matrixCell = nullptr;
        *valuesCell = nullptr;
        *firstCell = nullptr;
        *secondCell = nullptr;
        *sparseCountCell = 0;
    } else {
        *matrixCell = nullptr;
        *valuesCell = nullptr;
        *countCell = 0;
    }
    interruptPoll();
    return 0;
}

}  // namespace

// Null nu or ny counts as 0; nx must be given. Returns 1 only when no registration route exists.
int dsblockJacobian(int* block, int* /*reserved*/, double* time, double* x, double* xd, double* u,
                    double* /*scratch*/, double* a, int* nx, double* b, int* nu, double* c, int* ny, double* d,
                    int* result) {
    if (!blockExists(block, result)) return 0;
    return jacobianRequest(korvaneGetThreadData(), time, x, xd, u, a, *nx, b, nu ? *nu : 0, c, ny ? *ny : 0, d,
                           nullptr, nullptr, nullptr, 0, false, result);
}

// Asks for A alone, with count as its size, so old interfaces can still use the dense cell route.
int dsblockJacobianSimple(int* block, int* reserved, double* time, double* x, double* xd, double* u,
                          double* scratch, double* a, int* count, int* result) {
    int zero = 0;
    return dsblockJacobian(block, reserved, time, x, xd, u, scratch, a, count, nullptr, &zero, nullptr, &zero,
                           nullptr, result);
}

// Sparse form: count triples of value, first and second index are registered instead of dense
// matrices.
int dsblockJacobian2(int* block, int* /*reserved*/, double* time, double* x, double* xd, double* u,
                     double* /*scratch*/, double* values, int* first, int* second, int* count, int* result) {
    if (!blockExists(block, result)) return 0;
    return jacobianRequest(korvaneGetThreadData(), time, x, xd, u, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                           values, first, second, *count, true, result);
}

// Interfaces older than version 2 have no terminal callback, so it is skipped for them.
void dsblockTerminalHook(int* block, int* /*reserved*/, int* result) {
    if (!blockExists(block, result)) return;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (d->interface.version >= 2 && d->interface.terminal) d->interface.terminal();
}

// The stop state is returned in info[2]; the return value is always 0.
int dsblockStopRequested(int* info) {
    stopCheck(korvaneGetThreadData(), info);
    return 0;
}

void dsblockInitializeData(double* time, double* x, double* xd, double* u, void* /*reserved*/) {
    KorvaneThreadData* d = korvaneGetThreadData();
    Slices s = slicesOf(d);
    if (s.nx <= 0) return;
    setBasicIWord(d, 4, 1);
    callInitializeData(time, x, xd, u, s.dp, s.ip, s.lp, s.f, s.y, s.w, s.z, s.basicD, s.basicI, s.strpar, 1, 0,
                       0, 1);
}

// info starts at level 0, so the derivative request evaluates; it is passed as the level and may
// be raised by the model, letting the following output request only copy. Any nonzero result
// returns 1.
int modelEvalDerivOutputs(double* x, double* u, double* derivatives, double* outputs) {
    KorvaneThreadData* d = korvaneGetThreadData();
    Slices s = slicesOf(d);
    int info[3] = {0, 0, 0};
    int result = 0;
    double* xd = krt::workDoubles(d, d->work.derivatives);
    if (s.nx > 0) {
        dsblockDerivatives(&d->model.blockNumber, info, &d->driver.time, x, xd, u, derivatives, &result);
        if (result != 0) {
            aprint(KRT_ERROR, "error when evaluating model.\n");
            return 1;
        }
    }
    if (s.ny > 0) {
        dsblockOutputs(&d->model.blockNumber, info, &d->driver.time, x, xd, u, outputs, &result);
        if (result != 0) {
            aprint(KRT_ERROR, "error when evaluating model.\n");
            return 1;
        }
    }
    return 0;
}

// Evaluates in order derivatives, outputs, auxiliaries, stopping at the first failure; info[0] is
// reset to the base level before outputs so they are not skipped by a level raised during the
// derivative request.
int modelEvalStartPoint(double* x, double* u, double* derivatives, double* outputs, double* auxiliaries,
                        int withEvent) {
    KorvaneThreadData* d = korvaneGetThreadData();
    Slices s = slicesOf(d);
    // Level 7 marks the values as current, so the requests below only copy
    // them. That holds for the start point itself when the run has no length,
    // never for the evaluations of the initial-value calculation (flag 0):
    // they follow changed tuners and must evaluate the model afresh.
    const int baseLevel = withEvent == 0 || d->run.startTime < d->run.stopTime ? 0 : 7;
    double* xd = krt::workDoubles(d, d->work.derivatives);
    int* block = &d->model.blockNumber;
    int info[3] = {baseLevel, 0, 0};
    int result = 0;
    bool failed = false;
    if (s.nx > 0) {
        dsblockDerivatives(block, info, &d->driver.time, x, xd, u, derivatives, &result);
        if (krt::isEventResult(result)) result = 0;
        if (withEvent && result == krt::kResultTerminate) {
            if (basicIWord(d, 10) != 0) {
                KorvaneMessageKorvane("Ignoring terminate at starting point and continuing simulating.");
                result = 0;
            } else {
                KorvaneMessageKorvane("Error: Terminate command at starting point.");
            }
        }
        failed = result != 0;
    }
    if (!failed && s.ny > 0) {
        info[0] = baseLevel;
        dsblockOutputs(block, info, &d->driver.time, x, xd, u, outputs, &result);
        failed = result != 0;
    }
    if (!failed && s.nw > 0) {
        info[1] = 1;
        dsblockOutputPoint(block, info, &d->driver.time, x, xd, u, auxiliaries, &result);
        failed = result != 0;
    }
    if (failed) {
        aprint(KRT_ERROR, "error when evaluating model.\n");
        return 1;
    }
    // With word 10 set, the default event request also runs at the start time, with the next event
    // set to now; only its new next-event time is kept, and its result is not examined.
    if (withEvent && basicIWord(d, 10) != 0) {
        d->model.nextEventTime = d->driver.time;
        d->model.nextEventCopy = d->driver.time;
        int level = 0, timeEventNow = 0, eventResult = 0;
        double next[2] = {d->model.nextEventTime, kNoTimeEvent};
        dsblockEvent(block, &level, &timeEventNow, &d->driver.time, x, derivatives, u, nullptr, nullptr, next,
                     nullptr, nullptr, nullptr, &eventResult);
        d->model.nextEventTime = next[0];
    }
    return 0;
}

// When nu and ny are both zero, A is written straight into matrix. Otherwise A (nx×nx), B (nx×nu),
// C (ny×nx) and D (ny×nu) go into one zeroed buffer, are interleaved column by column into an
// (nx+ny)-row matrix [A B; C D], and the buffer is freed. Returns 1 on allocation or model
// failure.
int modelJacobianMatrices(double* x, double* u, double* matrix, int nx, int nu, int ny) {
    KorvaneThreadData* d = korvaneGetThreadData();
    Slices s = slicesOf(d);
    if (s.nx <= 0) return 0;
    double* buffer = nullptr;
    double *a = matrix, *b = nullptr, *c = nullptr, *dd = nullptr;
    if (nu != 0 || ny != 0) {
        const std::size_t rows = static_cast<std::size_t>(nx) + ny, cols = static_cast<std::size_t>(nx) + nu;
        buffer = static_cast<double*>(std::calloc(rows * cols, sizeof(double)));
        if (!buffer) return 1;
        a = buffer;
        b = a + static_cast<std::size_t>(nx) * nx;
        c = b + static_cast<std::size_t>(nx) * nu;
        dd = c + static_cast<std::size_t>(ny) * nx;
    }
    int reserved = 0, result = 0;
    dsblockJacobian(&d->model.blockNumber, &reserved, &d->driver.time, x, krt::workDoubles(d, d->work.derivatives),
                    u, nullptr, a, &nx, b, &nu, c, &ny, dd, &result);
    // On failure the buffered matrix is left untouched. Example: nx 2, nu 1, ny 1: rows 3; column
    // 2 takes b[0], b[1], then dd[0].
    if (result == 0 && buffer) {
        const int rows = nx + ny;
        for (int i = 0; i < nx + nu; ++i) {
            for (int j = 0; j < rows; ++j) {
                double v;
                if (i < nx)
                    v = j < nx ? a[j + i * nx] : c[(j - nx) + i * ny];
                else
                    v = j < nx ? b[j + (i - nx) * nx] : dd[(j - nx) + (i - nx) * ny];
                matrix[j + static_cast<std::size_t>(i) * rows] = v;
            }
        }
    }
    std::free(buffer);
    return result != 0 ? 1 : 0;
}

// F holds derivatives, outputs and auxiliaries back to back, with counts from dims[0..2].
void stateVectorSplit(double* outputs, double* derivatives, double* auxiliaries, double* f, int* dims) {
    const int nx = dims[0], ny = dims[1], nw = dims[2];
    copyValues(derivatives, f, nx);
    copyValues(outputs, f + nx, ny);
    copyValues(auxiliaries, f + nx + ny, nw);
}

// The time-event hook is optional; without thread data or hook this does nothing.
void callTimeEventHook(double time) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (d && d->interface.timeEvent) d->interface.timeEvent(time);
}

// Arguments are forwarded unchanged; a missing entry is only reported.
void callGetDimensions(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6, void* a7, void* a8, void* a9,
                       void* a10, void* a11) {
    KorvaneThreadData* d = korvaneGetThreadData();
    auto fn = d ? reinterpret_cast<GetDimensionsFunction>(d->interface.getDimensions) : nullptr;
    if (!fn) {
        krt::KorvaneMessageError("Failed to initialize GetDimensions");
        return;
    }
    fn(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
}

void callInitializeData(double* time, double* x, double* xd, double* u, double* dp, int* ip, int* lp, double* f,
                        double* y, double* w, double* z, double* basicD, int* basicI, void* stringParameters,
                        int a, int b, int c, int d) {
    KorvaneThreadData* data = korvaneGetThreadData();
    auto fn = data ? reinterpret_cast<InitializeDataFunction>(data->interface.initializeData) : nullptr;
    if (!fn) {
        // Asked for at every output point of some methods: told once per run.
        if (data && !data->model.initializeDataReported) {
            data->model.initializeDataReported = 1;
            krt::KorvaneMessageError("Failed to initialize initializeData");
        }
        return;
    }
    fn(time, x, xd, u, dp, ip, lp, f, y, w, z, basicD, basicI, stringParameters, a, b, c, d);
}


// Always 0.
int instanceStartHook(void) { return 0; }

}  // namespace krt

extern "C" {

// At most two passes: on the first repeat result the request is rerun as a start request at level
// -1; a second repeat ends as success. Each pass resets the time-event word, marks impulse
// evaluation and applies parameter updates first.
void dsblockEvent(int* block, int* level, int* /*timeEventNow*/, double* time, double* x, double* xd, double* u,
                  double* /*z*/, int* /*rootsFound*/, double* nextTimeEvent, int* /*crossingTypes*/,
                  int* /*dims*/, int* /*priority*/, int* eventResult) {
    if (!blockExists(block, eventResult)) return;
    KorvaneThreadData* d = korvaneGetThreadData();
    *level = 0;
    int opcode = krt::kRequestEvent;
    int result = 0;
    bool repeated = false;
    krt::impulseRequestBegin();
    for (;;) {
        result = 0;
        if (double* w = basicDWord(d, 2)) *w = kNoTimeEvent;
        d->impulses.evaluation = 1;
        Slices s = slicesOf(d);
        if (g_updateParameters) {
            if (g_updateParameters(time, x, xd, u, s.dp) != 0) setBasicIWord(d, 8, basicIWord(d, 8) + 1);
        } else if (d->requests.requestFileState > 1) {
            d->requests.requestFileState = 0;
            if (d->model.control.handleRequest) d->model.control.handleRequest(time, x, s.dp, s.w);
            d->requests.requestFileState = 1;
        }
        callDsblock(d, opcode, level, time, x, xd, u, &result);
        if (nextTimeEvent) {
            double* w = basicDWord(d, 2);
            nextTimeEvent[0] = w ? *w : kNoTimeEvent;
        }
        *eventResult = 1;
        if (result == krt::kResultRepeat) {
            result = 0;
            if (!repeated) {
                repeated = true;
                *level = -1;
                opcode = krt::kRequestStart;
                continue;
            }
        }
        break;
    }
    switch (result) {
    case 0:
        break;
    case krt::kResultTerminate:
        *eventResult = 3;
        break;
    case krt::kResultEventDone:
    case krt::kResultEventDoneLate:
        *eventResult = 0;
        if (d->run.grid == 1 || d->run.grid == 4) d->model.eventOutputFlag = result == krt::kResultEventDone ? 2 : 1;
        break;
    case krt::kResultEventChanged:
    case -992:
    case -991:
    case krt::kResultEventLast:
        break;
    default:
        *eventResult = 2;
        break;
    }
    if (result == 0 && d->impulses.impulseCount != 0) krt::handleImpulses(time, x, xd, u, &result, 0);
    if (krt::impulseRequestEnd()) *eventResult = 2;
    setBasicIWord(d, 6, 0);
}

// Passing null returns dsblockEvent to the request-file handling.
void setUpdateParametersCB(UpdateParametersCallback callback) { g_updateParameters = callback; }

}  // extern "C"
