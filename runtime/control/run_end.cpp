// Run record <-> instance, DAE check, terminal section and end of a run.
#include "runtime/control/run_end.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver.hpp"
#include "runtime/control/method_table.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/control/profiling.hpp"
#include "runtime/control/request_files.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/tables.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/model_interface.hpp"

namespace {

// Category codes of an initial-value entry. The copy loops count entries of each code in record
// order, so the n-th entry of a category maps to element n of that category's instance vector.
enum Category { kParameter = 1, kState = 2, kDerivative = 3, kOutput = 4, kInput = 5, kAuxiliary = 6, kString = 8 };

void info(const char* text) { aprint(KRT_INFO, text); }

// The double parameters of the instance, found through the model's dp slot in the work area.
double* parameters(KorvaneThreadData* d) { return krt::workDoubles(d, d->model.slots.dp); }

// The registry's initial-value tables and the instance's experiment, method
// and settings into the record.
void fillFromInstance(KorvaneThreadData* d, InputRecord* r) {
    // The instance's run options supply both the record's experiment and its method, because
    // RunOptions holds both parts (see the casts in runRecordToInstance).
    const krt::RunOptions& o = d->simControl.options;
    r->experiment = o;
    r->method = o;
    r->settings = d->settings;
    int np = 0, nx = 0, ny = 0, nu = 0, nw = 0, ns = 0;
    InitialValueEntry* entries = nullptr;
    const char** names = krt::registryInitialTables(&np, &nx, &ny, &nu, &nw, &ns, &entries);
    r->names = const_cast<char**>(names);
    r->entries = entries;
    r->ndp = d->model.parameters.requiredElements[0];
    r->nip = d->model.parameters.requiredElements[1];
    r->nlp = d->model.parameters.requiredElements[2];
    r->np = np, r->nx = nx, r->nu = nu, r->ny = ny, r->nw = nw;
    // States count twice, once for their values and once for their derivatives. For example, np=3,
    // nx=2, nu=1, ny=1, nw=0 and ns=1 give 3+4+1+1+0+1 = 10. Without registry entries ni is 0, so
    // the loops over ni read nothing.
    r->ni = entries ? np + 2 * nx + nu + ny + nw + ns : 0;
    // A record with descriptions of its own keeps them (and the string
    // values an input file put there); any other borrows the registry's.
    const krt::StandaloneState& own = d->standalone;
    // The record keeps its own copies only while it still points at this instance's copies and
    // their count still equals ni. With another count, the registry's descriptions are used, and
    // the copies stay allocated until runRecordFreeDescriptions.
    const bool owned = own.recordDescriptions && r->descriptions == own.recordDescriptions &&
                       own.recordDescriptionCount == r->ni;
    if (!owned) r->descriptions = const_cast<char**>(krt::registryInitialDescriptions());
    // The record never carries a time grid back out of the instance.
    r->ntgrid = 0;
    r->tgrid = nullptr;
}

}  // namespace

namespace krt {

void runRecordToInstance(InputRecord* r) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!r || !d) return;
    krt::ControlState& c = d->simControl;
    krt::RunOptions& o = c.options;
    static_cast<InputExperiment&>(o) = r->experiment;
    c.T = o.StartTime;
    d->driver.time = o.StartTime;
    // The instance's jac is saved before the record's method overwrites the options, so a model
    // that had jac 0 keeps 0 whatever the record asks for.
    const int modelJacobian = o.jac;
    static_cast<InputMethod&>(o) = r->method;
    if (modelJacobian == 0) o.jac = 0;  // only a model with an analytic Jacobian may use it
    d->settings = r->settings;
    // Called only after the experiment, method and settings have been applied, so the services see
    // the values of this record.
    krt::shareRunWithServices(d);
    // A record without a grid sets only the count to 0 and leaves the old tgrid pointer in place.
    if (r->ntgrid > 0) {
        o.ntgrid = r->ntgrid;
        o.tgrid = r->tgrid;
    } else {
        o.ntgrid = 0;
    }
    // A plain copy of the applied experiment and method values, kept alongside the options.
    krt::RunRecordCopy& run = d->run;
    run.startTime = o.StartTime, run.stopTime = o.StopTime, run.increment = o.Increment;
    run.tolerance = o.Tolerance, run.maxFixedStep = o.MaxFixedStep;
    run.hmax = o.hmax, run.hmin = o.hmin, run.h0 = o.h0, run.teps = o.teps, run.eveps = o.eveps;
    run.nInterval = o.nInterval, run.algorithm = o.Algorithm, run.grid = o.grid, run.eviter = o.eviter;

    double* dp = parameters(d);
    auto** strings = reinterpret_cast<const char**>(krt::workDoubles(d, d->model.slots.strpar));
    int ip = 0, ix = 0, id = 0, is = 0;
    // Counters advance even when an entry lies past the instance's length. This keeps every later
    // entry of the same category at its own position.
    for (int i = 0; r->entries && i < r->ni; ++i) {
        const InitialValueEntry& en = r->entries[i];
        switch (en.category) {
            case kParameter:
                if (dp && ip < d->model.lengthDp) dp[ip] = en.value;
                ++ip;
                break;
            case kState:
                if (c.x0 && ix < c.nxMax) {
                    c.x0[ix] = en.value;
                    // A nominal of 0 gives scale 1, and any other nominal gives its absolute value
                    // (-200 gives 200). The sign is applied later by initialValueSignFix.
                    c.xScale[ix] = en.nominal == 0.0 ? 1.0 : std::fabs(en.nominal);
                }
                ++ix;
                break;
            case kDerivative:
                if (c.xd0 && id < c.nxMax) c.xd0[id] = en.value;
                ++id;
                break;
            case kString:
                // A string parameter takes the description at the entry's record index i, not at
                // is. The pointer itself is stored.
                if (strings && is < d->model.lengthStrpar && r->descriptions) strings[is] = r->descriptions[i];
                ++is;
                break;
            default: break;
        }
    }
    dsuseParameterCopyIntLog();
}

void runRecordFromInstance(InputRecord* r) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!r || !d) return;
    krt::ControlState& c = d->simControl;
    fillFromInstance(d, r);
    const double* dp = parameters(d);
    int ip = 0, ix = 0, id = 0;
    for (int i = 0; i < r->ni; ++i) {
        // No check on entries is needed here, because fillFromInstance sets ni to 0 when the
        // registry gave none.
        InitialValueEntry& en = r->entries[i];
        if (en.category == kParameter) {
            if (dp && ip < d->model.lengthDp) en.value = dp[ip];
            ++ip;
        } else if (en.category == kState) {
            if (c.x0 && ix < c.nxMax) {
                en.value = c.x0[ix];
                // Each state copied back to the record has its instance scale reset to 1.
                c.xScale[ix] = 1.0;
            }
            ++ix;
        } else if (en.category == kDerivative) {
            if (c.xd0 && id < c.nxMax) en.value = c.xd0[id];
            ++id;
        }
    }
}

int runRecordOwnDescriptions(InputRecord* r) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!r || !d) return 1;
    krt::StandaloneState& own = d->standalone;
    // A record already holding this instance's copies returns at once, with no new copy.
    if (own.recordDescriptions && r->descriptions == own.recordDescriptions) return 0;
    // Frees copies held for an earlier record. At this point the current record does not point at
    // them, so it is left as it is.
    runRecordFreeDescriptions(r);
    const int n = r->ni > 0 ? r->ni : 0;
    // At least one slot is allocated, so ni 0 still yields a pointer. Null descriptions stay as
    // null slots.
    char** copies = static_cast<char**>(std::calloc(static_cast<std::size_t>(n > 0 ? n : 1), sizeof(char*)));
    if (!copies) return 1;
    for (int i = 0; i < n && r->descriptions; ++i) {
        const char* text = r->descriptions[i];
        if (!text) continue;
        copies[i] = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        // On a failed copy, everything made so far is freed and the record still points at its old
        // descriptions.
        if (!copies[i]) {
            for (int k = 0; k < i; ++k) std::free(copies[k]);
            std::free(copies);
            return 1;
        }
        std::strcpy(copies[i], text);
    }
    own.recordDescriptions = copies;
    own.recordDescriptionCount = n;
    r->descriptions = copies;
    return 0;
}

void runRecordFreeDescriptions(InputRecord* r) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    krt::StandaloneState& own = d->standalone;
    if (!own.recordDescriptions) return;
    // The record is pointed back at the registry's descriptions before the copies are freed, so it
    // never holds freed text.
    if (r && r->descriptions == own.recordDescriptions)
        r->descriptions = const_cast<char**>(krt::registryInitialDescriptions());
    for (int i = 0; i < own.recordDescriptionCount; ++i) std::free(own.recordDescriptions[i]);
    std::free(own.recordDescriptions);
    own.recordDescriptions = nullptr;
    own.recordDescriptionCount = 0;
}

void runRecordFromState(InputRecord* r) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!r || !d) return;
    krt::ControlState& c = d->simControl;
    fillFromInstance(d, r);
    // The stop time moves by the same amount as the start, keeping the run length. Start 0 and
    // stop 10 at T=4 become start 4 and stop 14.
    r->experiment.StopTime = r->experiment.StopTime - r->experiment.StartTime + c.T;
    r->experiment.StartTime = c.T;
    const double* dp = parameters(d);
    const double* v = c.signal;
    // Indexed directly by category code; codes outside 1..6, strings included, are skipped below.
    int counts[9] = {};
    for (int i = 0; i < r->ni; ++i) {
        InitialValueEntry& en = r->entries[i];
        const int k = en.category;
        // String and other categories keep both their value and their kind.
        if (k < 1 || k > 6) continue;
        const int n = counts[k]++;
        const double* source = nullptr;
        switch (k) {
            case kParameter: source = dp && n < d->model.lengthDp ? dp + n : nullptr; break;
            // States, derivatives, outputs, inputs and auxiliaries are read from the signal vector
            // at their block offset plus n.
            case kState: source = v && n < c.nxMax ? v + c.posX + n : nullptr; break;
            case kDerivative: source = v && n < c.nxMax ? v + c.posXd + n : nullptr; break;
            case kOutput: source = v && n < c.ny ? v + c.posY + n : nullptr; break;
            case kInput: source = v && n < c.nu ? v + c.posU + n : nullptr; break;
            case kAuxiliary: source = v && n < c.nw ? v + c.posW + n : nullptr; break;
            default: break;
        }
        if (source) en.value = *source;
        // Parameters and inputs are marked fixed in the final state, and every other category is
        // marked to continue.
        en.kind = (k == kParameter || k == kInput) ? KRT_IV_FIXED : KRT_IV_CONTINUE;
    }
}

void snapshotTimesSetup(int apiMode) {
    // Only apiMode 0 resets the snapshot trigger, from the grid, start time and final-state file
    // name.
    if (apiMode != 0) return;
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return;
    snapshotReset(&d->simControl.options.grid, &d->simControl.options.StartTime,
                  const_cast<char*>(d->finalStateFileName));
}

// The structure holds two groups. Each group starts with a list count k, then k lists, each a
// length m followed by m entries, and count sums k over both groups. Trace of {1,2,a,b,0,0}: group
// 0 has k=1, its list has m=2, and pos reaches 4. Group 1 reads k=0 and pos becomes 5, so count is
// 1. Then structure[5] is 0, so if nx equals nf1 and nf2 is 0, both results become 0.
void daeEntryCount(int* position, int* count, const int* structure, const int* nx, const int* nf1,
                   const int* nf2) {
    if (!structure || !nx || !nf1 || !nf2 || !position || !count) return;
    int pos = 0, total = 0;
    for (int group = 0; group < 2; ++group) {
        const int k = structure[pos++];
        total += k;
        for (int list = 0; list < k; ++list) {
            const int m = structure[pos++];
            pos += m;
        }
    }
    if (structure[pos] == 0 && *nx == *nf1 && *nf2 == 0) pos = total = 0;
    *position = pos;
    *count = total;
}

int daeSolverCheck(InputRecord* r) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 1;
    krt::ControlState& c = d->simControl;
    // Cleared first, so a model that is not a DAE leaves with zero dimensions.
    c.daeDims.n[0] = c.daeDims.n[1] = 0;
    if (c.modelKind != krt::kModelDae) return 0;
    if (krt::analyticJacobianWord() > 0) {
        aprint(KRT_INFO, "\nAnalytic Jacobians are not supported when integrating using DAE solver.\n");
        return 1;
    }
    int position = 0, count = 0;
    // Without a record, the state count comes from nxMax.
    const int nx = r ? r->nx : c.nxMax;
    daeEntryCount(&position, &count, d->interface.jacobianGroups, &nx, &c.nf[0], &c.nf[1]);
    c.daeDims.n[0] = position;
    c.daeDims.n[1] = count;
    // Any nonzero position or count marks the model as a DAE. Zeros, for instance after the reset
    // in daeEntryCount, report an ODE.
    if (position != 0 || count != 0)
        aprint(KRT_INFO, "\nThe translated model is a DAE. Integrating using DAE solver.\n");
    else
        aprint(KRT_INFO, "\nThe translated model is an ODE. Integrating using DAE solver.\n");
    return 0;
}

void initialValueSignFix(InputRecord* r) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!r || !d || !r->entries) return;
    krt::ControlState& c = d->simControl;
    int ix = 0;
    for (int i = 0; i < r->ni; ++i) {
        if (r->entries[i].category != kState) continue;
        // Flips the absolute scales set by runRecordToInstance for negative nominals, so it
        // belongs after that call. A second call would flip them back.
        if (r->entries[i].nominal < 0.0 && c.xScale && ix < c.nxMax) c.xScale[ix] = -c.xScale[ix];
        ++ix;
    }
}

void simTerminalSection(int* status, int mode) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !d->simControl.signal) return;
    krt::ControlState& c = d->simControl;
    double* x = c.signal + c.posX;
    double* xd = c.signal + c.posXd;
    double* u = c.signal + c.posU;
    // In mode 5 with a status given, the outputs are not computed here.
    if (c.ny > 0 && !(mode == 5 && status)) {
        int err = 0;
        krt::dsblockOutputs(&c.blockNumber, c.callbackInfo, &c.T, x, xd, u, c.signal + c.posY, &err);
    }
    if (mode != 5) return;
    info("Calling terminal section\n");
    // The terminal section runs only while the status is nonzero, and its result replaces the
    // status.
    if (status && *status != 0) *status = aadsTerminal(c.signal + c.posY);
    for (int i = 0; i < c.neq; ++i) {
        // Y and YPRIME receive the scaled states and derivatives; YPRIME is set only for a DAE.
        if (c.Y) c.Y[i] = x[i] / c.xScale[i];
        if (c.YPRIME && c.props.daeForm == krt::kModelDae) c.YPRIME[i] = xd[i] / c.xScale[i];
    }
    int kind = 2, pointStatus = 0, pending = 0;
    aadsOutputPoint(&kind, &pointStatus, &pending);
    d->driver.outputPointKind = 1;
    const int lres = d->settings.lres;
    // lres 2 is lowered to 1 while the last row is written and then restored. lres 2 always enters
    // the branch below, so the restore always happens.
    if (lres == 2) d->settings.lres = 1;
    if (c.options.evgrid == 1 || lres == 2) {
        resultWriteRow();
        if (lres == 2) d->settings.lres = 2;
    }
}

int simEndOfRun(int status, InputRecord record, int mode, int runCommand, const char* command,
                const char* earlierFailure) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d) return 0;
    krt::ControlState& c = d->simControl;
    // Bit 0 of status gives success and bit 1 gives an end by terminate().
    int ok = status & 1;
    const bool terminated = (status & 2) != 0;
    const bool initialised = d->control.initialized != 0;
    if (d->driverRun.runPhase != 0) {
        if (initialised) {
            // The terminal section and the last row belong to every run that
            // reached its end; the final-state file only to a named one.
            simTerminalSection(&ok, mode);
            // runPhase is read again after the terminal section before the method's work is freed.
            if (d->driverRun.runPhase != 0) krt::methodFreeWork();
            if (d->finalStateFileName && d->finalStateFileName[0]) {
                // The record is a by-value copy, so filling it with the final state leaves the
                // caller's record untouched.
                runRecordFromState(&record);
                char text[1200];
                krt::snprintfC(text, sizeof text, "... \"%s\" creating (final states)\n", d->finalStateFileName);
                info(text);
                const int binary = d->control.binaryFinalState;
                const int err = d->control.oldLayout
                                    ? krt::akorvaneWriteOld(d->finalStateFileName, binary, &record,
                                                       "Final state generated by Korvane")
                                    : krt::akorvaneWrite(d->finalStateFileName, binary, &record,
                                                    "Final state generated by Korvane");
                if (err != 0) {  // the final states are lost: the run did not succeed
                    aprint(KRT_ERROR, amatErrorFunction());
                    ok = 0;
                }
            }
        }
        if (mode == 5) {
            // A result file that lost rows or its end fails the run.
            if (resultCloseAt(ok, c.T) != 0) ok = 0;
            integratorFreeWork();
        }
        int block = d->model.blockNumber, reserved = 0, result = 0;
        krt::dsblockTerminalHook(&block, &reserved, &result);
        registryInitialFree();
        if (d->interface.terminal) d->interface.terminal();
    } else {
        // A run that never reached its phase calls the terminal section only if it is still
        // successful.
        if (ok && c.signal) ok = aadsTerminal(c.signal + c.posY);
        if (mode == 5) {
            if (resultCloseAt(0, c.T) != 0) ok = 0;  // a file opened before the run failed to start
            integratorFreeWork();
        }
        int block = d->model.blockNumber, reserved = 0, result = 0;
        krt::dsblockTerminalHook(&block, &reserved, &result);
        registryInitialFree();
    }
    profilingReport();
    signalVectorsFree();
    // The realtime interface is closed only in mode 5 with grid 5 and a successful run.
    if (mode == 5 && c.options.grid == 5 && ok) realtimeClose();
    inputSignalsFree();
    vtrTableClear();
    // A failure reported earlier is logged after all cleanup and fails the run.
    if (earlierFailure) {
        aprint(KRT_ERROR, earlierFailure);
        ok = 0;
    }

    char text[400];
    // The model name appears only with interface version 3 or higher and a nonempty name. %.250s
    // caps it, so the line fits in 400 bytes.
    const bool named = d->interface.version >= 3 && d->interface.modelName && d->interface.modelName[0];
    krt::snprintfC(text, sizeof text, "\n%s simulation%s%.250s%s\n", ok ? "SUCCESSFUL" : "ERROR: The",
                   named ? " of " : "", named ? d->interface.modelName : "", ok ? "" : " FAILED");
    info(text);
    if (terminated) info("The simulation finished due to the use of terminate()\n");
    // The log is closed before terminating_ receives the final status and before the end command
    // runs.
    aprintClose(0);
    terminating_(&ok);
    if (runCommand && command) {
        // The command's return value does not affect the run's result.
        const int ignored = std::system(command);
        (void)ignored;
    }
    return ok;
}

}  // namespace krt
