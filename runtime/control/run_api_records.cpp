// The run record of an instance through the model-run API: experiment,
// method and settings, initial-value kinds, string parameters, snapshots
// and their hooks, the log and the time.
#include <cstdlib>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/input_file.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/control/run_api.hpp"
#include "runtime/control/run_end.hpp"

namespace {

using krt::CurrentInstance;
using krt::dispatchSlot;

// Category codes of the run record's initial-value entries as this file reads them; kString (8) is
// also the only kind that KorvaneGetString and KorvaneSetString accept.
enum Category { kParameter = 1, kState = 2, kInput = 5, kString = 8 };

// Grid bit of the method record that stands for running past the stop time.
constexpr std::int32_t kRunPastStopBit = 8;

// The run record's initial values from the instance with the state scales
// from their nominals. The experiment, method and settings stay the
// record's: they hold what the caller set since the last initialisation.
void recordFromInstance(KorvaneThreadData* d) {
    InputRecord& r = d->runRecord;
    // A copy taken before the refresh, so that the experiment, method and settings the caller set
    // can be copied back once runRecordFromInstance has overwritten the record.
    const InputRecord kept = r;
    krt::runRecordFromInstance(&r);
    krt::akorvaneCopyRunValues(&r, &kept);
    // The state scales come from the control state's xScale, not from the record that was just
    // refreshed.
    krt::akorvaneStateScales(&r, d->simControl.xScale);
}

// The work-storage pointers of the string parameters, or null.
const char** stringPointers(KorvaneThreadData* d) {
    // The string parameters' slot in the double work storage holds text pointers and is read as an
    // array of them; KorvaneSetString checks for a null result before writing through it.
    return reinterpret_cast<const char**>(krt::workDoubles(d, d->model.slots.strpar));
}

// A run record read from a snapshot file: the instance's record with its own
// entries, texts and time vector, copied into the instance only when the
// whole file was read.
class Snapshot {
public:
    // The copy starts from the instance's record but drops its time vector, entries and
    // descriptions, so the destructor frees only arrays this object allocated and never the
    // instance's own.
    explicit Snapshot(const InputRecord& r) : record(r) {
        record.tgrid = nullptr;
        record.ntgrid = 0;
        record.entries = nullptr;
        record.descriptions = nullptr;
        // No entries, or a count of zero or less, gives an empty record that is ready at once,
        // with no arrays allocated.
        const std::size_t n = r.entries && r.ni > 0 ? static_cast<std::size_t>(r.ni) : 0;
        if (n == 0) {
            record.ni = 0;
            ok_ = true;
            return;
        }
        record.entries = static_cast<InitialValueEntry*>(std::malloc(n * sizeof(InitialValueEntry)));
        // calloc makes every description start null, so the destructor can free each slot and
        // commit skips any string the file did not supply.
        record.descriptions = static_cast<char**>(std::calloc(n, sizeof(char*)));
        // A failed allocation leaves ok_ false; KorvaneLoadSnapshot then returns 0 before reading,
        // and the destructor frees whichever array did get allocated.
        ok_ = record.entries && record.descriptions;
        if (ok_) std::memcpy(record.entries, r.entries, n * sizeof(InitialValueEntry));
    }
    // Frees the texts read, both arrays and the time vector, unless commit has handed the time
    // vector over to the instance.
    ~Snapshot() {
        if (record.descriptions)
            for (int i = 0; i < record.ni; ++i) std::free(record.descriptions[i]);
        std::free(record.descriptions);
        std::free(record.entries);
        std::free(record.tgrid);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    bool ready() const { return ok_; }

    // Into the instance's run record: the values, the time vector (kept by
    // the instance) and string values (into the instance's string copies).
    void commit(KorvaneThreadData* d) {
        InputRecord& r = d->runRecord;
        krt::akorvaneCopyRunValues(&r, &record);
        // The instance takes over the new time vector and frees the one from the previous
        // snapshot; clearing record.tgrid keeps the destructor from freeing the vector the
        // instance now holds.
        if (record.ntgrid > 0 && record.tgrid) {
            std::free(d->runApi.snapshotTimeGrid);
            d->runApi.snapshotTimeGrid = record.tgrid;
            r.tgrid = record.tgrid;
            r.ntgrid = record.ntgrid;
            record.tgrid = nullptr;
        }
        if (!r.entries) return;
        // The entries are copied only here, after the whole file was read, so a failed read leaves
        // the instance's entries untouched.
        std::memcpy(r.entries, record.entries, static_cast<std::size_t>(r.ni) * sizeof(InitialValueEntry));
        const krt::RunApiState& api = d->runApi;
        // Strings are numbered by their position among kString entries only; for categories 1, 8,
        // 2, 8 the entries at 1 and 3 become strings 0 and 1.
        int string = 0;
        for (int i = 0; i < r.ni; ++i) {
            if (r.entries[i].category != kString) continue;
            const int index = string++;
            const char* text = record.descriptions[i];
            if (!text || index >= api.stringCopyCount || !api.stringCopies) continue;
            char* copy = api.stringCopies[index];
            // strncpy leaves the copy unterminated when the text has 500 characters or more, so
            // the last byte is set to zero explicitly; longer texts are cut to 500 characters.
            std::strncpy(copy, text, krt::kStringCopySize - 1);
            copy[krt::kStringCopySize - 1] = '\0';
            // The description points at the instance's copy, not at the snapshot's text, which the
            // destructor frees.
            if (r.descriptions) r.descriptions[i] = copy;
        }
    }

    InputRecord record;

private:
    bool ok_ = false;
};

}  // namespace

extern "C" {

InputExperiment KorvaneGetExperiment(KorvaneThreadData* d) {
    if (!d) return InputExperiment{};
    using Fn = InputExperiment (*)(KorvaneThreadData*);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::getExperiment)) return f(d);
    return d->runRecord.experiment;
}

void KorvaneSetExperiment(KorvaneThreadData* d, InputExperiment experiment) {
    if (!d) return;
    using Fn = void (*)(KorvaneThreadData*, InputExperiment);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::setExperiment)) return f(d, experiment);
    d->runRecord.experiment = experiment;
}

InputMethod KorvaneGetMethod(KorvaneThreadData* d) {
    if (!d) return InputMethod{};
    using Fn = InputMethod (*)(KorvaneThreadData*);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::getMethod)) return f(d);
    InputMethod method = d->runRecord.method;
    // The run-past-stop flag is reported as grid bit 8; a grid of 2 with the flag set reads back
    // as 10.
    if (d->runApi.runPastStop) method.grid |= kRunPastStopBit;
    return method;
}

void KorvaneSetMethod(KorvaneThreadData* d, InputMethod method) {
    if (!d) return;
    // Bit 8 is taken out before the method is stored or passed to the dispatch slot, so the stored
    // grid never carries it.
    const bool pastStop = (method.grid & kRunPastStopBit) != 0;
    method.grid &= ~kRunPastStopBit;
    using Fn = void (*)(KorvaneThreadData*, InputMethod);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::setMethod)) return f(d, method);
    // A method without bit 8 leaves runPastStop as it was, and with a dispatch slot the flag is
    // not recorded at all.
    if (pastStop) d->runApi.runPastStop = 1;
    d->runRecord.method = method;
}

InputSettings KorvaneGetSettings(KorvaneThreadData* d) {
    if (!d) return InputSettings{};
    using Fn = InputSettings (*)(KorvaneThreadData*);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::getSettings)) return f(d);
    return d->runRecord.settings;
}

void KorvaneSetSettings(KorvaneThreadData* d, InputSettings settings) {
    if (!d) return;
    using Fn = void (*)(KorvaneThreadData*, InputSettings);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::setSettings)) return f(d, settings);
    d->runRecord.settings = settings;
}

void KorvanePrint(KorvaneThreadData* d, int kind, const char* text) {
    if (!d) return;
    using Fn = void (*)(KorvaneThreadData*, int, const char*);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::print)) return f(d, kind, text);
    // Makes d the current instance so that aprint writes to this instance's log; the previous
    // state returns when current goes out of scope.
    CurrentInstance current(d);
    aprint(kind, text);
}

double KorvaneGetTime(KorvaneThreadData* d) {
    if (!d) return 0.0;
    if (auto f = dispatchSlot<double (*)(KorvaneThreadData*)>(d->interface, &InterfaceDispatchTable::getTime))
        return f(d);
    // Before initialisation there is no simulated time, so the start time of the run record is
    // returned.
    return d->control.initialized ? d->simControl.T : d->runRecord.experiment.StartTime;
}

const char* KorvaneGetString(KorvaneThreadData* d, int kind, int index) {
    if (!d) return nullptr;
    using Fn = const char* (*)(KorvaneThreadData*, int, int);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::getString)) return f(d, kind, index);
    const krt::RunApiState& api = d->runApi;
    if (kind != kString || index < 0 || index >= api.stringCopyCount || !api.stringCopies) return nullptr;
    return api.stringCopies[index];
}

int KorvaneSetString(KorvaneThreadData* d, int kind, int index, const char* text) {
    if (!d) return 0;
    // The instance is made current before the dispatch slot is tried, so a slot also runs with d
    // current.
    CurrentInstance current(d);
    using Fn = int (*)(KorvaneThreadData*, int, int, const char*);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::setString)) return f(d, kind, index, text);
    // The Jacobian is marked stale even when the kind or index is refused just below.
    d->resultAndValues.change.jacobianStale = 1;
    krt::RunApiState& api = d->runApi;
    if (kind != kString || index < 0 || index >= api.stringCopyCount || !api.stringCopies) return 0;
    // Only after initialisation is element 8 of basicI counted up, once for each accepted change.
    if (d->control.initialized && d->basic.basicI) d->basic.basicI[8] += 1;
    char* copy = api.stringCopies[index];
    // A null text is stored as an empty string.
    std::strncpy(copy, text ? text : "", krt::kStringCopySize - 1);
    copy[krt::kStringCopySize - 1] = '\0';
    // The work storage is pointed at the new copy, so the model reads the new text.
    if (const char** strings = stringPointers(d)) strings[index] = copy;
    InputRecord& r = d->runRecord;
    // Before initialisation the description of the matching string entry is pointed at the copy as
    // well, using the same numbering as Snapshot::commit.
    if (!d->control.initialized && r.descriptions && r.entries) {
        int seen = 0;
        for (int i = 0; i < r.ni; ++i) {
            if (r.entries[i].category != kString) continue;
            if (seen++ == index) {
                r.descriptions[i] = copy;
                break;
            }
        }
    }
    return 1;
}

int KorvaneSetInitialized(KorvaneThreadData* d, int continueAll, int continueStates) {
    // A null handle returns 1, the same as an instance that is already initialised.
    if (!d) return 1;
    if (d->control.initialized) return 1;
    InputRecord& r = d->runRecord;
    // Parameters, inputs and strings are always fixed; states continue only with continueStates;
    // every other entry continues only when both flags are set and is free otherwise, so
    // continueAll=1 with continueStates=0 makes them free.
    for (int i = 0; r.entries && i < r.ni; ++i) {
        InitialValueEntry& e = r.entries[i];
        switch (e.category) {
            case kParameter:
            case kInput:
            case kString: e.kind = KRT_IV_FIXED; break;
            case kState: e.kind = continueStates ? KRT_IV_CONTINUE : KRT_IV_FIXED; break;
            default: e.kind = continueAll && continueStates ? KRT_IV_CONTINUE : KRT_IV_FREE; break;
        }
    }
    return 0;
}

int KorvaneLoadSnapshot(KorvaneThreadData* d, const char* fileName) {
    if (!d || !fileName) return 0;
    using Fn = int (*)(KorvaneThreadData*, const char*);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::loadSnapshot)) return f(d, fileName);
    CurrentInstance current(d);
    // The record is refreshed from the instance first, so that the snapshot starts from current
    // values; the instance is marked uninitialised and its result file closed even when the read
    // fails.
    recordFromInstance(d);
    d->control.initialized = 0;
    krt::resultClose();
    if (d->basic.basicI) d->basic.basicI[10] = 0;
    aprint(KRT_INFO, krt::formatC("... \"%s\" loading (korvane input file)\n", fileName).c_str());
    // The file is read into a record of its own, whose entries start as the
    // instance's; the run record changes only when the whole file was read.
    InputRecord& r = d->runRecord;
    Snapshot loaded(r);
    // On allocation failure or a failed read, 0 is returned with the run record unchanged, but the
    // instance stays uninitialised.
    if (!loaded.ready()) return 0;
    if (!krt::akorvaneRead(fileName, &loaded.record)) return 0;
    loaded.commit(d);
    // The load hook sees the committed record before runRecordToInstance copies it into the
    // instance.
    if (d->runApi.loadSnapshotHook) d->runApi.loadSnapshotHook(&r);
    krt::runRecordToInstance(&r);
    return 1;
}

int KorvaneSaveSnapshot(KorvaneThreadData* d, const char* fileName, int binary) {
    if (!d || !fileName) return 0;
    using Fn = int (*)(KorvaneThreadData*, const char*, int);
    if (auto f = dispatchSlot<Fn>(d->interface, &InterfaceDispatchTable::saveSnapshot))
        return f(d, fileName, binary);
    CurrentInstance current(d);
    // An initialised instance saves its current state; otherwise the record is refreshed from the
    // instance as KorvaneLoadSnapshot does.
    if (d->control.initialized)
        krt::runRecordFromState(&d->runRecord);
    else
        recordFromInstance(d);
    if (d->runApi.saveSnapshotHook) d->runApi.saveSnapshotHook(&d->runRecord);
    aprint(KRT_INFO, krt::formatC("... \"%s\" creating (korvane input file).\n", fileName).c_str());
    const InputRecord copy = d->runRecord;
    // akorvaneWrite returns 0 on success, which becomes this export's 1.
    return krt::akorvaneWrite(fileName, binary, &copy, "Generated by Korvane") == 0 ? 1 : 0;
}

// The hook getters and setters have no dispatch slot and act on the instance fields directly.
KorvaneSnapshotHook KorvaneGetLoadSnapshotHook(KorvaneThreadData* d) { return d ? d->runApi.loadSnapshotHook : nullptr; }
KorvaneSnapshotHook KorvaneGetSaveSnapshotHook(KorvaneThreadData* d) { return d ? d->runApi.saveSnapshotHook : nullptr; }

void KorvaneSetLoadSnapshotHook(KorvaneThreadData* d, KorvaneSnapshotHook hook) {
    if (d) d->runApi.loadSnapshotHook = hook;
}

void KorvaneSetSaveSnapshotHook(KorvaneThreadData* d, KorvaneSnapshotHook hook) {
    if (d) d->runApi.saveSnapshotHook = hook;
}

}  // extern "C"
