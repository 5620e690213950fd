// The description query: the fixed dialogue with the model's description
// entry, the option store and the description print.
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "runtime/base/clocale.hpp"
#include "runtime/base/error_tables.hpp"
#include "runtime/base/fixed_strings.hpp"
#include "runtime/base/interrupt.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/work_storage.hpp"

namespace {

// Every entry point reaches the calling thread's run-time data through this accessor, so the query
// state, the option store and the stored description are all per thread.
KorvaneThreadData* data() { return korvaneGetThreadData(); }

// A dserru_ message whose first value is the block name.
void blockMessage(int number, const char* blockName, int* ints) {
    // The message is raised as an error with an unused double value; ints carries the message's
    // integer values, up to three in checkDescription.
    int kind = KRT_ERROR;
    double value = 0.0;
    char name[8];
    // Exactly 8 bytes are copied because the block name is an 8-character field with no
    // terminator; the trailing 8 passed to dserru_ is that field's length.
    std::memcpy(name, blockName, 8);
    krt::dserru_(&kind, &number, &value, ints, name, 8);
}

void errorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 700-byte buffer, which cuts longer messages short, and reports the text as an
// error through aprint.
void errorf(const char* fmt, ...) {
    char text[700];
    va_list args;
    va_start(args, fmt);
    krt::vsnprintfC(text, sizeof text, fmt, args);
    va_end(args);
    aprint(KRT_ERROR, text);
}

// Words of the basic double record that the run-time and its callers use.
constexpr int kBasicDoubleWords = 5;

// Option texts are blank-filled rather than zeroed, so printText trims an unset field down to an
// empty value.
void fillBlanks(char* field, std::size_t n) { std::memset(field, ' ', n); }

// The description dialogue's words: the caller's vectors and what the
// dialogue's steps hand on.
struct DescriptionQuery {
    KorvaneThreadData* d;
    // The caller's block handle, handed unchanged to every dsblock call.
    int* block;
    // INFO(1..3): after iopt 1, INFO(1) is the instantiation type; after iopt 2, the three words
    // are the model type, the step-events flag and the analytic-Jacobian flag that
    // storeDescription stores.
    int* info;
    // DIM(1..20), rewritten in place by rewriteSizes before checkDescription checks it and copies
    // it into the model state.
    int* dim;
    double* time;
    // SIG(1..8), the signal declaration counts the model reports with iopt 2.
    int sig[8] = {0};
    char blockName[8] = {};
    // Single words handed to the model as X and XD whenever no state vectors are set up.
    double scratchX = 0.0, scratchXd = 0.0;
    int instantiationType = 0;
    // Set when DIM(12) + DIM(13) is zero; startValues then declares the run-time's own state
    // "_dummy" as X(1).
    bool dummyState = false;
    // Pointers into the double work storage, set by startValues; until then describe calls fall
    // back to the scratch words.
    double* x = nullptr;
    double* xd = nullptr;
};

// The model's work slots and the option store start empty.
void startQuery(KorvaneThreadData* d) {
    // Every work-slot handle and recorded length is cleared, so the lengths afterwards reflect
    // only what this query allocates.
    krt::ModelInterfaceState& m = d->model;
    m.slots = krt::DsblockWorkSlots{};
    m.lengthDp = m.lengthIp = m.lengthLp = m.lengthF = m.lengthIuser = m.lengthStrpar = 0;
    m.lengthStates = 0;
    m.initializeDataReported = 0;
    int status = 0;
    // dsuseOptionsInit always reports 0, so its status is not checked.
    krt::dsuseOptionsInit(&status);
}

// The model's description entry with one iopt; its result.
int describe(DescriptionQuery& q, int iopt, double* x, double* xd) {
    // iopt is passed by address, and a nonzero result makes the calling step return 1.
    int result = 0;
    krt::dsblockDescribe(q.block, &iopt, q.info, q.sig, q.dim, q.time, x, xd, &result);
    return result;
}

int blockNameOf(DescriptionQuery& q) {
    int nameError = 0;
    // The last argument is the length of the name field; any nonzero name error is reduced to 1.
    krt::dsblockNameOf_(q.block, q.blockName, &nameError, 8);
    return nameError ? 1 : 0;
}

// iopt 1 (the instantiation type) and iopt 2 (the sizes).
int describeSizes(DescriptionQuery& q) {
    // INFO(1) is cleared first, so a model that does not set it reads as instantiation type 0.
    q.info[0] = 0;
    if (describe(q, 1, &q.scratchX, &q.scratchXd) != 0) return 1;
    // The instantiation type must be kept here because INFO, SIG and DIM are cleared before iopt
    // 2, and iopt 2 reuses INFO(1) for the model type.
    q.instantiationType = q.info[0];
    for (int i = 0; i < 3; ++i) q.info[i] = 0;
    for (int i = 0; i < 8; ++i) q.sig[i] = 0;
    for (int i = 0; i < 20; ++i) q.dim[i] = 0;
    return describe(q, 2, &q.scratchX, &q.scratchXd) != 0 ? 1 : 0;
}

// The sizes in the run-time's meaning.
int rewriteSizes(DescriptionQuery& q) {
    int* dim = q.dim;
    // The rewrite below gives DIM(14..16) other meanings; an index-reduced
    // model's group counts NF1..NF5 are kept as the model returned them.
    for (int k = 0; k < 5; ++k) q.d->model.hdaeCounts[k] = dim[11 + k] > 0 ? dim[11 + k] : 0;
    // DIM(10) is set to 18, the IUSER length that allocateWork reserves; DIM(11), DIM(7) and
    // DIM(8) are cleared.
    dim[9] = 18;
    dim[10] = 0;
    dim[6] = 0;
    dim[7] = 0;
    // The indicator element count is DIM(4) times SIG(4), formed in 64 bits so it can be
    // range-checked; for example DIM(4) = 3 and SIG(4) = 2 give 6 indicator elements.
    const std::int64_t indicators = static_cast<std::int64_t>(dim[3]) * q.sig[3];
    // DIM(14) takes the value of DIM(16); that value later sizes the string-parameter slot and
    // goes to the parameter init. This must follow the hdaeCounts copy, which still reads the old
    // DIM(14..16).
    dim[13] = dim[15];
    dim[14] = 0;
    dim[15] = 0;
    // On overflow DIM(4) keeps its old value and the query fails.
    if (indicators > INT_MAX || indicators < INT_MIN) {
        errorf("Error in DSblock %.7s: the number of indicator elements DIM(4)*SIG(4) (= %lld)\nis too large.\n",
               q.blockName, static_cast<long long>(indicators));
        return 1;
    }
    dim[3] = static_cast<int>(indicators);
    return 0;
}

// The description's words within their ranges; the checked sizes are kept.
int checkDescription(DescriptionQuery& q) {
    const int* info = q.info;
    const int* dim = q.dim;
    int v[3];
    // Each range check reports the offending value under its own message number and stops at the
    // first fault. INFO(1), now the model type, must lie in 0..3.
    if (info[0] < 0 || info[0] > 3) {
        v[0] = info[0];
        blockMessage(1001, q.blockName, v);
        return 1;
    }
    if (info[1] < 0 || info[1] > 1) {
        v[0] = info[1];
        blockMessage(1002, q.blockName, v);
        return 1;
    }
    if (info[2] < 0) {
        v[0] = info[2];
        blockMessage(1008, q.blockName, v);
        return 1;
    }
    // Message values are the 1-based index and the value; for example SIG(3) = -1 is reported as
    // (3, -1).
    for (int i = 0; i < 8; ++i) {
        if (q.sig[i] < 0) {
            v[0] = i + 1;
            v[1] = q.sig[i];
            blockMessage(1003, q.blockName, v);
            return 1;
        }
    }
    for (int i = 0; i < 20; ++i) {
        if (dim[i] < 0) {
            v[0] = i + 1;
            v[1] = dim[i];
            blockMessage(1004, q.blockName, v);
            return 1;
        }
    }
    // For model type 2, DIM(12) + DIM(13) must equal DIM(1); the sum is formed in 64 bits so that
    // two large counts cannot wrap.
    if (info[0] == 2 && static_cast<std::int64_t>(dim[11]) + dim[12] != dim[0]) {
        v[0] = dim[0];
        v[1] = dim[11];
        v[2] = dim[12];
        blockMessage(1007, q.blockName, v);
        return 1;
    }
    // The same 64-bit sum decides whether the run-time supplies the dummy state.
    q.dummyState = static_cast<std::int64_t>(dim[11]) + dim[12] == 0;
    if (q.dummyState && dim[0] == 0) {
        // The run-time's own state "_dummy" needs a place in the state vector.
        errorf("Error in DSblock %.7s: the model has no states of its own (DIM(12) + DIM(13) = 0),\n"
               "so the run-time declares the state \"_dummy\", but DIM(1) = 0 leaves no room\n"
               "for it. DIM(1) and SIG(1) must count this state.\n",
               q.blockName);
        return 1;
    }
    // Only a DIM that has passed every check is copied into the model state.
    for (int i = 0; i < 20; ++i) q.d->model.dim[i] = dim[i];
    return 0;
}

// One work slot of length words of the given kind; the storage's status.
int allocateSlot(std::int64_t* slot, int length, int kind) {
    // A single block is requested; allocateWork uses kind 3 for double slots and kind 1 for the
    // integer slot.
    int count = 1, status = 0;
    krt::workStorageAlloc(slot, &length, &count, &kind, &status);
    // On failure the slot handle is zeroed, so no partial index is kept.
    if (status) *slot = 0;
    return status;
}

// The work storage: states, derivatives and scales, the F vector, the
// integer user words and the string parameters; the storage's status.
int allocateWork(DescriptionQuery& q, std::int64_t* xIndex, std::int64_t* xdIndex, std::int64_t* scaleIndex) {
    KorvaneThreadData* d = q.d;
    krt::ModelInterfaceState& m = d->model;
    const int* dim = q.dim;
    const int nx = dim[0];
    *xIndex = *xdIndex = *scaleIndex = 0;
    // States, derivatives and scales are allocated in one request for three double blocks of
    // DIM(1) words each. The indexes go both to the caller and to the thread's work record.
    if (nx > 0) {
        std::int64_t indexes[3] = {0, 0, 0};
        int lengths[3] = {nx, nx, nx};
        int count = 3, kind = 3, status = 0;
        krt::workStorageAlloc(indexes, lengths, &count, &kind, &status);
        if (status) return status;
        m.lengthStates = nx;
        // The optional stateCountKnown callback learns the state count right after the allocation
        // succeeds.
        if (m.control.stateCountKnown) m.control.stateCountKnown(nx);
        *xIndex = indexes[0];
        *xdIndex = indexes[1];
        *scaleIndex = indexes[2];
        d->work.states = indexes[0];
        d->work.derivatives = indexes[1];
        d->work.scales = indexes[2];
    }
    // The F vector is allocated only when DIM(9) > 0; describeVariables relies on that when it
    // places the basic double record.
    if (dim[8] > 0) {
        if (const int status = allocateSlot(&m.slots.f, dim[8], 3)) return status;
        m.lengthF = dim[8];
    }
    // IUSER always has 18 integer words, matching DIM(10). The basic integer record starts at its
    // fifth word, after the four sizes the model reports with iopt 3.
    if (const int status = allocateSlot(&m.slots.iuser, 18, 1)) return status;
    m.lengthIuser = 18;
    d->basic.basicI = krt::workInts(d, m.slots.iuser) + 4;
    // The string-parameter slot is sized by DIM(14), which rewriteSizes took over from DIM(16).
    if (dim[13] > 0) {
        if (const int status = allocateSlot(&m.slots.strpar, dim[13], 3)) return status;
        m.lengthStrpar = dim[13];
        d->basic.stringParameters = krt::workDoubles(d, m.slots.strpar);
    }
    return 0;
}

int initParametersAndSignals(DescriptionQuery& q) {
    const int* sig = q.sig;
    int* dim = q.dim;
    int parameterError = 0;
    // The parameter counts are passed from SIG(6) and DIM(6) onwards, together with the
    // string-parameter size DIM(14).
    krt::dsuseParameterInit(q.blockName, q.block, &q.sig[5], &dim[5], &dim[13], &parameterError);
    // The parameters' error flag counts as a failure even when the call reports 0; a nonzero code
    // from the call is returned as it is.
    if (parameterError || q.d->model.parameters.errorFlag) return parameterError ? parameterError : 1;
    // Seven signal groups are declared. The sixth repeats the state group (SIG(1), DIM(1)), the
    // seventh pairs SIG(7) with SIG(8) as its element count, and DIM(4) already holds the
    // indicator product.
    const int declarations[7] = {sig[0], sig[1], sig[2], sig[3], sig[4], sig[0], sig[6]};
    const int elements[7] = {dim[0], dim[1], dim[2], dim[3], dim[4], dim[0], sig[7]};
    int signalError = 0;
    krt::dsuseSignalInit(declarations, elements, &signalError);
    return signalError ? 1 : 0;
}

// Zero states and derivatives, unit scales, time 0; the run-time's own
// declarations (the dummy state, the indicators).
void startValues(DescriptionQuery& q, std::int64_t xIndex, std::int64_t xdIndex, std::int64_t scaleIndex) {
    q.x = krt::workDoubles(q.d, xIndex);
    q.xd = krt::workDoubles(q.d, xdIndex);
    double* scale = krt::workDoubles(q.d, scaleIndex);
    // Every state starts at 0 with a zero derivative and a scale of 1.
    for (int i = 0; i < q.dim[0]; ++i) {
        q.x[i] = 0.0;
        q.xd[i] = 0.0;
        scale[i] = 1.0;
    }
    *q.time = 0.0;
    if (q.dummyState) {
        // The trailing arguments are the lengths of the two strings. checkDescription has made
        // sure DIM(1) >= 1 here, so X(1) exists to take the dummy state's start value 1.
        blo3sx_("_dummy", "dummy", 6, 5);
        q.x[0] = 1.0;
        blo3sd_("_derdummy", "derdummy", 9, 8);
    }
    // The indicators are declared as one vector Z whose length is the DIM(4) product from
    // rewriteSizes.
    if (q.dim[3] > 0) {
        int ndim = 1;
        int dims[1] = {q.dim[3]};
        blo3tz_("Z", "Indicator signals", &ndim, dims, 1, 17);
    }
}

// iopt 3 (the model declares its variables and places its basic records);
// the sizes it reports must fit the description.
int describeVariables(DescriptionQuery& q) {
    KorvaneThreadData* d = q.d;
    const int* dim = q.dim;
    // Without an F vector the model registers its basic records itself
    // (setBasicStruct) while it describes itself.
    d->basic.basicD = nullptr;
    // X and XD point to the work vectors when startValues has set them, and to the scratch words
    // otherwise.
    const int modelError = describe(q, 3, q.x ? q.x : &q.scratchX, q.xd ? q.xd : &q.scratchXd);
    // The requests copy slices out of F by the sizes the model reports.
    const int* iuser = krt::workInts(d, d->model.slots.iuser);
    // The used count is the sum of the four sizes. For example, sizes (2, 1, 0, 3) use 6 words, so
    // F must have DIM(9) >= 11 to hold the 5-word basic double record after them.
    const std::int64_t used = static_cast<std::int64_t>(iuser[0]) + iuser[1] + iuser[2] + iuser[3];
    const bool sizesFit = iuser[0] >= 0 && iuser[1] >= 0 && iuser[2] >= 0 && iuser[3] >= 0 && iuser[0] <= dim[0] &&
                          iuser[1] <= dim[2] && iuser[2] <= dim[4] && iuser[3] <= dim[3];
    // With an F vector the record must fit after the used words; without one, the model must have
    // set basicD during iopt 3.
    const bool fits = sizesFit && (dim[8] > 0 ? used + kBasicDoubleWords <= dim[8] : d->basic.basicD != nullptr);
    // basicD then points at the F word right after the used ones.
    if (fits && dim[8] > 0) d->basic.basicD = krt::workDoubles(d, d->model.slots.f) + used;
    // One unnamed state is declared for each of the DIM(13) states; this happens before any of the
    // error returns.
    for (int i = 0; i < dim[12]; ++i) blo3sx_("", "", 0, 0);
    // A model error returns 1 without a message of its own here.
    if (modelError != 0) return 1;
    if (fits) return 0;
    // A sizes or F-length fault gets the first message; a missing registration when there is no F
    // vector gets the second.
    if (dim[8] > 0 || !sizesFit)
        errorf("Error in DSblock %.7s: the sizes reported with iopt=3 do not fit the description:\n"
               "IUSER(1..4) = (%d, %d, %d, %d) must not exceed DIM(1), DIM(3), DIM(5), DIM(4)\n"
               "(= %d, %d, %d, %d), and DIM(9) (= %d) must hold them and %d more words.\n",
               q.blockName, iuser[0], iuser[1], iuser[2], iuser[3], dim[0], dim[2], dim[4], dim[3], dim[8],
               kBasicDoubleWords);
    else
        errorf("Error in DSblock %.7s: DIM(9) = 0 (no double work array), but the model did not\n"
               "register its basic records with setBasicStruct when called with iopt=3.\n",
               q.blockName);
    return 1;
}

// The declarations checked, the description stored, the run options
// handed out on a normalised output grid.
int storeDescription(DescriptionQuery& q, double* runReal, int* runInt, int* gxd, int* kxd) {
    int checkError = 0;
    krt::dsuseParameterCheck(&checkError);
    // The signal check runs only after the parameter check has passed.
    if (checkError == 0) krt::dsuseSignalCheck(&checkError);
    if (checkError) return 1;
    // The instantiation type from iopt 1 is stored together with the model type, step events and
    // analytic Jacobian from iopt 2.
    krt::dsuseDescriptionStore(q.blockName, q.instantiationType, q.info[0], q.info[1], q.info[2], q.sig, q.dim);
    krt::dsuseGetRunOptions(runReal, runInt, gxd, kxd);
    // The output grid is normalised against the model's start time, which startValues set to 0.
    return krt::dsuseNormaliseGrid(*q.time, runReal, runInt) != 0 ? 1 : 0;
}

// iopt 4 (the start values) into the registry's first storage.
int describeStartValues(DescriptionQuery& q) {
    // The registry's first storage must exist before iopt 4 writes the start values.
    if (krt::registryInitialAlloc() != 0) return 1;
    if (describe(q, 4, q.x ? q.x : &q.scratchX, q.xd ? q.xd : &q.scratchXd) != 0) return 1;
    // The iopt 4 derivatives go to the registry only when there are states.
    if (q.dim[0] > 0) krt::registryStartDerivatives(q.xd);
    return 0;
}

}  // namespace

namespace krt {

void dsuseQuery(int* block, int* info, int* dim, double* time, std::int64_t* xIndex, std::int64_t* xdIndex,
                std::int64_t* scaleIndex, double* runReal, int* runInt, int* gxd, int* kxd, int* ierr) {
    // The description-query steps run in a fixed order, and each runs only if every earlier step
    // returned 0; ierr gets the first nonzero code. Sizes come before the rewrite, the checks
    // before allocation, allocation before start values and iopt 3, and the stored description
    // before iopt 4.
    DescriptionQuery q{data(), block, info, dim, time};
    *ierr = 0;
    startQuery(q.d);
    int error = blockNameOf(q);
    if (error == 0) error = describeSizes(q);
    if (error == 0) error = rewriteSizes(q);
    if (error == 0) error = checkDescription(q);
    if (error == 0) error = allocateWork(q, xIndex, xdIndex, scaleIndex);
    if (error == 0) error = initParametersAndSignals(q);
    if (error == 0) {
        // startValues cannot fail, so it shares a branch with describeVariables.
        startValues(q, *xIndex, *xdIndex, *scaleIndex);
        error = describeVariables(q);
    }
    if (error == 0) error = storeDescription(q, runReal, runInt, gxd, kxd);
    if (error == 0) error = describeStartValues(q);
    *ierr = error;
}

int dsuseNormaliseGrid(double t0, double* runReal, int* runInt) {
    // runReal(1) is the end time, runReal(2) the output increment DT and runInt(6) the interval
    // count NCOM.
    double& tEnd = runReal[0];
    double& dt = runReal[1];
    int& ncom = runInt[5];
    // An end time before the start time is raised to the start time.
    if (tEnd < t0) tEnd = t0;
    // Without an interval count, a positive DT selects an increment-only grid (NCOM 0); otherwise
    // the grid falls back to 100 intervals with DT 0.
    if (ncom <= 0) {
        if (dt > 0.0) {
            ncom = 0;
        } else {
            ncom = 100;
            dt = 0.0;
        }
    }
    if (ncom > 0 && dt <= 0.0) dt = 0.0;
    // When both are set, the finer grid wins. With T0 = 0, tEnd = 10 and NCOM = 100: DT = 0.5
    // gives h = 0.1 <= 0.5, so DT becomes 0.1; DT = 0.05 instead makes NCOM round(10/0.05) = 200.
    if (ncom > 0 && dt > 0.0 && tEnd > t0) {
        const double h = (tEnd - t0) / ncom;
        if (h <= dt) {
            dt = h;
        } else {
            const double intervals = std::round((tEnd - t0) / dt);
            // The comparison is negated so that a NaN count is rejected as well.
            if (!(intervals <= static_cast<double>(INT_MAX))) {
                errorf("The number of communication intervals (tEnd - T0)/DT\n"
                       "= (%g - %g)/%g is too large.\n",
                       tEnd, t0, dt);
                return 1;
            }
            ncom = static_cast<int>(intervals);
        }
    }
    return 0;
}

void dsuseOptionsInit(int* ierr) {
    // Resets the thread's option store to fixed defaults and clears the store increment along with
    // its flag.
    krt::DsuseOptionStore& o = data()->model.options;
    static const double solverReals[5] = {0, 0, 0, 1e-10, 1e-4};
    static const int solverInts[4] = {2, 100, 20, 0};
    static const double runReals[8] = {0, 0, 0, 0, 0, 1e-4, 0, 0};
    static const int runInts[6] = {0, 0, 0, 3, 2, 0};
    std::memcpy(o.solverReals, solverReals, sizeof solverReals);
    std::memcpy(o.solverInts, solverInts, sizeof solverInts);
    std::memcpy(o.runReals, runReals, sizeof runReals);
    std::memcpy(o.runInts, runInts, sizeof runInts);
    o.gxd = o.kxd = 0;
    o.storeIncrement = 0.0;
    o.storeIncrementFlag = 0;
    // Every text field is blank-filled to its full size.
    fillBlanks(o.blockDescription, sizeof o.blockDescription);
    fillBlanks(o.blockVersion, sizeof o.blockVersion);
    fillBlanks(o.modelDescription, sizeof o.modelDescription);
    fillBlanks(o.modelVersion, sizeof o.modelVersion);
    fillBlanks(o.blockHelp, sizeof o.blockHelp);
    fillBlanks(o.modelHelp, sizeof o.modelHelp);
    fillBlanks(o.modelName, sizeof o.modelName);
    *ierr = 0;
}

void dsuseGetRunOptions(double* runReal, int* runInt, int* gxd, int* kxd) {
    const krt::DsuseOptionStore& o = data()->model.options;
    // The caller's arrays must hold as many elements as the store's run arrays.
    std::memcpy(runReal, o.runReals, sizeof o.runReals);
    std::memcpy(runInt, o.runInts, sizeof o.runInts);
    *gxd = o.gxd;
    *kxd = o.kxd;
}

void dsuseSetSolverOptions(const double* reals, const int* ints) {
    krt::DsuseOptionStore& o = data()->model.options;
    std::memcpy(o.solverReals, reals, sizeof o.solverReals);
    std::memcpy(o.solverInts, ints, sizeof o.solverInts);
}
}  // namespace krt

extern "C" {

void blosid_(int* type, double* value, int* ierr) {
    *ierr = 0;
    // Solver real options are numbered 1..5. Any other type raises warning 1034 with the type as
    // its value, returns 0 and sets ierr to 1.
    if (*type >= 1 && *type <= 5) {
        *value = data()->model.options.solverReals[*type - 1];
        return;
    }
    int kind = KRT_WARNING, number = 1034, ints[1] = {*type};
    double zero = 0.0;
    // A one-character blank serves as the message's name field.
    char blank[1] = {' '};
    krt::dserru_(&kind, &number, &zero, ints, blank, 1);
    *value = 0.0;
    *ierr = 1;
}

void blosii_(int* type, int* value, int* ierr) {
    *ierr = 0;
    // Solver integer options are numbered 1..4; any other type raises warning 1035.
    if (*type >= 1 && *type <= 4) {
        *value = data()->model.options.solverInts[*type - 1];
        return;
    }
    int kind = KRT_WARNING, number = 1035, ints[1] = {*type};
    double zero = 0.0;
    char blank[1] = {' '};
    krt::dserru_(&kind, &number, &zero, ints, blank, 1);
    *value = 0;
    *ierr = 1;
}

void blosst_(double* value) {
    krt::DsuseOptionStore& o = data()->model.options;
    // The flag records that a store increment was given, and blosit_ returns the flag and the
    // value together.
    o.storeIncrement = *value;
    o.storeIncrementFlag = 1;
}

void blosit_(int* flag, double* value) {
    const krt::DsuseOptionStore& o = data()->model.options;
    *flag = o.storeIncrementFlag;
    *value = o.storeIncrement;
}
}  // extern "C"

namespace krt {

void dsuseDescriptionStore(const char* blockName, int instantiationType, int modelType, int stepEvents,
                           int analyticJacobian, const int* sig, const int* dim) {
    krt::DescriptionRecord& r = data()->model.description;
    // This is the record that dsblockPrintValues prints; the block name is copied as its
    // 8-character field.
    std::memcpy(r.blockName, blockName, 8);
    r.instantiationType = instantiationType;
    r.modelType = modelType;
    r.stepEvents = stepEvents;
    r.analyticJacobian = analyticJacobian;
    std::memcpy(r.sig, sig, sizeof r.sig);
    std::memcpy(r.dim, dim, sizeof r.dim);
}

}  // namespace krt

namespace {

void printLine(const char* label, const char* value, std::size_t valueLength) {
    char line[400];
    // %.*s prints exactly valueLength characters, so value needs no terminator; a line is cut at
    // 400 bytes.
    krt::snprintfC(line, sizeof line, "%s%.*s\n", label, static_cast<int>(valueLength), value);
    aprint(KRT_INFO, line);
}

void printText(const char* label, const char* field, std::size_t size) {
    // Trailing blanks are dropped, so an all-blank field prints only its label.
    std::size_t n = size;
    while (n > 0 && field[n - 1] == ' ') --n;
    printLine(label, field, n);
}

void printNumber(const char* label, int value) {
    char line[80];
    // The label is left-aligned in 24 columns and the value right-aligned in 8.
    krt::snprintfC(line, sizeof line, "   %-24s: %8d\n", label, value);
    aprint(KRT_INFO, line);
}

}  // namespace

namespace krt {

// The description is printed once; the signal and parameter tables of the
// registry arrangement are empty.
void dsblockPrintValues(int* status) {
    const KorvaneThreadData* d = data();
    const krt::DescriptionRecord& r = d->model.description;
    const krt::DsuseOptionStore& o = d->model.options;
    // The block name is printed as its full 8 characters, including any padding.
    printLine("DSblock                    : ", r.blockName, 8);
    printText("   Description text        : ", o.blockDescription, sizeof o.blockDescription);
    printText("   Version                 : ", o.blockVersion, sizeof o.blockVersion);
    printText("   Help text               : ", o.blockHelp, sizeof o.blockHelp);
    // Instantiation type 0 means a single model; any other value means several.
    const char* inst = r.instantiationType == 0 ? "Only one model of DSblock possible"
                                                : "Several models of DSblock can be present at the same time";
    printLine("   Instantiation type      : ", inst, std::strlen(inst));
    printText("Model                      : ", o.modelName, sizeof o.modelName);
    printText("   Description text        : ", o.modelDescription, sizeof o.modelDescription);
    printText("   Version                 : ", o.modelVersion, sizeof o.modelVersion);
    printText("   Help text               : ", o.modelHelp, sizeof o.modelHelp);
    // Model types 0..2 have names; type 3, which checkDescription accepts, prints as question
    // marks.
    const char* type = r.modelType == 0   ? "explicit Ordinary Differential Equation (ODE)"
                       : r.modelType == 1 ? "Differential Algebraic Equation (DAE)"
                       : r.modelType == 2 ? "Higher index Differential Algebraic Equation (HDAE)"
                                          : "? ? ? ? ?";
    printLine("   Model type              : ", type, std::strlen(type));
    // The lengths 3 and 2 match "yes" and "no".
    printLine("   Step events             : ", r.stepEvents ? "yes" : "no", r.stepEvents ? 3 : 2);
    printLine("   Analytic Jacobian       : ", r.analyticJacobian ? "yes" : "no", r.analyticJacobian ? 3 : 2);
    aprint(KRT_INFO, "Number of signals\n");
    static const char* const sigLabels[6] = {"State/descriptor", "Input", "Output", "Indicator", "Auxiliary",
                                             "Parameter"};
    // Only the first six SIG counts and the first sixteen DIM entries are printed.
    for (int i = 0; i < 6; ++i) printNumber(sigLabels[i], r.sig[i]);
    aprint(KRT_INFO, "Dimensions of vectors\n");
    static const char* const dimLabels[16] = {
        "State/descriptor   X    ", "Input              U    ", "Output             Y    ",
        "Indicator          Z    ", "Auxiliary          W    ", "Double  parameter  DP   ",
        "Integer parameter  IP   ", "Logical parameter  LP   ", "Double  work array DUSER",
        "Integer work array IUSER", "Logical work array LUSER", "HDAE right hand side F_1",
        "HDAE right hand side F_2", "HDAE right hand side F_3", "HDAE right hand side F_4",
        "HDAE right hand side F_5"};
    for (int i = 0; i < 16; ++i) printNumber(dimLabels[i], r.dim[i]);
    bool signals = false;
    // The section headers appear only when there is a positive signal count or parameter count.
    for (int i = 0; i < 5; ++i) signals = signals || r.sig[i] > 0;
    if (signals) aprint(KRT_INFO, "Signal definitions:\n");
    if (r.sig[5] > 0) aprint(KRT_INFO, "Model parameters:\n");
    *status = 0;
}

}  // namespace krt
